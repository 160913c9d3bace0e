// A small JSON reader for the tests: enough for the tool's output and the
// oracle files (objects, arrays, strings with simple escapes, numbers, null,
// true, false).
#pragma once
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace json {

// One struct holds every kind, and only the members matching kind carry meaning.
struct Value {
    enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
    bool boolean = false;
    double number = 0;
    std::string text;
    std::vector<Value> items;
    std::map<std::string, Value> fields;

    bool isNull() const { return kind == Null; }
    // A missing key returns a shared static Null value, so lookups along absent paths keep giving
    // Null instead of throwing. This holds on non-objects too, since their fields map is empty.
    const Value& operator[](const std::string& key) const {
        static const Value none;
        auto it = fields.find(key);
        return it == fields.end() ? none : it->second;
    }
    // Uses at(), so an index past the end throws std::out_of_range instead of reading past the
    // items.
    const Value& operator[](size_t i) const { return items.at(i); }
    // Counts items for arrays and fields for everything else, so strings, numbers and Null report
    // 0.
    size_t size() const { return kind == Array ? items.size() : fields.size(); }
};

class Parser {
public:
    explicit Parser(const std::string& s) : text(s) {}
    // Succeeds only when no error was flagged and, after trailing whitespace, every character was
    // used, so "1 2" fails.
    bool parse(Value& out) {
        ok = true;
        out = value();
        space();
        return ok && pos == text.size();
    }

private:
    void space() {
        while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\n' || text[pos] == '\r' || text[pos] == '\t'))
            pos++;
    }
    bool eat(char c) {
        space();
        if (pos < text.size() && text[pos] == c) return ++pos, true;
        return false;
    }
    std::string string() {
        std::string out;
        if (!eat('"')) return ok = false, out;
        while (pos < text.size() && text[pos] != '"') {
            char c = text[pos++];
            if (c == '\\' && pos < text.size()) {
                char e = text[pos++];
                if (e == 'n') out += '\n';
                else if (e == 't') out += '\t';
                else if (e == 'u' && pos + 4 <= text.size()) {
                    out += (char)strtol(text.substr(pos, 4).c_str(), nullptr, 16);
                    pos += 4;
                } else out += e;
            } else {
                out += c;
            }
        }
        // A string that reaches the end of the text without a closing quote flags an error; pos++
        // steps over the closing quote.
        if (pos >= text.size()) ok = false;
        pos++;
        return out;
    }
    Value value() {
        Value v;
        space();
        if (pos >= text.size()) return ok = false, v;
        char c = text[pos];
        if (c == '{') {
            pos++;
            v.kind = Value::Object;
            if (eat('}')) return v;
            do {
                std::string key = string();
                if (!eat(':')) return ok = false, v;
                // A repeated key overwrites the earlier one, so the last value wins.
                v.fields[key] = value();
            } while (ok && eat(','));
            if (!eat('}')) ok = false;
        } else if (c == '[') {
            pos++;
            v.kind = Value::Array;
            if (eat(']')) return v;
            do v.items.push_back(value());
            while (ok && eat(','));
            if (!eat(']')) ok = false;
        } else if (c == '"') {
            v.kind = Value::String;
            v.text = string();
        } else if (text.compare(pos, 4, "null") == 0) {
            pos += 4;
        } else if (text.compare(pos, 4, "true") == 0) {
            v.kind = Value::Bool, v.boolean = true, pos += 4;
        } else if (text.compare(pos, 5, "false") == 0) {
            v.kind = Value::Bool, pos += 5;
        } else {
            char* end;
            v.kind = Value::Number;
            // Any text strtod accepts is taken as a number; when strtod consumes nothing, the
            // parse fails.
            v.number = strtod(text.c_str() + pos, &end);
            if (end == text.c_str() + pos) ok = false;
            pos = end - text.c_str();
        }
        return v;
    }
    // A reference, so the parser must not outlive the string; parse() below uses a temporary
    // Parser within one call.
    const std::string& text;
    size_t pos = 0;
    bool ok = true;
};

inline bool parse(const std::string& s, Value& out) { return Parser(s).parse(out); }

}  // namespace json
