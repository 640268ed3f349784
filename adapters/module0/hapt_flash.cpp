// Where an adapter's flash lies, how its chip is identified per MAC code,
// and the accessors that do not need a chip-level protocol: the I/O BAR's
// address/data ports, flash write enable, the register-set erase, the serial
// pins' request and grant, and the getters of the flash description.
#include <cstring>

#include "hapt_device.h"
#include "hapt_flash.h"
#include "hapt_i.h"
#include "hapt_nvm.h"
#include "hapt_slot_facts.h"
#include "shared/pelk_osdep.h"
#include "shared/pelk_type.h"
#include "vek_device.h"
#include "vek_flash.h"
#include "vek_os.h"
#include "vek_settings.h"

namespace {

using hapt::kFlashAccessTrace;
using hapt::kFlashEntryTrace;
constexpr VEK_DEBUG_PRINT_MASK kBusyTrace = 0x80000;

using hapt::CTRL;
using hapt::EECD;
using hapt::CTRL_EXT;
using hapt::FLA;
constexpr uint32_t FLA_Q401 = 0x1201C;
using hapt::FLOP;
constexpr uint32_t kFlashIdRegister = 0x12068;
constexpr uint32_t kFlashConfigQ320 = 0x5BBC;
constexpr uint32_t kFlashConfigQ410 = 0x5BFC;
// Covers bits 8 to 10 and bit 13, the same bits that ConfiguredByRegister turns into a size. If
// they are all clear, _VekHaptLocateFlash takes the part as having no flash.
constexpr uint32_t kFlashPresentMask = 0x2700;
// On parts whose configuration register announces the flash, it follows the registers in the same
// BAR at this distance.
constexpr uint64_t kFlashAfterRegisters = 0x20000;

using hapt::kEecdFlashWriteBits;
// The two settings share a field that ModifyRegister clears before it sets the new value, so they
// are not mixed. The register-set erase runs with the field cleared.
constexpr uint32_t kEecdFlashWritesEnabled = 2u << 4;
constexpr uint32_t kEecdFlashWritesDisabled = 1u << 4;
constexpr uint32_t kEecdNvmValid = 1u << 8;
constexpr uint32_t kEecdFlashFitted = 1u << 19;
constexpr uint32_t kFlaRequest = 1u << 4;
constexpr uint32_t kFlaGrant = 1u << 5;
constexpr uint32_t kFlaProtectedMode = 1u << 6;
constexpr uint32_t kFlaBusy = 1u << 30;
using hapt::kFlaErase;
// With 100 microseconds per poll this allows about one second for the grant.
constexpr uint32_t kGrantPolls = 10000;
// With 1 ms per poll this allows about 100 seconds for the erase.
constexpr uint32_t kErasePolls = 100000;

// Length of the temporary mapping used while the chip is identified; the final mapping is made
// once the size is known.
constexpr uint32_t kIdentifyWindow = 0x5555;
constexpr uint32_t kHubControllerWindow = 0xA0;
constexpr uint32_t k64K = 0x10000;
constexpr uint32_t k128K = 0x20000;
constexpr uint32_t k256K = 0x40000;
using hapt::kSectorBytes;
constexpr uint64_t kIoFlashOffset = 0x80000;
// Not read from a chip: this is the key under which the chip table is searched for the protected
// case.
constexpr uint16_t kProtectedQ401Row = 0xFAFA;
// Stands in the description as the flash ID of the hub parts, where no chip ID is read.
constexpr uint16_t kHubControllerId = 0xA086;
constexpr uint16_t kNoChip = 0xFFFF;

// Programming modes of the Q401 class (see _VekQ401GetFlashProgrammingMode).
using hapt::kModeProtected;
constexpr uint32_t kModeFirmwareValid = 1;
using hapt::kModeNoFlash;
constexpr uint32_t kModeFirmwareInvalid = 4;

// Read, modify and write of one register. Bits are cleared before others are set, so a bit named
// in both masks ends up set.
void ModifyRegister(VEK_ADAPTER_STRUCTURE* adapter, uint32_t offset, uint32_t clear, uint32_t set) {
    VekHaptWriteRegister(adapter, offset, (VekHaptReadRegister(adapter, offset) & ~clear) | set);
}

// The read status is dropped. The value starts at 0, so a read that delivers nothing yields 0.
uint16_t ReadWord(VEK_ADAPTER_STRUCTURE* adapter, uint32_t word) {
    uint16_t value = 0;
    (void)VekReadEeprom16(adapter, word, &value);
    return value;
}

using hapt::High;
using hapt::Low;

bool IsQ401Class(uint32_t code) { return code == VEK_MAC_HAPT_Q401 || code == VEK_MAC_HAPT_Q406; }
bool IsSarn(uint32_t code) { return code == VEK_MAC_HAPT_Q313 || code == VEK_MAC_HAPT_Q314; }

// Blanks the ID and the sizes but leaves the physical and mapped addresses alone.
void NoFlash(VEK_ADAPTER_STRUCTURE* adapter) {
    adapter->FlashInfo.FlashId = kNoChip;
    adapter->FlashInfo.ChipInformation.FlashId = kNoChip;
    adapter->FlashInfo.FlashSize = 0;
    adapter->FlashInfo.FlashChipSize = 0;
}

// The mapping status is dropped, so users of the window have to test MappedFlashAddress. The
// length goes in through a local copy because the call takes it by pointer.
void MapWindow(VEK_ADAPTER_STRUCTURE* adapter, uint32_t size) {
    uint32_t length = size;
    (void)VekMmapAddress(&adapter->FlashInfo.MappedFlashAddress, adapter->FlashInfo.FlashPhysicalAddress, &length);
}

// Does nothing without a mapping. Resetting the pointer matters because _VekHaptMapAndIdFlash
// takes a non-null one as a sign that its work is done. The size has to be the one given to
// MapWindow.
void UnmapWindow(VEK_ADAPTER_STRUCTURE* adapter, uint32_t size) {
    if (adapter->FlashInfo.MappedFlashAddress == nullptr) return;
    VekUnmapAddress(adapter->FlashInfo.MappedFlashAddress, adapter->FlashInfo.FlashPhysicalAddress, size);
    adapter->FlashInfo.MappedFlashAddress = nullptr;
}

// The chip as the part's configuration register sizes it (codes 64 and up):
// 64 KB << bits 10:8, less the 128 KB that bit 13 clear keeps from use.
uint32_t ConfiguredByRegister(VEK_ADAPTER_STRUCTURE* adapter) {
    const uint32_t value = VekHaptReadRegister(adapter, adapter->MacType == VEK_MAC_HAPT_Q320 ? kFlashConfigQ320
                                                                                        : kFlashConfigQ410);
    // A field value of 3 gives 512 KB; with bit 13 clear 384 KB remain. Sizes below 256 KB are not
    // reduced.
    uint32_t size = k64K << ((value >> 8) & 7);
    if (size >= k256K && (value & (1u << 13)) == 0) size -= k128K;
    return size;
}

// The size the adapter's configuration lets the flash have.
uint32_t ConfiguredSize(VEK_ADAPTER_STRUCTURE* adapter, uint32_t size) {
    const uint32_t code = adapter->MacType;
    // For these two codes the detected size is returned unchanged, so it never counts as too large
    // for the configuration.
    if (IsSarn(code)) return size;
    if (code <= VEK_MAC_HAPT_Q316_VF) return _VekHaptGetEepromFlashSize(adapter);
    return ConfiguredByRegister(adapter);
}

// The integrated hub: the controller's registers are the window; its
// region register delimits the LAN's part of the platform flash. Codes 57
// and 58 carry the controller inside the register set, where the shared code
// finds it, and size the region from its banks.
VEK_STATUS MapHubController(VEK_ADAPTER_STRUCTURE* adapter) {
    VEK_FLASH_INFO& flash = adapter->FlashInfo;
    VekMaskedDebugPrint(kFlashAccessTrace, "Flash Address: %08X'%08X\n", High(flash.FlashPhysicalAddress),
                        Low(flash.FlashPhysicalAddress));
    // Applies to both kinds of hub part, including the one whose controller is then reached
    // through the register set.
    if (flash.FlashPhysicalAddress == 0) return VEK_FLASH_DOES_NOT_EXIST;
    pelk_hw* hw = VekHaptHw(adapter);
    uint32_t size = 0;
    if (adapter->MacType == VEK_MAC_HAPT_HOB_HBY || adapter->MacType == VEK_MAC_HAPT_HOB_GEN5) {
        if (adapter->RegisterSet == nullptr) return VEK_FLASH_DOES_NOT_EXIST;
        flash.MappedFlashAddress =
            const_cast<uint8_t*>(adapter->RegisterSet + kVekHubControllerInRegisters);
        // The shared code works on the controller through its own pointer, so it is given the same
        // address.
        if (hw != nullptr) hw->flash_base = static_cast<volatile uint8_t*>(flash.MappedFlashAddress);
        // Bits 1 to 5 hold the number of banks less one. A field of 0x1F means 32 banks, and 32 *
        // 4096 bytes make 128 KB.
        const uint32_t banks = ((VekHaptReadRegister(adapter, kVekHubBankSizeRegister) >> 1) & 0x1F) + 1;
        size = banks * 1024 * 2 * 2;  // two banks of K words
    } else {
        VekMaskedDebugPrint(kFlashAccessTrace, "Mapping SOV8 Flash Controller\n");
        uint32_t length = kHubControllerWindow;
        const VEK_STATUS status = VekMmapAddress(&flash.MappedFlashAddress, flash.FlashPhysicalAddress, &length);
        if (status != VEK_SUCCESS) return status;
        if (hw != nullptr) hw->flash_base = static_cast<volatile uint8_t*>(flash.MappedFlashAddress);
        VekMaskedDebugPrint(kFlashAccessTrace, "SOV8 Flash Controller Registers Mapped to: %8.8x",
                            static_cast<uint32_t>(reinterpret_cast<uintptr_t>(flash.MappedFlashAddress)));
        VekMaskedDebugPrint(kFlashAccessTrace, "Reading flash size from SOV8 flash controller register 0\n");
        const uint32_t region = pelk_read_flash_reg32(adapter, static_cast<volatile uint8_t*>(flash.MappedFlashAddress), 0);
        const uint32_t first = region & 0x1FFF;
        const uint32_t last = (region >> 16) & 0x1FFF;
        // Both limits are sector numbers and the last one is included, so first 1 and last 2 make
        // two sectors. A last sector below the first means an empty region of size 0.
        size = last >= first ? (last - first + 1) * kSectorBytes : 0;
    }
    VekMaskedDebugPrint(kFlashAccessTrace, "Flash Size = 0x%08x\n", size);
    flash.FlashId = kHubControllerId;
    flash.ChipInformation.FlashId = kNoChip;
    flash.FlashChipSize = size;
    flash.FlashSize = size;
    return VEK_SUCCESS;
}

// The chip behind the window or the serial pins; ID and size land in the
// description.
void IdentifyChip(VEK_ADAPTER_STRUCTURE* adapter, bool window) {
    const uint32_t code = adapter->MacType;
    VEK_FLASH_INFO& flash = adapter->FlashInfo;
    VEK_STATUS status = VEK_SUCCESS;
    // These early parts are identified by _VekGetFlashIdAndSize alone and return here, before the
    // serial identification and the opcode setup below.
    if (code <= VEK_MAC_HAPT_Q306 && code != VEK_MAC_HAPT_Q301) {
        uint32_t size = 0;
        uint16_t id = 0;
        (void)_VekGetFlashIdAndSize(adapter, &size, &id);
        flash.FlashId = id;
        flash.FlashChipSize = size;
        flash.ChipInformation.Size = size;
        return;
    }
    // In protected mode the chip is described from the table and the FLA register instead of being
    // asked over the serial pins.
    if (code > VEK_MAC_HAPT_Q411 && VekGetFlashProgrammingMode(adapter) == kModeProtected) {
        status = _VekQ401IdentifyProtectedFlash(adapter);
    } else {
        status = _VekSerialFlashIdentifyChip(adapter);
    }
    // The Q340 LAN gets a second attempt by the other method when the serial one fails.
    if (status != VEK_SUCCESS && code == VEK_MAC_HAPT_Q340LAN) {
        uint32_t size = 0;
        uint16_t id = 0;
        (void)_VekGetFlashIdAndSize(adapter, &size, &id);
        flash.FlashId = id;
        flash.FlashChipSize = size;
    }
    // The opcodes come from ChipInformation, so they are programmed after a successful
    // identification and not otherwise.
    if (status == VEK_SUCCESS && code > VEK_MAC_HAPT_HOB_GEN6) (void)_VekHaptSetFlashOpcodesInRegisterSet(adapter);
    if (IsSarn(code) && _VekHaptIsFlashBasedEeprom(adapter)) _VekHaptIdentifySarnFlash(adapter, status == VEK_SUCCESS);
    flash.ChipInformation.Size = flash.FlashChipSize;
    (void)window;
}

// One port access of the I/O BAR's flash window: the address goes to the
// address port, the data through the data port.
uint16_t SelectIoFlash(VEK_ADAPTER_STRUCTURE* adapter, uint32_t offset) {
    (void)_VekHaptMapAndIdFlash(adapter);
    // The low 16 bits of IoPortBase are the address port, and the data port lies 4 above it. With
    // base 0xE000, offset 0x10 writes 0x80010 to port 0xE000 and the data moves through 0xE004.
    const uint16_t port = static_cast<uint16_t>(adapter->IoPortBase);
    VekWritePort32(port, static_cast<uint32_t>(offset + kIoFlashOffset));
    return static_cast<uint16_t>(port + 4);
}

// A read through the data port; `lanes` picks the byte lanes of the dword
// the offset falls in. A NULL output touches no port.
template <typename T>
VEK_STATUS ReadIoFlash(VEK_ADAPTER_HANDLE handle, uint32_t offset, T* value, uint32_t lanes, T (*read)(uint16_t)) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    // Checked before the port is selected, because SelectIoFlash already writes to the address
    // port.
    if (value == nullptr) return VEK_INVALID_PARAMETER;
    *value = read(static_cast<uint16_t>(SelectIoFlash(handle, offset) + (offset & lanes)));
    return VEK_SUCCESS;
}

uint32_t BitInterfaceRegister(uint32_t code) { return code == VEK_MAC_HAPT_Q401 ? FLA_Q401 : FLA; }

// Chip select goes high first, so the chip is deselected while the data and clock lines are
// brought to their resting level.
void RestLines(VEK_ADAPTER_STRUCTURE* adapter) {
    _VekSerialFlashSetChipSelect(adapter, 1);
    _VekSerialFlashSetDataOut(adapter, 0);
    _VekSerialFlashClockLow(adapter);
}

}  // namespace

extern "C" {

// Works out the physical address of the flash from the BARs and the part's registers and stores it
// in the description. Nothing is mapped here; _VekHaptMapAndIdFlash does that later and treats an
// address of 0 as no window.
VEK_STATUS _VekHaptLocateFlash(VEK_ADAPTER_STRUCTURE* adapter, const VEK_DEVICE* device) {
    const uint32_t code = adapter->MacType;
    const uint64_t bar0 = VekGetDeviceResourceAddress(device, 0, VEK_RESOURCE_TYPE_MEMORY);
    const uint64_t bar1 = VekGetDeviceResourceAddress(device, 1, VEK_RESOURCE_TYPE_MEMORY);
    const uint64_t bar2 = VekGetDeviceResourceAddress(device, 2, VEK_RESOURCE_TYPE_MEMORY);
    uint64_t address = 0;
    bool by_configuration = false;
    if (code > VEK_MAC_HAPT_Q411) {
        const uint32_t id = VekHaptReadRegister(adapter, kFlashIdRegister);
        // A register that reads as ones in the low byte or in the upper three bytes gives no
        // usable ID; the address then stays 0.
        if ((id & 0xFF) == 0xFF || (id >> 8) == 0xFFFFFF) {
            adapter->FlashInfo.FlashId = kNoChip;
        } else {
            // The second byte is the manufacturer. For 0xBF the device code is taken from the top
            // byte, otherwise from the third: 0x4125BF00 gives 0xBF41 and 0x15401F00 gives 0x1F40.
            adapter->FlashInfo.FlashId = ((id >> 8) & 0xFF) == 0xBF
                                             ? static_cast<uint16_t>(0xBF00 | (id >> 24))
                                             : static_cast<uint16_t>((((id >> 8) & 0xFF) << 8) | ((id >> 16) & 0xFF));
            by_configuration = true;
        }
    } else if ((code >= VEK_MAC_HAPT_Q315 && code <= VEK_MAC_HAPT_Q316_VF) || code == VEK_MAC_HAPT_Q314) {
        // On these parts BAR 1 is taken as the flash when BAR 2 is present too. The test has to
        // precede the general one for codes up to the Q316 VF, which would accept BAR 1 without
        // that condition.
        address = bar2 != 0 ? bar1 : 0;
    } else if (code == VEK_MAC_HAPT_HOB_HBY || code == VEK_MAC_HAPT_HOB_GEN5) {
        address = bar0;
    } else if (code <= VEK_MAC_HAPT_Q316_VF) {
        address = bar1;
    } else {
        by_configuration = true;
    }
    if (by_configuration) {
        const uint32_t reg = code == VEK_MAC_HAPT_Q320 ? kFlashConfigQ320 : kFlashConfigQ410;
        // The flash address is BAR 0 plus 128 KB if the configuration register shows a flash, else
        // 0.
        address = (VekHaptReadRegister(adapter, reg) & kFlashPresentMask) != 0 ? bar0 + kFlashAfterRegisters : 0;
    }
    adapter->FlashInfo.FlashPhysicalAddress = address;
    return address == 0 ? VEK_FLASH_DOES_NOT_EXIST : VEK_SUCCESS;
}

// Describes the serial pins as registers and masks, so that the serial routines can drive them
// without knowing the part. The two hooks set at the end switch the pin interface on and off
// around an access.
void _VekHaptInitSerialFlashInterface(VEK_ADAPTER_STRUCTURE* adapter) {
    VEK_FLASH_INFO& flash = adapter->FlashInfo;
    flash.SerialControlRegister = flash.ClockMask = flash.ChipSelectMask = 0;
    flash.SerialDataRegister = flash.DataOutMask = flash.DataInMask = 0;
    flash.DataInShift = 0;
    // The Q301 spreads its pins over two registers: clock and chip select in CTRL_EXT, data in
    // CTRL. The input mask 0x40000 is bit 18, hence the shift of 18.
    if (adapter->MacType == VEK_MAC_HAPT_Q301) {
        flash.SerialControlRegister = CTRL_EXT;
        flash.ClockMask = 0x40;
        flash.ChipSelectMask = 0x80;
        flash.SerialDataRegister = CTRL;
        flash.DataOutMask = 0x80000;
        flash.DataInMask = 0x40000;
        flash.DataInShift = 18;
    } else {
        // Here the four pins share one register, with data in at bit 3.
        const uint32_t reg = IsQ401Class(adapter->MacType) ? FLA_Q401 : FLA;
        flash.SerialControlRegister = reg;
        flash.ClockMask = 0x1;
        flash.ChipSelectMask = 0x2;
        flash.SerialDataRegister = reg;
        flash.DataOutMask = 0x4;
        flash.DataInMask = 0x8;
        flash.DataInShift = 3;
    }
    flash.PreAccessHook = _VekHaptSerialFlashEnableBitInterface;
    flash.PostAccessHook = _VekHaptSerialFlashDisableBitInterface;
}

// The registers exist for the Q401 class; on other parts the offsets are set to 0.
void _VekHaptInitFlswRegisters(VEK_ADAPTER_STRUCTURE* adapter) {
    const bool flsw = IsQ401Class(adapter->MacType);
    adapter->FlashInfo.FlashCommandRegister = flsw ? 0x12048 : 0;
    adapter->FlashInfo.FlashDataRegister = flsw ? 0x1204C : 0;
    adapter->FlashInfo.FlashByteCountRegister = flsw ? 0x12050 : 0;
}

void _VekHaptSerialFlashEnableBitInterface(VEK_ADAPTER_STRUCTURE* adapter) {
    if (adapter->MacType == VEK_MAC_HAPT_Q301) {
        // The lines are put at rest before the control bits change, so chip select is already high
        // when the pins are switched over.
        RestLines(adapter);
        ModifyRegister(adapter, CTRL, 1u << 22, 1u << 23);
        ModifyRegister(adapter, CTRL_EXT, 0, 0x0C00);
        ModifyRegister(adapter, CTRL_EXT, 0, 1u << 4);
        return;
    }
    const uint32_t reg = BitInterfaceRegister(adapter->MacType);
    ModifyRegister(adapter, reg, 0, kFlaRequest);
    // A grant that never comes is not reported: the access goes on.
    for (uint32_t i = 0; i < kGrantPolls; ++i) {
        // The delay follows the test and precedes the break, so a grant seen at the first poll
        // still gets 100 microseconds to settle.
        const bool granted = (VekHaptReadRegister(adapter, reg) & kFlaGrant) != 0;
        VekDelayMicroseconds(100);
        if (granted) break;
    }
    // The lines are set after the request and the wait, since the pins share the register that
    // grants them.
    RestLines(adapter);
}

void _VekHaptSerialFlashDisableBitInterface(VEK_ADAPTER_STRUCTURE* adapter) {
    if (adapter->MacType == VEK_MAC_HAPT_Q301) {
        RestLines(adapter);
        // Bit 4, which the enabling function sets last, is the first to go; the other control bits
        // follow.
        ModifyRegister(adapter, CTRL_EXT, 1u << 4, 0);
        ModifyRegister(adapter, CTRL, 1u << 23, 0);
        ModifyRegister(adapter, CTRL_EXT, 0x0C00, 0);
        return;
    }
    // Dropping the request bit gives the interface back. It has to follow each enable, or the
    // request would stay in place.
    ModifyRegister(adapter, BitInterfaceRegister(adapter->MacType), kFlaRequest, 0);
}

// Fills in the flash description once; later calls return early. The normal path maps a small
// window, identifies the chip, limits the size to what the configuration allows and maps again
// with the final size. The getters and the I/O port accessors call it first, so they work without
// a separate setup.
VEK_STATUS _VekHaptMapAndIdFlash(VEK_ADAPTER_STRUCTURE* adapter) {
    VEK_FLASH_INFO& flash = adapter->FlashInfo;
    const uint32_t code = adapter->MacType;
    VekMaskedDebugPrint(kFlashEntryTrace, "Entering VekHaptMapAndIdFlash, MacType: %x\n", code);
    // Flash has to be asked for in the open flags; without that the description is blanked and no
    // hardware is touched.
    if (code == VEK_MAC_HAPT_Q411 || (adapter->InitFlags & VEK_HAPT_FLAG_FLASH) == 0) {
        NoFlash(adapter);
        return VEK_FLASH_DOES_NOT_EXIST;
    }
    const bool q401_class = IsQ401Class(code);
    const uint32_t mode = q401_class ? VekGetFlashProgrammingMode(adapter) : kModeProtected;
    // The Q401 class gives up its window at the end of this function, so a known size rather than
    // a mapping shows that the work is done.
    if (q401_class && mode != kModeNoFlash && flash.FlashSize != 0) return VEK_SUCCESS;
    if (flash.MappedFlashAddress != nullptr) return VEK_SUCCESS;
    if (code == VEK_MAC_HAPT_Q401 && mode == kModeNoFlash) {
        NoFlash(adapter);
        return VEK_SUCCESS;
    }
    // With the NVM in an EEPROM of its own these parts have no flash to describe. That is a
    // success with size 0, not an error.
    if (IsSarn(code) && !_VekHaptIsFlashBasedEeprom(adapter)) {
        flash.FlashId = 0;
        flash.FlashSize = 0;
        flash.FlashChipSize = 0;
        return VEK_SUCCESS;
    }
    pelk_hw* hw = VekHaptHw(adapter);
    // An FPGA device of the hub family takes the normal path below. Without a shared-code
    // structure the part is treated as a regular hub part.
    if (VekHaptIsHubLan(code) && (hw == nullptr || !hw->mac.fpga_device)) return MapHubController(adapter);

    VekMaskedDebugPrint(kFlashAccessTrace, "Flash Address: %08X'%08X\n", High(flash.FlashPhysicalAddress),
                        Low(flash.FlashPhysicalAddress));
    const bool window = flash.FlashPhysicalAddress != 0;
    if (window) {
        MapWindow(adapter, kIdentifyWindow);
        flash.FlashSize = kIdentifyWindow;
    } else if (code != VEK_MAC_HAPT_Q401) {
        return VEK_FLASH_DOES_NOT_EXIST;
    }
    IdentifyChip(adapter, window);
    // ID and size are kept in locals because the description is rewritten below.
    const uint16_t id = flash.FlashId;
    uint32_t size = flash.FlashChipSize;
    if (window) {
        VekMaskedDebugPrint(kFlashAccessTrace, "Flash ID: %04X Size: %08X\n", id, size);
        UnmapWindow(adapter, kIdentifyWindow);
    }
    const uint32_t configured = ConfiguredSize(adapter, size);
    flash.FlashChipSize = size;
    // FlashChipSize keeps what the chip really has while FlashSize takes the smaller limit. A 1 MB
    // chip configured for 512 KB ends with 1 MB and 512 KB.
    if (configured < size) {
        VekMaskedDebugPrint(kFlashAccessTrace,
                            "Physical flash size is larger than EEPROM setting - setting flash size to %d\n",
                            configured);
        size = configured;
    }
    if (size == 0) {
        flash.FlashSize = 0;
        flash.FlashChipSize = 0;
        // Clearing the address as well makes later calls see no window and fail early on parts
        // that need one.
        flash.FlashPhysicalAddress = 0;
        flash.FlashId = 0;
        flash.MappedFlashAddress = nullptr;
        VekMaskedDebugPrint(0x4000, "_VekHaptMapAndIdFlash: Cannot detect flash size (it is 0!)\n");
        return VEK_FLASH_DOES_NOT_EXIST;
    }
    // The mapping is made with the limited size, so accesses through it cannot go beyond the
    // configured part.
    if (window) MapWindow(adapter, size);
    flash.FlashId = id;
    flash.FlashSize = size;
    if (code == VEK_MAC_HAPT_Q320 && flash.MappedFlashAddress != nullptr) {
        uint8_t byte = 0;
        // The byte is read for its side effect and goes nowhere but the trace; it has to be the
        // first read through the new mapping.
        const VEK_STATUS status = VekReadFlash8(adapter, 0, &byte);
        VekMaskedDebugPrint(kFlashAccessTrace, "Workaround for first FLASH read: value 0x%02X (0x%08x)\n", byte, status);
    }
    if (code == VEK_MAC_HAPT_Q401) _VekQ401InitFlashFunctions(adapter);
    if (q401_class) {
        // Unmaps with the size just used for mapping. Afterwards FlashSize is raised to the chip's
        // full size, so the configured limit does not apply to this class.
        UnmapWindow(adapter, size);
        flash.FlashSize = flash.FlashChipSize;
    }
    return VEK_SUCCESS;
}

VEK_STATUS _VekQ401IdentifyProtectedFlash(VEK_ADAPTER_STRUCTURE* adapter) {
    uint16_t id = kProtectedQ401Row;
    const VEK_FLASH_CHIP_INFORMATION* row = nullptr;
    const BOOLEAN found = VekGetFlashChipTableEntry(&id, &row);
    // A table size of 0 means that the size varies and is read from bits 17 to 19 of FLA: a field
    // of 2 gives 256 KB. A row with a size of its own is used as it stands.
    if (found && row != nullptr && row->Size == 0) {
        const uint32_t size = k64K << ((VekHaptReadRegister(adapter, FLA) >> 17) & 7);
        (void)VekSetFlashChipInformation(adapter, row, size);
        adapter->FlashInfo.FlashId = kProtectedQ401Row;
    } else if (row != nullptr) {
        (void)VekSetFlashChipInformation(adapter, row, row->Size);
    }
    return VEK_SUCCESS;
}

uint32_t _VekQ401GetFlashProgrammingMode(VEK_ADAPTER_HANDLE handle) {
    // The order of the tests decides: a missing flash wins over protected mode, and the firmware
    // is asked about when neither applies.
    if ((VekHaptReadRegister(handle, EECD) & kEecdFlashFitted) == 0) return kModeNoFlash;
    if ((VekHaptReadRegister(handle, FLA) & kFlaProtectedMode) != 0) return kModeProtected;
    // Starts as corrupted, so that valid firmware has to be confirmed by a successful call that
    // sets 0.
    uint32_t corrupted = 1;
    if (_VekQ401GetFirmwareStatus(handle, &corrupted) == VEK_SUCCESS && corrupted == 0) return kModeFirmwareValid;
    return kModeFirmwareInvalid;
}

VEK_STATUS _VekHaptSetFlashOpcodesInRegisterSet(VEK_ADAPTER_STRUCTURE* adapter) {
    VekMaskedDebugPrint(0x90200, "Entering _VekHaptSetFlashOpcodesInRegisterSet - programming FLOP register\n");
    const VEK_FLASH_CHIP_INFORMATION& chip = adapter->FlashInfo.ChipInformation;
    uint32_t value = 0;
    const uint32_t code = adapter->MacType;
    if (code > VEK_MAC_HAPT_HOB_GEN6 || IsSarn(code)) {
        // The chip erase opcode sits in the low byte and the small erase opcode above it: 0xC7 and
        // 0x20 give 0x20C7.
        value = chip.ChipEraseOpcode | (uint32_t(chip.SmallEraseOpcode) << 8);
        if (IsSarn(code)) {
            // These two codes also need bit 16 when the small erase covers one sector and bit 18
            // when the manufacturer is not 0xBF. With both, the example above becomes 0x520C7.
            value |= uint32_t(chip.SmallEraseSize == kSectorBytes) << 16;
            value |= uint32_t((chip.FlashId >> 8) != 0xBF) << 18;
        }
        VekHaptWriteRegister(adapter, FLOP, value);
    }
    VekMaskedDebugPrint(kFlashAccessTrace, "Wrote 0x%08X to FLOP offset 0x%08X register\n", value, FLOP);
    return VEK_SUCCESS;
}

uint32_t _VekHaptGetEepromFlashSize(VEK_ADAPTER_HANDLE handle) {
    // The size words cannot be relied on when the NVM fails its check, so the smallest size, 64
    // KB, is reported.
    if (!_VekHaptIsEepromValid(handle)) return k64K;
    const uint32_t code = handle->MacType;
    uint32_t size = 0;
    if (code == VEK_MAC_HAPT_Q410) {
        size = k64K << ((ReadWord(handle, 0x28) >> 1) & 7);
    } else if (code <= VEK_MAC_HAPT_Q411) {
        const uint16_t word = ReadWord(handle, 0x0F);
        // The width of the field depends on the part: two bits from bit 9 before the Q311, three
        // bits from bit 8 after that. A word of 0x0300 therefore means 128 KB on the first kind
        // and 512 KB on the second.
        size = k64K << (code < VEK_MAC_HAPT_Q311 ? (word >> 9) & 3 : (word >> 8) & 7);
    } else {
        const uint32_t n = ReadWord(handle, 0x11) & 7;
        // Field values up to 2 mean no usable flash; 3 gives 512 KB.
        size = n <= 2 ? 0 : k64K << n;
    }
    if (code < VEK_MAC_HAPT_Q320) return size;
    const bool full = code == VEK_MAC_HAPT_Q320 ? (ReadWord(handle, 0x0F) & (1u << 5)) != 0
                                               : (ReadWord(handle, 0x28) & 1u) != 0;
    // Same reduction as in ConfiguredByRegister, but decided by an NVM bit: without it a size of
    // 256 KB or more loses 128 KB.
    if (!full && size >= k256K) size -= k128K;
    return size;
}

BOOLEAN _VekHaptIsEepromValid(VEK_ADAPTER_STRUCTURE* adapter) {
    VekMaskedDebugPrint(kFlashEntryTrace, "Entering _VekHaptIsEepromValid\n");
    // With the NVM in flash the hardware keeps a valid bit, which is read instead of adding up the
    // words.
    if (IsSarn(adapter->MacType) && _VekHaptIsFlashBasedEeprom(adapter)) {
        return (VekHaptReadRegister(adapter, EECD) & kEecdNvmValid) != 0 ? TRUE : FALSE;
    }
    VekMaskedDebugPrint(0x200, "Validating EEPROM checksum\n");
    uint16_t checksum = 0;
    (void)_VekHaptCalculateEepromChecksum(adapter, &checksum);
    // The sum over the contents has to match the checksum stored in word 0x3F.
    return checksum == ReadWord(adapter, 0x3F) ? TRUE : FALSE;
}

// ---- Getters ----------------------------------------------------------------------------

VEK_STATUS _VekHaptGetFlashSize(VEK_ADAPTER_HANDLE handle, uint32_t* size) {
    VEK_HAPT_ADAPTER_INTERFACE* block = VekHaptInterface(handle);
    VEK_STATUS status = VEK_SUCCESS;
    // The flag in the interface block saves the detection on later calls. Without a block the
    // detection function is called each time and relies on its own early returns.
    if (block == nullptr || !block->FlashSizeKnown) {
        status = _VekHaptMapAndIdFlash(handle);
        if (status == VEK_SUCCESS) {
            status = VekGetFlashChipNameById(handle->FlashInfo.FlashId, nullptr);
            // Set as soon as detection succeeds, even when the chip's name is unknown. The name
            // lookup thus decides the status of the first call, while later ones return success.
            if (block != nullptr) block->FlashSizeKnown = TRUE;
        }
    }
    *size = handle->FlashInfo.FlashSize;
    return status;
}

VEK_STATUS _VekHaptGetFlashChipId(VEK_ADAPTER_HANDLE handle, uint16_t* id) {
    (void)_VekHaptMapAndIdFlash(handle);
    *id = handle->FlashInfo.FlashId;
    // The status tells whether the ID has a name in the chip table; the ID is delivered either
    // way.
    return VekGetFlashChipNameById(*id, nullptr);
}

VEK_STATUS _VekHaptGetFlashInfoStructure(VEK_ADAPTER_HANDLE handle, VEK_FLASH_INFO* info) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (info == nullptr) return VEK_INVALID_PARAMETER;
    (void)_VekHaptMapAndIdFlash(handle);
    *info = handle->FlashInfo;
    // The copy is complete even if this lookup fails, so an unknown chip still yields its
    // description together with an error status.
    return VekGetFlashChipNameById(handle->FlashInfo.FlashId, nullptr);
}

VEK_STATUS _VekHaptGetFlashAddress(VEK_ADAPTER_HANDLE handle, uint64_t* physical, void** mapped) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (mapped == nullptr) return VEK_INVALID_PARAMETER;
    (void)_VekHaptMapAndIdFlash(handle);
    const VEK_FLASH_INFO& flash = handle->FlashInfo;
    // Detection may succeed without leaving a window, as on the Q401 class, which unmaps it. There
    // is no address to hand out then, and the outputs stay untouched.
    if (flash.FlashId == 0 || flash.FlashPhysicalAddress == 0 || flash.MappedFlashAddress == nullptr) {
        return VEK_FLASH_DOES_NOT_EXIST;
    }
    *mapped = flash.MappedFlashAddress;
    if (physical != nullptr) *physical = flash.FlashPhysicalAddress;
    return VEK_SUCCESS;
}

VEK_STATUS _VekHaptGetFlashOffset(VEK_ADAPTER_HANDLE, uint32_t* offset) {
    if (offset == nullptr) return VEK_INVALID_PARAMETER;
    *offset = static_cast<uint32_t>(kFlashAfterRegisters);
    return VEK_SUCCESS;
}

// ---- The I/O BAR ------------------------------------------------------------------------

VEK_STATUS _VekHaptReadFlashIo8(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint8_t* value) {
    // The low two bits of the offset select the byte's port within the dword: offset 6 reads from
    // data port + 2.
    return ReadIoFlash(handle, offset, value, 3, VekReadPort8);
}

VEK_STATUS _VekHaptReadFlashIo16(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint16_t* value) {
    return ReadIoFlash(handle, offset, value, 1, VekReadPort16);
}

VEK_STATUS _VekHaptReadFlashIo32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t* value) {
    return ReadIoFlash(handle, offset, value, 0, VekReadPort32);
}

VEK_STATUS _VekHaptWriteFlashIo8(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint8_t value) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    // Selecting the address comes first within the expression, since its result is the data port
    // that the byte lane is added to.
    VekWritePort8(static_cast<uint16_t>(SelectIoFlash(handle, offset) + (offset & 3)), value);
    return VEK_SUCCESS;
}

VEK_STATUS _VekHaptWriteFlashIo16(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint16_t value) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    VekWritePort16(static_cast<uint16_t>(SelectIoFlash(handle, offset) + (offset & 1)), value);
    return VEK_SUCCESS;
}

VEK_STATUS _VekHaptWriteFlashIo32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t value) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    // A dword uses the whole data port, so no lane is added.
    VekWritePort32(SelectIoFlash(handle, offset), value);
    return VEK_SUCCESS;
}

// ---- Writes and the register-set erase --------------------------------------------------

VEK_STATUS _VekHaptEnableFlashWrites(VEK_ADAPTER_HANDLE handle) {
    // The bits stay in force until _VekHaptDisableFlashWrites or another write of EECD changes
    // them.
    ModifyRegister(handle, EECD, kEecdFlashWriteBits, kEecdFlashWritesEnabled);
    return VEK_SUCCESS;
}

VEK_STATUS _VekHaptDisableFlashWrites(VEK_ADAPTER_HANDLE handle) {
    ModifyRegister(handle, EECD, kEecdFlashWriteBits, kEecdFlashWritesDisabled);
    return VEK_SUCCESS;
}

VEK_STATUS _VekHaptRegisterSetEraseFlashImage(VEK_ADAPTER_HANDLE handle) {
    // The whole register is saved because both exits put it back, so the write setting from before
    // the erase is in force again afterwards.
    const uint32_t saved = VekHaptReadRegister(handle, EECD);
    VekHaptWriteRegister(handle, EECD, saved & ~kEecdFlashWriteBits);
    // The write field has to be cleared before the erase is started through FLA.
    VekHaptWriteRegister(handle, FLA, kFlaErase);
    for (uint32_t i = 0; i < kErasePolls; ++i) {
        // The busy bit going away is the sole sign of success; the flash is not read back here.
        if ((VekHaptReadRegister(handle, FLA) & kFlaBusy) == 0) {
            VekHaptWriteRegister(handle, EECD, saved);
            return VEK_SUCCESS;
        }
        VekDelayMilliseconds(1);
    }
    VekMaskedDebugPrint(kBusyTrace, "FLA bit indicates flash is busy and is not clearing. Erase did not succeed.\n");
    VekHaptWriteRegister(handle, EECD, saved);
    return VEK_FLASH_WRITE_FAILED;
}

}  // extern "C"

// ---- The flash slots --------------------------------------------------------------------

namespace {

using namespace hapt;

// The six flash accessors of one path, under one condition.
#define HAPT_FLASH_ACCESSOR_ROWS(...) HAPT_FLASH_ACCESSOR_ROWS_OF(__VA_ARGS__)
// The wrapper macro exists so that a list macro such as HAPT_SERIAL_ACCESSORS is expanded into six
// arguments before this one takes them apart. What follows the six, a condition and perhaps
// Overrides, is copied into each row.
#define HAPT_FLASH_ACCESSOR_ROWS_OF(r32, r16, r8, w32, w16, w8, ...)                                    \
    {VEK_SLOT(ReadFlash32, r32), __VA_ARGS__}, {VEK_SLOT(ReadFlash16, r16), __VA_ARGS__},               \
        {VEK_SLOT(ReadFlash8, r8), __VA_ARGS__}, {VEK_SLOT(WriteFlash32, w32), __VA_ARGS__},             \
        {VEK_SLOT(WriteFlash16, w16), __VA_ARGS__}, {VEK_SLOT(WriteFlash8, w8), __VA_ARGS__}
// The order is fixed by the row macro's parameters: reads of 32, 16 and 8 bits, then writes of the
// same widths.
#define HAPT_SERIAL_ACCESSORS                                                                      \
    VekSerialReadFlash32, VekSerialReadFlash16, VekSerialReadFlash8, VekSerialWriteFlash32,        \
        VekSerialWriteFlash16, VekSerialWriteFlash8
#define HAPT_MAPPED_ACCESSORS \
    VekMemReadFlash32, VekMemReadFlash16, VekMemReadFlash8, VekMemWriteFlash32, VekMemWriteFlash16, VekMemWriteFlash8
#define HAPT_NO_ACCESSORS nullptr, nullptr, nullptr, nullptr, nullptr, nullptr

// The accessors by path: the serial pins when a register path is asked for,
// the I/O BAR, the mapped window, none on the Q401 class without a window,
// else the serial pins.
enum AccessPath : uint32_t { kSerialAccess, kIoAccess, kMappedAccess, kNoAccess };
// The tests are ranked: a requested register path wins over the I/O BAR, and that over a mapped
// window. A part has one path, so the four row groups that use this function exclude one another.
uint32_t AccessPathOf(const SlotFacts& f) {
    if ((f.flags & 0x6) != 0) return kSerialAccess;
    if (f.io_flash) return kIoAccess;
    if (f.flash_mapped) return kMappedAccess;
    return Q401Class(f) ? kNoAccess : kSerialAccess;
}

// The erases by generation; the hub LAN parts bring their own accessors.
enum EraseKind : uint32_t { kRegisterSetErase, kHubErase, kSarnErase, kSerialErase, kGenericErase };
// The first match counts, so the tests for single codes have to stay above the range test that
// might include them.
uint32_t EraseKindOf(const SlotFacts& f) {
    if (AboveHobGen6(f)) return kRegisterSetErase;
    if (VekHaptIsHubLan(f.code)) return kHubErase;
    if (f.code == VEK_MAC_HAPT_Q313) return kSarnErase;
    if (f.code > VEK_MAC_HAPT_Q306 || f.code == VEK_MAC_HAPT_Q301) return kSerialErase;
    return kGenericErase;
}
bool IsQ340Lan(const SlotFacts& f) { return f.code == VEK_MAC_HAPT_Q340LAN; }

// Driverless without mappings: the mapped window when a base driver holds
// the function, else the serial pins.
enum DriverlessAccess : uint32_t { kKeepAccess, kBaseDriverWindow, kSerialPins };
uint32_t DriverlessAccessOf(const SlotFacts& f) {
    // Codes above the Q411 keep the accessors chosen before, as do adapters that have their
    // mappings.
    if (!f.driverless_unmapped || f.code > VEK_MAC_HAPT_Q411) return kKeepAccess;
    return f.base_connection ? kBaseDriverWindow : kSerialPins;
}

bool BaseDriver(const SlotFacts& f) { return f.base_driver; }
// Shares its name with the function that blanks the description; the parameter type tells them
// apart, so If(NoFlash) picks this one.
bool NoFlash(const SlotFacts& f) { return f.no_flash; }
bool FlashlessQ401Class(const SlotFacts& f) { return f.no_flash && Q401Class(f); }

// The module arithmetic on combined images.
enum ComboImage : uint32_t { kNoComboImage, kQ401ComboImage, kQ406ComboImage };
// The Q402 uses the Q401's arithmetic, the Q406 has its own, and the remaining codes get no
// function in this slot.
uint32_t ComboImageOf(const SlotFacts& f) {
    if (f.code == VEK_MAC_HAPT_Q406) return kQ406ComboImage;
    return f.code == VEK_MAC_HAPT_Q401 || IsQ402(f) ? kQ401ComboImage : kNoComboImage;
}

// The order of the rows matters. A slot gets its general choice first, and a row marked Overrides
// replaces what an earlier row gave it. A hub LAN part with a mapped window thus first gets the
// VekMem accessors and then the _VekSov8 ones. The rows for parts without a flash stand last among
// the overrides, so that nothing above brings an operation back.
constexpr SlotRow kFlashSlotRows[] = {
    {VEK_SLOT(GetFlashAddress, _VekHaptGetFlashAddress)},
    {VEK_SLOT(EnableFlashWrites, _VekHaptEnableFlashWrites)},
    {VEK_SLOT(DisableFlashWrites, _VekHaptDisableFlashWrites)},
    {VEK_SLOT(GetFlashVerifyStartOffset, _VekHaptGetFlashVerifyStartOffset)},
    {VEK_SLOT(WriteFlashImage, VekGenericWriteFlashImage)},
    {VEK_SLOT(FlashWriteStatusRegister, _VekSerialFlashWriteStatusRegister)},
    {VEK_SLOT(GetFlashChipIdString, nullptr)},
    {VEK_SLOT(GetFlashInfoStructure, nullptr), If(IsQ402)},
    {VEK_SLOT(GetFlashInfoStructure, _VekHaptGetFlashInfoStructure), Unless(IsQ402)},
    {VEK_SLOT(GetFlashSize, nullptr), If(IsQ402)},
    {VEK_SLOT(GetFlashSize, _VekHaptGetFlashSize), Unless(IsQ402)},
    {VEK_SLOT(GetFlashChipId, nullptr), If(IsQ402)},
    {VEK_SLOT(GetFlashChipId, _VekHaptGetFlashChipId), Unless(IsQ402)},
    {VEK_SLOT(VerifyFlash, nullptr), If(IsQ402)},
    {VEK_SLOT(VerifyFlash, _VekVerifyFlash), Unless(IsQ402)},
    {VEK_SLOT(GetEepromFlashSize, nullptr), If(IsQ402)},
    {VEK_SLOT(GetEepromFlashSize, _VekHaptGetEepromFlashSize), Unless(IsQ402)},

    HAPT_FLASH_ACCESSOR_ROWS(HAPT_SERIAL_ACCESSORS, Is(AccessPathOf, kSerialAccess)),
    HAPT_FLASH_ACCESSOR_ROWS(_VekHaptReadFlashIo32, _VekHaptReadFlashIo16, _VekHaptReadFlashIo8,
                             _VekHaptWriteFlashIo32, _VekHaptWriteFlashIo16, _VekHaptWriteFlashIo8,
                             Is(AccessPathOf, kIoAccess)),
    HAPT_FLASH_ACCESSOR_ROWS(HAPT_MAPPED_ACCESSORS, Is(AccessPathOf, kMappedAccess)),
    HAPT_FLASH_ACCESSOR_ROWS(HAPT_NO_ACCESSORS, Is(AccessPathOf, kNoAccess)),

    {VEK_SLOT(EraseFlashImage, _VekHaptRegisterSetEraseFlashImage), Is(EraseKindOf, kRegisterSetErase)},
    {VEK_SLOT(EraseFlashRegion, _VekSerialEraseFlashRegion), Is(EraseKindOf, kRegisterSetErase)},
    HAPT_FLASH_ACCESSOR_ROWS(_VekSov8ReadFlash32, _VekSov8ReadFlash16, _VekSov8ReadFlash8, _VekSov8WriteFlash32,
                             _VekSov8WriteFlash16, _VekSov8WriteFlash8, Is(EraseKindOf, kHubErase), Overrides),
    {VEK_SLOT(EraseFlashImage, _VekSov8EraseFlashImage), Is(EraseKindOf, kHubErase)},
    {VEK_SLOT(EraseFlashRegion, _VekSov8EraseFlashRegion), Is(EraseKindOf, kHubErase)},
    {VEK_SLOT(EraseFlashImage, _VekHaptSarnEraseFlashImage), Is(EraseKindOf, kSarnErase)},
    {VEK_SLOT(EraseFlashRegion, _VekSerialEraseFlashRegion), Is(EraseKindOf, kSarnErase)},
    {VEK_SLOT(EraseFlashImage, _VekSerialEraseFlashImage), Is(EraseKindOf, kSerialErase)},
    {VEK_SLOT(EraseFlashRegion, _VekSerialEraseFlashRegion), Is(EraseKindOf, kSerialErase)},
    {VEK_SLOT(EraseFlashImage, VekGenericEraseFlashImage), Is(EraseKindOf, kGenericErase)},
    {VEK_SLOT(EraseFlashRegion, _VekGenericEraseFlashRegion), Is(EraseKindOf, kGenericErase)},
    // The Q340 LAN writes through the serial pins whatever reads it.
    {VEK_SLOT(WriteFlash32, VekSerialWriteFlash32), If(IsQ340Lan), Overrides},
    {VEK_SLOT(WriteFlash16, VekSerialWriteFlash16), If(IsQ340Lan), Overrides},
    {VEK_SLOT(WriteFlash8, VekSerialWriteFlash8), If(IsQ340Lan), Overrides},

    HAPT_FLASH_ACCESSOR_ROWS(HAPT_MAPPED_ACCESSORS, Is(DriverlessAccessOf, kBaseDriverWindow), Overrides),
    HAPT_FLASH_ACCESSOR_ROWS(HAPT_SERIAL_ACCESSORS, Is(DriverlessAccessOf, kSerialPins), Overrides),

    {VEK_SLOT(EraseFlashImage, _VekHaptPennecEraseFlashImage), If(IsQ314), Overrides},
    {VEK_SLOT(WriteFlashImage, _VekHaptPennecWriteFlashImage), If(IsQ314), Overrides},
    {VEK_SLOT(GetFlashProgrammingMode, _VekQ401GetFlashProgrammingMode), If(Q401Class)},
    {VEK_SLOT(GetFlashProgrammingMode, nullptr), Unless(Q401Class)},

    HAPT_FLASH_ACCESSOR_ROWS(_VekBaseDriverReadFlash32, _VekBaseDriverReadFlash16, _VekBaseDriverReadFlash8,
                             _VekBaseDriverWriteFlash32, _VekBaseDriverWriteFlash16, _VekBaseDriverWriteFlash8,
                             If(BaseDriver), Overrides),
    {VEK_SLOT(ReadFlashImage, _VekBaseDriverReadFlashImage), If(BaseDriver)},
    {VEK_SLOT(GetFlashOffset, _VekHaptGetFlashOffset), If(BaseDriver)},

    // The Q401 class: module arithmetic on images, whatever the flash.
    {VEK_SLOT(UpdateChecksumInImage, _VekHaptUpdateChecksumInImage), If(Q401Class)},
    {VEK_SLOT(UpdateChecksumInImage, nullptr), Unless(Q401Class)},
    {VEK_SLOT(GetModuleFromComboImage, nullptr), Is(ComboImageOf, kNoComboImage)},
    {VEK_SLOT(GetModuleFromComboImage, _VekQ401GetModuleFromComboImage), Is(ComboImageOf, kQ401ComboImage)},
    {VEK_SLOT(GetModuleFromComboImage, _VekQ406GetModuleFromComboImage), Is(ComboImageOf, kQ406ComboImage)},

    // A part without a flash has no flash operation at all.
    HAPT_FLASH_ACCESSOR_ROWS(HAPT_NO_ACCESSORS, If(NoFlash), Overrides),
    {VEK_SLOT(EraseFlashImage, nullptr), If(NoFlash), Overrides},
    {VEK_SLOT(EraseFlashRegion, nullptr), If(NoFlash), Overrides},
    {VEK_SLOT(WriteFlashRegion, nullptr), If(NoFlash)},
    {VEK_SLOT(EnableFlashWrites, nullptr), If(NoFlash), Overrides},
    {VEK_SLOT(DisableFlashWrites, nullptr), If(NoFlash), Overrides},
    {VEK_SLOT(IsFlashModuleSupported, nullptr), If(NoFlash)},
    {VEK_SLOT(IsFlashModuleSigned, nullptr), If(NoFlash)},
    {VEK_SLOT(GetFlashModuleSize, nullptr), If(NoFlash)},
    {VEK_SLOT(ReadFlashModule, nullptr), If(NoFlash)},
    {VEK_SLOT(UpdateFlashModule, nullptr), If(NoFlash)},
    {VEK_SLOT(WriteFlashImage, nullptr), If(NoFlash), Overrides},
    {VEK_SLOT(WriteSharedFlashImageEx, nullptr), If(NoFlash)},
    {VEK_SLOT(VerifyFlash, nullptr), If(NoFlash), Overrides},
    // Such a part takes what is written to its OTP into the shadow RAM, and
    // the Q401 class then has no NVM version to tell (the NVM image rows put
    // one there first).
    {VEK_SLOT(WriteOtpToShadowRam, _VekQ401WriteOtpToShadowRam), If(NoFlash)},
    {VEK_SLOT(GetEepromVersion, nullptr), If(FlashlessQ401Class)},
};
// The table is checked while compiling, so a row set that breaks the rules of vek_slot_rows stops
// the build.
static_assert(vek_slot_rows::Sound(kFlashSlotRows));

#undef HAPT_FLASH_ACCESSOR_ROWS
#undef HAPT_FLASH_ACCESSOR_ROWS_OF
#undef HAPT_SERIAL_ACCESSORS
#undef HAPT_MAPPED_ACCESSORS
#undef HAPT_NO_ACCESSORS

}  // namespace

// The flash slots for the adapter's code and the open flags. They follow the
// register path: a Q401's programming mode is read through it.
void _VekHaptFillFlashSlots(VEK_ADAPTER_HANDLE handle, const hapt::SlotFacts& facts) {
    // The caller's facts are constant, so no_flash is decided on a copy that serves this table
    // alone.
    hapt::SlotFacts flash = facts;
    // The Q411 and the Q402 count as flashless by code. For a Q401 the programming mode decides,
    // and the short circuit keeps that register read away from other codes.
    flash.no_flash = IsQ411(facts) || IsQ402(facts) ||
                     (facts.code == VEK_MAC_HAPT_Q401 && _VekQ401GetFlashProgrammingMode(handle) == kModeNoFlash);
    vek_slot_rows::Fill(kFlashSlotRows, flash, handle->Functions);
}
