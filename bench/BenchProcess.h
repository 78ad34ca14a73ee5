// The soak's include of the bench support, until it names BenchSupport.h itself.
#pragma once

#include "BenchSupport.h"
