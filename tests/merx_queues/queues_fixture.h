// LAN queues of an opened 100-gigabit adapter: contexts packed and written
// to the device, transmit queues added under the scheduler, and the small
// commands of the queue set-up, against the firmware model.
#pragma once

#include <cstring>
#include <vector>

#include "../merx_sched/sched_fixture.h"
#include "merx_ctx.h"

namespace merx_queues_test {

using sim::hundredgigabit::Event;
using sim::hundredgigabit::HundredgigabitDevice;

class QueuesTest : public merx_sched_test::SchedTest {
protected:
    // The PF's VSI in the switch layer, its queue groups in the tree.
    void OpenWithPfVsi() {
        OpenWithTree();
        if (HasFatalFailure()) return;
        merx_vsi_ctx* ctx = AddVsi(kPfVsi);
        ctx->vsi_num = kPfVsi;
    }
    // The descriptor of the last command with `opcode`.
    sim::adminq::Descriptor LastCommand(uint16_t opcode) {
        sim::adminq::Descriptor found;
        for (const Event& event : Device().events) {
            if (event.kind == Event::Kind::kCommand && event.what == opcode) found = event.desc;
        }
        return found;
    }
    size_t WritesFrom(size_t from) {
        size_t count = 0;
        const auto& events = Device().events;
        for (size_t i = from; i < events.size(); ++i) count += events[i].kind == Event::Kind::kWrite ? 1 : 0;
        return count;
    }
    static constexpr uint16_t kPfVsi = 8;
};

// One add-queue group of one queue with id `queue`.
inline std::vector<uint8_t> OneQueueGroup(uint16_t queue) {
    std::vector<uint8_t> group(MERX_ADD_TXQ_GROUP_BYTES, 0);
    group[merx_add_txq::kQueueCount] = 1;
    std::memcpy(group.data() + merx_add_txq::kQueueId, &queue, 2);
    merx_tx_queue_context context = {};
    context.base = 0x0123456789ABCull;
    context.port_num = 0;
    context.pf_num = 0;
    context.vmvf_type = 2;
    context.src_vsi = 8;
    context.q_num_in_func = queue;
    context.qlen = 128;
    context.flag152 = 1;
    context.flag164 = 1;
    (void)merx_pack_ctx(&context, group.data() + merx_add_txq::kContext, merx_tlan_ctx_info);
    return group;
}

}  // namespace merx_queues_test
