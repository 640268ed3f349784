// The congestion-management tag on the transmit path: under the BCN offload
// mode the module asks for it in a context descriptor even for a frame that
// carries no IP or transport header, and the device puts the tag right after
// the frame's 802.1Q tag, naming the queue that sent it.
#include "offload_fixture.h"

namespace tengigabit_offload_test {
namespace congestion_tag_cases {

constexpr uint16_t kTagControl = 0x2ABC;

struct TagCase {
    const char* name;
    uint32_t queue;
    bool tagged;         // the frame carries an 802.1Q tag
    bool broken;         // Faults::cm_tags_not_inserted
    bool expect_tag;
    uint8_t last_byte;   // the tag's fourth byte: the queue's one's complement
};
constexpr TagCase kTagCases[] = {
    {"queue 0", 0, true, false, true, 0xFF},
    {"queue 1", 1, true, false, true, 0xFE},
    {"no 802.1Q tag", 0, false, false, false, 0},
    {"broken engine", 1, true, true, false, 0},
};

TEST_F(OffloadTest, TheCongestionTagFollowsThe8021QTagAndNamesTheQueue) {
    for (const TagCase& c : kTagCases) {
        SCOPED_TRACE(c.name);
        Start(kQ352);
        ASSERT_EQ(VekSetTxDescriptorType(handle_, 1), VEK_SUCCESS);
        for (uint32_t q = 2; q-- > 0;) ASSERT_EQ(VekSetCurrentTxQueue(handle_, q), VEK_SUCCESS);
        VEK_PACKET_CONTEXT_INFO context = {};  // no header flags: the frame's only header is 802.1Q
        ASSERT_EQ(VekUpdatePacketContextInfo(handle_, &context), VEK_SUCCESS);
        ASSERT_EQ(VekSetOffloadMode(handle_, 0x80000), VEK_SUCCESS);
        Device().faults.cm_tags_not_inserted = c.broken;
        const std::vector<uint8_t> sent = Frame(96, 0x11, c.tagged ? kTagControl : -1);
        ASSERT_EQ(Send(sent, c.queue), VEK_SUCCESS);
        const Received got = Receive();
        ASSERT_EQ(got.status, VEK_SUCCESS);
        std::vector<uint8_t> expected = sent;
        if (c.expect_tag) {
            const uint8_t tag[4] = {0x88, 0x86, 0x00, c.last_byte};
            expected.insert(expected.begin() + 16, tag, tag + 4);
        }
        EXPECT_EQ(got.data, expected);
        EndMachine();
    }
}

}  // namespace congestion_tag_cases
}  // namespace tengigabit_offload_test
