// The admin-queue API version a 40-gigabit adapter's firmware reported when
// its admin queue came up (or, driverless, when the base driver was asked).
#pragma once

#include <cstdint>

#include "vek_adapter.h"
#include "vek_families.h"
