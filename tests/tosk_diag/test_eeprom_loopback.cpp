// The 40-gigabit EEPROM self-test (the shadow RAM's signature in word 0,
// then its checksum) and the firmware loopback the link test sets up.
#include "../tosk_nvm/nvm_fixture.h"
#include "shared/tosk_diag.h"

namespace tosk_diag_test {
namespace {

using namespace tosk_nvm_test;

class DiagEeprom : public NvmTest {
protected:
    // A shadow RAM whose checksum word matches its words: the two skipped
    // areas placed away from word 0, a few other words set.
    static Config Image(uint16_t word0) {
        Config config;
        config.shadow_ram.assign(0x800, 0);
        config.shadow_ram[0] = word0;
        config.shadow_ram[0x2F] = 0x100;
        config.shadow_ram[0x3E] = 0x400;
        config.shadow_ram[0x10] = 0x1357;
        config.shadow_ram[0x7F0] = 0x2468;
        config.shadow_ram[0x3F] = static_cast<uint16_t>(0xBABA - word0 - 0x100 - 0x400 - 0x1357 - 0x2468);
        return config;
    }
};

TEST_F(DiagEeprom, SignatureBitsThenTheChecksum) {
    struct Case {
        uint16_t word0;
        bool checksum_good;
        int32_t expected;
    };
    const Case cases[] = {
        {0x0040, true, TOSK_SUCCESS},
        {0xFF7F, true, TOSK_SUCCESS},                // only bits 6-7 are the signature
        {0x00C0, true, TOSK_ERR_DIAG_TEST_FAILED},
        {0x0000, true, TOSK_ERR_DIAG_TEST_FAILED},
        {0x0080, true, TOSK_ERR_DIAG_TEST_FAILED},
        {0x0040, false, TOSK_ERR_NVM_CHECKSUM},      // the checksum's own status
        {0x00C0, false, TOSK_ERR_DIAG_TEST_FAILED},  // the signature is looked at first
    };
    Open(Image(0x0040));
    ASSERT_EQ(init_status_, TOSK_SUCCESS);
    for (const Case& c : cases) {
        Words() = Image(c.word0).shadow_ram;
        if (!c.checksum_good) Words()[0x10] ^= 0x0101;
        EXPECT_EQ(tosk_diag_test_eeprom(hw()), c.expected) << std::hex << c.word0 << " " << c.checksum_good;
    }
}

TEST_F(DiagEeprom, AWordZeroThatCannotBeReadFails) {
    Open(Image(0x0040));
    ASSERT_EQ(tosk_diag_test_eeprom(hw()), TOSK_SUCCESS);
    device_->config().srctl_busy_ns = 10'000'000'000;  // the shadow-RAM read never finishes
    EXPECT_EQ(tosk_diag_test_eeprom(hw()), TOSK_ERR_DIAG_TEST_FAILED);
}

class DiagLoopback : public NvmTest {
protected:
    void SetUp() override {
        NvmTest::SetUp();
        Open(Config());
    }
};

TEST_F(DiagLoopback, SendsTheLoopbackCommandWithTheBytesOfEachKind) {
    struct Case {
        uint32_t kind;
        uint8_t bytes[4];  // descriptor bytes 16-19
    };
    const Case cases[] = {
        {1, {3, 0, 2, 1}}, {2, {3, 1, 2, 1}}, {4, {1, 0, 2, 1}},
        {0, {0, 0, 2, 1}}, {3, {0, 0, 2, 1}}, {6, {0, 0, 2, 1}},
    };
    for (const Case& c : cases) {
        const size_t sent = Received(Pf(), 0x0618);
        EXPECT_EQ(tosk_diag_set_loopback(hw(), c.kind), TOSK_SUCCESS) << c.kind;
        ASSERT_EQ(Received(Pf(), 0x0618), sent + 1) << c.kind;
        const sim::adminq::Descriptor& desc = Last(Pf()).desc;
        for (unsigned i = 0; i < 4; ++i) EXPECT_EQ(desc.Byte(16 + i), c.bytes[i]) << c.kind << " byte " << 16 + i;
        EXPECT_EQ(desc.Dword(20), 0u);
    }
}

TEST_F(DiagLoopback, AFirmwareThatRefusesTheLoopbackFailsTheSetUp) {
    AddFault(Answer(0x0618, sim::fortygigabit::kRcNotPermitted));
    EXPECT_EQ(tosk_diag_set_loopback(hw(), 1), TOSK_ERR_DIAG_TEST_FAILED);
    EXPECT_EQ(Received(Pf(), 0x0618), 1u);
    // The firmware takes it again.
    EXPECT_EQ(tosk_diag_set_loopback(hw(), 1), TOSK_SUCCESS);
    // It looks at the bytes: mode 3 needs the third value, which has its range.
    EXPECT_NE(tosk_aq_set_lb_modes(hw(), 3, 0, 0, nullptr), TOSK_SUCCESS);
    EXPECT_NE(tosk_aq_set_lb_modes(hw(), 3, 0, 4, nullptr), TOSK_SUCCESS);
    EXPECT_NE(tosk_aq_set_lb_modes(hw(), 3, 2, 2, nullptr), TOSK_SUCCESS);
}

}  // namespace
}  // namespace tosk_diag_test
