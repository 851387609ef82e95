// Whether the tests run under the sanitizers, for the few checks that the sanitizers' own
// workings disturb.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define QUORLE_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUORLE_TEST_SANITIZED 1
#endif
#endif

namespace quorle::test {

// The binary under test runs with the sanitizers: it keeps freed memory in quarantine, and its
// checks need descriptors of their own.
#ifdef QUORLE_TEST_SANITIZED
constexpr bool SANITIZED_BUILD = true;
#else
constexpr bool SANITIZED_BUILD = false;
#endif

}  // namespace quorle::test
