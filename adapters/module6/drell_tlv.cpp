// TLV messages of the switch host-interface mailboxes: the header word,
// builders and readers of the attribute types, validation against attribute
// tables, parsing and dispatch through the three handler tables, and the
// self-test.
//
// An attribute must fit its container before it is validated or read; a VLAN
// run past 4095 is refused, so no VSI's bits spill into the next.
#include <cstring>

#include "drell_ops_i.h"

namespace {

// A message is a run of dwords: the first word holds the id in its low bits and the byte length of
// what follows from bit 20 up. Attributes share that layout, so a nested attribute is built and
// parsed like a message. Builders append at the end that the message's own length gives, so the
// header must be initialised before the first attribute. On receipt the dispatcher finds a handler
// by id, sorts the attributes into an array indexed by attribute id and passes it on. Both lookups
// walk tables that must be in ascending order. The self-test sends known values along this same
// path.
constexpr uint32_t kTlvMaxAttrId = 31;
constexpr uint32_t kTlvTestNested = 12;
// Marks a reply. A test message that carries this attribute is stored instead of checked and
// answered, which keeps the two ends from replying to each other without end.
constexpr uint32_t kTlvTestResult = 13;

// The payload of an attribute or message starts one dword after its header.
uint32_t* TlvEnd(uint32_t* msg) { return msg + DRELL_TLV_DWORDS(*msg); }

// Adds an attribute of `len` bytes (its header already written at the end)
// to the message's length.
void TlvGrow(uint32_t* msg, uint32_t len) {
    // The payload is rounded up to whole dwords and the header adds 4 bytes: 6 bytes of payload
    // take 4 + 8 = 12, so the next attribute starts on a dword boundary.
    const uint32_t bytes = 4u + 4u * ((len + 3u) / 4u);
    *msg += bytes << 20;
}

// Byte 0 is the low byte of the first dword whatever the host's byte order; byte 5 is bits 8 to 15
// of payload[1].
uint32_t TlvByte(const uint32_t* payload, uint32_t i) { return (payload[i / 4] >> (8 * (i % 4))) & 0xFFu; }

const char test_str[] = "drell";
const uint8_t test_mac[6] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};
const uint32_t test_le[2] = {0x12345678u, 0x9ABCDEF0u};
constexpr uint16_t kTlvTestVlan = 4077;

// Values of the numeric test attributes 3 to 10 with their lengths.
struct TlvTestValue {
    // Serves as the attribute id, the index into the results and the bit number in the generator's
    // mask.
    uint32_t id;
    // Held zero-extended, to match a 64-bit variable that was cleared and then filled by a
    // narrower read.
    uint64_t value;
    uint32_t len;
};
// The casts cut off the sign extension: -18 is kept as 0xEE and -4660 as 0xEDCC, the bit patterns
// the reader gives back, since it knows no sign.
const TlvTestValue kTlvTestValues[] = {
    {3, 0x87, 1},
    {4, 0x8765, 2},
    {5, 0x87654321u, 4},
    {6, 0xFEDCBA9876543210ull, 8},
    {7, static_cast<uint8_t>(-18), 1},
    {8, static_cast<uint16_t>(-4660), 2},
    {9, 0xFEDCA988u, 4},
    {10, 0xEDCBA98765432110ull, 8},
};

int32_t TlvCheckTestAttrs(uint32_t** results);

// Checks every test attribute present; the nested one is parsed and checked
// the same way.
int32_t TlvCheckTestAttrs(uint32_t** results) {
    if (results[1] != nullptr) {
        char text[81] = {};
        // The string reader copies as many bytes as the attribute states and takes no limit, so
        // the length is held to the buffer first.
        if (DRELL_TLV_LEN(*results[1]) > 80) return DRELL_ERR_PARAM;
        const int32_t err = drell_tlv_attr_get_null_string(results[1], text);
        if (err != DRELL_SUCCESS) return err;
        // The comparison includes the terminator, 6 bytes in all, so a longer string that begins
        // with the same letters fails.
        if (std::memcmp(text, test_str, sizeof(test_str)) != 0) return DRELL_ERR_INVALID_VALUE;
    }
    if (results[2] != nullptr) {
        uint8_t mac[6] = {};
        uint16_t vlan = 0;
        const int32_t err = drell_tlv_attr_get_mac_vlan(results[2], mac, &vlan);
        if (err != DRELL_SUCCESS) return err;
        if (std::memcmp(mac, test_mac, 6) != 0 || vlan != kTlvTestVlan) return DRELL_ERR_INVALID_VALUE;
    }
    for (const TlvTestValue& v : kTlvTestValues) {
        if (results[v.id] == nullptr) continue;
        // Cleared for each entry, because a 1-byte read stores a single byte while the comparison
        // below covers 64 bits.
        uint64_t value = 0;
        const int32_t err = drell_tlv_attr_get_value(results[v.id], &value, v.len);
        if (err != DRELL_SUCCESS) return err;
        if (value != v.value) return DRELL_ERR_INVALID_VALUE;
    }
    if (results[11] != nullptr) {
        uint32_t le[2] = {};
        const int32_t err = drell_tlv_attr_get_le_struct(results[11], le, sizeof(le));
        if (err != DRELL_SUCCESS) return err;
        if (le[0] != test_le[0] || le[1] != test_le[1]) return DRELL_ERR_INVALID_VALUE;
    }
    if (results[kTlvTestNested] != nullptr) {
        // A fresh array keeps the outer pointers apart from the nested ones, which use the same
        // ids and the same table.
        uint32_t* nested[DRELL_TLV_RESULTS] = {};
        const int32_t err = drell_tlv_attr_parse(results[kTlvTestNested], nested, drell_tlv_msg_test_attr);
        if (err != DRELL_SUCCESS) return err;
        return TlvCheckTestAttrs(nested);
    }
    return DRELL_SUCCESS;
}

}  // namespace

extern "C" {

// ---- Attribute and handler tables ---------------------------------------------------

const drell_tlv_attr drell_tlv_msg_test_attr[] = {
    {1, DRELL_TLV_NULL_STRING, 80}, {2, DRELL_TLV_MAC_ADDR, 6},  {3, DRELL_TLV_UNSIGNED, 1},
    {4, DRELL_TLV_UNSIGNED, 2},     {5, DRELL_TLV_UNSIGNED, 4},  {6, DRELL_TLV_UNSIGNED, 8},
    {7, DRELL_TLV_SIGNED, 1},       {8, DRELL_TLV_SIGNED, 2},    {9, DRELL_TLV_SIGNED, 4},
    {10, DRELL_TLV_SIGNED, 8},      {11, DRELL_TLV_LE_STRUCT, 8}, {12, DRELL_TLV_NESTED, 0},
    {13, DRELL_TLV_SIGNED, 4},      {DRELL_TLV_END, 0, 0},
};
const drell_tlv_attr drell_sm_error_attrs[] = {{0, DRELL_TLV_LE_STRUCT, DRELL_SM_ERROR_RECORD_BYTES},
                                               {DRELL_TLV_END, 0, 0}};
const drell_tlv_attr drell_lport_map_attrs[] = {
    {0, DRELL_TLV_LE_STRUCT, DRELL_SM_ERROR_RECORD_BYTES}, {1, DRELL_TLV_UNSIGNED, 4}, {DRELL_TLV_END, 0, 0}};
const drell_tlv_attr drell_pvid_attrs[] = {{13, DRELL_TLV_UNSIGNED, 4}, {DRELL_TLV_END, 0, 0}};
// Attribute 0 carries a VLAN value, and 2 to 4 an address with its VLAN. The VF sends 2 for
// unicast and 4 for multicast, and reads 3 from the PF's message.
const drell_tlv_attr drell_mac_vlan_attrs[] = {
    {0, DRELL_TLV_UNSIGNED, 4}, {1, DRELL_TLV_BOOL, 0},   {2, DRELL_TLV_MAC_ADDR, 6},
    {3, DRELL_TLV_MAC_ADDR, 6}, {4, DRELL_TLV_MAC_ADDR, 6}, {DRELL_TLV_END, 0, 0}};
// The VF sends 0 to disable its port and 1 to choose its xcast mode; 2 is what it looks for in the
// PF's message.
const drell_tlv_attr drell_lport_state_attrs[] = {
    {0, DRELL_TLV_BOOL, 0}, {1, DRELL_TLV_UNSIGNED, 1}, {2, DRELL_TLV_BOOL, 0}, {DRELL_TLV_END, 0, 0}};

// Entries must stand in ascending id order for the dispatcher's search. The end entry is a real
// target: ids not listed land on it, and its null attribute table gives the handler the raw
// message.
const drell_msg_data drell_sm_msg_handlers_pf[] = {
    {DRELL_PF_MSG_ID_XCAST_MODES, drell_sm_error_attrs, drell_msg_err_pf},
    {DRELL_PF_MSG_ID_MAC_FWD_RULE, drell_sm_error_attrs, drell_msg_err_pf},
    {DRELL_PF_MSG_ID_LPORT_MAP, drell_lport_map_attrs, drell_msg_lport_map_pf},
    {DRELL_PF_MSG_ID_LPORT_CREATE, drell_sm_error_attrs, drell_msg_err_pf},
    {DRELL_PF_MSG_ID_LPORT_DELETE, drell_sm_error_attrs, drell_msg_err_pf},
    {DRELL_PF_MSG_ID_UPDATE_PVID, drell_pvid_attrs, drell_msg_update_pvid_pf},
    {DRELL_TLV_END, nullptr, drell_tlv_msg_error},
};
// The MSIX entry needs no attribute table, as the VF sends that request as a bare header.
const drell_msg_data drell_vf_msg_handlers_pf[] = {
    {DRELL_VF_MSG_ID_TEST, drell_tlv_msg_test_attr, drell_tlv_msg_test},
    {DRELL_VF_MSG_ID_MSIX, nullptr, drell_iov_msg_msix_pf},
    {DRELL_VF_MSG_ID_MAC_VLAN, drell_mac_vlan_attrs, drell_iov_msg_mac_vlan_pf},
    {DRELL_VF_MSG_ID_LPORT_STATE, drell_lport_state_attrs, drell_iov_msg_lport_state_pf},
    {DRELL_TLV_END, nullptr, drell_tlv_msg_error},
};
// Shares its attribute tables with the PF's table above, so a change to one of them alters what
// both ends accept.
const drell_msg_data drell_pf_msg_handlers_vf[] = {
    {DRELL_VF_MSG_ID_TEST, drell_tlv_msg_test_attr, drell_tlv_msg_test},
    {DRELL_VF_MSG_ID_MAC_VLAN, drell_mac_vlan_attrs, drell_msg_mac_vlan_vf},
    {DRELL_VF_MSG_ID_LPORT_STATE, drell_lport_state_attrs, drell_msg_lport_state_vf},
    {DRELL_TLV_END, nullptr, drell_tlv_msg_error},
};

// ---- Builders ----------------------------------------------------------------------------

int32_t drell_tlv_msg_init(uint32_t* msg, uint16_t id) {
    // Writing the whole header word also sets the length to zero, so the first attribute lands
    // right after the header.
    if (msg == nullptr) return DRELL_ERR_PARAM;
    *msg = id | DRELL_TLV_MSG_FLAG;
    return DRELL_SUCCESS;
}

// Only an 8-byte value uses `high`. No builder here knows the size of the buffer: a 4-byte value
// needs 2 dwords past the current end and an 8-byte value 3, and the caller must provide them.
int32_t drell_tlv_attr_put_value(uint32_t* msg, uint16_t attr_id, uint32_t low, uint32_t high, uint32_t len) {
    if (msg == nullptr) return DRELL_ERR_PARAM;
    uint32_t* attr = TlvEnd(msg);
    switch (len) {
        case 1: attr[1] = low & 0xFFu; break;
        case 2: attr[1] = low & 0xFFFFu; break;
        case 4: attr[1] = low; break;
        case 8:
            attr[1] = low;
            attr[2] = high;
            break;
        // Leaves before the header is written or the length grown, so the message still reads as
        // it did before the call.
        default: return DRELL_ERR_PARAM;
    }
    attr[0] = attr_id | len << 20;
    TlvGrow(msg, len);
    return DRELL_SUCCESS;
}

// Presence alone means true: the attribute is a bare header of length 0, and false is said by
// leaving it out.
int32_t drell_tlv_attr_put_bool(uint32_t* msg, uint16_t attr_id) {
    if (msg == nullptr) return DRELL_ERR_PARAM;
    *TlvEnd(msg) = attr_id;
    TlvGrow(msg, 0);
    return DRELL_SUCCESS;
}

// The stated length is 6, but two payload dwords are used: the VLAN travels in the padding, in the
// upper half of the second. The self-test's address 12:34:56:78:9A:BC with VLAN 4077 gives
// 0x78563412 and 0x0FEDBC9A.
int32_t drell_tlv_attr_put_mac_vlan(uint32_t* msg, uint16_t attr_id, const uint8_t* mac, uint16_t vlan) {
    if (msg == nullptr || mac == nullptr) return DRELL_ERR_PARAM;
    uint32_t* attr = TlvEnd(msg);
    attr[0] = attr_id | 6u << 20;
    attr[1] = uint32_t(mac[0]) | uint32_t(mac[1]) << 8 | uint32_t(mac[2]) << 16 | uint32_t(mac[3]) << 24;
    attr[2] = uint32_t(mac[4]) | uint32_t(mac[5]) << 8 | uint32_t(vlan) << 16;
    TlvGrow(msg, 6);
    return DRELL_SUCCESS;
}

int32_t drell_tlv_attr_put_le_struct(uint32_t* msg, uint16_t attr_id, const void* data, uint32_t len) {
    // Whole dwords only, so the copy fills the payload with no padding left unset.
    if (msg == nullptr || data == nullptr || len == 0 || len % 4 != 0) return DRELL_ERR_PARAM;
    uint32_t* attr = TlvEnd(msg);
    attr[0] = attr_id | len << 20;
    std::memcpy(attr + 1, data, len);
    TlvGrow(msg, len);
    return DRELL_SUCCESS;
}

int32_t drell_tlv_attr_put_null_string(uint32_t* msg, uint16_t attr_id, const char* string) {
    if (msg == nullptr || string == nullptr) return DRELL_ERR_PARAM;
    uint32_t* attr = TlvEnd(msg);
    const uint32_t len = static_cast<uint32_t>(std::strlen(string)) + 1u;
    // Cleared first because the bytes are ORed in, and so that the padding carries no old memory.
    // "drell" with its terminator is 6 bytes and takes 2 dwords.
    for (uint32_t i = 0; i < (len + 3) / 4; ++i) attr[1 + i] = 0;
    for (uint32_t i = 0; i < len; ++i) attr[1 + i / 4] |= uint32_t(static_cast<uint8_t>(string[i])) << (8 * (i % 4));
    attr[0] = attr_id | len << 20;
    TlvGrow(msg, len);
    return DRELL_SUCCESS;
}

// The nested attribute is built in place at the end of the message and
// counted into it when closed.
uint32_t* drell_tlv_attr_nest_start(uint32_t* msg, uint16_t attr_id) {
    if (msg == nullptr) return nullptr;
    // The returned pointer serves the other builders as a message of its own. Until the nest is
    // closed the outer message still ends here, so an attribute added to the outer message in
    // between would overwrite the nested header.
    uint32_t* attr = TlvEnd(msg);
    *attr = attr_id;
    return attr;
}

int32_t drell_tlv_attr_nest_stop(uint32_t* msg) {
    if (msg == nullptr) return DRELL_ERR_PARAM;
    // The outer length has not moved since the nest was started, so its end is still the nested
    // header.
    const uint32_t* attr = TlvEnd(msg);
    const uint32_t len = DRELL_TLV_LEN(*attr);
    // The nested length is a multiple of 4 already, as TlvGrow adds whole dwords: one 4-byte value
    // inside makes it 8, and the message grows by 12. An empty nest is not counted, and the next
    // attribute takes its place.
    if (len != 0) *msg += (len + 4u) << 20;
    return DRELL_SUCCESS;
}

// ---- Readers -------------------------------------------------------------------------------

int32_t drell_tlv_attr_get_value(const uint32_t* attr, void* dest, uint32_t len) {
    // The length must match exactly; a 2-byte attribute is not widened to satisfy a 4-byte read.
    // `len` also decides the type written through `dest`.
    if (attr == nullptr || dest == nullptr || DRELL_TLV_LEN(*attr) != len) return DRELL_ERR_PARAM;
    if (len != 1 && len != 2 && len != 4 && len != 8) return DRELL_ERR_PARAM;
    uint64_t value = 0;
    // Assembled byte by byte, so bits above the stated length in the payload dword do not reach
    // the caller.
    for (uint32_t i = 0; i < len; ++i) value |= uint64_t{TlvByte(attr + 1, i)} << (8 * i);
    switch (len) {
        case 1: *static_cast<uint8_t*>(dest) = static_cast<uint8_t>(value); break;
        case 2: *static_cast<uint16_t*>(dest) = static_cast<uint16_t>(value); break;
        case 4: *static_cast<uint32_t*>(dest) = static_cast<uint32_t>(value); break;
        default: *static_cast<uint64_t*>(dest) = value; break;
    }
    return DRELL_SUCCESS;
}

// The length test asks for 6 although attr[2] is read in full: the padding to two dwords holds the
// VLAN. All 16 bits are returned, so flags above the 12-bit VLAN number survive for the caller.
int32_t drell_tlv_attr_get_mac_vlan(const uint32_t* attr, uint8_t* mac, uint16_t* vlan) {
    if (attr == nullptr || mac == nullptr || vlan == nullptr || DRELL_TLV_LEN(*attr) != 6) return DRELL_ERR_PARAM;
    for (uint32_t i = 0; i < 6; ++i) mac[i] = static_cast<uint8_t>(TlvByte(attr + 1, i));
    *vlan = static_cast<uint16_t>(attr[2] >> 16);
    return DRELL_SUCCESS;
}

int32_t drell_tlv_attr_get_le_struct(const uint32_t* attr, void* dest, uint32_t len) {
    if (attr == nullptr || dest == nullptr || DRELL_TLV_LEN(*attr) != len) return DRELL_ERR_PARAM;
    // Copies whole dwords without swapping bytes. An attribute validated as this type has a length
    // that is a multiple of 4.
    std::memcpy(dest, attr + 1, 4u * (len / 4u));
    return DRELL_SUCCESS;
}

// `dest` must have room for the attribute's stated length. The terminator is copied as part of the
// text and none is added; validation checks that a string attribute ends with one.
int32_t drell_tlv_attr_get_null_string(const uint32_t* attr, char* dest) {
    if (attr == nullptr || dest == nullptr) return DRELL_ERR_PARAM;
    const uint32_t len = DRELL_TLV_LEN(*attr);
    for (uint32_t i = 0; i < len; ++i) dest[i] = static_cast<char>(TlvByte(attr + 1, i));
    return DRELL_SUCCESS;
}

// ---- Validation and dispatch ---------------------------------------------------------------

int32_t drell_tlv_attr_validate(const uint32_t* attr, const drell_tlv_attr* table) {
    if (attr == nullptr || table == nullptr) return DRELL_ERR_PARAM;
    const uint32_t hdr = *attr;
    // Messages and attributes share one header layout, and this flag is what tells them apart.
    if ((hdr & DRELL_TLV_MSG_FLAG) != 0) return DRELL_ERR_PARAM;
    const uint32_t id = DRELL_TLV_ID(hdr);
    const uint32_t len = DRELL_TLV_LEN(hdr);
    while (table->id < id) ++table;
    // The walk stops at the first id not below the wanted one, so the end marker must lie above
    // the attribute ids. An id that is not in the table gets its own code, which lets the parser
    // skip it instead of failing.
    if (table->id != id) return DRELL_NOT_IMPLEMENTED;
    switch (table->type) {
        case DRELL_TLV_NULL_STRING:
            // Zero is tested first because len - 1 would wrap. The table's length is an upper
            // limit here, terminator included, while for numbers it must match exactly.
            if (len == 0 || len > table->len || TlvByte(attr + 1, len - 1) != 0) return DRELL_ERR_PARAM;
            return DRELL_SUCCESS;
        case DRELL_TLV_MAC_ADDR: return len == 6 ? DRELL_SUCCESS : DRELL_ERR_PARAM;
        case DRELL_TLV_BOOL: return len == 0 ? DRELL_SUCCESS : DRELL_ERR_PARAM;
        case DRELL_TLV_UNSIGNED:
        case DRELL_TLV_SIGNED: return len == table->len ? DRELL_SUCCESS : DRELL_ERR_PARAM;
        case DRELL_TLV_LE_STRUCT: return len % 4 == 0 && len == table->len ? DRELL_SUCCESS : DRELL_ERR_PARAM;
        // Only the shape is checked here; the attributes inside are validated when a handler
        // parses the nest.
        case DRELL_TLV_NESTED: return len % 4 == 0 ? DRELL_SUCCESS : DRELL_ERR_PARAM;
        default: return DRELL_ERR_PARAM;
    }
}

// Every attribute must lie wholly inside the container before it is looked
// at, so nothing is read past the container's stated length.
int32_t drell_tlv_attr_parse(uint32_t* container, uint32_t** results, const drell_tlv_attr* table) {
    if (container == nullptr || results == nullptr) return DRELL_ERR_PARAM;
    // Cleared before the empty case returns, so a handler can take null to mean that the attribute
    // was absent.
    for (uint32_t i = 0; i < DRELL_TLV_RESULTS; ++i) results[i] = nullptr;
    const uint32_t len = DRELL_TLV_LEN(*container);
    if (len == 0) return DRELL_SUCCESS;
    if (table == nullptr) {
        // Without a table, slot 0 holds the container itself with its header, not an attribute
        // whose id is 0.
        results[0] = container;
        return DRELL_SUCCESS;
    }
    uint32_t offset = 0;
    while (offset < len) {
        // Fewer than 4 bytes cannot hold a header: with a container length of 6, a bare header at
        // offset 0 leaves 2 bytes and the parse fails here.
        if (len - offset < 4) return DRELL_ERR_PARAM;
        uint32_t* attr = container + 1 + offset / 4;
        const uint32_t id = DRELL_TLV_ID(*attr);
        // The id indexes `results`, so it is bounded before use. Attributes stored so far stay in
        // place.
        if (id > kTlvMaxAttrId) return DRELL_NOT_IMPLEMENTED;
        // The same rounding as in TlvGrow. Attributes of 6 and 4 bytes take 12 and 8, so a
        // container of length 20 is walked at offsets 0, 12 and 20.
        const uint32_t size = 4u + 4u * ((DRELL_TLV_LEN(*attr) + 3u) / 4u);
        if (size > len - offset) return DRELL_ERR_PARAM;
        const int32_t err = drell_tlv_attr_validate(attr, table);
        if (err != DRELL_SUCCESS && err != DRELL_NOT_IMPLEMENTED) return err;
        // An id the table does not list is stepped over. If an id occurs twice, the later
        // attribute replaces the earlier one.
        if (err == DRELL_SUCCESS) results[id] = attr;
        offset += size;
    }
    return offset == len ? DRELL_SUCCESS : DRELL_ERR_PARAM;
}

// A parse that ends early on a foreign attribute id still reaches the
// handler with what was found.
int32_t drell_tlv_msg_parse(drell_hw* hw, uint32_t* msg, drell_mbx_info* mbx, const drell_msg_data* table) {
    if (table == nullptr || msg == nullptr || (*msg & DRELL_TLV_MSG_FLAG) == 0) return DRELL_ERR_PARAM;
    const uint32_t id = DRELL_TLV_ID(*msg);
    while (table->id < id) ++table;
    // An unknown id moves on to the end entry, whose handler takes the message.
    if (table->id != id) {
        while (table->id != DRELL_TLV_END) ++table;
    }
    uint32_t* results[DRELL_TLV_RESULTS] = {};
    const int32_t err = drell_tlv_attr_parse(msg, results, table->attr);
    // Only negative codes keep the message from its handler.
    if (err < 0) return err;
    return table->func(hw, results, mbx);
}

// Checks what the searches and the dispatcher rely on: strictly ascending ids, attribute ids
// within the results array, and a function in every entry. A repeated id is refused because the
// search would stop at the first. A null table passes.
int32_t drell_mbx_validate_handlers(const drell_msg_data* table) {
    if (table == nullptr) return DRELL_SUCCESS;
    uint32_t previous = 0;
    // Lets the first id be 0, which a comparison with the starting value of `previous` would
    // refuse as a repeat.
    bool first = true;
    for (; table->id != DRELL_TLV_END; ++table) {
        if (table->func == nullptr) return DRELL_ERR_PARAM;
        if (!first && table->id <= previous) return DRELL_ERR_PARAM;
        if (table->attr != nullptr) {
            bool first_attr = true;
            uint32_t previous_attr = 0;
            for (const drell_tlv_attr* attr = table->attr; attr->id != DRELL_TLV_END; ++attr) {
                if (attr->id > kTlvMaxAttrId || (!first_attr && attr->id <= previous_attr)) return DRELL_ERR_PARAM;
                previous_attr = attr->id;
                first_attr = false;
            }
        }
        previous = table->id;
        first = false;
    }
    // The end entry needs a function as well, since unknown messages are dispatched to it.
    return table->func != nullptr ? DRELL_SUCCESS : DRELL_ERR_PARAM;
}

int32_t drell_tlv_msg_error(drell_hw*, uint32_t** results, drell_mbx_info*) {
    // Slot 0 is the raw message, as the end entry has no attribute table. An empty message leaves
    // the slot null and is logged as ID 0.
    const uint32_t id = results != nullptr && results[0] != nullptr ? DRELL_TLV_ID(*results[0]) : 0;
    VekMaskedDebugPrint(kDrellSharedTrace, "%s: Unknown message ID %u\n", __func__, id);
    return DRELL_NOT_IMPLEMENTED;
}

// ---- Self-test -------------------------------------------------------------------------------

int32_t drell_tlv_msg_test_generate_data(uint32_t* msg, uint32_t attr_mask) {
    // Bits 1 to 11 of the mask pick attributes by id; the other bits have no effect here. The
    // codes are ORed together, so the mix is good only for a test against zero and is replaced by
    // a single code at the end.
    int32_t err = DRELL_SUCCESS;
    if ((attr_mask & (1u << 1)) != 0) err |= drell_tlv_attr_put_null_string(msg, 1, test_str);
    if ((attr_mask & (1u << 2)) != 0) err |= drell_tlv_attr_put_mac_vlan(msg, 2, test_mac, kTlvTestVlan);
    for (const TlvTestValue& v : kTlvTestValues) {
        if ((attr_mask & (1u << v.id)) == 0) continue;
        err |= drell_tlv_attr_put_value(msg, static_cast<uint16_t>(v.id), static_cast<uint32_t>(v.value),
                                        static_cast<uint32_t>(v.value >> 32), v.len);
    }
    if ((attr_mask & (1u << 11)) != 0) err |= drell_tlv_attr_put_le_struct(msg, 11, test_le, sizeof(test_le));
    return err != 0 ? DRELL_ERR_PARAM : DRELL_SUCCESS;
}

// Mask bits 1 to 11 choose outer attributes and bits 13 to 23 the same ids inside the nest: 0x2002
// puts the string in both. With all of them set, each group takes 108 bytes, so with the two
// headers `msg` needs 224 bytes, or 56 dwords.
int32_t drell_tlv_msg_test_create(uint32_t* msg, uint32_t attr_mask) {
    int32_t err = drell_tlv_msg_init(msg, DRELL_VF_MSG_ID_TEST);
    if (err != DRELL_SUCCESS) return err;
    err = drell_tlv_msg_test_generate_data(msg, attr_mask);
    // Below 0x1000 no nested bit is set, so the message is complete without a nest.
    if (err != DRELL_SUCCESS || attr_mask < 0x1000u) return err;
    uint32_t* nest = drell_tlv_attr_nest_start(msg, static_cast<uint16_t>(kTlvTestNested));
    err = drell_tlv_msg_test_generate_data(nest, attr_mask >> 12);
    if (err != DRELL_SUCCESS) return err;
    return drell_tlv_attr_nest_stop(msg);
}

// Plays both roles. A message with the result attribute is the peer's verdict and is stored;
// otherwise the attributes are checked and the verdict is sent back.
int32_t drell_tlv_msg_test(drell_hw* hw, uint32_t** results, drell_mbx_info* mbx) {
    if (results[kTlvTestResult] != nullptr) {
        return drell_tlv_attr_get_value(results[kTlvTestResult], &mbx->self_test_result, 4);
    }
    // A failed check is not returned to the caller; it travels in the reply, and the return value
    // tells how the sending went.
    const int32_t result = TlvCheckTestAttrs(results);
    // The reply uses 3 dwords: message header, attribute header and the 4-byte result, whose cast
    // keeps the bits of a negative code.
    uint32_t reply[4] = {};
    (void)drell_tlv_msg_init(reply, DRELL_VF_MSG_ID_TEST);
    (void)drell_tlv_attr_put_value(reply, static_cast<uint16_t>(kTlvTestResult), static_cast<uint32_t>(result), 0, 4);
    if (mbx == nullptr || mbx->ops.enqueue_tx == nullptr) return DRELL_ERR_MBX_NONE;
    return mbx->ops.enqueue_tx(hw, mbx, reply);
}

}  // extern "C"
