// The 1 ms timer resolution through winmm.dll, imported: its start-up cost
// (startup.py) against startup_empty.exe.
#include <windows.h>
// After windows.h, whose types it uses.
#include <mmsystem.h>

int main()
{
    if (timeBeginPeriod(1) == TIMERR_NOERROR) {
        timeEndPeriod(1);
    }
    return 0;
}
