// #log records a session's traffic; #textin sends a file's lines to the server untouched.
#include "files/logging.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "base/client.h"
#include "base/limits.h"
#include "base/screen.h"
#include "files/file_access.h"
#include "files/line_reader.h"
#include "interp/data_text.h"
#include "interp/scanner.h"
#include "session/connection.h"
#include "session/session_record.h"

namespace quorle {

// Records a session as a traffic log or as a log of shown lines, and feeds text files to the
// server. With ansi or html set, whole lines arrive through log_line; otherwise log_server_block
// and log_sent_line write the traffic. These writers share write_log, which on failure closes the
// file, resets the style and keeps a reason for report_log_failure, so log.file can turn null
// after a write. An html page starts with HTML_HEAD and gets its tail from close_log,
// open_line_log's deleter or KeptLog's destructor. keep_log and resume_log move an open file out
// of a session and back.
std::string local_time_text(std::int64_t time, const char* format) {
    const std::time_t t = static_cast<std::time_t>(time);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buffer[64];
    // strftime returns 0 when the text and its NUL do not fit in 64 bytes, and the buffer is then
    // unspecified; taking n bytes gives an empty string.
    const std::size_t n = std::strftime(buffer, sizeof buffer, format, &tm);
    return std::string(buffer, n);
}

namespace {

// Every write is flushed and checked: a full disk (or /dev/full, which opens as any file does)
// shows only when bytes reach it. The first failure ends the log and leaves a report for
// report_log_failure; nothing more is written after it.
void write_log(SessionLog& log, std::string_view bytes) {
    if (!log.file) return;
    // Cleared so that a value left by an earlier call is not reported as the reason for this
    // failure.
    errno = 0;
    bool written =
        bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), log.file) == bytes.size();
    int error = errno;
    // The flush runs even after a short fwrite or for empty bytes, and its error replaces the
    // earlier one.
    if (std::fflush(log.file) != 0) {
        written = false;
        error = errno;
    }
    if (written) return;
    std::fclose(log.file);
    log.file = nullptr;
    // close_log holds a reference to this style, so after a failed write it sees html as false and
    // adds no tail.
    log.style = LogStyle{};
    // fwrite may come up short without setting errno, which leaves 0 here; failure must still be
    // non-empty, since report_log_failure tests for that.
    log.failure = error ? std::strerror(error) : "write error";
}

void write_log(Session* session, std::string_view bytes) {
    write_log(session->log, bytes);
}

// "[2026-12-16 22:34:36] " in local time.
std::string stamp_text(std::int64_t time) {
    return local_time_text(time, "[%Y-%m-%d %H:%M:%S] ");
}

// Traffic bytes for a stamped log: the time before every line.
void append_stamped(LogStyle& style, std::string& out, std::string_view bytes, std::int64_t now) {
    // The flag lives in the style, so a line split over two calls gets one stamp: "ab" and then
    // "c\nd" puts stamps before "ab" and "d" only.
    for (char c : bytes) {
        if (style.at_line_start) {
            out += stamp_text(now);
            style.at_line_start = false;
        }
        out += c;
        // The stamp waits for the next byte, so a block ending in LF leaves no bare stamp behind
        // it.
        if (c == '\n') style.at_line_start = true;
    }
}

// The pre element keeps blanks and line feeds, so lines need no br tags. The two body colours are
// the defaults css_of falls back on for reverse; change them together.
constexpr char HTML_HEAD[] =
    "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>quorle log</title>\n"
    "<style>body { background: #000000; color: #e5e5e5; }</style>\n</head>\n<body>\n<pre>\n";
constexpr char HTML_TAIL[] = "</pre>\n</body>\n</html>\n";

// Indexes 0-7 are the normal colours and 8-15 their bright forms in the same order, so adding 8
// brightens a colour.
const char* const PALETTE[16] = {"#000000", "#cd0000", "#00cd00", "#cdcd00", "#0000ee", "#cd00cd",
                                 "#00cdcd", "#e5e5e5", "#7f7f7f", "#ff0000", "#00ff00", "#ffff00",
                                 "#5c5cff", "#ff00ff", "#00ffff", "#ffffff"};

std::string colour_256(int n) {
    // n must be 0-255, which apply_sgr ensures by clamping; a negative n would index before the
    // palette.
    if (n < 16) return PALETTE[n];
    char buffer[8];
    int r, g, b;
    if (n < 232) {
        static const int level[6] = {0, 95, 135, 175, 215, 255};
        // The 216 colours from 16 on form a 6x6x6 cube with red changing slowest. For 208, n
        // becomes 192: 192/36 is 5 (255), 192/6%6 is 2 (135) and 192%6 is 0, giving #ff8700.
        n -= 16;
        r = level[n / 36];
        g = level[n / 6 % 6];
        b = level[n % 6];
    } else {
        // The greys run from 8 at n = 232 to 238 at n = 255, so each channel fits two hex digits.
        r = g = b = 8 + (n - 232) * 10;
    }
    std::snprintf(buffer, sizeof buffer, "#%02x%02x%02x", r, g, b);
    return buffer;
}

// Applies the parameters of one SGR sequence ("1;31", "" for a reset) to the state.
void apply_sgr(SgrState& state, std::string_view params) {
    std::vector<int> values;
    int value = 0;
    // The loop goes one step past the end to store the last number. Empty fields count as 0, so ""
    // gives one 0, a reset, and "1;;4" gives 1, 0, 4.
    for (std::size_t i = 0; i <= params.size(); ++i) {
        if (i == params.size() || params[i] == ';' || params[i] == ':') {
            values.push_back(value);
            value = 0;
        } else if (params[i] >= '0' && params[i] <= '9') {
            // The cap keeps a long run of digits from overflowing int.
            value = std::min(value * 10 + (params[i] - '0'), 100000);
        }
    }
    for (std::size_t i = 0; i < values.size(); ++i) {
        const int v = values[i];
        // Reads the colour after 38 or 48 and moves i past its parameters, so they are not taken
        // as codes of their own: in "38;5;208;1" the loop goes on at 1, bold. The size checks keep
        // a truncated sequence from reading past the values.
        auto extended = [&](std::string& target) {
            if (i + 2 < values.size() && values[i + 1] == 5) {
                target = colour_256(std::clamp(values[i + 2], 0, 255));
                i += 2;
            } else if (i + 4 < values.size() && values[i + 1] == 2) {
                char buffer[8];
                std::snprintf(buffer, sizeof buffer, "#%02x%02x%02x",
                              std::clamp(values[i + 2], 0, 255), std::clamp(values[i + 3], 0, 255),
                              std::clamp(values[i + 4], 0, 255));
                target = buffer;
                i += 4;
            }
        };
        if (v == 0) {
            state = SgrState{};
        } else if (v == 1) {
            state.bold = true;
        } else if (v == 2) {
            state.faint = true;
        } else if (v == 3) {
            state.italic = true;
        } else if (v == 4) {
            state.underline = true;
        } else if (v == 7) {
            state.reverse = true;
        } else if (v == 22) {
            state.bold = state.faint = false;
        } else if (v == 23) {
            state.italic = false;
        } else if (v == 24) {
            state.underline = false;
        } else if (v == 27) {
            state.reverse = false;
        } else if (v >= 30 && v <= 37) {
            state.fg = v - 30;
            // css_of prefers the rgb text to the index, so a leftover one would hide the new
            // palette colour.
            state.fg_rgb.clear();
        } else if (v == 38) {
            state.fg = -1;
            extended(state.fg_rgb);
        } else if (v == 39) {
            state.fg = -1;
            state.fg_rgb.clear();
        } else if (v >= 40 && v <= 47) {
            state.bg = v - 40;
            state.bg_rgb.clear();
        } else if (v == 48) {
            state.bg = -1;
            extended(state.bg_rgb);
        } else if (v == 49) {
            state.bg = -1;
            state.bg_rgb.clear();
        } else if (v >= 90 && v <= 97) {
            // Codes 90-97 map to the bright entries 8-15.
            state.fg = v - 90 + 8;
            state.fg_rgb.clear();
        } else if (v >= 100 && v <= 107) {
            state.bg = v - 100 + 8;
            state.bg_rgb.clear();
        }
    }
}

// The style attribute for a state; empty for the default look.
std::string css_of(const SgrState& state) {
    // Working on copies lets reverse swap the colours without changing the state carried to later
    // lines.
    std::string fg = state.fg_rgb, bg = state.bg_rgb;
    // Bold makes the eight basic colours bright, as terminals do.
    if (fg.empty() && state.fg >= 0)
        fg = PALETTE[state.bold && state.fg < 8 ? state.fg + 8 : state.fg];
    if (bg.empty() && state.bg >= 0) bg = PALETTE[state.bg];
    // An empty colour means the page default, which has to be spelled out once swapped: with no
    // colours set, reverse gives #000000 on #e5e5e5. Bold red reversed becomes #000000 on #ff0000.
    if (state.reverse) {
        std::swap(fg, bg);
        if (fg.empty()) fg = "#000000";
        if (bg.empty()) bg = "#e5e5e5";
    }
    std::string css;
    if (!fg.empty()) css += "color:" + fg + ";";
    if (!bg.empty()) css += "background-color:" + bg + ";";
    if (state.bold) css += "font-weight:bold;";
    if (state.faint) css += "opacity:0.6;";
    if (state.italic) css += "font-style:italic;";
    if (state.underline) css += "text-decoration:underline;";
    return css;
}

// One shown line as html: text escaped, colours as spans, every span closed at the line end;
// the colours go on in the state for the next line.
void append_html_line(SgrState& state, std::string& out, std::string_view line) {
    bool span_open = false;
    auto open_span = [&] {
        const std::string css = css_of(state);
        if (css.empty()) return;
        out += "<span style=\"" + css + "\">";
        span_open = true;
    };
    // Colours still in force from the previous line need a span before this line's first
    // character.
    open_span();
    std::size_t i = 0;
    while (i < line.size()) {
        const char c = line[i];
        if (c == '\x1b') {
            // In "\x1b[1;31mHi" the m is at 6, so the parameters are the 4 bytes from 2, "1;31",
            // and text goes on at 7. With no m the rest of the line is consumed.
            const std::size_t m = line.find('m', i);
            const std::size_t end = m == std::string_view::npos ? line.size() : m;
            // The minimum keeps the start from passing the end when ESC is the last byte or m
            // follows it directly.
            const std::size_t params = std::min(i + 2, end);
            apply_sgr(state, line.substr(params, end - params));
            // css_of describes the whole look, so each sequence closes the old span and opens a
            // fresh one; spans never nest.
            if (span_open) out += "</span>";
            span_open = false;
            open_span();
            i = end + 1;
            continue;
        }
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
        ++i;
    }
    if (span_open) out += "</span>";
}

}  // namespace

namespace {
// Declared ahead because open_line_log calls it before its definition.
LogStyle take_log_style(std::string_view& args);
}  // namespace

void log_server_block(Client& client, Session* session, std::string_view delivered) {
    // A log of shown lines gets its text through log_shown_line; writing the traffic too would mix
    // both forms in one file.
    if (!session || !session->log.file || session->log.style.shown_lines()) return;
    std::string clean;
    clean.reserve(delivered.size());
    for (char c : delivered)
        if (c != '\r' && c != '\0') clean += c;
    // Stamping comes after the stripping, or a lone CR or NUL at a line start would draw a stamp
    // before the line has text.
    if (session->log.style.stamp) {
        std::string stamped;
        append_stamped(session->log.style, stamped, clean, client.platform.now());
        clean.swap(stamped);
    }
    write_log(session, clean);
    report_log_failure(client, session);
}

void log_sent_line(Client& client, Session* session, std::string_view line) {
    if (!session || !session->log.file || client.switches.secret_line) return;
    if (session->log.style.shown_lines()) return;
    std::string out(line);
    // The LF goes in before stamping, so the style knows the next bytes start a line. After a
    // server prompt with no LF, the sent text continues that line without a stamp of its own.
    out += '\n';
    if (session->log.style.stamp) {
        std::string stamped;
        append_stamped(session->log.style, stamped, out, client.platform.now());
        out.swap(stamped);
    }
    write_log(session, out);
    report_log_failure(client, session);
}

void log_shown_line(Session* session, std::string_view line, std::int64_t time) {
    // No client is at hand here, so a failure stays in log.failure until the next
    // report_log_failure.
    if (session) log_line(session->log, line, time);
}

void log_line(SessionLog& log, std::string_view line, std::int64_t time) {
    if (!log.file) return;
    LogStyle& style = log.style;
    std::string out;
    // Added before append_html_line opens a span, so the stamp keeps the page's default look
    // whatever colours are carried over.
    if (style.stamp) out += stamp_text(time);
    if (style.html)
        append_html_line(style.colours, out, line);
    else
        out += line;
    out += '\n';
    write_log(log, out);
}

std::shared_ptr<SessionLog> open_line_log(Client& client, std::string_view args) {
    // Must come before take_argument: it removes the format words from args, leaving the file name
    // in front.
    const LogStyle style = take_log_style(args);
    std::string name;
    take_argument(client, args, name, true);
    strip_data_marks_in_place(name);
    auto log = std::shared_ptr<SessionLog>(new SessionLog, [](SessionLog* open) {
        // Runs at the last owner's release. The tail write may itself fail and close the file, so
        // the pointer is tested again before fclose.
        if (open->file && open->style.html) write_log(*open, HTML_TAIL);
        if (open->file) std::fclose(open->file);
        delete open;
    });
    log->file = create_private_file(name);
    if (!log->file) return nullptr;
    log->style = style;
    // Lines are written whole, each with its own colours: no line was cut short before it.
    log->style.ansi = !style.html;
    if (style.html) write_log(*log, HTML_HEAD);
    // Writing the html head can already fail, on a full disk say, and that closes the file.
    return log->file ? log : nullptr;
}

void close_log(Session* session) {
    if (!session || !session->log.file) return;
    const LogStyle& style = session->log.style;
    if (style.shown_lines()) {
        const LineAssembler& open = session->scrollback.assembler;
        // The assembler still holds a line without its end, which has not been logged yet; without
        // this the log would lose its last text.
        if (!open.open().empty()) log_shown_line(session, open.open(), open.open_time());
    }
    if (style.html) write_log(session, HTML_TAIL);
    // A failed write above has closed the log already.
    if (!session->log.file) return;
    std::fclose(session->log.file);
    session->log.file = nullptr;
    session->log.style = LogStyle{};
}

std::shared_ptr<KeptLog> keep_log(Session* session) {
    if (!session || !session->log.file) return nullptr;
    if (session->log.style.shown_lines()) {
        const LineAssembler& open = session->scrollback.assembler;
        if (!open.open().empty()) log_shown_line(session, open.open(), open.open_time());
    }
    // A failed write above has closed the log already.
    if (!session->log.file) return nullptr;
    auto kept = std::make_shared<KeptLog>();
    kept->file = session->log.file;
    // The copy carries the html colours and the line start flag, so a resumed log continues
    // exactly where it stopped, even in mid-line.
    kept->style = session->log.style;
    // The file has one owner at a time: kept now closes it, and the session must not. No html tail
    // is written, as the page may go on.
    session->log.file = nullptr;
    session->log.style = LogStyle{};
    return kept;
}

void resume_log(Session* session, KeptLog& kept) {
    // A kept log that was already resumed has no file, so a second resume leaves the session's log
    // as it is.
    if (!kept.file) return;
    if (session->log.file) std::fclose(session->log.file);
    session->log.file = kept.file;
    session->log.style = kept.style;
    // Keeps KeptLog's destructor from ending and closing the file that the session now writes to.
    kept.file = nullptr;
}

KeptLog::~KeptLog() {
    if (!file) return;
    // Reached only if nobody resumed the log. The minus 1 leaves the array's closing NUL out of
    // the file.
    if (style.html) std::fwrite(HTML_TAIL, 1, sizeof HTML_TAIL - 1, file);
    std::fclose(file);
}

void report_log_failure(Client& client, Session* session) {
    if (!session || session->log.failure.empty()) return;
    const std::string message = "#LOG OF SESSION '" + session->name + "' FAILED (" +
                                session->log.failure + ") - LOGGING TURNED OFF.";
    // Cleared before printing, so a report_log_failure call made while the message is shown finds
    // nothing and cannot repeat it.
    session->log.failure.clear();
    print_line(client, message, nullptr);
}

SecretLineScope::SecretLineScope(Client& client, bool secret)
    : client_(client), previous_(client.switches.secret_line) {
    // A false secret leaves the mark as it is, so a scope nested in a secret one stays secret.
    if (secret) client_.switches.secret_line = 1;
}

SecretLineScope::~SecretLineScope() {
    client_.switches.secret_line = previous_;
}

namespace {

// Takes the format words in front of the file name (a word counts only when a name follows).
LogStyle take_log_style(std::string_view& args) {
    LogStyle style;
    for (;;) {
        const std::size_t end = args.find_first_of(" \t");
        // A last word with no blank after it is the file name, even if it is a format word: "html"
        // logs to a file called html, while "html stamp a.log" takes two formats.
        if (end == std::string_view::npos) break;
        std::string word(args.substr(0, end));
        for (char& c : word)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (word == "ansi")
            style.ansi = true;
        else if (word == "html")
            style.html = true;
        else if (word == "stamp")
            style.stamp = true;
        else if (word != "plain")
            break;
        const std::size_t next = args.find_first_not_of(" \t", end);
        args.remove_prefix(next == std::string_view::npos ? args.size() : next);
    }
    return style;
}

const char* textin_error(TextFileProblem problem) {
    switch (problem) {
        case TextFileProblem::directory:
            return "ERROR: That is a directory, not a file.\n";
        case TextFileProblem::not_regular:
            return "ERROR: That is not a regular file.\n";
        case TextFileProblem::too_large:
            return "ERROR: That file is over 16 MB.\n";
        default:
            return "ERROR: No file exists under that name.\n";
    }
}

}  // namespace

Session* cmd_log(Client& client, std::string& args, Session* session, std::string_view) {
    // The command is a toggle: while a log is open the arguments are ignored and the log is
    // closed, so giving another name does not switch files.
    if (!session) {
        show_message(client, "#THERE'S NO SESSION TO LOG.", nullptr);
    } else if (session->log.file) {
        close_log(session);
        // The last lines may have been the ones that did not fit.
        report_log_failure(client, session);
        show_message(client, "#OK. LOGGING TURNED OFF.", session);
    } else if (args.empty()) {
        show_message(client, "#SPECIFY A FILENAME.", session);
    } else {
        std::string_view rest = args;
        const LogStyle style = take_log_style(rest);
        std::string name;
        take_argument(client, rest, name, true);
        strip_data_marks_in_place(name);
        session->log.file = create_private_file(name);
        // Drops an old reason, so that the test below sees only a failure of the html head just
        // written.
        session->log.failure.clear();
        if (session->log.file) {
            session->log.style = style;
            if (style.html) write_log(session, HTML_HEAD);
        }
        if (!session->log.failure.empty())
            report_log_failure(client, session);
        else
            show_message(client, session->log.file ? "#OK. LOGGING....." : "#COULDN'T OPEN FILE.",
                         session);
        // A log of shown lines may have failed on the confirmation itself.
        report_log_failure(client, session);
    }
    show_prompt(client);
    return session;
}

Session* cmd_textin(Client& client, std::string& args, Session* session, std::string_view) {
    std::string path;
    take_argument(client, args, path, true);
    strip_data_marks_in_place(path);
    if (!session) {
        show_message(client, "You can't read any text in without a session being active.", nullptr);
        show_prompt(client);
        return session;
    }
    TextFileProblem problem = TextFileProblem::none;
    std::FILE* file = open_text_file(path, problem);
    if (!file) {
        show_message(client, textin_error(problem), nullptr);
        show_prompt(client);
        return session;
    }
    LineReader reader(file, MAX_TEXT, MAX_READ_FILE_BYTES);
    std::string line;
    // A failed send closes the session; the rest of the file has nowhere to go. Characters the
    // server's charset lacks are reported once for the whole file.
    ++session->charset_batch;
    // closed is tested first, so no further line is read once a send has failed. A line longer
    // than MAX_TEXT goes out as several pieces.
    while (!session->closed && reader.next(line))
        write_to_mud(client, line, session);
    // The session's record is still used after it closed, so closing must not free it before this
    // command returns.
    --session->charset_batch;
    std::fclose(file);
    if (!session->closed) report_unsendable(client, session);
    show_message(client, "File read - Success.\n", nullptr);
    show_prompt(client);
    show_message(client, "\n", nullptr);
    return session;
}

}  // namespace quorle
