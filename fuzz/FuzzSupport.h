// What the fuzz targets share.
#pragma once

#include <cstdio>
#include <cstdlib>

#ifdef NDEBUG
#error "the fuzz targets are built with assert() on (fuzz/CMakeLists.txt)"
#endif

namespace murmelo::fuzz {

// A broken invariant ends the run with its description, so that the fuzzer keeps the input.
inline void require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "broken: %s\n", what);
        std::abort();
    }
}

} // namespace murmelo::fuzz
