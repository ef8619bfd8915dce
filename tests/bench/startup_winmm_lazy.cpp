// The 1 ms timer resolution through winmm.dll, loaded when it is asked for: its
// cost (startup.py) against startup_empty.exe.
#include <windows.h>

using TimePeriod = UINT(WINAPI*)(UINT);

int main()
{
    HMODULE winmm = LoadLibraryW(L"winmm.dll");
    if (!winmm) {
        return 1;
    }
    auto begin = reinterpret_cast<TimePeriod>(
        reinterpret_cast<void*>(GetProcAddress(winmm, "timeBeginPeriod")));
    auto end = reinterpret_cast<TimePeriod>(
        reinterpret_cast<void*>(GetProcAddress(winmm, "timeEndPeriod")));
    if (!begin || !end) {
        return 1;
    }
    if (begin(1) == 0) {
        end(1);
    }
    return 0;
}
