// The 40-gigabit flash primitives over the model's flash control register,
// its serial flash on the bit-bang lines and its EMP writer.
#include "nvm_fixture.h"
#include "tosk_flash.h"
#include "tosk_flash_io.h"
#include "vek_flash.h"

namespace tosk_nvm_test {
namespace {

// Runs the 40-gigabit flash routines against a simulated device and checks both the status they
// return and what reaches the chip or the register log. OpenDirect builds an adapter whose 64 KB
// flash holds a known pattern, then wires the byte read, byte write and status-register hooks by
// hand. Tests that need another state, such as a refused grant or an EMP writer that is never
// ready, change the device or the adapter block after that call. Results are then compared with
// the chip contents, the recorded control-register writes or the log.
class Primitives : public NvmTest {
protected:
    // A 0x50001 adapter with a 64 KB flash reached directly (direct access).
    void OpenDirect(bool blank = false) {
        Config config;
        config.flash.resize(0x10000);
        // Mixing in the high byte gives the same low offset a different value in each 256-byte
        // page, so a read from the wrong page shows up: 0x0034 holds 0x34 while 0x1234 holds 0x34
        // ^ 0x12 = 0x26.
        for (uint32_t i = 0; i < config.flash.size(); ++i) config.flash[i] = static_cast<uint8_t>(i ^ (i >> 8));
        config.flash_id = 0xC224;
        config.nvm_loaded = !blank;
        Open(config);
        handle_->MacType = 0x50001;
        block().direct_access = 1;
        ASSERT_EQ(_VekToskSetupSerialFlashAccess(handle_), VEK_SUCCESS);
        // Reads go over the serial lines while writes go through the EMP writer, so the two hooks
        // use different hardware paths to the same chip.
        handle_->Functions.ReadFlash8 = _VekToskSerialReadFlash8;
        handle_->Functions.WriteFlash8 = _VekToskEmpWriteFlash8;
        handle_->Functions.FlashWriteStatusRegister = _VekSerialFlashWriteStatusRegister;
    }
    std::vector<uint8_t>& Chip() { return device_->chip()->contents(); }
    std::vector<uint32_t> FlashControlWrites() {
        std::vector<uint32_t> values;
        // Values keep the order in which they were written, which lets a caller ask what the last
        // control write was.
        for (const auto& [offset, value] : device_->writes) {
            if (offset == 0xB6108) values.push_back(value);
        }
        return values;
    }
};

TEST_F(Primitives, ASectorEraseWritesOnlyItsCommandAndWaitsForFlBusy) {
    OpenDirect();
    device_->writes.clear();
    const uint64_t start = Now();
    ASSERT_EQ(_VekToskEraseFlashSector(handle_, 3), VEK_SUCCESS);
    // The elapsed model time shows that the call waited for the erase to finish and did not return
    // once the command was sent.
    EXPECT_GE(Now() - start, device_->config().sector_erase_ns);
    // The unprotect check drives the lines first; the erase is one plain write.
    const std::vector<uint32_t> values = FlashControlWrites();
    ASSERT_FALSE(values.empty());
    // Exactly one erase command may appear, and it must be the last value written, so nothing
    // drives the control register after it.
    EXPECT_EQ(std::count(values.begin(), values.end(), 0x200C0000u), 1);
    EXPECT_EQ(values.back(), 0x200C0000u);
    for (uint32_t i = 0; i < 0x10000; ++i) {
        // Sector 3 covers 0x3000 to 0x3FFF. Bytes on both sides must keep the pattern, which
        // catches an erase at the wrong offset or of the wrong length.
        const uint8_t expected = i >= 0x3000 && i < 0x4000 ? 0xFF : static_cast<uint8_t>(i ^ (i >> 8));
        ASSERT_EQ(Chip()[i], expected) << i;
    }
}

TEST_F(Primitives, TheWholeFlashEraseSetsEveryByte) {
    OpenDirect();
    ASSERT_EQ(_VekToskEraseFlashImage(handle_), VEK_SUCCESS);
    // The fill pattern already contains some 0xFF bytes, so only a count equal to the full 64 KB
    // proves the erase.
    EXPECT_EQ(std::count(Chip().begin(), Chip().end(), 0xFF), 0x10000);
}

TEST_F(Primitives, ASectorReadNeedsAWholeSectorOfBuffer) {
    OpenDirect();
    std::vector<uint8_t> buffer(4096);
    // One byte short of a sector, the call has to fail before it touches the hardware.
    uint32_t size = 4095;
    const size_t reads = device_->writes.size();
    EXPECT_EQ(_VekToskReadFlashSector(handle_, 1, buffer.data(), &size), VEK_FLASH_READ_FAILED);
    EXPECT_EQ(device_->writes.size(), reads);  // not a line moved
    EXPECT_EQ(_VekToskReadFlashSector(handle_, 1, nullptr, &size), 1u);
    size = 4096;
    ASSERT_EQ(_VekToskReadFlashSector(handle_, 1, buffer.data(), &size), VEK_SUCCESS);
    // Byte 0x10 of sector 1 is flash offset 0x1010, where the pattern gives 0x10 ^ 0x10 = 0.
    EXPECT_EQ(buffer[0x10], static_cast<uint8_t>(0x1010 ^ 0x10));
}

TEST_F(Primitives, SerialReadsNeedTheGrantAndGiveTheLinesBack) {
    OpenDirect();
    uint32_t value = 0;
    ASSERT_EQ(_VekToskSerialReadFlash32(handle_, 0x1234, &value), VEK_SUCCESS);
    EXPECT_EQ(value & 0xFF, static_cast<uint8_t>(0x1234 ^ 0x12));
    // Bit 0x10 of the control register must be clear again after a successful read.
    EXPECT_EQ(device_->Read(0xB6108) & 0x10u, 0u);
    device_->grant_bit_bang = false;
    uint8_t byte = 0;
    EXPECT_EQ(_VekToskSerialReadFlash8(handle_, 0, &byte), VEK_FLASH_READ_FAILED);
    // Normal mode without direct access: no serial path at all.
    device_->grant_bit_bang = true;
    block().direct_access = 0;
    EXPECT_EQ(_VekToskRequestSerialFlashInterface(handle_), VEK_TOSK_RESOURCE_UNAVAILABLE);
}

TEST_F(Primitives, EmpWritesReadBackAsWritten) {
    OpenDirect();
    // Programming flash can only clear bits, so the target bytes start out erased; over the old
    // pattern the values might not read back.
    Chip()[0x100] = Chip()[0x101] = Chip()[0x200] = Chip()[0x201] = Chip()[0x202] = Chip()[0x203] = 0xFF;
    ASSERT_EQ(_VekToskEmpWriteFlash16(handle_, 0x100, 0x1234), VEK_SUCCESS);
    ASSERT_EQ(_VekToskEmpWriteFlash32(handle_, 0x200, 0xA1B2C3D4), VEK_SUCCESS);
    uint16_t half = 0;
    uint32_t word = 0;
    ASSERT_EQ(_VekToskSerialReadFlash16(handle_, 0x100, &half), VEK_SUCCESS);
    ASSERT_EQ(_VekToskSerialReadFlash32(handle_, 0x200, &word), VEK_SUCCESS);
    EXPECT_EQ(half, 0x1234);
    EXPECT_EQ(word, 0xA1B2C3D4u);
    // The low byte goes to the lower address: 0x1234 at 0x100 stores 0x34 there.
    EXPECT_EQ(Chip()[0x100], 0x34);
}

TEST_F(Primitives, AnEmpWriterNeverReadyIsUnavailable) {
    OpenDirect();
    device_->emp_never_ready = true;
    EXPECT_EQ(_VekToskEmpWriteFlash8(handle_, 0x10, 0), VEK_TOSK_RESOURCE_UNAVAILABLE);
    EXPECT_TRUE(Logged("_VekToskEmpWriteFlash8: ERROR 0xC86A2014 - failed to write flash at offset: 0x10"));
}

TEST_F(Primitives, ABlankFlashIsIdentifiedOverTheSerialLines) {
    OpenDirect(true);
    // This has to follow OpenDirect, which sets the flag to 1. With a blank NVM the serial path
    // must work even without direct access, unlike in normal mode.
    block().direct_access = 0;
    ASSERT_EQ(_VekToskMapAndIdFlash(handle_), VEK_SUCCESS);
    EXPECT_TRUE(Logged("read using the serial interface"));
    EXPECT_EQ(handle_->FlashInfo.FlashId, 0xC224);
    uint8_t byte = 0;
    ASSERT_EQ(_VekToskSerialReadFlash8(handle_, 0x321, &byte), VEK_SUCCESS);
    EXPECT_EQ(byte, static_cast<uint8_t>(0x321 ^ 0x3));
}

}  // namespace
}  // namespace tosk_nvm_test
