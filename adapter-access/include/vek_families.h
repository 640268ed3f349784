// What callers above the core (the diagnostics, the utility) may know of the
// families: the MAC codes the modules report, and the family facts that the
// utility reports besides the NVM. The families keep everything else private.
#pragma once

#include <cstdint>

#include "vek_adapter.h"

// Module 0's MAC codes (the gigabit family), derived from its shared code's
// MAC type. Code 0 is not a gigabit device. The module tests codes by value
// and by range: 50-58 the integrated-hub LAN parts, above 59, above 63, above 67.
enum VEK_HAPT_MAC_TYPE : uint32_t {
    VEK_MAC_HAPT_UNKNOWN = 0,
    VEK_MAC_HAPT_Q303 = 1,
    VEK_MAC_HAPT_Q304 = 3,
    VEK_MAC_HAPT_Q305 = 6,
    VEK_MAC_HAPT_Q301 = 7,
    VEK_MAC_HAPT_Q306 = 8,
    VEK_MAC_HAPT_Q302 = 11,
    VEK_MAC_HAPT_Q308 = 13,
    VEK_MAC_HAPT_Q311 = 20,
    VEK_MAC_HAPT_Q313 = 30,
    VEK_MAC_HAPT_Q314 = 31,
    VEK_MAC_HAPT_Q340LAN = 40,
    VEK_MAC_HAPT_SOV8 = 50,
    VEK_MAC_HAPT_SOV9 = 51,
    VEK_MAC_HAPT_SOV10 = 52,
    VEK_MAC_HAPT_HOB = 53,
    VEK_MAC_HAPT_HOB2 = 54,
    VEK_MAC_HAPT_HOB_HBX = 55,
    VEK_MAC_HAPT_HOB_HBY = 57,
    VEK_MAC_HAPT_HOB_GEN5 = 58,
    VEK_MAC_HAPT_HOB_GEN6 = 59,
    VEK_MAC_HAPT_Q315 = 60,
    VEK_MAC_HAPT_Q316 = 62,
    VEK_MAC_HAPT_Q316_VF = 63,
    VEK_MAC_HAPT_Q320 = 64,
    VEK_MAC_HAPT_Q410 = 65,
    VEK_MAC_HAPT_Q411 = 67,
    VEK_MAC_HAPT_Q401 = 68,
    VEK_MAC_HAPT_Q402 = 69,
    VEK_MAC_HAPT_Q406 = 70,
};

// The admin-queue API version a 40-gigabit (module 5) adapter's firmware
// reported when its admin queue came up; FALSE when the handle is not such an
// adapter or no version is known.
extern "C" BOOLEAN _VekToskGetAqApiVersion(VEK_ADAPTER_HANDLE handle, uint16_t* major, uint16_t* minor);
