// The Q503EM_a backplane port's transceiver loopback: the module sets the
// loopback bit of the port's own copy of the internal link block, and the
// model turns the frames round there, on either LAN.
#include <cstdio>
#include <cstring>
#include <string>

#include "varn_loopbacks_fixture.h"

namespace test_varn_internal_link_cases {

using namespace varn_loopbacks;

constexpr uint32_t kLinkControlLan0 = 0x4010;  // sideband, device type 0
constexpr uint32_t kLinkControlLan1 = 0x8010;
constexpr uint32_t kLinkLoopback = 1u << 10;

// A two-port 8086:15C2 as the built-in machine has it: its NVM in a flash
// the firmware serves, BAR 0 of 512 KB.
std::string BackplanePort(unsigned function) {
    char line[320];
    std::snprintf(line, sizeof(line),
                  "pci 0000:04:00.%u id=8086:15c2 subsystem=8086:0001 class=020000 rev=1 bar0=mem:0xd1%u00000:512K "
                  "bar2=mem:0xd1d0%u000:16K bar4=io:0xe8%u0:32 caps=0x01,0x05,0x10 express model=tengigabit "
                  "mac=001b21a0040%u checksum flash=64K\n",
                  function, 8 + function, 4 * function, 4 + 2 * function, function);
    return line;
}

class VarnInternalLink : public VarnLoopbacksTest {
protected:
    DAKT_ADAPTER_NODE* OpenPort(unsigned function) {
        Boot(BackplanePort(0) + BackplanePort(1));
        VekSetDebugPrintMask(0x900000u | 0x10000u);
        for (uint32_t i = 0; i < DaktGetAdapterCount(list_); ++i) {
            DAKT_ADAPTER_NODE* node = DaktGetAdapterNode(list_, i);
            if (node->Location.Bus != kVarnLbBus || (node->Location.DeviceFunction >> 5) != function) continue;
            EXPECT_EQ(DaktInitializeAdapter(kOpenFlags, node), VEK_SUCCESS);
            return node;
        }
        ADD_FAILURE() << "no node at function " << function;
        return nullptr;
    }
    sim::tengigabit::TengigabitDevice& Port(unsigned function) {
        return *sim::tengigabit::DeviceOf(*(*machine_)->pci->Find(0, kVarnLbBus, 0, function));
    }
    static VEK_STATUS TransceiverLoopback(DAKT_ADAPTER_NODE* node, uint64_t packets) {
        DAKT_TXRX_PARAMETERS parameters;
        std::memset(&parameters, 0, sizeof(parameters));
        parameters.PacketsToSend = packets;
        parameters.PacketSize = 128;
        parameters.PacketFormat = 0xFF020001u;
        parameters.PacketVerifyPercentage = 100;
        parameters.VerifyReceiveData = 1;
        parameters.ConfirmEveryTransmit = 1;
        parameters.IgnoreLinkStatus = 1;
        DAKT_STOP stop = 0;
        return _DaktVarnTestTransceiverLoopback(node, &parameters, nullptr, 0, nullptr, &stop);
    }
};

// Each port loops in its own copy of the block (LAN 1's 0x4000 further on);
// the frames never reach the wire, and the loopback is gone afterwards.
TEST_F(VarnInternalLink, EachPortLoopsInItsOwnCopyOfTheBlock) {
    struct Case {
        unsigned function;
        uint32_t own;
        uint32_t other;
    };
    for (const Case& c : {Case{0, kLinkControlLan0, kLinkControlLan1}, Case{1, kLinkControlLan1, kLinkControlLan0}}) {
        SCOPED_TRACE(c.function);
        DAKT_ADAPTER_NODE* node = OpenPort(c.function);
        ASSERT_NE(node, nullptr);
        sim::tengigabit::TengigabitDevice& port = Port(c.function);
        size_t wire = 0;
        sim::ring::FramePort partner;
        partner.receive = [&wire](const sim::ring::Frame&) {
            ++wire;
            return true;
        };
        port.port().Connect(partner);
        EXPECT_EQ(TransceiverLoopback(node, 12), VEK_SUCCESS) << Log();
        EXPECT_EQ(node->Statistics.DataCompareSuccesses, 12u);
        EXPECT_EQ(wire, 0u) << "turned round before the wire";
        EXPECT_EQ(port.sideband[c.own] & kLinkLoopback, 0u) << "the loopback was left on";
        EXPECT_EQ(port.sideband[c.other] & kLinkLoopback, 0u) << "the other port's copy was touched";
    }
}

}  // namespace test_varn_internal_link_cases
