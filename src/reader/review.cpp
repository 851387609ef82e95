// The review keys (#review) and the vitals key (#vitals).
#include <algorithm>
#include <string>

#include "app/status_line.h"
#include "base/client.h"
#include "base/screen.h"
#include "interp/scanner.h"
#include "reader/reader.h"
#include "triggers/trigger_set.h"

namespace quorle {

namespace {

// The line the review stands on: the newest one until the player moves.
std::uint64_t review_line(const Client& client, const Scrollback& lines) {
    const ReviewState& review = client.reader.review;
    const std::uint64_t last = lines.lines.end() - 1;
    if (!review.moved || review.line > last) return last;
    return std::max(review.line, lines.lines.first());
}

void say_line(Client& client, const Scrollback& lines, std::uint64_t number) {
    // A line of only spaces and tabs would be silent, so the word blank stands in for it.
    const std::string text = without_colours(shown_text(lines.text(number)));
    speak_and_show(client, text.find_first_not_of(" \t") == std::string::npos ? "blank" : text);
}

// Moves the review and says the line it lands on.
void review_move(Client& client, const Scrollback& lines, const std::string& where) {
    // "current" matches no branch below and just says the line again. From the newest line, 99,
    // "previous" lands on 98 and sets moved, so the review stays at 98 while new lines arrive;
    // "next" at either end of the range never leaves it.
    ReviewState& review = client.reader.review;
    const std::uint64_t first = lines.lines.first();
    const std::uint64_t last = lines.lines.end() - 1;
    std::uint64_t line = review_line(client, lines);
    if (where == "previous") {
        line = line > first ? line - 1 : first;
    } else if (where == "next") {
        line = line < last ? line + 1 : last;
    } else if (where == "first") {
        line = first;
    } else if (where == "last") {
        line = last;
    }
    // Back at the newest line the review follows the game again.
    review.moved = line != last;
    review.line = line;
    say_line(client, lines, line);
}

const LineRing* capture_buffer(const Session& session, const std::string& name) {
    const auto& buffers = session.captures.buffers;
    // Without a name the first buffer in the container's order is taken. The pointer refers into
    // the session's own buffers, so it must not outlive them.
    if (name.empty()) return buffers.empty() ? nullptr : &buffers.begin()->second;
    const auto found = buffers.find(name);
    return found == buffers.end() ? nullptr : &found->second;
}

void review_buffer(Client& client, Session* session, const std::string& name) {
    // Tolerates a null session, which ends in the same message as an unknown or empty buffer. The
    // review position is left as it was.
    const LineRing* ring = session ? capture_buffer(*session, name) : nullptr;
    if (!ring || ring->end() == ring->first()) {
        print_line(client, "#NO LINE IN A BUFFER {" + name + "}.", nullptr);
        return;
    }
    speak_and_show(client, without_colours(shown_text(ring->at(ring->end() - 1).text)));
}

}  // namespace

void speak_and_show(Client& client, std::string_view text) {
    const bool speaking = client.reader.queue != nullptr;
    if (speaking) speak_text(client, text);
    // With a queue and reader mode off the text is only spoken; with both it is spoken and
    // printed; without a queue it is only printed.
    if (!client.reader.on && speaking) return;
    // A counter rather than a flag, so a pause already in force outside this call still holds
    // after the decrement.
    ++client.scrollback.recording_paused;
    print_line(client, text, nullptr);
    --client.scrollback.recording_paused;
}

Session* cmd_review(Client& client, std::string& args, Session* session, std::string_view) {
    std::string where, name;
    std::string_view rest = args;
    rest.remove_prefix(take_argument(client, rest, where, false));
    take_argument(client, rest, name, false);
    Session* active = client.active_session;
    // Handled before the scrollback check, so a buffer can be read even when the scrollback is
    // empty.
    if (where == "buffer") {
        review_buffer(client, active, name);
        return session;
    }
    if (where != "previous" && where != "next" && where != "current" && where != "first" &&
        where != "last") {
        print_line(client, "#REVIEW: PREVIOUS, NEXT, CURRENT, FIRST, LAST OR BUFFER {NAME}.",
                   nullptr);
        return session;
    }
    if (!active || active->scrollback.lines.end() == active->scrollback.lines.first()) {
        print_line(client, "#NOTHING TO REVIEW.", nullptr);
        return session;
    }
    review_move(client, active->scrollback, where);
    return session;
}

Session* cmd_vitals(Client& client, std::string& args, Session* session, std::string_view) {
    std::string text;
    take_argument(client, args, text, true);
    if (!text.empty()) {
        client.reader.vitals_template = text;
        if (client.switches.message_flags[MSG_VARIABLES])
            print_line(client, "#OK. VITALS ARE NOW {" + text + "}.", nullptr);
        return session;
    }
    if (client.reader.vitals_template.empty()) {
        print_line(client, "#NO VITALS ARE SET: #vitals {HP $[Char.Vitals.hp]}.", nullptr);
        return session;
    }
    // The template is rendered anew at each call, so the values are current. The width is a fixed
    // 1000 instead of the screen's, as the text is meant for listening.
    speak_and_show(client, without_colours(render_status(client, client.reader.vitals_template,
                                                         client.active_session, 1000)));
    return session;
}

}  // namespace quorle
