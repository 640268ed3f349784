// The admin-queue API version a 40-gigabit adapter's firmware reported when
// its admin queue came up; the family keeps it in its private adapter block.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tosk_private.h"
#include "vek_adapter.h"
#include "vek_families.h"

// Where the version sits in the family's private block: major (16-bit)
// followed directly by minor (16-bit).
#define VEK_TOSK_AQ_API_VERSION_OFFSET \
    (offsetof(VEK_TOSK_ADAPTER_INTERFACE, hw) + offsetof(tosk_hw, aq) + offsetof(tosk_adminq_info, api_maj_ver))
static_assert(offsetof(tosk_adminq_info, api_min_ver) == offsetof(tosk_adminq_info, api_maj_ver) + 2,
              "the API minor follows the major");
