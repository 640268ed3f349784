// UDP tunnel ports: the tunnel table read from the package's `TNL_` labels
// and its parser TCAM entries, a port written into an entry's key and sent
// as an update section, its removal, and the replay after a reset.
#include <cstring>

#include "merx_flex_pipe.h"
#include "merx_os.h"
#include "merx_pipe.h"
#include "merx_type.h"
#include "vek_os.h"

namespace {

// Manages the UDP ports that the device's parser recognises as tunnels. Initialisation collects
// tunnel labels from the package and pairs each with the parser TCAM entry of the same address.
// Setting a port sends a copy of a free entry with the port written into its key, and clearing
// sends the untouched entry back. The table in `hw->tnl` records which entries are in use, and it
// changes only after the device has accepted the update. Replay clears and sets each port again
// from that table.
struct TunnelPrefix {
    uint32_t kind;
    const char* prefix;
};

// The first prefix in table order that starts a label's name gives its
// kind: "TNL_VXLAN_GPE" labels are kind 0 and "TNL_GTPC_TEID" labels kind 1,
// so kinds 2, 3 and 5 never come from a label.
constexpr TunnelPrefix kTunnelPrefixes[] = {
    {0, "TNL_VXLAN"},     {1, "TNL_GTPC"},    {2, "TNL_GTPC_TEID"}, {3, "TNL_GTPC"},
    {4, "TNL_GTPU_TEID"}, {5, "TNL_VXLAN_GPE"}, {6, "TNL_GENEVE"},  {7, "TNL_NAT"},
    {8, "TNL_ROCE_V2"},   {9, "TNL_MPLSO_UDP"}, {10, "TNL_UDP2_END"}, {11, "TNL_UPD_END"},
};

constexpr uint16_t kTunnelPortOffset = 15;  // key bytes of the UDP port

bool TunnelKind(const char* name, uint32_t* kind) {
    for (const TunnelPrefix& row : kTunnelPrefixes) {
        // Comparing only the prefix's length lets a label carry any suffix. `kind` is not written
        // when nothing matches.
        if (std::strncmp(name, row.prefix, std::strlen(row.prefix)) != 0) continue;
        *kind = row.kind;
        return true;
    }
    return false;
}

// Keeps the loops inside the table even if the stored count is larger than its capacity.
uint32_t TunnelLimit(const merx_hw* hw) { return hw->tnl.count < MERX_TUNNEL_MAX ? hw->tnl.count : MERX_TUNNEL_MAX; }

}  // namespace

extern "C" {

// Parser TCAM sections: u16 count, 2 bytes, then 88-byte entries, at most
// 47 and no more than the section's size holds.
void* merx_parser_tcam_handler(uint32_t sect_type, void* section, uint16_t sect_size, uint32_t index,
                               uint32_t* offset) {
    (void)sect_type;
    if (section == nullptr || sect_size < 4) return nullptr;
    uint32_t count = merx_pkg_le16(section);
    if (count > MERX_PARSER_TCAM_PER_SECTION) count = MERX_PARSER_TCAM_PER_SECTION;
    // A section of 180 bytes holds (180 - 4) / 88 = 2 entries, whatever larger count its header
    // claims.
    const uint32_t fits = (sect_size - 4u) / MERX_PARSER_TCAM_ENTRY_BYTES;
    if (count > fits) count = fits;
    if (index >= count) return nullptr;
    uint8_t* entry = static_cast<uint8_t*>(section) + 4 + MERX_PARSER_TCAM_ENTRY_BYTES * index;
    // The entry's first two bytes are its address, the same value that labels are matched against.
    if (offset != nullptr) *offset = merx_pkg_le16(entry);
    return entry;
}

void merx_tunnel_table_init(merx_hw* hw, void* seg) {
    std::memset(&hw->tnl, 0, sizeof(hw->tnl));
    // Without a segment the table stays empty, so setting or clearing a port later fails instead
    // of using old entries.
    if (seg == nullptr) return;
    merx_pkg_enum state = {};
    uint16_t value = 0;
    // The first call names the segment and the label type; later calls pass null and continue from
    // `state`. Labels beyond the table's capacity are not taken.
    for (char* label = merx_pkg_next_label(seg, MERX_LABEL_TUNNELS, &state, &value);
         label != nullptr && hw->tnl.count < MERX_TUNNEL_MAX; label = merx_pkg_next_label(nullptr, 0, &state, &value)) {
        uint32_t kind = 0;
        if (!TunnelKind(label, &kind)) continue;
        merx_tunnel_entry& entry = hw->tnl.tbl[hw->tnl.count++];
        entry.type = kind;
        entry.boost_addr = value;
    }
    // The second pass links each label to its TCAM entry. An entry without a match keeps `valid`
    // at 0, and setting and clearing pass over it.
    for (uint32_t i = 0; i < hw->tnl.count; ++i) {
        merx_tunnel_entry& entry = hw->tnl.tbl[i];
        merx_pkg_enum walk = {};
        for (auto* tcam = static_cast<uint8_t*>(
                 merx_pkg_next_entry(seg, &walk, MERX_SID_PARSER_TCAM, nullptr, merx_parser_tcam_handler));
             tcam != nullptr;
             tcam = static_cast<uint8_t*>(merx_pkg_next_entry(nullptr, &walk, 0, nullptr, nullptr))) {
            if (merx_pkg_le16(tcam) != entry.boost_addr) continue;
            // This points into the package segment rather than to a copy, so the segment must stay
            // in memory as long as the table is used.
            entry.boost_entry = tcam;
            entry.valid = 1;
            break;
        }
    }
}

bool merx_tunnel_port_in_use(merx_hw* hw, uint16_t port, uint16_t* index) {
    for (uint32_t i = 0; i < TunnelLimit(hw); ++i) {
        if (!hw->tnl.tbl[i].in_use || hw->tnl.tbl[i].port != port) continue;
        if (index != nullptr) *index = static_cast<uint16_t>(i);
        return true;
    }
    return false;
}

// The package's entry stays as it is: the port goes into a copy.
int32_t merx_tunnel_port_set(merx_hw* hw, uint32_t kind, uint16_t port) {
    // A port can be in use only once, even if the second request is for another kind of tunnel.
    if (merx_tunnel_port_in_use(hw, port, nullptr)) return MERX_ERR_ALREADY_EXISTS;
    if (hw->tnl.count == 0) return MERX_ERR_OUT_OF_RANGE;
    merx_tunnel_entry* entry = nullptr;
    for (uint32_t i = 0; i < TunnelLimit(hw) && entry == nullptr; ++i) {
        merx_tunnel_entry& candidate = hw->tnl.tbl[i];
        // The first free entry of the requested kind is taken; if all of them are in use, the
        // result is MERX_ERR_OUT_OF_RANGE.
        if (candidate.valid && !candidate.in_use && candidate.type == kind) entry = &candidate;
    }
    if (entry == nullptr) return MERX_ERR_OUT_OF_RANGE;
    void* section = nullptr;
    merx_build_buf* bld = merx_build_buf_one_section(hw, MERX_SID_PARSER_TCAM,
                                                     4 + MERX_PARSER_TCAM_ENTRY_BYTES, &section);
    if (bld == nullptr) return MERX_ERR_NO_MEMORY;
    auto* data = static_cast<uint8_t*>(section);
    // The section's count is stored low byte first, here a single entry.
    data[0] = 1;
    data[1] = 0;
    uint8_t* copy = data + 4;
    std::memcpy(copy, entry->boost_entry, MERX_PARSER_TCAM_ENTRY_BYTES);
    // Low byte first: port 0x12B5 becomes the bytes 0xB5, 0x12.
    const uint8_t value[2] = {static_cast<uint8_t>(port), static_cast<uint8_t>(port >> 8)};
    // The key starts after the entry's first 4 bytes. An encoding error skips the send, so the
    // device and the table both stay as they were.
    int32_t status = merx_tcam_key_encode(copy + 4, MERX_PARSER_TCAM_KEY_BYTES, value, nullptr, nullptr, nullptr,
                                          kTunnelPortOffset, 2);
    if (status == MERX_SUCCESS) status = merx_send_update_bufs(hw, merx_build_buf_data(bld), 1);
    if (status == MERX_SUCCESS) {
        entry->in_use = 1;
        entry->port = port;
    }
    merx_build_buf_free(hw, bld);
    return status;
}

// The entries go back to the device as the package holds them.
int32_t merx_tunnel_port_clear(merx_hw* hw, uint16_t port, bool all) {
    if (hw->tnl.count == 0) return MERX_ERR_INVALID_PARAM;
    uint32_t count = 0;
    // Counting comes first because the section is allocated at its exact size: 3 entries need 4 +
    // 3 x 88 = 268 bytes.
    for (uint32_t i = 0; i < TunnelLimit(hw); ++i) {
        const merx_tunnel_entry& entry = hw->tnl.tbl[i];
        if (entry.valid && entry.in_use && (all || entry.port == port)) ++count;
    }
    if (count == 0) return MERX_ERR_INVALID_PARAM;
    void* section = nullptr;
    merx_build_buf* bld = merx_build_buf_one_section(
        hw, MERX_SID_PARSER_TCAM, static_cast<uint16_t>(4 + MERX_PARSER_TCAM_ENTRY_BYTES * count), &section);
    if (bld == nullptr) return MERX_ERR_NO_MEMORY;
    auto* data = static_cast<uint8_t*>(section);
    data[0] = static_cast<uint8_t>(count);
    data[1] = 0;
    uint8_t* at = data + 4;
    for (uint32_t i = 0; i < TunnelLimit(hw); ++i) {
        merx_tunnel_entry& entry = hw->tnl.tbl[i];
        // This must select exactly the entries counted above, or the copies would not fit the
        // section.
        if (!entry.valid || !entry.in_use || !(all || entry.port == port)) continue;
        std::memcpy(at, entry.boost_entry, MERX_PARSER_TCAM_ENTRY_BYTES);
        at += MERX_PARSER_TCAM_ENTRY_BYTES;
        // Marks what went into this update, so that the table can be corrected once the result is
        // known.
        entry.marked = 1;
    }
    const int32_t status = merx_send_update_bufs(hw, merx_build_buf_data(bld), 1);
    for (uint32_t i = 0; i < TunnelLimit(hw); ++i) {
        merx_tunnel_entry& entry = hw->tnl.tbl[i];
        if (!entry.marked) continue;
        // After a failed send the entries stay in use with their ports, so the clear can be tried
        // again. The mark is removed either way.
        if (status == MERX_SUCCESS) {
            entry.port = 0;
            entry.in_use = 0;
        }
        entry.marked = 0;
    }
    merx_build_buf_free(hw, bld);
    return status;
}

int32_t merx_replay_tunnels(merx_hw* hw) {
    merx_debug_print(hw, MERX_DBG_TRACE, "merx_replay_tunnels");
    if (hw->tnl.count == 0 || !hw->tnl.tbl[0].in_use) return MERX_SUCCESS;
    for (uint32_t i = 0; i < TunnelLimit(hw) && hw->tnl.tbl[i].in_use; ++i) {
        // Kind and port are copied out first, because clearing sets the entry's port to 0.
        const uint32_t kind = hw->tnl.tbl[i].type;
        const uint16_t port = hw->tnl.tbl[i].port;
        // The clear has to come before the set, which would otherwise refuse the port as already
        // in use.
        int32_t status = merx_tunnel_port_clear(hw, port, false);
        if (status != MERX_SUCCESS) {
            merx_debug_print(hw, MERX_DBG_PKG, "ERR: 0x%x - destroy tunnel port 0x%x\n", static_cast<unsigned>(status),
                             static_cast<unsigned>(port));
            // The first failure ends the replay, and the entries after it are not sent again.
            return status;
        }
        status = merx_tunnel_port_set(hw, kind, port);
        if (status != MERX_SUCCESS) {
            merx_debug_print(hw, MERX_DBG_PKG, "ERR: 0x%x - create tunnel port 0x%x\n", static_cast<unsigned>(status),
                             static_cast<unsigned>(port));
            return status;
        }
    }
    return MERX_SUCCESS;
}

}  // extern "C"
