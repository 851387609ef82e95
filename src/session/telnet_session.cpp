/*
 * Carries data between a session and the telnet layer kept in session->link.telnet. That layer
 * queues replies for the server and events for the client; telnet_apply takes both out, sending
 * replies, running events, then sending what those events queued. The terminal's identity comes
 * from the client's environment and window size, and is marked as known once filled in. Sends and
 * hooks can both close the session, so code that goes on using it afterwards tests session->closed
 * first.
 */
#include "session/telnet_session.h"

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "base/client.h"
#include "base/screen.h"
#include "interp/scanner.h"
#include "lua/lua_events.h"
#include "session/activity.h"
#include "session/connection.h"
#include "session/oob_session.h"
#include "session/session_record.h"

namespace quorle {

namespace {

std::string env(const Client& client, const char* name) {
    return client.environment.value(name);
}

// Changes ASCII letters only, so the result does not depend on the C library's locale.
std::string upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// The locale's charset follows the POSIX order: LC_ALL, then LC_CTYPE, then LANG.
bool locale_is_utf8(const Client& client) {
    std::string locale;
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        locale = env(client, name);
        // The first variable with a value decides, even when it names no UTF-8 charset: LC_ALL=C
        // with LANG=en_US.UTF-8 stops at "C" and gives false.
        if (!locale.empty()) break;
    }
    locale = upper(locale);
    // Both spellings are in use, and the text is upper case by now, so en_US.utf8 matches as well.
    return locale.find("UTF-8") != std::string::npos || locale.find("UTF8") != std::string::npos;
}

}  // namespace

TerminalIdentity terminal_identity(Client& client) {
    TerminalIdentity id;
    const std::string term = upper(env(client, "TERM"));
    // With TERM empty, "dumb" or "unknown", id.type keeps the value TerminalIdentity starts with.
    if (!term.empty() && term != "DUMB" && term != "UNKNOWN") id.type = term;
    id.mtts = MTTS_ANSI | MTTS_VT100;
    if (locale_is_utf8(client)) id.mtts |= MTTS_UTF8;
    // The name was put in upper case above: screen-256color arrives as SCREEN-256COLOR and gets
    // the flag.
    if (id.type.find("256COLOR") != std::string::npos || id.type == "XTERM-256COLOR")
        id.mtts |= MTTS_256_COLORS;
    const std::string colorterm = env(client, "COLORTERM");
    // Compared exactly as set, without folding case. A terminal with true colour is also reported
    // as having 256 colours, whatever TERM says.
    if (colorterm == "truecolor" || colorterm == "24bit")
        id.mtts |= MTTS_TRUECOLOR | MTTS_256_COLORS;
    if (client.reader.on) id.mtts |= MTTS_SCREEN_READER;
    const WindowSize size = client.platform.window_size();
    id.columns = size.columns;
    id.rows = size.rows;
    return id;
}

void telnet_identify(Client& client, Session& session) {
    session.link.telnet.terminal = terminal_identity(client);
    // send_window_size_to_sessions tests this flag, so it does not fill in the identity a second
    // time.
    session.link.telnet.terminal_known = true;
}

bool server_echoes(const Session* session) {
    // Only a settled Yes counts; while the option is still being asked for or stopped, this is
    // false. A null or closed session counts as not echoing.
    return session && !session->closed &&
           session->link.telnet.him[telopt::ECHO].state == OptionQ::Yes;
}

void update_typing_echo(Client& client) {
    const Session* s = client.active_session;
    // Either cause is enough. A waiting password prompt hides typing without any server echo, and
    // with no open active session typing is shown.
    const bool hidden = s && !s->closed && (s->password_prompt || server_echoes(s));
    client.switches.input_echo = hidden ? 0 : 1;
    follow_active_session(client);
    lua_note_active_session(client);
}

void telnet_handle_events(Client& client, Session* session,
                          const std::vector<TelnetEvent>& events) {
    for (const TelnetEvent& e : events) {
        // Tested before each event, because a hook run for the previous one may have closed the
        // session. The record itself can still be read then.
        if (session->closed) return;
        // Comes before the test for the active session, so sessions in the background get their
        // out-of-band data too.
        oob_event(client, session, e);
        // Typed text goes to the active session only, so only its server decides the echo.
        if (session != client.active_session) continue;
        // A password prompt still waiting keeps typing hidden after the server stops echoing.
        if (e.kind == TelnetEventKind::ServerEchoOn || e.kind == TelnetEventKind::ServerEchoOff)
            update_typing_echo(client);
    }
}

namespace {

// Takes the layer's answers and sends them. Returns how the send went, without acting on it.
LinkSend send_replies(Session& session) {
    std::string replies;
    // Swapping empties the layer's buffer, so the same answers cannot go out twice and later ones
    // start from an empty string.
    replies.swap(session.link.telnet.replies);
    return link_send_answers(session.link, replies);
}

}  // namespace

void telnet_apply(Client& client, Session* session) {
    // Answers go first: a greeting sent on an event must follow the DO that agreed to it.
    const LinkSend sent = send_replies(*session);
    act_on_send(client, session, sent);
    // After a failed send the events stay in the layer and no hook runs for them.
    if (link_trouble(sent)) return;
    // Out-of-band events run hooks, whose commands may negotiate again: work on a copy.
    std::vector<TelnetEvent> events;
    events.swap(session->link.telnet.events);
    telnet_handle_events(client, session, events);
    // Handling the events may have queued new answers, which would otherwise wait for the next
    // call. A session closed by a hook gets none.
    if (!session->closed) act_on_send(client, session, send_replies(*session));
}

void telnet_report_failure(Client& client, Session* session, std::string_view failure) {
    show_message(client,
                 "#COMPRESSED DATA FROM SESSION '" + session->name + "' IS CORRUPT (" +
                     std::string(failure) + ").",
                 session);
}

void send_window_size_to_sessions(Client& client) {
    const WindowSize size = client.platform.window_size();
    // Every session is told first; one whose server is gone is closed after, as closing it
    // changes the list being walked.
    std::vector<std::pair<Session*, LinkSend>> sent;
    for (const auto& s : client.session_list) {
        // A session may not have been identified yet; it needs its terminal identity before the
        // new size is applied to it.
        if (!s->link.telnet.terminal_known) telnet_identify(client, *s);
        telnet_window_changed(s->link.telnet, size.columns, size.rows);
        sent.emplace_back(s.get(), send_replies(*s));
    }
    // The pointers outlast a close, because close_session moves the record to
    // client.closed_sessions instead of freeing it.
    for (const auto& [session, result] : sent)
        act_on_send(client, session, result);
}

namespace {

const char* state_name(OptionQ q) {
    switch (q) {
        case OptionQ::Yes:
            return "on";
        case OptionQ::WantYes:
            return "asked";
        case OptionQ::WantNo:
            return "stopping";
        // Leaves the switch for the shared return below, which also covers a value that is none of
        // the enumerators.
        case OptionQ::No:
            break;
    }
    return "off";
}

void list_telnet(Client& client, Session* session) {
    const TelnetState& t = session->link.telnet;
    print_line(client,
               std::string("#TELNET NEGOTIATION IS ") + (t.negotiation_on ? "ON" : "OFF") +
                   " FOR SESSION '" + session->name + "'.",
               session);
    const unsigned char shown[] = {telopt::ECHO, telopt::SGA,         telopt::TTYPE,   telopt::EOR,
                                   telopt::NAWS, telopt::NEW_ENVIRON, telopt::CHARSET, telopt::MSDP,
                                   telopt::MSSP, telopt::COMPRESS2,   telopt::GMCP};
    // Each option has a state for either end: `him` is the server's side and `us` the client's,
    // and the two can differ.
    for (unsigned char o : shown) {
        std::string line = "  " + telnet_option_name(o);
        // Sets the column at 14 characters: a four-letter name with its indent takes 6 and gets 8
        // spaces. A longer text would be cut to fit.
        line.resize(14, ' ');
        line += std::string("server: ") + state_name(t.him[o].state) +
                "  client: " + state_name(t.us[o].state);
        print_line(client, line, session);
    }
    print_line(client,
               std::string("  compression: ") + (telnet_compressing(t) ? "on" : "off") +
                   " (streams begun: " + std::to_string(t.compressions) + ")",
               session);
    print_line(client,
               "  bytes received: " + std::to_string(t.bytes_received) +
                   ", after inflation: " + std::to_string(t.bytes_parsed),
               session);
}

}  // namespace

Session* cmd_telnet(Client& client, std::string& args, Session* session, std::string_view) {
    if (!session) {
        show_message(client, "#NO SESSION ACTIVE => NO TELNET.", nullptr);
        show_prompt(client);
        return session;
    }
    std::string word;
    take_argument(client, args, word, false);
    if (word.empty()) {
        // Without an argument the command only reports and changes nothing.
        list_telnet(client, session);
    } else if (word == "on" || word == "off") {
        telnet_set_negotiation(session->link.telnet, word == "on");
        // Sends at once whatever the switch made the layer queue, instead of waiting for the
        // server's next data.
        telnet_apply(client, session);
        // The send or a hook may have closed the session; the confirmation and the prompt are then
        // left out.
        if (session->closed) return session;
        show_message(
            client,
            word == "on" ? "#TELNET NEGOTIATION IS NOW ON." : "#TELNET NEGOTIATION IS NOW OFF.",
            session);
    } else {
        show_message(client, "#TELNET: USE #telnet, #telnet on OR #telnet off.", session);
    }
    show_prompt(client);
    return session;
}

}  // namespace quorle
