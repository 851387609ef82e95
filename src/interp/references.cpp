#include "interp/references.h"

#include <algorithm>

#include "base/client.h"
#include "base/limits.h"
#include "interp/data_text.h"
#include "oob/oob_protocol.h"
#include "session/session_record.h"
#include "triggers/lists.h"

namespace quorle {

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Variable names longer than this are never looked up, so such a reference stays as typed.
constexpr std::size_t MAX_NAME = 19;

// Result of one pass, cut at MAX_TEXT characters (data marks not counted); the pass stops
// scanning once it is full.
struct Output : PlainOutput {
    Output() : PlainOutput(MAX_TEXT) {}
    void add_signs(char sign, std::size_t k) {
        const std::size_t n = std::min(k, limit - std::min(limit, plain));
        text.append(n, sign);
        plain += n;
    }
};

// Length of an out-of-band path reference "[Path.to.leaf]" at i, brackets included, or 0: a
// letter first, then letters, digits, '.', '_' and '-', then ']'.
std::size_t oob_reference(std::string_view text, std::size_t i) {
    constexpr std::size_t MAX_PATH = 256;
    if (i + 1 >= text.size() || text[i] != '[' || !is_letter(text[i + 1])) return 0;
    for (std::size_t j = i + 2; j < text.size() && j - i <= MAX_PATH; ++j) {
        const char c = text[j];
        if (c == ']') return j - i + 1;
        if (!is_letter(c) && !is_digit(c) && c != '.' && c != '_' && c != '-') return 0;
    }
    return 0;
}

std::size_t sign_run(std::string_view text, std::size_t i, char sign) {
    std::size_t j = i;
    while (j < text.size() && text[j] == sign)
        ++j;
    return j - i;
}

// Appends what %N ($N with drop_semicolons) inserts: the slot as it stands (an alias argument
// keeps the data regions it came with), or, for text from outside, the slot as one data region.
void add_slot(Output& o, const Client& client, int slot, bool drop_semicolons) {
    const std::string& value = client.interp.argument_values[static_cast<std::size_t>(slot)];
    const bool data = client.interp.argument_is_data[static_cast<std::size_t>(slot)];
    if (!data && !drop_semicolons) {
        o.add(value);
        return;
    }
    if (!data) {
        for (char v : value)
            if (v != ';') o.add(v);
        return;
    }
    std::string kept;
    for (char v : value)
        if (!drop_semicolons || v != ';') kept += v;
    std::string wrapped;
    append_data(wrapped, kept);
    o.add(wrapped);
}

}  // namespace

void replace_arguments(Client& client, std::string_view text, std::string& out) {
    Output o;
    int depth = 0;
    std::size_t i = 0;
    while (i < text.size() && !o.full()) {
        char c = text[i];
        if (c == DATA_OPEN) {
            const std::size_t end = data_region_end(text, i);
            o.add(text.substr(i, end - i));
            i = end;
        } else if (c == '%') {
            std::size_t k = sign_run(text, i, '%');
            if (i + k >= text.size()) {
                o.add_signs('%', k);
                break;
            }
            char next = text[i + k];
            if (is_digit(next) && static_cast<long>(k) == depth + 1L) {
                add_slot(o, client, next - '0', false);
            } else if (next == DATA_OPEN) {
                o.add_signs('%', k);
                i += k;
                continue;
            } else {
                o.add_signs('%', k);
                o.add(next);
            }
            i += k + 1;
        } else if (c == '$') {
            std::size_t k = sign_run(text, i, '$');
            if (i + k < text.size() && is_digit(text[i + k]) &&
                static_cast<long>(k) == depth + 1L) {
                // Semicolons are dropped so that a captured value cannot split the command.
                add_slot(o, client, text[i + k] - '0', true);
                i += k + 1;
            } else {
                o.add_signs('$', k);
                i += k;
            }
        } else if (c == '{' || c == '}') {
            depth += c == '{' ? 1 : -1;
            o.add(c);
            ++i;
        } else if (c == '\\' && depth == 0) {
            std::size_t k = sign_run(text, i, '\\');
            std::size_t after = i + k;
            if (after < text.size() && text[after] == '%') {
                // The last backslash escapes the %: it becomes the % and the byte after it is
                // taken as it stands.
                o.add_signs('\\', k - 1);
                o.add('%');
                if (after + 1 < text.size() && text[after + 1] != DATA_OPEN) {
                    o.add(text[after + 1]);
                    i = after + 2;
                } else {
                    i = after + 1;
                }
            } else {
                o.add_signs('\\', k);
                i = after;
            }
        } else {
            o.add(c);
            ++i;
        }
    }
    out = std::move(o.text);
}

void replace_variables(Client& client, std::string_view text, std::string& out, Session* session) {
    const TriggerList& variables = triggers_of(client, session).variables;
    Output o;
    int depth = 0;
    std::size_t i = 0;
    while (i < text.size() && !o.full()) {
        char c = text[i];
        if (c == DATA_OPEN) {
            const std::size_t end = data_region_end(text, i);
            o.add(text.substr(i, end - i));
            i = end;
        } else if (c == '$') {
            std::size_t k = sign_run(text, i, '$');
            std::size_t name_start = i + k;
            // $[Package.path]: a value the server sent out of band; unknown paths read as empty.
            if (const std::size_t length = oob_reference(text, name_start);
                length > 0 && static_cast<long>(k) == depth + 1L) {
                if (session && session->oob.store) {
                    const std::string_view path = text.substr(name_start + 1, length - 2);
                    if (const OobTree* value = oob_find(*session->oob.store, path))
                        o.add(as_data(oob_text(*value)));
                }
                i = name_start + length;
                continue;
            }
            std::size_t name_end = name_start;
            while (name_end < text.size() && is_letter(text[name_end]))
                ++name_end;
            std::string_view name = text.substr(name_start, name_end - name_start);
            std::size_t second = name_start + 1;
            bool replaced = false;
            if (static_cast<long>(k) == depth + 1L && name.size() <= MAX_NAME &&
                !(second < text.size() && is_digit(text[second]))) {
                int index = list_find_exact(variables, name);
                if (index >= 0) {
                    o.add(variables.entries[index].right);
                    replaced = true;
                }
            }
            if (!replaced) {
                o.add_signs('$', k);
                o.add(name);
            }
            i = name_end;
        } else if (c == '{' || c == '}') {
            depth += c == '{' ? 1 : -1;
            o.add(c);
            ++i;
        } else if (c == '\\' && depth == 0 && i + 1 < text.size() && text[i + 1] == '$') {
            o.add('$');
            i += 2;
        } else {
            o.add(c);
            ++i;
        }
    }
    out = std::move(o.text);
}

void prepare_command_text(Client& client, std::string_view text, std::string& out,
                          Session* session) {
    std::string arguments_done;
    replace_arguments(client, text, arguments_done);
    replace_variables(client, arguments_done, out, session);
}

}  // namespace quorle
