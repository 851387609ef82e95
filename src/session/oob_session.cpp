/*
 * Turns the GMCP, MSDP and MSSP events of a session into stored data, and backs the commands that
 * show and send such data. oob_event picks a handler by telnet option; the handler parses the
 * payload, puts the result in the session's store and fires hooks, with the map told of GMCP rooms
 * and MSDP updates before them. Sends and hooks may close the session, so code that goes on using
 * it looks at session->closed first. The module and report lists sit in the client and serve all
 * its sessions, while the store and the MSSP values are kept per session.
 */
#include "session/oob_session.h"

#include <strings.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/status_line.h"
#include "base/client.h"
#include "base/limits.h"
#include "base/screen.h"
#include "capture/capture.h"
#include "interp/data_text.h"
#include "interp/scanner.h"
#include "lua/lua_gmcp.h"
#include "map/mapper.h"
#include "oob/oob_protocol.h"
#include "session/connection.h"
#include "session/session_record.h"
#include "triggers/hooks.h"

namespace quorle {

namespace {

// The store is made when the first data arrives, so a session that never got any has a null
// pointer, which cmd_gmcp allows for. The limits are copied here once; a store that exists already
// keeps the ones it was made with.
OobStore& store_of(Client& client, Session& session) {
    if (!session.oob.store) {
        session.oob.store = std::make_shared<OobStore>();
        session.oob.store->max_names = client.oob.max_names;
        session.oob.store->max_bytes = client.oob.max_bytes;
    }
    return *session.oob.store;
}

// Whole megabytes are shown as such, anything else in bytes: 2097152 gives "2 MB", 1500000 gives
// "1500000 BYTES".
std::string size_text(std::size_t bytes) {
    constexpr std::size_t MB = 1024 * 1024;
    return bytes % MB == 0 ? std::to_string(bytes / MB) + " MB" : std::to_string(bytes) + " BYTES";
}

// Once per session, whichever session is active: from then on, data that does not fit is
// dropped without a word (hooks still fire).
void report_full(Client& client, Session* session) {
    if (session->oob.full_reported) return;
    session->oob.full_reported = true;
    // Callers have just gone through store_of, so the pointer is set.
    const OobStore& store = *session->oob.store;
    print_line(client,
               "#GAME DATA FROM '" + session->name + "' IS FULL: AT MOST " +
                   std::to_string(store.max_names) + " NAMES AND " + size_text(store.max_bytes) +
                   " ARE KEPT, THE REST IS DROPPED.",
               nullptr);
}

// One short line, for the active session only, while warnings are on. Nothing else changes.
void warn(Client& client, Session* session, std::string_view protocol, std::string_view why) {
    if (!client.oob.warnings) return;
    print_line(client,
               "#" + std::string(protocol) + " FROM '" + session->name +
                   "' IGNORED: " + std::string(why) + ".",
               session);
}

// Core.Hello goes out before Core.Supports.Set, and the second is skipped when sending the first
// closed the session.
void greet_gmcp(Client& client, Session* session) {
    std::string version = VERSION_TEXT;
    while (!version.empty() && version.back() == ' ')
        version.pop_back();
    OobTree hello = {{"client", "quorle"}, {"version", version}};
    // Made an array from the start, so that an empty module list is still sent as a list.
    OobTree modules = OobTree::array();
    for (const std::string& m : client.oob.gmcp_modules)
        modules.push_back(m);
    send_to_mud(client, gmcp_frame("Core.Hello", oob_text(hello)), session);
    if (session->closed) return;
    send_to_mud(client, gmcp_frame("Core.Supports.Set", oob_text(modules)), session);
}

void on_gmcp(Client& client, Session* session, const std::string& payload) {
    std::string package;
    OobTree value;
    std::string error;
    if (!gmcp_parse(payload, package, value, error)) {
        // Names the package in the warning, cut at the first space and at 40 characters at most.
        // Without a space find gives npos, and the minimum makes that 40; a payload that begins
        // with a space leaves the name empty, and the error then stands alone.
        const std::string name = payload.substr(0, std::min<std::size_t>(payload.find(' '), 40));
        warn(client, session, "GMCP", name.empty() ? error : error + " in " + name);
        return;
    }
    // The capture reads the value here because the store takes it over by move further down.
    capture_gmcp(client, *session, package, value);
    // GMCP package names ignore case.
    const bool room_info = package.size() == 9 && strncasecmp(package.c_str(), "Room.Info", 9) == 0;
    // The map needs the room after the value has been moved into the store, so it gets a copy;
    // other packages are spared that cost. The length test above keeps longer names such as
    // Room.Info.Extra out.
    const OobTree room = room_info ? value : OobTree();
    // Data that did not fit changes nothing the status line could show, so only a stored value
    // refreshes it. The map and the hooks below get the message either way.
    if (!oob_store(store_of(client, *session), package, std::move(value)))
        report_full(client, session);
    else if (session == client.active_session)
        status_refresh(client);
    // Hooks receive the server's own text after the first blank, not the parsed value written out
    // again. A package sent without data gives them an empty view. The view points into the
    // payload, which must outlive the hooks.
    const std::size_t space = payload.find_first_of(" \t\r\n");
    const std::string_view json = space == std::string::npos
                                      ? std::string_view()
                                      : std::string_view(payload).substr(space + 1);
    if (room_info) map_gmcp_room(client, session, room);
    if (session->closed) return;
    fire_hooks(client, session, package, json);
    if (!session->closed) lua_gmcp_received(client, session, package);
}

void on_msdp(Client& client, Session* session, const std::string& payload) {
    OobTree variables;
    std::string error;
    if (!msdp_parse(payload, variables, error)) {
        warn(client, session, "MSDP", error);
        return;
    }
    // The update is merged into the table in place (a copy of the update, for the hooks below):
    // the cost follows the message, not the table.
    if (oob_merge(store_of(client, *session), "MSDP", variables) > 0) report_full(client, session);
    if (session == client.active_session) status_refresh(client);
    map_msdp(client, session, variables);
    if (session->closed) return;
    // The walk goes over the local update, so a hook that changes the store cannot disturb it.
    // Each variable fires its own hook, HEALTH as "MSDP.HEALTH", and the rest are dropped once one
    // of them has closed the session.
    for (auto it = variables.begin(); it != variables.end(); ++it) {
        fire_hooks(client, session, "MSDP." + it.key(), oob_text(it.value()));
        if (session->closed) return;
    }
}

void on_mssp(Client& client, Session* session, const std::string& payload) {
    std::vector<std::pair<std::string, std::string>> values;
    if (!mssp_parse(payload, values)) {
        warn(client, session, "MSSP", "no variable first");
        return;
    }
    // If a name comes twice, the tree keeps its last value while the list keeps both, and
    // mssp_summary takes the first.
    OobTree tree = OobTree::object();
    for (const auto& [name, value] : values)
        tree[name] = value;
    // Moved only after the tree is built from it. The new list replaces the earlier one whole, and
    // it is kept even when the store is full, so #mssp does not depend on the store's limits.
    session->oob.mssp = std::move(values);
    if (!oob_store(store_of(client, *session), "MSSP", std::move(tree)))
        report_full(client, session);
    fire_hooks(client, session, "MSSP", "");
}

}  // namespace

void oob_event(Client& client, Session* session, const TelnetEvent& event) {
    switch (event.kind) {
        case TelnetEventKind::ServerOptionOn:
            if (event.option == telopt::GMCP) {
                // The greeting waits for the option to be on, since the server has to agree to
                // GMCP before any frame of it makes sense. MSDP sends nothing at this point unless
                // variables to report were chosen.
                greet_gmcp(client, session);
            } else if (event.option == telopt::MSDP && !client.oob.msdp_reports.empty()) {
                send_to_mud(client, msdp_report_frame(client.oob.msdp_reports), session);
            }
            break;
        case TelnetEventKind::Subnegotiation:
            if (event.option == telopt::GMCP)
                on_gmcp(client, session, event.payload);
            else if (event.option == telopt::MSDP)
                on_msdp(client, session, event.payload);
            else if (event.option == telopt::MSSP)
                on_mssp(client, session, event.payload);
            break;
        default:
            break;
    }
}

// The order is that of the wanted names, not the server's, and names it did not send are left out:
// UPTIME before NAME, with no PLAYERS, still gives "NAME=..., UPTIME=...".
std::string mssp_summary(const Session& session) {
    std::string out;
    for (const char* wanted : {"NAME", "PLAYERS", "UPTIME"})
        for (const auto& [name, value] : session.oob.mssp)
            if (name == wanted) {
                if (!out.empty()) out += ", ";
                // The server's text, shown as text and colours only.
                out += name + "=" + as_data(value);
                break;
            }
    return out;
}

Session* cmd_gmcp(Client& client, std::string& args, Session* session, std::string_view) {
    std::string path;
    take_argument(client, args, path, true);
    if (!session) {
        print_line(client, "#NO SESSION ACTIVE => NO GAME DATA.", nullptr);
        show_prompt(client);
        return session;
    }
    const OobStore* store = session->oob.store.get();
    std::vector<std::string> lines;
    // A leaf on the line of its name, a tree below it.
    auto show = [&](const std::string& name, const OobTree& value) {
        // An empty object or array has no lines to put below its name, so it is written as a leaf.
        if ((value.is_object() || value.is_array()) && !value.empty()) {
            lines.push_back(name + ":");
            oob_lines(value, lines, 1);
        } else {
            const std::string text = oob_text(value);
            lines.push_back(name + ":" + (text.empty() ? "" : " " + text));
        }
    };
    if (path.empty()) {
        if (store)
            for (const auto& [key, package] : store->packages)
                show(package.name, package.value);
    } else if (const OobTree* value = store ? oob_find(*store, path) : nullptr) {
        show(path, *value);
    }
    // Every value shown adds at least one line, so no lines means that nothing was found.
    if (lines.empty())
        print_line(client,
                   path.empty() ? "#NO GAME DATA FROM THIS SESSION YET."
                                : "#NO GAME DATA AT {" + path + "}.",
                   session);
    // Names and values are the server's text: shown as text and colours only.
    for (const std::string& line : lines)
        print_line(client, as_data(line), session);
    show_prompt(client);
    return session;
}

Session* cmd_gmcpsend(Client& client, std::string& args, Session* session, std::string_view) {
    std::string package;
    std::string json;
    std::string_view rest = args;
    // The package is cut from a view first, and the JSON is read from what remains; args itself is
    // left as it was.
    rest.remove_prefix(take_argument(client, rest, package, false));
    take_argument(client, rest, json, true);
    // A frame holds plain text, whatever text from outside went into it.
    strip_data_marks_in_place(package);
    strip_data_marks_in_place(json);
    if (!session) {
        print_line(client, "#NO SESSION ACTIVE => NOTHING SENT.", nullptr);
        return session;
    }
    if (package.empty()) {
        print_line(client, "#Syntax: #gmcpsend <package> [json]", session);
        return session;
    }
    // Only a finished negotiation counts: while the option is still being asked for, nothing is
    // sent.
    if (session->link.telnet.him[telopt::GMCP].state != OptionQ::Yes) {
        print_line(client, "#GMCP IS NOT ON FOR SESSION '" + session->name + "'.", session);
        return session;
    }
    // The text is parsed as a whole message just to find errors; the result is thrown away and the
    // typed text goes out unchanged. With no JSON the package is sent by itself.
    if (!json.empty()) {
        std::string check_package;
        OobTree check;
        std::string error;
        if (!gmcp_parse(package + " " + json, check_package, check, error)) {
            print_line(client, "#GMCP NOT SENT: " + error + ".", session);
            return session;
        }
    }
    send_to_mud(client, gmcp_frame(package, json), session);
    return session;
}

namespace {

// Words of a list argument: blanks or commas between them ("Char 1, Room 1" keeps the pairs).
std::vector<std::string> split_list(std::string_view text, bool by_comma) {
    std::vector<std::string> out;
    std::string item;
    // Ends an item: blanks before a separator are trimmed and empty items skipped, so "Char 1 ,,
    // Room 1" split by comma gives "Char 1" and "Room 1".
    auto flush = [&] {
        while (!item.empty() && item.back() == ' ')
            item.pop_back();
        if (!item.empty()) out.push_back(item);
        item.clear();
    };
    for (char c : text) {
        if (c == ',' || (!by_comma && c == ' ')) {
            // A blank gets here only when splitting by comma; it is kept inside an item and
            // dropped in front of one.
            flush();
        } else if (!(c == ' ' && item.empty())) {
            item += c;
        }
    }
    flush();
    return out;
}

// The result can be typed back as a list: split_list reads ", " as one separator in both of its
// modes.
std::string join(const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& s : items) {
        if (!out.empty()) out += ", ";
        out += s;
    }
    return out;
}

}  // namespace

Session* cmd_gmcpmodules(Client& client, std::string& args, Session* session, std::string_view) {
    std::string list;
    take_argument(client, args, list, true);
    if (!list.empty()) {
        // The new list replaces the old one rather than adding to it. Sessions where GMCP is not
        // on yet get it from greet_gmcp when it comes on.
        client.oob.gmcp_modules = split_list(list, true);
        // Servers already talking GMCP hear of the new list at once.
        OobTree modules = OobTree::array();
        for (const std::string& m : client.oob.gmcp_modules)
            modules.push_back(m);
        for (auto& s : client.session_list)
            if (!s->closed && s->link.telnet.him[telopt::GMCP].state == OptionQ::Yes)
                send_to_mud(client, gmcp_frame("Core.Supports.Set", oob_text(modules)), s.get());
    }
    print_line(client, "#GMCP MODULES: {" + join(client.oob.gmcp_modules) + "}", nullptr);
    // A failed send above may have closed the very session the command ran in; the caller then
    // goes on with the active one.
    return session && session->closed ? client.active_session : session;
}

Session* cmd_msdpreport(Client& client, std::string& args, Session* session, std::string_view) {
    std::string list;
    take_argument(client, args, list, true);
    if (!list.empty()) {
        // Split at blanks as well as commas, so "HEALTH MANA" is two variables here, where the
        // module list would keep it as one item.
        client.oob.msdp_reports = split_list(list, false);
        for (auto& s : client.session_list)
            if (!s->closed && s->link.telnet.him[telopt::MSDP].state == OptionQ::Yes)
                send_to_mud(client, msdp_report_frame(client.oob.msdp_reports), s.get());
    }
    print_line(client, "#MSDP REPORTS: {" + join(client.oob.msdp_reports) + "}", nullptr);
    return session && session->closed ? client.active_session : session;
}

Session* cmd_mssp(Client& client, std::string& args, Session* session, std::string_view) {
    std::string name;
    take_argument(client, args, name, true);
    // A given name never falls back to the current session: it must match exactly, case included,
    // or the command reports that there is none.
    Session* target = name.empty() ? session : nullptr;
    if (!name.empty())
        for (auto& s : client.session_list)
            if (s->name == name) target = s.get();
    if (!target) {
        print_line(client,
                   name.empty() ? "#NO SESSION ACTIVE => NO MSSP." : "#NO SESSION WITH THAT NAME!",
                   nullptr);
        show_prompt(client);
        return session;
    }
    if (target->oob.mssp.empty()) {
        print_line(client, "#NO MSSP FROM SESSION '" + target->name + "'.", nullptr);
    } else {
        print_line(client, "#MSSP OF SESSION '" + target->name + "':", nullptr);
        for (const auto& [key, value] : target->oob.mssp) {
            std::string line = "  " + key;
            // Names are padded to 20 characters, indent included, so the values line up; a longer
            // name is kept whole and pushes its value to the right. The padding comes before
            // as_data, so it counts the name as the server sent it.
            if (line.size() < 20) line.resize(20, ' ');
            print_line(client, as_data(line) + " " + as_data(value), nullptr);
        }
    }
    show_prompt(client);
    return session;
}

Session* cmd_oobwarn(Client& client, std::string&, Session* session, std::string_view) {
    // Switches only the lines that warn prints. Malformed data is dropped in both settings, and
    // the notice of a full store does not depend on it.
    client.oob.warnings = !client.oob.warnings;
    print_line(client,
               client.oob.warnings ? "#OK. MALFORMED GAME DATA IS NOW REPORTED."
                                   : "#OK. MALFORMED GAME DATA IS NOW IGNORED QUIETLY.",
               nullptr);
    return session;
}

}  // namespace quorle
