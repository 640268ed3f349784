// Filter test frames: the template of a frame that one receive filter of the
// adapter matches, for the flow-steering (Trafsort) and the 5-tuple filters.
// The builders only fill the template (transport, IPv4, Ethernet II to the
// station itself) and set the packet type to 55; the caller builds the frame
// from the template.
#include <cstdlib>
#include <cstring>

#include "dakt.h"
#include "dakt_private.h"
#include "daktframe_bytes.h"
#include "vek_device.h"

using dakt_frame::PutHost16;
using dakt_frame::PutHost32;

namespace {

// What the builders read and write of the stored configurations' Settings
// bytes (the layout the families and the feature tests share):
//
//   Trafsort (16 bytes)               5-tuple (24 bytes)
//   0  perfect-match flag             0  current filter index (byte)
//   1  current filter index (byte)    2  clear-first flag (the gigabit family)
//   3  re-initialise-tables flag      4  test-frame source (32-bit)
//   4  test-frame source (32-bit)     8  allowed-kind mask (16-bit)
//   8  allowed-kind mask (16-bit)     12 queue map (three 32-bit queues)
//   12 default-filter queue (32-bit)
//
// The test-frame source picks the values: 0 the filter entry of the index,
// 1 the sample row (default filter) index mod 10, 2 random values. The mask
// allows kind n (0 TCP, 1 UDP, 2 SCTP) with bit n. The 5-tuple index byte is
// the same byte the random tuple-filter loader reads as its entry count.
constexpr uint32_t kTrafsortFrames = 0x2000000u;
constexpr uint32_t kTupleFrames = 0x4000000u;
constexpr size_t kSourceSetting = 4;
constexpr size_t kMaskSetting = 8;
constexpr uint32_t kKinds = 3;  // TCP, UDP, SCTP

enum class Source : uint32_t { Table = 0, SampleRow = 1, Random = 2 };

// What a frame for one filter carries; multi-byte values in host order.
struct FlowValues {
    uint32_t SourceAddress;
    uint32_t DestinationAddress;
    uint16_t SourcePort;
    uint16_t DestinationPort;
    uint32_t Kind;
};

struct TrafsortFilters {
    using Record = VEK_TRAFSORT_CONFIGURATION;
    using Entry = VEK_TRAFSORT_FILTER;
    static constexpr uint32_t kType = VEK_FILTER_TYPE_TRAFSORT;
    static constexpr uint32_t kModeBit = kTrafsortFrames;
    static constexpr size_t kIndexSetting = 1;
    static Record& Stored(VEK_ADAPTER_STRUCTURE* adapter) { return adapter->TrafsortConfiguration; }
    static FlowValues ValuesOf(const Entry& entry) {
        FlowValues values = {};
        std::memcpy(&values.SourceAddress, entry.SourceAddress + VEK_TRAFSORT_ADDRESS_WORD_OFFSET, 4);
        std::memcpy(&values.DestinationAddress, entry.DestinationAddress + VEK_TRAFSORT_ADDRESS_WORD_OFFSET, 4);
        values.SourcePort = entry.SourcePort;
        values.DestinationPort = entry.DestinationPort;
        values.Kind = entry.ProtocolIndex & 0x3u;  // the flow type is the low two bits
        return values;
    }
};

struct TupleFilters {
    using Record = VEK_TUPLE_FILTER_CONFIGURATION;
    using Entry = VEK_TUPLE_FILTER;
    static constexpr uint32_t kType = VEK_FILTER_TYPE_TUPLE;
    static constexpr uint32_t kModeBit = kTupleFrames;
    static constexpr size_t kIndexSetting = 0;
    static Record& Stored(VEK_ADAPTER_STRUCTURE* adapter) { return adapter->TupleFilterConfiguration; }
    static FlowValues ValuesOf(const Entry& entry) {
        return {entry.FirstNumber, entry.SecondNumber, entry.FirstPort, entry.SecondPort, entry.ProtocolIndex};
    }
};

// Only the three kinds that have a transport header can be allowed.
bool Allowed(uint32_t kind, uint16_t mask) { return kind < kKinds && (mask >> kind & 1u) != 0; }

// Sample rows and random values move a disallowed kind on to the next one,
// once or twice; false when the mask allows none of them.
bool MoveToAllowedKind(FlowValues* values, uint16_t mask) {
    if (Allowed(values->Kind, mask)) return true;
    for (uint32_t moves = 1; moves < kKinds; ++moves) {
        uint32_t next = (values->Kind + moves) % kKinds;
        if (Allowed(next, mask)) {
            values->Kind = next;
            return true;
        }
    }
    return false;
}

uint32_t RandomWord() {
    return (static_cast<uint32_t>(std::rand()) << 16) ^ static_cast<uint32_t>(std::rand());
}

// The values of the frame for filter `index`; false when no frame is to be
// built. The template is consulted only when the entry's kind is not allowed.
template <typename Filters>
bool PickValues(const typename Filters::Record& configuration, uint32_t count, uint32_t index,
                const DAKT_PACKET_TEMPLATE* packet_template, FlowValues* values) {
    uint32_t source = 0;
    uint16_t mask = 0;
    std::memcpy(&source, configuration.Settings + kSourceSetting, sizeof(source));
    std::memcpy(&mask, configuration.Settings + kMaskSetting, sizeof(mask));
    switch (static_cast<Source>(source)) {
    case Source::Random:
        *values = {RandomWord(), RandomWord(), static_cast<uint16_t>(std::rand()), static_cast<uint16_t>(std::rand()),
                   index % kKinds};
        return MoveToAllowedKind(values, mask);
    case Source::SampleRow:
        *values = Filters::ValuesOf(configuration.DefaultFilters[index % VEK_DEFAULT_FILTER_COUNT]);
        return MoveToAllowedKind(values, mask);
    case Source::Table:
        // Without filters there is no entry for a frame to match.
        if (count == 0) return false;
        *values = Filters::ValuesOf(configuration.Entries[index]);
        if (Allowed(values->Kind, mask)) return true;
        if (_DaktGetHeaderRecordCount(packet_template) != 0) return false;
        for (uint32_t step = 1; step < count; ++step) {
            *values = Filters::ValuesOf(configuration.Entries[(index + step) % count]);
            if (Allowed(values->Kind, mask)) return true;
        }
        return false;
    }
    return false;  // a source the configuration does not define
}

// Transport (TCP, UDP, or SCTP with one DATA chunk), IPv4 and Ethernet II
// to the station itself, innermost first.
void AppendFlowRecords(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters, const FlowValues& values) {
    static const uint32_t kTransport[kKinds] = {DAKT_HEADER_TCP, DAKT_HEADER_UDP, DAKT_HEADER_SCTP};
    DAKT_HEADER_RECORD* transport = _DaktAddHeaderRecord(node, kTransport[values.Kind]);
    if (transport == nullptr) return;
    PutHost16(transport->Header, values.SourcePort);
    PutHost16(transport->Header + 2, values.DestinationPort);
    if (transport->HeaderType == DAKT_HEADER_SCTP) _DaktAddSctpChunk(node, parameters, 0x03, 0, nullptr, 0);
    DAKT_HEADER_RECORD* ipv4 = _DaktAddHeaderRecord(node, DAKT_HEADER_IPV4);
    if (ipv4 == nullptr) return;
    PutHost32(ipv4->Header + 12, values.SourceAddress);
    PutHost32(ipv4->Header + 16, values.DestinationAddress);
    DAKT_HEADER_RECORD* link = _DaktAddHeaderRecord(node, DAKT_HEADER_ETHERNET);
    if (link != nullptr) std::memcpy(link->Header, node->StationAddress, 6);
}

template <typename Filters>
VEK_STATUS BuildFilterTemplate(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters, uint32_t index) {
    if (node == nullptr || node->PacketTemplate == nullptr || parameters == nullptr) return VEK_SUCCESS;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    if (!VEK_HANDLE_VALID(handle) || (VekGetOffloadMode(handle) & Filters::kModeBit) == 0) return VEK_SUCCESS;
    typename Filters::Record& configuration = Filters::Stored(VekGetAdapterStructure(handle));
    if (configuration.Entries == nullptr) return VEK_SUCCESS;
    const uint32_t count = VekGetFilterCount(handle, Filters::kType);
    const uint32_t current = count != 0 ? index % count : 0;
    configuration.Settings[Filters::kIndexSetting] = static_cast<uint8_t>(current);
    FlowValues values = {};
    if (!PickValues<Filters>(configuration, count, current, node->PacketTemplate, &values)) return VEK_SUCCESS;
    parameters->PacketFormat = (parameters->PacketFormat & ~0x00FF0000u) | DAKT_PACKET_PATTERN_ONLY << 16;
    _DaktClearPacketTemplate(node);
    AppendFlowRecords(node, parameters, values);
    return VEK_SUCCESS;
}

}  // namespace

extern "C" {

VEK_STATUS _DaktBuildTrafsortFilterPacket(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters, uint32_t index) {
    return BuildFilterTemplate<TrafsortFilters>(node, parameters, index);
}

VEK_STATUS _DaktBuildTupleFilterPacket(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters, uint32_t index) {
    return BuildFilterTemplate<TupleFilters>(node, parameters, index);
}

}  // extern "C"
