// The circuit-breaker filter test end to end on a SOV part (codes 50-58):
// its filters sit behind the hub's indirect window and its frames go round
// the PHY in loopback. The hub parts talk to their PHY at MDIO address 2; a
// PHY that answers only elsewhere never brings the loopback link up, and
// the engine then sends nothing.
#include <gtest/gtest.h>

#include <string>

#include "selftests_fixture.h"

namespace gigabit_selftests {
namespace {

constexpr uint16_t kSov9Breaker = 0x10BD;  // code 51

class SovBreaker : public SelftestsTest {
protected:
    DAKT_ADAPTER_NODE* OpenSov(const std::string& phy = "phy-id=0x02A80390 phy-address=2") {
        const std::string keys = "family=hub bar1=mem:0xf2500000:4K eeprom=none flash-region=0:1 "
                                 "bank0=0x0000,0x1111,0x2222,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0x8000 " + phy;
        return Open(kSov9Breaker, keys, [](sim::gigabit::GigabitDevice& m) { m.board.circuit_breaker = true; });
    }
    uint32_t Filter(uint32_t offset) {
        uint32_t value = 0xA5A5A5A5u;
        EXPECT_EQ(_VekHaptReadMacRegisterIndirect32(node_->AdapterHandle, offset, &value), VEK_SUCCESS);
        return value;
    }
};

// Pass 0 drops every frame at the filters, pass 1 (100 frames) goes through
// uncounted, pass 2 needs all 400 of its frames each way: the 500th frame
// the port sends is its last one.
TEST_F(SovBreaker, ThreePassesAndTheFourHundredFramesOfTheLast) {
    struct Case {
        uint32_t drop_every;
        VEK_STATUS status;
        uint64_t dropped;
    };
    for (const Case& c : {Case{501, VEK_SUCCESS, 0}, Case{500, kBreakerFailed, 1}}) {
        SCOPED_TRACE(c.drop_every);
        ASSERT_NE(OpenSov(), nullptr);
        Model().port().drop_every = c.drop_every;
        const uint64_t sent = Model().port().counters.sent;
        EXPECT_EQ(node_->DaktFuncTestCircuitBreakerFilter(node_), c.status) << Log();
        EXPECT_EQ(Model().port().counters.sent - sent, 500u);
        EXPECT_EQ(Model().port().counters.dropped, c.dropped);
        // The filters are cleared behind the window afterwards.
        for (uint32_t offset : {0x1000u, 0x2000u, 0x2200u, 0x3000u, 0x3200u}) EXPECT_EQ(Filter(offset), 0u) << offset;
    }
}

// The set-up's PHY at the model's default address: the loopback link never
// comes up and no frame leaves, which the test reports as a failure.
TEST_F(SovBreaker, APhyThatDoesNotAnswerAtTheHubsAddressSendsNothing) {
    ASSERT_NE(OpenSov("phy-address=1"), nullptr);
    const uint64_t sent = Model().port().counters.sent;
    EXPECT_EQ(node_->DaktFuncTestCircuitBreakerFilter(node_), kBreakerFailed);
    EXPECT_EQ(Model().port().counters.sent - sent, 0u);
}

}  // namespace
}  // namespace gigabit_selftests
