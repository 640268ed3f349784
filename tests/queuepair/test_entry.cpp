// The queue-pair module's claim, MAC type, register windows and lifecycle,
// and the utility's rows for a two-port adapter.
#include <cstring>

#include "queuepair_fixture.h"

namespace queuepair_test {
namespace {

TEST_F(QueuePairTest, TwoDeviceIdsAreClaimedWithOneMacType) {
    // Three adapters that differ in bus and device ID: 0x0100 and 0x0110 are claimed, 0x0101 is
    // not.
    Boot(QueuePairLines(3, "", false, 0x0100) + QueuePairLines(4, "", false, 0x0110) +
         QueuePairLines(5, "", false, 0x0101));
    for (uint8_t bus : {3, 4}) {
        VEK_ADAPTER_HANDLE handle = nullptr;
        ASSERT_EQ(VekInitializeAdapter(Location(bus), nullptr, &handle, kOpenPhy), VEK_SUCCESS) << int(bus);
        EXPECT_EQ(VekGetMacType(handle), VEK_MAC_QUIB);
        EXPECT_EQ(VekGetAdapterFamily(handle), 4u);
        VekReleaseAdapter(handle);
        // The family has no virtual or special devices: the record stays as given.
        const VEK_DEVICE_LOCATION location = Location(bus);
        EXPECT_FALSE(VekIsSpecialDevice(&location));
        VEK_DEVICE device;
        // A fill pattern shows whether the call writes to the record; the first and last bytes are
        // sampled below.
        std::memset(&device, 0x5C, sizeof(device));
        EXPECT_EQ(VekGetModuleDeviceInformation(&location, &device), VEK_SUCCESS);
        EXPECT_EQ(reinterpret_cast<const uint8_t*>(&device)[0], 0x5C);
        EXPECT_EQ(reinterpret_cast<const uint8_t*>(&device)[sizeof(device) - 1], 0x5C);
    }
    const VEK_DEVICE_LOCATION other = Location(5);
    EXPECT_FALSE(_VekQuibIsDeviceSupportedByLocation(&other));
    // The one MAC code of the family, whatever the location holds.
    VEK_MAC_TYPE type = 1;
    EXPECT_EQ(_VekQuibGetMacTypeByLocation(&other, &type), VEK_SUCCESS);
    EXPECT_EQ(type, 0x40001u);
    VEK_DEVICE device = {};
    VEK_ADAPTER_HANDLE handle = nullptr;
    // Unlike the MAC type query, opening does check the device ID and refuses the unclaimed
    // adapter.
    EXPECT_EQ(_VekQuibInitializeAdapterByLocation(&other, &device, &handle, kOpenPhy), VEK_WRONG_MODULE_FOR_DEVICE);
    // The fields after the vendor and device ID are zero, and the claim still holds without them.
    const VEK_DEVICE_IDS ids = {0x1678, 0x0110, 0, 0, 0};
    EXPECT_TRUE(_VekQuibIsDeviceSupportedByIds(&ids));
}

TEST(QueuePairBranding, AShortBufferGetsACutTerminatedTextAndTheLength) {
    const VEK_DEVICE_IDS ids = {0x1678, 0x0100, 0x1678, 0x0001, 0};
    char text[64] = {};
    // The length goes in as the buffer's capacity and comes back as the length of the text.
    uint32_t length = sizeof(text);
    EXPECT_EQ(_VekQuibGetBrandingStringByIds(&ids, text, &length), VEK_SUCCESS);
    EXPECT_STREQ(text, "QP10 Dual Port 10 Gigabit Server Adapter");
    char small[5] = {};
    length = sizeof(small);
    // Five bytes hold four characters and the terminator. The length returned is that of the whole
    // text, 40 without its terminator, so a caller can size a second attempt.
    EXPECT_EQ(_VekQuibGetBrandingStringByIds(&ids, small, &length), VEK_NOT_ENOUGH_SPACE);
    EXPECT_STREQ(small, "QP10");
    EXPECT_EQ(length, std::strlen(text));
}

TEST_F(QueuePairTest, PortOneUsesItsOwnWindowButTheMdioRegisterGoesThroughWindowZero) {
    OpenOne("", kOpenAll, 1);
    // A fatal assertion in a helper ends only the helper, so the test must stop itself before it
    // uses a handle that may not be open.
    if (HasFatalFailure()) return;
    EXPECT_EQ(Block()->Port, 1u);
    EXPECT_EQ(_VekQuibNicQueuePair(handle_), 18u);
    uint64_t physical = 0;
    EXPECT_EQ(VekGetRegisterSetAddress(handle_, &physical), handle_->RegisterSet);
    EXPECT_EQ(physical, 0xF0301000u) << "function 1's own BAR";
    Board& board = TheBoard();
    // Drops the accesses made while opening, so that the list compared below holds only the three
    // calls that follow.
    board.window_accesses.clear();
    uint32_t value = 0;
    ASSERT_EQ(VekWriteIndexedMacRegister32(handle_, 0x2210, 0x1234), VEK_SUCCESS);
    ASSERT_EQ(VekReadIndexedMacRegister32(handle_, 0x2210, &value), VEK_SUCCESS);
    EXPECT_EQ(value, 0x1234u);
    ASSERT_EQ(VekWriteIndexedMacRegister32(handle_, QUIB_MDIO_COMMAND, 0), VEK_SUCCESS);
    // Each pair is the window and the register. The write and the read of 0x2210 use port 1's
    // window, while the MDIO command goes to window 0 although the handle belongs to port 1.
    const std::vector<std::pair<unsigned, uint32_t>> expected = {{1, 0x2210}, {1, 0x2210}, {0, QUIB_MDIO_COMMAND}};
    EXPECT_EQ(board.window_accesses, expected);
    // Direct access covers offsets below 0x1000. The last aligned 32-bit register is at 0xFFC,
    // which the final check reads.
    EXPECT_EQ(VekReadMacRegister32(handle_, 0x1000, &value), VEK_QUIB_INVALID_MAC_REGISTER);
    EXPECT_EQ(VekWriteMacRegister32(handle_, 0x1000, 0), VEK_QUIB_INVALID_MAC_REGISTER);
    EXPECT_EQ(VekReadMacRegister32(handle_, 0xFFC, &value), VEK_SUCCESS);
}

TEST_F(QueuePairTest, ABlankNvmOpensButResetOnlyTurnsTheUnitsOff) {
    OpenOne("blank", kOpenHardware);
    if (HasFatalFailure()) return;
    // A blank NVM does not fail the open; it leaves this flag clear, and the reset below then
    // skips its port control writes.
    EXPECT_EQ(handle_->InitFlags & QUIB_FLAG_HARDWARE, 0u);
    Board& board = TheBoard();
    board.indexed_writes.clear();
    board.port_control_writes.clear();
    EXPECT_EQ(VekResetAdapter(handle_), VEK_SUCCESS);
    // The whole list is compared, so any further indexed write during this reset would fail the
    // test, as would turning off the receiver first.
    const std::vector<std::pair<uint32_t, uint32_t>> expected = {{QUIB_TX_ENABLE, 0}, {QUIB_RX_ENABLE, 0}};
    EXPECT_EQ(board.indexed_writes, expected);
    EXPECT_TRUE(board.port_control_writes.empty());
}

TEST_F(QueuePairTest, ResetQuiescesThePortAndRunsThePortResetWhenAsked) {
    OpenOne("phy-type=5", kOpenHardware, 1);
    if (HasFatalFailure()) return;
    // Checked first, since a reset without this flag would take the short path of the blank NVM
    // and the order below would not be exercised.
    ASSERT_NE(handle_->InitFlags & QUIB_FLAG_HARDWARE, 0u);
    Board& board = TheBoard();
    board.WriteIndexed(0xA0, 0x80);
    // The logs are emptied after the setup write, so they show the reset's own writes alone.
    board.indexed_writes.clear();
    board.port_control_writes.clear();
    ASSERT_EQ(VekResetAdapter(handle_), VEK_SUCCESS);
    ASSERT_EQ(board.port_control_writes.size(), 2u);
    // Only the low six bits of the second write are compared; the mask leaves the upper bits free
    // to vary.
    EXPECT_EQ(board.port_control_writes[1].second & 0x3Fu, 0x2Du);
    std::vector<uint32_t> order;
    for (const auto& [reg, value] : board.indexed_writes) {
        // Only these registers are tracked. Writes to others may fall between them without
        // upsetting the order that is compared.
        if (reg == 0x5004 || reg == 0x2A38 || reg == 0x2200 || reg == 0x2210 || reg == 0x8E8 || reg == 0x60C8) {
            order.push_back(reg);
        }
    }
    // 0x2200 is expected twice, once at the start and again after 0x2A38, so repeated writes must
    // stay in the list.
    const std::vector<uint32_t> expected = {0x2200, 0x5004, 0x2A38, 0x2200, 0x2210, 0x8E8, 0x60C8};
    EXPECT_EQ(order, expected);
}

TEST(QueuePairUtility, BothPortsAreListedWithTheirMacsAndNoIoMode) {
    const std::string description = "kw-module absent\n" + QueuePairLines(3, "mac=00123456780f", true);
    const auto run = testing_support::RunOstrel(description, {});
    EXPECT_NE(run.output.find(" 1) 03/00/00 1678-0100 00123456780F NA  QP10 Dual Port"), std::string::npos)
        << run.output;
    // The second port's address is the first's plus one in the last byte: 0x0F + 1 = 0x10.
    EXPECT_NE(run.output.find(" 2) 03/00/01 1678-0100 001234567810 NA  QP10 Dual Port"), std::string::npos)
        << run.output;
    // Selects the second row of the listing, so the message must name adapter 2.
    const auto switched = testing_support::RunOstrel(description, {"/NIC=2", "/E"});
    EXPECT_NE(switched.output.find("Adapter  2: IO is not supported. No action."), std::string::npos)
        << switched.output;
}

}  // namespace
}  // namespace queuepair_test
