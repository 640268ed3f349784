// The pieces of a family's constant slot table that the families share: the
// slot number of a node field checked at compile time, the row that
// installs, names or waits for a function (a waiting row leaves its slot
// empty, so the test answers "Not Implemented" until its code exists), the
// blast rows every family that names the blast test fills alike, and the id
// list of a supported-test query, which offers only the tests whose slot is
// filled, stores ids while they fit and counts them always.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "dakt.h"
#include "dakt_private.h"

namespace dakt_rows {

constexpr const char* kSlotFields[] = {
#define DAKT_ROWS_SLOT_FIELD(name, arguments) #name,
    DAKT_TEST_SLOTS(DAKT_ROWS_SLOT_FIELD)
#undef DAKT_ROWS_SLOT_FIELD
};
constexpr bool SameText(const char* a, const char* b) {
    while (*a != '\0' && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}
// Not constexpr: reaching it in a constant table is a compile error.
inline uint32_t SlotNumberMismatch() { return 0; }
// The slot number of a node field (slots are numbered from 3 in their
// declared order); a row naming a field with another number does not compile.
constexpr uint32_t Slot(uint32_t number, const char* field) {
    for (uint32_t i = 0; i < DAKT_TEST_SLOT_COUNT; ++i) {
        if (SameText(kSlotFields[i], field)) return i + 3 == number ? number : SlotNumberMismatch();
    }
    return SlotNumberMismatch();
}

template <auto Member, auto Function>
void Put(DAKT_ADAPTER_NODE* node) {
    node->*Member = Function;
}
template <auto Member, auto Function>
bool Holds(const DAKT_ADAPTER_NODE* node) {
    return node->*Member == Function;
}

// One row: the slot, the function's name, how to install it (NULL: not
// built yet, the slot stays empty), how to recognise it in a node, and when
// the row applies.
template <typename Facts>
struct Row {
    uint32_t slot;
    const char* function;
    void (*put)(DAKT_ADAPTER_NODE*);
    bool (*holds)(const DAKT_ADAPTER_NODE*);
    bool (*when)(const Facts&);
};

template <typename Facts>
constexpr bool Always(const Facts&) {
    return true;
}

// The blast rows. Slot 30 passes two values and a data pointer where the
// blast test takes link settings, a destination and a payload file's path,
// so the slot holds the wrapper that reads them as such; the row still names
// the test it runs. Slot 6 holds the custom blast itself.
template <typename Facts>
constexpr Row<Facts> BlastTestRow(bool (*when)(const Facts&)) {
    return {Slot(30, "TestBlastTransmit"), "_DaktGenericTestBlastTransmit",
            Put<&DAKT_ADAPTER_NODE::DaktFuncTestBlastTransmit, _DaktGenericTestBlastTransmitFromSlot>,
            Holds<&DAKT_ADAPTER_NODE::DaktFuncTestBlastTransmit, _DaktGenericTestBlastTransmitFromSlot>, when};
}
template <typename Facts>
constexpr Row<Facts> CustomBlastRow(bool (*when)(const Facts&)) {
    return {Slot(6, "BlastTransmit"), "_DaktCustomBlastTransmit",
            Put<&DAKT_ADAPTER_NODE::DaktFuncBlastTransmit, _DaktCustomBlastTransmit>,
            Holds<&DAKT_ADAPTER_NODE::DaktFuncBlastTransmit, _DaktCustomBlastTransmit>, when};
}

template <typename Facts, size_t N>
void Choose(const Row<Facts> (&rows)[N], const Facts& facts, const char* names[DAKT_TEST_SLOT_COUNT]) {
    for (uint32_t i = 0; i < DAKT_TEST_SLOT_COUNT; ++i) names[i] = nullptr;
    for (const Row<Facts>& row : rows) {
        if (row.when(facts)) names[row.slot - 3] = row.function;
    }
}

// A function not built yet leaves its slot as the library left it: empty,
// so its dispatcher answers "Not Implemented".
template <typename Facts, size_t N>
void Fill(const Row<Facts> (&rows)[N], const Facts& facts, DAKT_ADAPTER_NODE* node) {
    for (const Row<Facts>& row : rows) {
        if (row.when(facts) && row.put != nullptr) row.put(node);
    }
}

template <typename Facts, size_t N>
uint32_t List(const Row<Facts> (&rows)[N], DAKT_SLOT_ROW* out, uint32_t capacity) {
    uint32_t count = 0;
    for (const Row<Facts>& row : rows) {
        if (out != nullptr && count < capacity) {
            out[count] = {row.slot, row.function, row.put != nullptr ? uint8_t{1} : uint8_t{0}};
        }
        ++count;
    }
    return count;
}

template <typename Facts, size_t N>
const char* NameIn(const Row<Facts> (&rows)[N], const DAKT_ADAPTER_NODE* node, uint32_t slot) {
    for (const Row<Facts>& row : rows) {
        if (row.slot == slot && row.holds != nullptr && row.holds(node)) return row.function;
    }
    return nullptr;
}

// The supported-test list. An id goes in only where the node can run it:
// a test whose slot the family left empty could only answer "Not
// Implemented", so a family names its tests under its own conditions and
// this leaves out those whose slot is empty. Ids that go in are stored while
// they fit, but counted always.
class IdList {
public:
    IdList(const DAKT_ADAPTER_NODE* node, uint32_t capacity, DAKT_TEST_ID* ids)
        : node_(node), capacity_(capacity), ids_(ids) {}
    void Add(DAKT_TEST_ID id) {
        if (_DaktCanNodeRunTest(node_, id) == 0) return;
        if (count_ < capacity_ && ids_ != nullptr) ids_[count_] = id;
        ++count_;
    }
    void Add(std::initializer_list<DAKT_TEST_ID> ids) {
        for (DAKT_TEST_ID id : ids) Add(id);
    }
    uint32_t count() const { return count_; }
    bool Full() const { return count_ >= capacity_; }

private:
    const DAKT_ADAPTER_NODE* node_;
    uint32_t capacity_;
    DAKT_TEST_ID* ids_;
    uint32_t count_ = 0;
};

}  // namespace dakt_rows
