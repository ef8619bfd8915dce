// The flash file: a version line, an erase record and data records, each
// record a line of upper-case hexadecimal digits.
#pragma once

#include <cstdint>
#include <cstdio>

namespace updater {

constexpr int kVersionLineSize = 20;    // 19 characters and the terminating zero
constexpr int kRecordTextSize = 8800;   // 8799 characters and the terminating zero
constexpr int kRecordBytesSize = kRecordTextSize / 2;

// Bounded line read: up to and including the next line feed, or size - 1
// characters, or the end of the file; the text is zero-terminated. False at
// the end of the file before any character, or on a read error.
bool readLine(std::FILE* file, char* buffer, int size);

// Decodes pairs of digits 0-9 A-F into out until the first other character
// or until bound bytes; a trailing odd digit is dropped. Returns the bytes written.
std::uint32_t hexDecode(const char* text, std::uint8_t* out, std::uint32_t bound);

// Decodes one record line with the bound a record gets (its length less one).
std::uint32_t decodeRecord(const char* text, std::uint8_t* out);

}  // namespace updater
