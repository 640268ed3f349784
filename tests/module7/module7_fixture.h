// 100-gigabit adapters on a simulated machine with the kernel module (which
// gives the control queues their DMA memory), opened through the real entry
// point; the device model for faults and for what the device saw.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "devices/hundredgigabit/hundredgigabit_device.h"
#include "merx_i.h"
#include "merx_shared.h"
#include "sim_machine.h"
#include "sim_pci.h"
#include "adapter_test.h"
#include "test_support.h"
#include "vek_device.h"
#include "vek_module_entry.h"
#include "vek_modules.h"

namespace module7_test {

using sim::adminq::Delivery;
using sim::hundredgigabit::Event;
using sim::hundredgigabit::Fault;
using sim::hundredgigabit::HundredgigabitDevice;
using sim::hundredgigabit::QueueSet;

constexpr uint32_t kListingFlags = 0x20000000u;  // the utility's opening
constexpr uint32_t kOwnQueueFlags = 0x10000000u; // the library owns the admin queue

// One adapter at `bus` with its device ID, revision and model keys.
inline std::string AdapterLine(unsigned bus, uint16_t device_id = 0x1592, unsigned revision = 0,
                               const std::string& keys = "", uint16_t subsystem = 0x0002) {
    char line[320];
    std::snprintf(line, sizeof(line),
                  "pci 0000:%02x:00.0 id=8086:%04x subsystem=8086:%04x class=020000 rev=%u "
                  "bar0=mem64:0x%08x:8M model=hundred-gigabit%s%s\n",
                  bus, device_id, subsystem, revision, 0xE0000000u + (bus << 23), keys.empty() ? "" : " ",
                  keys.c_str());
    return line;
}

using testing_support::Location;

inline Fault Answer(uint16_t opcode, uint16_t retval, int remaining = 1) {
    Fault fault;
    fault.opcode = opcode;
    fault.remaining = remaining;
    fault.retval = retval;
    return fault;
}

class Module7Test : public testing_support::AdapterTest {
protected:
    // The 100-gigabit ports have a link partner at the far end of their
    // cable (a port without one has no link); the frames they send meet no
    // station there.
    void Boot(const std::string& lines) {
        StartMachine("kw-module installed\n" + lines, 0,
                     VEK_DEBUG_SHARED_CODE | VEK_DEBUG_INITIALIZATION | 0x800000u | 0x800u);
        if (HasFatalFailure()) return;
        const std::string model = " model=hundred-gigabit";
        for (size_t at = lines.find("pci 0000:"); at != std::string::npos; at = lines.find("pci 0000:", at + 1)) {
            const std::string line = lines.substr(at, lines.find('\n', at) - at) + " ";
            if (line.find(model + " ") == std::string::npos) continue;
            const auto bus = static_cast<uint8_t>(std::stoul(line.substr(9, 2), nullptr, 16));
            const auto function = static_cast<uint8_t>(line[15] - '0');
            ModelAt<HundredgigabitDevice>(bus, function).link.partner = true;
        }
    }

    VEK_STATUS Open(uint32_t flags = kListingFlags, uint8_t bus = 0x12) { return OpenAt(Location(bus), flags); }

    // Boots one adapter on bus 0x12 and opens it.
    void OpenOne(unsigned revision = 0, uint32_t flags = kListingFlags, const std::string& keys = "",
                 uint16_t device_id = 0x1592) {
        Boot(AdapterLine(0x12, device_id, revision, keys));
        if (HasFatalFailure()) return;
        ASSERT_EQ(Open(flags), VEK_SUCCESS) << Log();
    }

    HundredgigabitDevice& Device(uint8_t bus = 0x12) { return ModelAt<HundredgigabitDevice>(bus); }

    VEK_MERX_ADAPTER_INTERFACE& Block() { return *MerxInterface(handle_); }
    merx_hw* Hw() { return &Block().hw; }

    // The entries of a recipe's active list.
    std::vector<merx_filter_entry*> Entries(uint32_t lkup_type) {
        std::vector<merx_filter_entry*> found;
        merx_list_head* head = &Hw()->switch_data->recp_list[lkup_type].filt_rules;
        for (merx_list_head* link = head->next; link != head; link = link->next) {
            found.push_back(reinterpret_cast<merx_filter_entry*>(reinterpret_cast<uint8_t*>(link) -
                                                                 offsetof(merx_filter_entry, list_entry)));
        }
        return found;
    }

    // The VSI list maps the shared code holds.
    size_t MapCount() {
        size_t count = 0;
        merx_list_head* head = &Hw()->switch_data->vsi_list_map_head;
        for (merx_list_head* link = head->next; link != head; link = link->next) ++count;
        return count;
    }

    // The switch's rules of one recipe.
    std::vector<HundredgigabitDevice::SwitchRule> Rules(uint16_t recipe) {
        std::vector<HundredgigabitDevice::SwitchRule> found;
        for (const auto& held : Device().switch_rules) {
            if (held.second.recipe == recipe) found.push_back(held.second);
        }
        return found;
    }

    // Opcodes of the commands the firmware took, in order.
    std::vector<uint16_t> Commands() {
        std::vector<uint16_t> opcodes;
        for (const Event& event : Device().events) {
            if (event.kind == Event::Kind::kCommand) opcodes.push_back(static_cast<uint16_t>(event.what));
        }
        return opcodes;
    }
    // Values written to one register, in order.
    std::vector<uint32_t> Writes(uint32_t offset, uint8_t bus = 0x12) {
        std::vector<uint32_t> values;
        for (const Event& event : Device(bus).events) {
            if (event.kind == Event::Kind::kWrite && event.what == offset) values.push_back(event.value);
        }
        return values;
    }
    // Position of the first event matching, or -1.
    long Position(Event::Kind kind, uint32_t what, size_t from = 0) {
        const auto& events = Device().events;
        for (size_t i = from; i < events.size(); ++i) {
            if (events[i].kind == kind && events[i].what == what) return static_cast<long>(i);
        }
        return -1;
    }

    // DMA allocations the library holds.
    unsigned DmaInUse() {
        unsigned count = 0;
        for (const VEK_DEVICE_DMA_ENTRY& entry : Global_OsVariables.DeviceDma) count += entry.InUse ? 1 : 0;
        return count;
    }
};

}  // namespace module7_test
