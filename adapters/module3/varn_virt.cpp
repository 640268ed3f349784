// SR-IOV on a 10-gigabit physical function: switching its virtual functions
// on and off, the locations of the enabled VFs (which the bus scan never
// shows) and the device record of a VF, built from its parent's.
//
// A VF location is the extended form of a location: the PF's first dword
// with the VF's routing byte in place of the device-and-function byte, the
// tag, the PF's first dword again (the key the parent is found by), module 3
// and kind 1.
#include <cstring>

#include "varn_i.h"
#include "varn_txrx.h"
#include "vek_pci.h"
#include "vek_private.h"

namespace {

constexpr VEK_DEBUG_PRINT_MASK kVarnVirtualTrace = 0x400000;

// Configuration dwords of the PF (the SR-IOV capability at byte 0x160).
constexpr uint32_t kVarnSriovControlDword = 0x168 / 4;
constexpr uint32_t kVarnNumVfsDword = 0x170 / 4;
constexpr uint32_t kVarnOffsetStrideDword = 0x174 / 4;
constexpr uint32_t kVarnConfigBytes = 4096;
constexpr uint32_t kVarnVfEnable = 0x1;
constexpr uint32_t kVarnVfMemoryEnable = 0x8;
constexpr uint32_t kVarnNumVfsLowBits = 0xF;
constexpr uint32_t kVarnNumVfsField = 0xFFFF;
constexpr uint32_t kVarnMostVfs = 64;
constexpr uint32_t kVarnSettleMs = 5;

// PF registers the enabling programs.
constexpr uint32_t kVarnMrqc = 0x5818;
constexpr uint32_t kVarnMrqcVirtualisation = 0xA;
constexpr uint32_t kVarnMpsar = 0xA600;  // low pool bits of entry n at + 8n, high at + 8n + 4
constexpr uint32_t kVarnGcr = 0x11000;
constexpr uint32_t kVarnGcrExt = 0x11050;
constexpr uint32_t kVarnGcrExtVirtualisation = 0x4C4B402;
constexpr uint32_t kVarnGcrExtKept = 0xFB3B4BFC;
constexpr uint32_t kVarnGpie = 0x898;
constexpr uint32_t kVarnPfvtctl = 0x51B0;
constexpr uint32_t kVarnRttdcs = 0x4900;
constexpr uint32_t kVarnRttdcsArbiterHold = 0x40;
constexpr uint32_t kVarnMtqc = 0x8120;
constexpr uint32_t kVarnVfIndirectAddress = 0x11088;
constexpr uint32_t kVarnVfIndirectData = 0x1108C;
constexpr uint32_t kVarnIndirectEnable = 0x80000000u;
constexpr uint32_t kVarnVfRegister = 4;

constexpr uint16_t kVarnQ352VfDeviceId = 0x10ED;
constexpr uint16_t kVarnQ502VfDeviceId = 0x1515;
constexpr uint32_t kVarnNetworkClass = 2;

void ProgramVirtualisation(VEK_ADAPTER_HANDLE handle, uint32_t vf_count) {
    uint8_t own[6] = {};
    (void)VekReadAdapterMacAddress(handle, own);
    VarnSetBits(handle, kVarnMpsar, 1);
    for (uint32_t i = 0; i < vf_count; ++i) {
        uint8_t address[6] = {};
        (void)VekDeriveMacAddress(own, i + 1, address);
        (void)VekSetRarEntry(handle, address, i + 1);
        // Entry i + 1 belongs to pool i alone: the low register holds pools
        // 0-31, the high one pools 32-63.
        const uint32_t entry = kVarnMpsar + 8 * (i + 1);
        VarnWrite(handle, entry, i < 32 ? 1u << i : 0);
        VarnWrite(handle, entry + 4, i < 32 ? 0 : 1u << (i - 32));
        VarnWrite(handle, kVarnVfIndirectAddress, i << 16 | kVarnIndirectEnable | kVarnVfRegister);
        VarnSetBits(handle, kVarnVfIndirectData, 4);
    }
    VarnSetBits(handle, kVarnGcr, 0x3);
    VarnSetBits(handle, kVarnGcrExt, kVarnGcrExtVirtualisation);
    VarnWrite(handle, kVarnGpie, (VarnRead(handle, kVarnGpie) & ~0x4000u) | 0x8000u);
    VarnSetBits(handle, kVarnPfvtctl, 1);
    // The transmit arbiter is held while the queue mode changes.
    const uint32_t rttdcs = VarnRead(handle, kVarnRttdcs);
    VarnWrite(handle, kVarnRttdcs, rttdcs | kVarnRttdcsArbiterHold);
    VarnWrite(handle, kVarnMtqc, (VarnRead(handle, kVarnMtqc) & 0xF) | kVarnMrqcVirtualisation);
    VarnWrite(handle, kVarnRttdcs, rttdcs);
}

// Steps after the allocations of building a VF's record.
VEK_STATUS FillVarnVirtualDevice(const VEK_DEVICE_LOCATION& location, VEK_DEVICE* record, VEK_DEVICE* parent,
                                 PCI_DEVICE* image) {
    std::memset(record, 0, sizeof(*record));
    const VEK_STATUS status = _VekGetVirtualParentInformation(&location, parent, nullptr, kVarnVirtualTrace);
    if (status != VEK_SUCCESS) return status;
    std::memset(image, 0, sizeof(*image));
    image->Dword[0] = uint32_t(parent->DeviceId) << 16 | parent->VendorId;
    image->Dword[2] = parent->RevisionId;
    image->Dword[11] = uint32_t(parent->SubsystemId) << 16 | parent->SubsystemVendorId;
    const VEK_MAC_TYPE code = _VekVarnGetMacTypeFromPci(image);
    uint16_t vf_device_id = 0;
    if (code == VEK_MAC_VARN_Q352) vf_device_id = kVarnQ352VfDeviceId;
    if (code == VEK_MAC_VARN_Q502) vf_device_id = kVarnQ502VfDeviceId;
    if (vf_device_id == 0) {
        VekMaskedDebugPrint(kVarnVirtualTrace, "Couldn't find a matching MAC type for the parent device: 0x%04x\n",
                            parent->DeviceId);
        return VEK_INVALID_PCI_SLOT;
    }
    record->Signature = VEK_DEVICE_SIGNATURE;
    record->VendorId = parent->VendorId;
    record->DeviceId = vf_device_id;
    record->SubsystemVendorId = parent->SubsystemVendorId;
    record->SubsystemId = parent->SubsystemId;
    record->RevisionId = parent->RevisionId;
    record->Class = kVarnNetworkClass;
    record->Subclass = parent->Subclass;
    record->ResourceCount = 2;
    std::memcpy(record->Resources, parent->Resources, sizeof(record->Resources));
    record->Location = location;
    return VEK_SUCCESS;
}

}  // namespace

extern "C" {

VEK_STATUS _VekVarnEnableVirtualDevices(VEK_ADAPTER_HANDLE handle, uint32_t vf_count, BOOLEAN enable) {
    VEK_VARN_ADAPTER_INTERFACE* block = VEK_HANDLE_VALID(handle) ? VarnInterface(handle) : nullptr;
    if (block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    auto* config = static_cast<uint32_t*>(VEK_ALLOCATE(kVarnConfigBytes));
    if (config == nullptr) return VEK_NOT_ENOUGH_SPACE;
    const VEK_DEVICE_LOCATION location = handle->Location;
    std::memset(config, 0, kVarnConfigBytes);
    (void)VekReadExtendedPciConfigBlock(location, 0, kVarnConfigBytes, config);
    const uint32_t control = config[kVarnSriovControlDword];
    const uint32_t num_vfs = config[kVarnNumVfsDword];
    if (enable) {
        if ((num_vfs & kVarnNumVfsLowBits) == 0) {
            if (vf_count > kVarnMostVfs) vf_count = kVarnMostVfs;
            // The count replaces the field rather than being ORed into it.
            (void)VekWriteExtendedPciConfig32(location, kVarnNumVfsDword, (num_vfs & ~kVarnNumVfsField) | vf_count);
            VekDelayMilliseconds(kVarnSettleMs);
            (void)VekWriteExtendedPciConfig32(location, kVarnSriovControlDword, control | kVarnVfMemoryEnable);
            VekDelayMilliseconds(kVarnSettleMs);
            (void)VekWriteExtendedPciConfig32(location, kVarnSriovControlDword,
                                              control | kVarnVfMemoryEnable | kVarnVfEnable);
        }
        // The register set-up is done once while the receive mode keeps
        // its virtualisation bits.
        const uint32_t mrqc = VarnRead(handle, kVarnMrqc);
        if ((mrqc & kVarnMrqcVirtualisation) != kVarnMrqcVirtualisation) {
            VarnWrite(handle, kVarnMrqc, mrqc | kVarnMrqcVirtualisation);
            ProgramVirtualisation(handle, vf_count);
        }
        block->VfCount = vf_count;
    } else {
        VarnWrite(handle, kVarnGcrExt, VarnRead(handle, kVarnGcrExt) & kVarnGcrExtKept);
        VarnClearBits(handle, kVarnGpie, 0xC000);
        VarnClearBits(handle, kVarnPfvtctl, 1);
        VarnClearBits(handle, kVarnMtqc, 0x2);
        (void)VekWriteExtendedPciConfig32(location, kVarnSriovControlDword,
                                          control & ~(kVarnVfEnable | kVarnVfMemoryEnable));
        (void)VekWriteExtendedPciConfig32(location, kVarnNumVfsDword, num_vfs & ~kVarnNumVfsField);
        VarnClearBits(handle, kVarnGcr, 0x3);
        block->VfCount = 0;
    }
    VEK_FREE(config);
    return VEK_SUCCESS;
}

VEK_STATUS _VekVarnScanForEnabledVirtualDevices(VEK_ADAPTER_HANDLE handle, VEK_DEVICE_LOCATION* locations,
                                                uint32_t* count) {
    VEK_VARN_ADAPTER_INTERFACE* block = VEK_HANDLE_VALID(handle) ? VarnInterface(handle) : nullptr;
    if (block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    if (count == nullptr) return VEK_INVALID_PARAMETER;
    *count = block->VfCount;
    if (locations == nullptr) return VEK_NOT_ENOUGH_SPACE;
    const VEK_DEVICE_LOCATION parent = handle->Location;
    uint32_t parent_word = 0;
    std::memcpy(&parent_word, &parent, sizeof(parent_word));
    const uint8_t parent_half = static_cast<uint8_t>((parent.DeviceFunction >> 5 & 1) << 7);
    // Every location the count reports: the caller sized its list by it.
    for (uint32_t i = 0; i < *count; ++i) {
        uint32_t offset_stride = 0;
        (void)VekReadExtendedPciConfig32(parent, kVarnOffsetStrideDword, &offset_stride);
        const uint32_t stride = offset_stride >> 16;
        const uint32_t routing = ((i * stride) % 256 + ((offset_stride & 0xFFFF) >> 3)) & 0x7F;
        VEK_DEVICE_LOCATION& vf = locations[i];
        std::memcpy(&vf, &parent_word, sizeof(parent_word));
        vf.DeviceFunction = static_cast<uint8_t>(routing | parent_half);
        const uint32_t tag = VEK_DEVICE_SIGNATURE;
        std::memcpy(vf.Extended, &tag, sizeof(tag));
        std::memcpy(vf.Extended + 4, &parent_word, sizeof(parent_word));
        vf.Extended[8] = 3;
        vf.Extended[9] = 0;
        vf.Extended[VEK_LOCATION_KIND_BYTE - 4] = VEK_LOCATION_KIND_VIRTUAL_FUNCTION;
    }
    return VEK_SUCCESS;
}

VEK_STATUS _VekVarnVirtGetDeviceInformation(VEK_DEVICE_LOCATION location, VEK_DEVICE* device) {
    auto* parent = static_cast<VEK_DEVICE*>(VEK_ALLOCATE(sizeof(VEK_DEVICE)));
    auto* image = static_cast<PCI_DEVICE*>(VEK_ALLOCATE(256));
    VEK_STATUS status = VEK_RESOURCE_ALLOCATION_FAILED;
    if (parent != nullptr && image != nullptr) {
        if (location.Extended[VEK_LOCATION_KIND_BYTE - 4] == 0) status = VEK_INVALID_PCI_SLOT;
        else if (device == nullptr) status = VEK_INVALID_PARAMETER;
        else status = FillVarnVirtualDevice(location, device, parent, image);
    }
    if (parent != nullptr) VEK_FREE(parent);
    if (image != nullptr) VEK_FREE(image);
    return status;
}

// The module's entry for the records of its synthesized locations.
VEK_STATUS _VekVarnGetVirtualDeviceInformation(VEK_DEVICE_LOCATION location, VEK_DEVICE* device) {
    return _VekVarnVirtGetDeviceInformation(location, device);
}

}  // extern "C"
