// The captures map: where each capture with a position was taken, with its readings, and its
// footprint on the ground, as GeoJSON and KML. Points and footprints go to files of their own:
// QGIS draws a layer of one geometry type as it is, and none of a geometry collection.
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
    double h;
    if (EllipsoidHeight(m, &h)) p.push_back({"height_ellipsoid", number(h, 2)});
    if (m.hasFixQuality) {
        p.push_back({"hdop", number(m.hdop, 2)});
        p.push_back({"satellites", std::to_string(m.satellites)});
    }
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

std::string jsonProperties(const std::vector<std::pair<std::string, std::string>>& p) {
    std::string out;
    for (const auto& kv : p)
        out += std::string(out.empty() ? "" : ",") + jsonString(kv.first) + ":" + kv.second;
    return "{" + out + "}";
}

std::string jsonFeatures(const std::vector<std::string>& features) {
    std::string out = "{\"type\":\"FeatureCollection\",\"features\":[";
    for (size_t i = 0; i < features.size(); ++i)
        out += (i ? ",\n" : "\n") + features[i];
    return out + "\n]}\n";
}

// The points: a position's third value is a height above the ellipsoid, as GeoJSON has it, so
// only a capture whose GGA gives the geoid's separation has one; "altitude" is above sea level.
std::string geojsonPoints(const std::vector<MapEntry>& entries) {
    std::vector<std::string> features;
    for (const MapEntry& e : entries) {
        const CaptureMeta& m = e.meta;
        if (!m.hasPosition) continue;
        double h;
        const std::string height = EllipsoidHeight(m, &h) ? "," + number(h, 2) : "";
        features.push_back("{\"type\":\"Feature\",\"geometry\":{\"type\":\"Point\","
                           "\"coordinates\":[" +
                           position(m.longitude, m.latitude, ",") + height +
                           "]},\"properties\":" + jsonProperties(properties(e)) + "}");
    }
    return jsonFeatures(features);
}

// What names a footprint: its capture.
std::vector<std::pair<std::string, std::string>> footprintProperties(const MapEntry& e) {
    return {{"number", std::to_string(e.number)}, {"name", jsonString(e.name)}};
}

std::string geojsonFootprints(const std::vector<MapEntry>& entries, double ground) {
    std::vector<std::string> features;
    for (const MapEntry& e : entries) {
        double c[4][2];
        if (!Footprint(e.meta, ground, c)) continue;
        std::string ring;
        for (int i = 0; i <= 4; ++i)
            ring += std::string(i ? "," : "") + "[" + position(c[i % 4][0], c[i % 4][1], ",") + "]";
        features.push_back("{\"type\":\"Feature\",\"geometry\":{\"type\":\"Polygon\","
                           "\"coordinates\":[[" +
                           ring + "]]},\"properties\":" + jsonProperties(footprintProperties(e)) +
                           "}");
    }
    return jsonFeatures(features);
}

std::string kmlDocument(const std::string& name, const std::string& placemarks) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<kml xmlns=\"http://www.opengis.net/kml/2.2\">\n<Document>\n<name>" +
           name +
           "</name>\n"
           "<Style id=\"capture\"><LineStyle><color>ff00ffff</color><width>1</width>"
           "</LineStyle><PolyStyle><color>3300ffff</color></PolyStyle></Style>\n" +
           placemarks + "</Document>\n</kml>\n";
}

std::string kmlPlacemark(const MapEntry& e,
                         const std::vector<std::pair<std::string, std::string>>& props,
                         const std::string& geometry) {
    std::string out =
        "<Placemark>\n<name>" + xmlText(e.name) + "</name>\n<styleUrl>#capture</styleUrl>\n";
    if (e.meta.hasTime) out += "<TimeStamp><when>" + isoTime(e.meta.time) + "</when></TimeStamp>\n";
    out += "<ExtendedData>\n";
    for (const auto& p : props) {
        std::string value = p.second;
        if (!value.empty() && value[0] == '"') value = value.substr(1, value.size() - 2);
        out += "<Data name=\"" + p.first + "\"><value>" + xmlText(value) + "</value></Data>\n";
    }
    return out + "</ExtendedData>\n" + geometry + "\n</Placemark>\n";
}

// KML's heights are above sea level ("absolute"): the altitude as the receiver gives it.
std::string kmlPoints(const std::vector<MapEntry>& entries) {
    std::string placemarks;
    for (const MapEntry& e : entries) {
        const CaptureMeta& m = e.meta;
        if (!m.hasPosition) continue;
        const std::string point =
            std::string("<Point>") +
            (m.hasAltitude ? "<altitudeMode>absolute</altitudeMode>" : "") + "<coordinates>" +
            position(m.longitude, m.latitude, ",") +
            (m.hasAltitude ? "," + number(m.altitude, 2) : "") + "</coordinates></Point>";
        placemarks += kmlPlacemark(e, properties(e), point);
    }
    return kmlDocument("captures", placemarks);
}

std::string kmlFootprints(const std::vector<MapEntry>& entries, double ground) {
    std::string placemarks;
    for (const MapEntry& e : entries) {
        double c[4][2];
        if (!Footprint(e.meta, ground, c)) continue;
        std::string ring;
        for (int i = 0; i <= 4; ++i)
            ring += std::string(i ? " " : "") + position(c[i % 4][0], c[i % 4][1], ",");
        placemarks += kmlPlacemark(e, footprintProperties(e),
                                   "<Polygon><outerBoundaryIs><LinearRing><coordinates>" + ring +
                                       "</coordinates></LinearRing></outerBoundaryIs></Polygon>");
    }
    return kmlDocument("footprints", placemarks);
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

const char* const kMapFiles[4] = {"captures.geojson", "footprints.geojson", "captures.kml",
                                  "footprints.kml"};

BOOL Footprint(const CaptureMeta& m, double ground, double corners[4][2]) {
    if (!m.hasPosition || !m.hasHeading) return FALSE;
    const double height = m.hasRelativeAltitude ? m.relativeAltitude
                          : m.hasAltitude       ? m.altitude - ground
                                                : 0;
    if (!(height > 0)) return FALSE;
    // The corner rays in the aircraft's frame (ahead, right, down), the camera looking down with
    // the picture's top ahead; turned by roll (right side down), pitch (nose up) and heading into
    // north, east and down, and followed to the ground.
    const double along = std::tan(radians(kFovAlong / 2)), across = std::tan(radians(kFovAcross / 2));
    const double roll = m.hasAttitude ? m.roll : 0, pitch = m.hasAttitude ? m.pitch : 0;
    const double cr = std::cos(roll), sr = std::sin(roll), cp = std::cos(pitch),
                 sp = std::sin(pitch), ch = std::cos(radians(m.heading)),
                 sh = std::sin(radians(m.heading));
    const double sides[4][2] = {{along, across}, {along, -across}, {-along, -across}, {-along, across}};
    const double lat = radians(m.latitude);
    for (int i = 0; i < 4; ++i) {
        const double x = sides[i][0], y = sides[i][1], z = 1;
        // Roll about the ahead axis, then pitch about the right axis.
        const double y1 = cr * y - sr * z, z1 = sr * y + cr * z;
        const double x2 = cp * x + sp * z1, z2 = -sp * x + cp * z1;
        // A ray that does not reach the ground well below the horizon has no footprint.
        if (z2 < 0.1) return FALSE;
        const double north = (ch * x2 - sh * y1) * height / z2;
        const double east = (sh * x2 + ch * y1) * height / z2;
        corners[i][1] = m.latitude + north / kEarthRadius * 180.0 / kPi;
        corners[i][0] = m.longitude + east / (kEarthRadius * std::cos(lat)) * 180.0 / kPi;
    }
    return TRUE;
}

BOOL WriteMapFiles(const std::string& folder, const std::vector<MapEntry>& entries, double ground,
                   bool force, std::string* why) {
    const std::string texts[4] = {geojsonPoints(entries), geojsonFootprints(entries, ground),
                                  kmlPoints(entries), kmlFootprints(entries, ground)};
    for (int i = 0; i < 4; ++i)
        if (!writeText(folder + "/" + kMapFiles[i], texts[i], force, why)) return FALSE;
    return TRUE;
}
