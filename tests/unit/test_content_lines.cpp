// Content lines as libical reads them, which the reader's bounds count: folded lines joined,
// the name and the parameters split at ';' and ':' outside double quotes, any BEGIN or END a
// component's marker whatever its parameters or case.
#include "core/calendar/content_lines.h"

#include <gtest/gtest.h>

#include <string>

namespace varnolt {
namespace {

// The lines of `text`, one "number name marker parameters value longest" row each.
std::string rows_of(const std::string& text) {
    std::string rows;
    ContentLineReader reader(text);
    for (ContentLine line; reader.next(line);) {
        const char* marker = line.opens_component() ? "begin" : (line.closes_component() ? "end" : "-");
        rows += std::to_string(line.number) + " [" + std::string(line.name) + "] " + marker + " " +
                std::to_string(line.parameters) + " [" + std::string(line.value_head) + "] " +
                std::to_string(line.longest_physical) + (line.folded ? " folded" : "") + "\n";
        EXPECT_EQ(text.substr(line.begin, line.first.size()), std::string(line.first));
    }
    return rows;
}

struct LineCase {
    const char* name;
    std::string text;
    std::string rows;
};

class ContentLines : public ::testing::TestWithParam<LineCase> {};

TEST_P(ContentLines, AreReadAsLibicalReadsThem) {
    EXPECT_EQ(rows_of(GetParam().text), GetParam().rows);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ContentLines,
    ::testing::Values(
        LineCase{"begin_and_end", "BEGIN:VEVENT\r\nEND:VEVENT\r\n",
                 "1 [BEGIN] begin 0 [VEVENT] 13\n2 [END] end 0 [VEVENT] 11\n"},
        LineCase{"marker_with_parameters_in_lower_case", "begin;x=\"a:b\":valarm\n",
                 "1 [begin] begin 1 [valarm] 20\n"},
        LineCase{"marker_folded_inside_its_name", "BEG\r\n IN:X\r\nEND\r\n\t:X\r\n",
                 "1 [BEGIN] begin 0 [X] 6 folded\n3 [END] end 0 [X] 4 folded\n"},
        LineCase{"parameters_outside_quotes_only",
                 "ATTENDEE;CN=\"Doe; J: Jr\";PARTSTAT=ACCEPTED:mailto:a;b@example.com\n",
                 "1 [ATTENDEE] - 2 [mailto:a;b@example.com] 65\n"},
        LineCase{"parameters_across_folds", "X-A;P=1;P=\r\n 2;P=\"3\r\n :\";Q=4:value\r\n",
                 "1 [X-A] - 4 [value] 14 folded\n"},
        LineCase{"no_value", "NOCOLON\nNAME;ONLY=1\n", "1 [] - 0 [] 7\n2 [NAME] - 1 [] 11\n"},
        LineCase{"blank_lines_skipped_and_counted", "\r\n  \r\n\r\nEND:X\n", "4 [END] end 0 [X] 5\n"},
        LineCase{"value_head_cut_and_trimmed", "SUMMARY:" + std::string(100, 'a') + "\nLOCATION:here  \t\r\n",
                 "1 [SUMMARY] - 0 [" + std::string(64, 'a') + "] 108\n2 [LOCATION] - 0 [here] 17\n"}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace varnolt
