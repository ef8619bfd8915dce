// The bootloader's record format, shared by the simulator and the packer.
//
// A record is: type byte ('E' erase, 'D' data), 4-byte big-endian address,
// 2-byte big-endian payload length, the payload, and one checksum byte that
// makes the sum of all the record's bytes 0 modulo 256.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

constexpr std::uint8_t kRecordErase = 'E';
constexpr std::uint8_t kRecordData = 'D';
constexpr std::size_t kRecordHeaderSize = 7;
constexpr std::size_t kRecordMaxPayload = 0xFFFF;

// Failure codes of the bootloader, sent as "tre %02X\r\n".
constexpr unsigned kCodeChecksum = 0x01;
constexpr unsigned kCodeFraming = 0x02;
constexpr unsigned kCodeAddress = 0x03;
constexpr unsigned kCodeNotErased = 0x04;

struct Record {
    std::uint8_t type = 0;
    std::uint32_t address = 0;
    std::vector<std::uint8_t> payload;
};

// The record's bytes, checksum included.
std::vector<std::uint8_t> encodeRecord(const Record& record);

// Whole record length announced by a header (at least kRecordHeaderSize bytes).
std::size_t recordLength(const std::uint8_t* header);

// Splits a complete record of recordLength() bytes; checksumOk tells whether its bytes sum to 0.
Record splitRecord(const std::uint8_t* bytes, std::size_t count, bool& checksumOk);

// Upper-case hexadecimal text of the bytes.
std::string toHex(const std::vector<std::uint8_t>& bytes);

}  // namespace sim
