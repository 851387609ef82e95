// The command table in the order of abbreviation matching: an abbreviation means the earliest
// command it abbreviates, so the order is part of the language.
#include "app/bindings.h"
#include "app/layout.h"
#include "app/panes.h"
#include "app/shutdown.h"
#include "app/status_line.h"
#include "base/screen.h"
#include "capture/capture.h"
#include "detach/detach.h"
#include "files/command_files.h"
#include "files/completion.h"
#include "files/help.h"
#include "files/history.h"
#include "files/logging.h"
#include "files/small_commands.h"
#include "files/ticker.h"
#include "files/timers.h"
#include "interp/expression.h"
#include "interp/parser.h"
#include "interp/speedwalk.h"
#include "interp/switches.h"
#include "interp/variables.h"
#include "lab/lab.h"
#include "lua/lua_command.h"
#include "map/mapper_command.h"
#include "reader/reader.h"
#include "replay/record.h"
#include "replay/replay.h"
#include "scrollback/search.h"
#include "session/charset_command.h"
#include "session/oob_session.h"
#include "session/reconnect.h"
#include "session/session.h"
#include "session/telnet_session.h"
#include "session/terminal_command.h"
#include "triggers/actions.h"
#include "triggers/aliases.h"
#include "triggers/highlights.h"
#include "triggers/hooks.h"
#include "triggers/lists.h"
#include "triggers/paths.h"
#include "triggers/substitutes.h"

namespace quorle {

namespace {

// Pairs each command word, written without its leading #, with the handler that runs it; the
// accessors below hand the rows out in this order. With the earliest match winning, "ti" means
// tick although timer also fits, and "tim" is needed to reach timer. A word that begins another
// stands ahead of it, as tick does before tickoff and map before mapper, or the short word would
// be taken for the longer one. A row put in the middle can take over abbreviations that players
// already use, while one at the end leaves them alone. Any added row must also be counted in the
// static_assert.
constexpr CommandEntry COMMANDS[] = {
    {"action", cmd_action},
    {"alias", cmd_alias},
    {"all", cmd_all},
    {"antisubstitute", cmd_antisubstitute},
    {"bell", cmd_bell},
    {"boss", cmd_boss},
    {"char", cmd_char},
    {"cr", cmd_cr},
    {"echo", cmd_echo},
    {"end", cmd_end},
    {"help", cmd_help},
    {"highlight", cmd_highlight},
    {"history", cmd_history},
    {"if", cmd_if},
    {"ignore", cmd_ignore},
    {"info", cmd_info},
    {"killall", cmd_killall},
    {"log", cmd_log},
    {"loop", cmd_loop},
    {"nop", cmd_nop},
    {"map", cmd_map},
    {"math", cmd_math},
    {"mark", cmd_mark},
    {"message", cmd_message},
    {"path", cmd_path},
    {"pathdir", cmd_pathdir},
    {"presub", cmd_presub},
    {"redraw", cmd_redraw},
    {"retab", cmd_retab},
    {"return", cmd_return},
    {"read", cmd_read},
    {"savepath", cmd_savepath},
    {"session", cmd_session},
    {"showme", cmd_showme},
    {"snoop", cmd_snoop},
    {"speedwalk", cmd_speedwalk},
    {"split", cmd_split},
    {"tablist", cmd_tablist},
    {"tabadd", cmd_tabadd},
    {"tabdelete", cmd_tabdelete},
    {"textin", cmd_textin},
    {"unsplit", cmd_unsplit},
    {"substitute", cmd_substitute},
    {"gag", cmd_gag},
    {"system", cmd_system},
    {"tick", cmd_tick},
    {"tickoff", cmd_tickoff},
    {"tickon", cmd_tickon},
    {"tickset", cmd_tickset},
    {"ticksize", cmd_ticksize},
    {"tolower", cmd_tolower},
    {"togglesubs", cmd_togglesubs},
    {"toupper", cmd_toupper},
    {"unaction", cmd_unaction},
    {"unalias", cmd_unalias},
    {"unantisubstitute", cmd_unantisubstitute},
    {"unhighlight", cmd_unhighlight},
    {"unsubstitute", cmd_unsubstitute},
    {"ungag", cmd_unsubstitute},
    {"unpath", cmd_unpath},
    {"variable", cmd_variable},
    {"version", cmd_version},
    {"unvariable", cmd_unvariable},
    {"wizlist", cmd_wizlist},
    {"write", cmd_write},
    {"writesession", cmd_writesession},
    {"zap", cmd_zap},
    {"telnet", cmd_telnet},
    {"bind", cmd_bind},
    {"unbind", cmd_unbind},
    {"charset", cmd_charset},
    {"reconnect", cmd_reconnect},
    {"autoreconnect", cmd_autoreconnect},
    {"gmcp", cmd_gmcp},
    {"gmcpsend", cmd_gmcpsend},
    {"gmcpmodules", cmd_gmcpmodules},
    {"msdpreport", cmd_msdpreport},
    {"mssp", cmd_mssp},
    {"hook", cmd_hook},
    {"unhook", cmd_unhook},
    {"status", cmd_status},
    {"unstatus", cmd_unstatus},
    {"oobwarn", cmd_oobwarn},
    {"search", cmd_search},
    {"scrollback", cmd_scrollback},
    {"terminal", cmd_terminal},
    {"delay", cmd_delay},
    {"timer", cmd_timer},
    {"untimer", cmd_untimer},
    {"lua", cmd_lua},
    {"luafile", cmd_luafile},
    {"test", cmd_test},
    {"profile", cmd_profile},
    {"capture", cmd_capture},
    {"buffer", cmd_buffer},
    {"pane", cmd_pane},
    {"unpane", cmd_unpane},
    {"panepage", cmd_panepage},
    {"mapper", cmd_mapper},
    {"record", cmd_record},
    {"replay", cmd_replay},
    {"reader", cmd_reader},
    {"speech", cmd_speech},
    {"speak", cmd_speak},
    {"review", cmd_review},
    {"vitals", cmd_vitals},
    {"detach", cmd_detach},
};

// The 67 commands of the language, then those added after it (telnet, key bindings, charset,
// reconnecting, game data, scrollback search and size, the terminal's raw mode, timers, Lua, the
// trigger lab, capture buffers, panes and their paging, the mapper, recording and replay,
// reader mode and speech, detaching).
static_assert(sizeof(COMMANDS) / sizeof(COMMANDS[0]) ==
              67 + 3 + 3 + 10 + 2 + 1 + 3 + 2 + 2 + 2 + 2 + 1 + 1 + 2 + 5 + 1);

}  // namespace

// Gives read access to the first row; COMMANDS itself is local to this source, so other code
// reaches it through here. The array becomes a plain pointer on return and loses its length, and
// no empty row marks the end, so a walk over it must stop at command_table_size(). The rows are
// constant and last as long as the program, so the caller has nothing to free.
const CommandEntry* command_table() {
    return COMMANDS;
}
// Divides the bytes of the whole array by those of one row, which works only where the array type
// is visible: the same sum on the pointer from command_table() would measure the pointer instead.
// The result follows the table by itself, now 107, so valid indexes run from 0 to 106.
int command_table_size() {
    return static_cast<int>(sizeof(COMMANDS) / sizeof(COMMANDS[0]));
}

// Does nothing with its arguments: they are neither split nor expanded, so a variable or a brace
// in them has no effect here. The session goes back as it came, null included, just as cmd_math
// and cmd_if return theirs.
Session* cmd_nop(Client&, std::string&, Session* session, std::string_view) {
    return session;
}

}  // namespace quorle
