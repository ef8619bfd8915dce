// The console and the timer's resolution on Windows.
#include "platform/console.h"

#include <windows.h>
#include <conio.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>

namespace platform {

namespace {

// The timer resolution is set as timeBeginPeriod and timeEndPeriod set it, through
// ntdll's NtSetTimerResolution, looked up in ntdll (loaded in every process):
// importing winmm.dll for them would load user32.dll too, and its set-up costs
// every start tens of milliseconds under Wine. Resolution in 100 ns units.
using SetTimerResolution = LONG(NTAPI*)(ULONG resolution, BOOLEAN set, ULONG* current);
SetTimerResolution setTimerResolution = nullptr;
constexpr ULONG kOneMs = 10000;

bool timerRaised = false;

void lowerTimer()
{
    if (timerRaised) {
        ULONG current = 0;
        setTimerResolution(kOneMs, FALSE, &current);
        timerRaised = false;
    }
}

BOOL WINAPI onConsoleEvent(DWORD)
{
    lowerTimer();
    return FALSE;  // let the default handler end the process
}

bool isConsole(DWORD which)
{
    HANDLE handle = GetStdHandle(which);
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

}  // namespace

void consoleStart()
{
    // The default 15.6 ms tick would stretch every 10 ms poll of a reply.
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    FARPROC found = ntdll ? GetProcAddress(ntdll, "NtSetTimerResolution") : nullptr;
    if (!found) {
        return;
    }
    setTimerResolution = reinterpret_cast<SetTimerResolution>(reinterpret_cast<void*>(found));
    ULONG current = 0;
    if (setTimerResolution(kOneMs, TRUE, &current) >= 0) {
        timerRaised = true;
        std::atexit(lowerTimer);
        SetConsoleCtrlHandler(onConsoleEvent, TRUE);
    }
}

bool keyWaiting()
{
    return _kbhit() != 0;
}

bool keyboardPresent()
{
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    return input != nullptr && input != INVALID_HANDLE_VALUE && GetConsoleMode(input, &mode);
}

void discardTypedKeys()
{
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (input != nullptr && input != INVALID_HANDLE_VALUE && GetConsoleMode(input, &mode)) {
        FlushConsoleInputBuffer(input);
    }
}

void waitForKeyPress()
{
    discardTypedKeys();
    _getch();
}

ConsoleStart consoleStartState()
{
    ConsoleStart start;
    // The count of all attached processes, even beyond the list's room; 0
    // without a console.
    DWORD processes[2];
    start.aloneOnConsole = GetConsoleProcessList(processes, 2) == 1;
    start.inputIsConsole = isConsole(STD_INPUT_HANDLE);
    start.outputIsConsole = isConsole(STD_OUTPUT_HANDLE);
    return start;
}

// In text mode the C runtime would turn every line feed into CR LF, also the
// one after the device's own carriage return.
bool takeOverLineEnds()
{
    std::fflush(stdout);
    return _setmode(_fileno(stdout), _O_BINARY) != -1;
}

}  // namespace platform
