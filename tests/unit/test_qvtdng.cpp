// The DNG reader: the simulated rpicam-still's DNG becomes the raw block raspistill would have
// written, and broken files of every kind are refused without reading outside them.
#include "dng.h"
#include "rawblock.h"
#include "simcapture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Built on the first call and then shared by the tests through a const reference, so a test that
// wants to damage the file has to copy it first.
const std::vector<uint8_t>& halfDng() {
    static const std::vector<uint8_t> dng = [] {
        SimCaptureOptions o;
        o.halfSize = true;
        // The seed and the half size must match the arguments of MakeBrcmRawBlock(true, 11) below,
        // or the byte comparison there compares two different shots.
        o.seed = 11;
        o.unixTime = 1700000000;
        return MakeSimDng(o);
    }();
    return dng;
}

uint32_t le32(const std::vector<uint8_t>& v, size_t at) {
    // The top byte is widened to unsigned before its shift, because a byte of 0x80 or more moved
    // up 24 places does not fit a signed int. The caller keeps at + 3 inside v.
    return v[at] | v[at + 1] << 8 | v[at + 2] << 16 | (uint32_t)v[at + 3] << 24;
}

void put16(std::vector<uint8_t>& v, size_t at, unsigned n) {
    v[at] = (uint8_t)n;
    v[at + 1] = (uint8_t)(n >> 8);
}

void put32(std::vector<uint8_t>& v, size_t at, uint32_t n) {
    // Lowest byte first, overwriting in place without growing v: 0xFFFFFFF0 is stored as F0 FF FF
    // FF.
    for (int i = 0; i < 4; ++i) v[at + i] = (uint8_t)(n >> (8 * i));
}

// The position of the entry of `tag` in the directory at `ifd` (little-endian file).
size_t entryOf(const std::vector<uint8_t>& v, size_t ifd, unsigned tag) {
    unsigned n = v[ifd] | v[ifd + 1] << 8;
    for (unsigned i = 0; i < n; ++i) {
        // Entries of 12 bytes follow the two-byte count, so with ifd = 8 they start at 10, 22, 34.
        // Within an entry the tag is at +0, the value count at +4, and the value or its file
        // position at +8.
        size_t e = ifd + 2 + 12 * i;
        if ((unsigned)(v[e] | v[e + 1] << 8) == tag) return e;
    }
    // ADD_FAILURE marks the test as failed but does not stop it, so a position still has to be
    // returned.
    ADD_FAILURE() << "no tag " << tag;
    return 0;
}

// Follows two links: the header's word at 4 gives the first directory, and the value field of its
// tag 0x014A is taken directly as the position of the raw frame's directory.
size_t rawIfd(const std::vector<uint8_t>& v) { return le32(v, entryOf(v, le32(v, 4), 0x014A) + 8); }

TEST(DngReader, TheSimulatedDngGivesTheRawBlockOfTheSameShot) {
    DngRaw raw;
    std::string why;
    ASSERT_TRUE(DngFindRaw(halfDng().data(), halfDng().size(), &raw, &why)) << why;
    EXPECT_EQ(raw.width, 1640u);
    EXPECT_EQ(raw.height, 1232u);
    EXPECT_EQ(raw.whiteLevel, 1023u);
    EXPECT_EQ(raw.blackLevel, 64u);
    // Rounds up so that a shorter last strip counts too: 100 rows a strip, for instance, would
    // give (1232 + 99) / 100 = 13.
    EXPECT_EQ(raw.strips.size(), (1232u + kSimDngRowsPerStrip - 1) / kSimDngRowsPerStrip);

    std::vector<U8> block;
    ASSERT_TRUE(DngToRawBlock(halfDng().data(), halfDng().size(), &block, &why)) << why;
    // The same scene and sensor noise as the raspistill double's block: byte for byte.
    EXPECT_TRUE(block == MakeBrcmRawBlock(true, 11));
}

TEST(DngReader, AppendingPutsTheBlockBehindTheJpegAndLeavesABadDngsJpegAlone) {
    // The process id keeps test runs going on at the same time from sharing files.
    const std::string dir = "/tmp/zel-dng-" + std::to_string(getpid());
    const std::string jpeg = dir + ".jpg", dng = dir + ".dng";
    std::ofstream(jpeg, std::ios::binary) << "\xFF\xD8jpeg\xFF\xD9";
    // Only the first half is written, so the frame data the directories point to runs past the
    // end.
    std::ofstream(dng, std::ios::binary).write((const char*)halfDng().data(), (std::streamsize)halfDng().size() / 2);
    std::string why;
    EXPECT_EQ(AppendDngRawBlock(dng, jpeg, &why), DNG_UNREADABLE);
    EXPECT_NE(why.find("outside the file"), std::string::npos) << why;
    std::ifstream in(jpeg, std::ios::binary | std::ios::ate);
    // Opened at its end, the stream's position is the file size: still the 8 bytes written above.
    EXPECT_EQ((size_t)in.tellg(), 8u);

    // Opening for output truncates, so the complete DNG replaces the half one.
    std::ofstream(dng, std::ios::binary).write((const char*)halfDng().data(), (std::streamsize)halfDng().size());
    ASSERT_EQ(AppendDngRawBlock(dng, jpeg, &why), DNG_APPENDED) << why;
    std::ifstream again(jpeg, std::ios::binary | std::ios::ate);
    EXPECT_EQ((size_t)again.tellg(), 8u + BrcmBlockSize(BrcmLayoutFor(true)));
    unlink(jpeg.c_str());
    unlink(dng.c_str());
}

struct BrokenCase {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> breakIt;
    const char* reason; // part of the reason given
};

TEST(DngReader, BrokenFilesAreRefusedWithTheirReason) {
    // Each row spoils one thing in a good file. Rows using the literal 8 rely on the first
    // directory starting right behind the 8-byte header.
    const BrokenCase cases[] = {
        {"empty", [](std::vector<uint8_t>& v) { v.clear(); }, "too short"},
        {"seven bytes", [](std::vector<uint8_t>& v) { v.resize(7); }, "too short"},
        {"not TIFF", [](std::vector<uint8_t>& v) { v[0] = 'X'; }, "not a TIFF"},
        {"wrong magic", [](std::vector<uint8_t>& v) { v[2] = 43; }, "not a TIFF"},
        {"first directory beyond the end", [](std::vector<uint8_t>& v) { put32(v, 4, 0xFFFFFFF0u); }, "outside"},
        {"directory without entries", [](std::vector<uint8_t>& v) { put16(v, 8, 0); }, "entries"},
        {"directory of 65535 entries", [](std::vector<uint8_t>& v) { put16(v, 8, 65535); }, "entries"},
        {"directory cut off", [](std::vector<uint8_t>& v) { v.resize(40); }, "past the end"},
        {"value count larger than the file",
         [](std::vector<uint8_t>& v) { put32(v, entryOf(v, 8, 0x0110) + 4, 0x7FFFFFFF); }, "larger than the file"},
        {"value offset beyond the end",
         [](std::vector<uint8_t>& v) { put32(v, entryOf(v, 8, 0x0110) + 8, 0xFFFFFF00u); }, "outside the file"},
        {"SubIFD beyond the end",
         [](std::vector<uint8_t>& v) { put32(v, entryOf(v, 8, 0x014A) + 8, (uint32_t)v.size()); }, "outside"},
        {"no SubIFD", [](std::vector<uint8_t>& v) { put16(v, entryOf(v, 8, 0x014A), 0x014B); }, "no raw frame"},
        {"frame of 8-bit samples",
         [](std::vector<uint8_t>& v) { put16(v, entryOf(v, rawIfd(v), 0x0102) + 8, 8); }, "16 bits"},
        {"compressed frame",
         [](std::vector<uint8_t>& v) { put16(v, entryOf(v, rawIfd(v), 0x0103) + 8, 7); }, "compressed"},
        {"zero width", [](std::vector<uint8_t>& v) { put32(v, entryOf(v, rawIfd(v), 0x0100) + 8, 0); }, "frame size"},
        {"huge height",
         [](std::vector<uint8_t>& v) { put32(v, entryOf(v, rawIfd(v), 0x0101) + 8, 0x10000000); }, "frame size"},
        {"taller than its strips",
         [](std::vector<uint8_t>& v) { put32(v, entryOf(v, rawIfd(v), 0x0101) + 8, 4000); }, "strips"},
        {"CFA pattern 3x3",
         [](std::vector<uint8_t>& v) { put16(v, entryOf(v, rawIfd(v), 0x828D) + 8, 3); }, "2x2"},
        {"CFA colour 5",
         [](std::vector<uint8_t>& v) { v[entryOf(v, rawIfd(v), 0x828E) + 8] = 5; }, "colours"},
        {"strip beyond the end",
         [](std::vector<uint8_t>& v) {
             // The strip positions do not fit the entry's four-byte value field, so it holds the
             // position of their array; 4 * 3 selects the element of strip 3.
             size_t e = entryOf(v, rawIfd(v), 0x0111);
             put32(v, le32(v, e + 8) + 4 * 3, 0xFFFFFFF0u);
         },
         "strip 3"},
        {"strip shorter than its rows",
         [](std::vector<uint8_t>& v) {
             size_t e = entryOf(v, rawIfd(v), 0x0117);
             // One row of 1640 samples of 16 bits already needs 3280 bytes, so 100 cannot hold it.
             put32(v, le32(v, e + 8), 100);
         },
         "strip 0"},
        {"file cut in the frame", [](std::vector<uint8_t>& v) { v.resize(v.size() - 1); }, "outside the file"},
        {"frame of another sensor size",
         [](std::vector<uint8_t>& v) { put32(v, entryOf(v, rawIfd(v), 0x0100) + 8, 1600); }, "sensor"},
        {"RGGB sensor", [](std::vector<uint8_t>& v) { v[entryOf(v, rawIfd(v), 0x828E) + 8] = 0; }, "BGGR"},
    };
    for (const BrokenCase& c : cases) {
        // A fresh copy for each row, so no damage carries over to the next.
        std::vector<uint8_t> v = halfDng();
        c.breakIt(v);
        // An exact-size copy, so that a read past the end is seen by the sanitizer build.
        std::vector<uint8_t> exact(v.begin(), v.end());
        std::vector<U8> block;
        std::string why;
        EXPECT_FALSE(DngToRawBlock(exact.data(), exact.size(), &block, &why)) << c.name;
        // Matching the reason shows that the intended check refused the file, not an earlier one.
        EXPECT_NE(why.find(c.reason), std::string::npos) << c.name << ": " << why;
    }
}

} // namespace
