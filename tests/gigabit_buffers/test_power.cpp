// Power saving and platform workarounds through the adapter slots: the EEE
// fields, the EEE advertisement and status, K1, packet-buffer ECC, the hub
// parts' jumbo-frame workaround (also from ResetAdapter) and the PHY-reset
// block of the manageability firmware.
#include "buffers_fixture.h"

namespace gigabit_buffers_test {
namespace {

// Raw register offsets, so the tests can read and set the device model directly and check what a
// Vek call really left in the hardware, not just what it returned.
constexpr uint32_t CTRL_EXT = 0x0018;
constexpr uint32_t RCTL = 0x0100;
constexpr uint32_t EEER = 0x0E30;
constexpr uint32_t EEE_SU = 0x0E34;
constexpr uint32_t IPCNFG = 0x0E38;
constexpr uint32_t EEE_Q406 = 0x0E3C;
constexpr uint32_t PBECC = 0x100C;
constexpr uint32_t CTRL_EXT_JUMBO = 1u << 12;
constexpr uint32_t RCTL_JUMBO_WORKAROUND = 1u << 26;  // what the shared code's workaround sets
constexpr uint32_t kValid = 1u << 31;
constexpr uint32_t kM88E1512 = 0x01410DD0;

// Runs each refused write under WritesDuring, so a parameter passes only if the call returns 1 and
// no register write was recorded. Numbers 6 and 7 can be read, as the next test shows, but not
// set.
TEST_F(BuffersTest, ReadOnlyAndUndefinedEeeParametersWriteNothing) {
    BootAndOpen(kQ410);
    for (uint32_t parameter : {6u, 7u, 8u, 16u, 18u, 0u}) {
        const auto writes =
            WritesDuring([&] { EXPECT_EQ(VekSetEeeParameter(handle_, parameter, 1), 1u) << parameter; });
        EXPECT_TRUE(writes.empty()) << parameter;
    }
    uint32_t value = 0;
    // Number 16 is refused for reading as well as writing, while 17 is refused here only because
    // of the part; the Q406 test below sets and reads it.
    EXPECT_EQ(VekGetEeeParameter(handle_, 16, &value), 1u);
    EXPECT_EQ(VekGetEeeParameter(handle_, 17, &value), 1u) << "0x0E3C is the Q406's alone";
    EXPECT_EQ(VekSetEeeParameter(handle_, 17, 1), 1u);
}

TEST_F(BuffersTest, EeeFieldsReadAndWriteInTheirRegisters) {
    BootAndOpen(kQ410);
    // Only bit 31 is set, so parameter 7 must read 1 and its neighbour 6 must read 0; a getter
    // using the wrong bit would fail one of the two.
    Model().board.eee_status = 1u << 31;  // the link's state, bit 31: parameter 7
    uint32_t value = 0;
    ASSERT_EQ(VekGetEeeParameter(handle_, 7, &value), VEK_SUCCESS);
    EXPECT_EQ(value, 1u);
    ASSERT_EQ(VekGetEeeParameter(handle_, 6, &value), VEK_SUCCESS);
    EXPECT_EQ(value, 0u);

    // Both values are wider than their fields. Parameter 5 is the single bit 28 of EEER, so 3 is
    // cut to 1; parameter 9 is eight bits starting at bit 8 of EEE_SU, so 0x1AB is cut to 0xAB and
    // its ninth bit must not spill into the neighbouring field.
    ASSERT_EQ(VekSetEeeParameter(handle_, 5, 3), VEK_SUCCESS);
    ASSERT_EQ(VekSetEeeParameter(handle_, 9, 0x1AB), VEK_SUCCESS);
    EXPECT_EQ(Model().Peek(EEER), 1u << 28) << "a field takes as many bits as it has";
    EXPECT_EQ(Model().Peek(EEE_SU), 0xABu << 8);
    ASSERT_EQ(VekGetEeeParameter(handle_, 9, &value), VEK_SUCCESS);
    EXPECT_EQ(value, 0xABu);

    ASSERT_EQ(VekSetEeeParametersDefaults(handle_), VEK_SUCCESS);
    ASSERT_EQ(VekGetEeeParameter(handle_, 10, &value), VEK_SUCCESS);
    EXPECT_EQ(value, 60u);
    // The defaults are merged into the register: the 0xAB written through parameter 9 survives,
    // and the whole word comes to 0x0BC0AB3C, with 60 (0x3C) in the low byte.
    EXPECT_EQ(Model().Peek(EEE_SU), 0xABu << 8 | 60 | 1u << 22 | 1u << 23 | 3u << 24 | 2u << 26);
}

TEST_F(BuffersTest, TheQ406HasAFurtherEeeRegister) {
    BootAndOpen(kQ406, "family=q401 flash=no");
    ASSERT_EQ(VekSetEeeParameter(handle_, 17, 0x42), VEK_SUCCESS);
    uint32_t value = 0;
    ASSERT_EQ(VekGetEeeParameter(handle_, 17, &value), VEK_SUCCESS);
    EXPECT_EQ(value, 0x42u);
    ASSERT_EQ(VekSetEeeParametersDefaults(handle_), VEK_SUCCESS);
    // The default 59 replaces the 0x42 written above. Only the low byte is compared, so the upper
    // bits are left unchecked.
    EXPECT_EQ(Model().Peek(EEE_Q406) & 0xFF, 59u);
}

TEST_F(BuffersTest, EeeSupportOffClearsTheAdvertisement) {
    BootAndOpen(kQ410, "", VEK_INIT_NVM);
    // Both registers start with their bits set, so switching support off has something to clear;
    // with zeros the first two checks would pass even if the call did nothing.
    Model().Poke(IPCNFG, 0xC);  // advertised at 100 Mb/s and 1 Gb/s
    Model().Poke(EEER, 0x70000);
    ASSERT_EQ(VekSetEeeSupport(handle_, FALSE), VEK_SUCCESS);
    EXPECT_EQ(Model().Peek(IPCNFG) & 0xC, 0u);
    EXPECT_EQ(Model().Peek(EEER) & 0x70000, 0u);
    ASSERT_EQ(VekSetEeeSupport(handle_, TRUE), VEK_SUCCESS);
    EXPECT_EQ(Model().Peek(IPCNFG) & 0xC, 0xCu);
    EXPECT_EQ(Model().Peek(EEER) & 0x70000, 0x70000u);
}

TEST_F(BuffersTest, Q411ReportsEeeFromItsPhyAdvertisement) {
    BootAndOpen(kQ411, "phy-id=0x01410DD0", 0x80000000u);
    ASSERT_EQ(VekHaptHw(handle_)->phy.id, kM88E1512);
    // 2 is neither TRUE nor FALSE, so the checks below pass only if the call really stored a
    // status.
    uint8_t status = 2;
    ASSERT_EQ(VekSetEeeSupport(handle_, TRUE), VEK_SUCCESS);
    ASSERT_EQ(VekGetEeeStatus(handle_, &status), VEK_SUCCESS);
    EXPECT_EQ(status, TRUE);
    ASSERT_EQ(VekSetEeeSupport(handle_, FALSE), VEK_SUCCESS);
    ASSERT_EQ(VekGetEeeStatus(handle_, &status), VEK_SUCCESS);
    EXPECT_EQ(status, FALSE);
    EXPECT_EQ(VekGetEeeParameter(handle_, 1, nullptr), VEK_NOT_IMPLEMENTED) << "no EEE fields on the Q411";
}

TEST_F(BuffersTest, K1SwitchesTheInterconnectsPowerState) {
    BootAndOpen(kHobHbx, "family=hub");
    // Tracing has to be set up before the first switch, because the test also looks for the logged
    // lines.
    Trace(0x100000);
    ASSERT_EQ(VekConfigureK1(handle_, TRUE), VEK_SUCCESS);
    EXPECT_NE(Model().InterconnectRegister(7) & 0x2, 0);
    EXPECT_TRUE(Logged("K1 enabled\n"));
    ASSERT_EQ(VekConfigureK1(handle_, FALSE), VEK_SUCCESS);
    EXPECT_EQ(Model().InterconnectRegister(7) & 0x2, 0);
    EXPECT_TRUE(Logged("K1 disabled\n"));
    // 0x1000 is a made-up handle; the public call and its underscore counterpart must both answer
    // with the invalid-handle code.
    EXPECT_EQ(VekConfigureK1(reinterpret_cast<VEK_ADAPTER_HANDLE>(0x1000), TRUE), VEK_INVALID_ADAPTER_HANDLE);
    EXPECT_EQ(_VekHaptConfigureK1(reinterpret_cast<VEK_ADAPTER_HANDLE>(0x1000), TRUE), VEK_INVALID_ADAPTER_HANDLE);
}

TEST_F(BuffersTest, EccSwitchesItsBitAlone) {
    for (uint16_t device_id : {kHobHbx, kQ315}) {
        BootAndOpen(device_id, device_id == kHobHbx ? "family=hub" : "");
        // Bits 0 and 2 are set beforehand to show that they survive: switching on gives 0x10005,
        // which adds bit 16 alone, and switching off returns to 0x5.
        Model().Poke(PBECC, 0x5);
        ASSERT_EQ(VekConfigureEcc(handle_, TRUE), VEK_SUCCESS);
        EXPECT_EQ(Model().Peek(PBECC), 0x10005u) << device_id;
        ASSERT_EQ(VekConfigureEcc(handle_, FALSE), VEK_SUCCESS);
        EXPECT_EQ(Model().Peek(PBECC), 0x5u) << device_id;
        // Each pass boots its own machine, so the current one is ended before the next device is
        // started.
        EndMachine();
    }
}

// Address entry i has its low word at 0x5400 + 8 * i and its high word, with the valid bit, at
// 0x5404 + 8 * i. The workaround must fill one entry beyond the counted ones and leave every entry
// up to it valid.
TEST_F(BuffersTest, JumboWorkaroundOpensTheAddressTableAndSwitchesBack) {
    struct Case {
        uint16_t device_id;
        uint32_t entries;
        bool counted_by_hand;  // the count the shared code keeps, set for the case
    };
    for (const Case& c : {Case{kHob2, 5, false}, Case{kHob2, 7, true}, Case{kHobHbx, 12, false}}) {
        SCOPED_TRACE(c.entries);
        BootAndOpen(c.device_id, "family=hub");
        // Changing the count after opening shows that the workaround follows the stored count and
        // not a fixed number for the device: the same kHob2 is tested with 5 and with 7 entries.
        if (c.counted_by_hand) VekHaptHw(handle_)->mac.rar_entry_count = c.entries;
        ASSERT_EQ(VekGetNumberOfRarEntries(handle_), c.entries);
        ASSERT_EQ(VekConfigureJumboFrames(handle_, 1), VEK_SUCCESS);
        // The counted entries are 0 to entries - 1, so this is the first one past them. With 5
        // entries it lies at 0x5428 and 0x542C and holds the broadcast address, all ones, marked
        // valid.
        EXPECT_EQ(Model().Peek(0x5400 + 8 * c.entries), 0xFFFFFFFFu);
        EXPECT_EQ(Model().Peek(0x5404 + 8 * c.entries), kValid | 0xFFFF);
        for (uint32_t i = 0; i <= c.entries; ++i) EXPECT_NE(Model().Peek(0x5404 + 8 * i) & kValid, 0u) << i;
        // The entry after the broadcast one must stay invalid, which catches a loop that runs one
        // too far.
        EXPECT_EQ(Model().Peek(0x5404 + 8 * (c.entries + 1)) & kValid, 0u);
        EXPECT_NE(Model().Peek(CTRL_EXT) & CTRL_EXT_JUMBO, 0u);
        EXPECT_NE(Model().Peek(RCTL) & RCTL_JUMBO_WORKAROUND, 0u);

        // Any mode but 1 switches it off.
        ASSERT_EQ(VekConfigureJumboFrames(handle_, 2), VEK_SUCCESS);
        EXPECT_EQ(Model().Peek(CTRL_EXT) & CTRL_EXT_JUMBO, 0u);
        EXPECT_EQ(Model().Peek(RCTL) & RCTL_JUMBO_WORKAROUND, 0u);
        EndMachine();
    }
}

TEST_F(BuffersTest, ResettingAHubPartSwitchesTheJumboWorkaroundOff) {
    BootAndOpen(kHob2, "family=hub");
    ASSERT_EQ(VekConfigureJumboFrames(handle_, 1), VEK_SUCCESS);
    // Confirms that the workaround is on before the reset; otherwise the cleared bits below would
    // prove nothing.
    ASSERT_NE(Model().Peek(CTRL_EXT) & CTRL_EXT_JUMBO, 0u);
    VekResetAdapter(handle_);
    EXPECT_EQ(Model().Peek(CTRL_EXT) & CTRL_EXT_JUMBO, 0u);
    EXPECT_EQ(Model().Peek(RCTL) & RCTL_JUMBO_WORKAROUND, 0u);
}

TEST_F(BuffersTest, PhyResetBlockIsAskedOnlyWithTheInitFlag) {
    BootAndOpen(kQ315);
    // The firmware blocks PHY resets here, yet without the flag the answer is still FALSE, and the
    // empty access list shows that no register was consulted.
    Model().firmware.manc = 1u << 18;
    const auto accesses = AccessesDuring([&] { EXPECT_EQ(VekCheckIfPhyResetIsBlocked(handle_), FALSE); });
    EXPECT_TRUE(accesses.empty());
    EndMachine();

    // With 0x10 passed at opening, the same call follows MANC bit 18. The bit is set only after
    // the first answer, so the change to TRUE shows that the state is read on each call and not
    // remembered from opening.
    BootAndOpen(kQ315, "", 0x10);
    EXPECT_EQ(VekCheckIfPhyResetIsBlocked(handle_), FALSE);
    Model().firmware.manc = 1u << 18;
    EXPECT_EQ(VekCheckIfPhyResetIsBlocked(handle_), TRUE);
}

}  // namespace
}  // namespace gigabit_buffers_test
