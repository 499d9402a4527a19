// Little-endian byte images of the records the camera writes to files, segments and wires, built
// field by field so that nothing depends on the compiler's layout or the machine's byte order.
#ifndef LEBYTES_H
#define LEBYTES_H

#include "qvttypes.h"

#include <cstddef>
#include <cstring>

// Appends little-endian fields at `out`; the caller sizes the buffer.
class LeWriter {
  public:
    explicit LeWriter(U8* out) : p_(out) {}
    void u16(U16 v) {
        put((U8)(v & 0xFF));
        put((U8)(v >> 8));
    }
    void u32(U32 v) {
        for (int i = 0; i < 4; ++i)
            put((U8)(v >> (8 * i)));
    }
    // An IEEE single as its 32 bits.
    void f32(float v) {
        U32 bits;
        memcpy(&bits, &v, sizeof bits);
        u32(bits);
    }
    void bytes(const void* b, size_t n) {
        memcpy(p_ + n_, b, n);
        n_ += n;
    }
    size_t size() const { return n_; }

  private:
    void put(U8 b) { p_[n_++] = b; }
    U8* p_;
    size_t n_ = 0;
};

#endif
