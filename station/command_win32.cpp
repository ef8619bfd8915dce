/*
 * Runs a program on Windows with its input fed from memory, its output and error kept up to a
 * limit, and a limit on its time. runCommand() makes two pipes and start() launches the program,
 * in a job object where one can be had. Two threads, feed() and keep(), then move the data through
 * one shared Exchange while the caller waits on the process. Text is UTF-8 in the interface and
 * UTF-16 in the calls that start the program.
 */
#include "station/command.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cwchar>
#include <vector>

namespace station {

namespace {

// The first call measures, the second converts. Empty text returns early because
// MultiByteToWideChar fails on a length of 0.
std::wstring wide(const std::string& text)
{
    if (text.empty()) {
        return std::wstring();
    }
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], n);
    return out;
}

std::string narrow(const std::wstring& text)
{
    if (text.empty()) {
        return std::string();
    }
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                      nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], n, nullptr,
                        nullptr);
    return out;
}

// Drops the line break and full stop that system messages end with, so the text fits into a
// one-line report; a code without a message gives "error" and its number.
std::string systemMessage(DWORD code)
{
    char text[256] = "";
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                   text, sizeof text, nullptr);
    std::string message = text;
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == ' ' || message.back() == '.')) {
        message.pop_back();
    }
    return message.empty() ? "error " + std::to_string(code) : message;
}

// The station's environment with the command's variables, as a Unicode block
// sorted by name as CreateProcessW expects it.
std::wstring environmentBlock(const Environment& overrides)
{
    Environment current;
    wchar_t* strings = GetEnvironmentStringsW();
    // Entries lie end to end, each closed by a null; an empty one ends the block.
    for (const wchar_t* entry = strings; entry != nullptr && *entry != L'\0';
         entry += wcslen(entry) + 1) {
        const wchar_t* equals = wcschr(entry + 1, L'=');  // "=C:=C:\dir" names start with '='
        if (equals != nullptr) {
            current.emplace_back(narrow(std::wstring(entry, equals)), narrow(equals + 1));
        }
    }
    FreeEnvironmentStringsW(strings);
    std::vector<std::pair<std::wstring, std::wstring>> merged;
    for (const auto& variable : mergedEnvironment(current, overrides, true)) {
        merged.emplace_back(wide(variable.first), wide(variable.second));
    }
    std::sort(merged.begin(), merged.end(), [](const auto& a, const auto& b) {
        return _wcsicmp(a.first.c_str(), b.first.c_str()) < 0;
    });
    std::wstring block;
    for (const auto& variable : merged) {
        block += variable.first + L"=" + variable.second + L'\0';
    }
    // A second null ends the block: A=1 and B=2 become A=1, null, B=2, null, null.
    return block + L'\0';
}

// Owns one handle. Null and INVALID_HANDLE_VALUE both count as none, since Windows calls report
// failure with either. Pass it by reference: a copy would close the same handle again.
struct Handle {
    HANDLE value = nullptr;
    ~Handle() { reset(); }
    void reset()
    {
        if (value != nullptr && value != INVALID_HANDLE_VALUE) {
            CloseHandle(value);
        }
        value = nullptr;
    }
};

// What the feeding and reading threads share with the caller.
struct Exchange {
    const std::string* input = nullptr;
    Handle toProgram;
    Handle fromProgram;
    // Filled by keep() alone; the caller reads it after waiting for the threads.
    std::string kept;
};

// Writes until all is given or a write fails, then closes the pipe end: the program sees the end
// of its input only when no writer is left.
DWORD WINAPI feed(void* context)
{
    auto* exchange = static_cast<Exchange*>(context);
    const std::string& input = *exchange->input;
    std::size_t written = 0;
    while (written < input.size()) {
        DWORD n = 0;
        if (!WriteFile(exchange->toProgram.value, input.data() + written,
                       static_cast<DWORD>(input.size() - written), &n, nullptr)) {
            break;  // the program closed its input or ended
        }
        written += n;
    }
    exchange->toProgram.reset();
    return 0;
}

// Goes on reading past the limit, since a program whose output nobody reads would block once the
// pipe is full.
DWORD WINAPI keep(void* context)
{
    auto* exchange = static_cast<Exchange*>(context);
    char chunk[4096];
    DWORD n = 0;
    while (ReadFile(exchange->fromProgram.value, chunk, sizeof chunk, &n, nullptr) && n > 0) {
        // With 4000 bytes kept, a chunk of 500 adds 96; at 4096 the room is 0 and nothing more is
        // added.
        const std::size_t room = kCommandOutputLimit - exchange->kept.size();
        exchange->kept.append(chunk, std::min<std::size_t>(n, room));
    }
    return 0;
}

// A pipe whose one end the program inherits; the station's end is not inherited.
bool makePipe(Handle& programEnd, Handle& stationEnd, bool programReads, DWORD size)
{
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    if (!CreatePipe(&read, &write, &inherit, size)) {
        return false;
    }
    programEnd.value = programReads ? read : write;
    stationEnd.value = programReads ? write : read;
    // CreatePipe made both ends inheritable; only the program's end may stay so.
    return SetHandleInformation(stationEnd.value, HANDLE_FLAG_INHERIT, 0) != 0;
}

// Starts the program suspended in a job that ends with it, inheriting only
// its two pipe ends; resumes it once it is in the job.
bool start(const CommandRun& run, HANDLE input, HANDLE output, Handle& job, Handle& process,
           std::string& error)
{
    HANDLE inherited[2] = {input, output};
    SIZE_T size = 0;
    // This call only reports the size the list needs; the one below builds it in storage.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<char> storage(size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    STARTUPINFOEXW startup = {};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = input;
    startup.StartupInfo.hStdOutput = output;
    startup.StartupInfo.hStdError = output;
    if (InitializeProcThreadAttributeList(attributes, 1, 0, &size) &&
        UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                  sizeof inherited, nullptr, nullptr)) {
        startup.lpAttributeList = attributes;
    }
    // CreateProcessW may write into the command line, so it gets a string that can be changed.
    std::wstring line = wide(windowsCommandLine(run.arguments));
    std::wstring environment = environmentBlock(run.environment);
    PROCESS_INFORMATION info = {};
    const DWORD flags = CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW |
                        (startup.lpAttributeList != nullptr ? EXTENDED_STARTUPINFO_PRESENT : 0);
    const BOOL started = CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, flags,
                                        &environment[0], nullptr, &startup.StartupInfo, &info);
    // Read before the clean-up below, which could overwrite the last error.
    const DWORD code = GetLastError();
    if (startup.lpAttributeList != nullptr) {
        DeleteProcThreadAttributeList(attributes);
    }
    if (!started) {
        error = systemMessage(code);
        return false;
    }
    process.value = info.hProcess;
    job.value = CreateJobObjectW(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    // Closing the job's last handle ends what is still in it, so leftovers go when the caller's
    // Handle does.
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (job.value != nullptr) {
        SetInformationJobObject(job.value, JobObjectExtendedLimitInformation, &limits,
                                sizeof limits);
        AssignProcessToJobObject(job.value, info.hProcess);
    }
    // Released only after the assignment: a child started earlier would be outside the job.
    ResumeThread(info.hThread);
    CloseHandle(info.hThread);
    return true;
}

std::int64_t nowMs()
{
    return static_cast<std::int64_t>(GetTickCount64());
}

}  // namespace

CommandResult runCommand(const CommandRun& run)
{
    CommandResult result;
    if (run.arguments.empty()) {
        result.error = "no command";
        return result;
    }
    Exchange exchange;
    exchange.input = &run.input;
    Handle programInput;
    Handle programOutput;
    // The input fits the pipe: the program is never waited on to read it.
    const DWORD room = static_cast<DWORD>(run.input.size() + 4096);
    if (!makePipe(programInput, exchange.toProgram, true, room) ||
        !makePipe(programOutput, exchange.fromProgram, false, 0)) {
        result.error = systemMessage(GetLastError());
        return result;
    }
    Handle job;
    Handle process;
    const std::int64_t deadline = nowMs() + run.timeoutMs;
    if (!start(run, programInput.value, programOutput.value, job, process, result.error)) {
        return result;
    }
    // The station's copies of the program's ends have to go: while it held a write end itself,
    // keep() would never see the end of the output.
    programInput.reset();
    programOutput.reset();
    Handle feeder;
    Handle keeper;
    feeder.value = CreateThread(nullptr, 0, feed, &exchange, 0, nullptr);
    keeper.value = CreateThread(nullptr, 0, keep, &exchange, 0, nullptr);

    // A deadline already past gives 0, a mere check; a negative value would turn into a huge wait
    // in the cast to DWORD.
    const std::int64_t left = std::max<std::int64_t>(0, deadline - nowMs());
    if (WaitForSingleObject(process.value, static_cast<DWORD>(left)) == WAIT_OBJECT_0) {
        DWORD code = 0;
        GetExitCodeProcess(process.value, &code);
        result.end = CommandEnd::kExited;
        // A crash counts as an exit too, and large codes come out negative: 0xC0000005 becomes
        // -1073741819.
        result.status = static_cast<int>(code);
    } else {
        result.end = CommandEnd::kTimedOut;
        // The job takes the program's children along; without it only the program itself is ended.
        if (job.value == nullptr || !TerminateJobObject(job.value, 1)) {
            TerminateProcess(process.value, 1);
        }
    }
    // What it left running would keep the pipes open: once the threads have
    // had what the program wrote before it ended, the job ends the rest.
    HANDLE threads[2] = {feeder.value, keeper.value};
    // The threads end by themselves once the pipes close. If 200 ms are not enough, something
    // probably still holds an end.
    if (WaitForMultipleObjects(2, threads, TRUE, 200) != WAIT_OBJECT_0) {
        if (job.value != nullptr) {
            TerminateJobObject(job.value, 1);
        }
        // Breaks off a read or write that is still blocked, as when a process outside the job
        // holds the pipe.
        CancelSynchronousIo(feeder.value);
        CancelSynchronousIo(keeper.value);
        WaitForMultipleObjects(2, threads, TRUE, 5000);
    }
    result.output = exchange.kept;
    return result;
}

}  // namespace station
