// The manageability side over the device's scripted firmware: host-interface
// commands, DHCP information, the cookie, pass-through, the flex window and
// firmware loading.
#include <numeric>

#include "gigabit_fixture.h"

namespace gigabit_test {
namespace {

// Host interface control register as the tests read it: bit 0x2 stays set while a command waits
// for its answer, and bit 0x4 tells that the answer carries a valid status.
constexpr uint32_t HICR = 0x8F00;

// Sets up both ends of the host interface at once: the scripted firmware inside device_ and the
// flags in hw_ from which the driver decides whether to use it. Tests start from a state in which
// commands succeed and then spoil one side, so a refusal can be traced either to the driver's own
// flags or to what the device reports.
class ManageTest : public GigabitTest {
protected:
    // The settings follow Install because they belong to the device and hw_ which that call
    // prepares. A test may call this again to start over, and must then repeat its own extra
    // settings, such as memory_base_enabled.
    void InstallManaged(uint16_t device_id = 0x10C9) {
        Install(Config{}, device_id);
        device_->firmware.present = true;
        device_->firmware.mode = 3;
        // Bit 17 is the receive-to-host switch and bit 0 the SMBus one of the pass-through table
        // below. The flex window needs bit 0 too: clearing it makes pelk_flex_write fail.
        device_->firmware.manc = 0x00020001;
        hw_.mac.arc_subsystem_valid = true;
        hw_.mac.asf_firmware_present = true;
        hw_.mac.ops.check_mng_mode = pelk_check_mng_mode_generic;
    }

    // Lets the firmware's answer time pass and looks at the control register.
    uint32_t HicrAfter(uint64_t nanoseconds) {
        machine_->clock.Advance(nanoseconds);
        return device_->Read(HICR, 4);
    }

    // Picks one byte out of the shared RAM at 0x8800, which is peeked in 32-bit words with the
    // lowest address in the low byte. Offset 0x103 reads the word at 0x8900 and shifts it right by
    // 24.
    uint8_t RamByte(uint32_t offset) { return static_cast<uint8_t>(device_->Peek(0x8800 + (offset & ~3u)) >> (8 * (offset & 3))); }
};

// Builds a 16-byte cookie with the signature in bytes 0 to 3, the status in byte 4 and a checksum
// in the last byte. The signature needs at least four characters, since four are copied without
// looking for its end.
std::array<uint8_t, 16> Cookie(const char* signature, uint8_t status) {
    std::array<uint8_t, 16> cookie{};
    std::memcpy(cookie.data(), signature, 4);
    cookie[4] = status;
    cookie[6] = 0x23;
    cookie[7] = 0x01;
    // The sum leaves out the checksum byte itself. "MRMX" with status 0 adds up to 0x168, so this
    // byte becomes 0x98 and the whole cookie sums to zero modulo 256.
    cookie[15] = static_cast<uint8_t>(0 - std::accumulate(cookie.begin(), cookie.end() - 1, 0u));
    return cookie;
}

// Mode goes back to 3 before the firmware is taken away, so the last check can fail on presence
// alone.
TEST_F(ManageTest, ManageabilityModeIsFirmwareModeThree) {
    InstallManaged();
    EXPECT_TRUE(pelk_check_mng_mode(&hw_));
    device_->firmware.mode = 2;
    EXPECT_FALSE(pelk_check_mng_mode(&hw_));
    device_->firmware.mode = 3;
    device_->firmware.present = false;
    EXPECT_FALSE(pelk_check_mng_mode(&hw_));
}

TEST_F(ManageTest, HostInterfaceCommandGetsTheFirmwaresAnswer) {
    InstallManaged();
    // The script gets the block by reference: what it writes there travels back to the caller, and
    // its return value decides whether the status is marked valid. Command 0x31 is accepted,
    // anything else refused.
    device_->firmware.on_command = [](std::vector<uint8_t>& block) {
        block[8] = 0x5A;  // the answer
        return block[0] == 0x31;
    };
    // Eight header bytes, of which byte 6 announces four data bytes, then the data itself: 12
    // bytes, a whole number of 32-bit words as the call requires.
    uint8_t bytes[12] = {0x31, 0, 0, 0, 0, 0, 4, 0, 1, 2, 3, 4};
    uint32_t buffer[3];
    std::memcpy(buffer, bytes, sizeof(bytes));
    ASSERT_EQ(pelk_host_interface_command(&hw_, buffer, sizeof(buffer)), 0);
    EXPECT_EQ(buffer[2] & 0xFF, 0x5Au);
    ASSERT_EQ(device_->firmware.commands.size(), 1u);
    // The recorded block still has 1 in byte 8, so the firmware noted it down before the script
    // put its answer there.
    EXPECT_EQ(device_->firmware.commands[0], std::vector<uint8_t>(bytes, bytes + 12));

    bytes[0] = 0x32;  // a command the firmware refuses
    // The first call overwrote the buffer with the answer, so the command is copied in afresh.
    std::memcpy(buffer, bytes, sizeof(bytes));
    EXPECT_EQ(pelk_host_interface_command(&hw_, buffer, sizeof(buffer)), -11);
    EXPECT_TRUE(Logged("pelk_host_interface_command: Command has failed with no status valid.\n"));

    device_->firmware.never_answers = true;
    const uint64_t start = Now();
    // Silence gives the same code as a refusal; what differs is the wait, at least 500 ms on the
    // simulated clock.
    EXPECT_EQ(pelk_host_interface_command(&hw_, buffer, sizeof(buffer)), -11);
    EXPECT_GE(Now() - start, 500'000'000u);
}

// Without a script the firmware serves the null command, the DHCP
// information and the self test, each with its own answer; a block whose
// bytes do not sum to zero, or a command it does not serve, gets no status.
TEST_F(ManageTest, TheFirmwareAnswersTheCommandsItServesAndRefusesTheRest) {
    InstallManaged();
    // Sends a 16-byte block and returns the result together with the block as the call left it.
    // The checksum is a parameter so that a caller can pass one that does not fit the data.
    auto send = [&](uint8_t command, uint8_t checksum, uint8_t data) {
        uint32_t block[4] = {};
        auto* bytes = reinterpret_cast<uint8_t*>(block);
        bytes[0] = command;
        bytes[3] = checksum;
        bytes[6] = 8;  // eight data bytes follow the header
        bytes[8] = data;
        bytes[12] = 0xC3;
        const int32_t result = pelk_host_interface_command(&hw_, block, sizeof(block));
        return std::make_pair(result, std::vector<uint8_t>(bytes, bytes + 16));
    };
    // Subtracts the nonzero bytes that send puts in the block: command, length 8, data and the
    // fixed 0xC3. For command 0x00 with data 0x5A they add up to 0x125, which gives 0xDB.
    auto balanced = [](uint8_t command, uint8_t data) { return static_cast<uint8_t>(0 - command - 8 - data - 0xC3); };

    // The null command is acknowledged: a header of its own, without data.
    auto [result, answer] = send(0x00, balanced(0x00, 0x5A), 0x5A);
    ASSERT_EQ(result, 0);
    EXPECT_EQ(std::vector<uint8_t>(answer.begin(), answer.begin() + 8), std::vector<uint8_t>(8, 0));

    // The high half is given a pattern because the self test replaces just the low 16 bits; 0xABCD
    // must survive next to the result 0x0119.
    device_->Poke(0x5B6C, 0xABCD0000);
    ASSERT_EQ(send(0x42, balanced(0x42, 0x01), 0x01).first, 0);
    EXPECT_EQ(device_->Peek(0x5B6C), 0xABCD0119u) << "the self test reports its result";

    EXPECT_EQ(send(0x00, balanced(0x00, 0x5A), 0x5B).first, -11);  // the sum is one off
    EXPECT_EQ(send(0x31, balanced(0x31, 0x5A), 0x5A).first, -11);  // not a command it serves
    // With another result prepared, a self test that ran in spite of its bad checksum would leave
    // 0x0200 in the register.
    device_->firmware.self_test_result = 0x0200;
    EXPECT_EQ(send(0x42, 0, 0x01).first, -11);
    EXPECT_EQ(device_->Peek(0x5B6C), 0xABCD0119u) << "a refused self test does not run";
    // Refused blocks are recorded as well: two answered commands and three refused ones.
    EXPECT_EQ(device_->firmware.commands.size(), 5u);
}

// Without the ARC subsystem or the firmware the call returns 0 and does nothing, while a bad
// length or a disabled interface is an error. Each flag is restored before the next one is
// cleared, so one cause is tested at a time.
TEST_F(ManageTest, HostInterfaceCommandRefusals) {
    InstallManaged();
    uint32_t buffer[450] = {};
    // Logging starts before the first call, so the empty list further down proves that neither of
    // the two early returns touched a register.
    device_->log_accesses = true;
    hw_.mac.arc_subsystem_valid = false;
    EXPECT_EQ(pelk_host_interface_command(&hw_, buffer, 16), 0);
    EXPECT_TRUE(Logged("pelk_host_interface_command: Hardware doesn't support host interface command.\n"));
    hw_.mac.arc_subsystem_valid = true;
    hw_.mac.asf_firmware_present = false;
    EXPECT_EQ(pelk_host_interface_command(&hw_, buffer, 16), 0);
    EXPECT_TRUE(Logged("pelk_host_interface_command: Firmware is not present.\n"));
    EXPECT_TRUE(device_->accesses.empty());

    hw_.mac.asf_firmware_present = true;
    // Nothing to send, not a whole number of words, and too long. The buffer has 1800 bytes, so
    // 1796 is refused for the interface's limit and not for the buffer's.
    for (const uint32_t length : {0u, 6u, 1796u}) EXPECT_EQ(pelk_host_interface_command(&hw_, buffer, length), -11);
    EXPECT_TRUE(Logged("pelk_host_interface_command: Buffer length failure.\n"));
    EXPECT_TRUE(device_->firmware.commands.empty());

    device_->firmware.host_interface_enabled = false;
    EXPECT_EQ(pelk_host_interface_command(&hw_, buffer, 16), -11);
    EXPECT_TRUE(Logged("pelk_host_interface_command: PELK_HOST_EN bit disabled.\n"));
}

TEST_F(ManageTest, DhcpInformationGoesBehindAChecksummedHeader) {
    InstallManaged();
    const uint8_t data[10] = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80, 0x90, 0xA0};
    // Data starts at 0x8808, behind the eight header bytes, so its last two bytes land in this
    // word. Filling it with ones first shows that the padding is really written.
    device_->Poke(0x8810, 0xFFFFFFFF);
    ASSERT_EQ(pelk_mng_write_dhcp_info(&hw_, data, sizeof(data)), 0);
    EXPECT_EQ(device_->Peek(0x8810), 0x0000A090u);  // the tail padded with zero bytes
    // The write returns without waiting for the firmware, so the clock has to move before the
    // answer can be seen.
    EXPECT_EQ(HicrAfter(10'000'000) & 0x6, 0x4u);  // answered, status valid

    ASSERT_EQ(device_->firmware.commands.size(), 1u);
    const std::vector<uint8_t>& block = device_->firmware.commands[0];
    // Eight header bytes plus ten data bytes: the padding of the last word is not counted in the
    // length.
    ASSERT_EQ(block.size(), 18u);
    EXPECT_EQ(block[0], 0x40);
    EXPECT_EQ(block[6] | (block[7] << 8), 10);
    EXPECT_EQ(std::vector<uint8_t>(block.begin() + 8, block.end()), std::vector<uint8_t>(data, data + 10));
    EXPECT_EQ(std::accumulate(block.begin(), block.end(), 0u) & 0xFF, 0u);
    EXPECT_EQ(device_->firmware.dhcp_info, std::vector<uint8_t>(data, data + 10));

    // A command still pending blocks the next one.
    device_->firmware.never_answers = true;
    // This one still succeeds, since it finds the interface free and does not wait; it is the next
    // call that meets the pending command.
    ASSERT_EQ(pelk_mng_write_dhcp_info(&hw_, data, sizeof(data)), 0);
    EXPECT_EQ(pelk_mng_write_dhcp_info(&hw_, data, sizeof(data)), -11);
    EXPECT_TRUE(Logged("pelk_mng_enable_host_if_generic: Previous command timeout failed .\n"));
    EXPECT_EQ(pelk_mng_enable_host_if(&hw_), -11) << "the same check on its own";
    hw_.mac.arc_subsystem_valid = false;
    EXPECT_EQ(pelk_mng_write_dhcp_info(&hw_, data, sizeof(data)), -11);
    EXPECT_TRUE(Logged("pelk_mng_enable_host_if_generic: ARC subsystem not valid.\n"));
}

TEST_F(ManageTest, HostInterfaceWriteMergesAnUnalignedStartAndSumsTheBytes) {
    InstallManaged();
    // Offset 9 is the second byte of this word, so its low byte 0xDD has to be kept while 1, 2 and
    // 3 fill the rest. The remaining 4 and 5 go to the next word, padded with zeros, and the sum
    // grows from 0xF0 by 15 to 0xFF.
    device_->Poke(0x8808, 0xAABBCCDD);
    const uint8_t data[5] = {1, 2, 3, 4, 5};
    uint8_t sum = 0xF0;
    ASSERT_EQ(pelk_mng_host_if_write(&hw_, data, 5, 9, &sum), 0);
    EXPECT_EQ(device_->Peek(0x8808), 0x030201DDu);
    EXPECT_EQ(device_->Peek(0x880C), 0x00000504u);
    EXPECT_EQ(sum, 0xFF);

    // Both ends of the length range at offset 8: zero and 1777 bytes are refused, 1776 is the
    // longest accepted.
    std::vector<uint8_t> big(1777, 0);
    EXPECT_EQ(pelk_mng_host_if_write(&hw_, big.data(), 0, 8, &sum), -4);
    EXPECT_EQ(pelk_mng_host_if_write(&hw_, big.data(), 1777, 8, &sum), -4);
    EXPECT_EQ(pelk_mng_host_if_write(&hw_, big.data(), 1776, 8, &sum), 0);

    // The header goes last, its checksum byte turned from the data's running
    // sum (0x9C) into the value that makes header and data sum to zero.
    pelk_host_command_header header = {0x40, 0x9C, 0, 0, 0x000A};
    ASSERT_EQ(pelk_mng_write_cmd_header(&hw_, &header), 0);
    // 0x40 + 0x9C + 0x0A is 0xE6, and 0x100 - 0xE6 is 0x1A. The caller's header is changed too,
    // not just the device's copy.
    EXPECT_EQ(header.checksum, 0x1A);
    EXPECT_EQ(device_->Peek(0x8800), 0x00001A40u);
    EXPECT_EQ(device_->Peek(0x8804), 0x000A0000u);
}

TEST_F(ManageTest, ChecksumMakesTheBytesSumToZero) {
    const uint8_t bytes[3] = {0x01, 0x02, 0x03};
    EXPECT_EQ(pelk_calculate_checksum(bytes, 3), 0xFA);
    EXPECT_EQ(pelk_calculate_checksum(bytes, 0), 0x00);
    EXPECT_EQ(pelk_calculate_checksum(nullptr, 3), 0x00);
    // The sum 0x101 is cut to its low byte 0x01 before it is negated, which gives 0xFF.
    const uint8_t wraps[2] = {0xFF, 0x02};
    EXPECT_EQ(pelk_calculate_checksum(wraps, 2), 0xFF);
}

// Outside manageability mode, or with the host interface off, filtering is off whatever the cookie
// says. Otherwise a cookie that fails its signature or checksum turns filtering on, and a good one
// leaves the choice to bit 0 of its status.
TEST_F(ManageTest, TransmitFilteringFollowsTheFirmwaresCookie) {
    struct Case {
        const char* what;
        uint32_t mode;
        bool host_interface;
        std::array<uint8_t, 16> cookie;
        bool filtering;
    };
    std::array<uint8_t, 16> bad_checksum = Cookie("MRMX", 0);
    bad_checksum[15] ^= 1;
    const Case cases[] = {
        {"valid cookie, firmware does not parse", 3, true, Cookie("MRMX", 0), false},
        {"valid cookie, firmware parses", 3, true, Cookie("MRMX", 1), true},
        {"zero cookie: checksum fine, signature wrong", 3, true, std::array<uint8_t, 16>{}, true},
        {"bad checksum", 3, true, bad_checksum, true},
        {"other signature", 3, true, Cookie("XMRM", 0), true},
        {"not in manageability mode", 2, true, Cookie("MRMX", 1), false},
        {"host interface off", 3, false, Cookie("MRMX", 1), false},
    };
    for (const Case& c : cases) {
        // A fresh setup per case keeps the tx_pkt_filtering flag of one case from standing in for
        // the next one's result.
        InstallManaged();
        device_->firmware.mode = c.mode;
        device_->firmware.host_interface_enabled = c.host_interface;
        device_->firmware.dhcp_cookie = c.cookie;
        EXPECT_EQ(pelk_enable_tx_pkt_filtering(&hw_), c.filtering) << c.what;
        EXPECT_EQ(hw_.mac.tx_pkt_filtering, c.filtering) << c.what;
    }
    // The structure keeps a copy of the cookie, its checksum byte taken out.
    InstallManaged();
    std::array<uint8_t, 16> cookie = Cookie("MRMX", 1);
    device_->firmware.dhcp_cookie = cookie;
    ASSERT_TRUE(pelk_enable_tx_pkt_filtering(&hw_));
    cookie[15] = 0;
    EXPECT_EQ(std::memcmp(&hw_.dhcp_cookie, cookie.data(), 16), 0);
}

// Receive to host has to be on first. After that one of three sources decides: the firmware mode
// register (mode 2 and no veto in factps), NVM word 0x0F on device 0x10D3, or the SMBus bit set
// with the ASF bit clear.
TEST_F(ManageTest, PassThroughDependsOnTheFirmwareAndTheType) {
    struct Case {
        const char* what;
        uint16_t device_id;
        // True lets the firmware's mode decide; false falls back to the NVM word or the SMBus and
        // ASF bits, depending on the device.
        bool has_fw_mode_reg;
        uint32_t manc;
        uint32_t mode;
        uint32_t factps;
        uint16_t word_0f;
        bool expected;
    };
    const Case cases[] = {
        {"firmware mode pass-through", 0x10C9, true, 0x00020000, 2, 0, 0, true},
        {"function vetoed", 0x10C9, true, 0x00020000, 2, 0x20000000, 0, false},
        {"other firmware mode", 0x10C9, true, 0x00020000, 3, 0, 0, false},
        {"receive to host off", 0x10C9, true, 0x00000000, 2, 0, 0, false},
        {"NVM says pass-through", 0x10D3, false, 0x00020000, 0, 0, 0x4000, true},
        {"NVM says something else", 0x10D3, false, 0x00020000, 0, 0, 0x2000, false},
        {"SMBus without ASF", 0x10C9, false, 0x00020001, 0, 0, 0, true},
        {"SMBus with ASF", 0x10C9, false, 0x00020003, 0, 0, 0, false},
    };
    for (const Case& c : cases) {
        std::vector<uint16_t> image(0x40, 0);
        image[0x0F] = c.word_0f;
        Config config;
        config.nvm_image = image;
        Install(config, c.device_id);
        UseEerd(0x40);
        device_->firmware.present = true;
        device_->firmware.mode = c.mode;
        device_->firmware.manc = c.manc;
        device_->firmware.factps = c.factps;
        hw_.mac.asf_firmware_present = true;
        hw_.mac.has_fw_mode_reg = c.has_fw_mode_reg;
        EXPECT_EQ(pelk_enable_mng_pass_thru(&hw_), c.expected) << c.what;
    }
    hw_.mac.asf_firmware_present = false;
    EXPECT_FALSE(pelk_enable_mng_pass_thru(&hw_));
}

TEST_F(ManageTest, FlexWindowIsReachedByteByByte) {
    InstallManaged();
    const uint8_t data[3] = {0xA1, 0xB2, 0xC3};
    // The start is unaligned on purpose: bytes 0x101 to 0x103 share a word with 0x100, which must
    // keep its zero.
    ASSERT_EQ(pelk_flex_write(&hw_, 0x101, data, 3), 0);
    EXPECT_EQ(RamByte(0x100), 0x00);
    EXPECT_EQ(RamByte(0x101), 0xA1);
    EXPECT_EQ(RamByte(0x103), 0xC3);
    uint8_t back[3] = {};
    ASSERT_EQ(pelk_flex_read(&hw_, 0x101, back, 3), 0);
    EXPECT_EQ(std::memcmp(back, data, 3), 0);

    // Two bytes from 2047 would end at 2049, one past the 2048-byte window.
    EXPECT_EQ(pelk_flex_write(&hw_, 2047, data, 2), -4);
    EXPECT_EQ(pelk_flex_read(&hw_, 0, back, 0), -4);
    device_->faults.flex_busy_forever = true;
    EXPECT_EQ(pelk_flex_write(&hw_, 0, data, 1), -11);
    EXPECT_EQ(pelk_flex_read(&hw_, 0, back, 1), -11);
    device_->faults.flex_busy_forever = false;
    device_->firmware.manc = 0x00020000;
    EXPECT_EQ(pelk_flex_write(&hw_, 0, data, 1), -11);
    hw_.mac.arc_subsystem_valid = false;
    EXPECT_EQ(pelk_flex_read(&hw_, 0, back, 1), -11);
    EXPECT_TRUE(Logged("pelk_flex_read: Flex Manageability registers and ARC subsystem not enabled.\n"));
    hw_.mac.asf_firmware_present = false;
    // Without firmware the write answers -5 although the MANC bit that gave -11 above is still
    // clear, so presence is checked first. The read reports -11 here as well.
    EXPECT_EQ(pelk_flex_write(&hw_, 0, data, 1), -5);
    EXPECT_EQ(pelk_flex_read(&hw_, 0, back, 1), -11);
}

// Adds a device that can load firmware and a 65536-byte image, the largest size accepted. The
// window for loading has to be enabled separately through memory_base_enabled.
class FirmwareLoadTest : public ManageTest {
protected:
    void SetUp() override {
        ManageTest::SetUp();
        InstallManaged(0x1533);
        device_->firmware.mode = 1;
        device_->firmware.memory_base_enabled = true;
        image_.resize(65536 / 4);
        // The odd multiplier gives each index a different 32-bit word, so a page or word that is
        // lost, repeated or swapped shows up in the comparison.
        for (size_t i = 0; i < image_.size(); ++i) image_[i] = static_cast<uint32_t>(i * 2654435761u);
    }
    std::vector<uint32_t> image_;
};

TEST_F(FirmwareLoadTest, WholeImageGoesThroughThePagedWindow) {
    ASSERT_EQ(pelk_load_firmware(&hw_, image_.data(), 65536), 0);
    EXPECT_EQ(device_->firmware.loaded_image, image_);
    EXPECT_EQ(device_->firmware.mode, 1u);  // the new firmware runs
    EXPECT_EQ(device_->Read(HICR, 4) & 0x2, 0u);
}

TEST_F(FirmwareLoadTest, RefusesTypesAndSizesItCannotLoad) {
    // One word too long, not a whole number of words, and empty. image_ ends at 65536 bytes, so
    // the first call relies on the length being refused before the data is read.
    EXPECT_EQ(pelk_load_firmware(&hw_, image_.data(), 65540), -16);
    EXPECT_EQ(pelk_load_firmware(&hw_, image_.data(), 6), -16);
    EXPECT_EQ(pelk_load_firmware(&hw_, image_.data(), 0), -16);
    EXPECT_TRUE(Logged("pelk_load_firmware: Buffer length failure.\n"));
    device_->firmware.memory_base_enabled = false;
    EXPECT_EQ(pelk_load_firmware(&hw_, image_.data(), 1024), -3);
    EXPECT_TRUE(Logged("pelk_load_firmware: PELK_HICR_MEMORY_BASE_EN bit disabled.\n"));
    // memory_base_enabled is still false here, yet the message names the host interface: that bit
    // is looked at first.
    device_->firmware.host_interface_enabled = false;
    EXPECT_EQ(pelk_load_firmware(&hw_, image_.data(), 1024), -3);
    EXPECT_TRUE(Logged("pelk_load_firmware: PELK_HOST_EN bit disabled.\n"));
    EXPECT_TRUE(device_->firmware.loaded_image.empty());

    InstallManaged(0x1521);
    EXPECT_EQ(pelk_load_firmware(&hw_, image_.data(), 1024), -3);
    EXPECT_TRUE(Logged("pelk_load_firmware: Hardware doesn't support loading FW by the driver\n"));
}

// Two separate stages can time out with the same code, the reset of the old firmware and the start
// of the new one; the log message tells them apart.
TEST_F(FirmwareLoadTest, FirmwareThatDoesNotComeBackIsReported) {
    device_->firmware.reset_never_completes = true;
    EXPECT_EQ(pelk_load_firmware(&hw_, image_.data(), 4096), -11);
    EXPECT_TRUE(Logged("pelk_load_firmware: FW reset failed.\n"));

    InstallManaged(0x1533);
    // InstallManaged does not set this, and without it the load would stop with -3 before reaching
    // the start of the image.
    device_->firmware.memory_base_enabled = true;
    device_->firmware.new_image_never_starts = true;
    EXPECT_EQ(pelk_load_firmware(&hw_, image_.data(), 4096), -11);
    EXPECT_TRUE(Logged("pelk_load_firmware: New FW did not start within timeout period.\n"));
    EXPECT_TRUE(device_->firmware.loaded_image.empty());
}

}  // namespace
}  // namespace gigabit_test
