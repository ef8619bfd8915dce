/*
 * Carries the station's events to the screen, the log and the service manager. Outputs passes each
 * call on in the order the outputs were added, so an earlier one has finished with an event before
 * a later one sees it. Line, notice and log outputs act within the call; the table and the service
 * status mostly set changed_ and do the work in the next polled, which merges several events into
 * one update. Nothing here locks changed_ or the list of outputs, so the calls have to come from
 * one thread.
 */
#include "station/output.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "station/report.h"
#include "station/service.h"
#include "station/terminal.h"

namespace station {

namespace {

void printLine(const std::string& line)
{
    std::fputs((line + "\n").c_str(), stdout);
    // Into a pipe or file stdout is usually block-buffered; without the flush, lines would show up
    // late.
    std::fflush(stdout);
}

}  // namespace

void Outputs::add(std::unique_ptr<StationOutput> output)
{
    outputs_.push_back(std::move(output));
}

void Outputs::waiting(const std::string& fileVersion)
{
    for (auto& output : outputs_) {
        output->waiting(fileVersion);
    }
}

void Outputs::stopping()
{
    for (auto& output : outputs_) {
        output->stopping();
    }
}

void Outputs::started(const Unit& unit)
{
    for (auto& output : outputs_) {
        output->started(unit);
    }
}

void Outputs::interrupted(const Unit& unit)
{
    for (auto& output : outputs_) {
        output->interrupted(unit);
    }
}

void Outputs::ended(const Unit& unit)
{
    for (auto& output : outputs_) {
        output->ended(unit);
    }
}

void Outputs::polled(const Snapshot& snapshot)
{
    for (auto& output : outputs_) {
        output->polled(snapshot);
    }
}

void Outputs::endedAtOnce(const Snapshot& snapshot)
{
    for (auto& output : outputs_) {
        output->endedAtOnce(snapshot);
    }
}

void Outputs::notice(const std::string& text)
{
    for (auto& output : outputs_) {
        output->notice(text);
    }
}

void TableOutput::polled(const Snapshot& snapshot)
{
    // A change that comes too soon is not lost: changed_ stays set, so one 40 ms after a draw
    // appears at the first poll from 100 ms on. The last poll draws whatever the interval.
    const bool due = snapshot.now - lastDraw_ >= kRedrawMs && (changed_ || snapshot.running);
    if (snapshot.done || due) {
        draw(snapshot);
        lastDraw_ = snapshot.now;
        changed_ = false;
    }
}

void TableOutput::endedAtOnce(const Snapshot& snapshot)
{
    draw(snapshot);
}

// The cursor goes back to the frame's first line and each line is written over
// the old one, so nothing is cleared first and nothing flickers.
void TableOutput::draw(const Snapshot& snapshot)
{
    // One column is kept free so that a full line does not wrap, which would upset the count of
    // lines to go back over. With 24 rows, room is 21 units.
    const int width = std::max(20, outputWidth() - 1);
    const std::size_t room = static_cast<std::size_t>(std::max(3, outputHeight() - 3));
    const std::vector<Unit>& units = snapshot.units;
    // The latest rows when they do not all fit.
    std::vector<Unit> shown(units.size() > room ? units.end() - room : units.begin(), units.end());
    const std::string note = notice_.empty() ? snapshot.note : snapshot.note + " " + notice_;
    std::vector<std::string> lines = tableLines(shown, snapshot.now, width, colour_, note);
    std::string frame;
    if (drawn_ > 0) {
        frame += "\r\x1b[" + std::to_string(drawn_) + "A";
    }
    for (const std::string& line : lines) {
        frame += line + "\x1b[K\n";
    }
    // Clears rows left below when this frame is shorter than the last, say 7 lines after 9.
    frame += "\x1b[J";
    std::fwrite(frame.data(), 1, frame.size(), stdout);
    std::fflush(stdout);
    drawn_ = lines.size();
}

void LineOutput::waiting(const std::string& fileVersion)
{
    printLine("waiting for devices (flash file version " + fileVersion + "); Ctrl-C stops");
}

void LineOutput::stopping()
{
    printLine("stopping: no new updates; running ones finish (Ctrl-C again ends at once)");
}

void LineOutput::started(const Unit& unit)
{
    printLine(startedLine(unit));
}

void LineOutput::interrupted(const Unit& unit)
{
    printLine(endedLine(unit));
}

void LineOutput::ended(const Unit& unit)
{
    printLine(endedLine(unit));
}

void LineOutput::endedAtOnce(const Snapshot& snapshot)
{
    printLine(snapshot.note);
}

void LineOutput::notice(const std::string& text)
{
    printLine(text);
}

void NoticeOutput::notice(const std::string& text)
{
    std::fprintf(stderr, "wingload-station: %s\n", text.c_str());
}

void LogOutput::ended(const Unit& unit)
{
    log_->write(jsonLine(unit, utcTimeNow(), origin_));
}

void ServiceOutput::waiting(const std::string& fileVersion)
{
    notifyServiceManager("READY=1\nSTATUS=Waiting for devices (flash file version " + fileVersion +
                         ")");
}

void ServiceOutput::stopping()
{
    stopping_ = true;
    notifyServiceManager("STOPPING=1\nSTATUS=Stopping: no new updates; running ones finish");
}

void ServiceOutput::polled(const Snapshot& snapshot)
{
    // Asked again halfway through the time that the last notice gave.
    if (stopping_ && snapshot.running && snapshot.now - lastAsked_ >= kMoreTimeMs / 2) {
        // Milliseconds become microseconds: 10000 gives 10000000. lastAsked_ starts at -10000, so
        // the first poll after a stop asks at once if updates run, then again after 5000 ms.
        notifyServiceManager("EXTEND_TIMEOUT_USEC=" + std::to_string(kMoreTimeMs * 1000));
        lastAsked_ = snapshot.now;
    }
    // ended() sees one unit but the summary needs them all, so it waits for the snapshot here.
    if (changed_) {
        notifyServiceManager("STATUS=" + summaryLine(snapshot.units, snapshot.now, ""));
        changed_ = false;
    }
}

bool coloursWanted()
{
    const char* noColor = std::getenv("NO_COLOR");
    const char* term = std::getenv("TERM");
    // An empty NO_COLOR counts as not set, and a missing TERM does not rule colours out.
    return (noColor == nullptr || noColor[0] == '\0') &&
           (term == nullptr || std::strcmp(term, "dumb") != 0);
}

}  // namespace station
