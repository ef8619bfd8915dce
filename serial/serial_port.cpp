#include "serial/serial_port.h"

#include "serial/traffic_dump.h"

namespace serial {

namespace {

constexpr std::int32_t kPollStepMs = 10;
constexpr std::uint32_t kDrainChunk = 100;

}  // namespace

std::string deviceNamespacePath(const std::string& name)
{
    if (name.compare(0, 3, "COM") == 0) {
        return "\\\\.\\" + name;
    }
    return name;
}

SerialPort::SerialPort() : backend_(makeSystemSerialBackend())
{
}

SerialPort::SerialPort(std::unique_ptr<SerialBackend> backend) : backend_(std::move(backend))
{
}

SerialPort::~SerialPort()
{
    flushAndClose();
}

void SerialPort::setPortName(const std::string& name)
{
    portName_ = name;
}

void SerialPort::setBaudRate(std::uint32_t rate)
{
    baudRate_ = rate;
    if (isOpen()) {
        // The new rate applies at once; callers look at the next read, not at these results.
        drain();
        configure();
    }
}

void SerialPort::setParity(Parity parity)
{
    parity_ = parity;
}

void SerialPort::setTrace(bool on)
{
    trace_ = on;
}

bool SerialPort::isOpen() const
{
    return backend_->isOpen();
}

bool SerialPort::open(OpenResult* why)
{
    // A handle still held from an earlier open is given up rather than leaked;
    // one whose close failed is not opened over.
    if (isOpen()) {
        close();
    }
    OpenResult result = isOpen() ? OpenResult::kOther : backend_->openPort(portName_);
    // When the settings are refused the handle stays held; the caller closes it.
    bool ready = result == OpenResult::kOpened && configure();
    if (why) {
        // A port that opened but refused its settings did not open as asked.
        *why = result == OpenResult::kOpened && !ready ? OpenResult::kOther : result;
    }
    return ready;
}

bool SerialPort::configure()
{
    if (!isOpen()) {
        return false;
    }
    return backend_->applySettings(baudRate_, parity_);
}

std::uint32_t SerialPort::read(std::uint8_t* buffer, std::int32_t idleMs, ReadResult* why,
                               std::int32_t maxMs)
{
    if (why) {
        *why = isOpen() ? ReadResult::kRead : ReadResult::kFailed;
    }
    if (!isOpen()) {
        return 0;
    }
    std::uint32_t total = 0;
    std::int32_t countdown = idleMs;
    std::int32_t budget = maxMs;
    for (;;) {
        std::uint32_t got = 0;
        ReadResult result = backend_->readAvailable(buffer + total, kReadBufferSize - total, got);
        if (result != ReadResult::kRead) {
            if (why) {
                *why = result;
            }
            return 0;
        }
        if (got > 0) {
            total += got;
            countdown = idleMs;
        }
        if (total >= kReadBufferSize || countdown <= 0 || (maxMs != kNoReadLimit && budget <= 0)) {
            break;
        }
        backend_->pause(kPollStepMs);
        countdown -= kPollStepMs;
        budget -= kPollStepMs;
    }
    if (trace_ && total > 0) {
        backend_->dump(formatTrafficDump(Traffic::kRead, buffer, total).c_str());
    }
    return total;
}

void SerialPort::write(const std::uint8_t* bytes, std::uint32_t count)
{
    if (!isOpen()) {
        return;
    }
    if (backend_->writeBytes(bytes, count) && trace_ && count > 0) {
        backend_->dump(formatTrafficDump(Traffic::kWritten, bytes, count).c_str());
    }
}

bool SerialPort::drain()
{
    if (!isOpen()) {
        return false;
    }
    std::uint8_t discard[kDrainChunk];
    for (;;) {
        std::uint32_t got = 0;
        if (backend_->readAvailable(discard, kDrainChunk, got) != ReadResult::kRead) {
            return false;
        }
        if (got == 0) {
            return true;
        }
    }
}

void SerialPort::flushAndClose()
{
    if (isOpen()) {
        backend_->flush();
        backend_->closePort();
    }
}

void SerialPort::close()
{
    // The backend forgets its handle only when closing it succeeded.
    if (isOpen()) {
        backend_->closePort();
    }
}

}  // namespace serial
