// The adapter's shadow-RAM operations: word writes confirmed by completion
// events, image writes, write-activate, versions and flash ownership.
#include <numeric>

#include "merx_nvm_fixture.h"

namespace merx_nvm_test {
namespace {

// A write is finished when the event for its own offset arrives, not when the command is accepted.
// The steps below upset that match one at a time: a foreign event first, then an event carrying an
// error, then events with shifted offsets.
TEST_F(MerxNvmTest, AWordWriteWaitsForItsCompletionEvent) {
    OpenNvm("read-only=0x601");
    ClearEvents();
    ASSERT_EQ(VekWriteEeprom16(handle_, 0x600, 0xABCD), VEK_SUCCESS) << Log();
    EXPECT_EQ(ShadowRam()[0x600], 0xABCD);
    const auto updates = Sent(0x0703);
    ASSERT_EQ(updates.size(), 1u);
    // The library counts in words and the command in bytes, so word 0x600 goes out as offset 0xC00
    // with length 2.
    EXPECT_EQ(Offset(updates[0]), 2u * 0x600);
    EXPECT_EQ(Length(updates[0]), 2u);
    EXPECT_TRUE(Logged("Flash update complete.\n"));
    // Reading the last word works; one past it touches nothing.
    uint16_t value = 0;
    // The shadow RAM has 4096 words, so 4095 is the last valid offset.
    EXPECT_EQ(VekReadEeprom16(handle_, 4095, &value), VEK_SUCCESS);
    ClearEvents();
    EXPECT_EQ(VekReadEeprom16(handle_, 4096, &value), 1u);
    // The range check comes first; not even the flash ownership is asked for.
    EXPECT_TRUE(Device().events.empty());
    EXPECT_TRUE(Logged("ERROR: Offset is beyond Shadow RAM limit.\n"));

    EXPECT_EQ(VekWriteEeprom16(handle_, 0x601, 1), 0xC86A203Eu);
    EXPECT_TRUE(Logged("ERROR: Failed to write the Shadow RAM RO word 0x601\n"));
    EXPECT_FALSE(Device().nvm_held()) << "ownership given back";

    // A foreign event waiting on the ring is dropped on the way.
    Descriptor foreign;
    foreign.opcode = 0x0703;
    // Opcode and length are those of the real completion, but the offset is 0x0100 where word
    // 0x602 has 0xC04. The offset alone has to tell them apart.
    foreign.SetWord(16, 0x0100);
    foreign.SetWord(22, 2);
    ASSERT_TRUE(Device().queue(module7_test::QueueSet::kPf).PostEvent(foreign, {}));
    EXPECT_EQ(VekWriteEeprom16(handle_, 0x602, 7), VEK_SUCCESS) << Log();

    // A matching event with a firmware error fails at once.
    Device().event_retval = 5;
    EXPECT_EQ(VekWriteEeprom16(handle_, 0x603, 7), 0xC86A0A02u);
    // The error is switched off again, so the next failure can come from the shifted offset alone.
    Device().event_retval = 0;
    // Events for another offset never match.
    Device().event_offset_shift = 2;
    EXPECT_EQ(VekWriteEeprom16(handle_, 0x604, 7), 0xC86A0A02u);
    EXPECT_TRUE(Logged("ERROR: Failed to confirm CQ NVM cmd 0x703"));
}

TEST_F(MerxNvmTest, AWithheldCompletionFailsWhenTheBudgetIsSpent) {
    OpenNvm();
    Device().withhold_events = true;
    const uint64_t before = Now();
    EXPECT_EQ(VekWriteEeprom16(handle_, 0x600, 1), 0xC86A0A02u);
    // 400,000 empty polls of 150 microseconds each.
    EXPECT_GE(Now() - before, 60'000'000'000ull);
    // The time-out path must give the ownership back too, or later flash operations would find it
    // taken.
    EXPECT_FALSE(Device().nvm_held());
}

// 3000 words go as 2048 + 952, then the checksum is recomputed and committed.
TEST_F(MerxNvmTest, AnImageIsWrittenInSectorChunksAndChecksummed) {
    OpenNvm();
    std::vector<uint16_t> image(ShadowRam().begin(), ShadowRam().begin() + 3000);
    // One changed word lies in each chunk: 0x600 is 1536, below 2048, and 2900 is above.
    image[0x600] = 0x1111;
    image[2900] = 0x2222;
    ClearEvents();
    ASSERT_EQ(VekWriteEepromImage(handle_, image.data(), 3000, TRUE, nullptr), VEK_SUCCESS) << Log();
    const auto chunks = Sent(0x0703);
    ASSERT_EQ(chunks.size(), 2u);
    // Lengths are in bytes: 2048 words are 4096 and the remaining 952 words are 1904.
    EXPECT_EQ(Length(chunks[0]), 4096u);
    EXPECT_EQ(Offset(chunks[1]), 4096u);
    EXPECT_EQ(Length(chunks[1]), 1904u);
    ASSERT_EQ(Sent(0x0706).size(), 1u);
    EXPECT_EQ(Sent(0x0706)[0].Byte(16), 2u);
    EXPECT_EQ(ShadowRam()[2900], 0x2222);
    // The two changed words alter the sum over the image, so this passes because the checksum was
    // brought up to date after them.
    EXPECT_EQ(VekValidateEepromChecksum(handle_), VEK_SUCCESS);
    // An image beyond the shadow RAM is cut to it.
    std::vector<uint16_t> large(ShadowRam().begin(), ShadowRam().end());
    // The 904 words past 4096 hold a filler. Were they not cut off, a third chunk would follow the
    // two full ones.
    large.resize(5000, 0x5555);
    ClearEvents();
    ASSERT_EQ(VekWriteEepromImage(handle_, large.data(), 5000, TRUE, nullptr), VEK_SUCCESS) << Log();
    EXPECT_EQ(Sent(0x0703).size(), 2u);
}

TEST_F(MerxNvmTest, ARefusedChunkIsWrittenWordByWord) {
    OpenNvm("read-only=0x602");
    std::vector<uint16_t> previous(ShadowRam().begin(), ShadowRam().end());
    std::vector<uint16_t> image = previous;
    image[0x600] = 1;
    image[0x602] = 2;  // read-only: refused, the write goes on
    image[0x604] = 3;
    // The fault is good for one command, so it refuses the first chunk, which holds the three
    // changed words, and lets the single-word writes through.
    Device().faults.push_back(Answer(0x0703, 14, 1));
    ClearEvents();
    // The previous image is what the word-by-word pass compares with: words that did not change
    // are skipped, leaving three writes instead of 2048.
    ASSERT_EQ(VekWriteEepromImage(handle_, image.data(), 4096, TRUE, previous.data()), VEK_SUCCESS) << Log();
    std::vector<uint32_t> words;
    for (const Descriptor& update : Sent(0x0703)) {
        // A length of 2 bytes picks out the single-word writes and leaves out the chunks.
        if (Length(update) == 2) words.push_back(Offset(update) / 2);
    }
    EXPECT_EQ(words, (std::vector<uint32_t>{0x600, 0x602, 0x604}));
    EXPECT_EQ(ShadowRam()[0x600], 1);
    EXPECT_EQ(ShadowRam()[0x602], previous[0x602]);
    EXPECT_EQ(ShadowRam()[0x604], 3);
    // The refused word does not stop the operation, and the checksum is still updated once at the
    // end.
    EXPECT_EQ(Sent(0x0706).size(), 1u);
}

TEST_F(MerxNvmTest, VersionETrackPartNumberAndPendingUpdate) {
    OpenNvm("words=0x18:0x1234,0x29:0x5678,0x2A:0x9ABC");
    char text[64] = {};
    ASSERT_EQ(VekGetEepromVersion(handle_, text), VEK_SUCCESS);
    // The top digit stands before the dot and the low byte after it, in hexadecimal: 0x1234
    // becomes 1.34 and 0x5678 becomes 5.78. The second digit is not shown. The Ex call below takes
    // word 0x2A instead of 0x18, so 0x9ABC gives 9.bc.
    EXPECT_STREQ(text, "1.34 MAP5.78");
    ASSERT_EQ(VekGetEepromVersionEx(handle_, nullptr, 0, text), VEK_SUCCESS);
    EXPECT_STREQ(text, "9.bc MAP5.78");
    uint32_t etrack = 0;
    ASSERT_EQ(VekReadETrackId(handle_, &etrack), VEK_SUCCESS);
    EXPECT_EQ(etrack, 0x80001234u);
    // A word the firmware will not read is a failed read, not an ETrack id
    // with a zero half.
    Device().faults.push_back(Answer(0x0701, 5, 20));
    // This marker must survive the failed read, which shows that the id is stored after both
    // halves were read.
    etrack = 0xA5C3E1F7u;
    EXPECT_NE(VekReadETrackId(handle_, &etrack), VEK_SUCCESS);
    EXPECT_EQ(etrack, 0xA5C3E1F7u);
    Device().faults.clear();
    ASSERT_EQ(VekWriteETrackId(handle_, 0x80005678u), VEK_SUCCESS) << Log();
    // The low half of the id lands in word 0x2D, and the write also renews the checksum tested
    // next.
    EXPECT_EQ(ShadowRam()[0x2D], 0x5678);
    EXPECT_EQ(VekValidateEepromChecksum(handle_), VEK_SUCCESS);
    char part[32] = {};
    uint32_t length = sizeof(part);
    ASSERT_EQ(VekReadPartNumberString(handle_, part, &length), VEK_SUCCESS);
    EXPECT_STREQ(part, "K91258-000");
    EXPECT_TRUE(VekIsEepromWordPointer(handle_, 0x40));
    EXPECT_FALSE(VekIsEepromWordPointer(handle_, 0x3F));

    Device().config().device_capabilities.push_back({0x49, 0x5, 0, 0});
    // The 1 is there to be kept: the call adds its bits to the caller's flags instead of
    // overwriting them. The capability value 0x5 has two bits set, and each yields one flag.
    uint32_t flags = 1;
    ASSERT_EQ(VekIsPendingUpdate(handle_, &flags), VEK_SUCCESS);
    EXPECT_EQ(flags, 1u | 0x200000u | 0x100000u);
}

TEST_F(MerxNvmTest, WriteActivateSendsTheFlagsByteOrIsSkipped) {
    OpenNvm();
    ClearEvents();
    // The request bit 0x8000 skips the activation: the call succeeds and no command is sent.
    EXPECT_EQ(VekWriteActivate(handle_, 0x8000), VEK_SUCCESS);
    EXPECT_TRUE(Sent(0x0707).empty());
    ASSERT_EQ(VekWriteActivate(handle_, 0x80 | 0x1000 | 0x10000), VEK_SUCCESS) << Log();
    // The request bits are not passed on as they are but translated into the command's flags byte,
    // here 0x4A.
    EXPECT_EQ(Device().activations, (std::vector<uint8_t>{2 | 0x08 | 0x40}));
    EXPECT_TRUE(Logged("Write activate completed.\n"));
    // A firmware without the command: fine for an activation, not for a dump.
    Device().faults = {Answer(0x0707, 3, 2)};
    EXPECT_EQ(VekWriteActivate(handle_, 0x200), VEK_SUCCESS);
    EXPECT_EQ(VekWriteActivate(handle_, 0), VEK_NOT_IMPLEMENTED);
    EXPECT_TRUE(Logged("Write and activate function not supported\n"));
}

TEST_F(MerxNvmTest, FlashOwnershipIsTakenOnceAndRefusalsAreTold) {
    OpenNvm();
    ClearEvents();
    ASSERT_EQ(_VekMerxAcquireFlashOwnership(handle_, FALSE), VEK_SUCCESS);
    ASSERT_EQ(_VekMerxAcquireFlashOwnership(handle_, TRUE), VEK_SUCCESS);
    EXPECT_TRUE(Logged("Flash ownership already taken - skipping\n"));
    EXPECT_EQ(Sent(0x0008).size(), 1u);
    EXPECT_EQ(Sent(0x0008)[0].Word(18), MERX_RES_READ) << "the first access type stays";
    // Held across an operation: it neither takes nor gives ownership.
    uint16_t value = 0;
    // Ownership taken by the caller outlives the read. If the read released it, a sequence of
    // operations would lose the flash halfway through.
    EXPECT_EQ(VekReadEeprom16(handle_, 0x17, &value), VEK_SUCCESS);
    EXPECT_EQ(Sent(0x0008).size(), 1u);
    EXPECT_TRUE(Device().nvm_held());
    ASSERT_EQ(_VekMerxReleaseFlashOwnership(handle_), VEK_SUCCESS);
    EXPECT_FALSE(Device().nvm_held());
    EXPECT_EQ(_VekMerxReleaseFlashOwnership(handle_), VEK_SUCCESS);
    EXPECT_TRUE(Logged("Flash ownership not taken - skipping\n"));

    // Error 1 is a refusal and has a status of its own; other firmware errors, such as 14 below,
    // end in the general command failure.
    Device().faults = {Answer(0x0008, 1)};
    EXPECT_EQ(VekAcquireFlashOwnership(handle_, TRUE), 0xC86A0009u);
    EXPECT_TRUE(Logged("last SQ status: 'Operation not permitted'"));
    Device().faults = {Answer(0x0008, 14)};
    EXPECT_EQ(VekAcquireFlashOwnership(handle_, TRUE), 0xC86A0A02u);
}

// Acquire and release both succeed without sending a command, so callers can keep the usual
// pairing on a blank flash.
TEST_F(MerxNvmTest, ABlankFlashNeedsNoOwnership) {
    OpenNvm("blank");
    ClearEvents();
    EXPECT_EQ(VekAcquireFlashOwnership(handle_, TRUE), VEK_SUCCESS);
    EXPECT_EQ(VekReleaseFlashOwnership(handle_), VEK_SUCCESS);
    EXPECT_TRUE(Logged("Blank flash mode detected - flash ownership is not required\n"));
    EXPECT_TRUE(Sent(0x0008).empty());
    EXPECT_TRUE(Sent(0x0009).empty());
}

}  // namespace
}  // namespace merx_nvm_test
