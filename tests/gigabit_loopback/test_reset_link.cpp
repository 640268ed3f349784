// ResetLink into and out of the loopback modes: MAC, PHY (and its speed),
// transceiver and external loopback, an invalid mode, the PHY's line
// loopback and the PHY reset.
#include <array>
#include <string>
#include <vector>

#include "loopback_fixture.h"

namespace gigabit_loopback_test {
namespace {

TEST_F(LoopbackTest, MacLoopbackOnACopperPortWithoutACable) {
    Start(kQ316, /*loopback=*/false);
    VEK_LINK_SETTINGS settings = Settings(1);
    EXPECT_EQ(ResetLink(settings), kNoLink);
    EXPECT_EQ(Reg(kRctl) & 0xC0, 0x40u);
    const uint32_t ctrl = Reg(kCtrl);
    EXPECT_EQ(ctrl & 0x1A41, 0x1A41u);
    EXPECT_EQ(ctrl & 0x100, 0u);  // bits 8-9 say 1000 Mb/s only
    EXPECT_NE(ctrl & 0x80, 0u);   // ILOS: the PHY has no link
    EXPECT_EQ(StoredMode(), 1u);
    EXPECT_FALSE(state_.LinkEstablished);
    EXPECT_EQ(state_.LoopbackMode, 1u);
    EXPECT_EQ(state_.LinkSpeedDuplex, 0x20u);  // what the forced MAC reports
    EXPECT_EQ(state_.MediaType, 0u);
    EXPECT_TRUE(FrameComesBack());

    // The link state on its own reads the same mode back from RCTL.
    VEK_LINK_STATE again = {};
    again.Size = 36;
    ASSERT_EQ(VekGetLinkState(handle_, &again), VEK_SUCCESS);
    EXPECT_EQ(again.LoopbackMode, 1u);
    EXPECT_EQ(again.LinkSpeedDuplex, 0x20u);
}

TEST_F(LoopbackTest, PhyLoopbackAt1000ThenBackToAutonegotiation) {
    Start(kQ316, /*loopback=*/false);
    VEK_LINK_SETTINGS settings = Settings(2, 0x20);
    EXPECT_EQ(ResetLink(settings), VEK_SUCCESS);  // the looped PHY has link
    EXPECT_EQ(PhyControl(), 0x4140);
    EXPECT_EQ(StoredMode(), 2u);
    EXPECT_TRUE(state_.LinkEstablished);
    EXPECT_EQ(state_.LoopbackMode, 2u);
    EXPECT_EQ(state_.LinkSpeedDuplex, 0x20u);
    EXPECT_TRUE(FrameComesBack());

    VEK_LINK_SETTINGS none = Settings(0);
    EXPECT_EQ(ResetLink(none), kNoLink);  // no cable
    EXPECT_EQ(none.LoopbackMode, 0u);
    EXPECT_EQ(StoredMode(), 0u);
    EXPECT_EQ(PhyControl() & 0x4000, 0);
    EXPECT_NE(PhyControl() & 0x1000, 0);  // autonegotiation on again
    EXPECT_EQ(Reg(kRctl) & 0xC0, 0u);
    EXPECT_EQ(state_.LoopbackMode, 0u);
    EXPECT_FALSE(FrameComesBack());
}

TEST_F(LoopbackTest, PhyLoopbackSpeedFollowsTheForcedSetting) {
    struct Case {
        const char* name;
        uint16_t device_id;
        const char* extra;
        uint32_t forced;
        uint16_t control;
    };
    const Case cases[] = {
        {"1000 half runs at 1000", kQ316, "", 0x10, 0x4140},
        {"100 full", kQ316, "", 0x8, 0x6100},
        {"10 full", kQ316, "", 0x2, 0x4100},
        {"code 70 defaults to 2500", kQ406, "family=q401 nvm-words=2048 phy-id=0x67C9DC00", 0x10, 0x01BC},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(BootAndOpen(c.device_id, gigabit_queues_test::kOpenRings, c.extra), VEK_SUCCESS);
        VEK_LINK_SETTINGS settings = Settings(2, c.forced);
        ResetLink(settings);
        EXPECT_EQ(StoredMode(), 2u);
        EXPECT_EQ(PhyControl(), c.control);
        EndMachine();
    }
}

TEST_F(LoopbackTest, TheQ320FallsToTheM88Script) {
    Start(0x150E, /*loopback=*/false);  // code 64
    VEK_LINK_SETTINGS settings = Settings(2, 0x20);
    EXPECT_EQ(ResetLink(settings), VEK_SUCCESS);
    EXPECT_EQ(StoredMode(), 2u);
    EXPECT_EQ(PhyControl(), 0x4140);
    EXPECT_EQ(Model().phy().Peek(16), 0x0808);  // the long sequence of the PHYs not listed
    EXPECT_EQ(Reg(kCtrl) & 0x1B81, 0x1A81u);  // forced 1000 full, ILOS for the M88 kind
    EXPECT_EQ(Model().phy().Peek(29), 0x001A);  // the debug registers last
    EXPECT_TRUE(FrameComesBack());
}

// The hub parts' PHY loopback by PHY kind: the speed's control word, and
// for the Ath PHY its register 20 and paged settings, for the Q319 its
// special set-up first.
TEST_F(LoopbackTest, HubPartsLoopTheirPhyByKind) {
    // The LAN region of the hub's flash, bank 1 valid.
    constexpr const char* kHubFlash =
        "bar1=mem:0xfd000000:4K family=hub eeprom=none flash-region=0:1 bank0=0x1111,0x2222 "
        "bank1=0xA1A1,0xB2B2,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0x8000";
    struct Case {
        const char* phy;
        uint32_t forced;
        uint16_t control;
        std::vector<std::array<uint32_t, 3>> paged;  // page, register, value
    };
    const Case cases[] = {
        {"0x004DD040", 0x20, 0x4140, {{0, 20, 0x002C}, {769, 16, 0x21C0}, {776, 16, 0x0440}, {776, 18, 0x0101}}},
        {"0x004DD040", 0x08, 0x6100, {{769, 16, 0x21C0}, {776, 16, 0x0440}, {776, 18, 0x0101}}},
        {"0x01540050", 0x20, 0x4140, {}},
        {"0x01540050", 0x02, 0x4100, {}},
        {"0x01540090", 0x20, 0x4140, {{0, 19, 0x8001}, {776, 18, 0x5A5B}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.phy << " forced " << c.forced);
        ASSERT_EQ(BootAndOpen(0x153A, gigabit_queues_test::kOpenRings, std::string(kHubFlash) + " phy-id=" + c.phy),
                  VEK_SUCCESS);
        Model().phy().PokePage(776, 18, 0x5A5A);
        Model().phy().Poke(21, 0x00FF);
        VEK_LINK_SETTINGS settings = Settings(2, c.forced);
        ResetLink(settings);
        EXPECT_EQ(StoredMode(), 2u);
        EXPECT_EQ(PhyControl(), c.control);
        for (const auto& [page, reg, value] : c.paged) {
            EXPECT_EQ(page == 0 ? Model().phy().Peek(reg) : Model().phy().PeekPage(page, reg), value)
                << page << "/" << reg;
        }
        if (std::string(c.phy) == "0x01540090") {
            EXPECT_EQ(Model().phy().Peek(21) & 0x0008, 0) << "bit 3 cleared";
        }
        EndMachine();
    }
}

TEST_F(LoopbackTest, AnInvalidModeOnALinkedPortStoresNoneAndFails) {
    ASSERT_EQ(BootAndOpen(kQ316), VEK_SUCCESS);
    Model().phy().SetLink(true);
    VEK_LINK_SETTINGS settings = Settings(6);
    EXPECT_EQ(ResetLink(settings), VEK_INVALID_ADAPTER_HANDLE);
    EXPECT_EQ(settings.LoopbackMode, 0u);
    EXPECT_EQ(StoredMode(), 0u);

    VEK_LINK_SETTINGS leave = Settings(0xFFFF);
    EXPECT_EQ(ResetLink(leave), VEK_SUCCESS);
    EXPECT_EQ(leave.LoopbackMode, 0u);
    EXPECT_TRUE(state_.LinkEstablished);
    EXPECT_EQ(state_.LinkSpeedDuplex, 0x8u);  // the partner's best: 100 full
}

TEST_F(LoopbackTest, AnFpgaBuildTurnsPhyLoopbackInto100MbExternalLoopback) {
    ASSERT_EQ(BootAndOpen(kQ320Fpga), VEK_SUCCESS);
    VEK_LINK_SETTINGS settings = Settings(2, 0x20);
    EXPECT_EQ(ResetLink(settings), kNoLink);  // nothing plugged in
    EXPECT_EQ(StoredMode(), 4u);
    EXPECT_EQ(settings.LoopbackMode, 4u);
    EXPECT_EQ(settings.ForcedSpeedDuplex, 0x8u);
    EXPECT_FALSE(settings.AutoNegEnabled);
    EXPECT_EQ(PhyControl(), 0x2100);
    EXPECT_EQ(Reg(kCtrl) & 0x1B41, 0x1941u);
}

TEST_F(LoopbackTest, ExternalLoopbackThroughThePlugOrWithoutIt) {
    Start(kQ316, /*loopback=*/false);
    sim::ring::FramePort plug;
    plug.receive = [&plug](const sim::ring::Frame& frame) {
        plug.Transmit(frame, false);
        return true;
    };
    plug.Connect(Model().port());
    Model().phy().SetLink(true);
    VEK_LINK_SETTINGS settings = Settings(4, 0x8, FALSE);
    EXPECT_EQ(ResetLink(settings), VEK_SUCCESS);
    EXPECT_EQ(StoredMode(), 4u);
    EXPECT_EQ(state_.LinkSpeedDuplex, 0x8u);
    EXPECT_TRUE(FrameComesBack());

    plug.Disconnect();
    Model().phy().SetLink(false);
    EXPECT_EQ(ResetLink(settings), kNoLink);
    EXPECT_FALSE(FrameComesBack());
}

TEST_F(LoopbackTest, TransceiverLoopbackOnASerdesPort) {
    ASSERT_EQ(BootAndOpen(kQ316, gigabit_queues_test::kOpenRings, "media=serdes link-mode=serdes serdes-partner=none"),
              VEK_SUCCESS);
    ASSERT_EQ(VekStartAdapter(handle_), VEK_SUCCESS);
    ASSERT_EQ(VekSetTransmitUnit(handle_, TRUE), VEK_SUCCESS);
    ASSERT_EQ(VekSetReceiveUnit(handle_, TRUE), VEK_SUCCESS);
    VEK_LINK_SETTINGS settings = Settings(3);
    ResetLink(settings);
    EXPECT_EQ(StoredMode(), 3u);
    EXPECT_EQ(Reg(kRctl) & 0xC0, 0xC0u);
    EXPECT_EQ(Reg(0x4208) & 0x1003D, 0x3Du);  // PCS forced, autonegotiation off
    EXPECT_EQ(state_.LoopbackMode, 3u);
    EXPECT_TRUE(FrameComesBack());

    // Copper has no transceiver loopback; without a cable the link state's
    // answer wins.
    EndMachine();
    Start(kQ316, /*loopback=*/false);
    EXPECT_EQ(ResetLink(settings), kNoLink);
    EXPECT_EQ(StoredMode(), 0u);
    EXPECT_EQ(Reg(kRctl) & 0xC0, 0u);
}

TEST_F(LoopbackTest, CassportGivesUpAfterFiveHundredPollsAndStillAnswersTheScript) {
    Start(kQ316, /*loopback=*/false);
    Model().faults.stuck_low[kStatus] = 0x80;  // never reports 1000 Mb/s
    VEK_LINK_SETTINGS settings = Settings(2, 0x20);
    const uint64_t start = NowMs();
    size_t polls = 0;
    const auto accesses = AccessesDuring([&] { EXPECT_EQ(ResetLink(settings), VEK_SUCCESS); });
    polls = Count(accesses, kStatus, false);
    EXPECT_GE(NowMs() - start, 5000u);
    EXPECT_GE(polls, 500u);
    EXPECT_LT(polls, 520u);
    EXPECT_EQ(StoredMode(), 2u);
}

TEST_F(LoopbackTest, LineLoopbackOnFiberTouchesNoPhy) {
    ASSERT_EQ(BootAndOpen(kQ316, gigabit_queues_test::kOpenRings, "media=fiber"), VEK_SUCCESS);
    const auto accesses = AccessesDuring([&] { EXPECT_EQ(VekSetLineLoopback(handle_, TRUE), VEK_NOT_IMPLEMENTED); });
    EXPECT_EQ(Count(accesses, 0x0020, true), 0u);
    EXPECT_EQ(Count(accesses, 0x0020, false), 0u);
}

int32_t NotImplementedReset(pelk_hw*) { return 14; }

TEST_F(LoopbackTest, ResetPhyAnswers) {
    ASSERT_EQ(BootAndOpen(kQ316), VEK_SUCCESS);
    const size_t pulses = Model().phy_reset_pulses.size();
    EXPECT_EQ(VekResetPhy(handle_), VEK_SUCCESS);
    EXPECT_EQ(Model().phy_reset_pulses.size(), pulses + 1);

    Model().firmware.holds_resources = 0x2;  // the PHY of function 0
    EXPECT_EQ(VekResetPhy(handle_), 0xC86A2005u);
    Model().firmware.holds_resources = 0;

    VekHaptHw(handle_)->phy.ops.reset = NotImplementedReset;
    EXPECT_EQ(VekResetPhy(handle_), VEK_NOT_IMPLEMENTED);
    EndMachine();

    // A PHY that never answered has no identifier.
    Boot(gigabit_queues_test::GigabitLine(2, kQ316), module0_test::Mode::kKernelModule);
    Model().faults.mdic_error = true;
    ASSERT_EQ(VekInitializeAdapter(gigabit_queues_test::Location(2), nullptr, &handle_, VEK_INIT_NVM), VEK_SUCCESS);
    EXPECT_EQ(VekResetPhy(handle_), VEK_INVALID_ADAPTER_HANDLE);
}  // namespace
}  // namespace gigabit_loopback_test

}

namespace gigabit_loopback_test {
namespace {

constexpr uint16_t kSov8 = 0x1049;  // code 50, the integrated LAN

TEST_F(LoopbackTest, TheIntegratedLanLoopsAtTheInterconnect) {
    ASSERT_EQ(BootAndOpen(kSov8, 0, "family=hub eeprom=none"), VEK_SUCCESS);
    const uint32_t speed_bits = Reg(kCtrl) & 0x300;
    VEK_LINK_SETTINGS settings = Settings(1);
    ResetLink(settings);
    EXPECT_EQ(StoredMode(), 1u);
    EXPECT_EQ(Model().InterconnectRegister(2), 0x5CC);
    EXPECT_EQ(Model().InterconnectRegister(3), 0x1000);
    EXPECT_EQ(Model().InterconnectRegister(31), 0x2590);
    EXPECT_EQ(Reg(kCtrl) & 0x300, speed_bits | 0x200);  // not cleared first
    EXPECT_EQ(Reg(kRctl) & 0xC0, 0u);
    EXPECT_EQ(state_.LoopbackMode, 1u);  // read back from the interconnect
}

TEST_F(LoopbackTest, TheIntegratedLanZkPhyRunsTheVembmanScript) {
    ASSERT_EQ(BootAndOpen(kSov8, 0, "family=hub eeprom=none phy-id=0x01410CB0"),
              VEK_SUCCESS);
    VEK_LINK_SETTINGS settings = Settings(2, 0x8);
    EXPECT_EQ(ResetLink(settings), VEK_SUCCESS);
    EXPECT_EQ(VekHaptHw(handle_)->phy.type, pelk_phy_zk);
    EXPECT_EQ(StoredMode(), 2u);
    EXPECT_EQ(Model().phy().PeekPage(2, 21) & 0x7, 5);  // the 100 Mb/s code
    EXPECT_EQ(Model().phy().Peek(0), 0x6100);
    EXPECT_EQ(Reg(kCtrl) & 0x1B41, 0x1941u);  // forced 100 full, link set up on the integrated LAN
}

// The core refuses a bad handle before the family's read runs.
TEST_F(LoopbackTest, AStationAddressReadNeedsAValidHandle) {
    uint8_t address[6] = {};
    EXPECT_EQ(VekReadAdapterMacAddress(nullptr, address), VEK_INVALID_ADAPTER_HANDLE);
}

// The PHY loopback of the oldest copper parts: the Q304's workaround script
// (the PHY's loopback bits, 10 Mb/s full duplex, the debug registers last)
// and the Jor PHY of the first hub part, with the MAC forced to match and
// the interconnect's CTRL_EXT bits. A fiber Q304 has no PHY to loop.
TEST_F(LoopbackTest, TheOldestCopperPartsLoopTheirPhy) {
    constexpr const char* kQ304Copper = "family=classic mdio=bitbang phy-id=0x01410C50";
    constexpr const char* kHubJor =
        "bar1=mem:0xfd000000:4K family=hub eeprom=none flash-region=0:1 bank0=0x1111,0x2222 "
        "bank1=0xA1A1,0xB2B2,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0x8000 phy-id=0x02A80310";
    constexpr uint32_t kCtrlExt = 0x0018;
    constexpr uint32_t kCtrlExtBit19 = 1u << 19;
    struct Case {
        const char* name;
        uint16_t device_id;
        const char* extra;
        uint32_t forced;
        VEK_STATUS status;
        uint32_t mode;
        uint16_t control;
        std::vector<std::array<uint16_t, 2>> phy;  // register, value
        uint32_t ctrl;                              // CTRL & 0x1B41
        bool interconnect;                          // CTRL_EXT bit 15 set, 19 cleared
        uint32_t ctrl_written;                      // bits some CTRL write carried
    };
    const Case cases[] = {
        {"copper Q304", 0x1004, kQ304Copper, 0x20, VEK_SUCCESS, 2, 0x4100,
         {{16, 0x0900}, {20, 0x0070}, {29, 0x001A}, {30, 0x8FF0}}, 0, false, 0x1A81},
        {"fiber Q304", 0x1001, "family=classic", 0x20, kNoLink, 0, 0x1140, {}, 0, false, 0},
        {"Jor at 100", 0x1049, kHubJor, 0x08, VEK_SUCCESS, 2, 0x6100, {}, 0x1941, true, 0},
        {"Jor at 10", 0x1049, kHubJor, 0x02, VEK_SUCCESS, 2, 0x4100, {}, 0x1841, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(BootAndOpen(c.device_id, gigabit_queues_test::kOpenRings, c.extra), VEK_SUCCESS);
        Model().phy().Poke(16, 0x0160);  // bits 5-6 go, bit 8 stays
        SetBitsOf(kCtrlExt, kCtrlExtBit19);
        VEK_LINK_SETTINGS settings = Settings(2, c.forced);
        const auto accesses = AccessesDuring([&] { EXPECT_EQ(ResetLink(settings), c.status); });
        EXPECT_EQ(StoredMode(), c.mode);
        EXPECT_EQ(PhyControl(), c.control);
        bool carried = c.ctrl_written == 0;
        for (const GigabitDevice::Access& access : accesses) {
            carried |= access.offset == kCtrl && access.write && (access.value & c.ctrl_written) == c.ctrl_written;
        }
        EXPECT_TRUE(carried) << "CTRL forced to 1000 Mb/s full duplex with ILOS";
        for (const auto& [reg, value] : c.phy) EXPECT_EQ(Model().phy().Peek(reg), value) << "register " << reg;
        if (c.ctrl != 0) {
            EXPECT_EQ(Reg(kCtrl) & 0x1B41, c.ctrl);
        }
        if (c.interconnect) {
            EXPECT_EQ(Reg(kCtrlExt) & (0x8000 | kCtrlExtBit19), 0x8000u);
        }
        EndMachine();
    }
}

// 1 Gb/s external loopback on the first nuq PHY: the MAC registers written
// whole, the PHY forced to 1000 Mb/s full duplex as master and its
// extended registers set; with nothing plugged in the link stays down.
TEST_F(LoopbackTest, TheFirstNuqPhyLoopsExternallyAtOneGigabit) {
    ASSERT_EQ(BootAndOpen(0x1013, gigabit_queues_test::kOpenRings, "family=classic eecd=q302 phy-id=0x02A80380"),
              VEK_SUCCESS);
    sim::gigabit::CopperPhy& phy = Model().phy();
    phy.PokePage(0x1F33 >> 5, 0x1F33 & 0x1F, 0x5A5A);
    VEK_LINK_SETTINGS settings = Settings(4, 0x20);
    EXPECT_EQ(ResetLink(settings), kNoLink);
    EXPECT_EQ(StoredMode(), 4u);
    EXPECT_EQ(Reg(kCtrl), 0x00000040u);
    EXPECT_EQ(Reg(kRctl), 0x0000803Eu);
    EXPECT_EQ(Reg(0x0018), 0x00000DD0u);
    EXPECT_EQ(phy.Peek(0), 0x0140);
    EXPECT_EQ(phy.Peek(9), 0x1A00);
    EXPECT_EQ(phy.Peek(18), 0x1C10);
    EXPECT_EQ(phy.PeekPage(0x1F37 >> 5, 0x1F37 & 0x1F), 0x0076);
    EXPECT_EQ(phy.PeekPage(0x1F33 >> 5, 0x1F33 & 0x1F), 0x0000);
}

}  // namespace
}  // namespace gigabit_loopback_test
