// 100-gigabit adapters opened with the library's own admin queue, with
// helpers that add VSIs and build filters, and views of the rules, lists and
// resources the firmware's switch holds.
#pragma once

#include <set>
#include <utility>

#include "../module7/module7_fixture.h"

namespace merx_switch_test {

using module7_test::AdapterLine;
using module7_test::Answer;
using module7_test::Event;
using module7_test::HundredgigabitDevice;
using sim::adminq::Descriptor;
using SwitchRule = HundredgigabitDevice::SwitchRule;

// Firmware VSI numbers the tests ask for: all bytes differ and none is zero.
constexpr uint16_t kFirstVsi = 0x2B;
constexpr uint16_t kSecondVsi = 0x3C;
constexpr uint16_t kListBit = 0x4000;

inline std::array<uint8_t, 6> Mac(uint8_t first, uint8_t last) { return {first, 0x1C, 0x2D, 0x3E, 0x4F, last}; }

class MerxSwitchTest : public module7_test::Module7Test {
protected:
    void OpenSwitch() {
        OpenOne(0, module7_test::kOwnQueueFlags);
        if (HasFatalFailure()) return;
        ASSERT_NE(Hw()->switch_data, nullptr);
    }

    // Adds the VSI of `handle` with the firmware number `number`, its
    // properties a pattern.
    int32_t AddVsi(uint16_t handle, uint16_t number) {
        merx_vsi_ctx ctx = {};
        ctx.vsi_num = number;
        ctx.flags = 0x0002;
        for (size_t i = 0; i < sizeof(ctx.info); ++i) ctx.info[i] = static_cast<uint8_t>(0x11 + i * 3);
        return merx_add_vsi_by_handle(Hw(), handle, &ctx, nullptr);
    }

    static merx_filter_list_entry Filter(uint32_t lkup_type, uint16_t handle) {
        merx_filter_list_entry entry = {};
        entry.fltr_info.lkup_type = lkup_type;
        entry.fltr_info.fltr_act = MERX_FWD_TO_VSI;
        entry.fltr_info.src_id = MERX_SRC_ID_VSI;
        entry.fltr_info.vsi_handle = handle;
        entry.fltr_info.flag = MERX_FLTR_TX;  // what the list adds give every filter
        return entry;
    }
    static merx_filter_list_entry MacFilter(uint16_t handle, const std::array<uint8_t, 6>& mac) {
        merx_filter_list_entry entry = Filter(MERX_SW_LKUP_MAC, handle);
        std::memcpy(entry.fltr_info.l_data.mac.mac_addr, mac.data(), 6);
        return entry;
    }
    static merx_filter_list_entry VlanFilter(uint16_t handle, uint16_t vlan) {
        merx_filter_list_entry entry = Filter(MERX_SW_LKUP_VLAN, handle);
        entry.fltr_info.l_data.vlan.vlan_id = vlan;
        return entry;
    }

    // Runs a list operation on one element.
    template <class Operation>
    int32_t One(Operation operation, merx_filter_list_entry entry) {
        merx_list_head list;
        merx_init_list_head(&list);
        merx_list_add_tail(&entry.list_entry, &list);
        return operation(Hw(), &list);
    }

    // The descriptors of one opcode the firmware took.
    std::vector<Descriptor> Sent(uint16_t opcode) {
        std::vector<Descriptor> found;
        for (const Event& event : Device().events) {
            if (event.kind == Event::Kind::kCommand && event.what == opcode) found.push_back(event.desc);
        }
        return found;
    }
    static uint16_t Target(const SwitchRule& rule) { return static_cast<uint16_t>(rule.action >> 4 & 0x3FF); }
    std::set<uint16_t> List(uint16_t type, uint16_t id) {
        auto list = Device().vsi_lists.find({type, id});
        return list == Device().vsi_lists.end() ? std::set<uint16_t>{0xFFFF} : list->second;
    }
};

}  // namespace merx_switch_test
