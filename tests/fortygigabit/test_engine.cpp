// The admin-queue engine over the simulated firmware: ring programming, the
// send with its write-back, the receive, start-up and shutdown.
#include "fortygigabit_fixture.h"

namespace fortygigabit_test {
namespace {

// Starts, uses and stops the admin-queue engine against the firmware model and checks both sides:
// ring registers and descriptors as the device sees them, and the counters, versions and statuses
// kept in the hw structure. A test installs the adapter, may change ring settings, and then starts
// the rings, because the start is what picks these up. Faults that should hit a later command are
// added after the start, whose handshake sends commands too. Time-outs are measured on the
// simulated clock. The receive tests post events from the device side and take them off one by
// one.
class Engine : public FortygigabitTest {
protected:
    void Start(Config config = Config(), uint16_t device_id = 0x1572) {
        Install(std::move(config), kNvmInitFlags, false, device_id);
        ASSERT_EQ(tosk_aq_start(hw()), TOSK_SUCCESS) << Log();
    }
    // The rings started afresh, the firmware without faults.
    void Restart() {
        // Stopping sends 0x0003 itself, so faults are cleared after it and before the start, whose
        // handshake a leftover fault could otherwise break.
        tosk_aq_stop(hw());
        device_->faults.clear();
        ASSERT_EQ(tosk_aq_start(hw()), TOSK_SUCCESS);
    }
    // The descriptor is local, so the reply written into it is lost; a test that wants it passes
    // wb_desc in the options.
    int32_t SendDirect(uint16_t opcode, tosk_asq_send_options* options = nullptr) {
        tosk_aq_desc desc;
        tosk_aq_fill_direct_desc(&desc, opcode);
        return tosk_asq_send_command(hw(), &desc, nullptr, 0, options);
    }
};

TEST_F(Engine, StartProgramsBothRingsAndLearnsTheFirmwareVersions) {
    Config config;
    config.fw_major = 8;
    config.fw_minor = 3;
    config.api_major = 1;
    config.api_minor = 12;
    Start(config);
    EXPECT_EQ(Pf().send.Base(), hw()->aq.asq.desc_buf.pa);
    // The length register holds the 32 entries with the enable bit, 0x80000000, on top; after the
    // stop it reads 0.
    EXPECT_EQ(Pf().send.length, 32u | 0x80000000u);
    EXPECT_EQ(Pf().receive.Base(), hw()->aq.arq.desc_buf.pa);
    EXPECT_EQ(Pf().receive.tail, 31u);  // every slot but one belongs to the firmware
    EXPECT_EQ(hw()->aq.fw_maj_ver, 8);
    EXPECT_EQ(hw()->aq.fw_min_ver, 3);
    EXPECT_EQ(hw()->aq.fw_build, 0x00012345u);
    EXPECT_EQ(hw()->aq.api_min_ver, 12);
    EXPECT_EQ(hw()->aq.asq_cmd_timeout, 500000u);
    // Stale NVM ownership is given back once the version is accepted.
    EXPECT_EQ(Last(Pf()).desc.opcode, 0x0009);
    // Receive slots are armed with their buffers: 0x1200 for 4096 bytes.
    const sim::adminq::Descriptor armed = Slot(Pf().receive, 5);
    EXPECT_EQ(armed.flags, 0x1200);
    EXPECT_EQ(armed.datalen, 4096);
    EXPECT_EQ(armed.Address(), hw()->aq.arq.r_buffers[5].pa);

    EXPECT_EQ(tosk_aq_stop(hw()), TOSK_SUCCESS);
    EXPECT_EQ(Last(Pf()).desc.opcode, 0x0003);
    EXPECT_EQ(Last(Pf()).desc.Dword(16), 1u);  // unloading
    EXPECT_EQ(Pf().send.length, 0u);
    EXPECT_EQ(hw()->aq.asq.count, 0);
}

// Either ring whose base does not read back (the send ring's, the receive
// ring's): the start fails, the ring is switched off on the device and every
// buffer either ring took is given back.
class RingBase : public Engine, public testing::WithParamInterface<uint32_t> {};

TEST_P(RingBase, ThatDoesNotReadBackFailsTheStartAndKeepsNothing) {
    Install();
    // The register keeps this value whatever the start writes, so the base read back differs from
    // the ring's address.
    device_->stuck[GetParam()] = 0x12345000;
    EXPECT_EQ(tosk_aq_start(hw()), TOSK_ERR_ADMIN_QUEUE_ERROR);
    for (const tosk_adminq_ring* ring : {&hw()->aq.asq, &hw()->aq.arq}) {
        EXPECT_EQ(ring->count, 0);
        EXPECT_EQ(ring->desc_buf.va, nullptr);
        EXPECT_EQ(ring->dma_head.va, nullptr);
    }
    EXPECT_EQ(Pf().send.length, 0u);
    EXPECT_EQ(Pf().receive.length, 0u);
}

INSTANTIATE_TEST_SUITE_P(SendAndReceive, RingBase, testing::Values(0x80000u, 0x80080u));

TEST_F(Engine, StartRefusesARunningQueueAndEmptySizes) {
    Start();
    EXPECT_EQ(tosk_asq_start(hw()), TOSK_ERR_NOT_READY);
    EXPECT_EQ(tosk_aq_stop(hw()), TOSK_SUCCESS);
    hw()->aq.arq_buf_size = 0;
    EXPECT_EQ(tosk_aq_start(hw()), TOSK_ERR_CONFIG);
    // Put back before the next check, so that the missing send entries are the only empty size
    // left.
    hw()->aq.arq_buf_size = 4096;
    hw()->aq.num_asq_entries = 0;
    EXPECT_EQ(tosk_asq_start(hw()), TOSK_ERR_CONFIG);
}

TEST_F(Engine, TheHandshakeIsTriedTenTimesOnTimeOuts) {
    Install();
    // Three lost replies and a good fourth give four received commands: a command without a
    // write-back has still reached the firmware.
    AddFault(Deliver(0x0001, Delivery::kNever, 3));
    ASSERT_EQ(tosk_aq_start(hw()), TOSK_SUCCESS);
    EXPECT_EQ(Received(Pf(), 0x0001), 4u);
    EXPECT_EQ(tosk_aq_stop(hw()), TOSK_SUCCESS);

    // Ten write-back time-outs of 500 ms with a 100 ms pause between two
    // tries, none after the tenth.
    device_->faults = {Deliver(0x0001, Delivery::kNever, -1)};
    Pf().received.clear();
    const uint64_t before = Now();
    EXPECT_EQ(tosk_aq_start(hw()), TOSK_ERR_ADMIN_QUEUE_TIMEOUT);
    const uint64_t waited_ms = (Now() - before) / 1'000'000;
    // Ten time-outs of 500 ms and nine pauses of 100 ms make 5900 ms; a tenth pause would reach
    // 6000.
    EXPECT_GE(waited_ms, 5900u);
    EXPECT_LT(waited_ms, 6000u);
    EXPECT_EQ(Received(Pf(), 0x0001), 10u);
    EXPECT_EQ(hw()->aq.asq.count, 0);

    // Any other failure ends the handshake at once.
    device_->faults = {Answer(0x0001, 5, -1)};
    Pf().received.clear();
    EXPECT_EQ(tosk_aq_start(hw()), TOSK_ERR_ADMIN_QUEUE_ERROR);
    EXPECT_EQ(Received(Pf(), 0x0001), 1u);
}

TEST_F(Engine, AnApiOfMajorTwoIsRefusedUnlessTheCheckIsSkipped) {
    Config config;
    config.api_major = 2;
    config.api_minor = 0;
    Install(config);
    EXPECT_EQ(tosk_aq_start(hw()), TOSK_ERR_FIRMWARE_API_VERSION);
    EXPECT_EQ(hw()->aq.asq.count, 0);
    // The refused start has released the rings, so starting again works without a stop in between.
    hw()->aq.skip_api_check = 1;
    EXPECT_EQ(tosk_aq_start(hw()), TOSK_SUCCESS);
}

TEST_F(Engine, FeatureFlagsFollowMacTypeAndApi) {
    struct Case {
        uint32_t mac_type;
        uint16_t major, minor;
        uint64_t flags;
    };
    // The flags grow with the API level: on the first MAC type 1.4 has none, 1.5 has 0x08 and 1.9
    // has 0xFE. The major number weighs more than the minor, so 2.0 still gets 0xE8 in spite of
    // its minor 0, and 0.9 gets none.
    const Case cases[] = {
        {TOSK_MAC_PF, 1, 4, 0x00},  {TOSK_MAC_PF, 1, 5, 0x08},  {TOSK_MAC_PF, 1, 7, 0x1E},
        {TOSK_MAC_PF, 1, 8, 0xBE},  {TOSK_MAC_PF, 1, 9, 0xFE},  {TOSK_MAC_SDM_PF, 1, 6, 0x18},
        {TOSK_MAC_SDM_PF, 1, 5, 0x08}, {TOSK_MAC_VF, 2, 0, 0xE8}, {TOSK_MAC_SDM_PF, 0, 9, 0x00},
    };
    Install();
    for (const Case& c : cases) {
        hw()->flags = 0;
        hw()->mac_type = c.mac_type;
        hw()->aq.api_maj_ver = c.major;
        hw()->aq.api_min_ver = c.minor;
        tosk_aq_set_feature_flags(hw());
        EXPECT_EQ(hw()->flags, c.flags) << c.mac_type << " " << c.major << "." << c.minor;
    }
}

TEST_F(Engine, SendAnswersByTheFirmwaresReplyAndTheRingState) {
    struct Case {
        const char* name;
        Fault fault;
        uint16_t buffer_size;
        bool postpone_only;
        int32_t status;
        const char* message;
    };
    // Only the low byte decides on busy: 0x010C ends in 0x0C and gives not ready, while the log
    // shows the whole code. 4097 is one byte more than the 4096-byte send buffers.
    const Case cases[] = {
        {"success", NoFault(), 0, false, TOSK_SUCCESS, nullptr},
        {"busy in the low byte", Answer(0x0003, 0x010C), 0, false, TOSK_ERR_NOT_READY,
         "AQTX: Command completed with error 0x10C."},
        {"another code", Answer(0x0003, 5), 0, false, TOSK_ERR_ADMIN_QUEUE_ERROR,
         "AQTX: Command completed with error 0x5."},
        {"no write-back", Deliver(0x0003, Delivery::kNever), 0, false, TOSK_ERR_ADMIN_QUEUE_TIMEOUT,
         "AQTX: Writeback timeout."},
        {"critical error", Deliver(0x0003, Delivery::kCritical), 0, false, TOSK_ERR_ADMIN_QUEUE_CRITICAL_ERROR,
         "AQTX: AQ Critical error."},
        {"buffer too large", NoFault(), 4097, false, TOSK_ERR_INVALID_SIZE, "AQTX: Invalid buffer size: 4097."},
        // (its message has no line end, so the log shows it with the next one)
        {"postpone without async", NoFault(), 0, true, TOSK_ERR_PARAM, nullptr},
    };
    std::vector<uint8_t> buffer(4097);
    Start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Restart();
        // Comes after Restart, which clears the fault list and whose stop would use up a one-time
        // fault on 0x0003.
        AddFault(c.fault);
        tosk_aq_desc desc;
        tosk_aq_fill_direct_desc(&desc, 0x0003);
        tosk_asq_send_options options = {};
        options.postpone = 1;
        const size_t before = Received(Pf(), 0x0003);
        EXPECT_EQ(tosk_asq_send_command(hw(), &desc, c.buffer_size != 0 ? buffer.data() : nullptr, c.buffer_size,
                                        c.postpone_only ? &options : nullptr),
                  c.status);
        if (c.message != nullptr) {
            EXPECT_TRUE(Logged(c.message)) << Log();
        }
        // These two are turned down before anything is sent; a timed-out or critically failed
        // command still counts as received.
        const bool refused = c.status == TOSK_ERR_INVALID_SIZE || c.status == TOSK_ERR_PARAM;
        EXPECT_EQ(Received(Pf(), 0x0003), before + (refused ? 0 : 1));
    }
}

TEST_F(Engine, AWriteBackTimesOutAfterHalfASecondOrFortySecondsOnSlowDevices) {
    const struct {
        uint16_t device;
        uint64_t timeout_us;
    } cases[] = {{0x1572, 500000}, {0xFAFA, 40000000}, {0xF0A2, 40000000}, {0xF0A3, 40000000}};
    Start();
    for (const auto& c : cases) {
        // Set before Restart, so that the start already sees the new device id.
        hw()->device_id = c.device;
        Restart();
        AddFault(Deliver(0x0003, Delivery::kNever));
        const uint64_t before = Now();
        EXPECT_EQ(SendDirect(0x0003), TOSK_ERR_ADMIN_QUEUE_TIMEOUT);
        const uint64_t waited_us = (Now() - before) / 1000;
        EXPECT_GE(waited_us, c.timeout_us);
        EXPECT_LT(waited_us, c.timeout_us + c.timeout_us / 10);
    }
}

TEST_F(Engine, ASlowWriteBackWithinTheTimeOutCompletes) {
    Start();
    AddFault(Deliver(0x0003, Delivery::kLate, 1, 300'000'000));
    EXPECT_EQ(SendDirect(0x0003), TOSK_SUCCESS);
}

TEST_F(Engine, AHeadOutsideTheRingIsAFullQueue) {
    Start();
    // Valid heads of the 32-entry ring are 0 to 31, so 32 is the first value outside it. At the
    // end, one uncleaned command and one slot kept empty leave 32 - 1 - 1 = 30 free.
    device_->stuck[0x80300] = 32;
    EXPECT_EQ(SendDirect(0x0003), TOSK_ERR_ADMIN_QUEUE_FULL);
    EXPECT_TRUE(Logged("AQTX: head overrun at 32"));
    // Clearing the ring up to such a head stops instead of running round:
    // two commands of the start-up are in the ring, one of them cleaned.
    EXPECT_EQ(tosk_asq_reclaim(hw()), 30);
}

TEST_F(Engine, IndirectRepliesComeBackIntoTheCallersBufferAndNoFurther) {
    Config config;
    // Word 2 holds 0x0102, so a read at byte offset 4 begins with 02 01, and its eighth byte is
    // the high half of word 5, 0x0105.
    for (uint16_t i = 0; i < config.shadow_ram.size(); ++i) config.shadow_ram[i] = static_cast<uint16_t>(0x100 + i);
    Start(config);
    uint64_t held = 0;
    ASSERT_EQ(tosk_aq_request_resource(hw(), 1, 1, 0, &held, nullptr), TOSK_SUCCESS);
    uint8_t data[10] = {};
    ASSERT_EQ(tosk_aq_read_nvm(hw(), 0, 4, 8, data, true, nullptr), TOSK_SUCCESS);
    EXPECT_EQ(data[0], 0x02);
    EXPECT_EQ(data[1], 0x01);
    EXPECT_EQ(data[7], 0x01);
    EXPECT_EQ(data[8], 0x00);  // past the length the caller asked for
    // An oversized length in the write-back does not widen the copy.
    AddFault(Length(0x0701, 4000));
    // Refilled with 0xEE, since the next word, 0x0104, would put 04 at data[8] if the claimed 4000
    // bytes widened the copy.
    std::memset(data, 0xEE, sizeof(data));
    ASSERT_EQ(tosk_aq_read_nvm(hw(), 0, 0, 8, data, true, nullptr), TOSK_SUCCESS);
    EXPECT_EQ(data[8], 0xEE);
    // A stale reply leaves the descriptor as the host wrote it.
    AddFault(Deliver(0x0001, Delivery::kStale));
    uint16_t major = 0;
    EXPECT_EQ(tosk_aq_get_firmware_version(hw(), &major, nullptr, nullptr, nullptr, nullptr, nullptr),
              TOSK_SUCCESS);
    EXPECT_EQ(major, 0);
}

TEST_F(Engine, CallerOptionsSetCookieFlagsAndTheWriteBackCopy) {
    Start();
    tosk_aq_desc copy = {};
    tosk_asq_send_options options = {};
    options.cookie = 0x1122334455667788ull;
    // The disabled bit is taken out and the enabled one put in, so of the flags of a direct
    // command only 0x0008 remains.
    options.flags_dis = 0x2000;
    options.flags_ena = 0x0008;
    options.wb_desc = &copy;
    EXPECT_EQ(SendDirect(0x0003, &options), TOSK_SUCCESS);
    EXPECT_EQ(Last(Pf()).desc.cookie_high, 0x11223344u);
    EXPECT_EQ(Last(Pf()).desc.cookie_low, 0x55667788u);
    EXPECT_EQ(Last(Pf()).desc.flags, 0x0008);
    EXPECT_EQ(copy.opcode, 0x0003);
    EXPECT_EQ(copy.flags & 0x3, 0x3);  // done and complete, as the firmware wrote it

    // An asynchronous, postponed command waits for a later tail update.
    options = {};
    // Postponing needs async, as the call would otherwise wait for a reply to a command the device
    // has not been told of. The next plain send moves the tail past both, and the firmware then
    // gets 0x0004 as well.
    options.async = 1;
    options.postpone = 1;
    const size_t before = Pf().received.size();
    EXPECT_EQ(SendDirect(0x0004, &options), TOSK_SUCCESS);
    EXPECT_EQ(Pf().received.size(), before);
    EXPECT_EQ(SendDirect(0x0003), TOSK_SUCCESS);
    EXPECT_EQ(Received(Pf(), 0x0004), 1u);
}

// Works on the bare fixture, because its tests set the buffer size or look at the queue before the
// first start.
class Receive : public FortygigabitTest {};

TEST_F(Receive, EventsAreDeliveredAndTheirSlotsArmedAgain) {
    Install();
    // The sizes lie on both sides of the large-buffer limit: 4096 arms slots with 0x1200, 512 only
    // with 0x1000.
    for (uint16_t size : {uint16_t(4096), uint16_t(512)}) {
        tosk_aq_stop(hw());
        hw()->aq.arq_buf_size = size;
        ASSERT_EQ(tosk_aq_start(hw()), TOSK_SUCCESS);
        ASSERT_TRUE(device_->PostEvent(QueueSet::kPf, 0x0607, 0, 0, {1, 2, 3, 4, 5}));
        ASSERT_TRUE(device_->PostEvent(QueueSet::kPf, 0x0701, 0, 0, {}));
        uint8_t message[4] = {};
        tosk_arq_event_info event = {};
        event.buf_len = sizeof(message);
        event.msg_buf = message;
        uint16_t pending = 99;
        ASSERT_EQ(tosk_aq_receive_event(hw(), &event, &pending), TOSK_SUCCESS);
        EXPECT_EQ(event.desc.opcode, 0x0607);
        EXPECT_EQ(event.msg_len, 4);  // cut to the caller's buffer
        EXPECT_EQ(message[3], 4);
        EXPECT_EQ(pending, 1);
        const sim::adminq::Descriptor rearmed = Slot(Pf().receive, 0);
        EXPECT_EQ(rearmed.flags, size > 512 ? 0x1200 : 0x1000);
        EXPECT_EQ(rearmed.datalen, size);
        // The tail stood at 31 after the start; taking the event in slot 0 hands that slot back
        // and moves it round to 0.
        EXPECT_EQ(Pf().receive.tail, 0u);
        ASSERT_EQ(tosk_aq_receive_event(hw(), &event, &pending), TOSK_SUCCESS);
        EXPECT_EQ(event.desc.opcode, 0x0701);
        EXPECT_EQ(pending, 0);
        EXPECT_EQ(tosk_aq_receive_event(hw(), &event, &pending), TOSK_ERR_ADMIN_QUEUE_NO_WORK);
        EXPECT_EQ(pending, 0);
    }
}

TEST_F(Receive, AnErrorEventIsDeliveredWithItsStatusAndANeverStartedQueueIsRefused) {
    Install();
    tosk_arq_event_info event = {};
    uint16_t pending = 7;
    // Refused before the pending count is touched, unlike an empty running queue, which sets it to
    // 0.
    EXPECT_EQ(tosk_aq_receive_event(hw(), &event, &pending), TOSK_ERR_QUEUE_EMPTY);
    EXPECT_EQ(pending, 7);
    ASSERT_EQ(tosk_aq_start(hw()), TOSK_SUCCESS);
    ASSERT_TRUE(device_->PostEvent(QueueSet::kPf, 0x0613, 9, TOSK_AQ_FLAG_ERR, {}));
    EXPECT_EQ(tosk_aq_receive_event(hw(), &event, &pending), TOSK_ERR_ADMIN_QUEUE_ERROR);
    EXPECT_EQ(event.desc.opcode, 0x0613);
    EXPECT_EQ(hw()->aq.arq_last_status, 9u);
    EXPECT_EQ(Pf().receive.tail, 0u);  // consumed and armed again
}

TEST_F(Receive, AnOversizedEventLengthCopiesNoMoreThanTheSlotHolds) {
    Install();
    hw()->aq.arq_buf_size = 512;
    ASSERT_EQ(tosk_aq_start(hw()), TOSK_SUCCESS);
    ASSERT_TRUE(device_->PostEvent(QueueSet::kPf, 0x0607, 0, 0, std::vector<uint8_t>(600, 0xAB), uint16_t(4000)));
    std::vector<uint8_t> message(4096, 0);
    tosk_arq_event_info event = {};
    // The caller has 4096 bytes of room, the event claims 4000 and posts 600, and the slot holds
    // 512. The smallest wins, so byte 511 is copied and byte 512 stays 0.
    event.buf_len = static_cast<uint16_t>(message.size());
    event.msg_buf = message.data();
    ASSERT_EQ(tosk_aq_receive_event(hw(), &event, nullptr), TOSK_SUCCESS);
    EXPECT_EQ(event.msg_len, 512);
    EXPECT_EQ(message[511], 0xAB);
    EXPECT_EQ(message[512], 0x00);
}

}  // namespace
}  // namespace fortygigabit_test
