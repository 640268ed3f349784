// The rules a family's slot rows are held to, and the order they are filled
// in: tables that break a rule are found at compile time, at the row that
// breaks it.
#include "core_fixture.h"
#include "vek_slot_rows.h"

namespace core_test {
namespace slot_rows_cases {

struct Facts {
    bool ports;
    bool other;
};
bool Ports(const Facts& facts) { return facts.ports; }
bool Other(const Facts& facts) { return facts.other; }
uint32_t FamilyA(VEK_ADAPTER_HANDLE) { return 0xA1; }
uint32_t FamilyB(VEK_ADAPTER_HANDLE) { return 0xB2; }
uint32_t FamilyC(VEK_ADAPTER_HANDLE) { return 0xC3; }

using vek_slot_rows::If;
using vek_slot_rows::Overrides;
using vek_slot_rows::Row;
using vek_slot_rows::Unless;

// Opposite conditions share a slot without a mark.
constexpr Row<Facts> kEither[] = {
    {VEK_SLOT(GetAdapterFamily, FamilyA), If(&Ports)},
    {VEK_SLOT(GetAdapterFamily, FamilyB), Unless(&Ports)},
};
static_assert(vek_slot_rows::Sound(kEither));

// The same slot twice without a mark: under the same condition, always, or
// under conditions that may hold together.
constexpr Row<Facts> kTwiceAlways[] = {
    {VEK_SLOT(GetAdapterFamily, FamilyA)},
    {VEK_SLOT(GetMediaType, FamilyC)},
    {VEK_SLOT(GetAdapterFamily, FamilyB)},
};
static_assert(vek_slot_rows::FirstFault(kTwiceAlways) == 2);
constexpr Row<Facts> kTwiceSameCondition[] = {
    {VEK_SLOT(GetAdapterFamily, FamilyA), If(&Ports)},
    {VEK_SLOT(GetAdapterFamily, FamilyB), If(&Ports)},
};
static_assert(vek_slot_rows::FirstFault(kTwiceSameCondition) == 1);
constexpr Row<Facts> kTwiceOverlapping[] = {
    {VEK_SLOT(GetAdapterFamily, FamilyA), If(&Ports)},
    {VEK_SLOT(GetAdapterFamily, FamilyB), Unless(&Other)},
};
static_assert(vek_slot_rows::FirstFault(kTwiceOverlapping) == 1);

// A mark on a row that replaces nothing is refused too.
constexpr Row<Facts> kStaleMark[] = {
    {VEK_SLOT(GetAdapterFamily, FamilyA), If(&Ports)},
    {VEK_SLOT(GetAdapterFamily, FamilyB), Unless(&Ports), Overrides},
};
static_assert(vek_slot_rows::FirstFault(kStaleMark) == 1);

// A marked replacement: the later row wins where its condition holds.
constexpr Row<Facts> kOverride[] = {
    {VEK_SLOT(GetAdapterFamily, FamilyA)},
    {VEK_SLOT(GetAdapterFamily, FamilyB), If(&Other), Overrides},
    {VEK_SLOT(GetMediaType, FamilyC), Unless(&Ports)},
};
static_assert(vek_slot_rows::Sound(kOverride));

TEST(SlotRows, FillsInOrderAndLeavesSlotsWhoseRowsDoNotApply) {
    struct Case {
        Facts facts;
        uint32_t family;
        bool media_filled;
    };
    const Case cases[] = {
        {{false, false}, 0xA1, true},
        {{false, true}, 0xB2, true},
        {{true, true}, 0xB2, false},
        {{true, false}, 0xA1, false},
    };
    for (const Case& c : cases) {
        VEK_ADAPTER_FUNCTIONS slots{};
        slots.GetMediaType = FamilyB;
        vek_slot_rows::Fill(kOverride, c.facts, slots);
        ASSERT_NE(slots.GetAdapterFamily, nullptr);
        EXPECT_EQ(slots.GetAdapterFamily(nullptr), c.family);
        EXPECT_EQ(slots.GetMediaType(nullptr), c.media_filled ? 0xC3u : 0xB2u);
    }
}

}  // namespace slot_rows_cases
}  // namespace core_test
