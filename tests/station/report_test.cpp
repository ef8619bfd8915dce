// The table and the log lines the station makes of its units.
#include "station/report.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "station/log_file.h"

using namespace station;

namespace {

Unit unit(const char* location, Outcome outcome, std::size_t written, std::int64_t endedMs)
{
    Unit u;
    u.location = location;
    u.ports = {"/dev/ttyUSB0"};
    u.versionBefore = "2.00.0001";
    u.fileVersion = "2.01.0000";
    u.phase = outcome == Outcome::kRunning ? run::RunPhase::kWriting : run::RunPhase::kFinished;
    u.written = written;
    u.total = 8;
    u.startedMs = 0;
    u.endedMs = endedMs;
    u.outcome = outcome;
    return u;
}

TEST(Table, RowsAndSummaryInTheTerminalsWidth)
{
    std::vector<Unit> units = {unit("1-1", Outcome::kRunning, 4, -1),
                               unit("1-2", Outcome::kUpdated, 8, 12000)};
    units.push_back(unit("1-3", Outcome::kFailed, 1, 3000));
    units.back().message = "flash failed with code 2";
    units.back().failureCode = 2;
    const std::int64_t now = 65000;
    const struct {
        int width;
        std::vector<std::string> lines;
    } cases[] = {
        {120,
         {"LOCATION  PORT          VERSION                 PHASE          PROGRESS          TIME   "
          "RESULT",
          "1-1       /dev/ttyUSB0  2.00.0001 -> 2.01.0000  writing        [#####.....] 4/8  1:05",
          "1-2       /dev/ttyUSB0  2.00.0001 -> 2.01.0000  finished       [##########] 8/8  0:12   "
          "updated",
          "1-3       /dev/ttyUSB0  2.00.0001 -> 2.01.0000  finished       [#.........] 1/8  0:03   "
          "failed: flash failed with code 2",
          "updated 1, already current 0, failed 1, unplugged 0, running 1; 111 units/h",
          "Waiting."}},
        // Narrow: the bar goes, then the versions and the ports; location, phase,
        // count and result stay, and every line is cut to the width.
        {75,
         {"LOCATION  PHASE          REC  TIME   RESULT", "1-1       writing        4/8  1:05",
          "1-2       finished       8/8  0:12   updated",
          "1-3       finished       1/8  0:03   failed: flash failed with code 2",
          "updated 1, already current 0, failed 1, unplugged 0, running 1; 111 units/h",
          "Waiting."}},
        {60,
         {"LOCATION  PHASE          REC  TIME   RESULT", "1-1       writing        4/8  1:05",
          "1-2       finished       8/8  0:12   updated",
          "1-3       finished       1/8  0:03   failed: flash failed wi",
          "updated 1, already current 0, failed 1, unplugged 0, running", "Waiting."}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tableLines(units, now, c.width, false, "Waiting."), c.lines) << c.width;
    }
    // A long note is broken at blanks into lines of the width.
    const std::vector<std::string> noted =
        tableLines(units, now, 30, false, "Left in their bootloader: 1-10 1-11 1-12 1-13 1-14");
    EXPECT_EQ(std::vector<std::string>(noted.end() - 2, noted.end()),
              (std::vector<std::string>{"Left in their bootloader: 1-10", "1-11 1-12 1-13 1-14"}));
    // In colour, an ended row in its result's colour; the running one as it is.
    const std::vector<std::string> coloured = tableLines(units, now, 120, true, "");
    EXPECT_EQ(coloured[1].find('\x1b'), std::string::npos);
    EXPECT_EQ(coloured[2].substr(0, 5), "\x1b[32m");
    EXPECT_EQ(coloured[3].substr(0, 5), "\x1b[31m");
}

// A slot column first once a unit has a slot; it stays on a narrow terminal.
TEST(Table, SlotsInAColumnOfTheirOwn)
{
    std::vector<Unit> units = {unit("1-1.3", Outcome::kUpdated, 8, 12000),
                               unit("1-1.4", Outcome::kRunning, 4, -1)};
    units[0].slot = "A3";
    const struct {
        int width;
        std::vector<std::string> lines;
    } cases[] = {
        {120,
         {"SLOT  LOCATION  PORT          VERSION                 PHASE          PROGRESS           "
          " "
          "      TIME   RESULT",
          "A3    1-1.3     /dev/ttyUSB0  2.00.0001 -> 2.01.0000  finished       "
          "[##################] "
          "8/8  0:12   updated",
          "      1-1.4     /dev/ttyUSB0  2.00.0001 -> 2.01.0000  writing        "
          "[#########.........] "
          "4/8  1:05"}},
        {50,
         {"SLOT  LOCATION  PHASE          REC  TIME   RESULT",
          "A3    1-1.3     finished       8/8  0:12   updated",
          "      1-1.4     writing        4/8  1:05"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> lines = tableLines(units, 65000, c.width, false, "");
        lines.pop_back();  // the summary
        EXPECT_EQ(lines, c.lines) << c.width;
    }
}

// The event lines name a unit by its slot and location, and its serial number
// when it has one.
TEST(EventLines, NameTheSlotAndTheSerialNumber)
{
    Unit u = unit("1-1.3", Outcome::kUpdated, 8, 2000);
    EXPECT_EQ(startedLine(u), "1-1.3: started at /dev/ttyUSB0");
    u.slot = "A3";
    u.serial = "VW0042";
    EXPECT_EQ(startedLine(u), "A3 (1-1.3): started at /dev/ttyUSB0, serial VW0042");
    EXPECT_EQ(endedLine(u), "A3 (1-1.3): updated (2.00.0001 -> 2.01.0000, 8/8 records, 0:02)");
}

TEST(LogLine, OneJsonObjectWithEveryField)
{
    Unit u = unit("1-3", Outcome::kFailed, 1, 2500);
    u.slot = "B\"7";
    u.serial = "VW0042";
    u.fileSha256 = "3f0a";
    u.ports = {"/dev/ttyUSB0", "/dev/ttyUSB1"};
    u.message = "invalid flash response [\"\\x1B\"]";
    u.failureCode = -1;
    const Origin origin{"0.1.0", "line-4"};
    EXPECT_EQ(jsonLine(u, "2026-12-21T13:45:07Z", origin),
              "{\"time\":\"2026-12-21T13:45:07Z\",\"station_version\":\"0.1.0\","
              "\"host\":\"line-4\",\"location\":\"1-3\",\"slot\":\"B\\\"7\",\"serial\":\"VW0042\","
              "\"ports\":[\"/dev/ttyUSB0\",\"/dev/ttyUSB1\"],\"version_before\":\"2.00.0001\","
              "\"file_version\":\"2.01.0000\",\"sha256\":\"3f0a\",\"result\":\"failed\","
              "\"message\":\"invalid flash response [\\\"\\\\x1B\\\"]\",\"failure_code\":null,"
              "\"records_written\":1,\"records_total\":8,\"seconds\":2.5,"
              "\"version_after\":null}");
    // What is not known is null: a slot, serial number or host name not given.
    u.outcome = Outcome::kCurrent;
    u.versionBefore.clear();
    u.slot.clear();
    u.serial.clear();
    u.message.clear();
    u.failureCode = 31;
    const std::string line = jsonLine(u, "t", Origin{"0.1.0", ""});
    for (const char* field :
         {"\"version_before\":null", "\"result\":\"already current\"", "\"failure_code\":31",
          "\"slot\":null", "\"serial\":null", "\"host\":null"}) {
        EXPECT_NE(line.find(field), std::string::npos) << field << " in " << line;
    }
    u.outcome = Outcome::kUpdated;
    u.versionAfter = "2.01.0000";
    EXPECT_NE(jsonLine(u, "t", Origin{"0.1.0", ""}).find("\"version_after\":\"2.01.0000\"}"),
              std::string::npos);
}

// The names of a line's fields, in order.
std::vector<std::string> names(const std::string& line)
{
    LogFields fields;
    EXPECT_TRUE(fields.parse(line)) << line;
    std::vector<std::string> all;
    for (const auto& field : fields.all()) {
        all.push_back(field.first);
    }
    return all;
}

// A begun line names the unit and the file as its result will; the line that
// closes it as interrupted has a result's every field, in a result's order,
// the begun line's values, and null for what nobody knows.
TEST(LogLine, BegunThenClosedAsInterruptedInAResultsForm)
{
    Unit u = unit("Port_#0001.Hub_#0002", Outcome::kRunning, 0, -1);
    u.ports = {"\\\\.\\COM5", "/dev/tty\"\x7F"};
    u.serial = "VW0042";
    const Origin origin{"0.1.0", ""};
    const std::string begun = begunLine(u, "2026-12-21T13:45:07Z", origin);
    EXPECT_EQ(begun,
              "{\"time\":\"2026-12-21T13:45:07Z\",\"event\":\"begun\","
              "\"station_version\":\"0.1.0\",\"host\":null,"
              "\"location\":\"Port_#0001.Hub_#0002\",\"slot\":null,\"serial\":\"VW0042\","
              "\"ports\":[\"\\\\\\\\.\\\\COM5\",\"/dev/tty\\\"\\u007f\"],"
              "\"version_before\":\"2.00.0001\",\"file_version\":\"2.01.0000\","
              "\"sha256\":null,\"records_total\":8}");
    LogFields fields;
    ASSERT_TRUE(fields.parse(begun));
    const std::string closed =
        interruptedLine(fields, "2026-12-22T08:00:00Z", "begun 2026-12-21T13:45:07Z");
    u.outcome = Outcome::kFailed;
    EXPECT_EQ(names(closed), names(jsonLine(u, "t", origin)));
    EXPECT_EQ(closed,
              "{\"time\":\"2026-12-22T08:00:00Z\",\"station_version\":\"0.1.0\",\"host\":null,"
              "\"location\":\"Port_#0001.Hub_#0002\",\"slot\":null,\"serial\":\"VW0042\","
              "\"ports\":[\"\\\\\\\\.\\\\COM5\",\"/dev/tty\\\"\\u007f\"],"
              "\"version_before\":\"2.00.0001\",\"file_version\":\"2.01.0000\",\"sha256\":null,"
              "\"result\":\"interrupted\",\"message\":\"begun 2026-12-21T13:45:07Z\","
              "\"failure_code\":null,\"records_written\":null,\"records_total\":8,"
              "\"seconds\":null,\"version_after\":null}");
    // Its row: the unit as the begun line has it.
    const Unit row = interruptedUnit(fields, "begun 2026-12-21T13:45:07Z");
    EXPECT_EQ(row.location, u.location);
    EXPECT_EQ(row.ports, u.ports);
    EXPECT_EQ(row.versionBefore, u.versionBefore);
    EXPECT_EQ(row.serial, u.serial);
    EXPECT_EQ(row.total, 8u);
    EXPECT_EQ(endedLine(row), "Port_#0001.Hub_#0002: interrupted: begun 2026-12-21T13:45:07Z");
}

}  // namespace
