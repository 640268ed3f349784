// The register walkers and script kinds over a fast-ethernet adapter: its
// command and status registers, its PHY, EEPROM and flash, each passing as
// built and failing on a stuck bit.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "devices/fastethernet/fastethernet_device.h"
#include "hwtests_fixture.h"

namespace hwtests {
namespace fast_ethernet_cases {
namespace {

constexpr uint32_t kGeneralPointer = 0x04;  // plain 32 bits in the command block
constexpr uint32_t kAdvertisement = 4;      // PHY register
constexpr const char* kKindsScript = "/tmp/fast-ethernet.script";

std::string FastEthernetAdapter() {
    // A mini-PCI card: its parallel flash sits behind BAR 2.
    return "pci 0000:02:00.0 id=8086:1229 subsystem=8086:2010 class=020000 rev=8 bar0=mem:0xf0200000:4K "
           "bar1=io:0xe080:64 bar2=mem:0xf8000000:128K model=fast-ethernet mac=001234567802 checksum "
           "flash=128K\n";
}

DAKT_REGISTER_TEST_ENTRY Row(uint32_t offset, uint32_t value, uint32_t mask) {
    DAKT_REGISTER_TEST_ENTRY row;
    std::memset(&row, 0, sizeof(row));
    row.Offset = offset;
    row.Mask = mask;
    row.ExpectedValue = value & mask;
    row.WriteValue = value;
    row.WriteFlag = 1;
    return row;
}

class FastEthernetKinds : public HwTest {
protected:
    void SetUp() override { Boot(FastEthernetAdapter()); }
    sim::fastethernet::FastEthernetDevice& Adapter() {
        sim::PciFunction* function = Machine().pci->Find(0, 2, 0, 0);
        return *dynamic_cast<sim::fastethernet::FastEthernetDevice*>(function->model.get());
    }
    VEK_STATUS RunScript(const std::string& text) {
        Machine().vfs.WriteFile(kKindsScript, text);
        int32_t line = 0;
        VEK_STATUS status = DaktLoadRegisterScript(node_, kKindsScript, &line);
        if (status != VEK_SUCCESS) return status;
        int32_t offset = 0;
        int32_t value = 0;
        return DaktExecuteRegisterScript(node_, &offset, &value, &line);
    }
};

struct StuckCase {
    const char* name;
    uint32_t high;
    uint32_t low;
    bool passes;
};

const StuckCase kStuckCases[] = {
    {"as built", 0, 0, true},
    {"a bit stuck high", 0x00000400u, 0, false},  // clear in the row's value
    {"a bit stuck low", 0, 0x00040000u, false},   // set in the row's value
};

TEST_F(FastEthernetKinds, RegisterRowsPassAndAStuckBitFailsTheRow) {
    for (const StuckCase& c : kStuckCases) {
        Adapter().faults.stuck_high.clear();
        Adapter().faults.stuck_low.clear();
        if (c.high != 0) Adapter().faults.stuck_high[kGeneralPointer] = c.high;
        if (c.low != 0) Adapter().faults.stuck_low[kGeneralPointer] = c.low;
        DAKT_REGISTER_TEST_ENTRY row = Row(kGeneralPointer, 0x3C4D5A6Fu, 0xFFFFFFFFu);
        DAKT_STOP stop = 0;
        EXPECT_EQ(_DaktCheckRegisterValues(node_, &row, 1, &stop), c.passes ? VEK_SUCCESS : DAKT_REGISTER_TEST_FAILED)
            << c.name;
        EXPECT_EQ(row.ValueRead, (0x3C4D5A6Fu | c.high) & ~c.low) << c.name;
    }
}

TEST_F(FastEthernetKinds, PhyRowsPassAndAStuckBitFailsWithTheRegisterGivenBack) {
    for (const StuckCase& c : kStuckCases) {
        const uint16_t before = Adapter().phy_register(kAdvertisement);
        Adapter().faults.phy_stuck_high.clear();
        Adapter().faults.phy_stuck_low.clear();
        // The same bits, in the PHY's 16: bit 10 high, bit 2 low.
        if (c.high != 0) Adapter().faults.phy_stuck_high[kAdvertisement] = static_cast<uint16_t>(c.high);
        if (c.low != 0) Adapter().faults.phy_stuck_low[kAdvertisement] = static_cast<uint16_t>(c.low >> 16);
        DAKT_REGISTER_TEST_ENTRY row = Row(kAdvertisement, 0x01E5u, 0x05E7u);
        DAKT_STOP stop = 0;
        EXPECT_EQ(_DaktGenericTestPhyRegisters(node_, &row, 1, &stop), c.passes ? VEK_SUCCESS : DAKT_REGISTER_TEST_FAILED)
            << c.name;
        // What the walker read first goes back: with a stuck bit, that is
        // all it can know of the register.
        EXPECT_EQ(row.ValueRead, static_cast<uint16_t>((before | c.high) & ~(c.low >> 16))) << c.name;
        EXPECT_EQ(Adapter().phy_register(kAdvertisement), row.ValueRead) << c.name;
    }
}

TEST_F(FastEthernetKinds, EepromAndFlashLinesCompareTheirMemories) {
    ASSERT_EQ(DaktInitializeAdapter(0x60000000u, node_), VEK_SUCCESS);  // the flash too
    Adapter().parallel_flash()->contents()[0x10] = 0xA7;
    const uint16_t word = Adapter().eeprom().Word(1);  // station address bytes 2 and 3
    ASSERT_EQ(word, 0x5634u);
    const std::string script = "compare eeprom 1 5634\ncompare flash 10 a7\n";
    EXPECT_EQ(RunScript(script), VEK_SUCCESS) << Log();
    EXPECT_EQ(_DaktTestEepromChecksum(node_, 0x3F), VEK_SUCCESS);

    Adapter().parallel_flash()->contents()[0x10] = 0xA5;
    EXPECT_EQ(RunScript("compare flash 10 a7\n"), DAKT_REGISTER_TEST_FAILED);
    Adapter().eeprom().SetWord(1, static_cast<uint16_t>(word ^ 0x0800));
    EXPECT_EQ(RunScript(script), DAKT_REGISTER_TEST_FAILED);
    EXPECT_EQ(_DaktTestEepromChecksum(node_, 0x3F), DAKT_EEPROM_TEST_FAILED);
}

}  // namespace
}  // namespace fast_ethernet_cases
}  // namespace hwtests
