// The process-wide list of adapters that take part in a multi-adapter run:
// up to 16 nodes, each with the address its frames go to and its role
// (1 transmit and receive, 2 transmit only, 3 receive only, 0 none). The
// list does not own the nodes; entries stay until the list is cleared.
#include <cstring>

#include "dakt.h"

namespace {

VEK_STATUS ListFull() {
    return VekMakeCode(3, VEK_COMPONENT_DIAGNOSTICS, 0x600D, "Multi adapter tx/rx list is full");
}

}  // namespace

extern "C" {

DAKT_TXRX_LIST_ENTRY Global_AdapterTxrxList[DAKT_TXRX_LIST_SIZE];

VEK_STATUS DaktAddTxRxAdapter(DAKT_ADAPTER_NODE* node, const uint8_t* address, uint32_t role) {
    if (node == nullptr || address == nullptr) return 1;
    if (Global_TxRxAdapterCount >= DAKT_TXRX_LIST_SIZE) return ListFull();
    DAKT_TXRX_LIST_ENTRY& entry = Global_AdapterTxrxList[Global_TxRxAdapterCount];
    entry.Node = node;
    std::memcpy(entry.Address, address, sizeof(entry.Address));
    entry.Role = role;
    entry.NoLink = 0;
    ++Global_TxRxAdapterCount;
    return VEK_SUCCESS;
}

VEK_STATUS DaktClearTxRxAdapterList() {
    // The no-link marks stay: they report the last run until the next one.
    for (DAKT_TXRX_LIST_ENTRY& entry : Global_AdapterTxrxList) {
        entry.Node = nullptr;
        std::memset(entry.Address, 0, sizeof(entry.Address));
        entry.Role = 0;
    }
    Global_TxRxAdapterCount = 0;
    return VEK_SUCCESS;
}

DAKT_TXRX_LIST_ENTRY* DaktGetTxRxAdapterList() { return Global_AdapterTxrxList; }

uint32_t DaktGetTxRxAdapterCount() { return Global_TxRxAdapterCount; }

}  // extern "C"
