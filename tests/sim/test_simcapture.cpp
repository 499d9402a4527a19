// Tests of the simulated capture writer: RAW10 packing, raw block layout, scene, and peer readers.
#include "peerrun.h"
#include "simcapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>


namespace {

// Pixel rows start this many bytes into the raw block, so row y begins at kHeader + y * stride.
constexpr size_t kHeader = 32768;

// Low byte first: D0 0C reads as 0x0CD0, which is 3280. The caller must make sure that at + 1 lies
// inside the vector.
unsigned Le16At(const std::vector<uint8_t>& v, size_t at) {
    return static_cast<unsigned>(v[at]) | static_cast<unsigned>(v[at + 1]) << 8;
}

// Reads pixel x of a packed row straight from the CSI-2 RAW10 definition.
unsigned Unpack(const uint8_t* row, int x) {
    // Four pixels share five bytes. Pixel 5 is in the group starting at byte 5, in slot 1, so its
    // high bits are in byte 6 and its low pair in byte 9.
    const uint8_t* g = row + (x / 4) * 5;
    const int k = x % 4;
    // For the group FF 00 80 01 E4, pixel 2 gives 0x80 << 2 = 512, and E4 shifted right by 4
    // leaves 2 in the low pair, together 514.
    return static_cast<unsigned>(g[k]) << 2 | ((g[4] >> (2 * k)) & 3u);
}

// ---------------------------------------------------------------------------

struct PackCase {
    std::array<uint16_t, 4> px;
    std::array<uint8_t, 5> bytes;
};

// In the first case 1020, 1, 514 and 7 leave the low pairs 0, 1, 2 and 3. Shifted by 0, 2, 4 and 6
// bits they add up to 4 + 32 + 192 = 228, the 0xE4 of the last byte.
TEST(PackRaw10Row, GroupsMatchHandPackedTable) {
    // Worked by hand: high eight bits in bytes 0..3, low pairs of pixels 0..3 in bits 1..0 .. 7..6.
    const PackCase cases[] = {
        {{1020, 1, 514, 7}, {0xFF, 0x00, 0x80, 0x01, 0xE4}},
        {{2, 0, 0, 0}, {0x00, 0x00, 0x00, 0x00, 0x02}}, // pixel 0 owns the bottom pair
        {{0, 0, 0, 3}, {0x00, 0x00, 0x00, 0x00, 0xC0}},
        {{64, 512, 3, 1021}, {0x10, 0x80, 0x00, 0xFF, 0x70}},
        {{1023, 1023, 1023, 1023}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {{1500, 0, 0, 0}, {0xFF, 0x00, 0x00, 0x00, 0x03}}, // above 10 bits clips to 1023
    };
    for (const PackCase& c : cases) {
        // One byte more than a group needs. The 0xAA fill shows a write past the end, and also a
        // byte of the group that was never written.
        std::array<uint8_t, 6> out;
        out.fill(0xAA);
        PackRaw10Row(c.px.data(), 4, out.data());
        for (size_t i = 0; i < 5; ++i)
            EXPECT_EQ(out[i], c.bytes[i]) << "pixels " << c.px[0] << "," << c.px[1] << ","
                                          << c.px[2] << "," << c.px[3] << " byte " << i;
        EXPECT_EQ(out[5], 0xAA) << "wrote past the group";
    }
}

TEST(PackRaw10Row, RowsPackGroupAfterGroupAndCompleteAShortOne) {
    // Six pixels make one full group and half of another. The two missing pixels count as 0, so
    // ten bytes are written and the eleventh keeps its fill.
    const uint16_t px[6] = {1020, 1, 514, 7, 64, 512};
    std::array<uint8_t, 11> out;
    out.fill(0xAA);
    PackRaw10Row(px, 6, out.data());
    const std::array<uint8_t, 11> want{0xFF, 0x00, 0x80, 0x01, 0xE4, 0x10,
                                       0x80, 0x00, 0x00, 0x00, 0xAA};
    EXPECT_EQ(out, want);
}

// ---------------------------------------------------------------------------

struct LayoutCase {
    // Here height counts picture rows and rows includes the blank ones below. In the same way
    // packed is the bytes that hold pixels, width * 5 / 4, and stride adds the filler at the end
    // of a row.
    bool half;
    size_t blockSize;
    unsigned width, height, rows, stride, packed;
};

// A full row packs 3280 pixels into 4100 bytes and leaves 28 of its 4128 blank; a half-size row
// leaves 30. Both sizes have 16 blank rows.
const LayoutCase kLayouts[] = {
    {false, 10270208, 3280, 2464, 2480, 4128, 4100},
    {true, 2628608, 1640, 1232, 1248, 2080, 2050},
};

TEST(BrcmRawBlock, HeaderRowsAndPaddingFollowTheSensorLayout) {
    // The block and the SimScenePixel calls that check it must use the same seed, or the pixels
    // would not agree.
    const unsigned seed = 7;
    for (const LayoutCase& c : kLayouts) {
        SCOPED_TRACE(c.half ? "half size" : "full size");
        const std::vector<uint8_t> b = MakeBrcmRawBlock(c.half, seed);
        // Has to stop the test on failure, since the fixed offsets and row pointers below rely on
        // this size.
        ASSERT_EQ(b.size(), c.blockSize);
        // Checks the table against itself, so a mistyped row count or stride is not blamed on the
        // writer.
        ASSERT_EQ(kHeader + size_t{c.rows} * c.stride, c.blockSize);
        EXPECT_EQ(std::memcmp(b.data(), "BRCMo\0", 6), 0);
        EXPECT_STREQ(reinterpret_cast<const char*>(&b[0xB0]), "imx219");
        EXPECT_EQ(Le16At(b, 0xD0), c.width);
        EXPECT_EQ(Le16At(b, 0xD2), c.height);
        const unsigned padDown = Le16At(b, 0xD6);
        EXPECT_GE(padDown, 1u);
        EXPECT_LE(padDown, 16u);
        EXPECT_EQ(c.height + padDown, c.rows);
        EXPECT_EQ(Le16At(b, 0xF2), 33u); // Bayer
        EXPECT_EQ(b[0xF4], 2u);          // BGGR
        EXPECT_EQ(b[0xF5], 3u);          // 10-bit

        // Even and odd rows carry different filter colours, so both kinds are sampled, along with
        // the last picture row. The columns cover each slot of a group, the start of the next
        // group, the middle and the last pixel.
        for (unsigned y : {0u, 1u, c.height / 2 + 1, c.height - 1}) {
            const uint8_t* row = &b[kHeader + size_t{y} * c.stride];
            for (int x :
                 {0, 1, 2, 3, 5, static_cast<int>(c.width) / 2, static_cast<int>(c.width) - 1})
                EXPECT_EQ(Unpack(row, x), SimScenePixel(x, static_cast<int>(y), c.half, seed))
                    << "site " << x << "," << y;
            // The filler after the last packed byte must be zero in each sampled row.
            for (unsigned i = c.packed; i < c.stride; ++i)
                EXPECT_EQ(row[i], 0u) << "row " << y;
        }
        // Asserted rather than expected, so a bad block reports one byte instead of tens of
        // thousands.
        for (size_t i = kHeader + size_t{c.height} * c.stride; i < b.size(); ++i)
            ASSERT_EQ(b[i], 0u) << "padding rows must be blank";
    }
}

TEST(SimCapture, IsTheJpegFollowedByTheRawBlock) {
    SimCaptureOptions opt;
    opt.halfSize = true;
    opt.seed = 3;
    opt.unixTime = 1700000000;
    const std::vector<uint8_t> cap = MakeSimCapture(opt);
    // The options leave the exposure unset, so the capture must hold the same JPEG as one made
    // with the automatic exposure.
    const std::vector<uint8_t> jpeg = MakeSimJpeg(kSimAutoExposureUs, opt.unixTime);
    const std::vector<uint8_t> raw = MakeBrcmRawBlock(true, 3);
    // With the two comparisons below, this leaves no room for bytes before, between or after the
    // parts.
    ASSERT_EQ(cap.size(), jpeg.size() + raw.size());
    EXPECT_TRUE(std::equal(jpeg.begin(), jpeg.end(), cap.begin()));
    EXPECT_TRUE(std::equal(raw.begin(), raw.end(), cap.begin() + static_cast<long>(jpeg.size())));
    // A JPEG opens with the marker FF D8 and closes with FF D9, so the raw block starts directly
    // after the end marker.
    EXPECT_EQ(jpeg[0], 0xFF);
    EXPECT_EQ(jpeg[1], 0xD8);
    EXPECT_EQ(jpeg[jpeg.size() - 2], 0xFF);
    EXPECT_EQ(jpeg[jpeg.size() - 1], 0xD9);
    EXPECT_EQ(std::memcmp(&jpeg[2], "\xFF\xE1", 2), 0) << "EXIF segment first";
    // Offset 6 skips the two-byte start marker, the two-byte segment marker and the two-byte
    // segment length.
    EXPECT_EQ(std::memcmp(&jpeg[6], "Exif\0\0", 6), 0);
    EXPECT_LT(jpeg.size(), 64u * 1024u);
}

// ---------------------------------------------------------------------------

// Mean normalised difference of near-infrared (blue-filter sites) and red (red-filter sites less
// their near-infrared leak) per surface, black level removed.
TEST(SimScene, CropsGiveAClearlyHigherIndexThanSoil) {
    for (bool half : {false, true}) {
        SCOPED_TRACE(half ? "half size" : "full size");
        const int w = half ? 1640 : 3280;
        const int h = half ? 1232 : 2464;
        // One entry per surface, indexed by the SimSurface value, which therefore has to stay
        // within 0 to 2.
        double sum[3] = {0, 0, 0}, level[3] = {0, 0, 0};
        int n[3] = {0, 0, 0};
        int seedDiffers = 0;
        // Both steps are even, so (x, y) stays on a blue site of the BGGR pattern, with green to
        // its right and red diagonally below. An odd step would mix the filter colours and spoil
        // the index.
        for (int y = 0; y < h; y += 14) {
            for (int x = 0; x < w; x += 18) {
                const unsigned g = SimScenePixel(x + 1, y, half, 5);
                const unsigned r = SimScenePixel(x + 1, y + 1, half, 5);
                const unsigned b = SimScenePixel(x, y, half, 5);
                for (unsigned v : {b, g, r}) {
                    // The bounds keep the scene well away from 0 and from the 10-bit limit of
                    // 1023, so noise is never cut off.
                    ASSERT_GE(v, 40u);
                    ASSERT_LE(v, 900u);
                }
                ASSERT_EQ(SimScenePixel(x + 1, y + 1, half, 5), r) << "not deterministic";
                // Adds 1 for each site where another seed gives another value. One such site in
                // the whole frame is enough for the check at the end.
                seedDiffers += SimScenePixel(x + 1, y + 1, half, 6) != r;
                // With b = 264 and r = 380, nir is 200 and red is 316 - 216 = 100, which makes the
                // index 100 / 300, about 0.33.
                const double nir = b - 64.0, red = (r - 64.0) - 1.08 * nir;
                const int s = static_cast<int>(SimSceneSurface(x, y, half));
                sum[s] += (nir - red) / (nir + red);
                level[s] += nir + red;
                ++n[s];
            }
        }
        const int crop = static_cast<int>(SimSurface::Crop);
        const int soil = static_cast<int>(SimSurface::Soil);
        const int shadow = static_cast<int>(SimSurface::Shadow);
        // Must hold before the means are taken: it rules out a division by zero and a mean resting
        // on a handful of sites.
        for (int s = 0; s < 3; ++s)
            ASSERT_GT(n[s], 200) << "surface " << s << " too rare";
        const double cropIndex = sum[crop] / n[crop];
        const double soilIndex = sum[soil] / n[soil];
        EXPECT_GT(cropIndex, 0.5);
        EXPECT_LT(soilIndex, 0.3);
        EXPECT_GT(cropIndex - soilIndex, 0.3);
        // The mean brightness of shadow, both bands added, must be below half that of soil.
        EXPECT_LT(level[shadow] / n[shadow], 0.5 * level[soil] / n[soil]) << "shadows too bright";
        EXPECT_GT(seedDiffers, 0) << "seed does not change the noise";
    }
}

// ---------------------------------------------------------------------------
// Peer readers.

// A capture written to a private temporary file, removed again at the end of the test.
class TempCapture {
  public:
    explicit TempCapture(const std::vector<uint8_t>& bytes) {
        // An empty TMPDIR counts as unset.
        const char* tmp = std::getenv("TMPDIR");
        path_ = std::string(tmp && *tmp ? tmp : "/tmp") + "/simcapture-XXXXXX";
        // mkstemp creates the file and writes the chosen name over the X's in place, so path_
        // afterwards holds the real name.
        const int fd = mkstemp(&path_[0]);
        if (fd < 0) {
            // An empty path tells the destructor that there is nothing to remove; ok_ stays false.
            path_.clear();
            return;
        }
        size_t done = 0;
        // write may take only part of a block, so it is repeated from where it stopped. An error
        // ends the loop early and leaves ok_ false, but the partial file is still removed later.
        while (done < bytes.size()) {
            const ssize_t w = write(fd, bytes.data() + done, bytes.size() - done);
            if (w <= 0) break;
            done += static_cast<size_t>(w);
        }
        ok_ = done == bytes.size();
        close(fd);
    }
    ~TempCapture() {
        if (!path_.empty()) unlink(path_.c_str());
    }
    // A copy would hold the same path, and whichever object went first would delete the file under
    // the other.
    TempCapture(const TempCapture&) = delete;
    TempCapture& operator=(const TempCapture&) = delete;
    bool ok() const { return ok_; }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
    bool ok_ = false;
};

// Takes a compiled pattern, so it is built once and not again for each line.
bool HasLine(const std::string& text, const std::regex& re) {
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (std::regex_search(line, re)) return true;
    return false;
}

TEST(PeerLibRaw, RawIdentifyRecognisesAFullSizeCapture) {
    const std::string tool = FindProgram("raw-identify");
    // A missing tool fails the test rather than skipping it.
    ASSERT_FALSE(tool.empty())
        << "raw-identify not found in PATH: install the Debian package libraw-bin";
    SimCaptureOptions opt;
    // 5000 microseconds are 1/200 of a second, the shutter line expected below.
    opt.exposureUs = 5000;
    opt.unixTime = 1700000000;
    // The object must stay in scope until the tool has run, because its destructor deletes the
    // file.
    const TempCapture file(MakeSimCapture(opt));
    ASSERT_TRUE(file.ok()) << "cannot write " << file.path();

    const PeerResult r = RunPeer({tool, "-v", file.path()});
    const std::string& out = r.out;
    // Stops here with both output streams when the tool fails, instead of reporting each wanted
    // line as absent.
    ASSERT_EQ(r.exitCode, 0) << out << r.err;
    // Identify mode only: Debian's LibRaw 0.20 sizes its row buffer from a field it never sets
    // and overruns it decoding any Broadcom raw; a current LibRaw decodes (test_simraw_libraw).
    const char* const want[] = {
        R"(^Camera: Broadcom RPi IMX219\b)", R"(^Image size:\s+3280 x 2464\s*$)",
        R"(^Filter pattern: (BGGR)+\s*$)",   R"(^ISO speed: 100\s*$)",
        R"(^Shutter: 1/200(\.0)?\s*$)",
    };
    for (const char* re : want)
        EXPECT_TRUE(HasLine(out, std::regex(re))) << "no line " << re << " in:\n" << out;
}

struct ExifCase {
    // The expected text is given without the line end that the format string adds.
    bool half;
    unsigned exposureUs;
    std::string want;
};

TEST(PeerImageMagick, IdentifyReadsTheJpegAndItsExif) {
    const std::string tool = FindProgram("identify");
    ASSERT_FALSE(tool.empty())
        << "identify not found in PATH: install the Debian package imagemagick";
    // The camera takes the leading integer of ExposureTime as microseconds.
    const ExifCase cases[] = {
        {false, 5000, "JPEG 328x246 5000/1000000 RaspberryPi RP_imx219 2023:11:14 22:13:20"},
        {true, 0, "JPEG 328x246 8000/1000000 RaspberryPi RP_imx219 2023:11:14 22:13:20"},
        {true, 125, "JPEG 328x246 125/1000000 RaspberryPi RP_imx219 2023:11:14 22:13:20"},
    };
    for (const ExifCase& c : cases) {
        SimCaptureOptions opt;
        opt.halfSize = c.half;
        // An exposure of 0 means automatic, which the second case expects to see written as 8000
        // microseconds.
        opt.exposureUs = c.exposureUs;
        // This is 2023-11-14 22:13:20 in UTC, so the expected text holds only if the writer does
        // not convert to local time.
        opt.unixTime = 1700000000;
        const TempCapture file(MakeSimCapture(opt));
        ASSERT_TRUE(file.ok()) << "cannot write " << file.path();
        const PeerResult r = RunPeer({tool, "-format",
                                      "%m %wx%h %[EXIF:ExposureTime] %[EXIF:Make] %[EXIF:Model] "
                                      "%[EXIF:DateTimeOriginal]\n",
                                      file.path()});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        // The whole output is compared, so a stray extra line fails too.
        EXPECT_EQ(r.out, c.want + "\n") << "exposure " << c.exposureUs;
    }
}

} // namespace
