// MAC addresses kept in the NVM: the LAN sections, the storage-network
// section, the alternate section and the word-0x06 section, whose words a
// Q503 keeps in another order than a Q502.
#include "nvm_image_fixture.h"

namespace tengigabit_nvm_image_test {
namespace mac_address_cases {

using MacAddresses = NvmImageTest;

// LAN port 0 from `mac`; the word-0x06 section at 0x60 (Q502: address at
// 0x71-0x73, Q503: at 0x67, 0x64, 0x65); alternate section at 0xA0;
// storage-network sections behind 0x28 (the shared code's) and 0x27.
const std::string kQ502Keys =
    "mac=0a1b2c3d4e5f words=0x71:0x7261,0x72:0x7463,0x73:0x7665,0x37:0xa0,0xa0:0x9281,0xa1:0x9483,0xa2:0x9685,"
    "0x28:0xb0,0xb0:0xa2b1,0xb1:0xa4b3,0xb2:0xa6b5,0x27:0xc0 checksum";
const std::string kQ352Keys =
    "mac=0a1b2c3d4e5f words=0x71:0x7261,0x72:0x7463,0x73:0x7665,0x37:0xa0,0xa0:0x9281,0xa1:0x9483,0xa2:0x9685 checksum";
const std::string kQ503Keys =
    "mac=0a1b2c3d4e5f words=0x67:0x7261,0x64:0x7463,0x65:0x7665,0x37:0xa0,0xa0:0x9281,0xa1:0x9483,0xa2:0x9685 checksum";

TEST_F(MacAddresses, EachKindReadsItsSection) {
    Boot(TenGigabitLine(3, kQ502, kQ502Keys) + TenGigabitLine(4, kQ503, kQ503Keys));
    struct Case {
        uint8_t bus;
        uint32_t kind;
        VEK_STATUS status;
        std::vector<uint8_t> address;
    };
    const std::vector<uint8_t> untouched(6, 0xEE);
    const Case cases[] = {
        {3, 0, VEK_SUCCESS, {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F}},
        {3, 1, VEK_SUCCESS, Bytes(0xA2B1, 0xA4B3, 0xA6B5)},
        {3, 5, VEK_SUCCESS, Bytes(0x7261, 0x7463, 0x7665)},
        {3, 6, VEK_SUCCESS, Bytes(0x9281, 0x9483, 0x9685)},
        {3, 2, VEK_FEATURE_NOT_SUPPORTED, untouched},
        {4, 0, VEK_SUCCESS, {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F}},
        {4, 5, VEK_SUCCESS, Bytes(0x7261, 0x7463, 0x7665)},
        {4, 6, VEK_SUCCESS, Bytes(0x9281, 0x9483, 0x9685)},
    };
    VEK_ADAPTER_HANDLE handles[2] = {Open(3), Open(4)};
    for (const Case& c : cases) {
        std::vector<uint8_t> address(6, 0xEE);
        EXPECT_EQ(VekReadMacAddressFromEeprom(handles[c.bus - 3], c.kind, address.data()), c.status)
            << "bus " << int{c.bus} << " kind " << c.kind;
        EXPECT_EQ(address, c.address) << "bus " << int{c.bus} << " kind " << c.kind;
    }
    // By index only the word-0x06 section.
    std::vector<uint8_t> address(6, 0xEE);
    EXPECT_EQ(VekReadMacAddressByIndex(handles[1], 5, address.data(), 0), VEK_SUCCESS);
    EXPECT_EQ(address, Bytes(0x7261, 0x7463, 0x7665));
    EXPECT_EQ(VekReadMacAddressByIndex(handles[1], 0, address.data(), 0), VEK_FEATURE_NOT_SUPPORTED);
}

TEST_F(MacAddresses, EachKindWritesItsCopies) {
    Boot(TenGigabitLine(3, kQ502, kQ502Keys) + TenGigabitLine(4, kQ503, kQ503Keys) +
         TenGigabitLine(5, kQ352, kQ352Keys));
    uint8_t address[6] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    struct Case {
        uint8_t bus;
        uint32_t kind;
        std::vector<uint32_t> words;  // where the address's three words land, in order
    };
    const Case cases[] = {
        {3, 0, {0x81, 0x82, 0x83, 0xA0, 0xA1, 0xA2}},  // LAN section, then the alternate copy of port 0
        {3, 1, {0xB0, 0xB1, 0xB2, 0xC1, 0xC2, 0xC3}},  // the shared code's section, then word 0x27's
        {3, 5, {0x71, 0x72, 0x73}},
        {4, 5, {0x67, 0x64, 0x65}},
        {5, 0, {0x81, 0x82, 0x83, 0x71, 0x72, 0x73, 0xA0, 0xA1, 0xA2}},  // port 0 of a Q352: its section too
    };
    for (const Case& c : cases) {
        VEK_ADAPTER_HANDLE handle = Open(c.bus);
        TengigabitDevice& device = Device(c.bus);
        std::vector<uint16_t> before(device.nvm().Words());
        for (uint32_t i = 0; i < before.size(); ++i) before[i] = device.ShadowWord(i);
        ASSERT_EQ(VekWriteMacAddressToEeprom(handle, c.kind, address), VEK_SUCCESS) << c.kind;
        const uint16_t expected[3] = {0x2211, 0x4433, 0x6655};
        for (uint32_t i = 0; i < c.words.size(); ++i) {
            EXPECT_EQ(device.ShadowWord(c.words[i]), expected[i % 3]) << "bus " << int{c.bus} << " kind " << c.kind;
            before[c.words[i]] = expected[i % 3];
        }
        for (uint32_t i = 0; i < before.size(); ++i) {
            ASSERT_EQ(device.ShadowWord(i), before[i]) << "word " << i << " kind " << c.kind << ": nothing else";
        }
        VekReleaseAdapter(handle);
    }
    VEK_ADAPTER_HANDLE handle = Open(3);
    EXPECT_EQ(VekWriteMacAddressToEeprom(handle, 6, address), VEK_FEATURE_NOT_SUPPORTED);
}

// A word of the LAN section that cannot be written ends the address write
// with that failure: the words after it and the further copies stay as they
// were, so no half-written address is reported as written.
TEST_F(MacAddresses, AnAddressWriteStopsAtItsFirstFailingWord) {
    Boot(TenGigabitLine(3, kQ502, kQ502Keys));
    VEK_ADAPTER_HANDLE handle = Open(3);
    TengigabitDevice& device = Device(3);
    const uint16_t lan[3] = {device.ShadowWord(0x81), device.ShadowWord(0x82), device.ShadowWord(0x83)};
    device.faults.eewr_failures = {device.counters.eewr_writes + 1};
    uint8_t address[6] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    EXPECT_NE(VekWriteMacAddressToEeprom(handle, 0, address), VEK_SUCCESS);
    EXPECT_EQ(device.ShadowWord(0x81), lan[0]);
    EXPECT_EQ(device.ShadowWord(0x82), lan[1]);
    EXPECT_EQ(device.ShadowWord(0x83), lan[2]);
    EXPECT_EQ(device.ShadowWord(0xA0), 0x9281) << "the alternate copy is not written";
}

// The word-0x06 section operations take an image in memory as well: they
// read and write its words, and leave the NVM alone. An image too short to
// hold word 0x06 is refused.
TEST_F(MacAddresses, TheWord06SectionOfAnImage) {
    Boot(TenGigabitLine(3, kQ502, kQ502Keys) + TenGigabitLine(4, kQ503, kQ503Keys));
    struct Case {
        uint8_t bus;
        uint32_t words[3];  // where the address's words stand, in order
    };
    for (const Case& c : {Case{3, {0x71, 0x72, 0x73}}, Case{4, {0x67, 0x64, 0x65}}}) {
        SCOPED_TRACE(int{c.bus});
        VEK_ADAPTER_HANDLE handle = Open(c.bus);
        TengigabitDevice& device = Device(c.bus);
        std::vector<uint16_t> nvm(device.nvm().Words());
        for (uint32_t i = 0; i < nvm.size(); ++i) nvm[i] = device.ShadowWord(i);
        std::vector<uint16_t> image(nvm.begin(), nvm.begin() + 0x100);
        image[c.words[0]] = 0x1A0B;
        image[c.words[1]] = 0x3C2D;
        image[c.words[2]] = 0x5E4F;
        std::vector<uint8_t> address(6, 0xEE);
        ASSERT_EQ(_VekVarnReadMacAddressFromSection(handle, image.data(), 0x100, address.data()), VEK_SUCCESS);
        EXPECT_EQ(address, Bytes(0x1A0B, 0x3C2D, 0x5E4F));
        uint8_t fresh[6] = {0x61, 0x72, 0x83, 0x94, 0xA5, 0xB6};
        ASSERT_EQ(_VekVarnWriteMacAddressToSection(handle, image.data(), 0x100, fresh), VEK_SUCCESS);
        EXPECT_EQ(image[c.words[0]], 0x7261);
        EXPECT_EQ(image[c.words[1]], 0x9483);
        EXPECT_EQ(image[c.words[2]], 0xB6A5);
        for (uint32_t i = 0; i < nvm.size(); ++i) ASSERT_EQ(device.ShadowWord(i), nvm[i]) << "word " << i;
        EXPECT_EQ(_VekVarnReadMacAddressFromSection(handle, image.data(), 6, address.data()), 0xC86A0006u);
        EXPECT_EQ(_VekVarnWriteMacAddressToSection(handle, image.data(), 6, fresh), 0xC86A0006u);
        VekReleaseAdapter(handle);
    }
}

// An adapter whose word 0x06 has no section keeps no address there: reading
// and writing do nothing.
TEST_F(MacAddresses, WithoutASectionNothingIsReadOrWritten) {
    Boot(TenGigabitLine(3, kQ502, "words=0x06:0xffff,0x09:0x80 checksum") +
         TenGigabitLine(4, kQ502, "words=0x06:0x400,0x09:0x80 checksum"));
    for (uint8_t bus : {3, 4}) {
        VEK_ADAPTER_HANDLE handle = Open(bus);
        uint8_t address[6] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
        EXPECT_EQ(VekReadMacAddressFromEeprom(handle, 5, address), VEK_SUCCESS);
        EXPECT_EQ(address[0], 0xEE);
        const uint32_t writes = Device(bus).counters.eewr_writes;
        EXPECT_EQ(VekWriteMacAddressToEeprom(handle, 5, address), VEK_SUCCESS);
        EXPECT_EQ(Device(bus).counters.eewr_writes, writes);
        uint32_t offset = 0x5A5A;
        EXPECT_EQ(_VekVarnGetMacAddressWordOffset(handle, nullptr, 0, &offset), VEK_SUCCESS);
        EXPECT_EQ(offset, 0x5A5Au) << "left unset";
    }
}

}  // namespace mac_address_cases
}  // namespace tengigabit_nvm_image_test
