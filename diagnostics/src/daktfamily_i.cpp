// The family matchers: each claims the adapters its adapter-access module
// drives. A family fills the test slots it offers; until a family's own
// diagnostics exist it claims its adapters with every slot left empty (the
// gigabit, 10-gigabit, 40-gigabit and 100-gigabit families' matchers and
// tables are in daktfamily_hapt.cpp, daktfamily_varn.cpp,
// daktfamily_tosk.cpp and dakt_hundred.cpp; the fast-ethernet family's in
// dakt_fesk.cpp; the queue-pair family's in daktfamily_queuepair.cpp). The programmable family's
// adapters run no family test: its matcher claims them with every slot
// empty, so each test answers "Not Implemented". And the names of the
// functions in a node's slots, from the families' tables.
#include "dakt.h"
#include "dakt_fesk.h"
#include "vek_device.h"

namespace {

VEK_STATUS ClaimForModule(const VEK_DEVICE_LOCATION& location, DAKT_ADAPTER_NODE* node, uint32_t module) {
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    if (!VekIsDeviceSupportedByModule(&location, module)) return 0xC86A201Fu;
    return VEK_SUCCESS;
}

}  // namespace

extern "C" {

// The programmable family's adapters are claimed for good with no slot
// filled: the family has no tests of its own.
VEK_STATUS _DaktZaffInitializeFunctionTable(VEK_DEVICE_LOCATION location, DAKT_ADAPTER_NODE* node) {
    return ClaimForModule(location, node, 9);
}

uint8_t DaktIsSlotFilled(DAKT_ADAPTER_NODE* node, uint32_t slot) {
    if (node == nullptr) return 0;
    uint32_t number = 3;
#define DAKT_SLOT_FILLED(name, arguments) \
    if (number++ == slot) return node->DaktFunc##name != nullptr ? 1 : 0;
    DAKT_TEST_SLOTS(DAKT_SLOT_FILLED)
#undef DAKT_SLOT_FILLED
    return 0;
}

const char* DaktGetSlotFunctionName(DAKT_ADAPTER_NODE* node, uint32_t slot) {
    if (!DaktIsSlotFilled(node, slot)) return nullptr;
    const char* name = _DaktHaptSlotFunctionName(node, slot);
    if (name == nullptr) name = _DaktVarnSlotFunctionName(node, slot);
    if (name == nullptr) name = _DaktToskSlotFunctionName(node, slot);
    if (name == nullptr) name = _DaktMerxSlotFunctionName(node, slot);
    if (name == nullptr) name = _DaktFeskSlotFunctionName(node, slot);
    if (name == nullptr) name = _DaktBrelSlotFunctionName(node, slot);
    if (name == nullptr) name = _DaktDrellSlotFunctionName(node, slot);
    if (name == nullptr) name = _DaktQuibSlotFunctionName(node, slot);
    return name;
}

}  // extern "C"
