// Device access of a 100-gigabit adapter: sideband registers, module I2C,
// the firmware's alternate RAM, NVM immediate fields and feature
// configuration, legacy and MSI interrupts, the identification LED and the
// filter lists over the switch layer.
#include <cstring>

#include "merx_access.h"
#include "merx_adminq.h"
#include "merx_i.h"
#include "merx_nvm.h"
#include "merx_os.h"
#include "merx_rules.h"
#include "merx_slot_facts.h"
#include "merx_type.h"
#include "vek_device.h"
#include "vek_os.h"
#include "vek_pci.h"

namespace {

// Carries out device access through functions that _VekMerxInitAccessFunctions places in the
// adapter's function table, some of them only under a condition on the slot facts. Thin entry
// functions fix the direction or mode and pass on to one shared worker each for sideband, I2C, NVM
// fields and filters. The I2C, alternate RAM and NVM paths borrow the tools admin queue through
// ToolsQueue, which gives it back at scope end, while the LED path takes and releases it by hand.
// Shared state, such as hw and flash_owned, sits in the block that MerxInterface returns.
constexpr VEK_DEBUG_PRINT_MASK kAccessTrace = 0x10000;
constexpr VEK_DEBUG_PRINT_MASK kSidebandFailure = 0x810080;
constexpr VEK_DEBUG_PRINT_MASK kI2cFailure = 0x100;
constexpr VEK_DEBUG_PRINT_MASK kAltRamBounds = 0x800000;
constexpr VEK_DEBUG_PRINT_MASK kFlashMessages = 0x80000;
constexpr VEK_DEBUG_PRINT_MASK kInterruptMessages = 0x10000;
constexpr uint32_t kSidebandGate = 0x2300F0;
constexpr uint32_t kSidebandGateOpen = 0xFF;
constexpr uint32_t kMaxSidebandDevice = 15;
constexpr uint8_t kModuleEepromAddress = 0xA0;
constexpr uint8_t kPagedDevices = 5;  // device addresses below this are pages of 0xA0
constexpr uint8_t kI2cNodePart = 1;
constexpr uint8_t kI2cNodeType = 38;
// The low four bits of both parameter bytes are the data length, 1 here, which matches the single
// byte I2cAccess moves.
constexpr uint8_t kI2cReadParameters = 0xA1;
constexpr uint8_t kI2cWriteParameters = 0x01;
constexpr uint32_t kPciCommand = 0x04;
// Bit 10 of the PCI command register switches legacy interrupts off when set, the reverse of the
// MSI enable bit below.
constexpr uint16_t kInterruptDisable = 0x0400;
constexpr uint32_t kMsiControl = 0x9DF00;
constexpr uint32_t kMsiEnable = 0x4;
constexpr uint32_t kFilterKinds = 4;
constexpr uint32_t kLastAction = MERX_DROP_PACKET;

// Takes the tools admin queue unless the library's own admin queue is up.
struct ToolsQueue {
    VEK_ADAPTER_HANDLE handle;
    // True only if this object acquired the queue itself, so the destructor never releases one it
    // did not take.
    bool taken = false;
    VEK_STATUS Take() {
        VEK_MERX_ADAPTER_INTERFACE* block = MerxInterface(handle);
        // With the library's own admin queue up, commands can go out at once: success is returned
        // and taken stays false. A device marked tools_aq_only takes the tools queue even then.
        if (block->queue_up[MERX_UP_ADMIN] && !block->hw.tools_aq_only) return VEK_SUCCESS;
        const VEK_STATUS status = _VekMerxAcquireToolsAq(handle);
        taken = status == VEK_SUCCESS;
        return status;
    }
    // Runs on every return path after the object is declared, which lets the callers leave early
    // without releasing by hand. It also means the queue goes back after whatever the function
    // body released itself.
    ~ToolsQueue() {
        if (taken) (void)_VekMerxReleaseToolsAq(handle);
    }
};

bool AccessHandleValid(VEK_ADAPTER_HANDLE handle) {
    // The signature is tested first, and the interface is looked up only for a handle that passed.
    return VekIsAdapterHandleSignatureValid(handle, __FILE__, __LINE__) && MerxInterface(handle) != nullptr;
}

// Sideband targets answer only while the gate register's low byte is 0xFF.
VEK_STATUS OpenSidebandGate(VEK_ADAPTER_HANDLE handle) {
    // Starting from 0, a closed value, means that a read which leaves the variable untouched is
    // taken as a closed gate.
    uint32_t gate = 0;
    (void)VekReadMacRegister32(handle, kSidebandGate, &gate);
    if ((gate & 0xFF) != kSidebandGateOpen) {
        (void)VekWriteMacRegister32(handle, kSidebandGate, kSidebandGateOpen);
        (void)VekReadMacRegister32(handle, kSidebandGate, &gate);
    }
    // The value read back decides, not the status of the write: the gate counts as open only once
    // the register shows 0xFF in its low byte.
    if ((gate & 0xFF) != kSidebandGateOpen) {
        VekMaskedDebugPrint(kSidebandFailure, "Could not enable RW to SB_Nexa targets!");
        return VEK_MERX_NEXA_ACCESS_FAILED;
    }
    return VEK_SUCCESS;
}

// Worker for both directions. On a read, value receives the answer only after the request
// succeeded and keeps its old content on failure; on a write it is the source and is not changed.
VEK_STATUS SidebandAccess(VEK_ADAPTER_HANDLE handle, uint32_t reg, uint32_t device_type, uint32_t* value, bool write) {
    // The range test comes before the narrowing to 8 bits below, so a device type such as 0x102 is
    // refused and cannot wrap to 2.
    if (device_type > kMaxSidebandDevice || value == nullptr) return VEK_INVALID_PARAMETER;
    const VEK_STATUS gate = OpenSidebandGate(handle);
    if (gate != VEK_SUCCESS) return gate;
    merx_sbq_request request = {};
    request.dest_dev = static_cast<uint8_t>(device_type);
    request.opcode = write ? MERX_SBQ_WRITE : MERX_SBQ_READ;
    // The register address travels in two parts: 0x00012345 becomes low 0x2345 and high 0x1.
    request.address_low = static_cast<uint16_t>(reg);
    request.address_high = reg >> 16;
    if (write) request.data = *value;
    if (merx_sbq_register_access(&MerxInterface(handle)->hw, &request) != MERX_SUCCESS) {
        VekMaskedDebugPrint(kSidebandFailure, "Error reading from SB Nexa");
        return VEK_MERX_NEXA_ACCESS_FAILED;
    }
    if (!write) *value = request.data;
    return VEK_SUCCESS;
}

// One module byte: by the firmware's I2C commands on old firmware, else by
// the module-EEPROM command, where device addresses below 5 are pages of 0xA0.
VEK_STATUS I2cAccess(VEK_ADAPTER_HANDLE handle, uint8_t reg, uint8_t device_address, uint8_t* byte, bool write) {
    VEK_MERX_ADAPTER_INTERFACE* block = MerxInterface(handle);
    merx_hw& hw = block->hw;
    ToolsQueue tools{handle};
    // The queue must be held before either command is sent, and it stays held until this function
    // returns.
    const VEK_STATUS taken = tools.Take();
    if (taken != VEK_SUCCESS) return taken;
    int32_t status = MERX_SUCCESS;
    if (block->old_firmware) {
        // Without port data the logical port falls back to 0.
        const uint8_t lport = hw.ports != nullptr ? hw.ports[0].lport : 0;
        if (!write) VekMaskedDebugPrint(kAccessTrace, "%s lport:%X\n", "_VekMerxReadI2CByte", lport);
        // Packs port, node part and node type into one word: port 1 gives 0x01 | 0x100 | 0x260000
        // = 0x260101.
        const uint32_t topology = uint32_t(lport) | uint32_t(kI2cNodePart) << 8 | uint32_t(kI2cNodeType) << 16;
        // The device address goes out unchanged as the bus address; the mapping of small addresses
        // to pages exists only in the other branch.
        status = write ? merx_aq_i2c_write(&hw, topology, 0, device_address, reg, kI2cWriteParameters, byte, nullptr)
                       : merx_aq_i2c_read(&hw, topology, 0, device_address, reg, kI2cReadParameters, byte, 1, nullptr);
    } else {
        if (!write) VekMaskedDebugPrint(kAccessTrace, "%s lport:%X\n", "_VekMerxReadI2CByte", 0u);
        // Address 2 becomes bus 0xA0, page 2, page control 1. Address 0xA0 reaches the same bus
        // with page 0 and page control 0, so no page is selected, whereas address 0 selects page 0
        // explicitly.
        const bool paged = device_address < kPagedDevices;
        const uint16_t bus = paged ? kModuleEepromAddress : device_address;
        const uint8_t page = paged ? device_address : 0;
        status = merx_aq_module_eeprom(&hw, 0, bus, reg, page, paged ? 1 : 0, byte, 1, write, nullptr);
    }
    if (status != MERX_SUCCESS) {
        VekMaskedDebugPrint(kI2cFailure, write ? "ERROR: can't write PHY register via AQ command.\n"
                                               : "ERROR: can't read PHY register via AQ command.\n");
        return VEK_MERX_AQ_COMMAND_FAILED;
    }
    return VEK_SUCCESS;
}

// The caller passes in the status to return on failure, so that reads and writes each report their
// own code whatever the size query returned.
VEK_STATUS AltRamSize(VEK_ADAPTER_HANDLE handle, uint32_t* size, VEK_STATUS failure) {
    if (VekGetAltRamSize(handle, size) != VEK_SUCCESS) {
        VekMaskedDebugPrint(kAltRamBounds, "Failed to get AltRam size\n");
        return failure;
    }
    return VEK_SUCCESS;
}

// Gives the bits a destination may use: 10 for a VSI or VSI list, 11 for a queue or queue group.
// Other actions, dropping included, carry no destination and get 0.
uint16_t DestinationMask(uint32_t action) {
    switch (action) {
    case MERX_FWD_TO_VSI:
    case MERX_FWD_TO_VSI_LIST: return 0x3FF;
    case MERX_FWD_TO_Q:
    case MERX_FWD_TO_QGRP: return 0x7FF;
    default: return 0;
    }
}

}  // namespace

extern "C" {

// ---- Sideband ---------------------------------------------------------------------------

VEK_STATUS _VekMerxReadSBNexaRegister32(VEK_ADAPTER_HANDLE handle, uint32_t reg, uint32_t device_type,
                                        uint32_t* value) {
    return SidebandAccess(handle, reg, device_type, value, false);
}

VEK_STATUS _VekMerxWriteSBNexaRegister32(VEK_ADAPTER_HANDLE handle, uint32_t reg, uint32_t device_type,
                                         uint32_t value) {
    // The worker takes a pointer for both directions; here it points at this function's own copy,
    // which lives until the call is done.
    return SidebandAccess(handle, reg, device_type, &value, true);
}

// ---- I2C ----------------------------------------------------------------------------------

VEK_STATUS _VekMerxReadI2CByte(VEK_ADAPTER_HANDLE handle, uint8_t reg, uint8_t device_address, uint8_t* value) {
    // I2cAccess does not test its pointer, so the read must do it here. The write below always
    // passes the address of its own parameter.
    if (value == nullptr) return VEK_INVALID_PARAMETER;
    return I2cAccess(handle, reg, device_address, value, false);
}

VEK_STATUS _VekMerxWriteI2CByte(VEK_ADAPTER_HANDLE handle, uint8_t reg, uint8_t device_address, uint8_t value) {
    return I2cAccess(handle, reg, device_address, &value, true);
}

VEK_STATUS _VekMerxReadI2CEeprom8(VEK_ADAPTER_HANDLE handle, uint8_t offset, uint8_t* value) {
    VekMaskedDebugPrint(kAccessTrace, "Entering: %s\n", "_VekMerxReadI2CEeprom8");
    // The fixed address 0xA0 is not below kPagedDevices, so this reaches the module EEPROM without
    // page selection.
    return _VekMerxReadI2CByte(handle, offset, kModuleEepromAddress, value);
}

VEK_STATUS _VekMerxWriteI2CEeprom8(VEK_ADAPTER_HANDLE handle, uint8_t offset, uint8_t value) {
    VekMaskedDebugPrint(kAccessTrace, "Entering: %s\n", "_VekMerxWriteI2CEeprom8");
    return _VekMerxWriteI2CByte(handle, offset, kModuleEepromAddress, value);
}

// ---- Alternate RAM ----------------------------------------------------------------------------

VEK_STATUS _VekMerxGetAltRamSize(VEK_ADAPTER_HANDLE, uint32_t* size) {
    // The size is a constant and the handle is not used. With 2048 units the valid addresses are 0
    // to 2047.
    if (size == nullptr) return VEK_INVALID_PARAMETER;
    *size = MERX_ALT_RAM_UNITS;
    return VEK_SUCCESS;
}

// One unit: the command's second address repeats the first.
VEK_STATUS _VekMerxReadAltRam32(VEK_ADAPTER_HANDLE handle, uint32_t address, uint32_t* value) {
    uint32_t size = 0;
    VEK_STATUS status = AltRamSize(handle, &size, VEK_MERX_ALT_RAM_READ_FAILED);
    if (status != VEK_SUCCESS) return status;
    // The bounds are checked before the value pointer, so address 2048 with a null pointer returns
    // the read failure, not an invalid parameter. Both checks come before the queue is taken, so a
    // refused request never occupies it.
    if (address >= size) {
        VekMaskedDebugPrint(kAltRamBounds, "_VekMerxReadAltRam32: address: %x is beyond AltRAM size\n", address);
        return VEK_MERX_ALT_RAM_READ_FAILED;
    }
    if (value == nullptr) return VEK_INVALID_PARAMETER;
    ToolsQueue tools{handle};
    status = tools.Take();
    if (status != VEK_SUCCESS) return status;
    if (merx_aq_alt_ram_read(&MerxInterface(handle)->hw, address, value, address, nullptr) != MERX_SUCCESS) {
        VekMaskedDebugPrint(kAltRamBounds, "_VekMerxReadAltRam32: read failed at address: %x\n", address);
        return VEK_MERX_ALT_RAM_READ_FAILED;
    }
    return VEK_SUCCESS;
}

// Follows the order of the read: size, bounds, queue, command. The value has no invalid range, so
// the address is the only argument checked.
VEK_STATUS _VekMerxWriteAltRam32(VEK_ADAPTER_HANDLE handle, uint32_t address, uint32_t value) {
    uint32_t size = 0;
    VEK_STATUS status = AltRamSize(handle, &size, VEK_MERX_ALT_RAM_WRITE_FAILED);
    if (status != VEK_SUCCESS) return status;
    if (address >= size) {
        VekMaskedDebugPrint(kAltRamBounds, "_VekMerxWriteAltRam32: address: %x is beyond AltRAM size\n", address);
        return VEK_MERX_ALT_RAM_WRITE_FAILED;
    }
    ToolsQueue tools{handle};
    status = tools.Take();
    if (status != VEK_SUCCESS) return status;
    // The command carries two address and value pairs. Naming the same pair twice makes it change
    // just one unit.
    if (merx_aq_alt_ram_write(&MerxInterface(handle)->hw, address, value, address, value) != MERX_SUCCESS) {
        VekMaskedDebugPrint(kAltRamBounds, "_VekMerxWriteAltRam32: write failed at address: %x\n", address);
        return VEK_MERX_ALT_RAM_WRITE_FAILED;
    }
    return VEK_SUCCESS;
}

// ---- NVM immediate fields and feature configuration ---------------------------------------------

VEK_STATUS _VekMerxReadNvmFields(VEK_ADAPTER_HANDLE handle, uint32_t field_id, uint8_t* buffer, uint16_t buffer_size,
                                 uint16_t* count, bool immediate) {
    if (buffer == nullptr || count == nullptr) return VEK_INVALID_PARAMETER;
    VEK_MERX_ADAPTER_INTERFACE* block = MerxInterface(handle);
    // Ownership alone does not keep the Tools queue: the command needs it too.
    ToolsQueue tools{handle};
    const VEK_STATUS queue = tools.Take();
    if (queue != VEK_SUCCESS) return queue;
    // Ownership that is already held is used as it is and left in place; only ownership taken here
    // is released below. Releasing a caller's ownership would end it in the middle of the caller's
    // own sequence.
    const bool take = !block->flash_owned;
    if (take) {
        // FALSE asks for ownership for reading; the write function passes TRUE.
        const VEK_STATUS status = VekAcquireFlashOwnership(handle, FALSE);
        if (status != VEK_SUCCESS) {
            VekMaskedDebugPrint(kFlashMessages, "ERROR: Failed to acquire flash ownership\n");
            return status;
        }
    }
    // The flags combine the mode with a mark for field 0: field 5 gives 2 when immediate and 0
    // otherwise, field 0 gives 3 or 1.
    uint8_t flags = immediate ? 2 : 0;
    if (field_id == 0) flags |= 1;
    const int32_t shared = merx_aq_read_nvm_cfg(&block->hw, flags, static_cast<uint16_t>(field_id), buffer,
                                                buffer_size, count, nullptr);
    // The command's result is already saved in shared, so the release runs after success and
    // failure alike and cannot change the returned status. The queue is still held at this point
    // and goes back when tools is destroyed.
    if (take) {
        VekMaskedDebugPrint(kFlashMessages, "Releasing FLASH ownership\n");
        (void)VekReleaseFlashOwnership(handle);
    }
    return shared == MERX_SUCCESS ? VEK_SUCCESS : VEK_MERX_AQ_COMMAND_FAILED;
}

// A write needs ownership for writing: one held already (perhaps for
// reading) is refused.
VEK_STATUS _VekMerxWriteNvmFields(VEK_ADAPTER_HANDLE handle, uint8_t* buffer, uint16_t buffer_size, uint16_t count,
                                  bool immediate) {
    if (buffer == nullptr) return VEK_INVALID_PARAMETER;
    VEK_MERX_ADAPTER_INTERFACE* block = MerxInterface(handle);
    // Refused before the queue or the flash is touched, so there is nothing to undo on this path.
    if (block->flash_owned) return VEK_INVALID_PARAMETER;
    ToolsQueue tools{handle};
    const VEK_STATUS queue = tools.Take();
    if (queue != VEK_SUCCESS) return queue;
    // Queue first, flash second, as in the read: if this step fails, the destructor of tools still
    // returns the queue.
    const VEK_STATUS status = VekAcquireFlashOwnership(handle, TRUE);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(kFlashMessages, "ERROR: Failed to acquire flash ownership\n");
        return status;
    }
    const int32_t shared =
        merx_aq_write_nvm_cfg(&block->hw, immediate ? 2 : 0, buffer, buffer_size, count, nullptr);
    VekMaskedDebugPrint(kFlashMessages, "Releasing FLASH ownership\n");
    (void)VekReleaseFlashOwnership(handle);
    return shared == MERX_SUCCESS ? VEK_SUCCESS : VEK_MERX_AQ_COMMAND_FAILED;
}

VEK_STATUS _VekMerxReadNvmImmediateFields(VEK_ADAPTER_HANDLE handle, uint32_t field_id, uint8_t* buffer,
                                          uint16_t buffer_size, uint16_t* count) {
    // The immediate and feature configuration functions differ only in this last argument, which
    // becomes flag 2 in the command.
    return _VekMerxReadNvmFields(handle, field_id, buffer, buffer_size, count, true);
}

VEK_STATUS _VekMerxReadNvmFeatureConfig(VEK_ADAPTER_HANDLE handle, uint32_t field_id, uint8_t* buffer,
                                        uint16_t buffer_size, uint16_t* count) {
    return _VekMerxReadNvmFields(handle, field_id, buffer, buffer_size, count, false);
}

VEK_STATUS _VekMerxWriteNvmImmediateFields(VEK_ADAPTER_HANDLE handle, uint8_t* buffer, uint16_t buffer_size,
                                           uint16_t count) {
    return _VekMerxWriteNvmFields(handle, buffer, buffer_size, count, true);
}

VEK_STATUS _VekMerxWriteNvmFeatureConfig(VEK_ADAPTER_HANDLE handle, uint8_t* buffer, uint16_t buffer_size,
                                         uint16_t count) {
    return _VekMerxWriteNvmFields(handle, buffer, buffer_size, count, false);
}

// ---- Interrupts and LED ---------------------------------------------------------------------

VEK_STATUS _VekMerxSetInterrupts(VEK_ADAPTER_HANDLE handle, BOOLEAN enable) {
    // Both registers are changed by read, modify and write, so the other command and MSI control
    // bits keep the values read. The command register is read first, and if that fails nothing has
    // been written.
    uint16_t command = 0;
    VEK_STATUS status = VekReadPciConfig16(handle->Location, kPciCommand, &command);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(kInterruptMessages, "ERROR: Couldn't read command register from pci config space \n");
        return status;
    }
    uint32_t msi = 0;
    (void)VekReadMacRegister32(handle, kMsiControl, &msi);
    // Only the value 1 enables; any other nonzero value takes the disabling branch. Enabling turns
    // command 0x0406 into 0x0006 and sets bit 2 of the MSI control, disabling does the reverse.
    if (enable == 1) {
        command = static_cast<uint16_t>(command & ~kInterruptDisable);
        msi |= kMsiEnable;
    } else {
        command = static_cast<uint16_t>(command | kInterruptDisable);
        msi &= ~kMsiEnable;
    }
    status = VekWritePciConfig16(handle->Location, kPciCommand, command);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(kInterruptMessages, "ERROR: Failed to enable legacy interrupts in pci config space \n");
        return status;
    }
    // Reached only after the config-space write succeeded. If this write fails, that earlier
    // change stays in place and the error status is returned.
    status = VekWriteMacRegister32(handle, kMsiControl, msi);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(kInterruptMessages, "ERROR: Failed to enable MSI interrupts for PF %x\n",
                            MerxInterface(handle)->hw.pf_number);
    }
    return status;
}

// The identification LED stays on for the seconds asked, then goes back to
// its default behaviour; the period is the blinking of other families.
VEK_STATUS _VekMerxBlinkAdapterLed(VEK_ADAPTER_HANDLE handle, uint32_t seconds, uint32_t) {
    if (!AccessHandleValid(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    merx_port_info* port = MerxInterface(handle)->hw.ports;
    if (port == nullptr) {
        VekMaskedDebugPrint(kAccessTrace, "Cannot access shared structures.\n");
        return VEK_RESOURCE_UNAVAILABLE;
    }
    // The tools queue is acquired here without the test ToolsQueue makes, and no destructor gives
    // it back, so each path after this point must reach the release at the end.
    VEK_STATUS status = _VekMerxAcquireToolsAq(handle);
    if (status != VEK_SUCCESS) return status;
    // The second argument selects the default behaviour: false lights the identification LED, true
    // in the later call restores it.
    if (merx_aq_port_led(port, false, nullptr) != MERX_SUCCESS) {
        status = VEK_MERX_AQ_SEND_FAILED;
    } else {
        // Blocks the calling thread for the whole time. Waiting in steps of one second avoids the
        // product seconds * 1000, which would overflow 32 bits above 4294967 seconds. With 0
        // seconds the LED is lit and restored at once.
        for (uint32_t second = 0; second < seconds; ++second) VekDelayMilliseconds(1000);
    }
    // The restore is sent even if lighting the LED failed, and its own failure also turns the
    // result into an error.
    if (merx_aq_port_led(port, true, nullptr) != MERX_SUCCESS) status = VEK_MERX_AQ_SEND_FAILED;
    (void)_VekMerxReleaseToolsAq(handle);
    return status;
}

// ---- Filter lists ---------------------------------------------------------------------------

VEK_STATUS _VekMerxBuildFilterInfo(const VEK_MERX_FILTER* filter, merx_filter_info* info) {
    if (filter == nullptr || info == nullptr) return VEK_INVALID_PARAMETER;
    // Each case below fills only the fields of its own kind, so the rest must start at zero. When
    // the function returns an error, info may already be partly filled and must not be used.
    std::memset(info, 0, sizeof(*info));
    switch (filter->Kind) {
    case 0:
        info->lkup_type = MERX_SW_LKUP_MAC;
        std::memcpy(info->l_data.mac.mac_addr, filter->Match.Mac.Address, 6);
        break;
    case 1:
        info->lkup_type = MERX_SW_LKUP_MAC_VLAN;
        std::memcpy(info->l_data.mac_vlan.mac_addr, filter->Match.MacVlan.Address, 6);
        info->l_data.mac_vlan.vlan_id = filter->Match.MacVlan.Vlan;
        break;
    case 2:
        info->lkup_type = MERX_SW_LKUP_VLAN;
        info->l_data.vlan.vlan_id = filter->Match.Vlan.Vlan;
        break;
    case 3:
        info->lkup_type = MERX_SW_LKUP_ETHERTYPE_MAC;
        info->l_data.ethertype_mac.ethertype = filter->Match.EtherTypeMac.EtherType;
        std::memcpy(info->l_data.ethertype_mac.mac_addr, filter->Match.EtherTypeMac.Address, 6);
        break;
    default: return VEK_INVALID_PARAMETER;
    }
    // The range check on VsiHandle makes the cast to 16 bits below lossless, and the limit on
    // Action keeps unknown actions from reaching the switch layer.
    if (filter->Action > kLastAction || filter->VsiHandle > 0xFFFF) return VEK_INVALID_PARAMETER;
    const uint16_t mask = DestinationMask(filter->Action);
    // A destination with bits outside the mask is refused, not cut: 0x400 fails for a VSI (mask
    // 0x3FF) but passes for a queue (mask 0x7FF). For a drop the destination is ignored, and the
    // mask 0 makes fwd_id 0.
    if (filter->Action != MERX_DROP_PACKET && (filter->Destination & ~uint32_t(mask)) != 0) return VEK_INVALID_PARAMETER;
    info->fltr_act = filter->Action;
    info->vsi_handle = static_cast<uint16_t>(filter->VsiHandle);
    info->fwd_id = static_cast<uint16_t>(filter->Destination & mask);
    // The list adds give every filter the transmit direction: a removal
    // must name the same to find its rule.
    info->flag = MERX_FLTR_TX;
    info->src_id = MERX_SRC_ID_VSI;
    // Passes back the rule number that an earlier add wrote into RuleValue, so a caller can hand
    // the same entry to a removal.
    info->fltr_rule_id = static_cast<uint16_t>(filter->RuleValue);
    return VEK_SUCCESS;
}

// Sorts the filters by kind into up to four lists, runs one switch operation for each list in use
// and copies the results back to the caller's array. Kinds 2, 0, 2 give one MAC list with the
// second filter and one VLAN list with the first and third, and the MAC operation runs first.
VEK_STATUS _VekMerxUpdateFilterList(VEK_ADAPTER_HANDLE handle, VEK_MERX_FILTER* filters, uint32_t count, bool add) {
    VEK_MERX_ADAPTER_INTERFACE* block = MerxInterface(handle);
    // A null array is accepted only with a count of 0, which then succeeds without doing anything.
    if (block == nullptr || (filters == nullptr && count != 0)) return VEK_INVALID_PARAMETER;
    if (count == 0) return VEK_SUCCESS;
    // One block holds the nodes of all lists. The lists only link into it, so a single free ends
    // them all and they must not be used afterwards.
    auto* nodes = static_cast<merx_filter_list_entry*>(VEK_ALLOCATE(sizeof(merx_filter_list_entry) * count));
    if (nodes == nullptr) return VEK_RESOURCE_ALLOCATION_FAILED;
    std::memset(nodes, 0, sizeof(merx_filter_list_entry) * count);
    merx_list_head lists[kFilterKinds];
    for (merx_list_head& list : lists) merx_init_list_head(&list);
    for (uint32_t i = 0; i < count; ++i) {
        // The kind is tested before it serves as an index into lists. One bad filter rejects the
        // whole call while nothing has been sent yet, and Status and RuleValue keep their old
        // contents.
        if (filters[i].Kind >= kFilterKinds || _VekMerxBuildFilterInfo(&filters[i], &nodes[i].fltr_info) != VEK_SUCCESS) {
            VEK_FREE(nodes);
            return VEK_INVALID_PARAMETER;
        }
        merx_list_add_tail(&nodes[i].list_entry, &lists[filters[i].Kind]);
    }
    using ListOperation = int32_t (*)(merx_hw*, merx_list_head*);
    // The positions in both tables must follow the numbering of Kind: 0 MAC, 1 MAC and VLAN, 2
    // VLAN, 3 ethertype and MAC. A changed order would send filters to the wrong operation.
    static constexpr ListOperation kAdds[kFilterKinds] = {merx_add_mac_fltrs, merx_add_mac_vlan_fltrs,
                                                          merx_add_vlan_fltrs, merx_add_eth_fltrs};
    static constexpr ListOperation kRemoves[kFilterKinds] = {merx_remove_mac_fltrs, merx_remove_mac_vlan_fltrs,
                                                             merx_remove_vlan_fltrs, merx_remove_eth_fltrs};
    VEK_STATUS status = VEK_SUCCESS;
    for (uint32_t kind = 0; kind < kFilterKinds; ++kind) {
        if (merx_list_empty(&lists[kind])) continue;
        const ListOperation operation = add ? kAdds[kind] : kRemoves[kind];
        // A failing kind does not stop the ones after it, and work already done is not undone. The
        // returned status says only that some list failed; the Status of each filter holds the
        // detail.
        if (operation(&block->hw, &lists[kind]) != MERX_SUCCESS) status = VEK_MERX_AQ_COMMAND_FAILED;
    }
    // Node i was built from filter i, so the results return in the caller's order however the
    // lists were grouped. This must happen before the nodes are freed.
    for (uint32_t i = 0; i < count; ++i) {
        filters[i].Status = static_cast<uint32_t>(nodes[i].status);
        filters[i].RuleValue = nodes[i].fltr_info.fltr_rule_id;
    }
    VEK_FREE(nodes);
    return status;
}

VEK_STATUS _VekMerxAddFilter(VEK_ADAPTER_HANDLE handle, VEK_MERX_FILTER* filter) {
    // A null filter becomes a count of 0, which the list function treats as an empty request and
    // not as an error. The removal below does the same.
    return _VekMerxUpdateFilterList(handle, filter, filter != nullptr ? 1 : 0, true);
}

VEK_STATUS _VekMerxRemoveFilter(VEK_ADAPTER_HANDLE handle, VEK_MERX_FILTER* filter) {
    return _VekMerxUpdateFilterList(handle, filter, filter != nullptr ? 1 : 0, false);
}

VEK_STATUS _VekMerxAddFilters(VEK_ADAPTER_HANDLE handle, VEK_MERX_FILTER* filters, uint32_t count) {
    return _VekMerxUpdateFilterList(handle, filters, count, true);
}

VEK_STATUS _VekMerxRemoveFilters(VEK_ADAPTER_HANDLE handle, VEK_MERX_FILTER* filters, uint32_t count) {
    return _VekMerxUpdateFilterList(handle, filters, count, false);
}

}  // extern "C"

// ---- Slots ------------------------------------------------------------------------------------

namespace {

using namespace merx;

// Condition for the alternate RAM rows, so that the three slots depend on one fact and are decided
// together.
bool AltRam(const SlotFacts& f) { return f.alt_ram; }

// Each row ties a slot of the function table to its operation, and an If adds a condition on the
// facts. Both LED slots share one function. A new operation needs its row here to be reached
// through the table.
constexpr SlotRow kAccessSlotRows[] = {
    // Group A.
    {VEK_SLOT(SetInterrupts, _VekMerxSetInterrupts)},
    {VEK_SLOT(BlinkAdapterLed, _VekMerxBlinkAdapterLed)},
    {VEK_SLOT(BlinkAdapterLeds, _VekMerxBlinkAdapterLed)},
    // Group Q.
    {VEK_SLOT(WriteNvmFeatureConfig, _VekMerxWriteNvmFeatureConfig), If(AnyLevel)},
    {VEK_SLOT(ReadNvmFeatureConfig, _VekMerxReadNvmFeatureConfig), If(AnyLevel)},
    {VEK_SLOT(WriteNvmImmediateFields, _VekMerxWriteNvmImmediateFields), If(AnyLevel)},
    {VEK_SLOT(ReadNvmImmediateFields, _VekMerxReadNvmImmediateFields), If(AnyLevel)},
    // Group R: the firmware's alternate RAM, unless only the base driver
    // reaches the device.
    {VEK_SLOT(ReadAltRam32, _VekMerxReadAltRam32), If(AltRam)},
    {VEK_SLOT(WriteAltRam32, _VekMerxWriteAltRam32), If(AltRam)},
    {VEK_SLOT(GetAltRamSize, _VekMerxGetAltRamSize), If(AltRam)},
    // Group L's module and sideband slots.
    {VEK_SLOT(ReadI2CByte, _VekMerxReadI2CByte)},
    {VEK_SLOT(WriteI2CByte, _VekMerxWriteI2CByte)},
    {VEK_SLOT(ReadI2CEeprom8, _VekMerxReadI2CEeprom8)},
    {VEK_SLOT(WriteI2CEeprom8, _VekMerxWriteI2CEeprom8)},
    {VEK_SLOT(ReadSBNexaRegister32, _VekMerxReadSBNexaRegister32)},
    {VEK_SLOT(WriteSBNexaRegister32, _VekMerxWriteSBNexaRegister32)},
};
// Checks the rows at compile time, so an unsound table stops the build and does not reach a
// device.
static_assert(vek_slot_rows::Sound(kAccessSlotRows));

}  // namespace

// Applies the rows to the handle's function table. The facts must be settled before the call,
// since the conditional rows are judged against them here.
void _VekMerxInitAccessFunctions(VEK_ADAPTER_HANDLE handle, const merx::SlotFacts& facts) {
    vek_slot_rows::Fill(kAccessSlotRows, facts, handle->Functions);
}
