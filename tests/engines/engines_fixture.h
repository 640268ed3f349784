// A diagnostics node opened on a simulated function that the fake family
// claims, as the transmit/receive engines see it: station address read,
// frame template allocated (dakt_node.h), and a parameter record with the
// defaults. The adapter's queue filter, VLAN table, link state and link
// reset answer what the test sets here; its queues are recorded.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

#include "dakt.h"
#include "dakt_private.h"
#include "dakt_node.h"
#include "fake_family.h"
#include "test_support.h"
#include "vek_device.h"
#include "vek_settings.h"

namespace engines_fixture {

inline const uint8_t kStation[6] = {0x02, 0x1B, 0x21, 0x3C, 0x4D, 0x5E};
inline constexpr uint32_t kRxQueues = 4;

// What the adapter's queue filter answers, and the queues it was asked about.
inline BOOLEAN queue_filter_answer = 0;
inline std::vector<uint32_t> queue_filter_asked;
// The VLAN ids the adapter's filter table holds.
inline std::set<uint32_t> enabled_vlans;

inline VEK_STATUS ReadStation(VEK_ADAPTER_HANDLE, uint8_t* mac) {
    std::memcpy(mac, kStation, sizeof(kStation));
    return VEK_SUCCESS;
}
inline uint32_t RxQueueCount(VEK_ADAPTER_HANDLE) { return kRxQueues; }
inline BOOLEAN CheckMacForQueue(VEK_ADAPTER_HANDLE, uint8_t*, uint32_t queue) {
    queue_filter_asked.push_back(queue);
    return queue_filter_answer;
}
// The link the adapter reports, how often it was asked, and from which query
// on (counting from 1) it reports the link up; 0 = never.
inline VEK_LINK_STATE link_state = {};
inline uint32_t link_queries = 0;
inline uint32_t link_up_from_query = 0;
inline VEK_STATUS GetLinkState(VEK_ADAPTER_HANDLE, void* state) {
    ++link_queries;
    VEK_LINK_STATE answer = link_state;
    if (link_up_from_query != 0 && link_queries >= link_up_from_query) answer.LinkEstablished = 1;
    std::memcpy(state, &answer, sizeof(answer));
    return VEK_SUCCESS;
}
// What the adapter's link reset answers, and the settings it was given.
inline VEK_STATUS reset_link_answer = VEK_SUCCESS;
inline std::vector<VEK_LINK_SETTINGS> reset_link_requests;
inline VEK_STATUS ResetLink(VEK_ADAPTER_HANDLE, VEK_LINK_SETTINGS* requested, VEK_LINK_SETTINGS*) {
    reset_link_requests.push_back(*requested);
    return reset_link_answer;
}
// The adapters' queues: four transmit queues; the current queue of each
// adapter as last set, and every set as (adapter, queue, transmit).
inline constexpr uint32_t kTxQueues = 4;
struct QueueSet {
    VEK_ADAPTER_HANDLE adapter;
    uint32_t queue;
    bool transmit;
    bool operator==(const QueueSet&) const = default;
};
inline std::vector<QueueSet> queue_sets;
inline std::set<uint32_t> disabled_rx_queues;
inline uint32_t TxQueueCount(VEK_ADAPTER_HANDLE) { return kTxQueues; }
inline uint32_t CurrentTxQueue(VEK_ADAPTER_HANDLE adapter) {
    for (auto it = queue_sets.rbegin(); it != queue_sets.rend(); ++it) {
        if (it->adapter == adapter && it->transmit) return it->queue;
    }
    return 0;
}
inline VEK_STATUS SetTxQueue(VEK_ADAPTER_HANDLE adapter, uint32_t queue) {
    if (queue >= kTxQueues) return VEK_INVALID_PARAMETER;
    queue_sets.push_back({adapter, queue, true});
    return VEK_SUCCESS;
}
inline VEK_STATUS SetRxQueue(VEK_ADAPTER_HANDLE adapter, uint32_t queue) {
    if (queue >= kRxQueues) return VEK_INVALID_PARAMETER;
    queue_sets.push_back({adapter, queue, false});
    return VEK_SUCCESS;
}
inline BOOLEAN QueueEnabled(VEK_ADAPTER_HANDLE, uint32_t queue, BOOLEAN transmit) {
    return transmit == 0 && queue < kRxQueues && disabled_rx_queues.count(queue) == 0 ? 1 : 0;
}
inline BOOLEAN VlanEnabled(VEK_ADAPTER_HANDLE, uint32_t id) { return enabled_vlans.count(id) != 0 ? 1 : 0; }

class EngineNodeTest : public testing::Test {
protected:
    EngineNodeTest()
        : machine_("kw-module absent\n"
                   "pci 0000:04:00.0 id=8086:10d3 subsystem=8086:a01f rev=02 class=020000 "
                   "bar0=mem:0xf0400000:128K\n"
                   "pci 0000:05:00.0 id=8086:10d3 subsystem=8086:a01f rev=02 class=020000 "
                   "bar0=mem:0xf0500000:128K\n") {}

    void SetUp() override {
        queue_filter_answer = 0;
        queue_filter_asked.clear();
        enabled_vlans.clear();
        link_state = {};
        link_state.Size = sizeof(link_state);
        link_state.LinkSpeedDuplex = 0x20;
        link_queries = 0;
        link_up_from_query = 0;
        reset_link_answer = VEK_SUCCESS;
        reset_link_requests.clear();
        queue_sets.clear();
        disabled_rx_queues.clear();
        ASSERT_EQ(VekInitializeOsEx(0x1), 0u);
        family_ = &testing_support::InstallFakeFamily(0);
        family_->claimed_ids.push_back(VEK_DEVICE_IDS{0x8086, 0x10D3, 0x8086, 0xA01F, 0x02});
        family_->claimed.push_back(testing_support::Location(4));
        family_->claimed.push_back(testing_support::Location(5));  // a second node for shared state
        family_->fill = [](VEK_ADAPTER_STRUCTURE* adapter) {
            adapter->Functions.ReadAdapterMacAddress = ReadStation;
            adapter->Functions.GetRxQueueCount = RxQueueCount;
            adapter->Functions.CheckMacAdrForQueue = CheckMacForQueue;
            adapter->Functions.IsVlanIdEnabled = VlanEnabled;
            adapter->Functions.GetLinkState = GetLinkState;
            adapter->Functions.ResetLink = ResetLink;
            adapter->Functions.GetTxQueueCount = TxQueueCount;
            adapter->Functions.GetCurrentTxQueue = CurrentTxQueue;
            adapter->Functions.SetCurrentTxQueue = SetTxQueue;
            adapter->Functions.SetCurrentRxQueue = SetRxQueue;
            adapter->Functions.IsQueueEnabled = QueueEnabled;
        };
        ASSERT_NO_FATAL_FAILURE(testing_support::OpenFirstDiagnosticsNode(&list_, &node_));
        parameters_ = DaktAllocateTxrxParameters(1);
        ASSERT_NE(parameters_, nullptr);
    }
    void TearDown() override {
        _VekFreeMemory(parameters_, "test", __LINE__);
        DaktFreeAdapterList(&list_);
        testing_support::RemoveFakeFamily(0);  // the real gigabit family serves the loopback tests
    }

    // Milliseconds of the machine's virtual clock.
    static uint64_t NowMs() { return VekGetTimeStamp() / VekGetTimeStampsPerMillisecond(); }

    testing_support::ScopedMachine machine_;
    testing_support::FakeFamily* family_ = nullptr;
    DAKT_ADAPTER_NODE* list_ = nullptr;
    DAKT_ADAPTER_NODE* node_ = nullptr;
    DAKT_TXRX_PARAMETERS* parameters_ = nullptr;
};

}  // namespace engines_fixture
