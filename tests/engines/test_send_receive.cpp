// One frame out and back through a real family's loopback: what the receive
// poll takes and what it consumes on the way, the send rules (whole blocks on
// the Q401 at revision 0, custom descriptors, counting and pacing), and the
// adapter preparation before a test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "dakt.h"
#include "dakt_private.h"
#include "dakt_frame.h"
#include "engines_fixture.h"
#include "loopback_fixture.h"
#include "test_support.h"
#include "vek_device.h"

namespace test_send_receive_cases {

using engines_fixture::LoopbackEngineTest;
using engines_fixture::LoopFamily;

// The poll returns this when frames did arrive but none was accepted. It is a different answer
// from DAKT_EXPECTED_PACKET_NOT_RECEIVED, which means nothing arrived at all.
constexpr VEK_STATUS kFailedValidation = 0x486B701Au;
// Used both as the space a frame is built in and as the capacity offered to the receive, so it
// must stay larger than the biggest frame of these tests (1000 bytes).
constexpr uint32_t kBuffer = 16384;

// Sends and receives on queue 0 only. The helpers hand frames over as vectors cut to their true
// length, so comparing two vectors checks length and content together.
class SendReceive : public LoopbackEngineTest {
protected:
    // A test frame for this node, `size` bytes.
    std::vector<uint8_t> OwnFrame(uint32_t size) {
        // The builder takes the frame length from the parameters, not from an argument, so this
        // has to be set before the build. The value stays in parameters_ afterwards.
        parameters_->PacketSize = size;
        std::vector<uint8_t> frame(kBuffer, 0);
        // Addressed to the node's own station address, so that the address check of the receive
        // poll accepts the frame when it comes back.
        const uint32_t length = _DaktBuildPacket(node_, parameters_, node_->StationAddress, 0, nullptr, frame.data());
        EXPECT_EQ(length, size);
        frame.resize(length);
        return frame;
    }
    VEK_STATUS Send(std::vector<uint8_t>& frame) {
        return _DaktSendOnePacket(node_, parameters_, 0, frame.data(), static_cast<uint32_t>(frame.size()), nullptr);
    }
    // One receive into a buffer filled with a pattern first.
    VEK_STATUS Receive(std::vector<uint8_t>* got) {
        // The pattern makes bytes that the receive did not write stand out, instead of passing for
        // zero padding or for an earlier frame.
        got->assign(kBuffer, 0xA7);
        // Goes in as the capacity of the buffer and comes back as the length of the received
        // frame.
        uint32_t length = kBuffer;
        const VEK_STATUS status = _DaktPollForAndReceivePacket(node_, parameters_, 0, got->data(), &length, nullptr);
        // After a failure the vector is left empty, so the pattern can't be taken for received
        // data.
        got->resize(status == VEK_SUCCESS ? length : 0);
        return status;
    }
};

// One poll has to get past the foreign frame by itself: a single Receive call returns the own
// frame, although the foreign one lies ahead of it in the queue.
TEST_P(SendReceive, AForeignFrameAheadIsConsumedAndLoggedAndTheOwnFrameStillTaken) {
    // Set before the poll runs, because the Logged checks at the end look for messages written
    // while the foreign frame is turned down.
    VekSetDebugPrintMask(0x100000);
    std::vector<uint8_t> frame = OwnFrame(300);
    Port().foreign_ahead.push_back(ForeignFrame(200));
    ASSERT_EQ(Send(frame), VEK_SUCCESS);
    EXPECT_EQ(node_->Statistics.PacketsSent, 1u);

    std::vector<uint8_t> got;
    ASSERT_EQ(Receive(&got), VEK_SUCCESS);
    EXPECT_EQ(got, frame);
    EXPECT_EQ(node_->Statistics.PacketsReceived, 1u);  // the foreign frame is not counted
    EXPECT_TRUE(Logged("Packet is not destined for me or header is corrupted.  Queue = 0\n"));
    EXPECT_TRUE(Logged("Dest: 02:77:66:55:44:33\n"));
}

// The two Receive calls tell the two failures apart. The first finds only the foreign frame and
// consumes it. The second finds an empty queue, and would report failed validation again if the
// first had left the frame there.
TEST_P(SendReceive, AForeignFrameFollowedBySilenceFailsValidationAndSilenceAloneIsAMissingFrame) {
    std::vector<uint8_t> frame = OwnFrame(300);
    Port().foreign_ahead.push_back(ForeignFrame(200));
    // The own frame is lost on the way while its send still succeeds, so the foreign frame is the
    // only one to arrive.
    Port().drop_next = 1;
    ASSERT_EQ(Send(frame), VEK_SUCCESS);
    std::vector<uint8_t> got;
    EXPECT_EQ(Receive(&got), kFailedValidation);
    EXPECT_STREQ(DaktGetStatusText(kFailedValidation, nullptr), "Packet failed validation");
    EXPECT_EQ(node_->Statistics.PacketsReceived, 0u);

    // Only the lower bound is checked. The division rounds down, so 199.9 ms would count as 199
    // and fail.
    const uint64_t before = VekGetTimeStamp();
    EXPECT_EQ(Receive(&got), DAKT_EXPECTED_PACKET_NOT_RECEIVED);
    EXPECT_STREQ(DaktGetStatusText(DAKT_EXPECTED_PACKET_NOT_RECEIVED, nullptr), "Expected packet was not received");
    EXPECT_GE((VekGetTimeStamp() - before) / VekGetTimeStampsPerMillisecond(), 200u);  // it waited its 200 ms
}

INSTANTIATE_TEST_SUITE_P(Families, SendReceive, testing::ValuesIn(engines_fixture::kLoopFamilies),
                         engines_fixture::LoopFamilyName);

// The Q401 at revision 0 moves whole 128-byte blocks: a short frame goes out
// padded with zeros (never with what the buffer held after it), a longer one
// cut to whole blocks.
class WholeBlocks : public SendReceive {
protected:
    // Replaces the inherited SetUp instead of extending it: the test below is a TEST_F and has no
    // parameter from which a family could be chosen.
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(Open(LoopFamily::Gigabit, 0x1533, "rev=0")); }
};

TEST_F(WholeBlocks, ShortFramesArePaddedWithZerosAndLongOnesCutToWholeBlocks) {
    std::vector<uint8_t> buffer = OwnFrame(64);
    buffer.resize(256, 0xEE);  // what lies past the frame must not go out
    // Calls the send directly because the Send helper would pass the whole vector, 256 bytes, as
    // the frame length. Here the length must be 64 while the 0xEE bytes lie right behind the
    // frame.
    ASSERT_EQ(_DaktSendOnePacket(node_, parameters_, 0, buffer.data(), 64, nullptr), VEK_SUCCESS);
    std::vector<uint8_t> got;
    ASSERT_EQ(Receive(&got), VEK_SUCCESS);
    // 64 bytes fill half a block, so the frame is rounded up to one block of 128.
    ASSERT_EQ(got.size(), 128u);
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + 64, buffer.begin()));
    EXPECT_EQ(std::vector<uint8_t>(got.begin() + 64, got.end()), std::vector<uint8_t>(64, 0));

    std::vector<uint8_t> long_frame = OwnFrame(1000);
    ASSERT_EQ(Send(long_frame), VEK_SUCCESS);
    ASSERT_EQ(Receive(&got), VEK_SUCCESS);
    // 1000 / 128 gives 7 whole blocks, 7 * 128 = 896; the last 104 bytes are not sent.
    EXPECT_EQ(got.size(), 896u);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), long_frame.begin()));
}

// The send path on the fake family: which transmit operation carries the
// frame, what the custom descriptors become, counting and pacing.
namespace fake {

// One record for each call of a fake transmit operation, in call order, so that a test can check
// the sequence as well as the arguments.
struct Sent {
    int operation;  // 0 plain, 1 confirmed, 2 with descriptor, 3 with descriptor confirmed, 4 descriptor alone
    uint32_t length;
    uint32_t option;
    std::vector<uint8_t> descriptor;
};
// The fakes are plain functions behind function pointers and have no object to keep state in, so
// it lives in these variables. They outlast a single test, and SendPath::SetUp has to reset them.
inline std::vector<Sent> sent;
inline VEK_STATUS transmit_answer = VEK_SUCCESS;

// Copies the 16 bytes at the time of the call, so the record does not depend on what happens to
// the caller's descriptor later.
inline std::vector<uint8_t> Image(void* descriptor) {
    const uint8_t* bytes = static_cast<const uint8_t*>(descriptor);
    return std::vector<uint8_t>(bytes, bytes + 16);
}
// Reads through the option pointer without a check. The send must therefore supply an option of
// its own when its caller passes nullptr.
inline VEK_STATUS Plain(VEK_ADAPTER_HANDLE, uint32_t, uint8_t*, uint32_t length, uint32_t* option) {
    sent.push_back({0, length, *option, {}});
    return transmit_answer;
}
inline VEK_STATUS Confirmed(VEK_ADAPTER_HANDLE, uint32_t, uint8_t*, uint32_t length, uint32_t, uint32_t* option) {
    sent.push_back({1, length, *option, {}});
    return transmit_answer;
}
inline VEK_STATUS WithDescriptor(VEK_ADAPTER_HANDLE, uint32_t, uint8_t*, uint32_t length, uint32_t* option,
                                 void* descriptor) {
    sent.push_back({2, length, *option, Image(descriptor)});
    return transmit_answer;
}
inline VEK_STATUS WithDescriptorConfirmed(VEK_ADAPTER_HANDLE, uint32_t, uint8_t*, uint32_t length, uint32_t,
                                          uint32_t* option, void* descriptor) {
    sent.push_back({3, length, *option, Image(descriptor)});
    return transmit_answer;
}
// Carries no frame and no option, so both are recorded as 0. It succeeds whatever transmit_answer
// says; only the operations that carry a frame can be made to fail.
inline VEK_STATUS DescriptorAlone(VEK_ADAPTER_HANDLE, uint32_t, void* descriptor) {
    sent.push_back({4, 0, 0, Image(descriptor)});
    return VEK_SUCCESS;
}

}  // namespace fake

class SendPath : public engines_fixture::EngineNodeTest {
protected:
    // The base SetUp comes first because it provides the node whose adapter functions are replaced
    // here.
    void SetUp() override {
        EngineNodeTest::SetUp();
        fake::sent.clear();
        fake::transmit_answer = VEK_SUCCESS;
        VEK_ADAPTER_FUNCTIONS& functions = node_->AdapterHandle->Functions;
        functions.TransmitDataOnQueue = fake::Plain;
        functions.TransmitDataOnQueueAndConfirm = fake::Confirmed;
        functions.TransmitDataAndDescriptorOnQueue = fake::WithDescriptor;
        functions.TransmitDataAndDescOnQueueAndConfirm = fake::WithDescriptorConfirmed;
        functions.TransmitDescriptorOnQueue = fake::DescriptorAlone;
        // The values wrap at 256: index 0 holds 0x11 and index 239 holds 0x00.
        for (size_t i = 0; i < sizeof(frame_); ++i) frame_[i] = static_cast<uint8_t>(0x11 + i);
    }
    // Uses queue 2 and frame_ as the data, so length must not exceed 600. Without an option the
    // send falls back to its default.
    VEK_STATUS Send(uint32_t length, uint32_t* option = nullptr) {
        return _DaktSendOnePacket(node_, parameters_, 2, frame_, length, option);
    }
    uint8_t frame_[600];
};

// Four sends leave six records, because each send with custom descriptors makes two calls: record
// 0 is plain, 1 confirmed, 2 and 3 custom with confirmation, 4 and 5 custom without.
TEST_F(SendPath, ChoosesTheTransmitByConfirmationAndCustomDescriptors) {
    uint32_t option = 0x2A;
    ASSERT_EQ(Send(500, &option), VEK_SUCCESS);
    parameters_->ConfirmEveryTransmit = 1;
    ASSERT_EQ(Send(500), VEK_SUCCESS);

    // Custom descriptors: the context image goes first, the data image
    // carries the frame and its length field replaces the frame length.
    DAKT_TRANSMIT_DESCRIPTOR& custom = parameters_->TransmitDescriptor;
    custom.UseCustomDescriptors = 1;
    for (uint8_t i = 0; i < 16; ++i) custom.CustomContextDescriptor[i] = static_cast<uint8_t>(0xC1 + i);
    // The length field is at offset 8, low byte first: 0x2C, 0x01 is 0x012C = 300. It differs from
    // the 500 passed to Send, so the recorded length shows which of the two was used.
    const uint8_t data_image[16] = {0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8,
                                    0x2C, 0x01, 0xDB, 0xDC, 0xDD, 0xDE, 0xDF, 0xE0};  // length field 300
    std::memcpy(custom.CustomDataDescriptor, data_image, 16);
    ASSERT_EQ(Send(500), VEK_SUCCESS);
    parameters_->ConfirmEveryTransmit = 0;
    ASSERT_EQ(Send(500), VEK_SUCCESS);

    ASSERT_EQ(fake::sent.size(), 6u);
    EXPECT_EQ(fake::sent[0].operation, 0);
    EXPECT_EQ(fake::sent[0].option, 0x2Au);
    EXPECT_EQ(fake::sent[1].operation, 1);
    EXPECT_EQ(fake::sent[1].option, 1u);  // the default option
    EXPECT_EQ(fake::sent[2].operation, 4);
    EXPECT_EQ(fake::sent[2].descriptor, std::vector<uint8_t>(custom.CustomContextDescriptor,
                                                             custom.CustomContextDescriptor + 16));
    EXPECT_EQ(fake::sent[3].operation, 3);
    EXPECT_EQ(fake::sent[3].length, 300u);
    EXPECT_EQ(fake::sent[3].descriptor, std::vector<uint8_t>(data_image, data_image + 16));
    EXPECT_EQ(fake::sent[5].operation, 2);
    // Counts frames, not transmit calls: the two context descriptors sent on their own add
    // nothing.
    EXPECT_EQ(node_->Statistics.PacketsSent, 4u);
}

TEST_F(SendPath, AFailedTransmitIsReturnedUncountedAndUnpaced) {
    parameters_->PacketPacingMicrosecondValue = 70000;
    NowMs();  // the clock's first reading calibrates it
    uint64_t before = NowMs();
    ASSERT_EQ(Send(500), VEK_SUCCESS);
    // 70000 microseconds are 70 ms. The check is exact, so nothing but the pacing may move this
    // clock during a send.
    EXPECT_EQ(NowMs() - before, 70u);

    // The status has to come back unchanged, and the clock must stand still although the pacing
    // value is still set.
    fake::transmit_answer = 0xC86A2014u;
    before = NowMs();
    EXPECT_EQ(Send(500), 0xC86A2014u);
    EXPECT_EQ(NowMs(), before);
    EXPECT_EQ(node_->Statistics.PacketsSent, 1u);

    fake::transmit_answer = VEK_SUCCESS;
    // The pacing value stays at 70000, so this shows that the disable flag wins over it.
    parameters_->TxPacketPacingDisabled = 1;
    before = NowMs();
    ASSERT_EQ(Send(500), VEK_SUCCESS);
    EXPECT_EQ(NowMs(), before);
}

// The receive poll looks once more when a descriptor is not yet written back,
// and only once.
namespace fake {
// Scripted results for ReceiveNext, used up from the front, one for each call.
inline std::vector<VEK_STATUS> receive_answers;
// Reports one waiting frame as long as an answer is left, then an empty queue.
inline VEK_STATUS Pending(VEK_ADAPTER_HANDLE, uint32_t, uint32_t* count) {
    *count = receive_answers.empty() ? 0 : 1;
    return VEK_SUCCESS;
}
inline VEK_STATUS ReceiveNext(VEK_ADAPTER_HANDLE, uint32_t, uint8_t* buffer, uint32_t* size, uint32_t*) {
    // front() needs a non-empty list, so the poll must ask Pending before each receive or retry
    // only while answers remain.
    const VEK_STATUS answer = receive_answers.front();
    receive_answers.erase(receive_answers.begin());
    if (answer == VEK_SUCCESS) {
        // Only the destination address is written, which is what lets the poll accept the frame as
        // the node's own.
        std::memcpy(buffer, engines_fixture::kStation, 6);
        *size = 64;
    }
    return answer;
}
}  // namespace fake

TEST_F(SendPath, ReceiveRetriesAnUnavailableResourceOnce) {
    VEK_ADAPTER_FUNCTIONS& functions = node_->AdapterHandle->Functions;
    functions.GetReceiveResourceCountOnQueue = fake::Pending;
    functions.ReceiveDataOnQueue = fake::ReceiveNext;
    uint8_t buffer[256];
    uint32_t length = sizeof(buffer);
    fake::receive_answers = {0xC86A2014u, VEK_SUCCESS};
    EXPECT_EQ(_DaktPollForAndReceivePacket(node_, parameters_, 1, buffer, &length, nullptr), VEK_SUCCESS);
    EXPECT_EQ(length, 64u);

    // The success in third place would be returned if the poll looked a third time, so the
    // expected failure proves that it stops after one retry.
    fake::receive_answers = {0xC86A2014u, 0xC86A2014u, VEK_SUCCESS};
    // The first receive left 64 here, so the capacity has to be set again.
    length = sizeof(buffer);
    EXPECT_EQ(_DaktPollForAndReceivePacket(node_, parameters_, 1, buffer, &length, nullptr),
              DAKT_EXPECTED_PACKET_NOT_RECEIVED);
    EXPECT_EQ(node_->Statistics.PacketsReceived, 1u);
}

// Preparing the adapter: reset, or start when the test keeps the adapter,
// the link reset, the offload mode (whose failure is the result) and units.
namespace fake {
inline std::vector<std::string> calls;
inline VEK_STATUS offload_answer = VEK_SUCCESS;
// Fails on purpose: the test below expects the preparation to log this and carry on with the
// remaining steps.
inline VEK_STATUS Reset(VEK_ADAPTER_HANDLE) { calls.push_back("reset"); return 0xC86A0001u; }
inline VEK_STATUS Start(VEK_ADAPTER_HANDLE) { calls.push_back("start"); return VEK_SUCCESS; }
// The mode is recorded in decimal, so 0x2005 appears as "offload 8197".
inline VEK_STATUS Offload(VEK_ADAPTER_HANDLE, uint32_t mode) {
    calls.push_back("offload " + std::to_string(mode));
    return offload_answer;
}
inline VEK_STATUS TxUnit(VEK_ADAPTER_HANDLE, BOOLEAN on) { calls.push_back("tx " + std::to_string(on)); return 0; }
inline VEK_STATUS RxUnit(VEK_ADAPTER_HANDLE, BOOLEAN on) { calls.push_back("rx " + std::to_string(on)); return 0; }
}  // namespace fake

// Three preparations on the same node. The parameters are not reset in between, so the flags add
// up: the last run has both DontResetAdapter and DontStartAdapter set, and the offload step still
// fails as in the second.
TEST_F(SendPath, PreparingResetsOrStartsSetsOffloadsAndSwitchesUnitsOn) {
    VekSetDebugPrintMask(0x100000);
    VEK_ADAPTER_FUNCTIONS& functions = node_->AdapterHandle->Functions;
    functions.ResetAdapter = fake::Reset;
    functions.StartAdapter = fake::Start;
    functions.SetOffloadMode = fake::Offload;
    functions.SetTransmitUnit = fake::TxUnit;
    functions.SetReceiveUnit = fake::RxUnit;
    fake::calls.clear();
    fake::offload_answer = VEK_SUCCESS;
    node_->AdapterHandle->OffloadCapabilities = 0xFFFF;
    engines_fixture::link_up_from_query = 1;
    parameters_->EnableOffloads = 0x2005;
    VEK_LINK_SETTINGS settings = {};
    settings.Size = sizeof(settings);
    settings.LoopbackMode = 1;
    // Returns 0 although the reset failed, since only the offload mode decides the result.
    EXPECT_EQ(_DaktStartAdapterForTest(node_, parameters_, &settings, 1), 0u);
    EXPECT_EQ(fake::calls, (std::vector<std::string>{"reset", "offload 8197", "tx 1", "rx 1"}));
    ASSERT_EQ(engines_fixture::reset_link_requests.size(), 1u);
    EXPECT_EQ(engines_fixture::reset_link_requests[0].LoopbackMode, 1u);
    EXPECT_EQ(reinterpret_cast<VEK_LINK_STATE*>(node_->TestLinkState)->LinkEstablished, 1);
    EXPECT_TRUE(testing_support::Logged(*machine_, "_DaktStartAdapterForTest: Can't reset adapter\n"));

    fake::calls.clear();
    fake::offload_answer = 0xC86A0003u;
    parameters_->DontResetAdapter = 1;
    parameters_->EnableOffloads = 0x5;
    // A failing offload step gives 1, not the status it returned.
    EXPECT_EQ(_DaktStartAdapterForTest(node_, parameters_, nullptr, 0), 1u);
    EXPECT_EQ(fake::calls, (std::vector<std::string>{"start", "offload 5"}));
    EXPECT_TRUE(testing_support::Logged(*machine_, "_DaktStartAdapterForTest: Skipping link reset\n"));

    fake::calls.clear();
    parameters_->DontStartAdapter = 1;
    EXPECT_EQ(_DaktStartAdapterForTest(node_, parameters_, nullptr, 0), 1u);
    EXPECT_EQ(fake::calls, (std::vector<std::string>{"offload 5"}));
    EXPECT_TRUE(testing_support::Logged(*machine_, "_DaktStartAdapterForTest: Skipping adapter reset and start\n"));
}

}  // namespace test_send_receive_cases
