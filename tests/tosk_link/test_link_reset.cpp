// Link state, link reset and the PHY's registers through the firmware or
// MDIO.
#include <array>
#include <cstring>
#include <deque>
#include <map>

#include "devices/phy/clause45_phy.h"
#include "link_fixture.h"
#include "shared/tosk_nvm.h"
#include "tosk_i.h"
#include "tosk_nvm_ops.h"

namespace tosk_link_test {
namespace test_link_reset_cases {

// Checks link resets, link state and PHY register access, from the library call down to the
// firmware command, the MAC register or the MDIO operation it causes. LinkReset opens the adapter
// with the admin-queue flag and the link slots set, and LinkState and PhyRegisters build on it.
// Reset tests set the abilities records first, because a new configuration is made from them, then
// read the last entry of Configs(). Register tests put PHYs with different identifiers on two
// interfaces, so the value read tells which path was taken. Times are simulated nanoseconds from
// Now().
constexpr VEK_STATUS kCommandFailed = 0xC86A0A02u;
constexpr VEK_STATUS kResetFailed = 0xC86A2005u;
constexpr VEK_STATUS kPhyFailed = 0xC86A2007u;
constexpr uint32_t kAdminQueueFlag = 0x10000000u;

class LinkReset : public LinkTest {
protected:
    // With `flash` the loopback code can read the firmware's version.
    void OpenWithQueue(Config config = Config(), uint16_t device_id = 0x1572, bool flash = true) {
        // Without flash the caller has to fill the flash slots and run tosk_init_nvm before
        // anything reads the shadow RAM, as the MDIO interface test at the end does.
        if (flash) {
            OpenWithFlash(std::move(config), device_id);
        } else {
            Open(std::move(config), device_id);
        }
        handle_->DeviceId = device_id;
        handle_->InitFlags |= kAdminQueueFlag;
        // The general slot filler does not run here, so the link slots are set by hand.
        handle_->Functions.GetLinkState = _VekToskGetLinkState;
        handle_->Functions.GetLinkSettings = _VekToskGetLinkSettings;
        hw()->port = 1;
    }
    // The speed goes into the field that autoneg selects and the other one gets 0x20. A reset that
    // read the wrong field would send link speed 0x04 and fail the check. Zeroing the rest means
    // no loopback and no FEC unless a test sets them.
    static VEK_LINK_SETTINGS Settings(BOOLEAN autoneg, uint32_t speed, uint32_t flow_control) {
        VEK_LINK_SETTINGS settings = {};
        settings.AutoNegEnabled = autoneg;
        settings.AutoNegAdvertisedSpeedDuplex = autoneg ? speed : 0x20;
        settings.ForcedSpeedDuplex = autoneg ? 0x20 : speed;
        settings.AutoNegAdvertisedFlowControl = flow_control;
        return settings;
    }
};

TEST_F(LinkReset, AutoNegotiationWithTheDefaultSpeedFlowControlAndFec) {
    OpenWithQueue(Config(), 0x158A);
    device_->phy_abilities = Abilities(0xFF);
    device_->phy_abilities_initial = Abilities(0xFF);
    block().fec_mode = 8;  // what SetFecMode last asked: the reset takes the settings' request
    // Receive pause clears bit 2 and sets bit 3 of port 1's register.
    device_->Write(0x1E2404, 0x00000104);
    // 0x210 becomes 0x208: bit 4 is cleared, bit 3 is set and bit 9 stays.
    device_->Write(0x1E4644, 0x00000210);
    FortygigabitDevice::Link link;
    link.speed = 0x40;
    link.info = 0x41;
    // 0x20 is transmit pause and 0x40 receive pause, so both together are read back as flow
    // control 3.
    link.an_info = 0x60;
    device_->SetLink(link);
    VEK_LINK_SETTINGS settings = Settings(1, 0x8000, 3);
    const uint32_t kr = 4;  // the FecMode word at byte 32
    std::memcpy(reinterpret_cast<uint8_t*>(&settings) + 32, &kr, sizeof(kr));
    VEK_LINK_STATE state;
    std::memset(&state, 0xA5, sizeof(state));
    // The third argument is typed as link settings but is filled as a link state, hence the cast.
    // Other tests pass null when they have no use for it.
    ASSERT_EQ(_VekToskResetLink(handle_, &settings, reinterpret_cast<VEK_LINK_SETTINGS*>(&state)), VEK_SUCCESS)
        << Log();
    const auto& sent = Configs().back();
    EXPECT_EQ(uint32_t(sent[0] | sent[1] << 8 | sent[2] << 16 | sent[3] << 24), 0x12345678u);
    EXPECT_EQ(sent[4], 0x40);  // the default speed of the external-PHY set
    // 0xD1 with auto-negotiation (0x18), both pauses, restart (0x20), no 0x10 on firmware 7.
    EXPECT_EQ(sent[5], 0xEB);
    EXPECT_EQ(sent[14], 0xE7);  // the kept FEC bits and KR
    EXPECT_EQ(device_->Read(0x1E4644), 0x00000208u);
    EXPECT_EQ(device_->Read(0x1E2404), 0x00000108u);
    EXPECT_EQ(handle_->LinkSettings.AutoNegAdvertisedSpeedDuplex, 0x8000u);
    EXPECT_TRUE(Logged("Autoneg link reset"));
    EXPECT_TRUE(Logged(" AutoNegAdvertisedSpeedDuplex = 0x8000"));
    // The caller's record is the link state afterwards.
    EXPECT_EQ(state.Size, 36u);
    EXPECT_EQ(state.LinkEstablished, 1);
    EXPECT_EQ(state.LinkSpeedDuplex, 0x1000u);
    EXPECT_EQ(state.LinkFlowControl, 3u);
}

TEST_F(LinkReset, ForcedSpeedWithoutPauseClearsThePauseRegisters) {
    OpenWithQueue();
    device_->phy_abilities = Abilities(0x03);
    device_->phy_abilities_initial = Abilities(0x03);  // speeds 0x3C: 0x20, 0x80, 0x200, 0x100
    device_->Write(0x1E4644, 0x0000021F);
    device_->Write(0x1E2404, 0x0000010C);
    device_->Write(0x1C0984, 0x00000055);
    // Speed 0x1000 is link-speed bit 0x40, which the supported byte 0x3C does not contain. The
    // reset logs this and still sends 0x40, so forcing a speed is not limited to what the PHY
    // reports.
    VEK_LINK_SETTINGS settings = Settings(0, 0x1000, 0);
    ASSERT_EQ(_VekToskResetLink(handle_, &settings, nullptr), VEK_SUCCESS) << Log();
    const auto& sent = Configs().back();
    EXPECT_EQ(sent[4], 0x40);
    EXPECT_EQ(sent[5], 0xE8);  // (0xD1 & 0xE7) | 0x08 without pause, restart
    EXPECT_EQ(sent[14], 0x03);  // no FEC asked
    EXPECT_TRUE(Logged("Forced link reset"));
    EXPECT_TRUE(Logged("Forcing an unsupported speed"));
    // Without pause bits 3 and 4 are both cleared, 0x21F to 0x207, while the other two registers
    // go to 0 as a whole.
    EXPECT_EQ(device_->Read(0x1E4644), 0x00000207u);
    EXPECT_EQ(device_->Read(0x1E2404), 0u);
    EXPECT_EQ(device_->Read(0x1C0984), 0u);
}

TEST_F(LinkReset, FirmwareSixRunsOneForcedSpeedUnlessThePhyNegotiatesFec) {
    Config config;
    config.fw_major = 6;
    config.fw_minor = 1;
    OpenWithQueue(config);
    device_->phy_abilities = Abilities(0);
    device_->phy_abilities[kCapsAbilities] = 0xC1;  // no FEC negotiation
    device_->phy_abilities_initial = Abilities(0);
    // Two speeds at once cannot be run this way on firmware 6 when bit 0x10 is missing from the
    // abilities byte. The reset fails before the configuration is sent, so the link keeps its
    // set-up.
    VEK_LINK_SETTINGS settings = Settings(1, 0x20 | 0x80, 0);
    const size_t configs = Configs().size();
    EXPECT_EQ(_VekToskResetLink(handle_, &settings, nullptr), kResetFailed);
    EXPECT_EQ(Configs().size(), configs);
    EXPECT_TRUE(Logged("ERROR: \n"));
    // No speed at all is not one speed either.
    settings = Settings(1, 0x40000, 0);
    // 0x40000 is not a speed the table knows, so it yields no link-speed bit and fails just like
    // two speeds.
    EXPECT_EQ(_VekToskResetLink(handle_, &settings, nullptr), kResetFailed);
    EXPECT_EQ(Configs().size(), configs);
    settings = Settings(1, 0x80, 0);
    ASSERT_EQ(_VekToskResetLink(handle_, &settings, nullptr), VEK_SUCCESS) << Log();
    EXPECT_EQ(Configs().back()[5], 0xE8);  // 0xC1 with 0x18, less 0x10, restart
}

TEST_F(LinkReset, APartitionedOrFlex10FunctionLeavesTheLink) {
    OpenWithQueue();
    device_->phy_abilities = Abilities(0);
    device_->phy_abilities_initial = Abilities(0);
    // The two modes answer differently. A partitioned function reports success without a command,
    // a register write or a change to the kept settings; a flex10 function gets an error status.
    // The first flag is cleared before the second is set, so that each case is seen alone.
    hw()->dev_caps.npar_enable = 1;
    VEK_LINK_SETTINGS settings = Settings(1, 0x80, 3);
    const size_t sent = Pf().received.size();
    const size_t writes = device_->writes.size();
    const uint32_t kept = handle_->LinkSettings.AutoNegAdvertisedSpeedDuplex;
    EXPECT_EQ(_VekToskResetLink(handle_, &settings, nullptr), VEK_SUCCESS);
    EXPECT_EQ(Pf().received.size(), sent);
    EXPECT_EQ(device_->writes.size(), writes);
    EXPECT_EQ(handle_->LinkSettings.AutoNegAdvertisedSpeedDuplex, kept);
    hw()->dev_caps.npar_enable = 0;
    hw()->dev_caps.flex10_enable = 1;
    EXPECT_EQ(_VekToskResetLink(handle_, &settings, nullptr), VEK_FEATURE_NOT_SUPPORTED_IN_MODE);
    EXPECT_EQ(Sent(kSetConfig), 0u);
}

TEST_F(LinkReset, FailuresOfTheQueriesAndTheConfiguration) {
    OpenWithQueue();
    device_->phy_abilities = Abilities(0);
    device_->phy_abilities_initial = Abilities(0);
    VEK_LINK_SETTINGS settings = Settings(1, 0x80, 0);
    // One fault is used up by one command, so each step below starts with a firmware that answers
    // again. The failing command picks the status: a refused configuration is kResetFailed, a
    // refused abilities query kCommandFailed.
    AddFault(Answer(kSetConfig, 14));
    EXPECT_EQ(_VekToskResetLink(handle_, &settings, nullptr), kResetFailed);
    EXPECT_TRUE(Logged("ERROR: AQ set link settings failed"));
    AddFault(Answer(kGetAbilities, 14));
    EXPECT_EQ(_VekToskResetLink(handle_, &settings, nullptr), kCommandFailed);
    EXPECT_TRUE(Logged("ERROR: Failed to get link capabilities"));
    // A loopback the adapter cannot switch to fails after the configuration.
    settings.LoopbackMode = 2;
    const size_t configs = Configs().size();
    // The loopback is switched after the configuration, so this failure comes too late to hold the
    // configuration back: one more entry is in Configs() although the call returns an error.
    EXPECT_EQ(_VekToskResetLink(handle_, &settings, nullptr), kCommandFailed);
    EXPECT_EQ(Configs().size(), configs + 1);
    EXPECT_TRUE(Logged("ERROR: Failed to set Loopback mode = 0x2"));
}

TEST_F(LinkReset, FlowControlSetUpChangesOnlyThePauseBits) {
    OpenWithQueue();
    device_->phy_abilities = Abilities(0xFF);
    hw()->fc.requested_mode = 3;
    uint8_t failures = 0xEE;
    // 0xD1 with both pause bits is 0xD3, restart 0x20 makes it 0xF3, and without 0x10 it is 0xE3.
    ASSERT_EQ(tosk_set_flow_control(hw(), &failures, true), TOSK_SUCCESS);
    EXPECT_EQ(failures, 0);
    ASSERT_EQ(Configs().size(), 1u);
    EXPECT_EQ(Configs().back()[5], 0xE3);   // both pauses and restart, less 0x10 on firmware 7
    EXPECT_EQ(Configs().back()[14], 0x1F);  // the FEC byte's low bits
    // Pauses as they are send nothing.
    device_->phy_abilities[kCapsAbilities] = 0xD2;
    // Mode 1 is receive pause, bit 0x02, which 0xD2 already has. With no difference there is no
    // command, and the link is not restarted for nothing.
    hw()->fc.requested_mode = 1;
    ASSERT_EQ(tosk_set_flow_control(hw(), &failures, false), TOSK_SUCCESS);
    EXPECT_EQ(Configs().size(), 1u);
    // Each failure has its flag; a link that does not refresh is asked again after a second.
    AddFault(Answer(kGetAbilities, 14));
    EXPECT_NE(tosk_set_flow_control(hw(), &failures, false), TOSK_SUCCESS);
    EXPECT_EQ(failures, 0x01);
    // Mode 2 wants bit 0x01 instead of 0x02, so a configuration has to be sent and the queued
    // failure can take effect.
    hw()->fc.requested_mode = 2;
    AddFault(Answer(kSetConfig, 14));
    EXPECT_NE(tosk_set_flow_control(hw(), &failures, false), TOSK_SUCCESS);
    EXPECT_EQ(failures, 0x02);
    // Two faults are needed because the link query is tried twice, with a second between the
    // tries; one fault alone would let the retry succeed.
    AddFault(Answer(kGetLink, 14, 2));
    const uint64_t start = Now();
    EXPECT_NE(tosk_set_flow_control(hw(), &failures, false), TOSK_SUCCESS);
    EXPECT_EQ(failures, 0x04);
    EXPECT_GE(Now() - start, 1'000'000'000u);
}

// Adds nothing to LinkReset and serves to group the link state tests under their own name.
class LinkState : public LinkReset {};

TEST_F(LinkState, ThroughTheFirmwareOrTheRegister) {
    OpenWithQueue();
    FortygigabitDevice::Link link;
    link.speed = 0x10;
    link.info = 0x41;
    link.an_info = 0x20;  // transmit pause
    link.phy_type = 25;  // SR4: fibre
    device_->SetLink(link);
    VEK_LINK_STATE state;
    std::memset(&state, 0xA5, sizeof(state));
    ASSERT_EQ(_VekToskGetLinkState(handle_, &state), VEK_SUCCESS);
    EXPECT_EQ(state.Size, 36u);
    EXPECT_EQ(state.LinkEstablished, 1);
    EXPECT_EQ(state.MediaPresent, 1);
    EXPECT_EQ(state.LinkSpeedDuplex, 0x200u);
    EXPECT_EQ(state.MediaType, 1u);
    EXPECT_EQ(state.LinkFlowControl, 2u);
    EXPECT_EQ(state.LoopbackMode, 0u);
    EXPECT_TRUE(Logged("Link status: UP, speed: 0x200, loopback: 0x0"));
    // Without the admin queue the MAC's register tells: code 3 is 0x200, or 0x800 on the second MAC.
    handle_->InitFlags &= ~kAdminQueueFlag;
    const size_t abilities = Sent(kGetAbilities);
    ASSERT_EQ(_VekToskGetLinkState(handle_, &state), VEK_SUCCESS);
    EXPECT_EQ(Sent(kGetAbilities), abilities);
    EXPECT_EQ(state.LinkSpeedDuplex, 0x200u);
    EXPECT_EQ(state.LinkEstablished, 1);
    EXPECT_EQ(state.MediaType, 0u);
    // The register's speed codes depend on the MAC type: link speed 0x08 reads as 0x400 here,
    // while the firmware path gives 0x80 for it. The speed is reported even though the link is
    // down.
    handle_->MacType = 0x50003;
    link.speed = 0x08;
    link.info = 0;
    device_->SetLink(link);
    ASSERT_EQ(_VekToskGetLinkState(handle_, &state), VEK_SUCCESS);
    EXPECT_EQ(state.LinkSpeedDuplex, 0x400u);
    EXPECT_EQ(state.LinkEstablished, 0);
    EXPECT_TRUE(Logged("Link status: DOWN, speed: 0x400, loopback: 0x0"));
}

// Every row of the speed table, both ways: each library speed bit a forced
// reset asks for goes out as its link-speed byte bit (0x4 and 0x8 both as
// 0x02), and each link-speed byte bit the firmware reports reads as its
// library speed bit.
TEST_F(LinkState, EverySpeedRowIsSetAndReadAsTheTableGivesIt) {
    OpenWithQueue();
    device_->phy_abilities = Abilities(0x03);
    device_->phy_abilities_initial = Abilities(0x03);
    const struct {
        uint32_t library;
        uint8_t link;
    } set_rows[] = {{0x400, 0x01}, {0x4, 0x02},   {0x8, 0x02},    {0x20, 0x04}, {0x80, 0x08},
                    {0x200, 0x10}, {0x100, 0x20}, {0x1000, 0x40}, {0x800, 0x80}};
    for (const auto& row : set_rows) {
        // The abilities record offers just 0x3C, so rows such as 0x1000 and 0x800 are unsupported
        // speeds that a forced reset still sends.
        VEK_LINK_SETTINGS settings = Settings(0, row.library, 3);
        ASSERT_EQ(_VekToskResetLink(handle_, &settings, nullptr), VEK_SUCCESS) << row.library;
        EXPECT_EQ(Configs().back()[4], row.link) << std::hex << row.library;
    }
    const struct {
        uint8_t link;
        uint32_t library;
    } read_rows[] = {{0x01, 0x400}, {0x02, 0x8},   {0x04, 0x20},   {0x08, 0x80},
                     {0x10, 0x200}, {0x20, 0x100}, {0x40, 0x1000}, {0x80, 0x800}};
    for (const auto& row : read_rows) {
        FortygigabitDevice::Link link;
        link.speed = row.link;
        link.info = 0x41;
        device_->SetLink(link);
        VEK_LINK_STATE state;
        // Refilled for each row, so a speed left over from the row before cannot pass.
        std::memset(&state, 0xA5, sizeof(state));
        ASSERT_EQ(_VekToskGetLinkState(handle_, &state), VEK_SUCCESS);
        EXPECT_EQ(state.LinkSpeedDuplex, row.library) << std::hex << static_cast<int>(row.link);
    }
}

// ---------------------------------------------------------------- PHY registers

// An MDIO device that answers each register from a script of values.
class ScriptedPhy : public sim::phy::MdioDevice {
public:
    // Values come out in order and the last one stays, so a script of 0x0101, 0x0202 answers
    // 0x0202 from the second read on. A register without a script reads 0xFFFF, as an MDIO line
    // does when no device drives it.
    uint16_t Read(uint32_t mmd, uint32_t reg, uint64_t) override {
        auto& script = scripts[mmd << 16 | reg];
        if (script.empty()) return 0xFFFF;
        const uint16_t value = script.front();
        if (script.size() > 1) script.pop_front();
        return value;
    }
    void Write(uint32_t mmd, uint32_t reg, uint16_t value, uint64_t) override {
        written.push_back({mmd, reg, value});
        // A write replaces what was left of the script, so later reads return the written value.
        scripts[mmd << 16 | reg] = {value};
    }
    std::map<uint32_t, std::deque<uint16_t>> scripts;
    struct Written {
        uint32_t mmd, reg;
        uint16_t value;
        bool operator==(const Written& other) const {
            return mmd == other.mmd && reg == other.reg && value == other.value;
        }
    };
    std::vector<Written> written;
};

class PhyRegisters : public LinkReset {
protected:
    // Port 0's PHY at address 0x0B on MDIO interfaces 0 and 2, with
    // different identifiers.
    void OpenPhys(uint16_t api_minor, uint16_t fw_major, uint16_t device_id = 0x1572) {
        Config config;
        config.api_minor = api_minor;
        config.fw_major = fw_major;
        OpenWithQueue(config, device_id);
        handle_->DeviceId = device_id;
        // The identifiers differ in both halves, so a read of register 2 shows the interface it
        // reached: 0x03A1 for interface 0 and 0x07D2 for interface 2.
        for (unsigned interface : {0u, 2u}) {
            device_->SetPortPhyAddress(interface, 0, 0x0B);
            sim::phy::Clause45PhyConfig phy;
            phy.address = 0x0B;
            phy.identifier = interface == 0 ? 0x03A1B4C5u : 0x07D2E6F9u;
            device_->AddPhy(interface, phy);
        }
        handle_->ExternalPhyAddresses[0] = 0x0B;
        // This and mdio_port_num both point to interface 2, so a result from interface 0 means
        // that the path in use did not name an interface.
        block().phy_mdio_interfaces[0] = 2;
        hw()->func_caps.mdio_port_num = 2;
    }
};

// The first three fields set up the adapter. The others are expectations: whether the firmware
// does the access, whether its command names the MDIO interface, and the high half of the
// identifier that comes back.
struct PathCase {
    uint16_t api_minor, fw_major, device_id;
    bool firmware, selected;
    uint16_t high;
};
class PhyPath : public PhyRegisters, public testing::WithParamInterface<PathCase> {};

TEST_P(PhyPath, FollowsTheApiAndTheFirmware) {
    const PathCase& row = GetParam();
    OpenPhys(row.api_minor, row.fw_major, row.device_id);
    uint16_t value = 0xEEEE;
    ASSERT_EQ(_VekToskReadPhyRegister16(handle_, 2, &value), VEK_SUCCESS) << Log();
    EXPECT_EQ(value, row.high);
    // The two checks together allow one path alone: either firmware requests and no MDIO
    // operation, or the reverse.
    EXPECT_EQ(device_->phy_register_requests.empty(), !row.firmware);
    EXPECT_EQ(device_->mdio_operations.empty(), row.firmware);
    if (row.firmware) {
        EXPECT_EQ(device_->phy_register_requests.back().select, 1);
        // The mask takes bits 1 to 3. 0x0A is the flag 0x02 with interface 2 in the bits above it,
        // 2 << 2; without a named interface all three bits are 0.
        EXPECT_EQ(device_->phy_register_requests.back().selection & 0x0E, row.selected ? 0x0A : 0x00);
    }
    EXPECT_TRUE(Logged(std::string("PHY register read: 01.0002 = ") + (row.high == 0x07D2 ? "07D2" : "03A1")));
}

INSTANTIATE_TEST_SUITE_P(
    Versions, PhyPath,
    testing::Values(PathCase{9, 7, 0x1572, true, true, 0x07D2},    // API 1.9 names the MDIO interface
                    PathCase{8, 6, 0x1572, true, false, 0x03A1},   // firmware 6 on the first MAC: interface 0
                    PathCase{8, 6, 0x1589, false, false, 0x07D2},  // ... but not on the copper boards: MDIO
                    PathCase{8, 5, 0x1586, false, false, 0x07D2}));

TEST_F(PhyRegisters, WritesAndTheirFailures) {
    OpenPhys(7, 5, 0x1589);
    ASSERT_EQ(_VekToskWritePhyRegister16Ex(handle_, 30, 0xC431, 0x5A3C), VEK_SUCCESS);
    uint16_t value = 0;
    ASSERT_EQ(_VekToskReadPhyRegister16Ex(handle_, 30, 0xC431, &value), VEK_SUCCESS);
    EXPECT_EQ(value, 0x5A3C);
    EXPECT_TRUE(Logged("PHY register write: 1E.C431 = 5A3C"));
    // 1 hangs the write phase, so the address phase passes and the failure comes from the data. It
    // stays set for the step below.
    device_->mdio_hang = 1;
    EXPECT_EQ(_VekToskWritePhyRegister16Ex(handle_, 30, 0xC431, 1), kPhyFailed);
    EXPECT_TRUE(Logged("ERROR: write PHY register failure."));
    EXPECT_TRUE(Logged("Exiting _VekToskWritePhyRegister16Ex - status 0xC86A2007"));
    // A board without an MDIO PHY.
    handle_->DeviceId = hw()->device_id = 0x1572;
    EXPECT_EQ(_VekToskReadPhyRegister16Ex(handle_, 1, 2, &value), kPhyFailed);
    EXPECT_TRUE(Logged("ERROR: unidentified phy access mode for read register."));
}

TEST_F(PhyRegisters, TheFirmwareRefusesAnInterfaceWithoutThePhy) {
    OpenPhys(9, 7);
    // OpenPhys put PHYs on interfaces 0 and 2, so interface 1 has none to answer. API 1.9 names
    // the interface in the command, which is why this field matters here.
    block().phy_mdio_interfaces[0] = 1;
    EXPECT_EQ(_VekToskWritePhyRegister16(handle_, 0, 1), kPhyFailed);
    EXPECT_TRUE(Logged("ERROR: can't write PHY register via AQ command."));
}

// A value counts once two reads agree, and they need not be neighbours: 0x4321, 0x1111, 0x4321
// gives 0x4321. Reads are 500 ms apart, so two take 500 ms and three take 1000. A fourth read of
// the last row would find 0x0303 again; the failure shows that three is the limit, and the
// caller's value is left as it was.
TEST_F(PhyRegisters, TheRobustReadWantsAValueTwice) {
    OpenPhys(7, 5, 0x1589);
    ScriptedPhy phy;
    // Takes over the place of the PHY that OpenPhys put on interface 2 at 0x0B, the one MDIO reads
    // go to.
    device_->AttachMdio(2, 0x0B, &phy);
    const struct {
        std::deque<uint16_t> reads;
        VEK_STATUS status;
        uint16_t value;
        uint64_t waited_ms;
    } kCases[] = {
        {{0x1234, 0x1234}, VEK_SUCCESS, 0x1234, 500},
        {{0x4321, 0x1111, 0x4321}, VEK_SUCCESS, 0x4321, 1000},
        {{0x0101, 0x0202, 0x0303}, kPhyFailed, 0xEEEE, 1000},
    };
    for (const auto& row : kCases) {
        phy.scripts[1 << 16 | 0x0020] = row.reads;
        uint16_t value = 0xEEEE;
        const uint64_t start = Now();
        EXPECT_EQ(_VekToskReadPhyRegisterSafe16Ex(handle_, 1, 0x0020, &value), row.status);
        EXPECT_EQ(value, row.value);
        EXPECT_GE(Now() - start, row.waited_ms * 1'000'000);
        EXPECT_LT(Now() - start, (row.waited_ms + 1) * 1'000'000);
    }
    // A read that fails ends at once.
    device_->mdio_hang = 3;
    uint16_t value = 0;
    const uint64_t start = Now();
    EXPECT_EQ(_VekToskReadPhyRegisterSafe16Ex(handle_, 1, 0x0020, &value), kPhyFailed);
    EXPECT_LT(Now() - start, 500'000'000u);
}

TEST_F(PhyRegisters, ThePhyIdIsReadOnceAndKept) {
    OpenPhys(7, 5, 0x1589);
    // Marks the identifier as not read yet. The first call fetches both halves over MDIO and keeps
    // them here, so the second call must not add an operation.
    block().ext_phy_id = TOSK_PHY_ID_NOT_READ;
    uint32_t id = 0;
    ASSERT_EQ(_VekToskGetPhyId(handle_, &id), VEK_SUCCESS);
    EXPECT_EQ(id, 0x07D2E6F9u);
    EXPECT_TRUE(Logged("_VekToskGetPhyId returns PHY ID = 0x7D2E6F9"));
    const size_t operations = device_->mdio_operations.size();
    id = 0;
    ASSERT_EQ(_VekToskGetPhyId(handle_, &id), VEK_SUCCESS);
    EXPECT_EQ(id, 0x07D2E6F9u);
    EXPECT_EQ(device_->mdio_operations.size(), operations);
    // A first read that fails reports the caller's value and its status.
    block().ext_phy_id = 0;
    device_->mdio_hang = 0;
    id = 0x13572468;
    EXPECT_EQ(_VekToskGetPhyId(handle_, &id), kPhyFailed);
    EXPECT_TRUE(Logged("_VekToskGetPhyId returns PHY ID = 0x13572468"));
}

TEST_F(PhyRegisters, ThePhyAddressesAreTakenFromTheInterfaceWhenNoneIsKept) {
    OpenPhys(9, 7);
    device_->SetPortPhyAddress(2, 1, 0x15);
    device_->SetPortPhyAddress(2, 3, 0x1E);
    // Zeros mean that no address is kept, so the whole array is filled from the interface: 0x0B
    // for port 0 from OpenPhys, 0x15 for port 1 and 0x1E for port 3. The answer is the entry that
    // phy_port_index selects.
    std::memset(handle_->ExternalPhyAddresses, 0, sizeof(handle_->ExternalPhyAddresses));
    block().phy_port_index = 3;
    EXPECT_EQ(_VekToskGetPhyAddress(handle_), 0x1Eu);
    EXPECT_EQ(handle_->ExternalPhyAddresses[0], 0x0Bu);
    EXPECT_EQ(handle_->ExternalPhyAddresses[1], 0x15u);
    // Kept addresses stay.
    device_->SetPortPhyAddress(2, 3, 0x07);
    EXPECT_EQ(_VekToskGetPhyAddress(handle_), 0x1Eu);
}

TEST_F(PhyRegisters, EachPortsMdioInterfaceIsThePfTheNvmPutsThere) {
    Config config;
    // Map version 0x2011, the MAC module at 0x100, its PF port table at 0x200.
    config.shadow_ram[0x29] = 0x2011;
    config.shadow_ram[0x07] = 0x0100;
    config.shadow_ram[0x115] = 0x01F0;
    config.shadow_ram[0x116] = 0x0010;
    // The table gives a port for each PF, two words apart, and the result is the reverse: the PF
    // for each port. Port 2 gets 0, port 0 gets 1 and port 3 gets 2. Port 7 has no entry to go to
    // and is dropped.
    const uint16_t ports[4] = {2, 0, 3, 7};  // PF 3's port is none of the four
    for (unsigned pf = 0; pf < 4; ++pf) config.shadow_ram[0x200 + 2 * pf] = ports[pf];
    OpenWithQueue(config, 0x1589, false);
    handle_->Functions.ReadEeprom16 = _VekToskReadShadowRam16;
    handle_->Functions.AcquireFlashOwnership = _VekToskAcquireFlashOwnership;
    handle_->Functions.ReleaseFlashOwnership = _VekToskReleaseFlashOwnership;
    ASSERT_EQ(tosk_init_nvm(hw()), TOSK_SUCCESS);
    device_->SetPortPhyAddress(0, 1, 0x12);
    block().phy_port_index = 1;
    // 0 is a valid interface, so a pattern marks entries that were not written. Port 1 appears
    // nowhere in the table and must keep it.
    const uint32_t kUnset = 0xA5A5A5A5u;
    for (uint32_t& entry : block().phy_mdio_interfaces) entry = kUnset;
    EXPECT_EQ(_VekToskGetPhyAddress(handle_), 0x12u) << Log();
    EXPECT_EQ(block().phy_mdio_interfaces[0], 1u);
    EXPECT_EQ(block().phy_mdio_interfaces[1], kUnset);
    EXPECT_EQ(block().phy_mdio_interfaces[2], 0u);
    EXPECT_EQ(block().phy_mdio_interfaces[3], 2u);
}

}  // namespace test_link_reset_cases
}  // namespace tosk_link_test
