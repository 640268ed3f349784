// Two stations on a wire: a diagnostics node on a real family's simulated
// adapter (gigabit with four queues each way, fast-ethernet, first
// 10-gigabit, 10-gigabit, queue-pair) joined by a `wire` line either to a second adapter of the same
// family or to the simulated peer station, which plays the far machine's
// responder and sender. Nodes are opened with their rings and started out
// of loopback, so what one sends crosses the wire.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "dakt.h"
#include "dakt_private.h"
#include "dakt_frame.h"
#include "dakt_list.h"
#include "devices/ring/frame_port.h"
#include "devices/ring/peer_station.h"
#include "sim_machine.h"
#include "sim_pci.h"
#include "test_support.h"
#include "vek_device.h"

namespace twostation_fixture {

enum class Family { Gigabit, FastEthernet, First10G, TenGigabit, QueuePair };
inline const Family kFamilies[] = {Family::Gigabit, Family::FastEthernet, Family::First10G, Family::TenGigabit,
                                   Family::QueuePair};

inline std::string FamilyName(const testing::TestParamInfo<Family>& info) {
    switch (info.param) {
    case Family::Gigabit: return "Gigabit";
    case Family::FastEthernet: return "FastEthernet";
    case Family::First10G: return "First10G";
    case Family::TenGigabit: return "TenGigabit";
    case Family::QueuePair: return "QueuePair";
    }
    return "Unknown";
}

constexpr uint32_t kOpenWithRings = 0xA0000000u;  // rings and the NVM (the station address)
inline const char* const kFirst = "0000:03:00.0";
inline const char* const kSecond = "0000:04:00.0";

// The family's adapter on `bus` with a station address ending in `last`;
// `extra` adds keys.
inline std::string AdapterLine(Family family, unsigned bus, unsigned last, const std::string& extra = "") {
    char line[360];
    switch (family) {
    case Family::Gigabit:
        std::snprintf(line, sizeof(line),
                      "pci 0000:%02x:00.0 id=8086:10a7 subsystem=8086:0001 class=020000 bar0=mem:0xf%u300000:128K "
                      "model=gigabit mac=0012345678%02x",
                      bus, bus, last);
        break;
    case Family::FastEthernet:
        std::snprintf(line, sizeof(line),
                      "pci 0000:%02x:00.0 id=8086:1229 subsystem=8086:0001 class=020000 rev=8 "
                      "bar0=mem:0xf%u300000:4K bar1=io:0xe%u00:64 model=fast-ethernet mac=0012345678%02x checksum",
                      bus, bus, bus, last);
        break;
    case Family::First10G:
        std::snprintf(line, sizeof(line),
                      "pci 0000:%02x:00.0 id=8086:1048 subsystem=8086:a01f class=020000 bar0=mem:0xf%u300000:128K "
                      "bar1=io:0xe%u30:8 model=first-10g mac=0012345678%02x words=0x0a:0x4000,0x0d:0x1048 checksum",
                      bus, bus, bus, last);
        break;
    case Family::TenGigabit:
        std::snprintf(line, sizeof(line),
                      "pci 0000:%02x:00.0 id=8086:10f8 subsystem=8086:0001 class=020000 rev=1 "
                      "bar0=mem:0xf%u300000:128K bar2=mem:0xf%u340000:16K bar4=io:0xe%u40:32 "
                      "caps=0x01,0x05,0x11,0x10 express msix=2:0:64 model=tengigabit mac=0012345678%02x checksum",
                      bus, bus, bus, bus, last);
        break;
    case Family::QueuePair:
        // One port of its own on each bus, so that two adapters stand apart;
        // its link shows in the lane registers (PHY type 1).
        std::snprintf(line, sizeof(line),
                      "pci 0000:%02x:00.0 id=1678:0100 subsystem=1678:0001 class=020000 bar0=mem:0xf%u300000:4K "
                      "model=queue-pair phy-type=1 mac=0012345678%02x nvm-name=queuepair%02x",
                      bus, bus, last, bus);
        break;
    }
    return std::string(line) + (extra.empty() ? "" : " " + extra) + "\n";
}

// One adapter wired to the peer station.
inline std::string PeerMachine(Family family, const std::string& extra = "") {
    return AdapterLine(family, 3, 0x03, extra) + "wire " + kFirst + " peer\n";
}
// Two adapters of one family wired to each other (or not).
inline std::string PairMachine(Family family, bool wired = true) {
    return AdapterLine(family, 3, 0x03) + AdapterLine(family, 4, 0x14) +
           (wired ? std::string("wire ") + kFirst + " " + kSecond + "\n" : "");
}

// Two fiber gigabit adapters (1000 Mb/s only) wired to each other.
inline std::string FiberPair() {
    std::string machine;
    for (unsigned bus : {3u, 4u}) {
        char line[300];
        std::snprintf(line, sizeof(line),
                      "pci 0000:%02x:00.0 id=8086:105f subsystem=8086:0001 class=020000 bar0=mem:0xf%u300000:128K "
                      "model=gigabit family=q311 media=fiber mac=0012345678%02x checksum\n",
                      bus, bus, bus == 3 ? 0x03 : 0x14);
        machine += line;
    }
    return machine + "wire " + kFirst + " " + kSecond + "\n";
}

class TwoStationTest : public testing::Test {
protected:
    void TearDown() override {
        for (DAKT_TXRX_PARAMETERS* parameters : parameters_) _VekFreeMemory(parameters, "test", __LINE__);
        DaktFreeAdapterList(&list_);
        if (machine_ != nullptr) VekExitOs();
    }

    // Boots the machine and opens every adapter's node (with `flags`),
    // started with its units on.
    void Boot(const std::string& description, uint32_t flags = kOpenWithRings) {
        machine_ = std::make_unique<testing_support::ScopedMachine>(description);
        ASSERT_EQ(VekInitializeOsEx(0), VEK_SUCCESS);
        VekSetDebugPrintMask(0x900038u);  // the tests' progress and failure lines
        ASSERT_EQ(testing_support::ListDiagnosticsAdapters(DAKT_LIST_SUPPORTED_DEVICES, &list_), VEK_SUCCESS);
        for (uint32_t i = 0; i < DaktGetAdapterCount(list_); ++i) {
            DAKT_ADAPTER_NODE* node = DaktGetAdapterNode(list_, i);
            ASSERT_NE(node, nullptr);
            ASSERT_EQ(DaktInitializeAdapter(flags, node), VEK_SUCCESS);
            ASSERT_EQ(_DaktAllocatePacketTemplate(node), VEK_SUCCESS);
            ASSERT_EQ(VekStartAdapter(node->AdapterHandle), VEK_SUCCESS);
            ASSERT_EQ(VekSetTransmitUnit(node->AdapterHandle, TRUE), VEK_SUCCESS);
            ASSERT_EQ(VekSetReceiveUnit(node->AdapterHandle, TRUE), VEK_SUCCESS);
            nodes_.push_back(node);
        }
    }

    // Defaults with 1000-byte frames checked byte by byte.
    DAKT_TXRX_PARAMETERS* Parameters() {
        DAKT_TXRX_PARAMETERS* parameters = DaktAllocateTxrxParameters(1);
        EXPECT_NE(parameters, nullptr);
        parameters->PacketSize = 1000;
        parameters->VerifyReceiveData = 1;
        parameters_.push_back(parameters);
        return parameters;
    }

    sim::Machine& Machine() { return **machine_; }
    sim::ring::PeerStation& Peer() { return *Machine().PeerOf(kFirst); }
    // The network port of the adapter on `bus` (its wire end).
    sim::ring::FramePort& PortOn(uint8_t bus) { return *Machine().pci->Find(0, bus, 0, 0)->model->WirePort(); }
    bool Logged(const std::string& text) { return testing_support::Logged(Machine(), text); }

    bool HasLink(DAKT_ADAPTER_NODE* node, uint32_t* speed = nullptr) {
        VEK_LINK_STATE state{};
        state.Size = sizeof(state);
        if (VekGetLinkState(node->AdapterHandle, &state) != VEK_SUCCESS) return false;
        if (speed != nullptr) *speed = state.LinkSpeedDuplex;
        return state.LinkEstablished == TRUE;
    }

    // One end of a cable set up to advertise some speeds, and the speed both
    // ends should then report (0: no link at either).
    struct LinkCase {
        const char* name;
        unsigned end;         // the node set up
        uint32_t advertised;  // library speed bits
        uint32_t speed;
    };
    // Resets the case's end with autonegotiation over its advertised speeds
    // (no loopback) and answers the reset's status.
    VEK_STATUS SetUpEnd(const LinkCase& c) {
        VEK_LINK_SETTINGS settings = nodes_[c.end]->AdapterHandle->LinkSettings;
        settings.AutoNegEnabled = TRUE;
        settings.AutoNegAdvertisedSpeedDuplex = c.advertised;
        settings.LoopbackMode = 0;
        return VekResetLink(nodes_[c.end]->AdapterHandle, &settings, nullptr);
    }
    // Both ends of the cable report the case's speed, or both no link.
    void ExpectBothEnds(const LinkCase& c) {
        uint32_t first = 0, second = 0;
        EXPECT_EQ(HasLink(nodes_[0], &first), c.speed != 0);
        EXPECT_EQ(HasLink(nodes_[1], &second), c.speed != 0);
        if (c.speed != 0) {
            EXPECT_EQ(first, c.speed);
            EXPECT_EQ(second, c.speed);
        }
    }

    std::unique_ptr<testing_support::ScopedMachine> machine_;
    DAKT_ADAPTER_NODE* list_ = nullptr;
    std::vector<DAKT_ADAPTER_NODE*> nodes_;
    std::vector<DAKT_TXRX_PARAMETERS*> parameters_;
    DAKT_STOP stop_ = 0;
};

// A tx/rx callback that asks the test to stop once the node counted this
// many frames (sent or received, as chosen).
struct StopAt {
    DAKT_ADAPTER_NODE* node;
    DAKT_STOP* stop;
    uint64_t received = 0;  // 0: not watched
    uint64_t sent = 0;
    static void Check(void* context) {
        auto* self = static_cast<StopAt*>(context);
        const DAKT_TXRX_STATISTICS& stats = self->node->Statistics;
        if ((self->received != 0 && stats.PacketsReceived >= self->received) ||
            (self->sent != 0 && stats.PacketsSent >= self->sent)) {
            *self->stop = 1;
        }
    }
    void Register() { DaktRegisterTxRxCallback(node, &StopAt::Check, 1, this); }  // interval 0 never runs
};

// A tx/rx callback that ends a test that would otherwise wait for good:
// the stop flag after this many passes.
struct Deadline {
    DAKT_STOP* stop;
    uint32_t passes;
    bool expired = false;
    static void Tick(void* context) {
        auto* self = static_cast<Deadline*>(context);
        if (self->passes == 0) {
            *self->stop = 1;
            self->expired = true;
        } else {
            --self->passes;
        }
    }
};

// The blast tests' payload: a hex file of the bytes 0x01 to 0x64, ended by
// ';' so that each frame reads exactly those 100 bytes, and the two frame
// formats they send (a payload from the caller, or the 0x5A pattern).
constexpr uint32_t kPayloadBytes = 100;
constexpr uint32_t kUserDataFormat = 0xFF010003u;  // 802.3 frame, payload from the caller
constexpr uint32_t kPatternFormat = 0xFF010007u;   // 802.3 frame, payload 0x5A

// The description line that writes the payload file at `path`.
inline std::string PayloadFileLine(const std::string& path) {
    std::string hex;
    for (uint32_t i = 1; i <= kPayloadBytes; ++i) {
        char pair[4];
        std::snprintf(pair, sizeof(pair), "%02X", i);
        hex += pair;
    }
    return "file " + path + " " + hex + ";\n";
}

}  // namespace twostation_fixture
