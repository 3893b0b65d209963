// A JSON object written as text, field by field, in the order given: what
// `pcx info --json` prints and the browser build hands its script. Only the
// shapes they need: numbers, strings, booleans, null, nested objects and
// arrays. Text that is not UTF-8 has each stray byte replaced by U+FFFD.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cli {

class JsonText {
public:
    JsonText& Begin(const char* key = nullptr, char bracket = '{');
    JsonText& End(char bracket = '}');
    JsonText& Number(const char* key, double value);
    JsonText& Text(const char* key, const std::string& value);
    JsonText& Bool(const char* key, bool value);
    JsonText& Null(const char* key);
    JsonText& Texts(const char* key, const std::vector<std::string>& values);
    const std::string& str() const { return out_; }

private:
    void Key(const char* key);
    std::string out_;
    bool first_ = true;
};

}  // namespace cli
