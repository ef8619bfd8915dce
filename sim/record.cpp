/*
 * Converts records between their fields and their bytes; a reader uses recordLength on the header
 * to learn how many bytes splitRecord needs.
 */
#include "sim/record.h"

namespace sim {

std::vector<std::uint8_t> encodeRecord(const Record& record)
{
    std::vector<std::uint8_t> out;
    out.reserve(kRecordHeaderSize + record.payload.size() + 1);
    out.push_back(record.type);
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(record.address >> shift));
    }
    std::size_t length = record.payload.size();
    // Only 16 bits of length are stored, so the payload must not exceed kRecordMaxPayload.
    out.push_back(static_cast<std::uint8_t>(length >> 8));
    out.push_back(static_cast<std::uint8_t>(length));
    out.insert(out.end(), record.payload.begin(), record.payload.end());
    unsigned sum = 0;
    for (std::uint8_t byte : out) {
        sum += byte;
    }
    // An erase record at address 0 sums to 0x45, giving 0xBB; a sum ending in 00 gives 0.
    out.push_back(static_cast<std::uint8_t>(0x100 - (sum & 0xFF)));
    return out;
}

std::size_t recordLength(const std::uint8_t* header)
{
    // Length bytes 04 00 mean 1024 payload bytes and a 1032-byte record.
    std::size_t payload = (std::size_t(header[5]) << 8) | header[6];
    return kRecordHeaderSize + payload + 1;
}

Record splitRecord(const std::uint8_t* bytes, std::size_t count, bool& checksumOk)
{
    Record record;
    record.type = bytes[0];
    record.address = (std::uint32_t(bytes[1]) << 24) | (std::uint32_t(bytes[2]) << 16) |
                     (std::uint32_t(bytes[3]) << 8) | bytes[4];
    // Needs count to be at least 8, the header plus checksum.
    record.payload.assign(bytes + kRecordHeaderSize, bytes + count - 1);
    unsigned sum = 0;
    for (std::size_t i = 0; i < count; ++i) {
        sum += bytes[i];
    }
    checksumOk = (sum & 0xFF) == 0;
    return record;
}

std::string toHex(const std::vector<std::uint8_t>& bytes)
{
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (std::uint8_t byte : bytes) {
        text.push_back(kDigits[byte >> 4]);
        text.push_back(kDigits[byte & 0x0F]);
    }
    return text;
}

}  // namespace sim
