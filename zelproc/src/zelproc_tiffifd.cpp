// A TIFF directory laid out with its values: entries by tag, long values after the entries.
#include "zelproc_tiffifd.h"

#include "tiff.h"

#include <algorithm>

std::string Le16Bytes(U16 v) {
    return std::string{(char)(v & 0xFF), (char)(v >> 8)};
}

std::string Le32Bytes(U32 v) {
    return Le16Bytes((U16)(v & 0xFFFF)) + Le16Bytes((U16)(v >> 16));
}

// Removing an entry with the same tag first keeps tags unique, so adding a tag twice replaces its
// value.
void TiffIfd::add(U16 tag, U16 type, U32 count, const std::string& data) {
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                  [tag](const Entry& e) { return e.tag == tag; }),
                   entries_.end());
    entries_.push_back({tag, type, count, data});
    // Readers expect the entries in ascending tag order.
    std::sort(entries_.begin(), entries_.end(),
              [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
}

void TiffIfd::shortValue(U16 tag, U16 v) {
    add(tag, TIFFSHORT, 1, Le16Bytes(v));
}

void TiffIfd::longValue(U16 tag, U32 v) {
    add(tag, TIFFLONG, 1, Le32Bytes(v));
}

// The count includes the NUL: "zelproc" is stored with count 8.
void TiffIfd::ascii(U16 tag, const std::string& text) {
    add(tag, TIFFASCII, (U32)text.size() + 1, text + '\0');
}

void TiffIfd::rationals(U16 tag, const std::vector<std::pair<U32, U32>>& values) {
    std::string data;
    for (const auto& v : values)
        data += Le32Bytes(v.first) + Le32Bytes(v.second);
    add(tag, TIFFRATIONAL, (U32)values.size(), data);
}

void TiffIfd::bytes(U16 tag, U16 type, const std::string& data) {
    add(tag, type, (U32)data.size(), data);
}

// Type and count stay as they were, so the entry must be a single LONG; its 4 bytes keep size()
// and all offsets unchanged. A tag that was not added is ignored.
void TiffIfd::setLong(U16 tag, U32 v) {
    for (Entry& e : entries_)
        if (e.tag == tag) e.data = Le32Bytes(v);
}

// Must agree with write(), as callers place what follows by it. Three entries, one with a 7-byte
// value: 2 + 36 + 4 + 8 = 50.
size_t TiffIfd::size() const {
    size_t n = 2 + 12 * entries_.size() + 4;
    for (const Entry& e : entries_)
        if (e.data.size() > 4) n += (e.data.size() + 1) & ~(size_t)1; // values start on a word
    return n;
}

// out must already hold exactly `at` bytes, because the offsets written here count from the file's
// start.
void TiffIfd::write(std::vector<U8>& out, U32 at, U32 next) const {
    std::string dir = Le16Bytes((U16)entries_.size()), values;
    U32 valueAt = at + (U32)(2 + 12 * entries_.size() + 4);
    for (const Entry& e : entries_) {
        dir += Le16Bytes(e.tag) + Le16Bytes(e.type) + Le32Bytes(e.count);
        if (e.data.size() <= 4) {
            dir += e.data + std::string(4 - e.data.size(), '\0'); // inline, left-justified
            continue;
        }
        // With `at` 8 and two entries, values start at 8 + 2 + 24 + 4 = 38; after a 7-byte value
        // and its padding the next is at 46.
        dir += Le32Bytes(valueAt + (U32)values.size());
        values += e.data;
        if (values.size() & 1) values += '\0';
    }
    dir += Le32Bytes(next);
    out.insert(out.end(), dir.begin(), dir.end());
    out.insert(out.end(), values.begin(), values.end());
}
