// How soon a Win32 program sees a reply on a COM port, by each way of waiting
// for it, and what the waiting costs. COM7 is a pseudo-terminal whose other side
// (wake_ways.py) answers each line at once. For each way: 200 rounds of a write
// and a wait for the reply's first byte, with a quiet 40 ms between rounds.
//
//   wake_ways.exe              prints one line per way
//
// The ways:
//   sleep10      Sleep(10) between reads (the plain polled loop)
//   queue1ms     ClearCommError's cbInQue checked after each Sleep(1)
//   commevent    an overlapped WaitCommEvent for EV_RXCHAR, waited for 10 ms at a time
//   timedread    a one-byte ReadFile with only a total time-out of 10 ms, the
//                time-outs switched to it and back around each wait
//   bytewait     one-byte ReadFiles under a fixed total time-out of 2 ms, one after
//                another until the byte comes (the time-outs are set once)
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

const int kRounds = 200;

double msBetween(LARGE_INTEGER a, LARGE_INTEGER b)
{
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    return static_cast<double>(b.QuadPart - a.QuadPart) * 1000.0 /
           static_cast<double>(frequency.QuadPart);
}

double cpuMs()
{
    FILETIME created, ended, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user);
    auto value = [](FILETIME t) {
        return (static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    };
    return static_cast<double>(value(kernel) + value(user)) / 10000.0;
}

HANDLE openPort(bool overlapped)
{
    HANDLE port = CreateFileA("\\\\.\\COM7", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, overlapped ? FILE_FLAG_OVERLAPPED : 0, nullptr);
    if (port == INVALID_HANDLE_VALUE) {
        return port;
    }
    DCB dcb;
    dcb.DCBlength = sizeof dcb;
    GetCommState(port, &dcb);
    dcb.BaudRate = 115200;
    dcb.ByteSize = 8;
    dcb.fBinary = 1;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    SetCommState(port, &dcb);
    return port;
}

COMMTIMEOUTS immediate()
{
    COMMTIMEOUTS t = {};
    t.ReadIntervalTimeout = MAXDWORD;
    t.WriteTotalTimeoutMultiplier = 50;
    return t;
}

// Overlapped handles need an OVERLAPPED for every read and write.
DWORD transfer(HANDLE port, bool overlapped, bool write, void* bytes, DWORD count)
{
    DWORD done = 0;
    if (!overlapped) {
        if (write) {
            WriteFile(port, bytes, count, &done, nullptr);
        } else {
            ReadFile(port, bytes, count, &done, nullptr);
        }
        return done;
    }
    OVERLAPPED o = {};
    o.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    BOOL ok =
        write ? WriteFile(port, bytes, count, &done, &o) : ReadFile(port, bytes, count, &done, &o);
    if (!ok && GetLastError() == ERROR_IO_PENDING) {
        GetOverlappedResult(port, &o, &done, TRUE);
    }
    CloseHandle(o.hEvent);
    return done;
}

void measure(const char* way)
{
    bool overlapped = std::strcmp(way, "commevent") == 0;
    HANDLE port = openPort(overlapped);
    if (port == INVALID_HANDLE_VALUE) {
        std::printf("%-10s  COM7 does not open\n", way);
        return;
    }
    COMMTIMEOUTS now = immediate();
    COMMTIMEOUTS timed = now;
    timed.ReadIntervalTimeout = 0;
    timed.ReadTotalTimeoutConstant = 10;
    COMMTIMEOUTS shortWait = timed;
    shortWait.ReadTotalTimeoutConstant = 2;
    bool byteWait = std::strcmp(way, "bytewait") == 0;
    SetCommTimeouts(port, byteWait ? &shortWait : &now);
    SetCommMask(port, EV_RXCHAR);
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::vector<double> seen;
    double cpuBefore = cpuMs();
    LARGE_INTEGER begin, start, end;
    QueryPerformanceCounter(&begin);
    for (int round = 0; round < kRounds; ++round) {
        char line[] = "x\n";
        char buffer[64];
        QueryPerformanceCounter(&start);
        transfer(port, overlapped, true, line, 2);
        for (bool got = false; !got;) {
            if (std::strcmp(way, "sleep10") == 0) {
                got = transfer(port, false, false, buffer, sizeof buffer) > 0;
                if (!got) {
                    Sleep(10);
                }
            } else if (std::strcmp(way, "queue1ms") == 0) {
                DWORD errors = 0;
                COMSTAT status = {};
                got = ClearCommError(port, &errors, &status) && status.cbInQue > 0;
                if (!got) {
                    Sleep(1);
                }
            } else if (byteWait) {
                DWORD count = 0;
                got = ReadFile(port, buffer, 1, &count, nullptr) && count == 1;
            } else if (std::strcmp(way, "timedread") == 0) {
                DWORD count = 0;
                SetCommTimeouts(port, &timed);
                got = ReadFile(port, buffer, 1, &count, nullptr) && count == 1;
                SetCommTimeouts(port, &now);
            } else {
                OVERLAPPED o = {};
                o.hEvent = event;
                ResetEvent(event);
                DWORD mask = 0;
                DWORD count = 0;
                if (WaitCommEvent(port, &mask, &o)) {
                    got = (mask & EV_RXCHAR) != 0;
                } else if (GetLastError() == ERROR_IO_PENDING) {
                    if (WaitForSingleObject(event, 10) == WAIT_OBJECT_0) {
                        GetOverlappedResult(port, &o, &count, FALSE);
                        got = (mask & EV_RXCHAR) != 0;
                    } else {
                        SetCommMask(port, EV_RXCHAR);  // ends the wait
                        GetOverlappedResult(port, &o, &count, TRUE);
                    }
                } else {
                    break;
                }
            }
        }
        QueryPerformanceCounter(&end);
        seen.push_back(msBetween(start, end));
        Sleep(2);
        if (byteWait) {
            DWORD errors = 0;
            COMSTAT status = {};
            if (ClearCommError(port, &errors, &status) && status.cbInQue > 0) {
                transfer(port, false, false, buffer,
                         status.cbInQue < sizeof buffer ? status.cbInQue : sizeof buffer);
            }
        } else {
            transfer(port, overlapped, false, buffer, sizeof buffer);
        }
        Sleep(38);
    }
    QueryPerformanceCounter(&end);
    double cpu = cpuMs() - cpuBefore;
    double wall = msBetween(begin, end);
    std::sort(seen.begin(), seen.end());
    std::printf("%-10s  reply seen after: median %6.3f ms, p95 %6.3f ms; CPU %5.2f %% of wall\n",
                way, seen[kRounds / 2], seen[kRounds * 95 / 100], 100.0 * cpu / wall);
    CloseHandle(event);
    CloseHandle(port);
}

}  // namespace

int main()
{
    timeBeginPeriod(1);
    for (const char* way : {"sleep10", "queue1ms", "commevent", "timedread", "bytewait"}) {
        measure(way);
    }
    timeEndPeriod(1);
    return 0;
}
