// Opening, the admin queue, resets and release of the reduced adapter.
#include "module8_fixture.h"

namespace module8_test {
namespace {

TEST_F(Module8Test, OpensWithTheAdminQueueOnItsFixedRegisters) {
    OpenOne();
    EXPECT_EQ(VekGetAdapterFamily(handle_), 8u);
    EXPECT_EQ(VekGetAdapterStructure(handle_)->MacType, VEK_MAC_SOLK);
    EXPECT_TRUE(Block().aq_running);
    EXPECT_TRUE(Block().simulated_device);
    EXPECT_EQ(Hw()->adminq.sq_cmd_timeout, 20000u);
    EXPECT_EQ(Writes(0x15E000).back(), 0x80000020u);  // send length: enabled, 32 entries
    EXPECT_EQ(Writes(0x9E000).back(), 0x80000020u);
    EXPECT_EQ(Commands(0x0001).size(), 1u);
    EXPECT_EQ(Hw()->nvm.sr_words, 4096u);
    EXPECT_EQ(Hw()->etrack_id, 0x80001234u);
    EXPECT_EQ(Hw()->dev_starter_version, 0x4018);
    EXPECT_EQ(Hw()->nvm.oem_ver, 0x01020304u);
}

}  // namespace
}  // namespace module8_test
