// The flash of gigabit adapters as the library finds and identifies it: the
// hub's flash controller, the chip on the flash pins and its size as the
// configuration clamps it, the parts without a flash and the accessors that
// need no chip protocol.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "module0_fixture.h"
#include "vek_flash.h"

namespace module0_test {
namespace flash_cases {

constexpr uint32_t kFlashAccess = 0x40000000;
constexpr uint16_t kHub = 0x10DE;

// A hub function with its flash controller in BAR 1 and the LAN region's
// sectors; bank 1 holds the valid signature.
std::string HubLine(unsigned bus, const std::string& region) {
    return GigabitLine(bus, kHub, "bar1=mem:0xfd000000:4K family=hub eeprom=none flash-region=" + region +
                                      " bank0=0x1111,0x2222 bank1=0xA1A1,0xB2B2,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0x8000");
}

class FlashTest : public Module0Test {};

// The controller's region register sizes the LAN's part of the flash; the
// accessors reach it through the shared code's controller routines.
TEST_F(FlashTest, HubOpensWithFlashAccessThroughItsController) {
    struct Case {
        const char* region;
        uint32_t size;
    };
    for (const Case& c : {Case{"0:1", 8u * 1024}, Case{"1:5", 20u * 1024}}) {
        SCOPED_TRACE(c.region);
        Boot(HubLine(2, c.region));
        VEK_ADAPTER_HANDLE handle = Open(2, VEK_INIT_NVM | kFlashAccess);
        ASSERT_NE(handle, nullptr);
        uint32_t size = 0;
        EXPECT_EQ(VekGetFlashSize(handle, &size), VEK_SUCCESS);
        EXPECT_EQ(size, c.size);
        uint16_t id = 0;
        EXPECT_EQ(VekGetFlashChipId(handle, &id), VEK_SUCCESS);
        EXPECT_EQ(id, 0xA086);
        EXPECT_EQ(handle->Functions.ReadFlash8, _VekSov8ReadFlash8);
        EXPECT_EQ(handle->Functions.EraseFlashRegion, _VekSov8EraseFlashRegion);
        if (std::string(c.region) == "0:1") {
            uint32_t dword = 0;
            EXPECT_EQ(VekReadFlash32(handle, 0, &dword), VEK_SUCCESS);
            EXPECT_EQ(dword, 0x22221111u) << "bank 0 starts the region";
            EXPECT_EQ(VekReadFlash32(handle, 0, nullptr), 1u);
            EXPECT_EQ(VekEraseFlashRegion(handle, 0x1000, 0x2000), 1u) << "beyond the region";
        }
        EXPECT_EQ(VekReleaseAdapter(handle), VEK_SUCCESS);
        VekExitOs();
        machine_.reset();
    }
}

// The LAN region's accessors through the shared code: bytes, words and
// dwords at byte offsets, and the whole-image erase of both banks.
TEST_F(FlashTest, HubRegionAccessorsAndTheBankErase) {
    Boot(HubLine(2, "0:1"));
    VEK_ADAPTER_HANDLE handle = Open(2, VEK_INIT_NVM | kFlashAccess);
    ASSERT_NE(handle, nullptr);
    uint8_t byte = 0;
    uint16_t word = 0;
    uint32_t dword = 0;
    ASSERT_EQ(VekReadFlash8(handle, 1, &byte), VEK_SUCCESS);
    EXPECT_EQ(byte, 0x11);
    ASSERT_EQ(VekReadFlash16(handle, 2, &word), VEK_SUCCESS);
    EXPECT_EQ(word, 0x2222);
    EXPECT_EQ(VekReadFlash16(handle, 2, nullptr), 1u);

    ASSERT_EQ(VekEraseFlashImage(handle), VEK_SUCCESS);
    for (uint32_t offset : {0u, 0x1000u, 0x1FFCu}) {
        ASSERT_EQ(VekReadFlash32(handle, offset, &dword), VEK_SUCCESS);
        EXPECT_EQ(dword, 0xFFFFFFFFu) << "both banks erased, at " << offset;
    }
    ASSERT_EQ(VekWriteFlash32(handle, 4, 0x5A3C1E2D), VEK_SUCCESS);
    ASSERT_EQ(VekWriteFlash16(handle, 0x100A, 0x7E81), VEK_SUCCESS);
    ASSERT_EQ(VekWriteFlash8(handle, 0x21, 0x42), VEK_SUCCESS);
    ASSERT_EQ(VekReadFlash32(handle, 4, &dword), VEK_SUCCESS);
    EXPECT_EQ(dword, 0x5A3C1E2Du);
    ASSERT_EQ(VekReadFlash16(handle, 0x100A, &word), VEK_SUCCESS);
    EXPECT_EQ(word, 0x7E81);
    ASSERT_EQ(VekReadFlash16(handle, 0x20, &word), VEK_SUCCESS);
    EXPECT_EQ(word, 0x42FF) << "the byte at its own offset";
    EXPECT_EQ(VekReleaseAdapter(handle), VEK_SUCCESS);
}

// The controller's software-sequenced cycles: identification through the
// opcode menu, the sector erase steps and a cycle's error.
TEST_F(FlashTest, HubSoftwareSequencedCycles) {
    Boot(GigabitLine(2, kHub, "bar1=mem:0xfd000000:4K family=hub eeprom=none flash-legacy-ids=90:2525"));
    VEK_ADAPTER_HANDLE handle = Open(2, VEK_INIT_NVM | kFlashAccess);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(_VekSovFlashControlIdentifyFlash(handle), VEK_SUCCESS);
    uint16_t id = 0;
    EXPECT_EQ(_VekSovFlashControlSSReadId(handle, &id), VEK_SUCCESS);
    EXPECT_EQ(id, 0xEF25) << "a repeated ID byte";
    // Entry 6: the chip's 4 KB erase.
    _VekSovFlashControlWriteOpcodeMenu(handle, 0x04030201u, 0xD8209005u);
    GigabitDevice& device = Device(2);
    device.spi_flash()->contents().assign(device.spi_flash()->Size(), 0x00);
    device.sequenced_cycles.clear();
    EXPECT_EQ(_VekSovFlashControlSSEraseRegion(handle, 0x1800, 0x1000), VEK_SUCCESS);
    std::vector<uint32_t> erased;
    for (const auto& cycle : device.sequenced_cycles) {
        if (cycle.opcode == 0x20) erased.push_back(cycle.address);
    }
    EXPECT_EQ(erased, std::vector<uint32_t>{0x1800});
    EXPECT_EQ(device.spi_flash()->contents()[0x1000], 0xFF);
    device.sequenced_cycles.clear();
    EXPECT_EQ(_VekSovFlashControlSSEraseRegion(handle, 0x1800, 0), VEK_INVALID_PARAMETER);
    EXPECT_EQ(_VekSovFlashControlSSEraseRegion(handle, 0xFFFFF000u, 0x2000), VEK_INVALID_PARAMETER);
    for (const auto& cycle : device.sequenced_cycles) EXPECT_NE(cycle.opcode, 0x20);
    device.faults.flash_erase_errors = UINT32_MAX;
    EXPECT_EQ(_VekSovFlashControlSSEraseRegion(handle, 0, 0x1000), 0xC86A2019u);
    uint8_t byte = 0;
    device.faults.flash_erase_errors = 0;
    EXPECT_EQ(_VekSovFlashControlSSReadData(handle, 0x1000, &byte), VEK_SUCCESS) << "the error was cleared";
    EXPECT_EQ(byte, 0xFF);
    EXPECT_EQ(VekReleaseAdapter(handle), VEK_SUCCESS);
}

// The controller's own cycles as the flash slots: byte accesses, the write
// enable (nothing to unprotect on a chip that is not an SST part), the
// write-disable cycle and the whole-chip erase by large sectors.
TEST_F(FlashTest, HubControllerCyclesAsTheFlashSlots) {
    Boot(GigabitLine(2, kHub, "bar1=mem:0xfd000000:4K family=hub eeprom=none flash-legacy-ids=90:2525"));
    VEK_ADAPTER_HANDLE handle = Open(2, VEK_INIT_NVM | kFlashAccess);
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(_VekSovFlashControlIdentifyFlash(handle), VEK_SUCCESS);
    _VekSovInitFlashControlFunctions(handle);
    EXPECT_EQ(handle->Functions.ReadFlash8, _VekSovFlashControlSSReadData);
    EXPECT_EQ(handle->Functions.EraseFlashImage, _VekSovFlashControlSSEraseFlash);
    GigabitDevice& device = Device(2);
    std::vector<uint8_t>& chip = device.spi_flash()->contents();
    std::fill(chip.begin(), chip.end(), 0xFF);

    device.sequenced_cycles.clear();
    EXPECT_EQ(VekEnableFlashWrites(handle), VEK_SUCCESS);
    EXPECT_TRUE(device.sequenced_cycles.empty()) << "not an SST chip: nothing to unprotect";
    ASSERT_EQ(VekWriteFlash8(handle, 0x2001, 0x5C), VEK_SUCCESS);
    EXPECT_EQ(chip[0x2001], 0x5C);
    EXPECT_EQ(chip[0x2000], 0xFF);
    uint8_t byte = 0;
    ASSERT_EQ(VekReadFlash8(handle, 0x2001, &byte), VEK_SUCCESS);
    EXPECT_EQ(byte, 0x5C);
    device.sequenced_cycles.clear();
    EXPECT_EQ(VekDisableFlashWrites(handle), VEK_SUCCESS);
    ASSERT_EQ(device.sequenced_cycles.size(), 1u);
    EXPECT_EQ(device.sequenced_cycles[0].opcode, 0x04) << "the write-disable cycle";

    const VEK_FLASH_CHIP_INFORMATION& row = handle->FlashInfo.ChipInformation;
    ASSERT_NE(row.LargeEraseSize, 0u);
    device.sequenced_cycles.clear();
    ASSERT_EQ(VekEraseFlashImage(handle), VEK_SUCCESS);
    std::vector<uint32_t> erased;
    for (const auto& cycle : device.sequenced_cycles) erased.push_back(cycle.address);
    ASSERT_EQ(erased.size(), row.Size / row.LargeEraseSize);
    EXPECT_EQ(erased.back(), row.Size - row.LargeEraseSize);
    EXPECT_EQ(chip[0x2001], 0xFF);
    EXPECT_EQ(VekReleaseAdapter(handle), VEK_SUCCESS);
}

// A flash with a descriptor (signature 0x0FF0A55A, the component table at
// byte 4 x 16) is sized by its component byte; a configuration that is
// locked keeps the slots it has.
TEST_F(FlashTest, HubDescriptorFlashIsSizedByItsComponentTable) {
    Boot(GigabitLine(2, kHub, "bar1=mem:0xfd000000:4K family=hub eeprom=none flash-legacy-ids=90:2525"));
    VEK_ADAPTER_HANDLE handle = Open(2, VEK_INIT_NVM | kFlashAccess);
    ASSERT_NE(handle, nullptr);
    auto* const read8 = handle->Functions.ReadFlash8;
    std::vector<uint8_t>& chip = Device(2).spi_flash()->contents();
    const uint8_t descriptor[] = {0x5A, 0xA5, 0xF0, 0x0F, 0x03};
    std::copy(descriptor, descriptor + 5, chip.begin());
    chip[0x30] = 0xF9;  // component byte: 512 KB << 1
    EXPECT_EQ(_VekSovDetectDescriptorFlash(handle), VEK_SUCCESS);
    EXPECT_EQ(handle->FlashInfo.FlashSize, 0x100000u);
    EXPECT_EQ(handle->FlashInfo.FlashChipSize, 0x100000u);
    EXPECT_EQ(handle->Functions.ReadFlash8, read8);
    chip[0] = 0x5B;
    EXPECT_EQ(_VekSovDetectDescriptorFlash(handle), VEK_FLASH_IMAGE_BAD);
    EXPECT_EQ(VekReleaseAdapter(handle), VEK_SUCCESS);
}

// Code 57 carries the controller in its register set; the region is the
// two banks the bank-size register gives.
TEST_F(FlashTest, Code57FindsItsControllerInTheRegisterSet) {
    Boot(GigabitLine(2, 0x156F, "family=hub eeprom=none bank-size-code=1"));
    VEK_ADAPTER_HANDLE handle = Open(2, VEK_INIT_NVM | kFlashAccess);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(handle->MacType, VEK_MAC_HAPT_HOB_HBY);
    uint32_t size = 0;
    EXPECT_EQ(VekGetFlashSize(handle, &size), VEK_SUCCESS);
    EXPECT_EQ(size, 2u * 2 * 2048) << "two banks of 2 K words";
    EXPECT_EQ(handle->FlashInfo.MappedFlashAddress, handle->RegisterSet + 0xE000);
    EXPECT_EQ(VekReleaseAdapter(handle), VEK_SUCCESS);
}

TEST_F(FlashTest, HubWithoutFlashAccessDoesNotOpen) {
    Boot(HubLine(2, "0:1"));
    VEK_ADAPTER_HANDLE handle = nullptr;
    EXPECT_EQ(VekInitializeAdapter(Location(2), nullptr, &handle, VEK_INIT_NVM), VEK_FLASH_DOES_NOT_EXIST);
}

// With flash access the hub's NVM words come from the bank whose signature
// is valid (bank 1 here), through the integrated LAN's banked NVM.
TEST_F(FlashTest, HubReadsItsNvmFromTheValidBank) {
    Boot(HubLine(2, "0:1"));
    VEK_ADAPTER_HANDLE handle = Open(2, VEK_INIT_NVM | kFlashAccess);
    ASSERT_NE(handle, nullptr);
    uint16_t word = 0;
    EXPECT_EQ(VekReadEeprom16(handle, 0, &word), VEK_SUCCESS);
    EXPECT_EQ(word, 0xA1A1);
    EXPECT_EQ(VekReadEeprom16(handle, 1, &word), VEK_SUCCESS);
    EXPECT_EQ(word, 0xB2B2);
    EXPECT_EQ(VekReleaseAdapter(handle), VEK_SUCCESS);
}

// The utility opens without flash access: the hub lists as "Can not
// initialize", and /E leaves its flash as it was.
TEST_F(FlashTest, UtilityStillCannotInitializeAHub) {
    const std::string description = "kw-module absent\n" + HubLine(3, "0:1");
    machine_ = std::make_unique<testing_support::ScopedMachine>(description);
    GigabitDevice& device = Device(3);
    const std::vector<uint8_t> before = device.spi_flash()->contents();
    const std::string listing = testing_support::RunOstrelHere({});
    EXPECT_NE(listing.find("Can not initialize"), std::string::npos) << listing;
    const std::string enable = testing_support::RunOstrelHere({"/NIC=1", "/E"});
    EXPECT_EQ(enable.find("enabled"), std::string::npos) << enable;
    EXPECT_EQ(device.spi_flash()->contents(), before);
    EXPECT_EQ(device.counters.nvm_writes, 0u);
    EXPECT_EQ(device.flash_cycles, 0u) << "not even a read cycle";
    machine_.reset();
}

// Code 64: a 512 KB chip on the flash pins, the configuration register
// saying 512 KB of which 128 KB are not counted.
TEST_F(FlashTest, AChipLargerThanTheConfigurationIsClamped) {
    Boot(GigabitLine(2, 0x1509, "flash-chip=1f4401 flash-size=512K"));
    Device(2).Poke(0x5BBC, 0x0300);
    Trace(0x80200);
    VEK_ADAPTER_HANDLE handle = Open(2, VEK_INIT_NVM | kFlashAccess);
    ASSERT_NE(handle, nullptr);
    uint32_t size = 0;
    EXPECT_EQ(VekGetFlashSize(handle, &size), VEK_SUCCESS);
    EXPECT_EQ(size, 0x60000u);
    EXPECT_EQ(handle->FlashInfo.FlashChipSize, 0x80000u);
    EXPECT_EQ(handle->FlashInfo.FlashId, 0x1F44);
    EXPECT_NE(Log().find("Physical flash size is larger than EEPROM setting - setting flash size to 393216\n"),
              std::string::npos);
    uint32_t flop = 0;
    EXPECT_EQ(VekReadMacRegister32(handle, 0x103C, &flop), VEK_SUCCESS);
    EXPECT_EQ(flop, 0x20C7u) << "the chip's erase opcodes";
    GigabitDevice& device = Device(2);
    device.accesses.clear();
    device.log_accesses = true;
    EXPECT_EQ(VekGetFlashSize(handle, &size), VEK_SUCCESS);
    EXPECT_EQ(size, 0x60000u);
    EXPECT_TRUE(device.accesses.empty()) << "the size is known";
    EXPECT_EQ(VekReleaseAdapter(handle), VEK_SUCCESS);
}

// Without flash access, and on the part that has none, every getter says
// there is no flash.
TEST_F(FlashTest, NoFlashWithoutFlashAccessOrOnCode67) {
    Boot(GigabitLine(2, 0x1509, "flash-chip=1f4401 flash-size=512K") + GigabitLine(3, 0x1F40, "family=q401 flash=no"));
    Device(2).Poke(0x5BBC, 0x0300);
    struct Case {
        uint8_t bus;
        uint32_t flags;
    };
    for (const Case& c : {Case{2, VEK_INIT_NVM}, Case{3, VEK_INIT_NVM | kFlashAccess}}) {
        SCOPED_TRACE(c.bus);
        VEK_ADAPTER_HANDLE handle = Open(c.bus, c.flags);
        ASSERT_NE(handle, nullptr);
        uint32_t size = 1;
        EXPECT_EQ(VekGetFlashSize(handle, &size), VEK_FLASH_DOES_NOT_EXIST);
        EXPECT_EQ(size, 0u);
        uint16_t id = 0;
        EXPECT_EQ(VekGetFlashChipId(handle, &id), VEK_FLASH_DOES_NOT_EXIST);
        EXPECT_EQ(id, 0xFFFF);
        VEK_FLASH_INFO info = {};
        EXPECT_EQ(VekGetFlashInfoStructure(handle, &info), VEK_FLASH_DOES_NOT_EXIST);
        EXPECT_EQ(info.FlashId, 0xFFFF);
        void* mapped = nullptr;
        uint64_t physical = 0;
        EXPECT_EQ(VekGetFlashAddress(handle, &physical, &mapped), VEK_FLASH_DOES_NOT_EXIST);
        EXPECT_EQ(VekReleaseAdapter(handle), VEK_SUCCESS);
    }
}

// The I/O BAR's flash window: the address port takes offset + 0x80000.
TEST_F(FlashTest, IoBarReadWithoutOutputTouchesNoPort) {
    Boot(GigabitLine(2, 0x10C9, IoBar(2)));
    VEK_ADAPTER_HANDLE handle = Open(2, VEK_INIT_NVM);
    ASSERT_NE(handle, nullptr);
    GigabitDevice& device = Device(2);
    device.accesses.clear();
    device.log_accesses = true;
    EXPECT_EQ(_VekHaptReadFlashIo8(handle, 4, nullptr), 1u);
    EXPECT_EQ(_VekHaptReadFlashIo32(handle, 4, nullptr), 1u);
    EXPECT_TRUE(device.accesses.empty());
    EXPECT_EQ(_VekHaptReadFlashIo8(nullptr, 4, nullptr), VEK_INVALID_ADAPTER_HANDLE);
    EXPECT_EQ(VekReleaseAdapter(handle), VEK_SUCCESS);
}

// The I/O mode refills the slots for the paths asked: register mode 1 is
// the I/O BAR (and the flash then goes over the serial pins), register mode
// 2 the mapped set, flash mode 1 the I/O BAR's flash window; the registers
// answer through the path chosen.
TEST_F(FlashTest, IoModeRefillsTheSlotsForThePathsAsked) {
    Boot(GigabitLine(2, 0x10C9, IoBar(2)));
    VEK_ADAPTER_HANDLE handle = Open(2, VEK_INIT_NVM);
    ASSERT_NE(handle, nullptr);
    GigabitDevice& device = Device(2);
    ASSERT_EQ(VekSetIoMode(handle, 1, 1), VEK_SUCCESS);
    EXPECT_EQ(handle->Functions.ReadMacRegister32, _VekHaptReadMacRegisterIo32);
    EXPECT_EQ(handle->Functions.ReadFlash16, VekSerialReadFlash16);
    device.Poke(0x5600, 0x5A3C1E2D);  // a receive address low word: plain storage
    uint32_t value = 0;
    ASSERT_EQ(VekReadMacRegister32(handle, 0x5600, &value), VEK_SUCCESS);
    EXPECT_EQ(value, 0x5A3C1E2Du);

    ASSERT_EQ(VekSetIoMode(handle, 2, 1), VEK_SUCCESS);
    EXPECT_EQ(handle->Functions.ReadMacRegister32, _VekHaptReadMacRegister32);
    EXPECT_EQ(handle->Functions.ReadFlash16, _VekHaptReadFlashIo16);
    EXPECT_EQ(handle->Functions.WriteFlash8, _VekHaptWriteFlashIo8);
    EXPECT_EQ(handle->Functions.WriteFlash16, _VekHaptWriteFlashIo16);
    EXPECT_EQ(_VekHaptSetIoMode(nullptr, 1, 1), VEK_INVALID_ADAPTER_HANDLE);
    EXPECT_EQ(VekReleaseAdapter(handle), VEK_SUCCESS);
}

// Forcing the flash through the registers identifies the chip again (its
// size found anew) and refills the slots without the I/O BAR or
// configuration-space register paths.
TEST_F(FlashTest, ForcedRegisterAccessIdentifiesTheFlashAgain) {
    Boot(GigabitLine(2, 0x1533, "family=q401 nvm-words=2048 fla-strap=0x80040"));
    VEK_ADAPTER_HANDLE handle = Open(2, VEK_INIT_NVM | kFlashAccess);
    ASSERT_NE(handle, nullptr);
    handle->FlashInfo.FlashSize = 0x1234;
    ASSERT_EQ(VekForceAccessToFlashByRegisters(handle, VEK_INIT_NVM | kFlashAccess | 0x4), VEK_SUCCESS);
    EXPECT_EQ(handle->FlashInfo.FlashSize, 0x100000u) << "from FLA bits 19:17 again";
    EXPECT_EQ(handle->Functions.ReadMacRegister32, _VekHaptReadMacRegister32) << "0x4 is dropped";
    EXPECT_EQ(handle->Functions.WriteFlashRegion, _VekQ401WriteFlashRegionWithProtectionCheck)
        << "the Q401's flash slots set up again";
    EXPECT_EQ(_VekHaptForceAccessToFlashByRegisters(nullptr, 0), VEK_INVALID_PARAMETER);
    EXPECT_EQ(VekReleaseAdapter(handle), VEK_SUCCESS);
}

// A Q401 in the protected programming mode (FLA bit 6) has the protected
// row, sized by FLA bits 19:17.
TEST_F(FlashTest, Q401InProtectedModeIsSizedByFla) {
    Boot(GigabitLine(2, 0x1533, "family=q401 nvm-words=2048 fla-strap=0x80040"));
    VEK_ADAPTER_HANDLE handle = Open(2, VEK_INIT_NVM | kFlashAccess);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(VekGetFlashProgrammingMode(handle), 0u);
    uint32_t size = 0;
    EXPECT_EQ(VekGetFlashSize(handle, &size), VEK_SUCCESS);
    EXPECT_EQ(size, 0x100000u);
    uint16_t id = 0;
    EXPECT_EQ(VekGetFlashChipId(handle, &id), VEK_SUCCESS);
    EXPECT_EQ(id, 0xFAFA);
    EXPECT_EQ(handle->FlashInfo.MappedFlashAddress, nullptr) << "no window stays mapped on the Q401";
    EXPECT_EQ(VekReleaseAdapter(handle), VEK_SUCCESS);
}

// The register set's whole-flash erase: FLA bit 31 with flash writes off,
// then the busy bit; EECD comes back as it was.
TEST_F(FlashTest, RegisterSetEraseWaitsForTheBusyBit) {
    struct Case {
        const char* keys;
        VEK_STATUS status;
    };
    for (const Case& c : {Case{"", VEK_SUCCESS}, Case{" flash-fault=busy-forever", VEK_FLASH_WRITE_FAILED}}) {
        SCOPED_TRACE(c.keys);
        Boot(GigabitLine(2, 0x1509, std::string("flash-chip=1f4401 flash-size=512K") + c.keys));
        Device(2).Poke(0x5BBC, 0x0300);
        VEK_ADAPTER_HANDLE handle = Open(2, VEK_INIT_NVM | kFlashAccess);
        ASSERT_NE(handle, nullptr);
        std::vector<uint8_t>& contents = Device(2).spi_flash()->contents();
        contents.assign(contents.size(), 0x00);
        EXPECT_EQ(VekEnableFlashWrites(handle), VEK_SUCCESS);
        uint32_t before = 0;
        EXPECT_EQ(VekReadMacRegister32(handle, 0x10, &before), VEK_SUCCESS);
        EXPECT_EQ(VekEraseFlashImage(handle), c.status);
        uint32_t after = 0;
        EXPECT_EQ(VekReadMacRegister32(handle, 0x10, &after), VEK_SUCCESS);
        EXPECT_EQ(after & 0x30, before & 0x30) << "flash writes as they were";
        EXPECT_EQ(contents[0x1234], c.status == VEK_SUCCESS ? 0xFF : 0x00);
        EXPECT_EQ(VekReleaseAdapter(handle), VEK_SUCCESS);
        VekExitOs();
        machine_.reset();
    }
}

// A Q314 keeping its NVM in a 1 MB SPI flash behind its flash window (BAR 1
// of three memory BARs); the chip does not answer the identification.
std::string Q314Line(const std::string& extra) {
    return "pci 0000:02:00.0 id=8086:10d3 class=020000 bar0=mem:0xf0000000:128K bar1=mem:0xfd000000:1M "
           "bar3=mem:0xfe000000:16K flash-bar=1 model=gigabit family=q311 flash-nvm flash-chip=yes flash-size=1M "
           "words=0:0x1234 " + extra + "\n";
}

class Q314FlashTest : public Module0Test {
protected:
    VEK_ADAPTER_HANDLE OpenQ314(const std::string& extra, uint32_t flop, uint32_t more_flags = 0) {
        Boot(Q314Line(extra));
        Device(2).Poke(0x103C, flop);
        return Open(2, VEK_INIT_NVM | kFlashAccess | more_flags);
    }
    uint16_t Word(VEK_ADAPTER_HANDLE handle, uint32_t word) {
        uint16_t value = 0;
        EXPECT_EQ(VekReadEeprom16(handle, word, &value), VEK_SUCCESS);
        return value;
    }
};

TEST_F(Q314FlashTest, SharedFlashIsNamedByFlop) {
    VEK_ADAPTER_HANDLE handle = OpenQ314("flash-shared checksum", 0x0000DB00);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(handle->FlashInfo.FlashId, 0x8086);
    EXPECT_EQ(handle->FlashInfo.ChipInformation.FlashId, 0x2000);
    EXPECT_EQ(handle->FlashInfo.FlashChipSize, 0x80000u);
    EXPECT_EQ(VekReleaseAdapter(handle), VEK_SUCCESS);
}

TEST_F(Q314FlashTest, ConfiguredChipComesFromFlopAndEecd) {
    VEK_ADAPTER_HANDLE handle = OpenQ314("checksum", 0x62);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(handle->FlashInfo.FlashId, 0x1F86);
    uint32_t eecd = 0;
    EXPECT_EQ(VekReadMacRegister32(handle, 0x10, &eecd), VEK_SUCCESS);
    EXPECT_EQ(handle->FlashInfo.FlashChipSize, 128u << ((eecd >> 11) & 0xF));
    EXPECT_EQ(VekReleaseAdapter(handle), VEK_SUCCESS);
}

// An invalid NVM, opened to change it: the chip is found by committing with
// each candidate's opcodes; the NVM keeps its words, with the opcodes of the
// chip found.
TEST_F(Q314FlashTest, TrialFindsTheChipAndKeepsTheNvm) {
    VEK_ADAPTER_HANDLE handle = OpenQ314("", 0, VEK_INIT_NVM_CHANGE);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(handle->FlashInfo.FlashId, 0xBF86);
    EXPECT_EQ(handle->FlashInfo.FlashChipSize, 0x100000u);
    EXPECT_EQ(Word(handle, 0x00), 0x1234) << "the NVM's own words stay";
    EXPECT_EQ(Word(handle, 0x11), 0x2000);
    EXPECT_EQ(Word(handle, 0x12), 0x7E94) << "4 KB sectors, and the checksum update's FLOP-loaded bit";
    EXPECT_EQ(Word(handle, 0x4A), 0x6000);
    EXPECT_EQ(VekReleaseAdapter(handle), VEK_SUCCESS);
}

// Code 31 keeps the first 8 KB of its flash: an image must fit behind them,
// and verification starts behind them.
TEST_F(Q314FlashTest, ImageWriteKeepsTheFirst8K) {
    VEK_ADAPTER_HANDLE handle = OpenQ314("", 0);
    ASSERT_NE(handle, nullptr);
    std::vector<uint8_t> image(0x100000, 0x5A);
    EXPECT_EQ(VekWriteFlashImage(handle, image.data(), 0x100000, nullptr), VEK_FLASH_IMAGE_BAD);
    uint32_t start = 4;
    EXPECT_EQ(_VekHaptGetFlashVerifyStartOffset(handle, image.data(), 16, &start), VEK_SUCCESS);
    EXPECT_EQ(start, 4u + 8192);
    EXPECT_EQ(VekReleaseAdapter(handle), VEK_SUCCESS);
}

// Opened for the base driver, the flash lies behind the register set in the
// driver's module 0: flash byte n is driver offset 0x20000 + n.
TEST_F(Q314FlashTest, BaseDriverFlashLiesBehindTheRegisters) {
    Boot("pci-driver hrv\n" + Q314Line("checksum driver=hrv if=eth3"));
    Device(2).Poke(0x103C, 0x60);
    VEK_ADAPTER_HANDLE handle = Open(2, VEK_INIT_NVM | kFlashAccess | 0x2000);
    ASSERT_NE(handle, nullptr);
    ASSERT_GT(handle->BaseDriverConnection, 0);
    uint32_t offset = 0;
    ASSERT_EQ(VekGetFlashOffset(handle, &offset), VEK_SUCCESS);
    EXPECT_EQ(offset, 0x20000u);
    EXPECT_EQ(VekGetFlashOffset(handle, nullptr), VEK_INVALID_PARAMETER);
    std::vector<uint8_t>& flash = Device(2).spi_flash()->contents();
    for (uint32_t i = 0; i < 8; ++i) flash[0x100 + i] = static_cast<uint8_t>(0xC1 + i);
    uint32_t dword = 0;
    ASSERT_EQ(VekReadFlash32(handle, 0x104, &dword), VEK_SUCCESS);
    EXPECT_EQ(dword, 0xC8C7C6C5u);
    EXPECT_EQ(VekReleaseAdapter(handle), VEK_SUCCESS);
}

// Code 31's erase clears the flash behind its first 8 KB and keeps those,
// whichever erase unit the configured chip has; a chip no larger than the
// kept bytes has nothing to erase.
TEST_F(Q314FlashTest, Code31EraseKeepsTheFirst8K) {
    struct Case {
        uint32_t flop;
        const char* erases;  // the fitted chip's own erase opcodes
        uint16_t id;
        uint8_t opcode;  // the erase the chip description names
    };
    for (const Case& c : {Case{0x60, "20:4K,52:32K,60:chip", 0xBF86, 0x20}, Case{0xC7, "D7:4K,D8:64K,C7:chip", 0x9D86, 0xD7},
                          Case{0x00, "DB:256,D8:64K", 0x2086, 0xDB}, Case{0x62, "52:64K,62:chip", 0x1F86, 0x52}}) {
        SCOPED_TRACE(c.id);
        VEK_ADAPTER_HANDLE handle = OpenQ314(std::string("checksum flash-erase=") + c.erases, c.flop);
        ASSERT_NE(handle, nullptr);
        ASSERT_EQ(handle->FlashInfo.FlashId, c.id);
        ASSERT_EQ(handle->FlashInfo.FlashChipSize, 0x100000u);
        sim::flash::SpiFlash& chip = *Device(2).spi_flash();
        std::vector<uint8_t>& array = chip.contents();
        for (size_t i = 0; i < array.size(); ++i) array[i] = static_cast<uint8_t>(0x11 + i % 0xEB);
        const std::vector<uint8_t> before = array;
        const size_t instructions = chip.instructions.size();
        EXPECT_EQ(VekEraseFlashImage(handle), VEK_SUCCESS);
        EXPECT_NE(std::find(chip.instructions.begin() + static_cast<std::ptrdiff_t>(instructions), chip.instructions.end(),
                            c.opcode),
                  chip.instructions.end());
        EXPECT_TRUE(std::equal(before.begin(), before.begin() + 8192, array.begin())) << "the first 8 KB stay";
        EXPECT_EQ(std::count(array.begin() + 8192, array.end(), 0xFF), 0x100000 - 8192) << "the rest is erased";
        EXPECT_EQ(VekReleaseAdapter(handle), VEK_SUCCESS);
        VekExitOs();
        machine_.reset();
    }
    std::string small = Q314Line("checksum");
    small.replace(small.find("flash-size=1M"), 13, "flash-size=8K");
    Boot(small);
    Device(2).Poke(0x103C, 0x60);
    VEK_ADAPTER_HANDLE handle = Open(2, VEK_INIT_NVM | kFlashAccess);
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(handle->FlashInfo.FlashChipSize, 8192u);
    EXPECT_EQ(VekEraseFlashImage(handle), VEK_FLASH_DOES_NOT_EXIST);
    EXPECT_EQ(VekReleaseAdapter(handle), VEK_SUCCESS);
}

// Code 30's whole-flash erase: the FLA erase for the chips the part erases
// itself, the serial pins for the others.
TEST_F(Q314FlashTest, Code30EraseByChip) {
    struct Case {
        uint32_t flop;
        uint16_t id;
        bool over_pins;
    };
    for (const Case& c : {Case{0x60, 0xBF86, false}, Case{0x00, 0x2086, true}}) {
        SCOPED_TRACE(c.id);
        Boot("pci 0000:02:00.0 id=8086:108b class=020000 bar0=mem:0xf0000000:128K bar1=mem:0xfd000000:1M "
             "flash-bar=1 model=gigabit family=q311 flash-nvm flash-chip=yes flash-size=1M checksum\n");
        Device(2).Poke(0x103C, c.flop);
        VEK_ADAPTER_HANDLE handle = Open(2, VEK_INIT_NVM | kFlashAccess);
        ASSERT_NE(handle, nullptr);
        EXPECT_EQ(handle->FlashInfo.FlashId, c.id);
        sim::flash::SpiFlash& chip = *Device(2).spi_flash();
        const size_t instructions = chip.instructions.size();
        EXPECT_EQ(VekEraseFlashImage(handle), VEK_SUCCESS);
        EXPECT_EQ(chip.instructions.size() > instructions, c.over_pins);
        EXPECT_EQ(VekReleaseAdapter(handle), VEK_SUCCESS);
        VekExitOs();
        machine_.reset();
    }
}

}  // namespace
}  // namespace module0_test
