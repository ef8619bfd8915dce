// A log line's fields, for the views of it besides the log: a CSV row, and
// the environment of the --on-result command. The line is the record: every
// field it has, in its order, whatever fields it gains.
#pragma once

#include <string>
#include <vector>

#include "station/command.h"

namespace station {

struct RecordField {
    std::string name;
    std::string
        value;  // a string unescaped; a number as written; null empty; a list joined with ','
};

// The fields of one flat JSON object as the station writes its lines (values
// strings, numbers, true, false, null, or lists of strings), read as the log
// is read back (LogFields); false when the line is not such an object.
bool recordFields(const std::string& jsonLine, std::vector<RecordField>& fields);

// The CSV of the fields (RFC 4180: a value with a comma, quote or line end
// is quoted), without a line end.
std::string csvHeader(const std::vector<RecordField>& fields);
std::string csvRow(const std::vector<RecordField>& fields);

// WINGLOAD_ and each field's name in capitals, with its value.
Environment recordEnvironment(const std::vector<RecordField>& fields);

}  // namespace station
