// Link state and set-up, LED and interrupts, and the packet loader, on the
// simulated controller's PHY.
#include "fastethernet_fixture.h"

namespace fastethernet_test {
namespace {

VEK_LINK_STATE LinkState(VEK_ADAPTER_HANDLE handle, VEK_STATUS* status) {
    VEK_LINK_STATE state = {};
    state.Size = sizeof(state);
    *status = VekGetLinkState(handle, &state);
    return state;
}

TEST_F(FastEthernetTest, ResetLinkStartsTheAdapterAndNegotiates) {
    Boot(FastEthernetLine(3) + Cable(3));
    ASSERT_EQ(Open(3, kOpenRings), VEK_SUCCESS);
    VEK_LINK_STATE state = {};
    ASSERT_EQ(VekResetLink(handle_, nullptr, reinterpret_cast<VEK_LINK_SETTINGS*>(&state)), VEK_SUCCESS);
    EXPECT_EQ(Device().cu_blocks_run(), 4u);  // the start's three blocks, then the configure
    EXPECT_TRUE(state.LinkEstablished);
    EXPECT_EQ(state.LinkSpeedDuplex, 8u);  // 100 full from register 16
    EXPECT_EQ(Device().phy_register(4) & 0x01E0, 0x01E0);  // every speed advertised
    EXPECT_EQ(Device().config_map()[19] & 0x1C, 0x04);     // no flow control
}

// The fiber board (subsystem 0E11:B0E1) takes its PHY out of isolation with
// auto-negotiation off, sets bit 7 of register 19 alone of bits 6-7, and
// stops there once the PHY shows link and an acknowledging partner.
TEST_F(FastEthernetTest, TheFiberBoardSetsItsPhyUpWithoutAutoNegotiation) {
    std::string line = FastEthernetLine(3, 0x1229, 8, "media=fiber");
    line.replace(line.find("subsystem=8086:0001"), 19, "subsystem=0e11:b0e1");
    Boot(line + Cable(3));
    ASSERT_EQ(Open(3, kOpenRings), VEK_SUCCESS);
    EXPECT_EQ(VekGetMediaType(handle_), 1u);
    VekSetDebugPrintMask(0x1000);
    ASSERT_EQ(VekResetLink(handle_, nullptr, nullptr), VEK_SUCCESS) << Log();
    EXPECT_TRUE(Logged("Setting up link for fiber adapter\n"));
    EXPECT_EQ(Device().phy_register(0), 0u);
    EXPECT_EQ(Device().phy_register(19) & 0xC0u, 0x80u);
}

TEST_F(FastEthernetTest, ForcedSettingsAreReportedWithoutAutoNegotiation) {
    Boot(FastEthernetLine(3) + Cable(3));
    ASSERT_EQ(Open(3, kOpenRings), VEK_SUCCESS);
    VEK_LINK_SETTINGS settings = {};
    settings.Size = sizeof(settings);
    settings.ForcedSpeedDuplex = 2;  // 10 full
    settings.LoopbackMode = 0xFFFF;
    ASSERT_EQ(VekResetLink(handle_, &settings, nullptr), VEK_SUCCESS);
    EXPECT_EQ(Device().phy_register(0) & 0x3100, 0x0100);
    EXPECT_EQ(Device().config_map()[19] & 0x40, 0x40);
    VEK_STATUS status = 0;
    EXPECT_EQ(LinkState(handle_, &status).LinkSpeedDuplex, 2u);
    EXPECT_EQ(status, VEK_SUCCESS);
    settings.ForcedSpeedDuplex = 0xFFFF;
    (void)VekResetLink(handle_, &settings, nullptr);
    EXPECT_EQ(LinkState(handle_, &status).LinkSpeedDuplex, 0xFFFFu);
}

TEST_F(FastEthernetTest, HubPhysReportLinkInRegister17) {
    // Bus 3 cabled, bus 4 not.
    Boot(FastEthernetLine(3, 0x1050, 1, "phy-id=0x00154061") + Cable(3) + FastEthernetLine(4, 0x1229, 8));
    ASSERT_EQ(Open(3, kOpenRings), VEK_SUCCESS);
    ASSERT_EQ(VekResetLink(handle_, nullptr, nullptr), VEK_SUCCESS);
    VEK_STATUS status = 0;
    const VEK_LINK_STATE state = LinkState(handle_, &status);
    EXPECT_TRUE(state.LinkEstablished);
    EXPECT_EQ(state.LinkSpeedDuplex, 8u);  // bits 13-14 of register 17
    ASSERT_EQ(VekToggleAdapterLed(handle_, TRUE), VEK_SUCCESS);
    EXPECT_EQ(Device().phy_register(25), 0x55);
    VekReleaseAdapter(handle_);
    ASSERT_EQ(Open(4, kOpenRings), VEK_SUCCESS);
    EXPECT_EQ(VekResetLink(handle_, nullptr, nullptr), VEK_FESK_NO_LINK);
    ASSERT_EQ(VekToggleAdapterLed(handle_, FALSE), VEK_SUCCESS);
    EXPECT_EQ(Device(4).phy_register(27), 5);  // revision 8 and up
}

TEST_F(FastEthernetTest, InterruptsAreMaskedByBitZero) {
    Boot(FastEthernetLine(3));
    ASSERT_EQ(Open(3, kOpenEeprom), VEK_SUCCESS);
    uint8_t mask = 0;
    ASSERT_EQ(VekSetInterrupts(handle_, TRUE), VEK_SUCCESS);
    ASSERT_EQ(VekReadMacRegister8(handle_, FESK_CSR_INTERRUPT_MASK, &mask), VEK_SUCCESS);
    EXPECT_EQ(mask & 1, 0);
    ASSERT_EQ(VekSetInterrupts(handle_, FALSE), VEK_SUCCESS);
    ASSERT_EQ(VekReadMacRegister8(handle_, FESK_CSR_INTERRUPT_MASK, &mask), VEK_SUCCESS);
    EXPECT_EQ(mask & 1, 1);
}

// Bit 2 of the general control byte is set and cleared alone; the other
// bits of the byte stay as they were.
TEST_F(FastEthernetTest, ControlByteBitTwoIsSetAndClearedAlone) {
    Boot(FastEthernetLine(3));
    ASSERT_EQ(Open(3, kOpenEeprom), VEK_SUCCESS);
    ASSERT_EQ(VekWriteMacRegister8(handle_, FESK_CSR_GENERAL_CONTROL, 0xA1), VEK_SUCCESS);
    uint8_t control = 0;
    ASSERT_EQ(_VekFeskSetControlByteBit2(handle_), VEK_SUCCESS);
    ASSERT_EQ(VekReadMacRegister8(handle_, FESK_CSR_GENERAL_CONTROL, &control), VEK_SUCCESS);
    EXPECT_EQ(control, 0xA5);
    ASSERT_EQ(_VekFeskClearControlByteBit2(handle_), VEK_SUCCESS);
    ASSERT_EQ(VekReadMacRegister8(handle_, FESK_CSR_GENERAL_CONTROL, &control), VEK_SUCCESS);
    EXPECT_EQ(control, 0xA1);
    // Clearing a clear bit changes nothing.
    ASSERT_EQ(_VekFeskClearControlByteBit2(handle_), VEK_SUCCESS);
    ASSERT_EQ(VekReadMacRegister8(handle_, FESK_CSR_GENERAL_CONTROL, &control), VEK_SUCCESS);
    EXPECT_EQ(control, 0xA1);
}

TEST_F(FastEthernetTest, APauseTimeGoesOutWithTheNextConfigure) {
    OpenInLoopback(0);
    ASSERT_EQ(VekSetFlowControlPauseTime(handle_, 0x37), VEK_SUCCESS);
    uint32_t pause = 1;
    ASSERT_EQ(VekGetFlowControlPauseTime(handle_, &pause), VEK_SUCCESS);
    EXPECT_EQ(pause, 0u);
    ASSERT_EQ(VekResetLink(handle_, nullptr, nullptr), VEK_SUCCESS);
    EXPECT_EQ(Device().config_map()[16], 0x37);
    ASSERT_EQ(VekGetFlowControlPauseTime(handle_, &pause), VEK_SUCCESS);
    EXPECT_EQ(pause, 0x37u);
}

TEST_F(FastEthernetTest, LoadedPacketsAreSentInOrder) {
    OpenInLoopback(2);
    std::vector<uint8_t> data = TestFrame(300);
    uint32_t count = 3;
    ASSERT_EQ(VekTransmitPackets(handle_, 0, data.data(), 300, 100, &count), VEK_SUCCESS);
    EXPECT_EQ(count, 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(Receive(), std::vector<uint8_t>(data.begin() + 100 * i, data.begin() + 100 * (i + 1))) << i;
    }
    count = 1;
    EXPECT_EQ(VekLoadPackets(handle_, 0, data.data(), 300, 1519, &count), VEK_INVALID_PARAMETER);
    // A load that fails sends nothing: no block's earlier contents go out.
    count = 2;
    EXPECT_EQ(VekTransmitPackets(handle_, 0, data.data(), 300, 1519, &count), VEK_INVALID_PARAMETER);
    VEK_STATUS status = VEK_SUCCESS;
    EXPECT_TRUE(Receive(2048, &status).empty());
    EXPECT_EQ(status, VEK_FESK_NO_RECEIVE_PENDING);
}

namespace external_loopback_cases {

// The external 10/100 loopback answers whether the link came: a port with
// no plug and no cable never links and is not reported as a loopback in place.
TEST_F(FastEthernetTest, ExternalLoopbackWithoutLinkAnswersNoLink) {
    Boot(FastEthernetLine(3, 0x1229, 8, "plug=loopback") + FastEthernetLine(4));
    const struct {
        uint8_t bus;
        VEK_STATUS expected;
    } cases[] = {{3, VEK_SUCCESS}, {4, VEK_FESK_NO_LINK}};
    for (const auto& c : cases) {
        ASSERT_EQ(Open(c.bus, kOpenRings), VEK_SUCCESS);
        VEK_LINK_SETTINGS settings = handle_->LinkSettings;
        settings.LoopbackMode = 4;
        settings.ForcedSpeedDuplex = 8;
        EXPECT_EQ(_VekFeskSetLoopbackMode(handle_, &settings), c.expected) << int(c.bus);
        VekReleaseAdapter(handle_);
        handle_ = nullptr;
    }
}

}  // namespace external_loopback_cases

}  // namespace
}  // namespace fastethernet_test
