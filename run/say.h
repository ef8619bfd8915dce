// What a run says: formatted messages to its sink, and the device's and the
// flash file's text made safe to show.
#pragma once

#include <cstdarg>
#include <string>

namespace run {

class RunSink;

// Formatted message of a run, to the run's sink. Each message is listed in the
// man page too (docs/wingload.1.in, MESSAGES): docs.texts takes the literals
// passed here and fails when the two differ.
void say(RunSink& sink, const char* format, ...) __attribute__((format(printf, 2, 3)));

// A message as say would print it, for a run's result to carry as well.
std::string formattedMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));

// printf's formatting of format and args, as say and formattedMessage make it.
std::string formattedFrom(const char* format, va_list args);

// Text of the device or of the flash file as it may reach the terminal: up to
// its first zero byte, every byte outside printable ASCII shown as \xNN, so no
// escape sequence reaches the terminal. Carriage returns and line feeds are
// kept: the version and bootloader replies end their lines with their own.
std::string shownText(const char* text);

// The same for a reply shown between the brackets of a message, with carriage
// return and line feed shown as \r and \n: the whole reply stays on the
// message's line, so it cannot make a line of its own.
std::string shownInBrackets(const char* text);

}  // namespace run
