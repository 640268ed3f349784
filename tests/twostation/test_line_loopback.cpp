// Holding line loopback: the adapter waits for link changes and puts the
// line back into loopback after each, until its operator stops it; a family
// that has no line loopback ends the hold at the first change.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "dakt.h"
#include "dakt_private.h"
#include "sim_machine.h"
#include "twostation_fixture.h"

namespace test_line_loopback_cases {

using twostation_fixture::Family;

class LineLoopbackTest : public twostation_fixture::TwoStationTest {};

// Pulls the cable on the first pass and plugs it back on the second; stops
// the hold after `passes` passes.
struct Cable {
    sim::Machine* machine;
    DAKT_STOP* stop;
    uint32_t passes;
    bool pull;
    uint32_t seen = 0;
    static void Tick(void* context) {
        auto* self = static_cast<Cable*>(context);
        ++self->seen;
        std::string error;
        if (self->pull && self->seen <= 2) self->machine->JoinWire(self->machine->wires[0], self->seen == 2, &error);
        if (self->seen >= self->passes) *self->stop = 1;
    }
};

TEST_F(LineLoopbackTest, WithoutALinkChangeTheHoldRunsUntilStopped) {
    ASSERT_NO_FATAL_FAILURE(Boot(twostation_fixture::PairMachine(Family::Gigabit)));
    VekSetDebugPrintMask(0x2000u);
    Cable cable{&Machine(), &stop_, 6, false};
    ASSERT_EQ(DaktRegisterTxRxCallback(nodes_[0], &Cable::Tick, 1, &cable), VEK_SUCCESS);
    EXPECT_EQ(_DaktHoldLineLoopback(nodes_[0], nullptr, &stop_), VEK_SUCCESS);
    EXPECT_GE(cable.seen, 6u);
    EXPECT_FALSE(Logged("Link changed interrupt - querying"));
}

// The gigabit copper part of this machine has no line loopback: the first
// link change ends the hold with "Not Implemented", long before the stop.
TEST_F(LineLoopbackTest, ALinkChangeOnAPartWithoutLineLoopbackEndsTheHold) {
    ASSERT_NO_FATAL_FAILURE(Boot(twostation_fixture::PairMachine(Family::Gigabit)));
    VekSetDebugPrintMask(0x2000u);
    Cable cable{&Machine(), &stop_, 400, true};
    ASSERT_EQ(DaktRegisterTxRxCallback(nodes_[0], &Cable::Tick, 1, &cable), VEK_SUCCESS);
    EXPECT_EQ(_DaktHoldLineLoopback(nodes_[0], nullptr, &stop_), VEK_NOT_IMPLEMENTED);
    EXPECT_TRUE(Logged("Link changed interrupt - querying"));
    EXPECT_LT(cable.seen, 400u);
    EXPECT_EQ(stop_, 0);
}

// A part whose PHY has line loopback (the Q313 with its M88 PHY) keeps
// holding after each link change, until the operator stops it.
TEST_F(LineLoopbackTest, ALinkChangeOnAPartWithLineLoopbackKeepsHolding) {
    const std::string machine =
        "pci 0000:03:00.0 id=8086:108c subsystem=8086:0001 class=020000 bar0=mem:0xf0300000:128K "
        "model=gigabit family=q311 flash-nvm mac=001234567803 words=0x10:0x0010 checksum\n"
        "wire 0000:03:00.0 peer\n";
    ASSERT_NO_FATAL_FAILURE(Boot(machine));
    VekSetDebugPrintMask(0x2000u);
    Cable cable{&Machine(), &stop_, 8, true};
    ASSERT_EQ(DaktRegisterTxRxCallback(nodes_[0], &Cable::Tick, 1, &cable), VEK_SUCCESS);
    EXPECT_EQ(_DaktHoldLineLoopback(nodes_[0], nullptr, &stop_), VEK_SUCCESS);
    EXPECT_TRUE(Logged("Link changed interrupt - querying"));
    EXPECT_GE(cable.seen, 8u);
}

}  // namespace test_line_loopback_cases
