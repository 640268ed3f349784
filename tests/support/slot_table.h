// A whole operation table as a test sees it: every slot of the public table
// (VEK_ADAPTER_FUNCTIONS) and of the private one by its name, so that a
// filler's result can be compared with a written list of what each slot must
// hold. A slot the list does not name must be empty.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "vek_adapter.h"

namespace testing_support {

template <typename Function>
const void* SlotAddress(Function function) {
    return reinterpret_cast<const void*>(function);
}
inline const void* SlotAddress(std::nullptr_t) { return nullptr; }

// One expected slot: its member name and the function it must hold.
using SlotEntry = std::pair<std::string, const void*>;
using SlotList = std::vector<SlotEntry>;

#define SLOT_IS(member, function) ::testing_support::SlotEntry(#member, ::testing_support::SlotAddress(function))

inline std::map<std::string, const void*> PublicSlots(const VEK_ADAPTER_FUNCTIONS& table) {
    std::map<std::string, const void*> slots;
#define VEK_TEST_PUBLIC_SLOT(slot, op, ...) slots[#op] = SlotAddress(table.op);
    VEK_ADAPTER_SLOT_TABLE(VEK_TEST_PUBLIC_SLOT)
#undef VEK_TEST_PUBLIC_SLOT
    return slots;
}

inline std::map<std::string, const void*> PrivateSlots(const VEK_PRIVATE_ADAPTER_FUNCTIONS& table) {
    std::map<std::string, const void*> slots;
#define VEK_TEST_PRIVATE_SLOT(slot, op, ...) slots[#op] = SlotAddress(table.op);
    VEK_PRIVATE_SLOT_TABLE(VEK_TEST_PRIVATE_SLOT)
#undef VEK_TEST_PRIVATE_SLOT
    return slots;
}

// The table holds exactly `expected`: each named slot its function, every
// other slot nothing. Names the table does not have are faults of the list.
inline testing::AssertionResult TableHolds(const std::map<std::string, const void*>& table,
                                           const SlotList& expected) {
    std::map<std::string, const void*> want;
    std::ostringstream faults;
    for (const SlotEntry& entry : expected) {
        if (table.count(entry.first) == 0) faults << " [no slot named " << entry.first << "]";
        if (!want.emplace(entry).second) faults << " [" << entry.first << " listed twice]";
    }
    for (const auto& [name, held] : table) {
        const auto it = want.find(name);
        const void* wanted = it != want.end() ? it->second : nullptr;
        if (held != wanted) {
            faults << " [" << name << ": holds " << held << ", wants " << wanted << "]";
        }
    }
    if (faults.str().empty()) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "slots differ:" << faults.str();
}

// The number of filled entries of a list (a list may name a slot with
// nullptr to say it is cleared).
inline size_t FilledCount(const SlotList& list) {
    size_t count = 0;
    for (const SlotEntry& entry : list) count += entry.second != nullptr ? 1 : 0;
    return count;
}

}  // namespace testing_support
