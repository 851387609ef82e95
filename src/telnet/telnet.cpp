/*
 * Separates a server's byte stream into text, prompt marks, option negotiation and
 * subnegotiations, inflating it once compression has started. telnet_receive feeds the bytes
 * through a state machine kept in TelnetState, so a sequence may be split between two calls at any
 * byte. Nothing is sent from here: answers collect in t.replies and notices in t.events for the
 * caller to collect, while text waits until telnet_take_block hands it out. Option states change
 * through negotiate and telnet_set_negotiation, and both report a change through option_changed.
 */
#include "telnet/telnet.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace quorle {

// inflateEnd frees what zlib allocated and delete frees the struct itself, so the pointer may only
// hold a stream that inflateInit accepted.
void InflaterDeleter::operator()(z_stream_s* z) const {
    inflateEnd(z);
    delete z;
}

namespace {

using namespace telcmd;

// What the next byte means. The value is kept in TelnetState between calls, so an IAC that ends
// one buffer still applies to the first byte of the next.
enum Parse : std::uint8_t {
    P_DATA,
    P_IAC,
    P_WILL,
    P_WONT,
    P_DO,
    P_DONT,
    P_SB,
    P_SB_DATA,
    P_SB_IAC,
};

// What the client agrees to when the server offers (WILL) or asks (DO).
bool wanted_from_server(unsigned char option) {
    switch (option) {
        case telopt::ECHO:
        case telopt::SGA:
        case telopt::EOR:
        case telopt::CHARSET:
        case telopt::COMPRESS2:
        case telopt::MSDP:
        case telopt::MSSP:
        case telopt::GMCP:
            return true;
        default:
            return false;
    }
}

// Options missing here are answered with WONT. That covers NEW_ENVIRON, and ECHO in this
// direction: the server may echo, the client does not agree to.
bool wanted_by_client(unsigned char option) {
    switch (option) {
        case telopt::SGA:
        case telopt::TTYPE:
        case telopt::NAWS:
        case telopt::CHARSET:
            return true;
        default:
            return false;
    }
}

void send_command(TelnetState& t, unsigned char command, unsigned char option) {
    t.replies += static_cast<char>(IAC);
    t.replies += static_cast<char>(command);
    t.replies += static_cast<char>(option);
}

// A byte of a subnegotiation payload, with IAC doubled.
void put_sb_byte(std::string& out, unsigned char c) {
    // A window 255 columns wide has the low byte FF, which goes out as FF FF; a single one would
    // read as the start of a command.
    out += static_cast<char>(c);
    if (c == IAC) out += static_cast<char>(c);
}

void begin_sb(TelnetState& t, unsigned char option) {
    t.replies += static_cast<char>(IAC);
    t.replies += static_cast<char>(SB);
    t.replies += static_cast<char>(option);
}

void end_sb(TelnetState& t) {
    t.replies += static_cast<char>(IAC);
    t.replies += static_cast<char>(SE);
}

void send_naws(TelnetState& t) {
    // The size travels as two 16-bit numbers, so values outside their range are cut to the nearest
    // end before the split.
    const int columns = std::clamp(t.terminal.columns, 0, 65535);
    const int rows = std::clamp(t.terminal.rows, 0, 65535);
    begin_sb(t, telopt::NAWS);
    // High byte first: 300 columns go out as 01 2C.
    put_sb_byte(t.replies, static_cast<unsigned char>(columns >> 8));
    put_sb_byte(t.replies, static_cast<unsigned char>(columns & 0xFF));
    put_sb_byte(t.replies, static_cast<unsigned char>(rows >> 8));
    put_sb_byte(t.replies, static_cast<unsigned char>(rows & 0xFF));
    end_sb(t);
}

void offer_charset(TelnetState& t);

// Side effects of an option coming into force or leaving it.
void option_changed(TelnetState& t, bool server_side, unsigned char option, bool before,
                    bool after) {
    // Only a real change has effects, so a repeated WILL or DO cannot queue a second event or a
    // second window size.
    if (before == after) return;
    if (server_side && option == telopt::ECHO)
        t.events.push_back(
            {after ? TelnetEventKind::ServerEchoOn : TelnetEventKind::ServerEchoOff, option, {}});
    if (server_side && (option == telopt::GMCP || option == telopt::MSDP))
        t.events.push_back(
            {after ? TelnetEventKind::ServerOptionOn : TelnetEventKind::ServerOptionOff,
             option,
             {}});
    if (!server_side && option == telopt::NAWS && after) send_naws(t);
    // Starts the list of names over, so a server that turns the option off and on again hears it
    // from the first name.
    if (!server_side && option == telopt::TTYPE && after) t.ttype_round = 0;
    if (!server_side && option == telopt::CHARSET && after) offer_charset(t);
}

// RFC 1143: an offer or a refusal from the server. `yes` is WILL (server side) or DO (client
// side). Every answer follows from the state, so no toggling can make the two ends loop.
void negotiate(TelnetState& t, bool server_side, bool yes, unsigned char option) {
    OptionSide& side = server_side ? t.him[option] : t.us[option];
    const unsigned char agree = server_side ? DO : WILL;
    const unsigned char refuse = server_side ? DONT : WONT;
    // Only Yes counts as in force. When a refusal we sent is confirmed, WantNo becomes No and
    // nothing is reported, because telnet_set_negotiation reported the loss when it sent the
    // refusal.
    const bool before = side.state == OptionQ::Yes;
    if (yes) {
        switch (side.state) {
            case OptionQ::No: {
                // The switch is consulted only for a fresh offer. With negotiation off, each such
                // offer gets a refusal and the state stays No.
                const bool wanted = t.negotiation_on && (server_side ? wanted_from_server(option)
                                                                     : wanted_by_client(option));
                if (wanted) {
                    side.state = OptionQ::Yes;
                    send_command(t, agree, option);
                } else {
                    send_command(t, refuse, option);
                }
                break;
            }
            case OptionQ::Yes:
                // Already agreed, so the repeated offer gets no answer; answering it is how two
                // ends start to loop.
                break;
            case OptionQ::WantNo:
                // The server answered our refusal with an offer: it must not, so take it as No,
                // unless we changed our mind meanwhile.
                side.state = side.queued ? OptionQ::Yes : OptionQ::No;
                side.queued = false;
                break;
            case OptionQ::WantYes:
                // Queued here means we changed our mind while waiting for the answer: the
                // agreement has arrived, so the option is now refused and its end awaited.
                if (side.queued) {
                    side.state = OptionQ::WantNo;
                    side.queued = false;
                    send_command(t, refuse, option);
                } else {
                    side.state = OptionQ::Yes;
                }
                break;
        }
    } else {
        switch (side.state) {
            case OptionQ::No:
                break;  // a refusal is never answered
            case OptionQ::Yes:
                side.state = OptionQ::No;
                // The server withdrew, and one refusal confirms it. The state is then No, where
                // another refusal draws no answer.
                send_command(t, refuse, option);
                break;
            case OptionQ::WantNo:
                if (side.queued) {
                    side.state = OptionQ::WantYes;
                    side.queued = false;
                    send_command(t, agree, option);
                } else {
                    side.state = OptionQ::No;
                }
                break;
            // The server declined what was asked, which also settles a queued wish to have it off.
            case OptionQ::WantYes:
                side.state = OptionQ::No;
                side.queued = false;
                break;
        }
    }
    option_changed(t, server_side, option, before, side.state == OptionQ::Yes);
}

// Each request gets the next name: the client's, the terminal's type, then "MTTS" with the
// capability bits as a decimal number.
void answer_ttype(TelnetState& t) {
    std::string name;
    if (t.ttype_round == 0)
        name = "QUORLE";
    else if (t.ttype_round == 1)
        name = t.terminal.type;
    else
        name = "MTTS " + std::to_string(t.terminal.mtts);  // the last one, again and again
    // The count stops at 2, so later requests repeat the MTTS line, which tells the server that
    // the list has ended.
    if (t.ttype_round < 2) ++t.ttype_round;
    begin_sb(t, telopt::TTYPE);
    t.replies += '\0';  // IS
    for (char c : name)
        put_sb_byte(t.replies, static_cast<unsigned char>(c));
    end_sb(t);
}

// Charset names compared as RFC 2066 peers spell them: case, '-' and '_' do not count.
std::string plain_charset_name(std::string_view name) {
    std::string plain;
    for (char c : name) {
        if (c == '-' || c == '_') continue;
        plain += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    return plain;
}

// RFC 2066 REQUEST: [TTABLE] version, then a separator and the names it separates. Only the
// session's own charset is accepted.
void answer_charset(TelnetState& t, std::string_view request) {
    constexpr std::string_view TTABLE = "[TTABLE]";
    // The extra 1 skips the version byte after the marker; min covers a request that ends before
    // it.
    if (request.starts_with(TTABLE))
        request.remove_prefix(std::min(request.size(), TTABLE.size() + 1));
    const std::string wanted = plain_charset_name(t.charset);
    const bool utf8 = wanted == "UTF8";
    std::string_view found;
    bool accepted = false;
    if (!request.empty()) {
        const char separator = request.front();
        request.remove_prefix(1);
        // For ";UTF-8;ISO-8859-1" the separator is ';' and the names are tried in turn. The last
        // one has no separator after it, so find gives npos, which makes substr take the whole
        // rest and then ends the loop.
        while (!accepted) {
            const std::size_t end = request.find(separator);
            found = request.substr(0, end);
            accepted = plain_charset_name(found) == wanted;
            if (end == std::string_view::npos) break;
            request.remove_prefix(end + 1);
        }
    }
    begin_sb(t, telopt::CHARSET);
    if (accepted) {
        t.replies += '\x02';  // ACCEPTED
        // The name goes back in the server's own spelling, except that UTF-8 is written in its
        // standard form whatever the server called it.
        for (char c : utf8 ? std::string_view("UTF-8") : found)
            put_sb_byte(t.replies, static_cast<unsigned char>(c));
    } else {
        t.replies += '\x03';  // REJECTED
    }
    end_sb(t);
}

// Once the client may speak of charsets, it offers one that is not the UTF-8 servers assume.
void offer_charset(TelnetState& t) {
    if (plain_charset_name(t.charset) == "UTF8") return;
    begin_sb(t, telopt::CHARSET);
    t.replies += '\x01';  // REQUEST
    // The separator stands before the first name as well, so a charset of "ISO-8859-1" is sent as
    // 01 followed by ";ISO-8859-1".
    t.replies += ';';
    for (char c : t.charset)
        put_sb_byte(t.replies, static_cast<unsigned char>(c));
    end_sb(t);
}

// Either direction is enough, because a subnegotiation may follow from a WILL or from a DO.
bool agreed(const TelnetState& t, unsigned char option) {
    return t.us[option].state == OptionQ::Yes || t.him[option].state == OptionQ::Yes;
}

// A complete subnegotiation. Returns true when it starts compression.
bool subnegotiation_done(TelnetState& t) {
    const unsigned char option = t.sb_option;
    // A payload that was cut at the limit is dropped whole; acting on it would mean acting on half
    // a message.
    if (t.sb_overflow) return false;
    const std::string_view payload = t.sb_payload;
    switch (option) {
        case telopt::TTYPE:
            // The one-byte payload 01 is the server's request to send. The explicit length
            // compares exactly that byte.
            if (t.us[option].state == OptionQ::Yes && payload == std::string_view("\x01", 1))
                answer_ttype(t);
            return false;
        case telopt::CHARSET:
            if (agreed(t, option) && !payload.empty() && payload.front() == '\x01')
                answer_charset(t, payload.substr(1));
            return false;
        case telopt::COMPRESS2:
            // Starts compression only if it was agreed, none is running and the payload is empty.
            // The caller then has to stop parsing, since the next byte is already compressed.
            return t.him[option].state == OptionQ::Yes && !t.inflater && payload.empty();
        default:
            if (agreed(t, option))
                t.events.push_back({TelnetEventKind::Subnegotiation, option, std::string(payload)});
            return false;
    }
}

// Records the prompt's end as an offset into t.text: after "HP:10>" in an empty buffer that is 6.
// A GA followed by EOR with no text between adds only one mark, and the offsets stay in ascending
// order.
void mark_prompt_end(TelnetState& t) {
    if (t.prompt_ends.empty() || t.prompt_ends.back() != t.text.size())
        t.prompt_ends.push_back(t.text.size());
}

// One command byte after IAC outside a subnegotiation.
void command(TelnetState& t, unsigned char c) {
    switch (c) {
        case IAC:
            // A doubled IAC stands for one byte of text with the value 255.
            t.text += static_cast<char>(IAC);
            t.parse = P_DATA;
            break;
        case WILL:
            t.parse = P_WILL;
            break;
        case WONT:
            t.parse = P_WONT;
            break;
        case DO:
            t.parse = P_DO;
            break;
        case DONT:
            t.parse = P_DONT;
            break;
        case SB:
            t.parse = P_SB;
            break;
        case GA:
        case telcmd::EOR:
            mark_prompt_end(t);
            t.parse = P_DATA;
            break;
        default:  // NOP, a stray SE and the rest have no meaning for a client
            t.parse = P_DATA;
            break;
    }
}

// Parses plain (inflated) telnet bytes. Returns the bytes used: all, or up to the end of the
// subnegotiation that starts compression, after which the rest is compressed.
std::size_t parse_bytes(TelnetState& t, const char* data, std::size_t size, bool& compress) {
    compress = false;
    std::size_t i = 0;
    while (i < size) {
        switch (t.parse) {
            case P_DATA: {
                // The common case: a run of text up to the next IAC goes in at once.
                const void* found = std::memchr(data + i, IAC, size - i);
                const std::size_t stop =
                    found ? static_cast<std::size_t>(static_cast<const char*>(found) - data) : size;
                t.text.append(data + i, stop - i);
                if (!found) return size;
                t.parse = P_IAC;
                i = stop + 1;
                break;
            }
            case P_IAC:
                command(t, static_cast<unsigned char>(data[i++]));
                break;
            case P_WILL:
            case P_WONT:
            case P_DO:
            case P_DONT: {
                const unsigned char option = static_cast<unsigned char>(data[i++]);
                // Both flags are read from t.parse, so they must be taken before it is reset. FF
                // FB 01 is IAC WILL ECHO: server_side and yes are both true, and with ECHO off and
                // negotiation on the answer is FF FD 01, IAC DO ECHO.
                const bool server_side = t.parse == P_WILL || t.parse == P_WONT;
                const bool yes = t.parse == P_WILL || t.parse == P_DO;
                t.parse = P_DATA;
                negotiate(t, server_side, yes, option);
                break;
            }
            case P_SB:
                t.sb_option = static_cast<unsigned char>(data[i++]);
                t.sb_payload.clear();
                t.sb_overflow = false;
                t.parse = P_SB_DATA;
                break;
            case P_SB_DATA: {
                const void* found = std::memchr(data + i, IAC, size - i);
                const std::size_t stop =
                    found ? static_cast<std::size_t>(static_cast<const char*>(found) - data) : size;
                // The payload never grows past the limit, so this cannot wrap. With room for 10
                // and 25 bytes arriving, 10 are kept and the overflow is marked, while parsing
                // goes on to the closing IAC SE so the stream stays in step.
                const std::size_t room = SUBNEGOTIATION_LIMIT - t.sb_payload.size();
                if (stop - i > room) t.sb_overflow = true;
                t.sb_payload.append(data + i, std::min(stop - i, room));
                if (!found) return size;
                t.parse = P_SB_IAC;
                i = stop + 1;
                break;
            }
            case P_SB_IAC: {
                const unsigned char c = static_cast<unsigned char>(data[i++]);
                if (c == IAC) {
                    if (t.sb_payload.size() < SUBNEGOTIATION_LIMIT)
                        t.sb_payload += static_cast<char>(IAC);
                    else
                        t.sb_overflow = true;
                    t.parse = P_SB_DATA;
                } else if (c == SE) {
                    t.parse = P_DATA;
                    const bool starts = subnegotiation_done(t);
                    // Swapping gives the memory back, where clear would keep it. It comes after
                    // subnegotiation_done, which reads the payload through a view.
                    std::string().swap(t.sb_payload);
                    if (starts) {
                        compress = true;
                        // i is just past the SE, at the first compressed byte, and the state is
                        // already back to P_DATA for the text that inflating will give.
                        return i;
                    }
                } else {
                    // A server that forgot IAC SE: the subnegotiation is dropped and the command
                    // counts as one.
                    std::string().swap(t.sb_payload);
                    // IAC WILL inside an open subnegotiation thus leads to P_WILL, and the next
                    // byte is taken as the option.
                    command(t, c);
                }
                break;
            }
        }
    }
    return size;
}

void parse_all(TelnetState& t, const char* data, std::size_t size) {
    // Inside an inflated stream a second start marker means nothing.
    bool compress = false;
    std::size_t used = 0;
    while (used < size)
        used += parse_bytes(t, data + used, size - used, compress);
    t.bytes_parsed += size;
}

void start_inflating(TelnetState& t) {
    // The braces zero the struct, and null allocator fields make zlib use its own defaults.
    auto* z = new z_stream_s{};
    if (inflateInit(z) != Z_OK) {
        delete z;
        t.failed = true;
        t.failure = "cannot start decompression";
        return;
    }
    // Handed over only after inflateInit succeeded, because the deleter calls inflateEnd.
    t.inflater.reset(z);
    ++t.compressions;
    t.events.push_back({TelnetEventKind::CompressionStarted, telopt::COMPRESS2, {}});
}

}  // namespace

// Returns how many input bytes were used, which is less than size after a failure or when the
// output limit is reached. The bytes beyond that count have not been looked at.
std::size_t telnet_receive(TelnetState& t, const char* data, std::size_t size) {
    std::size_t used = 0;
    std::size_t produced = 0;
    bool output_full = false;  // zlib may hold more output than the last buffer took
    // Goes on without new input while the last buffer came back full: input that inflates to 40000
    // bytes takes three passes, giving 16384, 16384 and 7232.
    while (!t.failed && (used < size || (t.inflater && output_full))) {
        if (!t.inflater) {
            bool compress = false;
            const std::size_t n = parse_bytes(t, data + used, size - used, compress);
            used += n;
            t.bytes_received += n;
            t.bytes_parsed += n;
            if (compress) start_inflating(t);
            continue;
        }
        // Bounds what one call may inflate, since a few bytes can expand enormously. The test
        // comes before each pass, so the total may exceed the limit by less than one buffer.
        if (produced >= INFLATE_OUTPUT_LIMIT) break;
        char out[16384];
        z_stream_s& z = *t.inflater;
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data + used));
        // avail_in is narrower than size_t on common platforms, so a very large input is offered
        // in pieces.
        z.avail_in = static_cast<uInt>(std::min<std::size_t>(size - used, 1u << 30));
        z.next_out = reinterpret_cast<Bytef*>(out);
        z.avail_out = sizeof out;
        const uInt offered = z.avail_in;
        // Z_SYNC_FLUSH asks for as much output as the input so far allows, so text is not held
        // back until more arrives.
        const int rc = inflate(&z, Z_SYNC_FLUSH);
        const std::size_t taken = offered - z.avail_in;
        const std::size_t got = sizeof out - z.avail_out;
        used += taken;
        t.bytes_received += taken;
        produced += got;
        // A buffer filled exactly may also have been the last one. The extra pass then takes and
        // gives nothing, and the loop ends below.
        output_full = got == sizeof out;
        if (rc == Z_STREAM_END) {
            // The rest is plain again.
            parse_all(t, out, got);
            // Dropped only after parse_all: while the inflater is set, a start marker in the last
            // output cannot begin a new stream. The bytes after the end then take the plain path
            // above.
            t.inflater.reset();
            output_full = false;
            t.events.push_back({TelnetEventKind::CompressionEnded, telopt::COMPRESS2, {}});
            continue;
        }
        // Z_BUF_ERROR with nothing taken and nothing produced only means that zlib needs more
        // input; it is not a fault in the data.
        if (rc != Z_OK && !(rc == Z_BUF_ERROR && taken == 0 && got == 0)) {
            // What inflated before the fault is still shown.
            parse_all(t, out, got);
            t.failed = true;
            // Read before the reset, which frees the struct that holds msg. zError gives a general
            // text when zlib left none.
            t.failure = z.msg ? z.msg : zError(rc);
            t.inflater.reset();
            break;
        }
        parse_all(t, out, got);
        if (taken == 0 && got == 0) break;
    }
    return used;
}

// A prompt mark makes a block ready however short the text is, since the server may send nothing
// more until it is answered.
bool telnet_block_ready(const TelnetState& t, std::size_t max) {
    return telnet_pending(t) >= max || !t.prompt_ends.empty();
}

// Hands out at most max bytes and stops early at a prompt's end; true means the block ends there.
// With "Hi\nHP>" marked at 6 and max 4, the first call gives 4 bytes and false, the second gives
// "P>" and true.
bool telnet_take_block(TelnetState& t, std::string& out, std::size_t max) {
    std::size_t end = std::min(t.text.size(), t.text_start + max);
    bool prompt = false;
    if (!t.prompt_ends.empty() && t.prompt_ends.front() <= end) {
        end = t.prompt_ends.front();
        prompt = true;
    }
    out.assign(t.text, t.text_start, end - t.text_start);
    t.text_start = end;
    // Drops the mark just reached; otherwise the next call would stop at it again with an empty
    // block.
    while (!t.prompt_ends.empty() && t.prompt_ends.front() <= t.text_start)
        t.prompt_ends.pop_front();
    if (t.text_start == t.text.size()) {
        t.text.clear();
        t.text_start = 0;
        t.prompt_ends.clear();
    } else if (t.text_start >= 65536 && t.text_start >= t.text.size() / 2) {
        // Drop the handed-out front once it is the larger part, so text is moved rarely.
        t.text.erase(0, t.text_start);
        // The marks are offsets into t.text, so they move down by as much as was erased.
        for (std::size_t& p : t.prompt_ends)
            p -= t.text_start;
        t.text_start = 0;
    }
    return prompt;
}

// Turning it off ends each agreed option at once on our side, without waiting for the server to
// confirm. Turning it on only sets the flag, so an option comes back when the server offers or
// asks again.
void telnet_set_negotiation(TelnetState& t, bool on) {
    t.negotiation_on = on;
    if (on) return;
    for (int side = 0; side < 2; ++side) {
        const bool server_side = side == 0;
        auto& options = server_side ? t.him : t.us;
        // Counted in an int, because an unsigned char wraps from 255 to 0 and would never reach
        // 256.
        for (int o = 0; o < 256; ++o) {
            OptionSide& s = options[static_cast<std::size_t>(o)];
            if (s.state == OptionQ::Yes) {
                s.state = OptionQ::WantNo;
                send_command(t, server_side ? DONT : WONT, static_cast<unsigned char>(o));
                option_changed(t, server_side, static_cast<unsigned char>(o), true, false);
            } else if (s.state == OptionQ::WantYes) {
                // A request is still unanswered, so no refusal goes out now; negotiate sends it if
                // the server agrees.
                s.queued = true;
            }
        }
    }
}

// The new size is stored even while NAWS is off, so it is the one send_naws reports if the option
// is agreed later. An unchanged size sends nothing.
void telnet_window_changed(TelnetState& t, int columns, int rows) {
    if (t.terminal.columns == columns && t.terminal.rows == rows) return;
    t.terminal.columns = columns;
    t.terminal.rows = rows;
    if (t.us[telopt::NAWS].state == OptionQ::Yes) send_naws(t);
}

bool telnet_compressing(const TelnetState& t) {
    return static_cast<bool>(t.inflater);
}

// Doubles each FF so that the server reads it as data: 61 FF 62 becomes 61 FF FF 62. The result is
// appended, and what out already holds stays.
void telnet_quote_text(std::string_view text, std::string& out) {
    std::size_t from = 0;
    for (std::size_t at = text.find('\xff'); at != std::string_view::npos;
         at = text.find('\xff', from)) {
        // The length takes in the FF itself, so the line below adds only its double.
        out.append(text, from, at + 1 - from);
        out += '\xff';
        from = at + 1;
    }
    out.append(text, from);
}

// An option without a name here is given as its decimal number, so the result is never empty.
std::string telnet_option_name(unsigned char option) {
    switch (option) {
        case telopt::ECHO:
            return "ECHO";
        case telopt::SGA:
            return "SGA";
        case telopt::TTYPE:
            return "TTYPE";
        case telopt::EOR:
            return "EOR";
        case telopt::NAWS:
            return "NAWS";
        case telopt::NEW_ENVIRON:
            return "NEW-ENVIRON";
        case telopt::CHARSET:
            return "CHARSET";
        case telopt::MSDP:
            return "MSDP";
        case telopt::MSSP:
            return "MSSP";
        case telopt::COMPRESS2:
            return "COMPRESS2";
        case telopt::GMCP:
            return "GMCP";
        default:
            return std::to_string(option);
    }
}

}  // namespace quorle
