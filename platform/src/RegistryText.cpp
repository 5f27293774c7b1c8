// The registry's text seed format: loading (all or nothing) and dumping.
#include "platform/internal/RegistryTree.h"
#include "platform/internal/Utf.h"
#include "platform/nt.h"
#include "platform/testing/RegistryHooks.h"
#include "platform/testing/UserFile.h"


#include <cctype>
#include <cstdio>
#include <cstring>
#include <iterator>

using namespace ocq::platform;
using namespace ocq::platform::reg;

namespace {

// A parsed seed: its key lines in order, and the values, each naming its key
// by position in that list (a key is resolved once, however many values it
// holds).
struct Assignment {
    size_t key = 0;
    // Empty for the key's unnamed value, which the text writes as @.
    std::u16string name;
    ULONG type = 0;
    // The bytes as the registry holds them: numbers and characters with the low byte first,
    // strings with their terminators.
    std::vector<uint8_t> data;
};

struct ParsedSeed {
    std::vector<std::vector<std::u16string>> keys; // below \Registry
    std::vector<Assignment> values;
};

// The largest seed file that is read (a seed is a few kilobytes; this keeps a
// wrong file from being read whole into memory).
constexpr uint64_t kMaxSeedBytes = 64ull << 20;

// Carriage returns are stripped too, so a file with Windows line ends reads the same as one
// without.
std::string Trim(const std::string& s) {
    size_t a = 0, b = s.size();
    while (a < b && (s[a] == ' ' || s[a] == '\t' || s[a] == '\r')) ++a;
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\r')) --b;
    return s.substr(a, b - a);
}

// Searching backwards from position 0 compares just the start of the string and does not scan the
// rest.
bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// Parses a quoted string at text[*pos] (\\ and \" escapes); *pos ends past the quote.
bool ParseQuoted(const std::string& text, size_t* pos, std::u16string* out, std::string* error) {
    if (*pos >= text.size() || text[*pos] != '"') {
        *error = "expected a quoted string";
        return false;
    }
    std::string raw;
    for (size_t i = *pos + 1; i < text.size(); ++i) {
        if (text[i] == '\\') {
            // Any other character after a backslash is refused, so a path written with single
            // backslashes gives an error instead of a wrong value.
            if (i + 1 < text.size() && (text[i + 1] == '\\' || text[i + 1] == '"')) {
                raw += text[++i];
                continue;
            }
            *error = "bad escape in a quoted string (only \\\\ and \\\" are allowed)";
            return false;
        }
        if (text[i] == '"') {
            *pos = i + 1;
            // The raw bytes are converted only once the string is complete, so a character of
            // several bytes is never split. Quotes and backslashes can be looked for byte by byte
            // because UTF-8 uses neither inside a longer character.
            if (!Utf8ToUtf16(raw, out)) {
                *error = "quoted string is not valid UTF-8";
                return false;
            }
            return true;
        }
        raw += text[i];
    }
    *error = "unterminated quoted string";
    return false;
}

// Writes UTF-16 with the low byte first, whatever the host's byte order, and then a terminator:
// "a" becomes 61 00 00 00.
void AppendString(std::vector<uint8_t>& data, const std::u16string& s) {
    for (char16_t c : s) {
        data.push_back(uint8_t(c));
        data.push_back(uint8_t(c >> 8));
    }
    data.push_back(0);
    data.push_back(0);
}

// The rest of a line must be empty or a comment.
bool OnlyCommentLeft(const std::string& text, size_t pos) {
    const std::string rest = Trim(text.substr(pos));
    return rest.empty() || rest[0] == ';';
}

bool ParseHexNumber(const std::string& digits, size_t maxDigits, uint64_t* out) {
    // The limit on digits also guards against overflow: 16 digits are exactly the 64 bits of the
    // result.
    if (digits.empty() || digits.size() > maxDigits) return false;
    uint64_t v = 0;
    for (char c : digits) {
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return false;
        // For "5a" this gives 5 and then 5 * 16 + 10 = 90.
        v = v * 16 + uint64_t(d);
    }
    *out = v;
    return true;
}

// Parses the data after '='.
bool ParseData(const std::string& text, ULONG* type, std::vector<uint8_t>* data, std::string* error) {
    // Each branch below leaves pos just behind the data it has read, so one check at the end can
    // refuse stray text for all of them.
    data->clear();
    size_t pos = 0;
    if (StartsWith(text, "\"")) {
        std::u16string s;
        if (!ParseQuoted(text, &pos, &s, error)) return false;
        *type = REG_SZ;
        AppendString(*data, s);
    } else if (StartsWith(text, "expand_sz:")) {
        // The length of "expand_sz:", which leaves pos at the opening quote.
        pos = 10;
        std::u16string s;
        if (!ParseQuoted(text, &pos, &s, error)) return false;
        *type = REG_EXPAND_SZ;
        AppendString(*data, s);
    } else if (StartsWith(text, "multi_sz:")) {
        pos = 9;
        *type = REG_MULTI_SZ;
        // The loop goes on only after a comma, and it also accepts an empty list, which is stored
        // as the closing terminator alone.
        while (pos < text.size() && text[pos] == '"') {
            std::u16string s;
            if (!ParseQuoted(text, &pos, &s, error)) return false;
            // An empty string would look like the end of the list to a reader and hide the strings
            // behind it.
            if (s.empty()) {
                *error = "multi_sz strings cannot be empty";
                return false;
            }
            AppendString(*data, s);
            if (pos < text.size() && text[pos] == ',') ++pos;
            else break;
        }
        // The terminator of the list itself, after that of the last string: "a","bc" gives 4 + 6 +
        // 2 = 12 bytes.
        data->push_back(0);
        data->push_back(0);
    } else if (StartsWith(text, "dword:") || StartsWith(text, "qword:")) {
        const bool q = text[0] == 'q';
        pos = 6;
        size_t end = pos;
        while (end < text.size() && std::isxdigit(static_cast<unsigned char>(text[end]))) ++end;
        uint64_t v;
        // The digits are hexadecimal and may be fewer than the full width, so dword:10 is 16.
        if (!ParseHexNumber(text.substr(pos, end - pos), q ? 16 : 8, &v)) {
            *error = q ? "qword needs 1 to 16 hex digits" : "dword needs 1 to 8 hex digits";
            return false;
        }
        pos = end;
        *type = q ? REG_QWORD : REG_DWORD;
        // Low byte first: dword:7 becomes 07 00 00 00.
        for (int i = 0; i < (q ? 8 : 4); ++i) data->push_back(uint8_t(v >> (8 * i)));
    } else if (StartsWith(text, "hex:") || StartsWith(text, "hex(")) {
        *type = REG_BINARY;
        // Both forms have a prefix of four characters. For "hex(" the type number starts here and
        // pos is moved on once it is read.
        pos = 4;
        if (text[3] == '(') {
            // In "hex(7):01" the closing mark is found at 5, so the type is the digit between 4
            // and 5 and the bytes start at 7.
            const size_t close = text.find("):", 4);
            uint64_t t;
            if (close == std::string::npos || !ParseHexNumber(text.substr(4, close - 4), 8, &t)) {
                *error = "hex(type): needs a hex type number";
                return false;
            }
            *type = ULONG(t);
            pos = close + 2;
        }
        // A semicolon starts a comment. Nothing after the colon gives a value without bytes, and a
        // comma behind the last byte is accepted, since pos then stands at the end of the text.
        while (pos < text.size() && text[pos] != ';') {
            size_t end = pos;
            while (end < text.size() && text[end] != ',' && text[end] != ';') ++end;
            const std::string byte = Trim(text.substr(pos, end - pos));
            uint64_t v;
            if (byte.empty() && end >= text.size()) break;
            if (!ParseHexNumber(byte, 2, &v)) {
                *error = "bad hex byte '" + byte + "'";
                return false;
            }
            data->push_back(uint8_t(v));
            // A comma is stepped over, but a semicolon is left in place so that the loop ends
            // there and the check below sees the comment.
            pos = end < text.size() && text[end] == ',' ? end + 1 : end;
        }
    } else {
        *error = "unknown value data '" + text.substr(0, 20) + "' (expected \"text\", dword:, qword:, "
                 "hex:, hex(n):, expand_sz: or multi_sz:)";
        return false;
    }
    if (!OnlyCommentLeft(text, pos)) {
        *error = "unexpected text after the value data";
        return false;
    }
    return true;
}

bool ParseKeyPath(const std::string& inner, std::vector<std::u16string>* components, std::string* error) {
    std::u16string path;
    if (!Utf8ToUtf16(inner, &path)) {
        *error = "key path is not valid UTF-8";
        return false;
    }
    // Written in upper case because the path is converted to upper case before the comparison;
    // \Registry and \registry are both accepted.
    static const std::u16string kPrefix = u"\\REGISTRY\\";
    if (path.size() <= kPrefix.size() || Upcase(path.substr(0, kPrefix.size())) != kPrefix ||
        !SplitPath(path.substr(kPrefix.size()), components)) {
        *error = "bad key path '" + inner.substr(0, 80) + (inner.size() > 80 ? "..." : "") +
                 "' (expected \\Registry\\Machine\\... or \\Registry\\User\\..., key names of 1 to " +
                 std::to_string(kMaxKeyNameLength) + " characters)";
        return false;
    }
    // The components start below \Registry, so Machine counts as the first level.
    if (components->size() > kMaxKeyDepth) {
        *error = "key path is " + std::to_string(components->size()) + " levels deep; the registry allows " +
                 std::to_string(kMaxKeyDepth);
        return false;
    }
    // SplitPath has filled the list, and its first name decides the hive. A name other than these
    // two would otherwise add a new key directly under the root.
    const std::u16string root = Upcase((*components)[0]);
    if (root != u"MACHINE" && root != u"USER") {
        *error = "key path '" + inner + "' is not under \\Registry\\Machine or \\Registry\\User";
        return false;
    }
    return true;
}

// Reads the text line by line into the parsed form and does not touch the tree, so a mistake on
// the last line costs nothing. It stops at the first error and names the line it is on.
bool Parse(const std::string& text, ParsedSeed* out, std::string* error) {
    size_t next = 0;
    // regedit saves UTF-16 with a byte-order mark; a UTF-8 mark is skipped.
    const auto startsWith = [&](const char* mark) { return text.compare(0, std::strlen(mark), mark) == 0; };
    // Checked before anything else, because UTF-16 text would otherwise fail later with a message
    // that does not tell the cause.
    if (startsWith("\xFF\xFE") || startsWith("\xFE\xFF")) {
        *error = "line 1: UTF-16 text (as regedit saves it); a seed is UTF-8 text";
        return false;
    }
    if (startsWith("\xEF\xBB\xBF")) next = 3;
    int number = 0;
    bool haveKey = false;
    // The next line of the text (without its newline); false at the end.
    auto readLine = [&](std::string* line) {
        // After a last line without a newline, next is one past the size, so the test has to be >=
        // and not ==. A newline at the very end does not produce another empty line.
        if (next >= text.size()) return false;
        size_t end = text.find('\n', next);
        if (end == std::string::npos) end = text.size();
        line->assign(text, next, end - next);
        next = end + 1;
        return true;
    };
    std::string line;
    while (readLine(&line)) {
        // A continued hex list takes up several lines; errors name the one on which it starts.
        const int first = ++number;
        std::string item = Trim(line);
        // A hex list may continue on the next lines after a trailing
        // backslash; appended in place, so a long list loads in linear time.
        if (item.find("=hex") != std::string::npos) {
            // The order of the conditions matters: the next line is taken only when this one ends
            // in a backslash. "hex:5a,\" followed by "5b" becomes "hex:5a,5b". At the end of the
            // text the backslash stays and is refused as a bad hex byte.
            while (!item.empty() && item.back() == '\\' && readLine(&line)) {
                ++number;
                item.pop_back();
                while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.pop_back();
                item += Trim(line);
            }
        }
        if (item.empty() || item[0] == ';') continue;
        auto fail = [&](const std::string& message) {
            *error = "line " + std::to_string(first) + ": " + message;
            return false;
        };
        std::string message;
        if (item[0] == '[') {
            const size_t close = item.find(']');
            if (close == std::string::npos) return fail("key line without a closing ']'");
            if (!OnlyCommentLeft(item, close + 1)) return fail("unexpected text after the key");
            std::vector<std::u16string> components;
            if (!ParseKeyPath(item.substr(1, close - 1), &components, &message)) return fail(message);
            // Values point to their key by position, so a key line is appended even when the same
            // path appeared earlier.
            out->keys.push_back(std::move(components));
            haveKey = true;
            continue;
        }
        // A regedit export fails here in any case; this test only replaces the general message
        // with one that tells what to change.
        if (!haveKey && (item == "Windows Registry Editor Version 5.00" || item == "REGEDIT4"))
            return fail("'" + item + "' is the header of a regedit export; a seed has no header and names its "
                        "keys \\Registry\\Machine\\... or \\Registry\\User\\...");
        // From here on the list of keys is not empty, so taking one from its size below cannot
        // wrap around.
        if (!haveKey) return fail("value before any [key] line");
        Assignment a;
        a.key = out->keys.size() - 1;
        size_t pos = 0;
        // The name stays empty, which stands for the key's unnamed value.
        if (item[0] == '@') {
            pos = 1;
        } else {
            if (!ParseQuoted(item, &pos, &a.name, &message)) return fail("value name: " + message);
            // The limit counts UTF-16 units, so it is tested after the conversion and not on the
            // bytes of the line.
            if (a.name.size() > kMaxValueNameLength)
                return fail("value name of " + std::to_string(a.name.size()) +
                            " characters; the registry allows " + std::to_string(kMaxValueNameLength));
        }
        // The equals sign must follow the name directly; spaces are accepted only after it, where
        // the data is trimmed.
        if (pos >= item.size() || item[pos] != '=') return fail("expected '=' after the value name");
        if (!ParseData(Trim(item.substr(pos + 1)), &a.type, &a.data, &message)) return fail(message);
        out->values.push_back(std::move(a));
    }
    return true;
}

// The reverse of ParseQuoted: it escapes exactly the two characters that function accepts after a
// backslash.
std::string Quote(const std::u16string& s) {
    std::string out = "\"";
    for (char c : Utf16ToUtf8(s)) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out + "\"";
}

// The strings of string data, when the data is exactly what the text form
// would give back.
bool AsStrings(const Value& v, std::vector<std::u16string>* strings) {
    if (v.data.size() % 2) return false;
    std::u16string all;
    for (size_t i = 0; i < v.data.size(); i += 2) all += char16_t(v.data[i] | (v.data[i + 1] << 8));
    // The text form has no escape for control characters, and a newline inside a string would
    // break its line in two.
    for (char16_t c : all)
        if (c != 0 && c < 0x20) return false;
    strings->clear();
    size_t start = 0;
    while (start < all.size()) {
        const size_t end = all.find(u'\0', start);
        // Characters behind the last terminator cannot be written in the quoted form.
        if (end == std::u16string::npos) return false;
        strings->push_back(all.substr(start, end - start));
        start = end + 1;
    }
    std::vector<uint8_t> rebuilt;
    if (v.type == REG_MULTI_SZ) {
        // The closing terminator of a list shows up as an empty last string: "a","bc" is split
        // into "a", "bc" and "". Without it the list is unfinished, and with it the entry is
        // removed again.
        if (strings->empty() || !strings->back().empty()) return false;
        strings->pop_back();
        for (const auto& s : *strings) {
            if (s.empty()) return false;
            AppendString(rebuilt, s);
        }
        rebuilt.push_back(0);
        rebuilt.push_back(0);
    } else {
        // A single string with a terminator in its middle splits into two, and empty data gives
        // none; both go out as hex.
        if (strings->size() != 1) return false;
        AppendString(rebuilt, (*strings)[0]);
    }
    // The parser would produce these bytes from the text, so a difference means that the quoted
    // form would change the value.
    if (rebuilt != v.data) return false;
    // The text must survive the trip through UTF-8.
    for (const auto& s : *strings) {
        // Half of a surrogate pair, for example, has no valid UTF-8 form and would not come back
        // the same.
        std::u16string back;
        if (!Utf8ToUtf16(Utf16ToUtf8(s), &back) || back != s) return false;
    }
    return true;
}

std::string FormatValue(const Value& v) {
    std::string out = v.name.empty() ? "@=" : Quote(v.name) + "=";
    std::vector<std::u16string> strings;
    char buffer[40];
    if ((v.type == REG_SZ || v.type == REG_EXPAND_SZ || v.type == REG_MULTI_SZ) && AsStrings(v, &strings)) {
        if (v.type == REG_EXPAND_SZ) out += "expand_sz:";
        if (v.type == REG_MULTI_SZ) {
            out += "multi_sz:";
            for (size_t i = 0; i < strings.size(); ++i) out += (i ? "," : "") + Quote(strings[i]);
        } else {
            out += Quote(strings[0]);
        }
        return out;
    }
    // A dword whose data is not four bytes long falls through to the hex form, which keeps its
    // real length.
    if (v.type == REG_DWORD && v.data.size() == 4) {
        uint32_t d = 0;
        // Built from the highest byte down, so 07 00 00 00 is written as 00000007 on any host.
        for (int i = 3; i >= 0; --i) d = (d << 8) | v.data[size_t(i)];
        std::snprintf(buffer, sizeof buffer, "dword:%08x", d);
        return out + buffer;
    }
    if (v.type == REG_QWORD && v.data.size() == 8) {
        uint64_t q = 0;
        for (int i = 7; i >= 0; --i) q = (q << 8) | v.data[size_t(i)];
        std::snprintf(buffer, sizeof buffer, "qword:%016llx", static_cast<unsigned long long>(q));
        return out + buffer;
    }
    if (v.type == REG_BINARY) {
        out += "hex:";
    } else {
        // The type number is written in hex, just as ParseData reads it.
        std::snprintf(buffer, sizeof buffer, "hex(%x):", static_cast<unsigned>(v.type));
        out += buffer;
    }
    for (size_t i = 0; i < v.data.size(); ++i) {
        // The comma goes before each byte but the first, and the list stays on one line however
        // long it is.
        std::snprintf(buffer, sizeof buffer, "%s%02x", i ? "," : "", v.data[i]);
        out += buffer;
    }
    return out;
}

// Writes a key that has values, or that is a leaf, then its subkeys in name
// order, depth first. Iterative: a deep tree must not run the stack out.
void DumpLocked(const Key& top, std::string* out) {
    std::vector<const Key*> pending{&top};
    while (!pending.empty()) {
        const Key& key = *pending.back();
        pending.pop_back();
        // A key with subkeys but no values needs no line, because loading the paths below creates
        // it again. An empty leaf would be lost without one. The root has no parent and is left
        // out.
        if (!key.values.empty() || (key.subkeys.empty() && key.parent)) {
            out->append("[").append(Utf16ToUtf8(FullPathLocked(key))).append("]\n");
            for (const auto& v : key.values) out->append(FormatValue(v)).append("\n");
            out->append("\n");
        }
        // The last one pushed is the first one taken, so pushing in reverse gives name order: for
        // A and B, A and everything below it is written before B.
        for (auto it = key.subkeys.rbegin(); it != key.subkeys.rend(); ++it) pending.push_back(it->second.get());
    }
}

} // namespace

namespace ocq::platform {

// Adds to the tree as it stands and does not clear it first; a value that already exists is
// replaced. The error pointer may be null.
bool RegistryLoadText(const std::string& text, std::string* error) {
    ParsedSeed seed;
    std::string message;
    if (!Parse(text, &seed, &message)) {
        if (error) *error = message;
        return false;
    }
    // The text has been parsed completely by now, so the lock is held only for the changes and
    // other threads do not see a half-loaded seed.
    std::lock_guard<std::mutex> guard(TreeLock());
    // Plain pointers are enough here: the tree owns the keys, and the lock keeps them from being
    // removed before the values are set.
    std::vector<Key*> keys;
    keys.reserve(seed.keys.size());
    for (const auto& components : seed.keys) keys.push_back(CreatePathLocked(RootLocked(), components).get());
    // Values are set in the order of the text, so of two with the same name the later one wins.
    for (const Assignment& a : seed.values) SetValueLocked(*keys[a.key], a.name, a.type, a.data.data(), a.data.size());
    return true;
}

bool RegistryLoadFile(const std::string& hostPath, std::string* error) {
    // Only a regular file of a sensible size is read: a directory, a device
    // or a pipe would give no text, or never end.
    std::string text, message;
    if (!ReadUserFile(hostPath, kMaxSeedBytes, "a seed", &text, &message)) {
        if (error) *error = message;
        return false;
    }
    if (!RegistryLoadText(text, &message)) {
        // Errors of the parser know only the line, so the path is put in front here; messages from
        // ReadUserFile are passed on as they are.
        if (error) *error = hostPath + ": " + message;
        return false;
    }
    return true;
}

std::string RegistryDumpText(const std::u16string& keyPath) {
    std::lock_guard<std::mutex> guard(TreeLock());
    auto key = FindAbsoluteLocked(keyPath);
    std::string out;
    // A path that names no key gives an empty string and no error.
    if (key) DumpLocked(*key, &out);
    return out;
}

} // namespace ocq::platform
