// The receive-side checks the offload tests call back, the tuple-offload
// test's filters, and the PF-to-VF mailbox test, over the gigabit model.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dakt.h"
#include "dakt_private.h"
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

// A 64-byte IPv4 frame to `destination` with a right header checksum, or
// one off by one.
std::vector<uint8_t> Ipv4Frame(const uint8_t* destination, bool good_header) {
    std::vector<uint8_t> frame(64, 0);
    std::memcpy(frame.data(), destination, 6);
    const uint8_t rest[] = {0x02, 0x31, 0x42, 0x53, 0x64, 0x75, 0x08, 0x00,  // source, type
                            0x45, 0x00, 0x00, 0x32, 0x1C, 0x46, 0x40, 0x00, 0x40, 0x11, 0x00, 0x00,
                            0xC0, 0xA8, 0x01, 0x0A, 0xC0, 0xA8, 0x01, 0x14};
    std::memcpy(frame.data() + 6, rest, sizeof(rest));
    for (size_t i = 34; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(0x80 + i);
    uint32_t sum = 0;
    for (size_t at = 14; at < 34; at += 2) sum += static_cast<uint32_t>(frame[at] << 8 | frame[at + 1]);
    while ((sum >> 16) != 0) sum = (sum & 0xFFFF) + (sum >> 16);
    const uint16_t checksum = static_cast<uint16_t>(~sum + (good_header ? 0 : 1));
    frame[24] = static_cast<uint8_t>(checksum >> 8);
    frame[25] = static_cast<uint8_t>(checksum);
    return frame;
}

// A 64-byte SCTP frame in IPv4 to `destination` (IPv4 total length 50:
// a 12-byte common header and one 16-byte chunk), its CRC-32C right or off
// by one, stored least significant byte first at byte 42.
std::vector<uint8_t> SctpIpv4Frame(const uint8_t* destination, bool good_crc) {
    std::vector<uint8_t> frame = Ipv4Frame(destination, true);
    frame[23] = 132;  // the header checksum counts the protocol: sum it again
    frame[24] = frame[25] = 0;
    uint32_t sum = 0;
    for (size_t at = 14; at < 34; at += 2) sum += static_cast<uint32_t>(frame[at] << 8 | frame[at + 1]);
    while ((sum >> 16) != 0) sum = (sum & 0xFFFF) + (sum >> 16);
    frame[24] = static_cast<uint8_t>(~sum >> 8);
    frame[25] = static_cast<uint8_t>(~sum);
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t at = 34; at < 64; ++at) {
        crc ^= at >= 42 && at < 46 ? 0u : frame[at];
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ ((crc & 1) != 0 ? 0x82F63B78u : 0u);
    }
    crc = ~crc + (good_crc ? 0 : 1);
    for (int i = 0; i < 4; ++i) frame[42 + i] = static_cast<uint8_t>(crc >> (8 * i));
    return frame;
}

// Starts the node's adapter in MAC loopback with both units on and its
// station address read, ready to send itself a frame.
bool StartInMacLoopback(DAKT_ADAPTER_NODE* node) {
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    if (VekStartAdapter(handle) != VEK_SUCCESS) return false;
    VEK_LINK_SETTINGS settings = handle->LinkSettings;
    settings.Size = sizeof(settings);
    settings.LoopbackMode = 1;
    VekResetLink(handle, &settings, nullptr);
    return VekSetTransmitUnit(handle, TRUE) == VEK_SUCCESS && VekSetReceiveUnit(handle, TRUE) == VEK_SUCCESS &&
           VekReadAdapterMacAddress(handle, node->StationAddress) == VEK_SUCCESS;
}

// One filter entry as the set-up leaves it: the numbers and port, the
// protocol index, then queue, flags, mask and protocol compare.
struct GoldenEntry {
    uint32_t first;
    uint32_t second;
    uint16_t port;
    uint8_t protocol;
    uint8_t queue;
    uint8_t flags;
    uint8_t mask;
};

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

TEST_F(HaptLoopbackTest, AMessageTheMailboxLosesIsAMissingPacket) {
    ASSERT_NE(Open(kQ316, "sriov=2 mailbox=lose-message"), nullptr);
    EXPECT_EQ(_DaktHaptTestIovMailbox(node_, nullptr, nullptr), 0xC86B7014u);
    EXPECT_NE(Log().find(" Message was not correct."), std::string::npos) << Log();
    EXPECT_EQ(Log().find(" Mail sent successfully\n"), std::string::npos);
}

// One IPv4 frame to the node in MAC loopback, its header checksum right or
// off by one, with the receive checksum offload on or off.
TEST_F(HaptLoopbackTest, TheIpv4VerdictIsTheOneTheHardwareWroteBack) {
    struct Case {
        bool offload;
        bool good_header;
        VEK_STATUS expected;
        uint8_t verdict;
    };
    for (const Case& c : {Case{true, true, VEK_SUCCESS, 1}, Case{true, false, VEK_SUCCESS, 0},
                          Case{false, true, 0x486B701Au, 0x5A}}) {
        SCOPED_TRACE(testing::Message() << c.offload << c.good_header);
        ASSERT_NE(Open(kQ315), nullptr);
        VEK_ADAPTER_HANDLE handle = node_->AdapterHandle;
        ASSERT_TRUE(StartInMacLoopback(node_));
        VekWriteMacRegister32(handle, 0x5000, c.offload ? 0x100u : 0u);
        std::vector<uint8_t> frame = Ipv4Frame(node_->StationAddress, c.good_header);
        uint32_t option = 1;
        ASSERT_EQ(VekTransmitDataAndConfirm(handle, frame.data(), static_cast<uint32_t>(frame.size()), 500, &option),
                  VEK_SUCCESS);
        EXPECT_EQ(Model().port().counters.delivered, 1u);
        uint8_t verdict = 0x5A;
        EXPECT_EQ(_DaktHaptReceiveAndCheckIpv4Checksum(node_, parameters_, 0, &verdict), c.expected) << Log();
        EXPECT_EQ(verdict, c.verdict);
    }
    // Nothing more arrives: the frame is missing.
    uint8_t verdict = 0x5A;
    EXPECT_EQ(_DaktHaptReceiveAndCheckIpv4Checksum(node_, parameters_, 0, &verdict), 0xC86B7014u);
}

// What the receive checksum offload writes back for IPv4 headers and SCTP
// CRCs, right and wrong, in the legacy layout (word 3: status bits 5 and 6,
// error bits 13 and 14) and the advanced one (word 2: bits 5, 6, 29 and 30;
// word 0 bit 10 marks SCTP).
TEST_F(HaptLoopbackTest, TheChecksumVerdictsLandInEitherWriteBackLayout) {
    struct Case {
        const char* name;
        bool sctp;
        bool good;
        uint32_t checked;  // status bits
        uint32_t error;    // error bits, in the error byte
    };
    const Case cases[] = {
        {"good IPv4 header", false, true, 0x40, 0},
        {"bad IPv4 header", false, false, 0x40, 0x40},
        {"good SCTP CRC", true, true, 0x60, 0},
        {"bad SCTP CRC", true, false, 0x60, 0x20},
    };
    for (uint32_t advanced = 0; advanced < 2; ++advanced) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << (advanced ? " advanced" : " legacy"));
            ASSERT_NE(Open(0x1521), nullptr);  // code 65, the server map
            VEK_ADAPTER_HANDLE handle = node_->AdapterHandle;
            ASSERT_EQ(VekSetRxDescriptorType(handle, advanced), VEK_SUCCESS);
            ASSERT_TRUE(StartInMacLoopback(node_));
            VekWriteMacRegister32(handle, 0x5000, 0x900u);  // IPv4 header and SCTP CRC checks
            const std::vector<uint8_t> frame =
                c.sctp ? SctpIpv4Frame(node_->StationAddress, c.good) : Ipv4Frame(node_->StationAddress, c.good);
            uint32_t option = 1;
            ASSERT_EQ(VekTransmitDataAndConfirm(handle, const_cast<uint8_t*>(frame.data()),
                                                static_cast<uint32_t>(frame.size()), 500, &option),
                      VEK_SUCCESS);
            std::vector<uint8_t> received(16384, 0xA5);
            uint32_t words[4] = {0xA5A5A5A5u, 0xA5A5A5A5u, 0xA5A5A5A5u, 0xA5A5A5A5u};
            uint32_t length = static_cast<uint32_t>(received.size());
            uint32_t status = 0;
            ASSERT_EQ(VekReceiveDataAndDescriptorOnQueue(handle, 0, received.data(), &length, &status, words),
                      VEK_SUCCESS);
            if (advanced == 1) {
                EXPECT_EQ(words[2] & 0x60600060u, c.checked | c.error << 24);
                EXPECT_EQ(words[0] & 0x400u, c.sctp ? 0x400u : 0u);
            } else {
                EXPECT_EQ(words[3] & 0x6060u, c.checked | c.error << 8);
            }
        }
    }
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

// The Q410's eight filters over its eight receive queues, from a record whose
// every byte was a pattern: what the set-up writes matches the golden record
// and what it leaves alone keeps the pattern; the adapter keeps the table.
TEST_F(HaptLoopbackTest, TheTupleFiltersMatchTheGoldenRecord) {
    ASSERT_NE(Open(0x1521), nullptr);  // code 65
    ASSERT_EQ(VekGetFilterCount(node_->AdapterHandle, 1), 8u);
    ASSERT_EQ(VekGetRxQueueCount(node_->AdapterHandle), 8u);
    VEK_TUPLE_FILTER entries[8];
    auto* bytes = reinterpret_cast<uint8_t*>(entries);
    for (size_t i = 0; i < sizeof(entries); ++i) bytes[i] = static_cast<uint8_t>(0xA0 + i % 20);
    for (uint8_t j = 0; j < 8; ++j) {
        entries[j].Further[0] = static_cast<uint8_t>(0xC0 + j);  // the queue byte the caller left
        entries[j].Further[4] = 0;                               // program the filter
    }
    VEK_TUPLE_FILTER_CONFIGURATION record;
    std::memset(&record, 0x5A, sizeof(record));
    record.Entries = entries;
    ASSERT_EQ(_DaktHaptConfigureTupleFiltersForTest(node_, reinterpret_cast<DAKT_VALUE>(&record), 0), VEK_SUCCESS);

    const GoldenEntry golden[8] = {
        {1, 0x101, 1, 0, 0, 16, 1}, {2, 0x102, 2, 1, 1, 8, 2},  {3, 0x103, 3, 2, 2, 8, 3},
        {4, 0x104, 4, 0, 3, 16, 4}, {5, 0x105, 5, 1, 4, 16, 5}, {6, 0x106, 6, 1, 5, 16, 6},
        {7, 0x107, 7, 0, 6, 0, 7},  {8, 0x108, 8, 0, 7, 16, 1},
    };
    for (uint32_t j = 0; j < 8; ++j) {
        SCOPED_TRACE(j);
        const VEK_TUPLE_FILTER& e = entries[j];
        EXPECT_EQ(e.FirstNumber, golden[j].first);
        EXPECT_EQ(e.SecondNumber, golden[j].second);
        EXPECT_EQ(e.SecondPort, golden[j].port);
        EXPECT_EQ(e.ProtocolIndex, golden[j].protocol);
        EXPECT_EQ(e.Further[0], golden[j].queue);
        EXPECT_EQ(e.Further[1], golden[j].flags);
        EXPECT_EQ(e.Further[2], golden[j].mask);
        EXPECT_EQ(e.Further[3], 1u);
        EXPECT_EQ(e.FirstPort, 0xA9A8u);  // untouched
        EXPECT_EQ(e.Further[5], 0xB2u);
    }
    // Settings: byte 2 the clear-first flag, bytes 8-9 the count 7, bytes
    // 12-23 the queue each protocol's last entry had before (0xC7: filter 7
    // for TCP, 0xC1 UDP, 0xC2 SCTP); the rest untouched.
    const uint8_t settings[24] = {0x5A, 0x5A, 1,    0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 7, 0, 0x5A, 0x5A,
                                  0xC7, 0,    0,    0,    0xC1, 0,    0,    0,    0xC2, 0, 0, 0};
    EXPECT_EQ(std::vector<uint8_t>(record.Settings, record.Settings + 24),
              std::vector<uint8_t>(settings, settings + 24));
    VEK_ADAPTER_STRUCTURE* adapter = VekGetAdapterStructure(node_->AdapterHandle);
    ASSERT_NE(adapter->TupleFilterConfiguration.Entries, nullptr);
    EXPECT_EQ(std::memcmp(adapter->TupleFilterConfiguration.Entries, entries, sizeof(entries)), 0);
    EXPECT_EQ(adapter->TupleFilterConfiguration.Settings[2], 1u);

    // Without a table there is nothing to fill.
    record.Entries = nullptr;
    EXPECT_EQ(_DaktHaptConfigureTupleFiltersForTest(node_, reinterpret_cast<DAKT_VALUE>(&record), 0),
              VEK_INVALID_PARAMETER);
}

}  // namespace
}  // namespace hapt_loopback
