// 10-gigabit virtual functions opened as adapters: a VF location found by
// the PF's scan opens through its parent, reaches its registers in the
// parent's copy of them, runs the reset handshake with a scripted PF driver
// on its mailbox, keeps its wrapping counters and runs its rings on the PF
// model's data path.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "../module3/module3_fixture.h"
#include "devices/mailbox/vf_mailbox.h"
#include "devices/ring/frame_port.h"
#include "devices/tengigabit/tengigabit_sriov.h"
#include "vek_private.h"

namespace tengigabit_vfadapter_test {

using module3_test::kOpenEeprom;
using module3_test::kQ502;
using module3_test::TenGigabitLine;
using sim::mailbox::PfResponder;
using testing_support::Location;

constexpr uint32_t kOpenHardware = 0x80000000u;
constexpr uint32_t kStatisticsBytes = 1600;
constexpr uint32_t kRxPacketsIndex = 80;
constexpr uint32_t kTxPacketsIndex = 81;
constexpr uint8_t kPermanent[6] = {0x02, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F};
constexpr uint32_t kFilterType = 0x00000003;

class VfAdapterTest : public module3_test::Module3Test {
protected:
    void TearDown() override {
        partner_.reset();
        responders_.clear();
        if (vf_ != nullptr) VekReleaseAdapter(vf_);
        vf_ = nullptr;
        module3_test::Module3Test::TearDown();
    }

    // A Q502 PF at bus 3 with `vfs` VFs enabled through the kernel module
    // (the VFs' rings live in its DMA memory) and closed again (a VF opens
    // it itself), the VF locations its scan reported, and on each VF's
    // mailbox a PF driver that answers the reset with kPermanent.
    void BootPf(unsigned vfs) {
        StartMachine(TenGigabitLine(3, kQ502, "sriov=8"), 0, 0x800);
        ASSERT_EQ(Open(3, kOpenEeprom), VEK_SUCCESS);
        ASSERT_EQ(VekEnableVirtualDevices(handle_, vfs, TRUE), VEK_SUCCESS);
        uint32_t count = vfs;
        locations_.assign(vfs, VEK_DEVICE_LOCATION{});
        ASSERT_EQ(VekScanForEnabledVirtualDevices(handle_, locations_.data(), &count), VEK_SUCCESS);
        ASSERT_EQ(count, vfs);
        ASSERT_EQ(VekReleaseAdapter(handle_), VEK_SUCCESS);
        handle_ = nullptr;
        for (unsigned n = 0; n < vfs; ++n) {
            auto responder = std::make_unique<PfResponder>(machine(), Device().vf_mailboxes[n]);
            const uint32_t low = kPermanent[0] | kPermanent[1] << 8 | kPermanent[2] << 16 |
                                 static_cast<uint32_t>(kPermanent[3]) << 24;
            const uint32_t high = static_cast<uint32_t>(kPermanent[4] | kPermanent[5] << 8);
            responder->replies[1] = {{0x80000001u, low, high, kFilterType}, 1'000, false};
            responders_.push_back(std::move(responder));
        }
    }

    VEK_STATUS OpenVf(unsigned n, uint32_t flags = kOpenHardware) {
        return VekInitializeAdapter(locations_[n], nullptr, &vf_, flags);
    }

    static unsigned OpenAdapters() {
        unsigned open = 0;
        for (VEK_ADAPTER_HANDLE handle : Global_VekAdapters) open += handle != nullptr ? 1 : 0;
        return open;
    }

    sim::tengigabit::TengigabitVfDevice& VfModel(unsigned n) { return Device().sriov->vf(n); }

    std::vector<uint8_t> Statistics(VEK_STATUS expected, uint32_t size = kStatisticsBytes) {
        std::vector<uint8_t> buffer(kStatisticsBytes, 0xA7);
        EXPECT_EQ(VekGetAdapterStatistics(vf_, buffer.data(), size), expected);
        return buffer;
    }

    static uint64_t Counter(const std::vector<uint8_t>& block, uint32_t index) {
        uint64_t value = 0;
        std::memcpy(&value, block.data() + 8 * index, sizeof(value));
        return value;
    }

    std::vector<VEK_DEVICE_LOCATION> locations_;
    std::vector<std::unique_ptr<PfResponder>> responders_;
    std::unique_ptr<sim::ring::FramePort> partner_;
    VEK_ADAPTER_HANDLE vf_ = nullptr;
};

TEST_F(VfAdapterTest, AVfOpensThroughItsParentAndBothAreReleasedTogether) {
    BootPf(2);
    const unsigned before = OpenAdapters();
    ASSERT_EQ(OpenVf(1, 0), VEK_SUCCESS);
    EXPECT_EQ(OpenAdapters(), before + 2);
    EXPECT_EQ(vf_->MacType, VEK_MAC_VARN_VF);
    EXPECT_EQ(vf_->DeviceId, 0x1515);
    EXPECT_EQ(vf_->VirtualFunction, TRUE);
    ASSERT_NE(vf_->ParentHandle, nullptr);
    EXPECT_EQ(vf_->ParentHandle->Location.Bus, 3);
    EXPECT_EQ(vf_->ParentHandle->InitFlags, 0u);
    EXPECT_EQ(VekGetAdapterFamily(vf_), 3u);

    // VF 1's registers are the parent's copies for VF 1: its good packets
    // received, and queue 0's control in the PF's queue 4.
    Device().Set(0x0101C + 64 * 1, 0x1234ABCDu);
    Device().Set(0x0101C, 0x0BADF00Du);
    uint32_t value = 0;
    ASSERT_EQ(VekReadMacRegister32(vf_, 0x101C, &value), VEK_SUCCESS);
    EXPECT_EQ(value, 0x1234ABCDu);
    ASSERT_EQ(VekWriteMacRegister32(vf_, 0x1028, 0x02000000u), VEK_SUCCESS);
    EXPECT_EQ(Device().Peek(0x1028 + 0x40 * 4), 0x02000000u);
    EXPECT_EQ(Device().Peek(0x1028), 0u);
    // Its address is the parent's receive address of VF 1.
    uint8_t mine[6] = {};
    uint8_t parents[6] = {};
    uint64_t pool = 0;
    uint8_t valid = 0;
    ASSERT_EQ(VekReadAdapterMacAddress(vf_, mine), VEK_SUCCESS);
    // (The family's GetRarEntry answers 1 whatever it read.)
    (void)VekGetRarEntry(vf_->ParentHandle, 2, parents, &pool, &valid);
    EXPECT_EQ(std::memcmp(mine, parents, 6), 0);
    EXPECT_EQ(valid, 1);
    EXPECT_EQ(pool, 1u << 1);
    EXPECT_NE(mine[0] | mine[1] | mine[2], 0);

    ASSERT_EQ(VekReleaseAdapter(vf_), VEK_SUCCESS);
    vf_ = nullptr;
    EXPECT_EQ(OpenAdapters(), before);
}

TEST_F(VfAdapterTest, StartRunsTheResetHandshakeOnTheVfsOwnControlRegisterOnce) {
    BootPf(2);
    ASSERT_EQ(OpenVf(1), VEK_SUCCESS);
    ASSERT_EQ(VekStartAdapter(vf_), VEK_SUCCESS);
    EXPECT_EQ(VfModel(1).resets, 1u);
    EXPECT_EQ(VfModel(0).resets, 0u);
    ASSERT_EQ(responders_[1]->received.size(), 1u);
    EXPECT_EQ(responders_[1]->received[0][0], 1u);
    EXPECT_TRUE(responders_[0]->received.empty());
    varn_hw* hw = VarnHw(vf_);
    EXPECT_EQ(std::memcmp(hw->mac.perm_addr, kPermanent, 6), 0);
    EXPECT_EQ(hw->mac.mc_filter_type, static_cast<int32_t>(kFilterType));
    EXPECT_EQ(vf_->HardwareInitialized, TRUE);
    // The parent enables every VF's receive and transmit.
    for (uint32_t offset : {0x51E0u, 0x51E4u, 0x8110u, 0x8114u}) EXPECT_EQ(Device().Peek(offset), 0xFFFFFFFFu) << offset;

    // A start whose stopped flag is clear does nothing and answers 0.
    const size_t writes = Device().counters.writes.size();
    uint64_t total = 0;
    for (const auto& entry : Device().counters.writes) total += entry.second;
    ASSERT_EQ(vf_->Stopped, FALSE);
    EXPECT_EQ(VekStartAdapter(vf_), VEK_SUCCESS);
    uint64_t after = 0;
    for (const auto& entry : Device().counters.writes) after += entry.second;
    EXPECT_EQ(Device().counters.writes.size(), writes);
    EXPECT_EQ(after, total);

    // Stopped and started again, the initialised VF is not reset again;
    // a reset clears the flag and runs the handshake once more.
    ASSERT_EQ(VekStopAdapter(vf_), VEK_SUCCESS);
    ASSERT_EQ(VekStartAdapter(vf_), VEK_SUCCESS);
    EXPECT_EQ(VfModel(1).resets, 1u);
    ASSERT_EQ(VekResetAdapter(vf_), VEK_SUCCESS);
    EXPECT_EQ(VfModel(1).resets, 2u);
    EXPECT_EQ(responders_[1]->received.size(), 2u);
}

TEST_F(VfAdapterTest, AResetIndicationThatNeverClearsTimesOutWithoutAMessageAndTheNextStartTriesAgain) {
    BootPf(1);
    VfModel(0).reset_duration_ns = 10'000'000'000ull;
    ASSERT_EQ(OpenVf(0), VEK_SUCCESS);
    EXPECT_EQ(_VekVarnVirtResetHandshake(vf_), VEK_TIMEOUT);
    EXPECT_TRUE(Logged("VF reset indication did not clear; no reset message sent"));
    EXPECT_TRUE(responders_[0]->received.empty());

    ASSERT_EQ(VekStartAdapter(vf_), VEK_SUCCESS);
    EXPECT_EQ(vf_->HardwareInitialized, FALSE);
    EXPECT_TRUE(responders_[0]->received.empty());

    // Once the reset finishes, the next start initialises the VF.
    VfModel(0).reset_duration_ns = 20'000;
    ASSERT_EQ(VekStopAdapter(vf_), VEK_SUCCESS);
    machine().clock.Advance(10'000'000'000ull);
    ASSERT_EQ(VekStartAdapter(vf_), VEK_SUCCESS);
    EXPECT_EQ(vf_->HardwareInitialized, TRUE);
    EXPECT_EQ(responders_[0]->received.size(), 1u);
}

TEST_F(VfAdapterTest, StatisticsRefuseShortAndMissingBuffersAndCountWraps) {
    BootPf(2);
    ASSERT_EQ(OpenVf(1, 0), VEK_SUCCESS);
    // Neither a missing nor a 1599-byte buffer gets a copy.
    EXPECT_EQ(VekGetAdapterStatistics(vf_, nullptr, kStatisticsBytes), 1u);
    std::vector<uint8_t> untouched = Statistics(VEK_NOT_ENOUGH_SPACE, kStatisticsBytes - 1);
    EXPECT_EQ(untouched, std::vector<uint8_t>(kStatisticsBytes, 0xA7));

    // A reading below the last one adds a wrap: 2^32 + the new reading.
    Device().Set(0x0101C + 64, 0xFFFFFFF0u);
    Device().Set(0x08300 + 4, 0x00000700u);
    ASSERT_EQ(VekUpdateTxRxStatistics(vf_, TRUE, TRUE), VEK_SUCCESS);
    Device().Set(0x0101C + 64, 0x00000011u);
    ASSERT_EQ(VekUpdateTxRxStatistics(vf_, FALSE, TRUE), VEK_SUCCESS);
    Device().Set(0x08300 + 4, 0x00000900u);
    ASSERT_EQ(VekUpdateTxRxStatistics(vf_, TRUE, FALSE), VEK_SUCCESS);
    std::vector<uint8_t> block = Statistics(VEK_SUCCESS);
    EXPECT_EQ(Counter(block, kRxPacketsIndex), 0x100000011ull);
    EXPECT_EQ(Counter(block, kTxPacketsIndex), 0x900ull);
    // Once more below: a second wrap.
    Device().Set(0x0101C + 64, 0x00000005u);
    ASSERT_EQ(VekUpdateTxRxStatistics(vf_, FALSE, TRUE), VEK_SUCCESS);
    EXPECT_EQ(Counter(Statistics(VEK_SUCCESS), kRxPacketsIndex), 0x200000005ull);
}

// The PF's indirect window reaches the VF's own registers untranslated, and
// is closed again after each access.
TEST_F(VfAdapterTest, TheIndirectWindowReachesTheVfsOwnRegisters) {
    BootPf(2);
    ASSERT_EQ(OpenVf(1, 0), VEK_SUCCESS);
    constexpr uint32_t kMailboxWord = 0x0204;  // the second word of the VF's mailbox memory
    ASSERT_EQ(_VekVarnVirtIndirectWrite(vf_, kMailboxWord / 4, 0x3C4D5E00u), VEK_SUCCESS);
    EXPECT_EQ(VfModel(1).Read(kMailboxWord), 0x3C4D5E00u);
    EXPECT_NE(VfModel(0).Read(kMailboxWord), 0x3C4D5E00u) << "only this VF's";
    uint32_t parent_window = 0xA5;
    ASSERT_EQ(VekReadMacRegister32(vf_->ParentHandle, 0x11088, &parent_window), VEK_SUCCESS);
    EXPECT_EQ(parent_window, 0u);
    uint32_t value = 0;
    ASSERT_EQ(_VekVarnVirtIndirectRead(vf_, kMailboxWord / 4, &value), VEK_SUCCESS);
    EXPECT_EQ(value, 0x3C4D5E00u);
    EXPECT_EQ(_VekVarnVirtIndirectRead(vf_, kMailboxWord / 4, nullptr), VEK_INVALID_PARAMETER);
}

// The transmit side: one queue, made current with its ring set up and its
// control's enable bit set; a queue past the count is refused.
TEST_F(VfAdapterTest, TheTransmitQueueIsSetUpWhenMadeCurrent) {
    BootPf(1);
    ASSERT_EQ(OpenVf(0), VEK_SUCCESS);
    ASSERT_EQ(VekStartAdapter(vf_), VEK_SUCCESS);
    VEK_VARN_ADAPTER_INTERFACE* block = VarnInterface(vf_);
    EXPECT_EQ(VekSetCurrentTxQueue(vf_, 1), VEK_INVALID_PARAMETER);
    block->CurrentTxQueue = 7;  // stale
    ASSERT_EQ(VekSetCurrentTxQueue(vf_, 0), VEK_SUCCESS);
    EXPECT_EQ(block->CurrentTxQueue, 0u);
    EXPECT_NE(block->TxQueues[0].Ring, nullptr);
    EXPECT_TRUE(VekIsQueueEnabled(vf_, 0, TRUE));
}

// What a VF cannot know of the link it asks its parent; its offload word is
// its own.
TEST_F(VfAdapterTest, LinkAnswersComeFromTheParent) {
    BootPf(1);
    ASSERT_EQ(OpenVf(0, 0), VEK_SUCCESS);
    VEK_ADAPTER_HANDLE parent = vf_->ParentHandle;
    ASSERT_NE(parent, nullptr);
    uint32_t mine = 0xA5A5A5A5u;
    uint32_t theirs = 0x5A5A5A5Au;
    ASSERT_EQ(VekGetLinkCapabilities(vf_, &mine), VEK_SUCCESS);
    ASSERT_EQ(VekGetLinkCapabilities(parent, &theirs), VEK_SUCCESS);
    EXPECT_EQ(mine, theirs);
    VEK_LINK_STATE state;
    std::memset(&state, 0xC3, sizeof(state));
    VEK_LINK_STATE expected;
    std::memset(&expected, 0xC3, sizeof(expected));
    ASSERT_EQ(VekGetLinkState(parent, &expected), VEK_SUCCESS);
    ASSERT_EQ(VekResetLink(vf_, nullptr, reinterpret_cast<VEK_LINK_SETTINGS*>(&state)), VEK_SUCCESS);
    EXPECT_EQ(std::memcmp(&state, &expected, sizeof(state)), 0);
    vf_->OffloadCapabilities = 0;
    ASSERT_EQ(VekInitializeOffloadCapabilities(vf_), VEK_SUCCESS);
    EXPECT_EQ(vf_->OffloadCapabilities, 0x2055u);
}

TEST_F(VfAdapterTest, SettingUpAReceiveQueueThatHasARingMakesItCurrentAndIsRefused) {
    BootPf(1);
    ASSERT_EQ(OpenVf(0), VEK_SUCCESS);
    ASSERT_EQ(VekStartAdapter(vf_), VEK_SUCCESS);
    VEK_VARN_ADAPTER_INTERFACE* block = VarnInterface(vf_);
    ASSERT_NE(block->RxQueues[0].Ring, nullptr);
    void* ring = block->RxQueues[0].Ring;
    block->CurrentRxQueue = 7;  // stale
    EXPECT_EQ(VekSetCurrentRxQueue(vf_, 0), 0xC86A2001u);
    EXPECT_EQ(block->CurrentRxQueue, 0u);
    EXPECT_EQ(block->RxQueues[0].Ring, ring);
    // A VF has one queue each way.
    EXPECT_EQ(VekSetCurrentRxQueue(vf_, 1), 0xC86A2001u);
    EXPECT_EQ(block->RxQueueCount, 1u);
    EXPECT_EQ(block->TxQueueCount, 1u);
    // The VF's queue 0 is the PF's queue 0 of its pool, advanced, enabled.
    EXPECT_EQ(Device().Peek(0x1028) & 0x02000000u, 0x02000000u);
    EXPECT_EQ(Device().Peek(0x2100) >> 25 & 7, 1u);
    EXPECT_EQ(Device().Peek(0xF000) & 0x19000000u, 0x19000000u);
}

TEST_F(VfAdapterTest, AFrameSentOnAVfComesBackThroughThePfsEchoingPartner) {
    BootPf(2);
    ASSERT_EQ(OpenVf(1), VEK_SUCCESS);
    ASSERT_EQ(VekStartAdapter(vf_), VEK_SUCCESS);
    ASSERT_EQ(VekSetTransmitUnit(vf_, TRUE), VEK_SUCCESS);
    ASSERT_EQ(VekSetReceiveUnit(vf_, TRUE), VEK_SUCCESS);
    partner_ = std::make_unique<sim::ring::FramePort>();
    sim::ring::FramePort* partner = partner_.get();
    partner_->receive = [partner](const sim::ring::Frame& frame) {
        partner->Transmit(frame, false);
        return true;
    };
    partner_->Connect(Device().port());

    uint8_t mine[6] = {};
    ASSERT_EQ(VekReadAdapterMacAddress(vf_, mine), VEK_SUCCESS);
    std::vector<uint8_t> frame(96);
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(0x21 + 3 * i);
    std::memcpy(frame.data(), mine, 6);
    frame[12] = 0x08;
    frame[13] = 0x00;
    ASSERT_EQ(VekTransmitDataOnQueueAndConfirm(vf_, 0, frame.data(), static_cast<uint32_t>(frame.size()), 0, nullptr),
              VEK_SUCCESS);
    // It left on the PF's queue 4 (VF 1's queue 0) and came back to it.
    testing_support::Received got = testing_support::ReceiveOnQueue(vf_, 0, 2048);
    ASSERT_EQ(got.status, VEK_SUCCESS);
    ASSERT_GE(got.data.size(), frame.size());
    EXPECT_TRUE(std::equal(frame.begin(), frame.end(), got.data.begin()));
    // The VF's packet paths counted the frame each way in its statistics
    // block (received and transmitted packets at 80 and 81, octets at 82
    // and 83): one packet of 96 bytes out, one of the received length in.
    const uint64_t* counters = static_cast<VEK_VARN_ADAPTER_INTERFACE*>(vf_->FamilyPrivate)->Statistics;
    EXPECT_EQ(counters[81], 1u);
    EXPECT_EQ(counters[83], 96u);
    EXPECT_EQ(counters[80], 1u);
    EXPECT_EQ(counters[82], got.data.size());
    EXPECT_NE(Device().Peek(0x1010 + 0x40 * 4), 0u);
    EXPECT_NE(Device().Peek(0x6028 + 0x40 * 4) & 0x02000000u, 0u);

    // Released, the VF switches its queues off before its rings go.
    ASSERT_EQ(VekReleaseAdapter(vf_), VEK_SUCCESS);
    vf_ = nullptr;
    EXPECT_EQ(Device().Peek(0x1028 + 0x40 * 4) & 0x02000000u, 0u);
    EXPECT_EQ(Device().Peek(0x6028 + 0x40 * 4) & 0x02000000u, 0u);
}

// VF 2's mail goes through VF 2's own mailbox and message buffer, all six
// words of it (VF 0's stay untouched).
TEST_F(VfAdapterTest, MailGoesToThePfDriverAndItsAnswerComesBack) {
    BootPf(3);
    ASSERT_EQ(OpenVf(2, 0), VEK_SUCCESS);
    VarnHw(vf_)->mbx.timeout = 2000;
    responders_[2]->replies[7] = {{0x80000007u, 0x11223344u, 0x55667788u}, 2'000'000, false};
    // The record: a field left alone, the size in words, the words.
    struct Mail {
        uint16_t unused;
        uint16_t size;
        uint32_t words[16];
    };
    Mail out = {0xBEEF, 6, {0x00000007u, 0xA1B2C3D4u, 0x0F1E2D3Cu, 0x4B5A6978u, 0x8796A5B4u, 0xC3D2E1F0u}};
    ASSERT_EQ(VekSendPhysicalFunctionMail(vf_, &out), VEK_SUCCESS);
    ASSERT_EQ(responders_[2]->received.size(), 1u);
    EXPECT_EQ(responders_[2]->received[0][1], 0xA1B2C3D4u);
    EXPECT_EQ(responders_[2]->received[0][2], 0x0F1E2D3Cu);
    EXPECT_EQ(responders_[2]->received[0][5], 0xC3D2E1F0u);
    EXPECT_TRUE(responders_[0]->received.empty());

    Mail in = {0xBEEF, 3, {}};
    std::fill(std::begin(in.words), std::end(in.words), 0x5A5A5A5Au);
    ASSERT_EQ(VekRcvPhysicalFunctionMail(vf_, &in), VEK_SUCCESS);
    EXPECT_EQ(in.words[0], 0x80000007u);
    EXPECT_EQ(in.words[1], 0x11223344u);
    EXPECT_EQ(in.words[2], 0x55667788u);
    EXPECT_EQ(in.words[3], 0x5A5A5A5Au);
    EXPECT_EQ(in.unused, 0xBEEF);
    // Nothing more comes: after 5001 checks 1 ms apart, a time-out.
    const uint64_t start = Now();
    EXPECT_EQ(VekRcvPhysicalFunctionMail(vf_, &in), VEK_TIMEOUT);
    EXPECT_GE(Now() - start, 5'000'000'000ull);
}

// A VF reads its link from its own status register: up (bit 30) is full
// duplex (the family's flag in the record's fifth field); bit 29 is 10 Gb/s,
// else 1 Gb/s.
TEST_F(VfAdapterTest, TheLinkStateOfAVfCarriesItsDuplex) {
    BootPf(1);
    ASSERT_EQ(OpenVf(0, 0), VEK_SUCCESS);
    struct Case {
        uint32_t links;
        BOOLEAN up;
        uint32_t speed;
    };
    for (const Case& c : {Case{0x70000000u, TRUE, 0x80}, Case{0x00000000u, FALSE, 0x20}}) {
        Device().links_script = {c.links};
        VEK_LINK_STATE state;
        std::memset(&state, 0xC3, sizeof(state));
        ASSERT_EQ(VekGetLinkState(vf_, &state), VEK_SUCCESS);
        EXPECT_EQ(state.LinkEstablished, c.up) << std::hex << c.links;
        EXPECT_EQ(state.MediaPresent, c.up) << std::hex << c.links;
        EXPECT_EQ(state.LinkSpeedDuplex, c.speed) << std::hex << c.links;
        EXPECT_EQ(state.MediaType, 5u);
    }
}

TEST_F(VfAdapterTest, EachVfAdapterKeepsItsOwnLinkChangeFlag) {
    BootPf(2);
    Device().links_script = {0x00000080u};
    ASSERT_EQ(OpenVf(0, 0), VEK_SUCCESS);
    EXPECT_EQ(VekHasLinkChanged(vf_), TRUE);
    EXPECT_EQ(VekHasLinkChanged(vf_), FALSE);
    ASSERT_EQ(VekReleaseAdapter(vf_), VEK_SUCCESS);
    vf_ = nullptr;
    // Another VF adapter has not seen the change yet (a flag shared by the
    // process would answer FALSE here).
    ASSERT_EQ(OpenVf(1, 0), VEK_SUCCESS);
    EXPECT_EQ(VekHasLinkChanged(vf_), TRUE);
    Device().links_script = {0x00000000u};
    EXPECT_EQ(VekHasLinkChanged(vf_), TRUE);
    EXPECT_EQ(VekHasLinkChanged(vf_), FALSE);
}

}  // namespace tengigabit_vfadapter_test
