// The serial port on Windows: a COM device opened for synchronous input and
// output, set through its DCB, read with time-outs that return at once.
#include "serial/serial_port.h"

#include <windows.h>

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
        // Reads return at once with what is buffered; a write may take 50 ms a byte.
        COMMTIMEOUTS timeouts = {};
        timeouts.ReadIntervalTimeout = MAXDWORD;
        timeouts.ReadTotalTimeoutMultiplier = 0;
        timeouts.ReadTotalTimeoutConstant = 0;
        timeouts.WriteTotalTimeoutMultiplier = 50;
        timeouts.WriteTotalTimeoutConstant = 0;
        if (!SetCommTimeouts(handle_, &timeouts)) {
            return false;
        }
        if (!SetCommMask(handle_, EV_CTS | EV_DSR)) {
            return false;
        }
        return flush();
    }

    long readAvailable(std::uint8_t* buffer, std::uint32_t size) override
    {
        DWORD got = 0;
        if (!ReadFile(handle_, buffer, size, &got, nullptr)) {
            return -1;
        }
        return static_cast<long>(got);
    }

    bool writeBytes(const std::uint8_t* bytes, std::uint32_t count) override
    {
        DWORD written = 0;
        return WriteFile(handle_, bytes, count, &written, nullptr) != 0;
    }

    bool flush() override
    {
        return FlushFileBuffers(handle_) != 0;
    }

    bool closePort() override
    {
        if (!CloseHandle(handle_)) {
            return false;
        }
        handle_ = INVALID_HANDLE_VALUE;
        return true;
    }

    bool isOpen() const override
    {
        return handle_ != INVALID_HANDLE_VALUE;
    }

    void pause(int ms) override
    {
        Sleep(ms > 0 ? static_cast<DWORD>(ms) : 0);
    }

    void dump(const char* text) override
    {
        OutputDebugStringA(text);
    }

private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

}  // namespace

std::unique_ptr<SerialBackend> makeSystemSerialBackend()
{
    return std::make_unique<Win32SerialBackend>();
}

}  // namespace serial
