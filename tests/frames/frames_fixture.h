// A diagnostics node with its frame template on a simulated
// function claimed by the fake family, with the helpers the frame tests
// share: writing a template's records into a frame as the header writers
// do, and an independent reading of frames.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "dakt.h"
#include "dakt_private.h"
#include "dakt_node.h"
#include "fake_family.h"
#include "test_support.h"
#include "vek_device.h"
#include "vek_settings.h"

namespace frames_fixture {

inline const uint8_t kStation[6] = {0x02, 0x1B, 0x21, 0x3C, 0x4D, 0x5E};

inline VEK_STATUS ReadStation(VEK_ADAPTER_HANDLE, uint8_t* mac) {
    std::memcpy(mac, kStation, sizeof(kStation));
    return VEK_SUCCESS;
}

inline VEK_STATUS AcceptOffloadMode(VEK_ADAPTER_HANDLE, uint32_t) { return VEK_SUCCESS; }

// The adapter keeps the packet context it is given, as the families do.
inline VEK_STATUS KeepPacketContext(VEK_ADAPTER_HANDLE handle, void* context) {
    std::memcpy(&handle->PacketContext, context, sizeof(handle->PacketContext));
    return VEK_SUCCESS;
}

class FrameTest : public testing::Test {
protected:
    FrameTest()
        : machine_("kw-module absent\n"
                   "pci 0000:04:00.0 id=8086:10d3 subsystem=8086:a01f rev=02 class=020000 "
                   "bar0=mem:0xf0400000:128K\n") {}

    void SetUp() override {
        ASSERT_EQ(VekInitializeOsEx(0x1), 0u);
        family_ = &testing_support::InstallFakeFamily(0);
        family_->claimed_ids.push_back(VEK_DEVICE_IDS{0x8086, 0x10D3, 0x8086, 0xA01F, 0x02});
        family_->claimed.push_back(testing_support::Location(4));
        family_->serve_switch_tags = true;  // zeros until a test sets words
        family_->fill = [](VEK_ADAPTER_STRUCTURE* adapter) {
            adapter->Functions.ReadAdapterMacAddress = ReadStation;
            adapter->Functions.SetOffloadMode = AcceptOffloadMode;
            adapter->Functions.UpdatePacketContextInfo = KeepPacketContext;
            adapter->OffloadCapabilities = 0x70020000u;  // the segment bit and the three tags
        };
        ASSERT_NO_FATAL_FAILURE(testing_support::OpenFirstDiagnosticsNode(&list_, &node_));
    }
    void TearDown() override { DaktFreeAdapterList(&list_); }

    DAKT_PACKET_TEMPLATE& Template() { return *node_->PacketTemplate; }
    DAKT_HEADER_RECORD& Record(uint32_t index) { return Template().HeaderRecords[index]; }

    // Appends records innermost first; fails the test when one is refused.
    void Stack(std::initializer_list<uint32_t> types) {
        for (uint32_t type : types) ASSERT_NE(_DaktAddHeaderRecord(node_, type), nullptr) << type;
    }

    // The frame of the stack as the header writers lay it out (outermost
    // first, each image for its length, IPv6 extension headers and SCTP
    // chunks behind their fixed headers), then `payload` bytes of a pattern;
    // lengths settled by the length pass first.
    std::vector<uint8_t> Written(uint32_t payload) {
        uint32_t total = 0;
        EXPECT_EQ(_DaktComputeHeaderLengths(node_, &total), 0u);
        std::vector<uint8_t> frame;
        uint32_t count = _DaktGetHeaderRecordCount(&Template());
        for (uint32_t n = count; n-- > 0;) {
            const DAKT_HEADER_RECORD& record = Record(n);
            uint32_t fixed = record.HeaderLength;
            if (record.HeaderType == DAKT_HEADER_IPV6 && record.Control.Ipv6.HasExtensionHeaders == 1) fixed = 40;
            if (record.HeaderType == DAKT_HEADER_SCTP) fixed = 12;
            frame.insert(frame.end(), record.Header, record.Header + fixed);
            if (fixed == 40 && record.HeaderLength > 40) {
                const uint8_t* area = record.Control.Ipv6.ExtensionHeaders;
                frame.insert(frame.end(), area, area + (record.HeaderLength - 40));
            }
            if (record.HeaderType == DAKT_HEADER_SCTP) {
                const uint8_t* chunks = record.Control.Sctp.Chunks;
                frame.insert(frame.end(), chunks, chunks + record.Control.Sctp.TotalChunkLength);
            }
        }
        for (uint32_t i = 0; i < payload; ++i) frame.push_back(static_cast<uint8_t>(0x31 + 7 * i));
        return frame;
    }

    void SetOffloadMode(uint32_t mode) { ASSERT_EQ(VekSetOffloadMode(node_->AdapterHandle, mode), 0u); }

    testing_support::ScopedMachine machine_;
    testing_support::FakeFamily* family_ = nullptr;
    DAKT_ADAPTER_NODE* list_ = nullptr;
    DAKT_ADAPTER_NODE* node_ = nullptr;
};

// The frame tests that build through a parameter record of their own.
class FrameParametersTest : public FrameTest {
protected:
    void SetUp() override {
        FrameTest::SetUp();
        parameters_ = DaktAllocateTxrxParameters(1);
        ASSERT_NE(parameters_, nullptr);
    }
    void TearDown() override {
        _VekFreeMemory(parameters_, "test", __LINE__);
        FrameTest::TearDown();
    }

    DAKT_TXRX_PARAMETERS* parameters_ = nullptr;
};

// ---- An independent reading of frames -----------------------------------

inline uint16_t Get16(const std::vector<uint8_t>& frame, size_t at) {
    return static_cast<uint16_t>(frame.at(at) << 8 | frame.at(at + 1));
}

inline uint32_t Get32(const std::vector<uint8_t>& frame, size_t at) {
    return static_cast<uint32_t>(Get16(frame, at)) << 16 | Get16(frame, at + 2);
}

inline uint16_t HostWord(const uint8_t* image, size_t at) {
    uint16_t value;
    std::memcpy(&value, image + at, 2);
    return value;
}

inline uint32_t HostLong(const uint8_t* image, size_t at) {
    uint32_t value;
    std::memcpy(&value, image + at, 4);
    return value;
}

// The one's-complement sum of big-endian words, folded.
inline uint16_t OnesSum(const uint8_t* data, size_t length, uint32_t start = 0) {
    uint64_t sum = start;
    for (size_t i = 0; i < length; ++i) sum += (i % 2 == 0) ? static_cast<uint64_t>(data[i]) << 8 : data[i];
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(sum);
}

// A transport checksum that holds gives 0xFFFF over pseudo-header, header
// and data.
inline uint16_t TransportSum(const std::vector<uint8_t>& frame, size_t ip, size_t transport, uint8_t protocol) {
    bool version6 = frame[ip] >> 4 == 6;
    size_t length = frame.size() - transport;
    uint32_t pseudo = OnesSum(&frame[ip + (version6 ? 8 : 12)], version6 ? 32 : 8);
    pseudo += protocol + static_cast<uint32_t>(length);
    return OnesSum(&frame[transport], length, pseudo);
}

// Reflected CRC, one bit at a time.
inline uint32_t BitwiseCrc(uint32_t polynomial, const uint8_t* data, size_t length) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ polynomial : crc >> 1;
    }
    return ~crc;
}

}  // namespace frames_fixture
