// The language resources: choice of language, the quoted texts, the empty-list reply, and every
// translation formatted with its caller's arguments.
#include "resource.h"
#include "zelsettings.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

void language(S16 l) {
    // Writes to the settings object that GetResource reads, and the value stays there after a test
    // ends, so each test picks its own language before it looks anything up.
    QVTCamGetSettings()->m_language = l;
}

// The language has to be set before the lookup. Returning a std::string makes later comparisons go
// by content rather than by pointer, and a null result becomes "(null)", so it shows up as a
// readable mismatch instead of a crash.
std::string text(S16 lang, ResourceHandle h) {
    language(lang);
    const char* t = GetResource(h);
    return t ? t : "(null)";
}

// Calls GetResource directly, because text() would turn the null pointer expected here into
// "(null)".
TEST(Resources, OutsideTheTableThereIsNoText) {
    language(0);
    // One handle below the table, the first one past its 15 entries, and one far beyond.
    for (int h : {-1, 15, 100})
        EXPECT_EQ(GetResource((ResourceHandle)h), nullptr) << h;
}

// Settings 0 to 3 pick their own text, while 5, 7 and the negative value must fall back to
// English. 4 is left out because it is a language too, with its own empty-list reply quoted in the
// next test.
TEST(Resources, LanguageOfTheSettingsOtherValuesEnglish) {
    const struct {
        S16 setting;
        const char* idle;
    } cases[] = {{0, "Nothing To Do."}, {1, "Nada que hacer."}, {2, "Nichts zu tun."},
                 {3, "Rien à faire."},  {7, "Nothing To Do."},  {-3, "Nothing To Do."},
                 {5, "Nothing To Do."}};
    for (const auto& c : cases)
        EXPECT_EQ(text(c.setting, RES_IDLE_STATUS), c.idle) << c.setting;
}

TEST(Resources, QuotedTextsAsTheyStand) {
    // Shared by several rows: languages 2 and 3 are expected to give the same text as English for
    // this line and for the mosaic line.
    const char* kAlign = "Aligning Planes in file %s";
    const char* kMosaic = "Adding Image %s Tile to Mosaic List";
    // Has no %s, unlike the English text for the same handle. The last test makes an exception for
    // this.
    const char* kFlatten = "Flatenning Sensor response Curves";
    const struct {
        S16 lang;
        ResourceHandle handle;
        const char* text;
    } cases[] = {
        {0, RES_METADATA_FORMAT,
         "identify -format \"#Exposure: %%[EXIF:ExposureTime]\\nAperture: "
         "%%[EXIF:ApertureValue]\\nDate/Time: %%[EXIF:DateTimeDigitized]\\nFocal Length: "
         "%%[EXIF:FocalLength]\\n\" %s > %s"},
        // Latitude as precise as longitude: a receiver's position to the tenth of a metre.
        {0, RES_LATLONG_FORMAT, "Longitude:%f %c Latitude: %f %c\n"},
        {0, RES_BASIC_STATUS,
         "#PICTURE COUNT: %d<BR>\nUTC TIME: %s<br>METADATA: %s<BR>\nPICTURES LEFT: %d<BR>\n"
         "SYSTEM: Camera App:%5.2f Disk Size:%luM %s %s<BR>\nBACKGROUND PROCESS:%s<BR>\n"},
        {0, RES_NOFAT_STATUS,
         "#PICTURE COUNT: %d<BR>\nUTC TIME: %s<br>METADATA: %s<BR>\nPICTURES LEFT: %d<BR>\n"
         "SYSTEM: Camera App:%5.2f NO DISK!:%u %s %s<BR>\nBACKGROUND PROCESS:%s<BR>\n"},
        {0, RES_ALIGN_PLANE_STATUS, kAlign},
        {0, RES_EXTRACT_INDEX_STATUS, "Extracting Index images in file %s"},
        {0, RES_IDLE_STATUS, "Nothing To Do."},
        {0, RES_MAKE_MOSAIC, kMosaic},
        {0, RES_NO_EXTRACT_SPACE, "Out of Disk Space!"},
        {0, RES_FLATTEN_RESPONSE_STATUS, "Making Color Planes for %s"},
        {0, RES_NOPICS, "$EMPTY\n"},
        {0, RES_IMUONLY_FORMAT, "Track=%6.2f Roll=%6.2f Pitch=%6.2f\n"},
        {0, RES_GPSIMU_FORMAT, "Long:%6.2f %c Lat: %6.2f %c, Track:%6.2f Roll:%6.2f Pitch:%6.2f\n"},
        {0, RES_IMU_CALIBRATING, "IMU uncalibrated Gyro=%x, Acc=%x, Mag=%x"},
        {0, RES_GPS_LOST_FORMAT, "GPS LOST %us AGO: "},
        {1, RES_NOPICS, "$VACÍO\n"},
        {2, RES_NOPICS, "$LEER\n"},
        {3, RES_NOPICS, "$VIDE\n"},
        {4, RES_NOPICS, "$空\n"},
        {1, RES_IDLE_STATUS, "Nada que hacer."},
        {2, RES_IDLE_STATUS, "Nichts zu tun."},
        {3, RES_IDLE_STATUS, "Rien à faire."},
        {2, RES_NO_EXTRACT_SPACE, "Volle Festplatte!"},
        {3, RES_IMUONLY_FORMAT, "Cap=%6.2f Roules=%6.2f Tang.=%6.2f\n"},
        {2, RES_BASIC_STATUS,
         "#ANZAHL DER FOTOS: %d<BR>\nWZ AUFNAHMEZEIT: %s<br>METADATEN: %s<BR>\nVERBLEIDENDEN "
         "FOTOS: %d<BR>\nSYSTEM: Kamera Anw:%5.2f Plattengröße:%luM %s %s<BR>\n"
         "HINTERGRUNDJOBS:%s<BR>\n"},
        {1, RES_FLATTEN_RESPONSE_STATUS, kFlatten},
        {2, RES_FLATTEN_RESPONSE_STATUS, kFlatten},
        {2, RES_ALIGN_PLANE_STATUS, kAlign},
        {2, RES_EXTRACT_INDEX_STATUS, "Extracting Index images in file %s"},
        {2, RES_MAKE_MOSAIC, kMosaic},
        {3, RES_ALIGN_PLANE_STATUS, kAlign},
        {3, RES_MAKE_MOSAIC, kMosaic},
        {4, RES_IMU_CALIBRATING, "IMU uncalibrated Gyro=%x, Acc=%x, Mag=%x"},
    };
    // The comparison is byte for byte, so any edit to a quoted text, even to its spacing or <BR>
    // tags, has to be made here as well.
    for (const auto& c : cases)
        EXPECT_EQ(text(c.lang, c.handle), c.text)
            << "language " << c.lang << " handle " << c.handle;
}

TEST(Resources, EveryEmptyListReplyIsAListTextThatFitsItsBuffer) {
    for (S16 lang = 0; lang < QVT_LANG_LASTLANG; ++lang) {
        std::string t = text(lang, RES_NOPICS);
        EXPECT_EQ(t.front(), '$') << lang;
        EXPECT_EQ(t.back(), '\n') << lang;
        // size() counts bytes, not characters, and leaves out the terminating null. "$VACÍO\n" is
        // exactly 8 in UTF-8 because Í takes two bytes, so a Spanish reply one letter longer would
        // fail.
        EXPECT_LE(t.size(), 8u) << lang;
    }
}

// ---- every text formatted with the arguments its caller gives ----

struct Arg {
    char kind; // 's' text, 'i' int, 'u' unsigned, 'l' unsigned long, 'd' double
    // Set for kind 's' and null for the other kinds.
    const char* s;
    // Holds int, unsigned and unsigned long values alike; shown() and formatted() cast it back to
    // the exact type before passing it on.
    long long i;
    double d;
};
Arg S(const char* s) {
    return {'s', s, 0, 0};
}
Arg I(int v) {
    return {'i', nullptr, v, 0};
}
Arg U(unsigned v) {
    return {'u', nullptr, v, 0};
}
Arg L(unsigned long v) {
    return {'l', nullptr, (long long)v, 0};
}
Arg D(double v) {
    return {'d', nullptr, 0, v};
}

// The conversions of a format, in order ("%%" is none).
std::vector<std::string> conversions(const std::string& f) {
    // For "Longitude:%f %c Latitude: %f %c\n" the result is %f, %c, %f, %c.
    std::vector<std::string> out;
    for (size_t i = 0; i < f.size(); ++i) {
        if (f[i] != '%') continue;
        if (i + 1 < f.size() && f[i + 1] == '%') {
            // Steps over the second percent sign as well. Otherwise "%%[EXIF:ExposureTime]" would
            // yield a false conversion "%[E", since E is itself a conversion letter.
            ++i;
            continue;
        }
        // A conversion runs from its percent sign to the first conversion letter, so flags, width,
        // precision and length modifier stay in the piece: "%5.2f" or "%lu".
        size_t j = f.find_first_of("diouxXfFeEgGcsp", i + 1);
        out.push_back(f.substr(i, j - i + 1));
        i = j;
    }
    return out;
}

// What a conversion takes: its length modifier and letter (flags, width, precision may differ).
std::string argumentType(const std::string& conversion) {
    // "%5.2f" and "%6.2f" both reduce to "f", so a translation may change the layout, but "%lu"
    // gives "lu" and does not match "%u".
    std::string t;
    for (char c : conversion)
        if (strchr("hlLqjzt", c)) t += c;
    return t + conversion.back();
}

// One argument as the conversion shows it.
std::string shown(const std::string& conversion, const Arg& a) {
    char buf[256];
    // snprintf takes variable arguments and cannot convert them, so the kind decides which C type
    // is passed. With "%6.2f", D(-3.25) gives " -3.25", padding included.
    switch (a.kind) {
    case 's':
        snprintf(buf, sizeof(buf), conversion.c_str(), a.s);
        break;
    case 'i':
        snprintf(buf, sizeof(buf), conversion.c_str(), (int)a.i);
        break;
    case 'u':
        snprintf(buf, sizeof(buf), conversion.c_str(), (unsigned)a.i);
        break;
    case 'l':
        snprintf(buf, sizeof(buf), conversion.c_str(), (unsigned long)a.i);
        break;
    default:
        snprintf(buf, sizeof(buf), conversion.c_str(), a.d);
        break;
    }
    return buf;
}

// Formats the text as its caller does (the same calls as the status report, the background
// line and the metadata command make).
std::string formatted(ResourceHandle h, const char* f, const std::vector<Arg>& a) {
    char buf[2048];
    // Each case passes the whole argument list in one call, so a translation with its conversions
    // in another order would read the wrong arguments.
    switch (h) {
    case RES_METADATA_FORMAT:
        snprintf(buf, sizeof(buf), f, a[0].s, a[1].s);
        break;
    case RES_LATLONG_FORMAT:
        // The hemisphere letters are passed as int, which is what %c takes.
        snprintf(buf, sizeof(buf), f, a[0].d, (int)a[1].i, a[2].d, (int)a[3].i);
        break;
    case RES_BASIC_STATUS:
        snprintf(buf, sizeof(buf), f, (int)a[0].i, a[1].s, a[2].s, (int)a[3].i, a[4].d,
                 (unsigned long)a[5].i, a[6].s, a[7].s, a[8].s);
        break;
    case RES_NOFAT_STATUS:
        // Differs from the case above in the sixth argument alone: unsigned for %u here, unsigned
        // long for %lu there.
        snprintf(buf, sizeof(buf), f, (int)a[0].i, a[1].s, a[2].s, (int)a[3].i, a[4].d,
                 (unsigned)a[5].i, a[6].s, a[7].s, a[8].s);
        break;
    case RES_IMUONLY_FORMAT:
        snprintf(buf, sizeof(buf), f, a[0].d, a[1].d, a[2].d);
        break;
    case RES_GPSIMU_FORMAT:
        snprintf(buf, sizeof(buf), f, a[0].d, (int)a[1].i, a[2].d, (int)a[3].i, a[4].d, a[5].d,
                 a[6].d);
        break;
    case RES_IMU_CALIBRATING:
        snprintf(buf, sizeof(buf), f, (unsigned)a[0].i, (unsigned)a[1].i, (unsigned)a[2].i);
        break;
    case RES_GPS_LOST_FORMAT:
        snprintf(buf, sizeof(buf), f, (unsigned)a[0].i);
        break;
    case RES_IDLE_STATUS:
    case RES_NO_EXTRACT_SPACE:
    case RES_NOPICS:
        // These texts take no arguments, so they are copied as data rather than used as a format.
        snprintf(buf, sizeof(buf), "%s", f);
        break;
    default:
        snprintf(buf, sizeof(buf), f, a[0].s);
        break; // the background lines' file name
    }
    return buf;
}

TEST(Resources, EveryTranslationTakesTheEnglishArguments) {
    // The position in this list is the handle, so a new resource needs its entry at the matching
    // place. Empty entries belong to texts without conversions.
    const std::vector<std::vector<Arg>> args = {
        {S("/d/QVR00002.JPG"), S("/d/metadata.txt")},
        {D(11.516667), I('E'), D(48.1173), I('N')},
        {I(3), S("Tue Nov 14 22:13:20 2023\n"), S("NO METADATA AVAILABLE"), I(417), D(1.79),
         L(29000), S("Linux"), S("6.1.21-v7+"), S("Nothing To Do.")},
        {I(0), S("Tue Nov 14 22:13:20 2023\n"), S("NO METADATA AVAILABLE"), I(0), D(1.79), U(0),
         S("Linux"), S("6.1.21-v7+"), S("Nothing To Do.")},
        {S("QVR00002.JPG")},
        {S("QVR00002.JPG")},
        {},
        {S("QVR00002.JPG")},
        {},
        {S("QVR00002.JPG")},
        {},
        {D(271.5), D(-3.25), D(12.75)},
        {D(11.52), I('E'), D(48.12), I('N'), D(271.5), D(-3.25), D(12.75)},
        {U(3), U(2), U(1)},
        {U(12)},
    };
    // Stops the test before args[h] can be indexed past its end when a handle is added without
    // arguments.
    ASSERT_EQ(args.size(), (size_t)RES_LAST_HANDLE);
    for (int h = 0; h < RES_LAST_HANDLE; ++h) {
        const ResourceHandle handle = (ResourceHandle)h;
        const std::vector<std::string> english = conversions(text(0, handle));
        // Checks the argument table against the English text first, so an error in the table is
        // not blamed on a translation.
        ASSERT_EQ(english.size(), args[h].size()) << "handle " << h;
        for (S16 lang = 0; lang < QVT_LANG_LASTLANG; ++lang) {
            SCOPED_TRACE("language " + std::to_string(lang) + " handle " + std::to_string(h));
            const std::string t = text(lang, handle);
            const std::vector<std::string> conv = conversions(t);
            // The file name of the flattening line is not shown in three languages.
            if (h == RES_FLATTEN_RESPONSE_STATUS && lang >= 1 && lang <= 3) {
                // Nothing is left to format, so the remaining checks are skipped. A translation
                // that gains a %s fails here until the exception is narrowed.
                EXPECT_TRUE(conv.empty());
                continue;
            }
            // Must be fatal, because the loops below use positions in conv to index english and
            // args[h].
            ASSERT_EQ(conv.size(), english.size());
            for (size_t k = 0; k < conv.size(); ++k)
                EXPECT_EQ(argumentType(conv[k]), argumentType(english[k])) << "conversion " << k;
            // Each argument appears, in order, as the text's own conversion shows it.
            const std::string out = formatted(handle, t.c_str(), args[h]);
            // Each search starts where the previous piece ended, which is what enforces the order.
            // In "Long: 11.52 E Lat:  48.12 N", " 11.52" is found at 5 and "E" at 12, so the
            // latitude is looked for from 13 on.
            size_t at = 0;
            for (size_t k = 0; k < conv.size(); ++k) {
                const std::string piece = shown(conv[k], args[h][k]);
                size_t found = out.find(piece, at);
                ASSERT_NE(found, std::string::npos) << piece << " in " << out;
                at = found + piece.size();
            }
        }
    }
}

} // namespace
