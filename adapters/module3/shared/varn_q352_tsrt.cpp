// Trafsort, the receive flow-steering filter of the Q352 and the Q503
// family: the hardware hashes fields of each received packet and looks them
// up in an on-chip table that steers a match to a queue or drops it. In
// signature mode the driver programs a 15-bit bucket hash and a 15-bit
// signature per flow; in perfect mode the whole tuple under a global input
// mask, filed under a 13-bit bucket hash. A malformed filter or mask answers
// -4 with nothing programmed; a table that does not come back after its
// re-initialisation answers -23, a command that does not complete -38.
#include <initializer_list>

#include "varn_osdep.h"
#include "varn_tsrt.h"
#include "varn_type.h"

namespace {

// Programming an entry is a staged affair: the field and hash registers are loaded first, and the
// write to TSRT_COMMAND comes last because it acts on whatever they hold at that moment. In the
// mask registers a set bit means the field or bit is left out of the comparison, the reverse of
// the masks callers pass in.
constexpr uint32_t STATUS = 0x00008;
constexpr uint32_t TSRT_CTRL = 0x0EE00;
constexpr uint32_t TSRT_CLOUD_MAC_LOW = 0x0EE0C;
constexpr uint32_t TSRT_CLOUD_MAC_HIGH = 0x0EE10;
constexpr uint32_t TSRT_CLOUD_TENANT = 0x0EE14;
constexpr uint32_t TSRT_SOURCE_IP = 0x0EE18;
constexpr uint32_t TSRT_DESTINATION_IP = 0x0EE1C;
constexpr uint32_t TSRT_PORTS = 0x0EE20;
constexpr uint32_t TSRT_VLAN_FLEX = 0x0EE24;
constexpr uint32_t TSRT_HASH = 0x0EE28;
constexpr uint32_t TSRT_COMMAND = 0x0EE2C;
constexpr uint32_t TSRT_FREE = 0x0EE38;
constexpr uint32_t TSRT_DESTINATION_IP_MASK = 0x0EE3C;
constexpr uint32_t TSRT_SOURCE_IP_MASK = 0x0EE40;
constexpr uint32_t TSRT_TCP_MASK = 0x0EE44;
constexpr uint32_t TSRT_UDP_MASK = 0x0EE48;
constexpr uint32_t TSRT_LENGTH = 0x0EE4C;
constexpr uint32_t TSRT_STATISTICS = 0x0EE50;
constexpr uint32_t TSRT_BUCKET_KEY = 0x0EE68;
constexpr uint32_t TSRT_SIGNATURE_KEY = 0x0EE6C;
constexpr uint32_t TSRT_INPUT_MASK = 0x0EE70;
constexpr uint32_t TSRT_IP6_MASK = 0x0EE74;
constexpr uint32_t TSRT_SCTP_MASK = 0x0EE78;

constexpr uint32_t kInitDone = 1u << 3;
constexpr uint32_t kClearTable = 1u << 8;
// The low two bits of TSRT_COMMAND hold the pending operation and read back as zero once the
// hardware has finished it, which is what varn_tsrt_wait_cmd_done_q352 polls for.
constexpr uint32_t kCommandMask = 3u;
constexpr uint32_t kCommandRemove = 2u;
constexpr uint32_t kCommandQuery = 3u;
constexpr uint32_t kFilterValid = 1u << 2;
constexpr uint32_t kTunnelFilter = 0x800000u;
constexpr uint32_t kSignatureControl = 0x4A060000u;
// Bits 8 to 14, the field varn_set_tsrt_drop_queue_q352 rewrites, hold 0x7F here, so queue 127 is
// the drop queue until that call changes it. kCloudControl differs only in bit 22.
constexpr uint32_t kPerfectControl = 0x4A067F30u;
constexpr uint32_t kCloudControl = 0x4A467F30u;
constexpr uint32_t kCommandPolls = 10;
constexpr uint32_t kInitPolls = 10;

constexpr int32_t kErrConfig = -4;
constexpr int32_t kErrReinit = -23;
constexpr int32_t kErrCommand = -38;

uint32_t Swap32(uint32_t v) { return __builtin_bswap32(v); }
uint16_t Swap16(uint16_t v) { return static_cast<uint16_t>(v >> 8 | v << 8); }

// Reading a register back forces the posted write out to the device, so consecutive calls take
// effect in order and a delay that follows counts from a write that has arrived. The value read is
// of no interest.
void Write(varn_hw* hw, uint32_t offset, uint32_t value) {
    varn_write_reg(hw, offset, value);
    (void)varn_read_reg(hw, STATUS);
}

bool LaterMac(const varn_hw* hw) {
    return hw->mac.type == varn_mac_q503 || hw->mac.type == varn_mac_q503em_x || hw->mac.type == varn_mac_q503em_a;
}

// Mirrors the bit order, so bit 0 lands in bit 15: 0x0001 becomes 0x8000 and 0xFF00 becomes
// 0x00FF.
uint16_t Reverse16(uint16_t v) {
    uint16_t r = 0;
    for (int i = 0; i < 16; ++i) r = static_cast<uint16_t>(r | ((v >> i) & 1) << (15 - i));
    return r;
}

// Reads the control register until the table reports initialisation done.
bool PollInitDone(varn_hw* hw) {
    for (uint32_t i = 0; i < kInitPolls; ++i) {
        if ((varn_read_reg(hw, TSRT_CTRL) & kInitDone) != 0) return true;
        varn_msec_delay(1);
    }
    return false;
}

}  // namespace

extern "C" {

// Computes in software the hash the hardware derives from a packet, so each step has to match it
// bit for bit. Every set key bit n XORs in a 15-bit window of the input starting at bit n; key
// bits 0 to 15 select from lo, 16 to 31 from hi. The result carries the signature in bits 16 to 30
// and the bucket in bits 0 to 14, ready for TSRT_HASH.
uint32_t varn_tsrt_compute_signature_hash_q352(uint32_t input, uint32_t common_word) {
    const uint32_t B = VARN_TSRT_BUCKET_KEY;
    const uint32_t S = VARN_TSRT_SIGNATURE_KEY;
    // Key bits present in both keys contribute the same window to both hashes, so they are
    // gathered once in common and merged into bucket and signature at the end.
    const uint32_t C = B & S;
    const uint32_t flow = Swap32(input);
    uint32_t hi = Swap32(common_word);
    uint32_t lo = hi >> 16 | hi << 16;
    hi ^= flow ^ (flow >> 16);
    uint32_t bucket = 0;
    uint32_t signature = 0;
    uint32_t common = 0;
    auto iterate = [&](uint32_t n) {
        if ((C >> n) & 1) {
            common ^= lo >> n;
        } else if ((B >> n) & 1) {
            bucket ^= lo >> n;
        } else if ((S >> n) & 1) {
            // Shifting left by 16 - n puts the same window, bits n to n + 14, straight into the
            // upper half. It equals the bucket's right shift by n moved up 16 places, and bit 31
            // and the low half are masked off afterwards.
            signature ^= lo << (16 - n);
        }
        if ((C >> (n + 16)) & 1) {
            common ^= hi >> n;
        } else if ((B >> (n + 16)) & 1) {
            bucket ^= hi >> n;
        } else if ((S >> (n + 16)) & 1) {
            signature ^= hi << (16 - n);
        }
    };
    iterate(0);
    // The flow word joins lo only after round 0, while hi has it from the start. Moving this line
    // above iterate(0) would change the hash whenever bit 0 of a key is set.
    lo ^= flow ^ (flow << 16);
    for (uint32_t n = 1; n < 16; ++n) iterate(n);
    bucket = (bucket ^ common) & 0x7FFF;
    signature = (signature ^ (common << 16)) & 0x7FFF0000u;
    return signature ^ bucket;
}

// Leaves two results in the caller's input: its words ANDed with the mask, and the 13-bit bucket
// hash. Both matter later, since varn_tsrt_write_perfect_filter_q352 programs the masked values
// and the erase call needs the same bucket hash.
void varn_tsrt_compute_perfect_hash_q352(varn_tsrt_input* input, const varn_tsrt_input* mask) {
    const uint32_t B = VARN_TSRT_BUCKET_KEY;
    uint32_t folded = 0;
    for (uint32_t i = 0; i < 14; ++i) {
        input->dword_stream[i] &= mask->dword_stream[i];
        // Word 0 stays out of the fold because it plays the part of the flow word below; the other
        // thirteen words collapse by XOR into the one common word the hash rounds work on.
        if (i != 0) folded ^= input->dword_stream[i];
    }
    const uint32_t flow = Swap32(input->dword_stream[0]);
    uint32_t hi = Swap32(folded);
    uint32_t lo = hi >> 16 | hi << 16;
    hi ^= flow ^ (flow >> 16);
    uint32_t hash = 0;
    auto iterate = [&](uint32_t n) {
        if ((B >> n) & 1) hash ^= lo >> n;
        if ((B >> (n + 16)) & 1) hash ^= hi >> n;
    };
    iterate(0);
    lo ^= flow ^ (flow << 16);
    for (uint32_t n = 1; n < 16; ++n) iterate(n);
    input->formatted.bkt_hash = static_cast<uint16_t>(hash & 0x1FFF);
}

// The hardware wants each 16-bit port mask with its bits mirrored, destination in the upper half.
// A source mask of 0xFF00 in host order turns into 0x00FF; the caller then inverts the whole word,
// giving 0xFF00 in the low half, where set bits are ignored.
uint32_t varn_tsrt_port_mask_q352(const varn_tsrt_input* mask) {
    const uint16_t dst = Reverse16(Swap16(mask->formatted.dst_port));
    const uint16_t src = Reverse16(Swap16(mask->formatted.src_port));
    return static_cast<uint32_t>(dst) << 16 | src;
}

// Both hash keys must be in place before the control write starts initialisation. A timeout is
// only logged and not reported to the caller, so the init functions return 0 either way.
void varn_tsrt_enable_q352(varn_hw* hw, uint32_t control) {
    varn_write_reg(hw, TSRT_BUCKET_KEY, VARN_TSRT_BUCKET_KEY);
    varn_write_reg(hw, TSRT_SIGNATURE_KEY, VARN_TSRT_SIGNATURE_KEY);
    Write(hw, TSRT_CTRL, control);
    if (!PollInitDone(hw)) varn_hw_dbg("%s: Trafsort poll time exceeded!\n", __func__);
}

int32_t varn_init_tsrt_signature_q352(varn_hw* hw, uint32_t allocation) {
    VARN_DEBUG_FUNC();
    if (hw->mac.ops.setup_rxpba != nullptr) hw->mac.ops.setup_rxpba(hw, 0, 32u << allocation, 0);
    // These three bits exclude VLAN ID, VLAN priority and pool, as varn_tsrt_set_input_mask_q352
    // uses them. The signature filter hash leaves everything but the flow type out of its first
    // word to agree with this.
    Write(hw, TSRT_INPUT_MASK, 7);
    varn_tsrt_enable_q352(hw, allocation | kSignatureControl);
    return 0;
}

int32_t varn_init_tsrt_perfect_q352(varn_hw* hw, uint32_t allocation, bool cloud) {
    VARN_DEBUG_FUNC();
    if (hw->mac.ops.setup_rxpba != nullptr) hw->mac.ops.setup_rxpba(hw, 0, 32u << allocation, 0);
    varn_tsrt_enable_q352(hw, allocation | (cloud ? kCloudControl : kPerfectControl));
    return 0;
}

void varn_set_tsrt_drop_queue_q352(varn_hw* hw, uint8_t queue) {
    VARN_DEBUG_FUNC();
    uint32_t control = varn_read_reg(hw, TSRT_CTRL);
    // The clear bit is raised and then dropped in two flushed writes, so the device sees a
    // complete pulse before the control register is written again.
    Write(hw, TSRT_COMMAND, varn_read_reg(hw, TSRT_COMMAND) | kClearTable);
    Write(hw, TSRT_COMMAND, varn_read_reg(hw, TSRT_COMMAND) & ~kClearTable);
    // The done bit is removed so that the poll in varn_tsrt_enable_q352 waits for the new
    // initialisation, not the old one. Queue 5 replaces the field at bits 8 to 14 with 0x500. The
    // field is seven bits wide, so the queue must be at most 127 or it reaches bit 15, which has
    // its own use on the later MACs.
    control = (control & ~(0x7Fu << 8) & ~kInitDone) | static_cast<uint32_t>(queue) << 8;
    if (LaterMac(hw)) control |= 1u << 15;
    varn_tsrt_enable_q352(hw, control);
}

// Gives the hardware ten reads spaced 10 microseconds apart, about 100 microseconds in all. If
// command is not null it receives the last value read, even on a timeout, which lets the erase
// path inspect the result bits of its query.
int32_t varn_tsrt_wait_cmd_done_q352(varn_hw* hw, uint32_t* command) {
    for (uint32_t i = 0; i < kCommandPolls; ++i) {
        const uint32_t value = varn_read_reg(hw, TSRT_COMMAND);
        if (command != nullptr) *command = value;
        if ((value & kCommandMask) == 0) return 0;
        varn_usec_delay(10);
    }
    return kErrCommand;
}

int32_t varn_reinit_tsrt_tables_q352(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    const uint32_t control = varn_read_reg(hw, TSRT_CTRL) & ~kInitDone;
    uint32_t command = 0;
    // A command still in flight must finish before the table is wiped under it, so a timeout here
    // returns before any register has been changed.
    const int32_t waited = varn_tsrt_wait_cmd_done_q352(hw, &command);
    if (waited != 0) {
        varn_hw_dbg("%s: Trafsort previous command did not complete, aborting table re-initialization.\n",
                    __func__);
        return waited;
    }
    Write(hw, TSRT_FREE, 0);
    Write(hw, TSRT_COMMAND, varn_read_reg(hw, TSRT_COMMAND) | kClearTable);
    Write(hw, TSRT_COMMAND, varn_read_reg(hw, TSRT_COMMAND) & ~kClearTable);
    // Drops any hash still staged from an earlier filter, so nothing is left over to be picked up
    // once the table starts again.
    Write(hw, TSRT_HASH, 0);
    Write(hw, TSRT_CTRL, control);
    if (!PollInitDone(hw)) {
        varn_hw_dbg("%s: Trafsort Signature poll time exceeded!\n", __func__);
        return kErrReinit;
    }
    // The reads are made for their effect on the counters and the values are thrown away. The loop
    // covers four registers, 0x0EE50 to 0x0EE5C.
    for (uint32_t offset = TSRT_STATISTICS; offset < TSRT_STATISTICS + 16; offset += 4) {
        (void)varn_read_reg(hw, offset);
    }
    (void)varn_read_reg(hw, TSRT_LENGTH);
    return 0;
}

// Queues the filter and returns at once: unlike the perfect path it neither flushes nor waits for
// completion, and a bad flow type is only logged. The flow type sits in bits 8 to 15 of input,
// with 0x10 marking a tunnel.
void varn_tsrt_add_signature_filter_q352(varn_hw* hw, uint32_t input, uint32_t common, uint8_t queue) {
    VARN_DEBUG_FUNC();
    const uint32_t flow_type = (input >> 8) & 0xFF;
    switch (flow_type & 0xF) {
        case 1:
        case 2:
        case 3:
        case 5:
        case 6:
        case 7:
            break;
        default:
            varn_hw_dbg("%s:  Error on flow type input\n", __func__);
            return;
    }
    const uint32_t hash = varn_tsrt_compute_signature_hash_q352(input & 0xFF00, common);
    // Flow type 2 on queue 5 gives 0x8809 | 0x40 | 0x50000 = 0x58849. The queue has to stay below
    // 128, because bit 23 of the command is the tunnel flag.
    uint32_t command = 0x8809u | (flow_type & 0xF) << 5 | static_cast<uint32_t>(queue) << 16;
    if ((flow_type & 0x10) != 0) command |= kTunnelFilter;
    varn_write_reg(hw, TSRT_HASH, hash);
    varn_write_reg(hw, TSRT_COMMAND, command);
    varn_hw_dbg("%s: Tx Queue=%x hash=%x\n", __func__, queue, hash);
}

// Checks every mask field before the first register write, which is why the mask value is built up
// in a local variable. Apart from ports and addresses, fields can only be compared whole or not at
// all, so a partial mask is refused. The registers apply to the whole table, so filters that share
// it need the same mask.
int32_t varn_tsrt_set_input_mask_q352(varn_hw* hw, const varn_tsrt_input* mask, bool cloud) {
    VARN_DEBUG_FUNC();
    const auto& m = mask->formatted;
    if (m.bkt_hash != 0) varn_hw_dbg("%s:  bucket hash should always be 0 in mask\n", __func__);
    // Each set bit drops a field from the comparison. With pool, VLAN and flex masks all zero and
    // flow type mask 7, the value grows from 0x24 to 0x27 for the VLAN and to 0x37 for the flex
    // bytes.
    uint32_t input_mask = 1u << 2 | 1u << 5;
    switch (m.pool & 0x7F) {
        case 0:
            break;
        case 0x7F:
            input_mask &= ~(1u << 2);
            break;
        default:
            varn_hw_dbg("%s:  Error on vm pool mask\n", __func__);
            return kErrConfig;
    }
    switch (m.flow_type & 3) {
        case 3:
            break;
        case 0:
            input_mask |= 1u << 3;
            // With the L4 type ignored a port has no meaning, so a port mask alongside it is a
            // contradiction and is rejected.
            if (m.src_port != 0 || m.dst_port != 0) {
                varn_hw_dbg("%s:  Error on src/dst port mask\n", __func__);
                return kErrConfig;
            }
            break;
        default:
            varn_hw_dbg("%s:  Error on flow type mask\n", __func__);
            return kErrConfig;
    }
    // Bit 12 of the tag is removed before the comparison, so it never affects the outcome. What
    // remains is the priority in the top three bits and the ID in the low twelve, each of which is
    // matched in full or skipped.
    switch (Swap16(m.vlan) & 0xEFFF) {
        case 0x0000:
            input_mask |= 1u << 0 | 1u << 1;
            break;
        case 0x0FFF:
            input_mask |= 1u << 1;
            break;
        case 0xE000:
            input_mask |= 1u << 0;
            break;
        case 0xEFFF:
            break;
        default:
            varn_hw_dbg("%s:  Error on VLAN mask\n", __func__);
            return kErrConfig;
    }
    switch (m.flex_bytes) {
        case 0:
            input_mask |= 1u << 4;
            break;
        case 0xFFFF:
            break;
        default:
            varn_hw_dbg("%s:  Error on flexible byte mask\n", __func__);
            return kErrConfig;
    }
    if (cloud) {
        uint32_t cloud_mask = 0xFFFF07FFu;
        // Only the first byte is examined and it decides for the whole inner MAC: 0xFF clears bits
        // 4 to 9, one for each of the six bytes, so that they are compared.
        switch (m.inner_mac[0]) {
            case 0:
                break;
            case 0xFF:
                cloud_mask = 0xFFFF040Fu;
                break;
            default:
                varn_hw_dbg("%s:  Error on inner_mac byte mask\n", __func__);
                return kErrConfig;
        }
        // The tenant number can be skipped, matched on 24 bits or matched on all 32. Bits 12 to 15
        // stand for its four bytes, so the 24-bit form sets just bit 12 to leave one byte out.
        switch (m.tni_vni) {
            case 0:
                cloud_mask |= 0xFu << 12;
                break;
            case 0x00FFFFFFu:
                cloud_mask |= 1u << 12;
                break;
            case 0xFFFFFFFFu:
                break;
            default:
                varn_hw_dbg("%s:  Error on TNI/VNI byte mask\n", __func__);
                return kErrConfig;
        }
        switch (m.tunnel_type) {
            case 0:
                cloud_mask |= 1u << 11;
                break;
            case 0xFFFF:
                break;
            default:
                varn_hw_dbg("%s:  Error on tunnel type byte mask\n", __func__);
                return kErrConfig;
        }
        Write(hw, TSRT_IP6_MASK, cloud_mask | 0xFF000000u);
        // Cloud filters match on inner MAC, tenant and tunnel type, so ports and IPv4 addresses
        // are excluded completely by writing all ones.
        for (uint32_t offset : {TSRT_TCP_MASK, TSRT_UDP_MASK, TSRT_DESTINATION_IP_MASK, TSRT_SOURCE_IP_MASK}) {
            Write(hw, offset, 0xFFFFFFFFu);
        }
        if (LaterMac(hw)) Write(hw, TSRT_SCTP_MASK, 0xFFFFFFFFu);
        Write(hw, TSRT_INPUT_MASK, input_mask | 1u << 6);
        return 0;
    }
    Write(hw, TSRT_INPUT_MASK, input_mask);
    const uint32_t ports = ~varn_tsrt_port_mask_q352(mask);
    Write(hw, TSRT_TCP_MASK, ports);
    Write(hw, TSRT_UDP_MASK, ports);
    if (LaterMac(hw)) Write(hw, TSRT_SCTP_MASK, ports);
    Write(hw, TSRT_SOURCE_IP_MASK, ~m.src_ip[0]);
    Write(hw, TSRT_DESTINATION_IP_MASK, ~m.dst_ip[0]);
    const uint32_t source_low = static_cast<uint16_t>(m.src_ip[0]);
    Write(hw, TSRT_IP6_MASK, ~(m.dst_ip[0] << 16 | source_low));
    return 0;
}

// Expects an input that varn_tsrt_compute_perfect_hash_q352 has already masked and hashed. The
// soft index is stored with the bucket hash and is what a later erase uses to name this entry.
int32_t varn_tsrt_write_perfect_filter_q352(varn_hw* hw, const varn_tsrt_input* input, uint16_t soft_index,
                                            uint8_t queue, bool cloud) {
    VARN_DEBUG_FUNC();
    const auto& in = input->formatted;
    if (!cloud) {
        Write(hw, TSRT_SOURCE_IP, in.src_ip[0]);
        Write(hw, TSRT_DESTINATION_IP, in.dst_ip[0]);
        Write(hw, TSRT_PORTS, static_cast<uint32_t>(Swap16(in.dst_port)) << 16 | Swap16(in.src_port));
    }
    Write(hw, TSRT_VLAN_FLEX, static_cast<uint32_t>(Swap16(in.flex_bytes)) << 16 | Swap16(in.vlan));
    if (cloud) {
        Write(hw, TSRT_CLOUD_MAC_LOW, input->dword_stream[9]);
        // The low half of this word holds the last two bytes of the inner MAC, following the four
        // in word 9. Bit 31 of the same register carries the tunnel type as a simple flag, set for
        // any nonzero value.
        uint32_t high = static_cast<uint16_t>(input->dword_stream[10]);
        if (in.tunnel_type != 0) high |= 1u << 31;
        Write(hw, TSRT_CLOUD_MAC_HIGH, high);
        Write(hw, TSRT_CLOUD_TENANT, in.tni_vni);
    }
    Write(hw, TSRT_HASH, static_cast<uint32_t>(soft_index) << 16 | in.bkt_hash);
    // A filter aimed at the drop queue uses the same add command with bit 9 set as well.
    uint32_t command = queue == VARN_TSRT_DROP_QUEUE ? 0x8A09u : 0x8809u;
    if ((in.flow_type & 0x10) != 0) command |= kTunnelFilter;
    command |= static_cast<uint32_t>(queue) << 16 | static_cast<uint32_t>(in.flow_type) << 5 |
               static_cast<uint32_t>(in.pool) << 24;
    Write(hw, TSRT_COMMAND, command);
    const int32_t waited = varn_tsrt_wait_cmd_done_q352(hw, nullptr);
    if (waited != 0) varn_hw_dbg("%s: Trafsort command did not complete!\n", __func__);
    return waited;
}

// Runs the whole sequence of validation, global mask, hash and filter write, in that order because
// the hash depends on the final mask. Both input and mask are modified: the mask's flow type is
// overwritten whatever the caller put there, possibly even when the call then fails.
int32_t varn_tsrt_add_perfect_filter_q352(varn_hw* hw, varn_tsrt_input* input, varn_tsrt_input* mask,
                                          uint16_t soft_index, uint8_t queue, bool cloud) {
    VARN_DEBUG_FUNC();
    const uint8_t flow = input->formatted.flow_type;
    const bool ports = input->formatted.src_port != 0 || input->formatted.dst_port != 0;
    if (flow > 0x17) {
        varn_hw_dbg("%s:  Error on flow type input\n", __func__);
        return kErrConfig;
    }
    // The mask's flow type follows from the filter's. Types with 1, 2 or 3 in the low two bits get
    // 7, so the L4 type is compared; types with 0 there get 4, which makes the mask step ignore
    // L4. Ports are accepted only for the types ending in 1 or 2.
    switch (flow) {
        case 0x03:
        case 0x07:
        case 0x13:
        case 0x17:
            if (ports) {
                varn_hw_dbg("%s:  Error on src/dst port\n", __func__);
                return kErrConfig;
            }
            mask->formatted.flow_type = 7;
            break;
        case 0x01:
        case 0x02:
        case 0x05:
        case 0x06:
        case 0x11:
        case 0x12:
        case 0x15:
        case 0x16:
            mask->formatted.flow_type = 7;
            break;
        case 0x00:
        case 0x04:
        case 0x10:
        case 0x14:
            mask->formatted.flow_type = 4;
            if (ports) {
                varn_hw_dbg("%s:  Error on src/dst port\n", __func__);
                return kErrConfig;
            }
            break;
        default:
            varn_hw_dbg("%s:  Error on flow type input\n", __func__);
            return kErrConfig;
    }
    const int32_t masked = varn_tsrt_set_input_mask_q352(hw, mask, cloud);
    if (masked != 0) return masked;
    varn_tsrt_compute_perfect_hash_q352(input, mask);
    return varn_tsrt_write_perfect_filter_q352(hw, input, soft_index, queue, cloud);
}

// The input must still hold the bucket hash left by the add call, and the soft index must be the
// same, because together they identify the entry. Erasing a filter that is not in the table is not
// an error and returns 0.
int32_t varn_tsrt_erase_perfect_filter_q352(varn_hw* hw, const varn_tsrt_input* input, uint16_t soft_index) {
    VARN_DEBUG_FUNC();
    const uint32_t hash = static_cast<uint32_t>(soft_index) << 16 | input->formatted.bkt_hash;
    Write(hw, TSRT_HASH, hash);
    Write(hw, TSRT_COMMAND, kCommandQuery);
    uint32_t command = 0;
    const int32_t waited = varn_tsrt_wait_cmd_done_q352(hw, &command);
    if (waited != 0) {
        varn_hw_dbg("%s: Trafsort command did not complete!\n", __func__);
        return waited;
    }
    // The completed query reports in bit 2 whether the entry exists, and removal is issued only
    // then. The hash is staged again first, since the remove command needs it too; its completion
    // is not waited for, so the next reinit may find it still pending.
    if ((command & kFilterValid) != 0) {
        Write(hw, TSRT_HASH, hash);
        Write(hw, TSRT_COMMAND, kCommandRemove);
    }
    return 0;
}

}  // extern "C"
