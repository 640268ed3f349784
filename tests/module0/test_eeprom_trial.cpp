// The gigabit parts whose EECD tells an EEPROM's type and address width but
// not its size: a wrong stored checksum sends them to detection, which takes
// type and width from EECD and probes the size with trial writes only when
// the adapter is opened to change the NVM. Any other opening (the utility's,
// for a listing and a change alike) writes nothing. A probe that runs puts
// every word back.
#include <vector>

#include "module0_fixture.h"

namespace module0_test {
namespace eeprom_trial_cases {

struct Part {
    const char* name;
    uint16_t device_id;
    const char* keys;
    bool probes;  // the size probe runs (SPI parts) when the NVM may change
};

// An image whose checksum is wrong at every width: the stored settings do
// not hold, which is what sends a part to trial detection.
constexpr const char* kImage = " words=0x01:0x2311,0x02:0x4522,0x10:0x6733,0x3F:0x1234";

const Part kParts[] = {
    {"Q308_Microwire", 0x1019, "family=classic eecd=q302 eeprom=microwire nvm-words=256", false},
    {"Q308_Spi_8bit", 0x1019, "family=classic eecd=q302 eeprom=spi nvm-words=256", true},
    {"Q308_Spi_16bit", 0x1019, "family=classic eecd=q302 eeprom=spi nvm-words=1024", true},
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
    if (GetParam().probes) {
        EXPECT_GT(Writes(), 0u) << "the size probe ran";
    }
    else EXPECT_EQ(Writes(), 0u);
    EXPECT_EQ(Words(), original) << "and put back what it wrote";
    EXPECT_EQ(VekGetEepromSize(changing, &size), VEK_SUCCESS);
    EXPECT_EQ(size, Words().size());
    EXPECT_EQ(VekReadEeprom16(changing, 0x01, &word), VEK_SUCCESS);
    EXPECT_EQ(word, 0x2311);
    EXPECT_EQ(VekReleaseAdapter(changing), VEK_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Parts, EepromTrial, testing::ValuesIn(kParts),
                         [](const testing::TestParamInfo<Part>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace module0_test
