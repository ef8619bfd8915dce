#include "updater/say.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "updater/host.h"
#include "updater/line_ends.h"
#include "updater/run_sink.h"

namespace updater {

namespace {

// Set by writeHostLineEnds: standard output gets each line end as CR LF.
bool crlfLineEnds = false;
// The last byte written to standard output was a carriage return.
bool afterCarriageReturn = false;

void writeToStandardOutput(std::string text)
{
    if (crlfLineEnds) {
        text = withCrLfLineEnds(text, afterCarriageReturn);
    }
    if (!text.empty()) {
        afterCarriageReturn = text.back() == '\r';
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

class StandardOutputSink : public RunSink {
public:
    void text(const std::string& text) override { writeToStandardOutput(text); }
};

std::string formattedFrom(const char* format, va_list args)
{
    va_list again;
    va_copy(again, args);
    char small[256];
    int size = std::vsnprintf(small, sizeof small, format, args);
    std::string text;
    if (size < 0) {
        va_end(again);
        return text;
    }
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

}  // namespace

void writeHostLineEnds()
{
    crlfLineEnds = takeOverLineEnds();
}

RunSink& standardOutputSink()
{
    static StandardOutputSink sink;  // its state is standard output's, above
    return sink;
}

void say(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = formattedFrom(format, args);
    va_end(args);
    writeToStandardOutput(text);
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

}  // namespace updater
