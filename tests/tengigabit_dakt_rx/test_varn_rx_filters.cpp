// The filter set-ups: the 5-tuple record for 7 filters over 4 queues and the
// Trafsort record for one filter against golden records, and the tunnel
// set-up on a Q503.
#include <cstring>
#include <vector>

#include "varn_rx_fixture.h"
#include "vek_settings.h"

namespace varn_rx_filters {

constexpr uint8_t kUntouched = 0xEE;

TEST(VarnRxFilterRecords, TupleRecordForSevenFiltersOnFourQueues) {
    VEK_TUPLE_FILTER entries[7];
    std::memset(entries, kUntouched, sizeof(entries));
    VEK_TUPLE_FILTER_CONFIGURATION record;
    std::memset(&record, kUntouched, sizeof(record));
    record.Entries = entries;
    _DaktVarnFillTupleFilterRecord(&record, 7, 4);
    // Bytes 12-16 of each entry: protocol index, queue, mask, kind, enable.
    const uint8_t tails[7][5] = {
        {0, 0, 16, 1, 1}, {2, 1, 15, 2, 1}, {2, 2, 13, 3, 1}, {0, 3, 14, 4, 1},
        {1, 0, 12, 5, 1}, {2, 1, 4, 6, 1},  {0, 2, 0, 7, 1},
    };
    for (uint32_t i = 0; i < 7; ++i) {
        uint8_t golden[20];
        const uint32_t first = i + 1, second = 0x101 + i;
        const uint16_t port = static_cast<uint16_t>(0x101 + i), other = static_cast<uint16_t>(i + 1);
        std::memcpy(golden, &first, 4);
        std::memcpy(golden + 4, &second, 4);
        std::memcpy(golden + 8, &port, 2);
        std::memcpy(golden + 10, &other, 2);
        std::memcpy(golden + 12, tails[i], 5);
        std::memset(golden + 17, kUntouched, 3);
        EXPECT_EQ(std::memcmp(&entries[i], golden, 20), 0) << "entry " << i;
    }
    uint8_t settings[24];
    std::memset(settings, kUntouched, sizeof(settings));
    settings[2] = 1;                  // record byte 6: clear first
    settings[8] = 7, settings[9] = 0;  // record byte 12: seven filter kinds
    const uint32_t queue = 1;          // record byte 24: the queue of protocol index 2's first kind-2 entry
    std::memcpy(settings + 20, &queue, 4);
    EXPECT_EQ(std::memcmp(record.Settings, settings, sizeof(settings)), 0);
}

TEST(VarnRxFilterRecords, TrafsortRecordForOneFilterProgramsOnlyEntryZero) {
    std::vector<uint8_t> entries(2 * 64, kUntouched);  // room for a second entry that must stay untouched
    VEK_TRAFSORT_CONFIGURATION record;
    std::memset(&record, kUntouched, sizeof(record));
    _DaktVarnFillTrafsortRecord(&record, reinterpret_cast<VEK_TRAFSORT_FILTER*>(entries.data()), 1, 5);
    uint8_t golden[64] = {};
    golden[43] = 13;    // the flow-type code of a tunnelled IP flow
    golden[52] = 5;     // the queue
    golden[58] = 0x40;  // list mode 0x400000 at 56: tunnelled-packet filters
    EXPECT_EQ(std::memcmp(entries.data(), golden, 64), 0);
    for (size_t b = 64; b < entries.size(); ++b) EXPECT_EQ(entries[b], kUntouched) << b;
    EXPECT_EQ(record.Entries, reinterpret_cast<VEK_TRAFSORT_FILTER*>(entries.data()));
    uint8_t settings[16] = {};
    settings[0] = 1, settings[3] = 1;  // record bytes 4 and 7
    EXPECT_EQ(std::memcmp(record.Settings, settings, sizeof(settings)), 0);
    const uint8_t* rest = reinterpret_cast<const uint8_t*>(record.DefaultFilters);
    for (size_t b = 0; b < sizeof(record.DefaultFilters); ++b) EXPECT_EQ(rest[b], 0) << b;
}

class VarnRxFilters : public varn_rx::VarnRxTest {};

TEST_F(VarnRxFilters, TunnelSetUpOnAQ503) {
    DAKT_ADAPTER_NODE* node = Open(varn_rx::kQ503Id);
    DAKT_TXRX_PARAMETERS parameters = Parameters();
    EXPECT_EQ(_DaktQ503ConfigureFiltersForTunneledPackets(node, 3, &parameters), 0u);
    EXPECT_EQ(parameters.EnableOffloads, 0x2000000u);
}

TEST_F(VarnRxFilters, TupleSetUpStoresTheRecordWithTheAdapter) {
    DAKT_ADAPTER_NODE* node = Open(varn_rx::kQ352Id);
    const uint32_t count = VekGetFilterCount(node->AdapterHandle, VEK_FILTER_TYPE_TUPLE);
    ASSERT_GT(count, 7u);
    std::vector<VEK_TUPLE_FILTER> entries(count);
    VEK_TUPLE_FILTER_CONFIGURATION record = {};
    record.Entries = entries.data();
    EXPECT_EQ(_DaktVarnConfigureTupleFiltersForTest(node, reinterpret_cast<DAKT_VALUE>(&record), 0), VEK_SUCCESS);
    EXPECT_EQ(entries[count - 1].FirstNumber, count);
    record.Entries = nullptr;
    EXPECT_EQ(_DaktVarnConfigureTupleFiltersForTest(node, reinterpret_cast<DAKT_VALUE>(&record), 0),
              VEK_INVALID_PARAMETER);
}

}  // namespace varn_rx_filters

namespace varn_rx_filters {

// The BCN receive test steers congestion frames with an EtherType filter to
// each queue in turn and reads which filter took each frame from the
// write-back; a part that does not say so fails it.
TEST_F(VarnRxFilters, BcnFramesArriveThroughTheirEtherTypeFilter) {
    for (const bool unreported : {false, true}) {
        DAKT_ADAPTER_NODE* node = Open(varn_rx::kQ352Id);
        Ten().faults.ethertype_match_unreported = unreported;
        DAKT_STOP stop = 0;
        EXPECT_EQ(DaktTestBcnRx(node, nullptr, 2, &stop), unreported ? 0x486B701Au : VEK_SUCCESS) << Log();
        EXPECT_EQ(Logged("was filtered through incorrect ethertype filter.\n"), unreported);
    }
}

// The BCN transmit test's 802.1Q frames come back from each of two queues
// with the congestion tag naming it; a part that does not insert the tag
// fails it.
TEST_F(VarnRxFilters, BcnFramesLeaveWithTheCongestionTagOfTheirQueue) {
    for (const bool broken : {false, true}) {
        SCOPED_TRACE(broken ? "tag not inserted" : "tag inserted");
        DAKT_ADAPTER_NODE* node = Open(varn_rx::kQ352Id);
        ASSERT_NE(node->DaktFuncTestBcnTx, nullptr);
        Ten().faults.cm_tags_not_inserted = broken;
        DAKT_STOP stop = 0;
        EXPECT_EQ(DaktTestBcnTx(node, nullptr, &stop), broken ? 0x486B701Au : VEK_SUCCESS) << Log();
        EXPECT_EQ(Logged("BCN tag not inserted correctly.\n"), broken);
        EXPECT_EQ(Logged("BCN Tx test passed: CM tag inserted correctly.\n"), !broken);
    }
}

}  // namespace varn_rx_filters
