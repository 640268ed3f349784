// The PHY panel on a 40-gigabit port with an external PHY, opened through
// module 5: the address the family keeps and the identifier it reads
// through the firmware's PHY register command.
#include <string>

#include "screen_fixture.h"
#include "vek_device.h"
#include "vek_os.h"

namespace screens_fortygigabit_phy_cases {

using namespace screens;

const char kMachine[] =
    "kw-module installed\n"
    "pci 0000:0d:00.0 id=8086:1589 subsystem=8086:0001 class=020000 bar0=mem:0xf8000000:16M "
    "model=fortygigabit mac=001b21400d00 phy=0x03A1B4C5\n";

class FortygigabitPhyPanel : public ScreenTest {
protected:
    FortygigabitPhyPanel() : ScreenTest(kMachine) {}
    void SetUp() override {
        ScreenTest::SetUp();
        ASSERT_EQ(VekInitializeOsEx(0), 0u);
        ASSERT_EQ(VekInitializeAdapter(Bus(0x0D), nullptr, &adapter_, 0x20000000), 0u);
    }
    void TearDown() override {
        if (adapter_ != nullptr) VekReleaseAdapter(adapter_);
        ScreenTest::TearDown();
    }
    VEK_ADAPTER_HANDLE adapter_ = nullptr;
};

TEST_F(FortygigabitPhyPanel, NamesThePortsExternalPhy) {
    const uint32_t offsets[] = {2, 3};
    VEK_STATUS status = 99;
    Script({kSnapshot, kEscape});
    Capture([&] { status = TumPhyRegisterListScreen(adapter_, offsets, 2, "PHY registers"); });
    EXPECT_EQ(status, 0u);
    ASSERT_EQ(snapshots_.size(), 1u);
    const TUM_SCREEN& screen = snapshots_[0];
    EXPECT_EQ(Text(screen, 4, 33, 24), "PHY Address:  0x00000001");
    EXPECT_EQ(Text(screen, 5, 33, 22), "PHY OUI:      0x00E86D");
    EXPECT_EQ(Text(screen, 8, 33, 22), "PHY Vendor:   Morvo-AQ");
    EXPECT_EQ(RowWith(screen, "No PHY Found"), -1);
}

}  // namespace screens_fortygigabit_phy_cases
