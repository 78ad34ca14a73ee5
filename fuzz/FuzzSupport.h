// What the fuzz targets share.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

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

// A new folder of the target's own below TMPDIR (scripts/fuzz.sh gives each target one in
// memory), for the files it writes; a target makes it once and keeps its path.
inline std::string MakeScratchFolder(const char* target) {
    const char* tmp = std::getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + '/' + target + ".XXXXXX";
    require(::mkdtemp(dir.data()) != nullptr, "no scratch folder");
    return dir;
}

} // namespace murmelo::fuzz
