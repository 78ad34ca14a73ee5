// What the hub's fuzz targets share: the core wired to the fakes of its tests, and their
// names in scope, as each target is a program of one file.
#pragma once

#include "FuzzSupport.h"
#include "HubFakes.h"
#include "Protocol.h"

#include <fuzzer/FuzzedDataProvider.h>

using namespace murmelo;
using namespace murmelo::hub;
using namespace murmelo::hub::fakes;
using murmelo::fuzz::require;
