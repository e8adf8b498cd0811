// Waiting for a condition with a generous deadline: tests never sleep and hope.
#pragma once

#include <functional>

namespace testsupport {

// Long enough for a loaded machine; a passing test never waits it out.
constexpr int kDefaultTimeoutMs = 10000;

// Polls `condition` until it holds or `timeoutMs` passes; true if it held.
bool WaitFor(const std::function<bool()>& condition, int timeoutMs = kDefaultTimeoutMs);

}  // namespace testsupport
