/*
 * Plays a recording through an ordinary Client whose platform has no keyboard or shell, and writes
 * what the screen would show as plain text to standard output or a file. The arguments are checked
 * first, then the command file is read, the recording opened and network passes made until its
 * session closes. Screen output goes through a filter that strips control sequences into a buffer,
 * which is written out in chunks. The buffer has to be flushed before errors are printed or the
 * process ends, and finish() comes before the file is closed.
 */
#include "replay/headless.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "app/startup.h"
#include "base/client.h"
#include "base/posix_platform.h"
#include "files/command_files.h"
#include "files/file_access.h"
#include "replay/replay.h"
#include "session/session_record.h"

namespace quorle {

namespace {

constexpr const char* USAGE = "Usage: quorle --replay FILE [--commands FILE] [--out FILE]\n";
// A threshold, not a limit: the size is tested after each write_out(), so the buffer can pass it
// by the length of one write.
constexpr std::size_t OUT_CHUNK = 64 * 1024;

// The screen as plain text: escape sequences, carriage returns and other control characters go,
// line ends stay. A sequence may be cut across writes.
class PlainText {
  public:
    // Appends to `out`. The state outlives the call, so a sequence begun in one write is still
    // dropped in the next.
    void take(std::string_view bytes, std::string& out) {
        for (const char c : bytes)
            step(static_cast<unsigned char>(c), out);
    }

  private:
    enum class State { text, escape, csi, osc, osc_escape };
    // "\x1b[1;31mHi\x1b[0m\r\n" comes out as "Hi\n". `c` is unsigned so that bytes from 0x80 up,
    // as in UTF-8 text, count as printable; as negative chars they would fail the 0x20 test.
    void step(unsigned char c, std::string& out) {
        switch (state_) {
            case State::text:
                if (c == 0x1b)
                    state_ = State::escape;
                else if (c == '\n' || c == '\t' || c >= 0x20)
                    if (c != 0x7f) out += static_cast<char>(c);
                return;
            case State::escape:
                // A byte other than [ or ] ends the sequence and is dropped with it.
                state_ = c == '[' ? State::csi : c == ']' ? State::osc : State::text;
                return;
            case State::csi:
                // Digits and semicolons lie below 0x40, so parameters keep the state until the
                // final letter, such as the m of "1;31m".
                if (c >= 0x40 && c <= 0x7e) state_ = State::text;
                return;
            case State::osc:
                // This kind of sequence ends at BEL or at ESC and a backslash. An ESC followed by
                // something else leaves it open.
                if (c == 0x07) state_ = State::text;
                if (c == 0x1b) state_ = State::osc_escape;
                return;
            case State::osc_escape:
                state_ = c == '\\' ? State::text : State::osc;
                return;
        }
    }
    State state_ = State::text;
};

class HeadlessPlatform : public Platform {
  public:
    explicit HeadlessPlatform(int fd) : fd_(fd) {}
    void write_out(std::string_view bytes) override {
        plain_.take(bytes, out_);
        if (out_.size() >= OUT_CHUNK) flush();
    }
    // The last line shown ends, like every other.
    void finish() {
        // With an empty buffer the answer comes from what was flushed last: a line end is added if
        // that lacked one. When nothing was ever shown, the output stays empty.
        if (!out_.empty() ? out_.back() != '\n' : wrote_ && !ended_line_) out_ += '\n';
        flush();
    }
    void write_err(std::string_view bytes) override {
        // What was shown before the error goes out first, so the two keep their order when they
        // share a destination.
        flush();
        write_fully(STDERR_FILENO, bytes);
    }
    std::int64_t now() override { return static_cast<std::int64_t>(std::time(nullptr)); }
    void sleep_ms(int milliseconds) override {
        ::usleep(static_cast<useconds_t>(milliseconds) * 1000);
    }
    int read_one_char() override { return -1; }
    // Runs nothing; 127 is the status a shell gives for a command it cannot find.
    int run_shell(const std::string&, const std::vector<std::string>&) override { return 127; }
    [[noreturn]] void exit_process(int status) override {
        // std::exit() does not destroy local objects, and this platform is one, so text still in
        // the buffer would be lost.
        flush();
        std::exit(status);
    }
    void flush() {
        if (out_.empty()) return;
        wrote_ = true;
        // Taken before the buffer is cleared. An empty flush returns earlier and leaves the last
        // answer standing for finish().
        ended_line_ = out_.back() == '\n';
        write_fully(fd_, out_);
        out_.clear();
    }

  private:
    // Not owned: run_headless_replay() opens and closes it.
    int fd_;
    PlainText plain_;
    std::string out_;
    bool wrote_ = false;
    bool ended_line_ = false;
};

struct HeadlessArguments {
    std::string recording;
    std::string commands;
    std::string out;
};

bool parse_arguments(const std::vector<std::string>& arguments, HeadlessArguments& parsed,
                     std::string& error) {
    // arguments[0] is --replay itself, so the recording is at 1 and the options follow in pairs
    // from 2. An option given twice keeps its last file.
    if (arguments.size() < 2 || arguments[1].empty()) {
        error = "--replay needs a recording";
        return false;
    }
    parsed.recording = arguments[1];
    for (std::size_t i = 2; i < arguments.size(); i += 2) {
        const std::string& option = arguments[i];
        std::string* target = option == "--commands" ? &parsed.commands
                              : option == "--out"    ? &parsed.out
                                                     : nullptr;
        if (!target) {
            error = "unknown option '" + option + "' after --replay";
            return false;
        }
        // An empty name is refused because an empty string in `parsed` means that the option was
        // not given.
        if (i + 1 >= arguments.size() || arguments[i + 1].empty()) {
            error = option + " needs a file";
            return false;
        }
        *target = arguments[i + 1];
    }
    return true;
}

int fail(const std::string& message, int status) {
    write_fully(STDERR_FILENO, "quorle: " + message + "\n");
    return status;
}

bool still_open(const Client& client, const Session* session) {
    // The session may have left the list, so its pointer is only compared; `closed` is read
    // through the list's own entry.
    for (const auto& s : client.session_list)
        if (s.get() == session) return !s->closed;
    return false;
}

// Command files read as at start, quietly unless they say otherwise.
void prepare_client(Client& client, const std::string& program_dir) {
    client.places.program_dir = program_dir;
    client.screen.size = client.platform.window_size();
    client.ticker.start_time = client.platform.now();
    client.switches.message_flags.fill(1);
}

}  // namespace

bool is_headless_replay(const std::vector<std::string>& arguments) {
    return !arguments.empty() && arguments[0] == "--replay";
}

int run_headless_replay(const std::vector<std::string>& arguments, const std::string& program_dir) {
    HeadlessArguments parsed;
    std::string error;
    if (!parse_arguments(arguments, parsed, error))
        return fail(error + "\n" + USAGE + "Try 'quorle --help' for more information.", 2);
    // Opened only to see that it can be read. This comes before the output file is opened, so a
    // wrong command file does not empty an existing output.
    if (!parsed.commands.empty()) {
        TextFileProblem problem = TextFileProblem::none;
        std::FILE* file = open_text_file(parsed.commands, problem);
        if (!file) return fail("cannot read the command file '" + parsed.commands + "'", 1);
        std::fclose(file);
    }
    int fd = STDOUT_FILENO;
    if (!parsed.out.empty()) {
        fd = ::open(parsed.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) return fail("cannot write '" + parsed.out + "': " + std::strerror(errno), 1);
    }
    // Declared before the client, which uses it, and so destroyed after it.
    HeadlessPlatform platform(fd);
    Client client(platform);
    prepare_client(client, program_dir);
    Session* session = nullptr;
    {
        CriticalSection guard(client.critical);
        // Read before the recording is opened, so that what the commands set up is there for its
        // first line.
        if (!parsed.commands.empty())
            client.active_session = read_command_file(client, parsed.commands, nullptr);
        ReplaySpeed speed;
        speed.pace = ReplayPace::all;
        std::string warning;
        session = open_replay(client, parsed.recording, speed, error, warning);
        if (!session) {
            // The command file may have shown text already; it goes out before the error.
            platform.flush();
            return fail("cannot replay '" + parsed.recording + "': " + error + ".", 1);
        }
        // A warning does not stop the replay or change the exit status.
        if (!warning.empty())
            write_fully(STDERR_FILENO, "quorle: '" + parsed.recording + "': " + warning +
                                           "; it plays as far as it goes.\n");
    }
    while (still_open(client, session))
        network_pass(client, 1000);
    platform.finish();
    // Some write errors show up only at close, so its result decides the status too. Standard
    // output is left open.
    if (fd != STDOUT_FILENO && ::close(fd) != 0)
        return fail("cannot write '" + parsed.out + "': " + std::strerror(errno), 1);
    return 0;
}

}  // namespace quorle
