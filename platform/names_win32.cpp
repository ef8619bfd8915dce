// The command line and file names on Windows: UTF-16 from the system, UTF-8
// inside.
#include "platform/names.h"

#include <windows.h>

#include <cstdio>
#include <cwchar>

namespace platform {

// The C runtime's own split of the UTF-16 command line (msvcrt.dll), by the same
// rules as the narrow argv it gives main: quotes and back-slashes alike.
struct RuntimeStartInfo {
    int newMode;
};
extern "C" int __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** env, int expandWildcards,
                              RuntimeStartInfo* startInfo);

namespace {

std::string toUtf8(const wchar_t* text)
{
    int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1) {
        return std::string();
    }
    std::string result(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, &result[0], size, nullptr, nullptr);
    result.resize(static_cast<std::size_t>(size - 1));
    return result;
}

std::wstring toWide(const std::string& text)
{
    int size = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    if (size <= 1) {
        return std::wstring();
    }
    std::wstring result(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, &result[0], size);
    result.resize(static_cast<std::size_t>(size - 1));
    return result;
}

bool startsWith(const std::wstring& text, const wchar_t* prefix)
{
    return text.compare(0, std::wcslen(prefix), prefix) == 0;
}

// The name to open: unchanged while its full path is within MAX_PATH; beyond it,
// the full path in the "\\?\" form, which the file system takes up to 32767
// characters long (a network path as "\\?\UNC\server\share\...").
std::wstring openableName(const std::wstring& name)
{
    if (startsWith(name, L"\\\\?\\") || startsWith(name, L"\\\\.\\")) {
        return name;
    }
    DWORD size = GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
    if (size == 0) {
        return name;
    }
    std::wstring full(size, L'\0');
    DWORD length = GetFullPathNameW(name.c_str(), size, &full[0], nullptr);
    if (length == 0 || length >= size) {
        return name;
    }
    full.resize(length);
    if (full.size() < MAX_PATH || startsWith(full, L"\\\\?\\") || startsWith(full, L"\\\\.\\")) {
        return name;
    }
    if (startsWith(full, L"\\\\")) {
        return L"\\\\?\\UNC\\" + full.substr(2);
    }
    return L"\\\\?\\" + full;
}

}  // namespace

std::vector<std::string> programArguments(int argc, char** argv)
{
    int count = 0;
    wchar_t** wide = nullptr;
    wchar_t** environment = nullptr;
    RuntimeStartInfo startInfo = {0};
    if (__wgetmainargs(&count, &wide, &environment, 0, &startInfo) < 0 || wide == nullptr ||
        count != argc) {
        return std::vector<std::string>(argv, argv + argc);
    }
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i) {
        arguments.push_back(toUtf8(wide[i]));
    }
    return arguments;
}

std::FILE* openForReading(const std::string& path)
{
    std::wstring name = toWide(path);
    if (name.empty()) {
        return nullptr;
    }
    return _wfopen(openableName(name).c_str(), L"rb");
}

bool isExistingFile(const std::string& path)
{
    std::wstring name = toWide(path);
    if (name.empty()) {
        return false;
    }
    DWORD attributes = GetFileAttributesW(openableName(name).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace platform
