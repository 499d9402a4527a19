// The benchmarks' one sandbox root (ZEL_ROOT is read once per process): made on first use with the
// camera's folders, removed when the benchmarks end.
#ifndef BENCHROOT_H
#define BENCHROOT_H

#include <string>

// The root's path; the image, extraction and RAM-disk folders exist below it.
const std::string& BenchRoot();

#endif
