// wingload's standard output: its messages, and the sink of its run.
#pragma once

#include "run/run_sink.h"

namespace wingload {

// Formatted message on standard output, flushed at once so it shows when piped.
// Each message is listed in the man page too (docs/wingload.1.in, MESSAGES):
// docs.texts takes the literals passed here and fails when the two differ.
void say(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Standard output as a run's sink, flushed after each piece so it shows at
// once when piped.
run::RunSink& standardOutputSink();

// Called once by the program before it says anything: from then on standard
// output (say and standardOutputSink) ends each line as the host's text files
// do, on Windows with one CR LF, also where the text carries its own
// (platform/console.h, takeOverLineEnds). Until then, and in tests, the text is
// written as it is.
void writeHostLineEnds();

}  // namespace wingload
