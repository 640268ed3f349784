// Admin commands of the LAN queue set-up: the driver's version, port
// parameters, clearing the PF's configuration, the RSS key and lookup
// table, LAN transmit queues added and disabled, and the internal-table
// dump.
#include <cstring>

#include "merx_controlq.h"
#include "merx_ctx.h"
#include "merx_os.h"
#include "merx_switch.h"
#include "merx_type.h"

namespace {

// Builds admin queue commands and sends them through merx_aq_send_cmd. Each command starts from a
// default descriptor for its opcode, writes its parameters at fixed byte offsets from 16 on, and
// adds the buffer flag if it carries a buffer, plus the RD flag when that buffer holds data for
// the device. The RSS functions come in two layers: the read and write calls take a VSI handle,
// check it and turn it into a hardware number for the merx_aq calls. Buffers made of groups are
// measured before the send, so a bad layout never reaches the queue.
constexpr uint16_t kSetPortParams = 0x0203;
constexpr uint16_t kClearPfConfig = 0x02A4;
constexpr uint16_t kSetRssKey = 0x0B02;
constexpr uint16_t kSetRssLut = 0x0B03;
constexpr uint16_t kGetRssKey = 0x0B04;
constexpr uint16_t kGetRssLut = 0x0B05;
constexpr uint16_t kAddLanTxq = 0x0C30;
constexpr uint16_t kDisLanTxq = 0x0C31;
constexpr uint16_t kDumpInternalTable = 0xFF08;
constexpr uint16_t kStopLldp = 0x0A05;
// Fixed length for both directions: a caller's key buffer must hold 52 bytes even when it is only
// being read into.
constexpr uint16_t kRssKeyBytes = 52;
constexpr uint8_t kMaxLanGroups = 127;
constexpr uint32_t kAddGroupHeader = 8;
constexpr uint32_t kAddQueueBytes = 48;

// Copies bytes in host order and checks no bounds, so the offset plus the length must stay inside
// the descriptor. The copy also avoids unaligned access through a cast pointer.
void PutBytes(merx_aq_desc* desc, unsigned at, const void* value, unsigned length) {
    std::memcpy(reinterpret_cast<uint8_t*>(desc) + at, value, length);
}
void PutWord(merx_aq_desc* desc, unsigned at, uint16_t value) { PutBytes(desc, at, &value, 2); }
uint16_t WordOf(const merx_aq_desc& desc, unsigned at) {
    uint16_t value;
    std::memcpy(&value, reinterpret_cast<const uint8_t*>(&desc) + at, 2);
    return value;
}

// The handle is validated before it is translated, since merx_aq_rss_key takes the hardware number
// as given and checks neither it nor the key pointer.
int32_t RssKeyCommand(merx_hw* hw, uint16_t vsi_handle, uint8_t* key, bool set) {
    if (key == nullptr || !merx_is_vsi_valid(hw, vsi_handle)) return MERX_ERR_INVALID_PARAM;
    return merx_aq_rss_key(hw, merx_get_hw_vsi_num(hw, vsi_handle), key, set);
}

int32_t RssLutCommand(merx_hw* hw, uint16_t vsi_handle, uint8_t table_type, uint8_t* table, uint16_t size,
                      bool set) {
    if (table == nullptr || !merx_is_vsi_valid(hw, vsi_handle)) return MERX_ERR_INVALID_PARAM;
    return merx_aq_rss_lut(hw, merx_get_hw_vsi_num(hw, vsi_handle), table_type, table, size, set);
}

}  // namespace

extern "C" {

// The name goes up to its first 0 or non-ASCII byte, at most 32 bytes.
int32_t merx_aq_driver_version(merx_hw* hw, const merx_driver_ver* driver, merx_sq_cd* cd) {
    if (driver == nullptr) return MERX_ERR_INVALID_PARAM;
    merx_aq_desc desc;
    merx_fill_dflt_direct_cmd_desc(&desc, merx_aqc_opc_driver_ver);
    desc.flags |= MERX_AQ_FLAG_BUF | MERX_AQ_FLAG_RD;
    const uint8_t version[4] = {driver->major_ver, driver->minor_ver, driver->build_ver, driver->subbuild_ver};
    PutBytes(&desc, 16, version, 4);
    // The closing 0 is not counted: a name of "abc" is sent as 3 bytes. An empty name is sent with
    // length 0 and the buffer flags still set.
    uint16_t length = 0;
    while (length < sizeof(driver->driver_string) && driver->driver_string[length] != 0 &&
           driver->driver_string[length] < 0x80) {
        ++length;
    }
    // Only the first length bytes of this local copy are set, and only those are sent. The
    // caller's const structure is not handed out as the command buffer.
    uint8_t name[sizeof(driver->driver_string)];
    std::memcpy(name, driver->driver_string, length);
    return merx_aq_send_cmd(hw, &desc, name, length, cd);
}

int32_t merx_aq_set_port_params(merx_port_info* port, uint16_t bad_frame_vsi, bool save_bad, bool pad_short,
                                bool double_vlan, merx_sq_cd* cd) {
    if (port == nullptr) return MERX_ERR_INVALID_PARAM;
    merx_aq_desc desc;
    merx_fill_dflt_direct_cmd_desc(&desc, kSetPortParams);
    // Each option has its own bit: save_bad with double_vlan but without pad_short gives 1 + 4 =
    // 5.
    const auto flags = static_cast<uint16_t>((save_bad ? 1 : 0) | (pad_short ? 2 : 0) | (double_vlan ? 4 : 0));
    PutWord(&desc, 16, flags);
    PutWord(&desc, 18, bad_frame_vsi);
    return merx_aq_send_cmd(port->hw, &desc, nullptr, 0, cd);
}

int32_t merx_aq_clear_pf_config(merx_hw* hw) {
    merx_aq_desc desc;
    merx_fill_dflt_direct_cmd_desc(&desc, kClearPfConfig);
    return merx_aq_send_cmd(hw, &desc, nullptr, 0, nullptr);
}

int32_t merx_aq_rss_key(merx_hw* hw, uint16_t vsi_num, uint8_t* key, bool set) {
    merx_aq_desc desc;
    merx_fill_dflt_direct_cmd_desc(&desc, set ? kSetRssKey : kGetRssKey);
    desc.flags |= set ? MERX_AQ_FLAG_BUF | MERX_AQ_FLAG_RD : MERX_AQ_FLAG_BUF;
    // Keeps the low 10 bits of the VSI number and sets bit 15, so VSI 5 is sent as 0x8005.
    PutWord(&desc, 16, static_cast<uint16_t>((vsi_num & 0x3FF) | 0x8000));
    return merx_aq_send_cmd(hw, &desc, key, kRssKeyBytes, nullptr);
}

// A PF or global table that is set carries its size as a code: 128 entries
// none, 512 entries 4, 2048 entries (PF tables only) 8.
int32_t merx_aq_rss_lut(merx_hw* hw, uint16_t vsi_num, uint8_t table_type, uint8_t* table, uint16_t size, bool set) {
    if (table_type > 2) return MERX_ERR_INVALID_PARAM;
    uint16_t flags = table_type;
    // Only a set command for table type 1 or 2 has its size checked and coded; a get, or type 0,
    // passes any size on. Type 1 with 512 entries gives 1 + 4 = 5 and with 2048 entries 1 + 8 = 9,
    // while type 2 with 2048 entries is refused.
    if (set && table_type != 0) {
        if (size == 512) flags |= 4;
        else if (size == 2048 && table_type == 1) flags |= 8;
        else if (size != 128) return MERX_ERR_INVALID_PARAM;
    }
    merx_aq_desc desc;
    merx_fill_dflt_direct_cmd_desc(&desc, set ? kSetRssLut : kGetRssLut);
    desc.flags |= set ? MERX_AQ_FLAG_BUF | MERX_AQ_FLAG_RD : MERX_AQ_FLAG_BUF;
    PutWord(&desc, 16, static_cast<uint16_t>((vsi_num & 0x1FF) | 0x8000));
    PutWord(&desc, 18, flags);
    return merx_aq_send_cmd(hw, &desc, table, size, nullptr);
}

int32_t merx_write_rss_key(merx_hw* hw, uint16_t vsi_handle, uint8_t* key) {
    return RssKeyCommand(hw, vsi_handle, key, true);
}
// Fills the caller's key buffer with the device's answer, where merx_write_rss_key sends its
// contents.
int32_t merx_read_rss_key(merx_hw* hw, uint16_t vsi_handle, uint8_t* key) {
    return RssKeyCommand(hw, vsi_handle, key, false);
}
int32_t merx_write_rss_lut(merx_hw* hw, uint16_t vsi_handle, uint8_t table_type, uint8_t* table, uint16_t size) {
    return RssLutCommand(hw, vsi_handle, table_type, table, size, true);
}
int32_t merx_read_rss_lut(merx_hw* hw, uint16_t vsi_handle, uint8_t table_type, uint8_t* table, uint16_t size) {
    return RssLutCommand(hw, vsi_handle, table_type, table, size, false);
}

// A group is an 8-byte header {parent TEID, queue count} and 48 bytes per
// queue; the groups must fill the buffer exactly.
int32_t merx_aq_add_lan_txq(merx_hw* hw, uint8_t group_count, void* groups, uint16_t size, merx_sq_cd* cd) {
    merx_debug_print(hw, MERX_DBG_TRACE, "merx_aq_add_lan_txq\n");
    if (groups == nullptr || group_count > kMaxLanGroups) return MERX_ERR_INVALID_PARAM;
    const auto* bytes = static_cast<const uint8_t*>(groups);
    uint32_t total = 0;
    for (uint8_t g = 0; g < group_count; ++g) {
        // The header must fit before its queue count at offset 4 is read. Queues that run past the
        // end are caught by the next header test or by the final comparison.
        if (total + kAddGroupHeader > size) return MERX_ERR_INVALID_PARAM;
        // One group of 2 queues takes 8 + 2 * 48 = 104 bytes. The sum is 32 bits wide, so it can
        // pass the 16-bit size without wrapping.
        total += kAddGroupHeader + kAddQueueBytes * bytes[total + 4];
    }
    if (total != size) return MERX_ERR_INVALID_PARAM;
    merx_aq_desc desc;
    merx_fill_dflt_direct_cmd_desc(&desc, kAddLanTxq);
    desc.flags |= MERX_AQ_FLAG_BUF | MERX_AQ_FLAG_RD;
    reinterpret_cast<uint8_t*>(&desc)[16] = group_count;
    return merx_aq_send_cmd(hw, &desc, groups, size, cd);
}

// A group is {parent TEID, queue count, 1 byte, the queue ids}, padded to
// a multiple of 4 bytes.
int32_t merx_aq_dis_lan_txq(merx_hw* hw, uint8_t group_count, void* groups, uint16_t size, uint8_t reset_source,
                            uint16_t vm_number, merx_sq_cd* cd) {
    merx_debug_print(hw, MERX_DBG_TRACE, "merx_aq_dis_lan_txq\n");
    // Groups may be null only when a reset source is given; the command then goes out without the
    // buffer flags and without the layout check.
    if ((groups == nullptr && reset_source == 0) || group_count > kMaxLanGroups) return MERX_ERR_INVALID_PARAM;
    merx_aq_desc desc;
    merx_fill_dflt_direct_cmd_desc(&desc, kDisLanTxq);
    auto* params = reinterpret_cast<uint8_t*>(&desc);
    params[17] = group_count;
    uint16_t timeout = 0x1400;
    if (reset_source == 1) {
        params[16] = 9;
        // The VM number uses the low 10 bits, which 0x1400 leaves free: VM 5 gives 0x1405. For
        // other reset sources vm_number reaches only the failure trace.
        timeout = static_cast<uint16_t>(timeout | (vm_number & 0x3FF));
    } else {
        params[16] = static_cast<uint8_t>(params[16] | 8);
    }
    PutWord(&desc, 18, timeout);
    const auto* bytes = static_cast<const uint8_t*>(groups);
    if (groups != nullptr) {
        desc.flags |= MERX_AQ_FLAG_BUF | MERX_AQ_FLAG_RD;
        uint32_t total = 0;
        for (uint8_t g = 0; g < group_count; ++g) {
            if (total + 6 > size) return MERX_ERR_INVALID_PARAM;
            const uint8_t queues = bytes[total + 4];
            // The 6 header bytes and 2 per queue id end on a multiple of 4 only for an odd count,
            // so an even count adds 2. One queue takes 8 bytes, two take 6 + 4 + 2 = 12, and three
            // also take 12.
            total += 6 + 2u * queues + ((queues % 2) == 0 ? 2 : 0);
        }
        if (total != size) return MERX_ERR_INVALID_PARAM;
    }
    const int32_t status = merx_aq_send_cmd(hw, &desc, groups, size, cd);
    if (status != MERX_SUCCESS) {
        const auto last = static_cast<int>(hw->cq[MERX_CQ_ADMIN].sq_last_status);
        if (groups != nullptr && group_count != 0) {
            uint16_t first;
            // The first queue id follows the 6-byte header. Even a group with no queues is padded
            // to 8 bytes, so these two bytes lie inside the checked buffer.
            std::memcpy(&first, bytes + 6, 2);
            merx_debug_print(hw, 0x4000, "disable queue %d failed %d\n", first, last);
        } else {
            merx_debug_print(hw, 0x4000, "VM%d disable failed %d\n", vm_number, last);
        }
    }
    return status;
}

int32_t merx_aq_dump_internal_table(merx_hw* hw, uint8_t cluster, uint16_t table, uint32_t index, void* buffer,
                                    uint16_t size, uint16_t* returned_size, uint16_t* next_table,
                                    uint32_t* next_index, merx_sq_cd* cd) {
    if (buffer == nullptr || size == 0) return MERX_ERR_INVALID_PARAM;
    merx_aq_desc desc;
    merx_fill_dflt_direct_cmd_desc(&desc, kDumpInternalTable);
    // Without the RD flag, because the buffer is filled by the device.
    desc.flags |= MERX_AQ_FLAG_BUF;
    reinterpret_cast<uint8_t*>(&desc)[16] = cluster;
    PutWord(&desc, 18, table);
    PutBytes(&desc, 20, &index, 4);
    const int32_t status = merx_aq_send_cmd(hw, &desc, buffer, size, cd);
    if (status != MERX_SUCCESS) return status;
    // The descriptor now holds the reply: its length field gives the bytes returned, and offsets
    // 18 and 20, which carried the requested table and index, give the next ones. A caller can
    // pass these back to continue the dump. Each output is optional, and none is written on
    // failure.
    if (returned_size != nullptr) *returned_size = desc.datalen;
    if (next_table != nullptr) *next_table = WordOf(desc, 18);
    if (next_index != nullptr) std::memcpy(next_index, reinterpret_cast<const uint8_t*>(&desc) + 20, 4);
    return MERX_SUCCESS;
}

int32_t merx_aq_stop_lldp(merx_hw* hw, bool shutdown, bool persistent, merx_sq_cd* cd) {
    merx_aq_desc desc;
    merx_fill_dflt_direct_cmd_desc(&desc, kStopLldp);
    // The two options are independent bits, so shutdown together with persistent gives 3.
    reinterpret_cast<uint8_t*>(&desc)[16] = static_cast<uint8_t>((shutdown ? 1 : 0) | (persistent ? 2 : 0));
    return merx_aq_send_cmd(hw, &desc, nullptr, 0, cd);
}

}  // extern "C"
