// The diagnostics families, one row each: the family's name (its functions
// are _Dakt<Name>InitializeFunctionTable, the matcher that claims the
// adapters of its adapter-access module and fills the node's test slots, and
// _Dakt<Name>SlotFunctionName, the name of the function a node's slot holds
// by the family's slot table) and the module it drives. The matchers are
// tried in the rows' order; the modules ascend, so no module has two
// families. A family that fills slots is in DAKT_SLOT_FAMILIES and defines
// the node hooks declared below; one that claims its adapters with every
// slot empty is added to DAKT_FAMILIES alone. A new family is a row here and
// its own files.
#pragma once

#include <cstdint>

#include "dakt.h"

#define DAKT_SLOT_FAMILIES(X) \
    X(Hapt, 0)                \
    X(Fesk, 1)                \
    X(Brel, 2)                \
    X(Varn, 3)                \
    X(Quib, 4)                \
    X(Tosk, 5)                \
    X(Drell, 6)               \
    X(Merx, 7)
#define DAKT_FAMILIES(X)   \
    DAKT_SLOT_FAMILIES(X) \
    X(Zaff, 9)

struct DAKT_SLOT_ROW;
struct DAKT_LOOPBACK_FAMILY;

// The families whose loopback the generic layer runs from their record
// (_Dakt<Name>LoopbackFamily, dakt_internal.h says what it holds).
#define DAKT_LOOPBACK_FAMILIES(X) X(Hapt) X(Varn) X(Tosk) X(Drell) X(Quib) X(Fesk) X(Brel)
#define DAKT_DECLARE_LOOPBACK_FAMILY(name) extern const DAKT_LOOPBACK_FAMILY _Dakt##name##LoopbackFamily;
DAKT_LOOPBACK_FAMILIES(DAKT_DECLARE_LOOPBACK_FAMILY)
#undef DAKT_DECLARE_LOOPBACK_FAMILY

extern "C" {
#define DAKT_DECLARE_FAMILY(name, module)                                                                   \
    VEK_STATUS _Dakt##name##InitializeFunctionTable(VEK_DEVICE_LOCATION location, DAKT_ADAPTER_NODE* node); \
    const char* _Dakt##name##SlotFunctionName(DAKT_ADAPTER_NODE* node, uint32_t slot);
DAKT_FAMILIES(DAKT_DECLARE_FAMILY)
#undef DAKT_DECLARE_FAMILY

// The node hooks of a family that fills slots: its slot table put into the
// node, the statistics block allocated, its own set-up after the node is
// opened, the transmit counts and byte totals read from the hardware, and
// the ids of the tests the adapter offers (stored while they fit in
// *capacity, counted always).
#define DAKT_DECLARE_SLOT_FAMILY(name, module)                                                              \
    VEK_STATUS _Dakt##name##FillFunctionTable(DAKT_ADAPTER_NODE* node);                                     \
    VEK_STATUS _Dakt##name##AllocateHwStats(DAKT_ADAPTER_NODE* node);                                       \
    VEK_STATUS _Dakt##name##AdapterSpecificInit(DAKT_ADAPTER_NODE* node, uint32_t init_flags);              \
    VEK_STATUS _Dakt##name##UpdateTxStats(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters);       \
    VEK_STATUS _Dakt##name##GetTotalBytesTransmitted(DAKT_ADAPTER_NODE* node, uint64_t* bytes);             \
    VEK_STATUS _Dakt##name##GetTotalBytesReceived(DAKT_ADAPTER_NODE* node, uint64_t* bytes);                \
    VEK_STATUS _Dakt##name##GetSupportedTests(DAKT_ADAPTER_NODE* node, uint32_t* capacity, DAKT_TEST_ID* ids);
DAKT_SLOT_FAMILIES(DAKT_DECLARE_SLOT_FAMILY)
#undef DAKT_DECLARE_SLOT_FAMILY

// The first family whose matcher claims the adapter fills the node's slots;
// with none, every slot stays empty and the answer is "Function table init
// failure".
VEK_STATUS _DaktInitializeFunctionTable(VEK_DEVICE_LOCATION location, DAKT_ADAPTER_NODE* node);
void _DaktClearFunctionTable(DAKT_ADAPTER_NODE* node);
}  // extern "C"
