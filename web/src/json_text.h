// A JSON object written as text, field by field: what the program hands the
// script. Only the shapes the page needs: numbers, strings, booleans, null,
// nested objects and arrays.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace web {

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

}  // namespace web
