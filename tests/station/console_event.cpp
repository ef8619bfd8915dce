// console_event EVENT NAME: delivers a console event (0 Ctrl-C, 1 Ctrl-Break,
// 2 the console's close, 5 logoff, 6 shutdown) to every process whose program
// is NAME, as the console host delivers them: a thread started in the process
// at kernelbase's CtrlRoutine, which runs the process's handlers. Wine's
// console on a terminal produces no close, logoff or shutdown of its own.
// Exit status 0 when at least one process got it.
#include <windows.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: console_event EVENT NAME\n");
        return 2;
    }
    const DWORD event = std::strtoul(argv[1], nullptr, 10);
    auto routine = reinterpret_cast<LPTHREAD_START_ROUTINE>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernelbase.dll"), "CtrlRoutine")));
    HANDLE all = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (routine == nullptr || all == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "console_event: no CtrlRoutine or process list\n");
        return 1;
    }
    int sent = 0;
    PROCESSENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32First(all, &entry); more; more = Process32Next(all, &entry)) {
        if (_stricmp(entry.szExeFile, argv[2]) != 0) {
            continue;
        }
        HANDLE process = OpenProcess(PROCESS_ALL_ACCESS, FALSE, entry.th32ProcessID);
        HANDLE thread = process ? CreateRemoteThread(process, nullptr, 0, routine,
                                                     reinterpret_cast<void*>(event), 0, nullptr)
                                : nullptr;
        if (thread) {
            CloseHandle(thread);
            ++sent;
        }
        if (process) {
            CloseHandle(process);
        }
    }
    CloseHandle(all);
    return sent > 0 ? 0 : 1;
}
