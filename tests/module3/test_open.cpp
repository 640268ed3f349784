// Opening a 10-gigabit adapter: the register paths (memory BAR, the
// configuration-space window, I/O ports), the window limits and what the
// release gives back.
#include <cerrno>
#include <cstring>

#include "module3_fixture.h"

namespace module3_test {
namespace open_cases {

using Opening = Module3Test;

TEST_F(Opening, RegistersReadingAllOnesOpenThroughTheConfigurationWindow) {
    Boot(TenGigabitLine(3, kQ502, "bar-all-ones"));
    const size_t mappings = machine().physical->LiveMappings();
    ASSERT_EQ(Open(3, kOpenEeprom), VEK_SUCCESS);
    EXPECT_TRUE(Logged("Device could not get mapped memory address or access CSR via PCI I/O or Port I/O was forced\n"));
    EXPECT_EQ(handle_->RegisterSet, nullptr);
    EXPECT_EQ(handle_->InitFlags & 0x6u, 0x2u);
    EXPECT_EQ(handle_->CsrWindow.AddressRegister, 38u);
    // The window reaches the device: the station address the part loaded.
    uint8_t address[6];
    std::memset(address, 0xEE, sizeof(address));  // its zero bytes must arrive too
    ASSERT_EQ(VekReadAdapterMacAddress(handle_, address), VEK_SUCCESS);
    EXPECT_EQ(address[0], 0x00);
    EXPECT_EQ(address[5], 0x00);
    EXPECT_EQ(address[2], 0x21);
    ASSERT_EQ(VekReleaseAdapter(handle_), VEK_SUCCESS);
    handle_ = nullptr;
    EXPECT_EQ(machine().physical->LiveMappings(), mappings) << "the release leaves no mapping behind";
}

// The older MACs have no configuration-space window: a forced window ends on
// the I/O ports, and without port access the open fails and frees all.
TEST_F(Opening, AQ352ForcedToTheWindowEndsOnTheIoPorts) {
    Boot(TenGigabitLine(3, 0x10FB, "", "") + TenGigabitLine(4, 0x10FB, "", ""));
    ASSERT_EQ(Open(3, 0x2), VEK_SUCCESS);
    EXPECT_EQ(handle_->InitFlags & 0x6u, 0x4u);
    const uint32_t before = Device(3).counters.reads[0x8];
    uint32_t value = 0;
    ASSERT_EQ(VekReadMacRegister32(handle_, 0x8, &value), VEK_SUCCESS);
    EXPECT_EQ(Device(3).counters.reads[0x8], before + 1) << "the offset went to the base, the data came from base + 4";
    ASSERT_EQ(VekWriteMacRegister32(handle_, 0x200, 0x12345678u), VEK_SUCCESS);
    EXPECT_EQ(Device(3).Peek(0x200), 0x12345678u & 0xCFCFCFEFu) << "LEDCTL keeps its writable bits";

    const size_t mappings = machine().physical->LiveMappings();
    machine().fail_next["IoPermission"] = EPERM;
    VEK_ADAPTER_HANDLE failed = nullptr;
    EXPECT_EQ(VekInitializeAdapter(Location(4), nullptr, &failed, 0x2), VEK_VARN_ADAPTER_INITIALIZATION_FAILED);
    EXPECT_EQ(failed, nullptr);
    EXPECT_EQ(machine().physical->LiveMappings(), mappings);
}

TEST_F(Opening, TheRegisterWindowEndsAt128KOnAQ502) {
    Boot(TenGigabitLine(3));
    ASSERT_EQ(Open(3, kOpenEeprom), VEK_SUCCESS);
    uint32_t value = 0;
    EXPECT_EQ(VekReadMacRegister32(handle_, 0x1FFFC, &value), VEK_SUCCESS);
    EXPECT_EQ(VekReadMacRegister32(handle_, 0x20000, &value), VEK_VARN_INVALID_MAC_REGISTER);
    EXPECT_EQ(VekWriteMacRegister32(handle_, 0x20000, 0), VEK_VARN_INVALID_MAC_REGISTER);
    // A dword that would end past the window is refused too.
    for (uint32_t offset : {0x1FFFDu, 0x1FFFFu}) {
        EXPECT_EQ(VekReadMacRegister32(handle_, offset, &value), VEK_VARN_INVALID_MAC_REGISTER) << offset;
        EXPECT_EQ(VekWriteMacRegister32(handle_, offset, 0), VEK_VARN_INVALID_MAC_REGISTER) << offset;
    }
    EXPECT_EQ(VekGetAdapterFamily(handle_), 3u);
    EXPECT_EQ(VekGetTxQueueCount(handle_), 128u);
}

// Where the complement written to 0x5010 reads back, no firmware guards the
// software semaphore: the driver stops taking it, and 0x5010 gets its value
// back.
TEST_F(Opening, AWritable5010SwitchesTheSoftwareSemaphoreOff) {
    Boot(TenGigabitLine(3, kQ502, "reg-5010=writable") + TenGigabitLine(4));
    ASSERT_EQ(Open(3, kOpenEeprom), VEK_SUCCESS);
    EXPECT_TRUE(VarnHw(handle_)->mac.set_lben);
    uint32_t value = 0xFFFFFFFF;
    ASSERT_EQ(VekReadMacRegister32(handle_, 0x5010, &value), VEK_SUCCESS);
    EXPECT_EQ(value, 0u);
    VEK_ADAPTER_HANDLE fixed = nullptr;
    ASSERT_EQ(VekInitializeAdapter(Location(4), nullptr, &fixed, kOpenEeprom), VEK_SUCCESS);
    EXPECT_FALSE(VarnHw(fixed)->mac.set_lben);
    EXPECT_EQ(fixed->InitFlags & (kOpenEeprom | kOpenFlash), kOpenEeprom | kOpenFlash) << "either flag sets both";
    VekReleaseAdapter(fixed);
}

}  // namespace
}  // namespace module3_test
