// zelproc: a flight's captures processed on a workstation into the camera's extraction files,
// single-band survey images and a map of where the captures were taken.
#ifndef ZELPROC_H
#define ZELPROC_H

#include "qvttypes.h"

#include <string>
#include <vector>

// ---- command line ----
struct ProcOptions {
    std::string diskDir;               // a copy of the data disk, or "" with capture files
    std::vector<std::string> captures; // capture files named on the command line
    std::string extractDir, surveyDir, mapDir;
    std::string settingsFile, indicesFile, paletteDir, bandinfoFile, cpfFile;
    int jobs = 0;              // 0: one worker per processor
    bool force = false;        // existing outputs are replaced
    bool verbose = false;      // the pipeline's own messages on standard error
    int alignPlanes = -1;      // -1: the settings' m_alignPlanes
    int reflectance = -1;      // -1: the settings' m_reflectanceCalc
    double groundAltitude = 0; // metres above sea level, for the footprints
    bool help = false;
};

// Parses the arguments; FALSE with the reason in `why` when they make no run.
BOOL ParseProcOptions(int argc, char** argv, ProcOptions* o, std::string* why);
const char* ProcUsage();

// ---- inputs ----
struct CaptureInput {
    std::string path; // as given or found
    std::string name; // file name alone
    int number;       // the capture number in the name, -1 when it has none
};

// The captures to process: QVR and QVA captures of DISK_DIR/ZELJPGS by number, or the files
// named. FALSE (with `why`) when there are none or the folder cannot be read.
BOOL ListCaptures(const ProcOptions& o, std::vector<CaptureInput>* out, std::string* why);
// Loads the settings and control files into the pipeline's tables (a missing file of the disk
// copy leaves the camera's built-in one, with a notice in `notes`); FALSE (with `why`) when a
// file named by an option cannot be read. Sets the imager description and the run's switches.
BOOL LoadProcInputs(const ProcOptions& o, std::vector<std::string>* notes, std::string* why);

// ---- one capture's metadata block ----
struct CaptureMeta {
    BOOL hasTime = FALSE;
    U32 time = 0; // seconds since 1970 (the camera's clock)
    BOOL hasIls = FALSE;
    int nir = 0, red = 0, green = 0, blue = 0; // incident-light readings
    U32 exposure = 0;                          // microseconds
    BOOL hasPosition = FALSE;
    double latitude = 0, longitude = 0; // degrees, north and east positive
    BOOL hasAltitude = FALSE;
    double altitude = 0; // metres above sea level
    BOOL hasSeparation = FALSE;
    double separation = 0; // the geoid above the ellipsoid (GGA), metres
    BOOL hasFixQuality = FALSE;
    double hdop = 0; // the fix's horizontal dilution of precision
    int satellites = 0;
    BOOL hasRelativeAltitude = FALSE;
    double relativeAltitude = 0; // metres above the autopilot's home
    BOOL hasHeading = FALSE;
    double heading = 0; // degrees clockwise from north, 0 to 360
    BOOL hasAttitude = FALSE;
    double roll = 0, pitch = 0;
    BOOL hasGpsTime = FALSE;
    int gpsHour = 0, gpsMinute = 0;
    double gpsSecond = 0;
    BOOL hasGpsDate = FALSE;
    int gpsYear = 0, gpsMonth = 0, gpsDay = 0;
    BOOL hasSpeed = FALSE;
    double speedKnots = 0, track = 0;
    int iso = 0; // the capture's own ISO speed (its picture's EXIF), 0 when unknown
};

// Reads the block (1024 bytes). Of the receiver's sentences, the position and time are those of
// the newest fix by its time of day (never a mix of two epochs), the altitude that of its GGA.
void ReadCaptureMeta(const char block[1024], CaptureMeta* m);
// The capture's height above the ellipsoid (altitude and geoid separation); FALSE without both.
BOOL EllipsoidHeight(const CaptureMeta& m, double* h);
// "YYYY:MM:DD hh:mm:ss" of the capture's time in UTC: readers that ignore the offset tags
// (OpenDroneMap) take the time as it is. The time of now when the block has none.
std::string CaptureDateText(const CaptureMeta& m);
// The ISO speed in the EXIF of the picture at the start of a capture file (`head` its first
// bytes); 0 when it has none.
int CaptureIso(const std::string& head);

// ---- outputs of one capture ----
struct SurveyBand {
    const char* name; // BandName
    int plane;        // colour plane (1 near-infrared, 2 red, 3 green)
    int bandLine;     // bandinfo.txt line with its wavelengths
};
extern const SurveyBand kSurveyBands[3];

// File names: QVX00012.TIF for QVA00012.JPG (the camera's rule), QVS00012_1_NIR.TIF ...
std::string ExtractionNameOf(const std::string& captureName);
std::string SurveyNameOf(const std::string& captureName, int band);
// A fixed identifier of one capture (the same for its bands, on every run): 8-4-4-4-12 hex.
std::string CaptureUuid(const std::string& name, const char block[1024], long size);
// Centre and width (nm) of bandinfo.txt line `line` when its label is "CENTRE-WIDTH".
BOOL BandWavelengths(int line, int* centre, int* fwhm);
// One survey file: the plane as a 16-bit single-band TIFF with EXIF, GPS and XMP, written to
// `path` and flushed. FALSE (with `why`) when it cannot be written.
BOOL WriteSurveyFile(const std::string& path, const SurveyBand& band, const U16* plane, U16 width,
                     U16 height, const CaptureMeta& m, const std::string& uuid, std::string* why);

// ---- the map ----
struct MapEntry {
    std::string name;
    int number;
    CaptureMeta meta;
};
// The footprint's corners (longitude, latitude) on flat ground `ground` metres above sea level:
// the field of view projected with the capture's heading, roll and pitch (level without an
// attitude): front right, front left, back left, back right (anticlockwise when level). FALSE
// when the capture has no position, heading or height above the ground, or a corner's ray
// does not reach the ground.
BOOL Footprint(const CaptureMeta& m, double ground, double corners[4][2]);
// The map files kMapFiles in `folder`: the capture points (captures.geojson, captures.kml) and
// their footprints (footprints.geojson, footprints.kml), each written whole, then named; an
// existing file is replaced only with `force`. FALSE with `why` when they cannot be written.
extern const char* const kMapFiles[4];
BOOL WriteMapFiles(const std::string& folder, const std::vector<MapEntry>& entries, double ground,
                   bool force, std::string* why);

// ---- output files ----
// Gives a finished part file its name: an existing file is replaced only with `force`. FALSE
// (the part removed, `why` set) when it cannot.
BOOL PublishOutput(const std::string& part, const std::string& path, bool force, std::string* why);

// Removes the part files a worker is writing (safe in a signal handler).
void RemovePartFilesNow();

// ---- the run ----
struct CaptureOutcome {
    BOOL done = FALSE;
    std::string message; // why it failed
    CaptureMeta meta;
};
// Processes one capture in this process (a worker): reads it, writes the outputs asked for.
CaptureOutcome ProcessCapture(const ProcOptions& o, const CaptureInput& c);
// Runs the captures on `jobs` worker processes; outcomes in input order. Progress on standard
// error when it is a terminal; a message per failed capture as it fails.
std::vector<CaptureOutcome> RunWorkers(const ProcOptions& o, const std::vector<CaptureInput>& in,
                                       int jobs, bool* interrupted);
// The whole program; its exit status (0 all done, 1 a capture failed, 2 nothing could be done).
int ZelprocMain(int argc, char** argv);

#endif
