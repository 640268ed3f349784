// The family registry (dakt_families.h) read as a table: the matchers tried
// in its order, and the names of the functions in a node's slots asked of
// each family's slot table. The programmable family's adapters run no family
// test: its matcher claims them with every slot empty, so each test answers
// "Not Implemented".
#include "dakt.h"
#include "dakt_private.h"
#include "dakt_families.h"
#include "vek_device.h"

namespace {

VEK_STATUS ClaimForModule(const VEK_DEVICE_LOCATION& location, DAKT_ADAPTER_NODE* node, uint32_t module) {
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    if (!VekIsDeviceSupportedByModule(&location, module)) return 0xC86A201Fu;
    return VEK_SUCCESS;
}

struct Family {
    uint32_t module;
    VEK_STATUS (*claim)(VEK_DEVICE_LOCATION location, DAKT_ADAPTER_NODE* node);
    const char* (*slot_name)(DAKT_ADAPTER_NODE* node, uint32_t slot);
};

constexpr Family kFamilies[] = {
#define DAKT_FAMILY_ROW(name, module) {module, _Dakt##name##InitializeFunctionTable, _Dakt##name##SlotFunctionName},
    DAKT_FAMILIES(DAKT_FAMILY_ROW)
#undef DAKT_FAMILY_ROW
};

constexpr bool ModulesAscend() {
    for (size_t i = 1; i < sizeof(kFamilies) / sizeof(kFamilies[0]); ++i) {
        if (kFamilies[i].module <= kFamilies[i - 1].module) return false;
    }
    return true;
}
static_assert(ModulesAscend(), "family rows in module order, one family a module");

}  // namespace

extern "C" {

// The programmable family's adapters are claimed for good with no slot
// filled: the family has no tests of its own.
VEK_STATUS _DaktZaffInitializeFunctionTable(VEK_DEVICE_LOCATION location, DAKT_ADAPTER_NODE* node) {
    return ClaimForModule(location, node, 9);
}
const char* _DaktZaffSlotFunctionName(DAKT_ADAPTER_NODE*, uint32_t) { return nullptr; }

VEK_STATUS _DaktInitializeFunctionTable(VEK_DEVICE_LOCATION location, DAKT_ADAPTER_NODE* node) {
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    _DaktClearFunctionTable(node);
    for (const Family& family : kFamilies) {
        if (family.claim(location, node) == VEK_SUCCESS) return VEK_SUCCESS;
    }
    _DaktClearFunctionTable(node);
    return VekMakeCode(3, VEK_COMPONENT_DIAGNOSTICS, 0x6006, "Function table init failure");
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
    for (const Family& family : kFamilies) {
        if (const char* name = family.slot_name(node, slot)) return name;
    }
    return nullptr;
}

}  // extern "C"
