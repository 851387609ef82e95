// The telnet layer of one connection: server bytes in; text, prompt ends, answers for the
// server and events out. It inflates an MCCP2 stream itself and knows nothing of the command
// language; the session code feeds it and acts on what comes out.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct z_stream_s;

namespace quorle {

namespace telopt {
constexpr unsigned char ECHO = 1;
constexpr unsigned char SGA = 3;
constexpr unsigned char TTYPE = 24;
constexpr unsigned char EOR = 25;
constexpr unsigned char NAWS = 31;
constexpr unsigned char NEW_ENVIRON = 39;
constexpr unsigned char CHARSET = 42;
constexpr unsigned char MSDP = 69;
constexpr unsigned char MSSP = 70;
constexpr unsigned char COMPRESS2 = 86;
constexpr unsigned char GMCP = 201;
}  // namespace telopt

namespace telcmd {
constexpr unsigned char SE = 240;
constexpr unsigned char NOP = 241;
constexpr unsigned char GA = 249;
constexpr unsigned char EOR = 239;
constexpr unsigned char SB = 250;
constexpr unsigned char WILL = 251;
constexpr unsigned char WONT = 252;
constexpr unsigned char DO = 253;
constexpr unsigned char DONT = 254;
constexpr unsigned char IAC = 255;
}  // namespace telcmd

// What the client tells a server about its terminal (TTYPE with MTTS, NAWS).
struct TerminalIdentity {
    std::string type = "XTERM-256COLOR";
    int mtts = 0;
    int columns = 80;
    int rows = 24;
};

// MTTS bits.
constexpr int MTTS_ANSI = 1;
constexpr int MTTS_VT100 = 2;
constexpr int MTTS_UTF8 = 4;
constexpr int MTTS_256_COLORS = 8;
constexpr int MTTS_SCREEN_READER = 64;
constexpr int MTTS_TRUECOLOR = 256;

enum class TelnetEventKind : std::uint8_t {
    ServerEchoOn,    // the server echoes: what is typed is secret
    ServerEchoOff,   // local echo again
    Subnegotiation,  // payload for an agreed option the layer does not handle itself
    CompressionStarted,
    CompressionEnded,
    ServerOptionOn,  // the server now performs `option` (GMCP, MSDP): time to greet it
    ServerOptionOff,
};

struct TelnetEvent {
    TelnetEventKind kind;
    unsigned char option = 0;
    std::string payload;
};

// RFC 1143 state of one side of one option.
enum class OptionQ : std::uint8_t { No, Yes, WantNo, WantYes };
struct OptionSide {
    OptionQ state = OptionQ::No;
    bool queued = false;  // the opposite was asked for while waiting for an answer
};

// Largest subnegotiation payload kept; the rest of a longer one is dropped unseen.
constexpr std::size_t SUBNEGOTIATION_LIMIT = 16384;
// Inflated bytes one telnet_receive produces at most before it stops taking input, so a stream
// that inflates to gigabytes is handed out as a flood in bounded pieces.
constexpr std::size_t INFLATE_OUTPUT_LIMIT = 65536;

struct InflaterDeleter {
    void operator()(z_stream_s* z) const;
};

struct TelnetState {
    // Off: every option is refused from then on.
    bool negotiation_on = true;
    std::array<OptionSide, 256> us{};   // options the client performs (answers DO/DONT)
    std::array<OptionSide, 256> him{};  // options the server performs (answers WILL/WONT)
    TerminalIdentity terminal;
    // The charset the session's text is in: the one CHARSET offers and accepts.
    std::string charset = "UTF-8";
    bool terminal_known = false;  // set once the session side has filled `terminal`
    int ttype_round = 0;

    // Parser.
    std::uint8_t parse = 0;
    unsigned char sb_option = 0;
    bool sb_overflow = false;
    std::string sb_payload;

    // MCCP2.
    std::unique_ptr<z_stream_s, InflaterDeleter> inflater;
    bool failed = false;  // the compressed stream was corrupt; nothing more is taken
    std::string failure;
    std::uint64_t bytes_received = 0;  // from the socket
    std::uint64_t bytes_parsed = 0;    // after inflation
    int compressions = 0;              // compressed streams begun

    // Output: text[text_start, end) is still to be handed out; prompt_ends are offsets into
    // text at which a prompt was marked finished (GA or EOR).
    std::string text;
    std::size_t text_start = 0;
    std::deque<std::size_t> prompt_ends;
    // Bytes for the server, in order.
    std::string replies;
    std::vector<TelnetEvent> events;
};

// Takes raw server bytes. Returns how many were used: all of them, unless inflation stopped at
// INFLATE_OUTPUT_LIMIT (call again with the rest) or the stream failed.
std::size_t telnet_receive(TelnetState& t, const char* data, std::size_t size);
// Text not handed out yet.
inline std::size_t telnet_pending(const TelnetState& t) {
    return t.text.size() - t.text_start;
}
// True when a block of `max` can be handed out now: that much text, or a prompt end.
bool telnet_block_ready(const TelnetState& t, std::size_t max);
// Moves the next block into `out` (replacing it): at most `max` bytes, ending early at a prompt
// end. Returns true when the block ends at a prompt end.
bool telnet_take_block(TelnetState& t, std::string& out, std::size_t max);
// Turns negotiation on or off. Off also asks the server to stop every option in force.
void telnet_set_negotiation(TelnetState& t, bool on);
// A new window size; queues NAWS for the server when it was agreed.
void telnet_window_changed(TelnetState& t, int columns, int rows);
bool telnet_compressing(const TelnetState& t);
// "ECHO", "NAWS", ... or the number.
std::string telnet_option_name(unsigned char option);
// Appends text for the server to `out` with every byte 255 doubled: alone it is IAC, and the
// server would take it and what follows for a command.
void telnet_quote_text(std::string_view text, std::string& out);

}  // namespace quorle
