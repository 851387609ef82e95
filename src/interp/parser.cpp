#include "interp/parser.h"

#include <climits>
#include <string>

#include "base/client.h"
#include "base/limits.h"
#include "base/screen.h"
#include "files/logging.h"
#include "interp/command_run.h"
#include "interp/data_text.h"
#include "interp/references.h"
#include "interp/scanner.h"
#include "interp/speedwalk.h"
#include "interp/switches.h"
#include "lua/lua_events.h"
#include "lua/lua_triggers.h"
#include "map/mapper.h"
#include "replay/replay.h"
#include "session/connection.h"
#include "session/telnet_session.h"
#include "triggers/lists.h"
#include "triggers/paths.h"

namespace quorle {

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

void cut_to_max(std::string& text) {
    cut_plain(text, MAX_TEXT);
}

// Keeps client.interp.nesting_depth equal to the number of run_input_line calls in progress.
struct NestingLevel {
    Client& client;
    explicit NestingLevel(Client& c) : client(c) { ++client.interp.nesting_depth; }
    ~NestingLevel() { --client.interp.nesting_depth; }
    NestingLevel(const NestingLevel&) = delete;
    NestingLevel& operator=(const NestingLevel&) = delete;
};

// Fills %0-%9 from the arguments of an alias call: %0 is the whole text, %1-%9 its words,
// a word being a run up to a blank or a {group} without nesting. A data region is never cut:
// text from outside is one word, whatever blanks or braces it holds, and stays data.
void fill_alias_arguments(Client& client, std::string_view args) {
    client.interp.argument_is_data.fill(false);
    client.interp.argument_values[0].assign(args.substr(0, MAX_TEXT));
    std::size_t pos = 0;
    for (int slot = 1; slot <= 9; ++slot) {
        while (pos < args.size() && args[pos] == ' ')
            ++pos;
        std::size_t start = pos;
        std::size_t end;
        if (pos < args.size() && args[pos] == '{') {
            start = pos + 1;
            end = find_outside_data(args, '}', start);
        } else {
            end = find_outside_data(args, ' ', start);
        }
        if (end == std::string_view::npos) end = args.size();
        client.interp.argument_values[slot].assign(args.substr(start, end - start));
        pos = end < args.size() ? end + 1 : end;
    }
}

Session* expand_alias(Client& client, const std::string& alias_text, std::string_view args,
                      Session* session) {
    fill_alias_arguments(client, args);
    std::string expansion;
    prepare_command_text(client, alias_text, expansion, session);
    // An alias without references takes its arguments at the end, so "k = kill" still works
    // for "k orc". The result is cut to an interpreter text.
    if (expansion == alias_text && !args.empty()) {
        expansion += ' ';
        expansion.append(args);
        cut_to_max(expansion);
    }
    return run_input_line(client, expansion, session);
}

Session* run_command(Client& client, std::string& word, std::string& args, Session* session) {
    if (!word.empty() && word[0] == client.switches.command_char)
        return dispatch_command(client, std::string_view(word).substr(1), args, session);

    // A word that holds text from outside is sent as it stands: never an alias nor a speedwalk.
    const bool from_outside = has_data(word);
    const TriggerList& aliases = triggers_of(client, session).aliases;
    int index = from_outside ? -1 : list_find_alias(aliases, word);
    if (index >= 0) {
        // Copied: the expansion may redefine or remove the alias it came from.
        const std::string alias_text = aliases.entries[index].right;
        return expand_alias(client, alias_text, args, session);
    }
    if (!from_outside && lua_run_alias(client, word, args, session)) return session;
    if (client.switches.speedwalk_on && args.empty() && !from_outside && is_speedwalk_word(word)) {
        run_speedwalk(client, word, session);
        return session;
    }
    take_rest(args, args);
    send_command_line(client, word, args, session);
    return session;
}

// One level of run_input_line, inside the nesting bookkeeping.
Session* run_line(Client& client, std::string_view line, Session* session) {
    if (line.empty()) {
        if (session)
            write_to_mud(client, "", session);
        else
            send_command_line(client, "", "", nullptr);
        return session;
    }
    if (line[0] == client.switches.command_char && is_abbreviation(line.substr(1), "verbatim")) {
        toggle_verbatim(client);
        return session;
    }
    if (client.switches.verbatim_on && session) {
        write_to_mud(client, line, session);
        return session;
    }
    if (line[0] == Switches::verbatim_char) {
        if (session)
            write_to_mud(client, line.substr(1), session);
        else
            send_command_line(client, "", "", nullptr);
        return session;
    }

    std::string replaced;
    replace_variables(client, line, replaced, session);
    if (replaced.empty()) return session;

    std::string word;
    std::string args;
    std::string_view rest = replaced;
    std::size_t pos = 0;
    while (pos < rest.size()) {
        if (rest[pos] == ';') ++pos;
        pos += take_word(rest.substr(pos), word);
        pos += take_command_rest(rest.substr(pos), args);
        session = run_command(client, word, args, session);
        // A session whose server went away takes the rest of its line with it.
        if (client.interp.nesting_aborted || (session && session->closed)) break;
    }
    return session;
}

}  // namespace

Session* run_input_line(Client& client, std::string_view line, Session* session) {
    if (client.interp.nesting_depth == 0) client.interp.nesting_aborted = false;
    if (client.interp.nesting_aborted) return session;
    if (client.testing.command_budget >= 0) {
        // Spent: stop the whole chain, as at the nesting bound, so loops end quickly too.
        if (client.testing.command_budget == 0) {
            client.interp.nesting_aborted = true;
            return session;
        }
        --client.testing.command_budget;
    }
    // A run stops before its next command at Ctrl-C or past its budget, the whole chain with it.
    CommandRun run(client);
    if (!command_may_run(client)) {
        client.interp.nesting_aborted = true;
        return session;
    }
    // Self-calling aliases, repeats and actions would otherwise recurse without end. At the
    // bound the whole line that started the chain is given up (every level stops), which also
    // stops an alias such as "a;a" from fanning out exponentially below the bound.
    if (client.interp.nesting_depth >= MAX_NESTING) {
        client.interp.nesting_aborted = true;
        print_line(client, "#NESTING TOO DEEP - COMMAND IGNORED.", nullptr);
        return session;
    }
    NestingLevel level(client);
    Session* result = run_line(client, line, session);
    // Nested levels hand a closed session up so that every level stops using it; the outermost
    // caller gets the session that is active now instead.
    if (client.interp.nesting_depth == 1 && result && result->closed)
        result = client.active_session;
    return result;
}

Session* run_typed_line(Client& client, std::string_view line, Session* session) {
    // A replay that goes step by step takes Enter on an empty line for its next block.
    if (line.empty() && replay_takes_enter(client, session)) return session;
    const bool secret = !client.switches.input_echo && session && session == client.active_session;
    // Lua may take a typed line; a secret one it only hears of, and cannot take.
    if (lua_typed_line(client, line, session, secret) && !secret) return session;
    if (!secret) {
        // Nothing hides typing without a session to type for.
        if (!session) client.switches.input_echo = 1;
        return run_input_line(client, line, session);
    }
    // Typed while typing was hidden (a password prompt waits, or the server echoes): nothing of
    // it is logged or kept. A client command or a verbatim line still runs as typed lines do (a
    // server that echoes must not lock out #telnet off); any other line is a secret that goes
    // out exactly as typed, with no ';', variable, alias or speedwalk read in it. Sending it
    // answers the prompt.
    SecretLineScope secret_scope(client, true);
    const bool command = !line.empty() && (line[0] == client.switches.command_char ||
                                           line[0] == Switches::verbatim_char);
    if (command || client.switches.verbatim_on) return run_input_line(client, line, session);
    write_to_mud(client, line, session);
    return session;
}

Session* dispatch_command(Client& client, std::string_view word, std::string& args,
                          Session* session) {
    for (const auto& named : client.session_list) {
        if (named->name != word) continue;
        Session* target = named.get();
        if (!args.empty()) {
            take_rest(args, args);
            run_input_line(client, args, target);
            return session;
        }
        client.active_session = target;
        update_typing_echo(client);
        show_message(client, "#SESSION '" + target->name + "' ACTIVATED.", target);
        show_prompt(client);
        return target;
    }

    if (!word.empty() && is_digit(word[0])) {
        // Counts beyond the int range saturate; such a repeat is as good as endless anyway.
        long long count = 0;
        for (std::size_t i = 0; i < word.size() && is_digit(word[i]); ++i) {
            count = count * 10 + (word[i] - '0');
            if (count > INT_MAX) count = INT_MAX;
        }
        if (count < 1) {
            show_message(client, "#YEAH RIGHT! GO REPEAT THAT YOURSELF DUDE.", session);
            show_prompt(client);
            return session;
        }
        take_argument(client, args, args, true);
        const std::string text = args;
        for (long long i = 0; i < count && !client.interp.nesting_aborted; ++i) {
            session = run_input_line(client, text, session);
            if (session && session->closed) break;
        }
        return session;
    }

    const CommandEntry* table = command_table();
    for (int i = 0; i < command_table_size(); ++i) {
        if (is_abbreviation(word, table[i].word))
            return table[i].handler(client, args, session, word);
    }

    show_message(client, "#UNKNOWN QUORLE-COMMAND.", session);
    show_prompt(client);
    return session;
}

void send_command_line(Client& client, std::string_view word, std::string_view args,
                       Session* session) {
    if (!session) {
        std::string message = "#NO SESSION ACTIVE. USE THE ";
        message += client.switches.command_char;
        message += "SESSION-COMMAND TO START ONE.";
        show_message(client, message, nullptr);
        show_prompt(client);
        return;
    }
    // The server, the path and the log get the plain text; data marks end here.
    const std::string plain_word = plain_line(word);
    const std::string plain_args = plain_line(args);
    record_move(client, plain_word, session);
    map_sent_command(client, session, plain_word, plain_args);
    std::string line(std::string_view(plain_word).substr(0, MAX_TEXT));
    if (!plain_args.empty() && line.size() < MAX_TEXT) {
        line += ' ';
        line.append(std::string_view(plain_args).substr(0, MAX_TEXT - line.size()));
    }
    write_to_mud(client, line, session);
    if (session->log.file) log_sent_line(client, session, line);
}

Session* cmd_cr(Client& client, std::string&, Session* session, std::string_view) {
    // Two line ends, as ever: two empty lines, each ending in CR LF.
    if (session) {
        write_to_mud(client, "", session);
        write_to_mud(client, "", session);
    }
    return session;
}

}  // namespace quorle
