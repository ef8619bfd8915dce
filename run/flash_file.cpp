#include "run/flash_file.h"

#include <cstring>
#include <vector>

namespace run {

int readBoundedLine(std::FILE* file, char* buffer, int size)
{
    int count = 0;
    int c = 0;
    while (count < size - 1 && (c = std::getc(file)) != EOF) {
        buffer[count++] = static_cast<char>(c);
        if (c == '\n') {
            break;
        }
    }
    buffer[count] = 0;
    if (c == EOF && (std::ferror(file) || count == 0)) {
        return -1;
    }
    return count;
}

VersionLineRead readVersionLine(std::FILE* file, char* versionLine, int& length)
{
    int count = readBoundedLine(file, versionLine, kVersionLineSize);
    length = count < 0 ? 0 : count;
    // FF FE or FE FF: Notepad's "Unicode", little- or big-endian.
    if (count >= 2 && (std::memcmp(versionLine, "\xFF\xFE", 2) == 0 ||
                       std::memcmp(versionLine, "\xFE\xFF", 2) == 0)) {
        return VersionLineRead::kUtf16;
    }
    if (count < 3 || std::memcmp(versionLine, "\xEF\xBB\xBF", 3) != 0) {
        return count >= 0 ? VersionLineRead::kRead : VersionLineRead::kNothing;
    }
    // The mark is no part of the version: drop it, and read what it took the
    // room of when the line goes on, so the version line still holds 19 characters.
    bool goesOn = count == kVersionLineSize - 1 && versionLine[count - 1] != '\n';
    count -= 3;
    std::memmove(versionLine, versionLine + 3, static_cast<std::size_t>(count) + 1);
    if (goesOn) {
        int rest = readBoundedLine(file, versionLine + count, kVersionLineSize - count);
        count += rest < 0 ? 0 : rest;
    }
    length = count;
    return count > 0 ? VersionLineRead::kRead : VersionLineRead::kNothing;
}

namespace {

// A digit of a record: 0-9 and A-F only, as the device's tools write them.
int recordDigitValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

}  // namespace

std::uint32_t hexDecode(const char* text, std::uint8_t* out, std::uint32_t bound)
{
    std::uint32_t digits = 0;
    std::uint8_t accumulator = 0;
    // The bound is tested after each digit, so the first character is always looked at.
    do {
        int value = recordDigitValue(text[digits]);
        if (value < 0) {
            break;
        }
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

namespace {

bool isRecordDigit(char c)
{
    return recordDigitValue(c) >= 0;
}

// a-f: a digit in the wrong case, where decoding would stop.
bool isLowerCaseHexDigit(char c)
{
    return c >= 'a' && c <= 'f';
}

// A line that holds nothing but its line end.
bool isBlank(const char* text, int count)
{
    return (count == 1 && text[0] == '\n') || (count == 2 && text[0] == '\r' && text[1] == '\n');
}

bool endsLine(const char* text, int count)
{
    return count > 0 && text[count - 1] == '\n';
}

// Checks what follows a record's digits on its line (count characters of it;
// a long line comes in several reads). It may be a comment without record
// digits, and a carriage return only right before the line feed: a second run
// of digits, or a carriage return inside the line, is a second record that
// would never be sent. carriageReturn carries a carriage return that ended
// the last read over to the next one.
FlashFileFault checkAfterRecord(const char* text, int count, bool& carriageReturn)
{
    for (int i = 0; i < count; ++i) {
        if (carriageReturn && text[i] != '\n') {
            return FlashFileFault::kCarriageReturn;
        }
        carriageReturn = text[i] == '\r';
        if (isRecordDigit(text[i])) {
            return FlashFileFault::kDigitsAfterRecord;
        }
    }
    return FlashFileFault::kNone;
}

}  // namespace

FlashFileCheck readRecords(std::FILE* file, const char* versionLine, int versionLength,
                           std::vector<std::string>& records, long maxBytes)
{
    // A zero byte would cut the version short where its length is counted and shown.
    if (std::memchr(versionLine, 0, static_cast<std::size_t>(versionLength)) != nullptr) {
        return {FlashFileFault::kZeroByte, 1};
    }
    // A version line that filled its buffer before its line feed goes on in the
    // next read; only a carriage return may be left before that line feed.
    bool versionGoesOn =
        versionLength == kVersionLineSize - 1 && !endsLine(versionLine, versionLength);
    bool versionCarriageReturn = versionGoesOn && versionLine[versionLength - 1] == '\r';
    long line = endsLine(versionLine, versionLength) ? 2 : 1;
    long bytes = versionLength;
    // The record of this line has been kept; the read goes on with the rest of its line.
    bool afterRecord = false;
    bool carriageReturn = false;

    std::vector<char> text(kRecordTextSize);
    std::vector<std::uint8_t> decoded(kRecordBytesSize);
    int count;
    while ((count = readBoundedLine(file, text.data(), kRecordTextSize)) >= 0) {
        const long at = line;
        const bool lineEnds = endsLine(text.data(), count);
        if (lineEnds) {
            ++line;
        }
        bytes += count;
        if (bytes > maxBytes) {
            return {FlashFileFault::kTooLarge, at};
        }
        if (std::memchr(text.data(), 0, static_cast<std::size_t>(count)) != nullptr) {
            return {FlashFileFault::kZeroByte, at};
        }
        if (versionGoesOn) {
            versionGoesOn = false;
            if (!(versionCarriageReturn && count == 1 && text[0] == '\n')) {
                return {FlashFileFault::kVersionTooLong, 1};
            }
            continue;
        }
        int digits = 0;
        if (!afterRecord) {
            if (isBlank(text.data(), count)) {
                continue;
            }
            while (digits < count && isRecordDigit(text[digits])) {
                ++digits;
            }
            if (digits == 0) {
                return {FlashFileFault::kNoDigits, at};
            }
            // Decoding stops at a lower-case digit, so the rest of the record would be lost.
            if (digits < count && isLowerCaseHexDigit(text[digits])) {
                return {FlashFileFault::kLowerCase, at};
            }
            if (digits % 2 != 0) {
                return {digits == kRecordTextSize - 1 ? FlashFileFault::kRecordTooLong
                                                      : FlashFileFault::kOddDigits,
                        at};
            }
            // Kept as the bytes that will be sent: half the memory of the text.
            std::uint32_t size = decodeRecord(text.data(), decoded.data());
            records.emplace_back(reinterpret_cast<const char*>(decoded.data()), size);
            carriageReturn = false;
        }
        FlashFileFault rest =
            checkAfterRecord(text.data() + digits, count - digits, carriageReturn);
        if (rest != FlashFileFault::kNone) {
            return {rest, at};
        }
        afterRecord = !lineEnds;
    }
    if (std::ferror(file)) {
        return {FlashFileFault::kReadFailed, line};
    }
    if (records.empty()) {
        return {FlashFileFault::kNoEraseRecord, line};
    }
    return {};
}

std::string flashFileFaultMessage(const FlashFileCheck& check)
{
    char text[96] = "";
    switch (check.fault) {
    case FlashFileFault::kNone: break;
    case FlashFileFault::kReadFailed: return "unable to read flash file.\n";
    case FlashFileFault::kTooLarge:
        std::snprintf(text, sizeof text, "flash file is larger than %ld MiB.\n",
                      kMaxFlashFileBytes / (1024 * 1024));
        break;
    case FlashFileFault::kVersionTooLong:
        std::snprintf(text, sizeof text, "flash file line 1 is longer than %d characters.\n",
                      kVersionLineSize - 2);
        break;
    case FlashFileFault::kNoEraseRecord: return "flash file holds no erase record.\n";
    case FlashFileFault::kNoDigits:
        std::snprintf(text, sizeof text,
                      "flash file line %ld does not begin with upper-case hex digits.\n",
                      check.line);
        break;
    case FlashFileFault::kOddDigits:
        std::snprintf(text, sizeof text, "flash file line %ld has an odd number of hex digits.\n",
                      check.line);
        break;
    case FlashFileFault::kLowerCase:
        std::snprintf(text, sizeof text, "flash file line %ld holds lower-case hex digits.\n",
                      check.line);
        break;
    case FlashFileFault::kRecordTooLong:
        std::snprintf(text, sizeof text, "flash file line %ld is longer than %d characters.\n",
                      check.line, kRecordTextSize - 2);
        break;
    case FlashFileFault::kCarriageReturn:
        std::snprintf(text, sizeof text,
                      "flash file line %ld holds a carriage return inside the line.\n", check.line);
        break;
    case FlashFileFault::kDigitsAfterRecord:
        std::snprintf(text, sizeof text, "flash file line %ld holds hex digits after its record.\n",
                      check.line);
        break;
    case FlashFileFault::kZeroByte:
        std::snprintf(text, sizeof text, "flash file line %ld holds a NUL byte.\n", check.line);
        break;
    case FlashFileFault::kUtf16: return "flash file is UTF-16 text: save it as plain ASCII text.\n";
    }
    return text;
}

}  // namespace run
