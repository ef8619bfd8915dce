// The station's console and log file on Windows.
#include "station/terminal.h"

#include <windows.h>
#include <conio.h>
#include <io.h>

#include <ctime>

#include "platform/clock.h"
#include "platform/console.h"

namespace station {

namespace {

volatile LONG interruptCount = 0;
volatile LONG64 endingBy = -1;
bool virtualTerminal = false;

// The longest a close, logoff or shutdown handler keeps the process: Windows
// ends it about 5 s after the event whatever the handler does.
constexpr DWORD kEndingHoldMs = 4500;

// Runs on a thread of its own that the system starts for each event.
BOOL WINAPI onConsoleEvent(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT: InterlockedIncrement(&interruptCount); return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        InterlockedCompareExchange64(&endingBy, platform::steadyMs() + kEndingGraceMs, -1);
        InterlockedIncrement(&interruptCount);
        // The process ends when this returns; the station's loop ends it
        // first, once it has logged what was running.
        Sleep(kEndingHoldMs);
        return TRUE;
    default: return FALSE;
    }
}

bool isConsole(DWORD which)
{
    HANDLE handle = GetStdHandle(which);
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

CONSOLE_SCREEN_BUFFER_INFO screenInfo()
{
    CONSOLE_SCREEN_BUFFER_INFO info = {};
    if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) {
        info.srWindow = SMALL_RECT{0, 0, -1, -1};
    }
    return info;
}

}  // namespace

void terminalStart()
{
    platform::consoleStart();
    // Registered last, so asked first: Ctrl-C is counted, not the end.
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    // Without the virtual-terminal mode (older consoles) the table cannot be
    // redrawn in place: plain lines instead.
    if (out != nullptr && out != INVALID_HANDLE_VALUE && GetConsoleMode(out, &mode)) {
        virtualTerminal = SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
    }
}

int interrupts()
{
    return static_cast<int>(interruptCount);
}

std::int64_t endingByMs()
{
    return InterlockedCompareExchange64(&endingBy, -1, -1);
}

int readKey()
{
    if (!isConsole(STD_INPUT_HANDLE) || !_kbhit()) {
        return -1;
    }
    return _getch();
}

bool outputIsTerminal()
{
    return virtualTerminal;
}

int outputWidth()
{
    const CONSOLE_SCREEN_BUFFER_INFO info = screenInfo();
    const int width = info.srWindow.Right - info.srWindow.Left + 1;
    return width > 0 ? width : 80;
}

int outputHeight()
{
    const CONSOLE_SCREEN_BUFFER_INFO info = screenInfo();
    const int height = info.srWindow.Bottom - info.srWindow.Top + 1;
    return height > 0 ? height : 24;
}

bool syncFile(std::FILE* file)
{
    if (std::fflush(file) != 0) {
        return false;
    }
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    return handle != INVALID_HANDLE_VALUE && FlushFileBuffers(handle);
}

std::string utcTimeNow()
{
    SYSTEMTIME now;
    GetSystemTime(&now);
    char text[32];
    std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02uZ", now.wYear, now.wMonth,
                  now.wDay, now.wHour, now.wMinute, now.wSecond);
    return text;
}

}  // namespace station
