// The offload steps of the engines: whether received frames are checked
// against inserted checksums, and the IPsec step before each frame (the next
// used security association, and the IPsec frame type).
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "dakt.h"
#include "dakt_private.h"
#include "engines_fixture.h"
#include "vek_device.h"
#include "vek_settings.h"

namespace test_offload_steps_cases {

using engines_fixture::EngineNodeTest;

inline uint32_t used_sa_count = 0;
inline VEK_STATUS AcceptOffloadMode(VEK_ADAPTER_HANDLE, uint32_t) { return VEK_SUCCESS; }
inline uint32_t UsedSaCount(VEK_ADAPTER_HANDLE) { return used_sa_count; }
inline uint32_t MaxSaCount(VEK_ADAPTER_HANDLE) { return 8; }

class OffloadSteps : public EngineNodeTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(EngineNodeTest::SetUp());
        used_sa_count = 0;
        adapter_ = VekGetAdapterStructure(node_->AdapterHandle);
        ASSERT_NE(adapter_, nullptr);
        adapter_->OffloadCapabilities = 0xFFFFFFFFu;
        adapter_->Functions.SetOffloadMode = AcceptOffloadMode;
        adapter_->Functions.GetUsedSaCount = UsedSaCount;
        adapter_->Functions.GetIpSecMaxSaCount = MaxSaCount;
        adapter_->IpsecConfiguration.SaTable = table_.data();
        adapter_->IpsecConfiguration.CurrentSaIndex = 0xA5;  // no association is current yet
    }
    void TearDown() override {
        adapter_->IpsecConfiguration.SaTable = nullptr;  // the test's own table, not the library's to free
        EngineNodeTest::TearDown();
    }
    void SetOffloadMode(uint32_t mode) { ASSERT_EQ(VekSetOffloadMode(node_->AdapterHandle, mode), 0u); }

    VEK_ADAPTER_STRUCTURE* adapter_ = nullptr;
    std::vector<VEK_IPSEC_SA> table_ = std::vector<VEK_IPSEC_SA>(8);
};

TEST_F(OffloadSteps, ReceivedFramesAreCheckedOnlyWithVerifyAndAChecksumOffload) {
    struct Case {
        uint8_t verify;
        uint32_t mode;
        uint8_t needed;
    };
    const Case cases[] = {
        {1, 0x0001, 1}, {1, 0x0004, 1}, {1, 0x2000, 1}, {1, 0x2005, 1},
        {1, 0x0000, 0}, {1, 0x8002, 0}, {0, 0x2005, 0}, {2, 0x2005, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "verify " << int(c.verify) << " mode 0x" << std::hex << c.mode);
        SetOffloadMode(c.mode);
        parameters_->VerifyReceiveData = c.verify;
        EXPECT_EQ(_DaktIsOffloadVerificationNeeded(node_, parameters_), c.needed);
    }
}

TEST_F(OffloadSteps, EachFrameTakesTheNextUsedAssociationAndAnIpsecTestTheIpsecFrameType) {
    SetOffloadMode(0x8000);
    used_sa_count = 3;
    parameters_->EnableOffloads = 0x8000;
    parameters_->PacketFormat = 0xFF061234u;
    for (uint32_t frame : {0u, 1u, 2u, 3u, 7u}) {
        SCOPED_TRACE(frame);
        EXPECT_EQ(_DakTsetIpSec(node_, parameters_, frame), 0u);
        EXPECT_EQ(adapter_->IpsecConfiguration.CurrentSaIndex, frame % 3);
        EXPECT_EQ(parameters_->PacketFormat, 0xFF211234u);  // the pattern half kept
    }
    // IPsec offload on but not asked of the frames: the association moves,
    // the frame type stays.
    parameters_->EnableOffloads = 0x0001;
    parameters_->PacketFormat = 0xFF061234u;
    EXPECT_EQ(_DakTsetIpSec(node_, parameters_, 4), 0u);
    EXPECT_EQ(adapter_->IpsecConfiguration.CurrentSaIndex, 1u);
    EXPECT_EQ(parameters_->PacketFormat, 0xFF061234u);
}

TEST_F(OffloadSteps, WithoutIpsecOffloadOrAnyUsedAssociationNothingMoves) {
    parameters_->EnableOffloads = 0x8000;
    parameters_->PacketFormat = 0xFF061234u;
    SetOffloadMode(0x2005);  // offloads, but not IPsec: nothing at all
    used_sa_count = 3;
    EXPECT_EQ(_DakTsetIpSec(node_, parameters_, 2), 0u);
    EXPECT_EQ(adapter_->IpsecConfiguration.CurrentSaIndex, 0xA5u);
    EXPECT_EQ(parameters_->PacketFormat, 0xFF061234u);
    // IPsec on with no association in use: none is made current, the frame
    // type still follows EnableOffloads.
    SetOffloadMode(0x8000);
    used_sa_count = 0;
    EXPECT_EQ(_DakTsetIpSec(node_, parameters_, 2), 0u);
    EXPECT_EQ(adapter_->IpsecConfiguration.CurrentSaIndex, 0xA5u);
    EXPECT_EQ(parameters_->PacketFormat, 0xFF211234u);
}

}  // namespace test_offload_steps_cases
