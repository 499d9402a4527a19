// A current LibRaw (its WebAssembly build, run by Node) judges the simulated raw data: it must
// find the rows where the header says they are and decode them to exactly the samples the
// camera's own unpacking reads.
#include "peerrun.h"
#include "imager.h"
#include "qvtprocs.h"
#include "simcapture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const size_t kRowBytes = 4128;
const size_t kRawRows = 2480; // rows in the block, padding rows below the picture included

std::string tempPath(const char* what) {
    return "/tmp/zel-libraw-" + std::to_string(getpid()) + "-" + what;
}

TEST(PeerLibRawCurrent, DecodesTheSimulatedRawToTheCameraSamples) {
    const std::string node = FindProgram("node");
    const std::string peer = std::string(ZEL_SOURCE_DIR) + "/tests/peers/libraw";
    ASSERT_FALSE(node.empty()) << "install Node.js: tools/install-deps.sh test";
    ASSERT_EQ(access((peer + "/node_modules/libraw-wasm").c_str(), F_OK), 0)
        << "the LibRaw peer is not installed: tools/install-deps.sh test";

    SimCaptureOptions opt;
    opt.exposureUs = 5000;
    opt.unixTime = 1700000000;
    opt.seed = 7;
    const std::vector<uint8_t> capture = MakeSimCapture(opt);
    const std::string in = tempPath("capture.jpg"), out = tempPath("mosaic.raw");
    {
        std::ofstream f(in, std::ios::binary);
        f.write(reinterpret_cast<const char*>(capture.data()), (std::streamsize)capture.size());
    }
    const PeerResult r = RunPeer({node, peer + "/decode.mjs", in, out});
    std::ifstream m(out, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(m)),
                                  std::istreambuf_iterator<char>());
    remove(in.c_str());
    remove(out.c_str());
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;

    std::smatch g;
    ASSERT_TRUE(
        std::regex_search(r.out, g,
                          std::regex("\"camera\":\"Broadcom RPi IMX219\",\"raw_width\":([0-9]+),"
                                     "\"raw_height\":([0-9]+),\"width\":3280,\"height\":2464,"
                                     "\"top_margin\":0,\"left_margin\":0")))
        << r.out;
    const size_t width = std::stoul(g[1]), height = std::stoul(g[2]);
    ASSERT_GE(width, 3280u);
    ASSERT_GE(height, 2464u);
    ASSERT_EQ(bytes.size(), width * height * 2);

    // The camera reads the rows from the end of the file (no metadata block here yet).
    const uint8_t* rows = capture.data() + capture.size() - kRawRows * kRowBytes;
    std::vector<U16> mine(NUMCOLS_8M);
    size_t differ = 0;
    for (size_t y = 0; y < 2464; ++y) {
        unpackRaw10Row(rows + y * kRowBytes, mine.data(), NUMCOLS_8M);
        for (size_t x = 0; x < 3280; ++x) {
            const size_t at = 2 * (y * width + x);
            const unsigned theirs = (unsigned)(uint8_t)bytes[at] | (unsigned)(uint8_t)bytes[at + 1]
                                                                       << 8;
            if (theirs != mine[x] && differ++ < 5)
                ADD_FAILURE() << "pixel " << x << "," << y << ": LibRaw " << theirs << ", camera "
                              << mine[x];
        }
    }
    EXPECT_EQ(differ, 0u);
}

} // namespace
