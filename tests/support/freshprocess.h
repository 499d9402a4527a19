// Test helper: runs a test body in a child process, for units whose state lives for the whole
// run (what a fresh start of the camera program would see).
#ifndef FRESHPROCESS_H
#define FRESHPROCESS_H

#include <functional>

// Forks and runs `body` in the child. A failed expectation in the child (its message appears
// in the test output) or a child that dies fails the calling test as well.
void InFreshProcess(const std::function<void()>& body);

#endif
