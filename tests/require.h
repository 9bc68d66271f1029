// What a test does when the server or rig it starts for itself cannot be
// had: in CI (CI=true) it fails with the reason, elsewhere it is skipped
// with it, so a machine without the packages still runs the rest. Used from
// the test's main thread only.
#pragma once

#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

namespace e2e {

// True when the environment says this runs in CI.
inline bool inCi() {
  const char* ci = std::getenv("CI");
  return ci && *ci && std::strcmp(ci, "false") != 0 && std::strcmp(ci, "0") != 0;
}

// For a fixture object with ok() and whyNot(); `what` names it in the
// message. Returns from the test (or its SetUp) when there is none.
#define REQUIRE_SESSION(session, what)                                 \
  do {                                                                 \
    if (!(session).ok()) {                                             \
      if (::e2e::inCi()) FAIL() << what << ": " << (session).whyNot(); \
      GTEST_SKIP() << what << ": " << (session).whyNot();              \
    }                                                                  \
  } while (0)

}  // namespace e2e
