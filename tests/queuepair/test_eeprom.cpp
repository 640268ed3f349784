// The queue-pair EEPROM: the section map, word access and its limits, the
// signatures and section 2's checksum, and the MAC address of each port.
#include "queuepair_fixture.h"

namespace queuepair_test {
namespace {

// Each section's second word is its length word, so word 42 belongs to section 1 at 41, and
// section 2 lands at 41 + 16 = 57.
TEST_F(QueuePairTest, SectionsFollowWordZeroAndTheLengthWords) {
    // 0x85: 5 doubled, section 1 at 41; its length word 0x0102 puts section 2
    // 16 words further on.
    OpenOne("words=0:0x0085,42:0x0102", 0);
    EXPECT_EQ(_VekQuibGetEepromSectionStartOffset(handle_, 1), 41u);
    EXPECT_EQ(_VekQuibGetEepromSectionStartOffset(handle_, 2), 57u);
    // The map ends at section 5. A larger number yields offset 0, since the function returns an
    // offset and has no status to report.
    EXPECT_EQ(_VekQuibGetEepromSectionStartOffset(handle_, 6), 0u);
    uint32_t size = 0;
    EXPECT_EQ(VekGetEepromSize(handle_, &size), VEK_SUCCESS);
    // The size is counted in 16-bit words, which makes 1023 the last valid index.
    EXPECT_EQ(size, 1024u);
}

TEST_F(QueuePairTest, TheDefaultMapAndItsSignatures) {
    OpenOne("", 0);
    // Indexed by section - 1. kSection2 is 25, so section 2 takes the 64 words 25 to 88 and
    // section 3 follows directly at 89.
    const uint16_t expected[] = {9, kSection2, 89, 105, 217};
    for (uint32_t section = 1; section <= 5; ++section) {
        EXPECT_EQ(_VekQuibGetEepromSectionStartOffset(handle_, section), expected[section - 1]);
        EXPECT_EQ(_VekQuibVerifyEepromSignature(handle_, section), VEK_SUCCESS) << section;
    }
    EXPECT_EQ(_VekQuibVerifyEepromChecksum(handle_), VEK_SUCCESS);
}

TEST_F(QueuePairTest, TheLastWordReadsAndTheNextIsRefusedWithoutTouchingTheDevice) {
    OpenOne("", 0);
    uint16_t value = 0;
    // This read has to come before the fault is set, because every later command to the device
    // runs into its polling limit.
    EXPECT_EQ(VekReadEeprom16(handle_, 1023, &value), VEK_SUCCESS);
    // With the device stuck, a call that issued a command would return VEK_TIMEOUT. Getting the
    // range error instead proves that the index is checked first.
    TheBoard().faults.eeprom_never_done = true;
    EXPECT_EQ(VekReadEeprom16(handle_, 1024, &value), VEK_EEPROM_INDEX_OUT_OF_RANGE);
    EXPECT_EQ(VekWriteEeprom16(handle_, 1024, 0), VEK_EEPROM_INDEX_OUT_OF_RANGE);
    // A command the device never finishes ends after its polls.
    EXPECT_EQ(VekReadEeprom16(handle_, 1023, &value), VEK_TIMEOUT);
    EXPECT_EQ(VekWriteEeprom16(handle_, 1023, 0), VEK_TIMEOUT);
}

TEST_F(QueuePairTest, AWrongSignatureLeavesTheMacBufferAlone) {
    // Word 27 is 25 + 2, the signature word of section 2, which normally holds 0x5753.
    OpenOne("words=27:0x1234", 0);  // S2 + 2
    // Six different nonzero bytes make even a partial copy or a cleared buffer show up in the
    // comparison.
    uint8_t mac[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(VekReadAdapterMacAddress(handle_, mac), VEK_EEPROM_IMAGE_BAD);
    const uint8_t untouched[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(std::memcmp(mac, untouched, 6), 0);
    EXPECT_EQ(_VekQuibVerifyEepromSignature(handle_, 2), VEK_EEPROM_IMAGE_BAD);
}

TEST_F(QueuePairTest, UpdateChecksumRewritesTheSignatureAndStoresThePlainSum) {
    OpenOne("words=27:0x1234", 0);
    // Word 45 lies inside the 63 words that are summed, so changing it alone, without an update,
    // leaves the stored checksum out of step.
    ASSERT_EQ(VekWriteEeprom16(handle_, kSection2 + 20, 0xBEEF), VEK_SUCCESS);
    EXPECT_EQ(_VekQuibVerifyEepromChecksum(handle_), VEK_MANAGEABILITY_CRC_FAILURE);
    ASSERT_EQ(VekUpdateEepromChecksum(handle_), VEK_SUCCESS);
    const sim::nvm::NvmStorage& nvm = TheBoard().eeprom();
    // The signature is itself one of the summed words (i = 2), so it must be restored before the
    // sum is taken, or the stored checksum would be stale at once.
    EXPECT_EQ(nvm.Word(kSection2 + 2), 0x5753u);
    uint16_t sum = 0;
    // The cast wraps the sum at 16 bits after each addition. The sum stops before word 63, which
    // holds the result, at 25 + 63 = 88.
    for (uint32_t i = 0; i < 63; ++i) sum = static_cast<uint16_t>(sum + nvm.Word(kSection2 + i));
    EXPECT_EQ(nvm.Word(kSection2 + 63), sum);
    EXPECT_EQ(_VekQuibVerifyEepromChecksum(handle_), VEK_SUCCESS);
}

TEST_F(QueuePairTest, PortOneAddsOneToTheLastByteAndWritesItBackUnchanged) {
    OpenOne("mac=0012345678ff", 0, 1);
    uint8_t mac[6] = {};
    ASSERT_EQ(VekReadAdapterMacAddress(handle_, mac), VEK_SUCCESS);
    // 0xFF + 1 wraps to 0x00 within the last byte, and nothing is carried into 0x78.
    const uint8_t expected[6] = {0x00, 0x12, 0x34, 0x56, 0x78, 0x00};
    EXPECT_EQ(std::memcmp(mac, expected, 6), 0);
    const std::vector<uint16_t> before = TheBoard().eeprom().All();
    // The buffer holds port 1's address, so the write has to take the one off again: 0x00 - 1
    // gives 0xFF, the stored base byte. Storing the buffer as it stands would shift both ports'
    // addresses.
    EXPECT_EQ(VekWriteMacAddressToEeprom(handle_, 0, mac), VEK_SUCCESS);
    EXPECT_EQ(TheBoard().eeprom().All(), before);
    // The last of the three address words holds byte 5 in its high half and byte 6 in its low
    // half.
    EXPECT_EQ(TheBoard().eeprom().Word(kSection2 + 7), 0x78FFu);
    EXPECT_EQ(VekWriteMacAddressToEeprom(handle_, 1, mac), VEK_FEATURE_NOT_SUPPORTED);
}

TEST_F(QueuePairTest, AnImageKeepsTheAdapterAddressUnlessAskedAndSkipsUnchangedWords) {
    OpenOne("", 0);
    std::vector<uint16_t> image = TheBoard().eeprom().All();
    image[kSection2 + 5] = 0xAAAA;  // another address
    image[300] = 0x4242;
    // FALSE keeps the adapter's own address, and the null pointer means that there is no previous
    // image to compare with.
    ASSERT_EQ(VekWriteEepromImage(handle_, image.data(), 1024, FALSE, nullptr), VEK_SUCCESS);
    EXPECT_EQ(TheBoard().eeprom().Word(kSection2 + 5), 0x0012u);
    EXPECT_EQ(TheBoard().eeprom().Word(300), 0x4242u);
    // The checksum has to match the address that was kept, not the 0xAAAA of the image.
    EXPECT_EQ(_VekQuibVerifyEepromChecksum(handle_), VEK_SUCCESS);
    // Identical to the previous image: only the signature and the checksum.
    unsigned writes = 0;
    TheBoard().eeprom().on_change = [&writes] { ++writes; };
    std::vector<uint16_t> same = TheBoard().eeprom().All();
    // The same vector serves as new and previous image, so no word differs. TRUE keeps the address
    // substitution from altering it.
    ASSERT_EQ(VekWriteEepromImage(handle_, same.data(), 1024, TRUE, same.data()), VEK_SUCCESS);
    EXPECT_EQ(writes, 2u);
}

// Into a buffer: the adapter's own address replaces the image's unless the
// image's is asked for, and the copy stops at the shorter of the two.
TEST_F(QueuePairTest, AnImageCopiedToABufferTakesTheAdapterAddressUnlessAsked) {
    OpenOne("mac=00a1b2c3d4e5", 0);
    const std::vector<uint16_t> own = TheBoard().eeprom().All();
    for (BOOLEAN keep_image_address : {FALSE, TRUE}) {
        SCOPED_TRACE(keep_image_address);
        // Each pass needs a fresh copy, because the FALSE pass changes the image it is given.
        std::vector<uint16_t> image = own;
        image[kSection2 + 5] = 0x1A2B;
        image[kSection2 + 6] = 0x3C4D;
        image[kSection2 + 7] = 0x5E6F;
        image[300] = 0x4243;
        // Words 511 and 512 straddle the limit: the first is the last to be copied, the second
        // must stay behind.
        image[511] = 0x7D8E;
        image[512] = 0x9FA1;
        // The vector is larger than the 512 words passed as its size, so an overrun would land in
        // the filler and be seen, not corrupt other memory.
        std::vector<uint16_t> buffer(600, 0x7171);
        ASSERT_EQ(VekWriteEepromImageToBuffer(handle_, image.data(), 1024, keep_image_address, buffer.data(), 512),
                  VEK_SUCCESS);
        for (uint32_t i = 5; i <= 7; ++i) {
            // The FALSE case compares with the snapshot, since by now the image carries the
            // adapter's address as well and would prove nothing.
            EXPECT_EQ(buffer[kSection2 + i], keep_image_address ? image[kSection2 + i] : own[kSection2 + i]) << i;
        }
        if (!keep_image_address) {
            EXPECT_EQ(image[kSection2 + 5], own[kSection2 + 5]) << "the image takes it too";
        }
        EXPECT_EQ(buffer[300], 0x4243);
        EXPECT_EQ(buffer[511], 0x7D8E);
        EXPECT_EQ(buffer[512], 0x7171) << "nothing past the buffer's words";
        EXPECT_EQ(TheBoard().eeprom().All(), own) << "the NVM is not written";
    }
    std::vector<uint16_t> image = own;
    EXPECT_EQ(VekWriteEepromImageToBuffer(handle_, image.data(), 1024, FALSE, nullptr, 512), VEK_EEPROM_IMAGE_BAD);
}

}  // namespace
}  // namespace queuepair_test
