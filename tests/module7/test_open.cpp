// Opening 100-gigabit adapters: the tools admin queue on revision 0, the CSR
// command window on other revisions, the firmware API verdict, recovery
// mode, and what a failed opening leaves behind.
#include "module7_fixture.h"

namespace module7_test {
namespace open_cases {

constexpr uint32_t kToolsSendLength = 0x80240;
constexpr uint32_t kToolsReceiveLength = 0x802C0;

// The shadow-RAM byte offsets of the NVM reads, in order, each with the
// commands right before and after it.
std::vector<std::string> NvmReads(const std::vector<Event>& events) {
    std::vector<std::string> reads;
    std::vector<uint16_t> opcodes;
    std::vector<uint32_t> offsets;
    for (const Event& event : events) {
        if (event.kind != Event::Kind::kCommand) continue;
        opcodes.push_back(static_cast<uint16_t>(event.what));
        offsets.push_back(event.desc.Word(16));
    }
    for (size_t i = 1; i + 1 < opcodes.size(); ++i) {
        if (opcodes[i] != 0x0701) continue;
        char text[48];
        std::snprintf(text, sizeof(text), "%04x>%x>%04x", opcodes[i - 1], offsets[i] / 2, opcodes[i + 1]);
        reads.push_back(text);
    }
    return reads;
}

TEST_F(Module7Test, RevisionZeroOpensOverTheToolsQueueAndLeavesItsRingsZeroed) {
    OpenOne(0);
    if (HasFatalFailure()) return;
    HundredgigabitDevice& device = Device();
    const std::vector<uint16_t> commands = Commands();
    std::vector<uint16_t> expected = {0x0001};
    for (int i = 0; i < 3; ++i) expected.insert(expected.end(), {0x0008, 0x0701, 0x0009});
    expected.insert(expected.end(), {0x000B, 0x000A, 0x0200});
    EXPECT_EQ(commands, expected);
    const std::vector<std::string> reads = {"0008>17>0009", "0008>183>0009", "0008>184>0009"};
    EXPECT_EQ(NvmReads(device.events), reads);
    EXPECT_EQ(device.queue(QueueSet::kTools).received.size(), commands.size());
    EXPECT_TRUE(device.queue(QueueSet::kPf).received.empty());
    EXPECT_EQ(Hw()->nvm.oem_ver, 0x01020304u);

    // The rings were programmed before the first command; the register
    // defaults follow the switch configuration; the rings are zeroed last.
    const long programmed = Position(Event::Kind::kWrite, kToolsSendLength);
    const long version = Position(Event::Kind::kCommand, 0x0001);
    const long switch_config = Position(Event::Kind::kCommand, 0x0200);
    const long defaults = Position(Event::Kind::kWrite, 0x2300F8);
    ASSERT_GE(programmed, 0);
    EXPECT_LT(programmed, version);
    EXPECT_LT(switch_config, defaults);
    EXPECT_EQ(Writes(kToolsSendLength), (std::vector<uint32_t>{0x80000020u, 0}));
    EXPECT_EQ(Writes(kToolsReceiveLength), (std::vector<uint32_t>{0x80000020u, 0}));
    EXPECT_GT(Position(Event::Kind::kWrite, kToolsSendLength, static_cast<size_t>(defaults)), defaults);
    EXPECT_EQ(Writes(0x2300FC), (std::vector<uint32_t>{0x80000002u}));
    // A listing never resets the PF: another driver may own its queues.
    EXPECT_TRUE(Writes(0x91000).empty());
    EXPECT_EQ(Block().tools_aq_references, 0u);
}

TEST_F(Module7Test, RevisionOneSendsEveryCommandThroughTheWindowAndProgramsNoRing) {
    OpenOne(1);
    if (HasFatalFailure()) return;
    HundredgigabitDevice& device = Device();
    for (size_t set = 0; set < sim::hundredgigabit::kQueueSets; ++set) {
        EXPECT_TRUE(device.queue(static_cast<QueueSet>(set)).received.empty()) << set;
        EXPECT_EQ(device.queue(static_cast<QueueSet>(set)).send.length, 0u) << set;
    }
    // Each command takes the window first: the PF context, then the command.
    std::vector<uint16_t> expected;
    for (uint16_t opcode : {0x0008, 0x0701, 0x0009, 0x0008, 0x0701, 0x0009, 0x0008, 0x0701, 0x0009, 0x000B, 0x000A,
                            0x0200}) {
        expected.insert(expected.end(), {0x0004, opcode});
    }
    EXPECT_EQ(Commands(), expected);
    EXPECT_EQ(device.window().received.size(), expected.size());
    EXPECT_EQ(Hw()->nvm.oem_ver, 0x01020304u);
    EXPECT_EQ(Writes(0x82000).back(), 0xFFFFFFFFu);
}

TEST_F(Module7Test, TheFirmwareApiVersionDecidesTheOpening) {
    struct Case {
        const char* api;
        VEK_STATUS status;
        const char* note;
    };
    const Case cases[] = {
        {"1.5", VEK_SUCCESS, nullptr},
        {"1.6", VEK_SUCCESS, "detected a newer version of the NVM image than expected"},
        {"1.0", VEK_SUCCESS, "detected an older version of the NVM image than expected"},
        {"2.0", VEK_MERX_INITIALIZATION_FAILED, "stopped because the NVM image is newer than expected"},
    };
    std::string lines;
    for (unsigned i = 0; i < 4; ++i) lines += AdapterLine(0x12 + i, 0x1592, 0, std::string("api=") + cases[i].api);
    Boot(lines);
    for (unsigned i = 0; i < 4; ++i) {
        const size_t before = Log().size();
        EXPECT_EQ(Open(kListingFlags, static_cast<uint8_t>(0x12 + i)), cases[i].status) << cases[i].api;
        const std::string log = Log().substr(before);
        if (cases[i].note != nullptr) {
            EXPECT_NE(log.find(cases[i].note), std::string::npos) << cases[i].api;
        }
        else EXPECT_EQ(log.find("version of the NVM image"), std::string::npos) << cases[i].api;
        if (handle_ != nullptr) VekReleaseAdapter(handle_);
        handle_ = nullptr;
    }
    // The verdict is skipped when asked.
    ASSERT_EQ(Open(kListingFlags | MERX_FLAG_SKIP_API_CHECK, 0x15), VEK_SUCCESS);
}

TEST_F(Module7Test, AFailedOpeningInRecoveryModeSaysSoAndLeavesNothingBehind) {
    Boot(AdapterLine(0x12, 0x1592, 0, "recovery=0x0b") + AdapterLine(0x13));
    Device(0x12).faults.push_back(Answer(0x0001, 5));
    const unsigned dma_before = DmaInUse();
    EXPECT_EQ(Open(kListingFlags, 0x12), VEK_MERX_IN_RECOVERY_MODE);
    EXPECT_EQ(handle_, nullptr);
    EXPECT_EQ(DmaInUse(), dma_before);
    EXPECT_FALSE(Device(0x12).queue(QueueSet::kTools).send.Enabled());
    EXPECT_FALSE(Device(0x12).queue(QueueSet::kSideband).send.Enabled());

    // Outside recovery a late failure (the switch configuration) gives the
    // general answer and takes down every ring it brought up, the sideband
    // queue's too.
    Device(0x13).faults.push_back(Answer(0x0200, 5));
    EXPECT_EQ(Open(kListingFlags, 0x13), VEK_MERX_INITIALIZATION_FAILED);
    EXPECT_EQ(DmaInUse(), dma_before);
    for (size_t set = 0; set < sim::hundredgigabit::kQueueSets; ++set) {
        EXPECT_FALSE(Device(0x13).queue(static_cast<QueueSet>(set)).send.Enabled()) << set;
        EXPECT_FALSE(Device(0x13).queue(static_cast<QueueSet>(set)).receive.Enabled()) << set;
    }
    EXPECT_EQ(Writes(0x22FD00, 0x13), (std::vector<uint32_t>{0x80000020u, 0}));  // the sideband ring was programmed, then disabled
}

// Recovery mode stops the set-up after the NVM step with the control queues
// up; the release takes them down and gives their memory back all the same
// (the sanitizer build's leak check sees the rings' bookkeeping too).
TEST_F(Module7Test, AnOpeningInRecoveryModeGivesBackItsRingsAtRelease) {
    Boot(AdapterLine(0x12, 0x1592, 0, "recovery=0x0b"));
    const unsigned dma_before = DmaInUse();
    for (uint32_t flags : {kListingFlags, kOwnQueueFlags}) {
        ASSERT_EQ(Open(flags), VEK_SUCCESS) << Log();
        ASSERT_TRUE(_VekMerxIsInRecoveryMode(handle_));
        EXPECT_GT(DmaInUse(), dma_before) << flags;
        VekReleaseAdapter(handle_);
        handle_ = nullptr;
        EXPECT_EQ(DmaInUse(), dma_before) << flags;
        for (size_t set = 0; set < sim::hundredgigabit::kQueueSets; ++set) {
            EXPECT_FALSE(Device().queue(static_cast<QueueSet>(set)).send.Enabled()) << flags << "/" << set;
            EXPECT_FALSE(Device().queue(static_cast<QueueSet>(set)).receive.Enabled()) << flags << "/" << set;
        }
    }
}

TEST_F(Module7Test, ReleaseGivesBackTheRingsAndTheirMemory) {
    Boot(AdapterLine(0x12));
    const unsigned dma_before = DmaInUse();
    ASSERT_EQ(Open(kOwnQueueFlags), VEK_SUCCESS) << Log();
    EXPECT_TRUE(Device().queue(QueueSet::kPf).send.Enabled());
    EXPECT_GT(DmaInUse(), dma_before);
    EXPECT_EQ(VekReleaseAdapter(handle_), VEK_SUCCESS);
    handle_ = nullptr;
    EXPECT_EQ(DmaInUse(), dma_before);
    EXPECT_FALSE(Device().queue(QueueSet::kPf).send.Enabled());
    EXPECT_FALSE(Device().queue(QueueSet::kSideband).send.Enabled());
    // The admin queue announced its shut-down to the firmware.
    EXPECT_EQ(Commands().back(), 0x0003);
}

// A bit-31 opening sets the queues up and starts the adapter; its release
// gives back every DMA block and leaves the admin queue switched off.
TEST_F(Module7Test, ABitThirtyOneOpeningStartsAndItsReleaseUndoesEverything) {
    Boot(AdapterLine(0x12));
    const unsigned dma_before = DmaInUse();
    ASSERT_EQ(Open(0x80000000u), VEK_SUCCESS) << Log();
    EXPECT_GT(DmaInUse(), dma_before);
    EXPECT_EQ(VekReleaseAdapter(handle_), VEK_SUCCESS);
    handle_ = nullptr;
    EXPECT_EQ(DmaInUse(), dma_before);
    EXPECT_FALSE(Device().queue(QueueSet::kPf).send.Enabled());
}

// The multi-port device gets its largest frame size (9728) in the set-up,
// before any LAN queue exists; a single-port device only when it starts.
// A refused size fails the opening and leaves nothing behind.
TEST_F(Module7Test, AMultiPortFullOpeningSetsItsFrameSizeBeforeTheQueues) {
    Boot(AdapterLine(0x12, 0x1896) + AdapterLine(0x13, 0x1592) + AdapterLine(0x14, 0x1896));
    // Position of a device's first command of `opcode`, or -1.
    auto first = [this](uint8_t bus, uint16_t opcode) {
        const auto& events = Device(bus).events;
        for (size_t i = 0; i < events.size(); ++i) {
            if (events[i].kind == Event::Kind::kCommand && events[i].what == opcode) return static_cast<long>(i);
        }
        return -1L;
    };
    for (const uint8_t bus : {uint8_t{0x12}, uint8_t{0x13}}) {
        ASSERT_EQ(Open(0x80000000u, bus), VEK_SUCCESS) << Log();
        ASSERT_GE(first(bus, 0x0603), 0);
        ASSERT_GE(first(bus, 0x0C30), 0);
        EXPECT_EQ(first(bus, 0x0603) < first(bus, 0x0C30), bus == 0x12) << std::hex << int{bus};
        EXPECT_EQ(Device(bus).max_frame_size, 9728u);
        EXPECT_EQ(VekReleaseAdapter(handle_), VEK_SUCCESS);
        handle_ = nullptr;
    }
    const unsigned dma_before = DmaInUse();
    Device(0x14).faults.push_back(Answer(0x0603, 5));
    EXPECT_NE(Open(0x80000000u, 0x14), VEK_SUCCESS);
    EXPECT_EQ(first(0x14, 0x0C30), -1) << "no queue after the refused size";
    EXPECT_EQ(DmaInUse(), dma_before);
}

TEST_F(Module7Test, RefusedFlagsAnswerOneWithoutTouchingTheDevice) {
    Boot(AdapterLine(0x12));
    EXPECT_EQ(Open(0x20000002u), VEK_INVALID_PARAMETER);
    EXPECT_TRUE(Device().events.empty());
}

TEST_F(Module7Test, TheFirmwareVersionTextComesOverTheToolsQueue) {
    OpenOne(0, kListingFlags, "fw=1.7 api=1.5");
    if (HasFatalFailure()) return;
    char text[64] = {};
    ASSERT_EQ(VekGetFirmwareVersion(handle_, text), VEK_SUCCESS);
    EXPECT_STREQ(text, "FW:1.7 API:1.5 ");
    // Taken and given back: the rings are programmed again, then zeroed.
    EXPECT_EQ(Writes(kToolsSendLength), (std::vector<uint32_t>{0x80000020u, 0, 0x80000020u, 0}));
    EXPECT_EQ(Device().pf_contexts, (std::vector<uint8_t>{0}));
    // Another agent's rings in the Tools registers keep the queue from us.
    Device().ForeignToolsOwner();
    EXPECT_EQ(VekGetFirmwareVersion(handle_, text), VEK_RESOURCE_UNAVAILABLE);
    EXPECT_EQ(Device().queue(QueueSet::kTools).send.base_low, 0x7F000000u);
}

}  // namespace
}  // namespace module7_test
