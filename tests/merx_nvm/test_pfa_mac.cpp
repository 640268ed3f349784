// The PFA's TLVs and the MAC-address stores, in the device and in images,
// and the MAC the listing shows.
#include <cstring>
#include <filesystem>

#include "merx_nvm_fixture.h"

namespace merx_nvm_test {
namespace {

std::string Mac(const uint8_t* bytes) {
    char text[13];
    std::snprintf(text, sizeof(text), "%02X%02X%02X%02X%02X%02X", bytes[0], bytes[1], bytes[2], bytes[3], bytes[4],
                  bytes[5]);
    return text;
}

const char kTwoPfs[] =
    "kw-module installed\n"
    "pci 0000:12:00.0 id=8086:1592 subsystem=8086:0002 class=020000 bar0=mem64:0xd1200000:8M "
    "model=hundred-gigabit mac=020000AB0000\n"
    "pci 0000:12:00.1 id=8086:1592 subsystem=8086:0002 class=020000 rev=1 bar0=mem64:0xd1a00000:8M "
    "model=hundred-gigabit mac=020000AB0000\n";

// Two PFs of one adapter: each lists the port MAC at its own index.
TEST(MerxNvmListing, EachPfShowsItsPortMac) {
    const auto run = testing_support::RunOstrel(kTwoPfs, {});
    EXPECT_NE(run.output.find(" 1) 18/00/00 8086-1592 020000AB0000 NA  M100"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(" 2) 18/00/01 8086-1592 020000AB0001 NA  M100"), std::string::npos) << run.output;
}

TEST(MerxNvmListing, SwitchingAllLeavesTheNvmAsItWas) {
    const std::string home = testing_support::TemporaryDirectory();
    const auto all = testing_support::RunOstrel(kTwoPfs, {"/ALL", "/E"}, {"HOME=" + home});
    EXPECT_NE(all.output.find("IO is not supported. No action."), std::string::npos) << all.output;
    // Nothing was written, so nothing was saved.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home)) {
        EXPECT_EQ(entry.path().filename().string().find("hundredgigabit"), std::string::npos) << entry.path();
    }
}

TEST_F(MerxNvmTest, MacKindsAreCheckedAgainstTheirRangeAndTheirTlv) {
    OpenNvm("mac=020000AB0000");
    uint8_t mac[6] = {};
    ASSERT_EQ(VekReadAdapterMacAddress(handle_, mac), VEK_SUCCESS) << Log();
    EXPECT_EQ(Mac(mac), "020000AB0000");
    ASSERT_EQ(VekReadMacAddressByIndex(handle_, 4, mac, 7), VEK_SUCCESS);
    EXPECT_EQ(Mac(mac), "020000AB0007");
    // Index 20 is in range but beyond the 32 words of this TLV; 21 is not in range.
    EXPECT_EQ(VekReadMacAddressByIndex(handle_, 4, mac, 20), 0xC86A200Bu);
    EXPECT_TRUE(Logged("_VekMerxGetMacAddressOffset Offset not inside submodule.\n"));
    EXPECT_EQ(VekReadMacAddressByIndex(handle_, 4, mac, 21), 1u);
    EXPECT_TRUE(Logged("ERROR: Invalid MAC address index\n"));
    EXPECT_EQ(VekReadMacAddressByIndex(handle_, 5, mac, 1), 1u);
    EXPECT_EQ(VekReadMacAddressByIndex(handle_, 2, mac, 0), 1u);
    EXPECT_TRUE(Logged("ERROR: Invalid MAC address type\n"));
    ASSERT_EQ(VekReadMacAddressByIndex(handle_, 9, mac, 59), VEK_SUCCESS);
    EXPECT_FALSE(Device().nvm_held());
}

// Reading kind 4 takes the PF's entry; writing it always entry 0.
TEST_F(MerxNvmTest, KindFourReadsByPfAndWritesEntryZero) {
    Boot(AdapterLine(0x12) + "pci 0000:12:00.1 id=8086:1592 subsystem=8086:0002 class=020000 "
                             "bar0=mem64:0xd1a00000:8M model=hundred-gigabit mac=020000AB0000\n");
    VEK_DEVICE_LOCATION pf1 = module7_test::Location(0x12);
    pf1.DeviceFunction = 1 << 5;
    ASSERT_EQ(VekInitializeAdapter(pf1, nullptr, &handle_, kNvmFlags), VEK_SUCCESS) << Log();
    ShowNvmMessages();
    uint8_t mac[6] = {};
    ASSERT_EQ(VekReadMacAddressFromEeprom(handle_, 4, mac), VEK_SUCCESS);
    EXPECT_EQ(Mac(mac), "020000AB0001");
    uint8_t fresh[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    ASSERT_EQ(VekWriteMacAddressToEeprom(handle_, 4, fresh), VEK_SUCCESS) << Log();
    ASSERT_EQ(VekReadMacAddressByIndex(handle_, 4, mac, 0), VEK_SUCCESS);
    EXPECT_EQ(Mac(mac), "021122334455");
    ASSERT_EQ(VekReadMacAddressFromEeprom(handle_, 4, mac), VEK_SUCCESS);
    EXPECT_EQ(Mac(mac), "020000AB0001");
    // Kind 0 reads and writes the PF's own entry.
    ASSERT_EQ(VekSetMacAddress(handle_, 0, fresh), VEK_SUCCESS);
    ASSERT_EQ(VekReadAdapterMacAddress(handle_, mac), VEK_SUCCESS);
    EXPECT_EQ(Mac(mac), "021122334455");
}

TEST_F(MerxNvmTest, TheAdminQueueLevelReadsAndSetsTheMacByCommand) {
    // Six different bytes, none 0, into a buffer that holds none of them:
    // a byte the read leaves out shows.
    OpenNvm("mac=02A1B2C3D4E5", module7_test::kOwnQueueFlags);
    uint8_t mac[6];
    std::memset(mac, 0xEE, sizeof(mac));
    ASSERT_EQ(VekReadAdapterMacAddress(handle_, mac), VEK_SUCCESS) << Log();
    EXPECT_EQ(Mac(mac), "02A1B2C3D4E5");
    EXPECT_EQ(Sent(0x0107).size(), 1u);
    const uint8_t fresh[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    ASSERT_EQ(VekSetMacAddress(handle_, 0, const_cast<uint8_t*>(fresh)), VEK_SUCCESS);
    ASSERT_TRUE(Device().mac_written.has_value());
    EXPECT_EQ(Mac(Device().mac_written->data()), "021122334455");
    Device().faults = {Answer(0x0107, 14)};
    EXPECT_EQ(VekReadAdapterMacAddress(handle_, mac), 0xC86A2019u);
}

TEST_F(MerxNvmTest, TlvLookupsFindEarlierTlvsWhenTheLastOneOverruns) {
    OpenNvm("pfa-overrun");
    uint32_t offset = 0;
    ASSERT_EQ(VekGetTlvOffset(handle_, 0x10F, nullptr, 0, &offset), VEK_SUCCESS) << Log();
    EXPECT_EQ(ShadowRam()[offset - 2], 0x10F);
    uint16_t size = 0;
    ASSERT_EQ(VekGetTlvSize(handle_, 0x10F, nullptr, 0, &size), VEK_SUCCESS);
    EXPECT_EQ(size, 32u);
    EXPECT_EQ(VekGetTlvOffset(handle_, 0x133, nullptr, 0, &offset), 0xC86A200Bu);
    EXPECT_TRUE(Logged("There is no such section in PFA. \n"));
    // The type list, with its capacity.
    uint16_t types[7] = {};
    uint32_t count = 3;
    EXPECT_EQ(VekGetTlvsFromPfa(handle_, nullptr, 0, &count, types), 0xC86A0002u);
    EXPECT_EQ(count, 7u);
    ASSERT_EQ(VekGetTlvsFromPfa(handle_, nullptr, 0, &count, types), VEK_SUCCESS);
    EXPECT_EQ(types[1], 0x10F);
    EXPECT_EQ(types[6], 0x133);
    EXPECT_FALSE(Device().nvm_held());
}

// The device's MACs are copied into an image before it is written.
TEST_F(MerxNvmTest, TheImageTakesTheDevicesMacsAndRefusesAnIndexBeyondIt) {
    OpenNvm("mac=020000AB0000 fw=1.30");
    std::vector<uint16_t> image(ShadowRam().begin(), ShadowRam().end());
    uint32_t port = 0;
    ASSERT_EQ(VekGetTlvOffset(handle_, 0x10F, nullptr, 0, &port), VEK_SUCCESS);
    for (uint32_t i = 0; i < 32; ++i) image[port + i] = 0;
    ASSERT_EQ(_VekMerxWriteMacAddressToImage(handle_, image.data(), static_cast<uint32_t>(image.size())), VEK_SUCCESS)
        << Log();
    EXPECT_TRUE(std::equal(image.begin() + port, image.begin() + port + 32, ShadowRam().begin() + port));
    // Kind 3: an index that no PF 0..7 has as its port copies nothing and
    // succeeds; a found PF has no image mapping.
    const std::vector<uint16_t> before = image;
    EXPECT_EQ(_VekMerxWriteMacAddressToImageByIndex(handle_, 3, 8, image.data(), 4096), VEK_SUCCESS);
    EXPECT_EQ(image, before);
    EXPECT_EQ(_VekMerxWriteMacAddressToImageByIndex(handle_, 3, 7, image.data(), 4096), 1u);
    EXPECT_EQ(_VekMerxWriteMacAddressToImageByIndex(handle_, 3, 0, image.data(), 4096), 1u);
    // An image that ends inside the entry: nothing is written.
    std::vector<uint16_t> short_image(image.begin(), image.begin() + port + 2);
    short_image[port] = 0xDEAD;
    EXPECT_EQ(_VekMerxWriteMacAddressToImageByIndex(handle_, 4, 0, short_image.data(),
                                                    static_cast<uint32_t>(short_image.size())),
              0xC86A200Au);
    EXPECT_EQ(short_image[port], 0xDEAD);
}

TEST_F(MerxNvmTest, AnImmediateFieldIsFoundByItsId) {
    OpenNvm("words=0x4E:0x700,0x700:5,0x701:0x11,0x702:1,0x703:0x22,0x704:2");
    ASSERT_EQ(_VekMerxWriteImmediateField(handle_, 0x22, 0x99, nullptr, 0), VEK_SUCCESS) << Log();
    EXPECT_EQ(ShadowRam()[0x704], 0x99);
    EXPECT_EQ(_VekMerxWriteImmediateField(handle_, 0x33, 1, nullptr, 0), VEK_FEATURE_NOT_SUPPORTED_IN_MODE);
    std::vector<uint16_t> image(ShadowRam().begin(), ShadowRam().begin() + 0x704);
    EXPECT_EQ(_VekMerxWriteImmediateField(handle_, 0x22, 1, image.data(), 0x704), 0xC86A200Au);
}

}  // namespace
}  // namespace merx_nvm_test

namespace merx_nvm_test {
namespace {

// Old firmware finds the PCIe serial MAC through word 7, not the PFA; a
// location of 0 there is skipped by the image copy.
TEST_F(MerxNvmTest, OldFirmwareFindsTheSerialMacThroughWordSeven) {
    OpenNvm("fw=1.5 words=0x07:0x500,0x505:0x300,0x506:0x10");
    ASSERT_TRUE(Block().old_firmware);
    uint32_t location = 0;
    ClearEvents();
    ASSERT_EQ(_VekMerxGetMacAddressOffset(handle_, 5, 0, &location, nullptr, nullptr, 0), VEK_SUCCESS);
    EXPECT_EQ(location, 0x310u);
    EXPECT_EQ(Sent(0x0701).size(), 3u) << "word 7 and its two words only";
    std::vector<uint16_t> image(ShadowRam().begin(), ShadowRam().end());
    image[0x505] = 0;
    image[0x506] = 0;
    const std::vector<uint16_t> before = image;
    EXPECT_EQ(_VekMerxWriteMacAddressToImageByIndex(handle_, 5, 0, image.data(), 4096), VEK_SUCCESS);
    EXPECT_EQ(image, before);
}

// The MAC pointer words and the PF's port number of this family.
TEST_F(MerxNvmTest, TheMacPointerWordsAndThePortNumberOfAPf) {
    OpenNvm();
    uint16_t word = 0x5A5A;
    ASSERT_EQ(_VekMerxGetMacAddressPointerWord(handle_, 3, &word), VEK_SUCCESS);
    EXPECT_EQ(word, 0x3C);
    ASSERT_EQ(_VekMerxGetMacAddressPointerWord(handle_, 5, &word), VEK_SUCCESS);
    EXPECT_EQ(word, 0x3D);
    EXPECT_EQ(_VekMerxGetMacAddressPointerWord(handle_, 4, &word), VEK_INVALID_PARAMETER);
    uint16_t port = 0x5A5A;
    const uint16_t image[4] = {0x1111, 0x2222, 0x3333, 0x4444};
    ASSERT_EQ(_VekMerxReadPfPortNumber(handle_, 6, &port, image, 4), VEK_SUCCESS);
    EXPECT_EQ(port, 6u);
}

}  // namespace
}  // namespace merx_nvm_test
