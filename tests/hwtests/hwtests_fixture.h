// One gigabit adapter on a simulated machine with its diagnostics node open,
// for the generic hardware checks: register tables, scripts and patterns.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "dakt.h"
#include "dakt_private.h"
#include "dakt_hwtest.h"
#include "dakt_list.h"
#include "devices/gigabit/gigabit_device.h"
#include "sim_pci.h"
#include "test_support.h"
#include "vek_device.h"

namespace hwtests {

// A copper gigabit function at bus 2 with the model keys.
inline std::string GigabitAdapter(const std::string& keys = "family=q311 checksum", const char* id = "105e") {
    return std::string("pci 0000:02:00.0 id=8086:") + id +
           " subsystem=8086:0001 class=020000 bar0=mem:0xf0200000:128K "
           "caps=0x01,0x05,0x10 express model=gigabit " +
           keys + "\n";
}

// Derived fixtures override SetUp to boot another adapter description, and may then initialize
// node_ again with other flags.
class HwTest : public testing::Test {
protected:
    void SetUp() override { Boot(GigabitAdapter()); }
    void TearDown() override { Stop(); }

    void Boot(const std::string& description) {
        // A second Boot in one test first tears down the earlier machine, while list_ still
        // belongs to it.
        Stop();
        machine_ = std::make_unique<testing_support::ScopedMachine>("kw-module installed\n" + description);
        ASSERT_EQ(VekInitializeOs(), VEK_SUCCESS);
        ASSERT_EQ(testing_support::ListDiagnosticsAdapters(DAKT_LIST_SUPPORTED_DEVICES, &list_), VEK_SUCCESS);
        node_ = DaktGetAdapterNode(list_, 0);
        ASSERT_NE(node_, nullptr);
        // These flags open the adapter for its NVM alone; a test that transmits initializes the
        // node again, as the EEE check does with 0x80000000 to get its rings.
        ASSERT_EQ(DaktInitializeAdapter(0x20000000u, node_), VEK_SUCCESS);
        VekSetDebugPrintMask(0x900000u);  // the test and failure lines
    }

    void Stop() {
        // Lets Boot call this before any machine exists, and TearDown after a Stop.
        if (machine_ == nullptr) return;
        // Undoes Boot in reverse: the list goes while the OS layer is up, and the machine under
        // both goes last.
        DaktFreeAdapterList(&list_);
        VekExitOs();
        machine_.reset();
        node_ = nullptr;
    }

    sim::gigabit::GigabitDevice& Device() {
        sim::PciFunction* function = (*machine_)->pci->Find(0, 2, 0, 0);
        // Holds only for a gigabit model at bus 2: for another model the cast gives null, so those
        // fixtures bring their own accessor.
        return *dynamic_cast<sim::gigabit::GigabitDevice*>(function->model.get());
    }
    sim::Machine& Machine() { return **machine_; }
    // Simulated time, rounded down: a clock at 1,999 gives 1.
    uint64_t NowUs() { return Machine().clock.Now() / 1000; }
    std::string Log() { return testing_support::DebugLog(Machine()); }
    bool Logged(const std::string& text) { return Log().find(text) != std::string::npos; }
    void ClearLog() { Machine().vfs.WriteFile(testing_support::kDebugLog, ""); }

    std::unique_ptr<testing_support::ScopedMachine> machine_;
    DAKT_ADAPTER_NODE* list_ = nullptr;
    DAKT_ADAPTER_NODE* node_ = nullptr;
};

}  // namespace hwtests
