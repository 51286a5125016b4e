// Titles from calendars as the self-test, the menu and the notification show them: one
// line, nothing that a terminal or a bidirectional renderer would act on, at most 80
// characters.
#include "core/text/quoting.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace varnolt {
namespace {

struct TitleCase {
    const char* name;
    std::string summary;
    std::string shown;
};

void PrintTo(const TitleCase& row, std::ostream* out) {
    *out << row.name;
}

// The number of characters (code points) of UTF-8 text.
std::size_t characters(const std::string& text) {
    std::size_t count = 0;
    for (const char c : text) {
        count += (static_cast<unsigned char>(c) & 0xc0U) != 0x80 ? 1 : 0;
    }
    return count;
}

class DisplayTitle : public ::testing::TestWithParam<TitleCase> {};

TEST_P(DisplayTitle, ShowsOneSafeLineOfAtMostEightyCharacters) {
    const std::string shown = display_title(GetParam().summary);
    EXPECT_EQ(shown, GetParam().shown);
    EXPECT_LE(characters(shown), MAX_TITLE_CHARACTERS);
}

const std::string SEVENTY_NINE(79, 'a');

INSTANTIATE_TEST_SUITE_P(
    Summaries, DisplayTitle,
    ::testing::Values(
        TitleCase{"plain", "Design review", "Design review"}, TitleCase{"empty", "", ""},
        TitleCase{"blanks_only", " \t\r\n ", ""},
        TitleCase{"lines_and_blanks_run_together", "  Standup\r\n\tteam \u00a0 A  ", "Standup team A"},
        TitleCase{"terminal_escape_and_bell", "Sync\x1b]0;owned\x07\x1b[2J",
                  "Sync\\x1b]0;owned\\x07\\x1b[2J"},
        TitleCase{"delete_and_c1",
                  "a\x7f"
                  "b\u009bc",
                  "a\\x7fb\\x9bc"},
        TitleCase{"right_to_left_override", "Invoice \u202etxt.exe", "Invoice \\u202etxt.exe"},
        TitleCase{"bidi_isolates_and_marks", "\u2066a\u2069\u200f\u061c", "\\u2066a\\u2069\\u200f\\u061c"},
        TitleCase{"not_utf8", "caf\xe9 \xc0\xaf", "caf\ufffd \ufffd\ufffd"},
        TitleCase{"other_scripts_kept", "Планёрка 会議 مراجعة", "Планёрка 会議 مراجعة"},
        TitleCase{"exactly_eighty", std::string(80, 'x'), std::string(80, 'x')},
        TitleCase{"eighty_one_cut", std::string(81, 'x'), std::string(79, 'x') + "\u2026"},
        TitleCase{"eighty_wide_characters",
                  std::string(40, 'a') +
                      [] {
                          std::string wide;
                          for (int i = 0; i < 41; ++i) {
                              wide += "\u00e9";
                          }
                          return wide;
                      }(),
                  std::string(40, 'a') +
                      [] {
                          std::string wide;
                          for (int i = 0; i < 39; ++i) {
                              wide += "\u00e9";
                          }
                          return wide;
                      }() +
                      "\u2026"},
        TitleCase{"escape_not_split", SEVENTY_NINE.substr(0, 77) + "\x1b" + "tail",
                  SEVENTY_NINE.substr(0, 77) + "\u2026"},
        TitleCase{"blank_before_the_cut_dropped", SEVENTY_NINE.substr(0, 78) + " bcd",
                  SEVENTY_NINE.substr(0, 78) + "\u2026"},
        TitleCase{"trailing_blank_of_eighty", std::string(80, 'x') + "   ", std::string(80, 'x')},
        TitleCase{"a_megabyte", std::string(1 << 20, 'm'), std::string(79, 'm') + "\u2026"}),
    [](const ::testing::TestParamInfo<TitleCase>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace varnolt
