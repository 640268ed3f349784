// The 40-gigabit protocol-engine basic test: the engine brought up on VSI 0,
// one ARP cache entry added with the adapter's MAC address and deleted
// again, and the engine taken down. Whatever step fails, the engine is
// taken down before the test answers, so a failed run leaves nothing up.
#include <cstdint>

#include "dakt.h"
#include "dakt_forty.h"
#include "vek_base.h"
#include "vek_device.h"
#include "vek_tosk_dakt.h"

#undef DAKT_SOURCE  // each file of a joined unit names its own
#define DAKT_SOURCE "./src/tosk_d"

namespace {

constexpr VEK_STATUS kFortyPeNoHandle = 0xC86A2001u;
constexpr VEK_DEBUG_PRINT_MASK kFortyPeProgress = 0x10000u;
// The engine's failure lines, also in the family tests' failure category so
// that whoever shows a test's failures sees them.
constexpr VEK_DEBUG_PRINT_MASK kFortyPeFailure = 0x2000200u | 0x900000u;

// 0xC86B6009, with its text.
VEK_STATUS FortyPeFailedStatus() {
    return VekMakeCode(3, VEK_COMPONENT_DIAGNOSTICS, 0x6009, "VEK could not initialize adapter");
}

VEK_STATUS FortyPeFailed(const char* message) {
    VekMaskedDebugPrint(kFortyPeFailure, "%s", message);
    return FortyPeFailedStatus();
}

}  // namespace

extern "C" {

VEK_STATUS _DaktToskPreconfiguredPeBasicTest(DAKT_ADAPTER_NODE* node) {
    VekMaskedDebugPrint(kFortyPeProgress, "Entering %s\n", __func__);
    VEK_ADAPTER_HANDLE handle = node != nullptr ? DaktGetAdapterHandle(node) : nullptr;
    if (handle == nullptr) return kFortyPeNoHandle;
    if (_VekToskInitializeProtocolEngine(handle, 0, 1) != VEK_SUCCESS) {
        const VEK_STATUS status = FortyPeFailed("Failed to initialize PE: Protocol Engine is disabled\n");
        (void)_VekToskReleaseProtocolEngine(handle);
        return status;
    }
    uint8_t* station = DaktGetStationAddress(node);
    VEK_STATUS status = VEK_SUCCESS;
    if (VekReadAdapterMacAddress(handle, station) != VEK_SUCCESS) {
        status = FortyPeFailed("Failed to read MAC address\n");
    } else if (_VekToskManagePeArpTable(handle, station, 0) != VEK_SUCCESS) {
        status = FortyPeFailed("Failed to initialize PE: Failed to add ARP Table entry\n");
    } else if (_VekToskManagePeArpTable(handle, nullptr, 0) != VEK_SUCCESS) {
        status = FortyPeFailed("Manage ARP Table failed to remove entry\n");
    }
    if (_VekToskReleaseProtocolEngine(handle) != VEK_SUCCESS) status = FortyPeFailed("Failed to free PE\n");
    return status;
}

}  // extern "C"
