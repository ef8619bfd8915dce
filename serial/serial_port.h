// SerialPort: the one link to the device. A named serial port with fixed line
// settings, read by polling with an idle time-out, written without flow control.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace serial {

// Why an open ended as it did; each backend translates its system's error.
enum class OpenResult { kOpened, kMissing, kBusy, kDenied, kOther };

// How a read of the port ended; each backend translates its system's error.
// kRead also when nothing was waiting. A port that has hung up (its device
// unplugged) stays so: nothing more will come from it.
enum class ReadResult { kRead, kHungUp, kFailed };

// The parity of the line; each backend translates it to its system's setting.
enum class Parity { kNone, kOdd, kEven, kMark, kSpace };

// How long a write may take for each byte it sends before it counts as failed,
// on every system.
constexpr int kWriteMsPerByte = 50;

// One operating system's calls for a serial port. Backends decide nothing:
// they make the calls and translate the results.
class SerialBackend {
public:
    virtual ~SerialBackend() = default;
    // Opens the port by the name the caller stored; kOpened when a handle is now held.
    virtual OpenResult openPort(const std::string& name) = 0;
    // Applies the fixed line settings at this rate and parity.
    virtual bool applySettings(std::uint32_t baudRate, Parity parity) = 0;
    // Reads what is buffered without waiting; got is the bytes read (0 when none,
    // and when the read did not succeed).
    virtual ReadResult readAvailable(std::uint8_t* buffer, std::uint32_t size,
                                     std::uint32_t& got) = 0;
    // Writes every byte within kWriteMsPerByte each; false when they did not all go.
    virtual bool writeBytes(const std::uint8_t* bytes, std::uint32_t count) = 0;
    virtual bool flush() = 0;
    virtual bool closePort() = 0;
    virtual bool isOpen() const = 0;
    // Sleeps for ms milliseconds; may return early when input arrives.
    virtual void pause(int ms) = 0;
    // Passes one formatted traffic dump to the system's debug output.
    virtual void dump(const char* text) = 0;
};

// The backend of the system this was built for.
std::unique_ptr<SerialBackend> makeSystemSerialBackend();

// The path a port name is opened by on Windows: names that begin with "COM"
// get the device-namespace prefix "\\.\" (so COM10 and above open too).
std::string deviceNamespacePath(const std::string& name);

class SerialPort {
public:
    static constexpr std::uint32_t kReadBufferSize = 8192;

    SerialPort();
    explicit SerialPort(std::unique_ptr<SerialBackend> backend);
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    void setPortName(const std::string& name);
    void setBaudRate(std::uint32_t rate);
    void setParity(Parity parity);
    void setTrace(bool on);
    const std::string& portName() const { return portName_; }
    std::uint32_t baudRate() const { return baudRate_; }
    bool isOpen() const;

    // Opens and configures the port; why, when given, says how the open itself
    // ended (kOther when the port opened but refused its settings).
    bool open(OpenResult* why = nullptr);
    bool configure();
    // A read with no limit but its idle time and its buffer.
    static constexpr std::int32_t kNoReadLimit = -1;

    // Collects bytes into buffer (kReadBufferSize bytes) until the line has been
    // quiet for idleMs, or its pauses have lasted maxMs (when not kNoReadLimit:
    // a line that is never quiet ends it too); returns the count, 0 when the
    // read failed. why, when given, says how it ended (kFailed without a
    // handle); a read that fails returns at once.
    std::uint32_t read(std::uint8_t* buffer, std::int32_t idleMs, ReadResult* why = nullptr,
                       std::int32_t maxMs = kNoReadLimit);
    void write(const std::uint8_t* bytes, std::uint32_t count);
    bool drain();
    void close();
    // Waits until what was written has gone out, then closes (as the destructor does).
    void flushAndClose();

private:
    bool trace_ = false;
    std::uint32_t baudRate_ = 38400;
    Parity parity_ = Parity::kNone;
    std::string portName_ = "COM1:";
    std::unique_ptr<SerialBackend> backend_;  // holds the handle
};

}  // namespace serial
