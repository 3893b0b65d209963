/*
 * Turns resource source text into the bytes of a resource file. Parser pulls one token at a time
 * from Lexer, keeps the current one in tok_ and lays out each resource's data with Writer;
 * BuildFile then puts a header and a table of offsets in front of the data. The first error ends
 * the work: it travels up as a false return with the line and message in a Failure, and Compile
 * turns that into text. References to item lists are checked after the whole source is read, so a
 * dialog may come before its list.
 */
#include "rescompile.h"

#include "resource_format.h"
#include "toolbox_control.h"

#include <cctype>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <utility>

namespace rescompile {
namespace {

// A fresh token has kind End, which is how Lexer reports the end of the source. The line is where
// the token starts, also for strings joined over several lines.
struct Token {
    enum Kind { Word, Number, String, Open, Close, End } kind = End;
    std::string text;  // Word, String
    long value = 0;    // Number
    int line = 0;
};

struct Failure {
    int line;
    std::string message;
};

// Keeps only a view of the source, so the text must outlive it. at_ is the next unread byte.
class Lexer {
public:
    explicit Lexer(std::string_view s) : s_(s) {}

    // The next token; a failure for bad characters, strings or numbers.
    bool Next(Token* t, Failure* f) {
        SkipSpace();
        *t = Token{};
        t->line = line_;
        // Not an error: the token stays at End, and further calls give End again.
        if (at_ >= s_.size()) return true;
        char c = s_[at_];
        if (c == '{' || c == '}') {
            t->kind = c == '{' ? Token::Open : Token::Close;
            at_++;
            return true;
        }
        if (c == '"') return ReadStrings(t, f);
        // A minus sign always starts a number; one without digits is refused in ReadNumber. The
        // casts matter because the character tests are undefined for negative char values.
        if (c == '-' || std::isdigit((unsigned char)c)) return ReadNumber(t, f);
        if (std::isalpha((unsigned char)c)) {
            size_t start = at_;
            while (at_ < s_.size() && (std::isalnum((unsigned char)s_[at_]) || s_[at_] == '_')) at_++;
            t->kind = Token::Word;
            t->text = std::string(s_.substr(start, at_ - start));
            return true;
        }
        *f = {line_, std::string("unexpected character '") + c + "'"};
        return false;
    }

private:
    // The only place that counts lines. That is enough because no token may contain a line break,
    // and a comment stops before its own, which the next round then counts.
    void SkipSpace() {
        while (at_ < s_.size()) {
            char c = s_[at_];
            if (c == '\n') {
                line_++;
                at_++;
            } else if (c == '#') {
                while (at_ < s_.size() && s_[at_] != '\n') at_++;
            } else if (std::isspace((unsigned char)c)) {
                at_++;
            } else {
                break;
            }
        }
    }

    bool ReadNumber(Token* t, Failure* f) {
        // Takes letters along with digits, so 12ab is refused as a whole instead of being split
        // into a number and a word.
        size_t start = at_;
        if (s_[at_] == '-') at_++;
        while (at_ < s_.size() && std::isalnum((unsigned char)s_[at_])) at_++;
        std::string text(s_.substr(start, at_ - start));
        bool negative = text[0] == '-';
        std::string digits = negative ? text.substr(1) : text;
        int base = 10;
        // Needs at least one digit after the prefix; a bare 0x is read as decimal and fails at the
        // x.
        if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
            base = 16;
            digits = digits.substr(2);
        }
        long value = 0;
        bool ok = !digits.empty();
        for (char d : digits) {
            int v = std::isdigit((unsigned char)d) ? d - '0'
                    : (base == 16 && std::isxdigit((unsigned char)d)) ? std::tolower((unsigned char)d) - 'a' + 10
                                                                     : -1;
            if (v < 0) {
                ok = false;
                break;
            }
            value = value * base + v;
            // Stops long inputs early, before value can overflow: it never gets beyond 65535 * 16
            // + 15. The exact range is tested below, once the sign is known.
            if (value > 0xFFFF) {
                ok = false;
                break;
            }
        }
        if (negative) value = -value;
        // The limits are signed for hex too: -32768 passes, while 0x8000 is 32768 and fails.
        if (!ok || value < INT16_MIN || value > INT16_MAX) {
            *f = {line_, "'" + text + "' is not a 16-bit number"};
            return false;
        }
        t->kind = Token::Number;
        t->value = value;
        return true;
    }

    // One string, or several joined when only space and comments part them.
    bool ReadStrings(Token* t, Failure* f) {
        t->kind = Token::String;
        do {
            at_++;  // the opening quote
            for (;;) {
                // A line break inside the quotes is an error, so a missing quote is reported on
                // its own line instead of swallowing the lines after it.
                if (at_ >= s_.size() || s_[at_] == '\n') {
                    *f = {line_, "a string is not closed on its line"};
                    return false;
                }
                char c = s_[at_++];
                if (c == '"') break;
                if (c != '\\') {
                    t->text += c;
                    continue;
                }
                // A backslash as the very last byte yields a zero character, which falls through
                // to the unknown escape.
                char e = at_ < s_.size() ? s_[at_++] : '\0';
                switch (e) {
                    case 'n': t->text += '\n'; break;
                    case 't': t->text += '\t'; break;
                    case '"': t->text += '"'; break;
                    case '\\': t->text += '\\'; break;
                    default:
                        *f = {line_, std::string("unknown escape '\\") + e + "' in a string"};
                        return false;
                }
            }
            // Looks past space, line ends and comments for another opening quote: "ab" and "cd" on
            // two lines become abcd. Two strings in a row therefore never reach the parser as
            // separate tokens.
            SkipSpace();
        } while (at_ < s_.size() && s_[at_] == '"');
        return true;
    }

    std::string_view s_;
    size_t at_ = 0;
    int line_ = 1;
};

class Writer {
public:
    // Appends the value in the machine's own byte order and at the width of its type, so the casts
    // at the calls decide the size of each field.
    template <typename T>
    void Put(T v) {
        uint8_t b[sizeof v];
        std::memcpy(b, &v, sizeof v);
        bytes.insert(bytes.end(), b, b + sizeof v);
    }
    void PutRect(const Rect& r) {
        Put(r.top);
        Put(r.left);
        Put(r.bottom);
        Put(r.right);
    }
    // Writes no length; callers put it in front themselves.
    void PutBytes(const std::string& s) { bytes.insert(bytes.end(), s.begin(), s.end()); }
    std::vector<uint8_t> bytes;
};

// On entry to each parsing step tok_ is the first token not yet used, and a step that succeeds
// leaves it on the one after its own.
class Parser {
public:
    explicit Parser(std::string_view source) : lexer_(source) {}

    bool Run(std::vector<Resource>* out, Failure* f) {
        // Loads the first token. tok_ starts out as End, so without this every source would look
        // empty.
        if (!Advance(f)) return false;
        while (tok_.kind != Token::End) {
            if (tok_.kind != Token::Word) return Fail(f, "expected dialog, alert or items");
            std::string kind = tok_.text;
            // Remembered because tok_ moves on: errors about the resource as a whole name the line
            // it starts on.
            int line = tok_.line;
            if (!Advance(f)) return false;
            int16_t id;
            if (!ExpectNumber(&id, "a resource id", f) || !Expect(Token::Open, "'{'", f)) return false;
            Resource r;
            r.id = id;
            bool ok;
            if (kind == "dialog") {
                r.type = tb::rsrc::kDialogType;
                ok = WindowBody(true, &r, line, f);
            } else if (kind == "alert") {
                r.type = tb::rsrc::kAlertType;
                ok = WindowBody(false, &r, line, f);
            } else if (kind == "items") {
                r.type = tb::rsrc::kItemListType;
                ok = ItemsBody(&r, f);
            } else {
                *f = {line, "unknown resource kind '" + kind + "'"};
                return false;
            }
            if (!ok) return false;
            // The key includes the type, so a dialog and an alert may share an id, as a dialog and
            // its item list often do.
            if (!seen_.insert({r.type, r.id}).second) {
                *f = {line, kind + " " + std::to_string(id) + " is defined twice"};
                return false;
            }
            out->push_back(std::move(r));
        }
        for (const auto& [list, line] : itemRefs_) {
            if (!seen_.count({tb::rsrc::kItemListType, list})) {
                *f = {line, "item list " + std::to_string(list) + " is not defined"};
                return false;
            }
        }
        return true;
    }

private:
    // For errors about the current token, whose line it reports. It returns false so that callers
    // can return its result directly.
    bool Fail(Failure* f, const std::string& message) {
        *f = {tok_.line, message};
        return false;
    }
    bool Advance(Failure* f) { return lexer_.Next(&tok_, f); }
    bool Expect(Token::Kind kind, const char* what, Failure* f) {
        if (tok_.kind != kind) return Fail(f, std::string("expected ") + what);
        return Advance(f);
    }
    bool ExpectNumber(int16_t* v, const char* what, Failure* f) {
        if (tok_.kind != Token::Number) return Fail(f, std::string("expected ") + what);
        *v = (int16_t)tok_.value;
        return Advance(f);
    }
    bool ExpectRect(Rect* r, Failure* f) {
        // The chain runs left to right and stops at the first failure, which keeps the source
        // order and the first message.
        return ExpectNumber(&r->top, "the rectangle's top", f) && ExpectNumber(&r->left, "the rectangle's left", f) &&
               ExpectNumber(&r->bottom, "the rectangle's bottom", f) &&
               ExpectNumber(&r->right, "the rectangle's right", f);
    }

    // The fields of a dialog or alert up to its closing brace.
    bool WindowBody(bool dialog, Resource* r, int line, Failure* f) {
        // Fields may come in any order in the source but have a fixed one in the template, so they
        // are collected here and written at the end. A field given twice keeps its last value.
        std::map<std::string, int16_t> numbers;
        std::optional<Rect> rect;
        std::string title;
        const std::set<std::string> allowed =
            dialog ? std::set<std::string>{"items", "proc", "visible", "goaway"} : std::set<std::string>{"items", "stages"};
        while (tok_.kind != Token::Close) {
            // Also catches the end of the source, so an unclosed body cannot loop forever.
            if (tok_.kind != Token::Word) return Fail(f, "expected a field name or '}'");
            std::string field = tok_.text;
            if (!Advance(f)) return false;
            if (field == "rect") {
                Rect box;
                if (!ExpectRect(&box, f)) return false;
                rect = box;
            } else if (field == "title" && dialog) {
                if (tok_.kind != Token::String) return Fail(f, "expected the title in quotes");
                // The length is written as a single byte below.
                if (tok_.text.size() > 255) return Fail(f, "a title is at most 255 bytes");
                title = tok_.text;
                if (!Advance(f)) return false;
            } else if (allowed.count(field)) {
                if (!ExpectNumber(&numbers[field], "a number", f)) return false;
            } else {
                return Fail(f, "unknown field '" + field + "'");
            }
        }
        if (!Advance(f)) return false;
        if (!rect) {
            *f = {line, "the template has no rect"};
            return false;
        }
        if (!numbers.count("items")) {
            *f = {line, "the template names no item list"};
            return false;
        }
        // The list may be defined further down, so Run checks it at the end and reports this line
        // if it is missing.
        itemRefs_.emplace_back(numbers["items"], line);
        Writer w;
        w.PutRect(*rect);
        if (dialog) {
            // Looking up an absent field creates it as 0, which is the default for the optional
            // ones.
            w.Put(numbers["proc"]);
            w.Put(numbers["visible"]);
            w.Put(numbers["goaway"]);
            w.Put(numbers["items"]);
            w.Put((uint8_t)title.size());
            w.PutBytes(title);
        } else {
            w.Put(numbers["items"]);
            w.Put(numbers["stages"]);
        }
        r->data = std::move(w.bytes);
        return true;
    }

    bool ItemsBody(Resource* r, Failure* f) {
        // The items get a writer of their own because their count comes first in the data and is
        // known only at the end.
        Writer items;
        int16_t count = 0;
        while (tok_.kind != Token::Close) {
            if (tok_.kind != Token::Word) return Fail(f, "expected an item or '}'");
            int16_t flags = 0;
            if (tok_.text == "disabled") {
                flags = tb::kItemDisabled;
                if (!Advance(f)) return false;
                if (tok_.kind != Token::Word) return Fail(f, "expected button, text or user");
            }
            static const std::map<std::string, int16_t> kKinds = {
                {"button", tb::kButtonItem}, {"text", tb::kStaticTextItem}, {"user", tb::kUserItem}};
            auto kind = kKinds.find(tok_.text);
            if (kind == kKinds.end()) return Fail(f, "unknown item kind '" + tok_.text + "'");
            if (!Advance(f)) return false;
            std::string text;
            // A user item has no text and is written with length 0.
            if (kind->second != tb::kUserItem) {
                if (tok_.kind != Token::String) return Fail(f, "expected the item's text in quotes");
                if (tok_.text.size() > 0xFFFF) return Fail(f, "an item's text is at most 65535 bytes");
                text = tok_.text;
                if (!Advance(f)) return false;
            }
            if (tok_.kind != Token::Word || tok_.text != "rect") return Fail(f, "expected rect");
            if (!Advance(f)) return false;
            Rect box;
            if (!ExpectRect(&box, f)) return false;
            if (count == INT16_MAX) return Fail(f, "too many items");
            count++;
            // The kind and the disabled flag share one word.
            items.Put((int16_t)(kind->second | flags));
            items.PutRect(box);
            items.Put((uint16_t)text.size());
            items.PutBytes(text);
            // Keeps every item at an even length, while the stored length stays that of the text.
            // A button titled Stop takes 12 + 4 bytes, one titled Close 12 + 5 + 1.
            if (text.size() & 1) items.Put((uint8_t)0);
        }
        if (!Advance(f)) return false;
        Writer w;
        w.Put(count);
        w.bytes.insert(w.bytes.end(), items.bytes.begin(), items.bytes.end());
        r->data = std::move(w.bytes);
        return true;
    }

    Lexer lexer_;
    Token tok_;
    std::set<std::pair<uint32_t, int16_t>> seen_;
    std::vector<std::pair<int16_t, int>> itemRefs_;  // list id, line naming it
};

}  // namespace

bool Compile(std::string_view source, std::vector<Resource>* resources, std::string* error) {
    // Collected apart, so the caller's list is untouched when compiling fails. error may be null,
    // resources may not.
    std::vector<Resource> out;
    Failure failure{0, ""};
    if (!Parser(source).Run(&out, &failure)) {
        if (error) *error = "line " + std::to_string(failure.line) + ": " + failure.message;
        return false;
    }
    *resources = std::move(out);
    return true;
}

std::vector<uint8_t> BuildFile(const std::vector<Resource>& resources) {
    Writer w;
    w.bytes.assign(tb::rsrc::kMagic, tb::rsrc::kMagic + sizeof tb::rsrc::kMagic);
    w.Put(tb::rsrc::kByteOrderMark);
    w.Put((uint16_t)0);
    w.Put((uint32_t)resources.size());
    // Offsets count from the start of the file, and the data begins after the header and the whole
    // table. kEntrySize must equal the 16 bytes the loop writes per entry, or every offset is off.
    // With data of 10 and 6 bytes, the second offset is the first plus 10.
    uint32_t offset = (uint32_t)(tb::rsrc::kFileHeaderSize + resources.size() * tb::rsrc::kEntrySize);
    for (const Resource& r : resources) {
        w.Put(r.type);
        w.Put(r.id);
        w.Put((uint16_t)0);
        w.Put(offset);
        w.Put((uint32_t)r.data.size());
        offset += (uint32_t)r.data.size();
    }
    // The data must follow in the order of the table, since the offsets were summed in that order.
    for (const Resource& r : resources) w.bytes.insert(w.bytes.end(), r.data.begin(), r.data.end());
    // The move is needed here: a member of a local object is copied on return otherwise.
    return std::move(w.bytes);
}

}  // namespace rescompile
