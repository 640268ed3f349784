// Virtual functions opened through a 40-gigabit PF on a simulated machine:
// the VF's admin queues in the PF's VF register sets, the VEB shared by a
// PF's VFs, the queue window and its VSIs, set-up failures that leave
// nothing behind, and a frame through a VF queue in MAC loopback.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "../tosk_open/open_fixture.h"
#include "devices/fortygigabit/flash_image.h"
#include "sim_kwmodule.h"
#include "sim_physical.h"
#include "shared/tosk_prototype.h"
#include "tosk_vf.h"
#include "vek_private.h"

namespace test_tosk_vf_cases {

using namespace tosk_open_test;

constexpr uint32_t kStartFlags = 0x80000000u | 0x01000000u | 0x70000000u;
constexpr VEK_STATUS kVfResourceFailed = 0xC86A8001u;
constexpr VEK_STATUS kAqSetupRefused = 0xC86A0A00u;
constexpr uint16_t kAddVsi = 0x0210;
constexpr uint16_t kAddVeb = 0x0230;

class VfTest : public OpenTest {
protected:
    // A started first-MAC port with sixteen queues and its firmware's flash.
    void StartedPort() {
        FirmwarePort();
        ASSERT_EQ(Open(kStartFlags), VEK_SUCCESS) << Log();
        ASSERT_EQ(Block()->tx_queue_count, 16u);
        ASSERT_EQ(VekStartAdapter(handle_), VEK_SUCCESS) << Log();
        VekSetDebugPrintMask(VEK_DEBUG_INITIALIZATION);
    }
    void TearDown() override {
        for (VEK_VF_HANDLE* vf : vfs_) {
            if (vf != nullptr) (void)VekVfReleaseAdapter(vf);
        }
        vfs_.clear();
        OpenTest::TearDown();
    }
    VEK_STATUS OpenVf(uint32_t number, VEK_VF_HANDLE** vf, uint32_t start_queues = 1) {
        const VEK_STATUS status = VekVfInitializeAdapter(handle_, number, vf, start_queues);
        if (*vf != nullptr) vfs_.push_back(*vf);
        return status;
    }
    void Release(VEK_VF_HANDLE* vf) {
        for (VEK_VF_HANDLE*& held : vfs_) {
            if (held == vf) held = nullptr;
        }
        ASSERT_EQ(VekVfReleaseAdapter(vf), VEK_SUCCESS) << Log();
    }
    static VEK_TOSK_VF_INTERFACE& Vf(VEK_VF_HANDLE* vf) { return *reinterpret_cast<VEK_TOSK_VF_RECORD*>(vf)->vf; }
    sim::adminq::QueuePair& VfSet(uint32_t number) { return Device().vf_queue(number); }
    void FailDma(uint32_t nth) {
        (*machine_)->module->failing_device_dma = (*machine_)->module->device_dma_requests + nth;
    }
    // The VSIs the firmware holds for VF `number`, with the queue each one's filter steers to.
    std::vector<uint16_t> VsiQueues(uint8_t number) {
        std::vector<uint16_t> queues;
        for (const auto& [seid, vsi] : Device().vf_vsis) {
            if (vsi.vf_number != number) continue;
            queues.push_back(vsi.filters.size() == 1 ? vsi.filters[0].queue : 0xFFFF);
        }
        return queues;
    }
    // Device DMA buffers the machine holds for the library.
    size_t DmaBuffers() { return (*machine_)->physical->Buffers().size(); }
    bool TxEnabled(uint32_t queue) { return VekIsQueueEnabled(handle_, queue, TRUE) != FALSE; }
    bool RxEnabled(uint32_t queue) { return VekIsQueueEnabled(handle_, queue, FALSE) != FALSE; }

    std::vector<VEK_VF_HANDLE*> vfs_;
};

// Opening VF 5 sets up its admin queues (100 entries each) in its own
// registers of the PF; the first VF adds the VEB, and the VF's first queue
// (window 6) gets a VSI under it with one filter and both enables.
TEST_F(VfTest, AVfOpensWithItsAdminQueuesVsiAndFirstQueue) {
    StartedPort();
    const size_t buffers = DmaBuffers();
    VEK_VF_HANDLE* vf = nullptr;
    ASSERT_EQ(OpenVf(5, &vf), VEK_SUCCESS) << Log();
    ASSERT_NE(vf, nullptr);
    EXPECT_EQ(vf->Parent, handle_);
    const tosk_hw& hw = Vf(vf).hw;
    EXPECT_EQ(hw.device_id, 0x154C);
    EXPECT_EQ(hw.mac_type, 2u);
    EXPECT_EQ(hw.vendor_id, Block()->hw.vendor_id);
    EXPECT_EQ(hw.adapter_stopped, 1);
    for (auto* ring : {&VfSet(5).send, &VfSet(5).receive}) {
        EXPECT_TRUE(ring->Enabled());
        EXPECT_EQ(ring->Entries(), 100u);
        EXPECT_NE(ring->Base(), 0u);
    }
    EXPECT_EQ(Device().Read(0x82C00 + 4 * 5), 99u) << "the receive slots belong to the firmware";
    EXPECT_FALSE(VfSet(4).send.Enabled());
    EXPECT_EQ(hw.aq.asq.len, 0x81800u + 20);

    ASSERT_TRUE(Device().veb.has_value());
    EXPECT_EQ(Device().veb->uplink, 16);
    EXPECT_EQ(Device().veb->downlink, 512);
    EXPECT_EQ(Block()->vf_veb_seid, Device().veb->seid);
    ASSERT_EQ(Device().vf_vsis.size(), 1u);
    const auto& vsi = Device().vf_vsis.begin()->second;
    EXPECT_EQ(vsi.uplink, Device().veb->seid);
    EXPECT_EQ(vsi.vf_number, 5);
    EXPECT_EQ(vsi.connection_type, 1);
    ASSERT_EQ(vsi.filters.size(), 1u);
    EXPECT_EQ(vsi.filters[0].queue, 6);
    EXPECT_EQ(vsi.filters[0].flags, 0x0005);
    EXPECT_TRUE(TxEnabled(6));
    EXPECT_TRUE(RxEnabled(6));
    uint32_t queue = 0;
    EXPECT_EQ(VekVfGetCurrentTxQueue(vf, &queue), VEK_SUCCESS);
    EXPECT_EQ(queue, 6u);

    // The release takes the queue, its VSI and the admin queues away.
    Release(vf);
    EXPECT_TRUE(Device().vf_vsis.empty());
    EXPECT_FALSE(TxEnabled(6));
    EXPECT_FALSE(RxEnabled(6));
    EXPECT_FALSE(VfSet(5).send.Enabled());
    EXPECT_FALSE(VfSet(5).receive.Enabled());
    EXPECT_EQ(DmaBuffers(), buffers);
}

// VF 2 asking for four queues gets 9 to 12, each with a VSI of its own
// whose filter steers to it; freeing gives every one of them back.
TEST_F(VfTest, VfTwoWithFourQueuesGetsTheWindowNineToTwelve) {
    StartedPort();
    VEK_VF_HANDLE* vf = nullptr;
    ASSERT_EQ(OpenVf(2, &vf), VEK_SUCCESS) << Log();
    ASSERT_EQ(VekVfFreeTransmitResources(vf), VEK_SUCCESS) << Log();
    ASSERT_EQ(VekVfFreeReceiveResources(vf), VEK_SUCCESS) << Log();
    EXPECT_TRUE(Device().vf_vsis.empty());
    ASSERT_EQ(VekVfAllocateTransmitResources(vf, 4, 0), VEK_SUCCESS) << Log();
    ASSERT_EQ(VekVfAllocateReceiveResources(vf, 4, 0), VEK_SUCCESS) << Log();
    EXPECT_EQ(Vf(vf).first_queue, 9u);
    EXPECT_EQ(Vf(vf).queue_count, 4u);
    EXPECT_EQ(VsiQueues(2), (std::vector<uint16_t>{9, 10, 11, 12}));
    for (uint32_t q = 0; q < 16; ++q) {
        const bool inside = q >= 9 && q <= 12;
        EXPECT_EQ(TxEnabled(q), inside || q == 0) << q;
        EXPECT_EQ(RxEnabled(q), inside || q == 0) << q;
    }
    uint32_t queue = 0;
    ASSERT_EQ(VekVfGetCurrentRxQueue(vf, &queue), VEK_SUCCESS);
    EXPECT_EQ(queue, 9u);
    Release(vf);
    EXPECT_TRUE(Device().vf_vsis.empty()) << "a queue's VSI was left with the firmware";
    for (uint32_t q = 9; q <= 12; ++q) EXPECT_FALSE(TxEnabled(q)) << q;
}

// A window that would reach the PF's sixteen queues is refused before any
// queue is touched: no VSI, no filter, no enable.
TEST_F(VfTest, AWindowReachingThePfQueueCountIsRefusedUntouched) {
    StartedPort();
    VEK_VF_HANDLE* vf = nullptr;
    ASSERT_EQ(OpenVf(2, &vf), VEK_SUCCESS) << Log();
    for (const bool transmit : {true, false}) {
        SCOPED_TRACE(transmit ? "transmit" : "receive");
        const size_t commands = Pf().received.size();
        const size_t writes = Device().writes.size();
        const VEK_STATUS status =
            transmit ? VekVfAllocateTransmitResources(vf, 5, 0) : VekVfAllocateReceiveResources(vf, 5, 0);
        EXPECT_EQ(status, kVfResourceFailed);  // 11 + 5 reaches 16
        EXPECT_TRUE(Logged(transmit ? "_VekToskVfAllocateTransmitResources: invalid number of LQPs to allocate\n"
                                    : "_VekToskVfAllocateReceiveResources: invalid number of LQPs to allocate\n"))
            << Log();
        EXPECT_EQ(Pf().received.size(), commands);
        for (size_t i = writes; i < Device().writes.size(); ++i) {
            const uint32_t at = Device().writes[i].first;
            EXPECT_FALSE(at >= 0x100000 && at < 0x130000) << std::hex << at;
        }
    }
    // One queue fewer fits.
    EXPECT_EQ(VekVfAllocateTransmitResources(vf, 4, 0), VEK_SUCCESS) << Log();
}

// A second set-up with the same entries is refused; other entries rebuild the rings.
TEST_F(VfTest, SettingUpTheAdminQueuesAgain) {
    StartedPort();
    VEK_VF_HANDLE* vf = nullptr;
    ASSERT_EQ(OpenVf(1, &vf), VEK_SUCCESS) << Log();
    const size_t writes = Device().writes.size();
    EXPECT_EQ(VekVfInitializeAdminQ(vf, 100), kAqSetupRefused);
    EXPECT_EQ(Device().writes.size(), writes);
    EXPECT_EQ(VfSet(1).send.Entries(), 100u);
    ASSERT_EQ(VekVfInitializeAdminQ(vf, 32), VEK_SUCCESS) << Log();
    EXPECT_TRUE(VfSet(1).send.Enabled());
    EXPECT_EQ(VfSet(1).send.Entries(), 32u);
    EXPECT_EQ(VfSet(1).receive.Entries(), 32u);
    EXPECT_EQ(VfSet(1).receive.tail, 31u);
    EXPECT_EQ(VfSet(1).send.Base(), Vf(vf).hw.aq.asq.desc_buf.pa);
    EXPECT_EQ(VekVfInitializeAdminQ(vf, 32), kAqSetupRefused);
    EXPECT_EQ(VekVfShutdownAdminQ(vf), VEK_SUCCESS);
    EXPECT_FALSE(VfSet(1).send.Enabled());
    EXPECT_FALSE(VfSet(1).receive.Enabled());
    EXPECT_EQ(VekVfInitializeAdminQ(vf, 0), kAqSetupRefused);
}

// The first VF of a PF adds the VEB; later ones, and one opened after all
// were released, hang their VSIs on the same VEB.
TEST_F(VfTest, TheVebIsCreatedOncePerPf) {
    StartedPort();
    VEK_VF_HANDLE* first = nullptr;
    VEK_VF_HANDLE* second = nullptr;
    ASSERT_EQ(OpenVf(0, &first), VEK_SUCCESS) << Log();
    ASSERT_EQ(OpenVf(3, &second), VEK_SUCCESS) << Log();
    EXPECT_EQ(Received(Pf(), kAddVeb), 1u);
    ASSERT_TRUE(Device().veb.has_value());
    ASSERT_EQ(Device().vf_vsis.size(), 2u);
    for (const auto& [seid, vsi] : Device().vf_vsis) EXPECT_EQ(vsi.uplink, Device().veb->seid);
    Release(first);
    Release(second);
    VEK_VF_HANDLE* third = nullptr;
    ASSERT_EQ(OpenVf(1, &third), VEK_SUCCESS) << Log();
    EXPECT_EQ(Received(Pf(), kAddVeb), 1u);
    EXPECT_EQ(Device().vf_vsis.begin()->second.uplink, Device().veb->seid);
}

// A VEB the firmware refuses fails the opening; nothing of the VF stays.
TEST_F(VfTest, ARefusedVebFailsTheOpening) {
    StartedPort();
    sim::adminq::Fault fault;
    fault.opcode = kAddVeb;
    fault.retval = 1;
    Device().faults.push_back(fault);
    VEK_VF_HANDLE* vf = nullptr;
    EXPECT_EQ(OpenVf(0, &vf), kVfResourceFailed);
    EXPECT_EQ(vf, nullptr);
    EXPECT_TRUE(Logged("_VekTosk_VfInitializeAdapter: VEB enablement failed\n")) << Log();
    EXPECT_FALSE(VfSet(0).send.Enabled());
    EXPECT_EQ(Received(Pf(), kAddVsi), 0u);
    ASSERT_EQ(OpenVf(0, &vf), VEK_SUCCESS) << Log();
}

// A DMA allocation failing anywhere in the admin-queue set-up, or a ring
// register that does not take its address, fails the set-up: the rings are
// given back and not marked set up, so the next set-up with the same
// entries runs (and is not refused as a repeat). Through the opening, the
// VF is not opened and adds nothing to the switch.
TEST_F(VfTest, AFailedAdminQueueSetUpLeavesNoQueueInitialised) {
    StartedPort();
    struct Case {
        const char* what;
        uint32_t nth_dma;    // 0: none
        uint32_t stuck_low;  // a ring base-low register that reads 0; 0: none
    };
    // 16 entries: the send ring, its 16 buffers, the receive ring, its buffers.
    const Case cases[] = {
        {"send ring", 1, 0},
        {"send buffer", 6, 0},
        {"receive ring", 18, 0},
        {"receive buffer", 25, 0},
        {"send base register", 0, 0x80800 + 4 * 3},
        {"receive base register", 0, 0x80C00 + 4 * 3},
    };
    VEK_VF_HANDLE* vf = nullptr;
    ASSERT_EQ(OpenVf(3, &vf, 0), VEK_SUCCESS) << Log();
    EXPECT_FALSE(VfSet(3).send.Enabled()) << "no admin queues without the start flag";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.nth_dma != 0) FailDma(c.nth_dma);
        if (c.stuck_low != 0) Device().stuck[c.stuck_low] = 0;
        const size_t buffers = DmaBuffers();
        EXPECT_EQ(VekVfInitializeAdminQ(vf, 16), kVfResourceFailed);
        EXPECT_EQ(DmaBuffers(), buffers) << "memory kept after the failure";
        Device().stuck.clear();
        (*machine_)->module->failing_device_dma = 0;
        EXPECT_EQ(Vf(vf).aq_initialized, 0);
        EXPECT_EQ(Vf(vf).hw.aq.asq.count, 0);
        EXPECT_EQ(Vf(vf).hw.aq.arq.count, 0);
        EXPECT_EQ(Vf(vf).hw.aq.asq.desc_buf.va, nullptr);
        EXPECT_EQ(Vf(vf).hw.aq.arq.dma_head.va, nullptr);
        EXPECT_FALSE(VfSet(3).send.Enabled());
        EXPECT_FALSE(VfSet(3).receive.Enabled());
        ASSERT_EQ(VekVfInitializeAdminQ(vf, 16), VEK_SUCCESS) << Log();
        EXPECT_TRUE(VfSet(3).receive.Enabled());
        ASSERT_EQ(VekVfShutdownAdminQ(vf), VEK_SUCCESS);
    }
    Release(vf);

    const size_t vsis = Received(Pf(), kAddVsi);
    const size_t buffers = DmaBuffers();
    FailDma(102);  // the receive ring after the send ring and its 100 buffers
    VEK_VF_HANDLE* failed = nullptr;
    EXPECT_EQ(OpenVf(4, &failed), kVfResourceFailed);
    EXPECT_EQ(failed, nullptr);
    EXPECT_FALSE(VfSet(4).send.Enabled());
    EXPECT_EQ(Received(Pf(), kAddVsi), vsis);
    EXPECT_EQ(DmaBuffers(), buffers);
}

// A frame sent on the VF's queue comes back on it with the port in MAC loopback.
TEST_F(VfTest, AFrameOnAVfQueueComesBackInMacLoopback) {
    StartedPort();
    VEK_LINK_SETTINGS settings = {};
    settings.Size = 36;
    settings.AutoNegEnabled = TRUE;
    settings.AutoNegAdvertisedSpeedDuplex = 0x20;
    settings.LoopbackMode = 1;
    ASSERT_EQ(VekResetLink(handle_, &settings, nullptr), VEK_SUCCESS) << Log();
    VEK_VF_HANDLE* vf = nullptr;
    ASSERT_EQ(OpenVf(1, &vf), VEK_SUCCESS) << Log();
    uint32_t queue = 0;
    ASSERT_EQ(VekVfGetCurrentTxQueue(vf, &queue), VEK_SUCCESS);
    ASSERT_EQ(queue, 2u);
    // The PF gives the VF's queue its rings; the device returns looped frames to it.
    ASSERT_EQ(VekSetCurrentTxQueue(handle_, queue), VEK_SUCCESS) << Log();
    ASSERT_EQ(VekSetCurrentRxQueue(handle_, queue), VEK_SUCCESS) << Log();
    Device().dma_receive_queue = queue;
    std::vector<uint8_t> sent(600);
    for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<uint8_t>(1 + (5 + 11 * i) % 251);
    sent[12] = 0x08;
    sent[13] = 0x00;
    ASSERT_EQ(VekTransmitDataOnQueueAndConfirm(handle_, queue, sent.data(), 600, 10, nullptr), VEK_SUCCESS) << Log();
    std::vector<uint8_t> got(2048, 0xEE);
    uint32_t length = 2048, status = 0;
    ASSERT_EQ(VekReceiveDataOnQueue(handle_, queue, got.data(), &length, &status), VEK_SUCCESS) << Log();
    ASSERT_EQ(length, 600u);
    EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + 600), sent);
    EXPECT_EQ(got[600], 0xEE);
}

// Mail between VF and PF travels on the VF's admin queues: a VF opened
// without them can neither send nor receive, and the firmware refuses mail
// for it. Clearing the send queue and resetting a VF are not carried.
TEST_F(VfTest, MailNeedsTheVfsAdminQueues) {
    StartedPort();
    VEK_VF_HANDLE* vf = nullptr;
    ASSERT_EQ(OpenVf(0, &vf, 0), VEK_SUCCESS) << Log();
    uint8_t message[16] = {1, 2, 3};
    uint16_t length = sizeof(message);
    EXPECT_EQ(VekVfSendMessageToPf(vf, message, sizeof(message)), VEK_RESOURCE_UNAVAILABLE);
    EXPECT_EQ(VekVfSendMessageToVf(handle_, 0, message, sizeof(message)), 0xC86A0A02u);
    EXPECT_EQ(VekVfClearSendAdminQ(vf), VEK_NOT_IMPLEMENTED);
    EXPECT_EQ(VekVfReset(vf), VEK_NOT_IMPLEMENTED);
    EXPECT_EQ(VekVfReceiveMessageFromPf(vf, message, &length), VEK_RESOURCE_UNAVAILABLE);
    EXPECT_EQ(length, sizeof(message));
}

// The firmware adds a VF's VSI only under a known uplink with a known
// connection type and type, keeps the VEB while VSIs hang under it, and
// removes only filters a VSI holds.
TEST_F(VfTest, TheFirmwareRefusesWhatItCannotTake) {
    StartedPort();
    VEK_VF_HANDLE* vf = nullptr;
    ASSERT_EQ(OpenVf(0, &vf, 0), VEK_SUCCESS) << Log();
    tosk_hw* hw = &Block()->hw;
    const uint16_t veb = Block()->vf_veb_seid;
    struct Case {
        const char* what;
        uint16_t uplink;
        uint8_t connection, vf;
        uint16_t flags;
        bool taken;
    };
    const Case cases[] = {
        {"under the VEB", veb, 1, 7, 0, true},   {"under the PF", 16, 3, 7, 2, true},
        {"unknown uplink", 512, 1, 7, 0, false}, {"connection type 0", veb, 0, 7, 0, false},
        {"connection type 4", veb, 4, 7, 0, false}, {"type 4", veb, 1, 7, 4, false},
        {"VF 128", veb, 1, 128, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tosk_vsi_context vsi = {};
        vsi.uplink_seid = c.uplink;
        vsi.connection_type = c.connection;
        vsi.vf_num = c.vf;
        vsi.flags = c.flags;
        const size_t held = Device().vf_vsis.size();
        EXPECT_EQ(tosk_aq_add_vsi(hw, &vsi, nullptr) == TOSK_SUCCESS, c.taken);
        EXPECT_EQ(Device().vf_vsis.size(), held + (c.taken ? 1 : 0));
        if (c.taken) {
            EXPECT_EQ(Device().vf_vsis.at(vsi.seid).uplink, c.uplink);
        }
    }
    EXPECT_NE(tosk_aq_delete_element(hw, veb, nullptr), TOSK_SUCCESS);
    EXPECT_TRUE(Device().veb.has_value());
    const uint16_t seid = Vf(vf).vsi.seid;
    tosk_aqc_macvlan_element other = {};
    other.mac_addr[0] = 0x02;
    other.flags = 0x0001;
    EXPECT_NE(tosk_aq_remove_macvlan_filters(hw, seid, &other, 1, nullptr), TOSK_SUCCESS);
    EXPECT_EQ(Device().vf_vsis.at(seid).filters.size(), 1u);
}

// The PF takes a VF's message from its receive queue: an event whose
// descriptor dword 8 marks it as a VF's, its bytes cut to the caller's
// buffer size. Other events, or none in ten tries, are no message.
TEST_F(VfTest, ThePfReceivesAMessageFromAVf) {
    StartedPort();
    sim::adminq::Descriptor other;
    other.opcode = 0x0801;
    other.cookie_high = 2;
    ASSERT_TRUE(Pf().PostEvent(other, {0x11, 0x22}));
    sim::adminq::Descriptor event;
    event.opcode = 0x0801;
    event.cookie_high = 1;
    const std::vector<uint8_t> message = {0x5A, 0x3C, 0x81, 0x7E, 0x19, 0xD4, 0x62, 0xAB};
    ASSERT_TRUE(Pf().PostEvent(event, message));
    std::vector<uint8_t> buffer(32, 0xEE);
    uint16_t length = 6;
    ASSERT_EQ(VekVfReceiveMessageFromVf(handle_, buffer.data(), &length), VEK_SUCCESS) << Log();
    EXPECT_EQ(length, 8u);
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 6),
              std::vector<uint8_t>(message.begin(), message.begin() + 6));
    EXPECT_EQ(buffer[6], 0xEE) << "written past the buffer size given";
    const uint64_t before = (*machine_)->clock.Now();
    length = 32;
    EXPECT_NE(VekVfReceiveMessageFromVf(handle_, buffer.data(), &length), VEK_SUCCESS);
    EXPECT_GE((*machine_)->clock.Now() - before, 90'000'000u);
}

}  // namespace test_tosk_vf_cases
