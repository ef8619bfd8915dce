#include "updater/flash_file.h"

#include <cctype>
#include <cstring>
#include <vector>

namespace updater {

int readBoundedLine(std::FILE* file, char* buffer, int size)
{
    int count = 0;
    int c = 0;
    while (count < size - 1 && (c = std::getc(file)) != EOF) {
        buffer[count++] = static_cast<char>(c);
        if (c == '\n')
            break;
    }
    buffer[count] = 0;
    if (c == EOF && (std::ferror(file) || count == 0))
        return -1;
    return count;
}

bool readVersionLine(std::FILE* file, char* versionLine)
{
    int count = readBoundedLine(file, versionLine, kVersionLineSize);
    if (count < 3 || std::memcmp(versionLine, "\xEF\xBB\xBF", 3) != 0)
        return count >= 0;
    // The mark is no part of the version: drop it, and read what it took the
    // room of when the line goes on, so the version line still holds 19 characters.
    bool goesOn = count == kVersionLineSize - 1 && versionLine[count - 1] != '\n';
    count -= 3;
    std::memmove(versionLine, versionLine + 3, static_cast<std::size_t>(count) + 1);
    if (goesOn)
        readBoundedLine(file, versionLine + count, kVersionLineSize - count);
    return versionLine[0] != 0 || goesOn;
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

static bool isRecordDigit(char c)
{
    return hexDigitValue(c) >= 0;
}

// A line that holds nothing but its line end.
static bool isBlank(const char* text, int count)
{
    return (count == 1 && text[0] == '\n') || (count == 2 && text[0] == '\r' && text[1] == '\n');
}

static bool endsLine(const char* text, int count)
{
    return count > 0 && text[count - 1] == '\n';
}

FlashFileCheck readRecords(std::FILE* file, const char* versionLine,
                           std::vector<std::string>& records, long maxBytes)
{
    const int versionCount = static_cast<int>(std::strlen(versionLine));
    // A version line that filled its buffer before its line feed goes on in the
    // next read; only a carriage return may be left before that line feed.
    bool versionGoesOn =
        versionCount == kVersionLineSize - 1 && !endsLine(versionLine, versionCount);
    bool versionCarriageReturn = versionGoesOn && versionLine[versionCount - 1] == '\r';
    long line = endsLine(versionLine, versionCount) ? 2 : 1;
    long bytes = versionCount;

    std::vector<char> text(kRecordTextSize);
    std::vector<std::uint8_t> decoded(kRecordBytesSize);
    int count;
    while ((count = readBoundedLine(file, text.data(), kRecordTextSize)) >= 0) {
        const long at = line;
        if (endsLine(text.data(), count))
            ++line;
        bytes += count;
        if (bytes > maxBytes)
            return {FlashFileFault::kTooLarge, at};
        if (versionGoesOn) {
            versionGoesOn = false;
            if (!(versionCarriageReturn && count == 1 && text[0] == '\n'))
                return {FlashFileFault::kVersionTooLong, 1};
            continue;
        }
        if (isBlank(text.data(), count))
            continue;
        int digits = 0;
        while (digits < count && isRecordDigit(text[digits]))
            ++digits;
        if (digits == 0)
            return {FlashFileFault::kNoDigits, at};
        // Decoding stops at a lower-case digit, so the rest of the record would be lost.
        if (digits < count && std::isxdigit(static_cast<unsigned char>(text[digits])))
            return {FlashFileFault::kLowerCase, at};
        if (digits % 2 != 0)
            return {digits == kRecordTextSize - 1 ? FlashFileFault::kRecordTooLong
                                                  : FlashFileFault::kOddDigits,
                    at};
        // Kept as the bytes that will be sent: half the memory of the text.
        std::uint32_t size = decodeRecord(text.data(), decoded.data());
        records.emplace_back(reinterpret_cast<const char*>(decoded.data()), size);
    }
    if (std::ferror(file))
        return {FlashFileFault::kReadFailed, line};
    if (records.empty())
        return {FlashFileFault::kNoEraseRecord, line};
    return {};
}

}  // namespace updater
