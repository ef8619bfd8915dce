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

#include "platform/command_line.h"
#include "sim/pack.h"

namespace {

const char kUsage[] =
    "usage: voltwing-pack --version TEXT [--record-size N] [--crlf] [--address A] IMAGE OUT\n";

// The result is the exit status, so main can print the message and return in one statement.
int fail(const std::string& message)
{
    std::fprintf(stderr, "voltwing-pack: %s\n", message.c_str());
    return 2;
}

// Each callback checks its value before storing it in options, so a refused value leaves the
// default in place. The callbacks refer to the caller's options, which must outlive the call to
// read.
platform::CommandLine::Read readOptions(int argc, char** argv, sim::PackOptions& options,
                                        std::vector<std::string>& files, std::string& error)
{
    platform::CommandLine line;
    line.addText({"--version"}, options.version, true);
    line.addOption({"--record-size"}, [&options](const std::string& value, std::string& why) {
        unsigned long long size = 0;
        // Set before the test, so a refusal always comes with the accepted range.
        why = "a number from 1 to " + std::to_string(sim::kPackMaxRecordSize);
        // Zero is refused separately; packImage advances through the image by this size and would
        // never move on.
        if (!platform::readUnsigned(value, 0, sim::kPackMaxRecordSize, size) || size == 0) {
            return false;
        }
        options.recordSize = size;
        return true;
    });
    line.addOption({"--address"}, [&options](const std::string& value, std::string& why) {
        unsigned long long address = 0;
        why = "a number below 2^32, 0x before hex";
        if (!platform::readUnsigned(value, 0, 0xFFFFFFFFull, address)) {
            // The bound makes the cast below lossless. Whether the image fits above the address is
            // left to packImage, which knows its size: 0xFFFFFF00 passes here, but 512 bytes there
            // would end past 2^32.
            return false;
        }
        options.address = static_cast<std::uint32_t>(address);
        return true;
    });
    line.addSwitch({"--crlf"}, options.crlf);
    // main relies on this order: files[0] is IMAGE and files[1] is OUT.
    line.addOperands({"IMAGE", "OUT"}, files);
    return line.read(std::vector<std::string>(argv, argv + argc), error);
}

}  // namespace

int main(int argc, char** argv)
{
    using namespace sim;

    PackOptions options;
    std::vector<std::string> files;
    std::string error;
    switch (readOptions(argc, argv, options, files, error)) {
    case platform::CommandLine::Read::kHelp: std::fputs(kUsage, stdout); return 0;
    case platform::CommandLine::Read::kBad:
        return platform::badUsage("voltwing-pack", error, kUsage);
    case platform::CommandLine::Read::kDone: break;
    }

    // Opening OUT truncates it: when it is IMAGE (the same path, or a link to the
    // same file), the image would be gone before it is read.
    std::error_code sameFileError;
    // With an error code passed in, a failed comparison gives false instead of throwing, so an OUT
    // that does not exist yet is no obstacle.
    if (std::filesystem::equivalent(files[0], files[1], sameFileError)) {
        return fail(files[1] + " is the same file as the image " + files[0] +
                    ": give OUT another name");
    }

    std::ifstream in(files[0], std::ios::binary);
    if (!in) {
        return fail("cannot read " + files[0] + ": " + std::strerror(errno));
    }
    // The extra parentheses keep this from being parsed as a function declaration.
    std::vector<std::uint8_t> image((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    std::string text = packImage(image, options, error);
    // Even an empty image yields a version line and an erase record, so empty text can only mean
    // an error.
    if (text.empty()) {
        return fail(error);
    }
    // Opened only once packing has succeeded, so refused options leave an existing OUT untouched.
    std::ofstream out(files[1], std::ios::binary | std::ios::trunc);
    out << text;
    // Closing flushes the buffer, so the test below also catches a write that fails this late.
    out.close();
    if (!out) {
        return fail("cannot write " + files[1]);
    }
    return 0;
}
