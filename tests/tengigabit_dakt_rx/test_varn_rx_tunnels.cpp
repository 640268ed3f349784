// The four tunnel tests on a Q503 through the utility's entries: the model
// fills the inner sums of NVGRE and VXLAN packets from the descriptors'
// tunnel lengths, reports broken inner sums on receive and sends tunnelled
// frames to the queue of the Trafsort tunnel filter; each of those broken
// in the model fails its test with the status and line the test gives.
#include "varn_rx_fixture.h"

namespace varn_rx_tunnels {

class VarnRxTunnels : public varn_rx::VarnRxTest {};

using TunnelEntry = VEK_STATUS (*)(DAKT_ADAPTER_NODE*, void*, DAKT_STOP*);

struct TunnelCase {
    const char* name;
    TunnelEntry entry;
    bool sim::tengigabit::Faults::*fault;
    VEK_STATUS broken;
    const char* line;  // what the test logs when the part is broken
};

TEST_F(VarnRxTunnels, EachTestPassesAndFailsWhenItsPartIsBroken) {
    using sim::tengigabit::Faults;
    const TunnelCase cases[] = {
        {"NVGRE offload, sums in the wrong place", DaktTestNvgreOffload, &Faults::tunnel_offsets_ignored, 0x486B701Au,
         "Tx offload failed - checksum corruption detected.\n"},
        {"VXLAN offload, sums in the wrong place", DaktTestVxlanOffload, &Faults::tunnel_offsets_ignored, 0x486B701Au,
         "Tx offload failed - checksum corruption detected.\n"},
        {"NVGRE offload, inner sums unchecked", DaktTestNvgreOffload, &Faults::tunnel_sums_unchecked, 0x486B701Au,
         "Rx offload failed - no checksum corruption detected.\n"},
        {"VXLAN offload, inner sums unchecked", DaktTestVxlanOffload, &Faults::tunnel_sums_unchecked, 0x486B701Au,
         "Rx offload failed - no checksum corruption detected.\n"},
        {"NVGRE filtering", DaktTestNvgreFiltering, &Faults::tunnel_filters_ignored, 0xC86B7014u,
         "Received in default queue instead.\n"},
        {"VXLAN filtering", DaktTestVxlanFiltering, &Faults::tunnel_filters_ignored, 0xC86B7014u,
         "Received in default queue instead.\n"},
    };
    for (const TunnelCase& c : cases) {
        for (const bool broken : {false, true}) {
            DAKT_ADAPTER_NODE* node = Open(varn_rx::kQ503Id, "phy=0x01540223");
            ASSERT_NE(node, nullptr);
            Ten().faults.*c.fault = broken;
            DAKT_STOP stop = 0;
            EXPECT_EQ(c.entry(node, nullptr, &stop), broken ? c.broken : VEK_SUCCESS) << c.name << " " << broken;
            EXPECT_EQ(Logged(c.line), broken) << c.name;
        }
    }
}

// The offload tests' first pass sends its frames with the inner checksums
// unfilled and expects the model to find each one broken; the 1330-byte UDP
// datagram of a 1414-byte NVGRE or 1422-byte VXLAN frame has a right
// checksum unfilled (its pseudo-header sum, 0xC5EC), which the test spoils,
// so a sound Q503 passes at those sizes, for the date's random draws too.
TEST_F(VarnRxTunnels, ATunnelFrameWhoseUnfilledChecksumIsRightStillPasses) {
    using RecordSlot = VEK_STATUS (*)(DAKT_ADAPTER_NODE*, DAKT_TXRX_PARAMETERS*, void*, DAKT_STOP*);
    struct Case {
        RecordSlot DAKT_ADAPTER_NODE::*slot;
        uint32_t frame_size;
    };
    for (const Case& c : {Case{&DAKT_ADAPTER_NODE::DaktFuncTestNvgreOffload, 1414},
                          Case{&DAKT_ADAPTER_NODE::DaktFuncTestVxlanOffload, 1422}}) {
        DAKT_ADAPTER_NODE* node = Open(varn_rx::kQ503Id, "phy=0x01540223");
        ASSERT_NE(node, nullptr);
        DAKT_TXRX_PARAMETERS parameters = Parameters();
        parameters.PacketSize = c.frame_size;
        parameters.CustomProtocolInfo[sizeof(parameters.CustomProtocolInfo) - 1] = 1;  // the builder's headers
        DAKT_STOP stop = 0;
        EXPECT_EQ((node->*c.slot)(node, &parameters, nullptr, &stop), VEK_SUCCESS) << c.frame_size << Log();
    }
}

}  // namespace varn_rx_tunnels
