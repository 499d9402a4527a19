// Test helper: the PHP web page of tests/php run against one sandbox's shared-memory segments.
#include "webpage.h"

#include "sandbox.h"

#include <cstdlib>
#include <gtest/gtest.h>

// Runs the PHP test script with the words of a request and hands back its result. The constructor
// sets ZEL_SHM_KEY for the whole process, so a later Page for another sandbox replaces it. send()
// goes through out(), so a failing exit code fails the test there too.
Page::Page(const Sandbox& sb) : php_(FindProgram("php")) {
    setenv("ZEL_SHM_KEY", std::to_string(sb.shmBase()).c_str(), 1);
}

PeerResult Page::run(const std::vector<std::string>& words) const {
    std::vector<std::string> argv = {php_, std::string(ZEL_SOURCE_DIR) + "/tests/php/webpage.php"};
    argv.insert(argv.end(), words.begin(), words.end());
    return RunPeer(argv);
}

std::string Page::out(const std::vector<std::string>& words) const {
    PeerResult r = run(words);
    EXPECT_EQ(r.exitCode, 0) << words[0] << ": " << r.err;
    return r.out;
}

void Page::send(const std::vector<std::string>& words) const {
    std::vector<std::string> w = {"send"};
    w.insert(w.end(), words.begin(), words.end());
    out(w);
}

bool Page::available() {
    return !FindProgram("php").empty();
}
