// Fast-ethernet functions on a simulated machine, the library up through the
// kernel module (the rings need its DMA memory), and adapters opened through
// the real entry point.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "devices/fastethernet/fastethernet_device.h"
#include "devices/ring/peer_station.h"
#include "fesk_i.h"
#include "sim_kwmodule.h"
#include "sim_machine.h"
#include "sim_pci.h"
#include "sim_physical.h"
#include "adapter_test.h"
#include "test_support.h"
#include "vek_device.h"

namespace fastethernet_test {

using sim::fastethernet::FastEthernetDevice;

constexpr uint32_t kOpenEeprom = 0x20000000u;
constexpr uint32_t kOpenFlash = 0x40000000u;
constexpr uint32_t kOpenRings = 0xA0000000u;  // the EEPROM too: StartAdapter reads the MAC address

// A fast-ethernet function at `bus` with a 4 KB memory BAR and a 64-byte I/O BAR.
inline std::string FastEthernetLine(unsigned bus, uint16_t device_id = 0x1229, unsigned revision = 8,
                                    const std::string& extra = "") {
    char line[320];
    std::snprintf(line, sizeof(line),
                  "pci 0000:%02x:00.0 id=8086:%04x subsystem=8086:0001 class=020000 rev=%x bar0=mem:0x%08x:4K "
                  "bar1=io:0x%04x:64 model=fast-ethernet mac=0012345678%02x checksum",
                  bus, device_id, revision, 0xF0000000u + (bus << 20), 0xE000u + bus * 0x40, bus);
    return std::string(line) + (extra.empty() ? "" : " " + extra) + "\n";
}

// A cable from the port on `bus` to a peer station, which offers every
// mode: the PHY then links at 100 Mb/s full duplex (an unwired port has no
// link).
inline std::string Cable(unsigned bus) {
    char line[48];
    std::snprintf(line, sizeof(line), "wire 0000:%02x:00.0 peer\n", bus);
    return line;
}

using testing_support::Location;

using testing_support::TestFrame;

class FastEthernetTest : public testing_support::AdapterTest {
protected:
    void Boot(const std::string& description, bool kernel_module = true) {
        StartMachine(description, kernel_module ? 0 : 1);
    }

    VEK_STATUS Open(uint8_t bus, uint32_t flags) { return OpenAt(Location(bus), flags); }

    // An adapter on bus 3, cabled, opened with its rings, in loopback `mode`
    // with the receive unit running.
    void OpenInLoopback(uint32_t mode, uint32_t transmit_blocks = 0, uint32_t receive_descriptors = 0) {
        Boot(FastEthernetLine(3) + Cable(3));
        ASSERT_EQ(Open(3, kOpenRings), VEK_SUCCESS);
        if (transmit_blocks != 0) {
            ASSERT_EQ(VekAllocateTransmitResources(handle_, transmit_blocks, 0), VEK_SUCCESS);
        }
        if (receive_descriptors != 0) {
            ASSERT_EQ(VekAllocateReceiveResources(handle_, receive_descriptors, 0), VEK_SUCCESS);
        }
        VEK_LINK_SETTINGS settings = {};
        settings.Size = sizeof(settings);
        settings.AutoNegAdvertisedSpeedDuplex = 15;
        settings.ForcedSpeedDuplex = 0xFFFF;
        settings.LoopbackMode = mode;
        ASSERT_EQ(VekResetLink(handle_, &settings, nullptr), VEK_SUCCESS);
        ASSERT_EQ(VekSetReceiveUnit(handle_, TRUE), VEK_SUCCESS);
    }

    std::vector<uint8_t> Receive(uint32_t buffer_size = 2048, VEK_STATUS* status = nullptr) {
        std::vector<uint8_t> buffer(buffer_size);
        uint32_t length = buffer_size;
        uint32_t end_of_frame = 0;
        const VEK_STATUS result = VekReceiveData(handle_, buffer.data(), &length, &end_of_frame);
        if (status != nullptr) *status = result;
        buffer.resize(result == VEK_SUCCESS ? length : 0);
        return buffer;
    }

    uint16_t RuStatus() {
        uint16_t value = 0;
        EXPECT_EQ(VekReadMacRegister16(handle_, FESK_CSR_STATUS, &value), VEK_SUCCESS);
        return value & FESK_RU_STATUS_MASK;
    }

    uint32_t FreeBlocks() {
        uint32_t count = 0;
        EXPECT_EQ(VekGetTransmitResourceCount(handle_, &count), VEK_SUCCESS);
        return count;
    }

    FastEthernetDevice& Device(uint8_t bus = 3) { return ModelAt<FastEthernetDevice>(bus); }
};

}  // namespace fastethernet_test
