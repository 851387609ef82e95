/*
 * Checks that a client builds with '#' as command character.
 */
#include <gtest/gtest.h>

#include "support/test_client.h"

namespace quorle::test {

TEST(Smoke, ClientBuilds) {
    TestClient t;
    EXPECT_EQ(t.client.command_char, '#');
}

}  // namespace quorle::test
