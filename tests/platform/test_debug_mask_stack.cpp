// The debug-mask stack: the top entry is always the mask in force.
#include <gtest/gtest.h>

#include "vek_base.h"

namespace {

void ExpectTopIsMaskInForce() {
    EXPECT_EQ(Global_DebugMaskStack[Global_DebugMaskStackIndex], Global_DebugPrintMask)
        << "top index " << Global_DebugMaskStackIndex;
    EXPECT_EQ(VekGetDebugPrintMask(), Global_DebugPrintMask);
}

}  // namespace

TEST(DebugMaskStack, ConditionalPushAndPopTakeBackOnlyWhatWasPushed) {
    // Not the kernel-level category: setting it would run a shell command.
    VekSetDebugPrintMask(0x5);
    ExpectTopIsMaskInForce();

    uint32_t index = 77;
    EXPECT_EQ(VekPushDebugPrintMask(0x1, 0x100, nullptr, TRUE), VEK_INVALID_PARAMETER);
    // The top lacks a required bit: nothing is pushed and the index is not written.
    EXPECT_EQ(VekPushDebugPrintMask(0x8, 0xF0, &index, FALSE), VEK_SUCCESS);
    EXPECT_EQ(index, 77u);
    EXPECT_EQ(Global_DebugMaskStackIndex, 0u);
    EXPECT_EQ(VekGetDebugPrintMask(), 0x5u);

    EXPECT_EQ(VekPushDebugPrintMask(0x1, 0x100, &index, TRUE), VEK_SUCCESS);  // combined with 0x5
    EXPECT_EQ(index, 1u);
    EXPECT_EQ(VekGetDebugPrintMask(), 0x105u);
    ExpectTopIsMaskInForce();

    EXPECT_EQ(VekPushDebugPrintMask(0, 0x2, &index, FALSE), VEK_SUCCESS);  // replaces
    EXPECT_EQ(index, 2u);
    EXPECT_EQ(VekGetDebugPrintMask(), 0x2u);
    ExpectTopIsMaskInForce();

    // The entry at the given index must still hold the required bits.
    EXPECT_EQ(VekPopDebugPrintMask(0x100, 2), 0u);
    EXPECT_EQ(Global_DebugMaskStackIndex, 2u);
    // An index above the top means the push was already undone.
    EXPECT_EQ(VekPopDebugPrintMask(0x2, 3), 0u);
    EXPECT_EQ(Global_DebugMaskStackIndex, 2u);

    EXPECT_EQ(VekPopDebugPrintMask(0x2, 2), 0x2u);  // answers the mask before the pop
    EXPECT_EQ(Global_DebugMaskStackIndex, 1u);
    EXPECT_EQ(VekGetDebugPrintMask(), 0x105u);
    ExpectTopIsMaskInForce();

    EXPECT_EQ(VekPopDebugPrintMask(0x100, 1), 0x105u);
    EXPECT_EQ(VekGetDebugPrintMask(), 0x5u);
    ExpectTopIsMaskInForce();
}

TEST(DebugMaskStack, PopAtTheBottomChangesNothing) {
    VekSetDebugPrintMask(0x40);
    EXPECT_EQ(_VekPopDebugPrintMask(), 0x40u);
    EXPECT_EQ(Global_DebugMaskStackIndex, 0u);
    EXPECT_EQ(VekGetDebugPrintMask(), 0x40u);
    ExpectTopIsMaskInForce();
}

TEST(DebugMaskStack, FullStackRefusesAndKeepsTheMask) {
    VekSetDebugPrintMask(0x1);
    for (uint32_t i = 1; i < VEK_DEBUG_MASK_STACK_SIZE; ++i) {
        ASSERT_EQ(_VekPushDebugPrintMask(0x1000 + i), VEK_SUCCESS) << i;
    }
    EXPECT_EQ(Global_DebugMaskStackIndex, 255u);
    EXPECT_EQ(VekGetDebugPrintMask(), 0x1000u + 255);

    EXPECT_EQ(_VekPushDebugPrintMask(0x7), VEK_DEBUG_STACK_FULL);
    EXPECT_STREQ(VekGetStatusCodeDescription(VEK_DEBUG_STACK_FULL), "Debug Stack Space Is Full");
    uint32_t index = 0;
    EXPECT_EQ(VekPushDebugPrintMask(0, 0x7, &index, FALSE), VEK_DEBUG_STACK_FULL);
    EXPECT_EQ(index, 255u);
    EXPECT_EQ(VekGetDebugPrintMask(), 0x1000u + 255);
    ExpectTopIsMaskInForce();

    // Popping walks back through what was pushed.
    EXPECT_EQ(_VekPopDebugPrintMask(), 0x1000u + 255);
    EXPECT_EQ(VekGetDebugPrintMask(), 0x1000u + 254);
    ExpectTopIsMaskInForce();
}

TEST(DebugMaskStack, SettingAMaskEmptiesTheStack) {
    VekSetDebugPrintMask(0x1);
    ASSERT_EQ(_VekPushDebugPrintMask(0x2), VEK_SUCCESS);
    ASSERT_EQ(_VekPushDebugPrintMask(0x4), VEK_SUCCESS);
    VekSetDebugPrintMask(0x8);
    EXPECT_EQ(Global_DebugMaskStackIndex, 0u);
    EXPECT_EQ(Global_DebugMaskStack[0], 0x8u);
    EXPECT_EQ(VekGetDebugPrintMask(), 0x8u);
    // The pushes before the reset cannot be popped any more.
    EXPECT_EQ(VekPopDebugPrintMask(0x4, 2), 0u);
    EXPECT_EQ(VekGetDebugPrintMask(), 0x8u);
}
