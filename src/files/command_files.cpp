// Command files: #read runs a file line by line as typed input; #write and #writesession save the
// definitions as lines that #read turns back into the same definitions.
#include "files/command_files.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "app/bindings.h"
#include "base/client.h"
#include "base/limits.h"
#include "base/screen.h"
#include "charset/charset.h"
#include "files/file_access.h"
#include "files/line_reader.h"
#include "files/timers.h"
#include "interp/command_run.h"
#include "interp/data_text.h"
#include "interp/parser.h"
#include "interp/scanner.h"
#include "map/mapper.h"
#include "session/session.h"
#include "session/session_record.h"
#include "triggers/hooks.h"
#include "triggers/lists.h"
#include "triggers/trigger_set.h"

namespace quorle {

namespace {

constexpr char OPEN_ERROR[] = "#ERROR - COULDN'T OPEN THAT FILE.";

const char* read_error(TextFileProblem problem) {
    switch (problem) {
        case TextFileProblem::directory:
            return "#ERROR - THAT IS A DIRECTORY, NOT A FILE.";
        case TextFileProblem::not_regular:
            return "#ERROR - THAT IS NOT A REGULAR FILE.";
        case TextFileProblem::too_large:
            return "#ERROR - THAT FILE IS OVER 16 MB.";
        default:
            return OPEN_ERROR;
    }
}

bool is_punctuation(unsigned char c) {
    return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
           (c >= 0x7B && c <= 0x7E);
}

// The counts #read reports, in the order it reports them; it starts each again.
struct LoadedCount {
    const char* what;
    MessageKind kind;
};
constexpr LoadedCount LOADED_COUNTS[] = {
    {"ALIASES", MSG_ALIASES},          {"ACTIONS", MSG_ACTIONS},
    {"ANTISUBS", MSG_ANTISUBSTITUTES}, {"SUBSTITUTES", MSG_SUBSTITUTES},
    {"VARIABLES", MSG_VARIABLES},      {"HIGHLIGHTS", MSG_HIGHLIGHTS},
};

void show_loaded_counts(Client& client, Session* session) {
    for (const LoadedCount& c : LOADED_COUNTS) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "#OK. %d %s LOADED.", client.defaults.counts[c.kind],
                      c.what);
        print_line(client, buf, session);
    }
}

// A message naming a definition that was left out; long names are shortened so the message
// stays one screen line.
std::string too_long_message(std::string_view kind, std::string_view first) {
    constexpr std::size_t shown = 40;
    std::string name(first.substr(0, shown));
    if (first.size() > shown) name += "...";
    return "#NOT WRITTEN, LINE TOO LONG: " + std::string(kind) + " {" + name + "}";
}

struct Writer {
    Client& client;
    std::FILE* file;
    // Shown once the lists have been walked: a message can fire actions that change them.
    std::vector<std::string> left_out;

    void write(std::string_view kind, std::string_view first, std::string_view second,
               std::string_view third) {
        std::string line = format_definition_line(client, kind, first, second, third);
        // The reader takes at most MAX_TEXT characters as one line; a longer one would come back
        // as pieces that are not the definition.
        if (line.size() - 1 > MAX_TEXT) {
            left_out.push_back(too_long_message(kind, first));
            return;
        }
        std::fwrite(line.data(), 1, line.size(), file);
    }
};

// How a kind of definition is written back: which texts fill the command's arguments.
enum class WrittenForm { PAIR, WITH_PRIORITY, COLOUR_FIRST, PATTERN_IN_SESSION, NOT_IN_SESSION };
struct WrittenKind {
    const char* word;
    TriggerList TriggerSet::*list;
    WrittenForm form;
};
// In the order a file lists them.
constexpr WrittenKind WRITTEN_KINDS[] = {
    {"alias", &TriggerSet::aliases, WrittenForm::PAIR},
    {"action", &TriggerSet::actions, WrittenForm::WITH_PRIORITY},
    {"antisubstitute", &TriggerSet::antisubstitutes, WrittenForm::PATTERN_IN_SESSION},
    {"substitute", &TriggerSet::substitutes, WrittenForm::PAIR},
    {"variable", &TriggerSet::variables, WrittenForm::PAIR},
    {"highlight", &TriggerSet::highlights, WrittenForm::COLOUR_FIRST},
    {"pathdir", &TriggerSet::pathdirs, WrittenForm::NOT_IN_SESSION},
    {"hook", &TriggerSet::hooks, WrittenForm::WITH_PRIORITY},
};

void write_entry(Writer& w, const WrittenKind& kind, const ListNode& n, bool session_form) {
    switch (kind.form) {
        case WrittenForm::WITH_PRIORITY:
            return w.write(kind.word, n.left, n.right, n.priority);
        case WrittenForm::COLOUR_FIRST:
            return w.write(kind.word, n.right, n.left, "");
        case WrittenForm::PATTERN_IN_SESSION:
            return w.write(kind.word, n.left, session_form ? std::string_view() : n.right, "");
        default:
            return w.write(kind.word, n.left, n.right, "");
    }
}

// Writes the definitions of `lists_session` (the common lists when none). With `only_own`,
// entries whose left text also stands in the common list of the same kind are left out.
// `session_form` writes antisubstitutes with their pattern alone and leaves out pathdirs.
void write_definitions(Writer& w, Session* lists_session, bool only_own, bool session_form) {
    Client& client = w.client;
    const TriggerSet& lists = triggers_of(client, lists_session);
    for (const WrittenKind& kind : WRITTEN_KINDS) {
        if (session_form && kind.form == WrittenForm::NOT_IN_SESSION) continue;
        const TriggerList& common = client.defaults.*kind.list;
        for (const ListNode& n : (lists.*kind.list).entries)
            if (!only_own || list_find_exact(common, n.left) < 0)
                write_entry(w, kind, n, session_form);
    }
    // Timers and the mapper's settings belong to a session alone. A delay is written with the time
    // it has left, so that reading the file sets it again for what remained.
    if (lists_session) {
        const std::int64_t now = client.platform.monotonic_ms();
        for (const Timer& t : lists_session->timers) {
            const std::int64_t ms =
                t.period_ms > 0 ? t.period_ms : std::max<std::int64_t>(t.due_ms - now, 1);
            w.write(t.period_ms > 0 ? "timer" : "delay", t.name, seconds_text(ms), t.commands);
        }
        for (const auto& [command, value] : map_settings_commands(*lists_session))
            w.write(command, value, "", "");
    }
    // Key bindings and the status line belong to the client, not to a session: every file
    // carries them.
    for (const auto& [code, command] : client.editor.bindings)
        w.write("bind", key_name(code), command, "");
    // A server that does not speak UTF-8: read back in a session it sets that session's
    // charset, read without one it sets the default of the sessions opened after it.
    const std::string& charset =
        lists_session ? lists_session->link.charset.name : client.new_sessions.charset;
    if (!is_utf8_name(charset)) w.write("charset", charset, "", "");
    if (!client.status.template_text.empty())
        w.write("status", client.status.template_text, "", "");
    // Panes belong to the screen, as the status line does. The rows and the place are a number
    // and a word, so they go as one argument with the brace pair between them; so do the
    // templates after the source.
    for (const Pane& p : client.panes.panes) {
        std::string source = p.source;
        for (const std::string& t : p.templates)
            source += "} {" + t;
        w.write("pane", p.name, std::to_string(p.rows) + "} {" + (p.top ? "top" : "bottom"),
                source);
    }
    if (!client.capture.gmcp_buffer.empty())
        w.write("capture", "gmcp", client.capture.gmcp_buffer, "");
    for (const std::string& name : client.capture.notices)
        w.write("buffer", name, "notice", "on");
}

Session* write_file(Client& client, std::string& args, Session* session, bool session_form) {
    std::string path;
    take_argument(client, args, path, true);
    strip_data_marks_in_place(path);
    std::FILE* file = create_private_file(path);
    if (!file) {
        show_message(client, OPEN_ERROR, session);
        show_prompt(client);
        return session;
    }
    Writer writer{client, file, {}};
    write_definitions(writer, session, session_form && session != nullptr, session_form);
    std::fclose(file);
    for (const std::string& message : writer.left_out)
        show_message(client, message, session);
    show_message(client, "#COMMANDO-FILE WRITTEN.", session);
    return session;
}

}  // namespace

Session* read_command_file(Client& client, const std::string& path, Session* session) {
    TextFileProblem problem = TextFileProblem::none;
    std::FILE* file = open_text_file(path, problem);
    if (!file) {
        show_message(client, read_error(problem), session);
        show_prompt(client);
        return session;
    }
    // The whole file is one run of commands: Ctrl-C or the budget stops what is left of it.
    CommandRun run(client);
    const bool quiet = client.switches.verbose_start == 0;
    if (quiet) client.switches.output_enabled = 0;
    for (const LoadedCount& c : LOADED_COUNTS)
        client.defaults.counts[c.kind] = 0;

    LineReader reader(file, MAX_TEXT, MAX_READ_FILE_BYTES);
    std::string line;
    bool first = true;
    while (!client.interp.run_stopped && reader.next(line)) {
        if (first) {
            // The first line may name the command character the file was written with; its
            // message shows even in a quiet read.
            first = false;
            client.switches.output_enabled = 1;
            set_command_char(client, line + "\n");
            if (quiet) client.switches.output_enabled = 0;
        }
        session = run_input_line(client, line, session);
        // A line that closed the current session leaves the rest of the file to the active one.
        if (session && session->closed) session = client.active_session;
    }
    if (quiet) {
        client.switches.output_enabled = 1;
        show_loaded_counts(client, session);
    }
    std::fclose(file);
    show_prompt(client);
    return session;
}

std::string format_definition_line(Client& client, std::string_view kind, std::string_view first,
                                   std::string_view second, std::string_view third) {
    std::string line;
    line.reserve(kind.size() + first.size() + second.size() + third.size() + 12);
    line += client.switches.command_char;
    line += kind;
    line += " {";
    line += first;
    line += '}';
    if (!second.empty()) {
        line += " {";
        line += second;
        line += '}';
    }
    if (!third.empty()) {
        line += " {";
        line += third;
        line += '}';
    }
    line += '\n';
    return line;
}

void set_command_char(Client& client, std::string_view argument) {
    std::string arg;
    take_argument(client, argument, arg, true);
    const unsigned char c = arg.empty() ? 0 : static_cast<unsigned char>(arg[0]);
    if (is_punctuation(c)) {
        client.switches.command_char = static_cast<char>(c);
        std::string message = "#OK. QUORLE-CHAR is now {";
        message += static_cast<char>(c);
        message += "}\n";
        print_line(client, message, nullptr);
    } else {
        print_line(client, "#SPECIFY A PROPER QUORLE-CHAR! SOMETHING LIKE # OR /!", nullptr);
    }
}

Session* cmd_read(Client& client, std::string& args, Session* session, std::string_view) {
    std::string path;
    take_argument(client, args, path, true);
    strip_data_marks_in_place(path);
    return read_command_file(client, path, session);
}

Session* cmd_write(Client& client, std::string& args, Session* session, std::string_view) {
    return write_file(client, args, session, false);
}

Session* cmd_writesession(Client& client, std::string& args, Session* session, std::string_view) {
    return write_file(client, args, session, true);
}

Session* cmd_char(Client& client, std::string& args, Session* session, std::string_view) {
    set_command_char(client, args);
    return session;
}

}  // namespace quorle
