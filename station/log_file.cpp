/*
 * Appends JSON lines to the station's log and reads them back. The scan functions move an index
 * past one token and decode nothing; LogFields::parse uses them to cut a line into names and raw
 * JSON values, which text() and texts() decode on request. unendedUpdates parses a file line by
 * line and pairs begun lines with results. LogFile holds one mutex while a line is made, written
 * and synced, so lines from different threads cannot mix; open takes no lock and belongs before
 * the first write, as a line written with no file is dropped.
 */
#include "station/log_file.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>

#include "station/terminal.h"

namespace station {

namespace {

// Values nest at most this deep; the station's own lines nest one level.
constexpr int kMaxDepth = 8;

// The carriage return counts as a blank so that lines ending in CR LF parse; std::getline has
// already taken the line feed.
void skipBlanks(const std::string& text, std::size_t& at)
{
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\r')) {
        ++at;
    }
}

// Moves at past the string that starts there.
bool scanString(const std::string& text, std::size_t& at)
{
    if (at >= text.size() || text[at] != '"') {
        return false;
    }
    for (++at; at < text.size(); ++at) {
        // Stepping over the character after a backslash keeps an escaped quote from ending the
        // string: "a\"b" is passed as six characters.
        if (text[at] == '\\') {
            ++at;
        } else if (text[at] == '"') {
            ++at;
            return true;
        }
    }
    return false;
}

// Moves at past the value that starts there: a string, an array, an object,
// or a number or literal.
bool scanValue(const std::string& text, std::size_t& at, int depth)
{
    skipBlanks(text, at);
    // The limit bounds the recursion. parse starts at depth 1, so an empty array inside seven
    // others passes, while an element of that eighth array would be at depth 9 and fails.
    if (at >= text.size() || depth > kMaxDepth) {
        return false;
    }
    const char open = text[at];
    if (open == '"') {
        return scanString(text, at);
    }
    if (open == '[' || open == '{') {
        const char close = open == '[' ? ']' : '}';
        ++at;
        skipBlanks(text, at);
        if (at < text.size() && text[at] == close) {
            ++at;
            return true;
        }
        for (;;) {
            if (open == '{') {
                skipBlanks(text, at);
                if (!scanString(text, at)) {
                    return false;
                }
                skipBlanks(text, at);
                if (at >= text.size() || text[at++] != ':') {
                    return false;
                }
            }
            if (!scanValue(text, at, depth + 1)) {
                return false;
            }
            skipBlanks(text, at);
            if (at < text.size() && text[at] == ',') {
                ++at;
                continue;
            }
            if (at < text.size() && text[at] == close) {
                ++at;
                return true;
            }
            return false;
        }
    }
    const std::size_t start = at;
    // std::strchr also finds the terminating zero, so a zero byte ends the word as well. An empty
    // word, as in {"a":}, fails below.
    while (at < text.size() && std::strchr(",]} \t\r", text[at]) == nullptr) {
        ++at;
    }
    return at > start;
}

// Four hex digits reach at most 0xFFFF, so three bytes are enough: 0x20AC becomes E2 82 AC.
void appendUtf8(std::string& out, unsigned code)
{
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// The value of four hex digits at text[at]; -1 when they are not.
long hexValue(const std::string& text, std::size_t at)
{
    if (at + 4 > text.size()) {
        return -1;
    }
    long value = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
        const char c = text[i];
        const int digit = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
        if (digit < 0) {
            return -1;
        }
        value = value * 16 + digit;
    }
    return value;
}

char unescaped(char c)
{
    switch (c) {
    case 'b': return '\b';
    case 'f': return '\f';
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    default: return c;  // ", \ and /
    }
}

// A JSON string's text. The station writes each byte outside printable ASCII
// as \u00XX, so such an escape gives that byte back.
std::string decoded(const std::string& json)
{
    std::string out;
    for (std::size_t i = 1; i + 1 < json.size(); ++i) {
        if (json[i] != '\\') {
            out += json[i];
            continue;
        }
        ++i;
        const long code = json[i] == 'u' ? hexValue(json, i + 1) : -1;
        if (code < 0) {
            out += unescaped(json[i]);
        } else if (code < 0x100) {
            out += static_cast<char>(code);
            i += 4;
        } else {
            appendUtf8(out, static_cast<unsigned>(code));
            i += 4;
        }
    }
    return out;
}

}  // namespace

// Clears the fields first, so one object can serve many lines. On false, fields read before the
// error may remain, so callers must check the result before using them.
bool LogFields::parse(const std::string& line)
{
    fields_.clear();
    std::size_t at = 0;
    skipBlanks(line, at);
    if (at >= line.size() || line[at++] != '{') {
        return false;
    }
    skipBlanks(line, at);
    if (at < line.size() && line[at] == '}') {
        return true;
    }
    for (;;) {
        skipBlanks(line, at);
        const std::size_t nameAt = at;
        if (!scanString(line, at)) {
            return false;
        }
        const std::string name = decoded(line.substr(nameAt, at - nameAt));
        skipBlanks(line, at);
        if (at >= line.size() || line[at++] != ':') {
            return false;
        }
        skipBlanks(line, at);
        const std::size_t valueAt = at;
        if (!scanValue(line, at, 1)) {
            return false;
        }
        fields_.emplace_back(name, line.substr(valueAt, at - valueAt));
        skipBlanks(line, at);
        if (at < line.size() && line[at] == ',') {
            ++at;
            continue;
        }
        if (at < line.size() && line[at] == '}') {
            ++at;
            skipBlanks(line, at);
            return at == line.size();
        }
        return false;
    }
}

// The pointer leads into fields_ and holds only until the next parse or the object's end. Of
// repeated names, the first wins.
const std::string* LogFields::json(const std::string& name) const
{
    for (const auto& field : fields_) {
        if (field.first == name) {
            return &field.second;
        }
    }
    return nullptr;
}

std::string LogFields::text(const std::string& name) const
{
    const std::string* value = json(name);
    return value == nullptr || value->empty() || (*value)[0] != '"' ? std::string()
                                                                    : decoded(*value);
}

std::vector<std::string> LogFields::texts(const std::string& name) const
{
    std::vector<std::string> strings;
    const std::string* value = json(name);
    if (value == nullptr || value->empty() || (*value)[0] != '[') {
        return strings;
    }
    // For ["a",5,"b"] this collects a and b; scanValue steps over the 5. In an empty array it
    // finds no word at the bracket, returns false and ends the loop.
    for (std::size_t at = 1; at < value->size();) {
        skipBlanks(*value, at);
        const std::size_t start = at;
        if (at < value->size() && (*value)[at] == '"' && scanString(*value, at)) {
            strings.push_back(decoded(value->substr(start, at - start)));
        } else if (!scanValue(*value, at, 1)) {
            break;
        }
        skipBlanks(*value, at);
        ++at;  // the comma or the closing bracket
    }
    return strings;
}

std::vector<LogFields> unendedUpdates(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<LogFields> begun;
    std::string line;
    while (std::getline(in, line)) {
        LogFields fields;
        // A line that does not parse, such as a blank one or one cut off halfway through a string,
        // is passed over.
        if (!fields.parse(line)) {
            continue;
        }
        const std::string location = fields.text("location");
        const bool begins = fields.text("event") == "begun";
        if (!begins && fields.json("result") == nullptr) {
            continue;
        }
        if (begins) {
            begun.push_back(fields);
            continue;
        }
        // One update at a time at a location: a result ends the one open there.
        for (auto open = begun.begin(); open != begun.end(); ++open) {
            if (open->text("location") == location) {
                begun.erase(open);
                break;
            }
        }
    }
    return begun;
}

LogFile::~LogFile()
{
    if (file_ != nullptr && own_) {
        std::fclose(file_);
    }
}

bool LogFile::open(const std::string& path, std::string& error)
{
    if (path == "-") {
        file_ = stdout;
        return true;
    }
    bool endsOpen = false;
    if (std::FILE* old = std::fopen(path.c_str(), "rb")) {
        // On an empty file the seek to one byte before the end fails, so no line end is added; a
        // missing file leaves endsOpen false too.
        endsOpen = std::fseek(old, -1, SEEK_END) == 0 && std::fgetc(old) != '\n';
        std::fclose(old);
    }
    file_ = std::fopen(path.c_str(), "ab");
    if (file_ == nullptr) {
        error = std::strerror(errno);
        return false;
    }
    own_ = true;
    if (endsOpen) {
        // Without this the next line would run on from the unfinished one and be read back as part
        // of it.
        std::fputc('\n', file_);
        syncFile(file_);
    }
    return true;
}

void LogFile::write(const std::string& line)
{
    writeMade([&line]() { return line; });
}

// make runs with the mutex held, so it must not write to this LogFile itself: one thread cannot
// lock a std::mutex twice. It runs even when no file is open.
void LogFile::writeMade(const std::function<std::string()>& make)
{
    std::lock_guard<std::mutex> hold(lock_);
    const std::string line = make();
    if (file_ != nullptr && !line.empty()) {
        std::fputs((line + "\n").c_str(), file_);
        syncFile(file_);
    }
}

}  // namespace station
