// The flash file: a version line, an erase record and data records, each
// record a line of upper-case hexadecimal digits.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace run {

constexpr int kVersionLineSize = 20;   // 19 characters and the terminating zero
constexpr int kRecordTextSize = 8800;  // 8799 characters and the terminating zero
constexpr int kRecordBytesSize = kRecordTextSize / 2;
// No firmware of the device comes near this: 8 MiB of image as hexadecimal text.
constexpr long kMaxFlashFileBytes = 16L * 1024 * 1024;

// Bounded line read: up to and including the next line feed, or size - 1
// characters, or the end of the file; the text is zero-terminated. Returns the
// number of characters read (zero bytes included), or -1 at the end of the
// file before any character, or on a read error.
int readBoundedLine(std::FILE* file, char* buffer, int size);

// How the read of the version line ended.
enum class VersionLineRead {
    kRead,
    kNothing,  // end of file (or a read error) before any character of the line
    kUtf16,    // the file begins with a UTF-16 byte-order mark: no line of it is ASCII
};

// Reads the version line: one bounded read of kVersionLineSize after a UTF-8
// byte-order mark, when the file begins with one. length gets the characters
// the line holds, zero bytes included (the text ends at the first of them).
VersionLineRead readVersionLine(std::FILE* file, char* versionLine, int& length);

// What is wrong with a flash file, found while reading its records.
enum class FlashFileFault {
    kNone,
    kReadFailed,      // a read error
    kTooLarge,        // more than kMaxFlashFileBytes
    kVersionTooLong,  // the first line did not fit the version line
    kNoEraseRecord,   // no record after the version line
    kNoDigits,        // a record line that does not begin with a digit
    kOddDigits,       // a record line that begins with an odd number of digits
    kLowerCase,       // upper-case digits that go on in lower case: the record would be cut
    kRecordTooLong,   // digits past the end of the record text buffer
    // Two records on one line: the second would never be sent.
    kCarriageReturn,     // a carriage return inside a record's line
    kDigitsAfterRecord,  // record digits again after the record's own
    kZeroByte,           // a zero byte in a line: it hides the rest of the line
    kUtf16,              // the file is UTF-16 text (its byte-order mark)
};

struct FlashFileCheck {
    FlashFileFault fault = FlashFileFault::kNone;
    long line = 0;  // the line of the file at fault (1 is the version line)
};

// Reads every record after the version line (versionLength characters, as
// readVersionLine gave them) with bounded reads of kRecordTextSize and keeps
// each as the bytes decodeRecord gives, the ones that will be sent: the erase
// record first. Lines that hold nothing but a line end are skipped; after a
// record's digits its line may hold a comment without record digits and a
// carriage return before the line feed. No line may hold a zero byte. Stops
// at the first fault.
FlashFileCheck readRecords(std::FILE* file, const char* versionLine, int versionLength,
                           std::vector<std::string>& records, long maxBytes = kMaxFlashFileBytes);

// The refusal message of a fault, with its line end.
std::string flashFileFaultMessage(const FlashFileCheck& check);

// Decodes pairs of digits 0-9 A-F into out until the first other character
// or until bound bytes; a trailing odd digit is dropped. Returns the bytes written.
std::uint32_t hexDecode(const char* text, std::uint8_t* out, std::uint32_t bound);

// Decodes one record line with the bound a record gets (its length less one).
std::uint32_t decodeRecord(const char* text, std::uint8_t* out);

}  // namespace run
