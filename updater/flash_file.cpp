#include "updater/flash_file.h"

#include <cstring>

namespace updater {

bool readLine(std::FILE* file, char* buffer, int size)
{
    return std::fgets(buffer, size, file) != nullptr;
}

static int hexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::uint32_t hexDecode(const char* text, std::uint8_t* out, std::uint32_t bound)
{
    std::uint32_t digits = 0;
    std::uint8_t accumulator = 0;
    // The bound is tested after each digit, so the first character is always looked at.
    do {
        int value = hexDigitValue(text[digits]);
        if (value < 0)
            break;
        accumulator = static_cast<std::uint8_t>((accumulator << 4) + value);
        ++digits;
        if (digits % 2 == 0) {
            out[digits / 2 - 1] = accumulator;
            accumulator = 0;
        }
    } while (digits / 2 < bound);
    return digits / 2;
}

std::uint32_t decodeRecord(const char* text, std::uint8_t* out)
{
    // An empty text gives a bound that wraps round; its terminating zero still ends decoding.
    return hexDecode(text, out, static_cast<std::uint32_t>(std::strlen(text) - 1));
}

}  // namespace updater
