// Whole images written into the adapter or copied into a buffer, the
// protected configuration kept across an image, the version text and the
// MAC addresses each port keeps in the NVM.
#include <algorithm>
#include <cstring>

#include "hapt_nvm.h"
#include "nvmimage_fixture.h"
#include "vek_private.h"

namespace nvmimage_test {
namespace image_cases {

constexpr uint16_t kQ311 = 0x105E;
constexpr uint16_t kQ320 = 0x1509;
constexpr uint16_t kQ410 = 0x1521;

// A Q410 NVM of four port sections, each with its own address and checksum,
// the alternate block at 0x1C0 and one manageability section.
std::vector<uint16_t> Q410Nvm(uint16_t mac_low, uint16_t filler) {
    std::vector<uint16_t> words(512, filler);
    for (uint32_t port = 0; port < 4; ++port) {
        const uint32_t base = port == 0 ? 0 : 0x40 + 0x40 * port;
        words[base] = 0x1B00;
        words[base + 1] = 0xA021;
        words[base + 2] = static_cast<uint16_t>(mac_low + port);
    }
    words[0x12] = 0x4C00;  // 512 words
    words[0x37] = 0x1C0;
    for (uint32_t i = 0; i < 12; ++i) words[0x1C0 + i] = static_cast<uint16_t>(mac_low + 0x100 + i);
    words[0x51] = 0x150;  // P
    for (uint32_t i = 0; i < 16; ++i) words[0x150 + i] = 0;
    words[0x150 + 12] = 0xFFFF;
    AddHeaderSection(words, 0x150 + 3, 0x160, 4, false);
    for (uint32_t base : {0x000u, 0x080u, 0x0C0u, 0x100u}) SetChecksum(words, base);
    return words;
}

// A run of words stops at the end of the NVM without touching the rest of
// the buffer; the register read offered beside it answers one word through
// EERD, refuses words past the end and times out when EERD never finishes.
TEST_F(NvmImageTest, WordRunsAndTheRegisterReadStopAtTheNvmsEnd) {
    std::vector<uint16_t> nvm(256);
    for (uint32_t i = 0; i < nvm.size(); ++i) nvm[i] = static_cast<uint16_t>(0x4100 + 0x0103 * i);
    SetChecksum(nvm);
    VEK_ADAPTER_HANDLE handle = OpenWith(0x10C9, nvm);
    ASSERT_NE(handle, nullptr);
    std::vector<uint16_t> buffer(8, 0xAAAA);
    ASSERT_EQ(VekReadEepromBuffer16(handle, 252, 8, buffer.data()), VEK_SUCCESS);
    EXPECT_EQ(std::vector<uint16_t>(buffer.begin(), buffer.begin() + 4), std::vector<uint16_t>(nvm.begin() + 252, nvm.end()));
    EXPECT_EQ(std::vector<uint16_t>(buffer.begin() + 4, buffer.end()), std::vector<uint16_t>(4, 0xAAAA));
    EXPECT_EQ(VekReadEepromBuffer16(handle, 256, 1, buffer.data()), VEK_INVALID_PARAMETER);

    uint16_t value = 0;
    ASSERT_EQ(_VekHaptReadEepromWordEerd(handle, 0x21, &value), VEK_SUCCESS);
    EXPECT_EQ(value, nvm[0x21]);
    EXPECT_EQ(_VekHaptReadEepromWordEerd(handle, 256, &value), VEK_EEPROM_INDEX_OUT_OF_RANGE);
    EXPECT_EQ(_VekHaptReadEepromWordEerd(handle, 0x21, nullptr), VEK_INVALID_PARAMETER);
    Device().faults.eerd_never_done = true;
    EXPECT_EQ(_VekHaptReadEepromWordEerd(handle, 0x22, &value), VEK_TIMEOUT);
    buffer.assign(8, 0xAAAA);
    EXPECT_NE(VekReadEepromBuffer16(handle, 0x10, 2, buffer.data()), VEK_SUCCESS);
    Device().faults.eerd_never_done = false;
    EXPECT_EQ(VekReleaseAdapter(handle), VEK_SUCCESS);
}

TEST_F(NvmImageTest, Q410ImageKeepsTheAdaptersAddressesAndEndsWithCrcsThenChecksum) {
    const std::vector<uint16_t> original = Q410Nvm(0x0108, 0x0000);
    VEK_ADAPTER_HANDLE handle = OpenWith(kQ410, original);
    ASSERT_NE(handle, nullptr);
    std::vector<uint16_t> image = Q410Nvm(0x0990, 0x5A5A);
    const size_t mark = WriteMark();
    EXPECT_EQ(VekWriteEepromImage(handle, image.data(), 512, FALSE, nullptr), VEK_SUCCESS);
    const std::vector<uint32_t> written = WrittenWords(mark);
    const std::vector<uint16_t> nvm = Nvm();
    for (uint32_t word : {0u, 1u, 2u}) EXPECT_EQ(std::count(written.begin(), written.end(), word), 0) << word;
    for (uint32_t base : {0x080u, 0x0C0u, 0x100u}) {
        for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(nvm[base + i], original[base + i]) << base + i;
    }
    for (uint32_t i = 0; i < 12; ++i) EXPECT_EQ(nvm[0x1C0 + i], 0xFFFF) << "alternate word " << i;
    EXPECT_EQ(nvm[0x60], 0x5A5A) << "the image's own words";
    EXPECT_EQ(SectionSum(nvm), 0xBABA);
    // The manageability section's CRC comes before the checksum words.
    EXPECT_EQ(nvm[0x160] >> 8, HeaderSectionCrc(nvm, 0x160));
    const auto crc = std::find(written.rbegin(), written.rend(), 0x160u);
    const auto checksum = std::find(written.rbegin(), written.rend(), 0x3Fu);
    ASSERT_NE(crc, written.rend());
    ASSERT_NE(checksum, written.rend());
    EXPECT_GT(crc, checksum) << "the last CRC write comes before the last checksum write";
    EXPECT_EQ(VekValidateManageabilityCrcs(handle, nullptr, 0), VEK_SUCCESS);
    EXPECT_EQ(VekReleaseAdapter(handle), VEK_SUCCESS);
}

// A Q311 NVM of 256 words whose size word is right (2 in bits 13:10).
std::vector<uint16_t> Q311Nvm() {
    std::vector<uint16_t> words(256, 0x0000);
    words[0] = 0x1B00;
    words[1] = 0xA021;
    words[2] = 0x0201;
    words[0x12] = 0x0800;
    SetChecksum(words);
    return words;
}

TEST_F(NvmImageTest, Q311ImageEqualToItsReferenceWritesOnlyTheCrcAndChecksum) {
    VEK_ADAPTER_HANDLE handle = OpenWith(kQ311, Q311Nvm(), "family=q311");
    ASSERT_NE(handle, nullptr);
    std::vector<uint16_t> image = Q311Nvm();
    const std::vector<uint16_t> reference = image;
    const size_t mark = WriteMark();
    const uint32_t eewr = Device().counters.eewr_writes;
    EXPECT_EQ(VekWriteEepromImage(handle, image.data(), 256, TRUE, const_cast<uint16_t*>(reference.data())),
              VEK_SUCCESS);
    std::vector<uint32_t> written = WrittenWords(mark);
    EXPECT_EQ(Device().counters.eewr_writes, eewr);
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(written.front(), 0xF7u) << "the ASF1 CRC comes first";
    for (uint32_t word : written) EXPECT_TRUE(word == 0xF7 || word == 0x3F) << word;
    EXPECT_EQ(VekReleaseAdapter(handle), VEK_SUCCESS);
}

// Port 1 of a two-port Q311 keeps port 0's address in words 0-2; its own
// differs in bit 0 of the last byte.
TEST_F(NvmImageTest, PortOneAddressIsStoredWithItsLastBitFlipped) {
    std::vector<uint16_t> nvm = Q311Nvm();
    const std::string line = "class=020000 model=gigabit family=q311 " + NvmKey(nvm) + "\n";
    VEK_ADAPTER_HANDLE handle = OpenSecondPort("105e", line);
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(VekGetLanPort(handle), 1u);
    uint8_t address[6] = {0x00, 0x1B, 0x21, 0xA0, 0x07, 0x09};
    EXPECT_EQ(VekWriteMacAddressToEeprom(handle, 0, address), VEK_SUCCESS);
    EXPECT_EQ(address[5], 0x08) << "the caller's buffer holds what was stored";
    uint16_t word = 0;
    EXPECT_EQ(VekReadEeprom16(handle, 2, &word), VEK_SUCCESS);
    EXPECT_EQ(word, 0x0807);
    uint8_t read[6] = {};
    EXPECT_EQ(VekReadMacAddressFromEeprom(handle, 0, read), VEK_SUCCESS);
    EXPECT_EQ(read[5], 0x09);
    EXPECT_EQ(VekReadMacAddressFromEeprom(handle, 2, read), VEK_SUCCESS) << "the second address of port 1 at 0x52";
    EXPECT_EQ(VekWriteMacAddressToEeprom(handle, 6, address), VEK_FEATURE_NOT_SUPPORTED);
    EXPECT_EQ(VekReleaseAdapter(handle), VEK_SUCCESS);
}

// The alternate block holds three words per PCI function; function 1's copy
// of the address it writes goes to the block's second triple, not over
// function 0's.
TEST_F(NvmImageTest, Q410AlternateCopyGoesToTheWritingFunctionsTriple) {
    const std::vector<uint16_t> nvm = Q410Nvm(0x0108, 0x0000);
    const std::string line = "class=020000 model=gigabit " + NvmKey(nvm) + "\n";
    VEK_ADAPTER_HANDLE handle = OpenSecondPort("1521", line);
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(VekGetLanPort(handle), 1u);
    uint8_t address[6] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};
    EXPECT_EQ(VekWriteMacAddressToEeprom(handle, 0, address), VEK_SUCCESS);
    sim::PciFunction* second = machine().pci->Find(0, 2, 0, 1);
    ASSERT_NE(second, nullptr);
    const std::vector<uint16_t> words = dynamic_cast<GigabitDevice&>(*second->model).nvm().All();
    EXPECT_EQ(words[0x80], 0x3412);
    EXPECT_EQ(words[0x82], 0xBC9A);
    EXPECT_EQ(words[0x1C3], 0x3412);
    EXPECT_EQ(words[0x1C4], 0x7856);
    EXPECT_EQ(words[0x1C5], 0xBC9A);
    for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(words[0x1C0 + i], nvm[0x1C0 + i]) << "function 0's triple, word " << i;
    EXPECT_EQ(VekReleaseAdapter(handle), VEK_SUCCESS);
}

TEST_F(NvmImageTest, VersionText) {
    struct Case {
        uint16_t device_id;
        const char* keys;
        std::vector<std::pair<uint32_t, uint16_t>> words;
        VEK_STATUS status;
        const char* text;
    };
    const Case cases[] = {
        {kQ311, "family=q311", {{0x03, 0x0800}, {0x08, 0x1234}, {0x09, 0xFFFF}}, VEK_SUCCESS, "1.35.4"},
        {kQ311, "family=q311", {{0x03, 0x0000}, {0x08, 0x1234}, {0x09, 0x5678}}, VEK_SUCCESS, "12345678"},
        {kQ410, "", {{0x05, 0x1203}}, VEK_SUCCESS, "1.3"},
        {kQ410, "", {{0x05, 0xFFFF}}, VEK_NOT_IMPLEMENTED, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<uint16_t> nvm(256, 0);
        for (const auto& [word, value] : c.words) nvm[word] = value;
        SetChecksum(nvm);
        VEK_ADAPTER_HANDLE handle = OpenWith(c.device_id, nvm, c.keys);
        ASSERT_NE(handle, nullptr);
        char text[64] = {};
        EXPECT_EQ(VekGetEepromVersion(handle, text), c.status);
        EXPECT_STREQ(text, c.text);
        EXPECT_EQ(VekReleaseAdapter(handle), VEK_SUCCESS);
        VekExitOs();
        machine_.reset();
    }
}

// A Q320 NVM with the two pointed protected blocks: a signed one at 0x1A0
// (word 0x3C) of 2 words and one of 4 words at 0x180 (word 0x3D).
std::vector<uint16_t> Q320Nvm() {
    std::vector<uint16_t> words(512, 0x0000);
    words[0x12] = 0x4C00;
    words[0x37] = 0xFFFF;
    words[0x3C] = 0x1A0;
    words[0x1A0] = 0x4C56;
    words[0x1A1] = 2 << 9;
    words[0x3D] = 0x180;
    words[0x181] = 4 << 1;
    words[0x182] = 0x1111;
    for (uint32_t base : {0x000u, 0x080u, 0x0C0u, 0x100u}) SetChecksum(words, base);
    return words;
}

TEST_F(NvmImageTest, KeepConfigurationWriteOnAQ320) {
    struct Case {
        const char* name;
        uint32_t word;
        uint16_t value;
        VEK_STATUS status;
    };
    for (const Case& c : {Case{"block missing from the image", 0x1A0, 0x0000, VEK_SUCCESS},
                          Case{"block of another size", 0x181, 5 << 1, 0xC86A2037u}}) {
        SCOPED_TRACE(c.name);
        VEK_ADAPTER_HANDLE handle = OpenWith(kQ320, Q320Nvm());
        ASSERT_NE(handle, nullptr);
        std::vector<uint16_t> image = Q320Nvm();
        image[c.word] = c.value;
        image[0x182] = 0x9999;  // the protected block's word
        image[0x60] = 0x6060;
        const size_t mark = WriteMark();
        EXPECT_EQ(VekWriteEepromImageKeepConfig(handle, image.data(), 512, TRUE, nullptr, 0xFFFFFFFFu, nullptr, 0),
                  c.status);
        const std::vector<uint16_t> nvm = Nvm();
        if (c.status == VEK_SUCCESS) {
            EXPECT_EQ(nvm[0x60], 0x6060);
            EXPECT_EQ(nvm[0x182], 0x1111) << "the protected block kept its words";
            EXPECT_EQ(nvm[0x1A0], 0x0000) << "the dropped block is the image's";
        } else {
            EXPECT_TRUE(WrittenWords(mark).empty());
        }
        EXPECT_EQ(VekReleaseAdapter(handle), VEK_SUCCESS);
        VekExitOs();
        machine_.reset();
    }
    VEK_ADAPTER_HANDLE handle = OpenWith(kQ311, Q311Nvm(), "family=q311");
    ASSERT_NE(handle, nullptr);
    std::vector<uint16_t> image = Q311Nvm();
    EXPECT_EQ(VekWriteEepromImageKeepConfig(handle, image.data(), 256, TRUE, nullptr, 0xFFFFFFFFu, nullptr, 0),
              VEK_NOT_IMPLEMENTED);
    EXPECT_EQ(VekReleaseAdapter(handle), VEK_SUCCESS);
}

// Above the Q316's VF the copy keeps the buffer's port addresses too.
TEST_F(NvmImageTest, ImageToBufferKeepsThePortAddresses) {
    VEK_ADAPTER_HANDLE handle = OpenWith(kQ410, Q410Nvm(0x0108, 0x0000));
    ASSERT_NE(handle, nullptr);
    std::vector<uint16_t> image = Q410Nvm(0x0990, 0x5A5A);
    std::vector<uint16_t> buffer(512, 0x7777);
    EXPECT_EQ(VekWriteEepromImageToBuffer(handle, image.data(), 512, FALSE, buffer.data(), 512), VEK_SUCCESS);
    for (uint32_t word : {0u, 2u, 0x80u, 0xC2u, 0x100u}) EXPECT_EQ(buffer[word], 0x7777) << word;
    EXPECT_EQ(buffer[3], 0x5A5A);
    EXPECT_EQ(buffer[0x1C0], 0xFFFF) << "the image's alternate block is blanked";
    EXPECT_EQ(VekWriteEepromImageToBuffer(handle, image.data(), 512, FALSE, nullptr, 512), VEK_EEPROM_IMAGE_BAD);
    EXPECT_EQ(VekReleaseAdapter(handle), VEK_SUCCESS);
}

// A Q401 whose address lives in its flash (0x12010 bit 6 clear), opened
// without the flash: the flash byte slot is empty, so nothing is touched.
TEST_F(NvmImageTest, Q401AddressInFlashNeedsTheFlashOpen) {
    std::vector<uint16_t> nvm(2048, 0x0000);
    SetChecksum(nvm);
    VEK_ADAPTER_HANDLE handle = OpenWith(0x1533, nvm, "family=q401");
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(handle->Functions.WriteMacAddressToEeprom, _VekQ320WriteMacAddressToEeprom);
    Device().faults.stuck_low[0x12010] = 0x40;  // no flash detected
    uint8_t address[6] = {0x00, 0x1B, 0x21, 0xA0, 0x07, 0x09};
    const uint32_t writes = Device().counters.nvm_writes;
    EXPECT_EQ(_VekQ320WriteMacAddressToEeprom(handle, 0, address), VEK_NOT_IMPLEMENTED);
    EXPECT_EQ(Device().counters.nvm_writes, writes);
    EXPECT_EQ(VekReleaseAdapter(handle), VEK_SUCCESS);
}

constexpr const char* kQ314FlashNvm =
    "pci 0000:02:00.0 id=8086:10d3 class=020000 bar0=mem:0xf0000000:128K bar1=mem:0xfd000000:1M "
    "bar3=mem:0xfe000000:16K flash-bar=1 model=gigabit family=q311 flash-nvm flash-chip=yes flash-size=1M\n";

// The chip of a Q314 whose NVM fails its checksum is found only by a trial
// that rewrites and commits the NVM: an opening that does not change the NVM
// leaves the chip unidentified and writes nothing.
TEST_F(NvmImageTest, Q314FlashTrialNeedsAnOpeningThatChangesTheNvm) {
    Boot(kQ314FlashNvm);
    const std::vector<uint16_t> before = Nvm();
    const std::vector<uint16_t> shadow_before = Device().shadow();
    VEK_ADAPTER_HANDLE handle = Open(2, VEK_INIT_NVM | 0x40000000);
    ASSERT_NE(handle, nullptr);
    EXPECT_NE(handle->FlashInfo.FlashId, 0xBF86);
    EXPECT_EQ(handle->FlashInfo.FlashChipSize, 0u);
    EXPECT_EQ(Device().counters.eewr_writes, 0u);
    EXPECT_EQ(Device().counters.commits, 0u);
    EXPECT_EQ(Device().shadow(), shadow_before);
    EXPECT_EQ(Nvm(), before);
    EXPECT_EQ(VekReleaseAdapter(handle), VEK_SUCCESS);
}

// A Q314 keeping its NVM in a 1 MB flash whose chip the trial identifies:
// the image's opcode and size words are made to name that chip.
TEST_F(NvmImageTest, Q314FlashNvmImageNamesItsChip) {
    Boot(kQ314FlashNvm);
    VEK_ADAPTER_HANDLE handle = Open(2, VEK_INIT_NVM | 0x40000000 | VEK_INIT_NVM_CHANGE);
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(handle->FlashInfo.FlashId, 0xBF86);
    std::vector<uint16_t> image(2048);
    for (uint32_t word = 0; word < image.size(); ++word) {
        ASSERT_EQ(VekReadEeprom16(handle, word, &image[word]), VEK_SUCCESS);
    }
    std::vector<uint16_t> reference = image;
    image[0x0F] = 0x1234;
    image[0x11] = 0x0055;
    image[0x12] = 0x00FF;
    image[0x4A] = 0x0000;
    EXPECT_EQ(VekWriteEepromImage(handle, image.data(), 2048, TRUE, reference.data()), VEK_SUCCESS);
    const std::pair<uint32_t, uint16_t> expected[] = {
        {0x0F, 0x1D34},  // log2(1 MB / 128) = 13 in bits 11:8
        {0x11, 0x2055},  // the 4 KB erase opcode in the high byte
        {0x12, 0x7ED7},  // bits 6, 4, 1, 0 kept, 4 KB sectors, and the Q314's bits 7 and 4
        {0x4A, 0x6000},  // the chip erase
    };
    for (const auto& [word, value] : expected) {
        uint16_t now = 0;
        EXPECT_EQ(VekReadEeprom16(handle, word, &now), VEK_SUCCESS);
        EXPECT_EQ(now, value) << word;
    }
    EXPECT_EQ(VekValidateEepromChecksum(handle), VEK_SUCCESS);
    EXPECT_EQ(VekReleaseAdapter(handle), VEK_SUCCESS);
}

// Without an identified chip (an opening that may not change the NVM makes
// no trial) the image keeps its own opcode words 0x11, 0x12 and 0x4A: the
// empty chip record would give them opcode 0. Word 0x0F keeps its bits
// 11:8, as a size of 0 gives no index.
TEST_F(NvmImageTest, Q314FlashNvmImageOfAnUnidentifiedChipKeepsItsOpcodeWords) {
    Boot(kQ314FlashNvm);
    VEK_ADAPTER_HANDLE handle = Open(2, VEK_INIT_NVM | 0x40000000);
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(handle->FlashInfo.FlashChipSize, 0u);
    std::vector<uint16_t> image(2048);
    for (uint32_t word = 0; word < image.size(); ++word) {
        ASSERT_EQ(VekReadEeprom16(handle, word, &image[word]), VEK_SUCCESS);
    }
    const std::vector<uint16_t> reference = image;
    image[0x0F] = 0x1234;
    image[0x11] = 0xD855;
    image[0x12] = 0x3E6B;
    image[0x4A] = 0xC700;
    EXPECT_EQ(VekWriteEepromImage(handle, image.data(), 2048, TRUE, const_cast<uint16_t*>(reference.data())),
              VEK_SUCCESS);
    for (const uint16_t word : {0x0F, 0x11, 0x12, 0x4A}) {
        uint16_t now = 0;
        EXPECT_EQ(VekReadEeprom16(handle, word, &now), VEK_SUCCESS);
        EXPECT_EQ(now, image[word]) << word;
    }
    EXPECT_EQ(image[0x11], 0xD855) << "the caller's image is not rewritten either";
    EXPECT_EQ(VekReleaseAdapter(handle), VEK_SUCCESS);
}

// The writer of the later parts does not check the handle: a missing image
// is answered first; with an image, the size read refuses the handle before
// anything else of it is reached.
TEST_F(NvmImageTest, LaterPartsImageWriterAnswersAMissingImageBeforeTheHandle) {
    uint16_t image[4] = {0x1111, 0x2222, 0x3333, 0x4444};
    EXPECT_EQ(_VekGlonWriteEepromImage(nullptr, nullptr, 4, TRUE, nullptr), VEK_EEPROM_IMAGE_BAD);
    EXPECT_EQ(_VekGlonWriteEepromImage(nullptr, image, 4, TRUE, nullptr), VEK_INVALID_ADAPTER_HANDLE);
    EXPECT_EQ(_VekHaptWriteEepromImage(nullptr, nullptr, 4, TRUE, nullptr), VEK_INVALID_ADAPTER_HANDLE);
}

// The alternate block of each bank of an image (pointer words 0x37 and
// 0x837), and of the adapter's NVM, blanked for the four ports of a Q410.
TEST_F(NvmImageTest, AlternateAddressesAreBlanked) {
    VEK_ADAPTER_HANDLE handle = OpenWith(kQ410, Q410Nvm(0x0108, 0x0000));
    ASSERT_NE(handle, nullptr);
    std::vector<uint16_t> image(4096, 0x4444);
    image[0x37] = 0x200;
    image[0x837] = 0x300;
    EXPECT_EQ(_VekHaptBlankAlternateMacAddressInImage(handle, image.data(), 4096), VEK_SUCCESS);
    for (uint32_t word : {0x200u, 0x20Bu, 0xB00u, 0xB0Bu}) EXPECT_EQ(image[word], 0xFFFF) << word;
    for (uint32_t word : {0x20Cu, 0xB0Cu, 0x300u}) EXPECT_EQ(image[word], 0x4444) << word;
    EXPECT_EQ(_VekHaptBlankAlternateMacAddress(handle), VEK_SUCCESS);
    for (uint32_t i = 0; i < 12; ++i) EXPECT_EQ(Nvm()[0x1C0 + i], 0xFFFF) << i;
    EXPECT_EQ(Nvm()[0x1CC], Q410Nvm(0x0108, 0x0000)[0x1CC]);
    EXPECT_EQ(VekReleaseAdapter(handle), VEK_SUCCESS);
}

// The Q311 erase: the words 0xFFFF but the size word, which goes through
// the locked-word flow (too small a part for the patch here, so it stays).
TEST_F(NvmImageTest, Q311Erase) {
    VEK_ADAPTER_HANDLE handle = OpenWith(kQ311, Q311Nvm(), "family=q311");
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(VekEraseEepromImage(handle), VEK_SUCCESS);
    const std::vector<uint16_t> nvm = Nvm();
    // (The family keeps a few bits of words such as 0x1B as the part needs them.)
    for (uint32_t word : {0x00u, 0x11u, 0x13u, 0x3Fu, 0x40u, 0xFFu}) EXPECT_EQ(nvm[word], 0xFFFF) << word;
    EXPECT_EQ(nvm[0x12], 0x0800);
    EXPECT_EQ(VekReleaseAdapter(handle), VEK_SUCCESS);
}

TEST_F(NvmImageTest, ETrackId) {
    VEK_ADAPTER_HANDLE handle = OpenWith(kQ410, Q410Nvm(0x0108, 0x0000));
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(VekWriteETrackId(handle, 0x80001234u), VEK_SUCCESS);
    uint32_t id = 0;
    EXPECT_EQ(VekReadETrackId(handle, &id), VEK_SUCCESS);
    EXPECT_EQ(id, 0x80001234u);
    Device().faults.nvm_write_fault = sim::nvm::WriteFault::kSlow;
    Device().faults.nvm_write_fault_at = Device().counters.nvm_writes + 1;
    EXPECT_NE(VekWriteETrackId(handle, 0x80005678u), VEK_SUCCESS) << "the second word finds the part still busy";
    EXPECT_EQ(VekReleaseAdapter(handle), VEK_SUCCESS);
}

}  // namespace
}  // namespace nvmimage_test
