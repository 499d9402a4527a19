// The captures map: a GeoJSON feature and a KML placemark per capture with a position, each its
// point with the capture's readings and its footprint on the ground along the heading.
#include "zelproc.h"

#include "zelplatform.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <unistd.h>

namespace {

// The lens's field of view: 62.2 degrees across the picture's width, 48.8 along its height; the
// picture's top looks ahead.
const double kFovAcross = 62.2, kFovAlong = 48.8;
const double kEarthRadius = 6371008.8; // metres, the mean radius
const double kPi = 3.14159265358979323846;

double radians(double d) {
    return d * kPi / 180.0;
}

std::string number(double v, int decimals) {
    char text[64];
    snprintf(text, sizeof text, "%.*f", decimals, v);
    return text;
}

// The receiver's UTC fix time, with its date when the block has one: "YYYY-MM-DDThh:mm:ss.ssZ"
// or "hh:mm:ss.ss".
std::string gpsTime(const CaptureMeta& m) {
    char text[48];
    if (m.hasGpsDate)
        snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%05.2fZ", m.gpsYear, m.gpsMonth,
                 m.gpsDay, m.gpsHour, m.gpsMinute, m.gpsSecond);
    else
        snprintf(text, sizeof text, "%02d:%02d:%05.2f", m.gpsHour, m.gpsMinute, m.gpsSecond);
    return text;
}

std::string isoTime(U32 seconds) {
    const time_t t = (time_t)seconds;
    struct tm utc;
    gmtime_r(&t, &utc);
    char text[32];
    strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

std::string jsonString(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += (char)c;
        } else if (c < 0x20) {
            char esc[8];
            snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        } else {
            out += (char)c;
        }
    }
    return out + "\"";
}

std::string xmlText(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (c == '"')
            out += "&quot;";
        else if (c >= 0x20 || c == '\t' || c == '\n')
            out += (char)c;
    }
    return out;
}

// The readings a capture shows beside its place: name, value as JSON.
std::vector<std::pair<std::string, std::string>> properties(const MapEntry& e) {
    const CaptureMeta& m = e.meta;
    std::vector<std::pair<std::string, std::string>> p;
    p.push_back({"number", std::to_string(e.number)});
    p.push_back({"name", jsonString(e.name)});
    if (m.hasTime) p.push_back({"time", jsonString(isoTime(m.time))});
    if (m.hasGpsTime) p.push_back({"gps_time", jsonString(gpsTime(m))});
    if (m.hasSpeed) {
        p.push_back({"speed_knots", number(m.speedKnots, 2)});
        p.push_back({"track", number(m.track, 2)});
    }
    if (m.hasAltitude) p.push_back({"altitude", number(m.altitude, 2)});
    if (m.hasRelativeAltitude) p.push_back({"relative_altitude", number(m.relativeAltitude, 2)});
    if (m.hasHeading) p.push_back({"heading", number(m.heading, 2)});
    if (m.hasAttitude) {
        p.push_back({"roll", number(m.roll, 4)});
        p.push_back({"pitch", number(m.pitch, 4)});
    }
    if (m.hasIls) {
        p.push_back({"exposure_us", std::to_string(m.exposure)});
        p.push_back({"light_nir", std::to_string(m.nir)});
        p.push_back({"light_red", std::to_string(m.red)});
        p.push_back({"light_green", std::to_string(m.green)});
        p.push_back({"light_blue", std::to_string(m.blue)});
    }
    return p;
}

std::string position(double lon, double lat, const char* sep) {
    return number(lon, 8) + sep + number(lat, 8);
}

std::string geojson(const std::vector<MapEntry>& entries, double ground) {
    std::string out = "{\"type\":\"FeatureCollection\",\"features\":[";
    bool first = true;
    for (const MapEntry& e : entries) {
        const CaptureMeta& m = e.meta;
        if (!m.hasPosition) continue;
        std::string point = "{\"type\":\"Point\",\"coordinates\":[" +
                            position(m.longitude, m.latitude, ",") +
                            (m.hasAltitude ? "," + number(m.altitude, 2) : "") + "]}";
        double c[4][2];
        std::string geometry = point;
        if (Footprint(m, ground, c)) {
            std::string ring;
            for (int i = 0; i <= 4; ++i)
                ring +=
                    std::string(i ? "," : "") + "[" + position(c[i % 4][0], c[i % 4][1], ",") + "]";
            geometry = "{\"type\":\"GeometryCollection\",\"geometries\":[" + point +
                       ",{\"type\":\"Polygon\",\"coordinates\":[[" + ring + "]]}]}";
        }
        std::string props;
        for (const auto& p : properties(e))
            props += std::string(props.empty() ? "" : ",") + jsonString(p.first) + ":" + p.second;
        out += std::string(first ? "\n" : ",\n") +
               "{\"type\":\"Feature\",\"geometry\":" + geometry + ",\"properties\":{" + props +
               "}}";
        first = false;
    }
    return out + "\n]}\n";
}

std::string kml(const std::vector<MapEntry>& entries, double ground) {
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<kml xmlns=\"http://www.opengis.net/kml/2.2\">\n<Document>\n"
                      "<name>captures</name>\n"
                      "<Style id=\"capture\"><LineStyle><color>ff00ffff</color><width>1</width>"
                      "</LineStyle><PolyStyle><color>3300ffff</color></PolyStyle></Style>\n";
    for (const MapEntry& e : entries) {
        const CaptureMeta& m = e.meta;
        if (!m.hasPosition) continue;
        out += "<Placemark>\n<name>" + xmlText(e.name) + "</name>\n<styleUrl>#capture</styleUrl>\n";
        if (m.hasTime) out += "<TimeStamp><when>" + isoTime(m.time) + "</when></TimeStamp>\n";
        out += "<ExtendedData>\n";
        for (const auto& p : properties(e)) {
            std::string value = p.second;
            if (!value.empty() && value[0] == '"') value = value.substr(1, value.size() - 2);
            out += "<Data name=\"" + p.first + "\"><value>" + xmlText(value) + "</value></Data>\n";
        }
        out += "</ExtendedData>\n";
        const std::string point = "<Point><coordinates>" + position(m.longitude, m.latitude, ",") +
                                  (m.hasAltitude ? "," + number(m.altitude, 2) : "") +
                                  "</coordinates></Point>";
        double c[4][2];
        if (Footprint(m, ground, c)) {
            std::string ring;
            for (int i = 0; i <= 4; ++i)
                ring += std::string(i ? " " : "") + position(c[i % 4][0], c[i % 4][1], ",");
            out += "<MultiGeometry>" + point +
                   "<Polygon><outerBoundaryIs><LinearRing><coordinates>" + ring +
                   "</coordinates></LinearRing></outerBoundaryIs></Polygon></MultiGeometry>\n";
        } else {
            out += point + "\n";
        }
        out += "</Placemark>\n";
    }
    return out + "</Document>\n</kml>\n";
}

// Writes `text` as `path` (a part file first); FALSE with the reason.
BOOL writeText(const std::string& path, const std::string& text, bool force, std::string* why) {
    const std::string part = ZelPartPath(path);
    FILE* f = ZelOpenFile(part, "wb");
    if (!f) {
        *why = part + ": " + strerror(errno);
        return FALSE;
    }
    errno = 0;
    bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
    const int err = errno;
    if (!ZelCloseDurably(f, part) || !ok) {
        *why = path + ": " + strerror(ok ? errno : (err ? err : EIO));
        unlink(part.c_str());
        return FALSE;
    }
    return PublishOutput(part, path, force, why);
}

} // namespace

BOOL Footprint(const CaptureMeta& m, double ground, double corners[4][2]) {
    if (!m.hasPosition || !m.hasHeading) return FALSE;
    const double height = m.hasRelativeAltitude ? m.relativeAltitude
                          : m.hasAltitude       ? m.altitude - ground
                                                : 0;
    if (!(height > 0)) return FALSE;
    const double along = height * std::tan(radians(kFovAlong / 2));
    const double across = height * std::tan(radians(kFovAcross / 2));
    // Ahead and to the right as east and north components.
    const double h = radians(m.heading);
    const double fe = std::sin(h), fn = std::cos(h), re = std::cos(h), rn = -std::sin(h);
    const double sides[4][2] = {
        {along, across}, {along, -across}, {-along, -across}, {-along, across}};
    const double lat = radians(m.latitude);
    for (int i = 0; i < 4; ++i) {
        const double east = sides[i][0] * fe + sides[i][1] * re;
        const double north = sides[i][0] * fn + sides[i][1] * rn;
        corners[i][1] = m.latitude + north / kEarthRadius * 180.0 / kPi;
        corners[i][0] = m.longitude + east / (kEarthRadius * std::cos(lat)) * 180.0 / kPi;
    }
    return TRUE;
}

BOOL WriteMapFiles(const std::string& folder, const std::vector<MapEntry>& entries, double ground,
                   bool force, std::string* why) {
    return writeText(folder + "/captures.geojson", geojson(entries, ground), force, why) &&
           writeText(folder + "/captures.kml", kml(entries, ground), force, why);
}
