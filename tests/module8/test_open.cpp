// Claiming, opening, the admin queue, resets and release of the reduced
// adapter.
#include "module8_fixture.h"
#include "vek_modules.h"

namespace module8_test {
namespace {

TEST(Module8Claim, OnlyTheSimulatedControllerOfVendor8086) {
    const struct {
        uint16_t vendor, device;
        uint32_t mac_type;
        int32_t status;
    } cases[] = {{0x8086, 0x1694, 1, MERX_SUCCESS}, {0x8086, 0x1593, 0, MERX_SUCCESS},
                 {0x8086, 0x15FE, 0, MERX_SUCCESS}, {0x1234, 0x1694, 7, MERX_ERR_DEVICE_NOT_SUPPORTED}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.vendor << ":" << c.device);
        solk_hw hw = {};
        hw.vendor_id = c.vendor;
        hw.device_id = c.device;
        hw.mac_type = 7;  // left alone for another vendor
        EXPECT_EQ(solk_set_mac_type(&hw), c.status);
        EXPECT_EQ(hw.mac_type, c.mac_type);
        const VEK_DEVICE_IDS ids = {c.vendor, c.device, 0x8086, 0x0001, 0};
        EXPECT_EQ(_VekSolkIsDeviceSupportedByIds(&ids), c.mac_type == 1 ? TRUE : FALSE);
    }
    const VEK_DEVICE_IDS ids = {0x8086, 0x1694, 0x1234, 0x5678, 3};
    char text[80] = {};
    uint32_t length = sizeof(text);
    ASSERT_EQ(_VekSolkGetBrandingStringByIds(&ids, text, &length), VEK_SUCCESS);
    EXPECT_STREQ(text, "M100 Simulated 100 Gigabit Network Controller");
    EXPECT_EQ(_VekSolkGetModuleSignature(), VEK_MODULE8_SIGNATURE);
}

TEST_F(Module8Test, OpensWithTheAdminQueueOnItsFixedRegisters) {
    OpenOne();
    EXPECT_EQ(VekGetAdapterFamily(handle_), 8u);
    EXPECT_EQ(VekGetAdapterStructure(handle_)->MacType, VEK_MAC_SOLK);
    EXPECT_TRUE(Block().aq_running);
    EXPECT_TRUE(Block().simulated_device);
    EXPECT_EQ(Hw()->adminq.sq_cmd_timeout, 20000u);
    EXPECT_EQ(Writes(0x15E000).back(), 0x80000020u);  // send length: enabled, 32 entries
    EXPECT_EQ(Writes(0x9E000).back(), 0x80000020u);
    EXPECT_EQ(Commands(0x0001).size(), 1u);
    EXPECT_EQ(Hw()->fw_major, 1);
    EXPECT_EQ(Hw()->fw_minor, 5);
    EXPECT_EQ(Hw()->nvm.sr_words, 4096u);
    EXPECT_EQ(Hw()->etrack_id, 0x80001234u);
    EXPECT_EQ(Hw()->dev_starter_version, 0x4018);
    EXPECT_EQ(Hw()->nvm.oem_ver, 0x01020304u);
    // The firmware's NVM resource is given back after every read.
    EXPECT_FALSE(Device().nvm_held());

    EXPECT_EQ(VekInitializeAdminQ(handle_, 32), 0xC86A0A01u);
    EXPECT_EQ(VekStartAdapter(handle_), VEK_NOT_IMPLEMENTED);

    // Release shuts the queue with the firmware told, and clears its registers.
    EXPECT_EQ(VekReleaseAdapter(handle_), VEK_SUCCESS);
    handle_ = nullptr;
    EXPECT_EQ(Commands(0x0003).size(), 1u);
    EXPECT_EQ(Writes(0x15E000).back(), 0u);
    EXPECT_EQ(Writes(0x9E000).back(), 0u);
}

TEST_F(Module8Test, WithoutALevelTheQueueStaysDownAndThePfNumberComesFromItsRegister) {
    Boot("pci 0000:1d:00.3 id=8086:1694 subsystem=8086:0001 class=020000 bar0=mem64:0xc0000000:8M "
         "model=hundred-gigabit-reduced\n");
    VEK_DEVICE_LOCATION location = {};
    location.Bus = kBus;
    location.DeviceFunction = 3 << 5;
    function_ = 3;
    ASSERT_EQ(VekInitializeAdapter(location, nullptr, &handle_, 0), VEK_SUCCESS) << Log();
    EXPECT_FALSE(Block().aq_running);
    EXPECT_EQ(Hw()->pf_number, 3);
    EXPECT_TRUE(Writes(0x15E000).empty());
    EXPECT_EQ(Device().events.size(), 0u);  // no command, no queue register
    EXPECT_EQ(VekInitializeAdminQ(handle_, 32), VEK_NOT_IMPLEMENTED);  // the slot comes with a level
}

// The firmware's version read is retried after time-outs, 100 ms apart;
// after ten the queue goes down again and the opening fails.
TEST_F(Module8Test, VersionReadIsRetriedAfterTimeOuts) {
    OpenOne("version-timeouts=2");
    EXPECT_EQ(Commands(0x0001).size(), 3u);
    EXPECT_TRUE(Block().aq_running);
}

TEST_F(Module8Test, TenVersionTimeOutsFailTheOpening) {
    Boot(AdapterLine("version-timeouts=10"));
    EXPECT_EQ(Open(), 0xC86A2002u);
    handle_ = nullptr;
    EXPECT_EQ(Commands(0x0001).size(), 10u);
    EXPECT_EQ(Writes(0x15E000).back(), 0u);
    EXPECT_EQ(Writes(0x9E000).back(), 0u);
    EXPECT_TRUE(Logged("Device not supported by SharedCode.")) << Log();
}

TEST_F(Module8Test, RegisterOffsetsMustFitTheWindow) {
    OpenOne();
    uint32_t value = 0;
    EXPECT_EQ(VekReadMacRegister32(handle_, 0x7FFFFC, &value), VEK_SUCCESS);
    const size_t seen = Device().events.size();
    for (uint32_t offset : {0x7FFFFDu, 0x7FFFFFu, 0x800000u}) {
        SCOPED_TRACE(offset);
        EXPECT_EQ(VekReadMacRegister32(handle_, offset, &value), 0xC86A2006u);
        EXPECT_EQ(VekWriteMacRegister32(handle_, offset, 1), 0xC86A2006u);
    }
    EXPECT_EQ(Device().events.size(), seen);  // nothing written
    EXPECT_TRUE(Logged("Cannot access register 0x00800000 - Offset is out of the range")) << "[" << Log() << "]";
}

TEST_F(Module8Test, ResetKindsTakeTheQueueDownAndUpAgain) {
    OpenOne();
    // Kind 3 is none of the four: refused after stop and queue shut-down.
    EXPECT_EQ(VekResetAdapterEx(handle_, 3), VEK_NOT_IMPLEMENTED);
    EXPECT_FALSE(Block().aq_running);
    EXPECT_EQ(Commands(0x0003).size(), 1u);
    EXPECT_EQ(Writes(0x15E000).back(), 0u);

    // A PF reset (kind 7) brings the queue back with its send-entry count.
    EXPECT_EQ(VekResetAdapterEx(handle_, 7), VEK_SUCCESS);
    EXPECT_TRUE(Block().aq_running);
    EXPECT_EQ(Writes(0x91000).back() & 1, 1u);
    EXPECT_EQ(Writes(0x15E000).back(), 0x80000020u);
    // A global reset (kind 5) through the trigger register.
    EXPECT_EQ(VekResetAdapterEx(handle_, 5), VEK_SUCCESS);
    EXPECT_EQ(Writes(0xB8190).back() & 7, 2u);

    // The shared code refuses a kind it does not know without touching a register.
    const size_t seen = Device().events.size();
    EXPECT_EQ(solk_trigger_reset(Hw(), 5), MERX_ERR_OUT_OF_RANGE);
    EXPECT_EQ(Device().events.size(), seen);
}

// The plain reset is the PF reset (kind 7): a PF software reset, no trigger
// write, and the queue up again.
TEST_F(Module8Test, ThePlainResetIsAPfReset) {
    OpenOne();
    const size_t pf_resets = Writes(0x91000).size();
    const size_t triggers = Writes(0xB8190).size();
    ASSERT_EQ(VekResetAdapter(handle_), VEK_SUCCESS) << Log();
    ASSERT_EQ(Writes(0x91000).size(), pf_resets + 1);
    EXPECT_EQ(Writes(0x91000).back() & 1, 1u);
    EXPECT_EQ(Writes(0xB8190).size(), triggers);
    EXPECT_TRUE(Block().aq_running);
    EXPECT_EQ(Writes(0x15E000).back(), 0x80000020u);
    uint64_t physical = 0;
    EXPECT_EQ(VekGetRegisterSetAddress(handle_, &physical), const_cast<uint8_t*>(handle_->RegisterSet));
    EXPECT_EQ(physical, 0xC0000000u);
}

// Programming mode: 4 for a blank NVM, before 1 for the mode-1 flag.
TEST_F(Module8Test, TheFlashProgrammingModeFollowsTheBlankFlagFirst) {
    OpenOne();
    EXPECT_EQ(VekGetFlashProgrammingMode(handle_), 0u);
    Block().programming_mode_1 = 1;
    EXPECT_EQ(VekGetFlashProgrammingMode(handle_), 1u);
    Hw()->nvm.blank_nvm_mode = true;
    EXPECT_EQ(VekGetFlashProgrammingMode(handle_), 4u);
}

TEST_F(Module8Test, ResetThatNeverEndsFails) {
    OpenOne();
    Device().stuck_reset_bits = 3;
    EXPECT_EQ(VekResetAdapterEx(handle_, 6), 0xC86A2005u);
}

// The send decides by the size whether a buffer goes: 0x1000 for any, 0x1200
// above 512 bytes; the caller's size comes back.
TEST_F(Module8Test, BufferSizeSetsTheBufferFlags) {
    OpenOne();
    uint8_t record[600] = {};
    solk_aq_desc desc = {};
    desc.opcode = 0xFF11;
    EXPECT_EQ(solk_send_adminq_cmd(Hw(), &desc, record, sizeof(record), nullptr), MERX_SUCCESS);
    EXPECT_EQ(Commands(0xFF11).back().flags & 0x1200, 0x1200);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(record), 15), "fw log: nvm ok\n");
    desc = {};
    desc.opcode = 0xFF11;
    EXPECT_EQ(solk_send_adminq_cmd(Hw(), &desc, record, 16, nullptr), MERX_SUCCESS);
    EXPECT_EQ(Commands(0xFF11).back().flags & 0x1200, 0x1000);
    desc = {};
    EXPECT_EQ(solk_send_adminq_cmd(Hw(), &desc, nullptr, 16, nullptr), MERX_ERR_INVALID_PARAM);
    EXPECT_EQ(solk_send_adminq_cmd(Hw(), &desc, record, 4097, nullptr), MERX_ERR_INVALID_SIZE);
}

TEST_F(Module8Test, AdminQueueSlotsSendAndReceive) {
    OpenOne();
    solk_aq_desc desc = {};
    desc.opcode = 0x0001;
    EXPECT_EQ(VekSendAdminQCmd(handle_, &desc, sizeof(desc), nullptr, 0, TRUE), VEK_SUCCESS);
    EXPECT_EQ(desc.flags & 3, 3);
    desc = {};
    desc.opcode = 0x0777;  // unknown to the firmware
    EXPECT_EQ(VekSendAdminQCmd(handle_, &desc, sizeof(desc), nullptr, 0, TRUE), 0xC86A0A02u);
    uint8_t event[32] = {};
    uint32_t pending = 9;
    EXPECT_EQ(VekReceiveAdminQCmd(handle_, event, sizeof(event), nullptr, 0, &pending), 0xC86A2023u);
    EXPECT_EQ(pending, 0u);
    // The firmware's error events fail the receive with their code kept.
    EXPECT_EQ(VekWriteEeprom16(handle_, 0x100, 0x1234), VEK_SUCCESS);  // its own event is taken
    EXPECT_EQ(VekShutdownAdminQ(handle_), VEK_SUCCESS);
    EXPECT_EQ(VekSendAdminQCmd(handle_, &desc, sizeof(desc), nullptr, 0, TRUE), 0xC86A0005u);
}

}  // namespace
}  // namespace module8_test
