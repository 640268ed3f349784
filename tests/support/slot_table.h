// A family's whole operation table, public and private, as a test sees it,
// in two forms. A written list of what each slot must hold (SLOT_IS,
// TableHolds): a slot the list does not name must be empty. Rules a test
// writes down as groups of assignments, each with the condition it holds
// under, applied in order so that a later group overwrites an earlier one
// (SlotGroup, ApplySlotGroups): the test walks the inputs its filler reads,
// builds the expected table and hands both tables to a SlotTableCheck, which
// reports each distinct set of differing slots once, by slot and function
// name. Beside them, what the slot-filler tests share: the flags of one
// combination of flag bits, the slots two adapter tables differ in, and a
// snapshot of the adapter and the OS settings a filler reads.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "vek_adapter.h"
#include "vek_os.h"
#include "vek_slots.h"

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


// The flags of combination `pick`: bit i of `pick` adds bits[i].
inline uint32_t CombinedFlags(uint32_t pick, std::span<const uint32_t> bits) {
    uint32_t flags = 0;
    for (size_t bit = 0; bit < bits.size(); ++bit) {
        if (((pick >> bit) & 1u) != 0) flags |= bits[bit];
    }
    return flags;
}

// The adapter's public table holds exactly `expected` and its private table
// exactly `expected_private`.
inline testing::AssertionResult AdapterHolds(VEK_ADAPTER_HANDLE handle, const SlotList& expected,
                                             const SlotList& expected_private = {}) {
    testing::AssertionResult result = TableHolds(PublicSlots(handle->Functions), expected);
    if (!result) return result;
    return TableHolds(PrivateSlots(*handle->PrivateFunctions), expected_private);
}

// Fills the adapter's table with `fill` for every combination of `bits`:
// once on a cleared table, then again over that fill with `refill(flags)`.
// `holds(flags)` checks the table a fill with `flags` leaves; the filler fills
// slots only, so the adapter's init flags stay `init_flags`. `where` names
// the adapter in a failure. Call it under ASSERT_NO_FATAL_FAILURE.
template <typename Fill, typename Refill, typename Holds>
void FillEveryCombination(VEK_ADAPTER_HANDLE handle, Fill fill, std::span<const uint32_t> bits, Refill refill,
                          Holds holds, uint32_t init_flags, const std::string& where = "") {
    for (uint32_t pick = 0; pick < (1u << bits.size()); ++pick) {
        const uint32_t flags = CombinedFlags(pick, bits);
        handle->Functions = {};
        *handle->PrivateFunctions = {};
        ASSERT_EQ(fill(handle, flags), VEK_SUCCESS);
        EXPECT_TRUE(holds(flags)) << "fresh table" << where << ", flags 0x" << std::hex << flags;
        const uint32_t again = refill(flags);
        ASSERT_EQ(fill(handle, again), VEK_SUCCESS);
        EXPECT_TRUE(holds(again)) << "refilled" << where << ", flags 0x" << std::hex << again;
        EXPECT_EQ(handle->InitFlags, init_flags);
    }
}

// SetIoMode fills the table again for its mode: 1 the I/O path (the table of
// `io_flag`), 2, 0 and any other mode the mapped one; the adapter's init
// flags stay `opened_with`. Call it under ASSERT_NO_FATAL_FAILURE.
template <typename Holds>
void WalkSetIoModes(VEK_ADAPTER_HANDLE handle, uint32_t io_flag, uint32_t opened_with, Holds holds) {
    const struct {
        uint32_t mode;
        uint32_t filled_as;
    } steps[] = {{1, io_flag}, {2, 0}, {1, io_flag}, {0, 0}, {1, io_flag}, {7, 0}};
    for (const auto& step : steps) {
        ASSERT_EQ(VekSetIoMode(handle, step.mode, 0), VEK_SUCCESS);
        EXPECT_TRUE(holds(step.filled_as)) << "mode " << step.mode << " after opening with 0x" << std::hex
                                           << opened_with;
        EXPECT_EQ(handle->InitFlags, opened_with);
    }
}

// The slots that differ between two public and two private tables, by name.
inline std::string SlotDifferences(const VEK_ADAPTER_FUNCTIONS& actual, const VEK_ADAPTER_FUNCTIONS& expected,
                                   const VEK_PRIVATE_ADAPTER_FUNCTIONS& actual_private,
                                   const VEK_PRIVATE_ADAPTER_FUNCTIONS& expected_private) {
    std::string differ;
#define TESTING_SUPPORT_COMPARE_SLOT(slot, name, ...) \
    if (actual.name != expected.name) differ += " " #name;
    VEK_ADAPTER_SLOT_TABLE(TESTING_SUPPORT_COMPARE_SLOT)
#undef TESTING_SUPPORT_COMPARE_SLOT
#define TESTING_SUPPORT_COMPARE_PRIVATE_SLOT(index, name, ...) \
    if (actual_private.name != expected_private.name) differ += " private:" #name;
    VEK_PRIVATE_SLOT_TABLE(TESTING_SUPPORT_COMPARE_PRIVATE_SLOT)
#undef TESTING_SUPPORT_COMPARE_PRIVATE_SLOT
    return differ;
}

// A failure list reported by its size, its first and its last entry.
inline std::string FailureSummary(const std::vector<std::string>& failures) {
    std::string text = std::to_string(failures.size()) + " combinations differ, the first:\n";
    text += failures.empty() ? "" : failures.front();
    text += "\n";
    text += failures.size() > 1 ? failures.back() : "";
    return text;
}

// The adapter's structure, its private table and the OS settings a filler
// reads, as they stand; Restore puts them back, keeping the private table
// where it is.
class AdapterSnapshot {
public:
    explicit AdapterSnapshot(VEK_ADAPTER_HANDLE handle)
        : handle_(handle),
          saved_(*handle),
          saved_private_(*handle->PrivateFunctions),
          saved_mode_(Global_OsVariables.KernelDriverMode),
          saved_mapping_(Global_OsVariables.MappingToUserSpaceDisabled) {}

    void Restore() const {
        Global_OsVariables.KernelDriverMode = saved_mode_;
        Global_OsVariables.MappingToUserSpaceDisabled = saved_mapping_;
        *handle_->PrivateFunctions = saved_private_;
        VEK_PRIVATE_ADAPTER_FUNCTIONS* private_table = handle_->PrivateFunctions;
        *handle_ = saved_;
        handle_->PrivateFunctions = private_table;
    }

private:
    VEK_ADAPTER_HANDLE handle_;
    VEK_ADAPTER_STRUCTURE saved_;
    VEK_PRIVATE_ADAPTER_FUNCTIONS saved_private_;
    BOOLEAN saved_mode_;
    BOOLEAN saved_mapping_;
};

}  // namespace testing_support
