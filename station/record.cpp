#include "station/record.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>

namespace station {

namespace {

// Reads the JSON the station writes, from one position on.
class Reader {
public:
    explicit Reader(const std::string& text) : text_(text) {}

    bool at(char c)
    {
        skipBlanks();
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    bool atEnd()
    {
        skipBlanks();
        return pos_ == text_.size();
    }

    // A string, a number, true, false or null as text (null as "").
    bool scalar(std::string& value)
    {
        skipBlanks();
        if (pos_ < text_.size() && text_[pos_] == '"') {
            return string(value);
        }
        for (const char* word : {"true", "false", "null"}) {
            if (text_.compare(pos_, std::char_traits<char>::length(word), word) == 0) {
                pos_ += std::char_traits<char>::length(word);
                value = word[0] == 'n' ? "" : word;
                return true;
            }
        }
        const std::size_t start = pos_;
        while (pos_ < text_.size() &&
               (std::isdigit(static_cast<unsigned char>(text_[pos_])) ||
                std::string("+-.eE").find(text_[pos_]) != std::string::npos)) {
            ++pos_;
        }
        value = text_.substr(start, pos_ - start);
        return pos_ > start;
    }

    bool string(std::string& value)
    {
        value.clear();
        if (!at('"')) {
            return false;
        }
        while (pos_ < text_.size()) {
            const char c = text_[pos_++];
            if (c == '"') {
                return true;
            }
            if (c != '\\') {
                value += c;
                continue;
            }
            if (pos_ >= text_.size()) {
                return false;
            }
            const char e = text_[pos_++];
            const char* plain = "\"\\/bfnrt";
            const char* meant = "\"\\/\b\f\n\r\t";
            const char* found = std::char_traits<char>::find(plain, 8, e);
            if (found != nullptr) {
                value += meant[found - plain];
            } else if (e == 'u' && pos_ + 4 <= text_.size()) {
                appendUtf8(std::strtoul(text_.substr(pos_, 4).c_str(), nullptr, 16), value);
                pos_ += 4;
            } else {
                return false;
            }
        }
        return false;
    }

private:
    void skipBlanks()
    {
        while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) {
            ++pos_;
        }
    }
    // The station writes each byte of a string outside printable ASCII as
    // \u00XX: such a code is that byte again; a larger one is UTF-8.
    static void appendUtf8(unsigned long code, std::string& out)
    {
        if (code < 0x100) {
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

    const std::string& text_;
    std::size_t pos_ = 0;
};

std::string csvValue(const std::string& value)
{
    if (value.find_first_of(",\"\r\n") == std::string::npos) {
        return value;
    }
    std::string quoted = "\"";
    for (char c : value) {
        quoted += c;
        if (c == '"') {
            quoted += '"';
        }
    }
    return quoted + "\"";
}

}  // namespace

bool recordFields(const std::string& jsonLine, std::vector<RecordField>& fields)
{
    fields.clear();
    Reader reader(jsonLine);
    if (!reader.at('{')) {
        return false;
    }
    if (reader.at('}')) {
        return reader.atEnd();
    }
    do {
        RecordField field;
        if (!reader.string(field.name) || !reader.at(':')) {
            return false;
        }
        if (reader.at('[')) {
            std::string item;
            for (bool first = true; !reader.at(']'); first = false) {
                if ((!first && !reader.at(',')) || !reader.scalar(item)) {
                    return false;
                }
                field.value += (first ? "" : ",") + item;
            }
        } else if (!reader.scalar(field.value)) {
            return false;
        }
        fields.push_back(field);
    } while (reader.at(','));
    return reader.at('}') && reader.atEnd();
}

std::string csvHeader(const std::vector<RecordField>& fields)
{
    std::string line;
    for (const RecordField& field : fields) {
        line += (line.empty() ? "" : ",") + csvValue(field.name);
    }
    return line;
}

std::string csvRow(const std::vector<RecordField>& fields)
{
    std::string line;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        line += (i == 0 ? "" : ",") + csvValue(fields[i].value);
    }
    return line;
}

Environment recordEnvironment(const std::vector<RecordField>& fields)
{
    Environment environment;
    for (const RecordField& field : fields) {
        std::string name = "WINGLOAD_";
        for (char c : field.name) {
            name += std::isalnum(static_cast<unsigned char>(c))
                        ? static_cast<char>(std::toupper(static_cast<unsigned char>(c)))
                        : '_';
        }
        environment.emplace_back(name, field.value);
    }
    return environment;
}

}  // namespace station
