// Module 8's whole slot table for every combination of the four open levels
// (and a flag of none of them), built here from the family's slot list: the
// slots every opening has, the admin queue with any level, the shadow RAM
// with its own.
#include <string>
#include <vector>

#include "module8_fixture.h"
#include "slot_table.h"

namespace module8_test {
namespace slot_table_cases {

using Group = testing_support::SlotGroup<uint32_t>;
using testing_support::SlotTable;
#define PUB(slot, function) SLOT_PUT(slot, function)
#define S(slot) PUB(slot, _VekSolk##slot)

const std::vector<Group>& SlotRules() {
    static const std::vector<Group> rules = {
        {"always", [](const uint32_t&) { return true; },
         {S(InitAdapterFunctions), S(InitializeAdapter), S(ReleaseAdapter), S(StartAdapter), S(StopAdapter),
          S(GetAdapterFamily), S(GetRegisterSetAddress), S(ReadMacRegister32), S(WriteMacRegister32),
          S(ResetAdapter), S(ResetAdapterEx), S(GetFlashProgrammingMode)}},
        {"any level", [](const uint32_t& flags) { return (flags & 0xF0000000u) != 0; },
         {S(InitializeAdminQ), S(ShutdownAdminQ), S(SendAdminQCmd), S(ReceiveAdminQCmd)}},
        {"shadow RAM", [](const uint32_t& flags) { return (flags & 0x20000000u) != 0; },
         {PUB(GetEepromSize, _VekSolkGetShadowRamSize), S(GetEepromVersion),
          PUB(IsEepromWordPointer, _VekSolkIsShadowRamWordAPointer), S(ReadETrackId), S(WriteETrackId),
          S(ReadPartNumberString), PUB(WriteEeprom16, _VekSolkWriteShadowRam16),
          PUB(ReadEeprom16, _VekSolkReadShadowRam16), PUB(ReadEepromBuffer16, _VekSolkReadShadowRamBuffer16),
          PUB(UpdateEepromChecksum, _VekSolkUpdateShadowRamSwChecksum),
          PUB(ValidateEepromChecksum, _VekSolkVerifyShadowRamSwChecksum),
          PUB(CalculateEepromChecksum, _VekSolkCalculateShadowRamSwChecksum),
          PUB(WriteEepromImage, _VekSolkWriteShadowRamImage),
          PUB(WriteSharedEepromImage, _VekSolkWriteSharedShadowRamImage),
          // The firmware's NVM resource (docs/family-100g.md, "Module 8 fills
          // the flash-ownership slots").
          S(AcquireFlashOwnership), S(ReleaseFlashOwnership)}},
    };
    return rules;
}

class SolkSlotTable : public Module8Test {};

TEST_F(SolkSlotTable, EveryCombinationOfLevelsFillsTheFamilysTable) {
    OpenOne();
    if (HasFatalFailure()) return;
    testing_support::SlotTableCheck check(testing_support::SlotGroupNames(SlotRules()));
    const uint32_t kBits[] = {0x10000000u, 0x20000000u, 0x40000000u, 0x80000000u, 0x8u};
    for (uint32_t pick = 0; pick < 32; ++pick) {
        const uint32_t flags = testing_support::CombinedFlags(pick, kBits);
        SlotTable expected;
        testing_support::ApplySlotGroups(SlotRules(), flags, expected);
        testing_support::ClearSlotTable(handle_);
        ASSERT_EQ(_VekSolkInitAdapterFunctions(handle_, flags), VEK_SUCCESS);
        check.Compare(expected, testing_support::SlotTableOf(handle_), [&] {
            char text[40];
            std::snprintf(text, sizeof(text), "flags %#x", flags);
            return std::string(text);
        });
    }
    EXPECT_EQ(check.mismatches(), 0);
    // The adapter is released with the table its opening filled.
    testing_support::ClearSlotTable(handle_);
    ASSERT_EQ(_VekSolkInitAdapterFunctions(handle_, kListingFlags), VEK_SUCCESS);
}

}  // namespace slot_table_cases
}  // namespace module8_test
