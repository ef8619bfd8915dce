/*
 * Plays a serial port in memory: each call is logged first and then answered from the fields a
 * test has set. Reads draw on queued replies, then on the script, then on floodChunk, and a
 * successful write can queue the reply that a later read returns. Time is simulated in clockUs,
 * which reads and pauses move on without any real waiting.
 */
#include "tests/support/fake_serial.h"

#include <algorithm>
#include <cstring>

namespace support {

using serial::OpenResult;
using serial::Parity;

OpenResult FakeSerialBackend::openPort(const std::string& name)
{
    log_.calls.push_back("open");
    log_.portCalls.push_back("open " + name);
    // Records the attempt whatever its result, while name_ changes only when the open succeeds.
    log_.opened = name;
    auto listed = openResults.find(name);
    OpenResult result = listed != openResults.end() ? listed->second : openResult;
    open_ = result == OpenResult::kOpened;
    if (open_) {
        name_ = name;
    }
    return result;
}

bool FakeSerialBackend::applySettings(std::uint32_t baudRate, Parity parity)
{
    log_.calls.push_back("settings");
    log_.portCalls.push_back("settings " + std::to_string(baudRate) + " " +
                             std::to_string(static_cast<int>(parity)));
    log_.baudRate = baudRate;
    log_.parity = parity;
    return settingsSucceed && refuseSettings.count(name_) == 0;
}

serial::ReadResult FakeSerialBackend::readAvailable(std::uint8_t* buffer, std::uint32_t size,
                                                    std::uint32_t& got)
{
    log_.calls.push_back("read");
    log_.readSizes.push_back(size);
    clockUs += readUs;
    got = 0;
    if (!replies.empty()) {
        std::string reply = replies.front();
        replies.pop_front();
        // The reply has already left the queue, so what doesn't fit is lost: of 10 bytes read into
        // a buffer of 4, the other 6 never arrive.
        got = static_cast<std::uint32_t>(std::min<std::size_t>(reply.size(), size));
        std::memcpy(buffer, reply.data(), got);
        return serial::ReadResult::kRead;
    }
    long step = floodChunk;
    if (!script.empty()) {
        step = script.front();
        script.pop_front();
    }
    // Must come before the test for negative steps, since kHangsUp is -2 and would otherwise be
    // reported as a plain failure.
    if (step == kHangsUp) {
        return serial::ReadResult::kHungUp;
    }
    if (step < 0) {
        return serial::ReadResult::kFailed;
    }
    got = static_cast<std::uint32_t>(std::min<long>(step, static_cast<long>(size)));
    for (std::uint32_t i = 0; i < got; ++i) {
        // The numbering runs on between reads, so steps of 3 and 2 give 0, 1, 2 and then 3, 4;
        // after 255 the byte wraps to 0. A test can thus spot lost or reordered bytes.
        buffer[i] = static_cast<std::uint8_t>(next_++);
    }
    return serial::ReadResult::kRead;
}

bool FakeSerialBackend::writeBytes(const std::uint8_t* bytes, std::uint32_t count)
{
    log_.calls.push_back("write");
    if (!writeSucceeds) {
        return false;
    }
    log_.written.append(reinterpret_cast<const char*>(bytes), count);
    if (!answerToWrites.empty()) {
        replies.push_back(answerToWrites);
    }
    return true;
}

bool FakeSerialBackend::flush()
{
    log_.calls.push_back("flush");
    return true;
}

bool FakeSerialBackend::closePort()
{
    log_.calls.push_back("close");
    log_.portCalls.push_back("close " + name_);
    // A refused close leaves the port open, so isOpen() stays true.
    if (closeSucceeds) {
        open_ = false;
    }
    return closeSucceeds;
}

void FakeSerialBackend::pause(int ms)
{
    ++log_.pauses;
    log_.pausedMs += ms;
    if (grid != nullptr) {
        std::int64_t due = grid->due(clockUs, ms);
        // The clock never runs backwards: at 5000 with a due time of 4000 and lateUs of 200 the
        // pause ends at 5200. With a due time of 6000 it ends at 6200.
        clockUs = (due > clockUs ? due : clockUs) + lateUs;
    }
}

void FakeSerialBackend::dump(const char* text)
{
    log_.dumps.push_back(text);
}

}  // namespace support
