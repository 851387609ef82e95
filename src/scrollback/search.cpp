#include "scrollback/search.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "base/client.h"
#include "base/screen.h"
#include "capture/capture.h"
#include "files/logging.h"
#include "interp/scanner.h"
#include "scrollback/paging.h"
#include "session/session_record.h"
#include "triggers/actions.h"

namespace quorle {

// PCRE2 rather than std::regex: libstdc++'s engine takes seconds on one long line for patterns
// as plain as a*c, and has no limit on backtracking; PCRE2 (JIT-compiled where it can be) answers
// in microseconds and gives up on a runaway pattern at its match limit.
struct CompiledRegex {
    pcre2_code* code = nullptr;
    pcre2_match_data* data = nullptr;
    pcre2_match_context* context = nullptr;
    CompiledRegex() = default;
    CompiledRegex(const CompiledRegex&) = delete;
    CompiledRegex& operator=(const CompiledRegex&) = delete;
    ~CompiledRegex() {
        pcre2_match_context_free(context);
        pcre2_match_data_free(data);
        pcre2_code_free(code);
    }
};

namespace {

// Backtracking steps and nested backtracking depth one line may take before the line counts as
// not matching: a catastrophic pattern such as (a+)+$ then costs about a millisecond a line.
constexpr std::uint32_t REGEX_MATCH_LIMIT = 100000;
constexpr std::uint32_t REGEX_DEPTH_LIMIT = 10000;

struct SearchOptions {
    bool regex = false;
    bool times = false;
    std::size_t limit = 0;
    std::string buffer;  // -b: a capture buffer instead of the scrollback
    std::string pattern;
    std::string error;
};

// Options come first, as words starting with '-'; "--" ends them. The rest is the pattern.
SearchOptions parse_options(Client& client, std::string_view args) {
    SearchOptions options;
    for (;;) {
        std::string word;
        const std::size_t used = take_argument(client, args, word, false);
        if (word.size() < 2 || word[0] != '-') break;
        args.remove_prefix(used);
        if (word == "--") break;
        for (std::size_t i = 1; i < word.size(); ++i) {
            if (word[i] == 'r') {
                options.regex = true;
            } else if (word[i] == 't') {
                options.times = true;
            } else if (word[i] == 'b') {
                options.buffer = word.substr(i + 1);
                if (options.buffer.empty())
                    args.remove_prefix(take_argument(client, args, options.buffer, false));
                break;
            } else if (word[i] == 'n') {
                std::string count = word.substr(i + 1);
                if (count.empty()) args.remove_prefix(take_argument(client, args, count, false));
                char* end = nullptr;
                errno = 0;
                const unsigned long n = std::strtoul(count.c_str(), &end, 10);
                if (count.empty() || *end != '\0' || errno != 0 || n == 0 || count[0] == '-') {
                    options.error = "#SEARCH: -n WANTS A COUNT OF 1 OR MORE.";
                    return options;
                }
                options.limit = static_cast<std::size_t>(n);
                break;
            } else {
                options.error = "#SEARCH: UNKNOWN OPTION {" + word + "}; OPTIONS ARE -r -t -n -b.";
                return options;
            }
        }
    }
    take_argument(client, args, options.pattern, true);
    return options;
}

// Prints a search line with its colours, reset after it so they do not run on.
void print_found(Client& client, const std::string& prefix, std::string_view line) {
    std::string out = prefix;
    out += line;
    if (line.find('\x1b') != std::string_view::npos) out += "\x1b[0m";
    print_line(client, out, nullptr);
}

}  // namespace

bool SearchMatcher::matches(std::string_view plain_line) const {
    if (!regex) return pattern_matches(plain_line, pattern);
    if (literal) return plain_line.find(pattern) != std::string_view::npos;
    const int rc = pcre2_match(compiled->code, reinterpret_cast<PCRE2_SPTR>(plain_line.data()),
                               plain_line.size(), 0, 0, compiled->data, compiled->context);
    if (rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT || rc == PCRE2_ERROR_HEAPLIMIT)
        ++too_costly;
    return rc >= 0;
}

std::shared_ptr<SearchMatcher> make_matcher(std::string_view pattern, bool regex,
                                            std::string& error) {
    auto matcher = std::make_shared<SearchMatcher>();
    matcher->regex = regex;
    matcher->pattern = pattern;
    if (regex) {
        // A regular expression without special characters is a plain text, found far faster
        // without the regex machinery.
        matcher->literal = matcher->pattern.find_first_of("\\^$.|?*+()[]{}") == std::string::npos;
        auto compiled = std::make_shared<CompiledRegex>();
        int code = 0;
        PCRE2_SIZE offset = 0;
        compiled->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(matcher->pattern.data()),
                                       matcher->pattern.size(), 0, &code, &offset, nullptr);
        if (!compiled->code) {
            PCRE2_UCHAR message[256];
            pcre2_get_error_message(code, message, sizeof message);
            error = reinterpret_cast<const char*>(message);
            error += " at " + std::to_string(offset);
            return nullptr;
        }
        // Without JIT support the interpreter runs, only slower.
        pcre2_jit_compile(compiled->code, PCRE2_JIT_COMPLETE);
        compiled->data = pcre2_match_data_create_from_pattern(compiled->code, nullptr);
        compiled->context = pcre2_match_context_create(nullptr);
        if (!compiled->data || !compiled->context) {
            error = "out of memory";
            return nullptr;
        }
        pcre2_set_match_limit(compiled->context, REGEX_MATCH_LIMIT);
        pcre2_set_depth_limit(compiled->context, REGEX_DEPTH_LIMIT);
        matcher->compiled = std::move(compiled);
    }
    return matcher;
}

bool line_matches(const Scrollback& buffer, std::uint64_t number, const SearchMatcher& matcher,
                  std::string& plain) {
    if (buffer.flags(number) & LINE_SEARCH) return false;
    strip_sgr(buffer.text(number), plain);
    return matcher.matches(plain);
}

std::vector<std::uint64_t> find_lines(const Scrollback& buffer, const SearchMatcher& matcher,
                                      std::size_t limit, std::size_t* total,
                                      std::chrono::steady_clock::time_point deadline,
                                      std::size_t* unsearched) {
    std::vector<std::uint64_t> found;
    std::size_t count = 0;
    std::string plain;
    if (unsearched) *unsearched = 0;
    // Newest first, so that a limited search stops as soon as it has its lines.
    for (std::uint64_t n = buffer.total(); n-- > buffer.lines.first();) {
        // The clock is read every few lines: a line costs at most about a millisecond.
        if ((n & 15) == 0 && std::chrono::steady_clock::now() > deadline) {
            if (unsearched) *unsearched = static_cast<std::size_t>(n - buffer.lines.first()) + 1;
            break;
        }
        if (!line_matches(buffer, n, matcher, plain)) continue;
        ++count;
        if (limit == 0 || found.size() < limit) found.push_back(n);
    }
    if (total) *total = count;
    return {found.rbegin(), found.rend()};
}

Session* cmd_search(Client& client, std::string& args, Session* session, std::string_view) {
    SearchOptions options = parse_options(client, args);
    if (!options.error.empty()) {
        print_line(client, options.error, session);
        return session;
    }
    if (options.pattern.empty()) {
        print_line(client, "#SEARCH FOR WHAT? #search [-r] [-t] [-n count] {pattern}", session);
        return session;
    }
    if (!session) {
        print_line(client, "#NO SESSION TO SEARCH.", nullptr);
        return session;
    }
    std::string pattern = options.pattern;
    if (!options.regex) expand_pattern(client, options.pattern, pattern, session);
    std::string error;
    std::shared_ptr<SearchMatcher> matcher = make_matcher(pattern, options.regex, error);
    if (!matcher) {
        print_line(client, "#SEARCH: BAD REGULAR EXPRESSION {" + options.pattern + "}: " + error,
                   session);
        return session;
    }
    // The results are printed on the live output area, and are not scrollback lines themselves.
    if (session == client.active_session) return_to_live(client);
    if (!options.buffer.empty()) {
        search_capture(client, *session, options.buffer, *matcher, options.limit, options.times);
        return session;
    }
    client.scrollback.last_search = matcher;
    client.scrollback.has_anchor = false;

    std::size_t total = 0;
    Scrollback& buffer = session->scrollback;
    // The typed command's own echo holds the pattern, so it would always match itself.
    if (client.scrollback.running_typed != 0 && buffer.echo_of == client.scrollback.running_typed &&
        buffer.echo_line >= buffer.lines.first())
        buffer.lines.add_flags(buffer.echo_line, LINE_SEARCH);
    std::size_t unsearched = 0;
    matcher->too_costly = 0;
    const std::vector<std::uint64_t> lines =
        find_lines(buffer, *matcher, options.limit, &total,
                   std::chrono::steady_clock::now() + SEARCH_TIME_LIMIT, &unsearched);
    ++client.scrollback.recording_paused;
    print_line(client, "#SEARCH RESULTS FOR {" + options.pattern + "}:", nullptr);
    for (const std::uint64_t n : lines)
        print_found(client,
                    options.times ? local_time_text(buffer.time(n), "[%H:%M:%S] ") : std::string(),
                    buffer.text(n));
    // What was left out is said before the end line, which stays the last line of a search.
    if (matcher->too_costly > 0)
        print_line(client,
                   "#SEARCH: THE PATTERN WAS TOO COSTLY FOR " +
                       std::to_string(matcher->too_costly) +
                       (matcher->too_costly == 1 ? " LINE" : " LINES") + ", TAKEN AS NO MATCH.",
                   nullptr);
    if (unsearched > 0)
        print_line(client,
                   "#SEARCH TOOK TOO LONG: " + std::to_string(unsearched) +
                       (unsearched == 1 ? " OLDER LINE WAS" : " OLDER LINES WERE") +
                       " NOT SEARCHED.",
                   nullptr);
    std::string end = "#END OF SEARCH RESULTS (";
    if (lines.size() < total) end += "LAST " + std::to_string(lines.size()) + " OF ";
    end += std::to_string(total) + (total == 1 ? " MATCH)." : " MATCHES).");
    print_line(client, end, nullptr);
    --client.scrollback.recording_paused;
    return session;
}

Session* cmd_scrollback(Client& client, std::string& args, Session* session, std::string_view) {
    std::string word;
    take_argument(client, args, word, true);
    ScrollbackState& state = client.scrollback;
    if (word.empty()) {
        std::string text = "#SCROLLBACK KEEPS " + std::to_string(state.limit) + " LINES";
        if (session)
            text += "; " + std::to_string(session->scrollback.lines.size()) + " HELD FOR '" +
                    session->name + "'";
        print_line(client, text + ".", session);
        return session;
    }
    char* end = nullptr;
    errno = 0;
    const unsigned long long n = std::strtoull(word.c_str(), &end, 10);
    if (*end != '\0' || errno != 0 || word[0] == '-' || n > MAX_SCROLLBACK_LINES) {
        print_line(client,
                   "#SCROLLBACK SIZE IS A NUMBER OF LINES FROM 0 TO " +
                       std::to_string(MAX_SCROLLBACK_LINES) + ".",
                   session);
        return session;
    }
    return_to_live(client);
    state.limit = static_cast<std::size_t>(n);
    for (const auto& s : client.session_list)
        s->scrollback.lines.set_capacity(state.limit);
    print_line(client, "#OK. SCROLLBACK KEEPS " + std::to_string(n) + " LINES.", session);
    return session;
}

}  // namespace quorle
