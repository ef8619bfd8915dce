// A log line's fields as the CSV of /results and the --on-result environment take them.
#include "station/record.h"

#include <map>

#include <gtest/gtest.h>

#include "station/report.h"

namespace {

using namespace station;

// A round trip: jsonLine writes the unit and recordFields reads it back, so the two must agree on
// names, escapes and order.
TEST(RecordFields, ReadsTheLinesTheStationWrites)
{
    Unit unit;
    unit.location = "1-1.3";
    unit.ports = {"/dev/ttyACM0", "/dev/ttyACM1"};
    unit.fileVersion = "2.0.1";
    unit.outcome = Outcome::kFailed;
    // A quote, a line break, a control byte and a two-byte UTF-8 character: each must come back
    // from the JSON unchanged.
    unit.message = "flash failed with code 31: \"bad\"\r\n\x01 \xc3\xa9";
    unit.failureCode = 31;
    unit.written = 1;
    unit.total = 5;
    unit.startedMs = 0;
    // 12345 ms after a start at 0 is 12.345 s, which the line carries with one decimal as 12.3.
    unit.endedMs = 12345;
    std::vector<RecordField> fields;
    ASSERT_TRUE(
        recordFields(jsonLine(unit, "2026-12-01T10:00:00Z", Origin{"0.1.0", "bench"}), fields));
    // The map is for looking up by name; it loses the line's order, so the first field is checked
    // on the vector.
    std::map<std::string, std::string> values;
    for (const RecordField& field : fields) {
        values[field.name] = field.value;
    }
    EXPECT_EQ(fields.front().name, "time");
    EXPECT_EQ(values["location"], "1-1.3");
    EXPECT_EQ(values["host"], "bench");
    EXPECT_EQ(values["ports"], "/dev/ttyACM0,/dev/ttyACM1");
    // versionBefore was never set; the value reads back as empty text.
    EXPECT_EQ(values["version_before"], "");
    EXPECT_EQ(values["message"], unit.message);
    EXPECT_EQ(values["failure_code"], "31");
    EXPECT_EQ(values["seconds"], "12.3");
    EXPECT_EQ(values["result"], "failed");
}

// Values may be plain or arrays, but a nested object, a trailing comma, an unclosed string or text
// after the closing brace refuses the whole line. An empty object with blanks around it is
// accepted and gives no fields.
TEST(RecordFields, RefusesWhatIsNoFlatObject)
{
    for (const char* line : {"", "[]", "{", "{\"a\":}", "{\"a\":1,}", "{\"a\":{\"b\":1}}",
                             "{\"a\":\"open}", "{\"a\":1} x", "{\"a\":[1,]}"}) {
        std::vector<RecordField> fields;
        EXPECT_FALSE(recordFields(line, fields)) << line;
    }
    std::vector<RecordField> fields;
    EXPECT_TRUE(recordFields(" { } ", fields));
    EXPECT_TRUE(fields.empty());
}

TEST(RecordViews, CsvAndEnvironment)
{
    std::vector<RecordField> fields;
    ASSERT_TRUE(
        recordFields("{\"time\":\"t\",\"message\":\"a, \\\"b\\\"\\nc\",\"ok\":true,"
                     "\"ports\":[\"x\",\"y\"],\"version-after\":null}",
                     fields));
    EXPECT_EQ(csvHeader(fields), "time,message,ok,ports,version-after");
    // A value with a comma, quote or line break is put in quotes and its own quotes are doubled.
    // The ports join to x,y and so need quotes too; null leaves nothing after the last comma.
    EXPECT_EQ(csvRow(fields), "t,\"a, \"\"b\"\"\nc\",true,\"x,y\",");
    // Names are put in capitals with a hyphen turned into an underscore, and values go in raw,
    // without the CSV's quoting.
    EXPECT_EQ(recordEnvironment(fields), (Environment{{"WINGLOAD_TIME", "t"},
                                                      {"WINGLOAD_MESSAGE", "a, \"b\"\nc"},
                                                      {"WINGLOAD_OK", "true"},
                                                      {"WINGLOAD_PORTS", "x,y"},
                                                      {"WINGLOAD_VERSION_AFTER", ""}}));
}

}  // namespace
