// The 40-gigabit flash at opening: window address, identification, the BAR
// cap and its alignment, mapping, and the binary size search.
#include "nvm_fixture.h"
#include "tosk_flash.h"
#include "tosk_flash_io.h"
#include "tosk_slots.h"
#include "vek_flash.h"

namespace tosk_nvm_test {
namespace {

constexpr uint64_t kBar = 0xD0000000u;
constexpr uint8_t kBus = 6;

class FlashOpen : public NvmTest {
protected:
    // A 0x50001 adapter whose first BAR (16 MB) carries registers and the
    // flash window, with `flash_bytes` of flash behind the shadow RAM.
    void OpenFlash(uint32_t flash_bytes, uint32_t bar_config, uint16_t flash_id = 0xC224) {
        sim::PciAddress address;
        address.bus = kBus;
        sim::PciFunction& function = machine_->pci->Add(address);
        function.SetIds(0x8086, kUnclaimedDeviceId, 0x8086, 0x0001, 0x01);
        function.SetClass(0x020000);
        function.SetBar(0, sim::BarKind::Memory32, kBar, 0x1000000);
        machine_->pci->Refresh(function);
        Config config;
        config.flash.resize(flash_bytes);
        for (uint32_t i = 0; i < flash_bytes; ++i) config.flash[i] = static_cast<uint8_t>(i * 7 + 1);
        config.flash_id = flash_id;
        config.flash_bar_config = bar_config;
        Install(config, kNvmInitFlags | 0x40000000u, false, 0x1572, kBus);
        device_->AttachBar(*function_, 0);
        FillNvmSlots(handle_);
        handle_->MacType = 0x50001;
        handle_->RegisterSetPhysical = kBar;
        ASSERT_EQ(tosk_aq_start(hw()), TOSK_SUCCESS);
        ASSERT_EQ(tosk_init_nvm(hw()), TOSK_SUCCESS);
    }
    // The 2 MB flash mapped and reached directly, its region slots filled.
    void OpenDirect() {
        OpenFlash(0x200000, 0x8 | 7u << 6);
        ASSERT_EQ(_VekToskStoreFlashAddress(handle_), VEK_SUCCESS);
        ASSERT_EQ(_VekToskMapAndIdFlash(handle_), VEK_SUCCESS);
        block().direct_access = 1;
        ASSERT_EQ(_VekToskSetupSerialFlashAccess(handle_), VEK_SUCCESS);
        _VekToskFillNvmFlashSlots(handle_);
        ASSERT_EQ(handle_->Functions.WriteFlashRegion, _VekToskWriteFlashRegion);
    }
    VEK_FLASH_INFO& Flash() { return handle_->FlashInfo; }
};

TEST_F(FlashOpen, ABarLargerThanTheChipIsShrunkToItAndTheWindowMapped) {
    // Size code 7 (8 MB) puts the window at BAR + 8 MB; 2 MB moves it to + 4 MB.
    OpenFlash(0x200000, 0x8 | 7u << 6);
    ASSERT_EQ(_VekToskStoreFlashAddress(handle_), VEK_SUCCESS);
    EXPECT_EQ(Flash().FlashPhysicalAddress, kBar + 0x800000);
    ASSERT_EQ(_VekToskMapAndIdFlash(handle_), VEK_SUCCESS);
    EXPECT_EQ(device_->Read(0xBE484) & 0x1C0u, 0x140u);
    EXPECT_EQ(Flash().FlashPhysicalAddress, kBar + 0x400000);
    EXPECT_EQ(Flash().FlashSize, 0x200000u);
    EXPECT_EQ(Flash().FlashChipSize, 0x200000u);
    EXPECT_EQ(Flash().FlashId, VEK_TOSK_FLASH_ID_HIDDEN);
    EXPECT_EQ(Flash().Tosk.ChipFlashId, 0xC224);
    ASSERT_NE(Flash().MappedFlashAddress, nullptr);
    auto* window = static_cast<volatile uint8_t*>(Flash().MappedFlashAddress);
    EXPECT_EQ(VekReadRegister8(window + 0x1FFFFF), static_cast<uint8_t>(0x1FFFFF * 7 + 1));
    uint32_t size = 0;
    EXPECT_EQ(_VekToskGetFlashSize(handle_, &size), VEK_SUCCESS);
    EXPECT_EQ(size, 0x200000u);
    // Opening again leaves the mapping as it is.
    EXPECT_EQ(_VekToskMapAndIdFlash(handle_), VEK_SUCCESS);
}

// In blank mode a mapped flash is read through its window: single reads
// little-endian, and the whole image in dwords once the buffer holds it.
TEST_F(FlashOpen, InBlankModeTheMappedWindowServesReadsAndTheWholeImage) {
    OpenFlash(0x200000, 0x8 | 7u << 6);
    ASSERT_EQ(_VekToskStoreFlashAddress(handle_), VEK_SUCCESS);
    ASSERT_EQ(_VekToskMapAndIdFlash(handle_), VEK_SUCCESS);
    hw()->nvm.blank_nvm_mode = 1;
    _VekToskFillNvmFlashSlots(handle_);
    EXPECT_EQ(handle_->Functions.ReadFlash8, _VekToskMemReadFlash8);
    EXPECT_EQ(handle_->Functions.ReadFlashImage, _VekToskReadFlashImage);
    auto pattern = [](uint32_t at) { return static_cast<uint8_t>(at * 7 + 1); };
    uint8_t byte = 0;
    ASSERT_EQ(VekReadFlash8(handle_, 0x1FFFFF, &byte), VEK_SUCCESS);
    EXPECT_EQ(byte, pattern(0x1FFFFF));
    uint32_t dword = 0;
    ASSERT_EQ(VekReadFlash32(handle_, 0x1001, &dword), VEK_SUCCESS);
    EXPECT_EQ(dword, uint32_t(pattern(0x1001)) | uint32_t(pattern(0x1002)) << 8 | uint32_t(pattern(0x1003)) << 16 |
                         uint32_t(pattern(0x1004)) << 24);
    std::vector<uint8_t> image(0x1FFFFF);
    uint32_t size = static_cast<uint32_t>(image.size());
    EXPECT_EQ(VekReadFlashImage(handle_, image.data(), &size, nullptr), VEK_NOT_ENOUGH_SPACE);
    EXPECT_EQ(size, 0x200000u);
    image.resize(0x200000);
    ASSERT_EQ(VekReadFlashImage(handle_, image.data(), &size, nullptr), VEK_SUCCESS);
    for (uint32_t at = 0; at < 0x200000; ++at) ASSERT_EQ(image[at], pattern(at)) << at;
}

// With direct access a mapped flash is read through its window and written
// byte by byte through the firmware; a region write erases its sectors over
// the serial lines first; with flag bit 0 nothing is erased.
TEST_F(FlashOpen, WithDirectAccessARegionIsErasedAndRewritten) {
    OpenDirect();
    std::vector<uint8_t>& chip = device_->chip()->contents();
    const std::vector<uint8_t> before = chip;
    std::vector<uint8_t> data(0x2000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(1 + (0x35 + i * 13) % 251);
    ASSERT_EQ(VekWriteFlashRegion(handle_, data.data(), 0x2000, 0x3000, nullptr), VEK_SUCCESS) << Log();
    EXPECT_TRUE(std::equal(data.begin(), data.end(), chip.begin() + 0x3000));
    EXPECT_EQ(chip[0x2FFF], before[0x2FFF]);
    EXPECT_EQ(chip[0x5000], before[0x5000]);

    ASSERT_EQ(VekEraseFlashRegion(handle_, 0x6000, 0x1000), VEK_SUCCESS);
    EXPECT_TRUE(std::all_of(chip.begin() + 0x6000, chip.begin() + 0x7000, [](uint8_t b) { return b == 0xFF; }));
    EXPECT_EQ(chip[0x5FFF], before[0x5FFF]);
    EXPECT_EQ(chip[0x7000], before[0x7000]);
    ASSERT_EQ(VekWriteFlashRegionEx(handle_, data.data(), 0x100, 0x6000, 1, nullptr), VEK_SUCCESS);
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + 0x100, chip.begin() + 0x6000));
    EXPECT_EQ(chip[0x6100], 0xFF);
}

// The chip (0xC224) erases 256 bytes with its sector erase, which is the
// sector the region write works in: a region that ends inside a sector gets
// the rest of that sector back, and one that starts on a sector inside a
// 4 KB block leaves the bytes before it alone. No byte outside a region
// changes.
TEST_F(FlashOpen, WithDirectAccessARegionWriteChangesNoByteOutsideIt) {
    OpenDirect();
    std::vector<uint8_t>& chip = device_->chip()->contents();
    for (uint32_t at = 0; at < 0x10000; ++at) chip[at] = static_cast<uint8_t>(1 + at % 253);
    std::vector<uint8_t> expected = chip;
    struct Region {
        uint32_t offset;
        uint32_t length;
    };
    for (const Region region : {Region{0x3000, 0x1800}, Region{0x3000, 0x1850}, Region{0x8100, 0xF1}}) {
        SCOPED_TRACE(testing::Message() << std::hex << "region at 0x" << region.offset << " of 0x" << region.length);
        std::vector<uint8_t> data(region.length);
        for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(0xFE - (0x35 + i * 13) % 251);
        ASSERT_EQ(VekWriteFlashRegion(handle_, data.data(), region.length, region.offset, nullptr), VEK_SUCCESS)
            << Log();
        std::copy(data.begin(), data.end(), expected.begin() + region.offset);
        const auto differs = std::mismatch(chip.begin(), chip.end(), expected.begin());
        EXPECT_EQ(differs.first, chip.end()) << "first changed byte at 0x" << std::hex << (differs.first - chip.begin());
        expected = chip;  // the next region reports only its own damage
    }
}

TEST_F(FlashOpen, AnUnknownChipTakesTheBarSize) {
    OpenFlash(0x100000, 0x8 | 4u << 6, 0xFFFF);
    ASSERT_EQ(_VekToskStoreFlashAddress(handle_), VEK_SUCCESS);
    ASSERT_EQ(_VekToskMapAndIdFlash(handle_), VEK_SUCCESS);
    EXPECT_EQ(Flash().FlashSize, 0x100000u);
    EXPECT_EQ(Flash().FlashChipSize, 0x100000u);
    EXPECT_EQ(device_->Read(0xBE484) & 0x1C0u, 4u << 6);
    EXPECT_TRUE(Logged("setting flash size to 0x00100000 (Flash BAR size)"));
}

TEST_F(FlashOpen, AFlashNotExposedStaysUnmapped) {
    OpenFlash(0x200000, 7u << 6);
    ASSERT_EQ(_VekToskStoreFlashAddress(handle_), VEK_SUCCESS);
    EXPECT_EQ(Flash().FlashPhysicalAddress, 0u);
    ASSERT_EQ(_VekToskMapAndIdFlash(handle_), VEK_SUCCESS);
    EXPECT_EQ(Flash().MappedFlashAddress, nullptr);
    uint32_t size = 0;
    uint16_t id = 0;
    VEK_FLASH_INFO info = {};
    void* mapped = nullptr;
    EXPECT_EQ(_VekToskGetFlashSize(handle_, &size), VEK_FLASH_DOES_NOT_EXIST);
    EXPECT_EQ(_VekToskGetFlashChipId(handle_, &id), VEK_TOSK_FLASH_NOT_MAPPED);
    EXPECT_EQ(_VekToskGetFlashInfoStructure(handle_, &info), VEK_TOSK_FLASH_NOT_MAPPED);
    EXPECT_EQ(_VekToskGetFlashAddress(handle_, &mapped, nullptr), VEK_FLASH_DOES_NOT_EXIST);
    EXPECT_EQ(_VekToskGetFlashAddress(handle_, nullptr, nullptr), 1u);
    EXPECT_TRUE(Logged("Flash was not mapped, as it is not exposed on BAR0/1."));
}

TEST_F(FlashOpen, TheSizeSearchHalvesItsStepFromFourMegabytes) {
    OpenFlash(0x200000, 0x8 | 7u << 6);
    uint32_t size = 0;
    EXPECT_EQ(_VekToskAqDiscoverFlashSize(handle_, &size), VEK_SUCCESS);
    EXPECT_EQ(size, 0x200000u);
    const std::vector<uint32_t>& probes = device_->flash_reads;
    ASSERT_EQ(probes.size(), 11u);
    EXPECT_EQ(probes[0], 0x400000u);
    EXPECT_EQ(probes[1], 0x200000u);
    EXPECT_EQ(probes[2], 0x100000u);
    EXPECT_EQ(probes[3], 0x180000u);
    EXPECT_EQ(probes[10], 0x200000u - 4096);
    EXPECT_FALSE(device_->nvm_held());
}

TEST_F(FlashOpen, ASilentFlashSizesToNothing) {
    OpenFlash(0, 0x8);
    // The shadow RAM alone (4 KB) answers below the first probe's step.
    uint32_t size = 1;
    EXPECT_EQ(_VekToskAqDiscoverFlashSize(handle_, &size), VEK_FLASH_READ_FAILED);
    EXPECT_EQ(size, 0u);
}

TEST_F(FlashOpen, AdminReadsUnderHeldReadOwnershipNeitherTakeNorGiveItBack) {
    OpenFlash(0x200000, 0x8);
    ASSERT_EQ(VekAcquireFlashOwnership(handle_, FALSE), VEK_SUCCESS);
    const size_t requests = Received(Pf(), 0x0008);
    const size_t releases = Received(Pf(), 0x0009);
    uint32_t value = 0;
    ASSERT_EQ(_VekToskAqReadFlash32(handle_, 0x10000, &value), VEK_SUCCESS);
    EXPECT_EQ(value & 0xFF, static_cast<uint8_t>(0x10000 * 7 + 1));
    EXPECT_EQ(Received(Pf(), 0x0008), requests);
    EXPECT_EQ(Received(Pf(), 0x0009), releases);
    EXPECT_TRUE(device_->nvm_held());
    uint8_t byte = 0;
    EXPECT_EQ(_VekToskAqReadFlash8(handle_, 0x200000, &byte), VEK_FLASH_READ_FAILED);
}

TEST_F(FlashOpen, OwnershipInBlankModeSendsNothing) {
    OpenFlash(0x200000, 0x8);
    hw()->nvm.blank_nvm_mode = 1;
    const size_t sent = Pf().received.size();
    EXPECT_EQ(_VekToskGetFlashProgrammingMode(handle_), 1u);
    EXPECT_EQ(_VekToskAcquireFlashOwnership(handle_, TRUE), VEK_SUCCESS);
    EXPECT_EQ(_VekToskReleaseFlashOwnership(handle_), VEK_SUCCESS);
    EXPECT_EQ(Pf().received.size(), sent);
}

}  // namespace
}  // namespace tosk_nvm_test
