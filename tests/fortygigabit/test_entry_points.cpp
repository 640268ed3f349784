// The admin-queue entry points of the adapter and their control-queue
// forwarders.
#include "fortygigabit_fixture.h"

namespace fortygigabit_test {
namespace {

// Drives the admin queue through the Vek calls against a simulated device, checking the returned
// status, the log text and the commands that reached the device. Open installs an adapter and
// starts a 32-entry queue; tests that need a queue which is not running call Install alone. The
// adapter block's aq_initialized flag follows each start and stop and is the state the tests look
// at between calls. The ControlQ calls reach the same queue when they are given queue number 1.
class EntryPoints : public FortygigabitTest {
protected:
    // A failed ASSERT returns only from Open, not from the test that called it, so a test may go
    // on and report further failures; the log printed here then shows the first cause.
    void Open(Config config = Config(), uint32_t init_flags = kNvmInitFlags) {
        Install(std::move(config), init_flags);
        ASSERT_EQ(VekInitializeAdminQ(handle_, 32), VEK_SUCCESS) << Log();
    }
    static tosk_aq_desc Direct(uint16_t opcode) {
        tosk_aq_desc desc;
        tosk_aq_fill_direct_desc(&desc, opcode);
        return desc;
    }
};

// aq_initialized tells whether the queue runs now, while aq_started_once is set by the first start
// and survives the shutdown. Starting a running queue is an error; stopping a stopped one is not.
TEST_F(EntryPoints, InitializeStartsTheQueueOnceAndShutdownStopsIt) {
    Open();
    EXPECT_EQ(block().aq_initialized, 1);
    EXPECT_EQ(block().aq_started_once, 1);
    EXPECT_TRUE(Logged("Admin Queue initialized successfully"));
    EXPECT_EQ(VekInitializeAdminQ(handle_, 32), 0xC86A0A01u);
    EXPECT_TRUE(Logged("ERROR: Failed to initialize AQ - AQ is already running"));

    EXPECT_EQ(VekShutdownAdminQ(handle_), VEK_SUCCESS);
    EXPECT_EQ(block().aq_initialized, 0);
    EXPECT_EQ(block().aq_started_once, 1);
    // The shutdown itself sends 0x0003, which matters to tests that plant a fault on that opcode.
    EXPECT_EQ(Last(Pf()).desc.opcode, 0x0003);
    EXPECT_EQ(VekShutdownAdminQ(handle_), VEK_SUCCESS);  // nothing left to stop
}

TEST_F(EntryPoints, InitializeRefusesAnAdapterOpenedWithoutTheQueue) {
    Install(Config(), 0x00000001u);
    EXPECT_EQ(VekInitializeAdminQ(handle_, 32), 0xC86A0A00u);
    EXPECT_TRUE(Logged("ERROR: Failed to initialize AQ - adapter is in ZERO init or Driver Less mode"));
    EXPECT_TRUE(Pf().received.empty());
}

TEST_F(EntryPoints, InitializeTranslatesStartFailures) {
    Config config;
    config.api_major = 2;
    Install(config);
    // A nonzero value is planted so that the 0 read back after the failed start proves a clearing
    // write.
    device_->Write(0x80240, 0x1234);
    EXPECT_EQ(VekInitializeAdminQ(handle_, 32), 0xC86A0A05u);
    EXPECT_TRUE(Logged("ERROR: Failed to initialize Admin Queue (HW status: 0xffffffbf)"));
    EXPECT_EQ(device_->Read(0x80240), 0u);  // the Tools lengths are cleared on any failure
    device_->config().api_major = 1;
    // The count of -1 keeps the fault in force for every 0x0001, so a repeated attempt cannot get
    // through either.
    device_->faults = {Deliver(0x0001, Delivery::kNever, -1)};
    EXPECT_EQ(VekInitializeAdminQ(handle_, 32), 0xC86A0A00u);
    EXPECT_EQ(block().aq_initialized, 0);
}

TEST_F(EntryPoints, SendChecksItsArgumentsBeforeSendingAnything) {
    Open();
    // Starting the queue already sends commands, so the count is taken after Open and compared
    // later instead of being expected to be zero.
    const size_t before = Pf().received.size();
    tosk_aq_desc desc = Direct(0x0003);
    // Three mismatches give status 1: a descriptor size of 16 instead of 32, a length of 8 without
    // a buffer, and a buffer with a length of 0.
    EXPECT_EQ(VekSendAdminQCmd(handle_, &desc, 16, nullptr, 0, FALSE), 1u);
    EXPECT_EQ(VekSendAdminQCmd(handle_, &desc, 32, nullptr, 8, FALSE), 1u);
    uint8_t data[8] = {};
    EXPECT_EQ(VekSendAdminQCmd(handle_, &desc, 32, data, 0, FALSE), 1u);
    EXPECT_EQ(Pf().received.size(), before);
}

TEST_F(EntryPoints, SendOnADisabledPfQueueIsRefused) {
    Install();
    tosk_aq_desc desc = Direct(0x0003);
    EXPECT_EQ(VekSendAdminQCmd(handle_, &desc, 32, nullptr, 0, FALSE), 0xC86A0005u);
    EXPECT_TRUE(Pf().received.empty());
}

TEST_F(EntryPoints, SendTranslatesTheEnginesStatus) {
    struct Case {
        const char* name;
        Fault fault;
        uint32_t buffer_size;
        VEK_STATUS status;
        const char* message;
    };
    // Each row pairs one fault or size with the status and log line it must produce. The HW error
    // is a negative number printed as unsigned: 0xFFFFFFE6 is -26.
    const Case cases[] = {
        {"success", NoFault(), 0, VEK_SUCCESS, nullptr},
        {"time-out", Deliver(0x0003, Delivery::kNever), 0, 0xC86A0A04u, "ERROR: Send Admin Queue timeout"},
        {"firmware error", Answer(0x0003, 0x0105), 0, 0xC86A0A02u,
         "ERROR: Admin Queue command failed (AQ retval: 0x105)"},
        {"critical error", Deliver(0x0003, Delivery::kCritical), 0, 0xC86A0A06u,
         "ERROR: Admin Queue critical error (AQ retval: 0x0)"},
        {"buffer too large", NoFault(), 5000, 0xC86A0A03u,
         "ERROR: Send Admin Queue command failed (HW error 0xFFFFFFE6)"},
    };
    std::vector<uint8_t> buffer(5000);
    Open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(VekShutdownAdminQ(handle_), VEK_SUCCESS);
        // The fault is set after the shutdown because the shutdown sends 0x0003 too and would use
        // up a one-time fault meant for the send below. The restart gives each case a fresh queue.
        device_->faults = {c.fault};
        ASSERT_EQ(VekInitializeAdminQ(handle_, 32), VEK_SUCCESS);
        tosk_aq_desc desc = Direct(0x0003);
        // A size of 0 must go with a null buffer, or the argument check would answer 1 before the
        // fault is met.
        EXPECT_EQ(VekSendAdminQCmd(handle_, &desc, 32, c.buffer_size != 0 ? buffer.data() : nullptr, c.buffer_size,
                                   FALSE),
                  c.status);
        if (c.message != nullptr) {
            EXPECT_TRUE(Logged(c.message)) << Log();
        }
    }
}

TEST_F(EntryPoints, AnAsynchronousSendWaitsForTheNextTailUpdate) {
    Open();
    tosk_aq_desc desc = Direct(0x0004);
    EXPECT_EQ(VekSendAdminQCmd(handle_, &desc, 32, nullptr, 0, TRUE), VEK_SUCCESS);
    // The send has succeeded, yet the device has seen nothing: the descriptor waits in the ring
    // until the synchronous send below makes both visible.
    EXPECT_EQ(Received(Pf(), 0x0004), 0u);
    desc = Direct(0x0003);
    EXPECT_EQ(VekSendAdminQCmd(handle_, &desc, 32, nullptr, 0, FALSE), VEK_SUCCESS);
    EXPECT_EQ(Received(Pf(), 0x0004), 1u);
    EXPECT_EQ(VekClearSendAdminQ(handle_), VEK_SUCCESS);
    EXPECT_EQ(hw()->aq.asq.next_to_clean, hw()->aq.asq.next_to_use);
}

TEST_F(EntryPoints, ReceiveCopiesTheEventOrAZeroedDescriptor) {
    Open();
    tosk_aq_desc desc;
    // Descriptor, buffer and pending count start with nonzero values, so the zeros expected after
    // an empty receive must have been written by the call.
    std::memset(&desc, 0xFF, sizeof(desc));
    uint8_t buffer[8];
    std::memset(buffer, 0xFF, sizeof(buffer));
    uint32_t pending = 5;
    EXPECT_EQ(VekReceiveAdminQCmd(handle_, &desc, 32, buffer, sizeof(buffer), &pending), 0xC86A2023u);
    const tosk_aq_desc zero = {};
    EXPECT_EQ(std::memcmp(&desc, &zero, sizeof(desc)), 0);
    EXPECT_EQ(pending, 0u);
    EXPECT_EQ(VekReceiveAdminQCmd(handle_, &desc, 16, nullptr, 0, nullptr), 1u);

    ASSERT_TRUE(device_->PostEvent(QueueSet::kPf, 0x0607, 0, 0, {9, 8, 7}));
    // This event carries the error flag with a return value of 0; the flag alone makes the second
    // receive below fail.
    ASSERT_TRUE(device_->PostEvent(QueueSet::kPf, 0x0607, 0, TOSK_AQ_FLAG_ERR, {}));
    EXPECT_EQ(VekReceiveAdminQCmd(handle_, &desc, 32, buffer, sizeof(buffer), &pending), VEK_SUCCESS);
    EXPECT_EQ(desc.opcode, 0x0607);
    EXPECT_EQ(desc.datalen, 3);
    EXPECT_EQ(buffer[2], 7);
    EXPECT_EQ(buffer[3], 0);  // the rest of the message buffer is zero
    // Two events were posted and one was taken, which leaves 1.
    EXPECT_EQ(pending, 1u);
    EXPECT_EQ(VekReceiveAdminQCmd(handle_, &desc, 32, nullptr, 0, nullptr), 0xC86A0A02u);
}

TEST_F(EntryPoints, ControlQueueOneIsTheAdminQueueAndNoOtherExists) {
    Install();
    tosk_aq_desc desc = Direct(0x0003);
    EXPECT_EQ(VekInitializeControlQ(handle_, 2, 32), 1u);
    EXPECT_EQ(VekSendControlQCmd(handle_, 2, &desc, 32, nullptr, 0, FALSE), 1u);
    EXPECT_EQ(VekReceiveControlQCmd(handle_, 2, &desc, 32, nullptr, 0, nullptr), 1u);
    EXPECT_EQ(VekClearSendControlQ(handle_, 2), 1u);
    EXPECT_EQ(VekShutdownControlQ(handle_, 2), 1u);
    EXPECT_EQ(block().aq_initialized, 0);

    ASSERT_EQ(VekInitializeControlQ(handle_, 1, 16), VEK_SUCCESS);
    // The entry count passed to the forwarder, 16, reaches the device unchanged.
    EXPECT_EQ(Pf().send.Entries(), 16u);
    EXPECT_EQ(VekSendControlQCmd(handle_, 1, &desc, 32, nullptr, 0, FALSE), VEK_SUCCESS);
    EXPECT_EQ(VekReceiveControlQCmd(handle_, 1, &desc, 32, nullptr, 0, nullptr), 0xC86A2023u);
    EXPECT_EQ(VekClearSendControlQ(handle_, 1), VEK_SUCCESS);
    EXPECT_EQ(VekShutdownControlQ(handle_, 1), VEK_SUCCESS);
    EXPECT_EQ(block().aq_initialized, 0);
}

}  // namespace
}  // namespace fortygigabit_test
