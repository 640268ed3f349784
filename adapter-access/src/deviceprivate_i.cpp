// The private operation table's wrappers and the virtual-function handle they
// take, and the generic implementations that families put into their
// operation slots: MSI and MSI-X, extended PHY addressing, the EEPROM image
// copy, the transmit resource count, the virtual-function stop and the
// register set given back at a close or a failed opening. Also the
// IPsec defaults and current SA, the packet context, the default segment size
// and two small helpers.
#include <cstddef>
#include <cstring>

#include "vek_device.h"
#include "vek_pci.h"
#include "vek_private.h"

// Every private member sits at its slot number.
#define VEK_CHECK_PRIVATE_ORDER(slot, op, wrapper, params, args, kind, need)                      \
    static_assert(offsetof(VEK_PRIVATE_ADAPTER_FUNCTIONS, op) == (slot) * sizeof(void*), #op " sits at private slot " #slot);
VEK_PRIVATE_SLOT_TABLE(VEK_CHECK_PRIVATE_ORDER)
#undef VEK_CHECK_PRIVATE_ORDER

namespace {

constexpr uint8_t kMsiCapability = 0x05;
constexpr uint8_t kMsiXCapability = 0x11;
constexpr uint32_t kConfigurationDwords = 1024;
constexpr uint32_t kFirstBarOffset = 0x10;
constexpr uint32_t kBarIndicatorMask = 0x3;
constexpr uint32_t kBar64BitBits = 0x6;  // either bit makes the BAR take the next one as its high half

constexpr uint32_t kPrivateMacAddressWords = 3;
constexpr uint32_t kHighestMacIndex = 254;
constexpr uint32_t kDefaultTsoMss = 560;

// The default security association: a fixed key and receive SPI for tests
// on the wire, never for protecting traffic. They are not logged.
constexpr uint8_t kTestSaKey[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                     0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
constexpr uint32_t kTestSaHardwareSpi = 0x00000100u;
constexpr uint32_t kTestSaIpv4Address = 0xFFFFFFFFu;
constexpr uint32_t kTestSaFrameSpi = 1;
constexpr uint32_t kIpSecProtocolAh = 0;

// The private table of a listed adapter, NULL for any other handle.
VEK_PRIVATE_ADAPTER_FUNCTIONS* TableOf(VEK_ADAPTER_HANDLE handle) {
    return VEK_HANDLE_VALID(handle) ? handle->PrivateFunctions : nullptr;
}

// The parent's table of a VF handle. A parent that is no longer open has no
// table: the wrappers never read through a released adapter.
VEK_PRIVATE_ADAPTER_FUNCTIONS* ParentTableOf(const VEK_VF_HANDLE* vf_handle) { return TableOf(vf_handle->Parent); }

// The configuration space of the adapter's function, zeroed where it cannot be read.
void ReadConfiguration(VEK_ADAPTER_HANDLE handle, uint8_t (&configuration)[kConfigurationDwords * 4]) {
    std::memset(configuration, 0, sizeof(configuration));
    if (VekReadExtendedPciConfigSpace(handle->Location, configuration, kConfigurationDwords) != VEK_SUCCESS) {
        std::memset(configuration, 0, sizeof(configuration));
    }
}

uint32_t Dword(const uint8_t* configuration, uint32_t offset) {
    uint32_t value = 0;
    std::memcpy(&value, configuration + offset, sizeof(value));
    return value;
}

}  // namespace

extern "C" {

// ---- The private table's wrappers -------------------------------------------------------

#define VEK_PRIVATE_NEED_OK true
#define VEK_PRIVATE_NEED_NEED(pointer) ((pointer) != nullptr)
#define VEK_PRIVATE_NEED(need) VEK_PRIVATE_NEED_##need

#define VEK_PRIVATE_DEFINE_A(op, wrapper, params, args, need)                        \
    VEK_STATUS wrapper params {                                                      \
        if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;            \
        if (!(VEK_PRIVATE_NEED(need))) return VEK_INVALID_ADAPTER_HANDLE;            \
        VEK_PRIVATE_ADAPTER_FUNCTIONS* table = handle->PrivateFunctions;             \
        if (table == nullptr || table->op == nullptr) return VEK_NOT_IMPLEMENTED;    \
        return table->op args;                                                       \
    }
#define VEK_PRIVATE_DEFINE_F(op, wrapper, params, args, need)                        \
    VEK_STATUS wrapper params {                                                      \
        if (vf_handle == nullptr) return VEK_INVALID_ADAPTER_HANDLE;                 \
        if (!(VEK_PRIVATE_NEED(need))) return VEK_INVALID_ADAPTER_HANDLE;            \
        VEK_PRIVATE_ADAPTER_FUNCTIONS* table = ParentTableOf(vf_handle);             \
        if (table == nullptr) return VEK_INVALID_ADAPTER_HANDLE;                     \
        if (table->op == nullptr) return VEK_NOT_IMPLEMENTED;                        \
        return table->op args;                                                       \
    }
#define VEK_PRIVATE_DEFINE_H(op, wrapper, params, args, need)
#define VEK_PRIVATE_DEFINE(slot, op, wrapper, params, args, kind, need) \
    VEK_PRIVATE_DEFINE_##kind(op, wrapper, params, args, need)
VEK_PRIVATE_SLOT_TABLE(VEK_PRIVATE_DEFINE)
#undef VEK_PRIVATE_DEFINE
#undef VEK_PRIVATE_DEFINE_A
#undef VEK_PRIVATE_DEFINE_F
#undef VEK_PRIVATE_DEFINE_H

// The parent is checked and the slot looked at before anything is allocated.
// The core's record goes away again when the open fails or the family hands
// out a context of its own instead.
VEK_STATUS VekVfInitializeAdapter(VEK_ADAPTER_HANDLE parent, uint32_t vf_number, VEK_VF_HANDLE** vf_handle_out,
                                  uint32_t flags) {
    if (vf_handle_out == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    *vf_handle_out = nullptr;
    VEK_PRIVATE_ADAPTER_FUNCTIONS* table = TableOf(parent);
    if (table == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    if (table->VfInitializeAdapter == nullptr) return VEK_NOT_IMPLEMENTED;
    auto* record = static_cast<VEK_VF_HANDLE*>(VEK_ALLOCATE(sizeof(VEK_VF_HANDLE)));
    if (record == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    record->Parent = parent;
    *vf_handle_out = record;
    const VEK_STATUS status = table->VfInitializeAdapter(parent, vf_number, vf_handle_out, flags);
    if (status != VEK_SUCCESS && *vf_handle_out == record) *vf_handle_out = nullptr;
    if (*vf_handle_out != record) VEK_FREE(record);
    return status;
}

// The slot gets only the out pointer.
VEK_STATUS VekGetOriginalETrackIdOffset(VEK_ADAPTER_HANDLE handle, uint32_t* offset) {
    VEK_PRIVATE_ADAPTER_FUNCTIONS* table = TableOf(handle);
    if (table == nullptr || table->GetOriginalETrackIdOffset == nullptr) return VEK_NOT_IMPLEMENTED;
    return table->GetOriginalETrackIdOffset(offset);
}

VEK_STATUS VekPreserveFeatureConfig(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words) {
    VEK_PRIVATE_ADAPTER_FUNCTIONS* table = TableOf(handle);
    if (table == nullptr || table->PreserveFeatureConfig == nullptr) return VEK_NOT_IMPLEMENTED;
    return table->PreserveFeatureConfig(handle, image, image_words);
}

// ---- RSS ------------------------------------------------------------------------

extern "C" const uint8_t VekRssRandomKey[VEK_RSS_RANDOM_KEY_BYTES] = {
    0x6D, 0x5A, 0x56, 0xDA, 0x25, 0x5B, 0x0E, 0xC2, 0x41, 0x67, 0x25, 0x3D, 0x43, 0xA3,
    0x8F, 0xB0, 0xD0, 0xCA, 0x2B, 0xCB, 0xAE, 0x7B, 0x30, 0xB4, 0x77, 0xCB, 0x2D, 0xA3,
    0x80, 0x30, 0xF2, 0x0C, 0x6A, 0x42, 0xB7, 0x3B, 0xBE, 0xAC, 0x01, 0xFA,
};

// ---- MSI and MSI-X ------------------------------------------------------------------

// The MSI-X table is the adapter's second mapped window.
VEK_STATUS _VekGenericReadMsixMemory32(VEK_ADAPTER_HANDLE handle, uint32_t index, uint32_t* value) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (handle->SecondWindow == nullptr) return VEK_FEATURE_NOT_ENABLED_IN_HW;
    if (value == nullptr) return VEK_INVALID_PARAMETER;
    *value = VekReadRegister32(handle->SecondWindow + 4ull * index);
    return VEK_SUCCESS;
}

VEK_STATUS _VekGenericWriteMsixMemory32(VEK_ADAPTER_HANDLE handle, uint32_t index, uint32_t value) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (handle->SecondWindow == nullptr) return VEK_FEATURE_NOT_ENABLED_IN_HW;
    VekWriteRegister32(handle->SecondWindow + 4ull * index, value);
    return VEK_SUCCESS;
}

VEK_STATUS _VekGenericGetMsiCapabilities(VEK_ADAPTER_HANDLE handle, uint32_t* capability_offset, BOOLEAN* present) {
    if (capability_offset == nullptr || present == nullptr) return VEK_INVALID_PARAMETER;
    *capability_offset = 0;
    *present = FALSE;
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    uint8_t configuration[kConfigurationDwords * 4];
    ReadConfiguration(handle, configuration);
    uint8_t offset = 0;
    if (VekFindPciCapability(configuration, kMsiCapability, &offset) != nullptr) {
        *capability_offset = offset;
        *present = TRUE;
    }
    return VEK_SUCCESS;
}

// The table's BAR is given as the BAR's raw dword, with the next BAR as its
// high half when the BAR is a 64-bit one. The capability offset is written
// only when the capability is found.
VEK_STATUS _VekGenericGetMsiXCapabilities(VEK_ADAPTER_HANDLE handle, uint32_t* interrupt_mask,
                                          uint64_t* table_bar_address, uint32_t* table_offset,
                                          uint32_t* capability_offset, BOOLEAN* present) {
    if (interrupt_mask == nullptr || table_bar_address == nullptr || table_offset == nullptr ||
        capability_offset == nullptr || present == nullptr) {
        return VEK_INVALID_PARAMETER;
    }
    *present = FALSE;
    *interrupt_mask = 0;
    *table_bar_address = 0;
    *table_offset = 0;
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    uint8_t configuration[kConfigurationDwords * 4];
    ReadConfiguration(handle, configuration);
    uint8_t offset = 0;
    if (VekFindPciCapability(configuration, kMsiXCapability, &offset) == nullptr) return VEK_SUCCESS;
    *capability_offset = offset;
    const uint32_t table = Dword(configuration, offset + 4u);
    const uint32_t bar_offset = kFirstBarOffset + 4u * (table & kBarIndicatorMask);
    const uint32_t bar = Dword(configuration, bar_offset);
    const uint32_t high = (bar & kBar64BitBits) != 0 ? Dword(configuration, bar_offset + 4u) : 0;
    *table_bar_address = (static_cast<uint64_t>(high) << 32) | bar;
    *table_offset = table & ~kBarIndicatorMask;
    *present = TRUE;
    *interrupt_mask = VekGetAdapterMsiXInterruptMask(handle);
    return VEK_SUCCESS;
}

// ---- Extended PHY addressing ---------------------------------------------------------

namespace {
uint16_t ExtendedPhyAddress(uint32_t mdio_device, uint32_t reg) {
    return static_cast<uint16_t>((mdio_device << 5) | (reg & 0x1F));
}
}  // namespace

VEK_STATUS _VekGenericReadPhyRegister16Ex(VEK_ADAPTER_HANDLE handle, uint32_t mdio_device, uint32_t reg,
                                          uint16_t* value) {
    return VekReadPhyRegister16(handle, ExtendedPhyAddress(mdio_device, reg), value);
}

VEK_STATUS _VekGenericWritePhyRegister16Ex(VEK_ADAPTER_HANDLE handle, uint32_t mdio_device, uint32_t reg,
                                           uint16_t value) {
    return VekWritePhyRegister16(handle, ExtendedPhyAddress(mdio_device, reg), value);
}

// ---- EEPROM image and transmit resources ---------------------------------------------

// Without the MAC address flag the target keeps its own station address
// (words 0 to 2).
VEK_STATUS _VekGenericWriteEepromImageToBuffer(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words,
                                               uint8_t mac_address_flag, uint16_t* target, uint32_t target_words) {
    if (handle == nullptr) return VEK_INVALID_PARAMETER;
    if (image == nullptr || target == nullptr) return VEK_EEPROM_IMAGE_BAD;
    const uint32_t count = image_words < target_words ? image_words : target_words;
    (void)VekUpdateEepromSizeWord(handle, image, count, nullptr);
    for (uint32_t word = mac_address_flag == 0 ? kPrivateMacAddressWords : 0; word < count; ++word) target[word] = image[word];
    return VEK_SUCCESS;
}

VEK_STATUS _VekStopVirtualFunctionAdapter(VEK_ADAPTER_HANDLE handle, uint32_t trace) {
    VekMaskedDebugPrint(trace, "Stopping the transmit unit, receive unit, and masking off interrupts\n");
    (void)VekSetTransmitUnit(handle, FALSE);
    (void)VekSetReceiveUnit(handle, FALSE);
    (void)VekSetInterrupts(handle, FALSE);
    handle->Stopped = TRUE;
    VekDelayMilliseconds(500);
    return VEK_SUCCESS;
}

void _VekUnmapRegisterSet(VEK_ADAPTER_HANDLE handle, uint32_t window_bytes) {
    if (handle->RegisterSet == nullptr) return;
    VekUnmapAddress(const_cast<uint8_t*>(handle->RegisterSet), handle->RegisterSetPhysical, window_bytes);
    handle->RegisterSet = nullptr;
}

VEK_STATUS _VekFailOpening(VEK_ADAPTER_HANDLE handle, uint32_t window_bytes, VEK_STATUS status) {
    _VekUnmapRegisterSet(handle, window_bytes);
    VEK_FREE(handle->FamilyPrivate);
    handle->FamilyPrivate = nullptr;
    return status;
}

VEK_STATUS _VekGetTransmitResourceCountOnQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint32_t* count) {
    if (count == nullptr) return VEK_INVALID_PARAMETER;
    uint32_t descriptors = 0;
    const VEK_STATUS status = VekGetTransmitDescriptorCountOnQueue(handle, queue, &descriptors);
    if (status != VEK_SUCCESS) return status;
    const uint32_t buffers = _VekGetFreeTransmitBufferCount(handle);
    *count = descriptors < buffers ? descriptors : buffers;
    return VEK_SUCCESS;
}

// ---- IPsec records -----------------------------------------------------------------

VEK_STATUS VekSetDefaultIpSecConfiguration(VEK_ADAPTER_HANDLE handle) {
    const uint32_t count = VekGetIpSecMaxSaCount(handle);
    if (count == 0) return VEK_SUCCESS;
    auto* table = static_cast<VEK_IPSEC_SA*>(VEK_ALLOCATE(sizeof(VEK_IPSEC_SA) * count));
    if (table == nullptr) return VEK_SUCCESS;
    std::memset(table, 0, sizeof(VEK_IPSEC_SA) * count);
    std::memcpy(table[0].Key, kTestSaKey, sizeof(kTestSaKey));
    table[0].HardwareSpi = kTestSaHardwareSpi;
    table[0].Ipv4Address = kTestSaIpv4Address;
    table[0].FrameSpi = kTestSaFrameSpi;
    table[0].Protocol = kIpSecProtocolAh;
    VEK_IPSEC_CONFIGURATION configuration = {};
    configuration.SaTable = table;
    configuration.SaCount = 1;
    configuration.ReceiveEnable = 1;
    configuration.TransmitEnable = 1;
    const VEK_STATUS status = VekSetIpSecConfiguration(handle, &configuration);
    std::memset(table, 0, sizeof(VEK_IPSEC_SA) * count);
    VEK_FREE(table);
    return status;
}

// An index beyond the adapter's SAs, or an adapter without an SA table,
// selects nothing.
VEK_STATUS VekSetCurrentIpSecSa(VEK_ADAPTER_HANDLE handle, uint32_t index, VEK_IPSEC_SA* sa) {
    if (sa == nullptr || !VEK_HANDLE_VALID(handle)) return VEK_SUCCESS;
    VEK_IPSEC_CONFIGURATION& configuration = handle->IpsecConfiguration;
    if (configuration.SaTable == nullptr || index >= VekGetIpSecMaxSaCount(handle)) return VEK_INVALID_PARAMETER;
    configuration.CurrentSaIndex = static_cast<uint8_t>(index);
    *sa = configuration.SaTable[configuration.CurrentSaIndex];
    return VEK_SUCCESS;
}

uint32_t VekGetCurrentIpSecSa(VEK_ADAPTER_HANDLE handle, VEK_IPSEC_SA* sa) {
    if (!VEK_HANDLE_VALID(handle)) return 0;
    const VEK_IPSEC_CONFIGURATION& configuration = handle->IpsecConfiguration;
    if (sa != nullptr && configuration.SaTable != nullptr &&
        configuration.CurrentSaIndex < VekGetIpSecMaxSaCount(handle)) {
        *sa = configuration.SaTable[configuration.CurrentSaIndex];
    }
    return configuration.CurrentSaIndex;
}

// ---- Other routines ----------------------------------------------------------------

VEK_STATUS VekGetPacketContextInfo(VEK_ADAPTER_HANDLE handle, VEK_PACKET_CONTEXT_INFO* record) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (record == nullptr) return VEK_INVALID_PARAMETER;
    *record = handle->PacketContext;
    return VEK_SUCCESS;
}

VEK_STATUS VekSetDefaultTsoMss(VEK_ADAPTER_HANDLE handle) { return VekSetTsoMss(handle, kDefaultTsoMss); }

// The index goes into the third byte, without carry into its neighbours.
VEK_STATUS VekDeriveMacAddress(const uint8_t* mac_address, uint32_t index, uint8_t* derived) {
    if (index > kHighestMacIndex || derived == nullptr || mac_address == nullptr) return VEK_INVALID_PARAMETER;
    std::memmove(derived, mac_address, 6);
    derived[2] = static_cast<uint8_t>(derived[2] + index);
    return VEK_SUCCESS;
}

void VekStringToUpper(char* text) {
    if (text == nullptr) return;
    for (; *text != '\0'; ++text) {
        if (*text >= 'a' && *text <= 'z') *text = static_cast<char>(*text - 'a' + 'A');
    }
}

}  // extern "C"
