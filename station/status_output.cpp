/*
 * Turns the station's state into JSON for the status server, and passes each ended update to that
 * server and to the result command. After each poll a snapshot goes through statusJson, which
 * builds the rows, counts and rate afresh, and the text replaces the server's status. An ended
 * update goes out at once as a log line and a CSV row. Notices wait in a short queue that the next
 * status text includes.
 */
#include "station/status_output.h"

#include <cstdio>
#include <map>

#include "station/record.h"
#include "station/terminal.h"

namespace station {

namespace {

constexpr std::size_t kNotices = 5;

std::string quoted(const std::string& text)
{
    return jsonString(text);
}

// An empty host or digest is written as a bare null, so a reader can tell unknown from a text.
std::string textOrNull(const std::string& text)
{
    return text.empty() ? std::string("null") : quoted(text);
}

// A unit's row: its log line as it would be if it ended now, with its phase.
std::string unitRow(const Unit& unit, const Snapshot& snapshot, const Origin& origin)
{
    Unit now = unit;
    // A negative end time marks an update still running; only the copy gets the snapshot's time.
    if (now.endedMs < 0) {
        now.endedMs = snapshot.now;
    }
    std::string row = jsonLine(now, utcTimeNow(), origin);
    // Takes off the closing brace so that the phase can be appended; this needs jsonLine to end in
    // the brace, with no line end after it.
    row.pop_back();
    return row + ",\"phase\":" + quoted(phaseName(unit.phase)) + "}";
}

std::string waitingRow(const std::string& location, const std::string& slot)
{
    return "{\"location\":" + quoted(location) + ",\"slot\":" + quoted(slot) +
           ",\"result\":\"waiting\"}";
}

// Ended updates over the time since the earliest start, running units' starts included: 6 ended in
// 1,800,000 ms give 12.0. With none ended or no time passed it is null, which also avoids dividing
// by zero.
std::string unitsPerHour(const std::vector<Unit>& units, std::int64_t now)
{
    const Counts counts = countUnits(units);
    const int ended = counts.updated + counts.current + counts.failed + counts.unplugged;
    std::int64_t first = now;
    for (const Unit& unit : units) {
        first = std::min(first, unit.startedMs);
    }
    if (ended == 0 || now <= first) {
        return "null";
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", ended * 3600000.0 / static_cast<double>(now - first));
    return text;
}

}  // namespace

std::string statusJson(const StationFacts& facts, const Snapshot& snapshot,
                       const std::string& state, const std::deque<std::string>& notices)
{
    // The latest update at each location, in the order they first started.
    std::vector<std::string> order;
    // Points into snapshot.units, which must stay unchanged until the rows are built.
    std::map<std::string, const Unit*> latest;
    for (const Unit& unit : snapshot.units) {
        // Units at A, B, then A again give the order A, B, with A's row taken from its second
        // update.
        if (latest.count(unit.location) == 0) {
            order.push_back(unit.location);
        }
        latest[unit.location] = &unit;
    }
    std::string rows;
    for (const std::string& location : order) {
        rows += (rows.empty() ? "" : ",") + unitRow(*latest[location], snapshot, facts.origin);
    }
    for (const auto& slot : facts.slots) {
        if (latest.count(slot.first) == 0) {
            rows += (rows.empty() ? "" : ",") + waitingRow(slot.first, slot.second);
        }
    }
    // Counts cover every update, so they can add up to more than the rows.
    const Counts c = countUnits(snapshot.units);
    std::string noticeList;
    for (const std::string& notice : notices) {
        noticeList += (noticeList.empty() ? "" : ",") + quoted(notice);
    }
    return "{\"station_version\":" + quoted(facts.origin.stationVersion) +
           ",\"host\":" + textOrNull(facts.origin.host) +
           ",\"file_version\":" + quoted(facts.fileVersion) +
           ",\"sha256\":" + textOrNull(facts.fileSha256) + ",\"started\":" + quoted(facts.started) +
           ",\"state\":" + quoted(state) + ",\"note\":" + quoted(snapshot.note) +
           ",\"counts\":{\"updated\":" + std::to_string(c.updated) +
           ",\"already_current\":" + std::to_string(c.current) +
           ",\"failed\":" + std::to_string(c.failed) +
           ",\"unplugged\":" + std::to_string(c.unplugged) +
           ",\"running\":" + std::to_string(c.running) +
           "},\"units_per_hour\":" + unitsPerHour(snapshot.units, snapshot.now) + ",\"notices\":[" +
           noticeList + "],\"units\":[" + rows + "]}";
}

StatusOutput::StatusOutput(std::unique_ptr<web::StatusServer> server, StationFacts facts)
    : server_(std::move(server)), facts_(std::move(facts))
{
    // Gives the server a status to show before the first poll.
    Snapshot empty;
    server_->setStatus(statusJson(facts_, empty, "waiting", notices_));
}

void StatusOutput::ended(const Unit& unit)
{
    const std::string line = jsonLine(unit, utcTimeNow(), facts_.origin);
    std::vector<RecordField> fields;
    // The CSV row is taken from the JSON line itself, so both carry the same time and values.
    recordFields(line, fields);
    server_->setCsvHeader(csvHeader(fields));
    server_->addResult(line, csvRow(fields));
}

void StatusOutput::polled(const Snapshot& snapshot)
{
    std::string state = snapshot.running ? "running" : "waiting";
    // Done is tested first, so a finished station no longer shows as stopping.
    if (snapshot.done) {
        state = stopping_ ? "stopped" : "done";
    } else if (stopping_) {
        state = "stopping";
    }
    server_->setStatus(statusJson(facts_, snapshot, state, notices_));
}

void StatusOutput::endedAtOnce(const Snapshot& snapshot)
{
    server_->setStatus(statusJson(facts_, snapshot, "ended at once", notices_));
}

void StatusOutput::notice(const std::string& text)
{
    notices_.push_back(utcTimeNow() + " " + text);
    while (notices_.size() > kNotices) {
        notices_.pop_front();
    }
}

void HookOutput::ended(const Unit& unit)
{
    hook_.add(jsonLine(unit, utcTimeNow(), origin_), unit.slot.empty() ? unit.location : unit.slot);
}

void HookOutput::polled(const Snapshot& snapshot)
{
    // Finishing comes before the reports are taken, so failures among the last runs are still
    // noticed.
    if (snapshot.done) {
        hook_.finish();
    }
    for (const std::string& report : hook_.takeReports()) {
        notices_.notice(report);
    }
}

}  // namespace station
