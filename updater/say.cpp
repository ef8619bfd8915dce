#include "updater/say.h"

#include <cstdarg>
#include <cstdio>

namespace updater {

void say(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::fflush(stdout);
}

static std::string escaped(const char* text, bool keepLineEnds)
{
    std::string shown;
    for (; *text != 0; ++text) {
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

std::string shownText(const char* text)
{
    return escaped(text, true);
}

std::string shownInBrackets(const char* text)
{
    return escaped(text, false);
}

}  // namespace updater
