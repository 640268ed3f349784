// The 40-gigabit offload and filter checks over the device model: the SCTP
// receive check.
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "shared/tosk_prototype.h"
#include "tosk_private.h"
#include "tosk_traffic_fixture.h"
#include "vek_private.h"
#include "vek_tosk_dakt.h"

namespace test_tosk_filters_cases {

using namespace tosk_traffic;

TEST_F(ToskTraffic, AnSctpFrameOfAnUnknownTypeFailsBeforeItsChecksum) {
    DAKT_ADAPTER_NODE* node = Open();
    ASSERT_NE(node, nullptr);
    uint8_t frame[64];
    for (size_t i = 0; i < sizeof(frame); ++i) frame[i] = static_cast<uint8_t>(0x11 + i);
    // Done and end of packet, no error bits; packet type 0x23 in bits 30-37.
    const uint32_t low = 0x3u | (0x23u << 30);
    const uint32_t high = 0x23u >> 2;
    EXPECT_EQ(node->DaktFuncValidateSctpTxRxOffload(node, 0x5A5A5A5Au, 0, low, high, 0x3D3E3F40u, frame, 0),
              0x486B701Au);
    EXPECT_TRUE(Logged("SCTP packet is not recognized.\n"));
    EXPECT_FALSE(Logged("PacketChecksum")) << Log();
    EXPECT_FALSE(Logged("TestPass"));
}

}  // namespace test_tosk_filters_cases

namespace test_tosk_filters_cases {

const std::array<uint8_t, 6> kQuplexAddress(uint8_t i) {
    return {0x00, 0x1B, static_cast<uint8_t>(0x21 + i), 0xA0, 0x10, 0x00};
}

TEST_F(ToskTraffic, QuplexPutsTenFiltersOnQueuesZeroToNine) {
    DAKT_ADAPTER_NODE* node = Open();
    ASSERT_NE(node, nullptr);
    uint32_t addresses = 0xA5A5A5A5u, pools = 0xA5A5A5A5u, per_pool = 0xA5A5A5A5u;
    uint8_t index_flag = 0xA5;
    ASSERT_EQ(node->DaktFuncSetupQuplexForTest(node, &addresses, &pools, &per_pool, &index_flag, 1), VEK_SUCCESS)
        << Log();
    EXPECT_EQ(addresses, 10u);
    EXPECT_EQ(pools, 10u);
    EXPECT_EQ(per_pool, 1u);
    EXPECT_EQ(index_flag, 1u);
    const auto& filters = Forty().macvlan_filters;
    for (uint8_t i = 0; i < 10; ++i) {
        SCOPED_TRACE(int(i));
        auto found = std::find_if(filters.begin(), filters.end(),
                                  [&](const auto& f) { return f.mac == kQuplexAddress(i); });
        ASSERT_NE(found, filters.end());
        EXPECT_EQ(found->queue, i);
        EXPECT_EQ(found->vlan, 1u);
        EXPECT_EQ(found->flags, 9u);
    }
    EXPECT_EQ(VekGetCurrentRxQueue(node->AdapterHandle), 9u);

    // Disabling removes them and makes queue 0 current both ways.
    const size_t held = filters.size();
    ASSERT_EQ(VekSetCurrentTxQueue(node->AdapterHandle, 5), VEK_SUCCESS);
    ASSERT_EQ(node->DaktFuncSetupQuplexForTest(node, &addresses, &pools, &per_pool, &index_flag, 0), VEK_SUCCESS);
    EXPECT_EQ(filters.size(), held - 10);
    EXPECT_EQ(VekGetCurrentRxQueue(node->AdapterHandle), 0u);
    EXPECT_EQ(VekGetCurrentTxQueue(node->AdapterHandle), 0u);
}

// With the filters on, frames to the ten addresses come back on queues 0
// to 9; a filter the firmware dropped sends its frames to queue 0.
TEST_F(ToskTraffic, QuplexFramesArriveOnTheirQueues) {
    DAKT_ADAPTER_NODE* node = Open();
    ASSERT_NE(node, nullptr);
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    StartInMacLoopback(node);
    Forty().macvlan_drop_next = 1;  // the tenth filter is lost
    uint32_t addresses = 0, pools = 0, per_pool = 0;
    uint8_t index_flag = 0;
    ASSERT_EQ(node->DaktFuncSetupQuplexForTest(node, &addresses, &pools, &per_pool, &index_flag, 1), VEK_SUCCESS);
    ASSERT_EQ(VekSetCurrentTxQueue(handle, 0), VEK_SUCCESS);
    for (uint8_t i = 0; i < 10; ++i) {
        SCOPED_TRACE(int(i));
        std::vector<uint8_t> frame(200);
        for (size_t k = 0; k < frame.size(); ++k) frame[k] = static_cast<uint8_t>(0x31 + (k * 7 + i) % 200);
        const auto to = kQuplexAddress(i);
        std::copy(to.begin(), to.end(), frame.begin());
        frame[12] = 0x88;
        frame[13] = 0xB5;
        ASSERT_EQ(VekTransmitDataOnQueueAndConfirm(handle, 0, frame.data(), 200, 10, nullptr), VEK_SUCCESS);
        const uint32_t queue = i < 9 ? i : 0;
        std::vector<uint8_t> got(2048, 0xEE);
        uint32_t length = 2048, status = 0;
        ASSERT_EQ(VekReceiveDataOnQueue(handle, queue, got.data(), &length, &status), VEK_SUCCESS);
        EXPECT_EQ(length, 200u);
        EXPECT_TRUE(std::equal(frame.begin(), frame.end(), got.begin()));
    }
}

TEST_F(ToskTraffic, AFailedQuplexRemovalStillReturnsTheQueues) {
    DAKT_ADAPTER_NODE* node = Open();
    ASSERT_NE(node, nullptr);
    uint32_t addresses = 0, pools = 0, per_pool = 0;
    uint8_t index_flag = 0;
    ASSERT_EQ(node->DaktFuncSetupQuplexForTest(node, &addresses, &pools, &per_pool, &index_flag, 1), VEK_SUCCESS);
    ASSERT_EQ(VekSetCurrentTxQueue(node->AdapterHandle, 5), VEK_SUCCESS);
    // The firmware lost one of the ten: the removal fails.
    auto& filters = Forty().macvlan_filters;
    filters.erase(std::find_if(filters.begin(), filters.end(), [](const auto& f) { return f.mac == kQuplexAddress(3); }));
    VekSetDebugPrintMask(0x18u);
    EXPECT_EQ(node->DaktFuncSetupQuplexForTest(node, &addresses, &pools, &per_pool, &index_flag, 0), 0xC86B7024u);
    EXPECT_TRUE(Logged("Unable to remove MAC/VLAN filters\n"));
    EXPECT_EQ(VekGetCurrentRxQueue(node->AdapterHandle), 0u);
    EXPECT_EQ(VekGetCurrentTxQueue(node->AdapterHandle), 0u);
}

// A removal of no address still goes to the firmware, which refuses an
// empty list: the set-up fails and the queues still go back to 0.
TEST_F(ToskTraffic, AQuplexRemovalOfNoAddressesFails) {
    DAKT_ADAPTER_NODE* node = Open();
    ASSERT_NE(node, nullptr);
    ASSERT_EQ(VekSetCurrentTxQueue(node->AdapterHandle, 5), VEK_SUCCESS);
    uint32_t addresses = 0, pools = 0, per_pool = 0;
    uint8_t index_flag = 0;
    VekSetDebugPrintMask(0x18u);
    EXPECT_EQ(node->DaktFuncSetupQuplexForTest(node, &addresses, &pools, &per_pool, &index_flag, 0), 0xC86B7024u);
    EXPECT_TRUE(Logged("Unable to remove MAC/VLAN filters\n")) << Log();
    EXPECT_EQ(VekGetCurrentTxQueue(node->AdapterHandle), 0u);
}

TEST_F(ToskTraffic, TheTunnelFilterGoesToQueueOneAndItsRemovalIsSentTwice) {
    DAKT_ADAPTER_NODE* node = Open();
    ASSERT_NE(node, nullptr);
    ASSERT_EQ(node->DaktFuncConfigureFiltersForTunneledPackets(node, 0, nullptr), VEK_SUCCESS) << Log();
    ASSERT_EQ(Forty().cloud_filters.size(), 1u);
    std::array<uint8_t, 64> expected{};
    std::fill(expected.begin() + 6, expected.begin() + 12, 0xFF);
    expected[30] = 0x8A;
    expected[40] = 1;
    EXPECT_EQ(Forty().cloud_filters[0], expected);

    EXPECT_EQ(node->DaktFuncCleeanUpFiltersForTunneledPackets(node, 0, nullptr), VEK_SUCCESS);
    EXPECT_TRUE(Forty().cloud_filters.empty());
    EXPECT_EQ(Forty().cloud_removes, 2u);  // the second answer is not looked at
    // Nothing left to remove: the first removal fails.
    EXPECT_EQ(node->DaktFuncCleeanUpFiltersForTunneledPackets(node, 0, nullptr), 0xC86B7024u);
    EXPECT_EQ(Forty().cloud_removes, 4u);
}

// Ten bytes go from VF 0 to the PF and back; a message the firmware loses
// on either way fails the test with its text, and the VF it opened is
// released on every exit.
TEST_F(ToskTraffic, TheMailboxTestCarriesTenBytesEachWay) {
    struct Case {
        uint32_t lose_to_pf, lose_to_vf;
        VEK_STATUS expected;
        const char* text;
        uint64_t delivered;
    };
    const Case cases[] = {
        {0, 0, VEK_SUCCESS, nullptr, 2},
        {1, 0, 0xC86B8031u, "_DaktToskTestIovMailbox: PF failed to receive message from VF", 0},
        {0, 1, 0xC86B8031u, "_DaktToskTestIovMailbox: VF failed to receive message from PF", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lose_to_pf * 2 + c.lose_to_vf);
        DAKT_ADAPTER_NODE* node = Open();
        ASSERT_NE(node, nullptr);
        Forty().mail_lose_to_pf = c.lose_to_pf;
        Forty().mail_lose_to_vf = c.lose_to_vf;
        VekSetDebugPrintMask(0x100000u);
        EXPECT_EQ(node->DaktFuncTestIov(node, nullptr), c.expected) << Log();
        EXPECT_EQ(Forty().mail_delivered, c.delivered);
        if (c.text != nullptr) {
            EXPECT_TRUE(Logged(c.text)) << Log();
        }
        EXPECT_FALSE(Logged("failed to send message"));
        // Released: VF 0 opens again.
        VEK_VF_HANDLE* vf = nullptr;
        ASSERT_EQ(VekVfInitializeAdapter(node->AdapterHandle, 0, &vf, 0xFF000000u), VEK_SUCCESS) << Log();
        EXPECT_EQ(VekVfReleaseAdapter(vf), VEK_SUCCESS);
    }
}

// The mail operations one by one: the PF's message reaches only the VF it
// names, with its bytes and length; the VF's reaches the PF; a VF whose
// queues were never set up cannot be written to.
TEST_F(ToskTraffic, MailReachesTheVfItNamesAndThePf) {
    DAKT_ADAPTER_NODE* node = Open();
    ASSERT_NE(node, nullptr);
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    VEK_VF_HANDLE* first = nullptr;
    VEK_VF_HANDLE* second = nullptr;
    ASSERT_EQ(VekVfInitializeAdapter(handle, 1, &first, 0xFF000000u), VEK_SUCCESS) << Log();
    ASSERT_EQ(VekVfInitializeAdapter(handle, 2, &second, 0xFF000000u), VEK_SUCCESS) << Log();
    uint8_t message[7] = {0x71, 0x62, 0x53, 0x44, 0x35, 0x26, 0x17};
    ASSERT_EQ(VekVfSendMessageToVf(handle, 2, message, sizeof(message)), VEK_SUCCESS);
    uint8_t got[32];
    std::memset(got, 0xEE, sizeof(got));
    uint16_t length = sizeof(got);
    EXPECT_EQ(VekVfReceiveMessageFromPf(first, got, &length), 0xC86A2023u);
    EXPECT_EQ(length, sizeof(got));
    ASSERT_EQ(VekVfReceiveMessageFromPf(second, got, &length), VEK_SUCCESS);
    EXPECT_EQ(length, sizeof(message));
    EXPECT_EQ(std::memcmp(got, message, sizeof(message)), 0);
    EXPECT_EQ(got[sizeof(message)], 0xEE);

    uint8_t back[3] = {0x9A, 0x8B, 0x7C};
    ASSERT_EQ(VekVfSendMessageToPf(first, back, sizeof(back)), VEK_SUCCESS);
    std::memset(got, 0xEE, sizeof(got));
    length = sizeof(got);
    ASSERT_EQ(VekVfReceiveMessageFromVf(handle, got, &length), VEK_SUCCESS);
    EXPECT_EQ(length, sizeof(back));
    EXPECT_EQ(std::memcmp(got, back, sizeof(back)), 0);

    EXPECT_EQ(VekVfSendMessageToVf(handle, 5, message, sizeof(message)), 0xC86A0A02u);
    EXPECT_EQ(VekVfReleaseAdapter(first), VEK_SUCCESS);
    EXPECT_EQ(VekVfReleaseAdapter(second), VEK_SUCCESS);
}

}  // namespace test_tosk_filters_cases

namespace test_tosk_filters_cases {

class ToskPortVlan : public ToskTraffic {
protected:
    // The parameters the library's port VLAN entry gives, with a count of
    // frames (the test sets 4096 itself).
    VEK_STATUS Run(DAKT_ADAPTER_NODE* node) {
        DAKT_TXRX_PARAMETERS parameters;
        std::memset(&parameters, 0, sizeof(parameters));
        parameters.PacketSize = 128;
        parameters.ConfirmEveryTransmit = 1;
        parameters.VerifyReceiveData = 1;
        parameters.PacketVerifyPercentage = 100;
        DAKT_STOP stop = 0;
        return node->DaktFuncTestPortVlan(node, &parameters, 0, &stop);
    }
};

TEST_F(ToskPortVlan, EveryIdPassesAndEveryFiftiethIsRefusedTheNextId) {
    DAKT_ADAPTER_NODE* node = Open();
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(Run(node), VEK_SUCCESS) << Log();
    EXPECT_EQ(node->TestState, 0u);
    // The negative case ran for 50, 100, ..., 4050: each time the frame
    // tagged with the next id was dropped.
    EXPECT_EQ(Forty().vlan_dropped, 81u);
    // The ids the walk asked the firmware's filter for, in order: 1 to 4095,
    // the 4096 frames ending at 4095 before the walk would wrap to 1; id 0
    // is never asked for.
    std::vector<uint16_t> ids;
    for (const auto& command : Forty().queue(sim::fortygigabit::QueueSet::kPf).received) {
        if (command.desc.opcode == 0x0250 && command.data.size() == 16) {
            ids.push_back(static_cast<uint16_t>((command.data[6] | command.data[7] << 8) & 0xFFF));
        }
    }
    ASSERT_EQ(ids.size(), 4095u);
    for (size_t k = 0; k < ids.size(); ++k) ASSERT_EQ(ids[k], k + 1) << k;
    // After the run the VLAN filters are gone and the port sends untagged.
    for (const auto& filter : Forty().macvlan_filters) EXPECT_EQ(filter.vlan, 0u) << filter.vlan;
    EXPECT_EQ(Forty().vsi_info[12] & 0x04, 0);
}

// A filter left for id 51 lets the negative case's frame through at id 50.
TEST_F(ToskPortVlan, AFrameTheFilterShouldHaveDroppedFails) {
    DAKT_ADAPTER_NODE* node = Open();
    ASSERT_NE(node, nullptr);
    sim::fortygigabit::FortygigabitDevice::MacVlanFilter stale{};
    stale.mac = {0x00, 0x1B, 0x21, 0xA0, 0x10, 0x00};
    stale.vlan = 51;
    stale.flags = 1;
    Forty().macvlan_filters.push_back(stale);
    EXPECT_EQ(Run(node), 0xC86B7022u);
    EXPECT_TRUE(Logged("Error in VLAN Filtering. Received packet that shouldn't be received.\n"));
    EXPECT_EQ(Forty().vlan_dropped, 0u);
    for (const auto& filter : Forty().macvlan_filters) EXPECT_NE(filter.vlan, 50u);
}

TEST_F(ToskPortVlan, AMisTaggedFrameFailsWithTheTagStatus) {
    DAKT_ADAPTER_NODE* node = Open();
    ASSERT_NE(node, nullptr);
    Forty().vlan_mistag_next = 1;
    EXPECT_EQ(Run(node), 0x486B7020u);
    EXPECT_TRUE(Logged("Error in VLAN Filtering. VLAN tag is incorrect.\n"));
    // The failing id's filter is removed.
    for (const auto& filter : Forty().macvlan_filters) EXPECT_NE(filter.vlan, 1u);
}

TEST_F(ToskTraffic, TheWakeUpTestNeedsTheMagicPacketSeen) {
    DAKT_ADAPTER_NODE* node = Open();
    ASSERT_NE(node, nullptr);
    DAKT_TXRX_PARAMETERS parameters;
    std::memset(&parameters, 0, sizeof(parameters));
    parameters.PacketSize = 1008;
    parameters.ClearStatsCounts = 1;
    parameters.AcceptBroadcastPackets = 1;
    DAKT_STOP stop = 0;
    VekSetDebugPrintMask(0x900000u);
    EXPECT_EQ(node->DaktFuncTestWakeUpFilters(node, &parameters, 0, &stop), VEK_SUCCESS) << Log();
    EXPECT_TRUE(Logged("DaktTestWakeUpFilters: Filter check for MAG / MC / BC passed!\n"));
    Forty().wake_up_ignored = true;
    EXPECT_EQ(node->DaktFuncTestWakeUpFilters(node, &parameters, 0, &stop), 0xC86B8020u);
    EXPECT_TRUE(Logged("DaktTestWakeUpFilters: Error, filter check fail for MAG / MC / BC.\n"));
}

}  // namespace test_tosk_filters_cases

namespace test_tosk_filters_cases {

// VF 1 sends eight frames to AB-CD-EF-AB-CD-EF, the address VF 2 is given:
// the switch's VEB carries each from VF 1's queue to VF 2's, on both
// generations (the second's MAC loopback already holds a VEB, which the VFs
// share). A switch that passes nothing between its VSIs leaves VF 2's queue
// empty.
TEST_F(ToskTraffic, EightFramesFromVfOneReachVfTwoThroughTheSwitch) {
    for (uint16_t device_id : {uint16_t{0x1572}, uint16_t{0x37D0}}) {
        for (bool switching : {true, false}) {
            SCOPED_TRACE(testing::Message() << device_id << (switching ? " switching" : " not switching"));
            DAKT_ADAPTER_NODE* node = Open(device_id);
            ASSERT_NE(node, nullptr);
            Forty().veb_switching_ignored = !switching;
            VekSetDebugPrintMask(0x900000u);
            if (switching) {
                EXPECT_EQ(_DaktToskTestVfToVfCommunication(node, nullptr), VEK_SUCCESS) << Log();
                EXPECT_EQ(Forty().veb_switched, 8u);
            } else {
                EXPECT_EQ(_DaktToskTestVfToVfCommunication(node, nullptr), 0xC86B7014u);
                EXPECT_TRUE(Logged("_DaktToskTestVfToVfCommunication: No packet received \n")) << Log();
                EXPECT_EQ(Forty().veb_switched, 0u);
            }
            EXPECT_EQ(Forty().dma_receive_queue, 0u);  // the default queue stays the PF's
            EXPECT_EQ(Forty().link.loopback, 0u);      // the link is back without loopback
            EXPECT_TRUE(Forty().vf_vsis.empty());      // both VFs gave their VSIs back
        }
    }
}

// The VEB switches by destination: a frame from VF 1 to the address VF 2
// holds arrives on VF 2's queue, one to an address no VSI holds goes up to
// the port and not to VF 2, and VF 2's own old address is no longer its.
TEST_F(ToskTraffic, TheSwitchDeliversOnlyToTheVsiHoldingTheAddress) {
    const uint8_t vf_two[6] = {0x02, 0x3C, 0x5A, 0x69, 0x7E, 0x81};
    TwoVfs vfs;
    ASSERT_NO_FATAL_FAILURE(OpenTwoVfs(&vfs, vf_two));
    auto [node, first, second, tx, rx] = vfs;
    struct Case {
        const char* name;
        std::array<uint8_t, 6> to;
        bool arrives;
    };
    for (const Case& c : {Case{"VF 2's address", {0x02, 0x3C, 0x5A, 0x69, 0x7E, 0x81}, true},
                          Case{"an address no VSI holds", {0x02, 0x3C, 0x5A, 0x69, 0x7E, 0x82}, false},
                          Case{"VF 2's old address", {0, 0, 0, 0, 0, 0}, false}}) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> frame(64);
        for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(0x11 + 7 * i);
        std::copy(c.to.begin(), c.to.end(), frame.begin());
        frame[12] = 0x08;
        frame[13] = 0x00;
        ExpectSwitched(node, tx, rx, frame, c.arrives);
    }
    EXPECT_EQ(VekVfReleaseAdapter(first), VEK_SUCCESS);
    EXPECT_EQ(VekVfReleaseAdapter(second), VEK_SUCCESS);
}

}  // namespace test_tosk_filters_cases

namespace test_tosk_filters_cases {

// A filter that names a VLAN (flags 0x0001: a perfect match, the VLAN
// compared) holds the address only with that VLAN: from VF 1, a frame to the
// address tagged with the filter's VLAN id reaches VF 2's queue whatever its
// priority bits, while one tagged with another id, or untagged, goes up to
// the port. VF 2's own address, filtered with any VLAN (flags 0x0005), is
// reached with any tag.
TEST_F(ToskTraffic, TheSwitchMatchesAFiltersVlanUnlessItTakesAnyVlan) {
    const std::array<uint8_t, 6> vf_two = {0x02, 0x3C, 0x5A, 0x69, 0x7E, 0x81};
    TwoVfs vfs;
    ASSERT_NO_FATAL_FAILURE(OpenTwoVfs(&vfs, vf_two.data()));
    auto [node, first, second, tx, rx] = vfs;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;

    // VF 2's VSI takes a second address on VLAN 0xA5C, through the PF's
    // admin queue as the firmware's filter command.
    uint16_t vf_two_seid = 0;
    for (const auto& [seid, vsi] : Forty().vf_vsis) {
        if (vsi.vf_number == 2) vf_two_seid = seid;
    }
    ASSERT_NE(vf_two_seid, 0u);
    const std::array<uint8_t, 6> on_vlan = {0x02, 0x4D, 0x6B, 0x7C, 0x8E, 0x93};
    tosk_aqc_macvlan_element element = {};
    std::copy(on_vlan.begin(), on_vlan.end(), element.mac_addr);
    element.vlan_tag = 0x0A5C;
    element.flags = 0x0001;
    element.queue_number = static_cast<uint16_t>(rx);
    ASSERT_EQ(tosk_aq_add_macvlan_filters(&ToskPrivate(handle)->hw, vf_two_seid, &element, 1, nullptr), TOSK_SUCCESS) << Log();

    struct Case {
        const char* name;
        std::array<uint8_t, 6> to;
        int tci;  // the 802.1Q tag's control word, or -1 for an untagged frame
        bool arrives;
    };
    for (const Case& c : {Case{"the filter's VLAN", on_vlan, 0x0A5C, true},
                          Case{"the filter's VLAN, priority 5", on_vlan, 0xAA5C, true},
                          Case{"the next VLAN id", on_vlan, 0x0A5D, false},
                          Case{"the VLAN id of another bit", on_vlan, 0x0A4C, false},
                          Case{"no tag", on_vlan, -1, false},
                          Case{"VF 2's own address, any VLAN", vf_two, 0x0377, true}}) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> frame(64);
        for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(0x13 + 5 * i);
        std::copy(c.to.begin(), c.to.end(), frame.begin());
        if (c.tci >= 0) {
            frame[12] = 0x81;
            frame[13] = 0x00;
            frame[14] = static_cast<uint8_t>(c.tci >> 8);
            frame[15] = static_cast<uint8_t>(c.tci);
            frame[16] = 0x08;
            frame[17] = 0x00;
        } else {
            frame[12] = 0x08;
            frame[13] = 0x00;
        }
        ExpectSwitched(node, tx, rx, frame, c.arrives);
    }
    EXPECT_EQ(VekVfReleaseAdapter(first), VEK_SUCCESS);
    EXPECT_EQ(VekVfReleaseAdapter(second), VEK_SUCCESS);
}

}  // namespace test_tosk_filters_cases

namespace test_tosk_filters_cases {

// The IPv4 check reads the checksum error bits of the next frame's
// write-back: a good header passes, a broken one is reported, none pending
// is a missing frame.
TEST_F(ToskTraffic, TheIpv4CheckReadsTheWriteBacksErrorBits) {
    DAKT_ADAPTER_NODE* node = Open();
    ASSERT_NE(node, nullptr);
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    DAKT_TXRX_PARAMETERS parameters;
    StartInMacLoopback(node, &parameters);
    VekReadAdapterMacAddress(handle, node->StationAddress);
    // An IPv4/UDP frame to the station with a correct header checksum and no
    // UDP checksum.
    std::vector<uint8_t> frame(128);
    for (size_t k = 0; k < frame.size(); ++k) frame[k] = static_cast<uint8_t>(0x41 + k % 97);
    std::copy(node->StationAddress, node->StationAddress + 6, frame.begin());
    frame[12] = 0x08;
    frame[13] = 0x00;
    const uint8_t header[20] = {0x45, 0, 0, 114, 0x12, 0x34, 0, 0, 64, 17, 0, 0, 10, 1, 2, 3, 10, 4, 5, 6};
    std::copy(header, header + 20, frame.begin() + 14);
    uint32_t sum = 0;
    for (size_t i = 0; i < 20; i += 2) sum += uint32_t(frame[14 + i]) << 8 | frame[15 + i];
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    frame[24] = static_cast<uint8_t>(~sum >> 8);
    frame[25] = static_cast<uint8_t>(~sum);
    // No UDP checksum (0): only the IPv4 header is judged.
    frame[40] = 0;
    frame[41] = 0;
    struct Case {
        bool broken;
        uint8_t good;
    };
    for (const Case& c : {Case{false, 1}, Case{true, 0}}) {
        SCOPED_TRACE(c.broken);
        std::vector<uint8_t> sent = frame;
        if (c.broken) sent[25] ^= 0x5A;
        ASSERT_EQ(VekTransmitDataOnQueueAndConfirm(handle, 0, sent.data(), 128, 10, nullptr), VEK_SUCCESS);
        uint8_t good = 0xA5;
        EXPECT_EQ(node->DaktFuncReceiveAndCheckIpv4Checksum(node, &parameters, 0, &good), VEK_SUCCESS) << Log();
        EXPECT_EQ(good, c.good);
    }
    uint8_t good = 0xA5;
    EXPECT_EQ(node->DaktFuncReceiveAndCheckIpv4Checksum(node, &parameters, 0, &good), 0xC86B7014u);
    EXPECT_EQ(good, 0xA5);
}

}  // namespace test_tosk_filters_cases

namespace test_tosk_filters_cases {

uint32_t SctpCrc32c(const uint8_t* data, size_t length) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0x82F63B78u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// An IPv4 frame of 110 bytes to `to` with protocol `protocol`; for SCTP its
// CRC is right (stored least significant byte first) unless `bad_crc`.
std::vector<uint8_t> SctpTestFrame(const uint8_t* to, uint8_t protocol, bool bad_crc) {
    std::vector<uint8_t> frame(110);
    for (size_t k = 0; k < frame.size(); ++k) frame[k] = static_cast<uint8_t>(0x21 + k % 89);
    std::copy(to, to + 6, frame.begin());
    frame[12] = 0x08;
    frame[13] = 0x00;
    const uint8_t header[20] = {0x45, 0, 0, 96, 0x13, 0x57, 0, 0, 64, protocol, 0, 0, 10, 9, 8, 7, 10, 6, 5, 4};
    std::copy(header, header + 20, frame.begin() + 14);
    uint32_t sum = 0;
    for (size_t i = 0; i < 20; i += 2) sum += uint32_t(frame[14 + i]) << 8 | frame[15 + i];
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    frame[24] = static_cast<uint8_t>(~sum >> 8);
    frame[25] = static_cast<uint8_t>(~sum);
    if (protocol == 132) {
        std::fill(frame.begin() + 42, frame.begin() + 46, 0);
        uint32_t crc = SctpCrc32c(frame.data() + 34, frame.size() - 34);
        if (bad_crc) crc ^= 0x00A50000u;
        for (int i = 0; i < 4; ++i) frame[42 + i] = static_cast<uint8_t>(crc >> (8 * i));
    }
    return frame;
}

// The SCTP receive check over frames the model classified: an SCTP frame's
// packet type is SCTP-capable and its CRC error bit is judged against the
// pass flag; a UDP or plain IPv4 frame fails before any CRC is looked at.
TEST_F(ToskTraffic, TheSctpCheckJudgesTheModelsWriteBack) {
    DAKT_ADAPTER_NODE* node = Open();
    ASSERT_NE(node, nullptr);
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    StartInMacLoopback(node);
    VekReadAdapterMacAddress(handle, node->StationAddress);
    struct Case {
        uint8_t protocol;
        bool bad_crc;
        uint8_t pass;
        VEK_STATUS expected;
        const char* text;
    };
    const Case cases[] = {
        {132, false, 0, VEK_SUCCESS, "TestPass 0: SCTP CRC error bit not set passed.\n"},
        {132, true, 1, VEK_SUCCESS, "TestPass1: SCTP CRC error bit set passed.\n"},
        {132, true, 0, 0x486B701Au, "TestPass 0: SCTP CRC error bit not set failed.\n"},
        {132, false, 1, 0x486B701Au, "TestPass1: SCTP CRC error bit set failed.\n"},
        {17, false, 0, 0x486B701Au, "SCTP packet is not recognized.\n"},
        {47, false, 0, 0x486B701Au, "SCTP packet is not recognized.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.protocol) << " " << c.bad_crc << " " << int(c.pass));
        std::vector<uint8_t> sent = SctpTestFrame(node->StationAddress, c.protocol, c.bad_crc);
        ASSERT_EQ(VekTransmitDataOnQueueAndConfirm(handle, 0, sent.data(), 110, 10, nullptr), VEK_SUCCESS);
        std::vector<uint8_t> got(2048, 0xEE);
        uint32_t length = 2048, status = 0;
        uint32_t descriptor[4] = {0xA5A5A5A5u, 0xA5A5A5A5u, 0xA5A5A5A5u, 0xA5A5A5A5u};
        ASSERT_EQ(VekReceiveDataAndDescriptorOnQueue(handle, 0, got.data(), &length, &status, descriptor), VEK_SUCCESS);
        ASSERT_EQ(length, 110u);
        const size_t before = Log().size();
        EXPECT_EQ(node->DaktFuncValidateSctpTxRxOffload(node, descriptor[0], descriptor[1], descriptor[2], descriptor[3],
                                                       0x1D2C3B4Au, got.data(), c.pass),
                  c.expected)
            << Log();
        const std::string lines = Log().substr(before);
        EXPECT_NE(lines.find(c.text), std::string::npos) << lines;
        if (c.protocol != 132) {
            EXPECT_EQ(lines.find("TestPass"), std::string::npos) << lines;
        }
    }
}

}  // namespace test_tosk_filters_cases

namespace test_tosk_filters_cases {

enum class Carrier { kVxlan, kNvgre, kOtherUdp, kPlain };

// An IPv4 frame to `to` carrying, by `carrier`, a VXLAN (UDP port 4789, or
// 4790 which no tunnel registers) or NVGRE tunnel with an inner frame to
// `inner` of tenant `tenant` (VNI, or VSID in the key's upper 24 bits), or
// no tunnel at all.
std::vector<uint8_t> TunnelFrame(const uint8_t* to, Carrier carrier, const std::array<uint8_t, 6>& inner,
                                 uint32_t tenant) {
    std::vector<uint8_t> frame(160);
    for (size_t k = 0; k < frame.size(); ++k) frame[k] = static_cast<uint8_t>(0x17 + k * 3 % 233);
    std::copy(to, to + 6, frame.begin());
    frame[12] = 0x08;
    frame[13] = 0x00;
    const uint8_t protocol = carrier == Carrier::kNvgre ? 47 : carrier == Carrier::kPlain ? 6 : 17;
    const uint8_t ip[20] = {0x45, 0, 0, 146, 0x24, 0x68, 0, 0, 64, protocol, 0, 0, 10, 3, 5, 7, 10, 2, 4, 6};
    std::copy(ip, ip + 20, frame.begin() + 14);
    size_t at = 34;
    if (carrier == Carrier::kNvgre) {
        const uint8_t gre[8] = {0x20, 0x00, 0x65, 0x58, static_cast<uint8_t>(tenant >> 16),
                                static_cast<uint8_t>(tenant >> 8), static_cast<uint8_t>(tenant), 0x3E};
        std::copy(gre, gre + 8, frame.begin() + at);
        at += 8;
    } else if (carrier != Carrier::kPlain) {
        const uint8_t port_low = carrier == Carrier::kVxlan ? 0xB5 : 0xB6;  // 4789 or 4790
        const uint8_t udp[16] = {0xC3, 0x51, 0x12, port_low, 0, 126, 0, 0, 0x08, 0, 0, 0,
                                 static_cast<uint8_t>(tenant >> 16), static_cast<uint8_t>(tenant >> 8),
                                 static_cast<uint8_t>(tenant), 0};
        std::copy(udp, udp + 16, frame.begin() + at);
        at += 16;
    }
    std::copy(inner.begin(), inner.end(), frame.begin() + static_cast<std::ptrdiff_t>(at));
    frame[at + 12] = 0x08;
    frame[at + 13] = 0x00;
    return frame;
}

// A cloud filter element as the host sends it: inner MAC, flags, tenant and
// queue.
std::array<uint8_t, 64> CloudElement(const std::array<uint8_t, 6>& inner, uint16_t flags, uint32_t tenant,
                                     uint16_t queue) {
    std::array<uint8_t, 64> element{};
    std::copy(inner.begin(), inner.end(), element.begin() + 6);
    std::memcpy(element.data() + 30, &flags, 2);
    std::memcpy(element.data() + 32, &tenant, 4);
    std::memcpy(element.data() + 40, &queue, 2);
    return element;
}

// With the tunnel test's filter on, tunnelled frames to an inner broadcast
// land on queue 1 and the rest on queue 0; filters by tenant take only
// their tunnel's frames of their tenant; after the clean-up nothing is
// steered.
TEST_F(ToskTraffic, TunnelledFramesLandWhereTheCloudFiltersSay) {
    DAKT_ADAPTER_NODE* node = Open();
    ASSERT_NE(node, nullptr);
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    StartInMacLoopback(node);
    VekReadAdapterMacAddress(handle, node->StationAddress);
    for (uint32_t queue : {1u, 2u, 3u, 0u}) ASSERT_EQ(VekSetCurrentRxQueue(handle, queue), VEK_SUCCESS);
    uint8_t index = 0xA5;
    ASSERT_EQ(VekAddUdpTunnel(handle, 4789, 0, &index), VEK_SUCCESS);
    ASSERT_EQ(node->DaktFuncConfigureFiltersForTunneledPackets(node, 1, nullptr), VEK_SUCCESS) << Log();
    const std::array<uint8_t, 6> broadcast = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    const std::array<uint8_t, 6> host = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    // VXLAN only, VNI 0x3C5A69, to queue 2; NVGRE only, VSID 0x5B6C7D, to
    // queue 3 (the module shifts an NVGRE tenant into the key's place).
    std::array<uint8_t, 64> by_tenant[2] = {CloudElement(host, 0x028B, 0x3C5A69, 2),
                                            CloudElement(host, 0x048B, 0x5B6C7D, 3)};
    ASSERT_EQ(_VekToskDaktCloudFilters(handle, TRUE, by_tenant, 2), 0);

    struct Case {
        Carrier carrier;
        bool to_host;
        uint32_t tenant;
        uint32_t queue;
    };
    const Case cases[] = {
        {Carrier::kVxlan, false, 0x000101, 1}, {Carrier::kNvgre, false, 0x000202, 1},
        {Carrier::kVxlan, true, 0x3C5A69, 2},  {Carrier::kVxlan, true, 0x3C5A6A, 0},
        {Carrier::kNvgre, true, 0x3C5A69, 0},  {Carrier::kNvgre, true, 0x5B6C7D, 3},
        {Carrier::kOtherUdp, false, 0x000101, 0}, {Carrier::kPlain, false, 0, 0},
    };
    auto lands = [&](const Case& c) {
        SCOPED_TRACE(testing::Message() << int(c.carrier) << " " << c.to_host << " " << c.tenant);
        const std::vector<uint8_t> sent = TunnelFrame(node->StationAddress, c.carrier, c.to_host ? host : broadcast,
                                                      c.tenant);
        ASSERT_EQ(VekTransmitDataOnQueueAndConfirm(handle, 0, const_cast<uint8_t*>(sent.data()), 160, 10, nullptr),
                  VEK_SUCCESS);
        std::vector<uint8_t> got(2048, 0xEE);
        uint32_t length = 2048, status = 0;
        ASSERT_EQ(VekReceiveDataOnQueue(handle, c.queue, got.data(), &length, &status), VEK_SUCCESS);
        EXPECT_EQ(length, 160u);
        EXPECT_TRUE(std::equal(sent.begin(), sent.end(), got.begin()));
    };
    for (const Case& c : cases) lands(c);

    ASSERT_EQ(node->DaktFuncCleeanUpFiltersForTunneledPackets(node, 1, nullptr), VEK_SUCCESS);
    lands(Case{Carrier::kVxlan, false, 0x000101, 0});
}

}  // namespace test_tosk_filters_cases
