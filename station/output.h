// Everything the station shows and records as it runs, behind one interface:
// the live table, the event lines, the log's lines (to a file, or to standard
// output in place of both).
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "station/log_file.h"
#include "station/report.h"
#include "station/unit.h"

namespace station {

// The station as it stands after one poll of its loop.
struct Snapshot {
    std::vector<Unit> units;  // every unit, in the order they started
    std::int64_t now = 0;
    std::string note;      // the station's state in words, below the table
    bool running = false;  // an update is running
    bool done = false;     // the station ends after this poll
};

// Takes the station's events as they happen, each from the station's loop.
class StationOutput {
public:
    virtual ~StationOutput() = default;
    // Waiting for devices, to update them to the flash file's version.
    virtual void waiting(const std::string& /*fileVersion*/) {}
    // Told to stop: no new updates, running ones finish.
    virtual void stopping() {}
    virtual void started(const Unit& /*unit*/) {}
    // At the start, before waiting: an update that an earlier station began
    // and never ended, now closed in the log.
    virtual void interrupted(const Unit& /*unit*/) {}
    // A unit's update ended, or was ended at once.
    virtual void ended(const Unit& /*unit*/) {}
    // Once a poll, after its steps.
    virtual void polled(const Snapshot& /*snapshot*/) {}
    // The station ends at once, the running updates ended; the note names the
    // units left in their bootloader.
    virtual void endedAtOnce(const Snapshot& /*snapshot*/) {}
    // Something beside the updates went wrong (an --on-result run): one line.
    virtual void notice(const std::string& /*text*/) {}
};

// The outputs in the order they were added, each given every event.
class Outputs : public StationOutput {
public:
    void add(std::unique_ptr<StationOutput> output);

    void waiting(const std::string& fileVersion) override;
    void stopping() override;
    void started(const Unit& unit) override;
    void interrupted(const Unit& unit) override;
    void ended(const Unit& unit) override;
    void polled(const Snapshot& snapshot) override;
    void endedAtOnce(const Snapshot& snapshot) override;
    void notice(const std::string& text) override;

private:
    std::vector<std::unique_ptr<StationOutput>> outputs_;
};

// The table redrawn in place on the terminal of standard output, at most
// every kRedrawMs while something changes or runs, and once at the end.
class TableOutput : public StationOutput {
public:
    // The table is redrawn at most this often.
    static constexpr std::int64_t kRedrawMs = 100;

    // colour: each ended row in its result's colour.
    explicit TableOutput(bool colour) : colour_(colour) {}
    void stopping() override { changed_ = true; }
    void started(const Unit&) override { changed_ = true; }
    void ended(const Unit&) override { changed_ = true; }
    void polled(const Snapshot& snapshot) override;
    void endedAtOnce(const Snapshot& snapshot) override;
    // The latest notice is shown below the summary.
    void notice(const std::string& text) override
    {
        notice_ = text;
        changed_ = true;
    }

private:
    void draw(const Snapshot& snapshot);

    bool colour_;
    std::string notice_;
    bool changed_ = true;
    std::int64_t lastDraw_ = -kRedrawMs;
    std::size_t drawn_ = 0;  // lines of the last frame
};

// A line on standard output for each event, for a log that is no terminal.
class LineOutput : public StationOutput {
public:
    void waiting(const std::string& fileVersion) override;
    void stopping() override;
    void started(const Unit& unit) override;
    void interrupted(const Unit& unit) override;
    void ended(const Unit& unit) override;
    void endedAtOnce(const Snapshot& snapshot) override;
    void notice(const std::string& text) override;
};

// The notices on standard error, where standard output holds the log's lines.
class NoticeOutput : public StationOutput {
public:
    void notice(const std::string& text) override;
};

// One JSON line for each ended update, on disk before the call returns; each
// names origin, the station that wrote it.
class LogOutput : public StationOutput {
public:
    LogOutput(std::shared_ptr<LogFile> log, Origin origin)
        : log_(std::move(log)), origin_(std::move(origin))
    {
    }
    void ended(const Unit& unit) override;

private:
    std::shared_ptr<LogFile> log_;
    Origin origin_;
};

// The station's state for the service manager that runs it (service.h):
// ready once it waits for devices; stopping, and while updates still run
// after a stop, more time, each poll; the summary whenever an update ends.
class ServiceOutput : public StationOutput {
public:
    // Each notice of more time covers this long: many polls, under load too.
    static constexpr std::int64_t kMoreTimeMs = 10000;

    void waiting(const std::string& fileVersion) override;
    void stopping() override;
    void ended(const Unit&) override { changed_ = true; }
    void polled(const Snapshot& snapshot) override;

private:
    bool stopping_ = false;
    bool changed_ = false;
    std::int64_t lastAsked_ = -kMoreTimeMs;
};

// True unless the environment asks for no colours (NO_COLOR, TERM=dumb).
bool coloursWanted();

}  // namespace station
