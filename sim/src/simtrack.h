// A GPS receiver's view of a flight along a straight line: fixes and their NMEA sentences.
#ifndef SIMTRACK_H
#define SIMTRACK_H

#include <string>
#include <vector>

// One fix of the receiver.
struct SimFix {
    double latitude, longitude; // degrees, north and east positive
    double altitude;            // metres above sea level
    double courseDeg;           // track over ground, degrees from north
    double speedMps;
    long long unixTime; // UTC seconds
};

// A flight from (lat, lon) along `courseDeg` at `speedMps`, one fix a second for `seconds`
// seconds, starting at `unixTime`.
std::vector<SimFix> SimTrack(double lat, double lon, double altitude, double courseDeg,
                             double speedMps, int seconds, long long unixTime);
// The point `metres` from (lat, lon) along `courseDeg` (flat earth of the mean radius).
void SimMove(double lat, double lon, double courseDeg, double metres, double* outLat,
             double* outLon);
// "$BODY*hh": a sentence body with its '$' and checksum (no line end).
std::string SimNmeaSentence(const std::string& body);
// "$GPGGA,...*hh" and "$GPRMC,...*hh" of a fix (no line ends).
std::string SimGgaSentence(const SimFix& f);
std::string SimRmcSentence(const SimFix& f);
// `zelsim track LAT LON ALT COURSE SPEED SECONDS [--start UNIXTIME] [--pace MS]`: the sentences
// on standard output, two a fix, a pause of MS milliseconds after each fix.
int SimTrackTool(int argc, char** argv);

#endif
