/*
 * Keeps a trail of moves for a session, so that it can be listed, walked back step by step,
 * shortened or turned into an alias. A word given to record_move is looked up among the pathdirs,
 * and a hit appends the direction with its way back to the session's path list. The counter
 * path_moves travels beside that list, and both must be non-empty before a step can be returned or
 * forgotten. Showing a message or running input can change the path or close the session, which
 * decides the order of many steps here.
 */
#include "triggers/paths.h"

#include <string>
#include <vector>

#include "base/client.h"
#include "base/screen.h"
#include "interp/parser.h"
#include "interp/scanner.h"
#include "session/session.h"
#include "triggers/lists.h"

namespace quorle {

namespace {

constexpr std::size_t PATH_LINE_WIDTH = 70;
constexpr std::string_view PATH_PREFIX = "#Path:  ";

// The emptiness check matters after a return command, which may already have cleared the list.
void drop_last_move(Session* session) {
    TriggerList& path = session->triggers.path;
    if (!path.entries.empty()) list_delete(path, list_count(path) - 1);
}

}  // namespace

// A word that is not exactly a defined pathdir leaves the path alone, so ordinary commands can
// pass through here.
void record_move(Client& client, std::string_view word, Session* session) {
    if (!client.switches.path_recording || !session) return;
    const int found = list_find_exact(session->triggers.pathdirs, word);
    if (found < 0) return;
    const ListNode& dir = session->triggers.pathdirs.entries[static_cast<std::size_t>(found)];
    // At capacity the oldest move makes room and the counter stays put, so the path keeps its
    // latest PATH_CAPACITY moves.
    if (session->path_moves < PATH_CAPACITY)
        ++session->path_moves;
    else
        list_delete(session->triggers.path, 0);
    list_append(session->triggers.path, dir.left, dir.right, "0");
}

Session* cmd_pathdir(Client& client, std::string& args, Session* session, std::string_view) {
    std::string direction;
    std::string back;
    std::string_view rest = args;
    rest.remove_prefix(take_argument(client, rest, direction, false));
    take_argument(client, rest, back, true);

    TriggerList& pathdirs = triggers_of(client, session).pathdirs;
    const bool messages = client.switches.message_flags[MSG_PATHDIRS] != 0;
    if (direction.empty()) {
        print_line(client, "#These PATHDIRS have been defined:", session);
        list_show(client, pathdirs);
        show_prompt(client);
    } else if (back.empty()) {
        int found = list_find_match(pathdirs, LIST_HEAD, direction);
        if (found >= 0) {
            // Each search resumes from the last hit, so a pattern that fits several directions
            // shows them all.
            for (; found >= 0; found = list_find_match(pathdirs, found, direction))
                show_entry(client, pathdirs.entries[static_cast<std::size_t>(found)]);
            show_prompt(client);
        } else if (messages) {
            print_line(client, "#That PATHDIR is not defined.", nullptr);
        }
    } else {
        // The entry with exactly this direction goes first, so defining it again replaces its way
        // back.
        list_delete(pathdirs, list_find_exact(pathdirs, direction));
        list_insert(pathdirs, direction, back, "0", ListOrder::ALPHABETICAL);
        if (messages)
            print_line(
                client,
                "#Ok.  {" + direction + "} is marked in #path. {" + back + "} is it's #return.",
                nullptr);
        ++client.defaults.counts[MSG_PATHDIRS];
    }
    return session;
}

Session* cmd_mark(Client& client, std::string&, Session* session, std::string_view) {
    if (!session) {
        show_message(client, "#No session active => NO PATH!", nullptr);
        return session;
    }
    // List and counter are reset together, before the message can let actions run.
    list_kill(session->triggers.path);
    session->path_moves = 0;
    show_message(client, "#Beginning of path marked.", session);
    return session;
}

Session* cmd_map(Client& client, std::string& args, Session* session, std::string_view) {
    std::string move;
    take_argument(client, args, move, true);
    if (!session) {
        print_line(client, "No session active => NO PATH!", nullptr);
        return session;
    }
    // The move is only noted, not run, and it still needs a matching pathdir and recording
    // switched on.
    record_move(client, move, session);
    return session;
}

Session* cmd_path(Client& client, std::string&, Session* session, std::string_view) {
    if (!session) {
        show_message(client, "No session active => NO PATH!", nullptr);
        return session;
    }
    // The lines are built first: show_message lets actions run, and they may change the path.
    std::vector<std::string> lines;
    std::string line(PATH_PREFIX);
    std::size_t width = 0;
    for (const ListNode& move : session->triggers.path.entries) {
        // The width counts each move with its space but not the prefix. One-letter moves take 2
        // each, so 35 fill a line: the 35th passes as 68 + 1, the 36th breaks as 70 + 1 > 70.
        if (width + move.left.size() > PATH_LINE_WIDTH) {
            lines.push_back(std::move(line));
            line = PATH_PREFIX;
            width = 0;
        }
        line += move.left;
        line += ' ';
        width += move.left.size() + 1;
    }
    lines.push_back(std::move(line));
    for (const std::string& text : lines) {
        // An action set off by the line before may have closed the session.
        if (session->closed) break;
        show_message(client, text, session);
    }
    return session;
}

Session* cmd_return(Client& client, std::string&, Session* session, std::string_view) {
    if (!session) {
        show_message(client, "#No session active => NO PATH!", nullptr);
        return session;
    }
    if (session->path_moves == 0 || session->triggers.path.entries.empty()) {
        show_message(client, "#No place to return from!", session);
        return session;
    }
    --session->path_moves;
    // A copy is needed, since the command run below may remove the very entry that holds the text.
    const std::string back = session->triggers.path.entries.back().right;
    // With recording off, the step back is not itself added to the path.
    client.switches.path_recording = 0;
    Session* after = run_input_line(client, back, session);
    client.switches.path_recording = 1;
    // The return command may have closed the session (#zap) or cleared its path (#killall).
    if (session->closed) return after;
    drop_last_move(session);
    // If the command emptied the path, the counter must follow: from 5 moves it stands at 4 here,
    // the list holds 0, and it becomes 0. Normally both are 4 and nothing changes.
    if (session->path_moves > list_count(session->triggers.path))
        session->path_moves = list_count(session->triggers.path);
    return session;
}

Session* cmd_unpath(Client& client, std::string&, Session* session, std::string_view) {
    if (!session) {
        show_message(client, "#No session active => NO PATH!", nullptr);
        return session;
    }
    if (session->path_moves == 0 || session->triggers.path.entries.empty()) {
        show_message(client, "#No move to forget!", session);
        return session;
    }
    --session->path_moves;
    drop_last_move(session);
    show_message(client, "#Ok.  Forgot that move.", session);
    return session;
}

// Builds an alias definition from the moves and runs it as input. With # as the command character,
// the name home and the moves n and e, the text is #alias {home} {n;e}.
Session* cmd_savepath(Client& client, std::string& args, Session* session, std::string_view) {
    std::string name;
    take_argument(client, args, name, true);
    if (!session) {
        print_line(client, "No session active => NO PATH TO SAVE!", nullptr);
        return session;
    }
    if (name.empty() || session->path_moves == 0) {
        show_message(client, "#Error: no alias for savepath or no path", session);
        return session;
    }
    std::string text;
    text += client.switches.command_char;
    text += "alias {" + name + "} {";
    bool first = true;
    bool full = false;
    for (const ListNode& move : session->triggers.path.entries) {
        // Moves after the first also need room for their semicolon.
        const std::size_t needed = move.left.size() + (first ? 0 : 1);
        // One place stays free for the closing brace.
        if (text.size() + needed + 1 > MAX_TEXT) {
            full = true;
            break;
        }
        if (!first) text += ';';
        text += move.left;
        first = false;
    }
    if (text.size() + 1 > MAX_TEXT) {
        // Even the name does not leave room for the closing brace.
        full = true;
        // Cutting to one below the limit lets the brace bring the text to exactly MAX_TEXT.
        text.resize(MAX_TEXT - 1);
    }
    text += '}';
    // A path that did not fit is still saved with the moves that did, unless the message led to
    // the session closing.
    if (full) {
        show_message(client, "#Error - buffer  too small to contain alias", session);
        if (session->closed) return session;
    }
    run_input_line(client, text, session);
    return session;
}

}  // namespace quorle
