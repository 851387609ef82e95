#include "base/client.h"

#include <unistd.h>

#include <cstdio>

#include "session/session.h"

namespace quorle {

// Sessions still open when a client goes away (tests, fuzzers) give back their sockets and logs.
Client::~Client() {
    auto release = [](Session& s) {
        if (s.log.file) std::fclose(s.log.file);
        s.log.file = nullptr;
        if (s.link.socket >= 0) ::close(s.link.socket);
        s.link.socket = -1;
    };
    for (auto& s : session_list)
        release(*s);
    for (auto& s : closed_sessions)
        release(*s);
}

}  // namespace quorle
