// The fast-ethernet EEPROM: a Microwire part clocked bit by bit through the
// EEPROM control register (SK, CS, DI, DO), its size found by the dummy zero
// that follows the last address bit; the checksum (all words sum to 0xBABA),
// the image write, the MAC address, the manageability support, and the flash
// ROM's detection, mapping and write enable.
#include <cstring>

#include "fesk_i.h"
#include "vek_flash.h"

namespace {

constexpr VEK_DEBUG_PRINT_MASK kFlashTrace = 0x80000;

constexpr uint8_t kSk = 0x01;
constexpr uint8_t kCs = 0x02;
constexpr uint8_t kDi = 0x04;
constexpr uint8_t kDo = 0x08;
// A failed poll in WaitReady waits 5 us before and 5 us after the read, so 200000 polls give the
// part at least two seconds.
constexpr uint32_t kReadyPolls = 200000;
constexpr uint16_t kChecksumTarget = 0xBABA;
constexpr uint32_t kMaximumWords = 256;
constexpr uint32_t kBar2Dword = 6;
// The parallel-flash identification writes at offset 0x5555.
constexpr uint32_t kIdentificationMapping = 0x5556;
constexpr uint32_t kLargestMapping = 0x10000;

constexpr uint16_t kMiniPciSubsystems[] = {0x2010, 0x2012, 0x2013, 0x2014, 0x2017, 0x2019, 0x2200, 0x2201,
                                           0x2202, 0x2205, 0x2206, 0x2207, 0x2208, 0x3013, 0x3014, 0x3016};

// The EEPROM lines as the driver holds them between writes.
class Lines {
public:
    // Starts from the register's present content, so the bits that are not EEPROM lines are
    // written back as they were read.
    explicit Lines(VEK_ADAPTER_HANDLE handle) : handle_(handle) {
        VekReadMacRegister8(handle_, FESK_CSR_EEPROM_CONTROL, &value_);
    }
    void Write() { VekWriteMacRegister8(handle_, FESK_CSR_EEPROM_CONTROL, value_); }
    // Bypasses value_: the held lines stay as they were, and the next Write puts them back on the
    // register.
    void WriteWhole(uint8_t value) { VekWriteMacRegister8(handle_, FESK_CSR_EEPROM_CONTROL, value); }
    // Refreshes the whole held value, not just DO, so later Set and Clear calls build on what the
    // register read back.
    bool DataOut() {
        VekReadMacRegister8(handle_, FESK_CSR_EEPROM_CONTROL, &value_);
        return (value_ & kDo) != 0;
    }
    void Set(uint8_t bits) { value_ = static_cast<uint8_t>(value_ | bits); }
    void Clear(uint8_t bits) { value_ = static_cast<uint8_t>(value_ & ~bits); }

    // Changes only the held value. The lines move with the next Write, which is the first step of
    // ChipSelectPulse.
    void Start() { Clear(kSk | kDi | kDo); }
    // Dropping chip select ends the command in progress, and raising it again lets the part look
    // for a new start bit. It returns with CS high, so a ShiftOut can follow directly.
    void ChipSelectPulse() {
        Clear(kCs);
        Write();
        VekDelayMicroseconds(10);
        Set(kCs);
        Write();
    }
    // Must be entered with DI already written, because the part samples it on the rising edge. SK
    // is left low for the next bit.
    void ClockPulse() {
        Set(kSk);
        Write();
        VekDelayMicroseconds(5);
        Clear(kSk);
        Write();
        VekDelayMicroseconds(5);
    }
    // Sends the lowest `bits` bits of the value, highest first: 0b110 with 3 bits puts 1, 1, 0 on
    // DI. The loop tests before it decrements, so the unsigned counter ends cleanly and a count of
    // 0 sends nothing.
    void ShiftOut(uint32_t value, uint32_t bits) {
        for (uint32_t bit = bits; bit-- > 0;) {
            if ((value >> bit) & 1) Set(kDi);
            else Clear(kDi);
            Write();
            VekDelayMicroseconds(5);
            ClockPulse();
        }
    }
    void End() {
        Clear(kCs | kDi);
        Write();
        ClockPulse();
    }
    // After a programming command, a Microwire part that is selected again holds DO low while busy
    // and raises it when done. The pulse therefore has to come before the polling. CS stays high
    // on both outcomes, so the caller may shift the next command at once.
    bool WaitReady() {
        ChipSelectPulse();
        for (uint32_t i = 0; i < kReadyPolls; ++i) {
            VekDelayMicroseconds(5);
            if (DataOut()) return true;
            VekDelayMicroseconds(5);
        }
        return false;
    }

private:
    VEK_ADAPTER_HANDLE handle_;
    uint8_t value_ = 0;
};

uint32_t EepromWords(VEK_ADAPTER_HANDLE handle) {
    VEK_FESK_ADAPTER_INTERFACE* block = FeskInterface(handle);
    return block != nullptr ? block->EepromSize : 0;
}

// Six bits reach 64 words and eight bits reach 256. Any size other than 64, including an unknown
// size of 0, gets eight, and a command with the wrong address length would be misread by the part.
uint32_t AddressBits(VEK_ADAPTER_HANDLE handle) { return EepromWords(handle) == 64 ? 6 : 8; }

// Clocks out one word without a range check; the exported read checks the index first. The 0b110
// is the start bit followed by the read opcode 10.
uint16_t ReadWord(VEK_ADAPTER_HANDLE handle, uint32_t word) {
    Lines lines(handle);
    lines.Start();
    lines.ChipSelectPulse();
    lines.ShiftOut(0b110, 3);
    lines.ShiftOut(word, AddressBits(handle));
    uint16_t value = 0;
    for (int i = 0; i < 16; ++i) {
        lines.Set(kSk);
        lines.Write();
        VekDelayMicroseconds(5);
        // The part shifts the highest bit out first, so each sample moves the earlier ones up. DO
        // is sampled while SK is still high.
        value = static_cast<uint16_t>(value << 1 | (lines.DataOut() ? 1 : 0));
        VekDelayMicroseconds(5);
        lines.Clear(kSk);
        lines.Write();
        VekDelayMicroseconds(5);
    }
    lines.End();
    return value;
}

// A write that never sees the part ready answers a time-out.
VEK_STATUS WriteWord(VEK_ADAPTER_HANDLE handle, uint32_t word, uint16_t value) {
    // The enable and disable commands carry their selector in the top two address bits, so their
    // length follows the address width: 1 + 2 + 6 = 9 bits or 1 + 2 + 8 = 11.
    const bool small = AddressBits(handle) == 6;
    Lines lines(handle);
    lines.Start();
    lines.ChipSelectPulse();
    // Write enable: start bit, opcode 00, then address bits beginning 11. 0x130 is 1 00 110000 and
    // 0x4C0 is 1 00 11000000. Without it the part ignores the write below.
    lines.ShiftOut(small ? 0x130 : 0x4C0, small ? 9 : 11);
    lines.ChipSelectPulse();
    bool ready = lines.WaitReady();
    // No separate pulse is needed here, since WaitReady has just selected the part afresh. 0b101
    // is the start bit and the write opcode 01.
    lines.ShiftOut(0b101, 3);
    lines.ShiftOut(word, AddressBits(handle));
    lines.ShiftOut(value, 16);
    // The falling chip select at the start of WaitReady is what starts the part's own programming
    // cycle. WaitReady stands left of && so that it runs even after an earlier time-out.
    ready = lines.WaitReady() && ready;
    lines.ChipSelectPulse();
    // Write disable: opcode 00 with address bits beginning 00, as in 1 00 001111. It is sent after
    // a time-out too, so that a failed write does not skip the relocking.
    lines.ShiftOut(small ? 0x10F : 0x43C, small ? 9 : 11);
    ready = lines.WaitReady() && ready;
    lines.End();
    return ready ? VEK_SUCCESS : VEK_TIMEOUT;
}

bool IsMiniPci(uint16_t subsystem_id) {
    for (uint16_t id : kMiniPciSubsystems) {
        if (id == subsystem_id) return true;
    }
    return false;
}

}  // namespace

extern "C" {

// The part answers the read opcode's address bits until the dummy zero: the
// number of bits clocked gives the size.
VEK_STATUS _VekFeskGetEepromSize(VEK_ADAPTER_HANDLE handle, uint32_t* size) {
    if (size == nullptr) return VEK_INVALID_PARAMETER;
    Lines lines(handle);
    // Doubles once per address bit clocked: a part with six address bits pulls DO low after the
    // sixth, giving 2^6 = 64, and one with eight gives 256.
    uint32_t words = 1;
    lines.Start();
    lines.ChipSelectPulse();
    lines.ShiftOut(0b110, 3);
    // DI is held low, so the address being sent is 0. If DO never falls, the loop still ends once
    // the count has reached 512.
    do {
        words *= 2;
        lines.Clear(kDi);
        lines.Write();
        VekDelayMicroseconds(5);
        lines.ClockPulse();
    } while (lines.DataOut() && words <= kMaximumWords);
    // Brings the 512 of a part that never answered down to the largest supported size.
    if (words > kMaximumWords) words = kMaximumWords;
    // These writes carry SK alone, so chip select and the register's other bits are zero during
    // the sixteen clocks. End then writes the held value back with CS and DI cleared.
    for (int i = 0; i < 16; ++i) {
        lines.WriteWhole(0x01);
        VekDelayMicroseconds(5);
        lines.WriteWhole(0x00);
        VekDelayMicroseconds(5);
    }
    lines.End();
    *size = words;
    return VEK_SUCCESS;
}

VEK_STATUS _VekFeskReadEeprom16(VEK_ADAPTER_HANDLE handle, uint32_t word, uint16_t* value) {
    if (handle == nullptr || value == nullptr || FeskInterface(handle) == nullptr) return VEK_INVALID_PARAMETER;
    // With a recorded size of 0 every index is refused, so the size has to be known before words
    // can be read. The caller's value is left untouched on failure.
    if (word >= EepromWords(handle)) return VEK_EEPROM_INDEX_OUT_OF_RANGE;
    *value = ReadWord(handle, word);
    return VEK_SUCCESS;
}

VEK_STATUS _VekFeskWriteEeprom16(VEK_ADAPTER_HANDLE handle, uint32_t word, uint16_t value) {
    if (handle == nullptr || FeskInterface(handle) == nullptr) return VEK_INVALID_PARAMETER;
    if (word >= EepromWords(handle)) return VEK_EEPROM_INDEX_OUT_OF_RANGE;
    return WriteWord(handle, word, value);
}

VEK_STATUS _VekFeskCalculateEepromChecksum(VEK_ADAPTER_HANDLE handle, uint16_t* checksum) {
    if (checksum == nullptr) return VEK_INVALID_PARAMETER;
    const uint32_t words = EepromWords(handle);
    if (words <= 1) {
        *checksum = kChecksumTarget;
        return VEK_SUCCESS;
    }
    // The last word is left out because it holds the checksum itself. Arithmetic is modulo
    // 0x10000: a sum of 0x1234 gives 0xBABA - 0x1234 = 0xA886, and a sum of 0xC000 wraps to
    // 0xFABA.
    uint16_t sum = 0;
    for (uint32_t word = 0; word + 1 < words; ++word) sum = static_cast<uint16_t>(sum + ReadWord(handle, word));
    *checksum = static_cast<uint16_t>(kChecksumTarget - sum);
    return VEK_SUCCESS;
}

VEK_STATUS _VekFeskUpdateEepromChecksum(VEK_ADAPTER_HANDLE handle) {
    uint16_t checksum = 0;
    (void)_VekFeskCalculateEepromChecksum(handle, &checksum);
    const uint32_t words = EepromWords(handle);
    // The size is tested first because words - 1 would wrap to a huge index for a size of 0.
    VEK_STATUS status = words != 0 ? WriteWord(handle, words - 1, checksum) : VEK_EEPROM_INDEX_OUT_OF_RANGE;
    (void)ReadWord(handle, 0);
    return status;
}

VEK_STATUS _VekFeskWriteEepromImage(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t word_count,
                                    BOOLEAN write_all, uint16_t* old_image) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (image == nullptr) return VEK_EEPROM_IMAGE_BAD;
    uint32_t size = 0;
    VEK_STATUS status = VekGetEepromSize(handle, &size);
    if (status != VEK_SUCCESS) return status;
    // Limits the loop to what both the image and the part hold. An old_image, if given, must be at
    // least this long too.
    const uint32_t last = word_count < size ? word_count : size;
    // Words 0 to 2 hold the MAC address, so a partial write starts at word 3 and the adapter keeps
    // its own address.
    for (uint32_t word = write_all ? 0 : 3; word < last; ++word) {
        // The comparison is with the caller's copy, not with the part, so old_image has to match
        // the present content or a needed write is skipped.
        if (old_image != nullptr && old_image[word] == image[word]) continue;
        status = WriteWord(handle, word, image[word]);
        // Stops at the first failure: earlier words stay written and the checksum update below is
        // not reached.
        if (status != VEK_SUCCESS) return status;
    }
    return VekUpdateEepromChecksumAndCrcs(handle);
}

VEK_STATUS _VekFeskReadAdapterMacAddress(VEK_ADAPTER_HANDLE handle, uint8_t* mac_address) {
    if (mac_address == nullptr) return VEK_INVALID_PARAMETER;
    for (uint32_t word = 0; word < 3; ++word) {
        uint16_t value = 0;
        const VEK_STATUS status = _VekFeskReadEeprom16(handle, word, &value);
        if (status != VEK_SUCCESS) return status;
        // Each word holds two address bytes, low byte first: 0x1200 in word 0 gives 00-12. If a
        // later word fails, the bytes already stored remain in the buffer.
        mac_address[2 * word] = static_cast<uint8_t>(value);
        mac_address[2 * word + 1] = static_cast<uint8_t>(value >> 8);
        VekMaskedDebugPrint(kResetTrace, "%d) offset = %d, EepromWord = %04X\n", static_cast<int>(2 * word),
                            static_cast<int>(word), value);
    }
    VekMaskedDebugPrint(kResetTrace, "_VekFeskReadAdapterMacAddress: MacAddress = %02X-%02X-%02X-%02X-%02X-%02X\n",
                        mac_address[0], mac_address[1], mac_address[2], mac_address[3], mac_address[4], mac_address[5]);
    return VEK_SUCCESS;
}

uint32_t _VekFeskGetAsfEepromSupport(VEK_ADAPTER_HANDLE handle, uint32_t, uint32_t) {
    return _VekFeskGeneration(handle) > 4 ? 1 : 0;
}

VEK_STATUS _VekFeskEvaluateManageabilityCrcs(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words,
                                             BOOLEAN update) {
    // A generation without this support counts as success, and the image is neither checked nor
    // changed.
    if (_VekFeskGetAsfEepromSupport(handle, 0, 0) == 0) return VEK_SUCCESS;
    return _VekEvaluateAsf1Crc(handle, image, image_words, 0xF7, 0x80, update);
}

VEK_STATUS _VekFeskGetEepromVersion(VEK_ADAPTER_HANDLE, void* version) {
    return version == nullptr ? VEK_INVALID_PARAMETER : VEK_NOT_IMPLEMENTED;
}

// Word 13: the inverse of bit 14 when bit 15 is set.
BOOLEAN _VekFeskWord13Query(VEK_ADAPTER_HANDLE handle) {
    uint16_t value = 0;
    // An unreadable word answers FALSE, the same as a clear bit 15. Otherwise 0x8000 gives TRUE
    // and 0xC000 gives FALSE.
    if (_VekFeskReadEeprom16(handle, 13, &value) != VEK_SUCCESS || (value & 0x8000) == 0) return FALSE;
    return (value & 0x4000) == 0 ? TRUE : FALSE;
}

// ---- Flash -----------------------------------------------------------------------

namespace {

// Replaces only the two low bits and keeps the rest: 0x42 with bits 0x01 becomes 0x41.
VEK_STATUS SetFlashControl(VEK_ADAPTER_HANDLE handle, uint8_t bits) {
    uint8_t control = 0;
    VekReadMacRegister8(handle, FESK_CSR_FLASH_CONTROL, &control);
    VekWriteMacRegister8(handle, FESK_CSR_FLASH_CONTROL, static_cast<uint8_t>((control & ~0x03) | bits));
    return VEK_SUCCESS;
}

}  // namespace

VEK_STATUS _VekFeskEnableFlashWrite(VEK_ADAPTER_HANDLE handle) { return SetFlashControl(handle, 0x01); }

VEK_STATUS _VekFeskDisableFlashWrite(VEK_ADAPTER_HANDLE handle) { return SetFlashControl(handle, 0x02); }

VEK_STATUS _VekFeskDetectFlash(VEK_ADAPTER_HANDLE handle, const VEK_DEVICE* device) {
    VEK_FLASH_INFO& flash = handle->FlashInfo;
    flash.Fesk.ExpansionRomEnabled = 0;
    if (IsMiniPci(handle->SubsystemId)) {
        VekMaskedDebugPrint(kFlashTrace, "_VekFeskDetectFlash - Mini PCI FLASH ROM detection\n");
        if ((handle->InitFlags & FESK_FLAG_ENABLE_PCI) != 0) {
            VekMaskedDebugPrint(kFlashTrace, "Reading PCI expansion BAR\n");
            uint32_t rom = 0;
            VekReadPciConfig32(handle->Location, kExpansionRomDword, &rom);
            // Kept before the register may be overwritten below, so the earlier setting is not
            // lost.
            flash.Fesk.SavedExpansionRomBar = rom;
            // Bit 0 of the expansion ROM register is its decode enable. Only a ROM that is
            // switched off is redirected, and ExpansionRomEnabled records that it was done here.
            if ((rom & 1) == 0) {
                flash.Fesk.ExpansionRomEnabled = 1;
                uint32_t bar2 = 0;
                VekReadPciConfig32(handle->Location, kBar2Dword, &bar2);
                VekMaskedDebugPrint(kFlashTrace, "Writing PCI expansion BAR\n");
                // Gives the ROM the address range assigned to BAR 2 and sets the enable bit.
                VekWritePciConfig32(handle->Location, kExpansionRomDword, bar2 | 1);
                VekDelayMilliseconds(100);
            }
        }
    }
    uint64_t address = VekGetDeviceResourceAddress(device, 1, VEK_RESOURCE_TYPE_MEMORY);
    VekMaskedDebugPrint(kFlashTrace, "Reading EEPROM for LOM mode\n");
    // Stays 0 if the read fails, which skips the LOM test and leaves the resource address in
    // force.
    uint16_t word3 = 0;
    (void)_VekFeskReadEeprom16(handle, 3, &word3);
    if ((word3 & 0x0800) != 0) {
        VekMaskedDebugPrint(kFlashTrace, "_VekFeskDetectFlash - FLASH LOM detection\n");
        uint32_t rom = 0;
        VekReadPciConfig32(handle->Location, kExpansionRomDword, &rom);
        // A ROM register of 0 or 1 holds no address, at most the enable bit, so the flash counts
        // as absent. On a Mini PCI board this reads the register after the change made above.
        if (address == 0 || rom <= 1) address = 0;
    }
    flash.FlashPhysicalAddress = address;
    return address != 0 ? VEK_SUCCESS : VEK_FLASH_DOES_NOT_EXIST;
}

// The flash is mapped far enough for the identification sequence (the
// parallel-flash commands reach offset 0x5555); the core's parallel-flash
// identification names the chip and its size.
VEK_STATUS _VekFeskMapAndIdFlash(VEK_ADAPTER_HANDLE handle) {
    VEK_FLASH_INFO& flash = handle->FlashInfo;
    VekMaskedDebugPrint(kFlashTrace, "_VekFeskMapAndIdFlash: FlashAddress = %x\n",
                        static_cast<uint32_t>(flash.FlashPhysicalAddress));
    if (flash.FlashPhysicalAddress == 0) return VEK_FLASH_DOES_NOT_EXIST;
    VekMaskedDebugPrint(kFlashTrace, "_VekFeskMapAndIdFlash: Mapping FLASH\n");
    void* mapped = nullptr;
    // Mapped twice: first just far enough to identify the chip, then again at the size that was
    // found.
    uint32_t size = kIdentificationMapping;
    if (VekMmapAddress(&mapped, flash.FlashPhysicalAddress, &size) != VEK_SUCCESS || mapped == nullptr) {
        flash.FlashId = 0;
        flash.FlashSize = 0;
        flash.FlashChipSize = 0;
        return VEK_MEMORY_MAPPING_FAILED;
    }
    VekMaskedDebugPrint(kFlashTrace, "_VekFeskMapAndIdFlash: Get FLASH ID & Size\n");
    // The core's accessors reach a chip of unknown kind through the generic
    // ID until the identification names it.
    flash.MappedFlashAddress = mapped;
    flash.FlashSize = kIdentificationMapping;
    flash.FlashId = VEK_FLASH_GENERIC_ID;
    // The identification's status is not used. Both results start at zero, and a chip size that
    // remains zero leads to the branch that maps nothing.
    uint16_t chip_id = 0;
    uint32_t chip_size = 0;
    (void)_VekGetFlashIdAndSize(handle, &chip_size, &chip_id);
    // Cleared before the unmapping so that the adapter does not keep a pointer into a window that
    // is gone.
    flash.MappedFlashAddress = nullptr;
    VekMaskedDebugPrint(kFlashTrace, "_VekFeskMapAndIdFlash: UnMapping FLASH\n");
    VekUnmapAddress(mapped, flash.FlashPhysicalAddress, kIdentificationMapping);
    flash.FlashChipSize = chip_size;
    // A 0x20000-byte chip is mapped for 0x10000 bytes only. FlashChipSize keeps the full size
    // while FlashSize tells how much can be reached.
    const uint32_t mapped_size = chip_size < kLargestMapping ? chip_size : kLargestMapping;
    mapped = nullptr;
    if (mapped_size != 0) {
        VekMaskedDebugPrint(kFlashTrace, "_VekFeskMapAndIdFlash: ReMapping FLASH for size %d\n",
                            static_cast<int>(mapped_size));
        size = mapped_size;
        if (VekMmapAddress(&mapped, flash.FlashPhysicalAddress, &size) != VEK_SUCCESS) mapped = nullptr;
    }
    if (mapped != nullptr) {
        flash.FlashId = chip_id;
        flash.FlashSize = mapped_size;
        flash.MappedFlashAddress = mapped;
    } else {
        // Reached when the size is zero or the second mapping failed. The function still returns
        // VEK_SUCCESS, with MappedFlashAddress null, so a caller has to look at these fields to
        // know whether the flash is usable.
        flash.FlashId = 0;
        flash.FlashSize = 0;
    }
    VekMaskedDebugPrint(kInitTrace, "Flash chip size %u, mapped %u\n", flash.FlashChipSize, flash.FlashSize);
    return VEK_SUCCESS;
}

}  // extern "C"
