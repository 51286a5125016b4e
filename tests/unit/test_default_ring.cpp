/*
 * Checks the bundled ring sound in two stages: plain file checks first, then a run of ffprobe
 * whose key=value output is read line by line. The loop checks the codec and channel lines as they
 * come and stores the format and duration for comparison afterwards. The path comes from a source
 * directory macro, so the asset is read from the tree and not from an installed copy.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "core/process/spawn.h"
#include "support/test_support.h"

namespace varnolt {
namespace {
namespace fs = std::filesystem;
using testing::run_process;

// The ring as shipped in the source tree, examined with ffprobe: a short mono MP3 chime.
TEST(DefaultRing, IsAShortMonoMp3) {
    const fs::path ring = fs::path(VARNOLT_SOURCE_DIR) / "assets" / "default-ring.mp3";
    ASSERT_TRUE(fs::is_regular_file(ring));
    EXPECT_LT(fs::file_size(ring), 64U * 1024U);

    // Skipping comes after the size check, so the file's presence and its limit of 65,536 bytes
    // are tested even without ffprobe.
    if (!find_program_on_path("ffprobe")) {
        GTEST_SKIP() << "ffprobe is not installed";
    }
    const auto probe = run_process({"ffprobe", "-v", "error", "-show_entries",
                                    "format=format_name,duration:stream=codec_type,codec_name,channels",
                                    "-of", "default=noprint_wrappers=1", ring.string()});
    ASSERT_EQ(probe.exit_status, 0) << probe.err;

    std::istringstream lines(probe.out);
    int streams = 0;
    std::string format;
    // Starts below the accepted range, so output with no duration line fails the lower bound.
    double duration = -1;
    for (std::string line; std::getline(lines, line);) {
        const auto eq = line.find('=');
        // Without an equals sign, eq is npos, so the key is the whole line and the value stays
        // empty.
        const std::string key = line.substr(0, eq);
        const std::string value = eq == std::string::npos ? "" : line.substr(eq + 1);
        if (key == "codec_type") {
            ++streams;
            EXPECT_EQ(value, "audio");
        } else if (key == "codec_name") {
            EXPECT_EQ(value, "mp3");
        } else if (key == "channels") {
            EXPECT_EQ(value, "1");
        } else if (key == "format_name") {
            format = value;
        } else if (key == "duration") {
            duration = std::stod(value);
        }
    }
    EXPECT_EQ(streams, 1) << probe.out;
    EXPECT_EQ(format, "mp3");
    EXPECT_GE(duration, 1.2);
    EXPECT_LE(duration, 2.0);
}

}  // namespace
}  // namespace varnolt
