// Gigabit diagnostics nodes on a simulated machine: the library up with the
// kernel module, the supported-device list, and one node initialised with
// the init flags a test asks for.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "dakt.h"
#include "dakt_private.h"
#include "dakt_list.h"
#include "devices/gigabit/gigabit_device.h"
#include "sim_pci.h"
#include "test_support.h"
#include "vek_device.h"

namespace hapt_diag {

constexpr uint32_t kUtilityFlags = 0x20000000u;
constexpr uint32_t kFullFlags = 0x80000000u;

// A gigabit function at `bus` with a 128 KB register BAR and the model keys.
inline std::string Gigabit(unsigned bus, uint16_t device_id, const std::string& keys = "") {
    char line[200];
    std::snprintf(line, sizeof(line),
                  "pci 0000:%02x:00.0 id=8086:%04x subsystem=8086:0001 class=020000 bar0=mem:0x%08x:128K "
                  "caps=0x01,0x05,0x10 express model=gigabit",
                  bus, device_id, 0xF0000000u + (bus << 20));
    return std::string(line) + (keys.empty() ? "" : " " + keys) + "\n";
}

class HaptDiagTest : public testing::Test {
protected:
    void TearDown() override { Stop(); }

    void Boot(const std::string& description) {
        Stop();
        machine_ = std::make_unique<testing_support::ScopedMachine>("kw-module installed\n" + description);
        ASSERT_EQ(VekInitializeOs(), VEK_SUCCESS);
        ASSERT_EQ(testing_support::ListDiagnosticsAdapters(DAKT_LIST_SUPPORTED_DEVICES, &list_), VEK_SUCCESS);
    }

    // The node of the function at `bus`, initialised with the flags.
    DAKT_ADAPTER_NODE* Node(uint8_t bus, uint32_t init_flags, VEK_STATUS expected = VEK_SUCCESS) {
        for (uint32_t i = 0; i < DaktGetAdapterCount(list_); ++i) {
            DAKT_ADAPTER_NODE* node = DaktGetAdapterNode(list_, i);
            if (node->Location.Bus != bus) continue;
            EXPECT_EQ(DaktInitializeAdapter(init_flags, node), expected);
            return node;
        }
        ADD_FAILURE() << "no node at bus " << int(bus);
        return nullptr;
    }

    sim::gigabit::GigabitDevice& Device(uint8_t bus) {
        sim::PciFunction* function = (*machine_)->pci->Find(0, bus, 0, 0);
        return *dynamic_cast<sim::gigabit::GigabitDevice*>(function->model.get());
    }

    void Stop() {
        if (machine_ == nullptr) return;
        DaktFreeAdapterList(&list_);
        VekExitOs();
        machine_.reset();
    }

    std::unique_ptr<testing_support::ScopedMachine> machine_;
    DAKT_ADAPTER_NODE* list_ = nullptr;
};

}  // namespace hapt_diag
