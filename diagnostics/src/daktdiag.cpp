// Node accessors and the small node services the adapter list relies on.
// The accessors answer NULL or 0 for a NULL node, since an address computed
// from no node would point nowhere.
#include <cstring>

#include "dakt.h"
#include "dakt_private.h"
#include "dakt_internal.h"
#include "vek_device.h"
#include "vek_oscalls.h"

#undef DAKT_SOURCE  // each file of a joined unit names its own
#define DAKT_SOURCE "./src/daktdiag"

extern "C" {

VEK_DEVICE_LOCATION* DaktGetAdapterLocation(DAKT_ADAPTER_NODE* node) { return node != nullptr ? &node->Location : nullptr; }

// The device record follows the configuration image directly in the node.
uint8_t* DaktGetAdapterDeviceInformation(DAKT_ADAPTER_NODE* node) {
    return node != nullptr ? node->ConfigSpace : nullptr;
}

DAKT_TXRX_STATISTICS* DaktGetStatistics(DAKT_ADAPTER_NODE* node) { return node != nullptr ? &node->Statistics : nullptr; }

void* DaktGetHwStats(DAKT_ADAPTER_NODE* node) { return node != nullptr ? node->HwStats : nullptr; }

uint32_t DaktGetInitFlags(DAKT_ADAPTER_NODE* node) { return node != nullptr ? node->InitFlags : 0; }

// A NULL node has no record: an address computed from it would point nowhere.
uint8_t* DaktGetLinkStateRecord(DAKT_ADAPTER_NODE* node) { return node != nullptr ? node->TestLinkState : nullptr; }

VEK_STATUS DaktGetBasicHwStats(DAKT_ADAPTER_NODE* node, DAKT_BASIC_HW_STATS* stats) {
    if (node == nullptr || stats == nullptr) return VekMakeCode(3, VEK_COMPONENT_ADAPTER, 0x0008, "Status not set");
    if (node->DaktFuncGetBasicHwStats == nullptr) {
        return VekMakeCode(3, VEK_COMPONENT_ADAPTER, 0x0003, "Not Implemented");
    }
    return node->DaktFuncGetBasicHwStats(node, stats);
}

DAKT_ADAPTER_NODE* DaktFindAdapterNodeByHandle(VEK_ADAPTER_HANDLE handle, DAKT_ADAPTER_NODE* list) {
    if (list == nullptr) return nullptr;
    const uint32_t count = DaktGetAdapterCount(list);
    for (uint32_t i = 0; i < count; ++i) {
        DAKT_ADAPTER_NODE* node = DaktGetAdapterNode(list, i);
        if (node != nullptr && node->AdapterHandle == handle) return node;
    }
    return nullptr;
}

VEK_STATUS _DaktGetDefaultLinkSettings(DAKT_ADAPTER_NODE* node, VEK_LINK_SETTINGS* settings) {
    if (node == nullptr || settings == nullptr) return VEK_INVALID_PARAMETER;
    std::memset(settings, 0, sizeof(*settings));
    if (node->DaktFuncGetDefaultLinkSettings == nullptr) return VEK_NOT_IMPLEMENTED;
    return node->DaktFuncGetDefaultLinkSettings(node, settings);
}

void _DaktDetermineAndRunTxRxCallback(DAKT_ADAPTER_NODE* node) {
    if (node == nullptr) return;
    uint64_t per_ms = VekGetTimeStampsPerMillisecond();
    if (per_ms == 0) {
        VekMaskedDebugPrint(0x900000u, "_DaktDetermineAndRunTxRxCallback: Vek returned 0 TimestampsPerMicrosecond\n");
        return;
    }
    if (node->TxRxCallback == nullptr || node->TxRxCallbackInterval == 0) return;
    uint64_t now = VekGetTimeStamp();
    if ((now - node->TxRxCallbackLastRun) / per_ms >= node->TxRxCallbackInterval) {
        node->TxRxCallback(node->TxRxCallbackContext);
        node->TxRxCallbackLastRun = now;
    }
}

}  // extern "C"
