// The adapter's FEC operations, its supported physical layers and the PHY
// debug mode, over the firmware's PHY commands.
#include <cstdint>

#include "link_fixture.h"
#include "tosk_slots.h"

namespace tosk_link_test {
namespace test_phy_operations_cases {

// The adapter operations return this one status when a firmware command fails, whatever the
// firmware's own error was. Its value also appears in a log line expected below.
constexpr VEK_STATUS kCommandFailed = 0xC86A0A02u;

class PhyOperations : public LinkTest {};

// Bit 4 is looked at first (mode 2), then bit 2 (mode 4), then bit 3 (mode 8); with none of them
// set the mode is 1. 0x0F has bits 2 and 3 set and gives 4, and the low two bits have no effect.
TEST_F(PhyOperations, TheFecModeIsTheFirstRequestBitSet) {
    Open();
    const struct {
        uint8_t fec;
        uint32_t mode;
    } kCases[] = {{0x1F, 2}, {0x0F, 4}, {0xEB, 8}, {0xE3, 1}};
    for (const auto& row : kCases) {
        device_->phy_abilities = Abilities(row.fec);
        uint32_t mode = 0xEEEE;
        ASSERT_EQ(_VekToskGetFecMode(handle_, &mode), VEK_SUCCESS);
        EXPECT_EQ(mode, row.mode) << std::hex << int(row.fec);
    }
    // Queued before the null call on purpose: the valid call after it still meets this refusal, so
    // the null pointer was rejected without sending a command.
    AddFault(Answer(kGetAbilities, 14));
    EXPECT_EQ(_VekToskGetFecMode(handle_, nullptr), VEK_INVALID_PARAMETER);
    uint32_t mode = 0;
    EXPECT_EQ(_VekToskGetFecMode(handle_, &mode), kCommandFailed);
    EXPECT_TRUE(Logged("_VekToskGetFecMode: ERROR: Failed to get PHY capabilities"));
}

TEST_F(PhyOperations, FecCapabilitiesComeFromTheTwoCapabilityBits) {
    Open();
    const struct {
        uint8_t fec;
        uint32_t capabilities;
    } kCases[] = {{0x00, 1}, {0x01, 5}, {0x02, 9}, {0xFF, 13}};
    for (const auto& row : kCases) {
        device_->phy_abilities = Abilities(row.fec);
        uint32_t capabilities = 0xEEEE;
        ASSERT_EQ(_VekToskGetFecCapabilities(handle_, &capabilities), VEK_SUCCESS);
        EXPECT_EQ(capabilities, row.capabilities) << std::hex << int(row.fec);
    }
}

TEST_F(PhyOperations, SettingFecRequestsOneModeAndKeepsTheRest) {
    Open(Config());  // firmware 7.1
    // On this MAC, firmware 7.1 keeps the automatic FEC ability, so byte 5 of the array below is
    // 0xD1. FecAbility covers the MAC that loses it.
    handle_->MacType = 0x50003;
    const struct {
        uint32_t mode;
        uint8_t fec;
    } kCases[] = {{0x0C, 0xF3}, {0x02, 0xF3}, {0x04, 0xE7}, {0x08, 0xEB}, {0x01, 0xE3}};
    for (const auto& row : kCases) {
        device_->phy_abilities = Abilities(0xFF);
        ASSERT_EQ(_VekToskSetFecMode(handle_, row.mode), VEK_SUCCESS) << Log();
        const auto& sent = Configs().back();
        EXPECT_EQ(sent[14], row.fec) << row.mode;
        EXPECT_EQ(block().fec_mode, row.mode);
    }
    // The whole configuration sent for the last row, mode 1, with 0xE3 in the FEC byte at index
    // 14.
    const std::array<uint8_t, 16> kept = {0x78, 0x56, 0x34, 0x12, 0x3C, 0xD1, 0x4D, 0x5E,
                                          0xB3, 0xA2, 0x72, 0x6F, 0x84, 0x9A, 0xE3, 0x00};
    EXPECT_EQ(Configs().back(), kept);
}

// Firmware 6.0 and later of the first MAC loses the automatic FEC ability.
struct AbilityCase {
    uint32_t mac;
    uint16_t major;
    // Expected byte 5 of the configuration; 0xC1 is 0xD1 without bit 4.
    uint8_t abilities;
};
class FecAbility : public LinkTest, public testing::WithParamInterface<AbilityCase> {};

TEST_P(FecAbility, FollowsTheMacAndTheFirmware) {
    Config config;
    config.fw_major = GetParam().major;
    config.fw_minor = 0;
    Open(config);
    handle_->MacType = GetParam().mac;
    device_->phy_abilities = Abilities(0);
    ASSERT_EQ(_VekToskSetFecMode(handle_, 4), VEK_SUCCESS);
    EXPECT_EQ(Configs().back()[5], GetParam().abilities);
}

// Each row differs from the first in one input, the firmware or the MAC, so the bit must depend on
// both.
INSTANTIATE_TEST_SUITE_P(Macs, FecAbility,
                         testing::Values(AbilityCase{0x50001, 6, 0xC1}, AbilityCase{0x50001, 5, 0xD1},
                                         AbilityCase{0x50003, 6, 0xD1}));

TEST_F(PhyOperations, ARefusedFecSettingIsACommandFailure) {
    Open();
    device_->phy_abilities = Abilities(0);
    // The abilities read still succeeds here, so the failure comes from the second command. The
    // next fault stops the read itself, and the two log texts tell the cases apart.
    AddFault(Answer(kSetConfig, 14));
    EXPECT_EQ(_VekToskSetFecMode(handle_, 4), kCommandFailed);
    EXPECT_TRUE(Logged("_VekToskSetFecMode: AQ ERROR: Can't set FEC setiings."));
    AddFault(Answer(kGetAbilities, 14));
    EXPECT_EQ(_VekToskSetFecMode(handle_, 4), kCommandFailed);
    EXPECT_TRUE(Logged("_VekToskSetFecMode: AQ ERROR: Failed to get PHY capabilities"));
    EXPECT_TRUE(Logged("Leaving _VekToskSetFecMode with status 0xC86A0A02."));
}

TEST_F(PhyOperations, SupportedPhyLayersMapTheInitialMask) {
    Open();
    // Bits 0, 4, 17, 25 and 30 of the mask; extended bits 1, 3 and 7.
    device_->phy_abilities_initial = Abilities(0, 0x42020011, 0x8A);
    // The current report holds other bits, which map to other layers, so an answer built from it
    // instead of the initial report would fail the checks below.
    device_->phy_abilities = Abilities(0, 0x00000002, 0x40);
    uint64_t layers = 0xEEEE;
    ASSERT_EQ(_VekToskGetSupportedPhyLayerType(handle_, &layers), VEK_SUCCESS);
    // Eight mask bits are set and eight layers come out: seven in the low word and one, 0x2, in
    // the high word.
    EXPECT_EQ(static_cast<uint32_t>(layers), 0x100000u | 0x4000u | 0x4u | 0x20000u | 0x80000u | 0x4000000u | 0x2000000u);
    EXPECT_EQ(layers >> 32, 0x2u);
    EXPECT_EQ(Last(Pf()).desc.opcode, kGetLink);  // the initial read refreshed the link
    AddFault(Answer(kGetAbilities, 14));
    EXPECT_EQ(_VekToskGetSupportedPhyLayerType(handle_, &layers), kCommandFailed);
    // The output is cleared on failure, so the layers from the earlier success do not linger.
    EXPECT_EQ(layers, 0u);
}

TEST_F(PhyOperations, ThePhysicalLayerSlotCarriesBothWordsInOneSet) {
    Open();
    // Mask bits 1 (0x200), 9 (0x1000000) and 26 (0x40000); extended bits 2
    // (0x8000000) and 6 (second word 0x1).
    device_->phy_abilities_initial = Abilities(0, 0x04000202, 0x44);
    uint64_t layers = 0xEEEE;
    ASSERT_EQ(_VekToskGetSupportedPhyLayerType(handle_, &layers), VEK_SUCCESS);
    // The layers are ORed into one 64-bit value: 0x200, 0x40000, 0x1000000 and 0x8000000 make
    // 0x09040200, with 0x1 above bit 31.
    EXPECT_EQ(layers, 0x0000000109040200ull);
    EXPECT_EQ(_VekToskGetSupportedPhyLayerType(handle_, nullptr), VEK_INVALID_PARAMETER);
    AddFault(Answer(kGetAbilities, 14));
    EXPECT_EQ(_VekToskGetSupportedPhyLayerType(handle_, &layers), kCommandFailed);
    EXPECT_EQ(layers, 0u);
    // It is the adapter's slot.
    ASSERT_EQ(_VekToskInitAdapterFunctions(handle_, handle_->InitFlags), VEK_SUCCESS);
    EXPECT_EQ(handle_->Functions.GetSupportedPhysicalLayerType, &_VekToskGetSupportedPhyLayerType);
}

TEST_F(PhyOperations, AnFpgaOfTheFirstMacHasNoPhyLayers) {
    Open(Config(), 0x154B);
    // The shared code must be initialized first, and the count taken after it, so commands sent by
    // that step are not blamed on the layer query.
    ASSERT_EQ(tosk_init_shared_code(hw()), TOSK_SUCCESS);
    const size_t sent = Pf().received.size();
    uint64_t layers = 0xEEEE;
    EXPECT_EQ(_VekToskGetSupportedPhyLayerType(handle_, &layers), VEK_NOT_IMPLEMENTED);
    EXPECT_EQ(layers, 0u);
    EXPECT_EQ(Pf().received.size(), sent);
}

TEST_F(PhyOperations, PhyDebugModeFlagsFollowEnableAndAllPorts) {
    Open();
    const struct {
        BOOLEAN enable, all_ports;
        uint8_t flags;
    } kCases[] = {{1, 1, 0x30}, {0, 1, 0x30}, {1, 0, 0x10}, {0, 0, 0x00}};
    for (const auto& row : kCases) {
        ASSERT_EQ(_VekToskSetPhyDebugMode(handle_, row.enable, row.all_ports), VEK_SUCCESS);
        EXPECT_EQ(device_->phy_debug_flags.back(), row.flags);
    }
    EXPECT_TRUE(Logged("Enabling PHY Debug mode."));
    EXPECT_TRUE(Logged("Disabling PHY Debug mode."));
    AddFault(Answer(0x0622, 14));
    EXPECT_EQ(_VekToskSetPhyDebugMode(handle_, 1, 0), kCommandFailed);
}

}  // namespace test_phy_operations_cases
}  // namespace tosk_link_test
