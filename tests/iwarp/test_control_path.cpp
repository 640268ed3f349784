// Device initialisation and the control queue pair over the 40-gigabit
// model's protocol engine: doorbell size, the CQP's host context, WQEs taken
// and completed through the control CQ, ring full and wrap, the faults the
// engine can show, the SD-update hook and destruction.
#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "iwarp_fixture.h"

namespace iwarp_control_cases {

using iwarp_test::IwarpTest;

// Runs device initialisation, the control queue pair and the virtual channel against the simulated
// engine, and checks what reaches registers, DMA memory and the log. A ring test brings up the
// device and CQP with Up, usually makes the completion queue with TakeCcq, writes WQEs with Wqe,
// hands them over with cqp_post_sq and collects results with poll_for_cqp_op_done. The order
// matters: TakeCcq needs a running CQP, and polling needs the completion queue. Channel tests
// share two globals with their send hook, and a test that makes the hook fail sets its result back
// to zero.
constexpr uint64_t kCqpValid = uint64_t(1) << 63;

// One copied message per accepted send, in send order. The fixture does not clear it between
// tests, so a test that counts messages clears it first.
std::vector<std::vector<uint8_t>> g_iwarp_sent;
// What the capture hook returns after it has recorded a message. A value of -7 therefore models a
// transport that refuses the send while the test can still inspect the bytes.
int32_t g_iwarp_send_result = 0;

// Copies the bytes, so the capture does not depend on how long the sender keeps its buffer. A
// message for a function other than 0 returns -1 unrecorded and shows up as a missing entry in
// g_iwarp_sent.
int32_t IwarpCaptureSend(toskiw_sc_dev*, uint32_t vf_id, uint8_t* message, uint16_t length) {
    if (vf_id != 0) return -1;
    g_iwarp_sent.emplace_back(message, message + length);
    return g_iwarp_send_result;
}

// Holds one CQP and one control CQ for a test. The CQP and CQ records point into DMA memory owned
// by dma_ in the base fixture, which Stop frees after releasing the kept handles.
class IwarpControl : public IwarpTest {
protected:
    // Initialises dev_ and returns the status instead of asserting it, so tests can also check
    // refusals. It may run several times on the same dev_. The numbers 5 and 0x1234 are what tests
    // later expect to find in hmc_fn_id and qs_handle.
    int32_t InitDevice(uint32_t doorbell_size = 1, uint8_t pf = 1, toskiw_vchnl_send_hook send = nullptr) {
        // Set in the model before toskiw_device_init runs, because a PF's initialisation reads the
        // doorbell state and refuses sizes such as 0 and 3.
        Device().pe.doorbell_size = doorbell_size;
        toskiw_device_init_info info{};
        info.hw = dev_->hw;
        info.bar0 = handle_->RegisterSet;
        info.is_pf = pf;
        info.hmc_fn_id = 5;
        info.qs_handle = 0x1234;
        info.vchnl_send = send;
        return toskiw_device_init(dev_, &info);
    }

    // Prepares cqp_ without starting the engine; cqp_create does that later. The status is
    // returned so that bad ring sizes can be tested.
    int32_t InitCqp(uint32_t size) {
        // A WQE takes 64 bytes, so a ring of 8 needs 512. Size 2048 would need 131072 and is cut
        // to 65536, which is enough here because that size is only initialised and no test writes
        // WQEs into it.
        const uint32_t bytes = size * 64 < 0x10000 ? size * 64 : 0x10000;
        sq_ = &Dma(bytes);
        context_ = &Dma(64);
        // One scratch slot per ring entry. The CQP is given scratch_.data(), so resizing the
        // vector while the CQP is in use would leave it with a dangling pointer.
        scratch_.assign(size, 0);
        toskiw_cqp_init_info info{};
        info.sq_pa = sq_->pa;
        info.host_ctx_pa = context_->pa;
        info.dev = dev_;
        info.sq = static_cast<uint64_t*>(sq_->va);
        info.host_ctx = static_cast<uint64_t*>(context_->va);
        info.scratch_array = scratch_.data();
        info.sq_size = size;
        info.struct_ver = 1;
        // This profile and the VF count below come back together in the third qword of the host
        // context, as 5 | 0x2A << 32.
        info.hmc_profile = 5;
        info.enabled_vf_count = 0x2A;
        return dev_->iw_cqp_ops->cqp_init(&cqp_, &info);
    }

    // A device with its CQP up (ring of `size`).
    void Up(uint32_t size) {
        // A failed ASSERT leaves only this helper, not the test that called it. The handle is kept
        // right after cqp_init, so Stop releases it even when cqp_create fails.
        ASSERT_EQ(InitDevice(), TOSKIW_OK);
        ASSERT_EQ(InitCqp(size), TOSKIW_OK);
        Keep(cqp_.handle);
        uint16_t major = 0, minor = 0;
        ASSERT_EQ(dev_->iw_cqp_ops->cqp_create(&cqp_, true, &major, &minor), TOSKIW_OK);
    }

    // A WQE of `opcode` with only its header, as the control builders write it.
    uint64_t* Wqe(uint8_t opcode, uint64_t scratch) {
        // Taking the entry can flip cqp_.polarity when the ring wraps, so the header must be built
        // after this call. A full ring gives null, which is passed on without a write. The engine
        // sees nothing until the test calls cqp_post_sq.
        uint64_t* wqe = dev_->iw_cqp_ops->cqp_get_next_send_wqe(&cqp_, scratch);
        if (wqe != nullptr) toskiw_write_qword(wqe, 24, uint64_t(opcode) << 32 | uint64_t(cqp_.polarity) << 63);
        return wqe;
    }

    // The control CQ, made through the engine with a CQ-create WQE of CQ id 0.
    void TakeCcq(uint32_t entries = 8) {
        // Allocates a ring of 32-byte entries and clears it, because Dma leaves 0xA5 in every byte
        // and polling judges from an entry's own contents whether it is valid.
        ring_ = &Dma(entries * 32);
        for (uint32_t i = 0; i < entries * 32; i += 8) SetQ(*ring_, i, 0);
        shadow_ = &Dma(64);
        toskiw_ccq_init_info info{};
        info.cq_pa = ring_->pa;
        info.shadow_area_pa = shadow_->pa;
        info.dev = dev_;
        info.cq_base = static_cast<uint64_t*>(ring_->va);
        info.shadow_area = static_cast<uint64_t*>(shadow_->va);
        info.num_elem = entries;
        ASSERT_EQ(dev_->iw_ccq_ops->ccq_init(&ccq_, &info), TOSKIW_OK);
        // Fills the create WQE by hand: entry count at byte 0, ring address at byte 32, shadow
        // address at byte 40. The header comes last since it carries the valid bit, and its zero
        // low bits are the CQ id. This uses up one ring entry.
        uint64_t* wqe = dev_->iw_cqp_ops->cqp_get_next_send_wqe(&cqp_, 0xCC);
        ASSERT_NE(wqe, nullptr);
        toskiw_write_qword(wqe, 0, entries);
        toskiw_write_qword(wqe, 32, ring_->pa);
        toskiw_write_qword(wqe, 40, shadow_->pa);
        toskiw_write_qword(wqe, 24, uint64_t(TOSKIW_CQP_OP_CREATE_CQ) << 32 | uint64_t(cqp_.polarity) << 63);
        dev_->iw_cqp_ops->cqp_post_sq(&cqp_);
        // Waits for the create and consumes its completion. Afterwards the CQP tail and the CQ
        // head both stand one further, which the index arithmetic of the tests below counts on.
        ASSERT_EQ(dev_->iw_ccq_ops->ccq_create_done(&ccq_), TOSKIW_OK);
    }

    // These four point at records inside the dma_ deque, where push_back leaves references intact,
    // so later Dma calls do not invalidate them.
    tosk_dma_mem* sq_ = nullptr;
    tosk_dma_mem* context_ = nullptr;
    tosk_dma_mem* ring_ = nullptr;
    tosk_dma_mem* shadow_ = nullptr;
    std::vector<uint64_t> scratch_;
    // Reused when a test initialises several CQPs in turn; CqpSizesArePowersOfTwoFromFourTo2048
    // resets it before each case so no field survives from the last one.
    toskiw_sc_cqp cqp_{};
    toskiw_sc_cq ccq_{};
};

// Callers reach every operation by its slot, so each table keeps its slot
// count and each operation its position, filled or not.
TEST(IwarpTables, OperationsKeepTheirSlots) {
    // Table members are function pointers, so a position times the pointer size is the byte
    // offset: slot 5 lies at byte 40 with 8-byte pointers.
    constexpr size_t kSlot = sizeof(void*);
    struct Case {
        const char* name;
        size_t offset;
        size_t slot;
    };
    // Slots count from zero. An operation inserted in the middle of a table shifts the later ones
    // and breaks their offsets here, while one added at the end changes the table's size in the
    // second list.
    const Case cases[] = {
        {"qp_ring_push_db", offsetof(toskiw_qp_uk_ops, qp_ring_push_db), 1},
        {"stag_local_invalidate", offsetof(toskiw_qp_uk_ops, stag_local_invalidate), 7},
        {"post_nop", offsetof(toskiw_qp_uk_ops, post_nop), 10},
        {"poll_completion", offsetof(toskiw_cq_uk_ops, poll_completion), 1},
        {"clean_cq", offsetof(toskiw_cq_uk_ops, clean_cq), 3},
        {"qp_uk_init", offsetof(toskiw_dev_uk_ops, qp_uk_init), 1},
        {"poll_for_cqp_op_done", offsetof(toskiw_cqp_ops, poll_for_cqp_op_done), 5},
        {"ccq_get_cqe_info", offsetof(toskiw_ccq_ops, ccq_get_cqe_info), 4},
        {"cceq_destroy_done", offsetof(toskiw_ceq_ops, cceq_destroy_done), 3},
        {"aeq_destroy_done", offsetof(toskiw_aeq_ops, aeq_destroy_done), 6},
        {"iwarp_qp_destroy", offsetof(toskiw_priv_qp_ops, iwarp_qp_destroy), 3},
        {"mr_fast_register", offsetof(toskiw_priv_qp_ops, mr_fast_register), 10},
        {"cq_modify", offsetof(toskiw_priv_cq_ops, cq_modify), 3},
        {"query_stag", offsetof(toskiw_mr_ops, query_stag), 4},
        {"cqp_nop", offsetof(toskiw_cqp_misc_ops, cqp_nop), 14},
        {"commit_fpm_values_done", offsetof(toskiw_cqp_misc_ops, commit_fpm_values_done), 15},
        {"manage_hmc_pm_func_table_done", offsetof(toskiw_cqp_misc_ops, manage_hmc_pm_func_table_done), 17},
        {"resume_qp", offsetof(toskiw_cqp_misc_ops, resume_qp), 19},
        {"pf_hmc_init_pble", offsetof(toskiw_hmc_ops, pf_hmc_init_pble), 4},
        {"delete_hmc_object", offsetof(toskiw_hmc_ops, delete_hmc_object), 11},
        {"refresh_all", offsetof(toskiw_pestat_ops, refresh_all), 4},
    };
    for (const Case& c : cases) EXPECT_EQ(c.offset, c.slot * kSlot) << c.name;
    // Reuses Case with other meanings: offset holds the size of the whole table and slot holds its
    // number of slots. For instance toskiw_cqp_ops has 6 slots, and its last operation was checked
    // at slot 5.
    const Case sizes[] = {
        {"qp", sizeof(toskiw_qp_uk_ops), 11},          {"cq", sizeof(toskiw_cq_uk_ops), 4},
        {"cqp", sizeof(toskiw_cqp_ops), 6},            {"ccq", sizeof(toskiw_ccq_ops), 6},
        {"ceq", sizeof(toskiw_ceq_ops), 7},            {"aeq", sizeof(toskiw_aeq_ops), 7},
        {"pd", sizeof(toskiw_pd_ops), 1},              {"priv_qp", sizeof(toskiw_priv_qp_ops), 11},
        {"priv_cq", sizeof(toskiw_priv_cq_ops), 4},    {"mr", sizeof(toskiw_mr_ops), 6},
        {"cqp_misc", sizeof(toskiw_cqp_misc_ops), 20}, {"hmc", sizeof(toskiw_hmc_ops), 14},
    };
    for (const Case& c : sizes) EXPECT_EQ(c.offset, c.slot * kSlot) << c.name;
    // The device carries the ten tables in a row, then the two channel hooks.
    EXPECT_EQ(offsetof(toskiw_sc_dev, iw_hmc_ops) - offsetof(toskiw_sc_dev, iw_cqp_ops), 9 * kSlot);
    // The table at slot 9 ends where slot 10 begins, so a distance of 11 leaves room for one
    // pointer between iw_hmc_ops and vchnl_if_send.
    EXPECT_EQ(offsetof(toskiw_sc_dev, vchnl_if_send) - offsetof(toskiw_sc_dev, iw_cqp_ops), 11 * kSlot);
    // The offsets prove only the layout. These lines check that the tables are also filled with
    // the expected functions.
    EXPECT_EQ(toskiw_iw_cqp_misc_ops.cqp_nop, toskiw_sc_cqp_nop);
    EXPECT_NE(toskiw_iw_cqp_misc_ops.commit_fpm_values_done, nullptr);
    EXPECT_EQ(toskiw_iw_pd_ops.iwarp_pd_init, iwarp_pd_init);
}

// The refused sizes run first: a null iw_cqp_ops shows that a failed initialisation installs no
// tables only as long as no earlier call on the same dev_ has succeeded.
TEST_F(IwarpControl, DeviceInitNeedsTheDoorbellEnabled) {
    for (uint32_t size : {0u, 3u}) {
        EXPECT_EQ(InitDevice(size), TOSKIW_ERR_DOORBELL_NOT_ENABLED) << size;
        EXPECT_EQ(dev_->iw_cqp_ops, nullptr);
    }
    // This line comes from size 3, since the logged register value 0x30 is 3 shifted left by four
    // bits.
    EXPECT_TRUE(Logged("toskiw_device_init: PE doorbell is not enabled in CSR val 0x30\n"));
    for (uint32_t size : {1u, 2u}) {
        // The second pass initialises a device that is already set up, so repeating the call must
        // work and give the same state.
        ASSERT_EQ(InitDevice(size), TOSKIW_OK) << size;
        EXPECT_EQ(dev_->hw->hw_addr, handle_->RegisterSet);
        EXPECT_EQ(dev_->hw->back, handle_);
        // Compared as byte pointers because the offset is in bytes. A PF's doorbell lies at
        // 0x3F0000, while the VF test below expects 0x10000.
        EXPECT_EQ(reinterpret_cast<volatile uint8_t*>(dev_->wqe_alloc_reg), handle_->RegisterSet + 0x3F0000);
        EXPECT_EQ(dev_->dev_uk.signature, uint32_t(TOSKIW_SIG_DEVICE));
        EXPECT_EQ(dev_->dev_uk.ops_uk.qp_uk_init, toskiw_qp_uk_init);
        EXPECT_EQ(dev_->dev_pestat.signature, uint32_t(TOSKIW_SIG_DEVICE));
        EXPECT_TRUE(toskiw_list_empty(&dev_->cqp_cmd_head));
        EXPECT_EQ(dev_->iw_cqp_ops, &toskiw_iw_cqp_ops);
        EXPECT_EQ(dev_->iw_hmc_ops, &toskiw_iw_hmc_ops);
        EXPECT_EQ(dev_->iw_vf_cqp_ops, &toskiw_iw_vf_cqp_ops);
        EXPECT_EQ(dev_->hmc_fn_id, 5);
        EXPECT_EQ(dev_->qs_handle, 0x1234);
    }
}

// A VF sends two requests during initialisation, version first and function second. When the first
// is refused the second is not sent, so one message is captured and hmc_fn_id keeps the 5 that
// InitDevice passed. The logged 0xfffffff9 is -7 as an unsigned 32-bit number.
TEST_F(IwarpControl, VfAsksTheChannelVersionAndItsFunction) {
    g_iwarp_sent.clear();
    g_iwarp_send_result = -7;
    EXPECT_EQ(InitDevice(0, 0, IwarpCaptureSend), -7);
    EXPECT_EQ(dev_->hmc_fn_id, 5);  // kept: the version request failed
    ASSERT_EQ(g_iwarp_sent.size(), 1u);
    EXPECT_TRUE(Logged("toskiw_vchnl_vf_get_ver Send message failed 0xfffffff9\n"));

    g_iwarp_sent.clear();
    g_iwarp_send_result = 0;
    // Doorbell size 0 is accepted here although a PF refuses it: the doorbell check does not stop
    // a VF.
    EXPECT_EQ(InitDevice(0, 0, IwarpCaptureSend), TOSKIW_OK);
    ASSERT_EQ(g_iwarp_sent.size(), 2u);
    // The request's position equals its opcode, 0 for the version and 1 for the function. Byte 0
    // holds the opcode and byte 4 the message length, 17.
    for (uint8_t opcode = 0; opcode < 2; ++opcode) {
        const std::vector<uint8_t>& message = g_iwarp_sent[opcode];
        ASSERT_EQ(message.size(), 17u);
        EXPECT_EQ(message[0], opcode);
        EXPECT_EQ(message[4], 17);
    }
    EXPECT_EQ(dev_->hmc_fn_id, 0);  // the answer, which no PF gave
    EXPECT_EQ(reinterpret_cast<volatile uint8_t*>(dev_->wqe_alloc_reg), handle_->RegisterSet + 0x10000);
    EXPECT_TRUE(Logged("toskiw_device_init: Get Channel version rc = 0x0, version is 0\n"));
    EXPECT_TRUE(Logged("toskiw_device_init Get HMC function rc = 0x0, hmc fcn is 0\n"));
}

// A message that comes in is handed to the device's receive hook: the PF's
// answers a VF's request, the VF's takes the answer to its waiting request.
TEST_F(IwarpControl, EachFunctionHearsTheChannelThroughItsOwnReceiveHook) {
    g_iwarp_sent.clear();
    g_iwarp_send_result = 0;
    ASSERT_EQ(InitDevice(1, 1, IwarpCaptureSend), TOSKIW_OK);
    ASSERT_EQ(dev_->vchnl_if_recv, toskiw_vchnl_recv_pf);
    // A version request (opcode 0, 17 bytes, id 0x0A0B0C0D) is answered at once.
    uint8_t request[17] = {0, 0, 0, 0, 17, 0, 0, 0, 0x0D, 0x0C, 0x0B, 0x0A};
    ASSERT_EQ(dev_->vchnl_if_recv(dev_, 0, request, sizeof(request)), TOSKIW_OK);
    ASSERT_EQ(g_iwarp_sent.size(), 1u);
    // The answer starts with the request's id in the same byte order, then has its own length, 20,
    // at byte 8. A zero status follows at byte 10, and the four bytes after the 16-byte header
    // carry the version.
    const std::vector<uint8_t> answer = {0x0D, 0x0C, 0x0B, 0x0A, 0, 0, 0, 0, 20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(g_iwarp_sent[0], answer);

    g_iwarp_sent.clear();
    ASSERT_EQ(InitDevice(0, 0, IwarpCaptureSend), TOSKIW_OK);
    ASSERT_EQ(dev_->vchnl_if_recv, toskiw_vchnl_recv_vf);
    // The HMC-function answer 0x1234 to a request the device waits on.
    auto hmc_answer = [](const std::vector<uint8_t>& asked) {
        // Builds 18 bytes: a 16-byte header and a two-byte function number, low byte first, so
        // 0x34 0x12 reads as 0x1234. The id is copied from bytes 8 to 11 of the request, because
        // the receiver matches an answer to its request by id.
        std::vector<uint8_t> bytes(18, 0);
        std::copy(asked.begin() + 8, asked.begin() + 12, bytes.begin());
        bytes[8] = 18;
        bytes[16] = 0x34;
        bytes[17] = 0x12;
        return bytes;
    };
    // Device initialisation has stopped waiting by the time its answer comes.
    ASSERT_EQ(g_iwarp_sent.size(), 2u);
    // An answer to a finished request is not an error. The hook returns OK, logs the line and
    // leaves hmc_fn_id alone.
    std::vector<uint8_t> late = hmc_answer(g_iwarp_sent[1]);
    ASSERT_EQ(dev_->vchnl_if_recv(dev_, 0, late.data(), static_cast<uint16_t>(late.size())), TOSKIW_OK);
    EXPECT_TRUE(Logged("toskiw_vchnl_recv_vf: answer to no waiting request\n"));
    EXPECT_EQ(dev_->hmc_fn_id, 0);
    // The request returns before its answer exists and fills this variable when the answer is
    // received, so the variable must stay alive until then. Its start value differs from 0x1234,
    // which makes the write visible.
    uint16_t function = 0xA5C3;
    ASSERT_EQ(toskiw_vchnl_vf_get_hmc_fcn(dev_, &function), TOSKIW_OK);
    ASSERT_EQ(g_iwarp_sent.size(), 3u);
    std::vector<uint8_t> taken = hmc_answer(g_iwarp_sent[2]);
    ASSERT_EQ(dev_->vchnl_if_recv(dev_, 0, taken.data(), static_cast<uint16_t>(taken.size())), TOSKIW_OK);
    EXPECT_EQ(function, 0x1234u);
}

// A transport that carries the PF's answer back before its send returns:
// the answer's status (here the PF's CQP error, -29) is what the request
// reports, for the requests that carry data back and for those that do not.
int32_t IwarpAnswerAtOnce(toskiw_sc_dev* dev, uint32_t, uint8_t* message, uint16_t) {
    const uint8_t opcode = message[0];
    // Opcode 1 gets two data bytes after the 16-byte header, the others get the header alone.
    // Bytes 10 and 11 then hold 0xFFE3, which is -29 as a signed 16-bit number.
    std::vector<uint8_t> answer(opcode == 1 ? 18 : 16, 0);
    std::copy(message + 8, message + 12, answer.begin());  // the request's id
    answer[8] = static_cast<uint8_t>(answer.size());
    answer[10] = 0xE3;  // status -29
    answer[11] = 0xFF;
    if (opcode == 1) {
        answer[16] = 0x5C;
        answer[17] = 0x7A;
    }
    // Calls the receive hook from inside the send, so the request must already be registered as
    // waiting when it sends. Otherwise the answer would find no request to complete.
    return dev->vchnl_if_recv(dev, 0, answer.data(), static_cast<uint16_t>(answer.size()));
}

TEST_F(IwarpControl, AnAnswerThatComesDuringTheSendIsTheRequestsResult) {
    ASSERT_EQ(InitDevice(0, 0, IwarpCaptureSend), TOSKIW_OK);
    // Swapped in only after initialisation, because InitDevice sends requests of its own and those
    // would be answered with -29 as well.
    dev_->vchnl_if_send = IwarpAnswerAtOnce;
    uint16_t function = 0;
    EXPECT_EQ(toskiw_vchnl_vf_get_hmc_fcn(dev_, &function), -29);
    // The data is delivered even though the status is an error: bytes 0x5C 0x7A become 0x7A5C.
    EXPECT_EQ(function, 0x7A5Cu);
    EXPECT_EQ(toskiw_vchnl_vf_add_hmc_objs(dev_, 3, 0x10, 4), -29);
    EXPECT_EQ(toskiw_vchnl_vf_del_hmc_obj(dev_, 3, 0x10, 4), -29);
}

// A refused send: the requests with a send step of their own name it in a
// first line, then every request names itself.
TEST_F(IwarpControl, ARefusedSendIsLoggedUnderItsSendStepAndItsRequest) {
    ASSERT_EQ(InitDevice(0, 0, IwarpCaptureSend), TOSKIW_OK);
    g_iwarp_send_result = -7;
    // Marks the end of the log so far, so the lines written by InitDevice stay out of the
    // comparison.
    const size_t before = Log().size();
    uint16_t function = 0;
    std::vector<uint8_t> stats(280);
    EXPECT_EQ(toskiw_vchnl_vf_get_hmc_fcn(dev_, &function), -7);
    EXPECT_EQ(toskiw_vchnl_vf_add_hmc_objs(dev_, 3, 0x10, 4), -7);
    EXPECT_EQ(toskiw_vchnl_vf_get_pe_stats(dev_, stats.data()), -7);
    EXPECT_EQ(toskiw_vchnl_vf_del_hmc_obj(dev_, 3, 0x10, 4), -7);
    g_iwarp_send_result = 0;
    // The lines without their category and process prefix.
    const std::string log = Log();
    std::string lines;
    // Cuts each line after its first ": " and keeps the rest with its newline. Only the prefix
    // goes, so a later ": " inside the message survives. The loop relies on every line having such
    // a prefix and ending in a newline.
    for (size_t at = before; at < log.size();) {
        const size_t end = log.find('\n', at);
        const size_t text = log.find(": ", at) + 2;
        lines += log.substr(text, end + 1 - text);
        at = end + 1;
    }
    // Four requests give seven lines: the first three log a send step and themselves, the delete
    // request logs only itself.
    EXPECT_EQ(lines,
              "vchnl_vf_send_get_hmc_fcn_req: vchnl_send_get_hmc_fcn_req: virt channel send failed 0xfffffff9\n"
              "toskiw_vchnl_vf_get_hmc_fcn Send message failed 0xfffffff9\n"
              "vchnl_vf_send_add_hmc_objs_req: vchnl_vf_send_add_hmc_objs_req: virt channel send failed 0xfffffff9\n"
              "toskiw_vchnl_vf_add_hmc_objs Send message failed 0xfffffff9\n"
              "vchnl_vf_send_get_pe_stats_req: vchnl_vf_send_get_pe_stats_req: virt channel send failed 0xfffffff9\n"
              "toskiw_vchnl_vf_get_pe_stats Send message failed 0xfffffff9\n"
              "toskiw_vchnl_vf_del_hmc_obj Send message failed 0xfffffff9\n");
}

TEST_F(IwarpControl, CqpSizesArePowersOfTwoFromFourTo2048) {
    ASSERT_EQ(InitDevice(), TOSKIW_OK);
    struct Case {
        uint32_t size;
        int32_t result;
        uint32_t hw_size;
    };
    // The hardware size is the base-2 logarithm of the ring size minus one: 4 gives 1 and 2048
    // gives 10. Sizes below 4, above 2048 or between powers of two return -16.
    for (const Case& c : {Case{2, -16, 0}, Case{3, -16, 0}, Case{6, -16, 0}, Case{4096, -16, 0}, Case{4, 0, 1},
                          Case{2048, 0, 10}}) {
        cqp_ = {};
        EXPECT_EQ(InitCqp(c.size), c.result) << c.size;
        if (c.result != 0) continue;
        Keep(cqp_.handle);
        EXPECT_EQ(cqp_.hw_sq_size, c.hw_size);
        EXPECT_EQ(cqp_.sq_ring.size, c.size);
        // Polarity starts at 0 and flips when entry 0 is taken, so WQEs of the first pass carry
        // valid bit 1.
        EXPECT_EQ(cqp_.polarity, 0);
        EXPECT_EQ(dev_->cqp, &cqp_);
    }
}

TEST_F(IwarpControl, CreationHandsTheEngineItsHostContext) {
    Up(8);
    EXPECT_TRUE(Device().pe.up);
    EXPECT_EQ(VekReadMacRegister32Value(handle_, 0x8100), 1u);
    // The 2 at bit 8 is the hardware size for a ring of 8, by the rule that the size test checks.
    EXPECT_EQ(Q(*context_, 0), uint64_t(1) << 1 | uint64_t(2) << 8 | uint64_t(1) << 24);
    EXPECT_EQ(Q(*context_, 8), sq_->pa);
    EXPECT_EQ(Q(*context_, 16), 5u | uint64_t(0x2A) << 32);
    EXPECT_EQ(Q(*context_, 24), cqp_.handle);
    // Dma filled the context with 0xA5, so zeros here prove that the unused qwords were written
    // too.
    for (uint32_t byte = 32; byte < 64; byte += 8) EXPECT_EQ(Q(*context_, byte), 0u) << byte;
    // The high half of the address goes first.
    std::vector<uint32_t> order;
    // Collects every write to the two address registers in order. Comparing the whole list also
    // catches a repeated write.
    for (const auto& [offset, value] : Device().writes) {
        if (offset == 0x8180 || offset == 0x8200) order.push_back(offset);
    }
    EXPECT_EQ(order, (std::vector<uint32_t>{0x8200, 0x8180}));
    // Without a control CQ there is nothing to poll, so SD updates start out with the hook that
    // waits on the tail register.
    EXPECT_EQ(cqp_.process_cqp_sds, toskiw_update_sds_noccq);
    EXPECT_NE(cqp_.sdbuf.va, nullptr);

    // TakeCcq uses entry 0 and the NOP entry 1. After the poll the ring tail, the CQ head and the
    // shadow area all read 2. The log line was written at the NOP's post, with head 2, tail 1 and
    // size 8.
    TakeCcq();
    ASSERT_NE(Wqe(TOSKIW_CQP_OP_NOP, 0x5EED5EED), nullptr);
    dev_->iw_cqp_ops->cqp_post_sq(&cqp_);
    toskiw_ccq_cqe_info info{};
    ASSERT_EQ(dev_->iw_cqp_ops->poll_for_cqp_op_done(&cqp_, TOSKIW_CQP_OP_NOP, &info), TOSKIW_OK);
    EXPECT_EQ(info.scratch, 0x5EED5EEDu);
    EXPECT_EQ(info.op_code, TOSKIW_CQP_OP_NOP);
    EXPECT_EQ(info.cqp, &cqp_);
    EXPECT_EQ(info.error, 0);
    EXPECT_EQ(cqp_.sq_ring.tail, 2u);
    EXPECT_EQ(ccq_.cq_uk.cq_ring.head, 2u);
    EXPECT_EQ(Q(*shadow_, 0), 2u);
    EXPECT_TRUE(Logged("toskiw_sc_cqp_post_sq: HEAD_TAIL[0002,0001,0008]\n"));
}

// With size 4, TakeCcq leaves head and tail at 1. Three NOPs fill entries 1, 2 and 3 and bring the
// head to 0. A fourth would move the head to 1, where it would meet the tail and look like an
// empty ring, so it is refused.
TEST_F(IwarpControl, RingHoldsOneLessThanItsSizeAndFlipsValidAfterTheWrap) {
    Up(4);
    TakeCcq();  // index 0
    ASSERT_NE(Wqe(TOSKIW_CQP_OP_NOP, 1), nullptr);
    ASSERT_NE(Wqe(TOSKIW_CQP_OP_NOP, 2), nullptr);
    ASSERT_NE(Wqe(TOSKIW_CQP_OP_NOP, 3), nullptr);
    EXPECT_EQ(Wqe(TOSKIW_CQP_OP_NOP, 4), nullptr);
    EXPECT_TRUE(Logged("toskiw_sc_cqp_get_next_send_wqe: ring is full head 0 tail 1 size 4\n"));
    // One post hands over all three waiting WQEs; their scratch values then come back in the order
    // they were written.
    dev_->iw_cqp_ops->cqp_post_sq(&cqp_);
    for (uint64_t scratch = 1; scratch <= 3; ++scratch) {
        toskiw_ccq_cqe_info info{};
        ASSERT_EQ(dev_->iw_cqp_ops->poll_for_cqp_op_done(&cqp_, TOSKIW_CQP_OP_NOP, &info), TOSKIW_OK);
        EXPECT_EQ(info.scratch, scratch);
    }
    for (uint32_t index = 0; index < 4; ++index) EXPECT_EQ(Q(*sq_, index * 64 + 24) >> 63, 1u) << index;
    // The second pass writes valid bit 0, and the engine takes it.
    ASSERT_NE(Wqe(TOSKIW_CQP_OP_NOP, 5), nullptr);
    EXPECT_EQ(cqp_.polarity, 0);
    // Entry 0 is used for the second time, so its header is the opcode alone with bit 63 clear.
    EXPECT_EQ(Q(*sq_, 24), uint64_t(TOSKIW_CQP_OP_NOP) << 32);
    dev_->iw_cqp_ops->cqp_post_sq(&cqp_);
    toskiw_ccq_cqe_info info{};
    ASSERT_EQ(dev_->iw_cqp_ops->poll_for_cqp_op_done(&cqp_, TOSKIW_CQP_OP_NOP, &info), TOSKIW_OK);
    EXPECT_EQ(info.scratch, 5u);
    EXPECT_EQ(Device().pe.executed.back().index, 0u);
}

TEST_F(IwarpControl, EngineErrorsAndStrayCompletions) {
    Up(8);
    TakeCcq();
    // A completion of another opcode is passed over at once.
    ASSERT_NE(Wqe(TOSKIW_CQP_OP_NOP, 0x11), nullptr);
    ASSERT_NE(Wqe(TOSKIW_CQP_OP_UPDATE_PE_SDS, 0x22), nullptr);
    dev_->iw_cqp_ops->cqp_post_sq(&cqp_);
    toskiw_ccq_cqe_info info{};
    ASSERT_EQ(dev_->iw_cqp_ops->poll_for_cqp_op_done(&cqp_, TOSKIW_CQP_OP_UPDATE_PE_SDS, &info), TOSKIW_OK);
    EXPECT_EQ(info.scratch, 0x22u);
    EXPECT_TRUE(Logged("toskiw_sc_poll_for_cqp_op_done: opcode mismatch for my op code 0x1f, returned opcode 24\n"));

    // An opcode the engine refuses ends the wait with its codes.
    Device().pe.failing_opcodes[TOSKIW_CQP_OP_NOP] = {0x8005, 0x0042};
    ASSERT_NE(Wqe(TOSKIW_CQP_OP_NOP, 0x33), nullptr);
    dev_->iw_cqp_ops->cqp_post_sq(&cqp_);
    // Cleared so that the error codes and the scratch value checked next can only come from this
    // poll.
    info = {};
    EXPECT_EQ(dev_->iw_cqp_ops->poll_for_cqp_op_done(&cqp_, TOSKIW_CQP_OP_NOP, &info), TOSKIW_ERR_CQP_COMPL_ERROR);
    EXPECT_EQ(info.error, 1);
    EXPECT_EQ(info.maj_err_code, 0x8005);
    EXPECT_EQ(info.min_err_code, 0x0042);
    EXPECT_EQ(info.scratch, 0x33u);
    EXPECT_EQ(toskiw_cqp_wait_tail(&cqp_, 0, 10), TOSKIW_ERR_CQP_COMPL_ERROR);  // the tail register's error bit
    // The error bit is still set, yet a last argument of 0 ends in a timeout before the bit is
    // looked at.
    EXPECT_EQ(toskiw_cqp_wait_tail(&cqp_, 0, 0), TOSKIW_ERR_TIMEOUT);
    // Nothing more comes: the wait runs out on the virtual clock.
    const uint32_t tail = cqp_.sq_ring.tail;
    // The record pointer may be null when the caller wants only the status. A wait that times out
    // leaves the ring tail where it was.
    EXPECT_EQ(dev_->iw_cqp_ops->poll_for_cqp_op_done(&cqp_, TOSKIW_CQP_OP_NOP, nullptr), TOSKIW_ERR_TIMEOUT);
    EXPECT_EQ(cqp_.sq_ring.tail, tail);
}

TEST_F(IwarpControl, EntriesNamingNoCqpOrNotYetValidStay) {
    Up(8);
    TakeCcq();
    const uint32_t head = ccq_.cq_uk.cq_ring.head;
    // Makes the engine put this number into its completions in place of the CQP's handle. The
    // entry is then refused without moving the head, so the same entry can be read again once it
    // is corrected.
    Device().pe.ccq_cqp_value = 0x00770003u;
    ASSERT_NE(Wqe(TOSKIW_CQP_OP_NOP, 0x44), nullptr);
    dev_->iw_cqp_ops->cqp_post_sq(&cqp_);
    toskiw_ccq_cqe_info info{};
    EXPECT_EQ(dev_->iw_ccq_ops->ccq_get_cqe_info(&ccq_, &info), TOSKIW_ERR_BAD_PTR);
    EXPECT_EQ(ccq_.cq_uk.cq_ring.head, head);
    // Named right, the same entry is read.
    SetQ(*ring_, head * 32 + 8, cqp_.handle);
    ASSERT_EQ(dev_->iw_ccq_ops->ccq_get_cqe_info(&ccq_, &info), TOSKIW_OK);
    EXPECT_EQ(info.scratch, 0x44u);

    Device().pe.ccq_cqp_value.reset();
    Device().pe.ccq_wrong_valid = true;
    ASSERT_NE(Wqe(TOSKIW_CQP_OP_NOP, 0x55), nullptr);
    dev_->iw_cqp_ops->cqp_post_sq(&cqp_);
    EXPECT_EQ(dev_->iw_ccq_ops->ccq_get_cqe_info(&ccq_, &info), TOSKIW_ERR_QUEUE_EMPTY);
    // The head moved once, for the corrected entry. The entry with the unexpected valid bit counts
    // as not there yet.
    EXPECT_EQ(ccq_.cq_uk.cq_ring.head, head + 1);
}

TEST_F(IwarpControl, StatusThatNeverComesReportsTheEngineCodes) {
    // Does the steps of Up by hand, because Up asserts that creation succeeds and here it must
    // time out.
    ASSERT_EQ(InitDevice(), TOSKIW_OK);
    ASSERT_EQ(InitCqp(4), TOSKIW_OK);
    Keep(cqp_.handle);
    Device().pe.never_up = true;
    Device().pe.error_codes = 0x0123ABCD;
    uint16_t major = 0, minor = 0;
    EXPECT_EQ(dev_->iw_cqp_ops->cqp_create(&cqp_, false, &major, &minor), TOSKIW_ERR_TIMEOUT);
    // The engine's 32-bit error value is split: the upper half is the major code, the lower half
    // the minor. The failed creation also leaves no SD buffer behind.
    EXPECT_EQ(major, 0x0123);
    EXPECT_EQ(minor, 0xABCD);
    EXPECT_EQ(cqp_.sdbuf.va, nullptr);
}

TEST_F(IwarpControl, SdUpdatesGoThroughTheHookOfTheMoment) {
    Up(8);
    // The recorded data 0x112345803 joins the address 0x12345000, the next argument 0x1 as upper
    // 32 bits, and low control bits. The index 7 ends up in the low bits of the command. Tail 1
    // below shows that the call itself waited for the WQE and retired it.
    ASSERT_EQ(toskiw_hmc_sd_single(dev_, 3, 0x12345000, 0x1, 7, 0, true), TOSKIW_OK);
    ASSERT_EQ(Device().pe.sd_updates.size(), 1u);
    EXPECT_EQ(Device().pe.sd_updates[0].first, 0x80008007u);
    EXPECT_EQ(Device().pe.sd_updates[0].second, 0x112345803ull);
    EXPECT_EQ(Q(*sq_, 16) & 0x3F, 3u);
    EXPECT_EQ(cqp_.sq_ring.tail, 1u);

    // While the control CQ exists the hook does nothing.
    cqp_.process_cqp_sds = toskiw_cqp_sds_cmd;
    // The call reports success, yet no second update reaches the engine.
    ASSERT_EQ(toskiw_hmc_sd_single(dev_, 3, 0, 0, 9, 1, false), TOSKIW_OK);
    EXPECT_EQ(Device().pe.sd_updates.size(), 1u);

    // Once the event queue goes, the hook is the tail-waiting one again.
    TakeCcq();
    toskiw_sc_ceq ceq{};
    ceq.dev = dev_;
    ASSERT_NE(Wqe(TOSKIW_CQP_OP_DESTROY_CEQ, 0x66), nullptr);
    dev_->iw_cqp_ops->cqp_post_sq(&cqp_);
    // The hook is switched back even though the destroy completes with an error, so later SD
    // updates do not depend on a working event queue.
    EXPECT_EQ(dev_->iw_ceq_ops->cceq_destroy_done(&ceq), TOSKIW_ERR_CQP_COMPL_ERROR);  // not run by this engine
    EXPECT_EQ(cqp_.process_cqp_sds, toskiw_update_sds_noccq);
}

TEST_F(IwarpControl, DestroyReturnsTheEngineToIdle) {
    Up(8);
    // Saved first, so the lookup at the end asks for the value that was in use while the CQP
    // existed.
    const uint32_t handle = cqp_.handle;
    EXPECT_EQ(dev_->iw_cqp_ops->cqp_destroy(&cqp_), TOSKIW_OK);
    EXPECT_FALSE(Device().pe.up);
    EXPECT_EQ(VekReadMacRegister32Value(handle_, 0x8100), 0u);
    EXPECT_EQ(VekReadMacRegister32Value(handle_, 0x8180), 0u);
    EXPECT_EQ(VekReadMacRegister32Value(handle_, 0x8200), 0u);
    EXPECT_EQ(cqp_.sdbuf.va, nullptr);
    // Destruction releases the handle itself, so it no longer leads to a CQP record.
    EXPECT_EQ(toskiw_handle_lookup(handle, TOSKIW_SIG_CQP), nullptr);
}

}  // namespace iwarp_control_cases
