/*
 * Appends JSON to one string as the calls come in. Each value goes through Key, which adds the
 * comma and name it needs, and text also through Quote. Besides the string, first_ is the only
 * state; open brackets are not recorded, so callers must match each Begin with an End of the right
 * kind.
 */
#include "json_text.h"

#include "file_names.h"

#include <cmath>
#include <cstdio>

namespace cli {
namespace {

void Quote(std::string& out, const std::string& text) {
    const std::string s = IsUtf8(text) ? text : Utf8Name(text);
    out += '"';
    // The bytes are unsigned so that UTF-8 bytes above 0x7f are not taken for control characters
    // below.
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    char u[8];
                    std::snprintf(u, sizeof u, "\\u%04x", c);
                    out += u;
                } else {
                    out += (char)c;
                }
        }
    }
    out += '"';
}

}  // namespace

void JsonText::Key(const char* key) {
    if (!first_) out_ += ',';
    first_ = false;
    if (key) {
        Quote(out_, key);
        out_ += ':';
    }
}

JsonText& JsonText::Begin(const char* key, char bracket) {
    Key(key);
    out_ += bracket;
    first_ = true;
    return *this;
}

JsonText& JsonText::End(char bracket) {
    out_ += bracket;
    // The container just closed is itself an element of the outer one, so the next element needs a
    // comma; one flag thus serves any depth.
    first_ = false;
    return *this;
}

JsonText& JsonText::Number(const char* key, double value) {
    Key(key);
    char buf[32];
    // Below 9e15 a double holds every whole number exactly, so 300 prints as 300. Other finite
    // values get 17 digits, enough to read back the same; NaN and infinities, which JSON lacks,
    // become 0.
    if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 9e15)
        std::snprintf(buf, sizeof buf, "%.0f", value);
    else
        std::snprintf(buf, sizeof buf, "%.17g", std::isfinite(value) ? value : 0.0);
    out_ += buf;
    return *this;
}

JsonText& JsonText::Text(const char* key, const std::string& value) {
    Key(key);
    Quote(out_, value);
    return *this;
}

JsonText& JsonText::Bool(const char* key, bool value) {
    Key(key);
    out_ += value ? "true" : "false";
    return *this;
}

JsonText& JsonText::Null(const char* key) {
    Key(key);
    out_ += "null";
    return *this;
}

JsonText& JsonText::Texts(const char* key, const std::vector<std::string>& values) {
    Begin(key, '[');
    for (const std::string& v : values) Text(nullptr, v);
    return End(']');
}

}  // namespace cli
