// A switch host interface's port on a cable: a PEP and one of its virtual
// functions cabled to each other (a transmitter on one, a receiver on the
// other, a byte damaged on the way), and a station on the cable whose runts
// the port drops and whose 60-byte frames it takes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "dakt.h"
#include "dakt_private.h"
#include "devices/ring/peer_station.h"
#include "devices/switchhost/switchhost_device.h"
#include "sim_pci.h"
#include "twostation_fixture.h"
#include "vek_device.h"

namespace test_switchhost_wire_cases {

constexpr const char* kPep = "0000:14:00.0";
constexpr const char* kVf = "0000:15:00.0";

// The built-in machine's PEP (bus 0x14) and VF (bus 0x15), and their cable.
std::string SwitchPair() {
    return std::string(
               "pci 0000:14:00.0 id=8086:15a4 subsystem=8086:0001 class=020000 bar0=mem:0xe0000000:4M "
               "bar1=mem:0xe0400000:8K bar4=mem:0xe4000000:64M express model=switch-host mac=001b21a01400 "
               "bar4-access pep=12 msix-vectors=256\n"
               "pci 0000:15:00.0 id=8086:15a5 subsystem=8086:0001 class=020000 bar0=mem:0xe0800000:4M "
               "bar1=mem:0xe0c00000:8K express model=switch-host vf mac=001b21a01500 msix-vectors=256\n") +
           "wire " + kPep + " " + kVf + "\n";
}

class SwitchWireTest : public twostation_fixture::TwoStationTest {
protected:
    void SetUp() override { DaktClearTxRxAdapterList(); }
    void TearDown() override {
        DaktClearTxRxAdapterList();
        TwoStationTest::TearDown();
    }
    sim::switchhost::SwitchHostDevice& Device(uint8_t bus) {
        return *dynamic_cast<sim::switchhost::SwitchHostDevice*>(Machine().pci->Find(0, bus, 0, 0)->model.get());
    }
    // The PEP sends only, the VF receives only.
    VEK_STATUS RunPepToVf(uint64_t frames) {
        EXPECT_EQ(nodes_.size(), 2u);
        if (nodes_.size() != 2) return 1;
        EXPECT_EQ(DaktAddTxRxAdapter(nodes_[0], nodes_[1]->StationAddress, 2), VEK_SUCCESS);
        EXPECT_EQ(DaktAddTxRxAdapter(nodes_[1], nodes_[0]->StationAddress, 3), VEK_SUCCESS);
        DAKT_TXRX_PARAMETERS* parameters = Parameters();
        parameters->PacketsToSend = frames;
        return _DaktRunMultipleAdapterTxRx(parameters, nullptr, 0, nullptr, &stop_);
    }
};

// The PEP's ten frames go out; the VF takes and checks the nine of the turns
// before the PEP reached its goal (the tenth is still on the wire when the
// run ends, the turn-taking engine's rule), each on its receive queue 0.
TEST_F(SwitchWireTest, TransmitterOnThePepReceiverOnTheVf) {
    ASSERT_NO_FATAL_FAILURE(Boot(SwitchPair()));
    EXPECT_EQ(RunPepToVf(10), VEK_SUCCESS);
    EXPECT_EQ(nodes_[0]->Statistics.PacketsSent, 10u);
    EXPECT_EQ(nodes_[0]->Statistics.PacketsReceived, 0u);
    EXPECT_EQ(nodes_[1]->Statistics.PacketsSent, 0u);
    EXPECT_EQ(nodes_[1]->Statistics.PacketsReceived, 9u);
    EXPECT_EQ(nodes_[1]->Statistics.PacketsFailedValidation, 0u);
    EXPECT_GE(nodes_[1]->Statistics.DataCompareSuccesses, 9u);
    EXPECT_EQ(Device(0x14).queue_counts.sent, 10u);
    EXPECT_EQ(Device(0x15).queue_counts.received, 10u);
}

// A byte damaged on the cable: the frame's CRC no longer matches, so the
// VF's port drops it; of the nine frames of the turns the other eight
// arrive and pass their check.
TEST_F(SwitchWireTest, AByteDamagedOnTheCableIsDroppedAtTheReceiver) {
    ASSERT_NO_FATAL_FAILURE(Boot(SwitchPair()));
    PortOn(0x14).corrupt_next = 1;
    EXPECT_EQ(RunPepToVf(10), VEK_SUCCESS);
    EXPECT_EQ(nodes_[0]->Statistics.PacketsSent, 10u);
    EXPECT_EQ(nodes_[1]->Statistics.PacketsReceived, 8u);
    EXPECT_EQ(nodes_[1]->Statistics.PacketsFailedValidation, 0u);
    EXPECT_EQ(Device(0x15).queue_counts.crc_errors, 1u);
}

// A station's frames to the PEP's address: 59 bytes is a runt the port
// drops, 60 bytes the shortest frame it takes.
TEST_F(SwitchWireTest, ThePortDropsARuntFromTheCable) {
    ASSERT_NO_FATAL_FAILURE(Boot(SwitchPair().substr(0, SwitchPair().find("wire")) + "wire " + kPep + " peer\n"));
    sim::ring::PeerStation& peer = *Machine().PeerOf(kPep);
    sim::switchhost::SwitchHostDevice& pep = Device(0x14);
    for (size_t length : {size_t(59), size_t(60)}) {
        sim::ring::Frame frame(length);
        for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(0x21 + i);
        std::copy(nodes_[0]->StationAddress, nodes_[0]->StationAddress + 6, frame.begin());
        peer.Send(frame, 1);
    }
    EXPECT_EQ(pep.queue_counts.runts, 1u);
    EXPECT_EQ(pep.queue_counts.received, 1u);
    EXPECT_EQ(PortOn(0x14).counters.delivered, 1u);
    EXPECT_EQ(PortOn(0x14).counters.dropped, 1u);
}

// A frame the host hands over shorter than the shortest Ethernet frame
// leaves the switch's port padded with zeros to 60 bytes.
TEST_F(SwitchWireTest, AShortFrameLeavesPaddedToSixtyBytes) {
    ASSERT_NO_FATAL_FAILURE(Boot(SwitchPair().substr(0, SwitchPair().find("wire")) + "wire " + kPep + " peer\n"));
    sim::ring::PeerStation& peer = *Machine().PeerOf(kPep);
    peer.echo = false;
    uint8_t frame[42];
    for (size_t i = 0; i < sizeof(frame); ++i) frame[i] = static_cast<uint8_t>(0x41 + i);
    std::copy(peer.address(), peer.address() + 6, frame);
    uint32_t status = 0;
    ASSERT_EQ(VekTransmitDataAndConfirm(nodes_[0]->AdapterHandle, frame, sizeof(frame), 100, &status), VEK_SUCCESS);
    ASSERT_EQ(peer.received.size(), 1u);
    const sim::ring::Frame& arrived = peer.received.back();
    ASSERT_EQ(arrived.size(), 60u);
    EXPECT_TRUE(std::equal(frame, frame + sizeof(frame), arrived.begin()));
    EXPECT_TRUE(std::all_of(arrived.begin() + 42, arrived.end(), [](uint8_t b) { return b == 0; }));
}

}  // namespace test_switchhost_wire_cases
