// The event-queue consumers and the deferred CQP commands over the model's
// engine: the CEQ entries the engine writes for armed CQs, naming each by
// its handle, with the valid bit of each pass; the AEQ entries of QP and CQ
// errors and their hand-back; AEQ entries of every source (written here,
// since the engine raises only some); commands by code and the PE register
// preset.
#include <vector>

#include "iwarp_fixture.h"
#include "tosk_iwarp.h"

namespace iwarp_event_cases {

using iwarp_test::IwarpTest;

class IwarpEvents : public IwarpTest {
protected:
    void SetUp() override {
        IwarpTest::SetUp();
        ASSERT_EQ(_VekToskInitializeProtocolEngine(handle_, 0, 1), VEK_SUCCESS);
    }
    void TearDown() override {
        if (dev_ != nullptr) (void)_VekToskReleaseProtocolEngine(handle_);
        IwarpTest::TearDown();
    }
    uint32_t Reg(uint32_t offset) {
        uint32_t value = 0;
        VekReadMacRegister32(handle_, offset, &value);
        return value;
    }
    void SetReg(uint32_t offset, uint32_t value) { VekWriteMacRegister32(handle_, offset, value); }
    uint64_t PhysicalOf(const void* dma) { return VekGetPhysicalMemoryAddress(const_cast<void*>(dma)); }
    // One control command run to its completion (a control-CQ entry).
    bool Nop() {
        return dev_->iw_cqp_misc_ops->cqp_nop(dev_->cqp, 0, true) == TOSKIW_OK &&
               dev_->iw_cqp_ops->poll_for_cqp_op_done(dev_->cqp, 0x24, nullptr) == TOSKIW_OK;
    }
};

TEST_F(IwarpEvents, ArmedControlCqRaisesOneCeqEntryPerArm) {
    toskiw_sc_cq* ccq = dev_->ccq;
    toskiw_sc_ceq* ceq = dev_->ceq[0];
    const uint64_t shadow = PhysicalOf(ccq->cq_uk.shadow_area);
    const uint64_t ring = ceq->ceq_elem_pa;
    // Sequence 3, the arm bit clear, hardware bits set, upper half set.
    Memory().Write(shadow + 32, 8, 0xABCDEF120003A5C3ull | uint64_t(3) << 16);
    Memory().Write(ring, 8, 0x5A5A5A5Au);  // valid bit clear: not yet written
    SetReg(0x131100, 0x5A5A5A5A);
    dev_->iw_ccq_ops->ccq_arm(ccq);
    // Hardware bits kept, the arm bit set, sequence 0, the upper half clear.
    EXPECT_EQ(Memory().Read(shadow + 32, 8), 0x000000000000E5C3ull);
    EXPECT_EQ(Reg(0x131080), 0u);
    EXPECT_EQ(dev_->iw_ceq_ops->process_ceq(dev_, ceq), nullptr);  // armed, nothing completed yet

    // The next completion on the control CQ names it on CEQ 0 by its handle.
    ASSERT_TRUE(Nop());
    EXPECT_EQ(Memory().Read(ring, 8), uint64_t(ccq->handle) | uint64_t(1) << 63);
    EXPECT_EQ(dev_->iw_ceq_ops->process_ceq(dev_, ceq), ccq);
    EXPECT_EQ(Reg(0x131100), 0u);
    EXPECT_EQ(ceq->polarity, 0u);  // a ring of one entry wraps at once
    // No second entry without a new arm.
    ASSERT_TRUE(Nop());
    EXPECT_EQ(dev_->iw_ceq_ops->process_ceq(dev_, ceq), nullptr);
    // Armed again, the next pass's entry carries the other valid bit.
    dev_->iw_ccq_ops->ccq_arm(ccq);
    ASSERT_TRUE(Nop());
    EXPECT_EQ(Memory().Read(ring, 8), uint64_t(ccq->handle));
    EXPECT_EQ(dev_->iw_ceq_ops->process_ceq(dev_, ceq), ccq);
    EXPECT_EQ(ceq->polarity, 1u);
}

TEST_F(IwarpEvents, CeqEntryWaitsForTheAcknowledgeOfThePrevious) {
    toskiw_sc_cq* ccq = dev_->ccq;
    toskiw_sc_ceq* ceq = dev_->ceq[0];
    const uint64_t ring = ceq->ceq_elem_pa;
    dev_->iw_ccq_ops->ccq_arm(ccq);
    ASSERT_TRUE(Nop());
    dev_->iw_ccq_ops->ccq_arm(ccq);
    ASSERT_TRUE(Nop());
    // The one entry is not handed back yet: the engine keeps the second event.
    EXPECT_EQ(Memory().Read(ring, 8), uint64_t(ccq->handle) | uint64_t(1) << 63);
    // Taking the first acknowledges it, and the waiting one follows at once.
    EXPECT_EQ(dev_->iw_ceq_ops->process_ceq(dev_, ceq), ccq);
    EXPECT_EQ(Memory().Read(ring, 8), uint64_t(ccq->handle));
    EXPECT_EQ(dev_->iw_ceq_ops->process_ceq(dev_, ceq), ccq);
    EXPECT_EQ(dev_->iw_ceq_ops->process_ceq(dev_, ceq), nullptr);
}

TEST_F(IwarpEvents, EventRegistersAtTheirVfAddresses) {
    // A VF's device record writes the VF addresses; only PFs are opened, so
    // they reach the engine through the same window.
    toskiw_sc_cq* ccq = dev_->ccq;
    toskiw_sc_ceq* ceq = dev_->ceq[0];
    dev_->is_pf = 0;
    dev_->iw_ccq_ops->ccq_arm(ccq);
    dev_->is_pf = 1;
    ASSERT_TRUE(Nop());
    SetReg(0xB000, 0x5A5A5A5A);
    dev_->is_pf = 0;
    EXPECT_EQ(dev_->iw_ceq_ops->process_ceq(dev_, ceq), ccq);
    EXPECT_EQ(Reg(0xB000), 0u);
    // Acknowledged at the VF address, the entry is free for the next event.
    dev_->iw_ccq_ops->ccq_arm(ccq);
    dev_->is_pf = 1;
    ASSERT_TRUE(Nop());
    EXPECT_EQ(Memory().Read(ceq->ceq_elem_pa, 8), uint64_t(ccq->handle));
}

TEST_F(IwarpEvents, CeqEntryNamingNoLiveCqStaysInPlace) {
    // The engine names only CQs it holds; an entry left from a CQ since
    // destroyed names a handle that finds nothing.
    toskiw_sc_ceq* ceq = dev_->ceq[0];
    const uint64_t ring = ceq->ceq_elem_pa;
    const uint8_t polarity = ceq->polarity;
    Memory().Write(ring, 8, 0x7777u | uint64_t(polarity) << 63);
    SetReg(0x131100, 0x5A5A5A5A);
    EXPECT_EQ(dev_->iw_ceq_ops->process_ceq(dev_, ceq), nullptr);
    EXPECT_EQ(ceq->ceq_ring.head, 0u);
    EXPECT_EQ(ceq->polarity, polarity);
    EXPECT_EQ(Reg(0x131100), 0x5A5A5A5Au);
}

TEST_F(IwarpEvents, AeqEntriesBySource) {
    toskiw_sc_aeq* aeq = dev_->aeq;
    const uint64_t ring = aeq->aeq_elem_pa;
    struct Case {
        uint32_t source;
        uint8_t qp, cq, sq, in, out;
        uint16_t wqe;
        uint64_t context;
    };
    const uint64_t context = 0x1122334455667788ull;
    // Every value of the 4-bit source: odd ones name a QP (receive, send,
    // read response in, read response out by bits 1-2), even ones with bit 1
    // a CQ, the rest nothing.
    const Case cases[] = {
        {1, 1, 0, 0, 0, 0, 0x1ABC, context},      {3, 1, 0, 0, 0, 0, 0x1ABC, context},
        {5, 1, 0, 1, 0, 0, 0x1ABC, context},      {7, 1, 0, 1, 0, 0, 0x1ABC, context},
        {9, 1, 0, 0, 1, 0, 0, context},           {11, 1, 0, 0, 1, 0, 0, context},
        {13, 1, 0, 0, 0, 1, 0, context},          {15, 1, 0, 0, 0, 1, 0, context},
        {2, 0, 1, 0, 0, 0, 0x4321, context << 1}, {6, 0, 1, 0, 0, 0, 0x4321, context << 1},
        {10, 0, 1, 0, 0, 0, 0x4321, context << 1}, {14, 0, 1, 0, 0, 0, 0x4321, context << 1},
        {0, 0, 0, 0, 0, 0, 0, 0},                 {4, 0, 0, 0, 0, 0, 0, 0},
        {8, 0, 0, 0, 0, 0, 0, 0},                 {12, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        const uint8_t polarity = aeq->polarity;
        const uint64_t entry = 0x2345u | uint64_t(0x1ABC) << 18 | uint64_t(1) << 33 | uint64_t(0x3CD) << 34 |
                               uint64_t(c.source) << 50 | uint64_t(5) << 54 | uint64_t(9) << 57 |
                               uint64_t(2) << 61 | uint64_t(polarity) << 63;
        Memory().Write(ring, 8, context);
        Memory().Write(ring + 8, 8, entry);
        toskiw_aeqe_info info{};
        info.wqe_idx = 0x4321;  // what a CQ event leaves as it was
        info.compl_ctx = 0xFEFEFEFEFEFEFEFEull;
        ASSERT_EQ(dev_->iw_aeq_ops->get_next_aeqe(aeq, &info), TOSKIW_OK);
        EXPECT_EQ(info.qp_cq_id, 0x2345u);
        EXPECT_EQ(info.ae_id, 0x3CDu);
        EXPECT_EQ(info.iwarp_state, 5u);
        EXPECT_EQ(info.tcp_state, 9u);
        EXPECT_EQ(info.ae_src, 2u);
        EXPECT_EQ(info.q2_data_written, 1u);
        EXPECT_EQ(info.qp, c.qp);
        EXPECT_EQ(info.cq, c.cq);
        EXPECT_EQ(info.sq, c.sq);
        EXPECT_EQ(info.in_rdrsp_wr, c.in);
        EXPECT_EQ(info.out_rdrsp, c.out);
        EXPECT_EQ(info.wqe_idx, c.wqe);
        EXPECT_EQ(info.compl_ctx, c.context);
        EXPECT_NE(aeq->polarity, polarity);  // a ring of one entry turns each time
        EXPECT_EQ(dev_->iw_aeq_ops->get_next_aeqe(aeq, &info), -22);
    }
}

// One endpoint with no peer: each send it posts completes with an error,
// which the engine also reports on the AEQ as an event of the QP.
class IwarpEventsEndpoint : public IwarpEvents {
protected:
    void SetUp() override {
        IwarpEvents::SetUp();
        VEK_TOSK_IWARP_REQUEST request{};
        request.mac_address = mac_;
        request.arp_index = 1;
        request.local_ipv4 = 0xC0A80101u;
        request.peer_ipv4 = 0xC0A80102u;
        request.local_port = 1231;
        request.peer_port = 1234;
        request.pd_id = 7;
        request.qp_id = 3;
        request.cq_id = 5;
        ASSERT_EQ(_VekToskInitializeIwarpResources(handle_, &request, &endpoint_), VEK_SUCCESS);
        ASSERT_EQ(_VekToskRegisterPeSteeringTag(handle_, &endpoint_.pd, 4, 64, 0, &region_), VEK_SUCCESS);
    }
    void TearDown() override {
        (void)_VekToskFreePeSteeringTag(handle_, &region_);
        (void)_VekToskFreeIwarpResources(handle_, &endpoint_);
        IwarpEvents::TearDown();
    }
    // Posts a send and takes its (error) completion: the send's WQE index.
    uint32_t FailedSend() {
        const uint32_t index = endpoint_.qp.qp_uk.sq_ring.head;
        EXPECT_EQ(_VekToskPostWorkRequestToIwarpSendQueue(&region_, &endpoint_, index, 0), VEK_SUCCESS);
        toskiw_cq_poll_info info{};
        EXPECT_EQ(_VekToskGetWorkQueueCompletion(&endpoint_, &info), VEK_SUCCESS);
        EXPECT_EQ(info.comp_status, 1u);
        return index;
    }
    uint8_t mac_[6] = {0x02, 0x1B, 0x21, 0x4C, 0x5D, 0x6E};
    VEK_TOSK_IWARP_RESOURCES endpoint_{};
    VEK_TOSK_PE_MEMORY_REGION region_{};
};

TEST_F(IwarpEventsEndpoint, QpErrorOnTheAeqAndEntriesHandedBack) {
    toskiw_sc_aeq* aeq = dev_->aeq;
    const uint64_t ring = aeq->aeq_elem_pa;
    Memory().Write(ring, 8, 0xA5A5A5A5A5A5A5A5ull);
    Memory().Write(ring + 8, 8, 0x25A5A5A5A5A5A5A5ull);  // valid bit clear
    const uint32_t index = FailedSend();
    // qword 0 the QP's completion context, qword 1 QP id, WQE index, event
    // 0x0102 (no receive), source 5 (a send WQE) and the valid bit.
    EXPECT_EQ(Memory().Read(ring, 8), endpoint_.qp.qp_uk.handle);
    EXPECT_EQ(Memory().Read(ring + 8, 8), 3u | uint64_t(index) << 18 | uint64_t(0x0102) << 34 |
                                              uint64_t(5) << 50 | uint64_t(1) << 63);
    toskiw_aeqe_info info{};
    info.compl_ctx = 0xFEFEFEFEFEFEFEFEull;
    ASSERT_EQ(dev_->iw_aeq_ops->get_next_aeqe(aeq, &info), TOSKIW_OK);
    EXPECT_EQ(info.qp_cq_id, 3u);
    EXPECT_EQ(info.ae_id, 0x0102u);
    EXPECT_EQ(info.qp, 1u);
    EXPECT_EQ(info.sq, 1u);
    EXPECT_EQ(info.wqe_idx, index);
    EXPECT_EQ(info.compl_ctx, endpoint_.qp.qp_uk.handle);
    EXPECT_EQ(aeq->polarity, 0u);

    // The AEQ's one entry is not handed back: the next events are lost, and
    // a refused repost hands nothing back.
    SetReg(0x131180, 0);
    (void)FailedSend();
    EXPECT_EQ(dev_->iw_aeq_ops->repost_aeq_entries(dev_, 256), -16);
    EXPECT_EQ(Reg(0x131180), 0u);
    (void)FailedSend();
    EXPECT_EQ(dev_->iw_aeq_ops->get_next_aeqe(aeq, &info), -22);
    EXPECT_EQ(Device().pe.aeq_lost, 2u);
    // Handed back, the entry takes the next event with the next pass's valid bit.
    EXPECT_EQ(dev_->iw_aeq_ops->repost_aeq_entries(dev_, 255), TOSKIW_OK);
    EXPECT_EQ(Reg(0x131180), 255u);
    const uint32_t later = FailedSend();
    EXPECT_EQ(Memory().Read(ring + 8, 8) >> 63, 0u);
    ASSERT_EQ(dev_->iw_aeq_ops->get_next_aeqe(aeq, &info), TOSKIW_OK);
    EXPECT_EQ(info.wqe_idx, later);
    EXPECT_EQ(aeq->polarity, 1u);
    EXPECT_EQ(Device().pe.aeq_lost, 2u);
}

TEST_F(IwarpEventsEndpoint, ArmedCqNamedOnCeq0ByItsHandle) {
    toskiw_sc_ceq* ceq = dev_->ceq[0];
    toskiw_cq_uk& cq = endpoint_.cq.cq_uk;
    // Armed for solicited completions only: the error completion is none.
    ASSERT_EQ(cq.ops.cq_request_notification(&cq, 1), TOSKIW_OK);
    (void)FailedSend();
    EXPECT_EQ(dev_->iw_ceq_ops->process_ceq(dev_, ceq), nullptr);
    // Armed for the next completion: the CQ comes back, its id acknowledged.
    ASSERT_EQ(cq.ops.cq_request_notification(&cq, 0), TOSKIW_OK);
    (void)FailedSend();
    EXPECT_EQ(Memory().Read(ceq->ceq_elem_pa, 8), uint64_t(endpoint_.cq.handle) | uint64_t(1) << 63);
    EXPECT_EQ(dev_->iw_ceq_ops->process_ceq(dev_, ceq), &endpoint_.cq);
    EXPECT_EQ(Reg(0x131100), 5u);
    // The arm register lies past the register window: the glue maps its page
    // for the CQ and gives it back with the CQ.
    const auto page = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(cq.cqe_alloc_reg)) - 0x200u;
    uint64_t physical = 0;
    ASSERT_TRUE(Memory().KernelToPhysical(page, &physical));
    EXPECT_EQ(physical, iwarp_test::kIwarpBar0 + 0x4C4000u);
    ASSERT_EQ(_VekToskFreeIwarpResources(handle_, &endpoint_), VEK_SUCCESS);
    EXPECT_FALSE(Memory().KernelToPhysical(page, &physical));
}

TEST_F(IwarpEvents, DeferredCommandsByCode) {
    toskiw_cqp_cmd_info zero{};
    EXPECT_EQ(toskiw_cqp_run_cmd(dev_, &zero), -49);
    EXPECT_EQ(dev_->cqp_cmd_stats[0], 1u);
    toskiw_cqp_cmd_info beyond{};
    beyond.cqp_cmd = 31;
    EXPECT_EQ(toskiw_cqp_run_cmd(dev_, &beyond), -49);
    uint64_t total = 0;
    for (uint64_t count : dev_->cqp_cmd_stats) total += count;
    EXPECT_EQ(total, 1u);

    // An ARP add by code 22 runs at once.
    toskiw_add_arp_cache_entry_info arp{};
    arp.arp_index = 17;
    arp.mac_addr[0] = 0x02;
    toskiw_cqp_cmd_info add{};
    add.cqp_cmd = 22;
    add.post_sq = 1;
    add.info = &arp;
    const size_t ran = Device().pe.executed.size();
    ASSERT_EQ(toskiw_cqp_submit_cmd(dev_, &add), TOSKIW_OK);
    ASSERT_EQ(dev_->iw_cqp_ops->poll_for_cqp_op_done(dev_->cqp, 0x0F, nullptr), TOSKIW_OK);
    EXPECT_EQ(Device().pe.arp.count(17), 1u);
    EXPECT_EQ(dev_->cqp_cmd_stats[22], 1u);

    // Behind a waiting command a new one waits too, though the ring has room.
    toskiw_cqp_cmd_info waiting{};
    waiting.cqp_cmd = 4;
    waiting.post_sq = 1;
    waiting.value = 17;
    toskiw_list_add_tail(&dev_->cqp_cmd_head, &waiting.cqp_cmd_entry);
    toskiw_cqp_cmd_info later{};
    later.cqp_cmd = 8;
    later.post_sq = 1;
    ASSERT_EQ(toskiw_cqp_submit_cmd(dev_, &later), TOSKIW_OK);
    EXPECT_EQ(Device().pe.executed.size(), ran + 1);
    EXPECT_EQ(dev_->cqp_cmd_stats[8], 0u);
    // The deferred run takes them in order while the ring has room.
    ASSERT_EQ(toskiw_cqp_run_deferred_cmds(dev_), TOSKIW_OK);
    EXPECT_TRUE(toskiw_list_empty(&dev_->cqp_cmd_head));
    EXPECT_EQ(Device().pe.executed.size(), ran + 3);
    EXPECT_EQ(Device().pe.executed[ran + 1].opcode, 0x0F);
    EXPECT_EQ(Device().pe.executed[ran + 2].opcode, 0x14);
    EXPECT_TRUE(Device().pe.arp.empty());
}

TEST_F(IwarpEvents, RegisterPreset) {
    const std::vector<std::pair<uint32_t, uint32_t>> before = {
        {0x1E4640, 0x12345670}, {0x1E2400, 0x9ABCDEF4}, {0x1E4580, 0x13570000}, {0x1E4600, 0x2468ACE1},
        {0xAC580, 0xFEDCBA98}, {0xAC6A0, 0x76543210}, {0x1C0980, 0x11223300}};
    for (const auto& [offset, value] : before) SetReg(offset, value);
    toskiw_sc_preset_pe_registers(dev_);
    EXPECT_EQ(Reg(0x1E4640), 0x12345678u);
    EXPECT_EQ(Reg(0x1E2400), 0x9ABCD00Eu);
    EXPECT_EQ(Reg(0x1E4580), 0x1357FFFFu);
    EXPECT_EQ(Reg(0x1E4600), 0x24687FFFu);
    EXPECT_EQ(Reg(0xAC580), 0xFED00800u);
    EXPECT_EQ(Reg(0xAC6A0), 0x76500200u);
    EXPECT_EQ(Reg(0x1C0980), 0x112233FFu);
}

}  // namespace iwarp_event_cases
