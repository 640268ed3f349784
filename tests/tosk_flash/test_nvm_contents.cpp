// The 40-gigabit NVM contents over the model's shadow RAM: ETrack and
// versions, MAC locations by type, index and map version, configuration
// elements on a flat NVM, immediate fields and the copy of the device's
// MACs into an image.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "flash_fixture.h"
#include "tosk_nvm_contents.h"
#include "tosk_nvm_update.h"

namespace test_nvm_contents_cases {

using namespace tosk_flash_test;

constexpr uint16_t kMacModule = 0x100;  // word 0x07
constexpr uint16_t kSanTable = 0x400;   // word 0x28
constexpr uint16_t kMacTables = 0x500;  // word 0x48
constexpr uint16_t kFixedPorts = 0x600;  // word 0x3B
constexpr uint32_t kLan = 0x529;         // LAN MAC 0: w(0x518) + 0x518 + 1
constexpr uint32_t kBmc = 0x548;         // BMC MAC 0: w(0x517) + 0x517 + 1
constexpr uint32_t kPortFirst = 0x220;
constexpr uint32_t kPortSecond = 0x230;
constexpr uint32_t kPfPorts = 0x240;
constexpr uint32_t kSerial = 0x310;

// Shadow-RAM words laying out every MAC table; PF n on port n % 4, the
// MAC words of each table distinct.
std::vector<uint16_t> MacLayout() {
    std::vector<uint16_t> words(0x800);
    for (uint32_t i = 0; i < words.size(); ++i) words[i] = static_cast<uint16_t>(0x9000 + i);
    words[0] = kValid;
    words[0x07] = kMacModule;
    words[0x18] = 0x4023;
    words[0x29] = 0x2011;
    words[0x2B] = 0x2001;
    words[0x2D] = 0x8A12;
    words[0x2E] = 0x7B34;
    words[0x28] = kSanTable;
    words[0x3B] = kFixedPorts;
    words[0x48] = kMacTables;
    words[kMacModule + 7] = 0x300;
    words[kMacModule + 8] = 0x10;
    words[kMacModule + 11] = 0x200;
    words[kMacModule + 12] = 0x20;
    words[kMacModule + 13] = 0x200;
    words[kMacModule + 14] = 0x30;
    words[kMacModule + 0x15] = 0x40;
    words[kMacModule + 0x16] = 0x200;
    words[kMacTables + 24] = 0x10;
    words[kMacTables + 23] = 0x30;
    words[kMacTables + 16] = 0x20;  // the entry word with the second map word at most 0x2000
    for (uint32_t n = 0; n < 16; ++n) {
        words[kPfPorts + 2 * n] = static_cast<uint16_t>(n % 4);
        words[kPfPorts + 2 * n + 1] = 0;
    }
    return words;
}

class Contents : public FlashTest {
protected:
    std::array<uint8_t, 6> MacAt(uint32_t first, uint32_t third) {
        std::array<uint8_t, 6> mac;
        const uint32_t words[3] = {first, first + 1, third};
        for (unsigned k = 0; k < 3; ++k) {
            mac[2 * k] = static_cast<uint8_t>(Sr()[words[k]]);
            mac[2 * k + 1] = static_cast<uint8_t>(Sr()[words[k]] >> 8);
        }
        return mac;
    }
};

TEST_F(Contents, ETrackAndVersionText) {
    OpenWords(MacLayout());
    uint32_t etrack = 0;
    ASSERT_EQ(_VekToskReadETrackId(handle_, &etrack), VEK_SUCCESS);
    EXPECT_EQ(etrack, 0x7B348A12u);
    ASSERT_EQ(_VekToskWriteETrackId(handle_, 0x5C6D1E2Fu), VEK_SUCCESS);
    EXPECT_EQ(Sr()[0x2D], 0x1E2F);
    EXPECT_EQ(Sr()[0x2E], 0x5C6D);
    char text[64] = {};
    ASSERT_EQ(_VekToskGetEepromVersion(handle_, text), VEK_SUCCESS);
    EXPECT_STREQ(text, "4.23 MAP2.11");
    std::vector<uint16_t> image = MacLayout();
    image[0x18] = 0x1005;
    image[0x29] = 0x3044;
    ASSERT_EQ(_VekToskGetEepromVersionEx(handle_, image.data(), 0x800, text), VEK_SUCCESS);
    EXPECT_STREQ(text, "1.05 MAP3.44");
    // A failed read is reported, not answered as ETrack 0.
    hw()->nvm.sr_size = 0x2E;
    etrack = 0xA5A5A5A5;
    EXPECT_NE(_VekToskReadETrackId(handle_, &etrack), VEK_SUCCESS);
    EXPECT_EQ(etrack, 0xA5A5A5A5u);
}

struct PortLayout {
    uint16_t map_version;
    uint32_t first, second;
};

TEST_F(Contents, ThePortMacLayoutOfTheFirstMacSwitchesWithTheMapVersion) {
    OpenWords(MacLayout());
    const PortLayout rows[] = {
        {0x1000, kFixedPorts + 0x43 + 2, kFixedPorts + 0x4E + 2},
        {0x1090, kFixedPorts + 0x43 + 2, kFixedPorts + 0x4E + 2},
        {0x1016, kPortFirst + 2, kPortSecond + 2},  // laid out like a newer map
        {0x1091, kPortFirst + 2, kPortSecond + 2},
        {0x1095, kFixedPorts + 0x58 + 2, kFixedPorts + 0x63 + 2},
        {0x1099, kFixedPorts + 0x58 + 2, kFixedPorts + 0x63 + 2},
        {0x2003, kFixedPorts + 0x58 + 2, kFixedPorts + 0x63 + 2},
        {0x2004, kPortFirst + 2, kPortSecond + 2},
    };
    for (const PortLayout& row : rows) {
        Sr()[0x29] = row.map_version;
        uint32_t first = 0;
        uint32_t second = 0;
        ASSERT_EQ(_VekToskGetMacAddressOffset(handle_, TOSK_MAC_ADDR_PORT, 1, &first, &second, nullptr, 0), VEK_SUCCESS)
            << std::hex << row.map_version;
        EXPECT_EQ(first, row.first) << std::hex << row.map_version;
        EXPECT_EQ(second, row.second) << std::hex << row.map_version;
    }
}

TEST_F(Contents, MacLocationsByTypeAndTheirRefusals) {
    OpenWords(MacLayout());
    struct Case {
        uint32_t type, index;
        VEK_STATUS expected;
        uint32_t first;
    };
    const Case cases[] = {
        {TOSK_MAC_ADDR_SAN, 2, VEK_SUCCESS, kSanTable + 7},
        {TOSK_MAC_ADDR_SAN, 16, 1, 0},
        {TOSK_MAC_ADDR_PCIE_SERIAL, 0, VEK_SUCCESS, kSerial},
        {TOSK_MAC_ADDR_PCIE_SERIAL, 1, 1, 0},
        {TOSK_MAC_ADDR_LAN, 3, VEK_SUCCESS, kLan + 12},
        {TOSK_MAC_ADDR_PF, 3, VEK_SUCCESS, kLan + 12},
        {TOSK_MAC_ADDR_BMC, 3, VEK_SUCCESS, kBmc + 9},
        {TOSK_MAC_ADDR_LAN, 16, 1, 0},
        {TOSK_MAC_ADDR_PORT, 4, 1, 0},
        {6, 0, 1, 0},
    };
    for (const Case& c : cases) {
        uint32_t first = 0;
        EXPECT_EQ(_VekToskGetMacAddressOffset(handle_, c.type, c.index, &first, nullptr, nullptr, 0), c.expected)
            << c.type << "/" << c.index;
        if (c.expected == VEK_SUCCESS) {
            EXPECT_EQ(first, c.first) << c.type << "/" << c.index;
        }
    }
    // The first MAC's maps up to 0x2010 have no PF tables.
    Sr()[0x29] = 0x2010;
    uint32_t first = 0;
    EXPECT_EQ(_VekToskGetMacAddressOffset(handle_, TOSK_MAC_ADDR_LAN, 0, &first, nullptr, nullptr, 0), VEK_EEPROM_IMAGE_BAD);
}

TEST_F(Contents, WithoutAMapVersionThePfAndPortMacsHaveNoPlace) {
    std::vector<uint16_t> words = MacLayout();
    words[0x29] = 0xFFFF;
    OpenWords(words);
    for (uint32_t type : {TOSK_MAC_ADDR_PF, TOSK_MAC_ADDR_BMC, TOSK_MAC_ADDR_PORT, TOSK_MAC_ADDR_LAN}) {
        uint32_t first = 0;
        EXPECT_EQ(_VekToskGetMacAddressOffset(handle_, type, 0, &first, nullptr, nullptr, 0), VEK_FLASH_INDEX_OUT_OF_RANGE)
            << type;
    }
    uint32_t first = 0;
    EXPECT_EQ(_VekToskGetMacAddressOffset(handle_, TOSK_MAC_ADDR_SAN, 0, &first, nullptr, nullptr, 0), VEK_SUCCESS);
    uint32_t count = 0xA5A5A5A5u;
    EXPECT_EQ(_VekToskReadPortMacCount(handle_, &count), VEK_FLASH_INDEX_OUT_OF_RANGE);
    EXPECT_EQ(count, 0xA5A5A5A5u);
}

// The port MAC count sits in bits 5-15 of the word before port 0's MAC,
// wherever the map version puts that MAC.
TEST_F(Contents, ThePortMacCountIsTheWordBeforePortZerosMac) {
    OpenWords(MacLayout());
    struct Row {
        uint16_t map_version;
        uint32_t before_port0;
        uint16_t word;
        uint32_t count;
    };
    const Row rows[] = {
        {0x1000, kFixedPorts + 0x43 - 1, 0x0A7F, 0x53},
        {0x2004, kPortFirst - 1, 0x1C6B, 0xE3},
    };
    for (const Row& row : rows) {
        Sr()[0x29] = row.map_version;
        Sr()[row.before_port0] = row.word;
        uint32_t count = 0;
        ASSERT_EQ(_VekToskReadPortMacCount(handle_, &count), VEK_SUCCESS) << std::hex << row.map_version;
        EXPECT_EQ(count, row.count) << std::hex << row.map_version;
    }
    EXPECT_EQ(_VekToskReadPortMacCount(handle_, nullptr), 1u);
}

// The device's MACs into a PFA: a whole LAN table into TLV 15 when the
// device's table length (the word before it) equals the TLV's, and one BMC
// MAC into TLV 16 at index x 3 words.
TEST_F(Contents, DeviceMacsAreCopiedIntoThePfasMacSections) {
    std::vector<uint16_t> words = MacLayout();
    words[kLan - 1] = 6;
    OpenWords(words);
    std::vector<uint16_t> pfa = {17, 15, 6, 0, 0, 0, 0, 0, 0, 16, 6, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(_VekToskCopyMacTableToPfa(handle_, pfa.data(), 17, TOSK_MAC_ADDR_LAN), VEK_SUCCESS) << Log();
    for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(pfa[3 + i], Sr()[kLan + i]) << i;
    ASSERT_EQ(_VekToskCopyMacAddressToPfa(handle_, pfa.data(), 17, TOSK_MAC_ADDR_BMC, 1), VEK_SUCCESS) << Log();
    std::array<uint8_t, 6> bmc = {};
    ASSERT_EQ(_VekToskReadMacAddressByIndex(handle_, TOSK_MAC_ADDR_BMC, bmc.data(), 1), VEK_SUCCESS);
    EXPECT_EQ(pfa[11], 0u);
    for (uint32_t k = 0; k < 3; ++k) EXPECT_EQ(pfa[14 + k], bmc[2 * k] | bmc[2 * k + 1] << 8) << k;
    EXPECT_NE(pfa[14], 0u);

    // A table length that differs, a section the PFA lacks, a MAC past its
    // section and a type with no place are refused.
    pfa[2] = 5;
    EXPECT_EQ(_VekToskCopyMacTableToPfa(handle_, pfa.data(), 17, TOSK_MAC_ADDR_LAN), VEK_EEPROM_IMAGE_BAD);
    pfa[2] = 6;
    EXPECT_EQ(_VekToskCopyMacTableToPfa(handle_, pfa.data(), 17, TOSK_MAC_ADDR_SAN), 1u);
    EXPECT_TRUE(Logged("There is no such section in PFA."));
    EXPECT_FALSE(Logged("There is no such section in PFA.\n"));
    EXPECT_EQ(_VekToskCopyMacAddressToPfa(handle_, pfa.data(), 17, TOSK_MAC_ADDR_BMC, 2), 1u);
    EXPECT_TRUE(Logged("Pointed MAC address is out of TLV."));
    EXPECT_FALSE(Logged("Pointed MAC address is out of TLV.\n"));
    EXPECT_EQ(_VekToskCopyMacAddressToPfa(handle_, pfa.data(), 17, 6, 0), 1u);
    EXPECT_TRUE(Logged("There is no place in PFA for selected MAC address."));
    EXPECT_FALSE(Logged("There is no place in PFA for selected MAC address.\n"));
}

TEST_F(Contents, ASecondMapWordOfFfffCountsAsZero) {
    std::vector<uint16_t> words = MacLayout();
    words[0x2B] = 0xFFFF;
    OpenWords(words);
    uint16_t version = 0;
    uint16_t second = 0xA5A5;
    ASSERT_EQ(_VekToskGetNvmMapVersion(handle_, &version, &second, nullptr, 0), VEK_SUCCESS);
    EXPECT_EQ(second, 0);
    // At most 0x2000 on the first MAC: the table entry sits eight words earlier.
    uint32_t first = 0;
    ASSERT_EQ(_VekToskGetMacAddressOffset(handle_, TOSK_MAC_ADDR_LAN, 0, &first, nullptr, nullptr, 0), VEK_SUCCESS);
    EXPECT_EQ(first, 0x20u + kMacTables + 16 + 1);
}

TEST_F(Contents, TheLanMacIsReadAtThePfNumberAndWrittenAtIndexZero) {
    OpenWords(MacLayout());
    ASSERT_EQ(hw()->pf_id, 2);
    std::array<uint8_t, 6> mac = {};
    ASSERT_EQ(_VekToskReadMacAddressFromEeprom(handle_, TOSK_MAC_ADDR_LAN, mac.data()), VEK_SUCCESS);
    EXPECT_EQ(mac, MacAt(kLan + 8, kLan + 10));
    const std::array<uint8_t, 6> fresh = {0x00, 0x1B, 0x21, 0xC4, 0xD5, 0xE6};
    std::array<uint8_t, 6> copy = fresh;
    ASSERT_EQ(_VekToskWriteMacAddressToEeprom(handle_, TOSK_MAC_ADDR_LAN, copy.data()), VEK_SUCCESS);
    EXPECT_EQ(MacAt(kLan, kLan + 2), fresh);
    EXPECT_NE(MacAt(kLan + 8, kLan + 10), fresh);
}

TEST_F(Contents, PortMacWordTwoLivesApart) {
    OpenWords(MacLayout());
    const std::array<uint8_t, 6> fresh = {0x00, 0x1B, 0x21, 0x77, 0x88, 0x99};
    std::array<uint8_t, 6> copy = fresh;
    ASSERT_EQ(_VekToskWriteMacAddressByIndex(handle_, TOSK_MAC_ADDR_PORT, copy.data(), 1), VEK_SUCCESS);
    EXPECT_EQ(MacAt(kPortFirst + 2, kPortSecond + 2), fresh);
    EXPECT_EQ(Sr()[kPortFirst + 4], 0x9000 + kPortFirst + 4);  // the word after word 1 untouched
    std::array<uint8_t, 6> read = {};
    ASSERT_EQ(_VekToskReadMacAddressByIndex(handle_, TOSK_MAC_ADDR_PORT, read.data(), 1), VEK_SUCCESS);
    EXPECT_EQ(read, fresh);
}

TEST_F(Contents, AFlatNvmKeepsPortMacsInConfigurationElements) {
    std::vector<uint16_t> words = MacLayout();
    words[0] = kValid | kFlat;
    OpenWords(words, kSecondMac);
    device_->config_elements = {{0x023C, 0x1B00}, {0x013C, 0x3C21}, {0x003C, 0x5E4D},
                                {0x0C3C, 0x1111}, {0x0B3C, 0x2222}, {0x0A3C, 0x3333}};
    std::array<uint8_t, 6> mac = {};
    ASSERT_EQ(_VekToskReadMacAddressByIndex(handle_, TOSK_MAC_ADDR_PORT, mac.data(), 0), VEK_SUCCESS);
    EXPECT_EQ(mac, (std::array<uint8_t, 6>{0x00, 0x1B, 0x21, 0x3C, 0x4D, 0x5E}));
    std::array<uint8_t, 6> fresh = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60};
    ASSERT_EQ(_VekToskWriteMacAddressByIndex(handle_, TOSK_MAC_ADDR_PORT, fresh.data(), 1), VEK_SUCCESS);
    EXPECT_EQ(device_->config_elements[0x0C3C], 0x2010);
    EXPECT_EQ(device_->config_elements[0x0B3C], 0x4030);
    EXPECT_EQ(device_->config_elements[0x0A3C], 0x6050);
    EXPECT_EQ(Sr()[kPortFirst + 2], 0x9000 + kPortFirst + 2);  // the shadow RAM is not the place
    // An element the firmware does not have is a refused command.
    EXPECT_EQ(_VekToskReadMacAddressByIndex(handle_, TOSK_MAC_ADDR_PORT, mac.data(), 2), VEK_TOSK_AQ_COMMAND_FAILED);
}

// Immediate fields: a module behind word 0x4E of (id, value) pairs.
TEST_F(Contents, ImmediateFieldsOnlyOnTheSecondMacsNewerMaps) {
    std::vector<uint16_t> words = MacLayout();
    words[0x2B] = 0x4000;
    words[0x4E] = 0x700;
    words[0x700] = 6;
    words[0x701] = 60;
    words[0x702] = 0x1111;
    words[0x703] = 76;
    words[0x704] = 0x2222;
    words[0x705] = 92;
    words[0x706] = 0x3333;
    OpenWords(words);
    EXPECT_EQ(_VekToskWriteImmediateField(handle_, 76, 0xABCD, nullptr, 0), VEK_SUCCESS);
    EXPECT_EQ(Sr()[0x704], 0x2222);  // the first MAC: nothing written
    EXPECT_EQ(Updates(), 0u);
    handle_->MacType = kSecondMac;
    ASSERT_EQ(_VekToskWriteImmediateField(handle_, 76, 0xABCD, nullptr, 0), VEK_SUCCESS);
    EXPECT_EQ(Sr()[0x704], 0xABCD);
    EXPECT_EQ(_VekToskWriteImmediateField(handle_, 70, 1, nullptr, 0), VEK_FEATURE_NOT_SUPPORTED_IN_MODE);
    // In an image, the value's word must lie inside it.
    std::vector<uint16_t> image = words;
    const uint16_t macs[3] = {0x0102, 0x0304, 0x0506};
    ASSERT_EQ(_VekToskWriteMacAddressToImmediateField(handle_, TOSK_MAC_ADDR_PORT, macs, image.data(), 0x800),
              VEK_SUCCESS);
    EXPECT_EQ(image[0x702], 0x0102);
    EXPECT_EQ(image[0x704], 0x0304);
    EXPECT_EQ(image[0x706], 0x0506);
    EXPECT_EQ(_VekToskWriteImmediateField(handle_, 92, 7, image.data(), 0x706), VEK_EEPROM_INDEX_OUT_OF_RANGE);
    words[0x2B] = 0x3FFF;
    Sr()[0x2B] = 0x3FFF;
    EXPECT_EQ(_VekToskWriteImmediateField(handle_, 70, 1, nullptr, 0), VEK_SUCCESS);
}

// The device's port MACs follow their PFs' ports into an image whose PFs
// sit on other ports, each image port written once.
TEST_F(Contents, TheImageCopyReassignsPortMacsByPortNumber) {
    OpenWords(MacLayout());
    // The image's own MAC words all differ from the device's; its PF n
    // sits on port (n + 1) % 4.
    std::vector<uint16_t> image = MacLayout();
    for (uint32_t i = 0x210; i < 0x800; ++i) image[i] = static_cast<uint16_t>(0x5000 + i);
    for (uint32_t n = 0; n < 16; ++n) {
        image[kPfPorts + 2 * n] = static_cast<uint16_t>((n + 1) % 4);
        image[kPfPorts + 2 * n + 1] = 0;
    }
    image[kMacTables + 23] = 0x30;
    image[kMacTables + 24] = 0x10;
    std::vector<uint16_t> device = Sr();
    ASSERT_EQ(_VekToskWriteMacAddressToImage(handle_, image.data(), 0x800), VEK_SUCCESS);
    for (uint32_t k = 0; k < 4; ++k) {
        const uint32_t q = (k + 1) % 4;
        for (uint32_t w = 0; w < 2; ++w) EXPECT_EQ(image[kPortFirst + 2 * q + w], device[kPortFirst + 2 * k + w]) << k;
        EXPECT_EQ(image[kPortSecond + 2 * q], device[kPortSecond + 2 * k]) << k;
    }
    // LAN, BMC, SAN and the PCIe serial MAC came over as they are.
    for (uint32_t w = 0; w < 3; ++w) {
        EXPECT_EQ(image[kLan + 4 * 15 + w], device[kLan + 4 * 15 + w]);
        EXPECT_EQ(image[kBmc + 3 * 15 + w], device[kBmc + 3 * 15 + w]);
        EXPECT_EQ(image[kSanTable + 1 + 3 * 15 + w], device[kSanTable + 1 + 3 * 15 + w]);
        EXPECT_EQ(image[kSerial + w], device[kSerial + w]);
    }
}

TEST_F(Contents, APortMacThatIsAnotherPfsLanMacTakesItsOwnPfsLanMac) {
    std::vector<uint16_t> words = MacLayout();
    // Device port 0's MAC is PF 5's LAN MAC.
    for (uint32_t w = 0; w < 2; ++w) words[kPortFirst + w] = words[kLan + 4 * 5 + w];
    words[kPortSecond] = words[kLan + 4 * 5 + 2];
    OpenWords(words);
    std::vector<uint16_t> image = words;
    ASSERT_EQ(_VekToskWriteMacAddressToImage(handle_, image.data(), 0x800), VEK_SUCCESS);
    EXPECT_EQ(image[kPortFirst], words[kLan]);
    EXPECT_EQ(image[kPortFirst + 1], words[kLan + 1]);
    EXPECT_EQ(image[kPortSecond], words[kLan + 2]);
}

// A failure early in the copy is the result, yet every address after it is
// still kept; the 40Gb lists are left alone once anything failed.
TEST_F(Contents, TheImageCopyGoesOnPastAFailureAndReportsIt) {
    std::vector<uint16_t> device = MacLayout();
    device[0x29] = 0x2048;
    device[kMacModule + 47] = 0x680;
    device[kMacModule + 48] = 1;
    device[0x680] = 1 << 5;  // one MAC in list 0
    OpenWords(device);
    std::vector<uint16_t> image = device;
    for (uint32_t i = 0x210; i < 0x680; ++i) image[i] = static_cast<uint16_t>(0x5000 + i);
    image[kMacTables + 23] = 0x30;
    image[kMacTables + 24] = 0x10;
    image[0x681] = 0x0A0B;
    image[0x682] = 0x0C0D;
    // The image's PCIe serial MAC lies past its end: the first copy fails.
    image[kMacModule + 8] = 0x7F0;
    EXPECT_EQ(_VekToskWriteMacAddressToImage(handle_, image.data(), 0x800), VEK_SHADOW_RAM_POINTERS_CORRUPTED);
    for (uint32_t w = 0; w < 3; ++w) {
        EXPECT_EQ(image[kSerial + w], 0x5000 + kSerial + w);
        EXPECT_EQ(image[kLan + w], device[kLan + w]);
        EXPECT_EQ(image[kLan + 4 * 15 + w], device[kLan + 4 * 15 + w]);
        EXPECT_EQ(image[kBmc + 3 * 15 + w], device[kBmc + 3 * 15 + w]);
        EXPECT_EQ(image[kSanTable + 1 + 3 * 15 + w], device[kSanTable + 1 + 3 * 15 + w]);
    }
    for (uint32_t k = 0; k < 4; ++k) {
        for (uint32_t w = 0; w < 2; ++w) EXPECT_EQ(image[kPortFirst + 2 * k + w], device[kPortFirst + 2 * k + w]) << k;
        EXPECT_EQ(image[kPortSecond + 2 * k], device[kPortSecond + 2 * k]) << k;
    }
    EXPECT_EQ(image[0x681], 0x0A0B);
    EXPECT_EQ(image[0x682], 0x0C0D);
}

TEST_F(Contents, ImageLocationsOutsideTheImageAreRefused) {
    OpenWords(MacLayout());
    std::vector<uint16_t> image = MacLayout();
    // The LAN table entry points past the image's end.
    image[kMacTables + 24] = 0x7F0;
    EXPECT_EQ(_VekToskWriteMacAddressToImage(handle_, image.data(), 0x800), VEK_SHADOW_RAM_POINTERS_CORRUPTED);
    const std::vector<uint16_t> layout = MacLayout();
    std::vector<uint16_t> short_image(layout.begin(), layout.begin() + 0x50);
    EXPECT_EQ(_VekToskWriteMacAddressToImageByIndex(handle_, TOSK_MAC_ADDR_LAN, 0, short_image.data(), 0x50),
              VEK_EEPROM_INDEX_OUT_OF_RANGE);
}

TEST_F(Contents, The40GbMacListsAreCopiedWithinTheImage) {
    std::vector<uint16_t> words = MacLayout();
    words[0x29] = 0x2048;
    for (uint32_t list = 0; list < 4; ++list) {
        words[kMacModule + 47 + 2 * list] = static_cast<uint16_t>(0x680 + 0x20 * list);
        words[kMacModule + 48 + 2 * list] = 1;
        words[0x680 + 0x20 * list] = static_cast<uint16_t>((list + 1) << 5);  // list length
    }
    OpenWords(words);
    std::vector<uint16_t> image = words;
    for (uint32_t i = 0x680; i < 0x700; ++i) {
        if ((i - 0x680) % 0x20 != 0) image[i] = 0;
    }
    ASSERT_EQ(_VekToskPreserve40GbMacAddresses(handle_, image.data(), 0x800), VEK_SUCCESS);
    for (uint32_t list = 0; list < 4; ++list) {
        const uint32_t start = 0x681 + 0x20 * list;
        for (uint32_t i = 0; i < 2 * (list + 1); ++i) EXPECT_EQ(image[start + i], words[start + i]) << list;
        EXPECT_EQ(image[start + 2 * (list + 1)], 0) << list;
    }
    // A list whose copy would run past the image's end is refused.
    image[0x6E0] = 0x7F << 5;
    words[0x6E0] = 0x7F << 5;
    Sr()[0x6E0] = 0x7F << 5;
    EXPECT_EQ(_VekToskPreserve40GbMacAddresses(handle_, image.data(), 0x6F0), VEK_EEPROM_INDEX_OUT_OF_RANGE);
}

}  // namespace test_nvm_contents_cases
