// The script's FIFO kind over a first 10-gigabit adapter: words of the
// receive and transmit FIFOs read through their page registers, and a bit
// stuck in a window failing its compare.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devices/first10g/first10g_device.h"
#include "hwtests_fixture.h"

namespace hwtests {
namespace first10g_fifo_cases {
namespace {

constexpr const char* kFifoScript = "/tmp/first10g-fifo.script";
constexpr uint32_t kReceiveWindow = 0x5000;
constexpr uint32_t kTransmitWindow = 0x6000;

std::string First10gAdapter() {
    return "pci 0000:02:00.0 id=8086:1048 subsystem=8086:a01f class=020000 bar0=mem:0xf0200000:128K "
           "bar1=io:0xe400:8 model=first-10g mac=001234567802 words=0x0a:0x4000,0x0d:0x1048 checksum\n";
}

void PutWord(std::vector<uint8_t>& fifo, uint32_t at, uint32_t value) {
    for (unsigned i = 0; i < 4; ++i) fifo[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

class First10gFifo : public HwTest {
protected:
    void SetUp() override { Boot(First10gAdapter()); }
    sim::first10g::First10gDevice& Adapter() {
        sim::PciFunction* function = Machine().pci->Find(0, 2, 0, 0);
        return *dynamic_cast<sim::first10g::First10gDevice*>(function->model.get());
    }
    VEK_STATUS RunScript(const std::string& text) {
        Machine().vfs.WriteFile(kFifoScript, text);
        int32_t line = 0;
        const VEK_STATUS status = DaktLoadRegisterScript(node_, kFifoScript, &line);
        if (status != VEK_SUCCESS) return status;
        failing_offset_ = 0;
        int32_t value = 0;
        return DaktExecuteRegisterScript(node_, &failing_offset_, &value, &line);
    }
    int32_t failing_offset_ = 0;
};

// Word 0x1403 is in the receive FIFO's second page; word 0x10401 is the
// transmit FIFO's word 0x401, also in its second page.
TEST_F(First10gFifo, FifoLinesReadBothFifosThroughTheirPages) {
    PutWord(Adapter().receive_fifo(), 4 * 0x1403, 0x8C7B6A59u);
    PutWord(Adapter().transmit_fifo(), 4 * 0x401, 0x24354657u);
    const std::string script = "compare fifo 1403 8c7b6a59\ncompare fifo 10401 24354657\n";
    EXPECT_EQ(RunScript(script), VEK_SUCCESS) << Log();

    Adapter().faults.stuck_low[kReceiveWindow + 0xC] = 0x00000800u;
    EXPECT_EQ(RunScript(script), DAKT_REGISTER_TEST_FAILED);
    EXPECT_EQ(failing_offset_, 0x1403);
    Adapter().faults.stuck_low.clear();
    Adapter().faults.stuck_high[kTransmitWindow + 0x4] = 0x00000020u;
    EXPECT_EQ(RunScript(script), DAKT_REGISTER_TEST_FAILED);
    EXPECT_EQ(failing_offset_, 0x10401);
}

}  // namespace
}  // namespace first10g_fifo_cases
}  // namespace hwtests
