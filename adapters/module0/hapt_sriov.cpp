// The physical function's side of SR-IOV on the Q316: switching its virtual
// functions on and off in the SR-IOV capability (at 0x160), the pools'
// receive addresses, the scan with its synthesized locations and the device
// records of the VFs (which the bus scan never shows; the module's
// GetVirtualDeviceInformation entry), the PF's mailbox slots to each VF, how
// many VFs the part can offer, _VekHaptIsVfDeviceId and the grouped slot
// call _VekHaptFillVirtualizationSlots.
#include <algorithm>
#include <cstring>
#include <iterator>

#include "hapt_flash.h"
#include "hapt_i.h"
#include "hapt_slot_facts.h"
#include "hapt_virt.h"
#include "shared/pelk_common.h"
#include "shared/pelk_mbx.h"
#include "shared/pelk_type.h"
#include "vek_private.h"

namespace {

constexpr VEK_DEBUG_PRINT_MASK kVirtualTrace = 0x400000;
using hapt::kFeatureTrace;

// Configuration dwords of the PF (the SR-IOV capability at byte 0x160).
constexpr uint32_t kPfBar1Dword = 0x14 / 4;
constexpr uint32_t kCapabilityDword = 0x160 / 4;
constexpr uint32_t kControlDword = 0x168 / 4;
constexpr uint32_t kTotalVfsDword = 0x16C / 4;
constexpr uint32_t kNumVfsDword = 0x170 / 4;
constexpr uint32_t kOffsetStrideDword = 0x174 / 4;
constexpr uint32_t kPageSizeDword = 0x180 / 4;
constexpr uint32_t kVfBar0Dword = 0x184 / 4;
constexpr uint32_t kVfBar3Dword = 0x190 / 4;
constexpr uint32_t kConfigBytes = 4096;

constexpr uint32_t kSriovCapabilityId = 0x0010;
constexpr uint32_t kVfMemoryAndAri = 0x18;  // VF Memory Space Enable, ARI Capable Hierarchy
constexpr uint32_t kVfEnable = 0x1;
constexpr uint32_t kNumVfsField = 0xF;
constexpr uint32_t kPage = 4096;
constexpr uint32_t kMinimumVfShare = 0x4000;
constexpr uint32_t kVfDeviceId = 0x10CA;
constexpr uint32_t kNetworkClass = 2;
constexpr uint32_t kBarFlags = 7;

// PF registers the enabling programs.
using hapt::MRQC;
constexpr uint32_t kMrqcModeKept = 7;
constexpr uint32_t kMrqcVmdq = 3;
using hapt::RAH0;
constexpr uint32_t kRahStride = 8;
constexpr uint32_t kRahPoolShift = 18;
constexpr uint32_t kVfReceiveAddresses = 16;
constexpr uint32_t kPools = 8;
constexpr uint32_t GCR = 0x5B00;
using hapt::CTRL_EXT;
constexpr uint32_t kCtrlExtPfResetDone = 0x4000;

// The PF's mailbox: the cause register has bit n set while VF n has posted
// a message; a receive waits 1000 times 1 ms for it.
constexpr uint32_t kMailboxCause = 0x0C80;
constexpr uint32_t kSriovReceiveChecks = 1000;
using hapt::kReceiveWaitMs;

constexpr uint16_t kVirtualFunctionDeviceIds[] = {0x10CA, 0x152D, 0x1520, 0x152F};

uint32_t MailboxStatus(int32_t result) { return result == PELK_SUCCESS ? VEK_SUCCESS : VEK_TIMEOUT; }

// One VF's share of the VF BARs: the system page, at least 16 KB.
uint32_t VfShare(uint32_t page_size_register) { return std::max(page_size_register * kPage, kMinimumVfShare); }

// The parent's IDs in a configuration-header image, as the MAC-code lookup
// reads them.
void PutIds(const VEK_DEVICE& parent, PCI_DEVICE* image) {
    image->Dword[0] = uint32_t(parent.DeviceId) << 16 | parent.VendorId;
    image->Dword[2] = parent.RevisionId;
    image->Dword[11] = uint32_t(parent.SubsystemId) << 16 | parent.SubsystemVendorId;
}

void SetMemoryResource(VEK_DEVICE_RESOURCE* resource, uint64_t address) {
    resource->Type = VEK_RESOURCE_TYPE_MEMORY;
    resource->AddressLow = static_cast<uint32_t>(address);
    resource->AddressHigh = static_cast<uint32_t>(address >> 32);
}

void SetAdapterBits(VEK_ADAPTER_STRUCTURE* adapter, uint32_t offset, uint32_t bits) {
    VekHaptWriteRegister(adapter, offset, VekHaptReadRegister(adapter, offset) | bits);
}

// The PF's receive addresses 0-15 for its pools: the PF's address with the
// pool number added to its third byte, entries 8-15 repeating 0-7.
void ProgramPoolAddresses(VEK_ADAPTER_HANDLE handle) {
    uint8_t own[6] = {};
    (void)VekReadAdapterMacAddress(handle, own);
    for (uint32_t entry = 0; entry < kVfReceiveAddresses; ++entry) {
        const uint32_t pool = entry % kPools;
        uint8_t address[6] = {};
        (void)VekDeriveMacAddress(own, pool, address);
        (void)VekSetRarEntry(handle, address, entry);
        SetAdapterBits(handle, RAH0 + kRahStride * entry, 1u << (kRahPoolShift + pool));
    }
}

// The synthesized location of VF k, from the PF's location and its First VF
// Offset and VF Stride.
VEK_DEVICE_LOCATION VfLocation(const VEK_DEVICE_LOCATION& parent, uint32_t k, uint32_t offset_stride,
                               const VEK_DEVICE_LOCATION& previous) {
    const uint32_t first = offset_stride & 0xFFFF;
    const uint32_t stride = offset_stride >> 16;
    const uint8_t routing = static_cast<uint8_t>((k * stride + (first >> 3)) & 0x7F);
    const uint8_t parent_function = static_cast<uint8_t>(parent.DeviceFunction >> 5);
    VEK_DEVICE_LOCATION location = previous;
    location.Bus = parent.Bus;
    location.DeviceFunction = static_cast<uint8_t>(routing | (parent_function & 1) << 7);
    location.Reserved = parent.Reserved;
    location.Segment = parent.Segment;
    const uint32_t tag = VEK_DEVICE_SIGNATURE;
    std::memcpy(location.Extended, &tag, sizeof(tag));
    std::memcpy(location.Extended + 4, &parent, 4);
    location.Extended[8] = 0;
    location.Extended[9] = 0;
    location.Extended[VEK_LOCATION_KIND_BYTE - 4] = VEK_LOCATION_KIND_VIRTUAL_FUNCTION;
    return location;
}

// Steps 3-6 of building a VF's record, once the scratch memory is there.
VEK_STATUS FillVirtualDevice(const VEK_DEVICE_LOCATION& location, VEK_DEVICE* record, VEK_DEVICE* parent,
                             PCI_DEVICE* image, pelk_hw* scratch) {
    std::memset(record, 0, sizeof(*record));
    VEK_DEVICE_LOCATION parent_location = {};
    const VEK_STATUS status = _VekGetVirtualParentInformation(&location, parent, &parent_location, kVirtualTrace);
    if (status != VEK_SUCCESS) return status;
    PutIds(*parent, image);
    scratch->mac.type = pelk_undefined;
    if (_VekHaptGetMacIdFromPci(image, scratch) != VEK_MAC_HAPT_Q316) {
        record->DeviceId = 0;
        VekMaskedDebugPrint(kVirtualTrace, "Couldn't find a matching MAC type for the parent device: 0x%04x\n",
                            parent->DeviceId);
        return VEK_INVALID_PCI_SLOT;
    }
    uint32_t page_size = 0;
    uint32_t bar0 = 0;
    uint32_t bar3 = 0;
    (void)VekReadExtendedPciConfig32(parent_location, kPageSizeDword, &page_size);
    (void)VekReadExtendedPciConfig32(parent_location, kVfBar0Dword, &bar0);
    (void)VekReadExtendedPciConfig32(parent_location, kVfBar3Dword, &bar3);
    uint32_t location_word = 0;
    std::memcpy(&location_word, &location, sizeof(location_word));
    const uint64_t share = uint64_t(VfShare(page_size)) * _VekHaptVirtGetVfIndex(location_word);
    record->Signature = VEK_DEVICE_SIGNATURE;
    record->VendorId = parent->VendorId;
    record->DeviceId = kVfDeviceId;
    record->SubsystemVendorId = parent->SubsystemVendorId;
    record->SubsystemId = parent->SubsystemId;
    record->RevisionId = parent->RevisionId;
    record->Class = kNetworkClass;
    record->Subclass = parent->Subclass;
    record->Location = location;
    record->InterruptLine = 0;
    // The VF's MSI-X window goes into the fourth entry, outside the count:
    // the record offers the register window only.
    record->ResourceCount = 2;
    SetMemoryResource(&record->Resources[0], (bar0 & ~kBarFlags) + share);
    SetMemoryResource(&record->Resources[3], (bar3 & ~kBarFlags) + 2 * share);
    return VEK_SUCCESS;
}

}  // namespace

extern "C" {

BOOLEAN _VekHaptIsVfDeviceId(uint16_t device_id) {
    return std::find(std::begin(kVirtualFunctionDeviceIds), std::end(kVirtualFunctionDeviceIds), device_id) !=
                   std::end(kVirtualFunctionDeviceIds)
               ? TRUE
               : FALSE;
}

// ---- SR-IOV --------------------------------------------------------------------------------

VEK_STATUS _VekHaptEnableVirtualDevices(VEK_ADAPTER_HANDLE handle, uint32_t vf_count, BOOLEAN enable) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    auto* config = static_cast<uint32_t*>(VEK_ALLOCATE(kConfigBytes));
    if (config == nullptr) {
        VekMaskedDebugPrint(kVirtualTrace, "_VekHaptEnableVirtualDevices: Extended PCIe IOV Capability ID: 0x%8.8x\n", 0u);
        return VEK_SUCCESS;
    }
    const VEK_DEVICE_LOCATION location = handle->Location;
    (void)VekReadExtendedPciConfigBlock(location, 0, kConfigBytes, config);
    VekMaskedDebugPrint(kVirtualTrace, "_VekHaptEnableVirtualDevices: Extended PCIe IOV Capability ID: 0x%8.8x\n",
                        config[kCapabilityDword]);
    if ((config[kCapabilityDword] & 0xFFFF) != kSriovCapabilityId) {
        VEK_FREE(config);
        return VEK_SUCCESS;
    }
    const uint32_t control = config[kControlDword];
    const uint32_t num_vfs = config[kNumVfsDword];
    if (enable == 1) {
        if ((num_vfs & kNumVfsField) != vf_count) {
            const uint32_t share = VfShare(config[kPageSizeDword]);
            const uint32_t pf_bar1 = config[kPfBar1Dword];
            (void)VekWriteExtendedPciConfig32(location, kVfBar0Dword, pf_bar1);
            (void)VekWriteExtendedPciConfig32(location, kVfBar3Dword, pf_bar1 + vf_count * share);
            (void)VekWriteExtendedPciConfig32(location, kPfBar1Dword, 0);
            // The count replaces the old one rather than being ORed into it.
            (void)VekWriteExtendedPciConfig32(location, kNumVfsDword, (num_vfs & ~kNumVfsField) | (vf_count & kNumVfsField));
            (void)VekWriteExtendedPciConfig32(location, kControlDword, control | kVfMemoryAndAri);
            VekDelayMilliseconds(5);
            (void)VekWriteExtendedPciConfig32(location, kControlDword, control | kVfMemoryAndAri | kVfEnable);
        }
        VekHaptWriteRegister(handle, MRQC, (VekHaptReadRegister(handle, MRQC) & kMrqcModeKept) | kMrqcVmdq);
        ProgramPoolAddresses(handle);
        SetAdapterBits(handle, GCR, 1);
        SetAdapterBits(handle, CTRL_EXT, kCtrlExtPfResetDone);
    } else {
        (void)VekWriteExtendedPciConfig32(location, kControlDword, control & ~kVfEnable);
        (void)VekWriteExtendedPciConfig32(location, kNumVfsDword, num_vfs & ~kNumVfsField);
        // VF BAR 0 holds PF BAR 1 only while the VFs are on: restoring it
        // otherwise would put whatever VF BAR 0 holds into the PF's BAR.
        if ((control & kVfEnable) != 0) {
            (void)VekWriteExtendedPciConfig32(location, kPfBar1Dword, config[kVfBar0Dword]);
        }
    }
    VEK_FREE(config);
    return VEK_SUCCESS;
}

VEK_STATUS _VekHaptScanForEnabledVirtualDevices(VEK_ADAPTER_HANDLE handle, VEK_DEVICE_LOCATION* locations,
                                                uint32_t* count) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (count == nullptr) return VEK_INVALID_PARAMETER;
    const VEK_DEVICE_LOCATION parent = handle->Location;
    uint32_t num_vfs = 0;
    (void)VekReadExtendedPciConfig32(parent, kNumVfsDword, &num_vfs);
    *count = num_vfs & kNumVfsField;
    if (locations == nullptr) return VEK_NOT_ENOUGH_SPACE;
    for (uint32_t k = 0; k < *count; ++k) {
        uint32_t offset_stride = 0;
        (void)VekReadExtendedPciConfig32(parent, kOffsetStrideDword, &offset_stride);
        locations[k] = VfLocation(parent, k, offset_stride, locations[k]);
    }
    return VEK_SUCCESS;
}

BOOLEAN _VekHaptIsVirtualDeviceLocation(const VEK_DEVICE_LOCATION* location) {
    return location != nullptr && VekIsExtendedDeviceLocation(location) &&
                   location->Extended[VEK_LOCATION_KIND_BYTE - 4] == VEK_LOCATION_KIND_VIRTUAL_FUNCTION
               ? TRUE
               : FALSE;
}

VEK_STATUS _VekHaptBuildVirtualDeviceInformation(VEK_DEVICE_LOCATION location, VEK_DEVICE* record) {
    auto* parent = static_cast<VEK_DEVICE*>(VEK_ALLOCATE(sizeof(VEK_DEVICE)));
    auto* image = static_cast<PCI_DEVICE*>(VEK_ALLOCATE(256));
    auto* scratch = static_cast<pelk_hw*>(VEK_ALLOCATE(sizeof(pelk_hw)));
    VEK_STATUS status = VEK_RESOURCE_ALLOCATION_FAILED;
    if (parent != nullptr && image != nullptr && scratch != nullptr) {
        if (location.Extended[VEK_LOCATION_KIND_BYTE - 4] == 0) {
            status = VEK_INVALID_PCI_SLOT;
        } else if (record == nullptr) {
            status = VEK_INVALID_PARAMETER;
        } else {
            std::memset(image, 0, 256);
            status = FillVirtualDevice(location, record, parent, image, scratch);
        }
    }
    if (parent != nullptr) VEK_FREE(parent);
    if (image != nullptr) VEK_FREE(image);
    if (scratch != nullptr) VEK_FREE(scratch);
    return status;
}

// The module's entry for the records of its synthesized locations.
VEK_STATUS _VekHaptGetVirtualDeviceInformation(VEK_DEVICE_LOCATION location, VEK_DEVICE* device) {
    return _VekHaptBuildVirtualDeviceInformation(location, device);
}

// ---- The PF's mailbox and VF counts ------------------------------------------------------

VEK_STATUS _VekHaptSendPhysicalFunctionMail(VEK_ADAPTER_HANDLE handle, void* message) {
    pelk_hw* hw = VekHaptHw(handle);
    if (!VEK_HANDLE_VALID(handle) || hw == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    if (message == nullptr) return VEK_INVALID_PARAMETER;
    auto* record = static_cast<VEK_HAPT_MAILBOX_MESSAGE*>(message);
    return MailboxStatus(pelk_write_mbx(hw, record->Words, record->Length, record->Number));
}

VEK_STATUS _VekHaptRcvPhysicalFunctionMail(VEK_ADAPTER_HANDLE handle, void* message) {
    pelk_hw* hw = VekHaptHw(handle);
    if (!VEK_HANDLE_VALID(handle) || hw == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    if (message == nullptr) return VEK_INVALID_PARAMETER;
    auto* record = static_cast<VEK_HAPT_MAILBOX_MESSAGE*>(message);
    const uint32_t bit = 1u << (record->Number & 31);
    for (uint32_t check = 0; check < kSriovReceiveChecks; ++check) {
        if ((VekHaptReadRegister(handle, kMailboxCause) & bit) != 0) {
            return MailboxStatus(pelk_read_mbx(hw, record->Words, record->Length, record->Number));
        }
        VekDelayMilliseconds(kReceiveWaitMs);
    }
    return VEK_TIMEOUT;
}

VEK_STATUS _VekHaptGetVfDeviceCount(VEK_ADAPTER_HANDLE handle, uint32_t* count) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (handle->MacType != VEK_MAC_HAPT_Q316) return VEK_INVALID_PARAMETER;
    if (count == nullptr) return VEK_INVALID_PARAMETER;
    return VekReadExtendedPciConfig32(handle->Location, kNumVfsDword, count);
}

// As many VFs as the capability announces, and one per 64 KB of flash.
uint32_t _VekHaptGetNumOfSupportedVfs(VEK_ADAPTER_HANDLE handle) {
    if (!VEK_HANDLE_VALID(handle) || handle->MacType != VEK_MAC_HAPT_Q316) return 0;
    uint32_t total = 0;
    (void)VekReadExtendedPciConfig32(handle->Location, kTotalVfsDword, &total);
    const uint32_t announced = total >> 16;
    const uint32_t flash_units = _VekHaptGetEepromFlashSize(handle) >> 16;
    if (flash_units == 0) {
        VekMaskedDebugPrint(kFeatureTrace, " _VekHaptGetNumOfSupportedVfs: Flash did not have any memory for VFs.");
        return 0;
    }
    return std::min(announced, flash_units);
}

}  // extern "C"

namespace {

using namespace hapt;

constexpr SlotRow kVirtualizationSlotRows[] = {
    {VEK_SLOT(SendPhysicalFunctionMail, _VekHaptSendPhysicalFunctionMail)},
    {VEK_SLOT(RcvPhysicalFunctionMail, _VekHaptRcvPhysicalFunctionMail)},
    // Virtual functions are counted, enabled and scanned on the Q316 only.
    {VEK_SLOT(GetVfDeviceCount, _VekHaptGetVfDeviceCount), If(IsQ316)},
    {VEK_SLOT(GetVfDeviceCount, nullptr), Unless(IsQ316)},
    {VEK_SLOT(GetNumOfSupportedVfs, _VekHaptGetNumOfSupportedVfs), If(IsQ316)},
    {VEK_SLOT(GetNumOfSupportedVfs, nullptr), Unless(IsQ316)},
    {VEK_SLOT(EnableVirtualDevices, _VekHaptEnableVirtualDevices), If(IsQ316)},
    {VEK_SLOT(EnableVirtualDevices, nullptr), Unless(IsQ316)},
    {VEK_SLOT(ScanForEnabledVirtualDevices, _VekHaptScanForEnabledVirtualDevices), If(IsQ316)},
    {VEK_SLOT(ScanForEnabledVirtualDevices, nullptr), Unless(IsQ316)},
};
static_assert(vek_slot_rows::Sound(kVirtualizationSlotRows));

}  // namespace

void _VekHaptFillVirtualizationSlots(VEK_ADAPTER_HANDLE handle, const hapt::SlotFacts& facts) {
    vek_slot_rows::Fill(kVirtualizationSlotRows, facts, handle->Functions);
}
