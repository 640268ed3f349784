// The driver's support layer: ring-size codes, the circular list, range
// checks of the event-queue and control-CQ init operations, the cut debug
// print, memory results, the handle table and the device block the opening
// hangs on the adapter.
#include <cstring>
#include <string>

#include "iwarp_fixture.h"

namespace iwarp_support_cases {

using iwarp_test::IwarpTest;

// The code is the flag plus the number of bits needed for entries / 8, rounded down. For 2047 with
// the flag set, 2047 / 8 is 255, eight bits, so the code is 9; 2048 / 8 is 256, nine bits, so it
// is 10. Below 8 entries the quotient is 0 and only the flag is left.
TEST(IwarpEncodeSize, FlagPlusBitLengthOfAnEighth) {
    struct Case {
        uint32_t entries;
        uint8_t flag;
        uint8_t code;
    };
    const Case cases[] = {{7, 0, 0}, {8, 0, 1}, {2047, 1, 9}, {4, 1, 1}, {8, 1, 2}, {2048, 1, 10},
                          {4, 0, 0}, {32, 0, 3}, {2048, 0, 9}};
    for (const Case& c : cases) {
        // The flag is cast because a uint8_t would be streamed as a character.
        EXPECT_EQ(toskiw_encode_size(c.entries, c.flag), c.code) << c.entries << " flag " << int(c.flag);
    }
}

TEST(IwarpList, TailInsertionAndHeadRemoval) {
    toskiw_list_head head;
    toskiw_list_init(&head);
    // Removal from an empty list answers null and must leave the head linked to itself in both
    // directions, or the next insertion would follow a bad link.
    EXPECT_EQ(toskiw_list_remove_head(&head), nullptr);
    EXPECT_EQ(head.next, &head);
    EXPECT_EQ(head.prev, &head);

    toskiw_list_head first, second;
    toskiw_list_add_tail(&head, &first);
    toskiw_list_add_tail(&head, &second);
    EXPECT_FALSE(toskiw_list_empty(&head));
    EXPECT_EQ(toskiw_list_remove_head(&head), &first);
    // A removed entry has its own links cleared, so it no longer leads back into the list.
    EXPECT_EQ(first.next, nullptr);
    EXPECT_EQ(first.prev, nullptr);
    // With the first entry gone, the second must be joined to the head from both sides.
    EXPECT_EQ(head.next, &second);
    EXPECT_EQ(second.prev, &head);
    EXPECT_EQ(toskiw_list_remove_head(&head), &second);
    EXPECT_TRUE(toskiw_list_empty(&head));
    EXPECT_EQ(head.prev, &head);
}

// A lookup succeeds only if the handle is live, its generation matches and the object carries the
// signature asked for.
TEST(IwarpHandles, FoundOnlyWhileLiveWithTheirSignature) {
    toskiw_qp_uk qp{};
    qp.signature = TOSKIW_SIG_QP;
    const uint32_t handle = toskiw_handle_register(&qp);
    ASSERT_NE(handle, 0u);
    EXPECT_EQ(toskiw_handle_lookup(handle, TOSKIW_SIG_QP), &qp);
    EXPECT_EQ(toskiw_handle_lookup(handle, TOSKIW_SIG_CQP), nullptr);
    EXPECT_EQ(toskiw_handle_lookup(handle ^ 0x10000u, TOSKIW_SIG_QP), nullptr);  // another generation
    // The signature is read from the object at each lookup, not remembered from registration:
    // changing it hides the object and putting it back makes it visible again.
    qp.signature = TOSKIW_SIG_CQ;
    EXPECT_EQ(toskiw_handle_lookup(handle, TOSKIW_SIG_QP), nullptr);
    qp.signature = TOSKIW_SIG_QP;
    toskiw_handle_release(handle);
    EXPECT_EQ(toskiw_handle_lookup(handle, TOSKIW_SIG_QP), nullptr);
    // The slot taken again answers only its new handle.
    const uint32_t again = toskiw_handle_register(&qp);
    // The same object registered again gets a different handle, so a holder of the released one
    // cannot reach it by accident.
    EXPECT_NE(again, handle);
    EXPECT_EQ(toskiw_handle_lookup(handle, TOSKIW_SIG_QP), nullptr);
    EXPECT_EQ(toskiw_handle_lookup(again, TOSKIW_SIG_QP), &qp);
    toskiw_handle_release(again);
    EXPECT_EQ(toskiw_handle_lookup(0, TOSKIW_SIG_QP), nullptr);
}

TEST_F(IwarpTest, OpeningHangsAZeroDeviceOnTheAdapterWithItsHardwareRecord) {
    ASSERT_NE(dev_->hw, nullptr);
    // The way back from the hardware record to the adapter is already set here, while the register
    // address, the signature, cqp and its operations are still zero.
    EXPECT_EQ(dev_->hw->back, handle_);
    EXPECT_EQ(dev_->hw->hw_addr, nullptr);
    EXPECT_EQ(dev_->dev_uk.signature, 0u);
    EXPECT_EQ(dev_->cqp, nullptr);
    EXPECT_EQ(dev_->iw_cqp_ops, nullptr);
}

TEST_F(IwarpTest, EventQueueAndControlCqRanges) {
    toskiw_sc_ceq ceq{};
    toskiw_ceq_init_info ceq_info{};
    ceq_info.dev = dev_;
    // 0x1FFFF entries and id 255 are the largest values accepted; the refusals below start one
    // above each, and at zero entries.
    ceq_info.elem_cnt = 0x1FFFF;
    ceq_info.ceq_id = 255;
    ceq_info.ceqe_pa = 0x1122334455667788ull;
    EXPECT_EQ(toskiw_sc_ceq_init(&ceq, &ceq_info), TOSKIW_OK);
    // A successful init also enters the queue in the device's table under its id, so the object
    // must outlive its use through the device.
    EXPECT_EQ(dev_->ceq[255], &ceq);
    EXPECT_EQ(ceq.signature, uint32_t(TOSKIW_SIG_CEQ));
    EXPECT_EQ(ceq.ceq_ring.size, 0x1FFFFu);
    EXPECT_EQ(ceq.polarity, 1);
    ceq_info.ceq_id = 256;
    EXPECT_EQ(toskiw_sc_ceq_init(&ceq, &ceq_info), TOSKIW_ERR_INVALID_CEQ_ID);
    // The id goes back into range first, so that the size alone can cause the next refusal.
    ceq_info.ceq_id = 3;
    ceq_info.elem_cnt = 0x20000;
    EXPECT_EQ(toskiw_sc_ceq_init(&ceq, &ceq_info), TOSKIW_ERR_INVALID_SIZE);
    ceq_info.elem_cnt = 0;
    EXPECT_EQ(toskiw_sc_ceq_init(&ceq, &ceq_info), TOSKIW_ERR_INVALID_SIZE);

    // A page-list start must lie inside the page-list objects.
    toskiw_hmc_obj_info objects[TOSKIW_HMC_OBJECT_TYPES] = {};
    // Forty objects are numbered 0 to 39, so a start index of 40 is refused and 39 is the last one
    // taken.
    objects[TOSKIW_HMC_IW_PBLE].cnt = 40;
    toskiw_hmc_info hmc{};
    hmc.hmc_obj = objects;
    dev_->hmc_info = &hmc;
    ceq_info.elem_cnt = 64;
    ceq_info.virtual_map = 1;
    ceq_info.first_pm_pbl_idx = 40;
    EXPECT_EQ(toskiw_sc_ceq_init(&ceq, &ceq_info), TOSKIW_ERR_INVALID_PBLE_INDEX);
    ceq_info.first_pm_pbl_idx = 39;
    EXPECT_EQ(toskiw_sc_ceq_init(&ceq, &ceq_info), TOSKIW_OK);
    EXPECT_EQ(ceq.first_pm_pbl_idx, 39u);

    toskiw_sc_aeq aeq{};
    toskiw_aeq_init_info aeq_info{};
    aeq_info.dev = dev_;
    aeq_info.elem_cnt = 0x7FFFF;
    EXPECT_EQ(toskiw_sc_aeq_init(&aeq, &aeq_info), TOSKIW_OK);
    EXPECT_EQ(dev_->aeq, &aeq);
    aeq_info.elem_cnt = 0x80000;
    EXPECT_EQ(toskiw_sc_aeq_init(&aeq, &aeq_info), TOSKIW_ERR_INVALID_SIZE);

    toskiw_sc_cq ccq{};
    toskiw_ccq_init_info ccq_info{};
    ccq_info.dev = dev_;
    ccq_info.num_elem = 0xFFFFF;
    // The control CQ takes 256, an id that the event-queue init refused above; its own first
    // refused id is 257.
    ccq_info.ceq_id = 256;
    EXPECT_EQ(toskiw_sc_ccq_init(&ccq, &ccq_info), TOSKIW_OK);
    EXPECT_EQ(dev_->ccq, &ccq);
    EXPECT_EQ(ccq.cq_type, TOSKIW_CQ_TYPE_CCQ);
    // The control CQ has no poll_completion in this table, so callers must not poll it through
    // there.
    EXPECT_EQ(ccq.cq_uk.ops.poll_completion, nullptr);
    ccq_info.ceq_id = 257;
    EXPECT_EQ(toskiw_sc_ccq_init(&ccq, &ccq_info), TOSKIW_ERR_INVALID_CEQ_ID);
    ccq_info.ceq_id = 0;
    ccq_info.num_elem = 0x100000;
    EXPECT_EQ(toskiw_sc_ccq_init(&ccq, &ccq_info), TOSKIW_ERR_INVALID_SIZE);
    // The device points at a local record here and must drop it before the test's scope ends.
    dev_->hmc_info = nullptr;
}

// A protection domain is the record alone: its id, device and signature.
TEST_F(IwarpTest, AProtectionDomainIsFilledInAndAnswersZero) {
    toskiw_sc_pd pd{};
    EXPECT_EQ(iwarp_pd_init(dev_, &pd, 0x2B7), TOSKIW_OK);
    EXPECT_EQ(pd.pd_id, 0x2B7);
    EXPECT_EQ(pd.dev, dev_);
    EXPECT_EQ(pd.signature, TOSKIW_SIG_PD);
    // The size field holds the size of the record itself, so this follows any change to its
    // layout.
    EXPECT_EQ(pd.size, sizeof(pd));
}

TEST_F(IwarpTest, DebugPrintCutsAt499Characters) {
    std::string message(600, 'x');
    // The running alphabet shows that the text arrives in order from its first character, which a
    // row of equal letters could not.
    for (size_t i = 0; i < message.size(); ++i) message[i] = static_cast<char>('a' + i % 26);
    toskiw_debug_print(dev_, 0, "%s", message.c_str());
    const std::string log = Log();
    // Finding the first 499 characters but not the first 500 pins the cut to exactly one length.
    EXPECT_NE(log.find(message.substr(0, 499)), std::string::npos);
    EXPECT_EQ(log.find(message.substr(0, 500)), std::string::npos);
}

TEST_F(IwarpTest, MemoryResultsNameNoMemoryApartFromOtherFailures) {
    tosk_dma_mem mem = {};
    // A zero size and a null record are errors of the call and give TOSKIW_ERR_MEMORY; only the
    // device allocation made to fail below gives TOSKIW_ERR_NO_MEMORY.
    EXPECT_EQ(toskiw_allocate_dma_mem(dev_->hw, &mem, 0, 256), TOSKIW_ERR_MEMORY);
    (*machine_)->module->failing_device_dma = (*machine_)->module->device_dma_requests + 1;
    EXPECT_EQ(toskiw_allocate_dma_mem(dev_->hw, &mem, 128, 256), TOSKIW_ERR_NO_MEMORY);
    EXPECT_EQ(toskiw_free_dma_mem(dev_->hw, nullptr), TOSKIW_ERR_MEMORY);
    tosk_virt_mem virt = {};
    EXPECT_EQ(toskiw_allocate_virt_mem(dev_->hw, &virt, 0), TOSKIW_ERR_MEMORY);
    ASSERT_EQ(toskiw_allocate_virt_mem(dev_->hw, &virt, 48), TOSKIW_OK);
    EXPECT_NE(virt.va, nullptr);
    EXPECT_EQ(toskiw_free_virt_mem(dev_->hw, &virt), TOSKIW_OK);
    // Freeing clears the address in the caller's record, so the stale pointer is not left there.
    EXPECT_EQ(virt.va, nullptr);
}

}  // namespace iwarp_support_cases
