// Switch host-interface registers in their two windows, the BAR4 test, the
// PEP number from the PCI VPD, the host-interface link (its PCI Express
// link), switch loopback, link modes, statistics, VLAN filtering, RSS,
// offloads, the packet context and the transmit offload flags.
#include <cstring>
#include <initializer_list>

#include "drell_i.h"
#include "vek_pci.h"

namespace {

constexpr VEK_DEBUG_PRINT_MASK kReadTrace = 0x2;
constexpr VEK_DEBUG_PRINT_MASK kWriteTrace = 0x4;
constexpr VEK_DEBUG_PRINT_MASK kLinkTrace = 0x1000;
constexpr VEK_DEBUG_PRINT_MASK kLoopbackTrace = 0x3020;
constexpr VEK_DEBUG_PRINT_MASK kLinkModeTrace = 0x3000;
constexpr VEK_DEBUG_PRINT_MASK kBar4AccessTrace = 0x10200;
constexpr VEK_DEBUG_PRINT_MASK kLinkResetTrace = 0x11000;
constexpr VEK_DEBUG_PRINT_MASK kStatisticsTrace = 0x10018;
constexpr VEK_DEBUG_PRINT_MASK kVpdTrace = 0x40;

constexpr uint32_t kLoopbackNone = 0;
// The mode number callers see in the link settings. It has nothing to do with
// DRELL_SWITCH_LOOPBACK, the register bit it is translated to and from.
constexpr uint32_t kLoopbackSwitch = 6;
constexpr uint32_t kCopperLinkMode = 2;
constexpr uint32_t kRssQueueMapValue = 0x07000000u;
constexpr uint32_t kRssOn = 0x33u;
// Entries are one byte wide and go out four to a register, so the table must stay a multiple of
// four.
constexpr uint32_t kRssTableEntries = 128;
// Ten registers of four bytes consume 40 bytes of VekRssRandomKey; a larger count here needs a
// longer key.
constexpr uint32_t kRssKeyRegisters = 10;
// Either bit is enough to enter the segmentation branch of _VekDrellSetTxOffloadFlags.
constexpr uint32_t kSegmentationModes = 0x2000u | 0x20000u;
// The header length goes into the eight bits from bit 16 of the descriptor word, where 168 still
// fits.
constexpr uint32_t kMaxSegmentationHeader = 168;
// An exclusive limit: a segment size of 64 is refused and 65 is accepted.
constexpr uint32_t kMinSegmentSize = 64;
// Both flags lie above the low 24 bits of the word, which the segmentation branch replaces with
// its lengths, so flags and lengths do not overlap.
constexpr uint32_t kDescriptorChecksum = 1u << 26;
constexpr uint32_t kDescriptorSegmentation = 1u << 27;

constexpr uint8_t kVpdCapability = 3;
// The count is in dwords: 1024 of them are the 4096 bytes of PCI Express configuration space of
// one function.
constexpr uint32_t kExtendedConfigDwords = 1024;
// VPD addresses have 15 bits, so this is the first address that cannot be expressed.
constexpr uint32_t kVpdAddressSpace = 0x8000;
// The capability's ID, next pointer and address register are read as one dword, so the flag at the
// top of the 16-bit address register shows up as bit 31.
constexpr uint32_t kVpdFlag = 0x80000000u;
// One millisecond passes after each poll, so a dword that does not arrive is given up after about
// 10 ms.
constexpr uint32_t kVpdPolls = 10;
constexpr uint8_t kTagIdentifier = 0x82;
constexpr uint8_t kTagReadOnly = 0x90;
constexpr uint8_t kTagReadWrite = 0x91;
// The end tag is a single byte with no length after it, unlike the three above, so the walk has to
// recognise it before it reads a length.
constexpr uint8_t kTagEnd = 0x78;

// A macro and not a function, so that __func__ names the operation that was entered.
#define DRELL_EMPTY() VekMaskedDebugPrint(kEntryTrace, "Entering =EMPTY= %s\n", __func__)
#define DRELL_ENTER() VekMaskedDebugPrint(kEntryTrace, "Entering %s\n", __func__)

// Link speed bits by bus speed (2500, 5000, 8000 MT/s) and width (1, 2, 4,
// 8 lanes).
constexpr uint32_t kLinkSpeedTable[3][4] = {
    {0x20, 0x400, 0x800, 0x80},
    {0x400, 0x800, 0x80, 0x1000},
    {0x800, 0x80, 0x1000, 0x2000},
};

// Gives the row of kLinkSpeedTable, or -1 for any other speed, 0 included. Callers must test for
// -1 before they index the table.
int SpeedRow(uint32_t speed) {
    switch (speed) {
        case 2500: return 0;
        case 5000: return 1;
        case 8000: return 2;
        default: return -1;
    }
}

// Gives the column in the same way. PCI Express widths the table does not hold, such as 16 lanes,
// also come out as -1.
int WidthColumn(uint32_t width) {
    switch (width) {
        case 1: return 0;
        case 2: return 1;
        case 4: return 2;
        case 8: return 3;
        default: return -1;
    }
}

// The window, byte offset and limit of a register offset: bit 31 picks
// BAR4, where the simulation mode addresses bytes instead of dwords.
struct Target {
    // May be null when the window is not mapped. Locate reports that case by its status, so use
    // the pointer only after success.
    volatile uint8_t* base;
    // 64 bits wide, because a BAR4 index can have 31 bits and times four would overflow a dword:
    // 0x7FFFFFFF * 4 = 0x1FFFFFFFC.
    uint64_t byte;
    uint64_t limit;
};

// Turns a register offset into a window address for both accessors but does not touch the device.
// The handle must already be valid, since its fields are read without a check. The write flag and
// the name serve the traces only.
VEK_STATUS Locate(VEK_ADAPTER_HANDLE handle, uint32_t offset, bool write, const char* name, Target* target) {
    VEK_DRELL_ADAPTER_INTERFACE* block = DrellInterface(handle);
    if ((offset & DRELL_BAR4_OFFSET) != 0) {
        // The family context matters only for BAR4. Ordinary registers can be reached before a
        // context exists, which the BAR4 test itself relies on.
        if (block == nullptr || block->Bar4Enabled == 0) {
            VekMaskedDebugPrint(write ? kWriteTrace : kReadTrace, "%s: ERROR: BAR4 is not enabled for this PEP.\n", name);
            return VEK_FEATURE_NOT_ENABLED_IN_HW;
        }
        // Removes the selector bit before scaling: 0x80000800 becomes index 0x800, which is byte
        // 0x2000 on hardware and byte 0x800 in simulation mode.
        const uint64_t index = offset & ~DRELL_BAR4_OFFSET;
        VekMaskedDebugPrint(write ? kWriteTrace : kReadTrace,
                            write ? "Writing BAR4 register: BASE: 0x%016llx, OFFSET: 0x%016llx\n"
                                  : "Reading BAR4 register: BASE: 0x%016llx, OFFSET: 0x%016llx\n",
                            static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(handle->SwitchWindow)),
                            static_cast<unsigned long long>(index));
        *target = {handle->SwitchWindow, block->Hw.sim_mode != 0 ? index : index * 4, DRELL_BAR4_WINDOW_SIZE};
    } else {
        *target = {handle->RegisterSet, uint64_t{offset} * 4, DRELL_REGISTER_WINDOW_SIZE};
    }
    // The whole dword must lie inside the window (a byte-addressed BAR4
    // register may start in its last three bytes).
    if (target->byte + sizeof(uint32_t) > target->limit) {
        // The trace shows the byte position, not the register number passed in. In the ordinary
        // window register 0xFFFFF still fits, as 0x3FFFFC + 4 equals the limit of 0x400000, and
        // 0x100000 is the first refused.
        VekMaskedDebugPrint(write ? kWriteTrace : kReadTrace, "%s: ERROR: register offset out of band: 0x%08x.\n", name,
                            static_cast<uint32_t>(target->byte));
        return VEK_DRELL_INVALID_MAC_REGISTER;
    }
    // The mapping is tested last, so a bad offset is reported as such even when the window is not
    // mapped.
    return target->base != nullptr ? VEK_SUCCESS : VEK_MEMORY_NOT_MAPPED;
}

// Reads a register for callers that have no use for a status. A failed read gives 0, which looks
// the same as a register with all bits clear.
uint32_t Register(VEK_ADAPTER_HANDLE handle, uint32_t offset) {
    uint32_t value = 0;
    (void)_VekDrellReadMacRegister32(handle, offset, &value);
    return value;
}

// Drops the status, so a failed write goes unnoticed. Code that has to know should call
// _VekDrellWriteMacRegister32 itself.
void SetRegister(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t value) {
    (void)_VekDrellWriteMacRegister32(handle, offset, value);
}

// Registers the mode again on each call. _VekDrellSetLinkMode compares a number obtained earlier
// with a new one, so the same pair has to yield the same number each time.
uint32_t CopperLinkMode() { return VekRegisterLinkMode(kCopperLinkMode, "Copper"); }

// Adds a trace to _VekDrellReadPciVpd for the walk below. After a failure the buffer may be partly
// filled, since bytes are stored as each dword arrives.
VEK_STATUS VpdBytes(VEK_DEVICE_LOCATION location, uint8_t capability, uint32_t address, uint32_t length,
                    uint8_t* buffer) {
    const VEK_STATUS status = _VekDrellReadPciVpd(location, capability, address, length, buffer);
    if (status != VEK_SUCCESS) VekMaskedDebugPrint(kVpdTrace, "Failed to read PCI VPD capability data\n");
    return status;
}

// Two ASCII digits give their decimal value; one digit and a NUL its value.
uint8_t PepFromDigits(uint8_t first, uint8_t second) {
    // The constant 16 removes both ASCII offsets at once: they add up to 0x30 * 10 + 0x30 = 528,
    // which is 16 modulo 256, and the cast keeps the low byte. "12" gives 49 * 10 + 50 - 16 = 524,
    // which is 12 after the cast.
    if (second != 0) return static_cast<uint8_t>(first * 10 + second - 16);
    return static_cast<uint8_t>(first - 0x30);
}

}  // namespace

extern "C" {

// ---- Registers ---------------------------------------------------------------------

VEK_STATUS _VekDrellReadMacRegister32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t* value) {
    // The handle check has to come before Locate, which reads the handle's fields.
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (value == nullptr) return VEK_INVALID_PARAMETER;
    Target target = {};
    const VEK_STATUS status = Locate(handle, offset, false, __func__, &target);
    if (status != VEK_SUCCESS) return status;
    *value = VekReadRegister32(target.base + target.byte);
    return VEK_SUCCESS;
}

// Takes the same path as the read, so both accept exactly the same offsets.
VEK_STATUS _VekDrellWriteMacRegister32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t value) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    Target target = {};
    const VEK_STATUS status = Locate(handle, offset, true, __func__, &target);
    if (status != VEK_SUCCESS) return status;
    VekWriteRegister32(target.base + target.byte, value);
    return VEK_SUCCESS;
}

void* _VekDrellGetRegisterSetAddress(VEK_ADAPTER_HANDLE handle, uint64_t* physical) {
    // Cleared before the handle is checked, so a caller with an invalid handle does not go on with
    // an old address.
    if (physical != nullptr) *physical = 0;
    if (!VEK_HANDLE_VALID(handle)) return nullptr;
    if (physical != nullptr) *physical = handle->RegisterSetPhysical;
    // The cast drops volatile. Whoever accesses registers through this pointer has to add it again
    // or use the register helpers.
    return const_cast<uint8_t*>(handle->RegisterSet);
}

// The access bit is in the ordinary register window, so it can be read while BAR4 is still closed.
BOOLEAN _VekDrellIsBar4Enabled(VEK_ADAPTER_HANDLE handle) {
    const bool enabled = (Register(handle, DRELL_CTRL) & DRELL_BAR4_ACCESS) != 0;
    VekMaskedDebugPrint(kBar4AccessTrace, enabled ? "BAR4 access ENABLED, this PEP has access to all KTV registers.\n"
                                            : "BAR4 is NOT enabled for this PEP.\n");
    return enabled ? TRUE : FALSE;
}

uint32_t _VekDrellGetMsixMemorySize(VEK_ADAPTER_HANDLE) { return DRELL_MSIX_WINDOW_SIZE; }
uint32_t _VekDrellGetAdapterMsiXInterruptMask(VEK_ADAPTER_HANDLE) { return 0xFFFFFFFFu; }
BOOLEAN _VekDrellHasLinkChanged(VEK_ADAPTER_HANDLE) { return FALSE; }
uint32_t _VekDrellGetMediaType(VEK_ADAPTER_HANDLE) { return 0; }

// ---- PEP number --------------------------------------------------------------------

// One VPD dword at a time: its address goes into the capability with the
// flag clear, the hardware sets the flag when the data register holds it.
VEK_STATUS _VekDrellReadPciVpd(VEK_DEVICE_LOCATION location, uint8_t capability, uint32_t address, uint32_t length,
                               uint8_t* buffer) {
    if (length == 0 || buffer == nullptr) return VEK_FEATURE_NOT_SUPPORTED_IN_MODE;
    // Configuration space is addressed by dword here: a capability at byte 0xD0 is dword 0x34, and
    // its data register is the dword after it.
    const uint32_t control = capability / 4u;
    // Computed in 64 bits so that an address near the top of the 32-bit range plus the length
    // cannot wrap and end the loop early.
    const uint64_t end = uint64_t{address} + length;
    // Starts at the dword that holds the first byte. Address 5 with length 4 needs bytes 5 to 8
    // and so fetches dwords 4 and 8.
    for (uint64_t dword = address & ~3u; dword < end; dword += 4) {
        uint32_t value = 0;
        // Read first because the capability's ID and next pointer share this dword and are written
        // back unchanged with the address.
        VEK_STATUS status = VekReadPciConfig32(location, control, &value);
        if (status != VEK_SUCCESS) {
            VekMaskedDebugPrint(kVpdTrace, "Failed to read PCI config space\n");
            return status;
        }
        // The address goes into bits 16 to 30. The mask keeps bit 31 clear, and writing it clear
        // is what asks for a read; set, it would ask for a write to the VPD.
        value = (value & 0xFFFFu) | (static_cast<uint32_t>(dword & 0x7FFFu) << 16);
        status = VekWritePciConfig32(location, control, value);
        if (status != VEK_SUCCESS) {
            VekMaskedDebugPrint(kVpdTrace, "Failed to write PCI config space\n");
            return status;
        }
        for (uint32_t poll = 1;; ++poll) {
            const VEK_STATUS read = VekReadPciConfig32(location, control, &value);
            VekDelayMilliseconds(1);
            if (read != VEK_SUCCESS) {
                VekMaskedDebugPrint(kVpdTrace, "Failed to read PCI config space\n");
                break;
            }
            // Bounds the wait, so a device that does not raise the flag cannot hang the caller.
            if (poll == kVpdPolls) {
                VekMaskedDebugPrint(kVpdTrace, "Failed to read PCI config space\n");
                return VEK_PCI_CAPABILITY_NOT_FOUND;
            }
            if ((value & kVpdFlag) != 0) break;
        }
        uint32_t data = 0;
        status = VekReadPciConfig32(location, control + 1, &data);
        if (status != VEK_SUCCESS) {
            VekMaskedDebugPrint(kVpdTrace, "Failed to read PCI config space\n");
            return status;
        }
        for (uint32_t k = 0; k < 4; ++k) {
            const uint64_t at = dword + k;
            // Keeps just the bytes asked for, lowest byte first. For address 5 and length 4, dword
            // 4 supplies buffer[0] to buffer[2] from its upper three bytes and dword 8 supplies
            // buffer[3] from its lowest.
            if (at >= address && at < end) buffer[at - address] = static_cast<uint8_t>(data >> (8 * k));
        }
    }
    return VEK_SUCCESS;
}

// The VPD's resources in order: the identifier string is skipped, the
// read-only and read-write resources are searched for the "VP" keyword. The
// walk stays inside the 32 KB VPD address space.
VEK_STATUS _VekDrellFindPepNumberInVpd(VEK_DEVICE_LOCATION location, uint8_t capability, uint8_t* pep_number) {
    uint32_t a = 0;
    while (a < kVpdAddressSpace) {
        uint8_t tag = 0;
        if (VpdBytes(location, capability, a, 1, &tag) != VEK_SUCCESS) return VEK_FEATURE_NOT_SUPPORTED_IN_MODE;
        if (tag == kTagIdentifier) {
            uint8_t length = 0;
            if (VpdBytes(location, capability, a + 1, 1, &length) != VEK_SUCCESS) {
                return VEK_FEATURE_NOT_SUPPORTED_IN_MODE;
            }
            // Steps over the tag byte, two length bytes and the string: with length 12 the next
            // tag is 15 bytes further on.
            a += 3u + length;
            continue;
        }
        if (tag == kTagEnd) {
            VekMaskedDebugPrint(kVpdTrace, "Structure element containing PEP number not found\n");
            return VEK_FEATURE_NOT_SUPPORTED_IN_MODE;
        }
        if (tag != kTagReadOnly && tag != kTagReadWrite) {
            VekMaskedDebugPrint(kVpdTrace, "PCI VPD capability corrupted\n");
            return VEK_FEATURE_NOT_SUPPORTED_IN_MODE;
        }
        uint8_t length_bytes[2] = {};
        if (VpdBytes(location, capability, a + 1, 2, length_bytes) != VEK_SUCCESS) {
            return VEK_FEATURE_NOT_SUPPORTED_IN_MODE;
        }
        // The bytes of this resource still to be searched. The length is stored low byte first, so
        // 0x2C 0x01 means 300.
        uint16_t remaining = static_cast<uint16_t>(length_bytes[0] | length_bytes[1] << 8);
        uint32_t k = a + 3;
        // Moves past the header before the search, so that a resource of length zero, for which
        // the inner loop does not run, still brings the outer loop to the next tag.
        a = k;
        while (remaining != 0 && k < kVpdAddressSpace) {
            uint8_t name[2] = {};
            if (VpdBytes(location, capability, k, 2, name) != VEK_SUCCESS) {
                a = k;
                break;
            }
            // Each field is a two-letter keyword, a length byte and its data, so the three bytes
            // read at k + 2 are the length and the first two data bytes.
            if (name[0] == 'V' && name[1] == 'P') {
                uint8_t field[3] = {};
                if (VpdBytes(location, capability, k + 2, 3, field) != VEK_SUCCESS) {
                    a = k + 2;
                    break;
                }
                // The number is stored as two characters, so a "VP" field of another length is not
                // decoded.
                if (field[0] == 2) {
                    *pep_number = PepFromDigits(field[1], field[2]);
                    return VEK_SUCCESS;
                }
                VekMaskedDebugPrint(kVpdTrace, "PCI VPD capability structure element is corrupted\n");
                a = k + 2;
                break;
            }
            uint8_t length = 0;
            if (VpdBytes(location, capability, k + 2, 1, &length) != VEK_SUCCESS) {
                a = k + 2;
                break;
            }
            // Two keyword bytes and the length byte, then the data: a field of length 5 moves k on
            // by 8 and takes 8 from the remaining count.
            k += 3u + length;
            remaining = static_cast<uint16_t>(remaining - (length + 3u));
            // Keeps the outer position in step, so that when the resource is used up the next tag
            // is read right behind its last field.
            a = k;
        }
    }
    return VEK_FEATURE_NOT_SUPPORTED_IN_MODE;
}

VEK_STATUS _VekDrellReadPepNumber(VEK_ADAPTER_HANDLE handle, uint8_t* pep_number) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (pep_number == nullptr) return VEK_INVALID_PARAMETER;
    // From here on there is no early return: each branch only sets the status, so the buffer is
    // freed at the end on every path.
    auto* configuration = static_cast<uint8_t*>(VEK_ALLOCATE(kExtendedConfigDwords * 4));
    if (configuration == nullptr) return VEK_RESOURCE_ALLOCATION_FAILED;
    VEK_STATUS status = VekReadExtendedPciConfigSpace(handle->Location, configuration, kExtendedConfigDwords);
    uint8_t capability = 0;
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(kInitTrace, "Failed to read PEP number from PCI config space\n");
    } else if (VekFindPciCapability(configuration, kVpdCapability, &capability) == nullptr) {
        VekMaskedDebugPrint(kInitTrace, "Failed to read PEP number from PCI config space - VPD not present\n");
        status = VEK_FEATURE_NOT_SUPPORTED_IN_MODE;
    } else {
        status = _VekDrellFindPepNumberInVpd(handle->Location, capability, pep_number);
        if (status != VEK_SUCCESS) VekMaskedDebugPrint(kInitTrace, "Failed to read PEP number from VPD PCI capability\n");
    }
    VEK_FREE(configuration);
    return status;
}

VEK_STATUS _VekDrellGetPepNumber(VEK_ADAPTER_HANDLE handle, uint8_t* pep_number) {
    // The context is fetched before the handle is checked, but it is not used until both have
    // passed the test.
    VEK_DRELL_ADAPTER_INTERFACE* block = DrellInterface(handle);
    if (!VEK_HANDLE_VALID(handle) || block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    if (pep_number == nullptr) return VEK_INVALID_PARAMETER;
    if (block->PepNumber == DRELL_PEP_UNKNOWN) return VEK_FEATURE_NOT_SUPPORTED_IN_MODE;
    *pep_number = block->PepNumber;
    return VEK_SUCCESS;
}

// ---- Link --------------------------------------------------------------------------

// The link is the PCI Express link to the host.
VEK_STATUS _VekDrellGetLinkCapabilities(VEK_ADAPTER_HANDLE handle, uint32_t* capabilities) {
    DRELL_ENTER();
    VEK_DRELL_ADAPTER_INTERFACE* block = DrellInterface(handle);
    if (block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    if (capabilities == nullptr) return VEK_INVALID_PARAMETER;
    // Speed 5000 with 4 lanes is row 1, column 2, which gives 0x80.
    const int row = SpeedRow(block->Hw.bus.speed);
    const int column = WidthColumn(block->Hw.bus.width);
    // Different pairs can share a speed bit: 2500 with 8 lanes, 5000 with 4 and 8000 with 2 all
    // give 0x80. The result therefore does not tell the width.
    if (row < 0 || column < 0) {
        *capabilities = 0;
        // The output has been set to 0 by now, so callers that ignore the status see no supported
        // speed.
        return VEK_PCI_CAPABILITY_NOT_FOUND;
    }
    *capabilities = kLinkSpeedTable[row][column];
    return VEK_SUCCESS;
}

VEK_STATUS _VekDrellGetLinkState(VEK_ADAPTER_HANDLE handle, void* record) {
    DRELL_ENTER();
    VEK_DRELL_ADAPTER_INTERFACE* block = DrellInterface(handle);
    if (block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    if (record == nullptr) return VEK_INVALID_PARAMETER;
    auto* state = static_cast<VEK_LINK_STATE*>(record);
    // Up means that both bus values are known, not that the table holds them. With 16 lanes the
    // link is reported as established while LinkSpeedDuplex is 0.
    const bool up = block->Hw.bus.width != 0 && block->Hw.bus.speed != 0;
    uint32_t capabilities = 0;
    (void)_VekDrellGetLinkCapabilities(handle, &capabilities);
    uint32_t loopback = kLoopbackNone;
    (void)_VekDrellGetLoopbackMode(handle, &loopback);
    state->Size = sizeof(VEK_LINK_STATE);
    state->LinkEstablished = up ? TRUE : FALSE;
    state->MediaPresent = up ? TRUE : FALSE;
    state->LinkSpeedDuplex = capabilities;
    state->LinkFlowControl = 0;
    state->MediaType = _VekDrellGetMediaType(handle);
    state->LoopbackMode = loopback;
    return VEK_SUCCESS;
}

VEK_STATUS _VekDrellGetLinkSettings(VEK_ADAPTER_HANDLE handle, void* settings) {
    if (settings == nullptr) return VEK_INVALID_PARAMETER;
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    std::memcpy(settings, &handle->LinkSettings, sizeof(VEK_LINK_SETTINGS));
    return VEK_SUCCESS;
}

void _VekDrellSetDefaultLinkSettings(VEK_ADAPTER_HANDLE handle, VEK_LINK_SETTINGS* settings) {
    uint32_t capabilities = 0;
    (void)_VekDrellGetLinkCapabilities(handle, &capabilities);
    settings->Size = sizeof(VEK_LINK_SETTINGS);
    settings->AutoNegAdvertisedFlowControl = 0;
    settings->LoopbackMode = kLoopbackNone;
    // The field that is not in use gets 0xFFFF. _VekDrellResetLink checks only the speed field
    // that AutoNegEnabled selects, so that filler is not compared with the capabilities.
    if (settings->AutoNegEnabled != 0) {
        settings->AutoNegAdvertisedSpeedDuplex = capabilities;
        settings->ForcedSpeedDuplex = 0xFFFF;
    } else {
        settings->ForcedSpeedDuplex = capabilities;
        settings->AutoNegAdvertisedSpeedDuplex = 0xFFFF;
    }
}

// Given settings go into the adapter's record; only settings the host
// interface's speeds allow are applied.
VEK_STATUS _VekDrellResetLink(VEK_ADAPTER_HANDLE handle, VEK_LINK_SETTINGS* settings, VEK_LINK_SETTINGS* state) {
    VekMaskedDebugPrint(kLinkResetTrace, "Entering %s\n", __func__);
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    VEK_LINK_SETTINGS* allocated = nullptr;
    const VEK_LINK_SETTINGS* requested = settings;
    // Without settings the current ones are copied to a buffer of their own and checked like any
    // others. They may be refused too, for instance when the bus now runs at another speed.
    if (settings == nullptr) {
        allocated = static_cast<VEK_LINK_SETTINGS*>(VEK_ALLOCATE(sizeof(VEK_LINK_SETTINGS)));
        if (allocated == nullptr) return VEK_RESOURCE_ALLOCATION_FAILED;
        (void)VekGetLinkSettings(handle, allocated);
        requested = allocated;
    } else if (settings != &handle->LinkSettings) {
        VekMaskedDebugPrint(kLinkTrace, "New specified settings:\n");
        VekMaskedDebugPrint(kLinkTrace, " AutoNegEnabled               = %d\n", static_cast<int>(settings->AutoNegEnabled));
        VekMaskedDebugPrint(kLinkTrace, " AutoNegAdvertisedFlowControl = 0x%X\n", settings->AutoNegAdvertisedFlowControl);
        VekMaskedDebugPrint(kLinkTrace, " AutoNegAdvertisedSpeedDuplex = 0x%X\n", settings->AutoNegAdvertisedSpeedDuplex);
        VekMaskedDebugPrint(kLinkTrace, " ForcedSpeedDuplex            = 0x%X\n", settings->ForcedSpeedDuplex);
        VekMaskedDebugPrint(kLinkTrace, " LoopbackMode                 = 0x%X\n", settings->LoopbackMode);
        // The record holds what was asked for, also when the checks below
        // refuse it.
        handle->LinkSettings = *settings;
        requested = &handle->LinkSettings;
    }
    VEK_STATUS result = VEK_SUCCESS;
    // A request for loopback skips the speed checks, since these apply to a normal link only.
    if (requested->LoopbackMode == kLoopbackNone) {
        VekMaskedDebugPrint(kLinkTrace, "VEK_LOOPBACK_MODE_NONE is set\n");
        uint32_t capabilities = 0;
        (void)VekGetLinkCapabilities(handle, &capabilities);
        if (requested->AutoNegEnabled == TRUE) {
            VekMaskedDebugPrint(kLinkTrace, "Autoneg link reset\n");
            // A subset test: each advertised bit must be among the capabilities. With capabilities
            // 0x80, a request for 0x480 is refused for its 0x400, and a request for 0 passes.
            if ((requested->AutoNegAdvertisedSpeedDuplex & ~capabilities) != 0) {
                VekMaskedDebugPrint(kLinkTrace, "Unsupported autoneg speed settings 0x%X, adapter capabilities 0x%X\n",
                                    requested->AutoNegAdvertisedSpeedDuplex, capabilities);
                result = VEK_INVALID_PARAMETER;
            }
        } else if ((requested->ForcedSpeedDuplex & ~capabilities) != 0) {
            VekMaskedDebugPrint(kLinkTrace, "Forcing an unsupported speed (0x%X)\n", requested->ForcedSpeedDuplex);
            result = VEK_INVALID_PARAMETER;
        } else {
            VekMaskedDebugPrint(kLinkTrace, "Forced link reset\n");
        }
    }
    // After a refusal the loopback register is left alone, whatever the adapter's record now says.
    if (result == VEK_SUCCESS) {
        // Needed for the allocated copy. Settings given by the caller are in the record already,
        // and requested then points at it.
        if (requested != &handle->LinkSettings) handle->LinkSettings = *requested;
        (void)_VekDrellSetLoopbackMode(handle, &handle->LinkSettings);
    }
    // Read after the loopback change, so the caller sees the state that results from this call.
    if (state != nullptr) (void)VekGetLinkState(handle, state);
    // Null unless this call allocated the copy itself; settings owned by the caller are not freed.
    VEK_FREE(allocated);
    return result;
}

VEK_STATUS _VekDrellGetLoopbackMode(VEK_ADAPTER_HANDLE handle, uint32_t* mode) {
    DRELL_ENTER();
    if (mode == nullptr) return VEK_INVALID_PARAMETER;
    if ((Register(handle, DRELL_LOOPBACK_CONTROL) & DRELL_SWITCH_LOOPBACK) != 0) {
        VekMaskedDebugPrint(kLoopbackTrace, "Current loopback mode: Switch\n");
        *mode = kLoopbackSwitch;
    } else {
        VekMaskedDebugPrint(kLoopbackTrace, "Current loopback mode: NONE\n");
        *mode = kLoopbackNone;
    }
    return VEK_SUCCESS;
}

// Answers 1 when the mode changed, 0 when it was already set or is not a
// mode of this family.
VEK_STATUS _VekDrellSetLoopbackMode(VEK_ADAPTER_HANDLE handle, const VEK_LINK_SETTINGS* settings) {
    DRELL_ENTER();
    uint32_t current = kLoopbackNone;
    (void)_VekDrellGetLoopbackMode(handle, &current);
    const uint32_t wanted = settings->LoopbackMode;
    // A mode this family does not have is ignored with success and not refused, so a caller has to
    // read the mode back to be sure of it.
    if (wanted == current || (wanted != kLoopbackNone && wanted != kLoopbackSwitch)) return VEK_SUCCESS;
    // The whole register is read first so that the write changes the loopback bit and keeps the
    // others.
    const uint32_t control = Register(handle, DRELL_LOOPBACK_CONTROL);
    if (wanted == kLoopbackSwitch) {
        VekMaskedDebugPrint(kLinkTrace, "Setting loopback mode to: Switch\n");
        SetRegister(handle, DRELL_LOOPBACK_CONTROL, control | DRELL_SWITCH_LOOPBACK);
    } else {
        VekMaskedDebugPrint(kLinkTrace, "Setting loopback mode to: NONE\n");
        if ((control & DRELL_SWITCH_LOOPBACK) != 0) {
            SetRegister(handle, DRELL_LOOPBACK_CONTROL, control & ~DRELL_SWITCH_LOOPBACK);
        }
    }
    return 1;
}

uint32_t _VekDrellGetLinkMode(VEK_ADAPTER_HANDLE) {
    DRELL_ENTER();
    return CopperLinkMode();
}

VEK_STATUS _VekDrellSetLinkMode(VEK_ADAPTER_HANDLE, uint32_t mode) {
    DRELL_ENTER();
    if (mode == CopperLinkMode()) return VEK_SUCCESS;
    VekMaskedDebugPrint(kLinkModeTrace, "%s: ERROR: unsupported link mode: %d\n", __func__, static_cast<int>(mode));
    return VEK_INVALID_PARAMETER;
}

VEK_STATUS _VekDrellGetSupportedLinkMode(VEK_ADAPTER_HANDLE, uint32_t* modes, uint32_t* count) {
    DRELL_ENTER();
    if (modes == nullptr || count == nullptr) return VEK_INVALID_PARAMETER;
    modes[0] = CopperLinkMode();
    *count = 1;
    return VEK_SUCCESS;
}

// ---- Statistics ----------------------------------------------------------------------

VEK_STATUS _VekDrellGetAdapterStatistics(VEK_ADAPTER_HANDLE handle, void* statistics, uint32_t size) {
    VEK_DRELL_ADAPTER_INTERFACE* block = DrellInterface(handle);
    if (block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    if (statistics == nullptr) return VEK_INVALID_PARAMETER;
    // Checked before the update, so a buffer that is too small is refused before the counters are
    // refreshed.
    if (size < sizeof(block->HwStats)) return VEK_NOT_ENOUGH_SPACE;
    (void)_VekDrellUpdateTxRxStatistics(handle, TRUE, TRUE);
    std::memcpy(statistics, &block->HwStats, sizeof(block->HwStats));
    return VEK_SUCCESS;
}

VEK_STATUS _VekDrellClearAdapterStatistics(VEK_ADAPTER_HANDLE handle) {
    VekMaskedDebugPrint(kStatisticsTrace, "Entering %s\n", __func__);
    VEK_DRELL_ADAPTER_INTERFACE* block = DrellInterface(handle);
    if (block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    drell_rebind_hw_stats(&block->Hw, &block->HwStats);
    // The zeroing comes last, so the counters read zero whatever the rebind did with the block.
    // The device's own counters are not written here.
    std::memset(&block->HwStats, 0, sizeof(block->HwStats));
    return VEK_SUCCESS;
}

// ---- VLAN and RSS ---------------------------------------------------------------------

// Every VLAN passes except 32 to 63 and 4064 to 4095.
VEK_STATUS _VekDrellSetupVlanFiltering(VEK_ADAPTER_HANDLE handle, BOOLEAN enable) {
    if (enable != TRUE) return VEK_INVALID_PARAMETER;
    // Opens all 4096 IDs and then closes two registers. The order matters, since this loop would
    // set the bits of those two again if it ran after them.
    for (uint32_t i = 0; i < DRELL_VLAN_TABLE_REGISTERS; ++i) SetRegister(handle, DRELL_VLAN_TABLE(i), 0xFFFFFFFFu);
    SetRegister(handle, DRELL_VLAN_TABLE(1), 0);
    SetRegister(handle, DRELL_VLAN_TABLE(DRELL_VLAN_TABLE_REGISTERS - 1), 0);
    return VEK_SUCCESS;
}

BOOLEAN _VekDrellIsVlanIdEnabled(VEK_ADAPTER_HANDLE handle, uint32_t vlan_id) {
    // ID 4096 would select register 128, one past the table, so such IDs have to stop here.
    if (vlan_id >= DRELL_VLAN_TABLE_REGISTERS * 32) return FALSE;
    // The shift binds tighter than the mask. For ID 100 register 3 is shifted right by 4, and the
    // lowest bit is the answer.
    const bool enabled = (Register(handle, DRELL_VLAN_TABLE(vlan_id / 32)) >> (vlan_id % 32) & 1u) != 0;
    VekMaskedDebugPrint(kEntryTrace, "Checking if Vlan: %d is enabled: %s\n", static_cast<int>(vlan_id),
                        enabled ? "TRUE" : "FALSE");
    return enabled ? TRUE : FALSE;
}

VEK_STATUS _VekDrellGetRssHwSpecs(VEK_ADAPTER_HANDLE, uint32_t* key_size, uint32_t* table_size) {
    if (key_size == nullptr || table_size == nullptr) return VEK_INVALID_PARAMETER;
    *key_size = kRssTableEntries;
    *table_size = kRssTableEntries;
    return VEK_SUCCESS;
}

uint32_t _VekDrellGetQueueFromRDTable(VEK_ADAPTER_HANDLE handle, uint32_t index) {
    const uint32_t entry = index % kRssTableEntries;
    // For entry 70 this reads register 17 and shifts it right by 16, because 70 % 4 is 2.
    return Register(handle, DRELL_RSS_TABLE(entry / 4)) >> (8 * (entry % 4)) & 0xFFu;
}

VEK_STATUS _VekDrellConfigureRss(VEK_ADAPTER_HANDLE handle, BOOLEAN enable) {
    if (!enable) {
        SetRegister(handle, DRELL_RSS_CONTROL, 0);
        return VEK_SUCCESS;
    }
    // The same value goes into all eight map registers.
    for (uint32_t n = 0; n < 8; ++n) SetRegister(handle, DRELL_RSS_QUEUE_MAP(n), kRssQueueMapValue);
    for (uint32_t n = 0; n < kRssKeyRegisters; ++n) {
        // Register n takes key bytes 4n to 4n + 3. They are assembled by hand with the first byte
        // lowest, so the result does not depend on the host's byte order.
        const uint8_t* key = &VekRssRandomKey[4 * n];
        SetRegister(handle, DRELL_RSS_KEY(n),
                    uint32_t{key[0]} | uint32_t{key[1]} << 8 | uint32_t{key[2]} << 16 | uint32_t{key[3]} << 24);
    }
    SetRegister(handle, DRELL_RSS_CONTROL, kRssOn);
    for (uint32_t r = 0; r < kRssTableEntries / 4; ++r) {
        const uint32_t first = 4 * r;
        // Each entry holds its own index, so entry i leads to queue i. Register 2 covers entries 8
        // to 11 and gets 0x0B0A0908.
        SetRegister(handle, DRELL_RSS_TABLE(r), first | (first + 1) << 8 | (first + 2) << 16 | (first + 3) << 24);
    }
    return VEK_SUCCESS;
}

// ---- Offloads --------------------------------------------------------------------------

VEK_STATUS _VekDrellInitOffloadCapabilities(VEK_ADAPTER_HANDLE handle) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_PARAMETER;
    handle->OffloadCapabilities = DRELL_OFFLOAD_CAPABILITIES;
    return VEK_SUCCESS;
}

BOOLEAN _VekDrellIsRscCapable(VEK_ADAPTER_HANDLE handle) {
    // DRELL_OFFLOAD_CAPABILITIES does not contain bit 0x20000, so the answer is FALSE as long as
    // the adapter keeps the value set by the function above.
    return VEK_HANDLE_VALID(handle) && (handle->OffloadCapabilities & 0x20000u) != 0 ? TRUE : FALSE;
}

// Only RSS programs registers; the checksum and segmentation bits act in
// the transmit descriptors.
VEK_STATUS _VekDrellSetOffloadMode(VEK_ADAPTER_HANDLE handle, uint32_t mode) {
    const uint32_t current = VekGetOffloadMode(handle);
    // Just the differences count. Going from 0x5 to 0x01000004 turns on 0x01000000 and turns off
    // 0x1, while 0x4 stays and causes no work.
    const uint32_t turned_on = mode & ~current;
    const uint32_t turned_off = current & ~mode;
    if ((turned_on & DRELL_OFFLOAD_RSS) != 0) (void)_VekDrellConfigureRss(handle, TRUE);
    if ((turned_off & DRELL_OFFLOAD_RSS) != 0) (void)_VekDrellConfigureRss(handle, FALSE);
    // One supported bit among the changes is enough for success, even if other changed bits are
    // unknown. The new mode is not stored here.
    if (((turned_on | turned_off) & (DRELL_OFFLOAD_RSS | DRELL_OFFLOAD_PLAIN)) != 0) return VEK_SUCCESS;
    return VEK_FEATURE_NOT_SUPPORTED;
}

// The changed flag rises when anything but the header kinds, the payload
// length and the flag itself differs from the context kept before.
VEK_STATUS _VekDrellUpdatePacketContextInfo(VEK_ADAPTER_HANDLE handle, void* context) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (context == nullptr) return VEK_INVALID_PARAMETER;
    VEK_PACKET_CONTEXT incoming = {};
    std::memcpy(&incoming, context, sizeof(incoming));
    VEK_PACKET_CONTEXT before = handle->PacketContext;
    // The comparison works on two copies, because the fields it ignores are zeroed and the
    // incoming record has to be stored complete.
    VEK_PACKET_CONTEXT after = incoming;
    for (VEK_PACKET_CONTEXT* record : {&before, &after}) {
        record->HeaderFlags = 0;
        record->PayloadLength = 0;
        record->Changed = 0;
    }
    // Compares the records byte for byte, so a field added to the context counts as a change
    // unless the loop above clears it.
    const bool changed = std::memcmp(&before, &after, sizeof(before)) != 0;
    handle->PacketContext = incoming;
    // When nothing relevant differs, the flag keeps the value the caller passed in; it is not
    // cleared here.
    if (changed) handle->PacketContext.Changed = 1;
    return VEK_SUCCESS;
}

VEK_STATUS _VekDrellSetTxOffloadFlags(VEK_ADAPTER_HANDLE handle, uint32_t /*queue*/, void* descriptor) {
    if (descriptor == nullptr || !VEK_HANDLE_VALID(handle)) return VEK_INVALID_PARAMETER;
    auto* words = static_cast<uint32_t*>(descriptor);
    const uint32_t mode = handle->CurrentOffloadMode;
    const VEK_PACKET_CONTEXT& context = handle->PacketContext;
    const uint32_t kinds = context.HeaderFlags & 0xFFu;
    // Segmentation comes first because its branch sets the checksum flag as well. It needs header
    // kind 0x10 in the context; without that the plain checksum rules below apply.
    if ((mode & kSegmentationModes) != 0 && (kinds & 0x10u) != 0) {
        const uint32_t header = uint32_t{context.MacHeaderLength} + context.IpHeaderLength + context.L4HeaderLength;
        // Both limits are checked before the descriptor is touched, so a refused packet leaves it
        // as it was.
        if (header > kMaxSegmentationHeader || context.MaximumSegmentSize <= kMinSegmentSize) return VEK_INVALID_PARAMETER;
        // Replaces the low 24 bits and keeps the flags already set above them. Headers of 14, 20
        // and 20 bytes add up to 54, or 0x36; with segment size 1460, or 0x5B4, a word that was 0
        // becomes 0x0C3605B4.
        words[3] = (words[3] & ~0x00FFFFFFu) | kDescriptorChecksum | kDescriptorSegmentation | header << 16 |
                   (context.MaximumSegmentSize & 0xFFFFu);
        return VEK_SUCCESS;
    }
    // Each mode bit works only with its own header kind: 0x4 with 0x10, 0x8 with 0x20, and 0x1
    // with either bit of 0x03. One match is enough, as they all set the same flag.
    if (((mode & 0x4u) != 0 && (kinds & 0x10u) != 0) || ((mode & 0x8u) != 0 && (kinds & 0x20u) != 0) ||
        ((mode & 0x1u) != 0 && (kinds & 0x03u) != 0)) {
        words[3] |= kDescriptorChecksum;
        return VEK_SUCCESS;
    }
    // RSS needs nothing in a transmit descriptor, so with it on an unmarked packet is fine.
    // Otherwise the error tells the caller that no offload in force fits this packet.
    return (mode & DRELL_OFFLOAD_RSS) != 0 ? VEK_SUCCESS : VEK_INVALID_PARAMETER;
}

// ---- Operations this family leaves empty ---------------------------------------------

VEK_STATUS _VekDrellResetPhy(VEK_ADAPTER_HANDLE) {
    DRELL_EMPTY();
    return VEK_NOT_IMPLEMENTED;
}

VEK_STATUS _VekDrellGetPhyId(VEK_ADAPTER_HANDLE, uint32_t*) {
    DRELL_EMPTY();
    return VEK_NOT_IMPLEMENTED;
}

VEK_STATUS _VekDrellSetInterrupts(VEK_ADAPTER_HANDLE, BOOLEAN) {
    DRELL_EMPTY();
    return VEK_NOT_IMPLEMENTED;
}

// The one operation in this group that answers success. It programs nothing, so the status does
// not show that the receive filter is unchanged.
VEK_STATUS _VekDrellSetPromiscuousMode(VEK_ADAPTER_HANDLE, uint32_t) {
    DRELL_EMPTY();
    return VEK_SUCCESS;
}

VEK_STATUS _VekDrellSetupChecksumOffloadInDesc(VEK_ADAPTER_HANDLE) {
    DRELL_EMPTY();
    return VEK_NOT_IMPLEMENTED;
}

}  // extern "C"
