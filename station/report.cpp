/*
 * Renders units as text for people and as JSON for the log. For the table, layoutFor measures all
 * units first, and the heading and rows are then formatted with that one layout, so that their
 * columns line up. On the JSON side an update has a begun line and later a result line, which
 * share unitFields; the interrupted functions rebuild a result and a table row from the begun line
 * alone. Nothing is kept between calls: the current time and the log's time text come in as
 * arguments.
 */
#include "station/report.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace station {

namespace {

constexpr int kMaxBar = 20;
constexpr int kPhaseWidth = 13;
// The room a result keeps when columns must go: "failed: " and most of a message.
constexpr std::size_t kResultRoom = 30;

// Text longer than width comes back whole, never cut; the size check also keeps the unsigned
// subtraction from wrapping round.
std::string padded(const std::string& text, std::size_t width)
{
    return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

// An unknown earlier version shows as a question mark: "? -> 1.4".
std::string versionText(const Unit& unit)
{
    return (unit.versionBefore.empty() ? std::string("?") : unit.versionBefore) + " -> " +
           unit.fileVersion;
}

std::string portText(const Unit& unit)
{
    std::string text;
    for (const std::string& port : unit.ports) {
        text += (text.empty() ? "" : ",") + port;
    }
    return text;
}

// The phase reached; an update that its new firmware confirmed is "verified".
std::string phaseText(const Unit& unit)
{
    // interruptedUnit sets no phase, so the column stays blank instead of showing one that was
    // never recorded.
    if (unit.outcome == Outcome::kInterrupted) {
        return std::string();
    }
    if (unit.outcome == Outcome::kUpdated && unit.phase == run::RunPhase::kVerifying) {
        return "verified";
    }
    return phaseName(unit.phase);
}

std::string countText(const Unit& unit)
{
    return std::to_string(unit.written) + "/" + std::to_string(unit.total);
}

std::string bar(const Unit& unit, int width)
{
    // Two columns go to the brackets, so a narrower bar would have no inside.
    if (width <= 2) {
        return std::string();
    }
    const int inside = width - 2;
    // Multiplying before dividing keeps the integer fraction: width 20 leaves 18 inside, and 50 of
    // 100 records fill 50 * 18 / 100 = 9. A total of 0 would divide by zero and is drawn as an
    // empty bar. The count written must not exceed the total, since the dots' number is cast to an
    // unsigned size.
    const int filled = unit.total == 0 ? 0 : static_cast<int>(unit.written * inside / unit.total);
    return "[" + std::string(static_cast<std::size_t>(filled), '#') +
           std::string(static_cast<std::size_t>(inside - filled), '.') + "]";
}

const char* colourOf(Outcome outcome)
{
    switch (outcome) {
    case Outcome::kUpdated: return "\x1b[32m";
    case Outcome::kCurrent: return "\x1b[36m";
    case Outcome::kRunning: return "";
    case Outcome::kUnverified:
    case Outcome::kInterrupted: return "\x1b[33m";
    // Every outcome without a case above is shown in red, an unplugged unit among them; a new
    // outcome lands here until it gets its own case.
    default: return "\x1b[31m";
    }
}

// The note goes on lines of its own below the summary, broken at blanks to
// the width: it may name many units.
void appendNote(const std::string& note, int width, std::vector<std::string>& lines)
{
    std::string rest = note;
    while (!rest.empty()) {
        std::size_t cut = rest.size();
        if (width > 0 && cut > static_cast<std::size_t>(width)) {
            // The search starts at index width, one past the last column, so a blank just after a
            // full line still counts: "ab cd ef" at width 5 breaks into "ab cd" and "ef". With no
            // blank to break at, the word is cut at the width, which also makes sure that each
            // round removes something and the loop ends.
            cut = rest.rfind(' ', static_cast<std::size_t>(width));
            cut = cut == std::string::npos || cut == 0 ? static_cast<std::size_t>(width) : cut;
        }
        lines.push_back(rest.substr(0, cut));
        rest.erase(0, cut);
        // Blanks at the break are dropped so the next line starts with a word. When only blanks
        // remain, all of them go and the loop ends.
        rest.erase(0, rest.find_first_not_of(' ') == std::string::npos
                          ? rest.size()
                          : rest.find_first_not_of(' '));
    }
}

// A string, or null when it is empty.
std::string jsonStringOrNull(const std::string& text)
{
    return text.empty() ? std::string("null") : jsonString(text);
}

}  // namespace

std::string jsonString(const std::string& text)
{
    std::string out = "\"";
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20 || c >= 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += ch;
        }
    }
    return out + "\"";
}

std::string clockText(std::int64_t ms)
{
    // Part seconds are dropped and minutes are not carried into hours: 125999 ms gives "2:05", and
    // one hour gives "60:00".
    const std::int64_t seconds = ms / 1000;
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(seconds / 60),
                  static_cast<long long>(seconds % 60));
    return text;
}

Counts countUnits(const std::vector<Unit>& units)
{
    Counts counts;
    for (const Unit& unit : units) {
        switch (unit.outcome) {
        case Outcome::kRunning: ++counts.running; break;
        case Outcome::kUpdated: ++counts.updated; break;
        case Outcome::kCurrent: ++counts.current; break;
        case Outcome::kUnplugged: ++counts.unplugged; break;
        case Outcome::kInterrupted: break;  // an earlier station's update
        // kUnverified has no case of its own, so it is counted as failed although the table
        // colours it differently from a failure.
        default: ++counts.failed; break;
        }
    }
    return counts;
}

std::string summaryLine(const std::vector<Unit>& units, std::int64_t now, const std::string& note)
{
    const Counts c = countUnits(units);
    char text[160];
    std::snprintf(text, sizeof text,
                  "updated %d, already current %d, failed %d, unplugged %d, running %d", c.updated,
                  c.current, c.failed, c.unplugged, c.running);
    std::string line = text;
    const int ended = c.updated + c.current + c.failed + c.unplugged;
    // -1 stands for no start seen yet, so the first unit sets it whatever its time.
    std::int64_t firstStart = -1;
    for (const Unit& unit : units) {
        if (firstStart < 0 || unit.startedMs < firstStart) {
            firstStart = unit.startedMs;
        }
    }
    // With at least one ended unit the list is not empty, so firstStart has been set, and the
    // second test keeps the divisor above zero. 3600000 is the milliseconds in an hour: 6 ended
    // units in 1800000 ms give 12 units/h.
    if (ended > 0 && now > firstStart) {
        std::snprintf(text, sizeof text, "; %.0f units/h",
                      ended * 3600000.0 / static_cast<double>(now - firstStart));
        line += text;
    }
    if (!note.empty()) {
        line += ". " + note;
    }
    return line;
}

namespace {

// The table's columns for its units in a terminal of width columns: how wide
// each is, and which are shown.
struct Layout {
    // Zero or less means no limit: the row is then not cut.
    int width = 0;
    std::size_t slotWidth = 0;      // no column unless a unit has a slot
    std::size_t locationWidth = 8;  // "LOCATION"
    // The port, version and count widths start at the lengths of PORT, VERSION and REC, so that a
    // column is never narrower than its heading.
    std::size_t portWidth = 4;
    std::size_t versionWidth = 7;
    std::size_t countWidth = 3;
    int barWidth = 0;
    bool withBar = false;
    bool withVersion = false;
    bool withPort = false;

    // One row of the table, cut to the width, without trailing blanks.
    std::string row(const std::string& slot, const std::string& location, const std::string& port,
                    const std::string& version, const std::string& phase,
                    const std::string& progress, const std::string& time,
                    const std::string& result) const
    {
        std::string text = slotWidth > 0 ? padded(slot, slotWidth) + "  " : std::string();
        text += padded(location, locationWidth) + "  ";
        if (withPort) {
            text += padded(port, portWidth) + "  ";
        }
        if (withVersion) {
            text += padded(version, versionWidth) + "  ";
        }
        // progress must arrive at its final width, since it is not padded here; tableLines sees to
        // that for the heading and the rows. The result comes last and needs no padding.
        text +=
            padded(phase, kPhaseWidth) + "  " + progress + "  " + padded(time, 5) + "  " + result;
        if (width > 0 && text.size() > static_cast<std::size_t>(width)) {
            text.resize(static_cast<std::size_t>(width));
        }
        // This follows the cut because cutting can itself leave a blank at the end.
        while (!text.empty() && text.back() == ' ') {
            text.pop_back();
        }
        return text;
    }
};

// Measures every cell once so that all rows share the same widths, then decides which columns fit.
// Example: location 8, port 12, version 14 and count 9 make columns 73 with no slot. With a
// longest result of 20, a width of 120 leaves 26 for the bar, capped to 20. At width 80 the bar
// would get -14 and goes; 93 are still needed, so the versions go too; that frees 16, and at 77
// the ports stay.
Layout layoutFor(const std::vector<Unit>& units, int width)
{
    Layout layout;
    layout.width = width;
    std::size_t resultWidth = 0;
    for (const Unit& unit : units) {
        if (!unit.slot.empty()) {
            layout.slotWidth =
                std::max<std::size_t>({layout.slotWidth, 4 /* "SLOT" */, unit.slot.size()});
        }
        layout.locationWidth = std::max(layout.locationWidth, unit.location.size());
        layout.portWidth = std::max(layout.portWidth, portText(unit).size());
        layout.versionWidth = std::max(layout.versionWidth, versionText(unit).size());
        layout.countWidth = std::max(layout.countWidth, countText(unit).size());
        resultWidth = std::max(resultWidth, resultWords(unit).size());
    }
    // The bar takes what the other columns and the longest result leave, up to
    // kMaxBar. On a narrow terminal the bar goes first (the count stays), then
    // the versions, then the ports, while the result keeps kResultRoom: the
    // slot, location, phase and result stay longest.
    const std::size_t slotRoom = layout.slotWidth > 0 ? layout.slotWidth + 2 : 0;
    // The six gaps of two blanks follow location, port, version, phase, progress and time; the
    // slot's own gap is already in slotRoom.
    const int columns = static_cast<int>(slotRoom + layout.locationWidth + layout.portWidth +
                                         layout.versionWidth + layout.countWidth) +
                        kPhaseWidth + 5 /* time */ + 6 * 2;
    // The 1 is the blank between the bar and the count. A result longer than 40 reserves only 40,
    // so one long message can't take the bar from all rows.
    layout.barWidth = std::min(
        kMaxBar, width - columns - 1 - static_cast<int>(std::min<std::size_t>(resultWidth, 40)));
    // Without a width limit barWidth comes out negative, so there is no bar, while the tests below
    // keep the versions and ports.
    layout.withBar = layout.barWidth >= 5;
    int needed = columns + static_cast<int>(std::min(resultWidth, kResultRoom));
    layout.withVersion = layout.withBar || width <= 0 || needed <= width;
    needed -= static_cast<int>(layout.versionWidth) + 2;
    layout.withPort = layout.withVersion || width <= 0 || needed <= width;
    return layout;
}

}  // namespace

std::vector<std::string> tableLines(const std::vector<Unit>& units, std::int64_t now, int width,
                                    bool colour, const std::string& note)
{
    const Layout layout = layoutFor(units, width);
    std::vector<std::string> lines;
    // The heading spans the bar, the blank after it and the count, the same width as progress in
    // each row.
    const std::string progressHead =
        padded(layout.withBar ? "PROGRESS" : "REC",
               (layout.withBar ? layout.barWidth + 1 : 0) + layout.countWidth);
    lines.push_back(
        layout.row("SLOT", "LOCATION", "PORT", "VERSION", "PHASE", progressHead, "TIME", "RESULT"));
    for (const Unit& unit : units) {
        std::string count = countText(unit);
        // Counts are aligned to the right. countWidth is the largest of these same units, so the
        // subtraction can't go below zero.
        count = std::string(layout.countWidth - count.size(), ' ') + count;
        const std::string progress =
            layout.withBar ? bar(unit, layout.barWidth) + " " + count : count;
        // A negative endedMs marks an update still going on, whose clock runs up to now.
        const std::int64_t end = unit.endedMs >= 0 ? unit.endedMs : now;
        std::string text =
            layout.row(unit.slot, unit.location, portText(unit), versionText(unit), phaseText(unit),
                       progress, clockText(end - unit.startedMs), resultWords(unit));
        // The colour codes go on after row has cut and trimmed the text, so they take nothing from
        // the width and the reset at the end can't be cut off.
        if (colour && unit.outcome != Outcome::kRunning) {
            text = colourOf(unit.outcome) + text + "\x1b[0m";
        }
        lines.push_back(text);
    }
    // The note is left out of the summary here because appendNote puts it on lines of its own;
    // passing it in both places would show it twice.
    lines.push_back(summaryLine(units, now, std::string()));
    appendNote(note, width, lines);
    for (std::string& line : lines) {
        // This is mainly for the summary, as rows and note lines already fit. Coloured rows are
        // passed over: their codes add bytes but no columns, and a cut would lose the reset.
        if (width > 0 && line.size() > static_cast<std::size_t>(width) && line[0] != '\x1b') {
            line.resize(static_cast<std::size_t>(width));
        }
    }
    return lines;
}

std::string unitName(const Unit& unit)
{
    return unit.slot.empty() ? unit.location : unit.slot + " (" + unit.location + ")";
}

std::string startedLine(const Unit& unit)
{
    return unitName(unit) + ": started" + (unit.ports.empty() ? "" : " at " + portText(unit)) +
           (unit.serial.empty() ? "" : ", serial " + unit.serial);
}

// Needs endedMs to be set unless the update was interrupted, since the duration is taken from it.
// The bracket reads like "(1.3 -> 1.4, 120/120 records, 1:05)".
std::string endedLine(const Unit& unit)
{
    // Only its begun line is known of an interrupted update.
    if (unit.outcome == Outcome::kInterrupted) {
        return unitName(unit) + ": " + resultWords(unit);
    }
    std::string line = unitName(unit) + ": " + resultWords(unit) + " (" + versionText(unit) + ", " +
                       countText(unit) + " records, " + clockText(unit.endedMs - unit.startedMs) +
                       ")";
    return line;
}

namespace {

// The fields that name the station, the unit and the file: the same in the
// update's begun line and its result.
std::string unitFields(const Unit& unit, const Origin& origin)
{
    // interruptedUnit reads the fields below back by name from a begun line, so a name changed
    // here must change there too.
    std::string ports = "[";
    for (const std::string& port : unit.ports) {
        // ports already holds the opening bracket, so a size above 1 means that a port came before
        // and a comma is due.
        ports += (ports.size() > 1 ? "," : "") + jsonString(port);
    }
    ports += "]";
    return "\"station_version\":" + jsonString(origin.stationVersion) +
           ",\"host\":" + jsonStringOrNull(origin.host) +
           ",\"location\":" + jsonString(unit.location) +
           ",\"slot\":" + jsonStringOrNull(unit.slot) +
           ",\"serial\":" + jsonStringOrNull(unit.serial) + ",\"ports\":" + ports +
           ",\"version_before\":" + jsonStringOrNull(unit.versionBefore) +
           ",\"file_version\":" + jsonString(unit.fileVersion) +
           ",\"sha256\":" + jsonStringOrNull(unit.fileSha256);
}

}  // namespace

std::string jsonLine(const Unit& unit, const std::string& time, const Origin& origin)
{
    char seconds[32];
    // Seconds go out as a JSON number with one decimal: 65432 ms gives 65.4.
    std::snprintf(seconds, sizeof seconds, "%.1f",
                  static_cast<double>(unit.endedMs - unit.startedMs) / 1000.0);
    return "{\"time\":" + jsonString(time) + "," + unitFields(unit, origin) +
           ",\"result\":" + jsonString(resultName(unit.outcome)) +
           ",\"message\":" + jsonString(unit.message) + ",\"failure_code\":" +
           (unit.failureCode < 0 ? std::string("null") : std::to_string(unit.failureCode)) +
           ",\"records_written\":" + std::to_string(unit.written) +
           ",\"records_total\":" + std::to_string(unit.total) + ",\"seconds\":" + seconds +
           ",\"version_after\":" + jsonStringOrNull(unit.versionAfter) + "}";
}

std::string begunLine(const Unit& unit, const std::string& time, const Origin& origin)
{
    return "{\"time\":" + jsonString(time) + ",\"event\":\"begun\"," + unitFields(unit, origin) +
           ",\"records_total\":" + std::to_string(unit.total) + "}";
}

std::string interruptedLine(const LogFields& begun, const std::string& time,
                            const std::string& message)
{
    std::string fields;
    for (const auto& field : begun.all()) {
        // time is replaced by the closing line's own, event is dropped because this line is a
        // result, and records_total is written further down, where jsonLine has it. The other
        // values are copied as raw JSON, so they must not be escaped again, and fields added to
        // unitFields later come along by themselves.
        if (field.first != "time" && field.first != "event" && field.first != "records_total") {
            fields += "," + jsonString(field.first) + ":" + field.second;
        }
    }
    const std::string* total = begun.json("records_total");
    return "{\"time\":" + jsonString(time) + fields +
           ",\"result\":\"interrupted\",\"message\":" + jsonString(message) +
           ",\"failure_code\":null,\"records_written\":null,\"records_total\":" +
           (total ? *total : std::string("null")) + ",\"seconds\":null,\"version_after\":null}";
}

// Fills only what the begun line holds; times, phase and records written keep the defaults of
// Unit.
Unit interruptedUnit(const LogFields& begun, const std::string& message)
{
    Unit unit;
    unit.location = begun.text("location");
    unit.slot = begun.text("slot");
    unit.serial = begun.text("serial");
    unit.versionBefore = begun.text("version_before");
    unit.fileVersion = begun.text("file_version");
    unit.fileSha256 = begun.text("sha256");
    unit.outcome = Outcome::kInterrupted;
    unit.message = message;
    unit.ports = begun.texts("ports");
    const std::string* total = begun.json("records_total");
    // strtoul gives 0 for text that is no number, so a logged null ends up like a missing field,
    // with a total of 0.
    unit.total = total ? std::strtoul(total->c_str(), nullptr, 10) : 0;
    return unit;
}

}  // namespace station
