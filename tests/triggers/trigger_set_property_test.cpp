// Random sets of actions, substitutes, gags, highlights and antisubstitutes and random server
// lines, built from a few words so that matches are frequent, go through the whole trigger path
// three times: through the literal prefilter, trying every trigger in order, and trying every
// one in order while #profile counts them. What each line becomes, whether it is gagged and
// everything shown must be the same.

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "session/pipeline.h"
#include "session/session_record.h"
#include "support/test_client.h"

namespace quorle {
namespace {

using test::TestClient;

class RandomSet {
  public:
    explicit RandomSet(unsigned seed) : rng_(seed) {}

    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

    std::string word() {
        static constexpr std::string_view words[] = {"orc", "hits", "you",  "Bob", "tells",
                                                     "the", "a",    "orcs", "ou"};
        return std::string(words[below(static_cast<int>(std::size(words)))]);
    }

    // Words, now and then a capture (repeated numbers too), an anchor or a $variable.
    std::string pattern() {
        std::string p;
        if (below(5) == 0) p += '^';
        for (int parts = 1 + below(3); parts > 0; --parts) {
            if (!p.empty() && p != "^") p += ' ';
            switch (below(12)) {
                case 0:
                case 1:
                    p += '%';
                    p += static_cast<char>('0' + below(3));
                    break;
                case 2:
                    p += "$v";
                    break;
                default:
                    p += word();
                    break;
            }
        }
        return p;
    }

    // Words with now and then a colour code around one, a stray % or ^, or just ".".
    std::string line() {
        if (below(40) == 0) return ".";
        std::string s;
        for (int n = below(7); n > 0; --n) {
            if (!s.empty()) s += ' ';
            switch (below(14)) {
                case 0:
                    s += "\x1b[1;31m" + word() + "\x1b[0m";
                    break;
                case 1:
                    s += '%';
                    break;
                case 2:
                    s += '^';
                    break;
                default:
                    s += word();
                    break;
            }
        }
        return s;
    }

    std::string colour() {
        static constexpr std::string_view colours[] = {"red", "bold", "light blue,faint",
                                                       "b green"};
        return std::string(colours[below(static_cast<int>(std::size(colours)))]);
    }

    // One definition of a random kind; actions show what they caught or change $v.
    std::string definition(int serial) {
        const std::string id = std::to_string(serial);
        switch (below(9)) {
            case 0:
            case 1:
                return "#action {" + pattern() + "} {#showme A" + id + " [%0] [%1] [%2]} {" +
                       std::to_string(1 + below(9)) + "}";
            case 2:
                return "#action {" + pattern() + "} {#variable {v} {" + word() + "}} {" +
                       std::to_string(1 + below(9)) + "}";
            case 3:
            case 4:
                return "#substitute {" + pattern() + "} {" + word() + " %1 " + word() + "}";
            case 5:
                return "#gag {" + pattern() + "}";
            case 6:
            case 7:
                return "#highlight {" + colour() + "} {" + pattern() + "}";
            default:
                return below(3) == 0 ? "#antisubstitute {" + pattern() + "}"
                                     : "#unaction {" + pattern() + "}";
        }
    }

  private:
    std::mt19937 rng_;
};

// A client with one session, the prefilter on or off, profiling on or off.
struct Side {
    TestClient tc;
    Session* session = nullptr;

    Side(bool prefilter, bool profiling) {
        tc.client.prefilter.on = prefilter;
        tc.client.lab.profiling = profiling;
        auto owned = std::make_unique<Session>();
        session = owned.get();
        session->name = "mud";
        tc.client.session_list.push_front(std::move(owned));
        tc.client.active_session = session;
    }

    // The line as it comes out, whether it is gagged and what was shown on the way.
    std::string feed(const std::string& text) {
        std::string line = text;
        const bool gagged = process_line(tc.client, line, session);
        return line + (gagged ? "|gagged|" : "|shown|") + tc.out();
    }
};

TEST(TriggerSetProperty, PrefilteredPathGivesWhatTryingEachInOrderGives) {
    int fired = 0;
    int changed = 0;
    for (unsigned seed = 1; seed <= 30; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        RandomSet random(seed);
        Side fast(true, false);
        Side slow(false, false);
        Side profiled(true, true);
        auto all = [&](const std::string& command) {
            fast.tc.type(command);
            slow.tc.type(command);
            profiled.tc.type(command);
            const std::string shown = slow.tc.out();
            EXPECT_EQ(fast.tc.out(), shown) << command;
            EXPECT_EQ(profiled.tc.out(), shown) << command;
        };
        all("#variable {v} {orc}");
        // Small sets stay under the prefilter's threshold; most are well over it.
        const int size = seed % 6 == 0 ? random.below(8) : 20 + random.below(120);
        int serial = 0;
        for (; serial < size; ++serial)
            all(random.definition(serial));
        for (int n = 0; n < 200; ++n) {
            // The set changes between lines, so every change is followed.
            switch (random.below(25)) {
                case 0:
                    all(random.definition(serial++));
                    break;
                case 1:
                    all("#presub");
                    break;
                case 2:
                    all("#unsubstitute {" + random.pattern() + "}");
                    break;
                default:
                    break;
            }
            const std::string line = random.line();
            const std::string expected = slow.feed(line);
            ASSERT_EQ(fast.feed(line), expected) << "line '" << line << "'";
            ASSERT_EQ(profiled.feed(line), expected) << "profiled, line '" << line << "'";
            fired += expected.find("] [") != std::string::npos;
            changed += expected.compare(0, line.size() + 1, line + "|") != 0;
        }
    }
    // The sets are dense enough that actions fire and lines are changed on most seeds.
    EXPECT_GT(fired, 30 * 200 / 10);
    EXPECT_GT(changed, 30 * 200 / 4);
}

}  // namespace
}  // namespace quorle
