// The Qsm PHY set's memories: the EEPROM with its preparation, images,
// detection and faults; the microcode uploads with their CRC answers, the
// NIMB firmware, the module layout, the versions and the KR training logs.
#include <cstring>
#include <string>

#include "qsm_fixture.h"
#include "tosk_flash_modules.h"
#include "vek_flash.h"

namespace tosk_qsm_test {
namespace test_qsm_memories_cases {

constexpr uint32_t kFuses = 0xF418;

std::vector<uint8_t> Pattern(size_t size, unsigned seed) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 131 + (i >> 8) * 7 + seed);
    return bytes;
}

class QsmMemory : public QsmTest {
protected:
    void SetUp() override {
        QsmTest::SetUp();
        Open();
        qsm_.Set(kGlobal, kFuses, 0x5A50);
    }
};

TEST_F(QsmMemory, AWholeEepromImageIsWrittenAndReadBack) {
    VekSetDebugPrintMask(0);  // a line for each of the half million PHY accesses would cost most of the time
    std::vector<uint8_t> image = Pattern(0x10000, 0x3C);
    ASSERT_EQ(_VekToskQsmWritePhyEepromImage(handle_, image.data(), 0x10000, 0, nullptr), VEK_SUCCESS) << Log();
    EXPECT_EQ(qsm_.eeprom, image);
    std::vector<uint8_t> read(0x10000, 0xA5);
    ASSERT_EQ(_VekToskQsmReadPhyEepromImage(handle_, read.data(), 0x10000, nullptr), VEK_SUCCESS);
    EXPECT_EQ(read, image);
    // The erase writes 0 to every byte.
    ASSERT_EQ(VekErasePhyEeprom(handle_), VEK_SUCCESS) << Log();
    EXPECT_EQ(qsm_.eeprom, std::vector<uint8_t>(0x10000, 0));
    // Each image and the erase prepared the access and gave it back.
    EXPECT_EQ(qsm_.reset_writes, (std::vector<uint16_t>{0x3000, 0x2000, 0, 0x3000, 0x2000, 0, 0x3000, 0x2000, 0}));
    EXPECT_EQ(Global(kFuses), 0x5A50);
    EXPECT_FALSE(handle_->PhyFlashOwned);
    EXPECT_EQ(DebugFlags(), (std::vector<uint8_t>{0x10, 0x00, 0x10, 0x00, 0x10, 0x00}));
}

// The access parameters go byte by byte into 31.0xF860-0xF865, high byte
// first; 31.0xF866 is set only for a second parameter above 16 bits.
TEST_F(QsmMemory, AccessParametersAreWrittenByteByByte) {
    struct Case {
        uint32_t p1, p2, p3;
        uint16_t f866;
        uint16_t bytes[6];  // 0xF860 .. 0xF865
    };
    const Case cases[] = {
        {0x3C5A, 0x1A7E9, 0x8B2D, 1, {0x8B, 0x2D, 0xA7, 0xE9, 0x3C, 0x5A}},
        {0x71D4, 0x4C21, 0x96E3, 0x77, {0x96, 0xE3, 0x4C, 0x21, 0x71, 0xD4}},
    };
    for (const Case& c : cases) {
        qsm_.Set(kGlobal, 0xF866, 0x77);
        ASSERT_EQ(_VekToskQsmSetEepromAccessParameters(handle_, c.p1, c.p2, c.p3), VEK_SUCCESS) << Log();
        for (uint32_t k = 0; k < 6; ++k) EXPECT_EQ(qsm_.Peek(kGlobal, 0xF860 + k), c.bytes[k]) << std::hex << c.p2 << k;
        EXPECT_EQ(qsm_.Peek(kGlobal, 0xF866), c.f866) << std::hex << c.p2;
    }
}

TEST_F(QsmMemory, ImagesAndAddressesBeyondTheEepromAreRefusedUntouched) {
    std::vector<uint8_t> image = Pattern(0x10001, 0x11);
    EXPECT_EQ(_VekToskQsmWritePhyEepromImage(handle_, image.data(), 0x10001, 0, nullptr), 1u);
    EXPECT_EQ(_VekToskQsmReadPhyEepromImage(handle_, image.data(), 0x10001, nullptr), 1u);
    uint8_t byte = 0;
    EXPECT_EQ(_VekToskQsmReadPhyEeprom8(handle_, 0x10000, &byte), 1u);
    EXPECT_EQ(_VekToskQsmWritePhyEeprom8(handle_, 0x10000, 0x42), 1u);
    EXPECT_TRUE(qsm_.reset_writes.empty());
    EXPECT_TRUE(DebugFlags().empty());
    EXPECT_EQ(qsm_.eeprom_writes + qsm_.eeprom_reads, 0u);
}

TEST_F(QsmMemory, BytesInsideAPreparedAccessDoNotPrepareAgain) {
    ASSERT_EQ(VekAcquirePhyFlashOwnership(handle_), VEK_SUCCESS) << Log();
    EXPECT_EQ(Global(kFuses), 0x5A51);  // the EEPROM is reached only through the fuses
    ASSERT_EQ(VekWritePhyEeprom8(handle_, 0xFFFF, 0xC3), VEK_SUCCESS) << Log();
    uint8_t byte = 0;
    ASSERT_EQ(_VekToskQsmReadPhyEeprom8(handle_, 0xFFFF, &byte), VEK_SUCCESS);
    EXPECT_EQ(byte, 0xC3);
    EXPECT_EQ(qsm_.reset_writes, (std::vector<uint16_t>{0x3000, 0x2000}));
    ASSERT_EQ(_VekToskQsmReleaseEepromAccess(handle_), VEK_SUCCESS);
    EXPECT_EQ(Global(kFuses), 0x5A50);
    EXPECT_EQ(_VekToskQsmReleaseEepromAccess(handle_), VEK_SUCCESS);
    EXPECT_TRUE(Logged("Warning. Resources for QSM EEPROM access are already released."));
    EXPECT_EQ(qsm_.reset_writes, (std::vector<uint16_t>{0x3000, 0x2000, 0}));
    // A lone byte prepares and releases around itself.
    ASSERT_EQ(_VekToskQsmWritePhyEeprom8(handle_, 0x1234, 0x5E), VEK_SUCCESS);
    EXPECT_EQ(qsm_.eeprom[0x1234], 0x5E);
    EXPECT_EQ(qsm_.reset_writes.size(), 6u);
}

TEST_F(QsmMemory, AnEepromThatStaysBusyTimesOut) {
    qsm_.stuck_busy = true;
    uint8_t byte = 0x77;
    EXPECT_EQ(_VekToskQsmReadPhyEeprom8(handle_, 5, &byte), VEK_TIMEOUT);
    EXPECT_EQ(byte, 0x77);
    EXPECT_TRUE(Logged("Read fgailed at address 0x0005."));
    EXPECT_FALSE(handle_->PhyFlashOwned);
}

// The status shows a byte of the EEPROM's, which need not echo the write:
// another one is logged, and the completed wait answers the write.
TEST_F(QsmMemory, AByteTheEepromShowsDifferentlyIsLoggedOnly) {
    qsm_.weak_cell = true;
    EXPECT_EQ(_VekToskQsmWritePhyEeprom8(handle_, 0x0102, 0x5B), VEK_SUCCESS);
    EXPECT_TRUE(Logged("values wanted (0x5B) and written (0x5A) differs."));
    EXPECT_TRUE(Logged("Successful write to address 0x0102."));
    EXPECT_FALSE(Logged("Write fgailed at address 0x0102."));
    EXPECT_EQ(_VekToskQsmWritePhyEeprom8(handle_, 0x0103, 0x5A), VEK_SUCCESS);
    EXPECT_FALSE(handle_->PhyFlashOwned);
}

TEST_F(QsmMemory, DetectionReportsSixtyFourKilobytes) {
    VEK_PHY_EEPROM_INFO info = {};
    ASSERT_EQ(VekDetectPhyEeprom(handle_, &info), VEK_SUCCESS) << Log();
    EXPECT_EQ(info.Size, 0x10000u);
    EXPECT_EQ(info.Detected, 1);
    EXPECT_TRUE(Logged("QSM EEPROM detected.."));
    EXPECT_EQ(qsm_.eeprom_reads, 0u);  // the status register said so
}

// Microcode words as the module carries them: 16-bit, low byte first.
std::vector<uint8_t> Words(const std::vector<uint16_t>& words) {
    std::vector<uint8_t> bytes;
    for (uint16_t word : words) {
        bytes.push_back(static_cast<uint8_t>(word));
        bytes.push_back(static_cast<uint8_t>(word >> 8));
    }
    return bytes;
}

TEST_F(QsmMemory, MicrocodeGoesOutAsBurstsOfTwoWords) {
    const std::vector<uint8_t> code = Words({0x1122, 0x3344, 0x5566, 0x7788, 0x99AA, 0xBBCC});
    ASSERT_EQ(_VekToskQsmUploadFirmwareIndirect(handle_, 1, code.data(), 6, nullptr), VEK_SUCCESS) << Log();
    EXPECT_EQ(qsm_.sbus_master_microcode, (std::vector<uint32_t>{0x33441122, 0x77885566, 0xBBCC99AA}));
    EXPECT_EQ(qsm_.SbusPeek(0xFD, 1), 0x140u);  // the processor runs again
    ASSERT_EQ(_VekToskQsmUploadFirmwareIndirect(handle_, 2, code.data(), 4, nullptr), VEK_SUCCESS) << Log();
    EXPECT_EQ(qsm_.serdes_microcode, (std::vector<uint32_t>{0x33441122, 0x77885566}));
    EXPECT_EQ(qsm_.SbusPeek(0xFF, 7), 2u);
    EXPECT_EQ(_VekToskQsmUploadFirmwareIndirect(handle_, 3, code.data(), 4, nullptr), 1u);
}

// The SBus master's CRC answer must be 1; a SerDes answer only needs a low
// byte of 0.
struct CrcCase {
    uint32_t kind;
    uint16_t answer;
    VEK_STATUS result;
};
class MicrocodeCrc : public QsmMemory, public testing::WithParamInterface<CrcCase> {};

TEST_P(MicrocodeCrc, AnswersDecide) {
    const CrcCase& row = GetParam();
    (row.kind == 1 ? qsm_.sbus_crc_answer : qsm_.serdes_crc_answer) = row.answer;
    const std::vector<uint8_t> code = Words({0x0102, 0x0304});
    EXPECT_EQ(_VekToskQsmUploadFirmwareIndirect(handle_, row.kind, code.data(), 2, nullptr), row.result) << Log();
}

INSTANTIATE_TEST_SUITE_P(Answers, MicrocodeCrc,
                         testing::Values(CrcCase{1, 1, VEK_SUCCESS}, CrcCase{1, 0, 0xC86A2042u},
                                         CrcCase{1, 0x0101, 0xC86A2042u}, CrcCase{2, 0x0000, VEK_SUCCESS},
                                         CrcCase{2, 0x1200, VEK_SUCCESS}, CrcCase{2, 0x0001, 0xC86A8002u},
                                         CrcCase{2, 0x00FF, 0xC86A8002u}));

TEST_F(QsmMemory, TheModelsCrcCheckFailsAWrongLoad) {
    qsm_.wrong_crc = true;
    const std::vector<uint8_t> code = Words({0x0102, 0x0304});
    EXPECT_EQ(_VekToskQsmUploadFirmwareIndirect(handle_, 1, code.data(), 2, nullptr), 0xC86A2042u);
    EXPECT_TRUE(Logged("CRC check failed for SBus."));
    EXPECT_EQ(_VekToskQsmUploadFirmwareIndirect(handle_, 2, code.data(), 2, nullptr), 0xC86A8002u);
    EXPECT_TRUE(Logged("Can't read data deilvered by interrupt for SerDes."));
}

TEST_F(QsmMemory, AStuckSbusTimesOut) {
    qsm_.stuck_busy = true;
    uint32_t data = 0x5A5A5A5A;
    EXPECT_EQ(_VekToskQsmSbusRead(handle_, 1, 4, &data), VEK_TIMEOUT);
    EXPECT_EQ(data, 0x5A5A5A5Au);
    EXPECT_EQ(qsm_.sbus_commands, 0u);
}

TEST_F(QsmMemory, NimbFirmwareFillsTheRamBetweenResets) {
    const std::vector<uint8_t> firmware = Words({0xA1B2, 0xC3D4, 0xE5F6});
    ASSERT_EQ(_VekToskQsmUploadNimbFirmware(handle_, firmware.data(), 3, TRUE, nullptr), VEK_SUCCESS) << Log();
    EXPECT_EQ(qsm_.ram[0], 0xA1B2);
    EXPECT_EQ(qsm_.ram[2], 0xE5F6);
    EXPECT_EQ(qsm_.reset_writes, (std::vector<uint16_t>{0x6000, 0}));
    uint32_t count = 0;
    std::vector<uint16_t> read(0x8000, 0xFFFF);
    VekSetDebugPrintMask(0);
    ASSERT_EQ(_VekToskQsmDownloadNimbFirmware(handle_, read.data(), &count), VEK_SUCCESS);
    EXPECT_EQ(count, 0x8000u);
    EXPECT_EQ(read[1], 0xC3D4);
    EXPECT_EQ(read[3], 0u);
    // Too large a firmware is refused before the PHY is touched.
    const std::vector<uint8_t> large(2 * 0x8001, 0x11);
    qsm_.reset_writes.clear();
    EXPECT_EQ(_VekToskQsmUploadNimbFirmware(handle_, large.data(), 0x8001, TRUE, nullptr), 0xC86A2010u);
    EXPECT_TRUE(qsm_.reset_writes.empty());
    // A RAM command that stays busy fails the upload.
    qsm_.stuck_busy = true;
    EXPECT_EQ(_VekToskQsmUploadNimbFirmware(handle_, firmware.data(), 3, FALSE, nullptr), VEK_TIMEOUT);
}

TEST(QsmModule, MicrocodeIsFoundByTheModulesIndexes) {
    // Words 1-3 lead to each kind's length word: kind 1 at w[1] + 1, kind 2
    // at w[2] + 2, kind 3 at w[3] + 3.
    std::vector<uint16_t> module = {0x0000, 3, 5, 8, 5, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0};
    const std::vector<uint8_t> bytes = Words(module);
    const uint32_t count = static_cast<uint32_t>(module.size());
    uint32_t first = 0, length = 0;
    ASSERT_EQ(_VekToskQsmGetUcodeModuleFromBuffer(bytes.data(), count, 1, &first, &length), VEK_SUCCESS);
    EXPECT_EQ(first, 7u);
    EXPECT_EQ(length, 2u);
    ASSERT_EQ(_VekToskQsmGetUcodeModuleFromBuffer(bytes.data(), count, 3, &first, &length), VEK_SUCCESS);
    EXPECT_EQ(first, 13u);
    EXPECT_EQ(length, 2u);
    EXPECT_EQ(_VekToskQsmGetUcodeModuleFromBuffer(bytes.data(), count, 4, &first, &length), 1u);
    // Kind 2's length word (w[7] = 0) is below its header; an index or a
    // length that leads outside the module.
    EXPECT_EQ(_VekToskQsmGetUcodeModuleFromBuffer(bytes.data(), count, 2, &first, &length), 0xC86A2010u);
    for (auto change : {std::pair<size_t, uint16_t>{1, 0x0100}, {4, 20}, {3, 0xFFFF}}) {
        std::vector<uint16_t> bad = module;
        bad[change.first] = change.second;
        const std::vector<uint8_t> bad_bytes = Words(bad);
        const uint32_t kind = change.first == 3 ? 3 : 1;
        EXPECT_EQ(_VekToskQsmGetUcodeModuleFromBuffer(bad_bytes.data(), count, kind, &first, &length), 0xC86A2010u)
            << change.first;
    }
}

// The PHY firmware module as the adapter's flash holds it, read through the
// family's module slots.
std::vector<uint8_t> ReadPhyModule(VEK_ADAPTER_HANDLE handle) {
    uint32_t size = 0;
    EXPECT_EQ(VekGetFlashModuleSize(handle, TOSK_MODULE_PHY_IMAGE, &size), VEK_SUCCESS);
    EXPECT_EQ(size, kPhyModuleBytes);
    std::vector<uint8_t> module(size);
    EXPECT_EQ(VekReadFlashModule(handle, TOSK_MODULE_PHY_IMAGE, 0, module.data(), size), VEK_SUCCESS);
    return module;
}

// A buffer as large as the flash's PHY firmware module is such a module: each
// kind's microcode is taken from it and reaches its processor, between a
// take and a give-back of the PHY interface.
TEST_F(QsmMemory, AModuleSizedBufferGivesEachKindItsMicrocode) {
    std::vector<uint8_t> module = ReadPhyModule(handle_);
    ASSERT_EQ(module.size(), kPhyModuleBytes) << Log();
    const uint32_t size = kPhyModuleBytes;
    ASSERT_EQ(VekUploadFirmwareModule(handle_, 1, module.data(), size, nullptr), VEK_SUCCESS) << Log();
    EXPECT_EQ(qsm_.sbus_master_microcode, (std::vector<uint32_t>{0x3C4D1A2B, 0x7A8B5E6F}));
    ASSERT_EQ(VekUploadFirmwareModule(handle_, 2, module.data(), size, nullptr), VEK_SUCCESS) << Log();
    EXPECT_EQ(qsm_.serdes_microcode, (std::vector<uint32_t>{0xBECF9CAD, 0xF314D1E2}));
    ASSERT_EQ(VekUploadFirmwareModule(handle_, 3, module.data(), size, nullptr), VEK_SUCCESS) << Log();
    EXPECT_EQ(std::vector<uint16_t>(qsm_.ram.begin(), qsm_.ram.begin() + 4),
              (std::vector<uint16_t>{0x2546, 0x6778, 0x89AB, 0}));
    EXPECT_EQ(qsm_.reset_writes, (std::vector<uint16_t>{0x6000, 0}));
    EXPECT_EQ(DebugFlags(), (std::vector<uint8_t>{0x10, 0x00, 0x10, 0x00, 0x10, 0x00}));
    EXPECT_FALSE(handle_->PhyInterfaceOwned);
}

// A buffer smaller than the module is the microcode itself, one byte below
// the module's size as much as a few words.
TEST_F(QsmMemory, ASmallerBufferIsTheMicrocodeItself) {
    const std::vector<uint8_t> code = Words({0x1122, 0x3344, 0x5566, 0x7788});
    ASSERT_EQ(VekUploadFirmwareModule(handle_, 1, const_cast<uint8_t*>(code.data()), 8, nullptr), VEK_SUCCESS)
        << Log();
    EXPECT_EQ(qsm_.sbus_master_microcode, (std::vector<uint32_t>{0x33441122, 0x77885566}));
    // Taken whole as NIMB firmware, the module less its last byte is too
    // large a firmware (0xFFFF words), refused before the PHY is reset.
    std::vector<uint8_t> module = ReadPhyModule(handle_);
    EXPECT_EQ(VekUploadFirmwareModule(handle_, 3, module.data(), kPhyModuleBytes - 1, nullptr), 0xC86A2010u);
    EXPECT_TRUE(Logged("Can't upload PHY FW module."));
    EXPECT_TRUE(qsm_.reset_writes.empty());
    EXPECT_EQ(qsm_.ram[0], 0);
    EXPECT_EQ(DebugFlags(), (std::vector<uint8_t>{0x10, 0x00, 0x10, 0x00}));
}

// A kind with no microcode: refused with the PHY interface taken and given
// back when the buffer is the microcode; a module has nothing of its own
// for it, so nothing is taken.
TEST_F(QsmMemory, AnUploadOfAnotherKindIsRefused) {
    std::vector<uint8_t> code = Words({0x0102, 0x0304});
    for (uint32_t kind : {0u, 4u}) {
        device_->phy_debug_flags.clear();
        EXPECT_EQ(VekUploadFirmwareModule(handle_, kind, code.data(), 4, nullptr), 1u) << kind;
        EXPECT_EQ(DebugFlags(), (std::vector<uint8_t>{0x10, 0x00})) << kind;
    }
    std::vector<uint8_t> module = ReadPhyModule(handle_);
    device_->phy_debug_flags.clear();
    EXPECT_EQ(VekUploadFirmwareModule(handle_, 4, module.data(), kPhyModuleBytes, nullptr), 1u);
    EXPECT_TRUE(Logged("Can't get uCode from buffer."));
    EXPECT_FALSE(Logged("Can't get uCode from buffer.\n"));
    EXPECT_TRUE(DebugFlags().empty());
    EXPECT_EQ(qsm_.sbus_commands, 0u);
    EXPECT_FALSE(handle_->PhyInterfaceOwned);
}

// An upload inside a prepared EEPROM access leaves the access's hold of the
// PHY interface alone: the firmware's link management stays off until the
// access is released.
TEST_F(QsmMemory, AnUploadInsideAPreparedAccessLeavesItsHold) {
    ASSERT_EQ(VekAcquirePhyFlashOwnership(handle_), VEK_SUCCESS) << Log();
    std::vector<uint8_t> code = Words({0x0102, 0x0304});
    ASSERT_EQ(VekUploadFirmwareModule(handle_, 1, code.data(), 4, nullptr), VEK_SUCCESS) << Log();
    EXPECT_EQ(VekUploadFirmwareModule(handle_, 0, code.data(), 4, nullptr), 1u);
    EXPECT_EQ(DebugFlags(), (std::vector<uint8_t>{0x10}));
    EXPECT_TRUE(handle_->PhyInterfaceOwned);
    ASSERT_EQ(VekWritePhyEeprom8(handle_, 0x0A0B, 0x6C), VEK_SUCCESS) << Log();
    ASSERT_EQ(_VekToskQsmReleaseEepromAccess(handle_), VEK_SUCCESS) << Log();
    EXPECT_EQ(qsm_.eeprom[0x0A0B], 0x6C);
    EXPECT_EQ(DebugFlags(), (std::vector<uint8_t>{0x10, 0x00}));
    EXPECT_FALSE(handle_->PhyInterfaceOwned);
    EXPECT_FALSE(handle_->PhyFlashOwned);
}

// Opened at the shadow-RAM level alone, the adapter cannot size the PHY
// firmware module: nothing is uploaded, and a hold the caller has stays.
class QsmShadowRamOnly : public QsmTest {
protected:
    void SetUp() override {
        QsmTest::SetUp();
        Open(0x158A, kNvmInitFlags);
    }
};

TEST_F(QsmShadowRamOnly, AnUploadThatCannotSizeTheModuleTouchesNothing) {
    std::vector<uint8_t> code = Words({0x0102, 0x0304});
    EXPECT_EQ(VekUploadFirmwareModule(handle_, 1, code.data(), 4, nullptr), 0xC86A0003u);
    EXPECT_TRUE(DebugFlags().empty());
    ASSERT_EQ(VekAcquirePhyFlashOwnership(handle_), VEK_SUCCESS) << Log();
    EXPECT_EQ(VekUploadFirmwareModule(handle_, 1, code.data(), 4, nullptr), 0xC86A0003u);
    EXPECT_EQ(DebugFlags(), (std::vector<uint8_t>{0x10}));
    EXPECT_TRUE(handle_->PhyInterfaceOwned);
    EXPECT_EQ(qsm_.sbus_commands, 0u);
    EXPECT_EQ(_VekToskQsmReleaseEepromAccess(handle_), VEK_SUCCESS);
}

TEST_F(QsmMemory, FirmwareVersionsOfEachKind) {
    char text[32];
    const struct {
        uint32_t kind;
        const char* text;
    } rows[] = {{1, "2C3D.3E4F"}, {2, "4A5B.5C6D"}, {3, "1A2B"}};
    for (const auto& row : rows) {
        std::memset(text, 'x', sizeof(text));
        ASSERT_EQ(VekGetPhyFirmwareVersionExString(handle_, row.kind, text, sizeof(text)), VEK_SUCCESS) << Log();
        EXPECT_STREQ(text, row.text);
    }
    VEK_PHY_FIRMWARE_VERSION version = {};
    ASSERT_EQ(_VekToskQsmGetFirmwareVersionEx(handle_, 3, &version), VEK_SUCCESS);
    EXPECT_EQ(version.Components[0], 0x80001A2Bu);
    EXPECT_EQ(version.Components[2], 0u);
    std::memset(text, 'x', sizeof(text));
    EXPECT_EQ(_VekToskQsmGetFirmwareVersionExString(handle_, 4, text, sizeof(text)), 1u);
    EXPECT_EQ(text[0], 'x');
    // A version that cannot be read is reported, the text left as it was.
    qsm_.stuck_busy = true;
    EXPECT_EQ(_VekToskQsmGetFirmwareVersionExString(handle_, 1, text, sizeof(text)), VEK_TIMEOUT);
    EXPECT_EQ(text[0], 'x');
}

TEST_F(QsmMemory, KrTrainingLogsTakeEveryAnswer) {
    qsm_.kr_values[0xD003] = 0x113D;
    qsm_.kr_values[0xD307] = 0x2200;  // fails the row's check, kept all the same
    qsm_.kr_values[0xD20C] = 0x333D;
    std::vector<uint16_t> record(39, 0xEEEE);
    ASSERT_EQ(_VekToskQsmGetKrTrainingLogs(handle_, 2, record.data()), VEK_SUCCESS) << Log();
    EXPECT_EQ(record[1], 0x113D);
    EXPECT_EQ(record[9], 0x2200);
    EXPECT_EQ(record[38], 0x333D);
    EXPECT_EQ(record[0], 0xEEEE);
    EXPECT_EQ(record[12], 0xEEEE);
    EXPECT_EQ(qsm_.interrupts.back().receiver, 3);
    EXPECT_EQ(qsm_.interrupts.back().value, 0x3DD20Cu);
}

}  // namespace test_qsm_memories_cases
}  // namespace tosk_qsm_test
