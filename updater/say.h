// The updater's messages on standard output.
#pragma once

namespace updater {

// Formatted message on standard output, flushed at once so it shows when piped.
void say(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace updater
