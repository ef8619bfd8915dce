// Console and clock on Windows.
#include "updater/console.h"

#include <windows.h>
#include <conio.h>

#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "discovery/probe.h"
#include "updater/host.h"
#include "updater/run_host.h"

namespace updater {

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

}  // namespace

void sleepMs(int ms)
{
    Sleep(static_cast<DWORD>(ms));
}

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

// Windows gives every user access to the port; nothing to explain.
void warnInaccessiblePorts(const std::vector<std::string>&, std::set<std::string>&)
{
}

void waitForKeyPress()
{
    discardTypedKeys();
    _getch();
}

}  // namespace updater
