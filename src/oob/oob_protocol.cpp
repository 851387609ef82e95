/*
 * Parses GMCP, MSDP and MSSP payloads, builds outgoing telnet frames, and keeps received values in
 * a store limited by names and bytes. The GMCP and MSDP parsers hand over a tree only on success.
 * oob_store replaces a package's whole tree, while oob_merge updates variables inside one; both
 * maintain the same totals in the store and in each package, so a change to the accounting has to
 * cover both. oob_find resolves a dotted path to a node, which oob_text or oob_lines can turn into
 * text.
 */
#include "oob/oob_protocol.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace quorle {

namespace {

constexpr unsigned char IAC = 255;
constexpr unsigned char SB = 250;
constexpr unsigned char SE = 240;
constexpr unsigned char GMCP = 201;
constexpr unsigned char MSDP_OPTION = 69;

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Bracket depth of JSON text outside its strings; the parser is not asked about deeper text.
bool json_depth_ok(std::string_view text) {
    // Surplus or mismatched closing brackets are not caught here; the JSON parse that follows
    // rejects them.
    int depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            // The byte after a backslash is skipped, so an escaped quote does not end the string
            // and expose its brackets to the count.
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > OOB_MAX_DEPTH) return false;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

void frame_byte(std::string& out, char c) {
    out += c;
    // Telnet reads a single IAC as the start of a command, so one inside the payload is sent
    // twice.
    if (static_cast<unsigned char>(c) == IAC) out += c;
}

// Recursive descent over MSDP bytes, bounded by OOB_MAX_DEPTH.
struct MsdpReader {
    // A view only: the payload must outlive the reader.
    std::string_view in;
    std::size_t pos = 0;
    std::string error;

    bool at(unsigned char code) const {
        return pos < in.size() && static_cast<unsigned char>(in[pos]) == code;
    }
    bool is_code(std::size_t i) const {
        const unsigned char c = static_cast<unsigned char>(in[i]);
        // Treats VAR to ARRAY_CLOSE as one range of codes; a byte inside it ends a run of text.
        return c >= msdp::VAR && c <= msdp::ARRAY_CLOSE;
    }
    std::string text() {
        const std::size_t start = pos;
        while (pos < in.size() && !is_code(pos))
            ++pos;
        return std::string(in.substr(start, pos - start));
    }
    bool fail(const char* why) {
        // The first reason is kept, and the false result lets a caller record it and give up in
        // one return.
        if (error.empty()) error = why;
        return false;
    }
    // One value after a VAL byte.
    bool value(OobTree& out, int depth) {
        // depth counts the tables and arrays around this value: a top-level variable's value has
        // depth 0, an item of an array there has depth 1.
        if (depth > OOB_MAX_DEPTH) return fail("nested too deep");
        if (at(msdp::TABLE_OPEN)) {
            ++pos;
            out = OobTree::object();
            if (!pairs(out, depth + 1, msdp::TABLE_CLOSE)) return false;
            if (!at(msdp::TABLE_CLOSE)) return fail("table not closed");
            ++pos;
            return true;
        }
        if (at(msdp::ARRAY_OPEN)) {
            ++pos;
            out = OobTree::array();
            while (at(msdp::VAL)) {
                ++pos;
                OobTree item;
                if (!value(item, depth + 1)) return false;
                out.push_back(std::move(item));
            }
            if (!at(msdp::ARRAY_CLOSE)) return fail("array not closed");
            ++pos;
            return true;
        }
        // Text may be empty: a VAL followed directly by VAR gives an empty string, not an error.
        out = text();
        return true;
    }
    // VAR name VAL value [VAL value]... until `close` or the end.
    bool pairs(OobTree& object, int depth, int close) {
        // A negative close means there is no closing code and the pairs run to the end of the
        // input. Inside a table the loop also stops at the end, and value() then reports the
        // missing close.
        while (pos < in.size() && !(close >= 0 && at(static_cast<unsigned char>(close)))) {
            if (!at(msdp::VAR)) return fail("value without a variable");
            ++pos;
            const std::string name = text();
            if (name.empty()) return fail("variable without a name");
            if (!at(msdp::VAL)) return fail("variable without a value");
            OobTree result;
            int values = 0;
            while (at(msdp::VAL)) {
                ++pos;
                OobTree item;
                if (!value(item, depth)) return false;
                if (values == 0) {
                    result = std::move(item);
                } else {
                    // The second VAL turns a single value into an array: VAL x gives "x", VAL x
                    // VAL y gives ["x","y"], and further values are appended.
                    if (values == 1) result = OobTree::array({std::move(result)});
                    result.push_back(std::move(item));
                }
                ++values;
            }
            // When a name occurs twice in one table, the later value wins.
            object[name] = std::move(result);
        }
        return true;
    }
};

}  // namespace

bool gmcp_parse(std::string_view payload, std::string& package, OobTree& value,
                std::string& error) {
    std::size_t end = 0;
    while (end < payload.size() && !is_blank(payload[end]))
        ++end;
    if (end == 0) {
        error = "no package name";
        return false;
    }
    std::string_view json = payload.substr(end);
    while (!json.empty() && is_blank(json.front()))
        json.remove_prefix(1);
    while (!json.empty() && is_blank(json.back()))
        json.remove_suffix(1);
    // Stays null when the payload is a package name alone, which counts as success.
    OobTree parsed;
    if (!json.empty()) {
        if (!json_depth_ok(json)) {
            error = "JSON nested too deep";
            return false;
        }
        // With exceptions turned off, bad JSON comes back as a discarded value, which has to be
        // tested before use.
        parsed = OobTree::parse(json, nullptr, false);
        if (parsed.is_discarded()) {
            error = "bad JSON";
            return false;
        }
    }
    package.assign(payload.substr(0, end));
    value = std::move(parsed);
    return true;
}

bool msdp_parse(std::string_view payload, OobTree& out, std::string& error) {
    MsdpReader r{payload, 0, {}};
    // Built aside, so a payload that fails halfway leaves the caller's tree as it was.
    OobTree object = OobTree::object();
    if (payload.empty()) {
        error = "empty";
        return false;
    }
    if (!r.pairs(object, 0, -1) || r.pos != payload.size()) {
        error = r.error.empty() ? "stray end of a table or array" : r.error;
        return false;
    }
    out = std::move(object);
    return true;
}

bool mssp_parse(std::string_view payload, std::vector<std::pair<std::string, std::string>>& out) {
    out.clear();
    if (payload.empty() || static_cast<unsigned char>(payload[0]) != msdp::VAR) return false;
    std::size_t i = 0;
    // Reads up to the next VAR or VAL; other bytes, even the table and array codes of MSDP, stay
    // in the text.
    auto run = [&] {
        const std::size_t start = i;
        while (i < payload.size() && static_cast<unsigned char>(payload[i]) != msdp::VAR &&
               static_cast<unsigned char>(payload[i]) != msdp::VAL)
            ++i;
        return std::string(payload.substr(start, i - start));
    };
    while (i < payload.size()) {
        // Only VAR can stand here: the loop below eats every VAL.
        ++i;
        std::string name = run();
        std::string value;
        int values = 0;
        while (i < payload.size() && static_cast<unsigned char>(payload[i]) == msdp::VAL) {
            ++i;
            // Several values of one name are joined: PORT with 4000 and 4001 becomes "4000, 4001".
            if (values++ > 0) value += ", ";
            value += run();
        }
        // A name without a VAL is kept with an empty value, and a repeated name gives a pair each
        // time; only nameless entries are dropped.
        if (!name.empty()) out.emplace_back(std::move(name), std::move(value));
    }
    return true;
}

std::string gmcp_frame(std::string_view package, std::string_view json_text) {
    std::string out;
    out += static_cast<char>(IAC);
    out += static_cast<char>(SB);
    out += static_cast<char>(GMCP);
    for (char c : package)
        frame_byte(out, c);
    // Without JSON the separating space is left out too, so the frame carries just the package
    // name.
    if (!json_text.empty()) {
        out += ' ';
        for (char c : json_text)
            frame_byte(out, c);
    }
    out += static_cast<char>(IAC);
    out += static_cast<char>(SE);
    return out;
}

std::string msdp_report_frame(const std::vector<std::string>& names) {
    std::string out;
    out += static_cast<char>(IAC);
    out += static_cast<char>(SB);
    out += static_cast<char>(MSDP_OPTION);
    out += static_cast<char>(msdp::VAR);
    // A single REPORT variable carries all the names, each as a VAL of its own.
    out += "REPORT";
    for (const std::string& name : names) {
        out += static_cast<char>(msdp::VAL);
        for (char c : name)
            frame_byte(out, c);
    }
    out += static_cast<char>(IAC);
    out += static_cast<char>(SE);
    return out;
}

namespace {

// A node of the tree or of a map, with its bookkeeping.
constexpr std::size_t NODE_BYTES = 48;

std::size_t package_bytes(std::string_view name, const OobTree& value) {
    // The lower-case key and the name as spelled.
    return NODE_BYTES + 2 * name.size() + oob_tree_bytes(value);
}

std::size_t variable_bytes(const std::string& key, const OobTree& value) {
    return NODE_BYTES + key.size() + oob_tree_bytes(value);
}

}  // namespace

// An estimate for the store's limit, not the memory really used. The object {"hp":"100"} counts 48
// for itself, 48 + 2 for the entry and 48 + 3 for the text: 149. Numbers, booleans and null count
// NODE_BYTES alone.
std::size_t oob_tree_bytes(const OobTree& value) {
    std::size_t bytes = NODE_BYTES;
    if (value.is_string()) {
        bytes += value.get_ref<const std::string&>().size();
    } else if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it)
            bytes += variable_bytes(it.key(), it.value());
    } else if (value.is_array()) {
        for (const OobTree& item : value)
            bytes += oob_tree_bytes(item);
    }
    return bytes;
}

bool oob_store(OobStore& store, std::string_view package, OobTree value) {
    // Packages differing only in ASCII case share one entry, while its name field takes the latest
    // spelling.
    const std::string key = lower(package);
    // Measured before the tree is moved into the package.
    const std::size_t bytes = package_bytes(package, value);
    auto found = store.packages.find(key);
    if (found == store.packages.end()) {
        if (store.names + 1 > store.max_names || store.bytes + bytes > store.max_bytes)
            return false;
        found = store.packages.emplace(key, OobStore::Package{}).first;
        ++store.names;
    } else {
        // What the package held goes: a tree replaces the variables merged before.
        const OobStore::Package& old = found->second;
        // store.bytes already includes old.bytes, so subtracting first cannot wrap the unsigned
        // total. On refusal the old tree stays.
        if (store.bytes - old.bytes + bytes > store.max_bytes) return false;
        // One name remains for the package itself: with five merged variables it held 6, so 5 are
        // given back.
        store.names -= old.names - 1;
        store.bytes -= old.bytes;
    }
    OobStore::Package& p = found->second;
    p.name.assign(package);
    p.value = std::move(value);
    p.names = 1;
    p.bytes = bytes;
    store.bytes += bytes;
    ++store.generation;
    return true;
}

// Returns how many variables were not stored. Those that fit are kept even when others are
// dropped.
std::size_t oob_merge(OobStore& store, std::string_view package, OobTree variables) {
    if (!variables.is_object()) return 0;
    const std::string key = lower(package);
    auto found = store.packages.find(key);
    if (found == store.packages.end()) {
        // Creating the package uses up a name and bytes of its own; if that is refused, all the
        // variables count as dropped.
        if (!oob_store(store, package, OobTree::object())) return variables.size();
        found = store.packages.find(key);
    }
    OobStore::Package& p = found->second;
    if (!p.value.is_object()) {
        // Some other tree stood here; the variables start an object of their own.
        const std::size_t empty = package_bytes(package, OobTree::object());
        if (store.bytes - p.bytes + empty > store.max_bytes) return variables.size();
        store.bytes = store.bytes - p.bytes + empty;
        store.names -= p.names - 1;
        p.value = OobTree::object();
        p.names = 1;
        p.bytes = empty;
    }
    std::size_t dropped = 0;
    bool changed = false;
    OobTree::object_t& object = p.value.get_ref<OobTree::object_t&>();
    for (auto& [name, value] : variables.get_ref<OobTree::object_t&>()) {
        // Must be measured before the move below, which may empty the value.
        const std::size_t bytes = variable_bytes(name, value);
        auto at = object.find(name);
        const bool fresh = at == object.end();
        const std::size_t old = fresh ? 0 : variable_bytes(name, at->second);
        // A replacement needs no new name, only room for the difference in bytes. A variable that
        // does not fit is passed over, and a smaller one after it may still get in.
        if ((fresh && store.names + 1 > store.max_names) ||
            store.bytes - old + bytes > store.max_bytes) {
            ++dropped;
            continue;
        }
        if (fresh) {
            object.emplace(name, std::move(value));
            ++store.names;
            ++p.names;
        } else {
            at->second = std::move(value);
        }
        store.bytes = store.bytes - old + bytes;
        p.bytes = p.bytes - old + bytes;
        changed = true;
    }
    // Rises once per merge however many variables were stored, and not at all if none was.
    if (changed) ++store.generation;
    return dropped;
}

const OobTree* oob_find(const OobStore& store, std::string_view path) {
    // Try the whole path as a package name, then ever shorter prefixes ending before a dot.
    std::size_t end = path.size();
    // Only the package part ignores case; the parts after it are looked up in the original path
    // and must match exactly.
    const std::string key = lower(path);
    for (;;) {
        auto it = store.packages.find(key.substr(0, end));
        if (it != store.packages.end()) {
            const OobTree* node = &it->second.value;
            std::size_t pos = end;
            while (node && pos < path.size()) {
                ++pos;  // the dot
                std::size_t next = path.find('.', pos);
                if (next == std::string_view::npos) next = path.size();
                const std::string_view part = path.substr(pos, next - pos);
                pos = next;
                if (node->is_object()) {
                    auto found = node->find(std::string(part));
                    node = found == node->end() ? nullptr : &*found;
                } else if (node->is_array() && !part.empty() && part.size() < 10 &&
                           std::all_of(part.begin(), part.end(),
                                       [](char c) { return c >= '0' && c <= '9'; })) {
                    // At most nine digits reach this point, so the number fits an unsigned long
                    // even at 32 bits.
                    const std::size_t index = std::strtoul(std::string(part).c_str(), nullptr, 10);
                    node = index < node->size() ? &(*node)[index] : nullptr;
                } else {
                    node = nullptr;
                }
            }
            // A package lacking the rest of the path does not end the search, since a shorter
            // package name may still lead to it.
            if (node) return node;
        }
        // Searching from end - 1 skips the dot found last time. For Char.Vitals.hp, end goes from
        // 14 to 11 to 4, trying the full path, then Char.Vitals, then Char.
        const std::size_t dot = path.rfind('.', end == 0 ? 0 : end - 1);
        if (dot == std::string_view::npos || end == 0) return nullptr;
        end = dot;
    }
}

std::string oob_text(const OobTree& value) {
    switch (value.type()) {
        case OobTree::value_t::null:
            return {};
        case OobTree::value_t::string:
            return value.get_ref<const std::string&>();
        case OobTree::value_t::boolean:
            return value.get<bool>() ? "1" : "0";
        default:
            // Compact JSON for numbers, arrays and objects. Bytes that are not valid UTF-8 are
            // replaced, because dump would otherwise throw on them.
            return value.dump(-1, ' ', false, OobTree::error_handler_t::replace);
    }
}

// Appends to lines without clearing it. {"hp":"10","pos":[1,2]} gives "hp: 10", "pos:", then "0:
// 1" and "1: 2" indented by two spaces.
void oob_lines(const OobTree& value, std::vector<std::string>& lines, int indent) {
    const std::string pad(static_cast<std::size_t>(indent) * 2, ' ');
    auto child = [&](const std::string& key, const OobTree& v) {
        // An empty object or array has no children to list, so it goes on the key's own line as {}
        // or [].
        if ((v.is_object() || v.is_array()) && !v.empty()) {
            lines.push_back(pad + key + ":");
            oob_lines(v, lines, indent + 1);
        } else {
            lines.push_back(pad + key + ": " + oob_text(v));
        }
    };
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it)
            child(it.key(), it.value());
    } else if (value.is_array()) {
        for (std::size_t i = 0; i < value.size(); ++i)
            child(std::to_string(i), value[i]);
    } else {
        lines.push_back(pad + oob_text(value));
    }
}

}  // namespace quorle
