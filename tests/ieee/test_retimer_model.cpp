// The serial MAC codes' retimer branch over the 10-gigabit model: a
// backplane port whose two-wire bus carries a retimer strapped to one of its
// two addresses. The set-up finds it by its identity word and writes the
// pattern sequences into it, register by register, in the order the
// retimer must see them.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dakt_node.h"
#include "devices/tengigabit/tengigabit_device.h"
#include "ieee_fixture.h"

namespace {

using RetimerWrites = std::vector<std::pair<uint16_t, uint16_t>>;

class IeeeRetimerModel : public ieee_fixture::ModelNodeTest {
protected:
    // A backplane port of device `id` with a retimer at `retimer`.
    void Boot(const char* id, const char* retimer) {
        ModelNodeTest::Boot(std::string("pci 0000:04:00.0 id=8086:") + id +
                            " subsystem=8086:0001 class=020000 rev=1 bar0=mem:0xd1800000:512K "
                            "bar2=mem:0xd1d00000:16K bar4=io:0xe840:32 caps=0x01,0x05,0x10 express "
                            "model=tengigabit mac=001b21a00400 checksum flash=64K retimer=" + retimer);
    }
    sim::i2c::Retimer& RetimerAt(uint8_t address) {
        auto& device = *sim::tengigabit::DeviceOf(*(*machine_)->pci->Find(0, 4, 0, 0));
        auto* retimer = dynamic_cast<sim::i2c::Retimer*>(device.i2c.Find(address));
        EXPECT_NE(retimer, nullptr);
        return *retimer;
    }
};

// The common head and tail of the pattern sequences.
RetimerWrites RetimerSequence(const RetimerWrites& middle) {
    RetimerWrites all = {{0x12B4, 0x0259}, {0x1298, 0x0B84}, {0x1298, 0x0B04}, {0x1892, 0x0022}};
    all.insert(all.end(), middle.begin(), middle.end());
    all.insert(all.end(), {{0x188E, 0x0018}, {0x188E, 0x0019}, {0x1892, 0x0022}});
    return all;
}

TEST_F(IeeeRetimerModel, TheSetUpWritesEachPatternSequenceIntoTheRetimerFound) {
    const RetimerWrites prbs = RetimerSequence({{0x1896, 0x2000},
                                  {0x1898, 0xFF00},
                                  {0x1899, 0xFF00},
                                  {0x189A, 0x0000},
                                  {0x189B, 0x0000},
                                  {0x189C, 0x0001},
                                  {0x1896, 0x2002}});
    struct Case {
        const char* device;  // MAC code 0x30005
        const char* strap;
        uint8_t address;
        uint32_t type;
        RetimerWrites expected;
    };
    const Case cases[] = {
        {"15ab", "0xB0", 0xB0, 57, prbs},
        {"15ad", "0xBE", 0xBE, 70, prbs},
        {"15ab", "0xBE", 0xBE, 59, RetimerSequence({{0x1896, 0x2040}, {0x1896, 0x2041}})},
        {"15ab", "0xB0", 0xB0, 62, RetimerSequence({{0x1896, 0x2000}, {0x1896, 0x2001}})},
        {"15ab", "0xB0", 0xB0, 55, {}},
    };
    for (const Case& c : cases) {
        Boot(c.device, c.strap);
        sim::i2c::Retimer& retimer = RetimerAt(c.address);
        IEEE_TEST_PARAMETERS record = {};
        EXPECT_EQ(IeeeSetupTest(node_, c.type, &record), 0u) << c.device << " type " << c.type;
        EXPECT_EQ(record.InPhiAddress, c.address) << c.device << " type " << c.type;
        EXPECT_EQ(retimer.writes, c.expected) << c.device << " type " << c.type;
        EXPECT_EQ(retimer.bad_checksums, 0u);
        TearDown();
        machine_.reset();
    }
}

// The stop tells the retimer to end its pattern (0xDEAD into register 0x0D),
// or it would go on sending it after the test.
TEST_F(IeeeRetimerModel, TheStopEndsTheRetimersPattern) {
    Boot("15ab", "0xBE");
    sim::i2c::Retimer& retimer = RetimerAt(0xBE);
    IEEE_TEST_PARAMETERS record = {};
    ASSERT_EQ(IeeeSetupTest(node_, 57, &record), 0u);
    retimer.writes.clear();
    EXPECT_EQ(IeeeStopTest(node_), 0u);
    EXPECT_EQ(retimer.writes, (RetimerWrites{{0x000D, 0xDEAD}}));
    EXPECT_EQ(retimer.bad_checksums, 0u);
}

}  // namespace
