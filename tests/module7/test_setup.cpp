// Device set-up pieces of the 100-gigabit shared code: MAC types, PHY types
// and link speeds, firmware resources, the PFA and PBA walk, recovery and
// old-firmware flags, and a blank flash.
#include "module7_fixture.h"

namespace module7_test {
namespace setup_cases {

// Needs no simulated adapter: these functions work on a zeroed structure or on plain masks.
TEST(Module7Shared, MacTypesAndPhyTypeSpeedsFollowTheirTables) {
    merx_hw hw = {};
    hw.vendor_id = 0x8086;
    hw.device_id = 0x1895;
    // An unlisted device of the right vendor is not an error: the call succeeds and records the
    // type as unknown.
    EXPECT_EQ(merx_set_mac_type(&hw), MERX_SUCCESS);
    EXPECT_EQ(hw.mac_type, MERX_MAC_UNKNOWN);
    hw.device_id = 0xF0A6;
    EXPECT_EQ(merx_set_mac_type(&hw), MERX_SUCCESS);
    EXPECT_EQ(hw.mac_type, MERX_MAC_FPGA);
    EXPECT_EQ(hw.is_fpga, 1);
    // Here the vendor is wrong, and that alone gives an error. The FPGA type from the previous
    // call stays, so callers must check the status before they use mac_type.
    hw.vendor_id = 0x1234;
    hw.device_id = 0x1592;
    EXPECT_EQ(merx_set_mac_type(&hw), MERX_ERR_DEVICE_NOT_SUPPORTED);
    EXPECT_EQ(hw.mac_type, MERX_MAC_FPGA);  // left as it was

    struct Case {
        uint64_t low, high;
        uint16_t speed;
    };
    // A speed comes back only when exactly one known bit is set across both masks. Bit 12 alone
    // gives 0x20, but with a bit in the high mask as well it gives 0x8000, the unknown speed; so
    // do two low bits, high bit 5 and no bit at all.
    const Case cases[] = {
        {0, 1, 0x400},          {1ull << 12, 0, 0x20},     {1ull << 12, 1, 0x8000}, {3, 0, 0x8000},
        {1ull << 1, 0, 0x2},    {1ull << 50, 0, 0x200},    {1ull << 63, 0, 0x400},  {0, 1ull << 5, 0x8000},
        {0, 0, 0x8000},
    };
    for (const Case& c : cases) EXPECT_EQ(merx_phy_type_to_link_speed(c.low, c.high), c.speed) << c.low << "/" << c.high;
    uint64_t low = 0, high = 0;
    // The reverse direction fills every PHY type of a speed: low bits 51 to 63 and high bits 0 to
    // 4. This matches the table above, where low bit 50 still belongs to 0x200 and high bit 5 to
    // none.
    merx_link_speeds_to_phy_types(&low, &high, 0x400);
    EXPECT_EQ(low, 0xFFF8000000000000ull);
    EXPECT_EQ(high, 0x1Full);
}

TEST_F(Module7Test, TheNvmResourceIsWaitedForWhileTheFirmwareGrantsTime) {
    OpenOne(0, kOwnQueueFlags);
    if (HasFatalFailure()) return;
    HundredgigabitDevice& device = Device();
    // Three busy answers come before the grant, so success within the limit of 1000 shows that the
    // request is repeated.
    device.nvm.busy_answers = 3;
    device.nvm.busy_time_left = 100;
    EXPECT_EQ(merx_acquire_res(Hw(), MERX_RES_NVM, MERX_RES_READ, 1000), MERX_SUCCESS);
    EXPECT_TRUE(device.nvm_held());
    merx_release_res(Hw(), MERX_RES_NVM);
    EXPECT_FALSE(device.nvm_held());
    // A refusal for another reason than busy ends after one request.
    const size_t before = Commands().size();
    device.faults.push_back(Answer(0x0008, 14));
    EXPECT_EQ(merx_acquire_res(Hw(), MERX_RES_NVM, MERX_RES_READ, 1000), MERX_ERR_AQ_ERROR);
    // One more command than before: the refusal was not retried, even though the log speaks of a
    // timeout.
    EXPECT_EQ(Commands().size(), before + 1);
    EXPECT_TRUE(Logged("resource 1 acquire type 1 failed.\n"));
    EXPECT_TRUE(Logged("resource acquire timed out.\n"));
    // The global configuration lock: a send that fails fails.
    device.faults.push_back(Answer(0x0008, 5));
    uint32_t timeout = 10;
    EXPECT_EQ(merx_aq_req_res(Hw(), MERX_RES_GLOBAL_CONFIG, MERX_RES_WRITE, 0, &timeout, nullptr), MERX_ERR_AQ_ERROR);
}

TEST_F(Module7Test, ThePfaWalkFindsItsTlvAndThePbaText) {
    // PFA at 0x200, 14 words: a TLV of type 0x10 (2 words), the PBA TLV 0x16
    // (5 words: size 4, then three text words), a TLV 0x22 of length 0.
    OpenOne(0, kOwnQueueFlags,
            "words=0x40:0x200,0x200:14,0x201:0x10,0x202:2,0x205:0x16,0x206:5,0x207:4,0x208:0x4142,0x209:0x4344,"
            "0x20a:0x4546,0x20c:0x22,0x20d:0");
    if (HasFatalFailure()) return;
    uint16_t position = 0, length = 0;
    // Each step skips the type word, the length word and the data: 0x201 + 2 + 2 = 0x205. The
    // position returned is that of the type word, not of the data.
    ASSERT_EQ(merx_find_pfa_tlv(Hw(), &position, &length, 0x16), MERX_SUCCESS);
    EXPECT_EQ(position, 0x205);
    EXPECT_EQ(length, 5);
    uint8_t text[7] = {};
    // The size word counts itself, so 4 leaves three text words. Each holds two characters, high
    // byte first (0x4142 is "AB"), and six characters plus the terminator need 7 bytes; that is
    // why a buffer of 6 is refused next.
    ASSERT_EQ(merx_read_pba_text(Hw(), text, sizeof(text)), MERX_SUCCESS);
    EXPECT_STREQ(reinterpret_cast<char*>(text), "ABCDEF");
    EXPECT_EQ(merx_read_pba_text(Hw(), text, 6), MERX_ERR_INVALID_PARAM);
    // A TLV of the type asked for with length 0, and a type not there.
    EXPECT_EQ(merx_find_pfa_tlv(Hw(), &position, &length, 0x22), MERX_ERR_INVALID_SIZE);
    EXPECT_EQ(merx_find_pfa_tlv(Hw(), &position, &length, 0x30), MERX_ERR_DOES_NOT_EXIST);
}

TEST_F(Module7Test, APbaSizeWordOfZeroHoldsNoText) {
    // The TLV itself is well formed with a length of 5, so the walk finds it and the error can
    // only come from the size word of 0.
    OpenOne(0, kOwnQueueFlags, "words=0x40:0x200,0x200:8,0x201:0x16,0x202:5,0x203:0");
    if (HasFatalFailure()) return;
    uint8_t text[64] = {};
    EXPECT_EQ(merx_read_pba_text(Hw(), text, sizeof(text)), MERX_ERR_INVALID_SIZE);
    EXPECT_TRUE(Logged("Invalid PBA Block TLV size.\n"));
}

TEST_F(Module7Test, RecoveryModesAndTheOldFirmwareFlagComeFromTheDevice) {
    OpenOne(0, kListingFlags, "fw=1.14");
    if (HasFatalFailure()) return;
    EXPECT_EQ(handle_->MacType, VEK_MAC_MERX_2);
    EXPECT_EQ(Block().old_firmware, 1);  // firmware 1.14 on MAC code 0x70002
    struct Case {
        uint32_t status, fallback, mode;
        BOOLEAN recovery;
    };
    // The second value, written to register 0xB6134, decides in the rows whose status is 0. A mode
    // other than 0 does not always mean recovery: a fallback of 4 gives mode 5 with FALSE, while 2
    // gives mode 6 with TRUE.
    const Case cases[] = {{0x0B, 0, 1, TRUE}, {0x31, 0, 2, TRUE}, {0x33, 0, 4, TRUE},
                          {0x00, 4, 5, FALSE}, {0x00, 2, 6, TRUE}, {0x00, 0, 0, FALSE}};
    HundredgigabitDevice& device = Device();
    for (const Case& c : cases) {
        device.config().recovery = c.status;
        ASSERT_EQ(VekWriteMacRegister32(handle_, 0xB6134, c.fallback), VEK_SUCCESS);
        // A value no row expects, so a call that left the output untouched would be noticed.
        uint32_t mode = 99;
        EXPECT_EQ(VekGetFirmwareRecoveryMode(handle_, &mode), VEK_SUCCESS);
        EXPECT_EQ(mode, c.mode) << c.status << "/" << c.fallback;
        EXPECT_EQ(_VekMerxIsInRecoveryMode(handle_), c.recovery) << c.status << "/" << c.fallback;
    }
    uint32_t status = 9;
    EXPECT_EQ(VekGetFirmwareStatus(handle_, &status), VEK_SUCCESS);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(VekGetAdapterFamily(handle_), VEK_MERX_FAMILY);
}

TEST_F(Module7Test, ABlankFlashOpensWithoutTheFirmwareAndNeedsNoOwnership) {
    OpenOne(0, kListingFlags, "blank");
    if (HasFatalFailure()) return;
    // Opening sent no admin command at all, so nothing here depends on firmware that a blank flash
    // cannot supply.
    EXPECT_TRUE(Commands().empty());
    EXPECT_EQ(VekGetFlashProgrammingMode(handle_), 4u);
    VekSetDebugPrintMask(0x10000u);
    EXPECT_EQ(_VekMerxAcquireToolsAq(handle_), VEK_SUCCESS);
    EXPECT_EQ(_VekMerxReleaseToolsAq(handle_), VEK_SUCCESS);
    // Take and release both report success without counting a reference, so callers can keep their
    // usual pairing on a blank device.
    EXPECT_EQ(Block().tools_aq_references, 0u);
    EXPECT_TRUE(Logged("Blank flash mode detected - ToolsAq ownership is not required\n"));
}

}  // namespace
}  // namespace module7_test
