// voltwing-pack: makes a flash file for the simulated bootloader from a binary image.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sim/pack.h"

namespace {

const char kUsage[] =
    "usage: voltwing-pack --version TEXT [--record-size N] [--crlf] [--address A] IMAGE OUT\n";

int fail(const std::string& message)
{
    std::fprintf(stderr, "voltwing-pack: %s\n", message.c_str());
    return 2;
}

bool parseNumber(const char* text, unsigned long long limit, unsigned long long& value)
{
    char* end = nullptr;
    errno = 0;
    value = std::strtoull(text, &end, 0);
    return *text != '\0' && *text != '-' && *end == '\0' && errno == 0 && value <= limit;
}

}  // namespace

int main(int argc, char** argv)
{
    using namespace sim;

    PackOptions options;
    bool haveVersion = false;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        bool hasValue = i + 1 < argc;
        unsigned long long number = 0;
        if (arg == "--version" && hasValue) {
            options.version = argv[++i];
            haveVersion = true;
        } else if (arg == "--record-size" && hasValue) {
            if (!parseNumber(argv[++i], kPackMaxRecordSize, number) || number == 0) {
                return fail("--record-size wants a number from 1 to " +
                            std::to_string(kPackMaxRecordSize));
            }
            options.recordSize = number;
        } else if (arg == "--address" && hasValue) {
            if (!parseNumber(argv[++i], 0xFFFFFFFFull, number)) {
                return fail("--address wants a number below 2^32 (0x prefix for hex)");
            }
            options.address = static_cast<std::uint32_t>(number);
        } else if (arg == "--crlf") {
            options.crlf = true;
        } else if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg.size() > 1 && arg[0] == '-') {
            std::fputs(kUsage, stderr);
            return fail("unknown option or missing value: " + arg);
        } else {
            files.push_back(arg);
        }
    }
    if (!haveVersion || files.size() != 2) {
        std::fputs(kUsage, stderr);
        return fail(haveVersion ? "want IMAGE and OUT" : "--version is required");
    }

    // Opening OUT truncates it: when it is IMAGE (the same path, or a link to the
    // same file), the image would be gone before it is read.
    std::error_code sameFileError;
    if (std::filesystem::equivalent(files[0], files[1], sameFileError)) {
        return fail(files[1] + " is the same file as the image " + files[0] +
                    ": give OUT another name");
    }

    std::ifstream in(files[0], std::ios::binary);
    if (!in) {
        return fail("cannot read " + files[0] + ": " + std::strerror(errno));
    }
    std::vector<std::uint8_t> image((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    std::string error;
    std::string text = packImage(image, options, error);
    if (text.empty()) {
        return fail(error);
    }
    std::ofstream out(files[1], std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) {
        return fail("cannot write " + files[1]);
    }
    return 0;
}
