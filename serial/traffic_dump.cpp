/*
 * Builds the dump text in two steps: it first settles how many bytes can be shown within
 * kTrafficDumpArea, then lays them out as lines of 16. A line's characters are added only once its
 * hexadecimal part is complete, so the last line, full or short, is finished after the loop. With
 * no bytes the text is the direction mark, padding and a line feed.
 */
#include "serial/traffic_dump.h"

#include <cstdio>

namespace serial {

namespace {

constexpr std::uint32_t kBytesPerLine = 16;
// "R " or "  ", then "XX " per byte, the characters and the line feed.
constexpr std::size_t kLineLength = 2 + 3 * kBytesPerLine + kBytesPerLine + 1;

void appendCharacters(std::string& text, const std::uint8_t* bytes, std::uint32_t count)
{
    for (std::uint32_t i = 0; i < count; ++i) {
        text += (bytes[i] >= 0x20 && bytes[i] <= 0x7E) ? static_cast<char>(bytes[i]) : '.';
    }
}

std::string leftOutLine(std::uint32_t leftOut)
{
    char line[64];
    std::snprintf(line, sizeof line, "  ... %lu more bytes not shown\n",
                  static_cast<unsigned long>(leftOut));
    return line;
}

}  // namespace

std::string formatTrafficDump(Traffic direction, const std::uint8_t* bytes, std::uint32_t count)
{
    // How many bytes fit: all of them, or whole lines followed by the left-out line.
    std::uint32_t shown = count;
    std::size_t fullLength = kLineLength * ((count + kBytesPerLine - 1) / kBytesPerLine);
    if (fullLength + 1 > kTrafficDumpArea) {
        // For 5000 bytes, 313 lines of 67 characters do not fit; 20479 / 67 gives 305 lines, so
        // 4880 bytes are shown and 120 reported as left out.
        std::uint32_t lines = static_cast<std::uint32_t>((kTrafficDumpArea - 1) / kLineLength);
        while (lines > 0 &&
               kLineLength * lines + leftOutLine(count - lines * kBytesPerLine).size() + 1 >
                   kTrafficDumpArea) {
            --lines;
        }
        shown = lines * kBytesPerLine;
    }

    std::string text = direction == Traffic::kRead ? "R " : "W ";
    text.reserve(kTrafficDumpArea);
    char hex[4];
    for (std::uint32_t i = 0; i < shown; ++i) {
        if (i != 0 && i % kBytesPerLine == 0) {
            appendCharacters(text, bytes + i - kBytesPerLine, kBytesPerLine);
            text += "\n  ";
        }
        std::snprintf(hex, sizeof hex, "%02X ", bytes[i]);
        text += hex;
    }
    std::uint32_t lastGroup = shown % kBytesPerLine;
    // The loop adds characters only when another line begins, so a count such as 32 still has its
    // last 16 to add here.
    if (lastGroup == 0 && shown > 0) {
        lastGroup = kBytesPerLine;
    }
    for (std::uint32_t i = lastGroup; i < kBytesPerLine; ++i) {
        text += "   ";
    }
    appendCharacters(text, bytes + shown - lastGroup, lastGroup);
    text += "\n";
    if (shown < count) {
        text += leftOutLine(count - shown);
    }
    return text;
}

}  // namespace serial
