// Module 5 claims the 40-gigabit devices and opens them: MAC codes and
// branding, the init flags the opening reads, the Tools queue, the version
// notices, recovery mode, the queues of the PF and the slots it fills.
#include <cstring>
#include <vector>

#include "open_fixture.h"
#include "sim_kwmodule.h"
#include "tosk_aq.h"
#include "tosk_ext_phy.h"
#include "tosk_nvm_ops.h"
#include "tosk_registers.h"
#include "vek_modules.h"
#include "vek_branding.h"
#include "vek_private.h"
#include "vek_slots.h"
#include "vek_phynvm.h"
#include "sim_kwmodule.h"
#include "devices/phy/clause45_phy.h"

namespace tosk_open_test {
namespace {

TEST(Module5, ClaimsByVendorAndDeviceWithTheMacCodeOfItsSharedCodeType) {
    struct Case {
        uint16_t vendor, device;
        VEK_MAC_TYPE code;
    };
    const Case cases[] = {
        {0x8086, 0x1572, 0x50001}, {0x8086, 0x158B, 0x50001}, {0x8086, 0x37D0, 0x50003}, {0x8086, 0xF0A2, 0x50003},
        {0x8086, 0x154C, 0x50064}, {0x8086, 0x37CD, 0x50064}, {0x8086, 0x1000, 0},       {0x8087, 0x1572, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(_VekToskMacCodeOf(c.vendor, c.device), c.code) << std::hex << c.device;
        const VEK_DEVICE_IDS ids = {c.vendor, c.device, 0x8086, 0x0001, 1};
        EXPECT_EQ(_VekToskIsDeviceSupportedByIds(&ids), c.code != 0 ? TRUE : FALSE) << std::hex << c.device;
    }
}

TEST(Module5, BrandingByIdsIsCutToTheBufferAndSaysSo) {
    const VEK_DEVICE_IDS ids = {0x8086, 0x1572, 0x8086, 0x0001, 1};
    char text[4] = {'x', 'x', 'x', 'x'};
    uint32_t length = sizeof(text);
    EXPECT_EQ(_VekToskGetBrandingStringByIds(&ids, text, &length), VEK_NOT_ENOUGH_SPACE);
    EXPECT_STREQ(text, "T70");
    EXPECT_EQ(length, std::strlen(Global_Module5AdapterLookupTable[30].BrandingString));
    // An unknown subsystem falls back to the device's own row, an unknown device to the default.
    char full[64];
    length = sizeof(full);
    const VEK_DEVICE_IDS other = {0x8086, 0x1572, 0x1234, 0x5678, 1};
    ASSERT_EQ(_VekToskGetBrandingStringByIds(&other, full, &length), VEK_SUCCESS);
    EXPECT_STREQ(full, "T705 Ethernet Controller");
    EXPECT_EQ(Global_Module5AdapterLookupTable[VEK_MODULE5_LOOKUP_ROWS - 1].VendorId, VEK_ANY_ID);
}

// The MAC code by location comes from configuration space: a read the bus
// refuses is the answer, with no code.
TEST_F(OpenTest, TheMacTypeByLocationAnswersTheConfigurationRead) {
    Machine(FortyLine(0x1572));
    VEK_DEVICE_LOCATION location = {};
    location.Bus = kBus;
    VEK_MAC_TYPE type = 7;
    ASSERT_EQ(_VekToskGetMacTypeByLocation(&location, &type), VEK_SUCCESS);
    EXPECT_EQ(type, VEK_MAC_TOSK_PF);
    sim::KwModule& module = *(*machine_)->module;
    module.failing_config_read = module.config_reads + 1;
    type = 7;
    EXPECT_EQ(_VekToskGetMacTypeByLocation(&location, &type), 0xC86A8002u);
    EXPECT_EQ(type, 0u);
}

TEST_F(OpenTest, InitFlagsTheOpeningReadsFirst) {
    struct Case {
        uint16_t device;
        uint32_t flags;
        VEK_STATUS status;
    };
    const Case cases[] = {
        {0x1572, 0x20000004u, 1},  // answers at once, without a private block or a command
        {0x37CD, 0x20000004u, 1},  // only the low byte is kept, and it holds 0x4
        {0x37CD, 0x20000000u, 0xC86A2002u},  // the VF's low byte is 0: the shared code refuses it
    };
    for (const Case& c : cases) {
        Machine(FortyLine(c.device));
        EXPECT_EQ(Open(c.flags), c.status) << std::hex << c.device << " " << c.flags;
        EXPECT_TRUE(Pf().received.empty() && Tools().received.empty());
    }
}

TEST_F(OpenTest, OpensOverTheToolsQueueAndLeavesItFreeBetweenUses) {
    Machine(FortyLine(0x1572) + FortyLine(0x1572, "", 2));
    ASSERT_EQ(Open(kNvmFlags, 2), VEK_SUCCESS);
    EXPECT_EQ(handle_->MacType, 0x50001u);
    EXPECT_EQ(handle_->InitFlags, 0x60000000u);
    EXPECT_TRUE(Block()->hw.aq.use_tools_aq);
    EXPECT_EQ(Block()->hw.pf_id, 2);
    EXPECT_EQ(Device(2).Read(0x9C4F8) & 0xFu, 2u);
    sim::adminq::QueuePair& tools = Device(2).queue(QueueSet::kTools);
    EXPECT_TRUE(Device(2).queue(QueueSet::kPf).received.empty());
    EXPECT_GT(Received(tools, 0x0001), 0u);
    EXPECT_EQ(Received(tools, 0x000B), 1u);
    EXPECT_EQ(Received(tools, 0x000A), 1u);
    // The Tools queue answers the switch question of no PF.
    EXPECT_EQ(Received(tools, 0x0200), 0u);
    EXPECT_EQ(Device(2).Read(0x80240), 0u);

    uint8_t mac[6];
    std::memset(mac, 0xEE, sizeof(mac));  // the zero byte of the address must be copied too
    ASSERT_EQ(VekReadAdapterMacAddress(handle_, mac), VEK_SUCCESS);
    const uint8_t expected[6] = {0x00, 0x1B, 0x21, 0x40, 0x0D, 0x02};
    EXPECT_EQ(std::memcmp(mac, expected, 6), 0);
    EXPECT_EQ(Device(2).Read(0x80240), 0u) << "the reference of the read is given back";

    Close();
    EXPECT_EQ(Received(tools, 0x0003), 0u) << "no queue shutdown on the Tools queue";
}

TEST_F(OpenTest, ThePfQueueReadsTheSwitchConfiguration) {
    Machine(FortyLine(0x1572));
    ASSERT_EQ(Open(0x10000000u), VEK_SUCCESS);
    EXPECT_FALSE(Block()->hw.aq.use_tools_aq);
    EXPECT_EQ(Received(Pf(), 0x0200), 1u);
    EXPECT_EQ(Block()->pf_seid, 16u);
    EXPECT_EQ(Block()->main_vsi_seid, 512u);
    EXPECT_EQ(Block()->main_vsi.uplink_seid, 16u);
    Close();
    EXPECT_EQ(Received(Pf(), 0x0003), 1u);
}

TEST_F(OpenTest, ApiVersionNoticesAndTheRefusedNvm) {
    struct Case {
        const char* api;
        uint32_t flags;
        VEK_STATUS status;
        const char* notice;  // nullptr: none
    };
    const Case cases[] = {
        {"1.9", kNvmFlags, VEK_SUCCESS, nullptr},
        {"1.2", kNvmFlags, VEK_SUCCESS, "detected an older version of the NVM image than expected.\nPlease update"},
        {"1.12", kNvmFlags, VEK_SUCCESS, "detected a newer version of the NVM image than expected."},
        {"2.0", kNvmFlags, 0xC86A0A05u, "stopped because the NVM image is newer than the expected."},
        {"2.0", kNvmFlags | 0x20u, VEK_SUCCESS, "stopped because the NVM image is newer than the expected."},
    };
    std::string lines;
    for (unsigned function = 0; function < std::size(cases); ++function) {
        lines += FortyLine(0x1572, std::string("api=") + cases[function].api, function);
    }
    Machine(lines);
    VekSetDebugPrintMask(0);
    for (unsigned function = 0; function < std::size(cases); ++function) {
        const Case& c = cases[function];
        const size_t before = Log().size();
        EXPECT_EQ(Open(c.flags, function), c.status) << c.api;
        const std::string log = Log().substr(before);
        if (c.notice != nullptr) {
            EXPECT_NE(log.find(c.notice), std::string::npos) << c.api << "\n" << log;
        } else {
            EXPECT_EQ(log.find("version of the NVM image"), std::string::npos) << log;
        }
        EXPECT_EQ(log.find("Detected AQ API version"), std::string::npos) << "the version line follows the mask";
    }
}

// Direct register access does not turn a refused NVM into an opened adapter.
TEST_F(OpenTest, ANewerApiStaysRefusedWithDirectAccess) {
    Machine(FortyLine(0x1572, "api=2.0 direct-access"));
    EXPECT_EQ(Open(), 0xC86A0A05u);
    Machine(FortyLine(0x1572, "api=1.9 direct-access"));
    ASSERT_EQ(Open(), VEK_SUCCESS);
    EXPECT_EQ(Block()->direct_access, 1);
}

TEST_F(OpenTest, APfWithoutQueuesOpensWithoutFullInitialisation) {
    Machine(FortyLine(0x1572, "queues=none"));
    ASSERT_EQ(Open(0x80000000u | kNvmFlags), VEK_SUCCESS);
    EXPECT_EQ(handle_->InitFlags & 0x80000000u, 0u);
    EXPECT_TRUE(Logged("ERROR: Queues were not allocated for this PF, disable Tx/Rx init\n")) << Log();

    Machine(FortyLine(0x1572));
    ASSERT_EQ(Open(0x80000000u | kNvmFlags), VEK_SUCCESS);
    EXPECT_EQ(Block()->first_queue, 0u);
    EXPECT_EQ(Block()->tx_queue_count, 16u);
    EXPECT_EQ(handle_->MaximumPacketSize, 9724u);
    // The family stamps time, so it starts from the system timer's 1600 x 1000^1.
    VEK_TIMESYNC_SETTINGS timesync = {};
    ASSERT_EQ(VekGetTimesyncSettings(handle_, &timesync), VEK_SUCCESS);
    EXPECT_EQ(timesync.SystemTimerPeriod.Mantissa, 1600u);
    EXPECT_EQ(timesync.SystemTimerPeriod.Exponent, 1);
}

TEST_F(OpenTest, FirmwareInRecoveryRefusesFullInitialisation) {
    Machine(FortyLine(0x1572, "recovery=11"));
    EXPECT_EQ(Open(0x80000000u | kNvmFlags), 0xC86A2059u);
    EXPECT_EQ(Open(kNvmFlags), VEK_SUCCESS);
}

TEST_F(OpenTest, RegistersThroughTheConfigurationSpaceWindow) {
    Machine(FortyLine(0x1572));
    ASSERT_EQ(Open(kNvmFlags | 0x2u), VEK_SUCCESS) << Log();
    EXPECT_TRUE(Logged("Access to the CSR via PCI Configuration Space I/O is forced\n"));
    EXPECT_TRUE(Logged("CSR via PCI I/O: STATUS #00000001\n"));
    EXPECT_EQ(handle_->Functions.ReadMacRegister32, _VekGenericReadMacRegister32Pci);
    uint32_t port = 0xFF;
    ASSERT_EQ(VekReadMacRegister32(handle_, 0x1C0480, &port), VEK_SUCCESS);
    EXPECT_EQ(port, 0u);
    uint8_t mac[6] = {};
    ASSERT_EQ(VekReadAdapterMacAddress(handle_, mac), VEK_SUCCESS) << Log();
    EXPECT_EQ(mac[4], 0x0D);
}

// The register window is 0x400000 bytes: its last register is 0x3FFFFC.
// A 32-bit access at 0x3FFFFD to 0x3FFFFF would run up to three bytes past
// the mapped window, so those offsets are refused with the out-of-window
// status as larger ones are.
TEST_F(OpenTest, ARegisterAccessPastTheWindowIsRefused) {
    Machine(FortyLine(0x1572));
    ASSERT_EQ(Open(kNvmFlags), VEK_SUCCESS) << Log();
    uint32_t value = 0;
    EXPECT_EQ(_VekToskReadMacRegister32(handle_, 0x3FFFFC, &value), VEK_SUCCESS);
    EXPECT_EQ(_VekToskWriteMacRegister32(handle_, 0x3FFFFC, 0), VEK_SUCCESS);
    for (uint32_t offset : {0x3FFFFDu, 0x3FFFFFu, 0x400000u}) {
        EXPECT_EQ(_VekToskReadMacRegister32(handle_, offset, &value), 0xC86A2006u) << std::hex << offset;
        EXPECT_EQ(_VekToskWriteMacRegister32(handle_, offset, 0), 0xC86A2006u) << std::hex << offset;
    }
}

TEST_F(OpenTest, SlotsFollowTheFlagsAndTheBoard) {
    Machine(FortyLine(0x1572));
    ASSERT_EQ(Open(0), VEK_SUCCESS);
    tosk_aq_desc desc = {};
    EXPECT_EQ(VekSendAdminQCmd(handle_, &desc, sizeof(desc), nullptr, 0, FALSE), VEK_NOT_IMPLEMENTED);
    EXPECT_EQ(handle_->Functions.ReadEeprom16, nullptr);
    EXPECT_EQ(VekGetAdapterFamily(handle_), 5u);
    uint8_t hot = 0;
    EXPECT_EQ(VekCheckOverheating(handle_, &hot), 0xC86A2014u);

    struct Board {
        uint16_t device;
        uint32_t kind;
    };
    for (const Board& board : {Board{0x1589, 2}, Board{0x158A, 0}, Board{0x37D3, 1}, Board{0x1572, 0}}) {
        Machine(FortyLine(board.device));
        ASSERT_EQ(Open(), VEK_SUCCESS) << std::hex << board.device;
        EXPECT_EQ(VekGetPhyNvmType(handle_), board.kind) << std::hex << board.device;
        EXPECT_EQ(handle_->ExternalPhyInfoValid, board.device != 0x1572) << "a board with an external PHY type";
        EXPECT_EQ(handle_->Functions.ReadEeprom16, _VekToskReadShadowRam16);
        EXPECT_EQ(handle_->Functions.SendAdminQCmd, _VekToskSendAdminQCmd);
    }
}

// Operations the family has no hardware or use for give fixed answers: no
// filters, no Ethernet-type filter or arbiter set-up, only the admin queue
// (type 1) as a control queue, no receive coalescing; the original ETrack
// ID sits at shadow-RAM word 0x34; the register set is BAR 0.
TEST_F(OpenTest, OperationsWithoutHardwareGiveTheirFixedAnswers) {
    Machine(FortyLine(0x1572));
    ASSERT_EQ(Open(), VEK_SUCCESS) << Log();
    EXPECT_EQ(VekGetFilterCount(handle_, 1), 0u);
    EXPECT_EQ(VekEnableEth2FilterRx(handle_, 1, 2, 0x88F7, TRUE), VEK_NOT_IMPLEMENTED);
    uint8_t arbiter[64] = {};
    EXPECT_EQ(VekSetHwDcbArbiterConfiguration(handle_, TRUE, arbiter), VEK_NOT_IMPLEMENTED);
    EXPECT_TRUE(VekIsControlQSupported(handle_, 1));
    EXPECT_FALSE(VekIsControlQSupported(handle_, 0));
    EXPECT_FALSE(VekIsControlQSupported(handle_, 2));
    ASSERT_NE(handle_->Functions.IsRscCapable, nullptr);
    EXPECT_FALSE(handle_->Functions.IsRscCapable(handle_));
    uint32_t offset = 0;
    ASSERT_EQ(VekGetOriginalETrackIdOffset(handle_, &offset), VEK_SUCCESS);
    EXPECT_EQ(offset, 0x34u);
    uint64_t physical = 0;
    EXPECT_EQ(VekGetRegisterSetAddress(handle_, &physical), const_cast<uint8_t*>(handle_->RegisterSet));
    EXPECT_EQ(physical, 0xF8000000u);
}

// The kind of NVM on the board's external PHY, by device ID, whatever level
// the adapter opens at: flash (2) behind the Aquantia PHYs of 0x1586, 0x1589
// and 0x37D2, an EEPROM (1) behind the Cortina PHY of 0x37D3, none (0) on a
// board without such a PHY.
TEST_F(OpenTest, TheExternalPhyNvmKindFollowsTheDeviceId) {
    struct Board {
        uint16_t device;
        uint32_t kind;
    };
    for (uint32_t flags : {0u, kNvmFlags}) {
        for (const Board& board :
             {Board{0x1586, 2}, Board{0x1589, 2}, Board{0x37D2, 2}, Board{0x37D3, 1}, Board{0x1572, 0}}) {
            SCOPED_TRACE(testing::Message() << std::hex << board.device << " flags " << flags);
            Machine(FortyLine(board.device));
            ASSERT_EQ(Open(flags), VEK_SUCCESS) << Log();
            EXPECT_EQ(VekGetPhyNvmType(handle_), board.kind);
        }
    }
}

// Every board reads its external PHY's firmware version from 30.0x20 (the
// PHY at the port's address answers 0x7A3C there); the Cortina board's slot
// asks its own PHY instead.
TEST_F(OpenTest, EveryBoardHasThePhyFirmwareVersionSlot) {
    for (uint16_t device : {0x1572, 0x1586, 0x1589, 0x37D2, 0x158A, 0x37D0}) {
        SCOPED_TRACE(testing::Message() << std::hex << device);
        Machine(FortyLine(device));
        sim::phy::Clause45PhyConfig phy;
        phy.address = 1;
        phy.firmware_version = 0x7A3C;
        Device().SetPortPhyAddress(0, 0, phy.address);
        Device().AddPhy(0, phy);
        ASSERT_EQ(Open(), VEK_SUCCESS) << Log();
        uint16_t version = 0;
        EXPECT_EQ(VekGetPhyFirmwareVersion(handle_, &version), VEK_SUCCESS);
        EXPECT_EQ(version, 0x7A3C);
    }
    Machine(FortyLine(0x37D3));
    ASSERT_EQ(Open(), VEK_SUCCESS) << Log();
    EXPECT_EQ(handle_->Functions.GetPhyFirmwareVersion, _VekCortinaGetPhyFirmwareVersion);
}

// Registers through the configuration-space window: a read the bus does not
// complete reaches the module EEPROM's byte write as its status, with the
// text of the step that read.
TEST_F(OpenTest, AnI2cRegisterReadThatFailsIsNamed) {
    Machine(FortyLine(0x37D0));
    ASSERT_EQ(Open(kNvmFlags | 0x2u), VEK_SUCCESS) << Log();
    VekSetDebugPrintMask(0xFFFFFFFFu);
    std::vector<uint8_t>& eeprom = Device().i2c_command_devices[(0xA0 >> 1) & 7u];
    eeprom.resize(256);
    for (size_t i = 0; i < eeprom.size(); ++i) eeprom[i] = static_cast<uint8_t>(i * 7 + 0x31);
    const uint8_t kept = eeprom[0x20];
    handle_->PhyInterfaceOwned = TRUE;  // held: the write takes nothing itself
    sim::KwModule& module = *(*machine_)->module;
    // The next byte's read alone, to count its register reads.
    const uint64_t before = module.config_reads;
    uint8_t next = 0;
    ASSERT_EQ(VekReadI2CByte(handle_, 0x21, 0xA0, &next), VEK_SUCCESS) << Log();
    const uint64_t reads_of_next = module.config_reads - before;

    // The first read of the next byte's command wait fails.
    module.failing_config_read = module.config_reads + 1;
    EXPECT_EQ(VekWriteI2CEeprom8(handle_, 0x20, 0xE7), 0xC86A8002u);
    EXPECT_TRUE(Logged("Can't read data from I2C register."));
    EXPECT_TRUE(Logged("Can't read next byte from eeprom."));
    // The command register's read before the write fails.
    module.failing_config_read = module.config_reads + reads_of_next + 1;
    EXPECT_EQ(VekWriteI2CEeprom8(handle_, 0x20, 0xE7), 0xC86A8002u);
    EXPECT_TRUE(Logged("Can't read from I2C register."));
    EXPECT_EQ(eeprom[0x20], kept);
    ASSERT_EQ(VekWriteI2CEeprom8(handle_, 0x20, 0xE7), VEK_SUCCESS) << Log();
    EXPECT_EQ(eeprom[0x20], 0xE7);
}

// Driverless, the base driver carries the firmware's answers and the NVM.
TEST_F(OpenTest, DriverlessOpensThroughTheBaseDriver) {
    Machine("pci-driver tosk version=2.3.4-k\n" + FortyLine(0x1572, "driver=tosk if=eth4"), "kw-module absent\n");
    ASSERT_EQ(Open(), VEK_SUCCESS) << Log();
    EXPECT_EQ(handle_->Functions.SendAdminQCmd, nullptr);
    EXPECT_EQ(handle_->Functions.ReadEeprom16, _VekToskBaseDriverReadEeprom16);
    EXPECT_FALSE(Device().base_driver_commands.empty());
    EXPECT_EQ(Block()->hw.aq.api_min_ver, 9);
    EXPECT_EQ(Block()->aq_initialized, 0);
}

}  // namespace
}  // namespace tosk_open_test

namespace tosk_open_test {
namespace {

// The driver reads inside one 4 KB page: a word across two pages is two byte reads.
TEST_F(OpenTest, ABaseDriverWordAcrossAPageIsTwoByteReads) {
    // The shadow RAM's last byte, then the flash behind it.
    Machine("pci-driver tosk version=2.3.4-k\n" + FortyLine(0x1572, "flash=2M words=0x7ff:0x3400 driver=tosk if=eth4"),
            "kw-module absent\n");
    ASSERT_EQ(Open(0x40000000u), VEK_SUCCESS) << Log();
    Device().chip()->contents()[4096] = 0x12;
    Device().base_driver_requests.clear();
    uint16_t value = 0;
    ASSERT_EQ(VekReadFlash16(handle_, 4095, &value), VEK_SUCCESS);
    EXPECT_EQ(value, 0x1234);
    std::vector<std::pair<uint32_t, uint32_t>> reads;
    for (const auto& request : Device().base_driver_requests) {
        if (request.command == 11 && request.transaction != 0xF00) reads.emplace_back(request.offset, request.length);
    }
    const std::vector<std::pair<uint32_t, uint32_t>> expected = {{4095, 1}, {4096, 1}};
    EXPECT_EQ(reads, expected);
}

}  // namespace
}  // namespace tosk_open_test
