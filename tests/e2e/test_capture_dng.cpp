// The libcamera stack's DNG judged by independent readers: the simulated rpicam-still's DNG, kept
// beside the capture the camera stored from it, is read by exiftool and tiffinfo for its tags, and
// decoded by LibRaw to exactly the samples of the capture's raw block.
#include "camera.h"
#include "peerrun.h"
#include "sandbox.h"

#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <map>
#include <regex>
#include <unistd.h>

namespace {

// The last three numbers tie together the geometry of the raw block: 3280 pixels packed four to
// five bytes take 4100 bytes, so each 4128-byte row ends in 28 bytes that are no pixels, and 16 of
// the 2480 rows lie below the 2464 compared.
const std::string kImages = "/home/mirovane/RORERE/ZELJPGS";
const size_t kRowBytes = 4128, kRawRows = 2480, kWidth = 3280, kHeight = 2464;

// Pixel x of a packed row straight from the CSI-2 RAW10 definition.
unsigned unpack(const std::string& bytes, size_t row, size_t x) {
    // `row` is the byte offset where the row starts, not a row number. Four pixels share five
    // bytes: one byte each for their upper eight bits, then a fifth with the low two bits of all
    // four.
    const unsigned char* g = reinterpret_cast<const unsigned char*>(bytes.data()) + row + (x / 4) * 5;
    const size_t k = x % 4;
    // For x = 6 the group starts at byte 5 and k is 2; with g[2] = 0x80 and g[4] = 0x30 the result
    // is 512 | 3 = 515.
    return (unsigned)g[k] << 2 | ((g[4] >> (2 * k)) & 3u);
}

void exiftoolReadsTheTags(const std::string& dng) {
    const std::string tool = FindProgram("exiftool");
    ASSERT_FALSE(tool.empty()) << "install libimage-exiftool-perl: tools/install-deps.sh test";
    // `-n` gives plain numbers instead of descriptive text, and `-G1` names the directory, which
    // keeps the two ImageWidth tags apart.
    const PeerResult r = RunPeer({tool, "-a", "-s", "-G1", "-n", dng});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::map<std::string, std::string> tags;
    for (const std::string& line : OutputLines(r.out)) {
        std::smatch m;
        // A line such as "[SubIFD] WhiteLevel : 1023" is stored under "SubIFD:WhiteLevel"; if a
        // key repeats, the last value wins.
        if (std::regex_match(line, m, std::regex("\\[(\\w+)\\]\\s+(\\w+)\\s+: (.*)")))
            tags[m[1].str() + ":" + m[2].str()] = m[3];
    }
    // IFD0 holds the small RGB preview, a sixteenth of the raw size each way, and SubIFD the
    // mosaic. Samples are stored in 16 bits, though the white level is the ten-bit maximum, 1023.
    const std::pair<const char*, const char*> want[] = {
        {"IFD0:ImageWidth", "205"},          {"IFD0:ImageHeight", "154"},
        {"IFD0:BitsPerSample", "8 8 8"},     {"IFD0:PhotometricInterpretation", "2"},
        {"SubIFD:ImageWidth", "3280"},       {"SubIFD:ImageHeight", "2464"},
        {"SubIFD:BitsPerSample", "16"},      {"SubIFD:PhotometricInterpretation", "32803"},
        {"SubIFD:CFARepeatPatternDim", "2 2"}, {"SubIFD:CFAPattern2", "2 1 1 0"},
        {"SubIFD:BlackLevelRepeatDim", "2 2"}, {"SubIFD:BlackLevel", "64 64 64 64"},
        {"SubIFD:WhiteLevel", "1023"},       {"ExifIFD:ISO", "100"},
        {"ExifIFD:ExposureTime", "0.008"},
    };
    // A missing tag reads as an empty string here, so it fails as a mismatch.
    for (const auto& w : want) EXPECT_EQ(tags[w.first], w.second) << w.first << "\n" << r.out;
    EXPECT_TRUE(std::regex_match(tags["ExifIFD:DateTimeOriginal"],
                                 std::regex("[0-9]{4}:[0-9]{2}:[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}")))
        << r.out;
    EXPECT_EQ(r.err.find("Warning"), std::string::npos) << r.err;
}

void tiffinfoWalksTheDirectories(const std::string& dng) {
    const std::string tool = FindProgram("tiffinfo");
    ASSERT_FALSE(tool.empty()) << "install libtiff-tools: tools/install-deps.sh test";
    const PeerResult r = RunPeer({tool, dng});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    // Each string may stand anywhere in the output; the date is checked for presence only, as its
    // value changes with each run.
    for (const char* line : {"Image Width: 205 Image Length: 154", "Image Width: 3280 Image Length: 2464",
                             "Bits/Sample: 16", "Photometric Interpretation: 32803", "CFARepeatPatternDim: 2,2",
                             "CFAPattern: 2,1,1,0", "WhiteLevel: 1023", "ISOSpeedRatings: 100",
                             "DateTimeOriginal: "})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
}

void libRawDecodesTheStoredSamples(const Sandbox& sb, const std::string& dng, const std::string& capture_) {
    const std::string node = FindProgram("node");
    const std::string peer = std::string(ZEL_SOURCE_DIR) + "/tests/peers/libraw";
    ASSERT_FALSE(node.empty()) << "install Node.js: tools/install-deps.sh test";
    ASSERT_EQ(access((peer + "/node_modules/libraw-wasm").c_str(), F_OK), 0)
        << "the LibRaw peer is not installed: tools/install-deps.sh test";
    const std::string out = sb.path("/sim/mosaic.raw");
    const PeerResult r = RunPeer({node, peer + "/decode.mjs", dng, out});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    std::smatch g;
    ASSERT_TRUE(std::regex_search(r.out, g, std::regex("\"raw_width\":3280,\"raw_height\":2464,")))
        << r.out;
    std::ifstream f(out, std::ios::binary);
    const std::string theirs((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // Two bytes per sample; this also keeps the indexes of the loop below within the decoded data.
    ASSERT_EQ(theirs.size(), kWidth * kHeight * 2);

    // The raw block's rows, counted from the end of the capture (before its metadata block).
    ASSERT_GT(capture_.size(), kRawRows * kRowBytes + 1024);
    // Counting from the end makes the length of what precedes the raw block irrelevant. The
    // assertion above keeps this unsigned subtraction from wrapping.
    const size_t rows = capture_.size() - 1024 - kRawRows * kRowBytes;
    size_t differ = 0;
    for (size_t y = 0; y < kHeight; ++y)
        for (size_t x = 0; x < kWidth; ++x) {
            const size_t at = 2 * (y * kWidth + x);
            // Low byte first: 0x03, 0x02 gives 515. The casts stop bytes above 0x7F from being
            // sign-extended.
            const unsigned lib = (unsigned char)theirs[at] | (unsigned char)theirs[at + 1] << 8;
            const unsigned mine = unpack(capture_, rows + y * kRowBytes, x);
            // Every difference is counted, but only the first five are printed.
            if (lib != mine && differ++ < 5)
                ADD_FAILURE() << "pixel " << x << "," << y << ": LibRaw " << lib << ", capture " << mine;
        }
    EXPECT_EQ(differ, 0u);
}

// One capture in a libcamera sandbox that keeps its DNG, judged by the three peers.
TEST(CaptureDng, PeersReadTheKeptDngAndDecodeItToTheStoredRawBlock) {
    Sandbox sb({"--stack", "libcamera"});
    sb.writeFile("/home/mirovane/RORERE/settings.txt", "291     0\n300     1\n");
    std::string why;
    ASSERT_TRUE(StartCamera(sb, &why)) << why;
    PressShutter(sb);
    ASSERT_TRUE(WaitCapture(sb, 2)) << sb.stderrText();
    const std::string capture = sb.readFile(CapturePath(2));
    EXPECT_EQ(QuitCamera(sb), 0);
    const std::string dng = sb.path(kImages + "/QVR00002.dng");
    ASSERT_EQ(access(dng.c_str(), F_OK), 0) << "the DNG was not kept";
    // A fatal assertion inside a helper leaves only that helper, so the remaining peers still give
    // their verdict.
    exiftoolReadsTheTags(dng);
    tiffinfoWalksTheDirectories(dng);
    libRawDecodesTheStoredSamples(sb, dng, capture);
}

} // namespace
