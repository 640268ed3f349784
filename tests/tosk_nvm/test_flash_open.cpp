// The 40-gigabit flash at opening: window address, identification, the BAR
// cap and its alignment, mapping, and the binary size search.
#include "nvm_fixture.h"
#include "tosk_flash.h"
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
