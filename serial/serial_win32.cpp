// The serial port on Windows: a COM device opened for synchronous input and
// output, set through its DCB, read for what the driver holds, waited on by
// reads of one byte with a short time-out.
#include <windows.h>

#include "serial/pause_grid.h"
#include "serial/serial_port.h"

namespace serial {

namespace {

constexpr DWORD kQueueSize = 16384;

// The parity as the DCB's code; false for one the system lacks.
bool parityCode(Parity parity, BYTE& code)
{
    switch (parity) {
    case Parity::kNone: code = NOPARITY; return true;
    case Parity::kOdd: code = ODDPARITY; return true;
    case Parity::kEven: code = EVENPARITY; return true;
    case Parity::kMark: code = MARKPARITY; return true;
    case Parity::kSpace: code = SPACEPARITY; return true;
    default: return false;
    }
}

// Why CreateFile failed, from its GetLastError. A COM port that another
// process holds refuses a second opener with access denied.
OpenResult openResult(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME: return OpenResult::kMissing;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION: return OpenResult::kBusy;
    default: return OpenResult::kOther;
    }
}

// Why a read failed, from its GetLastError. Once its device is removed a USB
// serial port fails every call; drivers say so in several ways, and Wine, for a
// pseudo-terminal whose other side has closed, with "not ready".
ReadResult readResult(DWORD error)
{
    switch (error) {
    case ERROR_ACCESS_DENIED:
    case ERROR_NOT_READY:
    case ERROR_BAD_COMMAND:
    case ERROR_GEN_FAILURE:
    case ERROR_OPERATION_ABORTED:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_DEVICE_REMOVED: return ReadResult::kHungUp;
    default: return ReadResult::kFailed;
    }
}

std::int64_t nowUs()
{
    static const LONGLONG frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f.QuadPart;
    }();
    LARGE_INTEGER count;
    QueryPerformanceCounter(&count);
    return static_cast<std::int64_t>(count.QuadPart / frequency * 1000000 +
                                     count.QuadPart % frequency * 1000000 / frequency);
}

// Sleep and the read time-outs take whole milliseconds: the nearest, so that
// wake-ups stay on their grid.
DWORD roundedMs(std::int64_t us)
{
    return us > 0 ? static_cast<DWORD>((us + 500) / 1000) : 0;
}

// How long one read waits for a byte when fewer are buffered than it asks for.
constexpr DWORD kByteWaitMs = 2;

class Win32SerialBackend : public SerialBackend {
public:
    ~Win32SerialBackend() override
    {
        if (handle_ != INVALID_HANDLE_VALUE) {
            CloseHandle(handle_);
        }
    }

    OpenResult openPort(const std::string& name) override
    {
        std::string path = deviceNamespacePath(name);
        HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            return openResult(GetLastError());
        }
        handle_ = handle;
        return OpenResult::kOpened;
    }

    bool applySettings(std::uint32_t baudRate, Parity parity) override
    {
        BYTE parityByte;
        if (!parityCode(parity, parityByte) || !SetupComm(handle_, kQueueSize, kQueueSize)) {
            return false;
        }
        DCB dcb;
        dcb.DCBlength = sizeof dcb;
        if (!GetCommState(handle_, &dcb)) {
            return false;
        }
        dcb.BaudRate = baudRate;
        dcb.fBinary = 1;
        dcb.fParity = parity != Parity::kNone ? 1 : 0;
        dcb.fOutxCtsFlow = 0;
        dcb.fOutxDsrFlow = 0;
        dcb.fDtrControl = DTR_CONTROL_ENABLE;
        dcb.fDsrSensitivity = 0;
        dcb.fTXContinueOnXoff = 1;
        dcb.fOutX = 0;
        dcb.fInX = 0;
        dcb.fErrorChar = 0;
        dcb.fNull = 0;
        dcb.fRtsControl = RTS_CONTROL_DISABLE;
        dcb.fAbortOnError = 0;
        dcb.XonLim = 2048;
        dcb.XoffLim = 512;
        dcb.ByteSize = 8;
        dcb.Parity = parityByte;
        dcb.StopBits = ONESTOPBIT;
        if (!SetCommState(handle_, &dcb)) {
            return false;
        }
        // A read returns when it has the bytes it asked for, or after kByteWaitMs
        // without them: reads ask only for what is buffered and so return at once,
        // and a pause's read of one byte ends at the first byte that arrives.
        // A write may take kWriteMsPerByte a byte.
        COMMTIMEOUTS timeouts = {};
        timeouts.ReadIntervalTimeout = 0;
        timeouts.ReadTotalTimeoutMultiplier = 0;
        timeouts.ReadTotalTimeoutConstant = kByteWaitMs;
        timeouts.WriteTotalTimeoutMultiplier = kWriteMsPerByte;
        timeouts.WriteTotalTimeoutConstant = 0;
        if (!SetCommTimeouts(handle_, &timeouts)) {
            return false;
        }
        if (!SetCommMask(handle_, EV_CTS | EV_DSR)) {
            return false;
        }
        return flush();
    }

    ReadResult readAvailable(std::uint8_t* buffer, std::uint32_t size, std::uint32_t& got) override
    {
        got = 0;
        // A failure of the last pause's read comes first, then a byte it took.
        if (pauseFailure_ != ReadResult::kRead) {
            ReadResult failure = pauseFailure_;
            pauseFailure_ = ReadResult::kRead;
            return failure;
        }
        DWORD held = 0;
        if (heldByte_ && size > 0) {
            buffer[0] = byte_;
            heldByte_ = false;
            held = 1;
        }
        DWORD errors = 0;
        COMSTAT status = {};
        if (!ClearCommError(handle_, &errors, &status)) {
            return readResult(GetLastError());
        }
        DWORD want = size - held;
        if (status.cbInQue < want) {
            want = status.cbInQue;
        }
        DWORD read = 0;
        if (want > 0 && !ReadFile(handle_, buffer + held, want, &read, nullptr)) {
            return readResult(GetLastError());
        }
        got = held + read;
        if (got > 0) {
            replyAwaited_ = false;
        }
        return ReadResult::kRead;
    }

    bool writeBytes(const std::uint8_t* bytes, std::uint32_t count) override
    {
        DWORD written = 0;
        if (!WriteFile(handle_, bytes, count, &written, nullptr)) {
            return false;
        }
        replyAwaited_ = true;
        return true;
    }

    bool flush() override { return FlushFileBuffers(handle_) != 0; }

    bool closePort() override
    {
        if (!CloseHandle(handle_)) {
            return false;
        }
        handle_ = INVALID_HANDLE_VALUE;
        heldByte_ = false;
        replyAwaited_ = false;
        pauseFailure_ = ReadResult::kRead;
        return true;
    }

    bool isOpen() const override { return handle_ != INVALID_HANDLE_VALUE; }

    // Consecutive pauses keep to a grid (PauseGrid). While a reply to the last
    // write can be on its way (nothing read since), the pause is made of reads
    // of one byte that wait kByteWaitMs each: it ends as soon as a byte arrives,
    // and the byte is kept for the next read; a failure of such a read, for the
    // next read to report. Other pauses sleep.
    void pause(int ms) override
    {
        if (ms <= 0) {
            return;
        }
        std::int64_t due = grid_.due(nowUs(), ms);
        if (isOpen() && replyAwaited_ && !heldByte_) {
            while (due - nowUs() >= static_cast<std::int64_t>(kByteWaitMs) * 1000) {
                DWORD got = 0;
                if (!ReadFile(handle_, &byte_, 1, &got, nullptr)) {
                    pauseFailure_ = readResult(GetLastError());
                    return;
                }
                if (got == 1) {
                    heldByte_ = true;
                    grid_.restart();
                    return;
                }
            }
        }
        DWORD wait = roundedMs(due - nowUs());
        if (wait > 0) {
            Sleep(wait);
        }
    }

    void dump(const char* text) override { OutputDebugStringA(text); }

private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
    PauseGrid grid_;
    bool replyAwaited_ = false;  // written to, and nothing read since
    bool heldByte_ = false;      // byte_ was read by a pause and not passed on yet
    std::uint8_t byte_ = 0;
    ReadResult pauseFailure_ = ReadResult::kRead;  // how a pause's read failed
};

}  // namespace

std::unique_ptr<SerialBackend> makeSystemSerialBackend()
{
    return std::make_unique<Win32SerialBackend>();
}

}  // namespace serial
