// The built-in machine's 40-gigabit ports pass the tests their nodes offer:
// both NVMs hold a valid bank and checksum, and both PHYs name their types,
// so the link reset of a switch loopback takes its PHY configuration and
// goes on to set the loopback through a VEB.
#include <initializer_list>
#include <string>

#include "devices/fortygigabit/fortygigabit_device.h"
#include "sim_physical.h"
#include "varn_tosk_fixture.h"

namespace test_tosk_builtin_runs_cases {

using namespace varn_tosk_dakt;

// The open run-dakt makes: rings, NVM and flash.
constexpr uint32_t kRunFlags = 0xF0000000u;

class ToskBuiltInRuns : public VarnToskDaktTest {
protected:
    VEK_STATUS Run(DAKT_ADAPTER_NODE* node, DAKT_TEST_ID id) {
        DAKT_STOP stop = 0;
        return DaktPerformDiagnosticTest(node, nullptr, 0, id, &stop, nullptr, nullptr);
    }
    sim::fortygigabit::FortygigabitDevice& Forty(uint8_t bus) {
        return *sim::fortygigabit::DeviceOf(*(*machine_)->pci->Find(0, bus, 0, 0));
    }
};

TEST_F(ToskBuiltInRuns, TheSecondGenerationPortPassesItsEepromAndSwitchLoopbackTests) {
    BootBuiltIn();
    DAKT_ADAPTER_NODE* node = Node(kSwitchBus, kRunFlags);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(Run(node, 1), VEK_SUCCESS);
    // Its TSO test runs in the same switch loopback, the node's default.
    EXPECT_EQ(node->DefaultLoopbackMode, 6u);
    EXPECT_EQ(Run(node, 56), VEK_SUCCESS);
    EXPECT_GT(Forty(kSwitchBus).vebs_added, 0u);
}

// A PHY that names no type gets its configuration refused: the link reset
// ends there and never sets the switch loopback, whose frames then never
// come back.
TEST_F(ToskBuiltInRuns, TheSwitchLoopbackNeedsAPhyThatNamesItsTypes) {
    struct Case {
        const char* keys;
        VEK_STATUS result;
        bool looped;
    };
    for (const Case& c : {Case{"", 0xC86B7014u, false}, Case{" phy-types=0x01000400", VEK_SUCCESS, true}}) {
        SCOPED_TRACE(c.keys);
        Boot(std::string("pci 0000:11:00.0 id=8086:37d0 subsystem=8086:0001 class=020000 bar0=mem:0xf5800000:8M "
                         "caps=0x01,0x05,0x10,0x11 express model=fortygigabit mac=001b21a01100 flash=2M") +
             c.keys + "\n");
        DAKT_ADAPTER_NODE* node = Node(kSwitchBus, kRunFlags);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(Run(node, 56), c.result);
        EXPECT_EQ(Forty(kSwitchBus).vebs_added != 0, c.looped);
        EXPECT_EQ(Forty(kSwitchBus).phy_abilities_initial[3], c.looped ? 0x01 : 0x00);
    }
}

// The second-generation PF shuts its host memory cache down on every stop
// as the first kind does: no failure logged and every backing block given
// back, however often the port starts.
TEST_F(ToskBuiltInRuns, TheSecondGenerationPortGivesItsCacheBackOnEveryStop) {
    BootBuiltIn();
    DAKT_ADAPTER_NODE* node = Node(kSwitchBus, kRunFlags);
    ASSERT_NE(node, nullptr);
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    VekSetDebugPrintMask(0x800800u);
    ASSERT_EQ(VekStartAdapter(handle), VEK_SUCCESS);
    ASSERT_EQ(VekStopAdapter(handle), VEK_SUCCESS);
    const size_t blocks = (*machine_)->physical->Buffers().size();
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(VekStartAdapter(handle), VEK_SUCCESS);
        EXPECT_GT((*machine_)->physical->Buffers().size(), blocks);
        ASSERT_EQ(VekStopAdapter(handle), VEK_SUCCESS);
        EXPECT_EQ((*machine_)->physical->Buffers().size(), blocks);
    }
    EXPECT_FALSE(testing_support::Logged(**machine_, "failed to shutdown HMC"));
    for (const auto& [index, segment] : Forty(kSwitchBus).hmc_segments) EXPECT_FALSE(segment.valid) << index;
}

// Both ports keep their capabilities clear of the register window at
// configuration dwords 38 and 39: the walker finds MSI-X, whose vectors all
// deliver, and the window still reaches the registers.
TEST_F(ToskBuiltInRuns, TheMsixVectorsAndTheRegisterWindowBothAnswer) {
    BootBuiltIn();
    for (uint8_t bus : {kX710Bus, kSwitchBus}) {
        SCOPED_TRACE(static_cast<int>(bus));
        DAKT_ADAPTER_NODE* node = Node(bus, kRunFlags);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(Run(node, 44), VEK_SUCCESS);
        EXPECT_EQ(Forty(bus).interrupt_messages, 32u);
        Forty(bus).Write(0x88104, 0x3C5A6987u);
        ASSERT_EQ(VekWritePciConfig32(node->Location, 38, 0x80000000u | 0x88104u), VEK_SUCCESS);
        uint32_t value = 0;
        ASSERT_EQ(VekReadPciConfig32(node->Location, 39, &value), VEK_SUCCESS);
        EXPECT_EQ(value, 0x3C5A6987u);
    }
}

// A vector that sends while it is disabled fails the MSI-X test.
TEST_F(ToskBuiltInRuns, AVectorThatSendsWhileDisabledFailsTheMsixTest) {
    BootBuiltIn();
    DAKT_ADAPTER_NODE* node = Node(kX710Bus, kRunFlags);
    ASSERT_NE(node, nullptr);
    Forty(kX710Bus).messages_ignore_enable = true;
    EXPECT_EQ(Run(node, 44), 0xC86B8002u);
}

}  // namespace test_tosk_builtin_runs_cases

namespace test_tosk_builtin_runs_cases {

// The tunnel tests run by their ids pass on both generations, each on a node
// opened again after the last as run-dakt opens it, and what one test leaves
// on the port (the receive filters' promiscuous modes, a switch loopback's
// VEB) trips up none after it: the filter and wake-up tests, the tunnel
// tests, filtering twice in a row, then RSS and the wake-up test again.
// The frames' random sizes come from the machine's date (the generator's
// seed): the default one, and two whose sizes include a tunnel frame whose
// unfilled checksum is right, on the first port (VXLAN at 1700000215,
// NVGRE at 1700000238; the sizes themselves are tested below).
TEST_F(ToskBuiltInRuns, TunnelTestsPassByTheirIdsAndLeaveTheNodeAsTheyFoundIt) {
    for (uint32_t date : {1700000000u, 1700000215u, 1700000238u}) {
        SCOPED_TRACE(testing::Message() << "date " << date);
        Global_DaktRandomSeeded = 0;
        Boot("date " + std::to_string(date) + "\n" + sim::Machine::BuiltInDescription());
        for (uint8_t bus : {kX710Bus, kSwitchBus}) {
            SCOPED_TRACE(static_cast<int>(bus));
            for (DAKT_TEST_ID id : {31u, 46u, 57u, 59u, 57u, 58u, 60u, 59u, 41u, 46u}) {
                SCOPED_TRACE(id);
                DAKT_ADAPTER_NODE* node = Node(bus, kRunFlags);
                ASSERT_NE(node, nullptr);
                EXPECT_EQ(Run(node, id), VEK_SUCCESS) << testing_support::DebugLog(**machine_);
                DaktReleaseAdapter(node);
            }
        }
        EXPECT_EQ(Global_DaktRandomSeed, date);
    }
}

}  // namespace test_tosk_builtin_runs_cases

namespace test_tosk_builtin_runs_cases {

// The offload tests' first pass sends its frames with the inner checksums
// unfilled and expects the adapter to find each one broken. The frame's
// 1330-byte UDP datagram (192.168.0.1 to 255.255.255.255, ports 1021 to
// 1022, bytes 0, 1, 2, ... after its header) has the checksum 0xC5EC, which
// is also the sum of its pseudo-header that an unfilled frame carries: its
// tunnel frames (1414 bytes in NVGRE, 1422 in VXLAN) still pass on a sound
// port.
using RecordSlot = VEK_STATUS (*)(DAKT_ADAPTER_NODE*, DAKT_TXRX_PARAMETERS*, void*, DAKT_STOP*);

TEST_F(ToskBuiltInRuns, ATunnelFrameWhoseUnfilledChecksumIsRightStillPasses) {
    struct Case {
        RecordSlot DAKT_ADAPTER_NODE::*slot;
        uint32_t frame_size;
    };
    BootBuiltIn();
    for (uint8_t bus : {kX710Bus, kSwitchBus}) {
        for (const Case& c : {Case{&DAKT_ADAPTER_NODE::DaktFuncTestNvgreOffload, 1414},
                              Case{&DAKT_ADAPTER_NODE::DaktFuncTestVxlanOffload, 1422}}) {
            SCOPED_TRACE(testing::Message() << static_cast<int>(bus) << " " << c.frame_size);
            DAKT_ADAPTER_NODE* node = Node(bus, kRunFlags);
            ASSERT_NE(node, nullptr);
            DAKT_TXRX_PARAMETERS parameters = {};
            parameters.PacketSize = c.frame_size;
            parameters.CustomProtocolInfo[sizeof(parameters.CustomProtocolInfo) - 1] = 1;  // the builder's headers
            DAKT_STOP stop = 0;
            EXPECT_EQ((node->*c.slot)(node, &parameters, nullptr, &stop), VEK_SUCCESS)
                << testing_support::DebugLog(**machine_);
            DaktReleaseAdapter(node);
        }
    }
}

}  // namespace test_tosk_builtin_runs_cases
