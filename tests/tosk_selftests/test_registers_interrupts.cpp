// The register test's three parts, the MSI and MSI-X tests and the
// transmit FIFO's back-pressure test on the 40-gigabit model.
#include <vector>

#include "selftests_fixture.h"

namespace tosk_selftests {
namespace {

using RegisterTests = SelfTest;

TEST_F(RegisterTests, APassingAdapterAnswersTheLastRegisterAndLeavesThePhyAlone) {
    DAKT_ADAPTER_NODE* node = OpenValid();
    Forty().Write(0x38080, 0x0000063Du);
    // Owned as if an earlier run had kept it: the test must give it back.
    node->AdapterHandle->PhyInterfaceOwned = TRUE;
    uint32_t last = 0x5A5A5A5Au;
    ASSERT_EQ(node->DaktFuncTestAdapterRegisters(node, &last, nullptr), VEK_SUCCESS) << Log();
    EXPECT_EQ(last, 0xFFFFFFFFu);
    EXPECT_EQ(Register(0x38080), 0x0000063Du);
    EXPECT_TRUE(Logged("Entering tosk register test via AQ command\n"));
    // 0x1572 has no external PHY in the list: its registers are never
    // touched, yet the ownership is given back.
    EXPECT_TRUE(Forty().mdio_operations.empty());
    EXPECT_TRUE(Forty().phy_register_requests.empty());
    ASSERT_FALSE(PhyDebugFlags().empty());
    EXPECT_EQ(PhyDebugFlags().back(), 0u);
    EXPECT_FALSE(node->AdapterHandle->PhyInterfaceOwned);
}

// A stuck bit fails the test whichever part finds it; the register keeps
// the value it had before.
TEST_F(RegisterTests, AStuckBitFailsTheTestAndTheRegisterGetsItsValueBack) {
    struct Case {
        uint32_t reg;
        const char* message;
        bool phy_part;  // a failed debug part ends the test before the PHY part
    };
    const Case cases[] = {
        {0x38080, "Registers test via AQ failed.\n", false},          // both parts see it
        {0x104000, "Registers test via mapped BAR failed.\n", true},  // the mapped part alone
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reg);
        DAKT_ADAPTER_NODE* node = OpenValid();
        Forty().Write(c.reg, 0x00000426u);
        Forty().stuck_bits[c.reg].zeros = 0x1;
        node->AdapterHandle->PhyInterfaceOwned = TRUE;
        uint32_t last = 0x5A5A5A5Au;
        EXPECT_EQ(node->DaktFuncTestAdapterRegisters(node, &last, nullptr), DAKT_REGISTER_TEST_FAILED);
        EXPECT_EQ(last, 0x5A5A5A5Au);
        EXPECT_TRUE(Logged(c.message)) << Log();
        EXPECT_EQ(Register(c.reg), 0x00000426u);
        EXPECT_EQ(!node->AdapterHandle->PhyInterfaceOwned, c.phy_part) << "the PHY part gives the interface back";
    }
}

TEST_F(RegisterTests, ThePhyRowsOfTheListedDevices) {
    DAKT_REGISTER_TEST_ENTRY row;
    std::memset(&row, 0xA5, sizeof(row));
    ASSERT_EQ(_DaktToskSetPhyRegisterTestRow(4, 0xD401, 0x2AAA, 0x2FFF, 0xAAAA, 1, &row), VEK_SUCCESS);
    EXPECT_EQ(row.Offset, 0x0004D401u);
    EXPECT_EQ(row.Mask, 0x2FFFu);
    EXPECT_EQ(row.ExpectedValue, 0x2AAAu);
    EXPECT_EQ(row.WriteValue, 0xAAAAu);
    EXPECT_EQ(row.WriteFlag, 1);
    EXPECT_EQ(row.DelayMicroseconds, 0);
    EXPECT_EQ(row.ValueRead, 0u);
}

using InterruptTests = SelfTest;

TEST_F(InterruptTests, TheMsiTestFiresTheFirstVectorAndPutsTheCapabilityBack) {
    DAKT_ADAPTER_NODE* node = OpenValid(0x1572, "msi=64");
    VekSetDebugPrintMask(0xFFFFFFFFu);
    uint32_t capability = 0;
    BOOLEAN present = FALSE;
    ASSERT_EQ(VekGetMsiCapabilities(node->AdapterHandle, &capability, &present), VEK_SUCCESS);
    const uint32_t msi = capability / 4;
    ASSERT_NE(msi, 0u);
    const uint32_t words[3] = {0x1B2C3D48u, 0x00000007u, 0x00004E5Fu};
    for (uint32_t i = 0; i < 3; ++i) VekWritePciConfig32(node->Location, msi + 1 + i, words[i]);
    ASSERT_EQ(node->DaktFuncTestAdapterInterrupt(node), VEK_SUCCESS) << Log();
    EXPECT_EQ(Forty().interrupt_messages, 1u);
    EXPECT_EQ(Forty().last_msi_data, 0xBEEFu);
    EXPECT_NE(Forty().last_msi_address, 0u);
    for (uint32_t i = 0; i < 3; ++i) {
        uint32_t value = 0;
        VekReadPciConfig32(node->Location, msi + 1 + i, &value);
        EXPECT_EQ(value, words[i]);
    }
    EXPECT_EQ(node->MsiTestResources.MsiMessagePage, nullptr);
    EXPECT_EQ(node->MsiTestResources.MsiXVectorTable, nullptr);
}

TEST_F(InterruptTests, TheMsiTestNamesWhatWentWrong) {
    struct Case {
        const char* capabilities;
        bool keeps_bits;
        const char* message;
    };
    const Case cases[] = {
        {"0x01,0x05,0x10,0x11", true, "PFINT_DYN_CTL0 register should be cleared by HW.\n"},
        {"0x01,0x10,0x11", false, "MSI test is unsupported.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        DAKT_ADAPTER_NODE* node = OpenWithCapabilities(c.capabilities, "msi=64");
        VekSetDebugPrintMask(0xFFFFFFFFu);
        Forty().control_keeps_bits = c.keeps_bits;
        EXPECT_EQ(node->DaktFuncTestAdapterInterrupt(node), DAKT_INTERRUPT_TEST_FAILED);
        EXPECT_TRUE(Logged(c.message)) << Log();
    }
}

// The MSI-X capability goes before the express one here: listed last it
// would sit at 0x9C, where the model's register window (0x98/0x9C) answers.
TEST_F(InterruptTests, EachMsixVectorSendsItsMessageOnlyWhileEnabled) {
    for (bool faulty : {false, true}) {
        SCOPED_TRACE(faulty);
        DAKT_ADAPTER_NODE* node = OpenWithCapabilities("0x01,0x05,0x11,0x10", "msix=3:0:4");
        Forty().messages_ignore_enable = faulty;
        const VEK_STATUS status = node->DaktFuncTestAdapterMsiXInterrupts(node);
        if (faulty) {
            EXPECT_EQ(status, DAKT_INTERRUPT_TEST_FAILED);
            EXPECT_TRUE(Logged("Message received while interrupts disabled\n")) << Log();
        } else {
            EXPECT_EQ(status, VEK_SUCCESS) << Log();
            EXPECT_EQ(Forty().interrupt_messages, 4u);
            EXPECT_TRUE(Logged("4 MSIx vectors enabled by PCI-E 0x72 (EEPROM word 0x16)\n"));
        }
        EXPECT_EQ(node->MsiTestResources.MsiXVectorTable, nullptr);
    }
}

// Without vectors there is nothing to look at: that proves nothing.
TEST_F(InterruptTests, AnMsixTestWithoutVectorsFails) {
    DAKT_ADAPTER_NODE* node = OpenValid();
    VekSetDebugPrintMask(0xFFFFFFFFu);
    EXPECT_EQ(node->DaktFuncTestAdapterMsiXInterrupts(node), DAKT_INTERRUPT_TEST_FAILED);
    EXPECT_TRUE(Logged("No MSIx vectors defined in PCIe config space\n")) << Log();
    EXPECT_EQ(Forty().interrupt_messages, 0u);
    EXPECT_EQ(node->MsiTestResources.MsiMessagePage, nullptr);
}

}  // namespace
}  // namespace tosk_selftests
