#include "tosk_api_version.h"

#include <cstring>

extern "C" BOOLEAN _VekToskGetAqApiVersion(VEK_ADAPTER_HANDLE handle, uint16_t* major, uint16_t* minor) {
    if (handle == nullptr || handle->FamilyPrivate == nullptr || major == nullptr || minor == nullptr) return FALSE;
    const auto* version = static_cast<const uint8_t*>(handle->FamilyPrivate) + VEK_TOSK_AQ_API_VERSION_OFFSET;
    std::memcpy(major, version, sizeof(*major));
    std::memcpy(minor, version + sizeof(*major), sizeof(*minor));
    return TRUE;
}
