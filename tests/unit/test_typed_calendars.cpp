// The calendars as the settings window stores them: the list as typed, and the messages for
// sources that do not read or files that are not there.
#include "core/config/typed_calendars.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/error.h"
#include "support/test_support.h"

namespace varnolt {
namespace {

namespace fs = std::filesystem;
using testing::EnvGuard;
using testing::TempDir;
using testing::write_file;

// A home directory with one calendar file, one folder, a link to nowhere and a link to the
// file; HOME points at it.
class TypedCalendars : public ::testing::Test {
protected:
    TypedCalendars() : home_guard_("HOME", home_.path().string()) {
        write_file(home_ / "work.ics", "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n");
        fs::create_directories(home_ / "calendars");
        fs::create_symlink(home_ / "deleted.ics", home_ / "dangling.ics");
        fs::create_symlink(home_ / "work.ics", home_ / "linked.ics");
    }

    [[nodiscard]] std::string home(const std::string& rest) const { return (home_.path() / rest).string(); }

    // The message of the refusal, with the home directory written as "~~".
    [[nodiscard]] std::string refusal(const std::vector<std::string>& sources) const {
        try {
            (void)validate_typed_calendars(sources);
        } catch (const Error& failure) {
            EXPECT_EQ(failure.kind(), ErrorKind::invalid_value);
            std::string message = failure.what();
            const std::string dir = home_.path().string();
            for (std::size_t at = message.find(dir); at != std::string::npos; at = message.find(dir)) {
                message.replace(at, dir.size(), "~~");
            }
            return message;
        }
        return "accepted";
    }

private:
    TempDir home_;
    EnvGuard home_guard_;
};

TEST_F(TypedCalendars, StoresTheSourcesAsTypedAndNoneAsNoKey) {
    EXPECT_EQ(validate_typed_calendars({}), std::nullopt);
    // The longest source that is read: a path of that length is looked at like any other.
    EXPECT_EQ(refusal({"/" + std::string(MAX_CALENDAR_SOURCE_LENGTH - 1, 'a')}),
              "calendars: \"/" + std::string(MAX_CALENDAR_SOURCE_LENGTH - 1, 'a') +
                  "\" cannot be read: File name too long");
    const std::vector<std::string> typed{
        "~/work.ics", home("calendars"), "~/linked.ics", "webcal://calendar.example.com/team.ics",
        "https://calendar.example.com/u/private-s3cret/basic.ics", "http://localhost:5232/alex/calendar/",
        // A link is not fetched here: no server answers on it.
        "https://calendar.invalid/x.ics"};
    const std::optional<SettingValue> value = validate_typed_calendars(typed);
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(*value, SettingValue(typed)) << "the text as typed, \"~/\" and all, in the order typed";
}

struct RefusedCase {
    const char* name;
    std::vector<std::string> sources;  // "~~" is the home directory
    const char* message;
};

class RefusedCalendars : public TypedCalendars, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedCalendars, NameTheSourceThatFails) {
    std::vector<std::string> sources;
    for (std::string source : GetParam().sources) {
        if (source.starts_with("~~")) {
            source = home(source.substr(3));
        }
        sources.push_back(source);
    }
    EXPECT_EQ(refusal(sources), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, RefusedCalendars,
    ::testing::Values(
        RefusedCase{
            "missing_file", {"~/work.ics", "~/missing.ics"}, R"(calendars: "~~/missing.ics" does not exist)"},
        RefusedCase{"missing_absolute",
                    {"~~/calendars/old.ics"},
                    R"(calendars: "~~/calendars/old.ics" does not exist)"},
        RefusedCase{"missing_folder", {"~/gone/"}, R"(calendars: "~~/gone/" does not exist)"},
        RefusedCase{"dangling_link", {"~/dangling.ics"}, R"(calendars: "~~/dangling.ics" does not exist)"},
        RefusedCase{"under_a_file", {"~/work.ics/x.ics"}, R"(calendars: "~~/work.ics/x.ics" does not exist)"},
        // The path as it is read, so a message names what was looked for.
        RefusedCase{"normalised",
                    {"~/calendars/../nowhere/./a.ics"},
                    R"(calendars: "~~/nowhere/a.ics" does not exist)"},
        RefusedCase{"control_character", {"~/a\tb.ics"}, R"(calendars: "~~/a\x09b.ics" does not exist)"},
        RefusedCase{
            "relative",
            {"work.ics"},
            R"(calendars: "work.ics" is not an absolute path; begin it with / or ~/, or give an https:// address)"},
        RefusedCase{
            "unencrypted",
            {"http://calendar.example.com/team.ics?token=s3cret"},
            R"(calendars: "http://calendar.example.com/…" would be fetched unencrypted; write https:// )"
            "(http:// is only for this machine's own addresses)"},
        RefusedCase{
            "same_file_twice", {"~/work.ics", "~~/work.ics"}, R"(calendars: "~~/work.ics" is given twice)"},
        RefusedCase{"same_link_twice",
                    {"webcal://example.com/a.ics", "https://example.com/a.ics"},
                    R"(calendars: "https://example.com/…" is given twice)"},
        RefusedCase{"too_long",
                    {"~/work.ics", "/" + std::string(MAX_CALENDAR_SOURCE_LENGTH, 'a')},
                    "calendars: a source is longer than 8192 characters"},
        // Every source reads before any path is looked at.
        RefusedCase{
            "form_before_files",
            {"~/missing.ics", "ftp://example.com/a.ics"},
            R"(calendars: "ftp://example.com/…" is not read: an address must begin with https:// or webcal://)"}),
    [](const auto& row) { return std::string(row.param.name); });

// Without HOME a "~/" source cannot be placed, and says so rather than naming a wrong path.
TEST(TypedCalendarsWithoutHome, RefuseAHomePath) {
    const EnvGuard home("HOME", std::nullopt);
    try {
        (void)validate_typed_calendars({"~/work.ics"});
        FAIL() << "accepted";
    } catch (const Error& failure) {
        EXPECT_STREQ(failure.what(), R"(calendars: "~/work.ics" begins with ~/, but HOME is not set)");
    }
}

}  // namespace
}  // namespace varnolt
