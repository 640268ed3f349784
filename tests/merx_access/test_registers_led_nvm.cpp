// The register rule, interrupt enabling, the identification LED and NVM
// immediate fields and feature configuration of a 100-gigabit adapter.
#include "merx_access_fixture.h"

namespace merx_access_test {
namespace {

// The opcodes below serve to pick commands out of the event log and to plant failing answers.
constexpr uint16_t kRequestResource = 0x0008;
constexpr uint16_t kConfigRead = 0x0704;
constexpr uint16_t kConfigWrite = 0x0705;
constexpr uint16_t kPortLed = 0x06E9;
constexpr uint32_t kMsiControl = 0x9DF00;

TEST_F(MerxAccessTest, ARegisterReadingDeadbeefAndOneBeyondTheWindowAreRefused) {
    OpenAccess();
    // A stuck register reads as the given value. 0xDEADBEEF is taken as a failed access, so a
    // register really holding it could not be read through this call either.
    Device().stuck[0x1234] = 0xDEADBEEFu;
    Device().stuck[0x1238] = 0x6B7C8D9Eu;
    uint32_t value = 0x5A5A5A5Au;
    EXPECT_EQ(VekReadMacRegister32(handle_, 0x1234, &value), 0xC86A2006u);
    EXPECT_EQ(value, 0x5A5A5A5Au) << "nothing is written back";
    EXPECT_TRUE(Logged("Cannot access register 0x00001234 - (Register returned 0xDEADBEEF value)\n")) << Log();
    EXPECT_EQ(VekReadMacRegister32(handle_, 0x1238, &value), VEK_SUCCESS);
    EXPECT_EQ(value, 0x6B7C8D9Eu);
    // The window is 0x800000 bytes long, which makes this the first offset outside it.
    EXPECT_EQ(VekReadMacRegister32(handle_, 0x800000, &value), 0xC86A2006u);
    EXPECT_TRUE(Logged("Cannot access register 0x00800000 - Offset is out of the range\n"));
    // The last offset that fits: four bytes from 0x7FFFFC end exactly at 0x800000, while from
    // 0x7FFFFD they would end at 0x800001.
    EXPECT_EQ(VekWriteMacRegister32(handle_, 0x7FFFFC, 0x11u), VEK_SUCCESS);
    // A 32-bit access from 0x7FFFFD on would reach past the mapped window.
    for (uint32_t offset : {0x7FFFFDu, 0x7FFFFFu}) {
        EXPECT_EQ(VekReadMacRegister32(handle_, offset, &value), 0xC86A2006u) << std::hex << offset;
        EXPECT_EQ(VekWriteMacRegister32(handle_, offset, 0x22334455u), 0xC86A2006u) << std::hex << offset;
    }
    // The value written before the refused writes is still there, so none of them touched the last
    // register.
    EXPECT_EQ(Device().Read(0x7FFFFC), 0x11u);
}

TEST_F(MerxAccessTest, InterruptsSetAndClearBothBits) {
    OpenAccess();
    // A mixed pattern shows that the other bits of the register are kept.
    Device().Write(kMsiControl, 0x5A5A5A5Au);
    const uint16_t before = PciCommand();
    ASSERT_EQ(VekSetInterrupts(handle_, TRUE), VEK_SUCCESS) << Log();
    // Bit 10 of the PCI command register disables interrupts, so enabling clears it, while in the
    // control register enabling sets bit 2: 0x5A5A5A5A becomes 0x5A5A5A5E.
    EXPECT_EQ(PciCommand(), before & ~0x400);
    EXPECT_EQ(Device().Read(kMsiControl), 0x5A5A5A5Eu);
    ASSERT_EQ(VekSetInterrupts(handle_, FALSE), VEK_SUCCESS);
    EXPECT_EQ(PciCommand(), before | 0x400);
    EXPECT_EQ(Device().Read(kMsiControl), 0x5A5A5A5Au);
}

// The listing's opening reaches the firmware over the Tools queue.
TEST_F(MerxAccessTest, TheLedIsOnForTheSecondsAskedAndRestored) {
    OpenAccess(kListing);
    const uint64_t start = Now();
    ASSERT_EQ(VekBlinkAdapterLed(handle_, 3, 250), VEK_SUCCESS) << Log();
    const auto& changes = Device().led_changes;
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_TRUE(changes[0].second);
    EXPECT_FALSE(changes[1].second);
    EXPECT_GE(changes[0].first, start);
    // Times are in nanoseconds: the LED must stay on for at least the three seconds asked for and
    // less than a tenth of a second longer.
    EXPECT_GE(changes[1].first - changes[0].first, 3'000'000'000ull);
    EXPECT_LT(changes[1].first - changes[0].first, 3'100'000'000ull);
    EXPECT_FALSE(Device().led_identify);
    EXPECT_EQ(Block().tools_aq_references, 0u) << "the queue is given back";
    EXPECT_EQ(handle_->Functions.BlinkAdapterLeds, handle_->Functions.BlinkAdapterLed);
}

TEST_F(MerxAccessTest, ARefusedLedCommandIsASendFailure) {
    OpenAccess();
    Device().faults.push_back(Answer(kPortLed, 14));
    EXPECT_EQ(VekBlinkAdapterLed(handle_, 1, 250), 0xC86A0A03u);
    EXPECT_FALSE(Device().led_identify) << "restored all the same";
    merx_port_info* ports = nullptr;  // as if the shared code had none
    // The swap keeps the real pointer in the local variable; the second swap must put it back
    // before the adapter is closed.
    std::swap(ports, Hw()->ports);
    EXPECT_EQ(_VekMerxBlinkAdapterLed(handle_, 1, 250), 0xC86A2014u);
    std::swap(ports, Hw()->ports);
}

TEST_F(MerxAccessTest, NvmFieldsAreReadOneOrAllUnderFlashOwnership) {
    OpenAccess(kListing);
    uint8_t buffer[32];
    std::memset(buffer, 0xA5, sizeof(buffer));
    uint16_t count = 0xFFFF;
    // Opening the adapter may already have asked for resources, so only the increase from here on
    // counts.
    const size_t grants = Sent(kRequestResource).size();
    ASSERT_EQ(VekReadNvmImmediateFields(handle_, 0x0012, buffer, sizeof(buffer), &count), VEK_SUCCESS) << Log();
    EXPECT_EQ(count, 1u);
    // A record takes six bytes, little-endian: the element 0x0012 in the first two and its value
    // 0x3C4D in the last two.
    const uint8_t one[] = {0x12, 0x00, 0x00, 0x00, 0x4D, 0x3C};
    EXPECT_EQ(std::memcmp(buffer, one, sizeof(one)), 0);
    // The byte after the record keeps its pattern, so a single element writes no more than six
    // bytes.
    EXPECT_EQ(buffer[6], 0xA5u);
    ASSERT_EQ(Sent(kConfigRead).size(), 1u);
    EXPECT_EQ(Sent(kConfigRead)[0].Byte(16), 2u);
    EXPECT_EQ(Sent(kRequestResource).size(), grants + 1);
    EXPECT_FALSE(Device().nvm_held()) << "ownership given back";
    EXPECT_TRUE(Logged("Releasing FLASH ownership\n"));

    // Element 0 asks for all elements, and the count comes back as 2.
    ASSERT_EQ(VekReadNvmFeatureConfig(handle_, 0, buffer, sizeof(buffer), &count), VEK_SUCCESS);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(Sent(kConfigRead)[1].Byte(16), 1u) << "all elements, feature configuration";
    const uint8_t two[] = {0x21, 0x00, 0x00, 0x00, 0x82, 0x71, 0x22, 0x00, 0x00, 0x00, 0xA4, 0x93};
    EXPECT_EQ(std::memcmp(buffer, two, sizeof(two)), 0);

    EXPECT_EQ(VekReadNvmImmediateFields(handle_, 0x0077, buffer, sizeof(buffer), &count), 0xC86A0A02u);
}

TEST_F(MerxAccessTest, NvmFieldsAreWrittenUnlessOwnershipIsAlreadyHeld) {
    OpenAccess(kListing);
    // Two six-byte records: element 0x13 gets 0xD2E1 and element 0x11 gets 0xB4C3.
    uint8_t records[] = {0x13, 0x00, 0x00, 0x00, 0xE1, 0xD2, 0x11, 0x00, 0x00, 0x00, 0xC3, 0xB4};
    ASSERT_EQ(VekWriteNvmImmediateFields(handle_, records, sizeof(records), 2), VEK_SUCCESS) << Log();
    EXPECT_EQ(Device().immediate_fields[0x13], 0xD2E1u);
    EXPECT_EQ(Device().immediate_fields[0x11], 0xB4C3u);
    EXPECT_EQ(Sent(kConfigWrite).back().Byte(16), 2u);
    EXPECT_FALSE(Device().nvm_held());

    // Held for reading: a write refuses, a read does not take it again.
    ASSERT_EQ(VekAcquireFlashOwnership(handle_, FALSE), VEK_SUCCESS);
    const size_t writes = Sent(kConfigWrite).size();
    // The refusal comes before any command is sent, as the unchanged number of writes shows.
    EXPECT_EQ(VekWriteNvmFeatureConfig(handle_, records, sizeof(records), 2), 1u);
    EXPECT_EQ(Sent(kConfigWrite).size(), writes);
    // Counted after the caller's own acquisition, so a second request made by the read would show
    // up.
    const size_t grants = Sent(kRequestResource).size();
    uint8_t buffer[8];
    uint16_t count = 0;
    EXPECT_EQ(VekReadNvmImmediateFields(handle_, 0x0013, buffer, sizeof(buffer), &count), VEK_SUCCESS);
    EXPECT_EQ(Sent(kRequestResource).size(), grants);
    // The read may release only ownership that it took itself; otherwise the caller would lose its
    // hold midway.
    EXPECT_TRUE(Device().nvm_held()) << "the caller's ownership stays";
    // Ownership has to go back first, or the next write would be refused for that reason and not
    // for its element.
    EXPECT_EQ(VekReleaseFlashOwnership(handle_), VEK_SUCCESS);

    // An unknown element refuses the whole command.
    records[0] = 0x99;
    EXPECT_EQ(VekWriteNvmFeatureConfig(handle_, records, sizeof(records), 2), 0xC86A0A02u);
    // The second record is not stored either: the two elements read earlier are still the only
    // ones.
    EXPECT_EQ(Device().feature_config.size(), 2u);
    EXPECT_EQ(Device().feature_config[0x21], 0x7182u);
}

}  // namespace
}  // namespace merx_access_test
