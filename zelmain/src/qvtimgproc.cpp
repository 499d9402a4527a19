// Previews: the JPEG part of a stored capture, published where the web server serves it.
#include "qvtbgprocs.h"
#include "qvtimagelist.h"
#include "zelfuncs.h"
#include "zelglobals.h"
#include "zelplatform.h"

#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#define PREVIEW_FILE "/var/www/html/image/pview.jpg"
#define JPEG_ONLY_MAX 200000L
#define V2FULLSIZE_BYTES 10171392L
#define V2HALFSIZE_BYTES 2542848L
#define FULL_TAIL 10238464L
#define HALF_TAIL 2596864L

long PreviewJpegLength(long size) {
    if (size <= JPEG_ONLY_MAX) return size;
    if (size >= V2FULLSIZE_BYTES) return size - FULL_TAIL;
    if (size >= V2HALFSIZE_BYTES) return size - HALF_TAIL;
    return -1;
}

void MakeJpegPreview(char* filename, int layer, void* destination) {
    (void)layer;
    (void)destination;
    std::string path = ZelPath(std::string(RAWFILES) + "/" + filename);
    FILE* in = fopen(path.c_str(), "rb");
    if (!in) return;
    struct stat st;
    long length = fstat(fileno(in), &st) == 0 ? PreviewJpegLength((long)st.st_size) : -1;
    std::vector<char> jpeg(length > 0 ? (size_t)length : 0);
    bool ok = length >= 0 && fread(jpeg.data(), 1, jpeg.size(), in) == jpeg.size();
    fclose(in);
    if (!ok) return;
    // The new preview is written beside the old one and takes its place only when complete:
    // a failed write leaves the old preview, never a cut-off one.
    const std::string target = ZelPath(PREVIEW_FILE), part = ZelPartPath(target);
    FILE* out = ZelOpenFile(part, "w");
    if (!out) return;
    ok = fwrite(jpeg.data(), 1, jpeg.size(), out) == jpeg.size();
    ok = fclose(out) == 0 && ok;
    if (!ok || rename(part.c_str(), target.c_str()) != 0) unlink(part.c_str());
}
