// The traffic dump's text: layout, the character column and the cut at its area.
#include "serial/traffic_dump.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace serial;

namespace {

// Feeds byte strings to formatTrafficDump() and checks the text that comes back. One test compares
// small inputs with exact expected text; the other takes sizes around the cut and measures the
// lines that linesOf() splits off. dumpOf() passes the string's size along, so zero bytes inside
// the data reach the dump.
std::string dumpOf(Traffic direction, const std::string& bytes)
{
    return formatTrafficDump(direction, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                             static_cast<std::uint32_t>(bytes.size()));
}

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Each piece keeps its line feed, so a full line measures 67: 2 for the direction column, 16 *
    // 3 for the hex, 16 characters and the feed.
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start + 1));
    }
    // Here start is one past the last line feed. Text beyond it would be missing from the result,
    // so it is reported.
    EXPECT_EQ(start, text.size()) << "text does not end with a line feed";
    return lines;
}

TEST(TrafficDump, LayoutOfShortAndFullLines)
{
    // A byte missing from a line leaves three blanks in the hex column: 4 bytes leave 12 * 3 = 36,
    // one byte leaves 45 and seven leave 27.
    const std::string blanks12(36, ' ');
    const struct {
        Traffic direction;
        std::string bytes;
        std::string text;
    } cases[] = {
        {Traffic::kWritten, "ati\n", "W 61 74 69 0A " + blanks12 + "ati.\n"},
        {Traffic::kRead, "0123456789abcdef",
         "R 30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66 0123456789abcdef\n"},
        {Traffic::kRead, "0123456789abcdefg",
         "R 30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66 0123456789abcdef\n"
         "  67 " +
             std::string(45, ' ') + "g\n"},
        {Traffic::kWritten, std::string("\x00\x1F\x20\x7E\x7F\x80\xFF", 7),
         "W 00 1F 20 7E 7F 80 FF " + std::string(27, ' ') + ".. ~...\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dumpOf(c.direction, c.bytes), c.text);
    }
}

std::string bytesOfLength(std::size_t n)
{
    std::string bytes(n, '\0');
    for (std::size_t i = 0; i < n; ++i) {
        // A byte depends on its index alone, so a shorter string is a prefix of a longer one. The
        // comparison of the kept part with a dump of its own relies on this.
        bytes[i] = static_cast<char>(i * 7);
    }
    return bytes;
}

TEST(TrafficDump, StaysInsideItsArea)
{
    // 305 lines of 67 characters and the terminating zero fit; 306 lines do not.
    const struct {
        std::size_t count;
        bool cut;
    } cases[] = {{4880, false}, {4881, true}, {8192, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        std::string text = dumpOf(Traffic::kRead, bytesOfLength(c.count));
        EXPECT_LE(text.size() + 1, kTrafficDumpArea);
        std::vector<std::string> lines = linesOf(text);
        // Ends the test on empty text, because size() - 1 and back() below need at least one line.
        ASSERT_FALSE(lines.empty());
        std::size_t hexLines = c.cut ? lines.size() - 1 : lines.size();
        for (std::size_t i = 0; i < hexLines; ++i) {
            ASSERT_EQ(lines[i].size(), 67u) << "line " << i;
        }
        if (!c.cut) {
            EXPECT_EQ(hexLines * 16, c.count);
            continue;
        }
        // Whole lines are kept, and the last line counts what was left out.
        std::size_t shown = hexLines * 16;
        EXPECT_EQ(lines.back(),
                  "  ... " + std::to_string(c.count - shown) + " more bytes not shown\n");
        EXPECT_GT(text.size() + 1 + 67, kTrafficDumpArea) << "room for another line was left";
        // The kept part is exactly the dump of the first bytes.
        std::string head = dumpOf(Traffic::kRead, bytesOfLength(shown));
        EXPECT_EQ(text.substr(0, head.size()), head);
    }
}

}  // namespace
