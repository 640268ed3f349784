// Filter test frames: the template of a frame that one Trafsort or 5-tuple
// filter of the adapter matches, picked by the stored configuration's
// test-frame source, allowed kinds and current index.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "dakt.h"
#include "dakt_private.h"
#include "frames_fixture.h"
#include "vek_settings.h"

namespace test_filter_frames_cases {

using frames_fixture::Get16;
using frames_fixture::Get32;
using frames_fixture::OnesSum;
using frames_fixture::TransportSum;

constexpr uint32_t kTrafsortBit = 0x2000000u;
constexpr uint32_t kTupleBit = 0x4000000u;
constexpr uint16_t kTcp = 1, kUdp = 2, kSctp = 4;  // allowed-kind mask bits
const uint8_t kProtocols[3] = {6, 17, 132};           // IPv4 protocol of each kind

uint32_t filter_count = 4;
uint32_t FilterCount(VEK_ADAPTER_HANDLE, uint32_t type) {
    return type == VEK_FILTER_TYPE_TRAFSORT || type == VEK_FILTER_TYPE_TUPLE ? filter_count : 0;
}

struct Flow {
    uint32_t Source;
    uint32_t Destination;
    uint16_t SourcePort;
    uint16_t DestinationPort;
    uint8_t Kind;  // 0 TCP, 1 UDP, 2 SCTP
};

// The filter table: kinds TCP, UDP, SCTP, UDP.
const Flow kTable[4] = {
    {0x0A1B2C3D, 0x4E5F6172, 0x1357, 0x2468, 0},
    {0x8394A5B6, 0xC7D8E9FA, 0x3579, 0x468A, 1},
    {0x1C2D3E4F, 0x5A6B7C8D, 0x579B, 0x68AC, 2},
    {0x9EAFB0C1, 0xD2E3F405, 0x79BD, 0x8ACE, 1},
};

// Sample row r (the configuration's default filter r); row 1 is UDP.
Flow SampleRow(uint32_t r) {
    return {0xB1C2D3E4u + r * 0x01010101u, 0x15263748u + r * 0x01010101u, static_cast<uint16_t>(0x9BADu + r * 0x0101u),
            static_cast<uint16_t>(0xACBEu + r * 0x0101u), static_cast<uint8_t>(r % 3)};
}

void PutTrafsort(VEK_TRAFSORT_FILTER* filter, const Flow& flow) {
    std::memset(filter, 0, sizeof(*filter));
    std::memcpy(filter->SourceAddress + VEK_TRAFSORT_ADDRESS_WORD_OFFSET, &flow.Source, 4);
    std::memcpy(filter->DestinationAddress + VEK_TRAFSORT_ADDRESS_WORD_OFFSET, &flow.Destination, 4);
    filter->SourcePort = flow.SourcePort;
    filter->DestinationPort = flow.DestinationPort;
    filter->ProtocolIndex = static_cast<uint8_t>(0x80 | flow.Kind);  // the flow type is the low two bits
}

void PutTuple(VEK_TUPLE_FILTER* filter, const Flow& flow) {
    *filter = {flow.Source, flow.Destination, flow.SourcePort, flow.DestinationPort, flow.Kind, {}};
}

// Settings bytes: the Trafsort index at 1, the 5-tuple index at 0; both
// keep the test-frame source at 4 and the allowed-kind mask at 8.
template <typename Record>
void PutSettings(Record* record, uint32_t source, uint16_t mask) {
    std::memcpy(record->Settings + 4, &source, 4);
    std::memcpy(record->Settings + 8, &mask, 2);
}

class FilterFrames : public frames_fixture::FrameParametersTest {
protected:
    void SetUp() override {
        FrameParametersTest::SetUp();
        filter_count = 4;
        adapter()->Functions.GetFilterCount = FilterCount;
        adapter()->OffloadCapabilities |= kTrafsortBit | kTupleBit;
        parameters_->PacketSize = 100;
        parameters_->PacketFormat = 0xFF020001u;
    }

    VEK_ADAPTER_STRUCTURE* adapter() { return VekGetAdapterStructure(node_->AdapterHandle); }

    // Stores the filter table (entry i is kTable[i % 4]) as the feature
    // tests do: loaded first, then with the sample rows stored over the
    // made-up defaults.
    template <typename Record, typename Entry>
    void StoreConfiguration(VEK_STATUS (*set)(VEK_ADAPTER_HANDLE, const Record*, BOOLEAN),
                            void (*put)(Entry*, const Flow&), uint32_t source, uint16_t mask) {
        std::vector<Entry> table(filter_count + 1);
        Record record = {};
        for (uint32_t i = 0; i < filter_count; ++i) put(&table[i], kTable[i % 4]);
        record.Entries = table.data();
        PutSettings(&record, source, mask);
        ASSERT_EQ(set(node_->AdapterHandle, &record, TRUE), VEK_SUCCESS);
        for (uint32_t r = 0; r < VEK_DEFAULT_FILTER_COUNT; ++r) put(&record.DefaultFilters[r], SampleRow(r));
        ASSERT_EQ(set(node_->AdapterHandle, &record, FALSE), VEK_SUCCESS);
    }
    void Store(bool trafsort, uint32_t source, uint16_t mask) {
        if (trafsort) StoreConfiguration(VekSetTrafsortConfiguration, PutTrafsort, source, mask);
        else StoreConfiguration(VekSetTupleFilterConfiguration, PutTuple, source, mask);
    }

    VEK_STATUS BuildTemplate(bool trafsort, uint32_t index) {
        return trafsort ? _DaktBuildTrafsortFilterPacket(node_, parameters_, index)
                        : _DaktBuildTupleFilterPacket(node_, parameters_, index);
    }

    uint8_t StoredIndex(bool trafsort) {
        return trafsort ? adapter()->TrafsortConfiguration.Settings[1] : adapter()->TupleFilterConfiguration.Settings[0];
    }

    std::vector<uint8_t> Frame() {
        std::vector<uint8_t> buffer(DAKT_FRAME_BUFFER_SIZE, 0xC3);
        uint32_t length = _DaktBuildPacketFromTemplate(node_, parameters_, nullptr, 0, buffer.data());
        return std::vector<uint8_t>(buffer.begin(), buffer.begin() + length);
    }

    // The frame to the station itself carries the flow's addresses, ports
    // and transport, with checksums that hold.
    void ExpectFlow(const std::vector<uint8_t>& frame, const Flow& flow) {
        ASSERT_GE(frame.size(), 60u);
        EXPECT_EQ(0, std::memcmp(frame.data(), frames_fixture::kStation, 6));
        EXPECT_EQ(0, std::memcmp(frame.data() + 6, frames_fixture::kStation, 6));
        EXPECT_EQ(Get16(frame, 12), 0x0800);
        EXPECT_EQ(frame[23], kProtocols[flow.Kind]);
        EXPECT_EQ(Get32(frame, 26), flow.Source);
        EXPECT_EQ(Get32(frame, 30), flow.Destination);
        EXPECT_EQ(OnesSum(&frame[14], 20), 0xFFFF);
        EXPECT_EQ(Get16(frame, 34), flow.SourcePort);
        EXPECT_EQ(Get16(frame, 36), flow.DestinationPort);
        if (flow.Kind == 2) {
            EXPECT_EQ(frame[46], 0);     // one DATA chunk
            EXPECT_EQ(frame[47], 0x03);  // a whole message
            EXPECT_EQ(frame.size(), 46u + Get16(frame, 48) + (4 - Get16(frame, 48) % 4) % 4);
        } else {
            EXPECT_EQ(frame.size(), 100u);
            EXPECT_EQ(TransportSum(frame, 14, 34, kProtocols[flow.Kind]), 0xFFFF);
        }
        EXPECT_EQ(parameters_->PacketFormat, 0xFF370001u);  // packet type 55, the rest kept
    }

    // A copy of the template's records, to show that nothing was built.
    std::vector<uint8_t> Records() {
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(Template().HeaderRecords);
        return std::vector<uint8_t>(bytes, bytes + sizeof(Template().HeaderRecords));
    }
};

TEST_F(FilterFrames, TableEntriesBecomeFramesToTheStation) {
    SetOffloadMode(kTrafsortBit | kTupleBit);
    for (bool trafsort : {true, false}) {
        Store(trafsort, 0, kTcp | kUdp | kSctp);
        // Indexes past the count wrap around to the entry they name.
        for (uint32_t index : {0u, 1u, 6u, 11u}) {
            SCOPED_TRACE(testing::Message() << (trafsort ? "Trafsort " : "5-tuple ") << index);
            parameters_->PacketFormat = 0xFF020001u;
            EXPECT_EQ(BuildTemplate(trafsort, index), VEK_SUCCESS);
            EXPECT_EQ(StoredIndex(trafsort), index % 4);
            ExpectFlow(Frame(), kTable[index % 4]);
        }
    }
}

TEST_F(FilterFrames, SampleRowsAndRandomFlowsMoveToAnAllowedKind) {
    filter_count = 12;
    SetOffloadMode(kTrafsortBit | kTupleBit);
    // Row 1 is UDP: a disallowed UDP moves on to SCTP, or round to TCP.
    const struct {
        uint16_t Mask;
        uint8_t Kind;
    } kCases[] = {{kTcp | kUdp | kSctp, 1}, {kTcp | kSctp, 2}, {kTcp, 0}};
    for (bool trafsort : {true, false}) {
        for (const auto& c : kCases) {
            SCOPED_TRACE(testing::Message() << (trafsort ? "Trafsort " : "5-tuple ") << c.Mask);
            Store(trafsort, 1, c.Mask);
            parameters_->PacketFormat = 0xFF020001u;
            EXPECT_EQ(BuildTemplate(trafsort, 23), VEK_SUCCESS);  // 23 mod 12 = 11, row 11 mod 10 = 1
            EXPECT_EQ(StoredIndex(trafsort), 11);
            Flow row = SampleRow(1);
            row.Kind = c.Kind;
            ExpectFlow(Frame(), row);

            // Random flows: kind index mod 3, then the same moves (index 4: UDP).
            Store(trafsort, 2, c.Mask);
            ASSERT_EQ(BuildTemplate(trafsort, 16), VEK_SUCCESS);
            std::vector<uint8_t> frame = Frame();
            ASSERT_GE(frame.size(), 60u);
            EXPECT_EQ(frame[23], kProtocols[c.Kind]);
            EXPECT_EQ(0, std::memcmp(frame.data(), frames_fixture::kStation, 6));
        }
    }
}

TEST_F(FilterFrames, ADisallowedEntryIsReplacedByTheNextAllowedOne) {
    SetOffloadMode(kTrafsortBit | kTupleBit);
    for (bool trafsort : {true, false}) {
        SCOPED_TRACE(trafsort ? "Trafsort" : "5-tuple");
        // Entry 3 (UDP) with only SCTP allowed: the search wraps round to entry 2.
        Store(trafsort, 0, kSctp);
        _DaktClearPacketTemplate(node_);
        EXPECT_EQ(BuildTemplate(trafsort, 3), VEK_SUCCESS);
        EXPECT_EQ(StoredIndex(trafsort), 3);
        ExpectFlow(Frame(), kTable[2]);

        // With records in the template a disallowed entry builds nothing.
        Stack({DAKT_HEADER_UDP, DAKT_HEADER_IPV4, DAKT_HEADER_ETHERNET});
        std::vector<uint8_t> before = Records();
        parameters_->PacketFormat = 0xFF020001u;
        EXPECT_EQ(BuildTemplate(trafsort, 1), VEK_SUCCESS);
        EXPECT_EQ(StoredIndex(trafsort), 1);
        EXPECT_TRUE(Records() == before);
        EXPECT_EQ(parameters_->PacketFormat, 0xFF020001u);
    }
}

TEST_F(FilterFrames, NothingIsBuiltWithoutAnAllowedFlowTheOffloadBitOrATable) {
    for (bool trafsort : {true, false}) {
        SCOPED_TRACE(trafsort ? "Trafsort" : "5-tuple");
        const uint32_t own_bit = trafsort ? kTrafsortBit : kTupleBit;
        struct Case {
            const char* What;
            uint32_t Mode;
            uint32_t Source;
            uint16_t Mask;
            bool Table;
            uint32_t Count;
            uint8_t Index;  // stored: 2 once the configuration was read
        };
        const Case kCases[] = {
            {"no allowed kind among the entries", own_bit, 0, 0x8, true, 4, 2},
            {"no allowed kind for a sample row", own_bit, 1, 0, true, 4, 2},
            {"no filters to match", own_bit, 0, kTcp | kUdp | kSctp, true, 0, 0},
            {"a test-frame source not defined", own_bit, 3, kTcp | kUdp | kSctp, true, 4, 2},
            {"the other filter's offload bit", kTrafsortBit ^ kTupleBit ^ own_bit, 0, kTcp | kUdp | kSctp, true, 4, 0},
            {"no filter table", own_bit, 0, kTcp | kUdp | kSctp, false, 4, 0},
        };
        for (const Case& c : kCases) {
            SCOPED_TRACE(c.What);
            filter_count = c.Count;
            SetOffloadMode(c.Mode);
            Store(trafsort, c.Source, c.Mask);
            if (!c.Table && trafsort) {
                _VekFreeMemory(adapter()->TrafsortConfiguration.Entries, "test", __LINE__);
                adapter()->TrafsortConfiguration.Entries = nullptr;
            } else if (!c.Table) {
                _VekFreeMemory(adapter()->TupleFilterConfiguration.Entries, "test", __LINE__);
                adapter()->TupleFilterConfiguration.Entries = nullptr;
            }
            _DaktClearPacketTemplate(node_);
            std::vector<uint8_t> before = Records();
            parameters_->PacketFormat = 0xFF020001u;
            EXPECT_EQ(BuildTemplate(trafsort, 2), VEK_SUCCESS);
            EXPECT_EQ(StoredIndex(trafsort), c.Index);
            EXPECT_TRUE(Records() == before);
            EXPECT_EQ(parameters_->PacketFormat, 0xFF020001u);
            EXPECT_EQ(Frame().size(), 0u);
        }
    }
}

}  // namespace test_filter_frames_cases
