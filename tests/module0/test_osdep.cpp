// The gigabit shared code's hooks on an open adapter: register access along
// the adapter's path, configuration words, memory write and invalidate, the
// I/O window, the flash-controller registers and the software flag of the
// integrated-LAN parts.
#include <algorithm>

#include "module0_fixture.h"
#include "shared/pelk_osdep.h"

namespace module0_test {
namespace osdep_cases {

constexpr uint32_t kStatus = 0x0008;
constexpr uint32_t kLedCtl = 0x0E00;
constexpr uint32_t kExtcnfCtrl = 0x0F00;
constexpr uint32_t kSwflag = 0x20;

class ConfigurationHooks : public Module0Test, public testing::WithParamInterface<Mode> {};

// A word that does not start a dword is the dword's upper half, whatever its
// offset; past the configuration header nothing is written.
TEST_P(ConfigurationHooks, WordsAtOddOffsetsAreTheUpperHalfOfTheirDword) {
    Boot(GigabitLine(3, 0x10C9, "header=0x80"), GetParam());
    Function(3).config[0x0F] = 0x40;  // BIST
    VEK_ADAPTER_HANDLE handle = Open(3);
    ASSERT_NE(handle, nullptr);
    pelk_hw* hw = VekHaptHw(handle);
    struct Case {
        uint32_t offset;
        uint16_t expected;
    };
    const Case cases[] = {
        {0x0E, 0x4080}, {0x0F, 0x4080}, {0x0D, 0x4080}, {0x02, 0x10C9}, {0x2E, 0x0001}, {0x00, 0x8086},
        {0x101, 0xBEEF}, {0x100, 0xBEEF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "offset 0x" << std::hex << c.offset);
        uint16_t value = 0xBEEF;
        pelk_read_pci_cfg16(hw, c.offset, &value);
        EXPECT_EQ(value, c.expected);
    }
}

// Memory write and invalidate is switched only on an adapter opened to
// enable its PCI device, and only where configuration writes go through (the
// kernel module).
TEST_P(ConfigurationHooks, MemoryWriteAndInvalidateOnlyWithItsInitFlag) {
    Boot(GigabitLine(3, 0x10C9) + GigabitLine(4, 0x10C9), GetParam());
    VEK_ADAPTER_HANDLE plain = Open(3);
    VEK_ADAPTER_HANDLE enabling = Open(4, VEK_INIT_NVM | VEK_INIT_ENABLE_PCI_DEVICE);
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(enabling, nullptr);
    auto command = [&](uint8_t bus) { return static_cast<uint16_t>(Function(bus).ReadConfig(0x04, 2)); };

    const uint16_t plain_before = command(3);
    pelk_set_pci_mwi(VekHaptHw(plain));
    pelk_clear_pci_mwi(VekHaptHw(plain));
    EXPECT_EQ(command(3), plain_before);

    pelk_hw* hw = VekHaptHw(enabling);
    EXPECT_EQ(hw->bus.pci_cmd_word, command(4)) << "the saved command word is the device's";
    EXPECT_EQ(hw->bus.pci_cmd_word & 0x6, 0x6) << "memory decoding and bus mastering were switched on";
    hw->bus.pci_cmd_word |= 0x0100;  // a bit the hooks must carry along
    const uint16_t before = command(4);
    pelk_set_pci_mwi(hw);
    if (GetParam() == Mode::kKernelModule) {
        EXPECT_EQ(command(4), hw->bus.pci_cmd_word | 0x0010);
        pelk_clear_pci_mwi(hw);
        EXPECT_EQ(command(4), hw->bus.pci_cmd_word & ~0x0010);
    } else {
        EXPECT_EQ(command(4), before) << "without the kernel module the write is refused";
    }
}

INSTANTIATE_TEST_SUITE_P(BothModes, ConfigurationHooks, testing::Values(Mode::kDriverless, Mode::kKernelModule),
                         ModeName);

using Hooks = Module0Test;

// The shared code reaches the registers the way the adapter does: here
// through the I/O BAR, with no register set mapped.
TEST_F(Hooks, SharedCodeFollowsTheAdaptersRegisterPath) {
    Boot(GigabitLine(3, 0x10C9, IoBar(3)));
    BreakMemoryWindow(3);
    VEK_ADAPTER_HANDLE handle = Open(3);
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(handle->InitFlags & 0x6u, VEK_INIT_IO_PORTS);
    pelk_hw* hw = VekHaptHw(handle);
    EXPECT_EQ(hw->register_base, nullptr);
    EXPECT_EQ(hw->io_base, 0xE060);
    GigabitDevice& device = Device(3);
    device.board.function = 1;
    EXPECT_EQ(pelk_read_reg(hw, kStatus), device.Read(kStatus, 4));
    pelk_write_reg(hw, kLedCtl, 0x12345678u);
    EXPECT_EQ(device.Peek(kLedCtl), 0x12345678u);
    EXPECT_EQ(device.IoAddress(), kLedCtl);

    EXPECT_EQ(pelk_read_register_io32(handle, kStatus), device.Read(kStatus, 4));
    EXPECT_EQ(pelk_write_register_io32(handle, kLedCtl, 0x55u), VEK_SUCCESS);
    EXPECT_EQ(device.Peek(kLedCtl), 0x55u);
    EXPECT_EQ(pelk_read_io_port32(hw, 0xE060), kLedCtl) << "the address port reads back";
    // The raw port pair: address, then data.
    pelk_write_io_port32(hw, 0xE060, kStatus);
    EXPECT_EQ(device.IoAddress(), kStatus);
    pelk_write_io_port32(hw, 0xE060, kLedCtl);
    pelk_write_io_port32(hw, 0xE064, 0x0A1B2C3Du);
    EXPECT_EQ(device.Peek(kLedCtl), 0x0A1B2C3Du);
}

// Table registers of the oldest part: the base is translated, the element
// added afterwards, whichever path the adapter takes.
TEST_F(Hooks, TheOldestPartsTablesThroughTheAdapter) {
    Boot(GigabitLine(3, 0x1000, "family=q303 eeprom=microwire nvm-words=64"));
    VEK_ADAPTER_HANDLE handle = Open(3);
    ASSERT_NE(handle, nullptr);
    pelk_hw* hw = VekHaptHw(handle);
    ASSERT_EQ(hw->mac.type, pelk_q303);
    Device(3).Poke(0x0048, 0x77665544u);  // receive address 1, low half
    EXPECT_EQ(pelk_read_reg_array(hw, 0x05400, 2), 0x77665544u);
    EXPECT_EQ(pelk_read_reg(hw, 0x05408), 0u) << "an element offset is not in the table";
    pelk_write_reg_array(hw, 0x05600, 3, 0xABCDu);
    EXPECT_EQ(Device(3).Peek(0x060C), 0xABCDu);
}

TEST_F(Hooks, IoWindowHooksWithoutAnIoBar) {
    Boot(GigabitLine(3, 0x10C9));
    VEK_ADAPTER_HANDLE handle = Open(3);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(pelk_read_register_io32(handle, kStatus), 0xFFFFFFFFu);
    EXPECT_EQ(pelk_write_register_io32(handle, kStatus, 0), VEK_IO_FAILURE);
}

TEST_F(Hooks, FlashControllerRegistersAtTheFlashBase) {
    Boot(GigabitLine(3, 0x10C9, "bar1=mem:0xf8000000:64K"));
    void* mapped = nullptr;
    uint32_t size = 0x10000;
    ASSERT_EQ(VekMmapAddress(&mapped, 0xF8000000u, &size), VEK_SUCCESS);
    auto* base = static_cast<volatile uint8_t*>(mapped);
    EXPECT_EQ(pelk_write_flash_reg32(nullptr, base, 0x10, 0x11223344u), VEK_SUCCESS);
    EXPECT_EQ(pelk_write_flash_reg16(nullptr, base, 0x20, 0x5566), VEK_SUCCESS);
    EXPECT_EQ(pelk_write_flash_reg8(nullptr, base, 0x23, 0x77), VEK_SUCCESS);
    EXPECT_EQ(Function(3).ReadBar(1, 0x10, 4), 0x11223344u);
    EXPECT_EQ(Function(3).ReadBar(1, 0x20, 4), 0x77005566u);
    EXPECT_EQ(pelk_read_flash_reg32(nullptr, base, 0x20), 0x77005566u);
    EXPECT_EQ(pelk_read_flash_reg16(nullptr, base, 0x12), 0x1122);
    EXPECT_EQ(pelk_read_flash_reg8(nullptr, base, 0x11), 0x33);
}

// ---- The software flag of the integrated-LAN parts ----------------------------------

class SoftwareFlag : public Module0Test {
protected:
    void SetUp() override {
        Boot(GigabitLine(3, 0x1049, "family=hub") + GigabitLine(4, 0x10C9));
        // Without flash access a hub part opened for its NVM has no flash
        // controller to reach it through: it is opened for its registers.
        handle_ = Open(3, 0);
        ASSERT_NE(handle_, nullptr);
        hw_ = VekHaptHw(handle_);
        Trace(0x10040);
        Device(3).log_accesses = true;
    }

    bool FlagWritten() {
        const auto& accesses = Device(3).accesses;
        return std::any_of(accesses.begin(), accesses.end(),
                           [](const GigabitDevice::Access& access) { return access.write && access.offset == kExtcnfCtrl; });
    }

    VEK_ADAPTER_HANDLE handle_ = nullptr;
    pelk_hw* hw_ = nullptr;
};

TEST_F(SoftwareFlag, IsThePhyAcquireAndReleaseOfTheHubPartsOnly) {
    EXPECT_EQ(hw_->phy.ops.acquire, pelk_acquire_swflag_sov8lan_kw);
    EXPECT_EQ(hw_->phy.ops.release, pelk_release_swflag_sov8lan_kw);
    VEK_ADAPTER_HANDLE other = Open(4);
    ASSERT_NE(other, nullptr);
    EXPECT_NE(VekHaptHw(other)->phy.ops.acquire, pelk_acquire_swflag_sov8lan_kw);

    const uint64_t start = NowMs();
    EXPECT_EQ(hw_->phy.ops.acquire(hw_), 0);
    EXPECT_EQ(Device(3).Peek(kExtcnfCtrl) & kSwflag, kSwflag);
    EXPECT_LT(NowMs() - start, 5u);
    hw_->phy.ops.release(hw_);
    EXPECT_EQ(Device(3).Peek(kExtcnfCtrl) & kSwflag, 0u);
    EXPECT_TRUE(Logged("Entering pelk_acquire_swflag_sov8lan_kw\n"));
    EXPECT_TRUE(Logged("Entering pelk_release_swflag_sov8lan_kw\n"));
}

TEST_F(SoftwareFlag, AFlagHeldElsewhereIsLeftAloneAfterAHundredReads) {
    Device(3).faults.stuck_high[kExtcnfCtrl] = kSwflag;
    const uint64_t start = NowMs();
    EXPECT_EQ(pelk_acquire_swflag_sov8lan_kw(hw_), 0);
    const uint64_t waited = NowMs() - start;
    EXPECT_GE(waited, 100u);
    EXPECT_LT(waited, 150u) << "one millisecond a read, not more";
    EXPECT_FALSE(FlagWritten());
    EXPECT_TRUE(Logged("pelk_acquire_swflag_sov8lan_kw: SW/FW/HW has locked the resource for too long, ignoring. "
                       "Flag is set, leaving it set.\n"));
}

TEST_F(SoftwareFlag, AFlagThatDoesNotStickIsIgnoredAfterTwoHundredReads) {
    Device(3).faults.stuck_low[kExtcnfCtrl] = kSwflag;
    const uint64_t start = NowMs();
    EXPECT_EQ(pelk_acquire_swflag_sov8lan_kw(hw_), 0);
    const uint64_t waited = NowMs() - start;
    EXPECT_GE(waited, 200u);
    EXPECT_LT(waited, 250u) << "one millisecond a read, not more";
    EXPECT_TRUE(FlagWritten());
    EXPECT_TRUE(Logged("pelk_acquire_swflag_sov8lan_kw: Failed to acquire the semaphore. Ignoring anyway\n"));
}

}  // namespace
}  // namespace module0_test
