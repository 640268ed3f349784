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
    uint32_t path = 0;
};
bool Ports(const Facts& facts) { return facts.ports; }
bool Other(const Facts& facts) { return facts.other; }
uint32_t Path(const Facts& facts) { return facts.path; }
uint32_t OtherPath(const Facts& facts) { return facts.path + 1; }
uint32_t FamilyA(VEK_ADAPTER_HANDLE) { return 0xA1; }
uint32_t FamilyB(VEK_ADAPTER_HANDLE) { return 0xB2; }
uint32_t FamilyC(VEK_ADAPTER_HANDLE) { return 0xC3; }

using vek_slot_rows::If;
using vek_slot_rows::Is;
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

// The answers of one choice exclude each other; the same answer twice, or
// answers of two different choices, may hold together.
constexpr Row<Facts> kChoice[] = {
    {VEK_SLOT(GetAdapterFamily, FamilyA), Is(&Path, 1)},
    {VEK_SLOT(GetAdapterFamily, FamilyB), Is(&Path, 2)},
    {VEK_SLOT(GetAdapterFamily, FamilyC), Is(&Path, 3)},
};
static_assert(vek_slot_rows::Sound(kChoice));
constexpr Row<Facts> kSameAnswerTwice[] = {
    {VEK_SLOT(GetAdapterFamily, FamilyA), Is(&Path, 1)},
    {VEK_SLOT(GetAdapterFamily, FamilyB), Is(&Path, 2)},
    {VEK_SLOT(GetAdapterFamily, FamilyC), Is(&Path, 1)},
};
static_assert(vek_slot_rows::FirstFault(kSameAnswerTwice) == 2);
constexpr Row<Facts> kTwoChoices[] = {
    {VEK_SLOT(GetAdapterFamily, FamilyA), Is(&Path, 1)},
    {VEK_SLOT(GetAdapterFamily, FamilyB), Is(&OtherPath, 2)},
};
static_assert(vek_slot_rows::FirstFault(kTwoChoices) == 1);
constexpr Row<Facts> kChoiceAndTest[] = {
    {VEK_SLOT(GetAdapterFamily, FamilyA), Is(&Path, 1)},
    {VEK_SLOT(GetAdapterFamily, FamilyB), Unless(&Ports)},
};
static_assert(vek_slot_rows::FirstFault(kChoiceAndTest) == 1);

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

TEST(SlotRows, AChoiceFillsTheRowOfItsAnswerOnly) {
    const uint32_t expected[] = {0xD4, 0xA1, 0xB2, 0xC3, 0xD4};
    for (uint32_t path = 0; path < 5; ++path) {
        VEK_ADAPTER_FUNCTIONS slots{};
        slots.GetAdapterFamily = [](VEK_ADAPTER_HANDLE) -> uint32_t { return 0xD4; };
        vek_slot_rows::Fill(kChoice, Facts{false, false, path}, slots);
        EXPECT_EQ(slots.GetAdapterFamily(nullptr), expected[path]) << "path " << path;
    }
}

}  // namespace slot_rows_cases
}  // namespace core_test
