// The 1 ms timer resolution through ntdll's NtSetTimerResolution, looked up at
// run time as wingload.exe does: its cost (startup.py) against startup_empty.exe.
#include <windows.h>

using SetTimerResolution = LONG(NTAPI*)(ULONG resolution, BOOLEAN set, ULONG* current);

int main()
{
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    FARPROC found = ntdll ? GetProcAddress(ntdll, "NtSetTimerResolution") : nullptr;
    if (!found) {
        return 1;
    }
    auto set = reinterpret_cast<SetTimerResolution>(reinterpret_cast<void*>(found));
    ULONG current = 0;
    if (set(10000, TRUE, &current) < 0) {
        return 1;
    }
    return set(10000, FALSE, &current) < 0 ? 1 : 0;
}
