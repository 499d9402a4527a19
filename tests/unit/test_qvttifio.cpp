// TIFF blocks byte for byte: master, raw plane, palette and RGB blocks, and the capture-time fields.
#include "extraction_fixture.h"

#include "imager.h"
#include "tiff.h"

#include <cmath>
#include <gtest/gtest.h>
#include <string>

namespace {

using fixture::Le16;
using fixture::Le32;

// One expected 12-byte directory entry. The fields are U32 so one table can hold all four, though
// tag and type take only two bytes each in the file.
struct EntryCase {
    size_t at; // file offset of the entry
    U32 tag, type, count, value;
};

// Reads tag, type, count and value at +0, +2, +4 and +8 of each entry: for the entry at 22 these
// are bytes 22, 24, 26 and 30. The value is read as 32 bits even for a 16-bit type, so the two
// unused bytes must be zero as well. The checks do not stop at a mismatch, so one run lists every
// wrong entry.
void ExpectEntries(const std::string& b, const std::vector<EntryCase>& cases) {
    for (const EntryCase& c : cases) {
        EXPECT_EQ(Le16(b, c.at), c.tag) << "entry at " << c.at;
        EXPECT_EQ(Le16(b, c.at + 2), c.type) << "tag " << c.tag;
        EXPECT_EQ(Le32(b, c.at + 4), c.count) << "tag " << c.tag;
        EXPECT_EQ(Le32(b, c.at + 8), c.value) << "tag " << c.tag;
    }
}

// The length is passed on explicitly because the blocks hold NUL bytes, which would otherwise end
// the string early.
std::string Bytes(const U8* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

// Serializes the shared master header as it stands at the moment and fills in nothing. Tests reach
// it through prepared(), which updates the header first.
std::string MasterBytes() {
    U8 out[KEX2MTIFF_SIZE];
    SerializeMasterTiff(GetMasterTiffHeader(), out);
    return Bytes(out, sizeof out);
}

// The tests change the global inputs first (band record, settings, imager readings, capture text)
// and then call prepared(), which builds the header from them and returns its bytes.
class TiffBlocks : public ::testing::Test {
  protected:
    void SetUp() override {
        fixture::ResetWorld();
        // Mostly distinct values, so a field written to the wrong entry shows: 3 and -4 come back
        // in tags 0x41 and 0x42, 95 in 0x52, 2000 in 0x63 and 512 in 0x48.
        CameraBandData[0] = {3, -4, 12.5f, 9.0f, "800-10", 95, 2000, 512, 0, 0};
    }
    // The band table is global, so the numbers set above are cleared again, while the scale 9.0
    // and the name stay.
    void TearDown() override { CameraBandData[0] = {0, 0, 0.0f, 9.0f, "800-10", 0, 0, 0, 0, 0}; }
    // Each call fills the header anew from the present globals. The returned pointer must be the
    // shared header, since that is the one MasterBytes() serializes. EXPECT is used because ASSERT
    // does not compile in a function that returns a value.
    std::string prepared(U16 w = 40, U16 h = 30) {
        rgbGeometry G = {1, w, h, FALSE};
        EXPECT_EQ(MakeMasterTiffHeader(jmData, &G), GetMasterTiffHeader());
        return MasterBytes();
    }
};

TEST_F(TiffBlocks, MasterHeaderAndIfdTables) {
    const std::string b = prepared(40, 30);
    // Stops the test on a wrong size, as the reads below use fixed offsets up to the last four
    // bytes at 1118.
    ASSERT_EQ(b.size(), 1122u);
    EXPECT_EQ(Le16(b, 0), 0x4949u);
    EXPECT_EQ(Le16(b, 2), 42u);
    EXPECT_EQ(Le32(b, 4), 8u);
    // 21 entries of 12 bytes run from 10 to 262. A four-byte link follows, so the EXIF directory
    // starts at 266. The entries at 70, 118, 130 and 154 are not in the table below.
    EXPECT_EQ(Le16(b, 8), 21u);
    const ImagerInfo* info = QVTImagerGetInfo();
    // Main IFD: the entries the capture does not change, and the geometry it sets.
    ExpectEntries(b, {{10, 254, 4, 1, 2},
                      {22, 256, 3, 1, 40},
                      {34, 257, 3, 1, 30},
                      {46, 258, 3, 1, 8},
                      {58, 259, 3, 1, 1},
                      {82, 270, 2, 1024, 1122},
                      {94, 271, 2, 14, 1040},
                      {106, 272, 2, 26, 1054},
                      {142, 278, 4, 1, 30},
                      {166, 284, 3, 1, 1},
                      {178, 306, 2, 20, 932},
                      {190, 315, 2, 14, 1080},
                      {202, 316, 2, 24, 1094},
                      {214, 800, 2, 20, 1004},
                      {226, 34665, 4, 1, 266},
                      {238, 34853, 4, 1, 380},
                      {250, 51173, 4, 1, 554}});
    // EXIF IFD at 266: "022" inline, light source 9.
    EXPECT_EQ(Le16(b, 266), 9u);
    // The inline text is stored lowest byte first: 0x30, 0x32, 0x32, 0 reads back as 0x00323230.
    // Both date entries point to 932, the same text that tag 306 of the main directory uses.
    ExpectEntries(b, {{268, 33434, 5, 1, 916},
                      {280, 33437, 5, 1, 924},
                      {292, 36864, 2, 4, 0x00323230},
                      {304, 36867, 2, 20, 932},
                      {316, 36868, 2, 20, 932},
                      {328, 37378, 5, 1, 952},
                      {340, 37384, 3, 1, 9},
                      {352, 37386, 5, 1, 960},
                      {364, 37500, 2, 20, 968}});
    // The link after the nine EXIF entries (268 + 9 * 12 = 376) leads to the GPS directory, which
    // tag 34853 also points to. The GPS and band directories end their chains with 0.
    EXPECT_EQ(Le32(b, 376), 380u);
    // GPS IFD at 380: version bytes 2,2,0,0, references "N", "W"; speed in knots ("N"), the
    // directions magnetic ("M").
    EXPECT_EQ(Le16(b, 380), 14u);
    // A value of three rationals takes 24 bytes, which is why the area at 812 is followed by the
    // one at 836. Adding or resizing an area moves every offset after it.
    ExpectEntries(b, {{382, 0, 1, 4, 0x00000202},
                      {394, 1, 2, 2, 'N'},
                      {406, 2, 5, 3, 812},
                      {418, 3, 2, 2, 'W'},
                      {430, 4, 5, 3, 836},
                      {442, 5, 1, 1, 0},
                      {454, 6, 5, 1, 860},
                      {466, 7, 5, 3, 868},
                      {478, 12, 2, 2, 'N'},
                      {490, 13, 5, 1, 892},
                      {502, 14, 2, 2, 'M'},
                      {514, 15, 5, 1, 900},
                      {526, 16, 2, 2, 'M'},
                      {538, 17, 5, 1, 908}});
    // Compares the version bytes directly, without going through Le32.
    EXPECT_EQ(b.substr(390, 4), std::string("\x02\x02\x00\x00", 4));
    EXPECT_EQ(Le32(b, 550), 0u);
    // Band IFD at 554 with the values of band 0 and the imager.
    EXPECT_EQ(Le16(b, 554), 21u);
    // The tags are not in ascending order here: 0x63 and 0x64 stand between 0x45 and 0x48, so an
    // entry is found by its offset. The shift -4 is stored as its 32-bit two's complement. The
    // entries at 724, 736, 760, 772 and 796 are not compared.
    ExpectEntries(b, {{556, 0x41, 4, 1, 3},
                      {568, 0x42, 4, 1, (U32)-4},
                      {580, 0x43, 5, 1, 988},
                      {592, 0x44, 5, 1, 996},
                      {604, 0x45, 2, 20, 1004},
                      {616, 0x63, 4, 1, 2000},
                      {628, 0x64, 4, 1, 400}, // the block's blue reading
                      {640, 0x48, 4, 1, 512},
                      {652, 0x49, 4, 1, info->actualExposure[0]},
                      {664, 0x46, 5, 1, 1024},
                      {676, 0x47, 5, 1, 1032},
                      {688, 0x50, 4, 1, 0},
                      {700, 0x51, 4, 1, 0},
                      {712, 0x52, 4, 1, 95},
                      {748, 0x55, 4, 1, 0},
                      {784, 0x61, 2, 2, 'P'}});
    EXPECT_EQ(Le32(b, 808), 0u);
    EXPECT_EQ(Le32(b, 1118), 0u);
}

TEST_F(TiffBlocks, MasterDataAreas) {
    const std::string b = prepared();
    // Rotation 12.5 and scale 9.0 to 1/10000; vignetting 0/1; f-number, aperture, focal length.
    const std::pair<size_t, std::pair<U32, U32>> rationals[] = {
        {988, {125000, 10000}}, {996, {90000, 10000}}, {1024, {0, 1}}, {1032, {0, 1}},
        {924, {200, 100}},      {952, {200, 100}},     {960, {304, 100}}};
    // Numerator first, then denominator four bytes later: the rotation 12.5 is 125000 over 10000.
    for (const auto& r : rationals) {
        EXPECT_EQ(Le32(b, r.first), r.second.first) << "at " << r.first;
        EXPECT_EQ(Le32(b, r.first + 4), r.second.second) << "at " << r.first;
    }
    // The same maker text sits in two fields of different width, here filled up with NULs to 20
    // bytes and at 1040 with just one NUL in 14. The explicit lengths make the padding part of the
    // comparison.
    EXPECT_EQ(b.substr(968, 20), std::string("MIROVANE INC.\0\0\0\0\0\0\0", 20));
    // Names are padded with spaces, not NULs: 6 characters, 13 spaces and the closing NUL make 20.
    EXPECT_EQ(b.substr(1004, 20), std::string("800-10             \0", 20));
    EXPECT_EQ(b.substr(1040, 14), std::string("MIROVANE INC.\0", 14));
    EXPECT_EQ(b.substr(1054, 26), std::string("MIROVANE ZEL             \0", 26));
    EXPECT_EQ(b.substr(1080, 14), std::string("SERIAL:260001\0", 14));
    EXPECT_EQ(b.substr(1094, 24), std::string("Exposure: 000500 usec  \0", 24));
}

// The band IFD's light reading is the capture's own, from its block; the sensors' present one
// only when the block has no complete record.
TEST_F(TiffBlocks, LightReadingIsTheCaptures) {
    // A sensor value different from the block's 400, so the result tells which source was used.
    QVTImagerGetInfo()->ILSValue[0] = 77;
    // 628 is the entry of tag 0x64 and its value field lies 8 bytes further on.
    EXPECT_EQ(Le32(prepared(), 628 + 8), 400u);
    // Clears the whole buffer first, so no part of the earlier record is left behind the short
    // message.
    memset(jmData, 0, sizeof jmData);
    strcpy(jmData, "NO GPS DATA AVAILABLE.\n");
    EXPECT_EQ(Le32(prepared(), 628 + 8), 77u);
    QVTImagerGetInfo()->ILSValue[0] = 0;
}

// The expected fields are full-width byte strings, padding and NUL included.
struct TextCase {
    const char* bandName;
    S32 serial;
    std::string bandField, serialField;
};

TEST_F(TiffBlocks, BandNameAndSerialFields) {
    const TextCase cases[] = {
        // 25 characters keep their first 19 and a NUL.
        {"ABCDEFGHIJKLMNOPQRSTUVWXY", 260001, std::string("ABCDEFGHIJKLMNOPQRS\0", 20),
         std::string("SERIAL:260001\0", 14)},
        // Below 100000 the serial gets leading zeros: 13 characters and the NUL.
        {"NIR", 4321, std::string("NIR                \0", 20), std::string("SERIAL:004321\0", 14)},
        {"", 7, std::string("                   \0", 20), std::string("SERIAL:000007\0", 14)},
    };
    for (const TextCase& c : cases) {
        // strcpy writes only up to the NUL. Without the clearing, "NIR" would leave the letters of
        // the 25-character name from index 4 on.
        memset(CameraBandData[0].bandInfo, 0, sizeof CameraBandData[0].bandInfo);
        strcpy(CameraBandData[0].bandInfo, c.bandName);
        QVTCamGetSettings()->m_serialNumber = c.serial;
        const std::string b = prepared();
        EXPECT_EQ(b.substr(1004, 20), c.bandField) << c.bandName;
        EXPECT_EQ(b.substr(1080, 14), c.serialField) << c.serial;
    }
}

// This block carries no file header: it begins with its entry count, and the offsets are relative
// to the block. 15 entries from 2 on end at 182 with a link, and the band directory follows at
// 186.
TEST_F(TiffBlocks, RawPlaneBlockInitialLayout) {
    U8 out[KEX2TIFF_SIZE];
    SerializeBayerTiff(GetBayerTiffHeader(), out);
    const std::string b = Bytes(out, sizeof out);
    EXPECT_EQ(Le16(b, 0), 15u);
    ExpectEntries(b, {{2, 254, 4, 1, 2},
                      {38, 258, 3, 1, 16},
                      {62, 262, 3, 1, 1},
                      {74, 270, 2, 1024, 0},
                      {146, 316, 2, 24, 496},
                      {158, 800, 2, 20, 460},
                      {170, 51173, 4, 1, 186}});
    EXPECT_EQ(Le32(b, 182), 0u);
    EXPECT_EQ(Le16(b, 186), 21u);
    ExpectEntries(b, {{188, 0x41, 4, 1, 0},
                      {212, 0x43, 5, 1, 444},
                      {224, 0x44, 5, 1, 452},
                      {236, 0x45, 2, 20, 460},
                      {296, 0x46, 5, 1, 480},
                      {308, 0x47, 5, 1, 488},
                      {344, 0x52, 4, 1, 100},
                      {356, 0x53, 4, 1, 6},
                      {404, 0x57, 4, 1, 0},
                      {416, 0x61, 2, 2, 'L'},
                      {428, 0x62, 4, 1, 200000}});
    EXPECT_EQ(Le32(b, 440), 0u);
    EXPECT_EQ(b.substr(460, 20), std::string("BAYER DATA PLANE\n\0\0\0", 20));
    EXPECT_EQ(b.substr(496, 24), std::string("ZEL LINUX\n", 10) + std::string(14, '\0'));
    // A zero factor is stored as 0 over 1, so the denominator is not zero.
    EXPECT_EQ(Le32(b, 444), 0u);
    EXPECT_EQ(Le32(b, 448), 1u);
    EXPECT_EQ(Le32(b, 520), 0u);
}

TEST_F(TiffBlocks, PaletteAndRgbBlocksInitialLayout) {
    IXSTIFF* ix = GetIndexTiffHeader();
    // A different value for each index, so a shifted or swapped entry shows. The largest, 767 * 85
    // + 1 = 65196, still fits 16 bits. The values go into the shared header itself.
    for (int i = 0; i < COLORMAP_ENTRIES; ++i) ix->paletteData[i] = (U16)(i * 85 + 1);
    U8 pal[IXSTIFF_SIZE];
    SerializeIndexTiff(ix, pal);
    const std::string p = Bytes(pal, sizeof pal);
    EXPECT_EQ(Le16(p, 0), 13u);
    ExpectEntries(p, {{62, 262, 3, 1, 3}, {74, 270, 2, 256, 0}, {146, 320, 3, 768, 162}});
    // Samples both ends of the table and the border between its first and second 256 entries. The
    // table starts right after 13 entries and the link: 2 + 13 * 12 + 4 = 162.
    for (int i : {0, 1, 255, 256, 767}) EXPECT_EQ(Le16(p, 162 + 2 * i), (U32)(U16)(i * 85 + 1));

    U8 rgb[IXRGBTIFF_SIZE];
    SerializeRGBTiff(GetRGBTiffHeader(), rgb);
    const std::string r = Bytes(rgb, sizeof rgb);
    EXPECT_EQ(Le16(r, 0), 12u);
    ExpectEntries(r, {{62, 262, 3, 1, 2}, {98, 277, 3, 1, 3}, {134, 284, 3, 1, 1}});
    EXPECT_EQ(Le32(r, 146), 0u);
}

// Conversions at their edges: the fraction is cut towards zero, a value too large for 32 bits
// stops at the maximum, and NaN gives 0. A plain cast of the last two is undefined in C++.
TEST(TiffHelpers, InlineValuesAndTruncation) {
    EXPECT_EQ((U32)TiffInline("022", 4), 0x00323230u);
    EXPECT_EQ(TiffInline("N", 2), 'N');
    EXPECT_EQ(TiffTrunc(-2.9), -2);
    EXPECT_EQ(TiffTrunc(1e12), 2147483647);
    EXPECT_EQ(TiffTrunc(NAN), 0);
}

} // namespace
