// The shared code's set-up: MAC type, capability parse and port count, the
// part number, MAC validation and the PF reset's global-reset wait.
#include "fortygigabit_fixture.h"
#include "shared/tosk_common.h"
#include "shared/tosk_nvm.h"

namespace fortygigabit_test {
namespace {

// Checks the shared code's set-up routines by calling them directly on the adapter's hw structure.
// Each fixture test plants its input in device registers, capability records or shadow RAM words,
// runs a routine, and reads the result from the returned status, hw fields or an output buffer.
// Install comes first; the capability query also needs a started admin queue, and the part number
// is read after tosk_init_nvm.
class Setup : public FortygigabitTest {};

TEST_F(Setup, MacTypeAndTheDevicesTheSharedCodeServes) {
    Install();
    // An unknown device id under the installed vendor still ends with the generic type, although
    // the call reports the device as unsupported.
    hw()->device_id = 0x1234;
    EXPECT_EQ(tosk_init_shared_code(hw()), TOSK_ERR_DEVICE_NOT_SUPPORTED);
    EXPECT_EQ(hw()->mac_type, TOSK_MAC_GENERIC);
    hw()->vendor_id = 0x8087;
    hw()->device_id = 0x1572;
    EXPECT_EQ(tosk_set_mac_type(hw()), TOSK_ERR_DEVICE_NOT_SUPPORTED);
    EXPECT_EQ(hw()->mac_type, TOSK_MAC_GENERIC) << "another vendor leaves the type as it was";

    hw()->vendor_id = 0x8086;
    hw()->device_id = 0x37D0;
    device_->Write(0x1C0480, 2);
    device_->Write(0xBE4A8, 0);
    // 0x1D is binary 11101: its low three bits give function 5, whereas the whole value would be
    // 29.
    device_->Write(0x9C000, 0x1D);
    EXPECT_EQ(tosk_init_shared_code(hw()), TOSK_SUCCESS);
    EXPECT_EQ(hw()->mac_type, TOSK_MAC_SDM_PF);
    EXPECT_EQ(hw()->port, 2);
    EXPECT_EQ(hw()->pf_id, 5) << "without the routing bit only bits 0-2 count";
    EXPECT_EQ(hw()->flags & 0x9u, 0x9u);
}

// Builds one 32-byte capability record as the simulated device hands it out. The element is copied
// just as it lies in memory, so it must fit in 32 bytes; bytes beyond it stay zero.
std::array<uint8_t, 32> Record(uint16_t id, uint32_t number, uint32_t logical, uint32_t physical) {
    std::array<uint8_t, 32> record = {};
    tosk_capability_element element = {};
    element.id = id;
    element.major_rev = 1;
    element.number = number;
    element.logical_id = logical;
    element.phys_id = physical;
    std::memcpy(record.data(), &element, sizeof(element));
    return record;
}

TEST_F(Setup, CapabilitiesFillTheirBlockAndThePortsComeFromTheDisableRegisters) {
    Config config;
    // Pin 30 comes before pin 3 to show that a pin past the checked entries 0 to 29 is logged but
    // marks none of them, and that parsing goes on afterwards.
    config.device_capabilities = {Record(97, 0, 0, 30), Record(97, 0, 0, 3), Record(5, 0x3, 0, 0),
                                  Record(33, 1, 0, 0), Record(64, 512, 8, 0)};
    Install(config, kNvmInitFlags | 0x10000000u);
    ASSERT_EQ(tosk_aq_start(hw()), TOSK_SUCCESS);
    hw()->pf_id = 3;
    // 512 bytes hold 16 records of 32 bytes, more than enough for the five configured above.
    uint8_t buffer[512];
    uint16_t size = 0;
    ASSERT_EQ(tosk_aq_discover_capabilities(hw(), buffer, sizeof(buffer), &size, TOSK_CAPS_DEVICE, nullptr),
              TOSK_SUCCESS);
    const tosk_hw_capabilities& caps = hw()->dev_caps;
    for (unsigned pin = 0; pin < 30; ++pin) EXPECT_EQ(caps.led[pin], pin == 3 ? 1 : 0) << pin;
    EXPECT_TRUE(Logged("HW Capability: LED - PIN 30\n"));
    EXPECT_TRUE(Logged("device is FCoE capable\n"));
    // The FCoE record is parsed and logged, but the capability is still reported as 0.
    EXPECT_EQ(caps.fcoe, 0);
    EXPECT_EQ(caps.rss_table_size, 512u);
    EXPECT_EQ(hw()->num_ports, 4);
    // With function 3 and four ports, 3 / 4 + 1 gives partition 1; with two ports, as checked
    // further down, 3 / 2 + 1 gives 2.
    EXPECT_EQ(hw()->partition_id, 1);
    EXPECT_EQ(hw()->num_partitions, 0);

    // Each of these two writes takes one port away, so the second query counts 2 instead of 4.
    device_->Write(0xB8128, 1);
    device_->Write(0xB812C, 1);
    ASSERT_EQ(tosk_aq_discover_capabilities(hw(), buffer, sizeof(buffer), &size, TOSK_CAPS_DEVICE, nullptr),
              TOSK_SUCCESS);
    EXPECT_EQ(hw()->num_ports, 2);
    EXPECT_EQ(hw()->partition_id, 2);
    EXPECT_EQ(hw()->num_partitions, 1);
}

TEST_F(Setup, PartNumberString) {
    Config config;
    config.shadow_ram[0x15] = 0xFAFA;
    // The word after the marker holds the word offset of the part number block, here 0x100.
    config.shadow_ram[0x16] = 0x100;
    // The length word counts itself: 3 means two data words follow, each read high byte first, so
    // 0x4142 and 0x4344 become "ABCD".
    config.shadow_ram[0x100] = 3;
    config.shadow_ram[0x101] = 0x4142;
    config.shadow_ram[0x102] = 0x4344;
    Install(config);
    ASSERT_EQ(tosk_init_nvm(hw()), TOSK_SUCCESS);
    uint8_t text[8] = {};
    ASSERT_EQ(tosk_read_pba_string(hw(), text, sizeof(text)), TOSK_SUCCESS);
    EXPECT_STREQ(reinterpret_cast<char*>(text), "ABCD");
    // Four characters and the terminator need 5 bytes, so a buffer of 4 is refused.
    EXPECT_EQ(tosk_read_pba_string(hw(), text, 4), TOSK_ERR_PARAM);

    // A length of 1 covers only the length word, which leaves an empty string that fits a one-byte
    // buffer.
    device_->config().shadow_ram[0x100] = 1;
    uint8_t one = 'x';
    ASSERT_EQ(tosk_read_pba_string(hw(), &one, 1), TOSK_SUCCESS);
    EXPECT_EQ(one, 0);
    // A length word of 0 is an empty string too; its terminator stays in the
    // buffer, not two bytes before it.
    device_->config().shadow_ram[0x100] = 0;
    // The call gets only the last byte; those before it are guards. Counting (0 - 1) words of 2
    // bytes would put the terminator at index -2 of the buffer, which is around[0].
    uint8_t around[3] = {0x5A, 0x6B, 'x'};
    ASSERT_EQ(tosk_read_pba_string(hw(), around + 2, 1), TOSK_SUCCESS);
    EXPECT_EQ(around[0], 0x5A);
    EXPECT_EQ(around[2], 0);

    // Without the marker there is no part number to hand out.
    device_->config().shadow_ram[0x15] = 0x1234;
    EXPECT_EQ(tosk_read_pba_string(hw(), text, sizeof(text)), TOSK_ERR_DEVICE_NOT_SUPPORTED);
}

// Bit 0 of the first byte marks a group address, so broadcast and 01:00:5E fail alike. Zero is
// refused only when all six bytes are zero, which is why a lone final 1 passes.
TEST(SetupMac, GroupAndZeroAddressesAreInvalid) {
    struct Case {
        uint8_t address[6];
        int32_t status;
    };
    const Case cases[] = {
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, TOSK_ERR_MAC_ADDR},
        {{0, 0, 0, 0, 0, 0}, TOSK_ERR_MAC_ADDR},
        {{0x01, 0x00, 0x5E, 0, 0, 1}, TOSK_ERR_MAC_ADDR},
        {{0x00, 0x1B, 0x21, 0, 0, 1}, TOSK_SUCCESS},
        {{0, 0, 0, 0, 0, 1}, TOSK_SUCCESS},
    };
    for (const Case& c : cases) EXPECT_EQ(tosk_validate_mac_addr(c.address), c.status);
}

TEST_F(Setup, APfResetWaitsOutAGlobalResetOnlyAsLongAsTheDelaySays) {
    Install();
    // The stuck register keeps reading 1 whatever is written, which imitates a global reset that
    // does not end.
    device_->stuck[0xB8188] = 1;
    device_->Write(0xB8180, 0);
    uint64_t start = Now();
    EXPECT_EQ(tosk_pf_reset(hw()), TOSK_ERR_RESET_FAILED);
    EXPECT_LT(Now() - start, 100'000'000u) << "no wait with a delay of 0";

    device_->Write(0xB8180, 1);
    start = Now();
    EXPECT_EQ(tosk_pf_reset(hw()), TOSK_ERR_RESET_FAILED);
    EXPECT_GE(Now() - start, 2'000'000'000u) << "20 waits of 100 ms";

    device_->stuck.clear();
    EXPECT_EQ(tosk_pf_reset(hw()), TOSK_SUCCESS);
    bool asked = false;
    // A success status alone would not show that a reset was requested, so the write log is
    // searched for the request bit.
    for (const auto& [offset, value] : device_->writes) asked |= offset == 0x92400 && (value & 1u) != 0;
    EXPECT_TRUE(asked) << "the PF reset was asked for";
}

}  // namespace
}  // namespace fortygigabit_test
