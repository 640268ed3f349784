// VF page-list backing pages and the virtual channel: the MANAGE
// VF_PBLE_BP WQE, the PF's answers (version at once, one message in
// progress per VF, 32 VF records, unknown opcodes, lengths) and the VF's
// taking of an answer.
#include <cstring>
#include <vector>

#include "iwarp_fixture.h"
#include "tosk_iwarp.h"

namespace iwarp_vchnl_cases {

using iwarp_test::IwarpTest;

std::vector<std::vector<uint8_t>> g_vchnl_sent;

int32_t VchnlCapture(toskiw_sc_dev*, uint32_t, uint8_t* message, uint16_t length) {
    g_vchnl_sent.emplace_back(message, message + length);
    return 0;
}

std::vector<uint8_t> VchnlRequest(uint8_t opcode, uint32_t length, uint32_t id) {
    std::vector<uint8_t> message(length, 0);
    message[0] = opcode;
    message[4] = static_cast<uint8_t>(length);
    message[5] = static_cast<uint8_t>(length >> 8);
    for (uint32_t i = 0; i < 4; ++i) message[8 + i] = static_cast<uint8_t>(id >> (8 * i));
    return message;
}

uint32_t VchnlWord(const std::vector<uint8_t>& m, uint32_t at, uint32_t width) {
    uint32_t value = 0;
    for (uint32_t i = 0; i < width; ++i) value |= uint32_t(m[at + i]) << (8 * i);
    return value;
}

class IwarpVchnl : public IwarpTest {
protected:
    void SetUp() override {
        IwarpTest::SetUp();
        ASSERT_EQ(_VekToskInitializeProtocolEngine(handle_, 0, 1), VEK_SUCCESS);
        g_vchnl_sent.clear();
    }
    void TearDown() override {
        for (void*& slot : dev_->vf_dev) {
            if (slot == nullptr) continue;
            tosk_virt_mem memory = {slot, static_cast<uint32_t>(sizeof(toskiw_vfdev))};
            (void)toskiw_free_virt_mem(dev_->hw, &memory);
            slot = nullptr;
        }
        dev_->vchnl_if_send = nullptr;
        (void)_VekToskReleaseProtocolEngine(handle_);
        IwarpTest::TearDown();
    }
    int32_t Deliver(uint32_t vf, std::vector<uint8_t> message) {
        return toskiw_vchnl_recv_pf(dev_, vf, message.data(), static_cast<uint16_t>(message.size()));
    }
};

TEST_F(IwarpVchnl, VfPageListWqe) {
    toskiw_manage_vf_pble_info info{};
    info.sd_idx = 0x123;
    info.first_pd_index = 5;
    info.pd_entry_cnt = 1;
    info.inv_pd_ent = 1;
    info.pd_pl_pa = 0x12345007;
    toskiw_sc_cqp* cqp = dev_->cqp;
    const uint32_t index = cqp->sq_ring.head;
    ASSERT_EQ(dev_->iw_vf_cqp_ops->manage_vf_pble_bp(cqp, &info, 0x99, false), TOSKIW_OK);
    const uint64_t* wqe = cqp->sq_base + 8 * index;
    EXPECT_EQ(toskiw_read_qword(wqe, 16), 0x0000012300050001ull);
    const uint64_t header = toskiw_read_qword(wqe, 24);
    EXPECT_EQ(header >> 32 & 0x3F, 0x10u);
    EXPECT_EQ(header >> 62, uint64_t(1 | cqp->polarity << 1));  // invalidate, valid
    EXPECT_EQ(toskiw_read_qword(wqe, 32), 0x12345000ull);
    EXPECT_EQ(cqp->scratch_array[index], 0x99u);
}

TEST_F(IwarpVchnl, PfAnswers) {
    EXPECT_EQ(Deliver(3, VchnlRequest(0, 17, 0x0A0B0C0D)), -48);  // no send hook
    dev_->vchnl_if_send = VchnlCapture;
    ASSERT_EQ(Deliver(3, VchnlRequest(0, 17, 0x0A0B0C0D)), TOSKIW_OK);
    ASSERT_EQ(g_vchnl_sent.size(), 1u);
    EXPECT_EQ(g_vchnl_sent[0].size(), 20u);
    EXPECT_EQ(VchnlWord(g_vchnl_sent[0], 0, 4), 0x0A0B0C0Du);
    EXPECT_EQ(VchnlWord(g_vchnl_sent[0], 8, 2), 20u);
    EXPECT_EQ(VchnlWord(g_vchnl_sent[0], 10, 2), 0u);
    EXPECT_EQ(VchnlWord(g_vchnl_sent[0], 16, 4), 0u);

    // The first get-HMC-function makes the VF's record and waits for the
    // engine; a second one while it is in progress is refused.
    ASSERT_EQ(Deliver(3, VchnlRequest(1, 17, 2)), TOSKIW_OK);
    EXPECT_EQ(g_vchnl_sent.size(), 1u);
    ASSERT_EQ(Deliver(3, VchnlRequest(1, 17, 3)), TOSKIW_OK);
    EXPECT_EQ(g_vchnl_sent.size(), 1u);
    EXPECT_TRUE(Logged("VF3 already has a channel message in progress.\n"));
    // The version is answered at once all the same.
    ASSERT_EQ(Deliver(3, VchnlRequest(0, 17, 4)), TOSKIW_OK);
    EXPECT_EQ(g_vchnl_sent.size(), 2u);

    // Thirty-two records: a thirty-third VF is answered -9.
    for (uint32_t vf = 100; vf < 131; ++vf) ASSERT_EQ(Deliver(vf, VchnlRequest(1, 17, vf)), TOSKIW_OK);
    EXPECT_EQ(g_vchnl_sent.size(), 2u);
    ASSERT_EQ(Deliver(200, VchnlRequest(1, 17, 0x77)), TOSKIW_OK);
    ASSERT_EQ(g_vchnl_sent.size(), 3u);
    EXPECT_EQ(g_vchnl_sent[2].size(), 17u);
    EXPECT_EQ(VchnlWord(g_vchnl_sent[2], 0, 4), 0x77u);
    EXPECT_EQ(static_cast<int16_t>(VchnlWord(g_vchnl_sent[2], 10, 2)), -9);

    // An unknown opcode is answered -46; a known one of the wrong length is dropped.
    ASSERT_EQ(Deliver(201, VchnlRequest(9, 17, 0x55)), TOSKIW_OK);
    ASSERT_EQ(g_vchnl_sent.size(), 4u);
    EXPECT_EQ(static_cast<int16_t>(VchnlWord(g_vchnl_sent[3], 10, 2)), -46);
    ASSERT_EQ(Deliver(201, VchnlRequest(0, 18, 0x56)), TOSKIW_OK);
    EXPECT_EQ(g_vchnl_sent.size(), 4u);
}

// An add or delete of a known VF's HMC object range is kept in its record
// and handed on; no answer goes back, and the VF's message stays in
// progress. An unknown VF's request is ignored.
TEST_F(IwarpVchnl, ObjectRangeRequestsAreKeptForTheEngineWithoutAnAnswer) {
    dev_->vchnl_if_send = VchnlCapture;
    ASSERT_EQ(Deliver(5, VchnlRequest(1, 17, 2)), TOSKIW_OK);
    auto* vf = static_cast<toskiw_vfdev*>(dev_->vf_dev[0]);
    ASSERT_NE(vf, nullptr);
    ASSERT_EQ(vf->vf_id, 5u);
    for (uint8_t op : {uint8_t{2}, uint8_t{3}}) {
        vf->msg_count = 0;  // the previous request done
        std::vector<uint8_t> request = VchnlRequest(op, 28, 0x1E2D3C4Bu + op);
        for (uint32_t i = 12; i < 28; ++i) request[i] = static_cast<uint8_t>(0x81 + i * 3 + op);
        const size_t sent = g_vchnl_sent.size();
        ASSERT_EQ(Deliver(5, request), TOSKIW_OK);
        EXPECT_EQ(std::vector<uint8_t>(vf->vf_msg, vf->vf_msg + 28), request) << int(op);
        EXPECT_EQ(vf->msg_count, 1u) << int(op);
        EXPECT_EQ(g_vchnl_sent.size(), sent) << int(op);
    }
    const size_t sent = g_vchnl_sent.size();
    ASSERT_EQ(Deliver(77, VchnlRequest(2, 28, 0x99)), TOSKIW_OK);
    EXPECT_EQ(g_vchnl_sent.size(), sent);
    EXPECT_EQ(dev_->vf_dev[1], nullptr);
}

// The add's completion hands every object type to the creation and answers
// its refusal: a type past the object table is refused (-10), not answered
// as added, and the VF's counts stay as they were.
TEST_F(IwarpVchnl, AnAddOfAnUnknownObjectTypeAnswersTheCreationsRefusal) {
    dev_->vchnl_if_send = VchnlCapture;
    ASSERT_EQ(Deliver(6, VchnlRequest(1, 17, 2)), TOSKIW_OK);
    auto* vf = static_cast<toskiw_vfdev*>(dev_->vf_dev[0]);
    ASSERT_NE(vf, nullptr);
    vf->msg_count = 0;
    vf->pf_hmc_initialized = 1;
    std::vector<uint8_t> request = VchnlRequest(2, 28, 0x3C4B5A69u);
    request[16] = 15;  // object type
    request[20] = 0x02;  // start index
    request[24] = 0x07;  // count
    ASSERT_EQ(Deliver(6, request), TOSKIW_OK);
    const size_t sent = g_vchnl_sent.size();
    vchnl_pf_add_hmc_obj_done(vf);
    ASSERT_EQ(g_vchnl_sent.size(), sent + 1);
    EXPECT_EQ(VchnlWord(g_vchnl_sent.back(), 0, 4), 0x3C4B5A69u);
    EXPECT_EQ(static_cast<int16_t>(VchnlWord(g_vchnl_sent.back(), 10, 2)), -10);
    EXPECT_TRUE(Logged("TOSKIW_VCHNL_OP_ADD_HMC_OBJ_RANGE.  Add 7 type 15 objects\n"));
    for (const toskiw_hmc_obj_info& object : vf->hmc_obj) EXPECT_EQ(object.cnt, 0u);
}

TEST_F(IwarpVchnl, VfTakesOnlyTheAnswerItWaitsFor) {
    dev_->vchnl_if_send = VchnlCapture;
    uint16_t function = 0xA5A5;
    ASSERT_EQ(toskiw_vchnl_vf_get_hmc_fcn(dev_, &function), TOSKIW_OK);
    ASSERT_EQ(g_vchnl_sent.size(), 1u);
    const uint32_t id = VchnlWord(g_vchnl_sent[0], 8, 4);
    EXPECT_NE(id, 0u);
    std::vector<uint8_t> answer(18, 0);
    for (uint32_t i = 0; i < 4; ++i) answer[i] = static_cast<uint8_t>(id >> (8 * i));
    answer[8] = 18;
    answer[10] = 0xFE;  // status -2
    answer[11] = 0xFF;
    answer[16] = 0x34;
    answer[17] = 0x12;
    // A wrong length: the status is taken, the destination left as it was.
    std::vector<uint8_t> longer = answer;
    longer.push_back(0);
    ASSERT_EQ(toskiw_vchnl_recv_vf(dev_, 0, longer.data(), static_cast<uint16_t>(longer.size())), TOSKIW_OK);
    EXPECT_EQ(function, 0xA5A5u);
    EXPECT_EQ(dev_->vchnl_req.ret_code, -2);
    EXPECT_TRUE(Logged("error length on response, Got 19, expected 18"));
    // Another request's answer is not taken.
    std::vector<uint8_t> stray = answer;
    stray[0] ^= 0xFF;
    ASSERT_EQ(toskiw_vchnl_recv_vf(dev_, 0, stray.data(), static_cast<uint16_t>(stray.size())), TOSKIW_OK);
    EXPECT_EQ(function, 0xA5A5u);
    ASSERT_EQ(toskiw_vchnl_recv_vf(dev_, 0, answer.data(), static_cast<uint16_t>(answer.size())), TOSKIW_OK);
    EXPECT_EQ(function, 0x1234u);
}

TEST_F(IwarpVchnl, VfAsksForItsStatisticsWithRoomForTheAnswer) {
    dev_->vchnl_if_send = VchnlCapture;
    uint8_t stats[280];
    std::memset(stats, 0xA5, sizeof(stats));
    ASSERT_EQ(toskiw_vchnl_vf_get_pe_stats(dev_, stats), TOSKIW_OK);
    ASSERT_EQ(g_vchnl_sent.size(), 1u);
    const std::vector<uint8_t>& request = g_vchnl_sent[0];
    ASSERT_EQ(request.size(), 296u);
    EXPECT_EQ(VchnlWord(request, 0, 2), 4u);
    EXPECT_EQ(VchnlWord(request, 4, 2), 296u);
    // A PF that holds no record of the VF answers nothing.
    ASSERT_EQ(Deliver(7, request), TOSKIW_OK);
    EXPECT_EQ(g_vchnl_sent.size(), 1u);

    std::vector<uint8_t> answer(296, 0);
    const uint32_t id = VchnlWord(request, 8, 4);
    for (uint32_t i = 0; i < 4; ++i) answer[i] = static_cast<uint8_t>(id >> (8 * i));
    answer[8] = 0x28;  // 296
    answer[9] = 0x01;
    for (uint32_t i = 0; i < 280; ++i) answer[16 + i] = static_cast<uint8_t>(i * 7 + 1);
    ASSERT_EQ(toskiw_vchnl_recv_vf(dev_, 0, answer.data(), static_cast<uint16_t>(answer.size())), TOSKIW_OK);
    EXPECT_EQ(dev_->vchnl_req.ret_code, 0);
    EXPECT_EQ(std::memcmp(stats, answer.data() + 16, sizeof(stats)), 0);
}

}  // namespace iwarp_vchnl_cases
