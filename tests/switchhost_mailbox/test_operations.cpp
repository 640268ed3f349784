// PF and VF operations on the model: reset and initialisation, VLAN
// tables, rate limits, VF pools, faults, lport replies, VF queue discovery
// and the requests a VF sends its PF.
#include <algorithm>
#include <cstring>

#include "mailbox_fixture.h"

namespace switchhost_mailbox_test {
namespace {

class PfOperations : public MailboxTest {};

TEST_F(PfOperations, ResetWritesTheTraceAndWaitsForCompletion) {
    BootAndOpen("");
    ASSERT_EQ(drell_reset_hw(&Hw()), DRELL_SUCCESS);
    EXPECT_EQ(Device().Peek(0x7), 0x55555555u);
    EXPECT_EQ(Device().Peek(0x20C3), 0x20000000u);
    EXPECT_NE(Device().Peek(0x13000) & 0x100u, 0u);
    Device().faults.data_path_busy = true;
    EXPECT_EQ(drell_reset_hw(&Hw()), DRELL_ERR_DMA_PENDING);
}

TEST_F(PfOperations, AResetThatNeverCompletesFails) {
    BootAndOpen("reset-never-completes");
    EXPECT_EQ(drell_reset_hw(&Hw()), DRELL_ERR_RESET_FAILED);
}

TEST_F(PfOperations, InitialisationWritesTheValueOfTheBusSpeed) {
    const struct {
        const char* link;
        uint32_t value;
        uint8_t scale;
    } cases[] = {{"link=8000x8", 0x4808111u, 0}, {"link=5000x8", 0x4008111u, 1}, {"link=2500x8", 0x3808111u, 2}};
    for (const auto& c : cases) {
        BootAndOpen(c.link);
        ASSERT_EQ(drell_init_hw(&Hw()), DRELL_SUCCESS);
        EXPECT_EQ(Device().Peek(0x20C3), c.value) << c.link;
        EXPECT_EQ(Hw().mac.interrupt_scale, c.scale);
        EXPECT_EQ(Device().Peek(0x8007 + 64 * 5), 0x1000003Fu);
        EXPECT_EQ(Device().Peek(0x800C + 64 * 5), 0x50028u);
        EXPECT_EQ(Hw().iov.vf_limit, 7u);
        TearDown();
    }
}

TEST_F(PfOperations, AnAriHierarchyAllowsSixtyFourVfs) {
    BootAndOpen("ari");
    ASSERT_EQ(drell_init_hw(&Hw()), DRELL_SUCCESS);
    EXPECT_EQ(Hw().iov.vf_limit, 64u);
}

TEST_F(PfOperations, DglortMapsProgramGlortsClassesAndTheDecoder) {
    BootAndOpen("");
    drell_dglort_cfg cfg = {};
    cfg.glort = 0x7010;
    cfg.queue_base = 8;
    cfg.idx = 2;
    cfg.rss_bits = 1;
    cfg.pc_bits = 1;
    cfg.queue_bits = 1;
    cfg.inner_rss = 1;
    Device().Poke(0x8007 + 64 * 9, 0xFFFFFFFFu);
    ASSERT_EQ(drell_configure_dglort_map(&Hw(), &cfg), DRELL_SUCCESS);
    // Two glorts of four queues each from queue 8.
    EXPECT_EQ(Device().Peek(0x800D + 64 * 8), 0x7010u);
    EXPECT_EQ(Device().Peek(0x400E + 64 * 11), 0x7010u);
    EXPECT_EQ(Device().Peek(0x800D + 64 * 12), 0x7011u);
    EXPECT_EQ(Device().Peek(0x800D + 64 * 16), 0u);
    EXPECT_EQ(Device().Peek(0x8007 + 64 * 9), 0xFFFFFCFFu);  // class 1 in bits 7-9
    EXPECT_EQ(Device().Peek(0x38 + 2), 1u | 1u << 14 | 8u << 16 | 1u << 24 | 1u << 27);
    EXPECT_EQ(Device().Peek(0x30 + 2), 0x7010u | 0xFFFF0000u << 1);
    cfg.vsi_bits = 7;
    EXPECT_EQ(drell_configure_dglort_map(&Hw(), &cfg), DRELL_ERR_PARAM);
    drell_set_dma_mask(&Hw(), 0x0000003FFFFFFFFFull);
    EXPECT_EQ(Device().Peek(0x381C), 0x3Fu);
}

TEST_F(PfOperations, AVfResetRebuildsItsPoolAndClearsItsTables) {
    BootAndOpen("");
    Hw().iov.vf_limit = 7;
    ASSERT_EQ(drell_iov_assign_resources_pf(&Hw(), 2, 2), DRELL_SUCCESS);
    drell_vf_info vf = {};
    vf.vf_number = 1;
    vf.vsi = 3;
    vf.switch_vlan = 0x21;
    const uint8_t mac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    std::memcpy(vf.mac, mac, 6);
    Device().Poke(0x14000 + 128 * 3 + 7, 0x5A5A5A5Au);
    Device().Poke(0x2100 + 3, 0x5A5A5A5Au);
    Device().Poke(0x18000 + 16 + 5, 0x5A5A5A5Au);
    ASSERT_EQ(drell_iov_reset_resources_pf(&Hw(), &vf), DRELL_SUCCESS);
    const uint32_t first = drell_vf_first_queue(&Hw(), 1);
    EXPECT_EQ(first, 240u);
    EXPECT_EQ(Device().Peek(0x8007 + 64 * first), 1u | 0x40u | 1u << 10 | 0x21u << 16);
    EXPECT_EQ(Device().Peek(0x8001 + 64 * (first + 15)), 0xFF021122u);
    EXPECT_EQ(Device().Peek(0x8000 + 64 * first), 0x33445500u);
    EXPECT_EQ(Device().Peek(0x2800 + 256 + 15), first + 15);
    EXPECT_EQ(Device().Peek(0x2800 + 256 + 16), first);
    EXPECT_EQ(Device().Peek(0x18846), 0x2u);
    EXPECT_EQ(Device().Peek(0x14000 + 128 * 3 + 7), 0u);
    EXPECT_EQ(Device().Peek(0x2100 + 3), 0u);
    EXPECT_EQ(Device().Peek(0x18000 + 16 + 5), 0u);
    EXPECT_EQ(Device().Peek(0x12800), drell_vf_first_vector(&Hw(), 1));  // the last VF links the list
    vf.vf_number = 2;
    EXPECT_EQ(drell_iov_reset_resources_pf(&Hw(), &vf), DRELL_ERR_PARAM);
}

TEST_F(PfOperations, LportRepliesAreCheckedBeforeTheyAreTaken) {
    BootAndOpen("");
    const struct {
        uint32_t map;
        int32_t result;
    } cases[] = {{0xFF007000u, 0}, {0xFF007001u, DRELL_ERR_PARAM}, {0x7F007000u, DRELL_ERR_PARAM}, {0x00007000u, DRELL_ERR_PARAM}};
    for (const auto& c : cases) {
        Hw().mac.lport_map = DRELL_LPORT_MAP_NONE;
        uint32_t msg[4] = {};
        ASSERT_EQ(drell_tlv_msg_init(msg, DRELL_PF_MSG_ID_LPORT_MAP), 0);
        ASSERT_EQ(drell_tlv_attr_put_value(msg, 1, c.map, 0, 4), 0);
        EXPECT_EQ(drell_tlv_msg_parse(&Hw(), msg, &Hw().mbx, drell_sm_msg_handlers_pf), c.result) << std::hex << c.map;
        EXPECT_EQ(Hw().mac.lport_map, c.result == 0 ? c.map : DRELL_LPORT_MAP_NONE);
    }
}

TEST_F(PfOperations, VlanRunsSetTheirBitsAndStayInsideTheTable) {
    BootAndOpen("");
    Device().Poke(0x14000 + 128 * 3, 0x80000001u);
    ASSERT_EQ(drell_update_vlan_pf(&Hw(), 0x00030005u, 3, true), DRELL_SUCCESS);
    EXPECT_EQ(Device().Peek(0x14000 + 128 * 3), 0x800001E1u);
    ASSERT_EQ(drell_update_vlan_pf(&Hw(), 0x0001001Fu, 3, false), DRELL_SUCCESS);  // 31 and 32
    EXPECT_EQ(Device().Peek(0x14000 + 128 * 3), 0x000001E1u);
    const unsigned writes = Device().Writes(0x14000 + 128 * 4);
    EXPECT_EQ(drell_update_vlan_pf(&Hw(), 0x10000005u, 3, true), DRELL_ERR_PARAM);
    EXPECT_EQ(drell_update_vlan_pf(&Hw(), 0x00020FFFu, 3, true), DRELL_ERR_PARAM);  // 4095 + 2 more
    EXPECT_EQ(Device().Writes(0x14000 + 128 * 4), writes);
}

TEST_F(PfOperations, RateLimitsByBusSpeed) {
    BootAndOpen("link=8000x8");
    Hw().iov.vf_limit = 7;
    ASSERT_EQ(drell_iov_assign_resources_pf(&Hw(), 2, 2), DRELL_SUCCESS);
    ASSERT_EQ(drell_iov_configure_tc_pf(&Hw(), 1, 1000), DRELL_SUCCESS);
    EXPECT_EQ(Device().Peek(0x2081), 1024u | 0x100000u);
    ASSERT_EQ(drell_iov_configure_tc_pf(&Hw(), 1, 0), DRELL_SUCCESS);
    EXPECT_EQ(Device().Peek(0x2081), 0x8FFFFu);
    EXPECT_EQ(drell_iov_configure_tc_pf(&Hw(), 1, 100001), DRELL_ERR_PARAM);
    EXPECT_EQ(drell_iov_configure_tc_pf(&Hw(), 2, 1000), DRELL_ERR_PARAM);
}

TEST_F(PfOperations, PoolsCarveQueuesAndVectorsFromTheTop) {
    BootAndOpen("");
    Hw().iov.vf_limit = 64;
    ASSERT_EQ(drell_iov_assign_resources_pf(&Hw(), 8, 8), DRELL_SUCCESS);
    EXPECT_EQ(drell_pool_queue_count(&Hw()), 16u);
    EXPECT_EQ(drell_pool_vector_count(&Hw()), 32u);
    EXPECT_EQ(drell_vf_first_queue(&Hw(), 0), 128u);
    EXPECT_EQ(drell_vf_first_vector(&Hw(), 0), 256u);
    EXPECT_EQ(Device().Peek(0x2800 + 256 * 1), 144u);       // VF 1's first map entry
    EXPECT_EQ(Device().Peek(0x2800 + 256 * 1 + 20), 144u);  // rest of its stride: its first queue
    EXPECT_EQ(Device().Peek(0x4006 + 64 * 144), 0x104u);
    EXPECT_EQ(Device().Peek(0x8007 + 64 * 144), 1u | 1u << 10 | 0x40u);
    ASSERT_EQ(drell_iov_assign_resources_pf(&Hw(), 9, 9), DRELL_SUCCESS);
    EXPECT_EQ(drell_pool_queue_count(&Hw()), 8u);
    EXPECT_EQ(drell_vf_first_queue(&Hw(), 0), 184u);
    EXPECT_EQ(Device().Peek(0x2800 + 32 * 1), 192u);
    EXPECT_EQ(drell_iov_assign_resources_pf(&Hw(), 3, 2), DRELL_ERR_PARAM);
}

// A VF's statistics are its pool's queues, from its first queue: VF 1 of
// eight pools of 16 starts at queue 144; the first update only takes the
// counters' bases.
TEST_F(PfOperations, AVfsStatisticsAreThoseOfItsPoolsQueues) {
    BootAndOpen("");
    Hw().iov.vf_limit = 64;
    ASSERT_EQ(drell_iov_assign_resources_pf(&Hw(), 8, 8), DRELL_SUCCESS);
    drell_hw_stats_q q[16] = {};
    const uint32_t queue = 144 + 3;
    Device().Poke(0x8009 + 64 * queue, 10);
    Device().Poke(0x400A + 64 * queue, 7);
    Device().Poke(0x8009 + 64 * (queue - 16), 50);  // VF 0's queue 3
    Hw().iov.ops.update_stats(&Hw(), q, 1);
    Device().Poke(0x8009 + 64 * queue, 14);
    Device().Poke(0x400A + 64 * queue, 9);
    Device().Poke(0x8009 + 64 * (queue - 16), 70);
    Hw().iov.ops.update_stats(&Hw(), q, 1);
    EXPECT_EQ(q[3].tx_packets.count, 4u);
    EXPECT_EQ(q[3].rx_packets.count, 2u);
    for (uint32_t i = 0; i < 16; ++i) {
        if (i != 3) {
            EXPECT_EQ(q[i].tx_packets.count, 0u) << i;
        }
    }
}

TEST_F(PfOperations, FaultBlocksNameTheFunction) {
    BootAndOpen("");
    Device().Poke(0x10, 0x89ABCDEFu);
    Device().Poke(0x11, 0x01234567u);
    Device().Poke(0x12, 0x5A5A1234u);
    Device().Poke(0x13, 0xC021u);
    drell_fault fault = {};
    ASSERT_EQ(drell_get_fault(&Hw(), 0x10, &fault), DRELL_SUCCESS);
    EXPECT_EQ(fault.address, 0x0123456789ABCDEFull);
    EXPECT_EQ(fault.detail, 0x5A5A1234u);
    EXPECT_EQ(fault.type, 0x21u);
    EXPECT_EQ(fault.func, 0u);
    EXPECT_EQ(Device().Peek(0x13), 0x8000u);
    Device().Poke(0x1F, 0x8512u);
    ASSERT_EQ(drell_get_fault(&Hw(), 0x1C, &fault), DRELL_SUCCESS);
    EXPECT_EQ(fault.func, 6u);
    EXPECT_EQ(drell_get_fault(&Hw(), 0x8, &fault), DRELL_ERR_PARAM);  // nothing recorded
    EXPECT_EQ(drell_get_fault(&Hw(), 0x9, &fault), DRELL_ERR_PARAM);
}

TEST_F(PfOperations, ResetAdapterResetsTheHardwareAndStartsAgain) {
    BootAndOpen("", kOpenFull);
    EXPECT_EQ(VekResetAdapter(handle_), VEK_SUCCESS);
    // The restart sets the queues up again: receive and its buffers on.
    EXPECT_EQ(Device().Peek(0x20C3), 0x20000110u);
    Device().Poke(0x13000, 0);
    Device().faults.reset_never_completes = true;
    EXPECT_EQ(VekResetAdapter(handle_), VEK_DRELL_RESET_FAILED);
}

class VfOperations : public MailboxTest {
protected:
    // The pair booted, the PF's port map taken, one VF given its resources
    // and its logical port 0x10 (glort mask 0x7) on VSI 2.
    void GiveTheVfItsPort() {
        BootPair();
        ASSERT_EQ(Hw().mbx.ops.connect(&Hw(), &Hw().mbx), DRELL_SUCCESS);
        SmRounds();
        ASSERT_EQ(drell_request_lport_map_pf(&Hw()), DRELL_SUCCESS);
        SmRounds();
        ASSERT_EQ(Hw().mac.lport_map, 0xFF007000u);
        Hw().iov.vf_limit = 7;
        ASSERT_EQ(drell_iov_assign_resources_pf(&Hw(), 1, 1), DRELL_SUCCESS);
        ConnectPair();
        ASSERT_EQ(drell_iov_set_lport_pf(&Hw(), &vf_, 0x10, 0x7), DRELL_SUCCESS);
        vf_.vsi = 2;
    }
};

TEST_F(VfOperations, QueuesAreCountedUntilQueueZerosWordRepeats) {
    BootPair();
    for (uint32_t q = 0; q < 8; ++q) {
        Device(2).Poke(0x800C + 64 * q, (q % 4) * 8 | 0x50000u);
        Device(2).Poke(0x8007 + 64 * q, 0x00050041u);
    }
    ASSERT_EQ(drell_init_hw(&VfHw()), DRELL_SUCCESS);
    EXPECT_EQ(VfHw().mac.queue_limit, 4u);
    EXPECT_EQ(VfHw().mac.port_vlan, 5u);
    Device(2).Poke(0x4006, 0xFFFFFFFFu);
    EXPECT_EQ(drell_init_hw(&VfHw()), DRELL_ERR_NO_RESOURCES);
}

TEST_F(VfOperations, AFullyOpenedVfStops) {
    Boot(SwitchLine(1, "") + SwitchLine(2, "vf pf=1 mac=02:11:22:33:44:55", "8086:15a5"));
    ASSERT_EQ(Open(2, kOpenFull), VEK_SUCCESS);
    ASSERT_EQ(drell_read_mac_addr(&Hw()), DRELL_SUCCESS);
    Device(2).Poke(0x4001 + 64 * 3, 0x5A5A5A5Au);
    EXPECT_EQ(VekStopAdapter(handle_), VEK_SUCCESS);
    // Stopped queues hold the permanent address again.
    EXPECT_EQ(Device(2).Peek(0x4001 + 64 * 3), 0xFF021122u);
    EXPECT_EQ(Device(2).Peek(0x8000 + 64 * 3), 0x33445500u);
}

// The PF's moderator list ends at the highest vector whose control word is
// clear; with no VF in use the shared list gets it too.
TEST_F(PfOperations, TheInterruptModeratorListEndsAtTheHighestFreeVector) {
    BootAndOpen("");
    for (uint32_t n = 201; n <= 255; ++n) Device().Poke(0x11003 + 4 * n, 1);
    Device().Poke(0x12A00, 0xA5A5u);
    Device().Poke(0x12800, 0xA5A5u);
    Hw().mac.ops.update_int_moderator(&Hw());
    EXPECT_EQ(Device().Peek(0x12A00), 200u);
    EXPECT_EQ(Device().Peek(0x12800), 200u);
    EXPECT_EQ(Device().Peek(0x12000), 0x400u);
    // A slot is appropriate when the link runs at what the slot offers.
    Hw().bus.speed = Hw().bus_caps.speed;
    Hw().bus.width = Hw().bus_caps.width;
    EXPECT_TRUE(Hw().mac.ops.is_slot_appropriate(&Hw()));
    Hw().bus.width = static_cast<decltype(Hw().bus.width)>(Hw().bus_caps.width + 1);
    EXPECT_FALSE(Hw().mac.ops.is_slot_appropriate(&Hw()));
}

// The VF's address, mode and vector requests pass its PF's checks and
// become forwarding rules, mode messages and moderator entries; resetting
// the VF's port deletes it at the switch manager.
TEST_F(VfOperations, AddressModeAndVectorRequestsGoThroughThePf) {
    ASSERT_NO_FATAL_FAILURE(GiveTheVfItsPort());
    ASSERT_EQ(drell_update_lport_state_vf(&VfHw(), 0, 1, true), DRELL_SUCCESS);
    Exchange();
    SmRounds();
    ASSERT_EQ(vf_.mode_flags, 0x8Fu);
    const auto& sent = Device().manager.received;
    auto send = [&](int32_t result) {
        EXPECT_EQ(result, DRELL_SUCCESS);
        Exchange();
        SmRounds();
    };

    uint8_t uc[6] = {0x02, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    // A VF with an address of its own may ask only for that one.
    const uint8_t* own = VfHw().mac.permanent_addr;
    if ((own[0] & 1u) == 0 && std::any_of(own, own + 6, [](uint8_t b) { return b != 0; })) std::memcpy(uc, own, 6);
    size_t before = sent.size();
    send(VfHw().mac.ops.update_uc_addr(&VfHw(), 0, uc, 9, true, 0));
    ASSERT_EQ(sent.size(), before + 1);
    EXPECT_EQ(sent.back()[0] & 0xFFFFu, 2u);
    EXPECT_EQ(sent.back()[2], uint32_t(uc[2]) << 24 | uint32_t(uc[3]) << 16 | uint32_t(uc[4]) << 8 | uc[5]);
    EXPECT_EQ(sent.back()[3], uint32_t(uc[0]) << 8 | uc[1] | 9u << 16);
    EXPECT_EQ(sent.back()[4], 0x7010u);
    // Removing it sets the delete byte.
    send(VfHw().mac.ops.update_uc_addr(&VfHw(), 0, uc, 9, false, 0));
    EXPECT_EQ(sent.back()[4], 0x7010u | 1u << 24);

    // A multicast address needs one of modes 0-2 in force: none yet.
    const uint8_t mc[6] = {0x01, 0x00, 0x5E, 0x12, 0x34, 0x56};
    before = sent.size();
    send(VfHw().mac.ops.update_mc_addr(&VfHw(), 0, mc, 9, true));
    EXPECT_EQ(sent.size(), before);
    // Mode 2 is allowed: the switch manager is told, the VF's state follows.
    send(VfHw().mac.ops.update_xcast_mode(&VfHw(), 0, 2));
    ASSERT_EQ(sent.size(), before + 1);
    EXPECT_EQ(sent.back()[0] & 0xFFFFu, 1u);
    EXPECT_EQ(sent.back()[2], 0x7010u | 2u << 16);
    EXPECT_EQ(vf_.mode_flags, 0x4Fu);
    send(VfHw().mac.ops.update_mc_addr(&VfHw(), 0, mc, 9, true));
    ASSERT_EQ(sent.size(), before + 2);
    EXPECT_EQ(sent.back()[2], 0x5E123456u);
    EXPECT_EQ(sent.back()[3], 0x0100u | 9u << 16);
    EXPECT_EQ(sent.back()[4], 0x7010u);

    // With a PF VLAN only that one is allowed, and VLAN 0 becomes it.
    vf_.pf_vlan = 0x123;
    before = sent.size();
    send(VfHw().mac.ops.update_uc_addr(&VfHw(), 0, uc, 9, true, 0));
    EXPECT_EQ(sent.size(), before);
    send(VfHw().mac.ops.update_uc_addr(&VfHw(), 0, uc, 0, true, 0));
    ASSERT_EQ(sent.size(), before + 1);
    EXPECT_EQ(sent.back()[3] >> 16, 0x123u);
    vf_.pf_vlan = 0;

    // The vector request: the last VF's list entry is the highest free
    // vector of its pool.
    const uint32_t first = drell_vf_first_vector(&Hw(), 0);
    const uint32_t last = first + drell_pool_vector_count(&Hw()) - 1u;
    Device().Poke(0x11003 + 4 * last, 1);
    Device().Poke(0x12800, 0xA5A5u);
    VfHw().mac.ops.update_int_moderator(&VfHw());
    Exchange();
    EXPECT_EQ(Device().Peek(0x12800), last - 1);

    // Resetting the VF's port deletes it at the switch manager, after
    // setting its mode to 3.
    before = sent.size();
    ASSERT_EQ(Hw().iov.ops.reset_lport(&Hw(), &vf_), DRELL_SUCCESS);
    SmRounds();
    ASSERT_EQ(sent.size(), before + 2);
    EXPECT_EQ(sent[before][0] & 0xFFFFu, 1u);
    EXPECT_EQ(sent[before][2], 0x7010u | 3u << 16);
    EXPECT_EQ(sent.back()[0] & 0xFFFFu, 0x201u);
    EXPECT_EQ(sent.back()[2], 0x00017010u);
    EXPECT_EQ(vf_.mode_flags, 0u);
    EXPECT_EQ(vf_.glort, 0u);
    // The VF side keeps no DGLORT map of its own, but a missing one is an error.
    drell_dglort_cfg cfg = {};
    EXPECT_EQ(VfHw().mac.ops.configure_dglort_map(&VfHw(), &cfg), DRELL_SUCCESS);
    EXPECT_EQ(VfHw().mac.ops.configure_dglort_map(&VfHw(), nullptr), DRELL_ERR_PARAM);
    EXPECT_TRUE(VfHw().mac.ops.is_slot_appropriate(&VfHw()));
}

TEST_F(VfOperations, RequestsReachThePfAndRepliesComeBack) {
    ASSERT_NO_FATAL_FAILURE(GiveTheVfItsPort());
    // Enable: the PF creates the port at the switch manager and says ready.
    ASSERT_EQ(drell_update_lport_state_vf(&VfHw(), 0, 1, true), DRELL_SUCCESS);
    Exchange();
    SmRounds();
    EXPECT_EQ(vf_.mode_flags, 0x8Fu);
    EXPECT_EQ(VfHw().mac.lport_map, 0xFFFF0000u);
    ASSERT_FALSE(Device().manager.received.empty());
    EXPECT_EQ(Device().manager.received.back()[0] & 0xFFFFu, 0x200u);
    EXPECT_EQ(Device().manager.received.back()[2], 0x00017010u);
    // A VLAN request lands in the VF's VSI table.
    ASSERT_EQ(drell_update_vlan_vf(&VfHw(), 0x00010009u, 0, true), DRELL_SUCCESS);
    Exchange();
    EXPECT_EQ(Device().Peek(0x14000 + 128 * 2), 0x600u);
    // The PF's default MAC and VLAN reach the VF.
    const uint8_t mac[6] = {0x02, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5};
    std::memcpy(vf_.mac, mac, 6);
    vf_.pf_vlan = 0x123;
    ASSERT_EQ(drell_iov_assign_default_mac_vlan_pf(&Hw(), &vf_), DRELL_SUCCESS);
    Exchange();
    EXPECT_EQ(std::memcmp(VfHw().mac.permanent_addr, mac, 6), 0);
    EXPECT_EQ(VfHw().mac.port_vlan, 0x123u);
    EXPECT_EQ(VfHw().mac.port_vlan_forced, 1u);
    EXPECT_EQ(vf_.mbx.rx_parse_err, 0u);
}

}  // namespace
}  // namespace switchhost_mailbox_test
