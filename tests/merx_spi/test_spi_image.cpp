// Whole-image writes, the shadow-RAM checksum, MAC addresses and immediate
// fields on a blank 100-gigabit flash, and the PHY debug mode.
#include <algorithm>
#include <iterator>
#include <map>

#include "merx_spi_fixture.h"

namespace merx_spi_test {
namespace {

using module7_test::Answer;

std::vector<uint8_t> progress_seen;
void Progress(uint8_t percent) { progress_seen.push_back(percent); }

TEST_F(MerxSpiTest, AnErasedImageWritesNothingAfterTheErase) {
    OpenBlank();
    FillPattern(0, 0x40000);
    std::vector<uint8_t> image(0x20000, 0xFF);
    Spi().carried_out.clear();
    progress_seen.clear();
    ASSERT_EQ(VekWriteFlashImageEx(handle_, image.data(), static_cast<uint32_t>(image.size()), 0x02, Progress),
              VEK_SUCCESS)
        << Log();
    EXPECT_EQ(Carried(SpiController::kErase).size(), 64u);
    EXPECT_TRUE(Carried(SpiController::kWrite).empty());
    EXPECT_EQ(std::count(Flash().begin(), Flash().end(), 0xFF), 0x40000);
    EXPECT_TRUE(Logged("Flash write done.\n"));
    ASSERT_FALSE(progress_seen.empty());
    EXPECT_EQ(progress_seen.front(), 0);
    EXPECT_EQ(progress_seen.back(), 100);
}

// The last block is filled up with erased bytes, never from past the image.
TEST_F(MerxSpiTest, TheLastBlockIsPaddedWithErasedBytes) {
    OpenBlank();
    std::fill(Flash().begin(), Flash().end(), 0xFF);  // a blank flash: no MACs to keep
    std::vector<uint8_t> buffer(128);
    for (uint32_t i = 0; i < 128; ++i) buffer[i] = static_cast<uint8_t>(i < 100 ? 0x40 + i : 0x00);
    Spi().carried_out.clear();
    ASSERT_EQ(VekWriteFlashImage(handle_, buffer.data(), 100, nullptr), VEK_SUCCESS) << Log();
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 100, Flash().begin()));
    EXPECT_TRUE(std::all_of(Flash().begin() + 100, Flash().begin() + 0x1000, [](uint8_t b) { return b == 0xFF; }));
    const auto writes = Carried(SpiController::kWrite);
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[1].address, 64u);
    EXPECT_EQ(writes[1].count, 64u);
}

TEST_F(MerxSpiTest, AnImageLargerThanTheFlashIsRefused) {
    OpenBlank();
    FillPattern(0, 0x40000);
    const std::vector<uint8_t> before = Flash();
    std::vector<uint8_t> image(0x40000 + 64, 0x12);
    Spi().carried_out.clear();
    EXPECT_EQ(VekWriteFlashImageEx(handle_, image.data(), static_cast<uint32_t>(image.size()), 0x02, nullptr),
              0xC86A2010u);
    EXPECT_TRUE(Spi().carried_out.empty());
    EXPECT_TRUE(Flash() == before);
}

TEST_F(MerxSpiTest, AFailedBlockEndsTheImageWrite) {
    OpenBlank();
    std::fill(Flash().begin(), Flash().end(), 0xFF);
    std::vector<uint8_t> image(256, 0x21);
    Spi().carried_out.clear();
    Spi().mismatches = 1;
    Spi().fault_opcode = SpiController::kWrite;
    EXPECT_EQ(VekWriteFlashImageEx(handle_, image.data(), 256, 0x01, nullptr), VEK_FLASH_WRITE_FAILED);
    EXPECT_TRUE(Logged("ERROR: Flash write failed on offset 0x0 (Status: 0xC86A2051).\n")) << Log();
    EXPECT_FALSE(Logged("Flash write done.\n"));
    EXPECT_TRUE(Carried(SpiController::kWrite).empty());
}

// The TLVs of a shadow RAM's PFA: type -> word position of its data.
std::map<uint16_t, uint32_t> PfaTlvs(const uint16_t* sr) {
    std::map<uint16_t, uint32_t> found;
    const uint32_t pfa = sr[0x40];
    for (uint32_t at = 1; at + 1 < sr[pfa]; at += 2u + sr[pfa + at + 1]) found[sr[pfa + at]] = pfa + at + 2;
    return found;
}

// An image written over one already in the flash takes the device's MAC
// addresses with it: the port, PCIe serial, manageability and first twenty
// HLP addresses come from the flash, everything else from the image, and
// the image's PFA checksum is made right for the MACs it now holds.
TEST_F(MerxSpiTest, AnImageWrittenOverAnImageKeepsTheDevicesMacs) {
    OpenBlank("mac=123456789AB1");
    const std::vector<uint8_t> device = Flash();
    const auto* device_sr = reinterpret_cast<const uint16_t*>(device.data());
    // The new image: the flash's, with a checksum TLV {0x3F, 1, word} at the
    // PFA's end, other MACs in every store and new bytes in module 13.
    std::vector<uint8_t> image = device;
    auto* sr = reinterpret_cast<uint16_t*>(image.data());
    const uint16_t pfa = sr[0x40];
    const uint16_t length = sr[pfa];
    const uint16_t no_checksum[] = {sr[pfa + length], sr[pfa + length + 1], sr[pfa + length + 2]};
    sr[pfa + length] = 0x3F;
    sr[pfa + length + 1] = 1;
    sr[pfa + length + 2] = 0x1234;
    sr[pfa] = static_cast<uint16_t>(length + 3);
    std::map<uint16_t, uint32_t> tlvs = PfaTlvs(sr);
    for (const uint16_t type : {0x10F, 0x28, 0x39, 0x110, 0x11E, 0x133}) {
        ASSERT_EQ(tlvs.count(type), 1u) << type;
        for (uint32_t i = 0; i < sr[tlvs[type] - 1]; ++i) sr[tlvs[type] + i] ^= 0x4444;
    }
    for (uint32_t i = 0x30000; i < 0x34000; ++i) image[i] = static_cast<uint8_t>(0x20 + i % 191);

    // What the flash must hold afterwards: the kept MACs, three words of
    // each entry, and the checksum that makes the PFA sum to 0xBABA.
    std::vector<uint8_t> expected = image;
    auto* expected_sr = reinterpret_cast<uint16_t*>(expected.data());
    struct Kept {
        uint16_t type;
        uint32_t words_per_entry;
        uint32_t entries;
    };
    for (const Kept& kept : {Kept{0x133, 4, 1}, Kept{0x10F, 4, 8}, Kept{0x110, 3, 32}, Kept{0x11E, 3, 20}}) {
        for (uint32_t entry = 0; entry < kept.entries; ++entry) {
            for (uint32_t w = 0; w < 3; ++w) {
                const uint32_t at = tlvs[kept.type] + entry * kept.words_per_entry + w;
                expected_sr[at] = device_sr[at];
            }
        }
    }
    uint16_t sum = 0;
    for (uint32_t i = 0; i < length + 3u; ++i) {
        if (pfa + i != tlvs[0x3F]) sum = static_cast<uint16_t>(sum + expected_sr[pfa + i]);
    }
    expected_sr[tlvs[0x3F]] = static_cast<uint16_t>(0xBABA - sum);
    ASSERT_NE(expected, image);

    ASSERT_EQ(VekWriteFlashImage(handle_, image.data(), static_cast<uint32_t>(image.size()), nullptr), VEK_SUCCESS)
        << Log();
    EXPECT_TRUE(Logged("Valid image found in flash - preserve MAC addresses\n"));
    EXPECT_TRUE(Flash() == expected);
    uint8_t mac[6];
    std::memset(mac, 0x5A, sizeof(mac));
    ASSERT_EQ(VekReadMacAddressByIndex(handle_, 4, mac, 3), VEK_SUCCESS) << Log();
    const uint8_t port_3[6] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xB4};
    EXPECT_EQ(std::memcmp(mac, port_3, 6), 0);

    // An image with no checksum TLV cannot be made right: nothing is erased.
    sr[pfa] = length;
    std::copy(std::begin(no_checksum), std::end(no_checksum), sr + pfa + length);
    Spi().carried_out.clear();
    const std::vector<uint8_t> before = Flash();
    EXPECT_EQ(VekWriteFlashImage(handle_, image.data(), static_cast<uint32_t>(image.size()), nullptr),
              VEK_EEPROM_IMAGE_BAD);
    EXPECT_TRUE(Logged("ERROR: Can not update checksum in image")) << Log();
    EXPECT_TRUE(Carried(SpiController::kErase).empty());
    EXPECT_TRUE(Flash() == before);
}

// A port MAC whose six bytes straddle the first sector boundary: both
// sectors are read, changed and written back where they came from.
TEST_F(MerxSpiTest, AMacAcrossASectorBoundaryRewritesBothSectors) {
    OpenBlank();
    // The PFA at word 0x7FC: its length, then TLV 0x10F with one 4-word entry at word 0x7FF.
    SetWord(2 * 0x40, 0x7FC);
    const uint16_t pfa[] = {7, 0x10F, 4, 0x1100, 0x3322, 0x5544, 0};
    for (uint32_t i = 0; i < 7; ++i) SetWord(2 * (0x7FC + i), pfa[i]);
    const std::vector<uint8_t> before = Flash();
    uint8_t mac[6] = {0x02, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5};
    Spi().carried_out.clear();
    ASSERT_EQ(VekWriteMacAddressByIndex(handle_, 0, mac, 0), VEK_SUCCESS) << Log();
    EXPECT_TRUE(std::equal(mac, mac + 6, Flash().begin() + 0xFFE));
    std::vector<uint8_t> expected = before;
    std::copy(mac, mac + 6, expected.begin() + 0xFFE);
    EXPECT_TRUE(Flash() == expected);
    const auto erases = Carried(SpiController::kErase);
    ASSERT_EQ(erases.size(), 2u);
    EXPECT_EQ(erases[0].address, 0x0000u);
    EXPECT_EQ(erases[1].address, 0x1000u);
    EXPECT_EQ(VekWriteMacAddressByIndex(handle_, 1, mac, 0), 1u);
}

// The MAC's location is a word of the valid bank: the bytes go there, not
// into the first bank.
TEST_F(MerxSpiTest, AMacIsWrittenIntoTheValidBank) {
    OpenBlank();
    std::copy(Flash().begin(), Flash().begin() + 0x2000, Flash().begin() + 0x10000);
    Flash()[0] = 0xC0;  // bank 0 no longer carries the valid mark
    const std::vector<uint8_t> first_bank(Flash().begin(), Flash().begin() + 0x10000);
    uint8_t mac[6] = {0x02, 0x5B, 0x6C, 0x7D, 0x8E, 0x9F};
    ASSERT_EQ(VekWriteMacAddressByIndex(handle_, 0, mac, 0), VEK_SUCCESS) << Log();
    uint8_t back[6];
    std::memset(back, 0x5A, sizeof(back));
    ASSERT_EQ(VekReadMacAddressByIndex(handle_, 0, back, 0), VEK_SUCCESS);
    EXPECT_EQ(std::memcmp(back, mac, 6), 0);
    EXPECT_TRUE(std::equal(first_bank.begin(), first_bank.end(), Flash().begin()));
    const auto erases = Carried(SpiController::kErase);
    ASSERT_EQ(erases.size(), 1u);
    EXPECT_GE(erases[0].address, 0x10000u);
}

TEST_F(MerxSpiTest, TheChecksumIsComputedAndWrittenInFlash) {
    OpenBlank();
    SetWord(2 * 0x20, 0x1357);
    std::vector<uint16_t> words(4096);
    for (uint32_t i = 0; i < 4096; ++i) words[i] = WordAt(2 * i);
    const uint16_t expected = sim::hundredgigabit::ShadowRamChecksum(words);
    ASSERT_NE(WordAt(2 * 0x3F), expected);
    std::vector<uint8_t> before = Flash();
    ASSERT_EQ(VekUpdateEepromChecksum(handle_), VEK_SUCCESS) << Log();
    EXPECT_EQ(WordAt(2 * 0x3F), expected);
    before[0x7E] = static_cast<uint8_t>(expected);
    before[0x7F] = static_cast<uint8_t>(expected >> 8);
    EXPECT_TRUE(Flash() == before);
    // An auto-load area directly before the VPD area: both are left out, as
    // the firmware leaves them out, a word inside the VPD area included.
    SetWord(2 * 0x3E, 0x200);
    SetWord(2 * 0x2F, 0x400);
    SetWord(2 * 0x480, 0x2468);
    for (uint32_t i = 0; i < 4096; ++i) words[i] = WordAt(2 * i);
    const uint16_t overlapped = sim::hundredgigabit::ShadowRamChecksum(words);
    ASSERT_EQ(VekUpdateEepromChecksum(handle_), VEK_SUCCESS) << Log();
    EXPECT_EQ(WordAt(2 * 0x3F), overlapped);
}

TEST_F(MerxSpiTest, PointersBeyondTheShadowRamStopTheChecksum) {
    OpenBlank();
    SetWord(2 * 0x2F, 0xF00);  // the VPD area would end past the 8 KB shadow RAM
    Spi().carried_out.clear();
    EXPECT_EQ(VekUpdateEepromChecksum(handle_), 0xC86A2038u);
    // Two banks marked valid leave no shadow RAM to sum.
    SetWord(2 * 0x2F, 0x800);
    Flash()[0x10000] = 0x40;
    EXPECT_EQ(VekUpdateEepromChecksum(handle_), 0xC86A200Fu);
    EXPECT_TRUE(Logged("ERROR: both banks marked valid\n"));
    EXPECT_TRUE(Carried(SpiController::kErase).empty());
}

TEST_F(MerxSpiTest, AnImmediateFieldIsWrittenBySectorRewrite) {
    OpenBlank();
    // The module at word 0x7FE: its length, then {id, value} pairs; the first value lies in sector 1.
    SetWord(0x9C, 0x7FE);
    const uint16_t module[] = {5, 0x0011, 0x1A2B, 0x0012, 0x3C4D};
    for (uint32_t i = 0; i < 5; ++i) SetWord(2 * (0x7FE + i), module[i]);
    std::vector<uint8_t> expected = Flash();
    Spi().carried_out.clear();
    ASSERT_EQ(_VekMerxSpiWriteImmediateField(handle_, 0x0011, 0x9E8F), VEK_SUCCESS) << Log();
    expected[0x1000] = 0x8F;
    expected[0x1001] = 0x9E;
    EXPECT_TRUE(Flash() == expected);
    const auto erases = Carried(SpiController::kErase);
    ASSERT_EQ(erases.size(), 1u);
    EXPECT_EQ(erases[0].address, 0x1000u);
    Spi().carried_out.clear();
    EXPECT_EQ(_VekMerxSpiWriteImmediateField(handle_, 0x0099, 1), 0xC86A0007u);
    EXPECT_TRUE(Flash() == expected);
    // The flash path answers a missing id with its status alone.
    EXPECT_FALSE(Logged("ERROR: Did not found requested Immediate Field ID (0x99)\n")) << Log();
    SetWord(0x9C, 0xFFFF);
    EXPECT_EQ(_VekMerxSpiWriteImmediateField(handle_, 0x0011, 1), 0xC86A0007u);
    EXPECT_TRUE(Carried(SpiController::kErase).empty());
}

TEST_F(MerxSpiTest, PhyDebugModeTakesItsModeFromTheFlags) {
    OpenOne(0, kSpiFlags);
    struct Case {
        BOOLEAN enable;
        BOOLEAN all_ports;
        uint8_t mode;
    };
    for (const Case& c : {Case{TRUE, TRUE, 0x30}, Case{TRUE, FALSE, 0x10}, Case{FALSE, FALSE, 0x00}}) {
        Device().link.debug_mode = 0x77;
        ASSERT_EQ(_VekMerxSetPhyDebugMode(handle_, c.enable, c.all_ports), VEK_SUCCESS) << Log();
        EXPECT_EQ(Device().link.debug_mode, c.mode);
    }
    Device().faults.push_back(Answer(0x0622, sim::hundredgigabit::kRcInvalid));
    EXPECT_EQ(_VekMerxSetPhyDebugMode(handle_, TRUE, FALSE), VEK_MERX_AQ_COMMAND_FAILED);
    EXPECT_EQ(_VekMerxSetPhyDebugMode(nullptr, TRUE, FALSE), 1u);
}

}  // namespace
}  // namespace merx_spi_test

namespace merx_spi_test {
namespace {

// With firmware running (the flash debug mode) the PHY debug mode is on
// for all ports while the image goes in, and off again afterwards.
TEST_F(MerxSpiTest, AnImageWriteUnderFirmwareHoldsThePhyDebugMode) {
    Boot(module7_test::AdapterLine(0x12));
    Device().config().programming_mode_1 = true;
    ASSERT_EQ(Open(kSpiFlags), VEK_SUCCESS) << Log();
    std::vector<uint8_t> image(0x1000);
    for (uint32_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(0x10 + i % 200);
    Device().events.clear();
    ASSERT_EQ(VekWriteFlashImageEx(handle_, image.data(), static_cast<uint32_t>(image.size()), 0x02, nullptr),
              VEK_SUCCESS)
        << Log();
    EXPECT_TRUE(std::equal(image.begin(), image.end(), Flash().begin()));
    std::vector<uint8_t> modes;
    for (const module7_test::Event& event : Device().events) {
        if (event.kind == module7_test::Event::Kind::kCommand && event.what == 0x0622) {
            modes.push_back(event.desc.Byte(sim::adminq::port_link::kDebugMode));
        }
    }
    EXPECT_EQ(modes, (std::vector<uint8_t>{0x30, 0x00}));
    EXPECT_FALSE(Device().nvm_held());
}

}  // namespace
}  // namespace merx_spi_test
