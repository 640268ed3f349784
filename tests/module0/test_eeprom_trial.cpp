// The gigabit parts whose EECD tells an EEPROM's type and address width but
// not its size: a wrong stored checksum sends them to detection. Any opening
// that does not change the NVM (the utility's, for a listing and a change
// alike) takes type and width from EECD and writes nothing. An opening that
// changes the NVM finds type and width by trial writes (Microwire at 6 and 8
// address bits, SPI at 8 and 16) and the SPI size by the size probe, and
// puts every word back; a trial that fails leaves the part as it was.
#include <vector>

#include "module0_fixture.h"

namespace module0_test {
namespace eeprom_trial_cases {

struct Part {
    const char* name;
    uint16_t device_id;
    const char* keys;
    uint32_t kind;      // what the trial finds: 0 Microwire, 1 SPI
    uint16_t bits;      // and its address width
};

// An image whose checksum is wrong at every width: the stored settings do
// not hold, which is what sends a part to trial detection.
constexpr const char* kImage = " words=0x01:0x2311,0x02:0x4522,0x10:0x6733,0x3F:0x1234";

const Part kParts[] = {
    {"Q308_Microwire_6bit", 0x1019, "family=classic eecd=q302 eeprom=microwire nvm-words=64", 0, 6},
    {"Q308_Microwire_8bit", 0x1019, "family=classic eecd=q302 eeprom=microwire nvm-words=256", 0, 8},
    {"Q308_Spi_8bit", 0x1019, "family=classic eecd=q302 eeprom=spi nvm-words=256", 1, 8},
    {"Q308_Spi_16bit", 0x1019, "family=classic eecd=q302 eeprom=spi nvm-words=1024", 1, 16},
};

void PrintTo(const Part& part, std::ostream* os) { *os << part.name; }

class EepromTrial : public Module0Test, public testing::WithParamInterface<Part> {
protected:
    void SetUp() override { Boot(GigabitLine(2, GetParam().device_id, std::string(GetParam().keys) + kImage)); }

    uint32_t Writes() { return Device(2).eeprom()->writes_done; }
    std::vector<uint16_t> Words() { return Device(2).nvm().All(); }
};

TEST_P(EepromTrial, OnlyAnOpeningThatChangesTheNvmWritesAndItPutsEveryWordBack) {
    const std::vector<uint16_t> original = Words();

    VEK_ADAPTER_HANDLE listing = Open(2);
    ASSERT_NE(listing, nullptr);
    uint32_t size = 0;
    EXPECT_EQ(VekGetEepromSize(listing, &size), VEK_SUCCESS);
    EXPECT_GT(size, 0u);
    EXPECT_LE(size, Words().size());
    EXPECT_EQ(VekManuallyDetectEeprom(listing), VEK_SUCCESS);
    uint16_t word = 0;
    EXPECT_EQ(VekReadEeprom16(listing, 0x01, &word), VEK_SUCCESS);
    EXPECT_EQ(word, 0x2311);
    EXPECT_EQ(Writes(), 0u);
    EXPECT_EQ(Words(), original);
    EXPECT_EQ(VekReleaseAdapter(listing), VEK_SUCCESS);

    VEK_ADAPTER_HANDLE changing = Open(2, VEK_INIT_NVM | VEK_INIT_NVM_CHANGE);
    ASSERT_NE(changing, nullptr);
    EXPECT_EQ(VekManuallyDetectEeprom(changing), VEK_SUCCESS);
    EXPECT_GE(Writes(), 2u) << "a trial pattern and its put-back";
    EXPECT_EQ(Words(), original) << "and put back what it wrote";
    EXPECT_EQ(VekGetEepromSize(changing, &size), VEK_SUCCESS);
    EXPECT_EQ(size, Words().size());
    EXPECT_EQ(changing->EepromInfo.Type, GetParam().kind);
    EXPECT_EQ(changing->EepromInfo.Hapt.AddressBits, GetParam().bits);
    EXPECT_EQ(VekReadEeprom16(changing, 0x01, &word), VEK_SUCCESS);
    EXPECT_EQ(word, 0x2311);
    EXPECT_EQ(VekReleaseAdapter(changing), VEK_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Parts, EepromTrial, testing::ValuesIn(kParts),
                         [](const testing::TestParamInfo<Part>& info) { return std::string(info.param.name); });

using FailedTrial = Module0Test;

// A 16-bit SPI part whose status protects every block: the 8-bit commands
// for the last word are none of its instructions, and its writes are
// dropped. No trial works, and the part holds what it held.
TEST_F(FailedTrial, LeavesThePartAsFound) {
    Boot(GigabitLine(2, 0x1019, std::string("family=classic eecd=q302 eeprom=spi nvm-words=1024") + kImage +
                                    ",0x3FF:0x5C6D"));
    GigabitDevice& device = Device(2);
    device.spi_eeprom()->set_status_bits(0x0C);
    const std::vector<uint16_t> original = device.nvm().All();
    VEK_ADAPTER_HANDLE changing = Open(2, VEK_INIT_NVM | VEK_INIT_NVM_CHANGE);
    ASSERT_NE(changing, nullptr);
    VekSetDebugPrintMask(0x40200);
    EXPECT_EQ(VekManuallyDetectEeprom(changing), VEK_SUCCESS);
    EXPECT_TRUE(Logged("Current settings do not work. EEPROM detection not yet complete.\n")) << Log();
    EXPECT_FALSE(Logged("Current settings work. EEPROM detection succeeded\n"));
    EXPECT_TRUE(device.spi_eeprom()->page_writes.empty());
    EXPECT_EQ(device.nvm().All(), original);
    EXPECT_EQ(VekReleaseAdapter(changing), VEK_SUCCESS);
}

}  // namespace
}  // namespace module0_test
