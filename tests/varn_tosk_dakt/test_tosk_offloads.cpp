// The generic offload and filter tests a 40-gigabit node runs over the
// device model: each passes on the model as it is and fails once the model's
// part of it is switched off, so a product test that passes sees the device
// do its work.
#include <cctype>
#include <functional>
#include <ostream>
#include <string>

#include "dakt_offload.h"
#include "tosk_traffic_fixture.h"

namespace test_tosk_offloads_cases {

using namespace tosk_traffic;

struct OffloadCase {
    const char* name;
    std::function<VEK_STATUS(DAKT_ADAPTER_NODE*, DAKT_STOP*)> run;
    std::function<void(sim::fortygigabit::FortygigabitDevice&)> fault;
    VEK_STATUS failed;
};
void PrintTo(const OffloadCase& c, std::ostream* os) { *os << c.name; }

// One test a case, so that the program's shards share them out.
const OffloadCase kCases[] = {
    {"transmit checksums", [](DAKT_ADAPTER_NODE* node, DAKT_STOP* stop) {
         return DaktTestTxChecksumOffload(node, nullptr, stop);
     },
     [](sim::fortygigabit::FortygigabitDevice& d) { d.tx_checksum_ignored = true; }, 0x486B701Au},
    {"receive checksum errors", [](DAKT_ADAPTER_NODE* node, DAKT_STOP* stop) {
         return DaktTestRxChecksumOffload(node, nullptr, stop);
     },
     [](sim::fortygigabit::FortygigabitDevice& d) { d.rx_checksum_unchecked = true; }, 0x486B701Au},
    {"SCTP transmit CRC", [](DAKT_ADAPTER_NODE* node, DAKT_STOP* stop) {
         return DaktTestSctpTxCrcOffload(node, nullptr, stop);
     },
     [](sim::fortygigabit::FortygigabitDevice& d) { d.tx_checksum_ignored = true; }, 0x486B701Au},
    {"SCTP receive CRC errors", [](DAKT_ADAPTER_NODE* node, DAKT_STOP* stop) {
         return DaktTestSctpRxCrcOffload(node, nullptr, stop);
     },
     [](sim::fortygigabit::FortygigabitDevice& d) { d.rx_checksum_unchecked = true; }, 0x486B701Au},
    {"receive address filters", [](DAKT_ADAPTER_NODE* node, DAKT_STOP* stop) {
         return DaktTestRxFilters(node, stop);
     },
     [](sim::fortygigabit::FortygigabitDevice& d) { d.address_filter_ignored = true; }, 0xC86B7022u},
    {"VLAN stripping", [](DAKT_ADAPTER_NODE* node, DAKT_STOP* stop) { return DaktTestVlan(node, nullptr, stop); },
     [](sim::fortygigabit::FortygigabitDevice& d) { d.vlan_strip_ignored = true; }, 0x486B701Au},
    {"VLAN filtering", [](DAKT_ADAPTER_NODE* node, DAKT_STOP* stop) { return DaktTestVlan(node, nullptr, stop); },
     [](sim::fortygigabit::FortygigabitDevice& d) { d.vlan_filter_ignored = true; }, 0x486B701Au},
    // The tunnel tests by their entries: an inner checksum the device
    // never checks passes the unfilled frames of the first pass, one it
    // never fills fails the second.
    {"VXLAN inner checksum errors", [](DAKT_ADAPTER_NODE* node, DAKT_STOP* stop) {
         return DaktTestVxlanOffload(node, nullptr, stop);
     },
     [](sim::fortygigabit::FortygigabitDevice& d) { d.rx_checksum_unchecked = true; }, 0x486B701Au},
    {"NVGRE inner checksums", [](DAKT_ADAPTER_NODE* node, DAKT_STOP* stop) {
         return DaktTestNvgreOffload(node, nullptr, stop);
     },
     [](sim::fortygigabit::FortygigabitDevice& d) { d.tx_checksum_ignored = true; }, 0x486B701Au},
    {"VXLAN steering", [](DAKT_ADAPTER_NODE* node, DAKT_STOP* stop) {
         return DaktTestVxlanFiltering(node, nullptr, stop);
     },
     [](sim::fortygigabit::FortygigabitDevice& d) { d.cloud_steering_ignored = true; }, 0xC86B7014u},
    {"FCoE CRC", [](DAKT_ADAPTER_NODE* node, DAKT_STOP* stop) {
         return DaktTestFcoeTxRxFeatures(node, nullptr, stop);
     },
     [](sim::fortygigabit::FortygigabitDevice& d) { d.fcoe_crc_ignored = true; }, 0x486B701Au},
};

class ToskOffload : public ToskTraffic, public testing::WithParamInterface<OffloadCase> {};

TEST_P(ToskOffload, PassesOnTheDeviceAndFailsWithoutItsPart) {
    const OffloadCase& c = GetParam();
    for (bool broken : {false, true}) {
        SCOPED_TRACE(broken);
        DAKT_ADAPTER_NODE* node = Open();
        ASSERT_NE(node, nullptr);
        if (broken) c.fault(Forty());
        VekSetDebugPrintMask(0x900000u);
        DAKT_STOP stop = 0;
        EXPECT_EQ(c.run(node, &stop), broken ? c.failed : VEK_SUCCESS) << Log();
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ToskOffload, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<OffloadCase>& info) {
                             std::string name;
                             for (const char* c = info.param.name; *c != '\0'; ++c) {
                                 if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                             }
                             return name;
                         });

}  // namespace test_tosk_offloads_cases
