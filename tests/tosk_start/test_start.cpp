// Starting, stopping and releasing a 40-gigabit port that module 5 opened
// for full initialisation on a simulated machine: the started port's
// firmware settings, cache and rings, a frame through them in MAC loopback,
// a start that a firmware refusal stops, the stop and the release.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "../tosk_open/open_fixture.h"
#include "devices/fortygigabit/flash_image.h"
#include "tosk_txrx.h"

namespace test_start_cases {

using namespace tosk_open_test;

// Full initialisation with promiscuous set-up, the shadow RAM and flash, on
// the PF's own admin queue.
constexpr uint32_t kFull = 0x80000000u;
constexpr uint32_t kPromiscuous = 0x01000000u;
constexpr uint32_t kStartFlags = kFull | kPromiscuous | 0x70000000u;
constexpr VEK_STATUS kCommandFailed = 0xC86A0A02u;
constexpr uint16_t kRcNotPermitted = 1;
const std::array<uint8_t, 6> kStation = {0x00, 0x1B, 0x21, 0x40, 0x0D, 0x00};  // mac= of FortyLine

class StartTest : public OpenTest {
protected:
    // A first-MAC port running firmware 7.1 whose flash says so, with a PHY
    // that reports a type and a speed, and the firmware's own filter of the
    // station address on the main VSI.
    void Port() {
        FirmwarePort();
        Device().phy_abilities[5] = Device().phy_abilities_initial[5] = 0x03;  // both pauses
        Device().macvlan_filters.push_back({kStation, 0, 0x0001});
    }
    tosk_hw& Hw() { return Block()->hw; }
    void Refuse(uint16_t opcode) {
        sim::adminq::Fault fault;
        fault.opcode = opcode;
        fault.retval = kRcNotPermitted;
        Device().faults.push_back(fault);
    }
    // Index of the first command of `opcode` the PF queue received at or
    // after `from`; the queue's size when none came.
    size_t FirstFrom(size_t from, uint16_t opcode) {
        const auto& received = Pf().received;
        for (size_t i = from; i < received.size(); ++i) {
            if (received[i].desc.opcode == opcode) return i;
        }
        return received.size();
    }
    // The port's MAC loopback through a link reset, as the diagnostics ask for it.
    VEK_STATUS MacLoopback() {
        VEK_LINK_SETTINGS settings = {};
        settings.Size = 36;
        settings.AutoNegEnabled = TRUE;
        settings.AutoNegAdvertisedSpeedDuplex = 0x20;
        settings.LoopbackMode = 1;
        return VekResetLink(handle_, &settings, nullptr);
    }
    // A frame of `length` bytes, every byte non-zero.
    static std::vector<uint8_t> Frame(uint32_t length, uint8_t seed) {
        std::vector<uint8_t> frame(length);
        for (uint32_t i = 0; i < length; ++i) frame[i] = static_cast<uint8_t>(1 + (seed + 7 * i) % 251);
        frame[12] = 0x08;
        frame[13] = 0x00;
        return frame;
    }
    // A frame out through transmit queue 0 and back through receive queue 0.
    void RoundTrip(uint8_t seed) {
        const std::vector<uint8_t> sent = Frame(900, seed);
        ASSERT_EQ(VekTransmitDataOnQueueAndConfirm(handle_, 0, const_cast<uint8_t*>(sent.data()), 900, 10, nullptr),
                  VEK_SUCCESS)
            << Log();
        std::vector<uint8_t> got(2048, 0xEE);
        uint32_t length = 2048, status = 0;
        ASSERT_EQ(VekReceiveDataOnQueue(handle_, 0, got.data(), &length, &status), VEK_SUCCESS) << Log();
        ASSERT_EQ(length, 900u);
        EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + 900), sent);
        EXPECT_EQ(got[900], 0xEE);
    }
};

TEST_F(StartTest, AStartedPortCarriesAFrameInMacLoopback) {
    Port();
    ASSERT_EQ(Open(kStartFlags), VEK_SUCCESS) << Log();
    ASSERT_EQ(Block()->rx_queue_count, 16u);
    const size_t before = Pf().received.size();
    ASSERT_EQ(VekStartAdapter(handle_), VEK_SUCCESS) << Log();
    EXPECT_EQ(Hw().adapter_stopped, 0);
    FortygigabitDevice& device = Device();
    EXPECT_EQ(device.prepare_starts, 1u);
    // The main VSI may loop frames back; the port keeps bad frames and pads short ones.
    EXPECT_EQ(device.vsi_info[2] | device.vsi_info[3] << 8, 0x4000);
    EXPECT_EQ(device.vsi_info[6], 0x01);
    ASSERT_TRUE(device.port_parameters.has_value());
    EXPECT_EQ(device.port_parameters->seid, 512);
    EXPECT_EQ(device.port_parameters->flags, 0x3);
    // The MAC takes frames of 9728 bytes with their CRC; all three
    // promiscuous modes; link events; the station address's filter gone.
    ASSERT_TRUE(device.mac_config.has_value());
    EXPECT_EQ(device.mac_config->max_frame, 9728);
    EXPECT_EQ(device.mac_config->control, 0x04);
    EXPECT_EQ(device.promiscuous, 0x7);
    EXPECT_EQ(device.phy_interrupt_masks, std::vector<uint16_t>{0x80});
    EXPECT_TRUE(device.macvlan_filters.empty());
    // The steps in order: VSI, rings (no command), MAC, promiscuous, link events.
    EXPECT_LT(FirstFrom(before, 0x0110), FirstFrom(before, 0x0211));
    EXPECT_LT(FirstFrom(before, 0x0203), FirstFrom(before, 0x0603));
    EXPECT_LT(FirstFrom(before, 0x0603), FirstFrom(before, 0x0254));
    EXPECT_LT(FirstFrom(before, 0x0254), FirstFrom(before, 0x0613));
    EXPECT_LT(FirstFrom(before, 0x0613), FirstFrom(before, 0x0251));
    // Receive queues linked to their vector in a list that ends at queue 15.
    const uint32_t base = Block()->interrupt_base;
    EXPECT_EQ(device.Read(0x3A000), base | 0x40001800u | 1u << 16);
    EXPECT_EQ(device.Read(0x3A000 + 4 * 14), base | 0x40001800u | 15u << 16);
    EXPECT_EQ(device.Read(0x3A000 + 4 * 15), base | 0x40001800u | 0x7FFu << 16);
    EXPECT_EQ(device.Read(0x347FC + 4 * base), 27u);
    // The rings' contexts are in the cache the device reads.
    EXPECT_TRUE(device.QueueContext(Hw().pf_id, true, 0).has_value());
    EXPECT_TRUE(device.QueueContext(Hw().pf_id, false, 0).has_value());
    EXPECT_TRUE(VekIsQueueEnabled(handle_, 0, TRUE));
    EXPECT_TRUE(VekIsQueueEnabled(handle_, 0, FALSE));

    ASSERT_EQ(MacLoopback(), VEK_SUCCESS) << Log();
    EXPECT_EQ(device.link.loopback, 1);
    RoundTrip(3);
    // A second start of a running port changes nothing.
    const size_t commands = Pf().received.size();
    EXPECT_EQ(VekStartAdapter(handle_), VEK_SUCCESS);
    EXPECT_EQ(Pf().received.size(), commands);
}

// Each refusal ends the start with the firmware command's failure and the
// port as stopped as before: no later step ran, the cache is given back, and
// the next start, the firmware willing, runs the port.
TEST_F(StartTest, AStepTheFirmwareRefusesLeavesThePortStopped) {
    struct Case {
        uint16_t opcode;
        const char* message;
        uint16_t next;  // a command of the step after it
    };
    const Case cases[] = {
        {0x0211, "_VekToskStartAdapter: Error - failed to setup VSI loopback (SC ", 0x0203},
        {0x0203, "_VekToskStartAdapter: Error - failed to setup default port behavior (SC ", 0x0603},
        {0x0603, "Error - failed to set mac config (SC ", 0x0613},
        {0x0613, "_VekToskStartAdapter: Error - could not enable Link Events (SC ", 0x0251},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        Port();
        ASSERT_EQ(Open(kStartFlags), VEK_SUCCESS) << Log();
        VekSetDebugPrintMask(0x800800u);
        Refuse(c.opcode);
        const size_t before = Pf().received.size();
        EXPECT_EQ(VekStartAdapter(handle_), kCommandFailed);
        EXPECT_TRUE(Logged(c.message)) << Log();
        EXPECT_EQ(Hw().adapter_stopped, 1);
        EXPECT_EQ(FirstFrom(before, c.next), Pf().received.size()) << "the start went on";
        EXPECT_EQ(Hw().hmc.hmc_obj, nullptr);
        EXPECT_FALSE(VekIsQueueEnabled(handle_, 0, TRUE));
        EXPECT_EQ(Device().promiscuous, 0);
        ASSERT_EQ(VekStartAdapter(handle_), VEK_SUCCESS) << Log();
        EXPECT_EQ(Hw().adapter_stopped, 0);
        EXPECT_EQ(Device().promiscuous, 0x7);
        ASSERT_EQ(MacLoopback(), VEK_SUCCESS) << Log();
        RoundTrip(9);
        Close();
    }
}

TEST_F(StartTest, StopTurnsPromiscuousOffAndShutsTheCacheDown) {
    Port();
    ASSERT_EQ(Open(kStartFlags), VEK_SUCCESS) << Log();
    ASSERT_EQ(VekStartAdapter(handle_), VEK_SUCCESS) << Log();
    ASSERT_EQ(Device().promiscuous, 0x7);
    ASSERT_NE(Hw().hmc.hmc_obj, nullptr);
    ASSERT_EQ(VekStopAdapter(handle_), VEK_SUCCESS) << Log();
    EXPECT_EQ(Hw().adapter_stopped, 1);
    EXPECT_EQ(Device().promiscuous, 0);
    EXPECT_EQ(Hw().hmc.hmc_obj, nullptr);
    for (const auto& [index, segment] : Device().hmc_segments) EXPECT_FALSE(segment.valid) << index;
    EXPECT_FALSE(Device().QueueContext(Hw().pf_id, true, 0).has_value());
    EXPECT_FALSE(VekIsQueueEnabled(handle_, 0, TRUE));
    EXPECT_FALSE(VekIsQueueEnabled(handle_, 0, FALSE));
    // Started again, the port carries frames as before.
    ASSERT_EQ(VekStartAdapter(handle_), VEK_SUCCESS) << Log();
    ASSERT_EQ(MacLoopback(), VEK_SUCCESS) << Log();
    RoundTrip(5);
}

// With the promiscuous set-up the release puts the link back to
// auto-negotiation without loopback or pause before it stops the port;
// without it the release only takes the loopback away.
TEST_F(StartTest, ReleaseResetsTheLinkBeforeItStops) {
    Port();
    ASSERT_EQ(Open(kStartFlags), VEK_SUCCESS) << Log();
    ASSERT_EQ(VekStartAdapter(handle_), VEK_SUCCESS) << Log();
    ASSERT_EQ(MacLoopback(), VEK_SUCCESS) << Log();
    ASSERT_EQ(Device().link.loopback, 1);
    const size_t before = Pf().received.size();
    const size_t configs = Device().phy_configs.size();
    // The FEC the port runs goes into the reset's request.
    uint32_t fec = 0;
    if (VekGetFecMode(handle_, &fec) != VEK_SUCCESS) fec = 0;
    const uint8_t requested = (fec & 0x2u) != 0 ? 0x10 : (fec & 0x4u) != 0 ? 0x04 : (fec & 0x8u) != 0 ? 0x08 : 0;
    VekSetDebugPrintMask(0x1400u);  // release and link reset
    Close();
    FortygigabitDevice& device = Device();
    ASSERT_EQ(device.phy_configs.size(), configs + 1) << Log();
    const auto& config = device.phy_configs.back();
    // Auto-negotiation advertising what the PHY offers (10 Gb/s), no pause.
    EXPECT_TRUE(Logged("Autoneg link reset\n")) << Log();
    EXPECT_EQ(config[4], 0x04);
    EXPECT_EQ(config[5] & 0x03, 0);
    EXPECT_EQ(config[14] & 0x1C, requested) << "FEC mode " << fec;
    EXPECT_EQ(device.link.loopback, 0);
    const size_t reset = FirstFrom(before, 0x0601);
    EXPECT_LT(reset, FirstFrom(before, 0x0254)) << "the stop's promiscuous-off comes after";
    EXPECT_EQ(device.promiscuous, 0);
    EXPECT_LT(FirstFrom(before, 0x0254), FirstFrom(before, 0x0003));
    EXPECT_TRUE(Logged("Resetting link before release\n"));
    EXPECT_TRUE(Logged("Link reset done.\n"));

    Port();
    ASSERT_EQ(Open(kStartFlags & ~kPromiscuous), VEK_SUCCESS) << Log();
    ASSERT_EQ(VekStartAdapter(handle_), VEK_SUCCESS) << Log();
    ASSERT_EQ(MacLoopback(), VEK_SUCCESS) << Log();
    const size_t loopbacks = Device().loopback_requests.size();
    const size_t configured = Device().phy_configs.size();
    Close();
    EXPECT_EQ(Device().phy_configs.size(), configured);
    ASSERT_EQ(Device().loopback_requests.size(), loopbacks + 1);
    EXPECT_EQ(Device().loopback_requests.back().mode, 0);
    EXPECT_EQ(Device().link.loopback, 0);
}

}  // namespace test_start_cases
