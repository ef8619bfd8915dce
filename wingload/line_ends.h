// Line ends as Windows programs write them.
#pragma once

#include <string>

namespace wingload {

// text with each line feed that does not follow a carriage return written as
// CR LF: the device's replies and a flash file's version line already end
// their lines with CR LF, and those stay as they are. afterCarriageReturn:
// the byte written just before text was a carriage return.
std::string withCrLfLineEnds(const std::string& text, bool afterCarriageReturn);

}  // namespace wingload
