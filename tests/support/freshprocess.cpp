// Test helper: a test body in a forked child, its failures reported through the exit status.
#include "freshprocess.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

void InFreshProcess(const std::function<void()>& body) {
    fflush(nullptr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0) << "fork failed";
    if (pid == 0) {
        body();
        fflush(nullptr);
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    if (!WIFEXITED(status))
        ADD_FAILURE() << "the child process died with status " << status;
    else if (WEXITSTATUS(status) != 0)
        ADD_FAILURE() << "the child process failed (see above)";
}
