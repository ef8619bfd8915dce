/*
 * Reads a text file of locations and labels into a map and looks labels up in it. readSlotsFile
 * loads the whole file and passes it to parseSlots, which stops at the first bad line with an
 * error naming the file and line. slotOf then answers from the finished map.
 */
#include "station/slots.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/names.h"

namespace station {

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

std::string trimmed(const std::string& text)
{
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isBlank(text[begin])) {
        ++begin;
    }
    while (end > begin && isBlank(text[end - 1])) {
        --end;
    }
    return text.substr(begin, end - begin);
}

bool hasControl(const std::string& text)
{
    for (char c : text) {
        // Where char is signed, UTF-8 bytes would be negative and count as below 0x20, so labels
        // with accents would be refused.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            return true;
        }
    }
    return false;
}

// Splits a line into its location and label; false, with what is wrong, otherwise.
bool splitLine(const std::string& line, std::string& location, std::string& label,
               std::string& wrong)
{
    // The first blank ends the location and the rest is the label, inner blanks included: "1-1.3
    // Rack A" gives "1-1.3" and "Rack A". The line must come in trimmed and not empty, and wrong
    // must come in empty, since the result is read from it.
    std::size_t cut = 0;
    while (cut < line.size() && !isBlank(line[cut])) {
        ++cut;
    }
    location = line.substr(0, cut);
    label = trimmed(line.substr(cut));
    if (label.empty()) {
        wrong = "no label for " + location;
    } else if (hasControl(location) || hasControl(label)) {
        wrong = "a control character in the line";
    }
    return wrong.empty();
}

}  // namespace

bool parseSlots(const std::string& text, const std::string& name, Slots& slots, std::string& error)
{
    // Filled apart and swapped in at the end, so an error leaves the caller's slots as they were.
    Slots found;
    // These maps keep the line of each first use for the messages, and make both locations and
    // labels unique.
    std::map<std::string, long> locationLine;
    std::map<std::string, long> labelLine;
    std::size_t at = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;  // a UTF-8 mark
    for (long number = 1; at < text.size(); ++number) {
        std::size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end;
        std::string line = text.substr(at, end - at);
        at = end + 1;
        // trimmed removes only spaces and tabs, so the '\r' of a Windows line end would be refused
        // as a control character.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        line = trimmed(line);
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::string location;
        std::string label;
        std::string wrong;
        if (splitLine(line, location, label, wrong)) {
            if (locationLine.count(location) != 0) {
                wrong = location + " is given a slot on line " +
                        std::to_string(locationLine[location]) + " already";
            } else if (labelLine.count(label) != 0) {
                wrong = "label " + label + " is given on line " + std::to_string(labelLine[label]) +
                        " already";
            }
        }
        if (!wrong.empty()) {
            error = name + ":" + std::to_string(number) + ": " + wrong;
            return false;
        }
        locationLine[location] = number;
        labelLine[label] = number;
        found[location] = label;
    }
    if (found.empty()) {
        error = name + ": no slot in the file (lines \"LOCATION LABEL\")";
        return false;
    }
    slots.swap(found);
    return true;
}

bool readSlotsFile(const std::string& path, Slots& slots, std::string& error)
{
    std::FILE* file = platform::openForReading(path);
    if (file == nullptr) {
        error = "can't open slots file " + path + ": " + std::strerror(errno);
        return false;
    }
    std::string text;
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        text.append(buffer, got);
    }
    // fread returns 0 at the end and on an error alike; only ferror tells them apart, and it must
    // be asked before fclose.
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) {
        error = "can't read slots file " + path;
        return false;
    }
    return parseSlots(text, path, slots, error);
}

std::string slotOf(const Slots& slots, const std::string& location)
{
    auto it = slots.find(location);
    // Empty can only mean no slot, since parseSlots refuses empty labels.
    return it == slots.end() ? std::string() : it->second;
}

}  // namespace station
