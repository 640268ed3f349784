// Module 0's answers about firmware and identity on fixed register and NVM
// contents: firmware status, version texts and load, the unit identification
// data, the register-set addresses, the hub parts' indirect window, the LED
// blink and the host-interface byte checksum.
#include <map>

#include "q401_fixture.h"

namespace q401_test {
namespace {

// Stand-ins for the NVM, flash and programming-mode slots of other parts of
// the module, answering from fixed contents.
std::map<uint32_t, uint16_t> g_words;
uint32_t g_failing_word = 0xFFFFFFFF;
std::map<uint32_t, uint16_t> g_flash;
std::vector<uint32_t> g_flash_reads;
bool g_flash_fails = false;
uint32_t g_programming_mode = 1;

VEK_STATUS ReadWord(VEK_ADAPTER_HANDLE, uint32_t word, uint16_t* value) {
    if (word == g_failing_word) return 0xC86A200Au;
    *value = g_words.count(word) != 0 ? g_words[word] : 0xFFFF;
    return VEK_SUCCESS;
}

VEK_STATUS ReadFlashWord(VEK_ADAPTER_HANDLE, uint32_t offset, uint16_t* value) {
    g_flash_reads.push_back(offset);
    if (g_flash_fails) return VEK_FLASH_READ_FAILED;
    *value = g_flash.count(offset) != 0 ? g_flash[offset] : 0xFFFF;
    return VEK_SUCCESS;
}

uint32_t ProgrammingMode(VEK_ADAPTER_HANDLE) { return g_programming_mode; }

class FirmwareTest : public AdapterTest {
protected:
    VEK_ADAPTER_HANDLE OpenWithStandIns(uint8_t bus) {
        VEK_ADAPTER_HANDLE handle = Open(bus);
        if (handle == nullptr) return nullptr;
        handle->Functions.ReadEeprom16 = ReadWord;
        handle->Functions.ReadFlash16 = ReadFlashWord;
        handle->Functions.GetFlashProgrammingMode = ProgrammingMode;
        return handle;
    }
};

TEST_F(FirmwareTest, FirmwareStatus) {
    Trace(0x80000);
    Boot(Q401Line(3, kQ401DeviceId));
    VEK_ADAPTER_HANDLE handle = Open(3);
    ASSERT_NE(handle, nullptr);
    GigabitDevice& device = Device(3);
    device.firmware.present = true;
    uint32_t status = 7;
    EXPECT_EQ(VekGetFirmwareStatus(handle, &status), VEK_SUCCESS);
    EXPECT_EQ(status, 0u);
    EXPECT_TRUE(Logged("Firmware is valid.\n"));
    device.firmware.valid = false;
    EXPECT_EQ(_VekQ401GetFirmwareStatus(handle, &status), VEK_SUCCESS);
    EXPECT_EQ(status, 1u);
    EXPECT_TRUE(Logged("Firmware is corrupted!.\n"));
    EXPECT_EQ(_VekQ401GetFirmwareStatus(handle, nullptr), VEK_INVALID_PARAMETER);
    EXPECT_TRUE(Logged("Error: _VekQ401GetFirmwareStatus returned 1\n"));

    // A failed read leaves "corrupted" and answers the read's failure.
    handle->Functions.ReadMacRegister32 = [](VEK_ADAPTER_HANDLE, uint32_t, uint32_t*) -> VEK_STATUS {
        return VEK_MEMORY_NOT_MAPPED;
    };
    device.firmware.valid = true;
    EXPECT_EQ(_VekQ401GetFirmwareStatus(handle, &status), VEK_MEMORY_NOT_MAPPED);
    EXPECT_EQ(status, 1u);
    EXPECT_TRUE(Logged("Error: _VekQ401GetFirmwareStatus returned c86a8005\n"));
}

// NVM word 0x10 locates the firmware module in 4 KB units; its revision word
// is at byte 0x290 of it.
TEST_F(FirmwareTest, Q401FirmwareVersion) {
    Trace(0x8C0000);
    Boot(Q401Line(3, kQ401DeviceId));
    VEK_ADAPTER_HANDLE handle = OpenWithStandIns(3);
    ASSERT_NE(handle, nullptr);
    g_words = {{0x10, 0x8003}};
    g_flash = {{0x3290, 0x0102}};
    char text[30] = {};
    ASSERT_EQ(VekGetFirmwareVersion(handle, text), VEK_SUCCESS);
    EXPECT_STREQ(text, "REV:1.2");
    EXPECT_EQ(g_flash_reads, std::vector<uint32_t>{0x3290});

    g_flash = {{0x3290, 0x0C22}};
    ASSERT_EQ(VekGetFirmwareVersion(handle, text), VEK_SUCCESS);
    EXPECT_STREQ(text, "REV:12.34");

    g_flash_fails = true;
    EXPECT_EQ(VekGetFirmwareVersion(handle, text), VEK_FLASH_READ_FAILED);
    EXPECT_TRUE(Logged("Error reading FLASH"));
    g_failing_word = 0x10;
    EXPECT_EQ(VekGetFirmwareVersion(handle, text), 0xC86A200Au);
    EXPECT_TRUE(Logged("Error reading EEPROM"));
    g_flash_reads.clear();
    g_programming_mode = 2;
    EXPECT_EQ(VekGetFirmwareVersion(handle, text), VEK_FLASH_DOES_NOT_EXIST);
    EXPECT_TRUE(Logged("Flash not present"));
    EXPECT_TRUE(g_flash_reads.empty());
}

// The version block behind NVM word 0x51: date and revision in decimal.
TEST_F(FirmwareTest, Q410FirmwareVersion) {
    Trace(0x840000);
    Boot(Q401Line(3, 0x1521));
    VEK_ADAPTER_HANDLE handle = OpenWithStandIns(3);
    ASSERT_NE(handle, nullptr);
    g_words = {{0x51, 0x0100}, {0x0101, 0x0200}, {0x0205, 0x0C11}, {0x0206, 0x2307}, {0x0207, 0x0102}};
    char text[30] = {};
    ASSERT_EQ(_VekQ410GetFirmwareVersion(handle, text), VEK_SUCCESS);
    EXPECT_STREQ(text, "DATE:12-17-7 REV:1.2");

    // The revision word missing: the text is made all the same.
    g_failing_word = 0x0207;
    std::strcpy(text, "old");
    EXPECT_EQ(_VekQ410GetFirmwareVersion(handle, text), 0xC86A200Au);
    EXPECT_STREQ(text, "DATE:12-17-7 REV:0.0");
    EXPECT_TRUE(Logged("Failed to read EEPROM."));
    // An earlier word missing: no text.
    g_failing_word = 0x0205;
    std::strcpy(text, "old");
    EXPECT_EQ(_VekQ410GetFirmwareVersion(handle, text), 0xC86A200Au);
    EXPECT_STREQ(text, "old");
}

TEST_F(FirmwareTest, LoadFirmwareResults) {
    std::string description;
    for (unsigned bus = 3; bus <= 6; ++bus) description += Q401Line(bus, 0x1532, "flash=no");
    Boot(description);
    std::vector<VEK_ADAPTER_HANDLE> handles;
    for (uint8_t bus = 3; bus <= 6; ++bus) {
        handles.push_back(Open(bus));
        ASSERT_NE(handles.back(), nullptr);
        GigabitDevice& device = Device(bus);
        device.firmware.present = true;
        device.firmware.memory_base_enabled = true;
    }
    Device(5).firmware.host_interface_enabled = false;
    Device(6).firmware.reset_never_completes = true;
    uint32_t image[2] = {0x11223344, 0x55667788};
    EXPECT_EQ(VekLoadFirmware(handles[0], image, 8), VEK_SUCCESS);
    EXPECT_EQ(Device(3).firmware.loaded_image, (std::vector<uint32_t>{0x11223344, 0x55667788}));
    EXPECT_EQ(VekLoadFirmware(handles[1], image, 6), VEK_INVALID_PARAMETER);
    EXPECT_EQ(VekLoadFirmware(handles[2], image, 8), VEK_FEATURE_NOT_ENABLED_IN_HW);
    EXPECT_EQ(VekLoadFirmware(handles[3], image, 8), VEK_HOST_INTERFACE_COMMAND_FAILURE);
}

// Fields of B:A, each bit-reversed: the words below set one bit in each so
// that every field lands at a known place.
TEST_F(FirmwareTest, UnitIdentificationData) {
    Boot(Q401Line(3, kQ401DeviceId) +
         "pci 0000:04:00.0 id=8086:15f4 class=020000 bar0=mem:0xf0400000:128K model=gigabit family=hub\n");
    VEK_ADAPTER_HANDLE handle = Open(3);
    VEK_ADAPTER_HANDLE hub = Open(4);
    ASSERT_NE(handle, nullptr);
    ASSERT_NE(hub, nullptr);
    GigabitDevice& device = Device(3);
    VEK_HAPT_ULT_DATA ult;
    std::memset(&ult, 0xAB, sizeof(ult));
    EXPECT_EQ(VekGetUltData(handle, reinterpret_cast<uint8_t*>(&ult)), VEK_NOT_IMPLEMENTED) << "no data";
    std::memset(&ult, 0xAB, sizeof(ult));

    device.Poke(0x5B7C, 0x00401099);
    device.Poke(0x5B80, 0x00060018);
    ASSERT_EQ(_VekHaptGetUltData(handle, reinterpret_cast<uint8_t*>(&ult)), VEK_SUCCESS);
    EXPECT_EQ(ult.Valid, 1);
    EXPECT_EQ(ult.WordA, 0x00401099u);
    EXPECT_EQ(ult.WordB, 0x00060018u);
    EXPECT_EQ(ult.Field0, 2);
    EXPECT_EQ(ult.Field1, 6);
    EXPECT_EQ(ult.Field2, 0x10);
    EXPECT_EQ(ult.Field3, 0x200);
    EXPECT_EQ(ult.Field4, 0x200u);
    EXPECT_EQ(ult.Field4Low, 1);
    EXPECT_EQ(ult.Field5, 0);
    EXPECT_EQ(ult.Field5High, 1);
    EXPECT_EQ(ult.Field6, 1);
    EXPECT_EQ(ult.Field6High, 0);
    EXPECT_EQ(ult.Field7, 1);
    EXPECT_EQ(ult.Reserved4[0], 0xAB) << "nothing past the record is written";

    // Field 1 of 5 (bits 2-5 = 1010): decoded, but not valid.
    std::memset(&ult, 0xAB, sizeof(ult));
    device.Poke(0x5B7C, 0x00000028);
    device.Poke(0x5B80, 0);
    EXPECT_EQ(_VekHaptGetUltData(handle, reinterpret_cast<uint8_t*>(&ult)), VEK_NOT_IMPLEMENTED);
    EXPECT_EQ(ult.Field1, 5);
    EXPECT_EQ(ult.WordA, 0x28u);
    EXPECT_EQ(ult.Valid, 0xAB);

    EXPECT_EQ(VekGetUltData(hub, reinterpret_cast<uint8_t*>(&ult)), VEK_NOT_IMPLEMENTED) << "code 59";
}

TEST_F(FirmwareTest, RegisterSetAddresses) {
    Boot(Q401Line(3, kQ401DeviceId, "bar2=io:0xe060:32"));
    VEK_ADAPTER_HANDLE handle = Open(3);
    ASSERT_NE(handle, nullptr);
    uint64_t physical = 0;
    EXPECT_EQ(VekGetRegisterSetAddress(handle, &physical), const_cast<uint8_t*>(handle->RegisterSet));
    EXPECT_NE(handle->RegisterSet, nullptr);
    EXPECT_EQ(physical, 0xF0300000u);
    EXPECT_EQ(VekGetRegisterSetIoAddress(handle), 0xE060u);

    VEK_ADAPTER_STRUCTURE stranger = {};
    physical = 5;
    EXPECT_EQ(_VekHaptGetRegisterSetAddress(&stranger, &physical), nullptr);
    EXPECT_EQ(physical, 0u);
    EXPECT_EQ(_VekHaptGetRegisterSetIoAddress(&stranger), 0u);
}

// The hub parts' registers through the indirect window; other parts get
// plain register access.
TEST_F(FirmwareTest, IndirectRegisterWindow) {
    Boot(Q401Line(3, kQ401DeviceId) +
         "pci 0000:04:00.0 id=8086:1502 class=020000 bar0=mem:0xf0400000:128K model=gigabit family=hub\n");
    VEK_ADAPTER_HANDLE q401 = Open(3);
    VEK_ADAPTER_HANDLE hub = Open(4, 0);  // no NVM: a hub part would look for its flash
    ASSERT_NE(q401, nullptr);
    ASSERT_NE(hub, nullptr);
    GigabitDevice& hub_device = Device(4);
    Record(hub_device);
    ASSERT_EQ(_VekHaptWriteMacRegisterIndirect32(hub, 0x0E00, 0x0A0B0C0D), VEK_SUCCESS);
    EXPECT_EQ(hub_device.Peek(0x0E00), 0x0A0B0C0Du);
    uint32_t value = 0;
    ASSERT_EQ(_VekHaptReadMacRegisterIndirect32(hub, 0x0E00, &value), VEK_SUCCESS);
    EXPECT_EQ(value, 0x0A0B0C0Du);
    EXPECT_EQ(Accesses(hub_device, 0x5B60, true).size(), 2u);

    hub_device.faults.indirect_never_done = true;
    const uint64_t start = NowUs();
    EXPECT_EQ(_VekHaptReadMacRegisterIndirect32(hub, 0x0E00, &value), VEK_TIMEOUT);
    EXPECT_GE(NowUs() - start, 100u) << "50 polls 2 us apart";

    GigabitDevice& device = Device(3);
    Record(device);
    ASSERT_EQ(_VekHaptWriteMacRegisterIndirect32(q401, 0x0E00, 0x01020304), VEK_SUCCESS);
    ASSERT_EQ(_VekHaptReadMacRegisterIndirect32(q401, 0x0E00, &value), VEK_SUCCESS);
    EXPECT_EQ(value, 0x01020304u);
    EXPECT_TRUE(Accesses(device, 0x5B60, true).empty());
}

TEST_F(FirmwareTest, ByteChecksum) {
    const uint8_t block[] = {0x01, 0x02, 0x03, 0xF0, 0x77};
    const uint8_t checksum = _VekHaptCalculateByteChecksum(block, sizeof(block));
    EXPECT_EQ(checksum, 0x93);
    EXPECT_EQ(_VekHaptCalculateByteChecksum(block, 0), 0);
    EXPECT_EQ(_VekHaptCalculateByteChecksum(nullptr, sizeof(block)), 0);
}

// Two seconds at 800 ms start from the minimum of 6400 ms and run three
// 1600 ms cycles of sixteen 100 ms steps; the LEDs count through the
// patterns and are put back.
TEST_F(FirmwareTest, BlinkOfTheQ410Class) {
    Boot(Q401Line(3, 0x1521) + Q401Line(4, 0x1F40));
    VEK_ADAPTER_HANDLE q410 = Open(3);
    VEK_ADAPTER_HANDLE q411 = Open(4);
    ASSERT_NE(q410, nullptr);
    ASSERT_NE(q411, nullptr);
    GigabitDevice& device = Device(3);
    device.Poke(0x0E00, 0x12345678);
    Record(device);
    uint64_t start = NowUs();
    ASSERT_EQ(VekBlinkAdapterLeds(q410, 2, 800), VEK_SUCCESS);
    EXPECT_EQ((NowUs() - start) / 1000, 4800u);
    const auto writes = Accesses(device, 0x0E00, true);
    ASSERT_EQ(writes.size(), 3u * 16 + 1);
    EXPECT_EQ(writes[0].value, 0x0E0E0E0Eu);
    EXPECT_EQ(writes[1].value, 0x0E0E0E0Fu);
    EXPECT_EQ(writes[5].value, 0x0E0F0E0Fu);
    EXPECT_EQ(writes[15].value, 0x0F0F0F0Fu);
    EXPECT_EQ(writes[16].value, 0x0E0E0E0Eu);
    EXPECT_EQ(device.Peek(0x0E00), 0x12345678u);

    // A slow period sets the step; the Q411 toggles LED 0 five steps at a
    // time over five times the time, with its LED routing set meanwhile.
    GigabitDevice& q411_device = Device(4);
    q411_device.Poke(0x8130, 0x0000ABCD);
    q411_device.Poke(0x0E00, 0x07060504);
    Record(q411_device);
    start = NowUs();
    ASSERT_EQ(VekBlinkAdapterLeds(q411, 1, 3200), VEK_SUCCESS);
    // Minimum 64 steps of 200 ms, times 5: 64000 ms; 19 toggles of 1000 ms,
    // and the PHY's LED registers saved, set and put back through the paged
    // access (a millisecond at most).
    EXPECT_GE((NowUs() - start) / 1000, 19000u);
    EXPECT_LE((NowUs() - start) / 1000, 19001u);
    const auto toggles = Accesses(q411_device, 0x0E00, true);
    ASSERT_EQ(toggles.size(), 19u + 1);
    EXPECT_EQ(toggles[0].value, 0xFu);
    EXPECT_EQ(toggles[1].value, 0xEu);
    EXPECT_EQ(toggles[2].value, 0xFu);
    const auto routing = Accesses(q411_device, 0x8130, true);
    ASSERT_EQ(routing.size(), 2u);
    EXPECT_EQ(routing[0].value, 0x3210u);
    EXPECT_EQ(q411_device.Peek(0x8130), 0x0000ABCDu);
    EXPECT_EQ(q411_device.Peek(0x0E00), 0x07060504u);
}

TEST_F(FirmwareTest, ManageabilityPulse) {
    Boot(Q401Line(3, kQ401DeviceId));
    VEK_ADAPTER_HANDLE handle = Open(3);
    ASSERT_NE(handle, nullptr);
    GigabitDevice& device = Device(3);
    Record(device);
    _VekHaptPulseManageabilityRegister(handle);
    EXPECT_TRUE(Accesses(device, 0x8F00, true).empty());
    VekHaptHw(handle)->mac.arc_subsystem_valid = true;
    const uint64_t start = NowUs();
    _VekHaptPulseManageabilityRegister(handle);
    const auto writes = Accesses(device, 0x8F00, true);
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].value, 0x40u);
    EXPECT_EQ(writes[1].value, 0x80u);
    EXPECT_EQ(NowUs() - start, 4000u);
}

}  // namespace
}  // namespace q401_test
