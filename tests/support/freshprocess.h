// Test helper: runs a test body in a child process, for units whose state lives for the whole
// run (what a fresh start of the camera program would see).
#ifndef FRESHPROCESS_H
#define FRESHPROCESS_H

#include <functional>

// Forks, runs `body` in the child with the test's expectations, and returns true when the
// child ended without a failed expectation (its messages appear in the test output).
bool InFreshProcess(const std::function<void()>& body);

#endif
