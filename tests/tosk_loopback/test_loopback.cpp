// Loopback modes of a 40-gigabit port: the firmware's loopback command or
// the MAC's registers by firmware version, the switch's VEB, the copper
// board's PHY loopbacks and the change from one loopback to another.
#include <cstring>
#include <memory>
#include <string>

#include "../tosk_link/link_fixture.h"
#include "devices/phy/clause45_phy.h"
#include "tosk_loopback.h"

namespace tosk_loopback_test {
namespace {

using namespace tosk_link_test;

constexpr uint32_t kFirstMac = 0x50001;
constexpr uint16_t kCopperBoard = 0x1589;
constexpr uint16_t kMainVsi = 512;
constexpr uint16_t kPfSeid = 16;
constexpr uint32_t kControl = 0x8C260;
constexpr uint32_t kSavedControl = 0x27A5B7C3;  // bits 29, 8-10 and 23 set, 30 clear
constexpr uint32_t kMacLoopback = 0x1E2000;

uint16_t SwitchFlags(const std::vector<uint8_t>& info) { return static_cast<uint16_t>(info[2] | info[3] << 8); }

class Loopback : public LinkTest {
protected:
    // An adapter of the first MAC running firmware `major`.`minor`, its
    // main VSI under the PF as the switch configuration reports them.
    void OpenPort(uint16_t major, uint16_t minor, uint16_t device_id = 0x1572, uint8_t port = 0) {
        Config config;
        config.fw_major = major;
        config.fw_minor = minor;
        config.api_minor = 7;  // PHY registers by MDIO on the copper board
        config.port = port;
        OpenWithFlash(config, device_id);
        handle_->DeviceId = device_id;
        handle_->MacType = kFirstMac;
        hw()->port = port;
        block().main_vsi.seid = kMainVsi;
        block().main_vsi.uplink_seid = kPfSeid;
        VEK_ADAPTER_FUNCTIONS& slots = handle_->Functions;
        slots.ReadPhyRegister16Ex = _VekToskReadPhyRegister16Ex;
        slots.WritePhyRegister16Ex = _VekToskWritePhyRegister16Ex;
        device_->Write(kControl + 4u * port, kSavedControl);
    }
    // The copper board with its PHY at address 0x0D of MDIO interface 0.
    sim::phy::Clause45Phy& OpenCopperBoard() {
        OpenPort(6, 0, kCopperBoard);
        handle_->ExternalPhyAddresses[0] = 0x0D;
        sim::phy::Clause45PhyConfig phy;
        phy.address = 0x0D;
        return device_->AddPhy(0, phy);
    }
    uint32_t Mode() {
        uint32_t mode = 0xA5A5A5A5u;
        EXPECT_EQ(_VekToskGetLoopbackMode(handle_, &mode), VEK_SUCCESS) << Log();
        return mode;
    }
    size_t RegisterWrites(uint32_t offset) {
        size_t count = 0;
        for (const auto& write : device_->writes) count += write.first == offset ? 1 : 0;
        return count;
    }
};

// Firmware 5.x has no loopback command: the VSI may loop frames back and the
// MAC's registers turn them; 6.0 loops the MAC itself.
struct VersionCase {
    uint16_t major, minor;
    bool command;
};
class MacLoopback : public Loopback, public testing::WithParamInterface<VersionCase> {};

TEST_P(MacLoopback, FollowsTheFirmwareVersion) {
    const VersionCase& row = GetParam();
    {
        OpenPort(row.major, row.minor);
        ASSERT_EQ(_VekToskSetLoopbackMode(handle_, 1), 1u) << Log();
        EXPECT_EQ(Mode(), 1u);
        if (row.command) {
            ASSERT_EQ(device_->loopback_requests.size(), 1u);
            EXPECT_EQ(device_->loopback_requests[0].mode, 1);
            EXPECT_EQ(device_->loopback_requests[0].type, 0);
            EXPECT_EQ(device_->vsi_updates, 0u);
            EXPECT_EQ(RegisterWrites(kMacLoopback), 0u);
            EXPECT_EQ(RegisterWrites(kControl), 1u);  // the fixture's own
        } else {
            EXPECT_TRUE(device_->loopback_requests.empty());
            // The switch step lets the VSI loop frames but makes no VEB.
            EXPECT_EQ(device_->vsi_updates, 1u);
            EXPECT_EQ(SwitchFlags(device_->vsi_info), 0x4000);
            EXPECT_EQ(device_->vebs_added, 0u);
            EXPECT_EQ(device_->Read(kMacLoopback) & 0x8000u, 0x8000u);
            // Bits 29 and 23 cleared, 30 set, 8-10 replaced by bit 10.
            EXPECT_EQ(device_->Read(kControl), 0x4725B4C3u);
            EXPECT_EQ(device_->Read(0x8E040), 7u);
            EXPECT_EQ(device_->phy_debug_flags, (std::vector<uint8_t>{0x10, 0x00}));
        }
        ASSERT_EQ(_VekToskSetLoopbackMode(handle_, 0), 1u) << Log();
        EXPECT_EQ(Mode(), 0u);
        if (row.command) {
            ASSERT_EQ(device_->loopback_requests.size(), 2u);
            EXPECT_EQ(device_->loopback_requests[1].mode, 0);
        } else {
            EXPECT_EQ(device_->Read(kMacLoopback) & 0x8000u, 0u);
            // Bit 30 off again, bits 29 and 8-10 as they were (23 stays off).
            EXPECT_EQ(device_->Read(kControl), kSavedControl & ~0x00800000u);
            EXPECT_EQ(device_->Read(0x8E040), 1u);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Versions, MacLoopback, testing::Values(VersionCase{5, 4, false}, VersionCase{6, 0, true}));


TEST_F(Loopback, SettingTheCurrentModeAgainTouchesNothing) {
    OpenPort(5, 2);
    ASSERT_EQ(_VekToskSetLoopbackMode(handle_, 0), 1u);
    EXPECT_EQ(device_->vsi_updates, 0u);
    ASSERT_EQ(_VekToskSetLoopbackMode(handle_, 1), 1u);
    const size_t writes = device_->writes.size();
    const size_t debug = device_->phy_debug_flags.size();
    const unsigned updates = device_->vsi_updates;
    const size_t commands = Pf().received.size();
    ASSERT_EQ(_VekToskSetLoopbackMode(handle_, 1), 1u);
    // Only queries: no register write but the queue's own, no VSI update,
    // no PHY debug mode.
    for (size_t i = writes; i < device_->writes.size(); ++i) {
        EXPECT_TRUE(device_->writes[i].first >= 0x80000 && device_->writes[i].first < 0x80500)
            << std::hex << device_->writes[i].first;
    }
    for (size_t i = commands; i < Pf().received.size(); ++i) {
        EXPECT_NE(Pf().received[i].desc.opcode, 0xFF04) << "a register write through the firmware";
    }
    EXPECT_EQ(device_->phy_debug_flags.size(), debug);
    EXPECT_EQ(device_->vsi_updates, updates);
}

// Mode 6 puts a VEB between the PF and the main VSI and lets the VSI use it.
TEST_F(Loopback, TheSwitchLoopbackCreatesAndRemovesAVeb) {
    OpenPort(6, 0);
    ASSERT_EQ(_VekToskSetLoopbackMode(handle_, 6), 1u) << Log();
    ASSERT_TRUE(device_->veb.has_value());
    EXPECT_EQ(device_->veb->uplink, kPfSeid);
    EXPECT_EQ(device_->veb->downlink, kMainVsi);
    EXPECT_EQ(device_->veb->traffic_classes, 1);
    EXPECT_EQ(device_->veb->flags, 0x14);  // a data port, no statistics
    EXPECT_EQ(block().veb_seid, device_->veb->seid);
    EXPECT_EQ(SwitchFlags(device_->vsi_info), 0x6000);
    EXPECT_EQ(block().switch_loopback, 1);
    EXPECT_EQ(Mode(), 6u);
    EXPECT_TRUE(Logged("Create VEB"));
    ASSERT_EQ(_VekToskSetLoopbackMode(handle_, 0), 1u) << Log();
    EXPECT_FALSE(device_->veb.has_value());
    EXPECT_EQ(block().veb_seid, 0);
    EXPECT_EQ(block().switch_loopback, 0);
    EXPECT_EQ(SwitchFlags(device_->vsi_info), 0x4000);
    EXPECT_EQ(Mode(), 0u);
    // A VEB the firmware no longer knows is only reported.
    ASSERT_EQ(_VekToskSetLoopbackMode(handle_, 6), 1u);
    device_->veb.reset();
    ASSERT_EQ(_VekToskSetLoopbackMode(handle_, 0), 1u);
    EXPECT_TRUE(Logged("WARNING: Cannot find specified VEB with SEID: 0x120."));
}

// A refused VSI update leaves the switch as it was: the mode is not on, and
// the answer says so.
TEST_F(Loopback, ARefusedSwitchStepIsAFailure) {
    OpenPort(6, 0);
    AddFault(Answer(0x0211, sim::fortygigabit::kRcInvalid, 5));
    EXPECT_EQ(_VekToskSetLoopbackMode(handle_, 6), 0u);
    EXPECT_TRUE(Logged("ERROR: failed to update VSI parameters"));
    EXPECT_EQ(block().switch_loopback, 0);
    EXPECT_EQ(Mode(), 0u);
}

// The old MAC loopback of firmware 5.x needs the switch step as well.
TEST_F(Loopback, ARefusedSwitchStepStopsTheOldMacLoopback) {
    OpenPort(5, 0);
    AddFault(Answer(0x0211, sim::fortygigabit::kRcInvalid));
    EXPECT_EQ(_VekToskSetLoopbackMode(handle_, 1), 0u);
    EXPECT_EQ(device_->Read(kMacLoopback) & 0x8000u, 0u);
    EXPECT_EQ(Mode(), 0u);
}

TEST_F(Loopback, TheCopperBoardsPhyLoopbackWaitsForThePhy) {
    sim::phy::Clause45Phy& phy = OpenCopperBoard();
    FortygigabitDevice::Link link;
    link.info = 0x41;  // up: 0x1E2420 bit 30
    device_->SetLink(link);
    // The PHY never shows the loopback's state: five checks a second apart, then off again.
    phy.Set(4, 0xE812, 0x3300);
    uint64_t start = Now();
    EXPECT_EQ(_VekToskSetLoopbackMode(handle_, 2), 0u);
    EXPECT_GE(Now() - start, 4'000'000'000u);
    EXPECT_LT(Now() - start, 5'000'000'000u);
    EXPECT_EQ(phy.Peek(4, 0xC444), 0);
    EXPECT_EQ(device_->phy_debug_flags, (std::vector<uint8_t>{0x30, 0x00}));
    EXPECT_EQ(device_->Read(kControl), 0x80000404u);
    EXPECT_TRUE(Logged("_VekToskIsPhyLoopbackTnmsEnabled: 2nd condition does not met"));
    // Once the PHY reports it the loopback is on.
    phy.Set(4, 0xE812, 0x3310);
    start = Now();
    ASSERT_EQ(_VekToskSetLoopbackMode(handle_, 2), 1u) << Log();
    EXPECT_LT(Now() - start, 1'000'000'000u);  // no wait
    EXPECT_EQ(phy.Peek(4, 0xC444), 0x0803);
    EXPECT_TRUE(Logged("_VekToskIsPhyLoopbackTnmsEnabled: INFO PHY loopback set"));
    EXPECT_EQ(Mode(), 2u);
    ASSERT_EQ(_VekToskSetLoopbackMode(handle_, 0), 1u);
    EXPECT_EQ(phy.Peek(4, 0xC444), 0);
    EXPECT_EQ(Mode(), 0u);
}

// From the external loopback to the MAC's the port passes through none; when
// the external loopback cannot be switched off it stays on.
TEST_F(Loopback, ExternalToMacGoesThroughNone) {
    sim::phy::Clause45Phy& phy = OpenCopperBoard();
    phy.Set(4, 0xE812, 0x3310);
    phy.Set(7, 0x0001, 0x0024);
    phy.Set(1, 0xE400, 0x1234);
    ASSERT_EQ(_VekToskSetLoopbackMode(handle_, 4), 1u) << Log();
    EXPECT_EQ(phy.Peek(1, 0xE400), 0x9234);
    EXPECT_EQ(Mode(), 4u);
    ASSERT_EQ(_VekToskSetLoopbackMode(handle_, 1), 1u) << Log();
    EXPECT_EQ(phy.Peek(1, 0xE400), 0x1234);
    ASSERT_EQ(device_->loopback_requests.size(), 1u);
    EXPECT_EQ(device_->loopback_requests[0].mode, 1);
    EXPECT_EQ(Mode(), 1u);
    ASSERT_EQ(_VekToskSetLoopbackMode(handle_, 4), 1u) << Log();
    EXPECT_EQ(device_->loopback_requests.back().mode, 0);  // the MAC loopback went first
    // Now the PHY takes no more writes.
    device_->mdio_hang = 1;
    EXPECT_EQ(_VekToskSetLoopbackMode(handle_, 1), 0u);
    EXPECT_TRUE(Logged("ERROR: Failed to reset Loopback mode to LPBK_NONE"));
    EXPECT_EQ(phy.Peek(1, 0xE400), 0x9234);
    EXPECT_EQ(device_->loopback_requests.back().mode, 0);
}

// Each adapter restores the control value its own enable found.
TEST_F(Loopback, TwoPortsEachGetTheirOwnControlValueBack) {
    OpenPort(5, 1);
    // Port 1 of the same controller, driven through the Tools queue beside
    // port 0's PF queue.
    sim::PciAddress address;
    address.bus = 5;
    sim::PciFunction& function = machine_->pci->Add(address);
    function.SetIds(0x8086, kUnclaimedDeviceId, 0x8086, 0x0001, 0x01);
    function.SetClass(0x020000);
    function.SetBar(0, sim::BarKind::Memory32, 0xC1000000u, 0x1000);
    machine_->pci->Refresh(function);
    VEK_DEVICE_LOCATION location = {};
    location.Bus = 5;
    testing_support::FakeFamily& family = testing_support::InstallFakeFamily(kModule);
    family.claimed.push_back(location);
    family.fill = FillAdminQueueSlots;
    VEK_ADAPTER_HANDLE other = nullptr;
    ASSERT_EQ(VekInitializeAdapter(location, nullptr, &other, kNvmInitFlags), VEK_SUCCESS);
    auto block_1 = std::make_unique<VEK_TOSK_ADAPTER_INTERFACE>();
    std::memset(block_1.get(), 0, sizeof(*block_1));
    other->FamilyPrivate = block_1.get();
    other->MacType = kFirstMac;
    other->DeviceId = 0x1572;
    tosk_hw& hw1 = block_1->hw;
    hw1.hw_addr = Window();
    hw1.back = other;
    hw1.vendor_id = 0x8086;
    hw1.device_id = 0x1572;
    hw1.mac_type = TOSK_MAC_PF;
    hw1.debug_mask = 0xFFFFFFFFu;
    hw1.port = 1;
    hw1.aq.num_asq_entries = hw1.aq.num_arq_entries = 32;
    hw1.aq.asq_buf_size = hw1.aq.arq_buf_size = 4096;
    hw1.aq.use_tools_aq = 1;
    block_1->main_vsi.seid = kMainVsi;
    block_1->main_vsi.uplink_seid = kPfSeid;
    ASSERT_EQ(tosk_aq_start(&hw1), TOSK_SUCCESS);
    hw1.aq.use_tools_aq = 0;  // the queue is this adapter's own, always running
    FillFlashSlots(other);
    ASSERT_EQ(tosk_init_nvm(&hw1), TOSK_SUCCESS);
    constexpr uint32_t kOtherControl = 0x0000F7E1;  // bits 29 and 30 clear, 8-10 set
    device_->Write(kControl + 4, kOtherControl);

    ASSERT_EQ(_VekToskSetLoopbackMode(handle_, 1), 1u) << Log();
    ASSERT_EQ(_VekToskSetLoopbackMode(other, 1), 1u) << Log();
    EXPECT_EQ(device_->Read(kMacLoopback + 4) & 0x8000u, 0x8000u);
    EXPECT_EQ(device_->Read(0x8E044), 7u);
    EXPECT_EQ(device_->Read(kControl + 4), 0x4000F4E1u);
    ASSERT_EQ(_VekToskSetLoopbackMode(handle_, 0), 1u) << Log();
    ASSERT_EQ(_VekToskSetLoopbackMode(other, 0), 1u) << Log();
    EXPECT_EQ(device_->Read(kControl), kSavedControl & ~0x00800000u);
    EXPECT_EQ(device_->Read(kControl + 4), kOtherControl);
    EXPECT_GT(Received(Tools(), 0xFF04), 0u);  // port 1 went through its own queue

    tosk_asq_stop(&hw1);
    tosk_arq_stop(&hw1);
    other->Functions.ReleaseAdapter = nullptr;
    other->FamilyPrivate = nullptr;
}

}  // namespace
}  // namespace tosk_loopback_test
