// Integer expressions for #math and #if. Tokens live in a fixed table linked by index; the
// innermost parenthesis pair is reduced first, and inside a span the operator with the smallest
// kind code goes first (leftmost among equals), so every operator has its own precedence level.
//
// Choices where the language leaves room:
// - Arithmetic wraps in 32-bit two's complement, so the smallest integer divided by -1 gives the
//   smallest integer again, without a message.
// - Division by zero shows "#Error. Division by zero in #if or #math" and the result is 0.
// - A number too large for 32 bits saturates at 2147483647 (or -2147483648 with a minus).
// - A minus where an operand is expected but no digit follows is an invalid expression:
//   "#Error. Invalid expression in #if or #math", result 0.
// - More than 99 tokens: "#Error. Expression too long in #if or #math", result 0.
// - An expression without tokens (empty or only blanks) is 0.
#include "interp/expression.h"

#include <cstdint>
#include <limits>
#include <string>

#include "base/client.h"
#include "base/screen.h"
#include "interp/data_text.h"
#include "interp/parser.h"
#include "interp/references.h"
#include "interp/scanner.h"
#include "interp/variables.h"

namespace quorle {

namespace {

enum Kind : std::int32_t {
    OPEN = 0,
    CLOSE = 1,
    NOT = 2,
    MULTIPLY = 3,
    DIVIDE = 4,
    ADD = 5,
    SUBTRACT = 6,
    GREATER = 7,
    GREATER_EQUAL = 8,
    LESS = 9,
    LESS_EQUAL = 10,
    EQUAL = 11,
    NOT_EQUAL = 12,
    AND = 13,
    OR = 14,
    NUMBER = 15,
    END_MARKER = -1,
};

constexpr int MAX_TOKENS = EXPRESSION_TABLE_SIZE - 1;

enum class Outcome { OK, INVALID, DIVISION_BY_ZERO };

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

std::int32_t wrap(std::int64_t v) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(v)));
}

// Reads the digits at text[pos...] as a magnitude, saturating, and returns the value with the
// sign applied; pos ends after the digits.
std::int32_t read_number(std::string_view text, std::size_t& pos, bool negative) {
    const std::int64_t limit = negative ? std::int64_t{1} << 31 : (std::int64_t{1} << 31) - 1;
    std::int64_t magnitude = 0;
    while (pos < text.size() && is_digit(text[pos])) {
        magnitude = magnitude * 10 + (text[pos] - '0');
        if (magnitude > limit) magnitude = limit;
        ++pos;
    }
    return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

// Fills the token table. Returns the number of tokens, or -1 after an error message.
int tokenize_expression(Client& client, std::string_view text) {
    auto& tokens = client.interp.expression_tokens;
    int count = 0;
    std::size_t pos = 0;
    auto add = [&](std::int32_t kind, std::int32_t value) {
        if (count >= MAX_TOKENS) return false;
        tokens[count] = {count + 1, kind, value};
        ++count;
        return true;
    };
    auto too_long = [&] {
        print_line(client, "#Error. Expression too long in #if or #math", nullptr);
        return -1;
    };
    auto invalid = [&] {
        print_line(client, "#Error. Invalid expression in #if or #math", nullptr);
        return -1;
    };
    while (pos < text.size()) {
        const char c = text[pos];
        const char next = pos + 1 < text.size() ? text[pos + 1] : '\0';
        if (c == DATA_OPEN) {
            // Text from outside is one operand, a number (blanks around it allowed); anything
            // else in it makes the expression invalid, so it can add no operator of its own.
            std::string_view inside = data_region_text(text, pos);
            while (!inside.empty() && (inside.front() == ' ' || inside.front() == '\t'))
                inside.remove_prefix(1);
            while (!inside.empty() && (inside.back() == ' ' || inside.back() == '\t'))
                inside.remove_suffix(1);
            std::size_t q = 0;
            const bool negative = !inside.empty() && inside[0] == '-';
            if (negative) ++q;
            if (q >= inside.size() || !is_digit(inside[q])) return invalid();
            const std::int32_t number = read_number(inside, q, negative);
            if (q != inside.size()) return invalid();
            if (!add(NUMBER, number)) return too_long();
            pos = data_region_end(text, pos);
            continue;
        }
        if (c == DATA_CLOSE) {
            ++pos;
            continue;
        }
        std::int32_t kind;
        std::int32_t value = 0;
        std::size_t used = 1;
        switch (c) {
            case ' ':
                ++pos;
                continue;
            case '(':
                kind = OPEN;
                break;
            case ')':
                kind = CLOSE;
                break;
            case '*':
                kind = MULTIPLY;
                break;
            case '/':
                kind = DIVIDE;
                break;
            case '+':
                kind = ADD;
                break;
            case '!':
                kind = next == '=' ? NOT_EQUAL : NOT;
                used = next == '=' ? 2 : 1;
                break;
            case '>':
                kind = next == '=' ? GREATER_EQUAL : GREATER;
                used = next == '=' ? 2 : 1;
                break;
            case '<':
                kind = next == '=' ? LESS_EQUAL : LESS;
                used = next == '=' ? 2 : 1;
                break;
            case '=':
            case '&':
            case '|':
                kind = c == '=' ? EQUAL : c == '&' ? AND : OR;
                used = next == c ? 2 : 1;
                break;
            case 'T':
            case 'F':
                kind = NUMBER;
                value = c == 'T' ? 1 : 0;
                break;
            case '-':
                if (count > 0 && tokens[count - 1].kind == NUMBER) {
                    kind = SUBTRACT;
                    break;
                }
                if (!is_digit(next)) return invalid();
                ++pos;
                kind = NUMBER;
                value = read_number(text, pos, true);
                used = 0;
                break;
            default:
                if (!is_digit(c)) return invalid();
                kind = NUMBER;
                value = read_number(text, pos, false);
                used = 0;
                break;
        }
        if (!add(kind, value)) return too_long();
        pos += used;
    }
    if (count > 0) tokens[count] = {0, END_MARKER, 0};
    return count;
}

std::int32_t apply(std::int32_t kind, std::int32_t left, std::int32_t right, Outcome& outcome) {
    const std::int64_t l = left;
    const std::int64_t r = right;
    switch (kind) {
        case MULTIPLY:
            return wrap(l * r);
        case DIVIDE:
            if (right == 0) {
                outcome = Outcome::DIVISION_BY_ZERO;
                return 0;
            }
            return wrap(l / r);  // 64-bit quotient: INT_MIN / -1 wraps back to INT_MIN
        case ADD:
            return wrap(l + r);
        case SUBTRACT:
            return wrap(l - r);
        case GREATER:
            return left > right;
        case GREATER_EQUAL:
            return left >= right;
        case LESS:
            return left < right;
        case LESS_EQUAL:
            return left <= right;
        case EQUAL:
            return left == right;
        case NOT_EQUAL:
            return left != right;
        case AND:
            return left && right;
        case OR:
            return left || right;
        default:
            outcome = Outcome::INVALID;
            return 0;
    }
}

// Reduces the entries after `open` (or from entry 0 when open is -1) up to `stop` into one number.
Outcome reduce_span(Client& client, int open, int stop) {
    auto& t = client.interp.expression_tokens;
    for (;;) {
        const int first = open < 0 ? 0 : t[open].link;
        if (first == stop) return Outcome::INVALID;  // "()"
        int best = -1;
        int before_best = -1;
        int before = -1;
        for (int i = first; i != stop; before = i, i = t[i].link) {
            if (best < 0 || t[i].kind < t[best].kind) {
                best = i;
                before_best = before;
            }
        }
        const std::int32_t kind = t[best].kind;
        if (kind == NUMBER) {
            const int target = open < 0 ? 0 : open;
            t[target].kind = NUMBER;
            t[target].value = t[first].value;
            t[target].link = t[stop].link;
            return Outcome::OK;
        }
        const int after = t[best].link;
        if (after == stop || t[after].kind != NUMBER) return Outcome::INVALID;
        if (kind == NOT) {
            t[best].value = t[after].value == 0 ? 1 : 0;
            t[best].kind = NUMBER;
            t[best].link = t[after].link;
            continue;
        }
        if (before_best < 0 || t[before_best].kind != NUMBER) return Outcome::INVALID;
        Outcome outcome = Outcome::OK;
        t[before_best].value = apply(kind, t[before_best].value, t[after].value, outcome);
        if (outcome != Outcome::OK) return outcome;
        t[before_best].link = t[after].link;
    }
}

}  // namespace

std::int32_t evaluate_expression(Client& client, std::string_view text) {
    const int count = tokenize_expression(client, text);
    if (count <= 0) return 0;
    auto& t = client.interp.expression_tokens;
    while (t[0].link != 0) {
        int last_open = -1;
        int close = -1;
        for (int i = 0; t[i].link != 0; i = t[i].link) {
            if (t[i].kind == OPEN) last_open = i;
            if (t[i].kind == CLOSE) {
                close = i;
                break;
            }
        }
        if ((close >= 0) != (last_open >= 0)) {
            print_line(client, "#Unmatched parentheses error.", nullptr);
            return 0;
        }
        const Outcome outcome =
            close >= 0 ? reduce_span(client, last_open, close) : reduce_span(client, -1, count);
        if (outcome == Outcome::DIVISION_BY_ZERO) {
            print_line(client, "#Error. Division by zero in #if or #math", nullptr);
            return 0;
        }
        if (outcome == Outcome::INVALID) {
            std::string message = "#Invalid expression to evaluate in {";
            message.append(text);
            message += "}";
            print_line(client, message, nullptr);
            return 0;
        }
    }
    return t[0].value;
}

Session* cmd_math(Client& client, std::string& args, Session* session, std::string_view) {
    std::string name;
    std::string expression;
    const std::size_t pos = take_argument(client, args, name, false);
    take_argument(client, std::string_view(args).substr(pos), expression, true);
    std::string arguments_done;
    replace_arguments(client, expression, arguments_done);
    replace_variables(client, arguments_done, expression, session);
    const std::int32_t result = evaluate_expression(client, expression);
    set_variable(client, session, name, std::to_string(result));
    return session;
}

Session* cmd_if(Client& client, std::string& args, Session* session, std::string_view) {
    std::string condition;
    std::string command;
    const std::size_t pos = take_argument(client, args, condition, false);
    take_argument(client, std::string_view(args).substr(pos), command, true);
    std::string buffer;
    replace_arguments(client, command, buffer);
    replace_variables(client, buffer, command, session);
    replace_arguments(client, condition, buffer);
    replace_variables(client, buffer, condition, session);
    if (evaluate_expression(client, condition) != 0) run_input_line(client, command, session);
    return session;
}

}  // namespace quorle
