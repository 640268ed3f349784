// Opening, starting, stopping and releasing 40-gigabit adapters: the
// private block with tosk_hw at its head, the register window and its
// fallbacks, the shared-code set-up, the flash, the admin queue with the
// version notices, the capabilities, the switch configuration and the
// transmit and receive structures as far as the queues allow.
#include "tosk_i.h"

#include <cstring>

#include "iwarp/toskiw_type.h"
#include "shared/tosk_adminq.h"
#include "shared/tosk_common.h"
#include "shared/tosk_nvm.h"
#include "shared/tosk_prototype.h"
#include "tosk_adapter_ops.h"
#include "tosk_altram.h"
#include "tosk_aq.h"
#include "tosk_ext_phy.h"
#include "tosk_flash.h"
#include "tosk_flash_modules.h"
#include "tosk_flash_io.h"
#include "tosk_osdep.h"
#include "tosk_registers.h"
#include "tosk_start.h"
#include "tosk_stats.h"
#include "tosk_txrx.h"
#include "vek_base.h"
#include "vek_device.h"
#include "vek_os.h"
#include "vek_pci.h"
#include "vek_private.h"
#include "vek_settings.h"

namespace {

// Stands for more than an unknown device: failed capability discovery, a failed switch
// configuration and failed register reads through the base driver end in this status too, and only
// the log message tells them apart.
constexpr VEK_STATUS kUnsupported = 0xC86A2002u;
constexpr VEK_STATUS kNoMemory = 0xC86A2013u;
constexpr VEK_STATUS kRecoveryMode = 0xC86A2059u;
constexpr VEK_STATUS kRegistersUnreachable = 0xC86A2054u;

constexpr uint32_t kRingEntries = 32;
constexpr uint16_t kBufferSize = 4096;
// A first guess only. DiscoverCapabilities asks again with the size the call reported when this
// one does not do.
constexpr uint16_t kCapabilityBuffer = 1536;
constexpr uint16_t kSwitchBuffer = 512;
constexpr uint32_t kMsixBar = 1;
constexpr uint32_t kDirectAccess = 0x78E8C;   // bit 0
// Bit 31 says the entry is valid, bits 0 to 10 hold the first queue and bits 16 to 26 the last
// one, as SetUpQueues takes them apart.
constexpr uint32_t kQueueAllocation = 0x1C0400;
constexpr uint32_t kInterruptControl = 0xBE480;
constexpr uint32_t kInterruptBase = 0xBE494;
constexpr uint32_t kFlashStatus = 0xB6108;
constexpr uint32_t kNvmGens = 0xB6100;
// These two are only printed. The limits that choose a notice are written out in ApiNotice, so a
// change of the supported version has to be made in both places.
constexpr uint16_t kSupportedApiMajor = 1;
constexpr uint16_t kSupportedApiMinor = 9;

#define INIT_MSG(...) VekMaskedDebugPrint(VEK_DEBUG_INITIALIZATION, __VA_ARGS__)

// clang-format off
const char* const kNewerStopped = "The application for the device stopped because the NVM image is newer than the expected.\nYou must install the most recent version of the network software.\n";
const char* const kOlderDetected = "The application for the device detected an older version of the NVM image than expected.\nPlease update the NVM image.\n";
const char* const kNewerDetected = "The application for the device detected a newer version of the NVM image than expected.\nPlease install the most recent version of the network software.\n";
// clang-format on

uint32_t High(uint64_t value) { return static_cast<uint32_t>(value >> 32); }
uint32_t Low(uint64_t value) { return static_cast<uint32_t>(value); }

// Reads the flags stored in the handle, not those passed to the opening, so handle->InitFlags must
// be set before this is asked.
bool NoRegisters(VEK_ADAPTER_HANDLE handle) {
    const uint32_t flags = handle->InitFlags;
    return (flags & TOSK_INIT_NO_REGISTERS) != 0 ||
           ((flags & TOSK_INIT_NO_REGISTERS_IF_OWNED) != 0 && handle->BaseDriverOwned);
}

// The notice for the API version the firmware reported, if it earns one.
const char* ApiNotice(uint16_t major, uint16_t minor) {
    // For example 2.0 gives the stopped notice, 0.9 and 1.3 the older one, 1.4 to 1.9 none, and
    // 1.10 the newer one. The result is text only: whether the opening goes on is decided in
    // StartAdminQueue from the status of the queue's initialization.
    if (major >= 2) return kNewerStopped;
    if (major == 0 || (major == 1 && minor <= 3)) return kOlderDetected;
    if (major == 1 && minor >= 10) return kNewerDetected;
    return nullptr;
}

// The version line and its notice go out as application messages whatever
// the debug output is set to.
void PrintApiVersion(const tosk_hw* hw) {
    VekDebugPrint("Detected AQ API version: %d.%d, SW supported version: %d.%d.\n", hw->aq.api_maj_ver,
                  hw->aq.api_min_ver, kSupportedApiMajor, kSupportedApiMinor);
    const char* notice = ApiNotice(hw->aq.api_maj_ver, hw->aq.api_min_ver);
    if (notice == nullptr) return;
    // The mask is global and governs later prints as well, so it is changed for this one message
    // and put back at once.
    const VEK_DEBUG_PRINT_MASK saved = Global_DebugPrintMask;
    Global_DebugPrintMask = VEK_DEBUG_APPLICATION;
    VekDebugPrint("%s", notice);
    Global_DebugPrintMask = saved;
}

// Works on a half-finished opening as well as on a complete one: a window that was not mapped has
// a null pointer and is skipped, and each pointer is cleared after its unmapping so that a second
// call does nothing.
void UnmapWindows(VEK_ADAPTER_HANDLE handle) {
    if (handle->RegisterSet != nullptr) {
        INIT_MSG("Unmapping register set\n");
        VekUnmapAddress(const_cast<uint8_t*>(handle->RegisterSet), handle->RegisterSetPhysical, TOSK_REGISTER_WINDOW);
        handle->RegisterSet = nullptr;
    }
    if (handle->SecondWindow != nullptr) {
        INIT_MSG("Unmapping Msi-x BAR\n");
        // The size is not remembered from the mapping but asked again from the function MapMsix
        // used, so that function has to give the same answer for as long as the window is mapped.
        VekUnmapAddress(const_cast<uint8_t*>(handle->SecondWindow), handle->SecondWindowPhysical,
                        _VekToskGetMsixMemorySize(handle));
        handle->SecondWindow = nullptr;
    }
    VEK_FLASH_INFO& flash = handle->FlashInfo;
    if (flash.MappedFlashAddress != nullptr) {
        INIT_MSG("Unmapping flash BAR\n");
        // Unmaps with the size the handle holds now. Whoever changes FlashSize must unmap first,
        // as ResizeSecondGenerationFlash does.
        VekUnmapAddress(flash.MappedFlashAddress, flash.FlashPhysicalAddress, flash.FlashSize);
        flash.MappedFlashAddress = nullptr;
    }
}

// Everything the opening took, given back: the admin queue, the windows,
// the blocks. The adapter keeps no pointer to what was freed.
void FreeBlocks(VEK_ADAPTER_HANDLE handle) {
    // Only memory is released here. Callers shut down the admin queue beforehand, because its
    // state lives in the tosk_hw inside this block.
    VEK_TOSK_ADAPTER_INTERFACE* block = ToskPrivate(handle);
    if (block == nullptr) return;
    VEK_FREE(block->switch_elements);
    VEK_FREE(block->tx_control);
    VEK_FREE(block->rx_control);
    // The hardware record is reachable only through the device, so it goes first. Its pointer is
    // null when AllocateBlocks failed between the two allocations.
    if (block->protocol_engine != nullptr) {
        INIT_MSG("Freeing PE SC structure\n");
        auto* engine = static_cast<toskiw_sc_dev*>(block->protocol_engine);
        VEK_FREE(engine->hw);
        VEK_FREE(engine);
    }
    INIT_MSG("Freeing Adapter Interface\n");
    VEK_FREE(block);
    handle->FamilyPrivate = nullptr;
}

// The admin queue is shut down first, while the registers are still mapped and tosk_hw still
// exists; then the windows go, then the memory. The shutdown's own result is dropped so that the
// caller gets the error that stopped the opening.
VEK_STATUS FailOpen(VEK_ADAPTER_HANDLE handle, VEK_STATUS status) {
    const VEK_TOSK_ADAPTER_INTERFACE* block = ToskPrivate(handle);
    if (block != nullptr && block->aq_initialized) (void)_VekToskShutdownAdminQ(handle);
    UnmapWindows(handle);
    FreeBlocks(handle);
    return status;
}

// The protocol-engine device (zero-filled until its driver initialises it)
// points at its hardware record, whose second word is the adapter.
VEK_STATUS AllocateBlocks(VEK_ADAPTER_HANDLE handle) {
    // Nothing is freed here on failure. Each block is attached to the handle, or to its parent, as
    // soon as it is zeroed, so FailOpen finds whatever was obtained. A new allocation must be
    // attached the same way or a later failure leaks it.
    auto* block = static_cast<VEK_TOSK_ADAPTER_INTERFACE*>(VEK_ALLOCATE(sizeof(VEK_TOSK_ADAPTER_INTERFACE)));
    if (block == nullptr) {
        INIT_MSG("Failed to allocate adapter interface\n");
        return kNoMemory;
    }
    // The zero fill matters beyond tidiness: FreeBlocks and FailOpen read the pointers and
    // aq_initialized to learn how far the opening got.
    std::memset(block, 0, sizeof(*block));
    handle->FamilyPrivate = block;
    auto* engine = static_cast<toskiw_sc_dev*>(VEK_ALLOCATE(sizeof(toskiw_sc_dev)));
    if (engine == nullptr) {
        INIT_MSG("Failed to allocate RDMA SC interface\n");
        return kNoMemory;
    }
    std::memset(engine, 0, sizeof(*engine));
    block->protocol_engine = engine;
    auto* hardware = static_cast<toskiw_hw*>(VEK_ALLOCATE(sizeof(toskiw_hw)));
    if (hardware == nullptr) {
        INIT_MSG("Failed to allocate RDMA SC (HW part) interface\n");
        return kNoMemory;
    }
    std::memset(hardware, 0, sizeof(*hardware));
    hardware->back = handle;
    engine->hw = hardware;
    return VEK_SUCCESS;
}

// Optional: without the resource or the mapping, SecondWindow is simply not set and the opening
// continues.
void MapMsix(VEK_ADAPTER_HANDLE handle, VEK_DEVICE* device) {
    const uint64_t physical = VekGetDeviceResourceAddress(device, kMsixBar, VEK_RESOURCE_TYPE_MEMORY);
    if (physical == 0) return;
    void* mapped = nullptr;
    uint32_t size = _VekToskGetMsixMemorySize(handle);
    if (VekMmapAddress(&mapped, physical, &size) == VEK_SUCCESS && mapped != nullptr) {
        handle->SecondWindow = static_cast<volatile uint8_t*>(mapped);
        handle->SecondWindowPhysical = physical;
    }
}

// Register access: the mapped window, none at all, or the configuration-
// space window when the BAR cannot be mapped.
VEK_STATUS SetUpRegisterAccess(VEK_ADAPTER_HANDLE handle, VEK_DEVICE* device) {
    // When access through configuration space is forced, the BAR is not mapped at all, so
    // RegisterSet is not set here and the MSI-X window is not tried.
    if ((handle->InitFlags & TOSK_INIT_CSR_VIA_CONFIG) != 0) {
        INIT_MSG("Access to the CSR via PCI Configuration Space I/O is forced\n");
        _VekToskInitAdapterFunctions(handle, handle->InitFlags);
    } else {
        volatile uint8_t* address = nullptr;
        uint64_t physical = 0;
        (void)_VekToskGetMemoryAddress(handle, device, &address, &physical);
        // A null address is accepted when the flags say registers are not to be used. Both cases
        // return here and so skip the PCI CSR check below, which concerns only access through
        // configuration space.
        if (address != nullptr || NoRegisters(handle)) {
            _VekToskInitAdapterFunctions(handle, handle->InitFlags);
            INIT_MSG("Hardware physical address: 0x%08x'%08x\n", High(handle->RegisterSetPhysical),
                     Low(handle->RegisterSetPhysical));
            MapMsix(handle, device);
            return VEK_SUCCESS;
        }
        INIT_MSG("Device could not get mapped memory address, we switch to PCI Configuration Space I/O mode\n");
        // The fallback is recorded in the handle because others act on it: the operation set-up on
        // the next line is given the flags, and _VekToskReleaseAdapter destroys the CSR window's
        // mutex when this bit is set.
        handle->InitFlags |= TOSK_INIT_CSR_VIA_CONFIG;
        _VekToskInitAdapterFunctions(handle, handle->InitFlags);
    }
    // In driverless mode the lack of CSR access is tolerated, since StartThroughBaseDriver puts
    // its questions to the base driver.
    if (!VekIsPciCsrSupported(handle)) {
        INIT_MSG("PCI CSR access not supported\n");
        if (!VekIsDriverlessMode()) return kUnsupported;
    }
    return VEK_SUCCESS;
}

// Has to run after SetUpRegisterAccess, because hw_addr is a copy of the mapped address, and
// before tosk_init_shared_code, which is handed this record.
void FillHardware(VEK_ADAPTER_HANDLE handle, const VEK_DEVICE_LOCATION& location) {
    tosk_hw& hw = ToskPrivate(handle)->hw;
    hw.hw_addr = handle->RegisterSet;
    hw.back = handle;
    // A new adapter counts as stopped. With 0 here _VekToskStartAdapter would return success
    // without starting the queues.
    hw.adapter_stopped = 1;
    hw.vendor_id = handle->VendorId;
    hw.device_id = handle->DeviceId;
    hw.subsystem_vendor_id = handle->SubsystemVendorId;
    hw.subsystem_device_id = handle->SubsystemId;
    hw.revision_id = handle->RevisionId;
    // DeviceFunction carries the device in its low five bits and the function above them: 0x43
    // gives device 3, function 2.
    hw.bus.device = static_cast<uint16_t>(location.DeviceFunction & 0x1Fu);
    hw.bus.func = static_cast<uint16_t>(location.DeviceFunction >> 5);
    hw.get_link_info = 1;
    hw.debug_mask = 0xFFFFFFFFu;
    hw.aq.num_asq_entries = hw.aq.num_arq_entries = kRingEntries;
    hw.aq.asq_buf_size = hw.aq.arq_buf_size = kBufferSize;
    ToskPrivate(handle)->aq_initialized = 0;
}

// The results of the first two calls are ignored; only the mapping and identification decide
// whether the opening fails.
VEK_STATUS SetUpFlash(VEK_ADAPTER_HANDLE handle) {
    (void)_VekToskStoreFlashAddress(handle);
    (void)_VekToskSetupSerialFlashAccess(handle);
    const VEK_STATUS status = _VekToskMapAndIdFlash(handle);
    if (status != VEK_SUCCESS) INIT_MSG("ERROR: Flash init/mapping failed.\n");
    return status;
}

// One capability list, asked again with the size the firmware wants when
// the first buffer does not do.
VEK_STATUS DiscoverCapabilities(VEK_ADAPTER_HANDLE handle, bool device) {
    tosk_hw* hw = ToskHw(handle);
    const uint16_t list = device ? TOSK_CAPS_DEVICE : TOSK_CAPS_FUNCTION;
    // From here the tools queue is held, so the code below must not return before the release near
    // the end; errors are gathered in status instead.
    VEK_STATUS status = _VekToskAcquireToolsAq(handle, TRUE);
    if (status != VEK_SUCCESS) return status;
    uint16_t size = kCapabilityBuffer;
    void* buffer = VEK_ALLOCATE(size);
    int32_t result = buffer != nullptr ? tosk_aq_discover_capabilities(hw, buffer, size, &size, list, nullptr)
                                       : TOSK_ERR_NO_MEMORY;
    // Any failure is retried once, not just a buffer that was too small. The call may have changed
    // size. If the first allocation failed, size is still 1536 and the same request is repeated; a
    // size of 0 leaves no buffer and ends as kNoMemory.
    if (result != TOSK_SUCCESS) {
        VEK_FREE(buffer);
        buffer = size != 0 ? VEK_ALLOCATE(size) : nullptr;
        result = buffer != nullptr ? tosk_aq_discover_capabilities(hw, buffer, size, &size, list, nullptr)
                                   : TOSK_ERR_NO_MEMORY;
    }
    // The critical error keeps a status of its own. kNoMemory is reported only when the local
    // buffer could not be allocated; a no-memory result from the call itself, with a buffer in
    // hand, counts as a failed command.
    if (result == TOSK_ERR_ADMIN_QUEUE_CRITICAL_ERROR) status = VEK_TOSK_AQ_CRITICAL_ERROR;
    else if (result == TOSK_ERR_NO_MEMORY && buffer == nullptr) status = kNoMemory;
    else if (result != TOSK_SUCCESS) status = VEK_TOSK_AQ_COMMAND_FAILED;
    (void)_VekToskReleaseToolsAq(handle);
    VEK_FREE(buffer);
    return status;
}

VEK_STATUS StartAdminQueue(VEK_ADAPTER_HANDLE handle) {
    VEK_TOSK_ADAPTER_INTERFACE* block = ToskPrivate(handle);
    tosk_hw* hw = &block->hw;
    // Must precede the initialization, which is the step that can refuse the API version.
    if ((handle->InitFlags & TOSK_INIT_SKIP_API_CHECK) != 0) hw->aq.skip_api_check = 1;
    const VEK_STATUS status = VekInitializeAdminQ(handle, kRingEntries);
    // Printed before the status is looked at, so that a refused firmware version still shows up in
    // the output.
    PrintApiVersion(hw);
    if (status != VEK_SUCCESS) {
        const uint32_t flags = handle->InitFlags;
        // Two cases in which the adapter opens without an admin queue of its own: the tools queue
        // is in use elsewhere, or the flash programming mode is not 0. The capabilities are then
        // not read and the switch is not asked.
        if (status == VEK_TOSK_TOOLS_AQ_IN_USE || _VekToskGetFlashProgrammingMode(handle) != 0) return VEK_SUCCESS;
        // The flags are compared for equality: combined with any other request, the unsupported
        // version is an error again.
        if (status == VEK_TOSK_AQ_API_NOT_SUPPORTED && flags == TOSK_INIT_SKIP_API_CHECK) return VEK_SUCCESS;
        // A refused NVM stays refused: the caller must learn why it cannot go on.
        if (status != VEK_TOSK_AQ_API_NOT_SUPPORTED && flags == (TOSK_INIT_NVM | TOSK_INIT_FLASH) &&
            block->direct_access) {
            return VEK_SUCCESS;
        }
        return status;
    }
    // The opening turns each discovery failure into kUnsupported, whatever the status was;
    // _VekToskDiscoverCapabilities passes the status itself on.
    if (DiscoverCapabilities(handle, true) != VEK_SUCCESS) {
        INIT_MSG("Device Capability discovery failed\n");
        return kUnsupported;
    }
    if (DiscoverCapabilities(handle, false) != VEK_SUCCESS) {
        INIT_MSG("PF Capability discovery failed\n");
        return kUnsupported;
    }
    // The switch configuration is read only over the adapter's own running queue with the firmware
    // in normal operation. An opening through the tools queue therefore ends here with
    // capabilities alone, and the SEIDs in the block stay 0.
    if (!block->aq_initialized || hw->aq.use_tools_aq || _VekToskIsFirmwareInRecoveryMode(handle)) return VEK_SUCCESS;
    // A Flex10 board whose alternate-RAM configuration is still open has it
    // closed first; the switch configuration follows from it.
    const bool altram_board = hw->device_id == 0x1587 || hw->device_id == 0x1588;
    const tosk_hw_capabilities& caps = hw->dev_caps;
    if (altram_board && (caps.flex10_enable || caps.flex10_capable) && caps.flex10_mode == 1 &&
        (caps.flex10_status & 0x1u) != 0) {
        (void)_VekToskCloseAltRamConfiguration(handle);
        // The result of the close was ignored. What counts is the status bit in capabilities read
        // afresh: bit 0 still set means the configuration is still open.
        if (DiscoverCapabilities(handle, true) != VEK_SUCCESS) {
            INIT_MSG("Device Capability discovery failed after closing Alt RAM config\n");
            return kUnsupported;
        }
        if ((hw->dev_caps.flex10_status & 0x1u) != 0) {
            INIT_MSG("Closing AltRAM configuration failed.\n");
            return kUnsupported;
        }
    }
    // On the two alternate-RAM boards a failed read earns one close and one more try; on other
    // devices the first failure is final.
    VEK_STATUS switch_status = _VekToskGetSwitchConfiguration(handle);
    if (switch_status != VEK_SUCCESS && altram_board) {
        (void)_VekToskCloseAltRamConfiguration(handle);
        switch_status = _VekToskGetSwitchConfiguration(handle);
    }
    if (switch_status != VEK_SUCCESS) {
        INIT_MSG("Switch configuration discovery failed\n");
        return kUnsupported;
    }
    return VEK_SUCCESS;
}

// Driverless: what the admin queue would have told, asked of the base driver.
VEK_STATUS StartThroughBaseDriver(VEK_ADAPTER_HANDLE handle) {
    VEK_TOSK_ADAPTER_INTERFACE* block = ToskPrivate(handle);
    tosk_hw* hw = &block->hw;
    tosk_adminq_info& aq = hw->aq;
    // Fills the version fields in tosk_hw that the start of an admin queue would otherwise
    // provide. It comes before the feature flags are set, so that call already finds the versions
    // in place.
    if (tosk_aq_get_firmware_version(hw, &aq.fw_maj_ver, &aq.fw_min_ver, &aq.fw_build, &aq.api_maj_ver,
                                     &aq.api_min_ver, nullptr) != TOSK_SUCCESS) {
        INIT_MSG("Failed to fetch firmware version in base driver mode\n");
        return kUnsupported;
    }
    tosk_aq_set_feature_flags(hw);
    if (DiscoverCapabilities(handle, true) != VEK_SUCCESS) {
        INIT_MSG("Device Capability discovery in base driver mode failed\n");
        return kUnsupported;
    }
    if (DiscoverCapabilities(handle, false) != VEK_SUCCESS) {
        INIT_MSG("PF Capability discovery in base driver mode failed\n");
        return kUnsupported;
    }
    // The rest is needed only when the base driver owns the device. Otherwise the NVM, PF and port
    // values stay as the earlier steps of the opening left them.
    if (!handle->BaseDriverOwned) return VEK_SUCCESS;
    uint64_t value = 0;
    if (tosk_aq_debug_read_register(hw, kFlashStatus, &value, nullptr) != TOSK_SUCCESS) {
        INIT_MSG("Failed to read flash satus in base driver mode with secure boot\n");
        return kUnsupported;
    }
    // Bit 6 set means a programmed NVM: 0x40 gives mode 0, and a value with that bit clear gives
    // 1.
    hw->nvm.blank_nvm_mode = (value & 0x40u) == 0 ? 1 : 0;
    if (tosk_aq_debug_read_register(hw, kNvmGens, &value, nullptr) != TOSK_SUCCESS) {
        INIT_MSG("Failed to read shadow RAM size in base driver mode with secure boot\n");
        return kUnsupported;
    }
    // Bits 5 to 7 are a power of two on top of 512: a field of 6 gives 512 << 6 = 0x8000, the same
    // size the opening assumes when it may not read registers.
    hw->nvm.sr_size = 512u << ((value >> 5) & 7u);
    hw->nvm.timeout = 18000;
    block->direct_access = 0;
    // Needed before the next read, because the port number registers lie four bytes apart, one per
    // PF: PF 2 reads TOSK_PORT_NUMBER + 8.
    hw->pf_id = static_cast<uint8_t>(hw->bus.func & 0xFu);
    if (tosk_aq_debug_read_register(hw, TOSK_PORT_NUMBER + 4u * hw->pf_id, &value, nullptr) != TOSK_SUCCESS) {
        INIT_MSG("Failed to read port number in base driver mode with secure boot\n");
        return kUnsupported;
    }
    hw->port = static_cast<uint8_t>(value & 0x3u);
    return VEK_SUCCESS;
}

// The second generation learns its flash size from the firmware and maps the
// window again at that size.
void ResizeSecondGenerationFlash(VEK_ADAPTER_HANDLE handle) {
    uint32_t size = 0;
    // Without an answer from the firmware the present mapping and size are kept.
    if (_VekToskAqDiscoverFlashSize(handle, &size) != VEK_SUCCESS) return;
    VEK_FLASH_INFO& flash = handle->FlashInfo;
    VekMaskedDebugPrint(0x80200u, "Flash size updated to: 0x%X.\n", size);
    // The old window is released before the size is overwritten, since it has to be unmapped with
    // the size it was mapped with.
    if (flash.MappedFlashAddress != nullptr) {
        VekUnmapAddress(flash.MappedFlashAddress, flash.FlashPhysicalAddress, flash.FlashSize);
        flash.MappedFlashAddress = nullptr;
    }
    flash.FlashSize = flash.FlashChipSize = size;
    // Nothing is returned to the opening, so a failed second mapping does not stop it; only the
    // absence of the message shows it.
    if (_VekToskMapAndIdFlash(handle) == VEK_SUCCESS) {
        VekMaskedDebugPrint(0x80200u, "%s: Flash was re-mapped.\n", __func__);
    }
}

// The transmit and receive structures need queues of this PF; without them
// the adapter opens for everything else.
VEK_STATUS SetUpQueues(VEK_ADAPTER_HANDLE handle) {
    VEK_TOSK_ADAPTER_INTERFACE* block = ToskPrivate(handle);
    tosk_hw* hw = &block->hw;
    // The call is made for what it stores, handle->MaximumPacketSize; the local value is not used.
    // It comes before the queue checks, so openings without queues get the limit too.
    uint32_t packet = 0;
    (void)_VekToskCalculateMaxPacketSize(handle, &packet);
    const uint32_t allocation = tosk_rd32(hw, kQueueAllocation);
    if ((allocation & 0x80000000u) == 0) {
        // Dropping the flag is what keeps the rest consistent: start, stop and release test it and
        // leave the queues alone when it is clear.
        handle->InitFlags &= ~TOSK_INIT_FULL;
        INIT_MSG("ERROR: Queues were not allocated for this PF, disable Tx/Rx init\n");
        return VEK_SUCCESS;
    }
    if ((handle->InitFlags & TOSK_INIT_FULL) == 0) return VEK_SUCCESS;
    INIT_MSG("Read TOSK_PFLAN_QALLOC 0x%x\n", allocation);
    block->first_queue = allocation & 0x7FFu;
    // The firmware's own count is preferred. Otherwise it is last minus first plus one: 0x807F0040
    // names queues 64 to 127, that is 127 - 64 + 1 = 64 of each kind.
    if (hw->func_caps.num_tx_qp != 0) {
        block->tx_queue_count = hw->func_caps.num_tx_qp;
        block->rx_queue_count = hw->func_caps.num_rx_qp;
    } else {
        block->tx_queue_count = block->rx_queue_count = ((allocation >> 16) & 0x7FFu) - (allocation & 0x7FFu) + 1;
    }
    INIT_MSG("Queue Counts: Tx = %d, Rx = %d\n", static_cast<int>(block->tx_queue_count),
             static_cast<int>(block->rx_queue_count));
    // Both allocations are made before either is checked. If just one succeeds, it is already in
    // the block and FailOpen releases it.
    block->tx_control = VEK_ALLOCATE(sizeof(VEK_TOSK_TX_CONTROL) * block->tx_queue_count);
    block->rx_control = VEK_ALLOCATE(sizeof(VEK_TOSK_RX_CONTROL) * block->rx_queue_count);
    if (block->tx_control == nullptr || block->rx_control == nullptr) {
        INIT_MSG("ERROR: allocating memory for Tx/Rx control structures\n");
        return kNoMemory;
    }
    std::memset(block->tx_control, 0, sizeof(VEK_TOSK_TX_CONTROL) * block->tx_queue_count);
    std::memset(block->rx_control, 0, sizeof(VEK_TOSK_RX_CONTROL) * block->rx_queue_count);
    block->filter_control = {};
    block->filter_control.enable_ethtype = 1;
    block->filter_control.enable_macvlan = 1;
    // From here on failures are logged or ignored, not returned: the adapter opens even if the
    // filters or the later defaults could not be set.
    if (tosk_set_filter_control(hw, &block->filter_control) != TOSK_SUCCESS) {
        INIT_MSG("ERROR: setting up filter control\n");
    }
    (void)_VekToskInitOffloadCapabilities(handle);
    // _VekToskInitOffloadCapabilities has just stored 0x09E120DD, in which both 0x2000 and 0x10000
    // are set, so the segmentation and time-sync defaults are applied. The order matters, as the
    // mask must be in place before it is tested.
    if ((handle->OffloadCapabilities & 0x2000u) != 0) (void)VekSetDefaultTsoMss(handle);
    if ((handle->OffloadCapabilities & 0x10000u) != 0) (void)_VekToskSetTimesyncDefaults(handle);
    (void)_VekToskSetDefaultLinkSettings(handle, &handle->LinkSettings);  // statistics and receive filters
    if ((handle->OffloadCapabilities & 0x200u) != 0) block->second_mac_loopback_register = 1;
    // Read, modify and write back, so that only bit 13 is cleared and the other bits keep their
    // setting.
    tosk_wr32(hw, kInterruptControl, tosk_rd32(hw, kInterruptControl) & ~(1u << 13));
    // Bits 2 to 12 hold the number, from which the port is taken off: a register value of 0x204 on
    // port 1 gives 0x81 - 1 = 128.
    block->interrupt_base = ((tosk_rd32(hw, kInterruptBase) >> 2) & 0x7FFu) - hw->port;
    // The command is the last part of the condition, so it is sent only to the second generation
    // and only for a promiscuous opening.
    if (handle->MacType == VEK_MAC_TOSK_SDM_PF && (handle->InitFlags & TOSK_INIT_PROMISCUOUS) != 0 &&
        tosk_aq_stop_lldp(hw, true, false, nullptr) != TOSK_SUCCESS) {
        INIT_MSG("ERROR: disable LLDP agent failed\n");
    }
    return VEK_SUCCESS;
}

}  // namespace

extern "C" {

// Reads the device list and then the function list, as the opening does. If the first fails, the
// second is not asked and the function's earlier record stays.
VEK_STATUS _VekToskDiscoverCapabilities(VEK_ADAPTER_HANDLE handle) {
    if (ToskHw(handle) == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    const VEK_STATUS status = DiscoverCapabilities(handle, true);
    return status != VEK_SUCCESS ? status : DiscoverCapabilities(handle, false);
}

// On failure the handle and both outputs get a null address and 0, so a caller may test the
// pointer instead of the status, as SetUpRegisterAccess does. The handle is updated even when both
// outputs are null.
VEK_STATUS _VekToskGetMemoryAddress(VEK_ADAPTER_HANDLE handle, VEK_DEVICE* device, volatile uint8_t** address,
                                    uint64_t* physical) {
    if (!VEK_HANDLE_VALID(handle) || device == nullptr) return VEK_INVALID_PARAMETER;
    const uint64_t base = VekGetDeviceResourceAddress(device, 0, VEK_RESOURCE_TYPE_MEMORY);
    void* mapped = nullptr;
    // UnmapWindows releases the register window with this same constant; the two have to agree.
    uint32_t size = TOSK_REGISTER_WINDOW;
    const VEK_STATUS status = base != 0 ? VekMmapAddress(&mapped, base, &size) : VEK_MEMORY_NOT_MAPPED;
    if (status != VEK_SUCCESS) mapped = nullptr;
    handle->RegisterSet = static_cast<volatile uint8_t*>(mapped);
    handle->RegisterSetPhysical = mapped != nullptr ? base : 0;
    VekMaskedDebugPrint(VEK_DEBUG_INITIALIZATION, "%s: PhysicalAddress=0x%p (0x%p), VirtualAddress=0x%p\n", __func__,
                        reinterpret_cast<void*>(base), reinterpret_cast<void*>(handle->RegisterSetPhysical), mapped);
    if (address != nullptr) *address = handle->RegisterSet;
    if (physical != nullptr) *physical = handle->RegisterSetPhysical;
    return status;
}

// The order is fixed by what each step needs: blocks, register access, tosk_hw, shared code,
// flash, then the admin queue or the base driver, and last the transmit and receive structures.
// From AllocateBlocks on, each failure must leave through FailOpen, which undoes whatever has been
// done so far.
VEK_STATUS _VekToskInitializeAdapter(VEK_DEVICE_LOCATION location, VEK_DEVICE* device, VEK_ADAPTER_HANDLE* handle_out,
                                     uint32_t init_flags) {
    VekMaskedDebugPrint(0x10200u, "Entering %s: PF%d\n", __func__, static_cast<int>(location.DeviceFunction >> 5));
    VEK_ADAPTER_HANDLE handle = handle_out != nullptr ? VekGetAdapterStructure(*handle_out) : nullptr;
    if (handle == nullptr || !VEK_HANDLE_VALID(handle)) {
        INIT_MSG("Invalid adapter handle\n");
        return VEK_INVALID_ADAPTER_HANDLE;
    }
    // For this device the flags above bit 7 are dropped before any of them is tested, so such a
    // request has no effect on it.
    if (handle->DeviceId == 0x37CD) init_flags &= 0xFFu;
    // Nothing has been allocated yet, so this return needs no FailOpen.
    if ((init_flags & TOSK_INIT_RETURN_AT_ONCE) != 0) return 1;

    VEK_STATUS status = AllocateBlocks(handle);
    if (status != VEK_SUCCESS) return FailOpen(handle, status);
    VEK_TOSK_ADAPTER_INTERFACE* block = ToskPrivate(handle);
    tosk_hw* hw = &block->hw;

    if ((init_flags & TOSK_INIT_ENABLE_PCI) != 0) (void)VekEnablePciDeviceAccess(&location, TRUE);
    // NVM and flash access come as a pair: asking for one switches on both. The equality test in
    // StartAdminQueue relies on it.
    if ((init_flags & (TOSK_INIT_NVM | TOSK_INIT_FLASH)) != 0) init_flags |= TOSK_INIT_NVM | TOSK_INIT_FLASH;
    // Stored this early because the helpers read the flags from the handle. After this the
    // handle's copy is the valid one: SetUpRegisterAccess may add a bit and SetUpQueues may clear
    // one, while the parameter stays as it is.
    handle->InitFlags = init_flags;

    handle->MacType = _VekToskMacCodeOf(handle->VendorId, handle->DeviceId);
    if (handle->MacType == 0) {
        INIT_MSG("Mac not supported\n");
        return FailOpen(handle, kUnsupported);
    }
    // The second generation (its SPI flash controller, sideband registers).
    if (handle->MacType == VEK_MAC_TOSK_SDM_PF) handle->Tosk.SecondGeneration = 1;

    status = SetUpRegisterAccess(handle, device);
    if (status != VEK_SUCCESS) return FailOpen(handle, status);

    FillHardware(handle, location);
    // Choosing the tools queue has a consequence later: StartAdminQueue stops after the
    // capabilities and does not read the switch configuration.
    if ((handle->InitFlags & (TOSK_INIT_NVM | TOSK_INIT_FLASH)) != 0 &&
        (handle->InitFlags & TOSK_INIT_KEEP_PF_AQ) == 0) {
        INIT_MSG("Switch to Tools AQ for EEPROM/NVM access\n");
        hw->aq.use_tools_aq = 1;
    }
    // Only an unsupported device ends the opening here. Other results are let through, and the
    // later steps decide.
    if (tosk_init_shared_code(hw) == TOSK_ERR_DEVICE_NOT_SUPPORTED) {
        INIT_MSG("Device not supported by SharedCode.\n");
        return FailOpen(handle, kUnsupported);
    }
    block->direct_access = static_cast<uint8_t>(tosk_rd32(hw, kDirectAccess) & 0x1u);
    // With no registers to read, fixed NVM values take the place of what the hardware would have
    // told. StartThroughBaseDriver replaces them with values read by the firmware when the base
    // driver owns the device.
    if (NoRegisters(handle)) {
        hw->nvm.sr_size = 0x8000;
        hw->nvm.timeout = 18000;
        hw->nvm.blank_nvm_mode = 0;
        block->direct_access = 0;
    }

    // The operations were first chosen before tosk_hw was filled. They are chosen again here, and
    // once more after the flash is set up, so that the choice can rest on what those steps stored.
    _VekToskInitAdapterFunctions(handle, handle->InitFlags);
    if ((handle->InitFlags & TOSK_INIT_FLASH) != 0) {
        status = SetUpFlash(handle);
        if (status != VEK_SUCCESS) return FailOpen(handle, status);
        _VekToskInitAdapterFunctions(handle, handle->InitFlags);
    }
    // Only a full opening is refused in recovery mode. One that asks for less, such as NVM and
    // flash access, goes on.
    if ((handle->InitFlags & TOSK_INIT_FULL) != 0 && _VekToskIsFirmwareInRecoveryMode(handle)) {
        return FailOpen(handle, kRecoveryMode);
    }

    // The driverless path reaches neither StartAdminQueue nor SetUpQueues, so the block's transmit
    // and receive control structures stay null.
    if (VekIsDriverlessMode()) {
        status = StartThroughBaseDriver(handle);
        if (status != VEK_SUCCESS) return FailOpen(handle, status);
    } else {
        if ((handle->InitFlags & TOSK_INIT_ANY_QUEUE) != 0) {
            status = StartAdminQueue(handle);
            if (status != VEK_SUCCESS) {
                INIT_MSG("ERROR: Failed to initialized AQ or get capabilities.\n");
                return FailOpen(handle, status);
            }
        }
        // Comes after the admin queue start because the flash size is asked of the firmware
        // through that queue.
        if ((handle->InitFlags & TOSK_INIT_FLASH) != 0 && handle->MacType == VEK_MAC_TOSK_SDM_PF &&
            _VekToskGetFlashProgrammingMode(handle) == 0) {
            ResizeSecondGenerationFlash(handle);
        }
        status = SetUpQueues(handle);
        if (status != VEK_SUCCESS) {
            INIT_MSG("ERROR: Failed to initialized Tx/Rx structures.\n");
            return FailOpen(handle, status);
        }
    }
    // Not every board carries an external PHY: the opening goes on without one.
    if (_VekToskFillExternalPhyInfo(handle) != VEK_SUCCESS) {
        INIT_MSG("Warning: Unable to retrieve external PHY information.\n");
    }
    return VEK_SUCCESS;
}

VEK_STATUS _VekToskStartAdapter(VEK_ADAPTER_HANDLE handle) {
    VekMaskedDebugPrint(VEK_DEBUG_SDK_TRACE, "Entering %s\n", __func__);
    tosk_hw* hw = ToskHw(handle);
    if (hw == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    // Starting a running adapter is a success without effect. Without TOSK_INIT_FULL there are no
    // queues to start, and only the flag changes.
    if (!hw->adapter_stopped) return VEK_SUCCESS;
    if ((handle->InitFlags & TOSK_INIT_FULL) != 0) {
        // A start that fails leaves the port stopped.
        const VEK_STATUS status = ToskStartQueues(handle);
        if (status != VEK_SUCCESS) return status;
    }
    hw->adapter_stopped = 0;
    return VEK_SUCCESS;
}

VEK_STATUS _VekToskStopAdapter(VEK_ADAPTER_HANDLE handle) {
    VekMaskedDebugPrint(VEK_DEBUG_SDK_TRACE, "Entering %s\n", __func__);
    tosk_hw* hw = ToskHw(handle);
    if (hw == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    const VEK_STATUS status = (handle->InitFlags & TOSK_INIT_FULL) != 0 ? ToskStopQueues(handle) : VEK_SUCCESS;
    // Set even if the queues did not stop cleanly, so that a later start tries again; the caller
    // still gets the failure.
    hw->adapter_stopped = 1;
    return status;
}

VEK_STATUS _VekToskReleaseAdapter(VEK_ADAPTER_HANDLE handle) {
    VekMaskedDebugPrint(VEK_DEBUG_SDK_TRACE, "Entering %s\n", __func__);
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    VEK_TOSK_ADAPTER_INTERFACE* block = ToskPrivate(handle);
    // After a failed opening or an earlier release the block is gone, which makes a repeated call
    // succeed and keeps it from destroying the mutex a second time.
    if (block == nullptr) return VEK_SUCCESS;
    // The order matters: the link reset and the stop work on live hardware, and the queues' memory
    // may go only after the stop. The admin queue is shut down after that but before its registers
    // are unmapped.
    if ((handle->InitFlags & TOSK_INIT_FULL) != 0) {
        if (!block->hw.is_fpga) ToskResetLinkForRelease(handle);
        VekMaskedDebugPrint(0x400u, "Stopping adapter\n");
        (void)VekStopAdapter(handle);
        ToskFreeQueues(handle);
    }
    VEK_FREE(block->switch_elements);
    // Cleared because FreeBlocks frees the same member again; a stale pointer would be freed
    // twice.
    block->switch_elements = nullptr;
    if (block->aq_initialized) {
        INIT_MSG("Shutting down AQ\n");
        (void)VekShutdownAdminQ(handle);
    }
    UnmapWindows(handle);
    FreeBlocks(handle);
    // Last, since register access through configuration space may be needed up to the queue's
    // shutdown. The flag is still readable because it lives in the handle, not in the freed block.
    if ((handle->InitFlags & TOSK_INIT_CSR_VIA_CONFIG) != 0) VekDestroyMutex(&handle->CsrWindow.Mutex);
    return VEK_SUCCESS;
}

VEK_STATUS _VekToskTestRegisterAccess(VEK_ADAPTER_HANDLE handle) {
    VekMaskedDebugPrint(VEK_DEBUG_SDK_TRACE, "Entering %s\n", __func__);
    uint32_t value = 0;
    // All ones is what a PCI read yields when the device does not answer, for instance during a
    // reset. Up to eleven reads are made after waits of 0, 10, 40, 90 and so on up to 1000 ms,
    // 3850 ms in total. A failing read call ends the loop at once with its own status.
    for (uint32_t i = 0; i <= 10; ++i) {
        VekDelayMilliseconds(10 * i * i);
        const VEK_STATUS status = VekReadMacRegister32(handle, GLGEN_RSTAT, &value);
        if (status != VEK_SUCCESS || value != 0xFFFFFFFFu) return status;
    }
    INIT_MSG("Cannot access to registers - the read register value is 0x%X\n", value);
    return kRegistersUnreachable;
}

VEK_STATUS _VekToskGetSwitchConfiguration(VEK_ADAPTER_HANDLE handle) {
    VEK_TOSK_ADAPTER_INTERFACE* block = ToskPrivate(handle);
    if (block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    tosk_hw* hw = &block->hw;
    uint8_t reply[kSwitchBuffer] = {};
    uint16_t next = 0;
    // Reset before the request, so that a failed or shorter reply does not leave an earlier result
    // standing.
    block->veb_found = 0;
    const int32_t status = tosk_aq_get_switch_config(hw, reply, sizeof(reply), &next, nullptr);
    if (status != TOSK_SUCCESS) {
        INIT_MSG("%s: get switch config failed %d aq_err=%x\n", __func__, status, hw->aq.asq_last_status);
        return VEK_TOSK_AQ_COMMAND_FAILED;
    }
    uint16_t reported = 0, total = 0;
    // The header starts with two 16-bit counts. They are copied out bytewise because the reply is
    // a plain byte array with no promise of alignment; the total is only logged.
    std::memcpy(&reported, reply, 2);
    std::memcpy(&total, reply + 2, 2);
    INIT_MSG("%s: header: %d reported %d total\n", __func__, reported, total);
    // The reply holds at most as many elements as fit behind its header.
    constexpr uint16_t kMostElements = kSwitchBuffer / 16 - 1;
    // With 512 bytes the limit is 512 / 16 - 1 = 31. A reported count of 40 is cut to 31, so the
    // last element read covers bytes 496 to 511 and the loop stays inside the reply.
    const uint16_t elements = reported < kMostElements ? reported : kMostElements;
    // The function can run more than once per opening, so the previous copy is released first. The
    // new one holds the header and the elements. If it cannot be allocated the pointer stays null
    // and the SEIDs are still taken, since the loop reads the local reply.
    VEK_FREE(block->switch_elements);
    block->switch_elements = VEK_ALLOCATE((elements + 1u) * 16u);
    if (block->switch_elements != nullptr) std::memcpy(block->switch_elements, reply, (elements + 1u) * 16u);
    VEK_STATUS result = VEK_SUCCESS;
    for (uint16_t i = 0; i < elements; ++i) {
        // The added one steps over the header. Byte 0 is the element type, bytes 2 and 3 its SEID,
        // bytes 4 and 5 its uplink.
        const uint8_t* element = reply + 16 * (i + 1);
        uint16_t seid = 0, uplink = 0;
        std::memcpy(&seid, element + 2, 2);
        std::memcpy(&uplink, element + 4, 2);
        // The order of the elements counts. Type 2 takes its uplink as the main VSI, which a later
        // type 19 replaces with its own SEID, and type 17 uses the PF SEID known by then as its
        // uplink.
        switch (element[0]) {
        case 1: block->mac_seid = seid; break;
        case 2:
            block->pf_seid = seid;
            block->main_vsi_seid = uplink;
            INIT_MSG("%s pf_seid=%d main_vsi_seid=%d\n", __func__, seid, uplink);
            break;
        case 17:
            block->veb_seid = seid;
            block->veb_uplink_seid = static_cast<uint16_t>(block->pf_seid);
            block->veb_found = 1;
            break;
        case 19:
            block->main_vsi_seid = seid;
            block->main_vsi.seid = seid;
            // The query identifies the VSI by the SEID set just above. If it fails the loop still
            // handles the remaining elements, but the function reports the failure and
            // StartAdminQueue treats the configuration as not read.
            if (tosk_aq_get_vsi_params(hw, &block->main_vsi, nullptr) != TOSK_SUCCESS) {
                INIT_MSG("%s: get switch config failed %d aq_err=%x\n", __func__, status, hw->aq.asq_last_status);
                result = VEK_TOSK_AQ_COMMAND_FAILED;
            }
            block->main_vsi.uplink_seid = uplink;
            break;
        default: break;
        }
    }
    return result;
}

// ---- Adapter operations with fixed or simple answers ----------------------------

uint32_t _VekToskGetAdapterFamily(VEK_ADAPTER_HANDLE) { return 5; }

uint32_t _VekToskGetMsixMemorySize(VEK_ADAPTER_HANDLE) { return 0x8000; }

uint32_t _VekToskGetFilterCount(VEK_ADAPTER_HANDLE, uint32_t) { return 0; }

uint32_t _VekToskGetAdapterMsiXInterruptMask(VEK_ADAPTER_HANDLE) { return 0xFFFFFFFFu; }

VEK_STATUS _VekToskEnableEth2FilterRx(VEK_ADAPTER_HANDLE, uint8_t, uint8_t, uint16_t, BOOLEAN) {
    return VEK_NOT_IMPLEMENTED;
}

VEK_STATUS _VekToskSetHwDcbArbiterConfiguration(VEK_ADAPTER_HANDLE, BOOLEAN, void*) { return VEK_NOT_IMPLEMENTED; }

// No lock is taken here or in the release below; both report success so that callers which bracket
// their access with the pair can proceed.
VEK_STATUS _VekToskFakeAcquirePhyFlashOwnership(VEK_ADAPTER_HANDLE) { return VEK_SUCCESS; }

VEK_STATUS _VekToskFakeReleasePhyFlashOwnership(VEK_ADAPTER_HANDLE) { return VEK_SUCCESS; }

BOOLEAN _VekToskIsControlQSupported(VEK_ADAPTER_HANDLE, uint32_t queue_type) { return queue_type == 1 ? TRUE : FALSE; }

// The output byte is not written, so callers must go by the status.
VEK_STATUS _VekToskCheckOverheating(VEK_ADAPTER_HANDLE, uint8_t*) {
    VekMaskedDebugPrint(VEK_DEBUG_SDK_TRACE, "Entering %s\n", __func__);
    return VEK_RESOURCE_UNAVAILABLE;
}

BOOLEAN _VekToskIsRscCapable(VEK_ADAPTER_HANDLE) { return FALSE; }

VEK_STATUS _VekToskInitOffloadCapabilities(VEK_ADAPTER_HANDLE handle) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    handle->OffloadCapabilities = 0x09E120DDu;
    return VEK_SUCCESS;
}

// 0 is also the answer when there is no private block, so it does not prove that the adapter is PF
// 0.
uint8_t _VekToskGetPfId(VEK_ADAPTER_HANDLE handle) {
    const tosk_hw* hw = ToskHw(handle);
    return hw != nullptr ? hw->pf_id : 0;
}

uint32_t _VekToskGetLanPort(VEK_ADAPTER_HANDLE handle) {
    return VekReadMacRegister32Value(handle, TOSK_PORT_NUMBER) & 0x3u;
}

// A valid handle can still give null: without a mapped register window both the address and the
// physical address are empty.
void* _VekToskGetRegisterSetAddress(VEK_ADAPTER_HANDLE handle, uint64_t* physical) {
    if (!VEK_HANDLE_VALID(handle)) return nullptr;
    if (physical != nullptr) *physical = handle->RegisterSetPhysical;
    return const_cast<uint8_t*>(handle->RegisterSet);
}

VEK_STATUS _VekToskGetLinkSettings(VEK_ADAPTER_HANDLE handle, void* link_settings) {
    if (link_settings == nullptr) return 1;
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    // The destination is untyped and its size is not checked; it must have room for the handle's
    // whole LinkSettings structure.
    std::memcpy(link_settings, &handle->LinkSettings, sizeof(handle->LinkSettings));
    return VEK_SUCCESS;
}

VEK_STATUS _VekToskCalculateMaxPacketSize(VEK_ADAPTER_HANDLE handle, uint32_t* size) {
    if (!VEK_HANDLE_VALID(handle) || size == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    constexpr uint32_t kLargestFrame = 9728;
    const uint32_t contiguous = VekGetMaximumContiguousAllocationSize();
    const uint32_t limit = contiguous < kLargestFrame ? contiguous : kLargestFrame;
    // The register's upper half is the frame size, from which 4 bytes are taken: 1522 gives 1518.
    // Below 4 the result is 0 instead of wrapping to a huge number. The smaller of this and the
    // limit from 9728 and the largest contiguous allocation is kept.
    const uint32_t frame = VekReadMacRegister32Value(handle, 0x1E2140) >> 16;
    const uint32_t payload = frame >= 4 ? frame - 4 : 0;
    handle->MaximumPacketSize = payload < limit ? payload : limit;
    *size = handle->MaximumPacketSize;
    return VEK_SUCCESS;
}

VEK_STATUS _VekToskReadAdapterMacAddress(VEK_ADAPTER_HANDLE handle, uint8_t* mac_address) {
    tosk_hw* hw = ToskHw(handle);
    if (hw == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    if (mac_address == nullptr) return 1;
    // The arguments are checked before the tools queue is taken, and the result is kept in status
    // until after the release, so the queue is given back whether or not the address was read.
    const VEK_STATUS acquired = _VekToskAcquireToolsAq(handle, TRUE);
    if (acquired != VEK_SUCCESS) return acquired;
    const int32_t status = tosk_get_lan_mac_addr(hw, mac_address);
    (void)_VekToskReleaseToolsAq(handle);
    return status == TOSK_SUCCESS ? VEK_SUCCESS : 0xC86A2019u;
}

}  // extern "C"

#undef INIT_MSG
