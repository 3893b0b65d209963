// File names as the command shows them. A name is bytes: on systems whose
// names came from DOS archives or other encodings they need not be UTF-8,
// and JSON can hold only UTF-8 text.
#pragma once

#include <string>
#include <string_view>

namespace cli {

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or
// values past U+10FFFF).
bool IsUtf8(std::string_view bytes);

// The name for a line of text: bytes that are not UTF-8, control
// characters and backslashes written as \xNN (a backslash as \\), as ls -b
// shows them.
std::string PrintableName(std::string_view name);

// An input's name for messages: "standard input" for -, else printable.
std::string InputName(std::string_view path);

// The name as UTF-8 text for JSON: each byte that is not UTF-8 becomes
// U+FFFD, the replacement character.
std::string Utf8Name(std::string_view name);

// The bytes in hexadecimal, two lower-case digits each.
std::string HexBytes(std::string_view bytes);

}  // namespace cli
