// The station's log read back: the updates begun and never ended, and a log
// whose last line a power cut cut short.
#include "station/log_file.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace station;

namespace {

// Checks the station's log from both ends: which updates a reader finds begun but not ended, and
// how a writer continues an existing file. The helpers build log lines as text and put them in a
// scratch file, which unendedUpdates parses or LogFile opens for appending. Each call replaces the
// file of that name, and the file is closed before its path is returned, so the code under test
// sees the full content.
std::string scratchFile(const std::string& name, const std::string& content)
{
    const std::string path = testing::TempDir() + "station_log_" + name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

std::string begun(const char* location, const char* time = "t")
{
    return std::string("{\"time\":\"") + time + "\",\"event\":\"begun\",\"location\":\"" +
           location + "\",\"ports\":[],\"records_total\":5}\n";
}

// Unlike a begun line, this one has no "event" field; it ends the update begun earlier at the same
// location.
std::string result(const char* location)
{
    return std::string("{\"time\":\"t\",\"location\":\"") + location +
           "\",\"ports\":[\"/dev/pts/3\"],\"result\":\"updated\",\"seconds\":1.5}\n";
}

TEST(LogFile, TheUpdatesBegunAndNeverEnded)
{
    const struct {
        const char* name;
        std::string log;
        std::vector<std::string> unended;  // their locations, in order
    } cases[] = {
        {"every update ended", begun("1-1") + begun("1-2") + result("1-2") + result("1-1"), {}},
        {"ended elsewhere only", begun("1-1") + result("1-2") + begun("1-3"), {"1-1", "1-3"}},
        {"a result without a begun line (already current)", result("1-1") + begun("1-1"), {"1-1"}},
        {"closed as interrupted, then begun and ended again",
         begun("1-1") +
             "{\"location\":\"1-1\",\"result\":\"interrupted\",\"records_written\":null}\n" +
             begun("1-1") + result("1-1"),
         {}},
        {"lines of others, a cut line, a blank one: passed over",
         "{\"earlier\":\"line\"}\nnot json\n\n" + begun("1-1") + "{\"time\":\"t\",\"loc",
         {"1-1"}},
        {"a value that nests and escapes",
         "{\"event\":\"begun\",\"location\":\"a\\\"b\\u00e9\",\"x\":{\"y\":[1,{\"z\":null}]}}\n",
         {"a\"b\xE9"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> locations;
        for (const LogFields& fields : unendedUpdates(scratchFile("cases", c.log))) {
            locations.push_back(fields.text("location"));
        }
        EXPECT_EQ(locations, c.unended) << c.name;
    }
    // A log that does not exist yet counts as one without open updates.
    EXPECT_TRUE(unendedUpdates(testing::TempDir() + "station_log_none").empty());
}

// A power cut during a write leaves a line without its end; the next line
// must not join it.
TEST(LogFile, AppendsAfterALineCutShort)
{
    for (const std::string& before : {std::string(), std::string("{\"a\":1}\n"),
                                      std::string("{\"a\":1}\n{\"time\":\"t\",\"lo")}) {
        const std::string path = scratchFile("append", before);
        {
            // The inner block destroys the log before the file is read back.
            LogFile log;
            std::string error;
            ASSERT_TRUE(log.open(path, error)) << error;
            log.write("{\"b\":2}");
        }
        // Only the third content is cut: it lacks its last line feed, so one is expected before
        // the new line. The test for empty comes first because back() needs at least one
        // character.
        const bool cut = !before.empty() && before.back() != '\n';
        EXPECT_EQ(readAll(path), before + (cut ? "\n" : "") + "{\"b\":2}\n") << before;
    }
    LogFile log;
    std::string error;
    // Opening does not create missing folders; it fails and gives a reason.
    EXPECT_FALSE(log.open(testing::TempDir() + "no/such/folder/log", error));
    EXPECT_FALSE(error.empty());
}

}  // namespace
