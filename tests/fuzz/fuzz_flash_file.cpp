// The flash file: any bytes as the file, read as the updater reads it (the
// version line, then every record line decoded), and hexDecode with any bound.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "run/flash_file.h"
#include "tests/fuzz/fuzz_check.h"

using namespace run;

namespace {

bool isDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

std::uint32_t leadingDigits(const char* text)
{
    std::uint32_t n = 0;
    while (isDigit(text[n])) {
        ++n;
    }
    return n;
}

// Splits the stream with the bounded line reads and decodes every line, each
// buffer allocated to its exact size so that a read or write past it is caught.
void readAsRun(std::FILE* file)
{
    std::vector<char> versionLine(kVersionLineSize);
    if (readBoundedLine(file, versionLine.data(), kVersionLineSize) < 0) {
        return;
    }
    FUZZ_CHECK(std::memchr(versionLine.data(), 0, kVersionLineSize) != nullptr);

    std::vector<char> recordText(kRecordTextSize);
    std::vector<std::uint8_t> recordBytes(kRecordBytesSize);
    while (readBoundedLine(file, recordText.data(), kRecordTextSize) >= 0) {
        std::uint32_t count = decodeRecord(recordText.data(), recordBytes.data());
        // A record's bound never cuts decoding short: every pair of leading digits is a byte.
        FUZZ_CHECK(count == leadingDigits(recordText.data()) / 2);
        FUZZ_CHECK(count <= static_cast<std::uint32_t>(kRecordBytesSize));
    }
}

// hexDecode with a bound taken from the input's first byte, into an output of
// exactly that many bytes.
void decodeWithBound(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) {
        return;
    }
    std::uint32_t bound = data[0] % 64;
    std::vector<char> text(data + 1, data + size);
    text.push_back('\0');
    std::vector<std::uint8_t> out(bound);
    std::uint32_t count = hexDecode(text.data(), out.data(), bound);
    std::uint32_t pairs = leadingDigits(text.data()) / 2;
    // The first digit is always looked at, but no byte is stored beyond the bound.
    std::uint32_t expected = pairs < bound ? pairs : bound;
    FUZZ_CHECK(count == expected);
}

// Reads the stream as a run now does, whole and checked before the device: every
// record kept is at least one byte and fits the record buffer.
void checkAsRun(std::FILE* file)
{
    std::vector<char> versionLine(kVersionLineSize);
    int length = 0;
    if (readVersionLine(file, versionLine.data(), length) != VersionLineRead::kRead) {
        return;
    }
    FUZZ_CHECK(length >= 0 && length < kVersionLineSize && versionLine[length] == 0);
    std::vector<std::string> records;
    FlashFileCheck check = readRecords(file, versionLine.data(), length, records);
    FUZZ_CHECK(check.fault != FlashFileFault::kNone || !records.empty());
    // Each record is kept decoded: at least one byte, and no more than a line holds.
    for (const std::string& record : records) {
        FUZZ_CHECK(!record.empty() && record.size() <= static_cast<std::size_t>(kRecordBytesSize));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // fmemopen wants a writable buffer, and one even for an empty file.
    std::vector<std::uint8_t> copy(data, data + size);
    copy.push_back(0);
    std::FILE* file = fmemopen(copy.data(), size, "rb");
    if (file) {
        readAsRun(file);
        std::fclose(file);
    }
    file = fmemopen(copy.data(), size, "rb");
    if (file) {
        checkAsRun(file);
        std::fclose(file);
    }
    decodeWithBound(data, size);
    return 0;
}
