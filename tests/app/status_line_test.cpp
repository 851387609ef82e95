// The status row's gauges: each argument keeps its place whatever its value expands to.
#include "app/status_line.h"

#include <gtest/gtest.h>

#include <string>

#include "support/test_client.h"

namespace quorle::test {

namespace {

// The rendered row without its colour sequences: what the cells show.
std::string cells(const std::string& rendered) {
    std::string out;
    for (std::size_t i = 0; i < rendered.size(); ++i) {
        if (rendered[i] == '\x1b') {
            i = rendered.find('m', i);
            if (i == std::string::npos) break;
            continue;
        }
        out += rendered[i];
    }
    return out;
}

std::string bar(int filled, int empty) {
    return std::string(static_cast<std::size_t>(filled), '#') +
           std::string(static_cast<std::size_t>(empty), '-');
}

}  // namespace

TEST(StatusGauge, ArgumentsKeepTheirPlaces) {
    struct Case {
        const char* template_text;
        std::string shown;
    };
    // No session: the GMCP values expand to nothing, as before a game sends any.
    const Case cases[] = {
        // Both empty: an empty gauge of the asked width, not one taken from LOW or HIGH.
        {"HP <gauge $[Char.Vitals.hp] $[Char.Vitals.maxhp] 20> x", "HP " + bar(0, 20) + " x"},
        {"<gauge $[Char.Vitals.hp] $[Char.Vitals.maxhp] 50 30 60>", bar(0, 50)},
        // One empty: the others stay where they were written.
        {"<gauge $[Char.Vitals.hp] $max 20>", bar(0, 20)},
        {"<gauge $hp $[Char.Vitals.maxhp] 20>", bar(0, 20)},
        // Non-numeric values draw an empty gauge too.
        {"<gauge $word $max 20>", bar(0, 20)},
        {"<gauge $hp $word 20>", bar(0, 20)},
        {"<gauge 30abc 60 20>", bar(0, 20)},
        // Numbers fill in proportion; an empty width takes the default of 10 cells.
        {"<gauge $hp $max 20>", bar(10, 10)},
        {"<gauge $hp $max>", bar(5, 5)},
        {"<gauge $hp $max $[Char.Vitals.width]>", bar(5, 5)},
        {"<gauge $max $hp 4>", bar(4, 0)},
        {"<gauge 0 $max 4>", bar(0, 4)},
        // A gauge that comes out of a variable's value still draws.
        {"[$g]", "[" + bar(2, 2) + "]"},
    };
    TestClient t;
    t.type("#variable {hp} {30}");
    t.type("#variable {max} {60}");
    t.type("#variable {word} {many}");
    t.type("#variable {g} {<gauge 1 2 4>}");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.template_text);
        EXPECT_EQ(cells(render_status(t.client, c.template_text, nullptr, 79)), c.shown);
    }
}

}  // namespace quorle::test
