// A little-endian TIFF directory of any entries, laid out with its values for a given offset:
// what the survey files are made of (baseline image, EXIF and GPS directories, XMP).
#ifndef ZELPROC_TIFFIFD_H
#define ZELPROC_TIFFIFD_H

#include "qvttypes.h"

#include <string>
#include <utility>
#include <vector>

class TiffIfd {
  public:
    void shortValue(U16 tag, U16 v);
    void longValue(U16 tag, U32 v);
    // A text with its NUL.
    void ascii(U16 tag, const std::string& text);
    void rationals(U16 tag, const std::vector<std::pair<U32, U32>>& values);
    void bytes(U16 tag, U16 type, const std::string& data);
    // The value of an entry added before (a LONG filled once the layout is known).
    void setLong(U16 tag, U32 v);
    // Bytes of the directory and its values.
    size_t size() const;
    // Appends the directory, written for file offset `at` (even), with `next` as its link.
    void write(std::vector<U8>& out, U32 at, U32 next) const;

  private:
    struct Entry {
        U16 tag, type;
        U32 count;
        std::string data; // the value's bytes, little-endian
    };
    void add(U16 tag, U16 type, U32 count, const std::string& data);
    std::vector<Entry> entries_;
};

// Little-endian bytes of numbers.
std::string Le16Bytes(U16 v);
std::string Le32Bytes(U32 v);

#endif
