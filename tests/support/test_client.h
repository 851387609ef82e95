// Fixture pieces shared by the in-process tests: a fresh client on a recording platform.
#pragma once

#include <string>
#include <string_view>

#include "base/client.h"
#include "interp/parser.h"
#include "support/test_platform.h"

namespace quorle::test {

struct TestClient {
    TestPlatform platform;
    Client client{platform};

    // Runs a typed line for the active session and stores the session it returns, as the
    // keyboard thread does.
    void type(std::string_view line) {
        client.active_session = run_typed_line(client, line, client.active_session);
    }
    // Output since the last call.
    std::string out() { return platform.take_out(); }
};

}  // namespace quorle::test
