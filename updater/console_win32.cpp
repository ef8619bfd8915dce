// Console and clock on Windows.
#include "updater/console.h"

#include <windows.h>
// After windows.h, whose types it uses.
#include <mmsystem.h>

#include <conio.h>

#include <cstdlib>

namespace updater {

namespace {

bool timerRaised = false;

void lowerTimer()
{
    if (timerRaised) {
        timeEndPeriod(1);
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
    if (timeBeginPeriod(1) == TIMERR_NOERROR) {
        timerRaised = true;
        std::atexit(lowerTimer);
        SetConsoleCtrlHandler(onConsoleEvent, TRUE);
    }
}

bool keyWaiting()
{
    return _kbhit() != 0;
}

// Windows gives every user access to the port; nothing to explain.
void warnInaccessiblePorts(const std::vector<std::string>&)
{
}

}  // namespace updater
