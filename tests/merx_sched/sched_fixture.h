// The 100-gigabit transmit scheduler on an opened adapter: the shared code's
// tree against the firmware model's, VSI contexts as the switch layer keeps
// them, and the commands the firmware carried out.
#pragma once

#include <functional>

#include "../module7/module7_fixture.h"
#include "merx_sched.h"

namespace merx_sched_test {

using module7_test::AdapterLine;
using module7_test::kOwnQueueFlags;
using sim::hundredgigabit::SchedElement;
using sim::hundredgigabit::SchedLayer;
using sim::hundredgigabit::SchedulerEngine;

constexpr uint32_t kFullFlags = kOwnQueueFlags | 0x80000000u;  // the transmit/receive set-up asked for

class SchedTest : public module7_test::Module7Test {
protected:
    // An adapter opened for its admin queue, set up again by the shared
    // code with the full set-up, which builds the port's tree.
    void OpenWithTree(const std::function<void(SchedulerEngine&)>& firmware = nullptr) {
        Boot(AdapterLine(0x12));
        if (HasFatalFailure()) return;
        if (firmware) firmware(Firmware());
        ASSERT_EQ(Open(kOwnQueueFlags), VEK_SUCCESS) << Log();
        merx_shutdown_hw(Hw());
        Hw()->full_init = 1;
        ASSERT_EQ(merx_init_hw(Hw()), MERX_SUCCESS) << Log();
        ASSERT_NE(Port()->root, nullptr);
    }

    SchedulerEngine& Firmware() { return Device().scheduler; }
    merx_port_info* Port() { return &Hw()->ports[0]; }
    merx_sched_tree_node* TcNode() { return merx_sched_get_tc_node(Port(), 0); }

    // A VSI context as the switch layer would have stored it.
    merx_vsi_ctx* AddVsi(uint16_t handle) {
        auto* ctx = static_cast<merx_vsi_ctx*>(VEK_ALLOCATE(sizeof(merx_vsi_ctx)));
        std::memset(ctx, 0, sizeof(*ctx));
        Hw()->vsi_contexts[handle] = ctx;
        return ctx;
    }
    merx_sched_tree_node* VsiNode(uint16_t handle, uint8_t tc = 0) {
        return static_cast<merx_sched_tree_node*>(Hw()->vsi_contexts[handle]->sched_vsi_node[tc]);
    }

    // The firmware's children of an element.
    std::vector<uint32_t> FirmwareChildren(uint32_t teid) {
        const SchedElement* element = Firmware().Find(teid);
        return element != nullptr ? element->children : std::vector<uint32_t>{};
    }
    // The TEIDs of a mirrored node's children.
    static std::vector<uint32_t> MirrorChildren(const merx_sched_tree_node* node) {
        std::vector<uint32_t> teids;
        for (uint32_t i = 0; i < node->num_children; ++i) teids.push_back(node->children[i]->info.node_teid);
        return teids;
    }
    // Opcodes sent from position `from` of the command list on.
    std::vector<uint16_t> CommandsFrom(size_t from) {
        std::vector<uint16_t> all = Commands();
        return std::vector<uint16_t>(all.begin() + static_cast<long>(std::min(from, all.size())), all.end());
    }
};

}  // namespace merx_sched_test
