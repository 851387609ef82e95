#include "session/session.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <vector>

#include "app/shutdown.h"
#include "base/client.h"
#include "base/screen.h"
#include "base/wake.h"
#include "files/logging.h"
#include "interp/data_text.h"
#include "interp/parser.h"
#include "interp/scanner.h"
#include "lua/lua_events.h"
#include "replay/record.h"
#include "session/connection.h"
#include "session/oob_session.h"
#include "session/session_record.h"
#include "session/telnet_session.h"
#include "session/transport.h"

namespace quorle {

namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

Session* open_session(Client& client, std::string_view name, std::string_view address,
                      Session* current) {
    std::size_t pos = 0;
    while (pos < address.size() && is_space(address[pos]))
        ++pos;
    if (pos == address.size()) {
        show_message(client, "#HEY! SPECIFY AN ADDRESS WILL YOU?", current);
        return current;
    }
    std::size_t host_end = pos;
    while (host_end < address.size() && !is_space(address[host_end]))
        ++host_end;
    std::string_view host = address.substr(pos, host_end - pos);
    std::size_t port_start = host_end;
    while (port_start < address.size() && is_space(address[port_start]))
        ++port_start;
    std::string_view port = address.substr(port_start);
    if (port.empty()) {
        show_message(client, "#HEY! SPECIFY A PORT NUMBER WILL YOU?", current);
        return current;
    }

    const TransportRequest transport = parse_transport(port);
    if (!transport.unknown.empty()) {
        show_message(client,
                     "#UNKNOWN WORD {" + transport.unknown +
                         "} AFTER THE PORT: ONLY tls MAY FOLLOW IT. NO SESSION OPENED.",
                     current);
        show_prompt(client);
        return current;
    }
    if (transport.malformed) {
        show_message(client,
                     "#TLS WANTS NOTHING OR A SHA-256 FINGERPRINT: 64 HEX DIGITS, COLONS OPTIONAL.",
                     current);
        show_prompt(client);
        return current;
    }

    ConnectStart started = connect_to_server(client, host, port, current);
    const int fd = started.socket;
    if (fd == 0) return current;

    // A connect still under way: the session exists meanwhile and takes what is typed, which
    // goes out once connected (TLS then begins) and is dropped should the connect fail.
    if (started.pending) {
        PendingConnect& pending = *started.pending;
        pending.tls = transport.tls;
        pending.pin = transport.pin;
        pending.host = host;
        pending.port = port;
        if (current) pending.previous = current->name;
        Session* created = add_session(client, name, address, fd);
        created->connecting = std::move(started.pending);
        created->link.connecting = true;
        return created;
    }

    TlsStatePtr tls;
    if (transport.tls) {
        tls = begin_tls(client, fd, name, host, port, transport.pin, current);
        if (!tls) {
            ::close(fd);
            return current;
        }
    }
    Session* created = add_session(client, name, address, fd);
    created->link.tls = std::move(tls);
    return created;
}

Session* add_session(Client& client, std::string_view name, std::string_view address, int socket) {
    auto session = std::make_unique<Session>();
    session->name = name;
    session->address = address;
    // A new session starts from the common lists.
    for (const SortedListSlot& slot : SORTED_LISTS)
        session->triggers.*slot.list = list_copy(client.defaults.*slot.list, slot.order);
    session->link.socket = socket;
    if (!link_set_charset(session->link, client.new_sessions.charset))
        link_set_charset(session->link, DEFAULT_CHARSET);
    session->terminal.raw = client.new_sessions.terminal_raw;
    session->reconnect.connected_at = reconnect_now(client);

    Session* created = session.get();
    client.session_list.push_front(std::move(session));
    client.active_session = created;
    update_typing_echo(client);
    // The network loop may be sleeping with no session to wait on; bring it back at once.
    wake_network_loop(client);
    start_armed_recording(client, *created);
    lua_session_event(client, "connected", created);
    return created;
}

void close_session(Client& client, Session* session, bool announce) {
    if (!session || session->closed) return;
    // Only a session that was open is remembered; what it had goes with it, for a reconnect. A
    // log is kept open only when the server dropped the line: #zap ends it.
    std::shared_ptr<SessionCarry> carry =
        announce ? take_carry(client, *session, !session->reconnect.closed_by_player) : nullptr;
    kill_session_lists(client, session, true);
    for (std::string& line : session->history)
        std::string().swap(line);

    std::unique_ptr<Session> owned;
    for (auto it = client.session_list.begin(); it != client.session_list.end(); ++it) {
        if (it->get() == session) {
            owned = std::move(*it);
            client.session_list.erase(it);
            break;
        }
    }
    // Marked before the message: the message runs no actions of its own session, but anything
    // it triggers must already see the session as gone.
    session->closed = true;
    // A server that hid typing by echoing, or by a password prompt, takes that with it.
    if (session == client.active_session) update_typing_echo(client);

    if (announce) {
        std::string died = "#SESSION '" + session->name + "' DIED.";
        // The caller makes the newest remaining session active; its missed lines follow this
        // line, which says whose they are.
        if (session == client.active_session && !client.session_list.empty())
            died += " SESSION '" + client.session_list.front()->name + "' IS ACTIVE NOW.";
        show_message(client, died, nullptr);
    }
    // Only a session that was open can be opened again.
    if (announce) remember_closed_session(client, *session, std::move(carry));

    drop_queued_output(*session);
    end_transport(*session);
    // A connect that failed for good left no socket to close.
    if (session->link.socket >= 0 && ::close(session->link.socket) == -1 && errno != EINTR)
        fatal_error(client, "close in cleanup");
    session->link.socket = -1;
    close_log(session);
    stop_recording(client, *session, announce);
    // Callers up the stack may still hold the record; it is freed when the client reaps.
    if (owned) client.closed_sessions.push_back(std::move(owned));
    if (announce) lua_session_event(client, "disconnected", session);
}

Session* activate_next_session(Client& client) {
    Session* next = client.session_list.empty() ? nullptr : client.session_list.front().get();
    client.active_session = next;
    update_typing_echo(client);
    if (next)
        show_message(client, "#SESSION '" + next->name + "' ACTIVATED.", nullptr);
    else
        show_message(client, "#THERE'S NO ACTIVE SESSION NOW.", nullptr);
    show_prompt(client);
    return next;
}

void show_session_line(Client& client, Session* session) {
    std::string line = session->name;
    if (line.size() < 10) line.append(10 - line.size(), ' ');
    line += session->address;
    if (is_connecting(*session)) line += " (connecting)";
    if (is_tls(*session)) line += " (tls)";
    if (!session->link.charset.passthrough) line += " (" + session->link.charset.name + ")";
    if (session == client.active_session) line += " (active)";
    if (session->snooped) line += " (snooped)";
    if (session->log.file) line += " (logging)";
    print_line(client, line, nullptr);
    // Under a TLS session's line: the protocol, the cipher and the certificate it runs with.
    if (is_tls(*session))
        print_line(client, std::string(10, ' ') + transport_details(*session), nullptr);
    // What the server says of itself (MSSP), when it said anything.
    if (const std::string mssp = mssp_summary(*session); !mssp.empty())
        print_line(client, std::string(10, ' ') + "MSSP: " + mssp, nullptr);
    show_prompt(client);
}

Session* find_session(Client& client, std::string_view name) {
    for (auto& s : client.session_list)
        if (s->name == name) return s.get();
    return nullptr;
}

Session* cmd_session(Client& client, std::string& args, Session* session, std::string_view) {
    std::string name;
    std::string address;
    std::size_t pos = take_argument(client, args, name, false);
    take_argument(client, std::string_view(args).substr(pos), address, true);
    // A name and an address are plain words, whatever text from outside made them.
    strip_data_marks_in_place(name);
    strip_data_marks_in_place(address);

    if (name.empty()) {
        show_message(client, "#THESE SESSIONS HAS BEEN DEFINED:", session);
        for (auto& s : client.session_list)
            show_session_line(client, s.get());
        show_prompt(client);
        return session;
    }
    Session* existing = find_session(client, name);
    if (address.empty()) {
        if (existing) {
            show_session_line(client, existing);
        } else {
            show_message(client, "#THAT SESSION IS NOT DEFINED.", session);
            show_prompt(client);
        }
        return session;
    }
    if (existing) {
        show_message(client, "#THERE'S A SESSION WITH THAT NAME ALREADY.", session);
        show_prompt(client);
        return session;
    }
    Session* opened = open_session(client, name, address, session);
    // A new session starts from the common lists; the closed one of that name, and any log kept
    // open for it, goes.
    if (opened && opened != session && opened->name == name) forget_closed_session(client, name);
    return opened;
}

Session* cmd_snoop(Client& client, std::string& args, Session* session, std::string_view) {
    if (!session) {
        show_message(client, "#NO SESSION ACTIVE => NO SNOOPING", nullptr);
        return session;
    }
    std::string name;
    take_argument(client, args, name, true);
    Session* target = session;
    if (!name.empty()) {
        target = find_session(client, name);
        if (!target) {
            show_message(client, "#NO SESSION WITH THAT NAME!", session);
            return session;
        }
    }
    if (target->snooped) {
        target->snooped = 0;
        show_message(client, "#UNSNOOPING SESSION '" + target->name + "'", session);
    } else {
        target->snooped = 1;
        show_message(client, "#SNOOPING SESSION '" + target->name + "'", session);
    }
    return session;
}

Session* cmd_all(Client& client, std::string& args, Session* session, std::string_view) {
    if (client.session_list.empty()) {
        show_message(client, "BUT THERE ISN'T ANY SESSION AT ALL!", session);
        return session;
    }
    std::string text;
    take_argument(client, args, text, true);
    // The sessions open now, newest first; the text may open or close sessions on the way.
    std::vector<Session*> targets;
    for (auto& s : client.session_list)
        targets.push_back(s.get());
    for (Session* s : targets)
        if (!s->closed) run_input_line(client, text, s);
    if (session && session->closed) return client.active_session;
    return session;
}

Session* cmd_zap(Client& client, std::string&, Session* session, std::string_view) {
    show_message(client, "#ZZZZZZZAAAAAAAAPPPP!!!!!!!!! LET'S GET OUTTA HERE!!!!!!!!", session);
    if (!session) end_client(client);
    // An action fired by the message may already have closed the session.
    session->reconnect.closed_by_player = true;
    if (!session->closed) close_session(client, session);
    return activate_next_session(client);
}

}  // namespace quorle
