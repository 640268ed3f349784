// A family's operation slots as a constant table of rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "vek_adapter.h"
#include "vek_device.h"
#include "vek_os.h"

namespace vek_slot_rows {

// A row names a member of VEK_ADAPTER_FUNCTIONS, the function it receives and
// the condition under which it is installed; a family's filler builds its
// facts (init flags, MAC type, device features) once and walks the rows in
// order. What the rows promise is checked when the family compiles:
//
//  - the function's type is exactly the slot's type (or nullptr, to empty the
//    slot), so a function with the wrong signature never lands in a slot;
//  - a slot is filled by one row under one condition: a second row for the
//    same slot must either hold under a condition that excludes the first
//    (If(c) and Unless(c), or Is(p, a) and Is(p, b) for two answers of one
//    choice p) or be marked Overrides, which says that it replaces what an
//    earlier row put there on purpose; an Overrides mark on a row that
//    replaces nothing is refused as well, so the marks stay true.
//
//   constexpr auto Ports = &vek_slot_rows::FlagSet<X_FLAG_IO_PORTS>;
//   constexpr vek_slot_rows::Row<vek_slot_rows::InitFlags> kRows[] = {
//       {VEK_SLOT(ReadMacRegister32, _VekXReadMacRegisterIo32), If(Ports)},
//       {VEK_SLOT(ReadMacRegister32, _VekXReadMacRegister32), Unless(Ports)},
//       {VEK_SLOT(GetFirmwareVersion, nullptr)},
//   };
//   static_assert(vek_slot_rows::Sound(kRows));
//   ...
//   vek_slot_rows::Fill(kRows, vek_slot_rows::InitFlags{flags}, handle->Functions);
//
// A row that does not apply leaves its slot as it was.

template <auto Member, auto Function>
void Put(VEK_ADAPTER_FUNCTIONS& slots) {
    using SlotType = std::remove_reference_t<decltype(slots.*Member)>;
    static_assert(std::is_same_v<decltype(Function), SlotType> || std::is_null_pointer_v<decltype(Function)>,
                  "the function's type is not the slot's type");
    slots.*Member = Function;
}

// The condition of a row: always (no test), a test of the facts expected
// to answer true (If) or false (Unless), or one answer of a choice among
// several (Is): the branches of what would be an if-else chain.
template <typename Facts>
struct When {
    bool (*test)(const Facts&) = nullptr;
    bool expect = true;
    uint32_t (*pick)(const Facts&) = nullptr;
    uint32_t choice = 0;

    constexpr bool Holds(const Facts& facts) const {
        if (pick != nullptr) return pick(facts) == choice;
        return test == nullptr || test(facts) == expect;
    }
    // Two conditions that can never hold together.
    constexpr bool Excludes(const When& other) const {
        if (pick != nullptr) return pick == other.pick && choice != other.choice;
        return test != nullptr && test == other.test && expect != other.expect;
    }
};

template <typename Facts>
constexpr When<Facts> If(bool (*test)(const Facts&)) {
    return {test, true};
}
template <typename Facts>
constexpr When<Facts> Unless(bool (*test)(const Facts&)) {
    return {test, false};
}
template <typename Facts>
constexpr When<Facts> Is(uint32_t (*pick)(const Facts&), uint32_t choice) {
    return {nullptr, true, pick, choice};
}

enum class Order : uint8_t {
    First,
    Overrides,  // replaces, on purpose, what an earlier row put in the slot
};
inline constexpr Order Overrides = Order::Overrides;

// The facts of a family whose slots depend on its init flags alone, and
// the test of one flag: `constexpr auto Ports = &FlagSet<X_FLAG_IO_PORTS>;`.
struct InitFlags {
    uint32_t flags;
};
template <uint32_t Flag>
bool FlagSet(const InitFlags& facts) {
    return (facts.flags & Flag) != 0;
}
// The facts of a family whose slots are the same for every adapter.
struct NoFacts {};

template <typename Facts>
struct Row {
    size_t slot;  // the member's offset: one value per slot
    void (*put)(VEK_ADAPTER_FUNCTIONS&);
    When<Facts> when = {};
    Order order = Order::First;
};

// The index of the first row that breaks the rules above, or the row count.
template <typename Facts, size_t N>
constexpr size_t FirstFault(const Row<Facts> (&rows)[N]) {
    for (size_t j = 0; j < N; ++j) {
        bool replaces = false;
        for (size_t i = 0; i < j; ++i) {
            if (rows[i].slot == rows[j].slot && !rows[i].when.Excludes(rows[j].when)) replaces = true;
        }
        if (replaces != (rows[j].order == Order::Overrides)) return j;
    }
    return N;
}
template <typename Facts, size_t N>
constexpr bool Sound(const Row<Facts> (&rows)[N]) {
    return FirstFault(rows) == N;
}

template <typename Facts, size_t N>
void Fill(const Row<Facts> (&rows)[N], const Facts& facts, VEK_ADAPTER_FUNCTIONS& slots) {
    for (const Row<Facts>& row : rows) {
        if (row.when.Holds(facts)) row.put(slots);
    }
}

// The slot filler of a family whose slots follow its init flags alone: the
// slots are filled for the flags given. The adapter's own init flags stay
// what it was opened with (a refill for another access path changes slots,
// not what the opening asked for).
template <size_t N>
VEK_STATUS FillForInitFlags(const Row<InitFlags> (&rows)[N], VEK_ADAPTER_HANDLE handle, uint32_t flags) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    Fill(rows, InitFlags{flags}, handle->Functions);
    return VEK_SUCCESS;
}

// SetIoMode of such a family, whose access method is one init flag: mode 1
// fills the slots for `io_flag` alone and opens the adapter's I/O ports,
// mode 2 for flag 0x1 alone, any other mode for no flag (the mapped
// register set).
template <size_t N>
VEK_STATUS SetIoModeByInitFlag(const Row<InitFlags> (&rows)[N], VEK_ADAPTER_HANDLE handle, uint32_t mode,
                               uint32_t io_flag) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    constexpr uint32_t kIoModePorts = 1, kIoModeOther = 2, kOtherFlag = 0x1;
    uint32_t flags = 0;
    if (mode == kIoModePorts) {
        flags = io_flag;
        if (handle->IoPortBase != 0) (void)VekEnableIoPortAccess(handle->IoPortBase);
    } else if (mode == kIoModeOther) {
        flags = kOtherFlag;
    }
    return FillForInitFlags(rows, handle, flags);
}

}  // namespace vek_slot_rows

// The slot and installer columns of a row.
#define VEK_SLOT(member, function)             \
    offsetof(VEK_ADAPTER_FUNCTIONS, member), \
        ::vek_slot_rows::Put<&VEK_ADAPTER_FUNCTIONS::member, function>
