// The receive-side checks the offload tests call back, and the PF-to-VF
// mailbox test, over the gigabit model.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dakt.h"
#include "hapt_loopback_fixture.h"
#include "vek_device.h"

namespace test_receive_checks_cases {

constexpr uint32_t kCrcError = 1u << 29;
constexpr uint32_t kCrcChecked = 1u << 5;

// An SCTP frame whose checksum field (byte 42) holds 0x1A2B3C4D.
std::vector<uint8_t> SctpFrame() {
    std::vector<uint8_t> frame(64, 0x11);
    const uint8_t checksum[4] = {0x1A, 0x2B, 0x3C, 0x4D};
    std::memcpy(frame.data() + 42, checksum, 4);
    return frame;
}

}  // namespace test_receive_checks_cases

namespace hapt_loopback {
namespace {

using namespace test_receive_checks_cases;

TEST_F(HaptLoopbackTest, TheMailboxCarriesTheMessageFromThePf) {
    ASSERT_NE(Open(kQ316, "sriov=2"), nullptr);
    EXPECT_STREQ(DaktGetSlotFunctionName(node_, 15), "_DaktHaptTestIovMailbox");
    EXPECT_EQ(_DaktHaptTestIovMailbox(node_, nullptr, nullptr), VEK_SUCCESS) << Log();
    EXPECT_NE(Log().find(" Mail sent successfully\n"), std::string::npos);
}

TEST_F(HaptLoopbackTest, AMailboxWithoutTheMessageIsAMissingPacket) {
    ASSERT_NE(Open(kQ315), nullptr);  // no virtual functions: no mailbox
    EXPECT_EQ(_DaktHaptTestIovMailbox(node_, nullptr, nullptr), 0xC86B7014u);
    EXPECT_NE(Log().find("Received nothing or 0x00000000 instead of 0xDEADBEEF\n"), std::string::npos) << Log();
}

TEST_F(HaptLoopbackTest, TheChecksumCheckWithNothingReceivedIsAMissingPacket) {
    ASSERT_NE(Open(kQ315), nullptr);
    uint8_t good = 0x5A;
    // Nothing received within the wait.
    EXPECT_EQ(_DaktHaptReceiveAndCheckIpv4Checksum(node_, parameters_, 0, &good), 0xC86B7014u);
    EXPECT_EQ(good, 0x5A);
}

TEST_F(HaptLoopbackTest, SctpVerdictsFollowTheStatusBits) {
    struct Case {
        const char* name;
        uint32_t flags;
        uint32_t status;
        uint8_t bad_pass;
        VEK_STATUS expected;
    };
    const Case cases[] = {
        {"not SCTP", 0, kCrcChecked, 0, 0x486B701Au},
        {"not checked", 0x400, 0, 0, 0x486B701Au},
        {"good frame, no error", 0x400, kCrcChecked, 0, VEK_SUCCESS},
        {"good frame, error", 0x400, kCrcChecked | kCrcError, 0, 0x486B701Au},
        {"bad frame, error", 0x400, kCrcChecked | kCrcError, 1, VEK_SUCCESS},
        {"bad frame, no error", 0x400, kCrcChecked, 1, 0x486B701Au},
    };
    ASSERT_NE(Open(0x1521), nullptr);  // code 65
    std::vector<uint8_t> frame = SctpFrame();
    for (const Case& c : cases) {
        EXPECT_EQ(_DaktHaptValidateSctpTxRxOffload(node_, c.flags, 0, c.status, 0, 0, frame.data(), c.bad_pass),
                  c.expected)
            << c.name;
    }
    // The transmit check compares the frame's own checksum.
    ASSERT_EQ(VekSetOffloadMode(node_->AdapterHandle, 0x200000u), VEK_SUCCESS);
    ASSERT_EQ(VekGetOffloadMode(node_->AdapterHandle), 0x200000u);
    EXPECT_EQ(_DaktHaptValidateSctpTxRxOffload(node_, 0x400, 0, 0, 0, 0x1A2B3C4Du, frame.data(), 0), VEK_SUCCESS);
    EXPECT_EQ(_DaktHaptValidateSctpTxRxOffload(node_, 0x400, 0, 0, 0, 0x1A2B3C4Cu, frame.data(), 0), 0x486B701Au);
    EXPECT_EQ(_DaktHaptValidateSctpTxRxOffload(node_, 0x400, 0, kCrcError, 0, 0x1A2B3C4Du, frame.data(), 0),
              0x486B701Au);

    // Parts up to code 63 always fail.
    ASSERT_NE(Open(kQ316), nullptr);
    EXPECT_EQ(_DaktHaptValidateSctpTxRxOffload(node_, 0x400, 0, kCrcChecked, 0, 0, frame.data(), 0), 0x486B701Au);
}

}  // namespace
}  // namespace hapt_loopback
