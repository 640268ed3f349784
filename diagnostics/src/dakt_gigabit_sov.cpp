// The SOV parts' flash configuration check and the read of the chipset's
// flash component words (VSCC) it relies on. The integrated LAN shares the
// platform flash with the chipset, whose SPI controller the firmware must
// have told which erase opcodes and write-status handling the flash chip
// takes; a part whose flash writes fail is checked against that (log only).
#include <cstring>

#include "dakt.h"
#include "dakt_private.h"
#include "dakt_internal.h"
#include "vek_device.h"
#include "vek_families.h"
#include "vek_flash.h"
#include "vek_os.h"
#include "vek_pci.h"

#undef DAKT_SOURCE  // each file of a joined unit names its own
#define DAKT_SOURCE "./src/dakt_gigabit_sov"
#undef DAKT_ALLOCATE
// Being a macro, this passes __LINE__ from the place of use, so each allocation and release
// reports its own line under this file's DAKT_SOURCE.
#define DAKT_ALLOCATE(size) _VekAllocateMemory((size), DAKT_SOURCE, __LINE__)
#undef DAKT_FREE
#define DAKT_FREE(memory) _VekFreeMemory((memory), DAKT_SOURCE, __LINE__)

namespace dakt_gigabit_sov {

// Stands for "no value obtained", kept apart from 0, which the check treats as a real reading of
// an unprogrammed register.
constexpr uint32_t kNoVscc = 0xFFFFFFFFu;
// Counted in dwords, not bytes: 60 is byte offset 0xF0 of the device's configuration space.
constexpr uint32_t kSpiBarDword = 60;
constexpr uint32_t kSpiBlockBytes = 0x4000;
constexpr uint64_t kFourGb = 0x100000000ull;
constexpr uint32_t kLowerVscc = 0x38C4;
constexpr uint32_t kUpperVscc = 0x38C8;
constexpr uint32_t kSov8Vscc = 0x30E0;
constexpr uint32_t kFlashStatusRegister = 4;

// Shared by all failing outcomes of the check; the text logged just before it is returned tells
// which one occurred.
VEK_STATUS SovFlashConfigurationError() {
    return VekMakeCode(3, VEK_COMPONENT_DIAGNOSTICS, 0x701E, "SOV Flash Configuration Error.");
}

// Looks at the device ID alone, so the caller has to match vendor 0x8086 first. Both ends of the
// 0x3B00 to 0x3B1F range are included.
bool IsSpiChipset(uint16_t device_id) {
    switch (device_id) {
        case 0x2810: case 0x2811: case 0x2815: case 0x2910: case 0x2911: case 0x2914: case 0x2916: case 0x2918:
        case 0x3A10: case 0x3A14: case 0x3A16: case 0x3A18: case 0x3A1A: case 0x3A1E:
            return true;
        default:
            return device_id >= 0x3B00 && device_id <= 0x3B1F;
    }
}

// The cast to a byte pointer makes offset a byte count, and volatile keeps the access a real
// register read.
uint32_t ReadBlockWord(void* block, uint32_t offset) {
    return VekReadRegister32(static_cast<volatile uint8_t*>(block) + offset);
}

// The chipset's block mapped, its VSCC read by the LAN's MAC type.
uint32_t ReadMappedVscc(VEK_ADAPTER_HANDLE handle, uint64_t base, uint16_t chipset_device) {
    VekMaskedDebugPrint(kMaskTest, "Found SOV8 - Mapping SPI BAR 0x%08X at DW offset 60 of Device 0x%04X: 0x%04X\n",
                        static_cast<uint32_t>(base), 0x8086, chipset_device);
    VekDelayMilliseconds(1);
    void* block = nullptr;
    uint32_t size = kSpiBlockBytes;
    if (VekMmapAddress(&block, base, &size) != VEK_SUCCESS || block == nullptr) return kNoVscc;
    VEK_HAPT_DIAGNOSTIC_FACTS facts;
    std::memset(&facts, 0, sizeof(facts));
    _VekHaptGetDiagnosticFacts(handle, FALSE, &facts);
    uint32_t vscc = kNoVscc;
    // Types 20 and 21 return the lower register; the upper one is read for the log only. Type 22
    // returns kNoVscc without a message, while an unlisted type also logs a failure.
    if (facts.SharedMacType == 20 || facts.SharedMacType == 21) {
        vscc = ReadBlockWord(block, kLowerVscc);
        VekMaskedDebugPrint(kMaskTest, "\nSOV9 Raw LVSCC Register Value: %8.8X\n", vscc);
        VekMaskedDebugPrint(kMaskTest, "\nSOV9 Raw UVSCC Register Value: %8.8X\n", ReadBlockWord(block, kUpperVscc));
    } else if (facts.SharedMacType == 19) {
        const uint32_t raw = ReadBlockWord(block, kSov8Vscc);
        VekMaskedDebugPrint(kMaskTest, "\nSOV8 Raw VSCC Register Value: %8.8X\n", raw);
        // Shifts the register into the layout the caller decodes. A raw 0x12345678 becomes
        // 0x00123456, so the caller's erase opcode, bits 8 to 15, is 0x34.
        vscc = raw >> 8;
    } else if (facts.SharedMacType != 22) {
        VekMaskedDebugPrint(kMaskFailure, "\nInvalid MAC Device Id\n");
    }
    // Every branch above falls through to here, so the mapping is released whatever the MAC type;
    // vscc already holds a copy of the register.
    VekUnmapAddress(block, base, kSpiBlockBytes);
    return vscc;
}

}  // namespace dakt_gigabit_sov

extern "C" {

// Walks the scanned devices to the first matching chipset and reads VSCC through its mapped block.
// Each failure gives kNoVscc, and once the location array is allocated, each exit frees it.
uint32_t _DaktHaptReadSovVscc(DAKT_ADAPTER_NODE* node) {
    using namespace dakt_gigabit_sov;
    if (node == nullptr) return kNoVscc;
    uint32_t count = VekGetDeviceCount();
    if (count == 0) {
        VekMaskedDebugPrint(kMaskFailure, "No Supporting Adapter Found\n");
        return kNoVscc;
    }
    auto* locations = static_cast<VEK_DEVICE_LOCATION*>(DAKT_ALLOCATE(count * sizeof(VEK_DEVICE_LOCATION)));
    if (locations == nullptr) {
        VekMaskedDebugPrint(kMaskFailure, "ERROR: Memory allocation failed\n");
        return kNoVscc;
    }
    std::memset(locations, 0, count * sizeof(VEK_DEVICE_LOCATION));
    // The scan takes count by address, so the loop below relies on the value it holds afterwards;
    // zero is handled like a failed scan.
    if (VekScanForDevices(locations, &count) != VEK_SUCCESS || count == 0) {
        VekMaskedDebugPrint(kMaskFailure, "No Supporting Adapter Found\n");
        DAKT_FREE(locations);
        return kNoVscc;
    }
    uint32_t vscc = kNoVscc;
    bool found = false;
    // The first matching chipset ends the search through found, even if its BAR is then rejected;
    // later devices are not tried.
    for (uint32_t i = 0; i < count && !found; ++i) {
        VEK_DEVICE device;
        std::memset(&device, 0, sizeof(device));
        if (VekGetDeviceInformation(locations[i], &device) != VEK_SUCCESS) continue;
        if (device.VendorId != 0x8086 || !IsSpiChipset(device.DeviceId)) continue;
        found = true;
        uint32_t bar = 0;
        VekReadPciConfig32(locations[i], kSpiBarDword, &bar);
        // Bit 0 is not part of the address: 0xFED1C001 gives base 0xFED1C000. The 64-bit type
        // matters for the limit test below, because 0xFFFFFFF0 + 0x4000 would wrap to 0x3FF0 in 32
        // bits and pass.
        const uint64_t base = bar & ~1u;
        // Neither an all-ones dword (nothing answered) nor a block that
        // would run past 4 GB is the chipset's register block.
        if (bar < 2 || bar == 0xFFFFFFFFu || base + kSpiBlockBytes > kFourGb) {
            VekMaskedDebugPrint(kMaskFailure, "SOV8 SPIBAR not found - cannot read VSCC register\n");
            continue;
        }
        vscc = ReadMappedVscc(node->AdapterHandle, base, device.DeviceId);
    }
    if (!found) VekMaskedDebugPrint(kMaskFailure, "No SOV8 or SOV9 found in the system!\n");
    DAKT_FREE(locations);
    return vscc;
}

// Success means either that the settings match or that they could not be judged, as with an
// unreadable VSCC or an unknown chip. Only a definite finding returns the configuration error.
VEK_STATUS _DaktHaptCheckSovFlashConfiguration(DAKT_ADAPTER_NODE* node) {
    using namespace dakt_gigabit_sov;
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    // Starts at 0 because the read's result is not checked: if nothing is stored, the 0x4000 test
    // below sees a clear bit.
    uint16_t status = 0;
    _VekHaptReadFlashRegister16(handle, kFlashStatusRegister, &status);
    VekMaskedDebugPrint(kMaskTest, "Flash Status Register Value: %4.4X\n", status);
    const uint32_t vscc = _DaktHaptReadSovVscc(node);
    if (vscc == kNoVscc) {
        VekMaskedDebugPrint(kMaskTest, "VSCC register could not be read. Not doing SOV VSCC validation.\n");
        return VEK_SUCCESS;
    }
    const char* finding = nullptr;
    if (vscc == 0) {
        finding = "VSCC register is 0 and not programmed - failing due to misconfigured BIOS.\n";
    } else {
        VEK_FLASH_INFO flash;
        std::memset(&flash, 0, sizeof(flash));
        VekGetFlashInfoStructure(handle, &flash);
        uint16_t id = 0;
        _VekHaptReadSovFlashId(handle, &id);
        const char* name = nullptr;
        const bool known = VekGetFlashChipNameById(id, &name) == VEK_SUCCESS && name != nullptr;
        VekMaskedDebugPrint(kMaskTest, "Flash Id: %4.4X - %s\n", id, known ? name : "Flash Unknown");
        uint8_t small_erase = flash.ChipInformation.SmallEraseOpcode;
        uint8_t large_erase = flash.ChipInformation.LargeEraseOpcode;
        // A shared-flash part's record describes the flash controller, with
        // no chip row (nothing identifies the chip through it): the erase
        // opcodes to compare are those of the chip the ID names.
        const VEK_FLASH_CHIP_INFORMATION* row = nullptr;
        // The lookup takes a pointer, so it gets a copy and id stays intact for the maker test and
        // the messages.
        uint16_t lookup = id;
        if (known && flash.ChipInformation.FlashId != id && VekGetFlashChipTableEntry(&lookup, &row) && row != nullptr) {
            small_erase = row->SmallEraseOpcode;
            large_erase = row->LargeEraseOpcode;
        }
        VekMaskedDebugPrint(kMaskTest, "Small Erase Opcode: %2.2X\n", small_erase);
        VekMaskedDebugPrint(kMaskTest, "Large Erase Opcode: %2.2X\n", large_erase);
        // The maker is the high byte of the ID: 0xBF25 gives 0xBF. Only makers 0xC2 and 0xBF need
        // VSCC bit 3 set; for others the requirement counts as met.
        const uint8_t maker = static_cast<uint8_t>(id >> 8);
        const bool write_status = maker == 0xC2 || maker == 0xBF ? (vscc & 0x8) != 0 : true;
        // Bits 8 to 15 hold the erase opcode. A VSCC of 0x2008 gives opcode 0x20 and has bit 3
        // set.
        const uint8_t vscc_erase = static_cast<uint8_t>(vscc >> 8);
        // The order decides the outcome: status and write-status faults are reported even for an
        // unknown chip, and only after them does an unknown ID end in success.
        if ((status & 0x4000) == 0) {
            finding = "SOV Flash status register error.\n";
        } else if (!write_status) {
            finding = "SST Valid write status bit is not set.\n";
        } else if (!known) {
            VekMaskedDebugPrint(kMaskFailure,
                                "Flash ID is unrecognized. Actual Flash Id = 0x%04x. SDK FlashInfo.FlashId = 0x%04x.\n",
                                id, flash.FlashId);
            VekMaskedDebugPrint(kMaskFailure, "Unable to validate opcodes - returning success by default.\n");
            return VEK_SUCCESS;
        } else if (vscc_erase == small_erase || vscc_erase == large_erase) {
            // Matching one of the two opcodes is enough, since VSCC is compared through a single
            // opcode field.
            return VEK_SUCCESS;
        } else {
            finding = "Flash ID is recognized but erase opcodes are not correct.\n";
        }
    }
    // Every path that gets here has set finding, so it is never null.
    VekMaskedDebugPrint(kMaskFailure, "%s", finding);
    return SovFlashConfigurationError();
}

}  // extern "C"
