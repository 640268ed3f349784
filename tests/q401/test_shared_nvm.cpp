// The shared code's NVM of the Q401 class over the device: the shadow RAM in
// chunks under the NVM resource, the commit to flash, the iNVM records of a
// flash-less part, and the semaphores in front of it all.
#include "q401_fixture.h"

namespace q401_test {
namespace {

using NvmTest = SharedCodeTest;

// One taking and giving back of the NVM resource, and the EERD or shadow-RAM
// write addresses used while it was held.
struct Hold {
    // Word addresses in the order they were written to the register. A repeated address is kept,
    // so the size counts accesses, not distinct words.
    std::vector<uint32_t> addresses;
};

// Splits the recorded accesses into holds of SW_FW_SYNC bit 0.
std::vector<Hold> Holds(const GigabitDevice::AccessLog& accesses, uint32_t register_offset) {
    std::vector<Hold> holds;
    bool held = false;
    for (const auto& access : accesses) {
        // Only writes start an access or move the resource bit; register reads, such as polling
        // for completion, would inflate the counts.
        if (!access.write) continue;
        if (access.offset == kSwFwSync) {
            const bool now_held = (access.value & 1) != 0;
            // Only the change from 0 to 1 opens a hold. A later write that alters other bits while
            // bit 0 stays set must not split one hold into two.
            if (now_held && !held) holds.push_back({});
            held = now_held;
        } else if (access.offset == register_offset) {
            EXPECT_TRUE(held) << "access outside the NVM resource at " << ((access.value >> 2) & 0x3FFF);
            // The expectation above does not stop the function, and `back()` on an empty vector is
            // undefined, so a stray access is reported but not stored.
            if (held) holds.back().addresses.push_back((access.value >> 2) & 0x3FFF);
        }
    }
    EXPECT_FALSE(held) << "the NVM resource is given back";
    return holds;
}

// Installs the part in its variants and compares the function slots that initialisation chose.
// Flash presence decides between the shadow-RAM and the iNVM functions, and the device id decides
// between the q401 and the q406 set.
TEST_F(NvmTest, SlotsFollowFlashPresence) {
    Install(true);
    EXPECT_EQ(hw_.nvm.type, pelk_nvm_flash_hw);
    EXPECT_EQ(hw_.nvm.word_size, 2048) << "from the EECD size field";
    EXPECT_EQ(hw_.nvm.ops.read, pelk_read_nvm_srrd_q401);
    EXPECT_EQ(hw_.nvm.ops.write, pelk_write_nvm_srwr_q401);
    EXPECT_EQ(hw_.nvm.ops.validate, pelk_validate_nvm_checksum_q401);
    EXPECT_EQ(hw_.nvm.ops.update, pelk_update_nvm_checksum_q401);
    EXPECT_EQ(hw_.nvm.ops.acquire, pelk_acquire_nvm_q401);
    EXPECT_EQ(hw_.nvm.ops.valid_led_default, pelk_valid_led_default_q401);

    Install(false);
    EXPECT_EQ(hw_.nvm.type, pelk_nvm_invm);
    EXPECT_EQ(hw_.nvm.ops.read, pelk_read_invm_q401);
    EXPECT_EQ(hw_.nvm.ops.validate, pelk_null_ops_generic);
    // A flash-less NVM cannot be written: neither a word nor the checksum.
    uint16_t word = 0x1234;
    // The slots on a flash-less part differ in how they decline: write and checksum update return
    // an error, while validate is the null operation and returns 0. A passing validation therefore
    // says nothing about the iNVM contents.
    EXPECT_NE(pelk_write_nvm(&hw_, 0x19, 1, &word), 0);
    EXPECT_NE(pelk_update_nvm_checksum(&hw_), 0);
    EXPECT_EQ(pelk_validate_nvm_checksum(&hw_), 0);

    Install(false, {}, kQ406DeviceId);
    EXPECT_EQ(hw_.nvm.ops.read, pelk_read_invm_q406);
    Install(true, ValidImage(2048), kQ406DeviceId);
    EXPECT_EQ(hw_.nvm.ops.read, pelk_read_nvm_srrd_q406);
    EXPECT_EQ(hw_.nvm.ops.update, pelk_update_nvm_checksum_q406);
}

// 1300 words split into 512 + 512 + 276, one hold each. The third hold starts at word 100 + 1024 =
// 1124 and ends at 100 + 1299 = 1399, which shows that the offset moves on with each chunk and no
// word is read twice or left out.
TEST_F(NvmTest, ShadowRamReadTakesTheResourceForAtMost512Words) {
    Install(true);
    Record();
    std::vector<uint16_t> data(1300);
    ASSERT_EQ(pelk_read_nvm(&hw_, 100, 1300, data.data()), 0);
    for (size_t i = 0; i < data.size(); ++i) ASSERT_EQ(data[i], device_->ShadowWord(100 + i)) << i;

    const std::vector<Hold> holds = Holds(device_->accesses, kEerd);
    ASSERT_EQ(holds.size(), 3u);
    EXPECT_EQ(holds[0].addresses.size(), 512u);
    EXPECT_EQ(holds[1].addresses.size(), 512u);
    ASSERT_EQ(holds[2].addresses.size(), 276u);
    EXPECT_EQ(holds[2].addresses.front(), 100u + 1024);
    EXPECT_EQ(holds[2].addresses.back(), 100u + 1299);
}

// The NVM has words 0 to 2047. Three words from 2046 would end at 2048 and one word from 2048
// starts past the end, so both fail; one word at 2047 is the last valid read.
TEST_F(NvmTest, ShadowRamReadBounds) {
    Install(true);
    Record();
    uint16_t data[4] = {};
    EXPECT_EQ(pelk_read_nvm(&hw_, 0, 0, data), 0);
    EXPECT_TRUE(device_->accesses.empty()) << "a read of no words touches nothing";
    EXPECT_EQ(pelk_read_nvm(&hw_, 2046, 3, data), -1);
    EXPECT_EQ(pelk_read_nvm(&hw_, 2048, 1, data), -1);
    // The range check comes before the first EERD write, so a request that is partly in range
    // reads nothing at all.
    EXPECT_TRUE(Writes(kEerd).empty());
    EXPECT_TRUE(Logged("pelk_read_nvm_eerd: nvm parameter(s) out of bounds"));
    EXPECT_EQ(pelk_read_nvm(&hw_, 2047, 1, data), 0);
    EXPECT_EQ(data[0], device_->ShadowWord(2047));
}

// The firmware holding the NVM keeps the host out; a resource of its own
// (a PHY) does not.
TEST_F(NvmTest, NvmResourceHeldByFirmware) {
    Install(true);
    uint16_t word = 0;
    // Bit 1 belongs to another resource. The read must succeed, which shows that the driver tests
    // only the bit it wants and not the whole firmware field.
    device_->firmware.holds_resources = 0x0002;
    EXPECT_EQ(pelk_read_nvm(&hw_, 3, 1, &word), 0);
    EXPECT_EQ(word, device_->ShadowWord(3));
    EXPECT_EQ(device_->Read(kSwFwSync, 4) & 0xFFFF, 0u) << "the bit is given back";

    // Bit 0 is the NVM resource itself. Read, write and validation each have to take it, so all
    // three return 13, the status of the failed acquire, and leave both access registers
    // untouched.
    device_->firmware.holds_resources = 0x0001;
    // A marker value: it must survive the failed read, so a caller's buffer is not changed when
    // the resource cannot be had.
    word = 0x5555;
    Record();
    EXPECT_EQ(pelk_read_nvm(&hw_, 3, 1, &word), 13);
    EXPECT_EQ(pelk_write_nvm(&hw_, 3, 1, &word), 13);
    EXPECT_EQ(pelk_validate_nvm_checksum(&hw_), 13);
    EXPECT_TRUE(Writes(kEerd).empty());
    EXPECT_TRUE(Writes(kShadowWrite).empty());
    EXPECT_EQ(word, 0x5555);
    EXPECT_TRUE(Logged("pelk_acquire_swfw_sync_q401: Driver can't access resource, SW_FW_SYNC timeout."));
    // Bits 0 and 1 of this register are the two semaphore bits that guard SW_FW_SYNC. They have to
    // be dropped on the timeout path too, or the next acquire would find them taken.
    EXPECT_EQ(device_->Read(0x5B50, 4) & 3, 0u) << "the hardware semaphore is not kept";
}

// The two parts of the class write the shadow RAM and commit it through
// twin functions of their own; each is driven by the same cases.
struct Twin {
    uint16_t device_id;
    const char* word_writer;  // the unlocked shadow-RAM word writer
    const char* checksum_update;
    const char* commit;
    // Called directly, this skips the acquire and the 512-word chunking, so the bounds tests see
    // the word writer's own checks.
    int32_t (*unlocked_write)(pelk_hw*, uint16_t, uint16_t, uint16_t*);
};
const Twin kTwins[] = {
    {kQ401DeviceId, "pelk_write_nvm_srwr", "pelk_update_nvm_checksum_q401", "pelk_update_flash_q401",
     pelk_write_nvm_srwr},
    {kQ406DeviceId, "__pelk_write_nvm_srwr", "pelk_update_nvm_checksum_q406", "pelk_update_flash_q406",
     __pelk_write_nvm_srwr},
};

// A written word lives in the shadow RAM only until the checksum update
// commits it to the flash.
TEST_F(NvmTest, WriteThenCommitThroughTheChecksumUpdate) {
    for (const Twin& twin : kTwins) {
        SCOPED_TRACE(twin.checksum_update);
        Install(true, ValidImage(2048), twin.device_id);
        EXPECT_EQ(hw_.nvm.ops.write,
                  twin.device_id == kQ406DeviceId ? pelk_write_nvm_srwr_q406 : pelk_write_nvm_srwr_q401);
        // Bit 25 of register 0x10 tells which flash bank is valid. It is kept here because a
        // finished commit must flip it, whichever bank the model started with.
        const uint32_t bank = device_->Read(0x10, 4) & (1u << 25);
        uint16_t word = 0x4321;
        ASSERT_EQ(pelk_write_nvm(&hw_, 0x19, 1, &word), 0);
        EXPECT_EQ(device_->ShadowWord(0x19), 0x4321);
        EXPECT_EQ(device_->nvm().Word(0x19), ValidImage(2048)[0x19]);
        EXPECT_EQ(device_->flash_updates, 0u);

        // Restarts the log, so that the earlier write of word 0x19 does not appear among the holds
        // examined below.
        Record();
        ASSERT_EQ(pelk_update_nvm_checksum(&hw_), 0);
        uint16_t sum = 0;
        // The sum runs over words 0 to 0x3F, the checksum word included, and wraps at 16 bits. The
        // cast keeps it a 16-bit sum after the integer promotion of each addition.
        for (uint32_t i = 0; i <= 0x3F; ++i) sum = static_cast<uint16_t>(sum + device_->nvm().Word(i));
        EXPECT_EQ(sum, 0xBABA);
        EXPECT_EQ(device_->nvm().Word(0x19), 0x4321);
        EXPECT_EQ(device_->flash_updates, 1u);
        EXPECT_NE(device_->Read(0x10, 4) & (1u << 25), bank) << "the other bank is valid now";
        EXPECT_TRUE(Logged(std::string(twin.commit) + ": Flash update complete"));
        // The sum and the checksum word go through the resource; the commit does not.
        const std::vector<Hold> holds = Holds(device_->accesses, kShadowWrite);
        ASSERT_EQ(holds.size(), 1u);
        // With braces this is a vector holding the one value 0x3F, not a vector of 63 elements.
        // The update rewrites only the checksum word; word 0x19 is already in the shadow RAM.
        EXPECT_EQ(holds[0].addresses, std::vector<uint32_t>{0x3F});
        EXPECT_EQ(pelk_validate_nvm_checksum(&hw_), 0);
        EXPECT_EQ(hw_.nvm.ops.read, twin.device_id == kQ406DeviceId ? pelk_read_nvm_srrd_q406 : pelk_read_nvm_srrd_q401)
            << "validation puts the read slot back";
    }
}

// 600 words from word 1000 split into 512 + 88, and the second hold starts at 1000 + 512 = 1512.
// The second half of the test goes to the unlocked writer for the limits.
TEST_F(NvmTest, ShadowRamWriteChunksAndBounds) {
    for (const Twin& twin : kTwins) {
        SCOPED_TRACE(twin.word_writer);
        Install(true, ValidImage(2048), twin.device_id);
        std::vector<uint16_t> data(600);
        for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint16_t>(0xA000 + i);
        Record();
        ASSERT_EQ(pelk_write_nvm(&hw_, 1000, 600, data.data()), 0);
        const std::vector<Hold> holds = Holds(device_->accesses, kShadowWrite);
        ASSERT_EQ(holds.size(), 2u);
        EXPECT_EQ(holds[0].addresses.size(), 512u);
        EXPECT_EQ(holds[1].addresses.size(), 88u);
        EXPECT_EQ(holds[1].addresses.front(), 1512u);
        for (size_t i = 0; i < data.size(); ++i) ASSERT_EQ(device_->ShadowWord(1000 + i), data[i]);
        EXPECT_EQ(device_->nvm().Word(1000), ValidImage(2048)[1000]) << "not committed";

        Record();
        EXPECT_EQ(twin.unlocked_write(&hw_, 2047, 2, data.data()), -1);
        EXPECT_EQ(twin.unlocked_write(&hw_, 2048, 1, data.data()), -1);
        // A count of zero is an error for the unlocked writer, whereas a read of zero words
        // through the slot returns 0. Callers cannot treat the two alike.
        EXPECT_EQ(twin.unlocked_write(&hw_, 0, 0, data.data()), -1);
        EXPECT_TRUE(device_->accesses.empty()) << "out of bounds touches no register";
        EXPECT_TRUE(Logged(std::string(twin.word_writer) + ": nvm parameter(s) out of bounds"));
        // Word 2047 with a count of one ends exactly at the size and is accepted. It receives
        // `data[0]`, which is 0xA000.
        EXPECT_EQ(twin.unlocked_write(&hw_, 2047, 1, data.data()), 0);
        EXPECT_EQ(device_->ShadowWord(2047), 0xA000);
    }
}

// The model never reports the write as done, so the writer gives up on word 0x20 and the error
// reaches the caller. The resource must be released on this path as well, which the SW_FW_SYNC
// check proves.
TEST_F(NvmTest, ShadowRamWriteThatNeverCompletesFails) {
    for (const Twin& twin : kTwins) {
        SCOPED_TRACE(twin.word_writer);
        Install(true, ValidImage(2048), twin.device_id);
        device_->faults.shadow_write_never_done = true;
        uint16_t words[2] = {0x1111, 0x2222};
        Record();
        EXPECT_EQ(pelk_write_nvm(&hw_, 0x20, 2, words), -1);
        EXPECT_EQ(Writes(kShadowWrite).size(), 1u) << "the second word is not tried";
        EXPECT_TRUE(Logged(std::string(twin.word_writer) + ": Shadow RAM write of word 0x0020 did not complete"));
        EXPECT_EQ(device_->Read(kSwFwSync, 4) & 1, 0u);
        // The checksum update reports it and does not commit.
        EXPECT_EQ(pelk_update_nvm_checksum(&hw_), -1);
        EXPECT_TRUE(Logged(std::string(twin.checksum_update) + ": NVM Write Error while updating checksum."));
        EXPECT_EQ(device_->flash_updates, 0u);
    }
}

// The update first reads a word as a probe, before it takes the resource. If that read fails it
// returns at once, so there is nothing to release and neither the shadow RAM nor the flash
// changes.
TEST_F(NvmTest, ChecksumUpdateStopsWhenWordZeroCannotBeRead) {
    Install(true);
    device_->faults.eerd_never_done = true;
    Record();
    EXPECT_EQ(pelk_update_nvm_checksum(&hw_), -1);
    EXPECT_TRUE(Logged("pelk_update_nvm_checksum_q401: EEPROM read failed"));
    EXPECT_TRUE(Writes(kSwFwSync).empty()) << "the resource is not taken";
    EXPECT_TRUE(Writes(kShadowWrite).empty());
    EXPECT_EQ(device_->flash_updates, 0u);
}

// A commit that does not finish is reported; the shadow RAM keeps the new
// contents and a later update commits them.
TEST_F(NvmTest, CommitTimeOut) {
    Install(true);
    uint16_t word = 0x0F0F;
    ASSERT_EQ(pelk_write_nvm(&hw_, 0x30, 1, &word), 0);
    // Set only after the shadow-RAM write has succeeded. From here the commit starts but never
    // reports completion, so the flash still shows the old word 0x30.
    device_->faults.flash_update_never_done = true;
    EXPECT_EQ(pelk_update_flash_q401(&hw_), -1);
    EXPECT_TRUE(Logged("pelk_update_flash_q401: Flash update time out"));
    EXPECT_EQ(device_->nvm().Word(0x30), ValidImage(2048)[0x30]);
    // Still running: the next update does not even start.
    EXPECT_EQ(pelk_update_flash_q401(&hw_), -1);

    // Once the model can finish again, a plain repeat of the commit is enough. The word is not
    // written a second time, so 0x0F0F must have stayed in the shadow RAM.
    device_->faults.flash_update_never_done = false;
    EXPECT_EQ(pelk_update_flash_q401(&hw_), 0);
    EXPECT_EQ(device_->nvm().Word(0x30), 0x0F0F);
}

TEST_F(NvmTest, ChecksumValidation) {
    Install(true);
    EXPECT_EQ(pelk_validate_nvm_checksum(&hw_), 0);
    std::vector<uint16_t> broken = ValidImage(2048);
    // Flipping one bit of the checksum word moves the sum by 0x100 either way, so it can no longer
    // be 0xBABA.
    broken[0x3F] ^= 0x0100;
    Install(true, broken);
    EXPECT_EQ(pelk_validate_nvm_checksum(&hw_), -1);
    EXPECT_TRUE(Logged("NVM Checksum Invalid"));
    EXPECT_EQ(device_->Read(kSwFwSync, 4) & 1, 0u);
}

// A stuck SMBI bit is forced free once; the second time the semaphore fails.
TEST_F(NvmTest, StuckSmbiIsClearedOnce) {
    Install(true);
    uint16_t word = 0;
    // Sets the SMBI bit behind the driver's back, as if an earlier owner had never released it.
    device_->Poke(0x5B50, 1);
    EXPECT_EQ(pelk_get_hw_semaphore_q401(&hw_), 0);
    // The flag is the one-time permission to force the bit free, and this rescue has used it up.
    // The same state a few lines on is therefore an error.
    EXPECT_FALSE(hw_.family.q315.smbi_clear_once);
    pelk_put_hw_semaphore_generic(&hw_);
    EXPECT_EQ(pelk_read_nvm(&hw_, 0, 1, &word), 0);

    device_->Poke(0x5B50, 1);
    EXPECT_EQ(pelk_get_hw_semaphore_q401(&hw_), -1);
    EXPECT_TRUE(Logged("pelk_get_hw_semaphore_q401: Driver can't access device - SMBI bit is set."));
}

TEST_F(NvmTest, SemaphoreFailuresOfTheTwinSet) {
    Install(true, ValidImage(2048), kQ406DeviceId);
    // Takes the permission away beforehand, so the first attempt on a stuck SMBI already fails.
    hw_.family.q315.smbi_clear_once = false;
    device_->Poke(0x5B50, 1);
    EXPECT_EQ(pelk_get_hw_semaphore_q406(&hw_), -1);
    EXPECT_TRUE(Logged("pelk_get_hw_semaphore_q406: Driver can't access device -\n"));
    EXPECT_TRUE(Logged("pelk_get_hw_semaphore_q406: SMBI bit is set.\n"));

    // SWESMBI never sticks: the semaphore is given back.
    device_->Poke(0x5B50, 0);
    device_->faults.firmware_holds_swesmbi = true;
    EXPECT_EQ(pelk_get_hw_semaphore_q406(&hw_), -1);
    EXPECT_TRUE(Logged("pelk_get_hw_semaphore_q406: Driver can't access the NVM"));
    EXPECT_EQ(device_->Peek(0x5B50) & 3, 0u);
}

// The iNVM is searched from dword 0: records of other kinds are stepped over
// by their length, and the search ends at the first empty dword.
TEST_F(NvmTest, InvmWordLookup) {
    struct Case {
        const char* what;
        std::vector<uint32_t> invm;
        uint8_t address;
        int32_t status;
        uint16_t value;
    };
    // The low bits of a dword give the record kind. In the nine-dword case the key record fills
    // dwords 0 to 8, so the matching word record in dword 1 and the zeros after it are only its
    // contents; the search goes on at dword 9 and finds 0x0909. Address 0x99 is 0x80 + 0x19, so
    // comparing only seven bits would wrongly match word 0x19.
    const Case cases[] = {
        {"first record", {WordRecord(0x19, 0x1234)}, 0x19, 0, 0x1234},
        {"the record nearer dword 0 wins", {WordRecord(0x19, 0x1111), WordRecord(0x19, 0x2222)}, 0x19, 0, 0x1111},
        {"a CSR record covers the next dword", {3, 3, 3, 3, 3, 2, WordRecord(0x19, 0x1234)}, 0x19, -20, 0},
        {"after a CSR record", {WordRecord(5, 1), 2, WordRecord(0x19, 0x1234), WordRecord(0x19, 0x5678)}, 0x19, 0,
         0x5678},
        {"a key record covers nine dwords",
         {4, WordRecord(0x19, 1), 0, 0, 0, 0, 0, 0, 0, WordRecord(0x19, 0x0909)}, 0x19, 0, 0x0909},
        {"other kinds are one dword", {3, 7, WordRecord(0x05, 0xBEEF)}, 0x05, 0, 0xBEEF},
        {"the end of the records", {WordRecord(0x01, 1), 0, WordRecord(0x19, 0x1234)}, 0x19, -20, 0},
        {"a word beyond the record's seven bits", {WordRecord(0x19, 0x1234)}, 0x99, -20, 0},
    };
    for (const Case& c : cases) {
        Install(false, {}, kQ401DeviceId, c.invm);
        uint16_t value = 0;
        EXPECT_EQ(pelk_read_invm_word_q401(&hw_, c.address, &value), c.status) << c.what;
        // On status -20 the caller's variable keeps its initial 0; the expected value in those
        // rows is that initial value, not a word that was read.
        EXPECT_EQ(value, c.value) << c.what;
    }
    EXPECT_TRUE(Logged("pelk_read_invm_word_q401: Requested word 0x99 not found in OTP"));
    // This message comes from the first row, so the check relies on the log reaching back over
    // every install of the loop.
    EXPECT_TRUE(Logged("pelk_read_invm_word_q401: Read INVM Word 0x19 = 1234"));
}

// A flash-less part answers every word: records, its identifiers, defaults,
// and 0xFFFF for words the iNVM does not map.
TEST_F(NvmTest, FlashLessNvmWords) {
    const std::vector<uint32_t> invm = {WordRecord(0, 0x1B00), WordRecord(1, 0x3C21), WordRecord(2, 0x5E43),
                                        WordRecord(0x13, 0x00AA), WordRecord(0x1F, 0x1234)};
    Install(false, {}, kQ401DeviceId, invm);
    // Word 0x0B is answered from the hardware structure, not from a record, so the test plants a
    // recognisable value there before reading.
    hw_.subsystem_device_id = 0xA01F;
    struct Case {
        uint16_t word;
        uint16_t value;
    };
    const Case cases[] = {{0x00, 0x1B00}, {0x01, 0x3C21}, {0x02, 0x5E43}, {0x03, 0xFFFF}, {0x04, 0xFFFF},
                          {0x0B, 0xA01F}, {0x0C, 0x8086}, {0x0D, 0x1533}, {0x0E, 0x8086}, {0x0F, 0x7243},
                          {0x10, 0xFFFF}, {0x13, 0x00AA}, {0x19, 0xFFFF}, {0x1C, 0x0184}, {0x1F, 0x1234}};
    for (const Case& c : cases) {
        uint16_t value = 0;
        EXPECT_EQ(pelk_read_nvm(&hw_, c.word, 1, &value), 0) << c.word;
        EXPECT_EQ(value, c.value) << c.word;
    }
    EXPECT_TRUE(Logged("pelk_read_invm_q401: NVM word 0x19 is not mapped."));

    uint16_t pair[2] = {};
    // Word 0x0F has a default and word 0x10 has none. The unmapped one yields 0xFFFF and the call
    // still returns 0, so the status does not tell a caller which words really exist.
    EXPECT_EQ(pelk_read_invm_q401(&hw_, 0x0F, 2, pair), 0);
    EXPECT_EQ(pair[0], 0x7243);
    EXPECT_EQ(pair[1], 0xFFFF);
    uint16_t all[3] = {};
    EXPECT_EQ(pelk_read_nvm(&hw_, 0, 3, all), 0);
    EXPECT_EQ(all[2], 0x5E43);
}

// The station address in words 0 to 2 is the exception to the 0xFFFF rule: a missing record there
// is an error. With word 1 absent, word 0 is stored, word 1 fails with -20 and word 2 is not
// reached, although it has a record.
TEST_F(NvmTest, FlashLessStationAddressMissing) {
    Install(false, {}, kQ401DeviceId, {WordRecord(0, 0x1B00), WordRecord(2, 0x5E43)});
    uint16_t words[3] = {0xAAAA, 0xAAAA, 0xAAAA};
    EXPECT_EQ(pelk_read_nvm(&hw_, 0, 3, words), -20);
    EXPECT_EQ(words[0], 0x1B00) << "words before the missing one stay";
    EXPECT_EQ(words[2], 0xAAAA) << "the read stops at the missing word";
    EXPECT_TRUE(Logged("pelk_read_invm_q401: MAC Addr not found in iNVM"));

    Install(false, {}, kQ401DeviceId, {});
    EXPECT_EQ(pelk_read_nvm(&hw_, 1, 1, words), -20);
}

// The twin answers one request per call, chosen by its offset, and stores no
// more words than the caller asked for.
TEST_F(NvmTest, TwinSetReadsOneRequestByOffset) {
    const std::vector<uint32_t> invm = {WordRecord(0, 0x1B00), WordRecord(1, 0x3C21), WordRecord(2, 0x5E43)};
    Install(false, {}, kQ406DeviceId, invm);
    uint16_t words[3] = {0xAAAA, 0xAAAA, 0xAAAA};
    // Two words are asked for, but the reader looks only at the offset and fills one. The second
    // keeps its marker even though the status is 0.
    EXPECT_EQ(pelk_read_nvm(&hw_, 0x0F, 2, words), 0);
    EXPECT_EQ(words[0], 0x7243);
    EXPECT_EQ(words[1], 0xAAAA);

    std::fill(words, words + 3, 0xAAAA);
    EXPECT_EQ(pelk_read_nvm(&hw_, 0, 1, words), 0);
    EXPECT_EQ(words[0], 0x1B00);
    EXPECT_EQ(words[1], 0xAAAA) << "a one-word buffer gets one word";
    EXPECT_EQ(pelk_read_nvm(&hw_, 0, 3, words), 0);
    EXPECT_EQ(words[2], 0x5E43);

    // Word 2 has a record, yet it is reached only as part of a request that starts at offset 0.
    // Asked for by itself it counts as not mapped and gives 0xFFFF.
    EXPECT_EQ(pelk_read_nvm(&hw_, 2, 1, words), 0);
    EXPECT_EQ(words[0], 0xFFFF);
    EXPECT_TRUE(Logged("pelk_read_invm_q406: NVM word 0x02 is not mapped."));
    EXPECT_EQ(pelk_read_nvm(&hw_, 0x0D, 1, words), 0);
    EXPECT_EQ(words[0], kQ406DeviceId);

    // Only word 1 is recorded, so the station address is incomplete and the whole request returns
    // -20.
    Install(false, {}, kQ406DeviceId, {WordRecord(1, 0x3C21)});
    EXPECT_EQ(pelk_read_nvm(&hw_, 0, 3, words), -20);
    EXPECT_EQ(words[1], 0x3C21);
    EXPECT_TRUE(Logged("pelk_read_invm_q406: MAC Addr not found in iNVM"));
}

TEST_F(NvmTest, InvmVersion) {
    Install(false);
    pelk_fw_version version;
    // Fills the structure with a non-zero pattern, so the zeros expected for an empty iNVM must
    // have been stored by the function.
    std::memset(&version, 0xA5, sizeof(version));
    EXPECT_EQ(pelk_read_invm_version(&hw_, &version), 0);
    EXPECT_EQ(version.otp_major, 0);
    EXPECT_EQ(version.otp_minor, 0);
    EXPECT_EQ(version.otp_image_type, 0);

    // A record in use at dword 60: the version is field two of its
    // successor, and so is the image type.
    std::vector<uint32_t> invm(64, 0);
    invm[60] = 1;
    // The version sits from bit 13 up and the image type from bit 23 up. Version 0x123 is split at
    // its low four bits: 0x123 >> 4 = 0x12 is the major number and 0x123 & 0xF = 3 the minor one.
    invm[61] = (1u << 3) | (0x123u << 13) | (0x15u << 23);
    Install(false, {}, kQ406DeviceId, invm);
    EXPECT_EQ(pelk_read_invm_version_q406(&hw_, &version), 0);
    EXPECT_EQ(version.otp_major, 0x12);
    EXPECT_EQ(version.otp_minor, 3);
    EXPECT_EQ(version.otp_image_type, 0x15);
}

// Word 4 is replaced by a default only when it reads as 0xFFFF, and the default depends on the
// media type: 0x0819 normally, 0x0118 for the internal SerDes. An ordinary value such as 0x8A1C
// passes through unchanged.
TEST_F(NvmTest, LedDefault) {
    std::vector<uint16_t> image = ValidImage(2048);
    image[4] = 0xFFFF;
    Install(true, image);
    uint16_t value = 0;
    EXPECT_EQ(pelk_valid_led_default_q401(&hw_, &value), 0);
    EXPECT_EQ(value, 0x0819);
    hw_.phy.media_type = pelk_media_type_internal_serdes;
    EXPECT_EQ(pelk_valid_led_default_q401(&hw_, &value), 0);
    EXPECT_EQ(value, 0x0118);
    image[4] = 0x8A1C;
    Install(true, image);
    EXPECT_EQ(pelk_valid_led_default_q401(&hw_, &value), 0);
    EXPECT_EQ(value, 0x8A1C);
    // With word 4 unreadable the function still returns 0 and hands out the default, so its status
    // cannot be used to detect a failing NVM.
    device_->faults.eerd_never_done = true;
    EXPECT_EQ(pelk_valid_led_default_q406(&hw_, &value), 0);
    EXPECT_EQ(value, 0x0819);
}

}  // namespace
}  // namespace q401_test
