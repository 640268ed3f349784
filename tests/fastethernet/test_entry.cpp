// The fast-ethernet module's claim, MAC codes, registers and EEPROM, over the
// simulated controller with its Microwire part, and the utility's rows.
#include <vector>
#include <numeric>

#include "fastethernet_fixture.h"

namespace fastethernet_test {
namespace {

// Checks the fast-ethernet module from the outside: most tests boot a simulated machine from a
// text description, open the adapter on a chosen bus, call the library and compare its answers
// with the state of the simulated device. Boot has to come before Open and Device, since both
// refer to the machine it builds. The fixture's handle_ carries the open adapter between steps, so
// a test that visits several buses releases it before the next Open. Branding by ids needs no
// machine, and the utility's test passes its description to RunOstrel and searches the printed
// text.
struct MacCase {
    uint16_t device_id;
    unsigned revision;
    VEK_MAC_TYPE expected;
};

// Reads the code twice per adapter, once through the open handle and once from its location alone,
// and the two must agree. Revision 0x0C of device 0x1029 gives 0x1000C, while revision 0x42 of
// device 0x10FE leaves 0x10011 unchanged.
TEST_F(FastEthernetTest, MacCodeComesFromTheTableRowAndTheRevision) {
    const MacCase cases[] = {
        {0x1229, 8, 0x10008}, {0x1229, 1, 0x10001}, {0x1029, 0x0C, 0x1000C},  // stand-alone: 0x10000 + revision
        {0x1050, 3, 0x10011}, {0x10FE, 0x42, 0x10011}, {0x2449, 0, 0x10011},  // hub-integrated: one code
    };
    std::string description;
    // Case i sits on bus 3 + i; the second loop opens by the same offset, so the two must change
    // together.
    for (size_t i = 0; i < std::size(cases); ++i) {
        description += FastEthernetLine(static_cast<unsigned>(3 + i), cases[i].device_id, cases[i].revision);
    }
    Boot(description, false);
    for (size_t i = 0; i < std::size(cases); ++i) {
        VEK_ADAPTER_HANDLE handle = nullptr;
        ASSERT_EQ(VekInitializeAdapter(Location(static_cast<uint8_t>(3 + i)), nullptr, &handle, kOpenEeprom),
                  VEK_SUCCESS);
        EXPECT_EQ(VekGetMacType(handle), cases[i].expected) << std::hex << cases[i].device_id;
        VEK_MAC_TYPE by_location = 0;
        EXPECT_EQ(_VekFeskGetMacTypeByLocation(&handle->Location, &by_location), VEK_SUCCESS);
        EXPECT_EQ(by_location, cases[i].expected);
        VekReleaseAdapter(handle);
    }
}

// The device is present on bus 3, so the refusals come from its id and not from an empty slot. The
// support query answers with a plain false, the other two calls with a status.
TEST_F(FastEthernetTest, AnUnknownDeviceIsNotClaimed) {
    Boot(FastEthernetLine(3, 0x1234), false);
    const VEK_DEVICE_LOCATION location = Location(3);
    EXPECT_FALSE(_VekFeskIsDeviceSupportedByLocation(&location));
    VEK_DEVICE device = {};
    VEK_ADAPTER_HANDLE handle = nullptr;
    EXPECT_EQ(_VekFeskInitializeAdapterByLocation(&location, &device, &handle, kOpenEeprom), VEK_WRONG_MODULE_FOR_DEVICE);
    char text[64] = {};
    uint32_t length = sizeof(text);
    EXPECT_EQ(_VekFeskGetBrandingStringByLocation(&location, text, &length), VEK_WRONG_MODULE_FOR_DEVICE);
}

TEST_F(FastEthernetTest, BrandingByIdsCutsToTheBuffer) {
    const VEK_DEVICE_IDS ids = {0x8086, 0x1229, 0x8086, 0x0002, 8};
    char text[64] = {};
    uint32_t length = sizeof(text);
    EXPECT_EQ(_VekFeskGetBrandingStringByIds(&ids, text, &length), VEK_SUCCESS);
    EXPECT_STREQ(text, "F210 Server Fast Ethernet Adapter");
    // Five bytes hold "F210" and the terminator, so the text is cut but still terminated. The
    // length returned is that of the whole name, 33, without its terminator; a caller that retries
    // must add one.
    char small[5] = {};
    length = sizeof(small);
    EXPECT_EQ(_VekFeskGetBrandingStringByIds(&ids, small, &length), VEK_NOT_ENOUGH_SPACE);
    EXPECT_STREQ(small, "F210");
    EXPECT_EQ(length, std::strlen(text));
}

// Without the kernel module the port accessors use the ports themselves:
// switching an adapter opened on its mapped registers to the ports asks for
// the ports first, so no access goes to a port the process was not granted.
TEST_F(FastEthernetTest, SwitchingToThePortsWithoutTheKernelModuleTakesThePorts) {
    Boot(FastEthernetLine(3), false);
    ASSERT_EQ(Open(3, kOpenEeprom), VEK_SUCCESS);
    // The mask is written through the mapped registers and read back below through the ports, so
    // the matching 0x5A shows that both modes reach the same register.
    ASSERT_EQ(VekWriteMacRegister8(handle_, FESK_CSR_INTERRUPT_MASK, 0x5A), VEK_SUCCESS);
    ASSERT_EQ(VekSetIoMode(handle_, 1, 0), VEK_SUCCESS);
    // Stops here on a zero base, as the permission check below would then be about the wrong
    // ports.
    ASSERT_NE(handle_->IoPortBase, 0);
    EXPECT_TRUE(machine().PortPermitted(handle_->IoPortBase, 4));
    uint8_t mask = 0;
    EXPECT_EQ(VekReadMacRegister8(handle_, FESK_CSR_INTERRUPT_MASK, &mask), VEK_SUCCESS);
    EXPECT_EQ(mask, 0x5A);
    // Checked last so that the count includes the port read just made.
    EXPECT_EQ(machine().unpermitted_port_accesses, 0u);
}

// The whole access has to fit below offset 0x20, not just its first byte: four bytes at 0x1E would
// end at 0x21, two at 0x1F at 0x20. The same limits are tried again after the switch to the ports,
// because that path has accessors of its own.
TEST_F(FastEthernetTest, RegistersStayInsideTheBlockOnBothPaths) {
    Boot(FastEthernetLine(3));
    ASSERT_EQ(Open(3, kOpenEeprom), VEK_SUCCESS);
    // A recognisable value, to show that a refused read leaves the caller's variable untouched.
    uint32_t value = 0x11223344;
    EXPECT_EQ(VekReadMacRegister32(handle_, 0x20, &value), VEK_FESK_INVALID_MAC_REGISTER);
    EXPECT_EQ(value, 0x11223344u);
    EXPECT_EQ(VekReadMacRegister32(handle_, 0x1E, &value), VEK_FESK_INVALID_MAC_REGISTER);  // runs past the end
    EXPECT_EQ(VekWriteMacRegister16(handle_, 0x1F, 0), VEK_FESK_INVALID_MAC_REGISTER);
    // The mapped set and the I/O ports reach the same interrupt mask.
    ASSERT_EQ(VekWriteMacRegister8(handle_, FESK_CSR_INTERRUPT_MASK, 0x5A), VEK_SUCCESS);
    ASSERT_EQ(VekSetIoMode(handle_, 1, 0), VEK_SUCCESS);
    // Switching the mode replaces the accessor pointers in the handle. Without this check, the
    // reads below could pass while still going through the mapped registers.
    EXPECT_EQ(handle_->Functions.ReadMacRegister8, _VekFeskReadMacRegisterIo8);
    uint8_t mask = 0;
    EXPECT_EQ(VekReadMacRegister8(handle_, FESK_CSR_INTERRUPT_MASK, &mask), VEK_SUCCESS);
    EXPECT_EQ(mask, 0x5A);
    EXPECT_EQ(VekReadMacRegister32(handle_, 0x20, &value), VEK_FESK_INVALID_MAC_REGISTER);
    // Moves the mask away from 0x5A through the ports, so the 0x3C expected later can't be a
    // leftover.
    ASSERT_EQ(VekWriteMacRegister8(handle_, FESK_CSR_INTERRUPT_MASK, 0x01), VEK_SUCCESS);
    // The 16- and 32-bit port writes reach the same registers: the mask is
    // the command word's high byte, the general pointer a whole dword.
    EXPECT_EQ(handle_->Functions.WriteMacRegister16, _VekFeskWriteMacRegisterIo16);
    EXPECT_EQ(handle_->Functions.WriteMacRegister32, _VekFeskWriteMacRegisterIo32);
    EXPECT_EQ(handle_->Functions.ReadMacRegister16, _VekFeskReadMacRegisterIo16);
    ASSERT_EQ(VekWriteMacRegister16(handle_, FESK_CSR_COMMAND, 0x3C00), VEK_SUCCESS);
    ASSERT_EQ(VekWriteMacRegister32(handle_, FESK_CSR_GENERAL_POINTER, 0x1A2B3C4Du), VEK_SUCCESS);
    uint16_t command = 0;
    EXPECT_EQ(VekReadMacRegister16(handle_, FESK_CSR_COMMAND, &command), VEK_SUCCESS);
    EXPECT_EQ(command >> 8, 0x3C);
    EXPECT_EQ(VekWriteMacRegister16(handle_, 0x1F, 0), VEK_FESK_INVALID_MAC_REGISTER);
    EXPECT_EQ(VekWriteMacRegister32(handle_, 0x1D, 0), VEK_FESK_INVALID_MAC_REGISTER);
    EXPECT_EQ(VekReadMacRegister16(handle_, 0x1F, &command), VEK_FESK_INVALID_MAC_REGISTER);
    // Back on the mapped registers, the port writes are checked by the other path: 0x3C00 written
    // at the command word leaves 0x3C in its high byte, which is the mask.
    ASSERT_EQ(VekSetIoMode(handle_, 0, 0), VEK_SUCCESS);
    EXPECT_EQ(VekReadMacRegister8(handle_, FESK_CSR_INTERRUPT_MASK, &mask), VEK_SUCCESS);
    EXPECT_EQ(mask, 0x3C);
    EXPECT_EQ(VekReadMacRegister32(handle_, FESK_CSR_GENERAL_POINTER, &value), VEK_SUCCESS);
    EXPECT_EQ(value, 0x1A2B3C4Du);
}

// The adapter's identity getters: the register set where the BARs put it,
// the family number, and no EEPROM version for this family.
TEST_F(FastEthernetTest, TheRegisterSetsAreWhereTheBarsPutThem) {
    Boot(FastEthernetLine(3));
    ASSERT_EQ(Open(3, kOpenEeprom), VEK_SUCCESS);
    // Preset to a wrong address, so a getter that does not fill it in fails the comparison.
    uint64_t physical = 0x1111;
    void* mapped = VekGetRegisterSetAddress(handle_, &physical);
    EXPECT_EQ(physical, 0xF0300000u);
    ASSERT_NE(mapped, nullptr);
    EXPECT_EQ(mapped, const_cast<uint8_t*>(handle_->RegisterSet));
    EXPECT_EQ(VekGetRegisterSetIoAddress(handle_), 0xE0C0u);
    EXPECT_EQ(VekGetAdapterFamily(handle_), 1u);
    char version[64] = {};
    EXPECT_EQ(VekGetEepromVersion(handle_, version), VEK_NOT_IMPLEMENTED);
    // The module's own getter rejects a null buffer before it comes to answering that the version
    // is not implemented.
    EXPECT_EQ(_VekFeskGetEepromVersion(handle_, nullptr), VEK_INVALID_PARAMETER);
}

// A Microwire part drives a zero on its data line once it has taken the last address bit, so
// counting the bits sent until then gives the size: 6 bits mean 64 words, 8 bits mean 256.
TEST_F(FastEthernetTest, EepromSizeIsMeasuredByTheDummyZero) {
    // The larger part gets a known value in word 0xFF, its last, for the read at the top of its
    // range.
    Boot(FastEthernetLine(3) + FastEthernetLine(4, 0x1229, 8, "eeprom-words=256 words=0xFF:0x1234"), false);
    struct Case {
        uint8_t bus;
        uint32_t flags;
        uint32_t words;
    };
    // Bus 3 appears twice because the size must also be known when the adapter is opened for its
    // flash.
    for (const Case& c : {Case{3, kOpenEeprom, 64}, Case{4, kOpenEeprom, 256}, Case{3, kOpenFlash, 64}}) {
        ASSERT_EQ(Open(c.bus, c.flags), VEK_SUCCESS) << int(c.bus);
        uint32_t words = 0;
        EXPECT_EQ(VekGetEepromSize(handle_, &words), VEK_SUCCESS);
        EXPECT_EQ(words, c.words);
        uint16_t value = 0;
        // The last word reads right only with the part's own number of address bits.
        EXPECT_EQ(VekReadEeprom16(handle_, c.words - 1, &value), VEK_SUCCESS);
        EXPECT_EQ(value, Device(c.bus).eeprom().Word(c.words - 1));
        // Indexes count from zero, so the size itself is the first one refused: 63 is valid on the
        // 64-word part and 64 is not.
        EXPECT_EQ(VekReadEeprom16(handle_, c.words, &value), VEK_EEPROM_INDEX_OUT_OF_RANGE);
        EXPECT_EQ(VekWriteEeprom16(handle_, c.words, 0), VEK_EEPROM_INDEX_OUT_OF_RANGE);
        VekReleaseAdapter(handle_);
        // Clears the released handle, so no stale pointer stays in the fixture between cases.
        handle_ = nullptr;
    }
}

TEST_F(FastEthernetTest, MacAddressAndChecksum) {
    Boot(FastEthernetLine(3), false);
    ASSERT_EQ(Open(3, kOpenEeprom), VEK_SUCCESS);
    uint8_t mac[6] = {};
    ASSERT_EQ(VekReadAdapterMacAddress(handle_, mac), VEK_SUCCESS);
    // EEPROM words hold the address low byte first, so word 0, 0x1200, yields 00 12. The last byte
    // follows the bus number, here 3.
    const uint8_t expected[6] = {0x00, 0x12, 0x34, 0x56, 0x78, 0x03};
    EXPECT_EQ(std::memcmp(mac, expected, 6), 0);
    // Changing a word first upsets the sum, which gives the checksum update something to correct.
    ASSERT_EQ(VekWriteEeprom16(handle_, 10, 0xBEEF), VEK_SUCCESS);
    EXPECT_EQ(Device().eeprom().Word(10), 0xBEEF);
    ASSERT_EQ(VekUpdateEepromChecksum(handle_), VEK_SUCCESS);
    const auto& words = Device().eeprom().All();
    // The sum covers all words, the checksum included, modulo 0x10000. The addition is done in
    // int, so the cast drops the carry: if the other words add up to 0xC000, the checksum must be
    // 0xFABA, because 0x1BABA is cut to 0xBABA.
    EXPECT_EQ(std::accumulate(words.begin(), words.end(), uint16_t{0},
                              [](uint16_t sum, uint16_t word) { return static_cast<uint16_t>(sum + word); }),
              0xBABA);
}

TEST_F(FastEthernetTest, ImageWriteWritesOnlyWhatChanged) {
    Boot(FastEthernetLine(3), false);
    ASSERT_EQ(Open(3, kOpenEeprom), VEK_SUCCESS);
    std::vector<uint16_t> image(Device().eeprom().All());
    // An exact copy of the image, so no word differs and none of the data needs writing.
    std::vector<uint16_t> previous = image;
    // The counter is cumulative, so the test compares it with its value just before the image
    // write.
    const uint32_t before = Device().chip().writes_done;
    ASSERT_EQ(VekWriteEepromImage(handle_, image.data(), 64, FALSE, previous.data()), VEK_SUCCESS);
    EXPECT_EQ(Device().chip().writes_done - before, 1u);  // the checksum alone
    // Without the write-all flag the MAC address stays.
    image[0] = 0xAAAA;
    image[20] = 0x2020;
    ASSERT_EQ(VekWriteEepromImage(handle_, image.data(), 64, FALSE, nullptr), VEK_SUCCESS);
    EXPECT_EQ(Device().eeprom().Word(0), 0x1200);
    EXPECT_EQ(Device().eeprom().Word(20), 0x2020);
}

TEST_F(FastEthernetTest, HubGenerationsFiveToSevenReportAsf) {
    Boot(FastEthernetLine(3, 0x1229) + FastEthernetLine(4, 0x1050) + FastEthernetLine(5, 0x1064) +
             FastEthernetLine(6, 0x27DC) + FastEthernetLine(7, 0x1039),
         false);
    // In bus order from 3, hence the index bus - 3. The first and last devices are the negative
    // cases around the three that report support.
    const uint32_t expected[] = {0, 1, 1, 1, 0};
    for (uint8_t bus = 3; bus <= 7; ++bus) {
        ASSERT_EQ(Open(bus, kOpenEeprom), VEK_SUCCESS);
        EXPECT_EQ(VekGetAsfEepromSupport(handle_, 0, 0), expected[bus - 3]) << int(bus);
        VekReleaseAdapter(handle_);
        handle_ = nullptr;
    }
}

TEST_F(FastEthernetTest, PartsThatNeverAnswerTimeOut) {
    Boot(FastEthernetLine(3), false);
    ASSERT_EQ(Open(3, kOpenEeprom), VEK_SUCCESS);
    // The PHY read has to give up waiting and leave the caller's 0x1111 as it was.
    Device().faults.mdi_never_ready = true;
    uint16_t value = 0x1111;
    EXPECT_EQ(VekReadPhyRegister16(handle_, 2, &value), VEK_TIMEOUT);
    EXPECT_EQ(value, 0x1111);
    // Lifted before the next fault is set, so the second timeout can come from the busy EEPROM
    // alone.
    Device().faults.mdi_never_ready = false;
    Device().chip().stuck_busy = true;
    EXPECT_EQ(VekWriteEeprom16(handle_, 10, 0x1234), VEK_TIMEOUT);
}

// The description gives this card no flash. The open still succeeds, and callers can tell from the
// zero address and null mapping that there is nothing to read.
TEST_F(FastEthernetTest, AMissingFlashDoesNotFailTheOpen) {
    Boot(FastEthernetLine(3), false);
    ASSERT_EQ(Open(3, kOpenFlash), VEK_SUCCESS);
    EXPECT_EQ(handle_->FlashInfo.FlashPhysicalAddress, 0u);
    EXPECT_EQ(handle_->FlashInfo.MappedFlashAddress, nullptr);
}

// Row numbers follow the order of the description, which is why /NIC=1 selects the card on bus 3.
// The NA in the row and the refusal of /E have to agree.
TEST(FastEthernetUtility, RowsShowTheEepromMacAndNoIoMode) {
    const std::string description = "kw-module absent\n" + FastEthernetLine(3) + FastEthernetLine(4, 0x1050, 2);
    const auto run = testing_support::RunOstrel(description, {});
    EXPECT_NE(run.output.find(" 1) 03/00/00 8086-1229 001234567803 NA  F210 Desktop Fast Ethernet Adapter"),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find(" 2) 04/00/00 8086-1050 001234567804 NA  F250 Desktop Fast Ethernet Adapter"),
              std::string::npos)
        << run.output;
    const auto switched = testing_support::RunOstrel(description, {"/NIC=1", "/E"});
    EXPECT_NE(switched.output.find("Adapter  1: IO is not supported. No action."), std::string::npos) << switched.output;
}

}  // namespace
}  // namespace fastethernet_test

namespace fastethernet_test {
namespace {

// A mini-PCI card: subsystem 0x2010, a 128 KB parallel flash behind BAR 2.
std::string MiniPciLine(const std::string& extra = "") {
    std::string line = FastEthernetLine(3, 0x1229, 8, "bar2=mem:0xf8000000:128K flash=128K " + extra);
    // The replaced text is 19 characters long. If the fixture's default subsystem changes, find
    // returns npos and replace throws, so the helper can't quietly produce the wrong card.
    line.replace(line.find("subsystem=8086:0001"), 19, "subsystem=8086:2010");
    return line;
}

TEST_F(FastEthernetTest, MiniPciFlashOpensTheExpansionRomUntilRelease) {
    Boot(MiniPciLine(), false);
    sim::PciFunction& function = *(*machine_)->pci->Find(0, 3, 0, 0);
    // Taken before the open, so the test can show that release gives back what the open mapped.
    const size_t mappings = (*machine_)->physical->LiveMappings();
    ASSERT_EQ(Open(3, kOpenFlash | 0x08000000u), VEK_SUCCESS);
    EXPECT_EQ(handle_->FlashInfo.FlashPhysicalAddress, 0xF8000000u);
    // Offset 0x30 is the PCI expansion ROM base register: the upper bits carry the address, the
    // same as BAR 2 here, and bit 0 enables decoding.
    EXPECT_EQ(function.ReadConfig(0x30, 4), 0xF8000001u);
    // In identification mode the chip answers reads with its ids in place of its contents, so the
    // open must have left that mode.
    EXPECT_FALSE(Device().parallel_flash()->identification_mode());
    // The chip names itself through the identification sequence: its whole
    // 128 KB is detected, the first 64 KB stay mapped beside the registers.
    EXPECT_EQ(handle_->FlashInfo.FlashId, 0xBFD5);
    EXPECT_EQ(handle_->FlashInfo.FlashChipSize, 128u * 1024u);
    EXPECT_EQ(handle_->FlashInfo.FlashSize, 64u * 1024u);
    uint32_t size = 0;
    ASSERT_EQ(VekGetFlashSize(handle_, &size), VEK_SUCCESS);
    EXPECT_EQ(size, 64u * 1024u);
    // One mapping for the registers and one for the flash window.
    EXPECT_EQ((*machine_)->physical->LiveMappings(), mappings + 2);
    ASSERT_EQ(VekReleaseAdapter(handle_), VEK_SUCCESS);
    handle_ = nullptr;
    // Looks at the enable bit alone; the address bits may keep their value after release.
    EXPECT_EQ(function.ReadConfig(0x30, 4) & 1, 0u);
    EXPECT_EQ((*machine_)->physical->LiveMappings(), mappings);
}

TEST_F(FastEthernetTest, AFlashOnTheLomPathNeedsAnExpansionRom) {
    // With 0x0800 in EEPROM word 3 the same card takes the other path. The open below leaves out
    // the 0x08000000 flag used by the previous test, and it succeeds without reporting a flash.
    Boot(MiniPciLine("words=3:0x0800"), false);
    ASSERT_EQ(Open(3, kOpenFlash), VEK_SUCCESS);  // the expansion ROM stays closed
    EXPECT_EQ(handle_->FlashInfo.FlashPhysicalAddress, 0u);
}

TEST_F(FastEthernetTest, AnImageIsWrittenVerifiedAndErasedThroughTheMappedFlash) {
    Boot(MiniPciLine(), false);
    ASSERT_EQ(Open(3, kOpenFlash | 0x08000000u), VEK_SUCCESS);
    std::vector<uint8_t> image(4096);
    // The step of 7 is odd, so the pattern repeats only after 256 bytes and a shifted or swapped
    // byte shows up.
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7 + 3);
    ASSERT_EQ(VekWriteFlashImage(handle_, image.data(), static_cast<uint32_t>(image.size()), nullptr), VEK_SUCCESS);
    uint32_t dword = 0;
    ASSERT_EQ(VekReadFlash32(handle_, 4, &dword), VEK_SUCCESS);
    EXPECT_EQ(dword, 0x342D261Fu);  // bytes 4..7 (31, 38, 45, 52), low byte first
    // Looks into the simulated chip itself, past the library's own read path. Byte 4095 is 0xFC,
    // which an erased 0xFF could not imitate.
    EXPECT_EQ(Device().parallel_flash()->contents()[4095], image[4095]);
    uint32_t mismatch = 0;
    EXPECT_EQ(VekVerifyFlash(handle_, 0, image.data(), static_cast<uint32_t>(image.size()), &mismatch, nullptr),
              VEK_SUCCESS);
    // Alters the copy in memory and not the flash, so verification must fail and report offset
    // 100, where the two differ.
    image[100] ^= 0xFF;
    EXPECT_NE(VekVerifyFlash(handle_, 0, image.data(), static_cast<uint32_t>(image.size()), &mismatch, nullptr),
              VEK_SUCCESS);
    EXPECT_EQ(mismatch, 100u);
    ASSERT_EQ(VekEraseFlashImage(handle_), VEK_SUCCESS);
    uint8_t byte = 0;
    // This byte held 0xBF after the write, so 0xFF here is the work of the erase.
    ASSERT_EQ(VekReadFlash8(handle_, 100, &byte), VEK_SUCCESS);
    EXPECT_EQ(byte, 0xFF);
}

TEST_F(FastEthernetTest, FlashWritesAreSwitchedInTheFlashControlByte) {
    Boot(FastEthernetLine(3), false);
    ASSERT_EQ(Open(3, kOpenEeprom), VEK_SUCCESS);
    uint8_t control = 0;
    ASSERT_EQ(VekEnableFlashWrites(handle_), VEK_SUCCESS);
    ASSERT_EQ(VekReadMacRegister8(handle_, FESK_CSR_FLASH_CONTROL, &control), VEK_SUCCESS);
    // The low two bits are compared together: 1 stands for writes enabled and 2 for disabled, so
    // testing one bit alone would miss a wrong combination such as 3.
    EXPECT_EQ(control & 3, 1);
    ASSERT_EQ(VekDisableFlashWrites(handle_), VEK_SUCCESS);
    ASSERT_EQ(VekReadMacRegister8(handle_, FESK_CSR_FLASH_CONTROL, &control), VEK_SUCCESS);
    EXPECT_EQ(control & 3, 2);
}

}  // namespace
}  // namespace fastethernet_test
