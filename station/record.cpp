/*
 * Turns one flat JSON line into an ordered list of names and text values, then renders that list
 * as CSV or as environment variables. The parsing is done once, in recordFields; the other
 * functions walk its vector in order, so a header and a row made from the same line match column
 * by column. Nothing is kept between calls.
 */
#include "station/record.h"

#include <cctype>

#include "station/log_file.h"

namespace station {

namespace {

std::string csvValue(const std::string& value)
{
    if (value.find_first_of(",\"\r\n") == std::string::npos) {
        return value;
    }
    std::string quoted = "\"";
    for (char c : value) {
        quoted += c;
        // A quote inside the value is doubled: 3" x 4 becomes "3"" x 4".
        if (c == '"') {
            quoted += '"';
        }
    }
    return quoted + "\"";
}

}  // namespace

bool recordFields(const std::string& jsonLine, std::vector<RecordField>& fields)
{
    fields.clear();
    LogFields line;
    if (!line.parse(jsonLine)) {
        return false;
    }
    for (const auto& [name, json] : line.all()) {
        RecordField field{name, json};
        if (json[0] == '{') {
            return false;  // no flat line
        }
        if (json[0] == '"') {
            field.value = line.text(name);
        } else if (json[0] == '[') {
            field.value.clear();
            for (const std::string& item : line.texts(name)) {
                field.value += (field.value.empty() ? "" : ",") + item;
            }
        } else if (json == "null") {
            field.value.clear();
        }
        fields.push_back(field);
    }
    return true;
}

std::string csvHeader(const std::vector<RecordField>& fields)
{
    std::string line;
    for (const RecordField& field : fields) {
        line += (line.empty() ? "" : ",") + csvValue(field.name);
    }
    return line;
}

std::string csvRow(const std::vector<RecordField>& fields)
{
    std::string line;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        // The index decides the comma, not whether line is empty: an empty first value followed by
        // x must give ",x", or the columns would shift.
        line += (i == 0 ? "" : ",") + csvValue(fields[i].value);
    }
    return line;
}

Environment recordEnvironment(const std::vector<RecordField>& fields)
{
    Environment environment;
    for (const RecordField& field : fields) {
        std::string name = "WINGLOAD_";
        for (char c : field.name) {
            // The casts matter because these functions are undefined for negative char values. A
            // field file-version becomes WINGLOAD_FILE_VERSION.
            name += std::isalnum(static_cast<unsigned char>(c))
                        ? static_cast<char>(std::toupper(static_cast<unsigned char>(c)))
                        : '_';
        }
        environment.emplace_back(name, field.value);
    }
    return environment;
}

}  // namespace station
