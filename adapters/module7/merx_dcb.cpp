// DCB of a 100-gigabit port. The remote MIB comes from the link partner, so
// its parse trusts nothing: every TLV must lie inside the MIB the firmware
// returned, each IEEE body must have its exact length, each CEE sub-TLV
// must lie inside its TLV, and an entry that does not fit is skipped; the
// record keeps only well-formed entries.
#include <cstring>

#include "merx_controlq.h"
#include "merx_dcb.h"
#include "merx_os.h"
#include "merx_sched.h"
#include "merx_type.h"

namespace {

// Moves DCB settings between the host's records and the adapter's firmware. Thin wrappers each
// build an admin queue descriptor, send it and read any answer back from the same descriptor;
// above them, a parser turns LLDP MIBs into merx_dcbx_cfg records and a writer turns a record back
// into TLVs. merx_init_dcb is the entry that ties these together: it reads the DCBX state, loads
// the local and remote records into the port, then asks for MIB change events. The port's
// is_sw_lldp records whether the firmware's agent is relied on. The last part matches the port's
// scheduler tree to the traffic classes the firmware reports, under the port's sched_lock.
constexpr uint32_t kDcbMibHeader = 14;  // the Ethernet header before the TLVs
constexpr uint8_t kDcbTlvOrg = 127;
constexpr uint8_t kDcbTlvEnd = 0;
constexpr uint32_t kDcbOuiIeee = 0x0080C2;
constexpr uint32_t kDcbOuiCee = 0x001B21;
constexpr uint8_t kDcbSubEtsCfg = 9;
constexpr uint8_t kDcbSubEtsRec = 10;
constexpr uint8_t kDcbSubPfc = 11;
constexpr uint8_t kDcbSubApp = 12;
constexpr uint8_t kDcbSubCee = 2;
// TLV lengths leave out the 2-byte header but count the OUI and subtype, 4 bytes. So 25 means a
// 21-byte ETS body: one flag byte, 4 of priorities, 8 of bandwidths and 8 of TSA values.
constexpr uint16_t kDcbEtsLen = 25;
constexpr uint16_t kDcbPfcLen = 6;
// The three OUI bytes, the subtype and one reserved byte; each application entry then adds 3.
constexpr uint16_t kDcbAppBaseLen = 5;
constexpr uint32_t kDcbCeeFeatures = 18;  // header, OUI, subtype, control sub-TLV
constexpr uint32_t kDcbCeeMaxFeatures = 3;
constexpr uint8_t kDcbCeePg = 2;
constexpr uint8_t kDcbCeePfc = 3;
constexpr uint8_t kDcbCeeApp = 4;
constexpr uint32_t kDcbCeeSubHead = 6;  // header, versions, flags, subtype
constexpr uint8_t kDcbCeeWilling = 0x40;
constexpr uint8_t kDcbTsaStrict = 0;
constexpr uint8_t kDcbTsaEts = 2;
constexpr uint16_t kDcbProtFcoe = 0x8906;
constexpr uint16_t kDcbProtIscsi = 3260;
constexpr uint16_t kDcbProtFip = 0x8914;
constexpr uint8_t kDcbPrioNone = 15;  // a CEE priority-table entry: no group
constexpr uint64_t kDcbCategory = MERX_DBG_SW;

// Offsets in these helpers count from the start of the descriptor, and the commands here place
// their arguments from byte 16 on.
void DcbSetByte(merx_aq_desc* desc, unsigned at, uint8_t value) { reinterpret_cast<uint8_t*>(desc)[at] = value; }
uint8_t DcbByte(const merx_aq_desc& desc, unsigned at) { return reinterpret_cast<const uint8_t*>(&desc)[at]; }
void DcbSetWord(merx_aq_desc* desc, unsigned at, uint16_t value) {
    // The copy avoids an unaligned or wrongly typed access; the word stays in host byte order,
    // unlike the big-endian words inside TLVs.
    std::memcpy(reinterpret_cast<uint8_t*>(desc) + at, &value, sizeof(value));
}
uint16_t DcbWord(const merx_aq_desc& desc, unsigned at) {
    uint16_t value = 0;
    std::memcpy(&value, reinterpret_cast<const uint8_t*>(&desc) + at, sizeof(value));
    return value;
}
uint16_t DcbBig16(const uint8_t* at) { return static_cast<uint16_t>(at[0] << 8 | at[1]); }
void DcbPutBig16(uint8_t* at, uint16_t value) {
    at[0] = static_cast<uint8_t>(value >> 8);
    at[1] = static_cast<uint8_t>(value);
}
// Holds the firmware's code for the latest admin command only, so read it before another command
// is sent. The int32_t status tells that a command failed; this tells why, for example that no
// such entry exists.
uint32_t DcbLastError(merx_hw* hw) { return hw->cq[MERX_CQ_ADMIN].sq_last_status; }

// The three tables of an ETS TLV's body from its byte 1 on.
void DcbParseEtsTables(const uint8_t* body, merx_dcb_ets_cfg* ets) {
    // Two priorities share a byte, the even one in the high nibble: a first byte of 0x10 puts
    // priority 0 in TC 1 and priority 1 in TC 0.
    for (uint32_t i = 0; i < 4; ++i) {
        ets->prio_table[2 * i] = (body[1 + i] >> 4) & 0x7;
        ets->prio_table[2 * i + 1] = body[1 + i] & 0x7;
    }
    std::memcpy(ets->tcbwtable, body + 5, 8);
    std::memcpy(ets->tsatable, body + 13, 8);
}

// An IEEE TLV's body (after OUI and subtype), `len` its TLV length.
void DcbParseIeee(uint8_t subtype, const uint8_t* body, uint16_t len, merx_dcbx_cfg* cfg) {
    // The exact length checks are what make the fixed body offsets readable, since the caller has
    // only proved that `len` bytes exist. A TLV of the wrong length or an unknown subtype leaves
    // the record as it was.
    switch (subtype) {
    case kDcbSubEtsCfg:
        if (len != kDcbEtsLen) break;
        cfg->etscfg.willing = (body[0] >> 7) & 1;
        cfg->etscfg.cbs = (body[0] >> 6) & 1;
        cfg->etscfg.maxtcs = body[0] & 0x7;
        DcbParseEtsTables(body, &cfg->etscfg);
        break;
    case kDcbSubEtsRec:
        if (len != kDcbEtsLen) break;
        DcbParseEtsTables(body, &cfg->etsrec);
        break;
    case kDcbSubPfc:
        if (len != kDcbPfcLen) break;
        cfg->pfc.willing = (body[0] >> 7) & 1;
        cfg->pfc.mbc = (body[0] >> 6) & 1;
        cfg->pfc.pfccap = body[0] & 0xF;
        cfg->pfc.pfcena = body[1];
        break;
    case kDcbSubApp: {
        // An entry is taken only whole inside its TLV (3 bytes from value
        // byte 5 + 3n).
        uint32_t n = 0;
        // With len 11, n = 0 needs 8 bytes and n = 1 needs 11, so both are taken; n = 2 would need
        // 14 and ends the loop. Entries beyond MERX_DCBX_MAX_APPS are dropped.
        for (; n < MERX_DCBX_MAX_APPS && 3 * n + 8 <= len; ++n) {
            const uint8_t* entry = body + 1 + 3 * n;
            cfg->app[n].priority = (entry[0] >> 5) & 0x7;
            cfg->app[n].selector = entry[0] & 0x7;
            cfg->app[n].prot_id = DcbBig16(entry + 1);
        }
        cfg->numapps = n;
        break;
    }
    default: break;
    }
}

// The CEE TLV starting at `tlv` with TLV length `len` (bytes after its header).
void DcbParseCee(const uint8_t* tlv, uint16_t len, merx_dcbx_cfg* cfg) {
    // Offsets here are taken from the TLV's own header, which `len` does not count, hence the
    // extra 2.
    const uint32_t end = 2u + len;
    uint32_t at = kDcbCeeFeatures;
    // The second condition makes sure the 2-byte sub-TLV header can be read before its length is
    // used.
    for (uint32_t feature = 0; feature < kDcbCeeMaxFeatures && at + 2 <= end; ++feature) {
        const uint16_t header = DcbBig16(tlv + at);
        const uint8_t type = static_cast<uint8_t>(header >> 9);
        const uint32_t sub_len = header & 0x1FF;
        // A sub-TLV must lie inside its TLV, with room for its fixed head.
        if (at + 2 + sub_len > end || sub_len + 2 < kDcbCeeSubHead) {
            merx_debug_print(nullptr, kDcbCategory, "CEE sub-TLV type %d runs past its TLV\n", type);
            return;
        }
        const uint8_t flags = tlv[at + 4];
        const uint8_t* data = tlv + at + kDcbCeeSubHead;
        // Cannot wrap, because the check above demands sub_len of at least 4. A sub_len of 17
        // leaves 13 data bytes, exactly what a priority group needs: 4 of priorities, 8 of
        // bandwidths and the TC count.
        const uint32_t data_len = sub_len + 2 - kDcbCeeSubHead;
        switch (type) {
        case kDcbCeePg:
            if (data_len < 13) break;
            if (flags & kDcbCeeWilling) cfg->etscfg.willing = 1;
            cfg->etscfg.cbs = 0;
            for (uint32_t i = 0; i < 4; ++i) {
                // All four bits are kept, unlike in the IEEE tables, because a CEE entry may hold
                // 15 for no group.
                cfg->etscfg.prio_table[2 * i] = (data[i] >> 4) & 0xF;
                cfg->etscfg.prio_table[2 * i + 1] = data[i] & 0xF;
            }
            std::memcpy(cfg->etscfg.tcbwtable, data + 4, 8);
            cfg->etscfg.maxtcs = data[12];
            break;
        case kDcbCeePfc:
            if (data_len < 2) break;
            if (flags & kDcbCeeWilling) cfg->pfc.willing = 1;
            cfg->pfc.pfcena = data[0];
            cfg->pfc.pfccap = data[1];
            break;
        case kDcbCeeApp: {
            // Each entry takes 6 bytes: protocol (2), a byte whose low two bits are the selector,
            // two bytes not read here, and the priority bitmap. A trailing partial entry is lost
            // in the division.
            uint32_t count = data_len / 6;
            if (count > MERX_DCBX_MAX_APPS) count = MERX_DCBX_MAX_APPS;
            if (count == 0) break;
            for (uint32_t i = 0; i < count; ++i) {
                const uint8_t* entry = data + 6 * i;
                // The lowest priority of the bitmap; 8 when it names none.
                const uint8_t bitmap = entry[5];
                uint8_t priority = 0;
                while (priority < 8 && (bitmap & (1u << priority)) == 0) ++priority;
                const uint8_t selector = entry[2] & 0x3;
                cfg->app[i].priority = priority;
                // CEE numbers its selectors from 0 (Ethertype) and 1 (port), while the record uses
                // the IEEE values 1 and 2. Values 2 and 3 pass through unchanged.
                cfg->app[i].selector = selector == 0 ? 1 : selector == 1 ? 2 : selector;
                cfg->app[i].prot_id = DcbBig16(entry);
            }
            cfg->numapps = count;
            break;
        }
        // An unknown type ends the whole CEE TLV, so sub-TLVs after it are not read. A known type
        // that is too short is only skipped, and the walk goes on.
        default: return;
        }
        at += 2 + sub_len;
    }
}

// Writes one organisational TLV header; the body follows.
uint8_t* DcbOrgTlv(uint8_t* at, uint16_t len, uint8_t subtype) {
    // The type fills the top 7 bits and the length the low 9: type 127 with length 25 gives
    // 0xFE19, sent as FE then 19. The length must already include the OUI and subtype written
    // here.
    DcbPutBig16(at, static_cast<uint16_t>(kDcbTlvOrg << 9 | len));
    at[2] = static_cast<uint8_t>(kDcbOuiIeee >> 16);
    at[3] = static_cast<uint8_t>(kDcbOuiIeee >> 8);
    at[4] = static_cast<uint8_t>(kDcbOuiIeee);
    at[5] = subtype;
    return at + 6;
}

// The inverse of DcbParseEtsTables. Body byte 0 is left alone, so the caller sets it or relies on
// a zeroed buffer.
void DcbPutEtsTables(uint8_t* body, const merx_dcb_ets_cfg& ets) {
    for (uint32_t i = 0; i < 4; ++i) {
        body[1 + i] = static_cast<uint8_t>((ets.prio_table[2 * i] & 0xF) << 4 | (ets.prio_table[2 * i + 1] & 0xF));
    }
    std::memcpy(body + 5, ets.tcbwtable, 8);
    std::memcpy(body + 13, ets.tsatable, 8);
}

// For commands without a data buffer whose only argument is byte 16. The descriptor is copied to
// `out` even when the command fails, so callers check the status before they read an answer from
// it.
int32_t DcbSimple(merx_hw* hw, uint16_t opcode, uint8_t byte16, merx_sq_cd* cd, merx_aq_desc* out = nullptr) {
    merx_aq_desc desc;
    merx_fill_dflt_direct_cmd_desc(&desc, opcode);
    DcbSetByte(&desc, 16, byte16);
    const int32_t status = merx_aq_send_cmd(hw, &desc, nullptr, 0, cd);
    if (out != nullptr) *out = desc;
    return status;
}

}  // namespace

extern "C" {

// ---- Commands -----------------------------------------------------------------------------

int32_t merx_aq_get_lldp_mib(merx_hw* hw, uint8_t bridge_type, uint8_t mib_type, void* buffer, uint16_t buffer_size,
                             uint16_t* local_len, uint16_t* remote_len, merx_sq_cd* cd) {
    if (buffer == nullptr || buffer_size == 0) return MERX_ERR_INVALID_PARAM;
    merx_aq_desc desc;
    merx_fill_dflt_direct_cmd_desc(&desc, merx_aqc_opc_get_lldp_mib);
    // Only the buffer flag is set, as the firmware fills the buffer. Commands that hand data to
    // the firmware add MERX_AQ_FLAG_RD as well.
    desc.flags |= MERX_AQ_FLAG_BUF;
    // Bits 0-1 select the MIB and bits 2-3 the bridge type: bridge type 1 with MIB type 1 gives
    // 0x05. Higher bits of either argument are masked off.
    DcbSetByte(&desc, 16, static_cast<uint8_t>(((bridge_type << 2) & 0x0C) | (mib_type & 0x3)));
    const int32_t status = merx_aq_send_cmd(hw, &desc, buffer, buffer_size, cd);
    if (status == MERX_SUCCESS) {
        // The send leaves the reply in the same descriptor, so the lengths are read from it, and
        // only after success; on failure the caller's variables keep their values.
        if (local_len != nullptr) *local_len = DcbWord(desc, 18);
        if (remote_len != nullptr) *remote_len = DcbWord(desc, 20);
    }
    return status;
}

int32_t merx_aq_lldp_mib_change_events(merx_hw* hw, bool enable, merx_sq_cd* cd) {
    // The argument is inverted: 0 turns the events on and 1 turns them off.
    return DcbSimple(hw, merx_aqc_opc_lldp_mib_change, enable ? 0 : 1, cd);
}

int32_t merx_aq_add_remove_lldp_tlv(merx_hw* hw, bool add, uint8_t bridge_type, void* buffer, uint16_t buffer_size,
                                    uint16_t tlv_len, uint16_t* mib_len, merx_sq_cd* cd) {
    if (tlv_len == 0) return MERX_ERR_INVALID_PARAM;
    merx_aq_desc desc;
    merx_fill_dflt_direct_cmd_desc(&desc, add ? merx_aqc_opc_lldp_add_tlv : merx_aqc_opc_lldp_remove_tlv);
    desc.flags |= MERX_AQ_FLAG_BUF | MERX_AQ_FLAG_RD;
    DcbSetByte(&desc, 16, static_cast<uint8_t>((bridge_type << 2) & 0x0C));
    DcbSetWord(&desc, 18, tlv_len);
    const int32_t status = merx_aq_send_cmd(hw, &desc, buffer, buffer_size, cd);
    // The new length of the MIB comes back in the reply's datalen field, not in an argument word.
    if (status == MERX_SUCCESS && mib_len != nullptr) *mib_len = desc.datalen;
    return status;
}

int32_t merx_aq_update_lldp_tlv(merx_hw* hw, uint8_t bridge_type, void* buffer, uint16_t buffer_size,
                                uint16_t old_len, uint16_t new_len, uint16_t offset, uint16_t* mib_len,
                                merx_sq_cd* cd) {
    // A zero length or offset is refused before anything is sent. The old and new lengths are
    // separate because the replacement may differ in size from the TLV it replaces.
    if (old_len == 0 || offset == 0 || new_len == 0) return MERX_ERR_INVALID_PARAM;
    merx_aq_desc desc;
    merx_fill_dflt_direct_cmd_desc(&desc, merx_aqc_opc_lldp_update_tlv);
    desc.flags |= MERX_AQ_FLAG_BUF | MERX_AQ_FLAG_RD;
    DcbSetByte(&desc, 16, static_cast<uint8_t>((bridge_type << 2) & 0x0C));
    DcbSetWord(&desc, 18, old_len);
    DcbSetWord(&desc, 20, offset);
    DcbSetWord(&desc, 22, new_len);
    const int32_t status = merx_aq_send_cmd(hw, &desc, buffer, buffer_size, cd);
    if (status == MERX_SUCCESS && mib_len != nullptr) *mib_len = desc.datalen;
    return status;
}

int32_t merx_aq_start_lldp(merx_hw* hw, bool persistent, merx_sq_cd* cd) {
    // Bit 0 starts the agent and bit 1 makes the start persistent, so a persistent start sends 3.
    return DcbSimple(hw, merx_aqc_opc_start_lldp, persistent ? 3 : 1, cd);
}

int32_t merx_aq_get_cee_dcb_config(merx_hw* hw, void* buffer, uint16_t buffer_size, merx_sq_cd* cd) {
    merx_aq_desc desc;
    merx_fill_dflt_direct_cmd_desc(&desc, merx_aqc_opc_get_cee_dcb_cfg);
    desc.flags |= MERX_AQ_FLAG_BUF;
    return merx_aq_send_cmd(hw, &desc, buffer, buffer_size, cd);
}

int32_t merx_aq_set_local_lldp_mib(merx_hw* hw, uint8_t mib_type, void* buffer, uint16_t buffer_size, merx_sq_cd* cd) {
    if (buffer == nullptr || buffer_size == 0) return MERX_ERR_INVALID_PARAM;
    merx_aq_desc desc;
    merx_fill_dflt_direct_cmd_desc(&desc, merx_aqc_opc_set_local_mib);
    desc.flags |= MERX_AQ_FLAG_BUF | MERX_AQ_FLAG_RD;
    DcbSetByte(&desc, 16, mib_type);
    // The firmware is told that the whole buffer is MIB, so pass the length of the TLVs written,
    // not the size of the allocation.
    DcbSetWord(&desc, 18, buffer_size);
    return merx_aq_send_cmd(hw, &desc, buffer, buffer_size, cd);
}

int32_t merx_aq_start_stop_dcbx_agent(merx_hw* hw, bool start, bool* started, merx_sq_cd* cd) {
    merx_aq_desc desc;
    const int32_t status = DcbSimple(hw, merx_aqc_opc_lldp_dcbx_agent, start ? 1 : 0, cd, &desc);
    // Reports the state the firmware answered with, not the one asked for; a caller that must know
    // the agent's state should look at this as well as the status.
    if (status == MERX_SUCCESS && started != nullptr) *started = DcbByte(desc, 16) == 1;
    return status;
}

int32_t merx_aq_pfc_ignore(merx_hw* hw, uint8_t tc_bitmap, bool set, uint8_t* ignored, merx_sq_cd* cd) {
    merx_aq_desc desc;
    merx_fill_dflt_direct_cmd_desc(&desc, merx_aqc_opc_pfc_ignore);
    DcbSetByte(&desc, 16, tc_bitmap);
    // Bit 7 tells setting from clearing; the traffic classes concerned are in byte 16, where the
    // reply also returns its bitmap.
    DcbSetByte(&desc, 17, set ? 0x80 : 0);
    const int32_t status = merx_aq_send_cmd(hw, &desc, nullptr, 0, cd);
    if (status == MERX_SUCCESS && ignored != nullptr) *ignored = DcbByte(desc, 16);
    return status;
}

int32_t merx_aq_query_pfc_mode(merx_hw* hw, uint8_t* mode, merx_sq_cd* cd) {
    merx_aq_desc desc;
    const int32_t status = DcbSimple(hw, merx_aqc_opc_query_pfc_mode, 0, cd, &desc);
    if (status == MERX_SUCCESS && mode != nullptr) *mode = DcbByte(desc, 16);
    return status;
}

int32_t merx_aq_set_pfc_mode(merx_hw* hw, uint8_t mode, uint8_t* applied, merx_sq_cd* cd) {
    // Modes 0 to 2 are accepted. On success the mode in the reply is handed back, so the caller
    // can compare it with the one requested.
    if (mode > 2) return MERX_ERR_INVALID_PARAM;
    merx_aq_desc desc;
    const int32_t status = DcbSimple(hw, merx_aqc_opc_set_pfc_mode, mode, cd, &desc);
    if (status == MERX_SUCCESS && applied != nullptr) *applied = DcbByte(desc, 16);
    return status;
}

int32_t merx_aq_set_dcb_parameters(merx_hw* hw, bool enable, merx_sq_cd* cd) {
    merx_aq_desc desc;
    merx_fill_dflt_direct_cmd_desc(&desc, merx_aqc_opc_set_dcb_params);
    DcbSetByte(&desc, 16, enable ? 1 : 0);
    DcbSetByte(&desc, 17, 1);
    return merx_aq_send_cmd(hw, &desc, nullptr, 0, cd);
}

int32_t merx_aq_query_port_ets(merx_port_info* pi, void* buffer, uint16_t buffer_size, merx_sq_cd* cd) {
    // The command names the port by the TEID of its scheduler root, so the tree must have a root
    // before this can be called.
    if (pi == nullptr || pi->root == nullptr) return MERX_ERR_INVALID_PARAM;
    merx_aq_desc desc;
    merx_fill_dflt_direct_cmd_desc(&desc, merx_aqc_opc_query_port_ets);
    desc.flags |= MERX_AQ_FLAG_BUF;
    desc.param0 = pi->root->info.node_teid;
    return merx_aq_send_cmd(pi->hw, &desc, buffer, buffer_size, cd);
}

// ---- Records and MIBs ---------------------------------------------------------------------

int32_t merx_lldp_to_dcb_config(const uint8_t* mib, uint16_t mib_len, merx_dcbx_cfg* cfg) {
    // Fills the record from the TLVs found and does not clear it first: fields whose TLV is
    // missing or skipped keep their earlier values. A MIB too short to hold a TLV therefore still
    // returns success with the record unchanged.
    if (mib == nullptr || cfg == nullptr) return MERX_ERR_INVALID_PARAM;
    // The length comes from the firmware's reply, while merx_aq_get_dcb_config allocates
    // MERX_LLDPDU_SIZE bytes; the cap keeps the walk inside that buffer.
    const uint32_t end = mib_len > MERX_LLDPDU_SIZE ? MERX_LLDPDU_SIZE : mib_len;
    uint32_t at = kDcbMibHeader;
    while (at + 2 <= end) {
        const uint16_t header = DcbBig16(mib + at);
        const uint8_t type = static_cast<uint8_t>(header >> 9);
        const uint16_t len = header & 0x1FF;
        if (type == kDcbTlvEnd) break;
        if (at + 2 + len > end) {
            merx_debug_print(nullptr, kDcbCategory, "LLDP TLV type %d of length %d runs past the MIB\n", type, len);
            break;
        }
        const uint8_t* value = mib + at + 2;
        // Four bytes are needed before the OUI and subtype can be read. `len` is passed on still
        // counting them, which the lengths tested in DcbParseIeee rely on.
        if (type == kDcbTlvOrg && len >= 4) {
            const uint32_t oui = static_cast<uint32_t>(value[0] << 16 | value[1] << 8 | value[2]);
            const uint8_t subtype = value[3];
            if (oui == kDcbOuiIeee) {
                DcbParseIeee(subtype, value + 4, len, cfg);
            } else if (oui == kDcbOuiCee && subtype == kDcbSubCee && len > kDcbCeeFeatures) {
                DcbParseCee(mib + at, len, cfg);
            }
        }
        // TLVs of other types or organisations are stepped over by their length. A zero length
        // still advances by 2, so the loop ends.
        at += 2u + len;
    }
    return MERX_SUCCESS;
}

// Writes ETS configuration, ETS recommendation, PFC and then the applications, starting at byte 0
// with no Ethernet header, whereas the parser expects one. The buffer must be zeroed, as the
// recommendation's first body byte is not written, and must hold at least the 62 bytes of the
// first three TLVs.
void merx_dcb_config_to_lldp(uint8_t* buffer, uint16_t* len, const merx_dcbx_cfg* cfg) {
    uint32_t total = 0;
    uint8_t* body = DcbOrgTlv(buffer, kDcbEtsLen, kDcbSubEtsCfg);
    body[0] = static_cast<uint8_t>(cfg->etscfg.willing << 7 | (cfg->etscfg.maxtcs & 0x7));
    DcbPutEtsTables(body, cfg->etscfg);
    total += kDcbEtsLen + 2u;
    body = DcbOrgTlv(buffer + total, kDcbEtsLen, kDcbSubEtsRec);
    DcbPutEtsTables(body, cfg->etsrec);
    total += kDcbEtsLen + 2u;
    body = DcbOrgTlv(buffer + total, kDcbPfcLen, kDcbSubPfc);
    body[0] = static_cast<uint8_t>((cfg->pfc.willing ? 0x80 : 0) | (cfg->pfc.mbc ? 0x40 : 0) | (cfg->pfc.pfccap & 0xF));
    body[1] = cfg->pfc.pfcena;
    total += kDcbPfcLen + 2u;
    const uint32_t apps = cfg->numapps > MERX_DCBX_MAX_APPS ? MERX_DCBX_MAX_APPS : cfg->numapps;
    const uint16_t app_len = static_cast<uint16_t>(3 * apps + kDcbAppBaseLen);
    // With no applications the TLV is left out, and if it would not fit it is dropped whole rather
    // than cut. Two entries give app_len 11, and a total of 62 + 11 + 2 = 75.
    if (apps != 0 && total + app_len + 2u <= MERX_LLDPDU_SIZE) {
        body = DcbOrgTlv(buffer + total, app_len, kDcbSubApp);
        body[0] = 0;
        for (uint32_t i = 0; i < apps; ++i) {
            body[1 + 3 * i] = static_cast<uint8_t>(cfg->app[i].priority << 5 | (cfg->app[i].selector & 0x7));
            DcbPutBig16(body + 2 + 3 * i, cfg->app[i].prot_id);
        }
        total += app_len + 2u;
    }
    *len = static_cast<uint16_t>(total);
}

uint8_t merx_get_dcbx_status(merx_hw* hw) { return static_cast<uint8_t>(merx_rd32(hw, MERX_PRTDCB_GENS) & 0x7); }

int32_t merx_aq_get_dcb_config(merx_hw* hw, uint8_t mib_type, uint8_t bridge_type, merx_dcbx_cfg* cfg) {
    // The MIB goes into a temporary heap buffer, freed on both outcomes. The record is touched
    // only when the command succeeds.
    auto* mib = static_cast<uint8_t*>(VEK_ALLOCATE(MERX_LLDPDU_SIZE));
    if (mib == nullptr) return MERX_ERR_NO_MEMORY;
    std::memset(mib, 0, MERX_LLDPDU_SIZE);
    uint16_t local_len = 0;
    uint16_t remote_len = 0;
    const int32_t status = merx_aq_get_lldp_mib(hw, bridge_type, mib_type, mib, MERX_LLDPDU_SIZE, &local_len,
                                                &remote_len, nullptr);
    if (status == MERX_SUCCESS) {
        (void)merx_lldp_to_dcb_config(mib, mib_type == MERX_AQ_LLDP_MIB_REMOTE ? remote_len : local_len, cfg);
    }
    VEK_FREE(mib);
    return status;
}

int32_t merx_set_dcb_config(merx_port_info* pi) {
    if (pi == nullptr) return MERX_ERR_INVALID_PARAM;
    auto* buffer = static_cast<uint8_t*>(VEK_ALLOCATE(MERX_LLDPDU_SIZE));
    if (buffer == nullptr) return MERX_ERR_NO_MEMORY;
    // Zeroing matters: merx_dcb_config_to_lldp leaves some bytes unwritten, and they are sent as
    // they stand.
    std::memset(buffer, 0, MERX_LLDPDU_SIZE);
    const uint8_t mib_type =
        pi->local_dcbx_cfg.app_mode == 1 ? MERX_AQ_LLDP_MIB_LOCAL_NOT_WILLING : MERX_AQ_LLDP_MIB_LOCAL;
    uint16_t len = 0;
    merx_dcb_config_to_lldp(buffer, &len, &pi->local_dcbx_cfg);
    const int32_t status = merx_aq_set_local_lldp_mib(pi->hw, mib_type, buffer, len, nullptr);
    VEK_FREE(buffer);
    return status;
}

int32_t merx_get_ieee_or_cee_dcb_config(merx_port_info* pi, uint8_t dcbx_mode) {
    if (pi == nullptr) return MERX_ERR_INVALID_PARAM;
    // In CEE mode the local MIB goes to the desired record, because merx_get_dcb_config has
    // already filled local_dcbx_cfg from the operational CEE reply and it must not be overwritten.
    // A mode other than these two is refused.
    merx_dcbx_cfg* local = dcbx_mode == MERX_DCBX_MODE_IEEE  ? &pi->local_dcbx_cfg
                           : dcbx_mode == MERX_DCBX_MODE_CEE ? &pi->desired_dcbx_cfg
                                                             : nullptr;
    if (local == nullptr) return MERX_ERR_INVALID_PARAM;
    int32_t status = merx_aq_get_dcb_config(pi->hw, MERX_AQ_LLDP_MIB_LOCAL, 0, local);
    if (status != MERX_SUCCESS) return status;
    status = merx_aq_get_dcb_config(pi->hw, MERX_AQ_LLDP_MIB_REMOTE, 0, &pi->remote_dcbx_cfg);
    // No remote peer: the local configuration stands alone.
    if (status != MERX_SUCCESS && DcbLastError(pi->hw) == MERX_AQ_RC_ENOENT) return MERX_SUCCESS;
    return status;
}

// Tries the CEE configuration first. If the firmware has none (ENOENT), the port is treated as
// IEEE and its records come from the MIBs alone; other failures are returned with the records
// untouched.
int32_t merx_get_dcb_config(merx_port_info* pi) {
    if (pi == nullptr) return MERX_ERR_INVALID_PARAM;
    merx_hw* hw = pi->hw;
    uint8_t reply[MERX_CEE_DCB_CFG_BYTES];
    std::memset(reply, 0, sizeof(reply));
    const int32_t status = merx_aq_get_cee_dcb_config(hw, reply, sizeof(reply), nullptr);
    if (status != MERX_SUCCESS) {
        if (DcbLastError(hw) != MERX_AQ_RC_ENOENT) return status;
        pi->local_dcbx_cfg.dcbx_mode = MERX_DCBX_MODE_IEEE;
        return merx_get_ieee_or_cee_dcb_config(pi, MERX_DCBX_MODE_IEEE);
    }
    merx_dcbx_cfg* cfg = &pi->local_dcbx_cfg;
    cfg->dcbx_mode = MERX_DCBX_MODE_CEE;
    uint32_t tlv_status = 0;
    // Reply layout as read here: TC count at byte 0, priorities at 1-4, bandwidths at 5-12, PFC
    // bitmap at 13, application priorities at 14-15 and TLV status at 16-19.
    std::memcpy(&tlv_status, reply + 16, sizeof(tlv_status));
    cfg->tlv_status = tlv_status;
    const uint8_t oper_tcs = reply[0];
    cfg->etscfg.maxtcs = oper_tcs;
    for (uint32_t i = 0; i < 4; ++i) {
        // The nibble order is the reverse of the one in TLVs: the even priority is in the low
        // nibble, so 0x21 puts priority 0 in group 1 and priority 1 in group 2.
        cfg->etscfg.prio_table[2 * i] = reply[1 + i] & 0xF;
        cfg->etscfg.prio_table[2 * i + 1] = (reply[1 + i] >> 4) & 0xF;
    }
    for (uint32_t i = 0; i < 8; ++i) {
        cfg->etscfg.tcbwtable[i] = reply[5 + i];
        cfg->etscfg.tsatable[i] = kDcbTsaEts;
        // A priority in no group goes to the last operational TC, served strictly.
        if (cfg->etscfg.prio_table[i] == kDcbPrioNone) {
            cfg->etscfg.prio_table[i] = static_cast<uint8_t>(oper_tcs - 1);
            cfg->etscfg.tsatable[i] = kDcbTsaStrict;
        }
    }
    cfg->pfc.pfccap = 8;
    cfg->pfc.pfcena = reply[13];
    uint16_t app_prio = 0;
    std::memcpy(&app_prio, reply + 14, sizeof(app_prio));
    struct DcbCeeApp {
        uint32_t status_shift;
        uint16_t protocol;
        uint8_t selector;
        uint8_t priority;
    };
    // Each protocol has a 3-bit priority in app_prio and a 3-bit state in tlv_status. An app_prio
    // of 0x0423 gives FCoE 3, iSCSI 4 and FIP 4. The selector is 1 for an Ethertype and 2 for a
    // port.
    const DcbCeeApp apps[] = {{8, kDcbProtFcoe, 1, static_cast<uint8_t>(app_prio & 0x7)},
                              {11, kDcbProtIscsi, 2, static_cast<uint8_t>((app_prio & 0x38) >> 3)},
                              {16, kDcbProtFip, 1, static_cast<uint8_t>((app_prio & 0x700) >> 8)}};
    uint32_t count = 0;
    for (const DcbCeeApp& app : apps) {
        // Operational and synchronised, without error.
        if (((tlv_status >> app.status_shift) & 0x7) != 0x3) continue;
        // `count` moves only for accepted entries, so app[] has no gaps. A tlv_status of 0x300
        // yields just the FCoE entry, in slot 0.
        cfg->app[count].prot_id = app.protocol;
        cfg->app[count].selector = app.selector;
        cfg->app[count].priority = app.priority;
        ++count;
    }
    cfg->numapps = count;
    // Adds the desired and remote records from the MIBs. If this fails its status is returned,
    // although the local record has already been filled.
    return merx_get_ieee_or_cee_dcb_config(pi, MERX_DCBX_MODE_CEE);
}

// Unlike merx_init_dcb, reports an adapter without DCB or a disabled DCBX as an error. is_sw_lldp
// follows the request only once the firmware has accepted it.
int32_t merx_cfg_lldp_mib_change(merx_hw* hw, bool enable) {
    if (!hw->function_caps.common.dcb) return MERX_ERR_NOT_SUPPORTED;
    if (hw->ports == nullptr) return MERX_ERR_INVALID_PARAM;
    merx_port_info* pi = &hw->ports[0];
    pi->dcbx_status = merx_get_dcbx_status(hw);
    if (pi->dcbx_status == MERX_DCBX_STATUS_DIS) return MERX_ERR_NOT_READY;
    const int32_t status = merx_aq_lldp_mib_change_events(hw, enable, nullptr);
    if (status == MERX_SUCCESS) pi->is_sw_lldp = enable ? 0 : 1;
    return status;
}

// An adapter without DCB, without ports or with DCBX disabled is no failure: the function returns
// success and, where there is a port, leaves it marked for software LLDP.
int32_t merx_init_dcb(merx_hw* hw) {
    if (!hw->function_caps.common.dcb || hw->ports == nullptr) return MERX_SUCCESS;
    merx_port_info* pi = &hw->ports[0];
    // Software LLDP is the starting assumption, so the early returns leave a defined value; it is
    // cleared further down once the firmware has answered.
    pi->is_sw_lldp = 1;
    pi->dcbx_status = merx_get_dcbx_status(hw);
    // Only in these two states is a configuration read. A state that is neither one of them nor
    // disabled skips the read but still asks for change events below.
    if (pi->dcbx_status == 1 || pi->dcbx_status == 2) {
        const int32_t status = merx_get_dcb_config(pi);
        // merx_get_dcb_config may send several commands, so this code belongs to the last one
        // sent. EPERM keeps the port on software LLDP. It is evaluated before the status check so
        // that a failed read also leaves the flag set to match.
        pi->is_sw_lldp = DcbLastError(hw) == MERX_AQ_RC_EPERM ? 1 : 0;
        if (status != MERX_SUCCESS) return status;
    } else if (pi->dcbx_status == MERX_DCBX_STATUS_DIS) {
        return MERX_SUCCESS;
    }
    const int32_t status = merx_aq_lldp_mib_change_events(hw, true, nullptr);
    if (status == MERX_SUCCESS) pi->is_sw_lldp = 0;
    return status;
}

int32_t merx_query_port_ets(merx_port_info* pi, void* buffer, uint16_t buffer_size, merx_sq_cd* cd) {
    if (pi == nullptr) return MERX_ERR_INVALID_PARAM;
    // The lock spans both the query and the update, so the tree cannot change between the reply
    // and its use. merx_update_port_tc_tree takes no lock itself; other callers must hold
    // sched_lock.
    merx_acquire_lock(&pi->sched_lock);
    int32_t status = merx_aq_query_port_ets(pi, buffer, buffer_size, cd);
    if (status == MERX_SUCCESS) status = merx_update_port_tc_tree(pi, buffer);
    merx_release_lock(&pi->sched_lock);
    return status;
}

int32_t merx_update_port_tc_tree(merx_port_info* pi, const void* ets_reply) {
    if (pi == nullptr || pi->root == nullptr || ets_reply == nullptr) return MERX_ERR_INVALID_PARAM;
    uint32_t teids[MERX_MAX_TRAFFIC_CLASS];
    // The reply's TEIDs, one for each traffic class, start at byte 32. No size is passed in, so
    // the caller must supply a buffer that reaches to the end of this array.
    std::memcpy(teids, static_cast<const uint8_t*>(ets_reply) + 32, sizeof(teids));
    merx_sched_tree_node* root = pi->root;
    for (uint32_t j = 0; j < root->num_children; ++j) {
        bool listed = false;
        for (uint32_t teid : teids) listed = listed || root->children[j]->info.node_teid == teid;
        // A branch the firmware no longer lists is only marked unused; it stays in the tree, and
        // the loop below can mark it in use again if a later reply names its TEID.
        if (!listed) root->children[j]->in_use = 0;
    }
    for (uint8_t tc = 0; tc < MERX_MAX_TRAFFIC_CLASS; ++tc) {
        const uint32_t teid = teids[tc];
        // All ones marks a traffic class without a node.
        if (teid == 0xFFFFFFFF) continue;
        merx_sched_tree_node* node = nullptr;
        for (uint32_t j = 0; j < root->num_children && node == nullptr; ++j) {
            if (root->children[j]->info.node_teid == teid) node = root->children[j];
        }
        if (node == nullptr) {
            merx_sched_element element;
            // The firmware knows a node the host's tree lacks: its description is fetched and
            // added at layer 1, directly below the root. An error returns at once, leaving the
            // remaining traffic classes as they were.
            int32_t status = merx_sched_query_elem(pi->hw, teid, &element);
            if (status == MERX_SUCCESS) status = merx_sched_add_node(pi, 1, &element);
            if (status != MERX_SUCCESS) return status;
            // merx_sched_add_node returns only a status, so the new node is looked up by its TEID
            // before it can be marked.
            node = merx_sched_find_node_by_teid(root, teid);
            if (node == nullptr) continue;
        }
        // Set for found and newly added nodes alike, so the traffic class follows the TEID's
        // position in the reply even when the firmware has moved a node to another class.
        node->in_use = 1;
        node->tc_num = tc;
    }
    return MERX_SUCCESS;
}

}  // extern "C"
