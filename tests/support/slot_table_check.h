// A family's whole slot table, public and private, checked against rules a
// test writes down: groups of assignments, each with the condition it holds
// under, applied in order so that a later group overwrites an earlier one.
// The test walks the inputs its filler reads, builds the expected table with
// Apply and hands both tables to a SlotTableCheck, which reports each distinct
// set of differing slots once, by slot and function name.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "vek_adapter.h"
#include "vek_slots.h"

namespace testing_support {

constexpr size_t kPublicSlots = VEK_ADAPTER_FUNCTION_COUNT;
constexpr size_t kAllSlots = VEK_ADAPTER_FUNCTION_COUNT + VEK_PRIVATE_FUNCTION_COUNT;

// The public slots then the private ones, as one array of pointers, and the
// one number a filler may record beside them.
struct SlotTable {
    void* slot[kAllSlots] = {};
    uint32_t extra = 0;
};

// One assignment: the slot's index in SlotTable and its function.
struct SlotPut {
    size_t index;
    void* function;
    const char* name;
};
#define SLOT_PUT(slot, function)                                                                       \
    ::testing_support::SlotPut {                                                                       \
        offsetof(VEK_ADAPTER_FUNCTIONS, slot) / sizeof(void*), reinterpret_cast<void*>(function), #function \
    }
#define PRIVATE_SLOT_PUT(slot, function)                                                             \
    ::testing_support::SlotPut {                                                                     \
        ::testing_support::kPublicSlots + offsetof(VEK_PRIVATE_ADAPTER_FUNCTIONS, slot) / sizeof(void*), \
            reinterpret_cast<void*>(function), #function                                             \
    }

// A group of rules: when it holds, its assignments in order, and the number
// it records (-1 none).
template <typename In>
struct SlotGroup {
    const char* name;
    bool (*holds)(const In&);
    std::vector<SlotPut> puts;
    int extra = -1;
};

template <typename In>
void ApplySlotGroups(const std::vector<SlotGroup<In>>& groups, const In& in, SlotTable& table) {
    for (const SlotGroup<In>& group : groups) {
        if (!group.holds(in)) continue;
        for (const SlotPut& put : group.puts) table.slot[put.index] = put.function;
        if (group.extra >= 0) table.extra = static_cast<uint32_t>(group.extra);
    }
}

// The table an adapter holds.
inline SlotTable SlotTableOf(VEK_ADAPTER_HANDLE handle, uint32_t extra = 0) {
    SlotTable table;
    std::memcpy(table.slot, &handle->Functions, sizeof(handle->Functions));
    if (handle->PrivateFunctions != nullptr) {
        std::memcpy(table.slot + kPublicSlots, handle->PrivateFunctions, sizeof(*handle->PrivateFunctions));
    }
    table.extra = extra;
    return table;
}
inline void ClearSlotTable(VEK_ADAPTER_HANDLE handle) {
    std::memset(&handle->Functions, 0, sizeof(handle->Functions));
    if (handle->PrivateFunctions != nullptr) std::memset(handle->PrivateFunctions, 0, sizeof(*handle->PrivateFunctions));
}

class SlotTableCheck {
public:
    // `names` lists every function the rules name, for the report.
    explicit SlotTableCheck(std::vector<SlotPut> names, const char* extra_name = "recorded number")
        : names_(std::move(names)), extra_name_(extra_name) {}

    // `describe` names the inputs; it is called only when the tables differ.
    template <typename Describe>
    void Compare(const SlotTable& expected, const SlotTable& filled, Describe describe) {
        if (std::memcmp(expected.slot, filled.slot, sizeof(expected.slot)) == 0 && expected.extra == filled.extra) {
            return;
        }
        ++mismatches_;
        std::string differences;
        for (size_t i = 0; i < kAllSlots; ++i) {
            if (expected.slot[i] == filled.slot[i]) continue;
            differences += std::string("\n  ") + Name(i) + ": expected " + FunctionName(expected.slot[i]) +
                           ", filled " + FunctionName(filled.slot[i]);
        }
        if (expected.extra != filled.extra) {
            differences += std::string("\n  ") + extra_name_ + ": expected " + std::to_string(expected.extra) +
                           ", filled " + std::to_string(filled.extra);
        }
        if (!seen_.insert(differences).second || seen_.size() > 20) return;
        ADD_FAILURE() << describe() << ":" << differences;
    }
    int mismatches() const { return mismatches_; }

private:
    static const char* Name(size_t index) {
        static const char* const kNames[kAllSlots] = {
#define TESTING_SUPPORT_SLOT_NAME(slot, op, ...) #op,
            VEK_ADAPTER_SLOT_TABLE(TESTING_SUPPORT_SLOT_NAME) VEK_PRIVATE_SLOT_TABLE(TESTING_SUPPORT_SLOT_NAME)
#undef TESTING_SUPPORT_SLOT_NAME
        };
        return kNames[index];
    }
    std::string FunctionName(void* function) const {
        if (function == nullptr) return "empty";
        for (const SlotPut& put : names_) {
            if (put.function == function) return put.name;
        }
        return "another function";
    }

    std::vector<SlotPut> names_;
    const char* extra_name_;
    int mismatches_ = 0;
    std::set<std::string> seen_;
};

// Every assignment of a list of groups, for SlotTableCheck's names.
template <typename In>
std::vector<SlotPut> SlotGroupNames(const std::vector<SlotGroup<In>>& groups) {
    std::vector<SlotPut> names;
    for (const SlotGroup<In>& group : groups) names.insert(names.end(), group.puts.begin(), group.puts.end());
    return names;
}

}  // namespace testing_support
