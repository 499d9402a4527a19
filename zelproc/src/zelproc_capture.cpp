// One capture processed by a worker: read, loaded and converted by the camera's pipeline, then
// written as the outputs asked for, each as a part file that takes its name only when whole.
#include "zelproc.h"

#include "pinoir.h"
#include "qvtbgprocs.h"
#include "qvtindexproc.h"
#include "qvtprocs.h"
#include "zelglobals.h"
#include "zelplatform.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The part files being written, removed by a worker that is interrupted.
const int kMaxParts = 4;
char partPaths[kMaxParts][4096];
volatile sig_atomic_t partCount = 0;

void notePart(const std::string& part) {
    if (partCount >= kMaxParts || part.size() >= sizeof partPaths[0]) return;
    memcpy(partPaths[partCount], part.c_str(), part.size() + 1);
    partCount = partCount + 1;
}

void forgetParts() {
    partCount = 0;
}

std::string reasonOf(int err) {
    return strerror(err ? err : EIO);
}

// The part file written by `write`, named `path` when whole; `why` gets the reason otherwise.
template <class Write>
BOOL writeOutput(const std::string& path, bool force, std::string* why, Write write) {
    const std::string part = ZelPartPath(path);
    notePart(part);
    const BOOL ok = write(part) && PublishOutput(part, path, force, why);
    if (!ok) unlink(part.c_str());
    forgetParts();
    return ok;
}

} // namespace

void RemovePartFilesNow() {
    // Called from a signal handler: unlink alone.
    for (int i = 0; i < partCount; ++i)
        unlink(partPaths[i]);
}

BOOL PublishOutput(const std::string& part, const std::string& path, bool force, std::string* why) {
    const int rc = force ? rename(part.c_str(), path.c_str()) : ZelRenameNoReplace(part, path);
    if (rc == 0) return TRUE;
    *why = errno == EEXIST ? path + " exists (--force replaces it)" : path + ": " + reasonOf(errno);
    unlink(part.c_str());
    return FALSE;
}

namespace {

using File = std::unique_ptr<FILE, int (*)(FILE*)>;

// The outputs of a capture that exist already (and may not be replaced); "" when none does.
std::string existingOutput(const ProcOptions& o, const CaptureInput& c) {
    std::vector<std::string> targets;
    if (!o.extractDir.empty()) targets.push_back(o.extractDir + "/" + ExtractionNameOf(c.name));
    for (int b = 0; !o.surveyDir.empty() && b < 3; ++b)
        targets.push_back(o.surveyDir + "/" + SurveyNameOf(c.name, b));
    for (const std::string& t : targets)
        if (access(t.c_str(), F_OK) == 0) return t;
    return "";
}

// Opens the capture and reads its metadata block; with `images`, it must hold its raw rows.
BOOL openCapture(const CaptureInput& c, bool images, File* f, long* size, char block[METADATASIZE],
                 std::string* why) {
    f->reset(fopen(c.path.c_str(), "rb"));
    struct stat st;
    if (!*f || fstat(fileno(f->get()), &st) != 0 || !S_ISREG(st.st_mode)) {
        *why = *f ? "not a file" : reasonOf(errno);
        return FALSE;
    }
    *size = (long)st.st_size;
    const int kind = classifyRawSize(*size);
    const long needed = -(long)HALFOFFSET_8M;
    if (images && (kind < 0 || *size < (kind == 0 ? -(long)FILEOFFSET_8M : needed))) {
        *why = "not a capture with its raw rows: " + std::to_string(*size) +
               " bytes (a capture holds at least " + std::to_string(needed) + ")";
        return FALSE;
    }
    if (*size < METADATASIZE || fseek(f->get(), -METADATASIZE, SEEK_END) != 0 ||
        fread(block, 1, METADATASIZE, f->get()) != METADATASIZE) {
        *why = "cannot read its metadata block: " + reasonOf(ferror(f->get()) ? errno : EIO);
        return FALSE;
    }
    if (!images && !HasMetaBlock(c.path)) {
        *why = "no metadata block at its end";
        return FALSE;
    }
    return TRUE;
}

// The camera's pipeline: the raw rows loaded and flattened, then the colour planes.
BOOL convertCapture(FILE* f, const std::string& captureName, std::string* why) {
    if (!AllocWorkBuffer() || !AllocColourPlanes()) {
        *why = "not enough memory";
        return FALSE;
    }
    doDelete = FALSE; // the capture file is only read
    std::string name = captureName;
    errno = 0;
    const S16 loaded = loadPiRawData(f, &name[0]);
    if (loaded < 0) {
        *why = "its raw rows cannot be read: " +
               (errno ? reasonOf(errno) : std::string("the file ends early"));
        return FALSE;
    }
    if (!ConvertLoadedCapture()) {
        *why = "the colour processing failed";
        return FALSE;
    }
    return TRUE;
}

BOOL writeSurvey(const ProcOptions& o, const CaptureInput& c, U16* const planes[5],
                 const CaptureMeta& meta, const std::string& uuid, std::string* why) {
    for (int b = 0; b < 3; ++b) {
        const SurveyBand& band = kSurveyBands[b];
        auto write = [&](const std::string& part) {
            return WriteSurveyFile(part, band, planes[band.plane], theGeometry.width,
                                   theGeometry.height, meta, uuid, why);
        };
        if (!writeOutput(o.surveyDir + "/" + SurveyNameOf(c.name, b), o.force, why, write))
            return FALSE;
    }
    return TRUE;
}

BOOL writeExtraction(const ProcOptions& o, const CaptureInput& c, U16* const planes[5],
                     std::string* why) {
    const std::string path = o.extractDir + "/" + ExtractionNameOf(c.name);
    auto write = [&](const std::string& part) {
        errno = 0;
        if (WriteExtractionFile(part, &theGeometry, planes, GetWorkBuffer()) &&
            access(part.c_str(), F_OK) == 0)
            return TRUE;
        *why = "cannot write " + path + ": " + reasonOf(errno);
        return FALSE;
    };
    return writeOutput(path, o.force, why, write);
}

} // namespace

CaptureOutcome ProcessCapture(const ProcOptions& o, const CaptureInput& c) {
    CaptureOutcome out;
    const bool images = !o.extractDir.empty() || !o.surveyDir.empty();
    const std::string existing = o.force ? "" : existingOutput(o, c);
    if (!existing.empty()) {
        out.message = existing + " exists (--force replaces it)";
        return out;
    }
    File f(nullptr, fclose);
    long size = 0;
    char block[METADATASIZE] = {};
    if (!openCapture(c, images, &f, &size, block, &out.message)) return out;
    ReadCaptureMeta(block, &out.meta);
    // The picture's own EXIF leads the file (read beside the stream, which keeps its place).
    std::string head(65536, '\0');
    const ssize_t got = pread(fileno(f.get()), &head[0], head.size(), 0);
    head.resize(got > 0 ? (size_t)got : 0);
    out.meta.iso = CaptureIso(head);
    if (images) {
        if (!convertCapture(f.get(), c.name, &out.message)) return out;
        U16* const planes[5] = {nullptr, const_cast<U16*>(bufArray[1]),
                                const_cast<U16*>(bufArray[2]), const_cast<U16*>(bufArray[3]),
                                nullptr};
        // The survey first: the extraction turns the mosaic into its 16-bit form in place.
        if (!o.surveyDir.empty() &&
            !writeSurvey(o, c, planes, out.meta, CaptureUuid(c.name, block, size), &out.message))
            return out;
        if (!o.extractDir.empty() && !writeExtraction(o, c, planes, &out.message)) return out;
    }
    out.done = TRUE;
    return out;
}
