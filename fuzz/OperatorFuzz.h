// What the targets of the hub's operator layer share: the Qt Core application its objects
// expect, and a folder of the run's own for the files they write.
#pragma once

#include "FuzzSupport.h"

#include <QCoreApplication>

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace murmelo::fuzz {

// Called once, from LLVMFuzzerInitialize.
inline void StartQtCore(int* argc, char*** argv) {
    static QCoreApplication app(*argc, *argv);
}

// A fresh folder under $TMPDIR (else /tmp), made at the first call.
inline const std::string& ScratchFolder() {
    static const std::string folder = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/murmelo-fuzz.XXXXXX";
        require(::mkdtemp(dir.data()) != nullptr, "no scratch folder");
        return dir;
    }();
    return folder;
}

} // namespace murmelo::fuzz
