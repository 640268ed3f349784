// 100-gigabit diagnostics nodes on a small machine: an 8086:1592 on bus 0x12
// beside the reduced variant (bus 0x1d) and the programmable adapter (bus
// 0x1e), the library up as a test run opens it, the device model for
// faults and for what the device saw, and the debug log.
#pragma once

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "../hapt_diag/hapt_diag_fixture.h"
#include "../module7/module7_fixture.h"
#include "dakt.h"
#include "dakt_private.h"
#include "devices/hundredgigabit/hundredgigabit_device.h"
#include "sim_pci.h"
#include "test_support.h"

namespace dakt_hundred_test {

using hapt_diag::kFullFlags;
using hapt_diag::kUtilityFlags;
using sim::hundredgigabit::HundredgigabitDevice;

constexpr uint8_t kBus = 0x12;
constexpr uint8_t kReducedBus = 0x1d;
constexpr uint8_t kProgrammableBus = 0x1e;

inline std::string Variants() {
    return "pci 0000:1d:00.0 id=8086:1694 subsystem=8086:0001 class=020000 bar0=mem64:0xca000000:8M "
           "model=hundred-gigabit-reduced\n"
           "pci 0000:1e:00.0 id=8086:15fe subsystem=8086:001a class=020000 bar0=mem:0xd1e00000:64K "
           "bar1=mem:0xd1e10000:64K bar2=mem:0xd1e20000:4K model=hundred-gigabit-programmable\n";
}

// How often `part` stands in `text`.
inline int Occurrences(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

class DaktHundredTest : public hapt_diag::HaptDiagTest {
protected:
    // Boots the 100-gigabit adapter (with the variants when asked) and
    // opens its node; the test and failure lines and the register test's
    // result lines go to the log.
    DAKT_ADAPTER_NODE* Open(uint32_t flags = kFullFlags, bool variants = false, const std::string& keys = "") {
        Boot(module7_test::AdapterLine(kBus, 0x1592, 0, keys) + (variants ? Variants() : ""));
        VekSetDebugPrintMask(0xB00000u | 0x940000u | 0x910000u | 0x2000u);
        node_ = Node(kBus, flags);
        return node_;
    }

    HundredgigabitDevice& Model() {
        sim::PciFunction* function = (*machine_)->pci->Find(0, kBus, 0, 0);
        return *dynamic_cast<HundredgigabitDevice*>(function->model.get());
    }
    std::string Log() { return testing_support::DebugLog(**machine_); }
    // The opcodes the Tools queue carried, in order.
    std::vector<uint16_t> ToolsCommands() {
        std::vector<uint16_t> opcodes;
        for (const auto& command : Model().queue(sim::hundredgigabit::QueueSet::kTools).received) {
            opcodes.push_back(command.desc.opcode);
        }
        return opcodes;
    }

    DAKT_ADAPTER_NODE* node_ = nullptr;
};

// The slots a node holds a function in.
inline std::set<uint32_t> FilledSlots(DAKT_ADAPTER_NODE* node) {
    std::set<uint32_t> slots;
    for (uint32_t slot = 3; slot < 3 + DAKT_TEST_SLOT_COUNT; ++slot) {
        if (DaktIsSlotFilled(node, slot)) slots.insert(slot);
    }
    return slots;
}

}  // namespace dakt_hundred_test
