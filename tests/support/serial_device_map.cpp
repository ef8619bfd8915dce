// The serial device map of a Wine prefix, kept as Windows' port drivers keep
// theirs: a port is listed in HKEY_LOCAL_MACHINE\HARDWARE\DEVICEMAP\SERIALCOMM
// while its device is plugged in. Wine lists only the ports it found when it
// started, not the pseudo-terminals that the tests link as COM ports, so the
// tests tell this program (support.wine.SerialDeviceMap) what to list.
//
// Each line on standard input: "+COM7" lists COM7, "-COM7" takes it off; each
// is answered with "ok" or "failed" on standard output. "ready" first.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

const char kMapPath[] = "HARDWARE\\DEVICEMAP\\SERIALCOMM";

// The value a port is listed under, as a driver names its device.
std::string valueName(const std::string& port)
{
    return "\\Device\\WingloadTest_" + port;
}

bool apply(HKEY map, const std::string& line)
{
    if (line.size() < 2 || (line[0] != '+' && line[0] != '-')) {
        return false;
    }
    const std::string port = line.substr(1);
    const std::string name = valueName(port);
    if (line[0] == '+') {
        return RegSetValueExA(map, name.c_str(), 0, REG_SZ,
                              reinterpret_cast<const BYTE*>(port.c_str()),
                              static_cast<DWORD>(port.size() + 1)) == ERROR_SUCCESS;
    }
    const LONG status = RegDeleteValueA(map, name.c_str());
    return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
}

}  // namespace

int main()
{
    HKEY map = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kMapPath, 0, nullptr, REG_OPTION_VOLATILE,
                        KEY_SET_VALUE, nullptr, &map, nullptr) != ERROR_SUCCESS) {
        std::printf("failed\n");
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, stdin) != nullptr) {
        std::string line = buffer;
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
            line.pop_back();
        }
        std::printf("%s\n", apply(map, line) ? "ok" : "failed");
        std::fflush(stdout);
    }
    RegCloseKey(map);
    return 0;
}
