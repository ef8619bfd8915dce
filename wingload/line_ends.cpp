/*
 * Copies text byte by byte, remembering whether the last byte was a carriage return, so a pair
 * split between two calls stays whole.
 */
#include "wingload/line_ends.h"

namespace wingload {

std::string withCrLfLineEnds(const std::string& text, bool afterCarriageReturn)
{
    std::string written;
    written.reserve(text.size() + text.size() / 16);
    bool afterCr = afterCarriageReturn;
    for (char c : text) {
        if (c == '\n' && !afterCr) {
            written += '\r';
        }
        written += c;
        afterCr = c == '\r';
    }
    return written;
}

}  // namespace wingload
