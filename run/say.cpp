/*
 * Messages are formatted in full before anything is passed on, so the sink gets each one in a
 * single call. The device's text is not escaped by the formatting: callers pass it through
 * shownText or shownInBrackets first and hand over the result as an argument.
 */
#include "run/say.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "run/run_sink.h"

namespace run {

std::string formattedFrom(const char* format, va_list args)
{
    va_list again;
    // The first vsnprintf uses up args, so a second pass needs its own copy, taken beforehand.
    va_copy(again, args);
    char small[256];
    int size = std::vsnprintf(small, sizeof small, format, args);
    std::string text;
    if (size < 0) {
        va_end(again);
        return text;
    }
    // size leaves out the terminator: 255 characters still fit in small, while 256 need a buffer
    // of 257.
    if (static_cast<std::size_t>(size) < sizeof small) {
        text.assign(small, static_cast<std::size_t>(size));
    } else {
        std::vector<char> big(static_cast<std::size_t>(size) + 1);
        std::vsnprintf(big.data(), big.size(), format, again);
        text.assign(big.data(), static_cast<std::size_t>(size));
    }
    va_end(again);
    return text;
}

std::string formattedMessage(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = formattedFrom(format, args);
    va_end(args);
    return text;
}

void say(RunSink& sink, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = formattedFrom(format, args);
    va_end(args);
    sink.text(text);
}

namespace {

std::string escaped(const char* text, bool keepLineEnds)
{
    std::string shown;
    for (; *text != 0; ++text) {
        // Unsigned, so that byte 0x9B prints as \x9B and not as a sign-extended FFFFFF9B, which
        // would not fit in hex.
        auto c = static_cast<unsigned char>(*text);
        if ((c >= 0x20 && c < 0x7F) || (keepLineEnds && (c == '\r' || c == '\n'))) {
            shown += static_cast<char>(c);
        } else if (c == '\r') {
            shown += "\\r";
        } else if (c == '\n') {
            shown += "\\n";
        } else {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            shown += hex;
        }
    }
    return shown;
}

}  // namespace

std::string shownText(const char* text)
{
    return escaped(text, true);
}

std::string shownInBrackets(const char* text)
{
    return escaped(text, false);
}

}  // namespace run
