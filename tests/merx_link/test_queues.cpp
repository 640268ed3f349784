// Raw admin and control-queue commands: the send statuses as the adapter
// interface reports them, events received, rings reclaimed and the queue
// types callers may use.
#include "merx_link_fixture.h"

namespace merx_link_test {
namespace {

constexpr uint16_t kGetVersion = 0x0001;

// The cookie is a recognizable value that the firmware has to hand back, so a test can tell that
// the returned descriptor answers its own request.
Descriptor VersionRequest(uint16_t flags = 0x2000) {
    Descriptor desc;
    desc.opcode = kGetVersion;
    desc.flags = flags;
    desc.cookie_high = 0x13572468;
    return desc;
}

// One raw send. A null message means that no log line is expected, and zero buffer bytes make the
// test pass a null pointer.
struct SendCase {
    const char* name;
    std::vector<Fault> faults;
    uint16_t flags;
    uint32_t buffer_bytes;
    VEK_STATUS expected;
    const char* message;
};

TEST_F(MerxLinkTest, RawAdminSendTranslatesTheSharedCodeStatus) {
    Fault never;
    never.opcode = kGetVersion;
    // The firmware still takes this command, which is why it counts as sent below, but the
    // descriptor is never written back and the sender runs into its time-out.
    never.delivery = Delivery::kNever;
    // The time-out comes last: the firmware takes nothing after it.
    const SendCase cases[] = {
        {"answered", {}, 0x2000, 0, VEK_SUCCESS, nullptr},
        {"firmware error", {Answer(kGetVersion, 14)}, 0x2000, 0, kAqFailed,
         "ERROR: Admin Queue command failed (AQ retval: 0xE)\n"},
        {"buffer beyond the ring's", {}, 0x3000, 5000, 0xC86A0A03u,
         "ERROR: Send Admin Queue command failed (HW error 0xFFFFFFFA)\n"},
        {"no write-back", {never}, 0x2000, 0, 0xC86A0A04u, "ERROR: Send Admin Queue timeout\n"},
    };
    OpenLink();
    for (const SendCase& c : cases) {
        SCOPED_TRACE(c.name);
        Device().faults = c.faults;
        std::vector<uint8_t> buffer(c.buffer_bytes, 0x5A);
        uint8_t raw[32];
        // The 32 bytes are input and output at once: the request goes in and the written-back
        // descriptor replaces it.
        VersionRequest(c.flags).ToBytes(raw);
        const size_t before = Sent(kGetVersion).size();
        EXPECT_EQ(VekSendAdminQCmd(handle_, raw, 32, buffer.empty() ? nullptr : buffer.data(),
                                   static_cast<uint32_t>(buffer.size()), FALSE),
                  c.expected)
            << Log();
        if (c.message != nullptr) {
            EXPECT_TRUE(Logged(c.message)) << Log();
        }
        const Descriptor back = Descriptor::FromBytes(raw);
        if (c.expected == VEK_SUCCESS) {
            // The written-back descriptor comes back: the firmware's version in it.
            EXPECT_EQ(back.Byte(25), 1u);
            EXPECT_EQ(back.Byte(26), 5u);
            EXPECT_EQ(back.cookie_high, 0x13572468u);
        }
        // The 5000-byte buffer exceeds the ring's 4096 and is refused before the firmware sees
        // anything. The other cases, failed ones included, reach it exactly once, so nothing is
        // sent again.
        EXPECT_EQ(Sent(kGetVersion).size() - before, c.buffer_bytes > 4096 ? 0u : 1u);
    }
}

TEST_F(MerxLinkTest, RawAdminSendRefusesBadSizesAndADeadQueue) {
    OpenLink();
    uint8_t raw[32];
    VersionRequest().ToBytes(raw);
    Device().events.clear();
    // A descriptor is 32 bytes, and one byte less is refused as a bad parameter.
    EXPECT_EQ(VekSendAdminQCmd(handle_, raw, 31, nullptr, 0, FALSE), 1u);
    // Pinning the register to 0 makes the queue look switched off however the library writes it.
    Device().stuck[0x80200] = 0;  // the send ring's enable bit is gone
    EXPECT_EQ(VekSendAdminQCmd(handle_, raw, 32, nullptr, 0, FALSE), 0xC86A0005u);
    EXPECT_TRUE(Sent(kGetVersion).empty());
}

// In the listing's mode the send takes the Tools queue and gives it back.
TEST_F(MerxLinkTest, RawAdminSendInToolsModeHoldsTheToolsQueueForTheCommand) {
    OpenLink(kListing);
    uint8_t raw[32];
    VersionRequest().ToBytes(raw);
    ASSERT_EQ(Register(0x80240), 0u);
    EXPECT_EQ(VekSendAdminQCmd(handle_, raw, 32, nullptr, 0, FALSE), VEK_SUCCESS) << Log();
    // The command must arrive on the Tools queue and not on the function's own.
    EXPECT_EQ(Device().queue(QueueSet::kTools).received.back().desc.opcode, kGetVersion);
    EXPECT_EQ(Register(0x80240), 0u) << "the Tools rings are switched off again";
    EXPECT_EQ(Block().tools_aq_references, 0u);
}

// The refusals differ: type 9 has no queue record, type 5 has one but is not running yet, and type
// 4 is running, so there the 16-byte size is the sole reason.
TEST_F(MerxLinkTest, ControlQueueSendNeedsARecordAndARunningQueue) {
    OpenLink();
    uint8_t raw[32];
    VersionRequest().ToBytes(raw);
    EXPECT_EQ(VekSendControlQCmd(handle_, 9, raw, 32, nullptr, 0, FALSE), 0xC86A0005u);
    EXPECT_EQ(VekSendControlQCmd(handle_, 5, raw, 32, nullptr, 0, FALSE), 0xC86A0AB0u);
    EXPECT_EQ(VekSendControlQCmd(handle_, 4, raw, 16, nullptr, 0, FALSE), 1u);
    // The sideband queue runs from the opening; type 5 once brought up.
    EXPECT_EQ(VekSendControlQCmd(handle_, 4, raw, 32, nullptr, 0, FALSE), VEK_SUCCESS) << Log();
    EXPECT_EQ(Device().queue(QueueSet::kSideband).received.back().desc.opcode, kGetVersion);
    ASSERT_EQ(VekInitializeControlQ(handle_, 5, 8), VEK_SUCCESS) << Log();
    Device().faults = {Answer(kGetVersion, 12)};
    EXPECT_EQ(VekSendControlQCmd(handle_, 5, raw, 32, nullptr, 0, FALSE), kAqFailed);
    // The count of one shows that the send refused before the queue was brought up left nothing
    // behind on the ring.
    EXPECT_EQ(Device().queue(QueueSet::kType6).received.size(), 1u);
    // The firmware's error code reaches the caller's descriptor even though the call itself fails.
    EXPECT_EQ(Descriptor::FromBytes(raw).retval, 12u);
}

TEST_F(MerxLinkTest, ReceiveHandsOutEventsAndWhatIsLeft) {
    OpenLink();
    uint8_t raw[32];
    std::memset(raw, 0xA5, sizeof(raw));
    uint8_t buffer[64];
    std::memset(buffer, 0x5A, sizeof(buffer));
    uint32_t pending = 0xA5A5A5A5u;
    // An empty ring has its own status, and the pending count is still written, as 0.
    EXPECT_EQ(VekReceiveAdminQCmd(handle_, raw, 32, buffer, sizeof(buffer), &pending), 0xC86A2023u);
    EXPECT_EQ(pending, 0u);

    const std::vector<uint8_t> message = testing_support::TestFrame(48, 3);
    for (uint16_t opcode : {0x0607, 0x0703}) {
        Descriptor event;
        event.opcode = opcode;
        // Adding the opcode gives the two events different parameters, so a mix-up of their order
        // or contents would show.
        event.param1 = 0x0BADCAFEu + opcode;
        ASSERT_TRUE(Device().queue(QueueSet::kPf).PostEvent(event, message));
    }
    std::memset(buffer, 0x5A, sizeof(buffer));
    // The message has 48 bytes and the caller offers 40: the copy is cut and the call still
    // succeeds. The pending count is what remains after this event was taken.
    EXPECT_EQ(VekReceiveAdminQCmd(handle_, raw, 32, buffer, 40, &pending), VEK_SUCCESS) << Log();
    Descriptor got = Descriptor::FromBytes(raw);
    EXPECT_EQ(got.opcode, 0x0607u);
    EXPECT_EQ(got.param1, 0x0BADCAFEu + 0x0607);
    EXPECT_EQ(pending, 1u);
    EXPECT_TRUE(std::equal(buffer, buffer + 40, message.begin()));
    EXPECT_EQ(buffer[40], 0x5A) << "no more than the caller's size";
    // Without a buffer the event is consumed all the same and its data is dropped.
    EXPECT_EQ(VekReceiveAdminQCmd(handle_, raw, 32, nullptr, 0, &pending), VEK_SUCCESS);
    EXPECT_EQ(Descriptor::FromBytes(raw).opcode, 0x0703u);
    EXPECT_EQ(pending, 0u);

    EXPECT_EQ(VekReceiveAdminQCmd(handle_, raw, 24, nullptr, 0, nullptr), 1u);
    // Type 5 is not running, type 0 is not accepted at all, and the running sideband queue is just
    // empty: three different answers.
    EXPECT_EQ(VekReceiveControlQCmd(handle_, 5, raw, 32, nullptr, 0, nullptr), 0xC86A0AB0u);
    EXPECT_EQ(VekReceiveControlQCmd(handle_, 0, raw, 32, nullptr, 0, nullptr), 1u);
    EXPECT_EQ(VekReceiveControlQCmd(handle_, 4, raw, 32, nullptr, 0, &pending), 0xC86A2023u);
}

// The window carries a command and its answer but has no receive ring, so both calls refuse it as
// a bad parameter.
TEST_F(MerxLinkTest, NothingIsReceivedThroughTheCommandWindow) {
    OpenLink(kListing, 1);
    uint8_t raw[32] = {};
    EXPECT_EQ(VekReceiveAdminQCmd(handle_, raw, 32, nullptr, 0, nullptr), 1u);
    EXPECT_EQ(VekReceiveControlQCmd(handle_, 1, raw, 32, nullptr, 0, nullptr), 1u);
}

TEST_F(MerxLinkTest, ReclaimAndSupportedQueueTypes) {
    OpenLink();
    EXPECT_EQ(VekClearSendAdminQ(handle_), VEK_SUCCESS);
    EXPECT_EQ(VekClearSendControlQ(handle_, 4), VEK_SUCCESS);
    // An unknown type is a bad parameter here, while a send to the same type reports 0xC86A0005.
    EXPECT_EQ(VekClearSendControlQ(handle_, 9), 1u);
    // Type 4 is not listed as supported although it can be sent to and reclaimed, so this answer
    // must not be used as a test for a running queue.
    for (uint32_t type = 0; type <= 9; ++type) {
        EXPECT_EQ(VekIsControlQSupported(handle_, type), type == 1 || type == 5 ? TRUE : FALSE) << type;
    }
}

}  // namespace
}  // namespace merx_link_test
