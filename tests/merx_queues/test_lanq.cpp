// LAN transmit queues added under the scheduler and disabled again, and the
// small admin commands of the queue set-up, against the firmware model.
#include "queues_fixture.h"

namespace merx_queues_test {
namespace lanq_cases {

// LAN queue counts per traffic class, one for class 0 and none for the others. With this set-up
// the VSI has a context record for queue handle 0 of class 0, but none for handle 1.
constexpr uint16_t kNoQueues[8] = {1, 0, 0, 0, 0, 0, 0, 0};

// The add call works out the size of the group list from each group's queue count and compares it
// with the buffer size before it sends a command.
TEST_F(QueuesTest, GroupsMustFillTheAddBufferExactly) {
    OpenOne(0, module7_test::kOwnQueueFlags);
    if (HasFatalFailure()) return;
    // Groups of 1 and 2 queues: 8 + 48 and 8 + 96 bytes.
    std::vector<uint8_t> groups(200, 0x5A);
    groups[4] = 1;
    // The second group starts at byte 56, right behind the first, and its count is at offset 4.
    // Its 104 bytes bring the list to 160, so 159 and 161 are each one byte off.
    groups[56 + 4] = 2;
    const size_t before = Commands().size();
    EXPECT_EQ(merx_aq_add_lan_txq(Hw(), 2, groups.data(), 159, nullptr), MERX_ERR_INVALID_PARAM);
    EXPECT_EQ(merx_aq_add_lan_txq(Hw(), 2, groups.data(), 161, nullptr), MERX_ERR_INVALID_PARAM);
    // The size is right for the two groups here, yet a group count of 128 is refused without a
    // command.
    EXPECT_EQ(merx_aq_add_lan_txq(Hw(), 128, groups.data(), 160, nullptr), MERX_ERR_INVALID_PARAM);
    EXPECT_EQ(Commands().size(), before);
    // The right size is sent; the firmware refuses parents it doesn't know.
    EXPECT_EQ(merx_aq_add_lan_txq(Hw(), 2, groups.data(), 160, nullptr), MERX_ERR_AQ_ERROR);
    const auto desc = LastCommand(0x0C30);
    EXPECT_EQ(desc.Byte(16), 2);
    // Both bits are expected for a command that brings a buffer. The disable without groups in the
    // next test must have 0x1000 clear.
    EXPECT_EQ(desc.flags & 0x1400, 0x1400);
    EXPECT_EQ(desc.datalen, 160);
    EXPECT_TRUE(Device().lan_queues.empty());
}

// Covers the disable call with and without a group list. Arguments after the size are the reset
// source and the VM number; with no groups and source 0 there is nothing to do, so no command goes
// out.
TEST_F(QueuesTest, DisablingWithoutGroupsIsAVmReset) {
    OpenOne(0, module7_test::kOwnQueueFlags);
    if (HasFatalFailure()) return;
    size_t before = Commands().size();
    EXPECT_EQ(merx_aq_dis_lan_txq(Hw(), 0, nullptr, 0, 0, 0, nullptr), MERX_ERR_INVALID_PARAM);
    EXPECT_EQ(Commands().size(), before);
    ASSERT_EQ(merx_aq_dis_lan_txq(Hw(), 0, nullptr, 0, 1, 0x6A5, nullptr), MERX_SUCCESS);
    auto desc = LastCommand(0x0C31);
    EXPECT_EQ(desc.Byte(16), 9);
    EXPECT_EQ(desc.Byte(17), 0);
    // The VM number is cut to its low 10 bits: 0x6A5 becomes 0x2A5, and the word is 0x16A5.
    EXPECT_EQ(desc.Word(18), 0x1400 | 0x2A5);
    EXPECT_EQ(desc.flags & 0x1000, 0);
    // Any other reset source only flushes, which the firmware refuses
    // without queues; the VM is named in the log.
    EXPECT_EQ(merx_aq_dis_lan_txq(Hw(), 0, nullptr, 0, 2, 0x15, nullptr), MERX_ERR_AQ_ERROR);
    desc = LastCommand(0x0C31);
    // Compared with the VM reset above, bit 0 of byte 16 is gone and the word no longer carries a
    // VM number.
    EXPECT_EQ(desc.Byte(16), 8);
    EXPECT_EQ(desc.Word(18), 0x1400);
    EXPECT_NE(Log().find("VM21 disable failed 14"), std::string::npos) << Log();
    // Groups are {parent, count, 1 byte, ids} padded to 4 bytes.
    uint8_t group[12] = {1, 2, 3, 4, 2, 0, 7, 0, 8, 0, 0, 0};
    before = Commands().size();
    // Two ids need 4 + 1 + 1 + 2 * 2 = 10 bytes, which the padding raises to 12. The unpadded size
    // is therefore refused before sending.
    EXPECT_EQ(merx_aq_dis_lan_txq(Hw(), 1, group, 10, 0, 0, nullptr), MERX_ERR_INVALID_PARAM);
    EXPECT_EQ(Commands().size(), before);
    EXPECT_EQ(merx_aq_dis_lan_txq(Hw(), 1, group, 12, 0, 0, nullptr), MERX_ERR_AQ_ERROR);
    // The log names the first id of the group, bytes 6 and 7, together with the firmware's status.
    EXPECT_NE(Log().find("disable queue 7 failed 2"), std::string::npos) << Log();
}

// Follows one queue through its life: scheduler nodes for the VSI, the add, a second add of the
// same queue, refused calls, the disable and a disable of a queue that is gone. Each step relies
// on the state the one before it left.
TEST_F(QueuesTest, AQueueIsAddedUnderTheVsiAndDisabledAgain) {
    OpenWithPfVsi();
    if (HasFatalFailure()) return;
    merx_port_info* pi = Port();
    // The 1 is a bitmap with traffic class 0 set. This call has to come first: it makes the queue
    // context records and the parent nodes that the add needs.
    ASSERT_EQ(merx_cfg_vsi_tc_queues(pi, kPfVsi, 1, kNoQueues), MERX_SUCCESS) << Log();
    // Fetched before the queue is added, as the node expected to become its parent; the TEID in
    // the group and the new leaf are compared with it.
    merx_sched_tree_node* parent = merx_sched_get_free_qparent(pi, kPfVsi, 0, 0);
    ASSERT_NE(parent, nullptr);
    EXPECT_NE(merx_get_txq_ctx_record(Hw(), kPfVsi, 0, 0), nullptr);
    EXPECT_EQ(merx_get_txq_ctx_record(Hw(), kPfVsi, 0, 1), nullptr);
    EXPECT_EQ(merx_get_txq_ctx_record(Hw(), kPfVsi, 1, 0), nullptr);
    EXPECT_EQ(merx_get_txq_ctx_record(Hw(), kPfVsi + 1, 0, 0), nullptr);

    std::vector<uint8_t> group = OneQueueGroup(3);
    // The group is both input and output: the call fills in the parent's TEID at byte 0, and the
    // queue's own TEID comes back at byte 12.
    ASSERT_EQ(merx_enable_vsi_txq(pi, kPfVsi, 0, 1, group.data(), 56, nullptr), MERX_SUCCESS) << Log();
    uint32_t parent_teid = 0, teid = 0;
    std::memcpy(&parent_teid, group.data(), 4);
    std::memcpy(&teid, group.data() + 12, 4);
    EXPECT_EQ(parent_teid, parent->info.node_teid);
    // OneQueueGroup doesn't set this byte, so the 1 comes out of the call.
    EXPECT_EQ(group[41], 1);
    ASSERT_EQ(Device().lan_queues.count(3), 1u);
    const HundredgigabitDevice::LanQueue& queue = Device().lan_queues.at(3);
    EXPECT_EQ(queue.teid, teid);
    EXPECT_EQ(queue.parent, parent_teid);
    EXPECT_EQ(queue.base, 0x0123456789ABCull);
    EXPECT_EQ(queue.vmvf_type, 2u);
    EXPECT_EQ(queue.source_vsi, 8u);
    EXPECT_EQ(queue.queue_in_function, 3u);
    EXPECT_EQ(queue.qlen, 128u);
    // The software tree must have gained the same node as the firmware, under the same parent, or
    // a later disable by TEID would not find it.
    merx_sched_tree_node* leaf = merx_sched_find_node_by_teid(pi->root, teid);
    ASSERT_NE(leaf, nullptr);
    EXPECT_EQ(leaf->parent, parent);
    EXPECT_TRUE(merx_sched_verify_subtree(Hw(), pi->root));

    // The firmware has the queue already: "exists", with its TEID.
    std::vector<uint8_t> again = OneQueueGroup(3);
    // The call fails, but the TEID still reaches the caller's buffer. A caller can thus take over
    // a queue that exists already by checking for status 13.
    EXPECT_EQ(merx_enable_vsi_txq(pi, kPfVsi, 0, 1, again.data(), 56, nullptr), MERX_ERR_AQ_ERROR);
    EXPECT_EQ(Hw()->cq[MERX_CQ_ADMIN].sq_last_status, 13u);
    uint32_t returned = 0;
    std::memcpy(&returned, again.data() + 12, 4);
    EXPECT_EQ(returned, teid);
    EXPECT_NE(Log().find("enable queue 3 failed 13"), std::string::npos);

    // Two queues in a group are refused before the scheduler is asked.
    std::vector<uint8_t> two = OneQueueGroup(4);
    two[4] = 2;
    size_t before = Commands().size();
    EXPECT_EQ(merx_enable_vsi_txq(pi, kPfVsi, 0, 1, two.data(), 56, nullptr), MERX_ERR_MAX_LIMIT);
    // No VSI context was added for this handle, so the call ends before a command.
    EXPECT_EQ(merx_enable_vsi_txq(pi, kPfVsi + 1, 0, 1, group.data(), 56, nullptr), MERX_ERR_INVALID_PARAM);
    // With no queues and no reset source there is nothing to disable.
    EXPECT_EQ(merx_disable_vsi_txqs(pi, 0, nullptr, nullptr, 0, 0, nullptr), MERX_ERR_DOES_NOT_EXIST);
    EXPECT_EQ(Commands().size(), before);

    const uint16_t id = 3;
    // The disable looks the queue up by its TEID, and afterwards it must be gone from the device,
    // the firmware's tree and the software tree. The parent's child count returns to 0, so its
    // place can be used again.
    ASSERT_EQ(merx_disable_vsi_txqs(pi, 1, &id, &teid, 0, 0, nullptr), MERX_SUCCESS) << Log();
    EXPECT_TRUE(Device().lan_queues.empty());
    EXPECT_EQ(Firmware().Find(teid), nullptr);
    EXPECT_EQ(merx_sched_find_node_by_teid(pi->root, teid), nullptr);
    EXPECT_EQ(parent->num_children, 0u);
    // A queue the tree doesn't have is skipped.
    before = Commands().size();
    EXPECT_EQ(merx_disable_vsi_txqs(pi, 1, &id, &teid, 0, 0, nullptr), MERX_ERR_DOES_NOT_EXIST);
    EXPECT_EQ(Commands().size(), before);
}

// A transmit context written bit by bit from the device's layout, not with
// the shared code's table: {lowest bit, width, value}.
struct ContextBits {
    const char* name;
    // Counted from the start of the context, which is byte 16 of the group.
    unsigned lsb;
    unsigned width;
    uint64_t value;
};

// Builds the 56-byte group of one queue: the count at byte 4, the queue id at 8 and the context
// from 16.
std::vector<uint8_t> HandGroup(uint16_t queue, const std::vector<ContextBits>& fields) {
    std::vector<uint8_t> group(56, 0);
    group[4] = 1;
    std::memcpy(group.data() + 8, &queue, 2);
    group[41] = 1;
    // Fields are written in order, and a later one replaces the bits of an earlier one at the same
    // place. The refusal test relies on this to turn a good queue into a faulty one.
    for (const ContextBits& field : fields) {
        for (unsigned j = 0; j < field.width; ++j) {
            // Bit j of the value goes to context bit lsb + j. The source VSI 8 at bit 80 has only
            // its bit 3 set, which is context bit 83: group byte 26, mask 0x08.
            const unsigned bit = field.lsb + j;
            const uint8_t mask = static_cast<uint8_t>(1u << (bit % 8));
            uint8_t& byte = group[16 + bit / 8];
            // Zero bits are cleared and not skipped; otherwise a value of 0, as in the empty ring,
            // would leave the earlier field standing.
            byte = ((field.value >> j) & 1) != 0 ? static_cast<uint8_t>(byte | mask) : static_cast<uint8_t>(byte & ~mask);
        }
    }
    return group;
}

// A PF queue as set-up describes it, with completions to queue 451.
const std::vector<ContextBits> kGoodQueue = {
    {"base", 0, 57, 0x0123456789ABCull}, {"port", 57, 3, 0}, {"PF", 65, 3, 0}, {"type PF", 78, 2, 2},
    {"source VSI", 80, 10, 8}, {"completion", 101, 1, 1}, {"completion queue", 105, 9, 451},
    {"queue number", 114, 14, 0x2A5}, {"length", 135, 13, 0x1B4}, {"flag 152", 152, 1, 1}, {"flag 164", 164, 1, 1},
};

// The firmware reads every field of the context: it keeps what it acts on
// and refuses a queue of another function, port or VSI, without a ring, or
// with a device-owned field at another value than the device supports.
TEST_F(QueuesTest, TheFirmwareRefusesATransmitContextItCannotRun) {
    OpenWithPfVsi();
    if (HasFatalFailure()) return;
    merx_port_info* pi = Port();
    ASSERT_EQ(merx_cfg_vsi_tc_queues(pi, kPfVsi, 1, kNoQueues), MERX_SUCCESS) << Log();
    // Some entries replace a field of kGoodQueue, others set bits it leaves at 0. Most of the wide
    // fields use their top bit, as 0x400 does in the 11 bits at 153, so a field read too narrowly
    // would let the fault through.
    const std::vector<ContextBits> faults = {
        {"another PF", 65, 3, 1}, {"another port", 57, 3, 1}, {"a VF's queue", 78, 2, 0},
        {"a VM's queue", 78, 2, 1}, {"a VM/VF number", 68, 10, 0x201}, {"no such VSI", 80, 10, 0x3FE},
        {"no ring", 0, 57, 0}, {"empty ring", 135, 13, 0}, {"flag 152 clear", 152, 1, 0},
        {"flag 164 clear", 164, 1, 0}, {"field at 60", 60, 5, 0x10}, {"flag 90", 90, 1, 1},
        {"flag 92", 92, 1, 1}, {"field at 93", 93, 8, 0x80}, {"flag 102", 102, 1, 1},
        {"flag 103", 103, 1, 1}, {"flag 104", 104, 1, 1}, {"flag 128", 128, 1, 1},
        {"field at 129", 129, 6, 0x20}, {"field at 148", 148, 4, 0x8}, {"field at 153", 153, 11, 0x400},
        {"flag 165", 165, 1, 1}, {"field at 166", 166, 2, 2}, {"field at 168", 168, 3, 4},
        {"field at 171", 171, 5, 0x10},
    };
    for (const ContextBits& fault : faults) {
        SCOPED_TRACE(fault.name);
        std::vector<ContextBits> fields = kGoodQueue;
        // Must be appended behind the good fields, as the last one written wins.
        fields.push_back(fault);
        std::vector<uint8_t> group = HandGroup(3, fields);
        EXPECT_EQ(merx_enable_vsi_txq(pi, kPfVsi, 0, 1, group.data(), 56, nullptr), MERX_ERR_AQ_ERROR);
        EXPECT_EQ(Hw()->cq[MERX_CQ_ADMIN].sq_last_status, 14u);
        EXPECT_TRUE(Device().lan_queues.empty());
        // The call has written the parent's TEID into the group even though the add was refused.
        // It is used here to check that no queue node was left under that parent.
        uint32_t parent = 0;
        std::memcpy(&parent, group.data(), 4);
        EXPECT_TRUE(FirmwareChildren(parent).empty());
    }
    // The same queue id and handle work straight after all the refusals, so these have used up
    // neither the parent nor the queue's record.
    std::vector<uint8_t> group = HandGroup(3, kGoodQueue);
    ASSERT_EQ(merx_enable_vsi_txq(pi, kPfVsi, 0, 1, group.data(), 56, nullptr), MERX_SUCCESS) << Log();
    ASSERT_EQ(Device().lan_queues.count(3), 1u);
    const HundredgigabitDevice::LanQueue& queue = Device().lan_queues.at(3);
    EXPECT_EQ(queue.base, 0x0123456789ABCull);
    EXPECT_EQ(queue.vmvf_type, 2u);
    EXPECT_EQ(queue.source_vsi, 8u);
    EXPECT_TRUE(queue.completion);
    EXPECT_EQ(queue.completion_queue, 451u);
    // The number inside the context is independent of the queue id in the group: the device files
    // the queue under 3 and keeps 0x2A5 as its number in the function.
    EXPECT_EQ(queue.queue_in_function, 0x2A5u);
    EXPECT_EQ(queue.qlen, 0x1B4u);
}

// The scheduler state is checked before the other arguments count: the disable with no queues
// gives the configuration error here, not the one for a missing queue. A null port gives the same
// error.
TEST_F(QueuesTest, QueueOperationsNeedAReadyPort) {
    OpenWithPfVsi();
    if (HasFatalFailure()) return;
    std::vector<uint8_t> group = OneQueueGroup(1);
    Port()->sched_state = 0;
    EXPECT_EQ(merx_enable_vsi_txq(Port(), kPfVsi, 0, 1, group.data(), 56, nullptr), MERX_ERR_CFG);
    EXPECT_EQ(merx_disable_vsi_txqs(Port(), 0, nullptr, nullptr, 1, 0, nullptr), MERX_ERR_CFG);
    EXPECT_EQ(merx_cfg_vsi_tc_queues(Port(), kPfVsi, 1, kNoQueues), MERX_ERR_CFG);
    EXPECT_EQ(merx_enable_vsi_txq(nullptr, kPfVsi, 0, 1, group.data(), 56, nullptr), MERX_ERR_CFG);
    // Ready again, so the next call gets as far as the VSI handle and fails on that.
    Port()->sched_state = 1;
    EXPECT_EQ(merx_cfg_vsi_tc_queues(Port(), kPfVsi + 1, 1, kNoQueues), MERX_ERR_INVALID_PARAM);
}

// Writes the RSS key and lookup tables through the VSI handle and reads them back, with refused
// arguments between. Those must not cause a command.
TEST_F(QueuesTest, RssKeyAndTableGoToTheVsiOfTheHandle) {
    OpenWithPfVsi();
    if (HasFatalFailure()) return;
    std::vector<uint8_t> key(52);
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(0x31 + i);
    ASSERT_EQ(merx_write_rss_key(Hw(), kPfVsi, key.data()), MERX_SUCCESS) << Log();
    EXPECT_EQ(Device().rss_keys[kPfVsi], key);
    std::vector<uint8_t> read(52, 0xEE);
    ASSERT_EQ(merx_read_rss_key(Hw(), kPfVsi, read.data()), MERX_SUCCESS);
    EXPECT_EQ(read, key);
    EXPECT_EQ(LastCommand(0x0B04).Word(16), 0x8000 | kPfVsi);
    size_t before = Commands().size();
    EXPECT_EQ(merx_write_rss_key(Hw(), kPfVsi + 1, key.data()), MERX_ERR_INVALID_PARAM);
    EXPECT_EQ(merx_read_rss_key(Hw(), kPfVsi, nullptr), MERX_ERR_INVALID_PARAM);
    std::vector<uint8_t> table(2048, 0x17);
    // Size and type have to fit: 2048 entries are refused for type 2, 256 for type 1, and type 3
    // is refused here too.
    EXPECT_EQ(merx_write_rss_lut(Hw(), kPfVsi, 2, table.data(), 2048), MERX_ERR_INVALID_PARAM);
    EXPECT_EQ(merx_write_rss_lut(Hw(), kPfVsi, 1, table.data(), 256), MERX_ERR_INVALID_PARAM);
    EXPECT_EQ(merx_write_rss_lut(Hw(), kPfVsi, 3, table.data(), 128), MERX_ERR_INVALID_PARAM);
    EXPECT_EQ(Commands().size(), before);
    struct LutCase {
        uint8_t type;
        uint16_t size;
        uint16_t word;
    };
    // The low two bits of the word are the type and the bits above them a size code: 2048 entries
    // of type 1 give 1 + 2 * 4 = 9, 512 of type 2 give 2 + 1 * 4 = 6. Sizes 128 and 64 add nothing
    // here.
    for (const LutCase& test : {LutCase{1, 2048, 9}, LutCase{2, 512, 6}, LutCase{1, 128, 1}, LutCase{0, 64, 0}}) {
        SCOPED_TRACE(test.size);
        ASSERT_EQ(merx_write_rss_lut(Hw(), kPfVsi, test.type, table.data(), test.size), MERX_SUCCESS) << Log();
        EXPECT_EQ(LastCommand(0x0B03).Word(18), test.word);
    }
    // Getting a table sends the type alone, whatever its size.
    std::vector<uint8_t> got(2048, 0xEE);
    // A read takes 2048 with type 2, which the write refuses. Only the first 512 bytes are
    // compared, as that is the size written for this type.
    ASSERT_EQ(merx_read_rss_lut(Hw(), kPfVsi, 2, got.data(), 2048), MERX_SUCCESS);
    EXPECT_EQ(LastCommand(0x0B05).Word(18), 2);
    EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + 512), std::vector<uint8_t>(512, 0x17));
}

TEST_F(QueuesTest, SmallSetUpCommands) {
    OpenOne(0, module7_test::kOwnQueueFlags);
    if (HasFatalFailure()) return;
    merx_driver_ver driver = {3, 7, 0x21, 0x42, {}};
    // The name is 11 bytes long with 0x81 after the sixth. The device must receive only the part
    // before that byte.
    std::memcpy(driver.driver_string, "ostrel\x81tail", 11);
    ASSERT_EQ(merx_aq_driver_version(Hw(), &driver, nullptr), MERX_SUCCESS) << Log();
    ASSERT_TRUE(Device().driver_version.has_value());
    EXPECT_EQ(Device().driver_version->version, (std::array<uint8_t, 4>{3, 7, 0x21, 0x42}));
    EXPECT_EQ(Device().driver_version->name, "ostrel");
    EXPECT_EQ(merx_aq_driver_version(Hw(), nullptr, nullptr), MERX_ERR_INVALID_PARAM);
    // A version without a name goes without a buffer, which the firmware refuses.
    merx_driver_ver nameless = {4, 0, 0, 1, {}};
    // The refused command must leave the name stored by the first one in place.
    EXPECT_NE(merx_aq_driver_version(Hw(), &nameless, nullptr), MERX_SUCCESS);
    EXPECT_EQ(Device().driver_version->name, "ostrel");

    const uint16_t pf_vsi = static_cast<uint16_t>(8 + Hw()->pf_number);
    // The three switches become bits 0, 1 and 2 of the flags, so true, false, true is 1 + 4 = 5.
    ASSERT_EQ(merx_aq_set_port_params(Port(), pf_vsi, true, false, true, nullptr), MERX_SUCCESS) << Log();
    ASSERT_TRUE(Device().port_parameters.has_value());
    EXPECT_EQ(Device().port_parameters->flags, 5);
    EXPECT_EQ(Device().port_parameters->bad_frame_vsi, pf_vsi);
    EXPECT_EQ(merx_aq_set_port_params(Port(), 0x155, true, true, false, nullptr), MERX_ERR_AQ_ERROR);
    // The refused call would have given 3; the 5 shows that the earlier parameters are still in
    // force.
    EXPECT_EQ(Device().port_parameters->flags, 5);

    ASSERT_EQ(merx_aq_clear_pf_config(Hw()), MERX_SUCCESS);
    EXPECT_EQ(Device().pf_config_clears, 1u);

    for (uint8_t i = 0; i < 40; ++i) Device().internal_table.push_back(static_cast<uint8_t>(0x61 + i));
    Device().internal_next_table = 0x1234;
    Device().internal_next_index = 0x56789ABC;
    // Larger than the 40 bytes the device holds, so the returned size must be the length of the
    // data and not that of the buffer.
    std::vector<uint8_t> buffer(64, 0xEE);
    uint16_t size = 0, next_table = 0;
    uint32_t next_index = 0;
    ASSERT_EQ(merx_aq_dump_internal_table(Hw(), 2, 0x31, 0x47, buffer.data(), 64, &size, &next_table, &next_index,
                                          nullptr),
              MERX_SUCCESS);
    EXPECT_EQ(size, 40);
    EXPECT_EQ(next_table, 0x1234);
    EXPECT_EQ(next_index, 0x56789ABCu);
    EXPECT_EQ(buffer[39], 0x61 + 39);
    EXPECT_EQ(LastCommand(0xFF08).Byte(16), 2);
    // The buffer is required, while the size and both next positions may be null, as the call
    // after this one shows.
    EXPECT_EQ(merx_aq_dump_internal_table(Hw(), 2, 0x31, 0x47, nullptr, 64, &size, nullptr, nullptr, nullptr),
              MERX_ERR_INVALID_PARAM);
    EXPECT_EQ(merx_aq_dump_internal_table(Hw(), 2, 0x31, 0x47, buffer.data(), 64, nullptr, nullptr, nullptr, nullptr),
              MERX_SUCCESS);
}

}  // namespace lanq_cases
}  // namespace merx_queues_test
