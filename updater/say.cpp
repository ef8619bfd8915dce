#include "updater/say.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "updater/host.h"
#include "updater/line_ends.h"

namespace updater {

namespace {

// Set by writeHostLineEnds: say writes each line end as CR LF itself.
bool crlfLineEnds = false;
// The last byte written was a carriage return.
bool afterCarriageReturn = false;

}  // namespace

void writeHostLineEnds()
{
    crlfLineEnds = takeOverLineEnds();
}

void say(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    int size = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::vector<char> formatted(size > 0 ? static_cast<std::size_t>(size) + 1 : 1, '\0');
    std::vsnprintf(formatted.data(), formatted.size(), format, again);
    va_end(again);
    std::string text(formatted.data(), formatted.size() - 1);

    if (crlfLineEnds) {
        text = withCrLfLineEnds(text, afterCarriageReturn);
    }
    if (!text.empty()) {
        afterCarriageReturn = text.back() == '\r';
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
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
