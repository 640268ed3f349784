// The blast test on a 40-gigabit port: the diagnostics fill both blast test
// slots, but the family has no blast operations, so the test answers "Not
// Implemented" at once.
#include <cstring>

#include "tosk_traffic_fixture.h"

namespace test_tosk_blast_cases {

using namespace tosk_traffic;

class ToskBlast : public ToskTraffic {};

TEST_F(ToskBlast, TheBlastTestIsNotImplementedOnThe40GigabitFamily) {
    DAKT_ADAPTER_NODE* node = Open();
    ASSERT_NE(node, nullptr);
    VekSetDebugPrintMask(0x900018u);  // with the blast's own lines
    EXPECT_STREQ(DaktGetSlotFunctionName(node, 6), "_DaktCustomBlastTransmit");
    EXPECT_STREQ(DaktGetSlotFunctionName(node, 30), "_DaktGenericTestBlastTransmit");
    DAKT_TXRX_PARAMETERS parameters;
    std::memset(&parameters, 0, sizeof(parameters));
    parameters.PacketsToSend = 3;
    parameters.PacketSize = 200;
    parameters.PacketFormat = 0xFF010007u;
    parameters.IgnoreLinkStatus = 1;
    parameters.DontResetAdapter = 1;
    uint8_t destination[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    DAKT_STOP stop = 0;
    EXPECT_EQ(DaktTestBlastTransmit(node, parameters, 0, reinterpret_cast<DAKT_VALUE>(destination), nullptr, &stop),
              0xC86A0003u);
    EXPECT_EQ(node->Statistics.PacketsSent, 0u);
    EXPECT_EQ(stop, 0);
    EXPECT_TRUE(Logged("Entering _DaktCustomBlastTransmit"));
}

}  // namespace test_tosk_blast_cases
