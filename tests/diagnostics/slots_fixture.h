// One simulated adapter claimed by the fake family, opened as a diagnostics
// node, with an adapter whose offload, switch-tag, media and queue answers a
// test sets, and a recorder of what the entries asked of the adapter and of
// the node's slots.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dakt.h"
#include "dakt_private.h"
#include "dakt_list.h"
#include "fake_family.h"
#include "sim_machine.h"
#include "test_support.h"
#include "vek_device.h"

namespace slots_fixture {

// What the adapter answers and what it and the slots were asked.
struct Adapter {
    uint32_t media_type = 0;
    uint32_t rx_queues = 4;
    uint32_t max_packet_size = 0x2345;
    VEK_STATUS reset_answer = VEK_SUCCESS;
    VEK_STATUS filter_answer = VEK_SUCCESS;
    VEK_LINK_SETTINGS current = {};
    std::vector<std::string> calls;
    std::vector<uint32_t> offload_modes_set;
    std::vector<uint32_t> loopback_modes_reset;
    std::vector<DAKT_TXRX_PARAMETERS> parameters;  // what each slot call received
    std::vector<uint32_t> values;                  // a slot's further value (frame kind, PHY flag, loopback mode)
    std::vector<VEK_STATUS> answers;               // what the slots answer in turn, the last one repeated
};
inline Adapter g;

inline int Count(const std::string& call) {
    int n = 0;
    for (const auto& c : g.calls) n += c == call;
    return n;
}

// A slot call: recorded with the parameters it received, answered from the list.
inline VEK_STATUS Called(const char* name, const DAKT_TXRX_PARAMETERS* parameters = nullptr, uint32_t value = 0) {
    g.calls.push_back(name);
    if (parameters != nullptr) g.parameters.push_back(*parameters);
    g.values.push_back(value);
    if (g.answers.empty()) return VEK_SUCCESS;
    VEK_STATUS answer = g.answers.front();
    if (g.answers.size() > 1) g.answers.erase(g.answers.begin());
    return answer;
}

inline void FillAdapter(VEK_ADAPTER_STRUCTURE* adapter) {
    adapter->MaximumPacketSize = g.max_packet_size;
    auto& f = adapter->Functions;
    f.ResetAdapter = [](VEK_ADAPTER_HANDLE) -> VEK_STATUS {
        g.calls.push_back("ResetAdapter");
        return g.reset_answer;
    };
    f.StopAdapter = [](VEK_ADAPTER_HANDLE) -> VEK_STATUS {
        g.calls.push_back("StopAdapter");
        return VEK_SUCCESS;
    };
    f.SetOffloadMode = [](VEK_ADAPTER_HANDLE, uint32_t mode) -> VEK_STATUS {
        g.offload_modes_set.push_back(mode);
        return VEK_SUCCESS;
    };
    f.SetTxDescriptorType = [](VEK_ADAPTER_HANDLE, uint32_t type) -> VEK_STATUS {
        g.calls.push_back("SetTxDescriptorType " + std::to_string(type));
        return VEK_SUCCESS;
    };
    f.GetMediaType = [](VEK_ADAPTER_HANDLE) -> uint32_t { return g.media_type; };
    f.GetRxQueueCount = [](VEK_ADAPTER_HANDLE) -> uint32_t { return g.rx_queues; };
    f.EnableEth2FilterRx = [](VEK_ADAPTER_HANDLE, uint8_t, uint8_t, uint16_t, BOOLEAN) -> VEK_STATUS {
        g.calls.push_back("EnableEth2FilterRx");
        return g.filter_answer;
    };
    f.GetLinkSettings = [](VEK_ADAPTER_HANDLE, void* settings) -> VEK_STATUS {
        std::memcpy(settings, &g.current, sizeof(g.current));
        return VEK_SUCCESS;
    };
    f.ResetLink = [](VEK_ADAPTER_HANDLE, VEK_LINK_SETTINGS* requested, VEK_LINK_SETTINGS*) -> VEK_STATUS {
        g.calls.push_back("ResetLink");
        g.loopback_modes_reset.push_back(requested->LoopbackMode);
        return VEK_SUCCESS;
    };
}

class SlotTest : public testing::Test {
protected:
    SlotTest()
        : machine_("pci 0000:04:00.0 id=8086:10d3 subsystem=8086:a01f rev=02 class=020000 "
                   "bar0=mem:0xf0400000:128K\n") {}
    void SetUp() override {
        g = Adapter();
        ASSERT_EQ(VekInitializeOsEx(0), 0u);
        family_ = &testing_support::InstallFakeFamily(0);
        family_->claimed.push_back(testing_support::Location(4));
        family_->fill = FillAdapter;
        ASSERT_EQ(testing_support::ListDiagnosticsAdapters(DAKT_LIST_ALL_DEVICES, &list_), 0u);
        node_ = DaktGetAdapterNode(list_, 0);
        ASSERT_EQ(DaktInitializeAdapter(0x80000000u, node_), 0u);
        VekSetDebugPrintMask(0x910000u);  // the test, trace and failure lines
        g.calls.clear();
    }
    void TearDown() override {
        Global_DaktEngines = Global_DaktEngineStandIns;
        DaktFreeAdapterList(&list_);
        VekExitOs();
    }
    // What the adapter offers: offload modes and switch-tag capabilities.
    void Offer(uint32_t capabilities) { node_->AdapterHandle->OffloadCapabilities = capabilities; }
    std::string Log() { return testing_support::DebugLog(*machine_); }
    bool Logged(const std::string& text) { return Log().find(text) != std::string::npos; }
    void ClearLog() { machine_->vfs.WriteFile(testing_support::kDebugLog, ""); }
    static int Occurrences(const std::string& text, const std::string& part) {
        int n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
        return n;
    }

    testing_support::ScopedMachine machine_;
    testing_support::FakeFamily* family_ = nullptr;
    DAKT_ADAPTER_NODE* list_ = nullptr;
    DAKT_ADAPTER_NODE* node_ = nullptr;
};

}  // namespace slots_fixture
