// Trafsort flow filters: the two hashes, the table commands and the filter
// set-up from the adapter's list, with the steering it gives.
#include <string>

#include "offload_fixture.h"
#include "shared/varn_tsrt.h"

namespace tengigabit_offload_test {
namespace trafsort_cases {

constexpr uint32_t kHash = 0xEE28;
constexpr uint32_t kCommand = 0xEE2C;

// A perfect-mode input and mask for a TCP flow between two IPv4 addresses.
void TcpFlow(varn_tsrt_input* input, varn_tsrt_input* mask) {
    *input = {};
    *mask = {};
    input->formatted.flow_type = 2;
    input->formatted.src_ip[0] = __builtin_bswap32(0x0A000001);
    input->formatted.dst_ip[0] = __builtin_bswap32(0x0A000002);
    input->formatted.src_port = __builtin_bswap16(0x1234);
    input->formatted.dst_port = __builtin_bswap16(0x5678);
    for (uint32_t i = 1; i < 13; ++i) mask->dword_stream[i] = 0xFFFFFFFFu;
}

TEST(TrafsortHash, SignatureHashesKeepTheirFieldsAndIgnorePoolAndVlan) {
    EXPECT_EQ(varn_tsrt_compute_signature_hash_q352(0, 0), 0u);
    for (uint32_t common : {0x1u, 0xDEADBEEFu, 0xFFFFFFFFu, 0x80000001u}) {
        for (uint32_t input : {0x0200u, 0x0100u, 0x1300u, 0xFFFFFFFFu}) {
            const uint32_t hash = varn_tsrt_compute_signature_hash_q352(input, common);
            EXPECT_EQ(hash & 0x80008000u, 0u) << std::hex << input << " " << common;
        }
    }
    EXPECT_NE(varn_tsrt_compute_signature_hash_q352(0x0200, 0x12345678), 0u);
}

TEST_F(OffloadTest, SignatureFiltersHashOnlyTheFlowType) {
    Start(kQ352);
    varn_hw* hw = VarnHw(handle_);
    uint32_t first[2] = {};
    for (uint32_t input : {0x00000211u, 0xABCD0211u, 0x000002FEu}) {
        varn_tsrt_add_signature_filter_q352(hw, input, 0x0A0B0C0D, 5);
        const uint32_t now[2] = {Reg(kHash), Reg(kCommand)};
        if (input == 0x00000211u) {
            first[0] = now[0];
            first[1] = now[1];
            EXPECT_EQ(now[1] & ~3u, 0x00058848u);  // queue 5, TCP, queue enable, last
        } else {
            EXPECT_EQ(now[0], first[0]) << std::hex << input;
            EXPECT_EQ(now[1], first[1]) << std::hex << input;
        }
    }
    VekSetDebugPrintMask(0x200A78);  // with the shared code's messages
    for (uint32_t input : {0x0400u, 0x0B00u}) {
        const auto writes = WritesDuring([&] { varn_tsrt_add_signature_filter_q352(hw, input, 1, 5); });
        EXPECT_TRUE(writes.empty()) << std::hex << input;
    }
    EXPECT_NE(Log().find("Error on flow type input"), std::string::npos);
}

TEST_F(OffloadTest, PerfectFiltersCheckTheirMaskAndDropOnQueue127) {
    Start(kQ352);
    varn_hw* hw = VarnHw(handle_);
    ASSERT_EQ(varn_init_tsrt_perfect_q352(hw, 3, false), 0);
    EXPECT_EQ(Reg(0xEE00), 0x4A067F3Bu);  // perfect mode, drop queue 127, init done
    varn_tsrt_input input;
    varn_tsrt_input mask;
    TcpFlow(&input, &mask);
    mask.formatted.pool = 0x3F;
    const auto writes = WritesDuring([&] { EXPECT_EQ(varn_tsrt_add_perfect_filter_q352(hw, &input, &mask, 4, 2, false), -4); });
    EXPECT_EQ(writes.count(kCommand) + writes.count(0xEE70), 0u);

    TcpFlow(&input, &mask);
    ASSERT_EQ(varn_tsrt_add_perfect_filter_q352(hw, &input, &mask, 4, 127, false), 0);
    ASSERT_EQ(Device().trafsort.size(), 1u);
    EXPECT_NE(Device().trafsort[0].command & 0x200u, 0u);
    EXPECT_EQ(Device().trafsort[0].hash, 4u << 16 | input.formatted.bkt_hash);
    EXPECT_EQ(input.formatted.bkt_hash & ~0x1FFFu, 0u);

    // A query finds the entry and only then removes it.
    varn_tsrt_input other = input;
    other.formatted.bkt_hash ^= 1;
    const auto writes_missing = WritesDuring([&] { EXPECT_EQ(varn_tsrt_erase_perfect_filter_q352(hw, &other, 4), 0); });
    EXPECT_EQ(writes_missing.at(kCommand), 1u);  // the query alone
    EXPECT_EQ(Device().trafsort.size(), 1u);
    ASSERT_EQ(varn_tsrt_erase_perfect_filter_q352(hw, &input, 4), 0);
    EXPECT_TRUE(Device().trafsort.empty());
    ASSERT_EQ(varn_tsrt_add_perfect_filter_q352(hw, &input, &mask, 4, 127, false), 0);

    // Re-initialising while a command is pending leaves the table.
    Device().faults.trafsort_command_stuck = true;
    VarnWrite(handle_, kCommand, 3);
    EXPECT_EQ(varn_reinit_tsrt_tables_q352(hw), -38);
    EXPECT_EQ(Device().trafsort.size(), 1u);
    Device().faults.trafsort_command_stuck = false;
    VarnWrite(handle_, kCommand, 0);
    EXPECT_EQ(varn_reinit_tsrt_tables_q352(hw), 0);
    EXPECT_TRUE(Device().trafsort.empty());
}

// A new drop queue empties the table (command bit 8) and re-enables with the
// queue in control bits 14:8; the Q503 types also set bit 15.
TEST_F(OffloadTest, ANewDropQueueClearsTheTable) {
    struct Case {
        uint16_t device;
        uint32_t later_bit;
    };
    for (const Case& c : {Case{kQ352, 0}, Case{module3_test::kQ502, 0}, Case{kQ503, 0x8000}}) {
        Start(c.device);
        varn_hw* hw = VarnHw(handle_);
        ASSERT_EQ(varn_init_tsrt_perfect_q352(hw, 3, false), 0);
        varn_tsrt_input input;
        varn_tsrt_input mask;
        TcpFlow(&input, &mask);
        ASSERT_EQ(varn_tsrt_add_perfect_filter_q352(hw, &input, &mask, 4, 2, false), 0);
        ASSERT_EQ(Device().trafsort.size(), 1u);
        const uint32_t before = Reg(0xEE00);
        varn_set_tsrt_drop_queue_q352(hw, 0x15);
        EXPECT_TRUE(Device().trafsort.empty()) << std::hex << c.device;
        EXPECT_EQ(Reg(kCommand) & 0x100u, 0u) << "the clear bit taken back";
        // Bit 3 reads set again once the table is ready.
        EXPECT_EQ(Reg(0xEE00), (before & ~0x7F08u) | 0x1500u | c.later_bit | 0x8u) << std::hex << c.device;
    }
}

// The diagnostics' filter record: first and second IPv4 address, ports,
// flexible word, flow code, queue and action.
VEK_TRAFSORT_FILTER Record(uint32_t first, uint32_t second, uint8_t queue) {
    VEK_TRAFSORT_FILTER f = {};
    std::memcpy(f.SourceAddress + VEK_TRAFSORT_ADDRESS_WORD_OFFSET, &first, 4);
    std::memcpy(f.DestinationAddress + VEK_TRAFSORT_ADDRESS_WORD_OFFSET, &second, 4);
    f.SourcePort = 0x1234;
    f.DestinationPort = 0x5678;
    f.NetworkType = 0x0800;
    f.ProtocolIndex = 0;  // TCP
    f.Further[8] = queue;
    return f;
}

class TrafsortListTest : public OffloadTest {
protected:
    // Switches Trafsort on with `first` as the list's only filter.
    void SwitchOn(const VEK_TRAFSORT_FILTER& first, bool perfect) {
        Start(kQ352);
        UseReceiveQueues(4);
        std::vector<VEK_TRAFSORT_FILTER> table(VekGetFilterCount(handle_, 2));
        table[0] = first;
        for (size_t i = 1; i < table.size(); ++i) table[i].Further[9] = 2;  // neither added nor removed
        VEK_TRAFSORT_CONFIGURATION c = {};
        c.Entries = table.data();
        c.Settings[0] = perfect ? 1 : 0;
        ASSERT_EQ(VekSetTrafsortConfiguration(handle_, &c, TRUE), VEK_SUCCESS);
        ASSERT_EQ(VekSetOffloadMode(handle_, 0x2000000), VEK_SUCCESS);
    }
};

TEST_F(TrafsortListTest, SignatureFiltersSteerTheirFlow) {
    SwitchOn(Record(0x0A000001, 0x0A000002, 3), false);
    ASSERT_EQ(Device().trafsort.size(), 1u);
    ASSERT_EQ(Send(Ipv4Frame(6, 0x0A000001, 0x0A000002)), VEK_SUCCESS);
    ASSERT_EQ(Send(Ipv4Frame(6, 0x0A000001, 0x0A000002, 0x1235)), VEK_SUCCESS);
    ASSERT_EQ(Send(Ipv4Frame(17, 0x0A000001, 0x0A000002)), VEK_SUCCESS);
    EXPECT_EQ(Arrivals(4), (std::map<uint32_t, uint32_t>{{0, 2}, {3, 1}}));
}

TEST_F(TrafsortListTest, AFilterWithoutAFirstAddressMatchesAnySource) {
    SwitchOn(Record(0, 0x0A000002, 3), true);
    ASSERT_EQ(Device().trafsort.size(), 1u);
    EXPECT_EQ(Reg(0xEE40), 0xFFFFFFFFu);  // the source compares nothing
    ASSERT_EQ(Send(Ipv4Frame(6, 0x0A000001, 0x0A000002)), VEK_SUCCESS);
    ASSERT_EQ(Send(Ipv4Frame(6, 0xC0A80001, 0x0A000002)), VEK_SUCCESS);
    ASSERT_EQ(Send(Ipv4Frame(6, 0x0A000001, 0x0A000003)), VEK_SUCCESS);
    EXPECT_EQ(Arrivals(4), (std::map<uint32_t, uint32_t>{{0, 1}, {3, 2}}));
}

// The flexible word takes part in a perfect filter unless the record leaves
// it 0 (input-mask bit 4 set excludes it).
TEST_F(TrafsortListTest, APerfectFilterComparesItsFlexibleWord) {
    for (uint16_t flexible : {uint16_t{0x0800}, uint16_t{0}}) {
        VEK_TRAFSORT_FILTER record = Record(0x0A000001, 0x0A000002, 3);
        record.NetworkType = flexible;
        SwitchOn(record, true);
        ASSERT_EQ(Device().trafsort.size(), 1u) << flexible;
        EXPECT_EQ(Reg(0xEE70) & 0x10u, flexible != 0 ? 0u : 0x10u) << flexible;
        EXPECT_EQ(Reg(0xEE24) >> 16, flexible) << flexible;
        EndMachine();
    }
}

// A port the record leaves 0 is compared as port 0 (the port masks compare
// every bit); record code 13 (flow type 16) has its ports masked out of the
// filter, whatever the record carries, so it goes in.
TEST_F(TrafsortListTest, PortsAreComparedAsGivenExceptUnderCode13) {
    VEK_TRAFSORT_FILTER record = Record(0x0A000001, 0x0A000002, 3);
    record.DestinationPort = 0;
    SwitchOn(record, true);
    ASSERT_EQ(Device().trafsort.size(), 1u);
    EXPECT_EQ(Reg(0xEE44), 0u) << "both ports compared";
    EXPECT_EQ(Reg(0xEE20), 0x00001234u);
    EndMachine();

    record = Record(0x0A000001, 0x0A000002, 3);
    record.ProtocolIndex = 13;
    SwitchOn(record, true);
    ASSERT_EQ(Device().trafsort.size(), 1u);
    EXPECT_EQ(Reg(0xEE44), 0xFFFFFFFFu) << "no port compared";
    EXPECT_EQ(Reg(0xEE20), 0u);
}

TEST_F(OffloadTest, TrafsortWithoutFiltersInitialisesAndProgramsNothing) {
    Start(kQ351);
    VEK_TRAFSORT_FILTER one = Record(1, 2, 1);
    VEK_TRAFSORT_CONFIGURATION c = {};
    c.Entries = &one;
    ASSERT_EQ(VekSetTrafsortConfiguration(handle_, &c, TRUE), VEK_SUCCESS);
    const auto writes = WritesDuring([&] { EXPECT_EQ(_VekVarnSetupTrafsortFilters(handle_, 1), VEK_SUCCESS); });
    EXPECT_EQ(writes.count(0xEE00), 1u);
    EXPECT_EQ(writes.count(kCommand), 0u);
    EXPECT_EQ(Reg(0xEE70), 7u);  // signature mode's input mask
    EXPECT_EQ(_VekVarnSetupTrafsortFilters(handle_, 2), VEK_INITIALIZATION_FAILED);
}

}  // namespace trafsort_cases
}  // namespace tengigabit_offload_test
