// The family's own LAN queues: allocation with its descriptor counts, set-up
// of the transmit queue in the firmware and of the receive queue's context
// and enable handshake, selection, descriptor type and freeing.
#include <algorithm>

#include "merx_bw.h"
#include "merx_flow.h"
#include "merx_txrx.h"
#include "queues_fixture.h"
#include "sim_kwmodule.h"

namespace merx_queues_test {
namespace txrx_cases {

class TxRxTest : public QueuesTest {
protected:
    // An adapter with the full set-up and `tx` and `rx` queue records, the
    // transmit/receive slots filled.
    void OpenWithQueues(uint32_t tx = 1, uint32_t rx = 1, uint8_t pf = 0) {
        OpenWithTree([&](merx_sched_test::SchedulerEngine&) { Device().config().pf_number = pf; });
        if (HasFatalFailure()) return;
        VEK_MERX_ADAPTER_INTERFACE& block = Block();
        block.tx_queue_count = tx;
        block.rx_queue_count = rx;
        block.tx_queues = VEK_ALLOCATE(sizeof(VEK_MERX_TX_CONTROL) * tx);
        block.rx_queues = VEK_ALLOCATE(sizeof(VEK_MERX_RX_CONTROL) * rx);
        std::memset(block.tx_queues, 0, sizeof(VEK_MERX_TX_CONTROL) * tx);
        std::memset(block.rx_queues, 0, sizeof(VEK_MERX_RX_CONTROL) * rx);
        MerxFillTxRxSlots(handle_->Functions);
    }
    VEK_MERX_TX_CONTROL& Tx(uint32_t q) { return static_cast<VEK_MERX_TX_CONTROL*>(Block().tx_queues)[q]; }
    VEK_MERX_RX_CONTROL& Rx(uint32_t q) { return static_cast<VEK_MERX_RX_CONTROL*>(Block().rx_queues)[q]; }
    // What StartAdapter does before the MAC configuration.
    void StartQueues() {
        ASSERT_EQ(VekAllocateTransmitResources(handle_, 0xFFFFFFFFu, 0), VEK_SUCCESS) << Log();
        ASSERT_EQ(VekAllocateReceiveResources(handle_, 0xFFFFFFFFu, 0), VEK_SUCCESS) << Log();
        ASSERT_EQ(_VekMerxSetDefaultVsiContext(handle_), VEK_SUCCESS) << Log();
        ASSERT_EQ(_VekMerxSetupTxRxResources(handle_), VEK_SUCCESS) << Log();
    }
};

// The opening a diagnostics run makes (transmit/receive with the Tools
// queue): the queues run in the device, and the release takes them down
// again in reverse, every DMA block given back.
TEST_F(TxRxTest, AFullOpeningRunsTheQueuesAndItsReleaseTakesThemDown) {
    Boot(merx_sched_test::AdapterLine(0x12));
    if (HasFatalFailure()) return;
    const unsigned dma_before = DmaInUse();
    ASSERT_EQ(Open(0x80000000u | 0x20000000u), VEK_SUCCESS) << Log();
    ASSERT_GE(Block().tx_queue_count, 1u);
    ASSERT_GE(Block().rx_queue_count, 1u);
    EXPECT_EQ(Tx(0).DescriptorCount, 128u);
    EXPECT_EQ(Rx(0).Count, 64u);
    ASSERT_EQ(Device().lan_queues.count(0), 1u);
    EXPECT_EQ(Tx(0).QueueTeid, Device().lan_queues.at(0).teid);
    const HundredgigabitDevice::RxContext context = Device().RxQueueContext(0);
    EXPECT_EQ(context.dbuf, 76u);
    EXPECT_EQ(context.rxmax, 9728u);
    EXPECT_TRUE(Device().RxQueueEnabled(0));
    EXPECT_EQ(VekReleaseAdapter(handle_), VEK_SUCCESS) << Log();
    handle_ = nullptr;
    EXPECT_TRUE(Device().lan_queues.empty());
    EXPECT_FALSE(Device().RxQueueEnabled(0));
    EXPECT_EQ(DmaInUse(), dma_before);
}

// A stop and a second start reuse the PF's VSI record in the handle table:
// the firmware is asked for the VSI's properties again and given them back
// with the test-traffic bits set, the first start's bandwidth settings are
// gone, and the LAN queue contexts and flow configurations the record owns
// stay with it until the release frees them.
TEST_F(TxRxTest, ASecondStartSetsUpTheSameVsiRecordAgain) {
    Boot(merx_sched_test::AdapterLine(0x12));
    if (HasFatalFailure()) return;
    // What the record, its queue contexts and its flow configurations take.
    const auto live = [] {
        return _VekLiveAllocations("merx_txrx.cpp") + _VekLiveAllocations("merx_sched.cpp") +
               _VekLiveAllocations("merx_flow.cpp");
    };
    const uint32_t live_before = live();
    const unsigned dma_before = DmaInUse();
    ASSERT_EQ(Open(0x80000000u | 0x20000000u), VEK_SUCCESS) << Log();
    // The switch configuration names the PF's VSI 8 + PF number on switch 1.
    const uint16_t vsi = static_cast<uint16_t>(8 + Device().config().pf_number);
    ASSERT_EQ(Hw()->fw_vsi_num, vsi);
    const auto records = [&] {
        std::vector<uint16_t> handles;
        for (uint16_t h = 0; h < MERX_MAX_VSI; ++h) {
            if (Hw()->vsi_contexts[h] != nullptr) handles.push_back(h);
        }
        return handles;
    };
    ASSERT_EQ(records(), std::vector<uint16_t>{vsi});
    merx_vsi_ctx* const record = Hw()->vsi_contexts[vsi];
    ASSERT_NE(merx_get_txq_ctx_record(Hw(), vsi, 0, 0), nullptr);
    // The first start's scheduler data: a CIR limit on the VSI's node (a
    // firmware command, on the Tools queue). And a flow configuration in
    // the VSI's list.
    ASSERT_EQ(_VekMerxAcquireToolsAq(handle_), VEK_SUCCESS) << Log();
    const int32_t limited = merx_vsi_tc_limit(&Hw()->ports[0], vsi, 0, MERX_RL_CIR, 2500000);
    ASSERT_EQ(_VekMerxReleaseToolsAq(handle_), VEK_SUCCESS) << Log();
    ASSERT_EQ(limited, MERX_SUCCESS) << Log();
    ASSERT_NE(record->bw_saved[0].flags & MERX_BW_SAVED_CIR, 0u);
    merx_flow_profile profile = {};
    profile.segs_cnt = 1;
    profile.segs[0].hdrs = MERX_FLOW_HDR_IPV4 | MERX_FLOW_HDR_TCP;
    profile.segs[0].match = 0x3300;
    ASSERT_EQ(merx_flow_rss_list_add(Hw(), vsi, &profile), MERX_SUCCESS);
    const uint32_t live_started = live();

    ASSERT_EQ(VekStopAdapter(handle_), VEK_SUCCESS) << Log();
    EXPECT_TRUE(Device().lan_queues.empty());
    // The firmware's properties of the VSI, every byte its own: what the
    // second start reads and sends back changed.
    std::vector<uint8_t> properties(128);
    for (size_t i = 0; i < properties.size(); ++i) properties[i] = static_cast<uint8_t>(0x31 + i);
    properties[0] = 0xC8;  // bits 0 and 2 clear
    Device().switch_vsis().at(vsi).info = properties;
    const size_t before = Device().events.size();
    ASSERT_EQ(VekStartAdapter(handle_), VEK_SUCCESS) << Log();

    // One record, the same one, nothing more taken than at the first start.
    EXPECT_EQ(records(), std::vector<uint16_t>{vsi});
    merx_vsi_ctx* const again = Hw()->vsi_contexts[vsi];
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again, record);
    EXPECT_EQ(live(), live_started);
    EXPECT_EQ(again->vsi_num, vsi);
    // The firmware was asked for the VSI and given its properties back with
    // the sections 0x0005, switch 1, bytes 0xE0 and 0x10 and byte 12 0x1B.
    std::vector<uint16_t> vsi_commands;
    for (size_t i = before; i < Device().events.size(); ++i) {
        const Event& event = Device().events[i];
        if (event.kind != Event::Kind::kCommand || (event.what != 0x0211 && event.what != 0x0212)) continue;
        vsi_commands.push_back(static_cast<uint16_t>(event.what));
        EXPECT_EQ(event.desc.Word(16), 0x8000 | vsi) << std::hex << event.what;
    }
    EXPECT_EQ(vsi_commands, (std::vector<uint16_t>{0x0212, 0x0211}));
    std::vector<uint8_t> expected = properties;
    expected[0] = 0xCD;
    expected[2] = 1;
    expected[3] = 0xE0;
    expected[4] = 0x10;
    expected[12] = 0x1B;
    EXPECT_EQ(Device().switch_vsis().at(vsi).info, expected);
    // The scheduler data are this start's: the VSI's node in the tree now,
    // one LAN queue, no bandwidth settings of the first start.
    merx_sched_tree_node* tc_node = merx_sched_get_tc_node(&Hw()->ports[0], 0);
    ASSERT_NE(tc_node, nullptr);
    EXPECT_EQ(again->sched_vsi_node[0], merx_sched_vsi_node(Hw(), tc_node, vsi));
    EXPECT_NE(again->sched_vsi_node[0], nullptr);
    EXPECT_EQ(again->max_lanq[0], 1);
    const merx_bw_saved none = {};
    for (uint8_t tc = 0; tc < MERX_MAX_TRAFFIC_CLASS; ++tc) {
        EXPECT_EQ(std::memcmp(&again->bw_saved[tc], &none, sizeof(none)), 0) << int(tc);
    }
    // The queue contexts and the flow configuration are still the record's
    // (read here: a freed array stops the sanitizers), and the queue runs
    // again.
    merx_q_ctx* queue_context = merx_get_txq_ctx_record(Hw(), vsi, 0, 0);
    ASSERT_NE(queue_context, nullptr);
    merx_q_ctx kept;
    std::memcpy(&kept, queue_context, sizeof(kept));
    ASSERT_NE(again->rss_list_head.next, nullptr);
    EXPECT_EQ(merx_flow_get_rss_hash_fields(Hw(), vsi, MERX_FLOW_HDR_IPV4 | MERX_FLOW_HDR_TCP), 0x3300u);
    ASSERT_EQ(Device().lan_queues.count(0), 1u);
    EXPECT_EQ(Tx(0).QueueTeid, Device().lan_queues.at(0).teid);
    EXPECT_EQ(Device().lan_queues.at(0).source_vsi, vsi);
    EXPECT_TRUE(Device().RxQueueEnabled(0));

    EXPECT_EQ(VekReleaseAdapter(handle_), VEK_SUCCESS) << Log();
    handle_ = nullptr;
    EXPECT_EQ(live(), live_before);
    EXPECT_EQ(DmaInUse(), dma_before);
}

// On PF 5 the switch names port 5 and VSI 13: a queue's context carries
// them, the PF type and the queue's own number and ring.
TEST_F(TxRxTest, EachTransmitContextNamesItsPfPortVsiQueueAndRing) {
    OpenWithQueues(3, 1, 5);
    if (HasFatalFailure()) return;
    ASSERT_EQ(Hw()->fw_vsi_num, 13);
    // Rings of 4100 descriptors, rounded up to 4104 (0x1008): the length's
    // top bit counts. The pool's default size comes with the rings kept.
    for (uint32_t q = 0; q < 3; ++q) {
        ASSERT_EQ(_VekMerxAllocateTransmitResourcesPerQueue(handle_, 4100, 0, q), VEK_SUCCESS) << Log();
    }
    ASSERT_EQ(VekAllocateTransmitResources(handle_, 0xFFFFFFFFu, 0), VEK_SUCCESS) << Log();
    ASSERT_EQ(VekAllocateReceiveResources(handle_, 0xFFFFFFFFu, 0), VEK_SUCCESS) << Log();
    ASSERT_EQ(_VekMerxSetDefaultVsiContext(handle_), VEK_SUCCESS) << Log();
    ASSERT_EQ(_VekMerxSetupTxRxResources(handle_), VEK_SUCCESS) << Log();
    ASSERT_EQ(Device().lan_queues.size(), 3u);
    for (uint16_t q = 0; q < 3; ++q) {
        SCOPED_TRACE(q);
        const HundredgigabitDevice::LanQueue& queue = Device().lan_queues.at(q);
        EXPECT_EQ(queue.base, Tx(q).RingPhysical / 128);
        EXPECT_EQ(queue.port, 5u);
        EXPECT_EQ(queue.pf, 5u);
        EXPECT_EQ(queue.vmvf_number, 0u);
        EXPECT_EQ(queue.vmvf_type, 2u);
        EXPECT_EQ(queue.source_vsi, 13u);
        EXPECT_EQ(queue.queue_in_function, q);
        EXPECT_EQ(queue.qlen, 4104u);
        EXPECT_FALSE(queue.completion);
        EXPECT_EQ(queue.completion_queue, 0u);
    }
}

TEST_F(TxRxTest, DescriptorCountsRoundUpToEightOrTakeTheDefault) {
    OpenWithQueues();
    if (HasFatalFailure()) return;
    struct CountCase {
        uint32_t asked;
        uint32_t tx;
        uint32_t rx;
    };
    for (const CountCase& test : {CountCase{13, 16, 16}, CountCase{16, 16, 16}, CountCase{0, 128, 64},
                                  CountCase{0xFFFFFFFFu, 128, 64}}) {
        SCOPED_TRACE(test.asked);
        ASSERT_EQ(_VekMerxAllocateTransmitResourcesPerQueue(handle_, test.asked, 0, 0), VEK_SUCCESS);
        ASSERT_EQ(_VekMerxAllocateReceiveResourcesPerQueue(handle_, test.asked, 0, 0), VEK_SUCCESS);
        uint32_t amount = 0;
        ASSERT_EQ(VekGetTxResourceAllocationAmount(handle_, &amount), VEK_SUCCESS);
        EXPECT_EQ(amount, test.tx);
        ASSERT_EQ(VekGetRxResourceAllocationAmount(handle_, &amount), VEK_SUCCESS);
        EXPECT_EQ(amount, test.rx);
        EXPECT_EQ(Rx(0).BufferCount, test.rx);
        for (uint32_t i = 0; i < test.tx; ++i) ASSERT_EQ(Tx(0).BufferIndex[i], MERX_NO_TX_BUFFER);
        ASSERT_EQ(_VekMerxFreeTransmitResourcesPerQueue(handle_, 0), VEK_SUCCESS);
        ASSERT_EQ(VekFreeReceiveResourcesPerQueue(handle_, 0), VEK_SUCCESS);
        EXPECT_EQ(Tx(0).Ring, nullptr);
        EXPECT_EQ(Rx(0).Ring, nullptr);
        EXPECT_EQ(Rx(0).Buffer, nullptr);
    }
}

// A failed allocation frees the queue as a free does: the firmware is told
// to disable it too, and a refusal there is logged and passed over.
TEST_F(TxRxTest, AFailedTransmitAllocationFreesTheQueueThroughTheFirmware) {
    OpenWithQueues();
    if (HasFatalFailure()) return;
    VekSetDebugPrintMask(0x00A00218u);
    machine().module->failing_device_dma = machine().module->device_dma_requests + 2;  // the head write-back
    EXPECT_EQ(_VekMerxAllocateTransmitResourcesPerQueue(handle_, 16, 0, 0), VEK_RESOURCE_ALLOCATION_FAILED);
    EXPECT_TRUE(Logged("ERROR: Tx Head WB alloc failed\n"));
    EXPECT_TRUE(Logged("ERROR: TX Recource allocation failed.\n"));
    EXPECT_TRUE(Logged("Failed to disable Queue # 0 in FW.\n")) << "a queue never added";
    EXPECT_EQ(Tx(0).Ring, nullptr);
    EXPECT_EQ(Tx(0).BufferIndex, nullptr);
}

TEST_F(TxRxTest, StartedQueuesRunInTheDeviceAndAreFreedInReverse) {
    OpenWithQueues();
    if (HasFatalFailure()) return;
    const unsigned dma_before = DmaInUse();
    StartQueues();
    if (HasFatalFailure()) return;
    EXPECT_GE(handle_->TransmitBufferPool.Count, 128u);
    // The transmit queue is in the firmware, under the PF VSI's queue group.
    ASSERT_EQ(Device().lan_queues.count(0), 1u);
    const HundredgigabitDevice::LanQueue queue = Device().lan_queues.at(0);  // a copy: freeing removes it
    EXPECT_EQ(Tx(0).QueueId, 0);
    EXPECT_EQ(Tx(0).QueueTeid, queue.teid);
    EXPECT_EQ(queue.base, Tx(0).RingPhysical >> 7);
    EXPECT_EQ(queue.qlen, 128u);
    EXPECT_EQ(queue.vmvf_type, 2u);
    EXPECT_EQ(queue.source_vsi, Hw()->fw_vsi_num);
    EXPECT_EQ(Tx(0).LastFreeCount, 128u);
    EXPECT_EQ(Writes(0xE0000), std::vector<uint32_t>{0});
    EXPECT_EQ(Writes(0x2C0000), std::vector<uint32_t>{0});
    EXPECT_TRUE(VekIsQueueEnabled(handle_, 0, TRUE));
    // The receive queue: its context, tail and enable.
    const HundredgigabitDevice::RxContext context = Device().RxQueueContext(0);
    EXPECT_EQ(context.dbuf, 76u);
    EXPECT_EQ(context.rxmax, 9728u);
    EXPECT_EQ(context.qlen, 64u);
    EXPECT_EQ(context.base, Rx(0).RingPhysical >> 7);
    EXPECT_EQ(context.dsize, 0u);
    EXPECT_EQ(context.field198, 1u);
    EXPECT_EQ(Writes(0x290000), (std::vector<uint32_t>{0, 63}));
    EXPECT_EQ(Writes(0x292000), std::vector<uint32_t>{1});
    EXPECT_TRUE(Device().RxQueueEnabled(0));
    EXPECT_TRUE(VekIsQueueEnabled(handle_, 0, FALSE));
    uint64_t first = 0;
    std::memcpy(&first, Rx(0).Ring, 8);
    EXPECT_EQ(first, Rx(0).BufferPhysical[0]);
    // The PF's VSI for test traffic.
    ASSERT_TRUE(Device().port_parameters.has_value());
    EXPECT_EQ(Device().port_parameters->flags, 3);
    EXPECT_EQ(Device().switch_vsis().at(Hw()->fw_vsi_num).info[3], 0xE0);
    EXPECT_NE(merx_get_txq_ctx_record(Hw(), Hw()->fw_vsi_num, 0, 0), nullptr);

    // Freed in reverse: the firmware's queue goes, the receive queue is
    // disabled first, the VSI leaves the scheduler.
    ASSERT_EQ(VekFreeTransmitResources(handle_), VEK_SUCCESS) << Log();
    EXPECT_TRUE(Device().lan_queues.empty());
    EXPECT_EQ(Firmware().Find(queue.teid), nullptr);
    ASSERT_EQ(VekFreeReceiveResources(handle_), VEK_SUCCESS) << Log();
    EXPECT_FALSE(Device().RxQueueEnabled(0));
    EXPECT_EQ(Device().RxQueueContext(0).base, 0u);
    ASSERT_EQ(_VekMerxClearDefaultVsiContext(handle_), VEK_SUCCESS) << Log();
    EXPECT_EQ(merx_get_vsi_ctx(Hw(), Hw()->fw_vsi_num)->sched_vsi_node[0], nullptr);
    EXPECT_EQ(DmaInUse(), dma_before);
}

TEST_F(TxRxTest, AQueueTheFirmwareHasAlreadyKeepsItsTeid) {
    OpenWithQueues();
    if (HasFatalFailure()) return;
    StartQueues();
    if (HasFatalFailure()) return;
    const uint32_t teid = Tx(0).QueueTeid;
    Tx(0).QueueTeid = 0x5A5A5A5A;
    Tx(0).QueueId = 0x3C3C;
    ASSERT_EQ(_VekMerxSetupTransmitStructuresPerQueue(handle_, 0), VEK_SUCCESS) << Log();
    EXPECT_EQ(Hw()->cq[MERX_CQ_ADMIN].sq_last_status, 13u);
    EXPECT_EQ(Tx(0).QueueTeid, teid);
    EXPECT_EQ(Tx(0).QueueId, 0);
    EXPECT_NE(Log().find("Cannot add LAN txq: "), std::string::npos);
    // Any other refusal is a failure.
    sim::adminq::Fault refusal;
    refusal.opcode = 0x0C30;
    refusal.retval = 14;
    Device().faults.push_back(refusal);
    EXPECT_EQ(_VekMerxSetupTransmitStructuresPerQueue(handle_, 0), VEK_MERX_CONFIGURATION_FAILED);
}

// A start whose MAC configuration the firmware refuses leaves the adapter
// unstarted, and says so: with 0 the caller would send on an adapter that
// carries no frame.
TEST_F(TxRxTest, AStartWhoseMacConfigurationIsRefusedFails) {
    Boot(merx_sched_test::AdapterLine(0x12));
    if (HasFatalFailure()) return;
    ASSERT_EQ(Open(0x80000000u | 0x20000000u), VEK_SUCCESS) << Log();
    ASSERT_EQ(VekStopAdapter(handle_), VEK_SUCCESS) << Log();
    sim::adminq::Fault refusal;
    refusal.opcode = 0x0603;
    refusal.retval = 5;
    Device().faults.push_back(refusal);
    EXPECT_EQ(VekStartAdapter(handle_), 0xC86A0A02u);
    EXPECT_NE(Log().find("ERROR: Failed to set mac config (SC "), std::string::npos);
    EXPECT_EQ(Block().started, 0u);
}

TEST_F(TxRxTest, WideReceiveDescriptorsUseEveryOtherSlot) {
    OpenWithQueues();
    if (HasFatalFailure()) return;
    StartQueues();
    if (HasFatalFailure()) return;
    ASSERT_EQ(VekSetRxDescriptorType(handle_, MERX_RX_DESCRIPTOR_32), VEK_SUCCESS) << Log();
    EXPECT_EQ(VekGetRxDescriptorType(handle_), MERX_RX_DESCRIPTOR_32);
    const HundredgigabitDevice::RxContext context = Device().RxQueueContext(0);
    EXPECT_EQ(context.qlen, 32u);
    EXPECT_EQ(context.dsize, 1u);
    EXPECT_EQ(Rx(0).TailValue, 31u);
    const auto* ring = static_cast<const uint8_t*>(Rx(0).Ring);
    for (uint32_t i = 0; i < 32; ++i) {
        uint64_t address = 0;
        std::memcpy(&address, ring + 32 * i, 8);
        ASSERT_EQ(address, Rx(0).BufferPhysical[2 * i]) << i;
    }
    // The type it has already changes nothing.
    const size_t before = Device().events.size();
    EXPECT_EQ(VekSetRxDescriptorType(handle_, MERX_RX_DESCRIPTOR_32), VEK_SUCCESS);
    EXPECT_EQ(Device().events.size(), before);
    EXPECT_EQ(VekSetRxDescriptorType(handle_, 2), 1u);
}

TEST_F(TxRxTest, AnEnabledReceiveQueueIsNotFreed) {
    OpenWithQueues();
    if (HasFatalFailure()) return;
    StartQueues();
    if (HasFatalFailure()) return;
    void* ring = Rx(0).Ring;
    const size_t before = Device().events.size();
    EXPECT_EQ(VekFreeReceiveResourcesPerQueue(handle_, 0), VEK_MERX_QUEUE_NOT_DISABLED);
    EXPECT_EQ(Rx(0).Ring, ring);
    EXPECT_EQ(Rx(0).BufferCount, 64u);
    EXPECT_EQ(WritesFrom(before), 0u);
    EXPECT_EQ(Device().RxQueueContext(0).rxmax, 9728u);
}

// A receive queue whose buffer tables could not be made while the device
// still showed it enabled keeps its ring (the free refuses an enabled
// queue); set-up refuses it rather than point descriptors at no buffers.
TEST_F(TxRxTest, AReceiveRingWithoutBufferTablesIsNotSetUp) {
    OpenWithQueues();
    if (HasFatalFailure()) return;
    StartQueues();
    if (HasFatalFailure()) return;
    VEK_MERX_RX_CONTROL& rx = Rx(0);
    void** buffers = rx.Buffer;
    uint64_t* physical = rx.BufferPhysical;
    rx.Buffer = nullptr;
    rx.BufferPhysical = nullptr;
    const size_t before = Device().events.size();
    EXPECT_EQ(VekSetRxDescriptorType(handle_, 1), 1u) << Log();
    EXPECT_EQ(WritesFrom(before), 0u);
    EXPECT_EQ(Device().RxQueueContext(0).qlen, 64u);
    rx.Buffer = buffers;
    rx.BufferPhysical = physical;
}

TEST_F(TxRxTest, SelectingAnUnusedReceiveQueueSetsItUp) {
    OpenWithQueues(1, 2);
    if (HasFatalFailure()) return;
    ASSERT_EQ(VekSetCurrentRxQueue(handle_, 1), VEK_SUCCESS) << Log();
    EXPECT_EQ(VekGetCurrentRxQueue(handle_), 1u);
    EXPECT_EQ(Rx(1).Count, 64u);
    EXPECT_TRUE(Device().RxQueueEnabled(1));
    EXPECT_EQ(Device().RxQueueContext(1).qlen, 64u);
    EXPECT_EQ(Rx(0).Ring, nullptr);
    // A queue in use is only selected.
    const size_t before = Device().events.size();
    ASSERT_EQ(VekSetCurrentRxQueue(handle_, 1), VEK_SUCCESS);
    EXPECT_EQ(Device().events.size(), before);
    // A queue number at the count.
    VEK_MERX_TX_CONTROL copy;
    std::memset(&copy, 0xA7, sizeof(copy));
    EXPECT_EQ(VekSetCurrentRxQueue(handle_, 2), 1u);
    EXPECT_EQ(VekSetCurrentTxQueue(handle_, 1), 1u);
    EXPECT_EQ(VekGetTxControlStructureForQueue(handle_, 1, &copy), 1u);
    EXPECT_EQ(copy.DescriptorCount, 0xA7A7A7A7u);
    VEK_MERX_RX_CONTROL rx_copy;
    ASSERT_EQ(VekGetRxControlStructureForQueue(handle_, 1, &rx_copy), VEK_SUCCESS);
    EXPECT_EQ(rx_copy.Ring, Rx(1).Ring);
    EXPECT_EQ(VekGetCurrentRxQueue(handle_), 1u);
    // The current queues' records: receive queue 1, transmit queue 0.
    std::memset(&rx_copy, 0xA7, sizeof(rx_copy));
    ASSERT_EQ(VekGetRxControlStructure(handle_, &rx_copy), VEK_SUCCESS);
    EXPECT_EQ(rx_copy.Ring, Rx(1).Ring);
    EXPECT_EQ(rx_copy.Count, 64u);
    ASSERT_EQ(VekGetTxControlStructure(handle_, &copy), VEK_SUCCESS);
    EXPECT_EQ(copy.Ring, Tx(0).Ring);
    EXPECT_EQ(copy.DescriptorCount, Tx(0).DescriptorCount);
    EXPECT_NE(copy.DescriptorCount, 0xA7A7A7A7u);
    uint64_t physical = 0;
    EXPECT_EQ(VekGetRegisterSetAddress(handle_, &physical), const_cast<uint8_t*>(handle_->RegisterSet));
    EXPECT_EQ(physical, handle_->RegisterSetPhysical);
    EXPECT_NE(physical, 0u);
}

TEST_F(TxRxTest, AQueueThatNeverFollowsItsRequestFails) {
    OpenWithQueues();
    if (HasFatalFailure()) return;
    ASSERT_EQ(VekAllocateReceiveResources(handle_, 16, 0), VEK_SUCCESS);
    Device().rx_enable_stuck = true;
    EXPECT_EQ(_VekMerxSetupReceiveStructuresPerQueue(handle_, 0), VEK_MERX_QUEUE_NOT_ENABLED);
    Device().rx_enable_stuck = false;
    ASSERT_EQ(_VekMerxEnableRxQueue(handle_, 0), VEK_SUCCESS);
    Device().rx_enable_stuck = true;
    EXPECT_EQ(VekDisableRxQueue(handle_, 0), VEK_MERX_QUEUE_NOT_DISABLED);
    Device().rx_enable_stuck = false;
    EXPECT_EQ(VekDisableRxQueue(handle_, 0), VEK_SUCCESS);
}

TEST_F(QueuesTest, APfWithoutQueuesGivesUpTransmitAndReceive) {
    OpenWithTree();
    if (HasFatalFailure()) return;
    Device().queues_allocated = false;
    handle_->InitFlags |= MERX_FLAG_TXRX;
    const size_t before = Commands().size();
    EXPECT_EQ(_VekMerxInitializeAdapterTxRx(handle_), VEK_MERX_CONFIGURATION_FAILED);
    EXPECT_EQ(handle_->InitFlags & MERX_FLAG_TXRX, 0u);
    EXPECT_EQ(Block().tx_queues, nullptr);
    EXPECT_EQ(Block().rx_queue_count, 0u);
    EXPECT_EQ(Commands().size(), before);
    // Bit 31 cleared: nothing to set up.
    EXPECT_EQ(_VekMerxInitializeAdapterTxRx(handle_), VEK_SUCCESS);
}

// The queue counts: one each when the function reports transmit queues,
// else the ranges of the allocation registers. The LLDP agent is stopped,
// not for good, before the adapter starts.
TEST_F(QueuesTest, QueueCountsComeFromTheAllocationRegisters) {
    struct CountCase {
        bool function_queues;
        uint32_t tx;
        uint32_t rx;
    };
    for (const CountCase& test : {CountCase{true, 1, 1}, CountCase{false, 6, 11}}) {
        SCOPED_TRACE(test.tx);
        OpenWithTree([&](sim::hundredgigabit::SchedulerEngine&) {
            Device().first_tx_queue = 4;
            Device().last_tx_queue = 9;
            Device().first_rx_queue = 5;
            Device().last_rx_queue = 15;
            if (!test.function_queues) {
                auto& caps = Device().config().function_capabilities;
                caps.erase(std::remove_if(caps.begin(), caps.end(),
                                          [](const sim::hundredgigabit::Capability& cap) {
                                              return cap.id == sim::adminq::capability::kTxQueues;
                                          }),
                           caps.end());
            }
        });
        if (HasFatalFailure()) return;
        handle_->InitFlags |= MERX_FLAG_TXRX;
        (void)_VekMerxInitializeAdapterTxRx(handle_);
        EXPECT_EQ(Block().first_tx_queue, 4u);
        EXPECT_EQ(Block().first_rx_queue, 5u);
        EXPECT_EQ(Block().tx_queue_count, test.tx);
        EXPECT_EQ(Block().rx_queue_count, test.rx);
        EXPECT_EQ(Device().lldp_stops, std::vector<uint8_t>{0});
        const unsigned dma = DmaInUse();
        EXPECT_GT(dma, 0u);
        // The release resets the link (a PHY capability query first), then frees everything.
        const size_t before = Commands().size();
        ASSERT_EQ(VekReleaseAdapter(handle_), VEK_SUCCESS);
        handle_ = nullptr;
        const std::vector<uint16_t> released = CommandsFrom(before);
        EXPECT_NE(std::find(released.begin(), released.end(), 0x0600), released.end());
        EXPECT_EQ(DmaInUse(), 0u);
    }
}

}  // namespace txrx_cases
}  // namespace merx_queues_test
