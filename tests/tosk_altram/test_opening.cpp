// An opening through module 5 closes a Flex10 board's open alternate-RAM
// configuration, and fills the alternate-RAM and NVM configuration slots.
#include <array>

#include "../tosk_open/open_fixture.h"
#include "fake_family.h"
#include "tosk_altram.h"
#include "tosk_nvm_config.h"

namespace tosk_open_test {
namespace {

// The Flex10 capability (0xF1): enabled, mode 1, the configuration open.
std::array<uint8_t, 32> Flex10Open() {
    std::array<uint8_t, 32> record = {};
    record[0] = 0xF1;
    record[2] = 1;   // major revision
    record[4] = 1;   // enabled and capable
    record[8] = 1;   // mode
    record[12] = 1;  // status: configuration open
    return record;
}

template <typename F>
void* P(F function) {
    return reinterpret_cast<void*>(function);
}

// The other tests of this program open through a test family in module 5's
// place; these open through module 5 itself.
class AltRamOpening : public OpenTest {
protected:
    void SetUp() override { testing_support::RemoveFakeFamily(5); }
};

TEST_F(AltRamOpening, A1587PortClosesItsOpenConfiguration) {
    struct Case {
        uint16_t device;
        uint32_t flags;
        size_t closes;
    };
    const Case cases[] = {
        {0x1587, 0x10000000u, 1},
        {0x1588, 0x10000000u | kNvmFlags, 1},
        {0x1572, 0x10000000u, 0},  // not a board with the alternate-RAM step
        {0x1587, kNvmFlags, 0},    // the Tools queue reads no switch configuration
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.device << " " << c.flags);
        Machine(FortyLine(c.device));
        Device().config().device_capabilities.push_back(Flex10Open());
        ASSERT_EQ(Open(c.flags), VEK_SUCCESS) << Log();
        auto& queue = (c.flags & kNvmFlags) != 0 && (c.flags & 0x10000000u) == 0 ? Tools() : Pf();
        EXPECT_EQ(Received(queue, 0x0904), c.closes);
        EXPECT_EQ(Received(queue, 0x000B), 1 + c.closes) << "the device capabilities asked again";
        EXPECT_EQ(Block()->hw.dev_caps.flex10_status & 1u, c.closes != 0 ? 0u : 1u);
    }
}

TEST_F(AltRamOpening, AConfigurationThatStaysOpenFailsTheOpening) {
    Machine(FortyLine(0x1587));
    Device().config().device_capabilities.push_back(Flex10Open());
    sim::adminq::Fault refuse;
    refuse.opcode = 0x0904;
    refuse.retval = 14;
    Device().faults.push_back(refuse);
    EXPECT_EQ(Open(0x10000000u), 0xC86A2002u);
    EXPECT_TRUE(Logged("Can't finish AltRAM configuration.\n")) << Log();
    EXPECT_TRUE(Logged("Closing AltRAM configuration failed.\n"));
}

// A refused switch configuration is asked once more after closing, on the
// boards with the alternate-RAM step only.
TEST_F(AltRamOpening, ARefusedSwitchConfigurationIsAskedAgainAfterClosing) {
    for (uint16_t device : {0x1587, 0x1572}) {
        SCOPED_TRACE(device);
        Machine(FortyLine(device));
        sim::adminq::Fault refuse;
        refuse.opcode = 0x0200;
        refuse.retval = 12;
        Device().faults.push_back(refuse);
        const bool retried = device == 0x1587;
        EXPECT_EQ(Open(0x10000000u), retried ? VEK_SUCCESS : 0xC86A2002u);
        EXPECT_EQ(Received(Pf(), 0x0904), retried ? 1u : 0u);
        EXPECT_EQ(Received(Pf(), 0x0200), retried ? 2u : 1u);
        EXPECT_EQ(Logged("Switch configuration discovery failed\n"), !retried);
    }
}

TEST_F(AltRamOpening, TheSlotsFollowTheLevelOfTheOpening) {
    Machine(FortyLine(0x1572, "flash=1M"));
    ASSERT_EQ(Open(0x10000000u), VEK_SUCCESS);
    const VEK_ADAPTER_FUNCTIONS* slots = &handle_->Functions;
    EXPECT_EQ(P(slots->ReadNvmImmediateFields), P(_VekToskReadNvmImmediateFields));
    EXPECT_EQ(P(slots->WriteNvmImmediateFields), P(_VekToskWriteNvmImmediateFields));
    EXPECT_EQ(P(slots->ReadNvmFeatureConfig), P(_VekToskReadNvmFeatureConfig));
    EXPECT_EQ(P(slots->WriteNvmFeatureConfig), P(_VekToskWriteNvmFeatureConfig));
    EXPECT_EQ(slots->IsAnvmSupported, nullptr);
    uint32_t size = 0;
    ASSERT_EQ(VekGetAltRamSize(handle_, &size), VEK_SUCCESS);
    EXPECT_EQ(size, 2048u);

    ASSERT_EQ(Open(0x40000000u), VEK_SUCCESS) << Log();
    EXPECT_EQ(P(handle_->Functions.IsAnvmSupported), P(_VekToskIsAnvmSupported));

    ASSERT_EQ(Open(0), VEK_SUCCESS);
    EXPECT_EQ(VekGetAltRamSize(handle_, &size), 0xC86A0003u);
    EXPECT_EQ(handle_->Functions.ReadNvmFeatureConfig, nullptr);
}

}  // namespace
}  // namespace tosk_open_test
