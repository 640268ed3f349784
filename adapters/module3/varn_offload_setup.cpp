// The offload set-ups a 10-gigabit adapter gets when it opens for the
// hardware (the defaults of each offload it supports), and the Trafsort
// filters programmed from the adapter's filter list.
#include <cstring>
#include <initializer_list>

#include "shared/varn_status.h"
#include "shared/varn_tsrt.h"
#include "shared/varn_type.h"
#include "varn_offload.h"
#include "varn_txrx.h"
#include "vek_private.h"

namespace {

constexpr uint32_t kModeTuple = 0x4000000;

constexpr uint32_t kTunnelList = 0x400000;
constexpr uint32_t kAllocation = 3;

// The fields of a filter record the set-up reads, by their place in the
// library's 64-byte record.
struct TrafsortRecord {
    uint32_t first_address;   // host order
    uint32_t second_address;  // host order
    uint16_t first_port;
    uint16_t second_port;
    uint16_t flexible;
    uint8_t flow_code;
    uint8_t tunnel_byte;
    uint16_t tunnel_half;
    uint32_t tunnel_word;
    uint8_t queue;
    uint8_t action;  // 0 add, 1 remove by hash
    uint32_t list_mode;
};

template <typename T>
T At(const VEK_TRAFSORT_FILTER& filter, size_t offset) {
    T value;
    std::memcpy(&value, reinterpret_cast<const uint8_t*>(&filter) + offset, sizeof(value));
    return value;
}

TrafsortRecord ReadRecord(const VEK_TRAFSORT_FILTER& f) {
    TrafsortRecord r = {};
    r.first_address = At<uint32_t>(f, offsetof(VEK_TRAFSORT_FILTER, SourceAddress) + VEK_TRAFSORT_ADDRESS_WORD_OFFSET);
    r.second_address =
        At<uint32_t>(f, offsetof(VEK_TRAFSORT_FILTER, DestinationAddress) + VEK_TRAFSORT_ADDRESS_WORD_OFFSET);
    r.first_port = f.SourcePort;
    r.second_port = f.DestinationPort;
    r.flexible = f.NetworkType;
    r.flow_code = f.ProtocolIndex;
    r.tunnel_byte = f.Further[0];
    r.tunnel_half = At<uint16_t>(f, offsetof(VEK_TRAFSORT_FILTER, Further) + 2);
    r.tunnel_word = At<uint32_t>(f, offsetof(VEK_TRAFSORT_FILTER, Further) + 4);
    r.queue = f.Further[8];
    r.action = f.Further[9];
    r.list_mode = At<uint32_t>(f, offsetof(VEK_TRAFSORT_FILTER, Further) + 12);
    return r;
}

uint8_t FlowType(uint8_t code) {
    switch (code) {
        case 0:
            return 2;
        case 1:
            return 1;
        case 2:
            return 3;
        case 10:
            return 18;
        case 11:
            return 17;
        case 12:
            return 19;
        case 13:
            return 16;
        default:
            return 0;
    }
}

uint16_t Swap16(uint16_t v) { return static_cast<uint16_t>(v >> 8 | v << 8); }

// The record code whose flow type leaves the ports out.
constexpr uint8_t kCodeWithoutPorts = 13;

// The filter input of a record and the mask that goes with it: an address,
// the flexible word or a tunnel field the record leaves 0 matches anything;
// the ports are compared as given (port 0 is port 0), except under the code
// whose flow type has no ports, where they are masked out of input and mask.
void BuildInput(const TrafsortRecord& r, bool tunnel, varn_tsrt_input* input, varn_tsrt_input* mask) {
    auto& in = input->formatted;
    auto& m = mask->formatted;
    in.src_ip[0] = __builtin_bswap32(r.first_address);
    in.dst_ip[0] = __builtin_bswap32(r.second_address);
    if (r.first_address == 0) m.src_ip[0] = 0;
    if (r.second_address == 0) m.dst_ip[0] = 0;
    in.src_port = Swap16(r.first_port);
    in.dst_port = Swap16(r.second_port);
    if (r.flow_code == kCodeWithoutPorts) {
        in.src_port = 0;
        in.dst_port = 0;
        m.src_port = 0;
        m.dst_port = 0;
    }
    in.flow_type = FlowType(r.flow_code);
    in.vlan = 0;
    in.flex_bytes = Swap16(r.flexible);
    if (r.flexible == 0) m.flex_bytes = 0;
    if (tunnel) {
        in.inner_mac[0] = r.tunnel_byte;
        in.tunnel_type = r.tunnel_half;
        in.tni_vni = r.tunnel_word;
        if (r.tunnel_byte == 0) m.inner_mac[0] = 0;
        if (r.tunnel_half == 0) m.tunnel_type = 0;
        if (r.tunnel_word == 0) m.tni_vni = 0;
    }
}

uint32_t FoldedWords(const varn_tsrt_input& input) {
    uint32_t folded = 0;
    for (uint32_t i = 1; i < 14; ++i) folded ^= input.dword_stream[i];
    return folded;
}

}  // namespace

extern "C" {

// A removal by hash: the hash of the filter's input goes to the hash
// register with the remove command.
VEK_STATUS _VekVarnProgramTrafsortHash(VEK_ADAPTER_HANDLE handle, varn_tsrt_input* input, const varn_tsrt_input* mask,
                                       uint32_t index, BOOLEAN perfect) {
    uint32_t hash = 0;
    if (perfect) {
        varn_tsrt_compute_perfect_hash_q352(input, mask);
        hash = index << 16 | input->formatted.bkt_hash;
    } else {
        hash = varn_tsrt_compute_signature_hash_q352(input->dword_stream[0], FoldedWords(*input));
    }
    VarnWrite(handle, 0x0EE28, hash);
    VarnWrite(handle, 0x0EE2C, 2);
    return VEK_SUCCESS;
}

VEK_STATUS _VekVarnSetupTrafsortFilters(VEK_ADAPTER_HANDLE handle, uint8_t on) {
    VekMaskedDebugPrint(VARN_DEBUG_TRACE, "In function _VekVarnSetupTrafsortFilters\n");
    varn_hw* hw = VarnHw(handle);
    const uint32_t count = VekGetFilterCount(handle, VEK_FILTER_TYPE_TRAFSORT);
    if (hw == nullptr || on > 1) return VEK_INITIALIZATION_FAILED;
    if (on == 0) {
        (void)varn_reinit_tsrt_tables_q352(hw);
        return VEK_SUCCESS;
    }
    const VEK_TRAFSORT_CONFIGURATION& configuration = handle->TrafsortConfiguration;
    if (configuration.Entries == nullptr) return VEK_INITIALIZATION_FAILED;
    // Every address, port and the flexible word compared; the leading word
    // (pool, flow type, VLAN) and the bucket hash not.
    varn_tsrt_input base_mask = {};
    for (uint32_t i = 1; i < 13; ++i) base_mask.dword_stream[i] = 0xFFFFFFFFu;
    base_mask.formatted.flex_bytes = 0xFFFF;
    if (configuration.Settings[VEK_TRAFSORT_REINITIALISE] != 0) (void)varn_reinit_tsrt_tables_q352(hw);
    const bool tunnel = count > 0 && (ReadRecord(configuration.Entries[0]).list_mode & kTunnelList) != 0;
    const bool perfect = configuration.Settings[VEK_TRAFSORT_PERFECT] == 1;
    if (perfect) {
        (void)varn_init_tsrt_perfect_q352(hw, kAllocation, tunnel);
    } else {
        (void)varn_init_tsrt_signature_q352(hw, kAllocation);
    }
    for (uint32_t i = 0; i < count; ++i) {
        const TrafsortRecord record = ReadRecord(configuration.Entries[i]);
        varn_tsrt_input input = {};
        varn_tsrt_input mask = base_mask;
        BuildInput(record, tunnel, &input, &mask);
        if (record.action == 0) {
            if (perfect) {
                (void)varn_tsrt_add_perfect_filter_q352(hw, &input, &mask, static_cast<uint16_t>(i), record.queue,
                                                        tunnel);
            } else {
                varn_tsrt_add_signature_filter_q352(hw, input.dword_stream[0], FoldedWords(input), record.queue);
            }
        } else if (record.action == 1) {
            (void)_VekVarnProgramTrafsortHash(handle, &input, &mask, i, perfect ? TRUE : FALSE);
        }
    }
    return VEK_SUCCESS;
}

VEK_STATUS _VekVarnApplyInitialOffloadModes(VEK_ADAPTER_HANDLE handle) {
    if (VekIsOffloadModeSupported(handle, VARN_OFFLOAD_TSO)) (void)VekSetDefaultTsoMss(handle);
    if (VekIsOffloadModeSupported(handle, VARN_OFFLOAD_WIRELOCK)) (void)_VekVarnSetDefaultWirelockConfiguration(handle);
    if (VekIsOffloadModeSupported(handle, VARN_OFFLOAD_IPSEC)) (void)VekSetDefaultIpSecConfiguration(handle);
    if (VekIsOffloadModeSupported(handle, kModeTuple)) (void)_VekVarnSetDefaultTupleFilters(handle);
    if (VekIsOffloadModeSupported(handle, VARN_OFFLOAD_TIMESYNC)) (void)_VekVarnSetDefaultTimesyncSettings(handle);
    return VEK_SUCCESS;
}

}  // extern "C"
