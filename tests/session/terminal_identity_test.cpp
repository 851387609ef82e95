// What the client tells a server about its terminal comes from the environment the client
// started with, not from the process environment of the moment.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "session/telnet_session.h"
#include "support/test_client.h"
#include "telnet/telnet.h"

namespace quorle::test {

namespace {

// One row of the table: the variables the client is given, and the type and MTTS bits that must
// follow from them.
struct IdentityCase {
    // Becomes the suffix of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* name;
    std::vector<std::pair<std::string, std::string>> variables;
    std::string type;
    // Compared as a whole, so a bit too many fails just like a missing one.
    int mtts;
};

// The bits every row expects, whatever its variables say.
constexpr int BASE = MTTS_ANSI | MTTS_VT100;
// Without a usable TERM the client calls itself an xterm with 256 colours.
constexpr int DEFAULT = BASE | MTTS_256_COLORS;

class TerminalIdentityFromEnvironment : public ::testing::TestWithParam<IdentityCase> {};

}  // namespace

TEST_P(TerminalIdentityFromEnvironment, Table) {
    const IdentityCase& c = GetParam();
    TestClient t;
    // Starts from nothing, so a variable the row leaves out is really unset for the client.
    t.client.environment = Environment{};
    for (const auto& [name, value] : c.variables)
        t.client.environment.set(name, value);
    // The process environment is left as it is: a lookup there instead of in the client would make
    // the rows depend on the machine running them.
    const TerminalIdentity id = terminal_identity(t.client);
    EXPECT_EQ(id.type, c.type);
    EXPECT_EQ(id.mtts, c.mtts);
}

// The first non-empty one of LC_ALL, LC_CTYPE and LANG decides on UTF-8, even when it says no:
// LC_ALL=C beats LC_CTYPE=C.UTF-8, so that row expects plain DEFAULT. COLORTERM=truecolor brings
// the 256-colour bit as well, though TERM=xterm does not mention 256.
INSTANTIATE_TEST_SUITE_P(
    Variables, TerminalIdentityFromEnvironment,
    ::testing::Values(
        IdentityCase{"nothing_set", {}, "XTERM-256COLOR", DEFAULT},
        IdentityCase{"term_in_capitals", {{"TERM", "vt220"}}, "VT220", BASE},
        IdentityCase{"dumb_term_is_not_named", {{"TERM", "dumb"}}, "XTERM-256COLOR", DEFAULT},
        IdentityCase{"term_with_256_colours",
                     {{"TERM", "screen-256color"}},
                     "SCREEN-256COLOR",
                     BASE | MTTS_256_COLORS},
        IdentityCase{"truecolor",
                     {{"TERM", "xterm"}, {"COLORTERM", "truecolor"}},
                     "XTERM",
                     BASE | MTTS_TRUECOLOR | MTTS_256_COLORS},
        IdentityCase{
            "utf8_from_lang", {{"LANG", "en_US.UTF-8"}}, "XTERM-256COLOR", DEFAULT | MTTS_UTF8},
        IdentityCase{"lc_ctype_before_lang",
                     {{"LC_CTYPE", "C.utf8"}, {"LANG", "C"}},
                     "XTERM-256COLOR",
                     DEFAULT | MTTS_UTF8},
        IdentityCase{"lc_all_before_both",
                     {{"LC_ALL", "C"}, {"LC_CTYPE", "C.UTF-8"}},
                     "XTERM-256COLOR",
                     DEFAULT},
        IdentityCase{"empty_lc_all_is_skipped",
                     {{"LC_ALL", ""}, {"LANG", "de_DE.UTF-8"}},
                     "XTERM-256COLOR",
                     DEFAULT | MTTS_UTF8}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace quorle::test
