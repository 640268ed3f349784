// The family's diagnostics node over the simulated switch endpoint: its
// slots and supported tests, statistics, flash pointers, queue register
// script, MSI-X vectors and the push-mode switch loopback.
#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

#include "../hapt_diag/hapt_diag_fixture.h"
#include "switchhost_fixture.h"

namespace switchhost_dakt_cases {

using switchhost_test::SwitchHostDevice;
using switchhost_test::SwitchLine;

constexpr uint8_t kDaktBus = 1;
constexpr uint32_t kDaktUtility = 0x20000000u;
constexpr uint32_t kDaktWithFlash = 0x60000000u;

class SwitchDaktTest : public hapt_diag::HaptDiagTest {
protected:
    DAKT_ADAPTER_NODE* Open(const std::string& keys, uint32_t flags = kDaktUtility) {
        Boot(SwitchLine(kDaktBus, "mac=001b21a01410 msix-vectors=256 " + keys));
        VekSetDebugPrintMask(0x900000);
        node_ = Node(kDaktBus, flags);
        return node_;
    }
    SwitchHostDevice& Model() {
        sim::PciFunction* function = (*machine_)->pci->Find(0, kDaktBus, 0, 0);
        return *dynamic_cast<SwitchHostDevice*>(function->model.get());
    }
    std::string Log() { return testing_support::DebugLog(**machine_); }
    // Loopback parameters: `packets` frames of 300 bytes, each checked.
    static DAKT_TXRX_PARAMETERS* LoopbackParameters(uint64_t packets) {
        DAKT_TXRX_PARAMETERS* parameters = DaktAllocateTxrxParameters(1);
        parameters->PacketsToSend = packets;
        parameters->PacketSize = 300;
        parameters->PacketFormat = 0xFF020001u;
        parameters->VerifyReceiveData = 1;
        parameters->PacketVerifyPercentage = 100;
        parameters->ClearStatsCounts = 1;
        return parameters;
    }

    DAKT_ADAPTER_NODE* node_ = nullptr;
    DAKT_STOP stop_ = 0;
};

TEST(SwitchDaktTable, ThirtySevenRowsAllBuilt) {
    std::vector<DAKT_SLOT_ROW> rows(_DaktDrellGetTableRows(nullptr, 0));
    ASSERT_EQ(rows.size(), 37u);
    ASSERT_EQ(_DaktDrellGetTableRows(rows.data(), 37), 37u);
    std::set<uint32_t> waiting;
    for (const DAKT_SLOT_ROW& row : rows) {
        if (!row.Built) waiting.insert(row.Slot);
    }
    EXPECT_EQ(waiting, std::set<uint32_t>{});
}

// An operator's stop in the middle of the switch loopback ends it with the
// last exchange's answer; the loop does not start the engine again (whose
// link wait would answer the stopped run as one without link).
TEST_F(SwitchDaktTest, AStopInTheMiddleOfTheLoopbackEndsItWithItsLastExchange) {
    ASSERT_NE(Open("", hapt_diag::kFullFlags), nullptr);
    DAKT_TXRX_PARAMETERS* parameters = LoopbackParameters(100000);
    struct Operator {
        DAKT_STOP* stop;
        uint32_t calls;
    } person = {&stop_, 0};
    // The progress callback stops the run at its third call.
    DaktRegisterTxRxCallback(
        node_,
        [](void* context) {
            auto* o = static_cast<Operator*>(context);
            if (++o->calls == 3) *o->stop = 1;
        },
        1, &person);
    EXPECT_EQ(_DaktDrellTestYktLoopback(node_, parameters, nullptr, 0, nullptr, &stop_), VEK_SUCCESS);
    DaktUnregisterTxRxCallback(node_);
    EXPECT_EQ(person.calls, 3u);
    EXPECT_GT(node_->Statistics.PacketsSent, 0u);
    EXPECT_LT(node_->Statistics.PacketsSent, 100000u);
    _VekFreeMemory(parameters, "test", __LINE__);
}

TEST_F(SwitchDaktTest, SupportedTestsEndInTheFlashTestWithTheManagementWindow) {
    ASSERT_NE(Open("bar4-access"), nullptr);
    EXPECT_EQ(node_->DefaultLoopbackMode, 6u);
    EXPECT_STREQ(DaktGetSlotFunctionName(node_, 105), "_DaktDrellTestPushMode");
    const std::vector<DAKT_TEST_ID> all = {3, 20, 21, 19, 17, 56, 44, 41, 22, 61, 11, 63};
    std::vector<DAKT_TEST_ID> ids(14, 0xA5A5A5A5u);
    uint32_t count = 14;
    EXPECT_EQ(node_->DaktFuncGetSupportedTests(node_, &count, ids.data()), VEK_SUCCESS);
    ASSERT_EQ(count, 12u);
    EXPECT_EQ(std::vector<DAKT_TEST_ID>(ids.begin(), ids.begin() + 12), all);
    std::fill(ids.begin(), ids.end(), 0xA5A5A5A5u);
    count = 5;
    EXPECT_EQ(node_->DaktFuncGetSupportedTests(node_, &count, ids.data()), 0xC86A0002u);
    EXPECT_EQ(count, 12u);
    EXPECT_EQ(ids[4], 17u);
    EXPECT_EQ(ids[5], 0xA5A5A5A5u);

    ASSERT_NE(Open(""), nullptr);
    count = 5;
    EXPECT_EQ(node_->DaktFuncGetSupportedTests(node_, &count, ids.data()), 0xC86A0002u);
    EXPECT_EQ(count, 11u);

    // Another family's device is not claimed and gets no slot.
    DAKT_ADAPTER_NODE other = {};
    VEK_DEVICE_LOCATION location = node_->Location;
    location.Bus = 0x40;
    EXPECT_EQ(_DaktDrellInitializeFunctionTable(location, &other), 0xC86A201Fu);
    EXPECT_EQ(other.DaktFuncTestPushMode, nullptr);
}

TEST_F(SwitchDaktTest, StatisticsFollowTheQueuesCounters) {
    ASSERT_NE(Open("", hapt_diag::kFullFlags), nullptr);
    DAKT_TXRX_PARAMETERS* parameters = LoopbackParameters(9);
    EXPECT_EQ(_DaktDrellTestYktLoopback(node_, parameters, nullptr, 0, nullptr, &stop_), VEK_SUCCESS);
    EXPECT_EQ(node_->Statistics.PacketsSent, 9u);
    // The mode slot called as it stands runs the switch loopback (6) it is given.
    EXPECT_EQ(node_->DaktFuncTestLoopback(node_, parameters, nullptr, 0, nullptr, &stop_, 6), VEK_SUCCESS);
    EXPECT_EQ(node_->Statistics.PacketsSent, 9u);
    EXPECT_EQ(node_->Statistics.DataCompareSuccesses, 9u);
    _VekFreeMemory(parameters, "test", __LINE__);

    // The run left queue 0's counters known to the module; what the queue
    // counts from now on shows in the node's figures.
    DAKT_BASIC_HW_STATS before;
    DAKT_BASIC_HW_STATS after;
    std::memset(&before, 0xA5, sizeof(before));
    std::memset(&after, 0xA5, sizeof(after));
    uint64_t sent_before = 0;
    uint64_t received_before = 0;
    ASSERT_EQ(node_->DaktFuncGetBasicHwStats(node_, &before), VEK_SUCCESS);
    ASSERT_EQ(node_->DaktFuncGetTotalBytesTransmitted(node_, &sent_before), VEK_SUCCESS);
    ASSERT_EQ(node_->DaktFuncGetTotalBytesReceived(node_, &received_before), VEK_SUCCESS);
    SwitchHostDevice& model = Model();
    model.Poke(0x8009, model.Peek(0x8009) + 5);
    model.Poke(0x400A, model.Peek(0x400A) + 4);
    model.Poke(0x400B, model.Peek(0x400B) + 3);
    model.SetCounter48(0x800A, (uint64_t(model.Peek(0x800B)) << 32 | model.Peek(0x800A)) + 0x1234);
    model.SetCounter48(0x400C, (uint64_t(model.Peek(0x400D)) << 32 | model.Peek(0x400C)) + 0x2345);
    ASSERT_EQ(node_->DaktFuncGetBasicHwStats(node_, &after), VEK_SUCCESS);
    EXPECT_EQ(after.TotalPacketsTransmitted - before.TotalPacketsTransmitted, 5u);
    // The family's transmit count is the current queue's, as the record holds it.
    DAKT_TXRX_PARAMETERS hardware = {};
    hardware.UseDaktHardwareStats = 1;
    node_->Statistics.PacketsSent = 0x77;
    EXPECT_EQ(DaktUpdateTxStats(node_, &hardware), VEK_SUCCESS);
    EXPECT_EQ(node_->Statistics.PacketsSent, after.TotalPacketsTransmitted);
    EXPECT_NE(node_->Statistics.PacketsSent, 0x77u);
    EXPECT_EQ(after.TotalPacketsReceived - before.TotalPacketsReceived, 4u);
    EXPECT_EQ(after.MissedPackets - before.MissedPackets, 3u);
    EXPECT_EQ(after.GoodPacketsReceived, 0u);
    uint64_t sent = 0;
    uint64_t received = 0;
    ASSERT_EQ(node_->DaktFuncGetTotalBytesTransmitted(node_, &sent), VEK_SUCCESS);
    ASSERT_EQ(node_->DaktFuncGetTotalBytesReceived(node_, &received), VEK_SUCCESS);
    EXPECT_EQ(sent - sent_before, 0x1234u);
    EXPECT_EQ(received - received_before, 0x2345u);

    DAKT_BASIC_HW_STATS stats;
    // A failed read of the statistics.
    _VekFreeMemory(node_->HwStats, "test", __LINE__);
    node_->HwStats = nullptr;
    EXPECT_EQ(node_->DaktFuncGetBasicHwStats(node_, &stats), 0x486B6004u);
}

TEST_F(SwitchDaktTest, TheQueueRegisterScriptStopsAtAStuckBit) {
    ASSERT_NE(Open(""), nullptr);
    uint32_t failing = 0xA5A5A5A5u;
    EXPECT_EQ(node_->DaktFuncTestAdapterRegisters(node_, &failing, &stop_), VEK_SUCCESS);
    // Four lines for each of eight registers of 256 queues: two writes each.
    for (uint32_t q : {0u, 127u, 255u}) {
        for (uint32_t base : {0x8000u, 0x8001u, 0x8002u, 0x800Du, 0x4000u, 0x4001u, 0x4002u, 0x400Eu}) {
            EXPECT_EQ(Model().Writes(base + 64 * q), 2u) << std::hex << base + 64 * q;
        }
    }
    EXPECT_EQ(node_->RegisterScript, nullptr);

    ASSERT_NE(Open("stuck-high=0x4142:0x100"), nullptr);
    EXPECT_EQ(node_->DaktFuncTestAdapterRegisters(node_, &failing, &stop_), 0xC86B8001u);
    EXPECT_EQ(failing, 0x4002u + 64 * 5);
}

TEST_F(SwitchDaktTest, MsixVectorsReachTheirSlotsAndWhatTheTestChangesComesBack) {
    ASSERT_NE(Open(""), nullptr);
    for (uint32_t q = 0; q < 256; ++q) {
        Model().Poke(0x8008 + 64 * q, 0x1100 + q);
        Model().Poke(0x4008 + 64 * q, 0x2200 + q);
    }
    Model().Poke(7, 0x13572468u);
    Model().Poke(0x12000, 0x00000123u);
    uint32_t enable = 0;
    VekReadPciConfig32(node_->Location, 0xB0 / 4, &enable);
    EXPECT_EQ(node_->DaktFuncTestAdapterMsiXInterrupts(node_), VEK_SUCCESS);
    for (uint32_t q : {0u, 77u, 255u}) {
        EXPECT_EQ(Model().Peek(0x8008 + 64 * q), 0x1100 + q);
        EXPECT_EQ(Model().Peek(0x4008 + 64 * q), 0x2200 + q);
    }
    EXPECT_EQ(Model().Peek(7), 0x13572468u);
    EXPECT_EQ(Model().Peek(0x12000), 0x00000123u);
    uint32_t after = 0;
    VekReadPciConfig32(node_->Location, 0xB0 / 4, &after);
    EXPECT_EQ(after, enable);

    struct Case {
        const char* keys;
        const char* line;
    };
    ASSERT_NE(Open("vector-never-fires=200"), nullptr);
    Model().Poke(7, 0x24681357u);
    EXPECT_EQ(node_->DaktFuncTestAdapterMsiXInterrupts(node_), 0xC86B8002u);
    EXPECT_NE(Log().find("(vector enabled): Failed. (Vector: 200)"), std::string::npos);
    EXPECT_EQ(Model().Peek(7), 0x24681357u);

    // A message on a blocked vector does not fail the test: the walk goes on
    // past vector 17 to the last one.
    ASSERT_NE(Open("vector-ignores-mask=17"), nullptr);
    EXPECT_EQ(node_->DaktFuncTestAdapterMsiXInterrupts(node_), VEK_SUCCESS) << Log();
    EXPECT_EQ(Log().find("(vector blocked)"), std::string::npos);
    // Vector 255's trigger: the sweep, its enabled and its blocked pass.
    EXPECT_EQ(Model().Writes(0x12400 + 255), 3u);
}

// The test's enable write is 0x80000000 whole: a function mask left by a
// driver is lifted for the test, and comes back with the dword after it.
TEST_F(SwitchDaktTest, TheMsixTestLiftsAFunctionMaskForItsRun) {
    ASSERT_NE(Open(""), nullptr);
    uint32_t control = 0;
    VekReadPciConfig32(node_->Location, 0xB0 / 4, &control);
    ASSERT_EQ(VekWritePciConfig32(node_->Location, 0xB0 / 4, control | 0x40000000u), VEK_SUCCESS);
    uint32_t masked = 0;
    VekReadPciConfig32(node_->Location, 0xB0 / 4, &masked);
    ASSERT_EQ(masked, control | 0x40000000u);
    EXPECT_EQ(node_->DaktFuncTestAdapterMsiXInterrupts(node_), VEK_SUCCESS) << Log();
    uint32_t after = 0;
    VekReadPciConfig32(node_->Location, 0xB0 / 4, &after);
    EXPECT_EQ(after, masked);
}

// The image's first bytes: the active bank's pointer at 1 (bank A, 0x4000),
// the bank flag in byte 11, bank A's pointer at 21 and bank B's (0x6000) at
// 25. The base checksum (a byte sum, word 126) covers the base bytes and the
// active bank: each change is balanced in another base byte, and a switch to
// bank B moves the checksum by the difference of the two banks' sums.
TEST_F(SwitchDaktTest, TheFlashPointerFollowsTheBankFlag) {
    struct Case {
        bool bank_b;          // byte 11 bit 0
        bool points_at_b;     // byte 2: 0x60 in place of 0x40
        VEK_STATUS expected;  // compared: 1 with 25 when set, 1 with 21 when clear
    };
    const Case cases[] = {
        {false, false, VEK_SUCCESS},
        {true, false, 0xC86B8015u},
        {true, true, VEK_SUCCESS},
        {false, true, 0xC86B8015u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "bank B " << c.bank_b << " points at B " << c.points_at_b);
        ASSERT_NE(Open("bar4-access", kDaktWithFlash), nullptr);
        VekSetDebugPrintMask(0x100000);
        std::vector<uint8_t>& bytes = Model().flash()->contents();
        if (c.bank_b) {
            bytes[11] = static_cast<uint8_t>(bytes[11] + 1);
            bytes[9] = static_cast<uint8_t>(bytes[9] - 1);
            uint16_t bank_a = 0;
            uint16_t bank_b = 0;
            for (uint32_t i = 0; i < 0x2000; ++i) {
                bank_a = static_cast<uint16_t>(bank_a + bytes[0x4000 + i]);
                bank_b = static_cast<uint16_t>(bank_b + bytes[0x6000 + i]);
            }
            const uint16_t checksum = static_cast<uint16_t>((bytes[126] | bytes[127] << 8) + bank_b - bank_a);
            bytes[126] = static_cast<uint8_t>(checksum);
            bytes[127] = static_cast<uint8_t>(checksum >> 8);
        }
        if (c.points_at_b) {
            bytes[2] = static_cast<uint8_t>(bytes[2] + 0x20);
            bytes[8] = static_cast<uint8_t>(bytes[8] - 0x20);
        }
        EXPECT_EQ(node_->DaktFuncTestFlash(node_), c.expected);
        EXPECT_EQ(Log().find("checksums were incorrect"), std::string::npos);
        EXPECT_EQ(Log().find("Flash test failed because pointers were incorrect\n") != std::string::npos,
                  c.expected != VEK_SUCCESS);
    }
}

// The preconfigured test runs the node's default loopback (the switch's),
// through the slot called as it stands and through the family's entry.
TEST_F(SwitchDaktTest, ThePreconfiguredSlotAndEntryRunTheDefaultLoopback) {
    for (int way = 0; way < 2; ++way) {
        SCOPED_TRACE(way);
        ASSERT_NE(Open("", hapt_diag::kFullFlags), nullptr);
        VekSetDebugPrintMask(0xFFFFFFFFu);
        stop_ = 0;
        const VEK_STATUS result = way == 0 ? node_->DaktFuncPreconfiguredLoopbackTest(node_, 0, &stop_)
                                           : _DaktDrellPerformPreconfiguredLoopbackTest(node_, 0, 0, &stop_);
        EXPECT_EQ(result, VEK_SUCCESS) << Log();
        EXPECT_NE(Log().find("Entering _DaktDrellPerformPreconfiguredLoopbackTest\n"), std::string::npos);
        EXPECT_NE(Log().find("Loopback Test ending returning 00000000"), std::string::npos);
        EXPECT_GT(node_->Statistics.PacketsSent, 0u);
        EXPECT_EQ(node_->Statistics.DataCompareFailures, 0u);
    }
}

TEST_F(SwitchDaktTest, PushModePassesAndPutsTheTransmitModeBack) {
    ASSERT_NE(Open("", hapt_diag::kFullFlags), nullptr);
    VekSetDebugPrintMask(0x100000);
    const uint32_t mode = VekGetTxMode(node_->AdapterHandle);
    EXPECT_EQ(node_->DaktFuncTestPushMode(node_, &stop_), VEK_SUCCESS);
    EXPECT_EQ(VekGetTxMode(node_->AdapterHandle), mode);
    EXPECT_NE(Log().find("Push Mode Switch Loopback Test ending returning 00000000"), std::string::npos);
    EXPECT_EQ(node_->TestState, 0u);

    // A frame that comes back changed: the run goes on, but fails validation.
    Model().port.corrupt_next = 1;
    const VEK_STATUS corrupted = node_->DaktFuncTestPushMode(node_, &stop_);
    EXPECT_EQ(corrupted, 0x486B701Au) << std::hex << corrupted;
    EXPECT_EQ(VekGetTxMode(node_->AdapterHandle), mode);
}

// A 64-byte IPv4 UDP frame to `destination` with a right header checksum,
// or one off by one.
std::vector<uint8_t> SwitchIpv4Frame(const uint8_t* destination, bool good_header) {
    std::vector<uint8_t> frame(64, 0);
    std::memcpy(frame.data(), destination, 6);
    const uint8_t rest[] = {0x02, 0x31, 0x42, 0x53, 0x64, 0x75, 0x08, 0x00, 0x45, 0x00, 0x00, 0x32, 0x1C, 0x46,
                            0x40, 0x00, 0x40, 0x11, 0x00, 0x00, 0xC0, 0xA8, 0x01, 0x0A, 0xC0, 0xA8, 0x01, 0x14};
    std::memcpy(frame.data() + 6, rest, sizeof(rest));
    for (size_t i = 34; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(0x80 + i);
    frame[40] = frame[41] = 0;  // a UDP datagram without a checksum: only the header is checked
    uint32_t sum = 0;
    for (size_t at = 14; at < 34; at += 2) sum += static_cast<uint32_t>(frame[at] << 8 | frame[at + 1]);
    while ((sum >> 16) != 0) sum = (sum & 0xFFFF) + (sum >> 16);
    const uint16_t checksum = static_cast<uint16_t>(~sum + (good_header ? 0 : 1));
    frame[24] = static_cast<uint8_t>(checksum >> 8);
    frame[25] = static_cast<uint8_t>(checksum);
    return frame;
}

TEST_F(SwitchDaktTest, TheIpv4VerdictIsTheOneTheSwitchWroteBack) {
    DAKT_TXRX_PARAMETERS* parameters = nullptr;
    for (bool good : {true, false}) {
        SCOPED_TRACE(good);
        ASSERT_NE(Open("", hapt_diag::kFullFlags), nullptr);
        VEK_ADAPTER_HANDLE handle = node_->AdapterHandle;
        if (parameters == nullptr) parameters = DaktAllocateTxrxParameters(1);
        ASSERT_EQ(VekStartAdapter(handle), VEK_SUCCESS);
        VEK_LINK_SETTINGS settings = handle->LinkSettings;
        settings.Size = sizeof(settings);
        settings.LoopbackMode = 6;
        VekResetLink(handle, &settings, nullptr);
        VekSetTransmitUnit(handle, TRUE);
        VekSetReceiveUnit(handle, TRUE);
        VekReadAdapterMacAddress(handle, node_->StationAddress);
        std::vector<uint8_t> frame = SwitchIpv4Frame(node_->StationAddress, good);
        uint32_t option = 0x10;  // no checksum insertion: the header leaves as built
        ASSERT_EQ(VekTransmitDataAndConfirm(handle, frame.data(), static_cast<uint32_t>(frame.size()), 500, &option),
                  VEK_SUCCESS);
        uint8_t verdict = 0x5A;
        EXPECT_EQ(node_->DaktFuncReceiveAndCheckIpv4Checksum(node_, parameters, 0, &verdict), VEK_SUCCESS);
        EXPECT_EQ(verdict, good ? 1u : 0u);
        // Nothing more arrives: the frame is missing.
        EXPECT_EQ(node_->DaktFuncReceiveAndCheckIpv4Checksum(node_, parameters, 0, &verdict), 0xC86B7014u);
    }
    _VekFreeMemory(parameters, "test", __LINE__);
}

// The diagnostics name the blast test, but the family has no blast
// operations: the test answers "Not Implemented" at once.
TEST_F(SwitchDaktTest, TheBlastTestIsNotImplementedOnTheSwitchHost) {
    ASSERT_NE(Open(""), nullptr);
    EXPECT_STREQ(DaktGetSlotFunctionName(node_, 6), "_DaktCustomBlastTransmit");
    EXPECT_STREQ(DaktGetSlotFunctionName(node_, 30), "_DaktGenericTestBlastTransmit");
    DAKT_TXRX_PARAMETERS* parameters = DaktAllocateTxrxParameters(1);
    ASSERT_NE(parameters, nullptr);
    parameters->PacketsToSend = 3;
    parameters->PacketSize = 200;
    parameters->PacketFormat = 0xFF010007u;
    parameters->IgnoreLinkStatus = 1;
    uint8_t destination[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    EXPECT_EQ(DaktTestBlastTransmit(node_, *parameters, 0, reinterpret_cast<DAKT_VALUE>(destination), nullptr, &stop_),
              0xC86A0003u);
    EXPECT_EQ(node_->Statistics.PacketsSent, 0u);
    EXPECT_EQ(stop_, 0);
    _VekFreeMemory(parameters, "test", __LINE__);
}

}  // namespace switchhost_dakt_cases
