#include "wingload/standard_output.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "platform/console.h"
#include "run/say.h"
#include "wingload/line_ends.h"

namespace wingload {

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

class StandardOutputSink : public run::RunSink {
public:
    void text(const std::string& text) override { writeToStandardOutput(text); }
};

}  // namespace

void writeHostLineEnds()
{
    crlfLineEnds = platform::takeOverLineEnds();
}

run::RunSink& standardOutputSink()
{
    static StandardOutputSink sink;  // its state is standard output's, above
    return sink;
}

void say(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = run::formattedFrom(format, args);
    va_end(args);
    writeToStandardOutput(text);
}

}  // namespace wingload
