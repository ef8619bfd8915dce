// What the station shows and records: the table, event lines, log lines.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "station/log_file.h"
#include "station/unit.h"

namespace station {

struct Counts {
    int updated = 0;
    int current = 0;
    int failed = 0;
    int unplugged = 0;
    int running = 0;
};

Counts countUnits(const std::vector<Unit>& units);

// The summary below the table: counts per result and units per hour since the
// first update started; note, when not empty, is added after it.
std::string summaryLine(const std::vector<Unit>& units, std::int64_t now, const std::string& note);

// The table as lines of at most width columns: a heading, a row per unit and
// the summary; a SLOT column first when a unit has a slot. colour: each ended
// row in its result's colour.
std::vector<std::string> tableLines(const std::vector<Unit>& units, std::int64_t now, int width,
                                    bool colour, const std::string& note);

// How an event line names a unit: its location, after its slot when it has one
// ("A3 (1-1.3)").
std::string unitName(const Unit& unit);

// One line for a log that is no terminal: a unit started, or its result.
std::string startedLine(const Unit& unit);
std::string endedLine(const Unit& unit);

// What every log line says of the station that wrote it.
struct Origin {
    std::string stationVersion;
    std::string host;  // empty when the system gives no name
};

// One JSON object, without its line end: time is UTC in ISO 8601. The
// result of an ended update.
std::string jsonLine(const Unit& unit, const std::string& time, const Origin& origin);

// A JSON string of text: quotes, backslashes and every byte outside printable
// ASCII escaped.
std::string jsonString(const std::string& text);

// The line logged before an update first changes its unit: "event":"begun",
// the fields of jsonLine that name the station, the unit and the file, and
// records_total.
std::string begunLine(const Unit& unit, const std::string& time, const Origin& origin);

// The result that closes an update begun and never ended, from its begun
// line: jsonLine's fields, the begun line's values, its result "interrupted"
// with message, and null for what is not known (records written, seconds,
// version after).
std::string interruptedLine(const LogFields& begun, const std::string& time,
                            const std::string& message);

// The table's row of such an update.
Unit interruptedUnit(const LogFields& begun, const std::string& message);

// "m:ss" of a duration.
std::string clockText(std::int64_t ms);

}  // namespace station
