// The slots file: the label a fixture shows for each USB location, so that the
// table and the log name a unit by the slot it sits in.
//
//   # tray 1, hub on the left
//   1-1.3  A3
//   1-1.4  A4 (spare)
//
// One location and its label a line, apart by blanks; the label is the rest of
// the line. Blank lines and lines that begin with # are left out.
#pragma once

#include <map>
#include <string>

namespace station {

using Slots = std::map<std::string, std::string>;  // location -> label

// The slots of a file's text; false, with error as "NAME:LINE: what is wrong",
// for a line without a label, a location or label given twice, a control
// character, or a file with no slot at all.
bool parseSlots(const std::string& text, const std::string& name, Slots& slots, std::string& error);

// The slots of the file at path; false, with error, when it cannot be read or
// parseSlots refuses it.
bool readSlotsFile(const std::string& path, Slots& slots, std::string& error);

// The label of location, or empty when the slots give none.
std::string slotOf(const Slots& slots, const std::string& location);

}  // namespace station
