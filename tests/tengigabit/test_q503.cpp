// The Q503 family over its simulated firmware: NVM words, checksum and commit
// as host-interface commands, the operation tables and identification, the
// reset, the sideband, the PHY token, the firmware PHY, the retimer and the
// internal-link and flow-control set-ups.
#include <algorithm>

#include "tengigabit_fixture.h"

namespace tengigabit_test {
namespace q503_cases {

constexpr uint8_t kRead = 0x31;
constexpr uint8_t kWrite = 0x33;
constexpr uint8_t kCommit = 0x36;

class Q503Test : public TengigabitTest {
protected:
    // A Q503-family device with its image, set up by the family's initialiser.
    void InstallQ503(uint16_t device_id, std::vector<uint16_t> image = {}, uint32_t mng_if_sel = 0) {
        Config config;
        config.map = Q503MapOf(device_id);
        config.eeprom = false;
        config.nvm_words = 1024;
        config.nvm_image = std::move(image);
        config.mng_if_sel = mng_if_sel;
        Install(std::move(config), device_id);
        ASSERT_EQ(varn_init_shared_code(&hw_), 0);
    }

    // Command codes the firmware took, in order.
    std::vector<uint8_t> Commands() const {
        std::vector<uint8_t> codes;
        for (const auto& block : device_->host_commands) codes.push_back(static_cast<uint8_t>(block[0]));
        return codes;
    }
    size_t CommandCount(uint8_t code) const {
        const std::vector<uint8_t> codes = Commands();
        return static_cast<size_t>(std::count(codes.begin(), codes.end(), code));
    }
    // Words the firmware sent back for a read command: the byte length.
    uint32_t ReadLength(size_t index) const {
        const uint32_t word = device_->host_commands[index][2];
        return ((word & 0xFF) << 8 | (word >> 8 & 0xFF)) / 2;
    }
};

uint16_t Sum(const std::vector<uint16_t>& image, size_t first, size_t count) {
    uint16_t sum = 0;
    for (size_t i = first; i < first + count; ++i) sum = static_cast<uint16_t>(sum + image[i]);
    return sum;
}

uint16_t HeaderSum(const std::vector<uint16_t>& image) {
    return static_cast<uint16_t>(Sum(image, 0, 0x42) - image[0x3F]);
}

TEST_F(Q503Test, ChecksumOfAnImage) {
    InstallQ503(0x1563);
    std::vector<uint16_t> image = PatternImage(0x42, 0x0300);
    for (uint16_t w = 0x02; w <= 0x0E; ++w) image[w] = 0;
    EXPECT_EQ(varn_calc_checksum_Q503(&hw_, image.data(), 65), VARN_ERR_PARAM) << "a 65-word image";
    EXPECT_EQ(varn_calc_checksum_Q503(&hw_, image.data(), 66), static_cast<uint16_t>(0xBABA - HeaderSum(image)));

    // Words 0x06-0x08 add 0x24, 8 and 8 words from the pointed word itself,
    // whatever it holds; pointer 0x03 adds the words its length word counts.
    image.resize(0x200, 0);
    for (size_t i = 0x42; i < image.size(); ++i) image[i] = static_cast<uint16_t>(i * 7);
    image[0x06] = 0x100;
    image[0x100] = 0xFFFF;
    image[0x07] = 0x140;
    image[0x140] = 0;
    image[0x08] = 0x150;
    image[0x03] = 0x180;
    image[0x180] = 5;
    image[0x04] = 0x1A0;  // never a section
    image[0x0E] = 0xFFFF;
    const uint16_t expected = static_cast<uint16_t>(0xBABA - HeaderSum(image) - Sum(image, 0x100, 0x24) -
                                                    Sum(image, 0x140, 8) - Sum(image, 0x150, 8) - Sum(image, 0x181, 5));
    EXPECT_EQ(varn_calc_checksum_Q503(&hw_, image.data(), static_cast<uint32_t>(image.size())), expected);
    EXPECT_EQ(varn_calc_checksum_Q503(&hw_, image.data(), 0x184), VARN_ERR_PARAM) << "a section past the image";
}

// The device's sum reads the header in one command and a long section in
// 256-word windows; a buffer read moves at most 512 words per command.
TEST_F(Q503Test, DeviceReadsComeInChunksAndWindows) {
    std::vector<uint16_t> image = PatternImage(1024, 0x0400);
    for (uint16_t w = 0x02; w <= 0x0E; ++w) image[w] = 0;
    image[0x03] = 0x100;
    image[0x100] = 0x150;  // 336 words
    InstallQ503(0x1563, image);
    device_->host_commands.clear();
    const uint16_t expected = static_cast<uint16_t>(0xBABA - HeaderSum(image) - Sum(image, 0x101, 0x150));
    EXPECT_EQ(varn_calc_eeprom_checksum_Q503(&hw_), expected);
    ASSERT_EQ(Commands(), (std::vector<uint8_t>{kRead, kRead, kRead}));
    EXPECT_EQ(ReadLength(0), 0x42u);
    EXPECT_EQ(ReadLength(1), 256u);
    EXPECT_EQ(ReadLength(2), 0x51u);

    device_->host_commands.clear();
    std::vector<uint16_t> words(513);
    ASSERT_EQ(varn_read_eeprom_buffer(&hw_, 3, 513, words.data()), 0);
    ASSERT_EQ(Commands(), (std::vector<uint8_t>{kRead, kRead}));
    EXPECT_EQ(ReadLength(0), 512u);
    EXPECT_EQ(ReadLength(1), 1u);
    EXPECT_EQ(words, std::vector<uint16_t>(image.begin() + 3, image.begin() + 516));

    uint16_t word = 0;
    ASSERT_EQ(varn_read_eeprom(&hw_, 0x21, &word), 0);
    EXPECT_EQ(word, image[0x21]) << "the low half of the first data register";
    EXPECT_EQ(device_->sw_fw_sync() & 0x1C0F, 0u) << "every resource given back";
}

// One pointed section added to a running sum: a fixed length starts at the
// pointer, length 0 takes the section's first word as its length; an empty
// or unset length adds nothing; a section beyond the image is refused. From
// the device, a long section comes in 256-word windows.
TEST_F(Q503Test, OneSectionAddsToTheRunningSum) {
    std::vector<uint16_t> image = PatternImage(0x400, 0x0500);
    image[0x120] = 6;
    image[0x130] = 0xFFFF;
    image[0x140] = 0x130;  // 304 words
    image[0x3F0] = 0x20;   // runs past the end
    InstallQ503(0x1563, image);
    ASSERT_EQ(hw_.eeprom.ops.init_params(&hw_), 0);  // the word size bounds a section
    struct Case {
        uint16_t pointer;
        uint16_t fixed;
        uint32_t image_words;
        int32_t status;
        uint16_t added;
    };
    const Case cases[] = {
        {0x110, 8, 0x400, 0, Sum(image, 0x110, 8)},
        {0x120, 0, 0x400, 0, Sum(image, 0x121, 6)},
        {0x130, 0, 0x400, 0, 0},
        {0x120, 0, 0x100, VARN_ERR_PARAM, 0},  // the pointer beyond the image
        {0x120, 0, 0x124, VARN_ERR_PARAM, 0},  // the section beyond it
    };
    for (const Case& c : cases) {
        uint16_t sum = 0x1357;
        EXPECT_EQ(varn_checksum_ptr_q503(&hw_, c.pointer, c.fixed, &sum, image.data(), c.image_words), c.status)
            << std::hex << c.pointer << " " << c.image_words;
        if (c.status == 0) EXPECT_EQ(sum, static_cast<uint16_t>(0x1357 + c.added)) << std::hex << c.pointer;
    }
    device_->host_commands.clear();
    uint16_t sum = 0x2468;
    ASSERT_EQ(varn_checksum_ptr_q503(&hw_, 0x140, 0, &sum, nullptr, 0), 0);
    EXPECT_EQ(sum, static_cast<uint16_t>(0x2468 + Sum(image, 0x141, 0x130)));
    ASSERT_EQ(Commands(), (std::vector<uint8_t>{kRead, kRead}));
    EXPECT_EQ(ReadLength(0), 256u);
    EXPECT_EQ(ReadLength(1), 0x130u - 255u);
    sum = 0x2468;
    ASSERT_EQ(varn_checksum_ptr_q503(&hw_, 0x3F0, 0, &sum, nullptr, 0), 0);
    EXPECT_EQ(sum, 0x2468) << "a section past the word size adds nothing";
}

TEST_F(Q503Test, UpdateWritesTheChecksumWordThenCommits) {
    std::vector<uint16_t> image = PatternImage(1024, 0x0500);
    for (uint16_t w = 0x02; w <= 0x0E; ++w) image[w] = 0;
    InstallQ503(0x1563, image);
    const uint16_t expected = static_cast<uint16_t>(0xBABA - HeaderSum(image));
    device_->host_commands.clear();
    ASSERT_EQ(varn_update_eeprom_checksum(&hw_), 0);
    const std::vector<uint8_t> codes = Commands();
    ASSERT_GE(codes.size(), 2u);
    EXPECT_EQ(std::vector<uint8_t>(codes.end() - 2, codes.end()), (std::vector<uint8_t>{kWrite, kCommit}));
    EXPECT_EQ(device_->host_commands[codes.size() - 2][3] & 0xFFFF, expected) << "the word in bytes 12-13";
    EXPECT_EQ(device_->nvm().Word(0x3F), expected) << "committed to the flash";
    uint16_t checksum = 0;
    EXPECT_EQ(varn_validate_eeprom_checksum(&hw_, &checksum), 0);
    EXPECT_EQ(checksum, expected);

    ASSERT_EQ(varn_write_eeprom(&hw_, 0x20, 0x1234), 0);
    device_->faults.host_interface = sim::tengigabit::HostInterfaceFault::kNeverDone;
    device_->faults.host_interface_code = kCommit;
    EXPECT_EQ(varn_update_eeprom_checksum(&hw_), VARN_ERR_HOST_INTERFACE_COMMAND);
    EXPECT_EQ(device_->nvm().Word(0x3F), expected) << "the flash stays as it was";
    EXPECT_EQ(device_->nvm().Word(0x20), image[0x20]);
    EXPECT_EQ(device_->sw_fw_sync() & 0x1C0F, 0u);
}

TEST_F(Q503Test, DriverVersionStringBelowFortyBytes) {
    InstallQ503(0x1563);
    const std::string text(40, 'v');
    EXPECT_EQ(varn_set_fw_drv_ver(&hw_, 1, 2, 3, 4, 39, text.c_str()), 0);
    ASSERT_EQ(CommandCount(0xDD), 1u);
    ASSERT_EQ(device_->driver_versions.size(), 1u) << "the firmware took it: its checksum held";
    EXPECT_EQ(device_->driver_versions[0], (std::array<uint8_t, 4>{1, 2, 3, 4}));
    EXPECT_EQ(device_->host_commands.back()[0] >> 8 & 0xFF, 39u + 5) << "length: string + 5";
    EXPECT_EQ(varn_set_fw_drv_ver(&hw_, 1, 2, 3, 4, 40, text.c_str()), VARN_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(varn_set_fw_drv_ver(&hw_, 1, 2, 3, 4, 0, text.c_str()), VARN_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(CommandCount(0xDD), 1u);
    device_->host_replies[0xDD] = {0xDD | 0x2u << 16};
    EXPECT_EQ(varn_set_fw_drv_ver(&hw_, 1, 2, 3, 4, 3, "abc"), VARN_ERR_HOST_INTERFACE_COMMAND);
}

TEST_F(Q503Test, ProtectedBlocksCountTheTable) {
    InstallQ503(0x1563);
    uint32_t count = 0;
    // An erased NVM has no sections: the rows without a pointer remain.
    ASSERT_EQ(varn_get_protected_blocks(&hw_, nullptr, &count, 0xFFFFFFFF, nullptr, 0), 0);
    EXPECT_EQ(count, 6u);
    ASSERT_EQ(varn_get_protected_blocks(&hw_, nullptr, &count, 0x20, nullptr, 0), 0);
    EXPECT_EQ(count, 3u) << "words 0x38, 0x01 and 0x25";
    EXPECT_EQ(varn_get_protected_blocks(&hw_, nullptr, nullptr, 0xFFFFFFFF, nullptr, 0), VARN_ERR_INVALID_ARGUMENT);
}

// ---- Tables, identification and reset ---------------------------------------------------

TEST_F(Q503Test, TheOneGigabitCopperPortHasNoFlowControlEeeOrLeds) {
    InstallQ503(0x15AE);
    ASSERT_EQ(hw_.phy.ops.init(&hw_), 0);
    EXPECT_EQ(hw_.mac.ops.setup_fc, nullptr);
    EXPECT_EQ(hw_.mac.ops.setup_eee, nullptr);
    EXPECT_EQ(hw_.mac.ops.init_led_link_act, nullptr);
    EXPECT_EQ(hw_.mac.ops.led_on, nullptr);
    EXPECT_EQ(hw_.mac.ops.led_off, nullptr);
    EXPECT_EQ(hw_.phy.ops.read_reg_mdi, varn_read_phy_reg_mdi_22);
    EXPECT_EQ(hw_.phy.ops.write_reg_mdi, varn_write_phy_reg_mdi_22);
    EXPECT_EQ(hw_.phy.type, varn_phy_ext_1g_t);
}

// The supported-layer query identifies the port again, whatever type an
// earlier identification left: a KR port (0x15C2) left with the KX4 type
// answers KR's layers (0xA00), not KX4's (0x280).
TEST_F(Q503Test, TheSupportedLayerQueryIdentifiesThePortAgain) {
    InstallQ503(0x15C2, {}, 0x500);
    hw_.phy.type = varn_phy_kx4_backplane;
    EXPECT_EQ(varn_get_supported_physical_layer_Q503em(&hw_), 0xA00u);
    EXPECT_EQ(hw_.phy.type, varn_phy_kr_backplane);
}

TEST_F(Q503Test, AnEmptyCageKeepsItsLinkOperations) {
    InstallQ503(0x15C4, {}, 0x20000001);
    hw_.phy.sfp_type = varn_sfp_type_not_present;
    hw_.mac.ops.setup_link = varn_setup_sgmii;
    EXPECT_EQ(varn_setup_sfp_modules_Q503em(&hw_), VARN_ERR_SFP_NOT_PRESENT);
    EXPECT_EQ(hw_.mac.ops.setup_link, varn_setup_sgmii);
    device_->host_commands.clear();
    const uint32_t i2c_starts = device_->i2c.starts;
    EXPECT_EQ(varn_setup_mac_link_sfp_q503a(&hw_, 0x80, false), 0) << "an empty cage sets nothing up";
    EXPECT_TRUE(device_->host_commands.empty());
    EXPECT_EQ(device_->i2c.starts, i2c_starts);
}

TEST_F(Q503Test, KrAtTwoAndAHalfGigabitsByStrapping) {
    InstallQ503(0x15C2, {}, 0x100500);
    ASSERT_EQ(hw_.phy.ops.init(&hw_), 0);
    uint32_t speed = 0;
    bool autoneg = false;
    ASSERT_EQ(varn_get_link_capabilities(&hw_, &speed, &autoneg), 0);
    EXPECT_EQ(speed, VARN_LINK_SPEED_2_5GB_FULL);
    EXPECT_TRUE(autoneg);
    EXPECT_EQ(varn_get_supported_physical_layer(&hw_), 0x10000u);
    EXPECT_TRUE(Logged("Invalid NW_MNG_IF_SEL: 0x00100500 for device: 0x15C2\n"));
}

TEST_F(Q503Test, AnUnexpectedStrappingIsReportedAndIdentificationGoesOn) {
    InstallQ503(0x15C2, {}, 0x0);
    EXPECT_EQ(hw_.phy.ops.init(&hw_), 0);
    EXPECT_TRUE(Logged("varn_read_mng_if_sel_q503em: Invalid NW_MNG_IF_SEL: 0x00000000 for device: 0x15C2\n"));
    EXPECT_EQ(hw_.phy.type, varn_phy_kr_backplane);
    EXPECT_EQ(hw_.phy.ops.setup_link, varn_setup_kr_q503em);
}

TEST_F(Q503Test, ResetWithTheLinkUpUsesTheDeviceReset) {
    struct Case {
        bool double_reset;
        std::vector<uint32_t> bits;
    };
    for (const Case& c : {Case{false, {1u << 26}}, Case{true, {1u << 26, 1u << 26}}}) {
        InstallQ503(0x15C2, {}, 0x500);
        device_->Set(VARN_LINKS, 0x40000000 | 0x30000000);
        hw_.force_full_reset = false;
        if (c.double_reset) hw_.mac.flags |= VARN_FLAGS_DOUBLE_RESET_REQUIRED;
        device_->reset_bits.clear();
        EXPECT_EQ(varn_reset_hw(&hw_), 0);
        EXPECT_EQ(device_->reset_bits, c.bits) << c.double_reset;
    }
    InstallQ503(0x15C2, {}, 0x500);
    device_->reset_bits.clear();
    EXPECT_EQ(varn_reset_hw(&hw_), 0);
    EXPECT_EQ(device_->reset_bits, std::vector<uint32_t>{1u << 3}) << "full reset forced: link reset";
}

// ---- Sideband, token, firmware PHY, external PHY, retimer ------------------------------------

TEST_F(Q503Test, TheTokenIsRetriedThenGivenUp) {
    InstallQ503(0x15C2, {}, 0x500);
    device_->token_reply = 0x80;
    EXPECT_EQ(varn_acquire_swfw_semaphore(&hw_, 0x40000000), VARN_ERR_TOKEN_RETRY);
    EXPECT_EQ(device_->token_requests, 999u);
    EXPECT_TRUE(Logged("Semaphore acquisition retries failed!: PHY ID = 0x"));

    device_->token_reply = 1;
    device_->token_requests = 0;
    ASSERT_EQ(varn_acquire_swfw_semaphore(&hw_, 0x40000002), 0);
    EXPECT_EQ(device_->sw_fw_sync() & 0x2, 0x2u);
    varn_release_swfw_semaphore(&hw_, 0x40000002);
    EXPECT_EQ(device_->token_requests, 2u) << "taken and given back";
    EXPECT_EQ(device_->sw_fw_sync() & 0x2, 0u);

    device_->token_reply = 7;
    EXPECT_EQ(varn_acquire_swfw_semaphore(&hw_, 0x40000002), VARN_ERR_FW_RESP_INVALID);
    EXPECT_EQ(device_->sw_fw_sync() & 0x2, 0u) << "the software bit is given back";
}

TEST_F(Q503Test, FirmwarePhyRequests) {
    InstallQ503(0x15E4);
    device_->fw_phy_replies[7] = {0x12340024, 0x0000ABC5, 0, 0};
    ASSERT_EQ(varn_identify_fw_phy(&hw_), 0);
    EXPECT_EQ(hw_.phy.type, varn_phy_fw_controlled);
    EXPECT_EQ(hw_.phy.speeds_supported, VARN_LINK_SPEED_1GB_FULL | VARN_LINK_SPEED_10GB_FULL);
    EXPECT_EQ(hw_.phy.id, 0x1234ABC0u);
    EXPECT_EQ(hw_.phy.revision, 5u);

    device_->fw_phy_requests.clear();
    hw_.fc.requested_mode = varn_fc_default;
    ASSERT_EQ(varn_setup_fc(&hw_), 0);
    EXPECT_EQ(hw_.fc.requested_mode, varn_fc_full);
    ASSERT_EQ(device_->fw_phy_requests.size(), 1u);
    EXPECT_EQ(device_->fw_phy_requests[0].first, 2u);
    EXPECT_EQ(device_->fw_phy_requests[0].second[0], 0x30000u | 0x24 | 0x480000 | 0x100000);

    device_->fw_phy_status = 0;
    device_->fw_phy_requests.clear();
    uint32_t data[4] = {};
    EXPECT_EQ(varn_fw_phy_request(&hw_, 3, data), VARN_ERR_HOST_INTERFACE_COMMAND);
    EXPECT_EQ(device_->fw_phy_requests.size(), 50u);
}

// The firmware PHY's own operations, each one request or a short run of
// them: the over-temperature check forces the link down when word 0 bit 25
// says so; the reset asks for reset, init and link set-up unless resets are
// disabled; EEE changes the link only when the request changes it.
TEST_F(Q503Test, FirmwarePhyOperationsAskTheFirmware) {
    InstallQ503(0x15E4);
    device_->fw_phy_replies[7] = {0x12340024, 0x0000ABC5, 0, 0};
    ASSERT_EQ(varn_init_phy_ops_Q503em(&hw_), 0);  // identified: the firmware's link set-up
    device_->fw_phy_requests.clear();
    auto activities = [this] {
        std::vector<uint16_t> list;
        for (const auto& request : device_->fw_phy_requests) list.push_back(request.first);
        return list;
    };
    device_->fw_phy_replies[3] = {0x02000000, 0, 0, 0};
    EXPECT_EQ(varn_check_fw_phy_overtemp(&hw_), -26);
    EXPECT_EQ(activities(), (std::vector<uint16_t>{3, 4}));
    device_->fw_phy_requests.clear();
    device_->fw_phy_replies[3] = {0xFDFFFFFF, 0, 0, 0};
    EXPECT_EQ(varn_check_fw_phy_overtemp(&hw_), 0);
    EXPECT_EQ(activities(), (std::vector<uint16_t>{3}));

    device_->fw_phy_requests.clear();
    hw_.fc.requested_mode = varn_fc_full;
    hw_.phy.autoneg_advertised = 0;
    hw_.phy.eee_speeds_advertised = 0;
    ASSERT_EQ(varn_reset_fw_phy(&hw_), 0);
    EXPECT_EQ(activities(), (std::vector<uint16_t>{5, 1, 2}));
    EXPECT_EQ(device_->fw_phy_requests.back().second[0], 0x30000u | 0x480000u);
    device_->fw_phy_requests.clear();
    hw_.phy.reset_disable = true;
    EXPECT_EQ(varn_reset_fw_phy(&hw_), 0);
    EXPECT_TRUE(device_->fw_phy_requests.empty()) << "resets disabled";
    hw_.phy.reset_disable = false;
    device_->fw_phy_status = 0;
    EXPECT_EQ(varn_reset_fw_phy(&hw_), VARN_ERR_HOST_INTERFACE_COMMAND);
    EXPECT_EQ(activities(), std::vector<uint16_t>(50, 5)) << "the first activity failing ends the reset";
    device_->fw_phy_status = 1;

    device_->fw_phy_requests.clear();
    hw_.phy.eee_speeds_supported = VARN_LINK_SPEED_1GB_FULL | VARN_LINK_SPEED_10GB_FULL;
    ASSERT_EQ(varn_setup_fw_phy_eee(&hw_, true), 0);
    EXPECT_EQ(hw_.phy.eee_speeds_advertised, VARN_LINK_SPEED_1GB_FULL | VARN_LINK_SPEED_10GB_FULL);
    ASSERT_EQ(activities(), (std::vector<uint16_t>{2}));
    EXPECT_EQ(device_->fw_phy_requests.back().second[0] & 0x100000u, 0x100000u);
    ASSERT_EQ(varn_setup_fw_phy_eee(&hw_, true), 0);
    EXPECT_EQ(device_->fw_phy_requests.size(), 1u) << "already advertised";
    ASSERT_EQ(varn_setup_fw_phy_eee(&hw_, false), 0);
    EXPECT_EQ(hw_.phy.eee_speeds_advertised, 0u);
    ASSERT_EQ(device_->fw_phy_requests.size(), 2u);
    EXPECT_EQ(device_->fw_phy_requests.back().second[0] & 0x100000u, 0u);
}

TEST_F(Q503Test, ExternalPhyLedsStopAtIndexTwo) {
    InstallQ503(0x15AD);
    EXPECT_EQ(varn_led_on_t_Q503em(&hw_, 3), VARN_ERR_PARAM);
    EXPECT_EQ(varn_led_off_t_Q503em(&hw_, 3), VARN_ERR_PARAM);
    EXPECT_EQ(hw_.mac.ops.led_on, varn_led_on_t_Q503em);
}

TEST_F(Q503Test, SidebandByRegisters) {
    InstallQ503(0x15AA);
    ASSERT_EQ(varn_write_nexa_sb_reg(&hw_, 0x004C, 2, 0xCAFE), 0);
    EXPECT_EQ(device_->sideband[2u << 28 | 0x004C], 0xCAFEu);
    uint32_t value = 0;
    ASSERT_EQ(varn_read_nexa_sb_reg(&hw_, 0x004C, 2, &value), 0);
    EXPECT_EQ(value, 0xCAFEu);
    EXPECT_EQ(device_->sw_fw_sync() & 0x6, 0u);

    device_->faults.sideband_error = 0x21;
    EXPECT_EQ(varn_read_nexa_sb_reg(&hw_, 0x004C, 2, &value), VARN_ERR_PHY);
    EXPECT_TRUE(Logged("varn_read_nexa_sb_reg_q503: Failed to read, error 21\n"));
    device_->faults.sideband_error = 0;

    device_->faults.sideband_busy_stuck = true;
    const uint32_t before = Reads(0x11144);
    EXPECT_EQ(varn_read_nexa_sb_reg(&hw_, 0x004C, 2, &value), VARN_ERR_PHY);
    EXPECT_EQ(Reads(0x11144) - before, 100u);
    EXPECT_TRUE(Logged("varn_nexa_wait: Wait timed out\n"));
    EXPECT_EQ(device_->sw_fw_sync() & 0x6, 0u);
}

TEST_F(Q503Test, TheRetimerIsResetOnlyWhenNoDriverDidIt) {
    struct Case {
        uint16_t scratch;
        bool reset;
    };
    for (const Case& c : {Case{0x5A5A, false}, Case{0x0000, true}}) {
        InstallQ503(0x15AC);
        auto retimer = std::make_unique<sim::i2c::ChecksumRegisters>(0xBE);
        retimer->registers = {{0x0181, 1}, {0x5001, 1}, {0x0002, c.scratch}};
        sim::i2c::ChecksumRegisters& chip = *retimer;
        device_->i2c.Add(std::move(retimer));
        auto expander = std::make_unique<sim::i2c::ByteMemory>(0xE0, std::vector<uint8_t>(8, 0));
        sim::i2c::ByteMemory& pins = *expander;
        device_->i2c.Add(std::move(expander));
        hw_.phy.phy_semaphore_mask = 0x1806;
        EXPECT_EQ(varn_check_cs4227(&hw_), 0);
        EXPECT_EQ(pins.writes.empty(), !c.reset) << c.scratch;
        EXPECT_EQ(chip.registers[0x0002], 0x5A5A);
        EXPECT_EQ(device_->sw_fw_sync() & 0x1806, 0u);
    }
}

// ---- Internal-link and flow-control set-ups ------------------------------------------------

TEST_F(Q503Test, KrAndKx4SetUps) {
    InstallQ503(0x15C2, {}, 0x500);
    hw_.phy.autoneg_advertised = VARN_LINK_SPEED_2_5GB_FULL | VARN_LINK_SPEED_1GB_FULL;
    device_->host_commands.clear();
    EXPECT_EQ(varn_setup_kr_q503em(&hw_), 0);
    EXPECT_TRUE(device_->host_commands.empty()) << "a 2.5 Gb/s KR port stays as it is";
    hw_.phy.autoneg_advertised = VARN_LINK_SPEED_10GB_FULL;
    device_->faults.lane_restart_stuck = true;  // keeps the restart bit the set-up wrote
    ASSERT_EQ(varn_setup_kr_q503em(&hw_), 0);
    EXPECT_EQ(device_->sideband[0x420C], (1u << 29) | (1u << 18) | (1u << 31));
    EXPECT_EQ(device_->sideband[0x5054], 0x48000000u | (1u << 31));

    InstallQ503(0x15AA);
    const uint32_t kx4 = 2u << 28 | 0x004C;
    struct Case {
        uint32_t advertised;
        uint32_t before;
        uint32_t expected;
    };
    // 2.5 Gb/s alone: its mode without autonegotiation and no restart.
    for (const Case& c : {Case{VARN_LINK_SPEED_2_5GB_FULL, (1u << 29) | (1u << 16), 0x40000700u | (1u << 16)},
                          Case{VARN_LINK_SPEED_10GB_FULL | VARN_LINK_SPEED_2_5GB_FULL, (1u << 30) | 0x700 | (1u << 16),
                               (1u << 29) | (1u << 17) | (1u << 31) | 0x700}}) {
        device_->sideband[kx4] = c.before;
        hw_.phy.autoneg_advertised = c.advertised;
        ASSERT_EQ(varn_setup_kx4_q503em(&hw_), 0);
        EXPECT_EQ(device_->sideband[kx4], c.expected) << std::hex << c.advertised;
    }
    // Port 1 sets up the same register: the KX4 link control has no
    // second-port copy.
    hw_.bus.lan_id = 1;
    device_->sideband[kx4] = 1u << 30 | 1u << 16;
    hw_.phy.autoneg_advertised = VARN_LINK_SPEED_10GB_FULL;
    ASSERT_EQ(varn_setup_kx4_q503em(&hw_), 0);
    EXPECT_EQ(device_->sideband[kx4], (1u << 29) | (1u << 17) | (1u << 31));
    EXPECT_EQ(device_->sideband.count(2u << 28 | 0x404C), 0u);
}

TEST_F(Q503Test, TheTenGigabitCopperPortForcesItsInternalLink) {
    InstallQ503(0x15AD);
    for (const auto& [requested, forced] : {std::pair<uint32_t, uint32_t>{0xA0, 4}, {0x20, 2}}) {
        device_->sideband[0x420C] = 1u << 29;
        (void)varn_setup_mac_link_t_Q503em(&hw_, requested, false);
        EXPECT_EQ(device_->sideband[0x420C] >> 8 & 0x7, forced) << requested;
        EXPECT_EQ(device_->sideband[0x420C] & (1u << 29), 0u);
    }
}

TEST_F(Q503Test, AnSfpSetUpOnAnEmptyCageWritesNothing) {
    InstallQ503(0x15AC);
    hw_.phy.sfp_type = varn_sfp_type_not_present;
    const uint32_t writes = Writes(0x11144);
    const uint32_t starts = device_->i2c.starts;
    EXPECT_EQ(varn_setup_mac_link_sfp_q503em(&hw_, 0x80, false), 0);
    EXPECT_EQ(Writes(0x11144), writes);
    EXPECT_EQ(device_->i2c.starts, starts);
}

TEST_F(Q503Test, DefaultFlowControlBecomesFull) {
    struct Case {
        uint16_t device;
        int32_t (*setup)(varn_hw*);
    };
    for (const Case& c : {Case{0x15AB, varn_setup_fc_Q503em}, Case{0x15C2, varn_setup_fc_backplane_q503em_a},
                          Case{0x15E4, varn_setup_fc_fw_phy}}) {
        InstallQ503(c.device, {}, c.device == 0x15C2 ? 0x500 : 0);
        hw_.fc.requested_mode = varn_fc_default;
        EXPECT_EQ(c.setup(&hw_), 0) << std::hex << c.device;
        EXPECT_EQ(hw_.fc.requested_mode, varn_fc_full) << std::hex << c.device;
    }
    InstallQ503(0x15AB);
    hw_.fc.strict_ieee = true;
    hw_.fc.requested_mode = varn_fc_rx_pause;
    EXPECT_EQ(varn_setup_fc_Q503em(&hw_), VARN_ERR_INVALID_LINK_SETTINGS);
    hw_.fc.strict_ieee = false;
    hw_.fc.requested_mode = varn_fc_tx_pause;
    ASSERT_EQ(varn_setup_fc_Q503em(&hw_), 0);
    EXPECT_EQ(device_->sideband[0x422C] & 0x30000000, 0x20000000u);
    EXPECT_TRUE(hw_.fc.disable_fc_autoneg);
}


// The internal link's SGMII and forced 10 Gb/s set-ups, as the internal PHY's
// sideband registers end up (the restart bit kept so that it shows).
TEST_F(Q503Test, SgmiiAndForcedTenGigabitInternalLinks) {
    constexpr uint32_t kLinkControl = 0x420C;
    constexpr uint32_t kSgmiiControl = 0x42A0;
    constexpr uint32_t kLaneMode = 0x5054;
    using Setup = int32_t (*)(varn_hw*, uint32_t, bool);
    struct Case {
        const char* name;
        Setup setup;
        uint32_t sgmii_before;
        uint32_t link_control;
        uint32_t sgmii_control;
        uint32_t lane_mode;
    };
    const Case cases[] = {
        {"SGMII", varn_setup_sgmii, 0x00000401u, 0x80003203u, 0x00081401u, 0x26000001u},
        {"SGMII with firmware PHY", varn_setup_sgmii_fw, 0x00081401u, 0x80003003u, 0x00000401u, 0x46000001u},
    };
    for (const Case& c : cases) {
        InstallQ503(0x15AA);
        device_->faults.lane_restart_stuck = true;
        device_->sideband[kLinkControl] = 0x20000703u;
        device_->sideband[kSgmiiControl] = c.sgmii_before;
        device_->sideband[kLaneMode] = 0x78000001u;
        EXPECT_EQ(c.setup(&hw_, VARN_LINK_SPEED_1GB_FULL, false), 0) << c.name;
        EXPECT_EQ(device_->sideband[kLinkControl], c.link_control) << c.name;
        EXPECT_EQ(device_->sideband[kSgmiiControl], c.sgmii_control) << c.name;
        EXPECT_EQ(device_->sideband[kLaneMode], c.lane_mode) << c.name;
    }

    InstallQ503(0x15AA);
    device_->sideband[kLinkControl] = 0x2000075Au;
    device_->sideband[0x4010] = 0x00000001u;
    device_->sideband[0x4E00] = 0x00000004u;
    device_->sideband[0x4B00] = 0x00000001u;
    ASSERT_EQ(varn_force_internal_10g_q503em_x(&hw_), 0);
    EXPECT_EQ(device_->sideband[kLinkControl], 0x0000045Au);
    EXPECT_EQ(device_->sideband[0x4010], 0x00000A01u);
    EXPECT_EQ(device_->sideband[0x4E00], 0x00030004u);
    EXPECT_EQ(device_->sideband[0x4B00], 0x00000005u);
    device_->faults.sideband_error = 0x21;
    EXPECT_EQ(varn_force_internal_10g_q503em_x(&hw_), VARN_ERR_PHY);
}

// The Q503EM_a's SFI speed is the lane mode's bits 30:25, then a restart of
// both the link and the lane.
TEST_F(Q503Test, TheQ503EmASfiSpeedIsItsLaneMode) {
    constexpr uint32_t kLaneMode = 0x5054;
    struct Case {
        uint32_t speed;
        int32_t status;
        uint32_t lane_mode;
    };
    const Case cases[] = {
        {VARN_LINK_SPEED_1GB_FULL, 0, 0xA0000005u},
        {VARN_LINK_SPEED_10GB_FULL, 0, 0xB0000005u},
        {VARN_LINK_SPEED_100_FULL, VARN_ERR_LINK_SETUP, 0x7E000005u},
    };
    for (const Case& c : cases) {
        InstallQ503(0x15C2, {}, 0x500);
        device_->faults.lane_restart_stuck = true;
        device_->sideband[kLaneMode] = 0x7E000005u;
        EXPECT_EQ(varn_set_sfi_speed_q503em_a(&hw_, c.speed), c.status) << std::hex << c.speed;
        EXPECT_EQ(device_->sideband[kLaneMode], c.lane_mode) << std::hex << c.speed;
    }
}

// Flow control after autonegotiation on the Q503EM_a: the backplane resolves
// the internal PHY's advertisement against its partner's, the SGMII port the
// firmware PHY's link word against itself; fibre takes the requested mode.
TEST_F(Q503Test, Q503EmAFlowControlAutonegotiation) {
    constexpr uint32_t kLinksUp = 0x70000000u;  // up at 10 Gb/s
    struct Case {
        const char* name;
        uint16_t device;
        uint32_t links;
        uint32_t link_status;  // backplane: sideband 0x4200 (bit 28 done)
        uint32_t fw_word;      // SGMII: the firmware's link word (bit 24 done)
        bool negotiated;
        const char* message;
    };
    const Case cases[] = {
        {"backplane", 0x15C2, kLinksUp, 0x10000000u, 0, true, nullptr},
        {"backplane not done", 0x15C2, kLinksUp, 0, 0, false, "Auto-Negotiation did not complete"},
        {"backplane link down", 0x15C2, 0, 0x10000000u, 0, false, "The link is down"},
        {"SGMII", 0x15E4, kLinksUp, 0, 0x01000000u | 0x200000u | 0x20000000u, true, nullptr},
        {"SGMII not done", 0x15E4, kLinksUp, 0, 0x200000u | 0x20000000u, false, "Auto-Negotiation did not complete"},
    };
    for (const Case& c : cases) {
        InstallQ503(c.device, {}, c.device == 0x15C2 ? 0x500 : 0);
        device_->Set(0x042A4, c.links);
        device_->sideband[0x4200] = c.link_status;
        device_->sideband[0x422C] = 0x10000000u;  // symmetric pause offered
        device_->sideband[0x436C] = 0x00000400u;  // and by the partner
        device_->fw_phy_replies[3] = {c.fw_word, 0, 0, 0};
        hw_.fc.requested_mode = varn_fc_full;
        hw_.fc.current_mode = varn_fc_none;
        hw_.fc.fc_was_autonegged = !c.negotiated;
        const size_t before = c.message != nullptr ? Occurrences(c.message) : 0;
        if (c.device == 0x15C2) {
            varn_fc_autoneg_backplane_q503em_a(&hw_);
        } else {
            varn_fc_autoneg_sgmii_q503em_a(&hw_);
        }
        EXPECT_EQ(hw_.fc.fc_was_autonegged, c.negotiated) << c.name;
        EXPECT_EQ(hw_.fc.current_mode, varn_fc_full) << c.name;
        if (c.message != nullptr) EXPECT_EQ(Occurrences(c.message) - before, 1u) << c.name;
    }
    hw_.fc.fc_was_autonegged = true;
    hw_.fc.requested_mode = varn_fc_tx_pause;
    varn_fc_autoneg_fiber_q503em_a(&hw_);
    EXPECT_FALSE(hw_.fc.fc_was_autonegged);
    EXPECT_EQ(hw_.fc.current_mode, varn_fc_tx_pause);
}


// The external 10GBASE-T PHY of the Q503EM_x copper port, over MDIO.
class ExternalCopperPhyTest : public Q503Test {
protected:
    sim::tengigabit::Clause45Phy& InstallWithPhy(uint16_t device_id = 0x15AD, std::vector<uint16_t> image = {}) {
        InstallQ503(device_id, std::move(image));
        sim::tengigabit::PhyConfig config;
        config.identifier = 0x12345670;
        sim::tengigabit::Clause45Phy& phy = device_->AddPhy(config);
        hw_.phy.addr = 0;
        // What the initialiser installs for an external copper PHY.
        hw_.phy.type = varn_phy_ext_copper;
        hw_.phy.ops.setup_internal_link = varn_setup_internal_phy_t_q503em;
        return phy;
    }
};

// The alarm word chain: 30.0xFC00 bit 0, then 30.0xFC01, then 30.0xCC00 for
// over-temperature (bit 14, or bit 4 with 30.0xC850 = 0x8007: the PHY is
// powered down) and 7.0xFC00 bit 9 / 7.0xCC01 bit 0 for a link change, which
// sets the internal link up again.
TEST_F(ExternalCopperPhyTest, AlarmsAndTheirLinkChange) {
    struct Case {
        const char* name;
        uint16_t fc00, fc01, cc00, c850, an_fc00, an_cc01;
        int32_t status;
        bool change;
    };
    const Case cases[] = {
        {"no alarm", 0x0002, 0x1004, 0x4000, 0x8007, 0x0200, 0x0001, 0, false},
        {"hot", 0x0001, 0x1000, 0x4000, 0x0000, 0x0200, 0x0001, -26, false},
        {"fault 0x8007", 0x0001, 0x0004, 0x0010, 0x8007, 0x0200, 0x0001, -26, false},
        {"other fault", 0x0001, 0x0004, 0x0010, 0x8006, 0x0000, 0x0001, 0, false},
        {"link change", 0x0001, 0x0004, 0x0000, 0x0000, 0x0200, 0x0001, 0, true},
    };
    for (const Case& c : cases) {
        sim::tengigabit::Clause45Phy& phy = InstallWithPhy();
        phy.Set(30, 0xFC00, c.fc00);
        phy.Set(30, 0xFC01, c.fc01);
        phy.Set(30, 0xCC00, c.cc00);
        phy.Set(30, 0xC850, c.c850);
        phy.Set(7, 0xFC00, c.an_fc00);
        phy.Set(7, 0xCC01, c.an_cc01);
        phy.Set(30, 0x0000, 0x0040);
        phy.Set(7, 0x0001, 0x0004);  // the copper link up
        phy.Set(7, 0xC800, 0x0007);  // at 10 Gb/s
        device_->sideband[0x420C] = 0x20000000u;
        bool change = !c.change;
        EXPECT_EQ(varn_get_lasi_ext_t_q503em(&hw_, &change), c.status) << c.name;
        EXPECT_EQ(change, c.change) << c.name;
        EXPECT_EQ(phy.Peek(30, 0x0000), c.status == -26 ? 0x0840 : 0x0040) << c.name << ": low power";
        EXPECT_EQ(varn_handle_lasi_ext_t_q503em(&hw_), c.status) << c.name;
        // A link change forces the internal link to the copper link's 10 Gb/s.
        EXPECT_EQ(device_->sideband[0x420C] & 0x20000700u, c.change ? 0x400u : 0x20000000u) << c.name;
    }
}

// Enabling the alarms sets their mask bits; a PHY reset enables them again.
TEST_F(ExternalCopperPhyTest, AlarmMasksAndTheResetThatSetsThem) {
    sim::tengigabit::Clause45Phy& phy = InstallWithPhy();
    phy.Set(7, 0xD401, 0x0100);
    phy.Set(30, 0xD400, 0x0001);
    phy.Set(30, 0xFF01, 0x0001);
    phy.Set(30, 0xFF00, 0x0002);
    ASSERT_EQ(varn_enable_ext_t_alarms_q503em(&hw_), 0);
    EXPECT_EQ(phy.Peek(7, 0xD401), 0x0101);
    EXPECT_EQ(phy.Peek(30, 0xD400), 0x4011);
    EXPECT_EQ(phy.Peek(30, 0xFF01), 0x1005);
    EXPECT_EQ(phy.Peek(30, 0xFF00), 0x0003);

    phy.Set(30, 0xFF00, 0x0002);
    ASSERT_EQ(varn_reset_phy_t_Q503em(&hw_), 0);
    EXPECT_GT(phy.resets, 0u);
    EXPECT_EQ(phy.Peek(30, 0xFF00), 0x0003) << "the alarms set again after the reset";
}

// The copper link counts only when the MAC's and the PHY's (7.1 bit 2, read
// twice for its latched value) are both up; the internal link follows the
// copper link's speed in 7.0xC800 bits 2:0.
TEST_F(ExternalCopperPhyTest, LinkAndInternalLinkFollowTheCopperPhy) {
    sim::tengigabit::Clause45Phy& phy = InstallWithPhy();
    device_->Set(0x042A4, 0x70000000u);
    for (const uint16_t status : {uint16_t{0x0004}, uint16_t{0x00FB}}) {
        phy.Set(7, 0x0001, status);
        uint32_t speed = 0;
        bool up = status == 0x00FB;
        ASSERT_EQ(varn_check_link_t_Q503em(&hw_, &speed, &up, false), 0);
        EXPECT_EQ(up, status == 0x0004) << std::hex << status;
    }

    struct Case {
        uint16_t link;
        uint16_t speed_word;
        int32_t status;
        uint32_t forced;  // link control bits 10:8 and 29
    };
    const Case cases[] = {
        {0x0004, 0xFFF5, 0, 0x200},
        {0x0004, 0xFFF7, 0, 0x400},
        {0x0004, 0xFFF6, VARN_ERR_INVALID_LINK_SETTINGS, 0x20000700},
        {0x0000, 0xFFF7, 0, 0x20000700},
    };
    for (const Case& c : cases) {
        device_->sideband[0x420C] = 0x20000700u;
        phy.Set(7, 0x0001, c.link);
        phy.Set(7, 0xC800, c.speed_word);
        EXPECT_EQ(varn_setup_internal_phy_t_q503em(&hw_), c.status) << std::hex << c.speed_word;
        EXPECT_EQ(device_->sideband[0x420C] & 0x20000700u, c.forced) << std::hex << c.speed_word;
    }
}

// Before a reset the PHY's 30.0xC479 bit 15 is cleared, only when 1.0xCC02
// shows the PHY came out of its own reset.
TEST_F(ExternalCopperPhyTest, TheStartBeforeResetClearsTheHoldBit) {
    sim::tengigabit::Clause45Phy& phy = InstallWithPhy();
    phy.Set(30, 0xC479, 0x9A5C);
    phy.Set(1, 0xCC02, 0x00F0);
    ASSERT_EQ(varn_start_ext_phy_q503em(&hw_), 0);
    EXPECT_EQ(phy.Peek(30, 0xC479), 0x9A5C);
    phy.Set(1, 0xCC02, 0x00F2);
    ASSERT_EQ(varn_start_ext_phy_q503em(&hw_), 0);
    EXPECT_EQ(phy.Peek(30, 0xC479), 0x1A5C);
}

// Low-power link-up by NVM word 0x38 (bit 3 on, bit 6 no 10 Gb/s, bit 8 not
// on port 1) and 7.0xE820 bit 15 (1 Gb/s): the PHY stays at or is set to the
// low-power speed, or is powered down (30.0 bit 11) when nothing needs it.
TEST_F(ExternalCopperPhyTest, LowPowerLinkUpOrPowerDown) {
    struct Case {
        const char* name;
        uint32_t selection;  // register 0x11158
        uint16_t copper;     // 7.1
        uint16_t word;       // NVM word 0x38
        bool wake;
        uint16_t e820;
        uint16_t c800;
        bool powered_down;
        bool set_up;
    };
    const Case cases[] = {
        {"not for this port", 0xC0, 0x0000, 0x0008, false, 0, 0, false, false},
        {"copper link down", 0x00, 0x0000, 0x0008, true, 0, 0, true, false},
        {"nothing to wake", 0x00, 0x0004, 0x0008, false, 0, 0, true, false},
        {"already at 1 Gb/s", 0x00, 0x0004, 0x0008, true, 0x8000, 0x0004, false, false},
        {"no low-power speed", 0x00, 0x0004, 0x0048, true, 0, 0, true, false},
        {"down to 10 Gb/s", 0x00, 0x0004, 0x0008, true, 0, 0x0002, false, true},
    };
    for (const Case& c : cases) {
        std::vector<uint16_t> image = PatternImage(1024, 0x0600);
        image[0x38] = c.word;
        sim::tengigabit::Clause45Phy& phy = InstallWithPhy(0x15AD, image);
        device_->Set(0x11158, c.selection);
        device_->Set(0x042A4, 0x70000000u);
        phy.Set(7, 0x0001, c.copper);
        phy.Set(7, 0xE820, c.e820);
        phy.Set(7, 0xC800, c.c800);
        phy.Set(30, 0x0000, 0x0040);
        device_->sideband[0x420C] = 1u << 29;
        hw_.mac.ops.setup_link = varn_setup_mac_link_t_Q503em;  // the copper port's, as its PHY set-up installs
        hw_.wol_enabled = c.wake;
        hw_.phy.autoneg_advertised = VARN_LINK_SPEED_1GB_FULL | VARN_LINK_SPEED_10GB_FULL;
        const uint32_t writes = phy.writes;
        EXPECT_EQ(varn_enter_lplu_t_q503em(&hw_), 0) << c.name;
        EXPECT_EQ(phy.Peek(30, 0x0000), c.powered_down ? 0x0840 : 0x0040) << c.name;
        EXPECT_EQ(hw_.phy.autoneg_advertised, VARN_LINK_SPEED_1GB_FULL | VARN_LINK_SPEED_10GB_FULL) << c.name;
        if (!c.powered_down) EXPECT_EQ(phy.writes > writes, c.set_up) << c.name;
        // The MAC's link set-up forces the internal link to the PHY's new
        // speed (10 Gb/s: 4 in bits 8-10, autonegotiation off) and restarts
        // it (bit 31).
        EXPECT_EQ(device_->sideband[0x420C], c.set_up ? (4u << 8 | 1u << 31) : 1u << 29) << c.name;
    }
}

// The backplane PHY types have no register access of their own.
TEST_F(Q503Test, BackplanePhysAnswerNotImplementedForRegisters) {
    InstallQ503(0x15C2, {}, 0x500);
    uint16_t value = 0x3C5A;
    EXPECT_EQ(varn_read_phy_reg_q503em(&hw_, 0x0001, 1, &value), VARN_NOT_IMPLEMENTED);
    EXPECT_EQ(value, 0x3C5A);
    EXPECT_EQ(varn_write_phy_reg_q503em(&hw_, 0x0001, 1, 0x1234), VARN_NOT_IMPLEMENTED);
}

}  // namespace
}  // namespace tengigabit_test
