// The firmware host interface over the model's stand-in firmware, and the
// bypass controller behind the extended pins.
#include <array>
#include <cstring>

#include "tengigabit_fixture.h"

namespace tengigabit_test {
namespace host_interface_cases {

using sim::tengigabit::BypassPins;
using sim::tengigabit::HostInterfaceFault;

// Accesses() counts each offset from here up, which takes in the control register at 0x15F00 as
// well as the command memory.
constexpr uint32_t kHostMemory = 0x15800;
constexpr uint32_t kHostControl = 0x15F00;

// The tests install their own device, because several of them need more than one configuration. A
// new install starts the access counters again, so the counts checked after it belong to that
// device alone.
class HostInterfaceTest : public TengigabitTest {
protected:
    // With enabled false the model leaves the host interface off, so varn_hic_unlocked finds the
    // enable bit clear and gives up before it sends anything.
    void InstallFirmware(bool enabled = true) {
        Config config;
        config.host_interface = enabled;
        InstallGeneric(0x1563, config);
    }

    // Sums reads and writes over the whole host-interface range. A result of zero shows that a
    // call was refused before it touched the hardware.
    uint32_t Accesses() {
        uint32_t count = 0;
        for (const auto& [offset, n] : device_->counters.reads) count += offset >= kHostMemory ? n : 0;
        for (const auto& [offset, n] : device_->counters.writes) count += offset >= kHostMemory ? n : 0;
        return count;
    }
};

TEST_F(HostInterfaceTest, ChecksumMakesTheByteSumZero) {
    // 0xDD + 0x05 is 0xE2, and 0x100 - 0xE2 gives 0x1E. Adding that byte brings the 8-bit sum back
    // to zero.
    const uint8_t bytes[] = {0xDD, 0x05, 0x00, 0x00};
    EXPECT_EQ(varn_calculate_checksum(bytes, 4), 0x1E);
    // A null buffer gives 0 and is not dereferenced, whatever the length says.
    EXPECT_EQ(varn_calculate_checksum(nullptr, 4), 0);
}

TEST_F(HostInterfaceTest, LengthsRefusedBeforeAnyRegister) {
    InstallFirmware();
    // 450 words are 1800 bytes, so even the refused length of 1793 lies inside the buffer.
    uint32_t block[450] = {};
    for (uint32_t length : {0u, 1793u}) {
        EXPECT_EQ(varn_hic_unlocked(&hw_, block, length, 10), VARN_ERR_HOST_INTERFACE_COMMAND);
        EXPECT_EQ(varn_host_interface_command(&hw_, block, length, 10, true), VARN_ERR_HOST_INTERFACE_COMMAND);
    }
    EXPECT_EQ(Accesses(), 0u);
    // The locking entry point checks the length before it asks for the semaphore, so a refused
    // call has nothing to release.
    EXPECT_EQ(device_->counters.swfw_taken, 0u);
    EXPECT_TRUE(Logged("varn_hic_unlocked: Buffer length failure buffersize=1793.\n"));

    // Six bytes pass the length check and fail alignment after the enable check.
    EXPECT_EQ(varn_hic_unlocked(&hw_, block, 6, 10), VARN_ERR_INVALID_ARGUMENT);
    // The single control read is the enable check. Alignment is refused after it and before the
    // first word goes into command memory.
    EXPECT_EQ(Reads(kHostControl), 1u);
    EXPECT_EQ(Writes(kHostMemory), 0u);
    // Bit 0x200 of 0x15F0C is expected to be set although the command was refused, so that write
    // comes ahead of the alignment check.
    EXPECT_EQ(device_->Peek(0x15F0C) & 0x200, 0x200u);
}

TEST_F(HostInterfaceTest, FirmwareFaults) {
    InstallFirmware(false);
    uint32_t block[3] = {0x000000DD};
    EXPECT_EQ(varn_hic_unlocked(&hw_, block, 4, 10), VARN_ERR_HOST_INTERFACE_COMMAND);
    EXPECT_TRUE(Logged("varn_hic_unlocked: VARN_HOST_EN bit disabled.\n"));

    // A fresh, enabled device replaces the disabled one. The fault is set after the install
    // because it belongs to the device object.
    InstallFirmware();
    device_->faults.host_interface = HostInterfaceFault::kNeverDone;
    const uint64_t start = Now();
    EXPECT_EQ(varn_hic_unlocked(&hw_, block, 4, 20), VARN_ERR_HOST_INTERFACE_COMMAND);
    // The time-out argument is in milliseconds and Now() counts nanoseconds: 20 becomes
    // 20'000'000.
    EXPECT_GE(Now() - start, 20'000'000u);
    EXPECT_TRUE(Logged("varn_hic_unlocked: Command has failed with no status valid.\n\n"));
    // The command that restarts the firmware is never waited for.
    block[0] = 0x38;
    // kNeverDone is still in force here, so a result of 0 can only come from skipping the wait for
    // completion.
    EXPECT_EQ(varn_hic_unlocked(&hw_, block, 4, 5), 0);

    InstallFirmware();
    // Here the fault is a missing status, not a command that stays pending. The caller gets the
    // same error for both.
    device_->faults.host_interface = HostInterfaceFault::kNoStatus;
    block[0] = 0xDD;
    EXPECT_EQ(varn_hic_unlocked(&hw_, block, 4, 20), VARN_ERR_HOST_INTERFACE_COMMAND);
}

TEST_F(HostInterfaceTest, TimeOutZeroChecksOnlyStatusValid) {
    // Firmware that has not finished yet: no status, no wait.
    InstallFirmware();
    uint32_t block[1] = {0x000000DD};
    const uint64_t start = Now();
    EXPECT_EQ(varn_hic_unlocked(&hw_, block, 4, 0), VARN_ERR_HOST_INTERFACE_COMMAND);
    // One read is the enable check and the other a single look after the command is started. With
    // no time-out there is no polling loop to add more.
    EXPECT_EQ(Reads(kHostControl), 2u);
    EXPECT_LT(Now() - start, 1'000'000u);

    // Firmware that answers at once.
    Config config;
    // With no processing delay the status is already valid at the first look, so a time-out of
    // zero can succeed.
    config.host_interface_ns = 0;
    InstallGeneric(0x1563, config);
    EXPECT_EQ(varn_hic_unlocked(&hw_, block, 4, 0), 0);
    EXPECT_EQ(Reads(kHostControl), 2u);
}

TEST_F(HostInterfaceTest, RepliesAreCopiedWithinTheBlock) {
    InstallFirmware();
    // A flash-read reply: 12-byte header, 1024 data bytes (length 0x400: bits
    // 10:8 in byte 2 bits 7:5).
    // A checksum byte with bit 0 set must not reach the length.
    std::vector<uint32_t> reply = {0x01000000 | (0x1 | 0x4u << 5) << 16 | 0x00 << 8 | 0x30, 0x11111111, 0x22222222};
    // Each word carries its own index, so a shifted or cut copy shows up. With the three words
    // before them these make 259 words, exactly the size of the block below.
    for (uint32_t i = 0; i < 256; ++i) reply.push_back(0xA5000000u | i);
    device_->host_replies[0x31] = reply;
    std::vector<uint32_t> block(3 + 256, 0);
    // The request has code 0x31 in byte 0 and length 8 in byte 1. The block is sized for the
    // reply, which overwrites the request in place.
    block[0] = 0x31 | 8 << 8;
    ASSERT_EQ(varn_host_interface_command(&hw_, block.data(), static_cast<uint32_t>(block.size() * 4), 100, true), 0);
    EXPECT_EQ(block[1], 0x11111111u);
    EXPECT_EQ(block[3], 0xA5000000u);
    EXPECT_EQ(block[258], 0xA50000FFu);  // the last word of the chunk arrives
    // Bit 0x400 is the semaphore bit for this interface, and it must be free again once the reply
    // has been copied.
    EXPECT_EQ(device_->sw_fw_sync() & 0x400u, 0u);
    // The request is checked in the model's own record, because block[0] now holds the reply
    // header.
    EXPECT_EQ(device_->host_commands.back()[0], 0x31u | 8 << 8);

    // A reply longer than the block keeps its header and fails.
    device_->host_replies[0x20] = {0x0001 << 16 | 16 << 8 | 0x20, 1, 2, 3, 4};
    // The reply announces 16 data bytes after its 4-byte header, 20 in all, against the 12 bytes
    // here. The 0xEEEEEEEE filler shows that no data word was copied before the refusal.
    uint32_t small[3] = {0x20, 0xEEEEEEEE, 0xEEEEEEEE};
    EXPECT_EQ(varn_host_interface_command(&hw_, small, sizeof(small), 100, true), VARN_ERR_HOST_INTERFACE_COMMAND);
    EXPECT_EQ(small[0], (0x0001u << 16 | 16 << 8 | 0x20));
    EXPECT_EQ(small[1], 0xEEEEEEEEu);
    EXPECT_TRUE(Logged("varn_host_interface_command: Buffer not large enough for reply message.\n"));

    // A short reply: only what it holds is copied.
    device_->host_replies[0x21] = {0x0001 << 16 | 4 << 8 | 0x21, 0x12345678};
    // The header announces 4 data bytes, so one word follows it and the third word must keep its
    // filler.
    uint32_t three[3] = {0x21, 0, 0xEEEEEEEE};
    ASSERT_EQ(varn_host_interface_command(&hw_, three, sizeof(three), 100, true), 0);
    EXPECT_EQ(three[1], 0x12345678u);
    EXPECT_EQ(three[2], 0xEEEEEEEEu);
    uint8_t status = 0;
    // The status is taken from the last reply still held by the device: 0x0001 << 16 in its header
    // gives 1, which counts as success.
    EXPECT_EQ(varn_get_hi_status(&hw_, &status), 0);
    EXPECT_EQ(status, 1);
}

// When the semaphore cannot be taken, the caller sees the semaphore's own error, not the general
// command error, and nothing is written to command memory.
TEST_F(HostInterfaceTest, SemaphoreRefusedIsReturned) {
    InstallFirmware();
    device_->faults.smbi_never_free = true;
    uint32_t block[1] = {0xDD};
    EXPECT_EQ(varn_host_interface_command(&hw_, block, 4, 10, false), VARN_ERR_SWFW_SYNC);
    EXPECT_EQ(Writes(kHostMemory), 0u);
}

TEST_F(HostInterfaceTest, DriverVersion) {
    InstallFirmware();
    // The function number goes into the command as the port, which is why byte 4 below is expected
    // to be 1.
    hw_.bus.func = 1;
    ASSERT_EQ(varn_set_fw_drv_ver_generic(&hw_, 4, 3, 2, 1, 0, nullptr), 0);
    ASSERT_EQ(device_->host_commands.size(), 1u);
    // This refers to an element of host_commands, so its bytes are copied out before the next
    // command is recorded.
    const std::vector<uint32_t>& sent = device_->host_commands[0];
    uint8_t bytes[12] = {};
    // The minimum keeps the copy inside both the recorded command and the 12-byte array. Comparing
    // bytes this way relies on a little-endian host, where the low byte of a word comes first.
    std::memcpy(bytes, sent.data(), std::min<size_t>(sent.size() * 4, 12));
    const uint8_t expected[12] = {0xDD, 5, 0, 0, 1, 1, 2, 3, 4, 0, 0, 0};
    for (int i = 0; i < 12; ++i) {
        // Byte 3 is the checksum. The sum below covers it, so it is left out of the comparison.
        if (i != 3) {
            EXPECT_EQ(bytes[i], expected[i]) << i;
        }
    }
    uint8_t sum = 0;
    // Nine bytes are summed: four of header and five of data. Without the checksum they add up to
    // 0xED, so byte 3 has to be 0x13; the padding after them does not count.
    for (int i = 0; i < 9; ++i) sum = static_cast<uint8_t>(sum + bytes[i]);
    EXPECT_EQ(sum, 0);

    // A status other than 1: sent once, refused.
    device_->host_replies[0xDD] = {0x0002 << 16 | 0xDD};
    EXPECT_EQ(varn_set_fw_drv_ver_generic(&hw_, 4, 3, 2, 1, 0, nullptr), VARN_ERR_HOST_INTERFACE_COMMAND);
    EXPECT_EQ(device_->host_commands.size(), 2u);
    // A null status pointer is accepted. The result still tells the caller that the status was not
    // 1.
    EXPECT_EQ(varn_get_hi_status(&hw_, nullptr), VARN_ERR_HOST_INTERFACE_COMMAND);
    EXPECT_TRUE(Logged("varn_get_hi_status: Host interface error=2.\n"));

    // No answer: four attempts.
    device_->faults.host_interface = HostInterfaceFault::kNeverDone;
    EXPECT_EQ(varn_set_fw_drv_ver_generic(&hw_, 4, 3, 2, 1, 0, nullptr), VARN_ERR_HOST_INTERFACE_COMMAND);
    EXPECT_EQ(device_->host_commands.size(), 3u);  // the pending command blocks the others
    // The log holds one failure for each attempt, which proves the retries although the device
    // recorded only one new command.
    EXPECT_EQ(Occurrences("Command has failed with no status valid."), 4u);
}

// The firmware carries out a command only when its header checksum makes
// the header and data bytes sum to zero (0xFF: none computed) and it serves
// the code; otherwise it answers status 2 and does nothing.
TEST_F(HostInterfaceTest, TheFirmwareRefusesABadChecksumAndACodeItDoesNotServe) {
    InstallFirmware();
    // Sends the 12 bytes and returns the firmware's status. The command itself is expected to
    // return 0 even when the firmware refuses it, so a refusal is visible only in the status read
    // afterwards.
    auto send = [&](std::array<uint8_t, 12> bytes) {
        uint32_t block[3];
        std::memcpy(block, bytes.data(), sizeof(block));
        EXPECT_EQ(varn_host_interface_command(&hw_, block, sizeof(block), 10, true), 0);
        uint8_t status = 0;
        (void)varn_get_hi_status(&hw_, &status);
        return status;
    };
    // Driver version 4.3.2.1 for port 1: 0xDD, 5, 0, checksum, port, sub-version, build, minor, major.
    std::array<uint8_t, 12> version = {0xDD, 5, 0, 0, 1, 1, 2, 3, 4, 0, 0, 0};
    // Byte 3 must still be zero while the checksum is computed, or it would be added to its own
    // sum. The result is 0x13.
    version[3] = varn_calculate_checksum(version.data(), 9);
    EXPECT_EQ(send(version), 1);
    ASSERT_EQ(device_->driver_versions.size(), 1u);
    EXPECT_EQ(device_->driver_versions[0], (std::array<uint8_t, 4>{4, 3, 2, 1}));
    EXPECT_EQ(device_->counters.host_refusals, 0u);

    std::array<uint8_t, 12> bad = version;
    // Zero is tried because only 0xFF means that no checksum was computed, and 0x14 because it
    // misses the right value by one.
    for (uint8_t checksum : {uint8_t(0), uint8_t(version[3] + 1)}) {
        bad[3] = checksum;
        EXPECT_EQ(send(bad), 2) << int(checksum);
    }
    // Starting again from the valid command leaves the changed data byte as the only reason for
    // refusal.
    bad = version;
    bad[8] = 5;  // a data byte the checksum does not match
    EXPECT_EQ(send(bad), 2);
    std::array<uint8_t, 12> unknown = {0x77, 0, 0, 0};
    // The checksum of this header is right (0x77 + 0x89 = 0x100), so the refusal can only be due
    // to the code.
    unknown[3] = varn_calculate_checksum(unknown.data(), 4);
    EXPECT_EQ(send(unknown), 2);
    EXPECT_EQ(device_->driver_versions.size(), 1u) << "a refused command does nothing";
    // Two wrong checksums, one changed data byte and one unknown code make four refusals.
    EXPECT_EQ(device_->counters.host_refusals, 4u);

    // The product's own command passes.
    ASSERT_EQ(varn_set_fw_drv_ver_generic(&hw_, 9, 8, 7, 6, 0, nullptr), 0);
    EXPECT_EQ(device_->driver_versions.back(), (std::array<uint8_t, 4>{9, 8, 7, 6}));
}

class BypassTest : public TengigabitTest {
protected:
    // The two ops slots are filled by hand after the install, so bypass calls that go through the
    // ops table reach the functions under test.
    void InstallBypass(uint16_t device_id, BypassPins pins) {
        Config config;
        config.bypass = pins;
        InstallGeneric(device_id, config);
        hw_.mac.ops.bypass_rw = varn_bypass_rw_generic;
        hw_.mac.ops.bypass_valid_rd = varn_bypass_valid_rd_generic;
    }
};

TEST_F(BypassTest, ExchangesInBothPinLayouts) {
    struct Case {
        uint16_t device;
        BypassPins pins;
    };
    for (const Case& c : {Case{0x10FB, BypassPins::kQ352}, Case{0x1528, BypassPins::kQ502}}) {
        InstallBypass(c.device, c.pins);
        device_->bypass.eeprom[0x42] = 0x9C;
        const uint64_t start = Now();
        // Starts at a value that is not the expected answer, so a status that is left unwritten
        // fails the check below.
        uint32_t status = 1;
        ASSERT_EQ(varn_bypass_rw_generic(&hw_, 0x40001234, &status), 0);
        // One 32-bit exchange is slow: between 130 and 140 ms of model time in either pin layout.
        // The upper bound would catch a second exchange.
        EXPECT_GE(Now() - start, 130'000'000u);
        EXPECT_LT(Now() - start, 140'000'000u);
        EXPECT_EQ(device_->bypass.commands, std::vector<uint32_t>{0x40001234});
        EXPECT_EQ(status, 0x4000000Cu);  // the control word at reset, typed as the command

        uint8_t value = 0;
        ASSERT_EQ(varn_bypass_rd_eep_generic(&hw_, 0x42, &value), 0);
        EXPECT_EQ(value, 0x9C);
        // The read command is 0x80000000 with the EEPROM address in bits 15:8: 0x42 << 8 gives
        // 0x4200.
        EXPECT_EQ(device_->bypass.commands.back(), 0x80004200u);
    }
}

TEST_F(BypassTest, SetWritesTheControlWordAndReadsItBack) {
    InstallBypass(0x10FB, BypassPins::kQ352);
    device_->bypass.control = 0x00010;
    // Arguments are the page, the mask and the new value. The control word 0x10 loses the masked
    // bits 0x30 and gains 0x20, leaving 0x20.
    ASSERT_EQ(varn_bypass_set_generic(&hw_, 0, 0x30, 0x20), 0);
    EXPECT_EQ(device_->bypass.control, 0x00020u);
    EXPECT_EQ(device_->bypass.commands[1], 0x2000002Cu);  // the answer's status bits go back unchanged

    device_->bypass.ignores_writes = true;
    EXPECT_EQ(varn_bypass_set_generic(&hw_, 0, 0x30, 0x10), VARN_BYPASS_FW_WRITE_FAILURE);
    // The first call took three commands: read, write and read back. The failing one adds a read
    // and a write, then six read-backs before it gives up.
    EXPECT_EQ(device_->bypass.commands.size(), 3u + 2u + 6u);
}

TEST_F(BypassTest, ReplyCheckAndOtherMacTypes) {
    // The reply must repeat the fields of the command, and on this page it must also carry the
    // status bits 0x0C.
    EXPECT_TRUE(varn_bypass_valid_rd_generic(0x00000120, 0x0000012C));
    EXPECT_FALSE(varn_bypass_valid_rd_generic(0x00000120, 0x00000120));  // no status bits
    // The top two bits give the command type, and a reply of another type is refused even when the
    // rest matches.
    EXPECT_FALSE(varn_bypass_valid_rd_generic(0x00000120, 0x4000012C));
    // On this page bits 29:26 may differ between command and reply, while a difference in bit 0 is
    // refused on the next line.
    EXPECT_TRUE(varn_bypass_valid_rd_generic(0x40001234, 0x7C001234));
    EXPECT_FALSE(varn_bypass_valid_rd_generic(0x40001234, 0x40001235));
    // For an EEPROM read the low byte of the reply is the data, so it is not compared with the
    // command.
    EXPECT_TRUE(varn_bypass_valid_rd_generic(0x80000000, 0x800000FF));

    InstallBypass(0x1563, BypassPins::kNone);
    uint32_t status = 7;
    EXPECT_EQ(varn_bypass_rw_generic(&hw_, 0, &status), VARN_ERR_DEVICE_NOT_SUPPORTED);
    // The status is cleared before the MAC type is refused, so the caller does not keep the old 7.
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(Writes(0x00020), 0u);
    // A null status pointer gives the parameter error even on this unsupported MAC, so that check
    // comes first.
    EXPECT_EQ(varn_bypass_rw_generic(&hw_, 0, nullptr), VARN_ERR_PARAM);
}

}  // namespace
}  // namespace tengigabit_test
