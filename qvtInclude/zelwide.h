// Image loops built twice on x86-64: for any processor of the family and for the wider vector
// units of AVX2 processors (x86-64-v3), the one to run chosen when the program starts. Both are
// the same operations in the same order (contraction stays off), so they give the same bits.
#ifndef ZELWIDE_H
#define ZELWIDE_H

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) &&                             \
    !defined(__SANITIZE_ADDRESS__)
#define ZEL_WIDE_LOOP __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define ZEL_WIDE_LOOP
#endif

#endif
