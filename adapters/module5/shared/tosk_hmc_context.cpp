// Queue contexts in the LAN host memory cache: each field of a plain record
// goes to its bits of the hardware context as one row of an element table
// says, and comes back out the same way.
#include <cstddef>
#include <cstring>

#include "shared/tosk_hmc.h"
#include "tosk_osdep.h"

// Moves queue contexts between plain records and the bit-packed form kept in the cache. Two
// element tables drive one generic writer and one generic reader, so the per-queue functions just
// choose a table and an object type. Each of those first asks tosk_hmc_get_object_va for the
// address of the queue's object, and a failure there ends the call before the context or the
// record is touched. Writing changes just the bits that the table names, while clearing zeroes the
// whole object.
#define TOSK_RX_FIELD(field, width, lsb) \
    { static_cast<uint16_t>(offsetof(tosk_rx_queue_context, field)), sizeof(tosk_rx_queue_context::field), width, lsb }
// Offset and size come from the record's own declaration, so a field that is moved or retyped
// there stays in step with its row; width and lsb are set by the hardware layout and must be kept
// by hand.
#define TOSK_TX_FIELD(field, width, lsb) \
    { static_cast<uint16_t>(offsetof(tosk_tx_queue_context, field)), sizeof(tosk_tx_queue_context::field), width, lsb }

extern "C" {

// The row for qlen, 13 bits from bit 89, works on the two bytes at byte 11 (89 / 8) with a shift
// of 1. Bit 88 in the same byte is the top bit of base, and dbuff begins at bit 102 in the next,
// so neighbouring rows share bytes and rely on the writer to keep each other's bits. The rows
// reach up to byte 25, so the object must hold at least 26 bytes.
const tosk_context_element tosk_rx_queue_context_fields[] = {
    TOSK_RX_FIELD(head, 13, 0),
    TOSK_RX_FIELD(cpuid, 8, 13),
    TOSK_RX_FIELD(base, 57, 32),
    TOSK_RX_FIELD(qlen, 13, 89),
    TOSK_RX_FIELD(dbuff, 7, 102),
    TOSK_RX_FIELD(hbuff, 5, 109),
    TOSK_RX_FIELD(dtype, 2, 114),
    TOSK_RX_FIELD(dsize, 1, 116),
    TOSK_RX_FIELD(crcstrip, 1, 117),
    TOSK_RX_FIELD(fc_ena, 1, 118),
    TOSK_RX_FIELD(l2tsel, 1, 119),
    TOSK_RX_FIELD(hsplit_0, 4, 120),
    TOSK_RX_FIELD(hsplit_1, 2, 124),
    TOSK_RX_FIELD(showiv, 1, 127),
    TOSK_RX_FIELD(rxmax, 14, 174),
    TOSK_RX_FIELD(tphrdesc_ena, 1, 193),
    TOSK_RX_FIELD(tphwdesc_ena, 1, 194),
    TOSK_RX_FIELD(tphdata_ena, 1, 195),
    TOSK_RX_FIELD(tphhead_ena, 1, 196),
    TOSK_RX_FIELD(lrxqthresh, 3, 198),
    TOSK_RX_FIELD(low_watermark, 16, 132),
    TOSK_RX_FIELD(high_watermark, 16, 148),
    TOSK_RX_FIELD(hsplit_type, 4, 128),
    TOSK_RX_FIELD(prefena, 1, 201),
    {0, 0, 0, 0},
};

// Rows need not follow the order of the record, as cpuid and thead_wb show, since each carries its
// own offset. The highest byte touched is 123, by state_928 and the two rdylist rows, so an object
// must hold at least 124 bytes. The closing row of width 0 has to stay last, because the loops
// have no other end.
const tosk_context_element tosk_tx_queue_context_fields[] = {
    TOSK_TX_FIELD(head, 13, 0),
    TOSK_TX_FIELD(new_context, 1, 30),
    TOSK_TX_FIELD(base, 57, 32),
    TOSK_TX_FIELD(fc_ena, 1, 89),
    TOSK_TX_FIELD(timesync_ena, 1, 90),
    TOSK_TX_FIELD(fd_ena, 1, 91),
    TOSK_TX_FIELD(alt_vlan_ena, 1, 92),
    TOSK_TX_FIELD(cpuid, 8, 96),
    TOSK_TX_FIELD(thead_wb, 13, 128),
    TOSK_TX_FIELD(head_wb_ena, 1, 160),
    TOSK_TX_FIELD(qlen, 13, 161),
    TOSK_TX_FIELD(tphrdesc_ena, 1, 174),
    TOSK_TX_FIELD(tphrpacket_ena, 1, 175),
    TOSK_TX_FIELD(tphwdesc_ena, 1, 176),
    TOSK_TX_FIELD(head_wb_addr, 64, 192),
    TOSK_TX_FIELD(crc, 32, 896),
    TOSK_TX_FIELD(rdylist, 10, 980),
    TOSK_TX_FIELD(rdylist_act, 1, 990),
    TOSK_TX_FIELD(head_shadow, 13, 13),
    TOSK_TX_FIELD(state_bit_26, 1, 26),
    TOSK_TX_FIELD(state_bit_27, 1, 27),
    TOSK_TX_FIELD(state_bit_28, 1, 28),
    TOSK_TX_FIELD(state_bit_29, 1, 29),
    TOSK_TX_FIELD(state_384, 7, 384),
    TOSK_TX_FIELD(state_391, 2, 391),
    TOSK_TX_FIELD(state_393, 2, 393),
    TOSK_TX_FIELD(state_395, 4, 395),
    TOSK_TX_FIELD(state_399, 16, 399),
    TOSK_TX_FIELD(state_415, 16, 415),
    TOSK_TX_FIELD(state_453, 1, 453),
    TOSK_TX_FIELD(state_454, 1, 454),
    TOSK_TX_FIELD(state_456, 2, 456),
    TOSK_TX_FIELD(state_458, 1, 458),
    TOSK_TX_FIELD(state_478, 18, 478),
    TOSK_TX_FIELD(state_498, 14, 498),
    TOSK_TX_FIELD(state_512, 1, 512),
    TOSK_TX_FIELD(state_513, 1, 513),
    TOSK_TX_FIELD(state_514, 1, 514),
    TOSK_TX_FIELD(state_515, 1, 515),
    TOSK_TX_FIELD(state_516, 1, 516),
    TOSK_TX_FIELD(state_517, 1, 517),
    TOSK_TX_FIELD(state_518, 10, 518),
    TOSK_TX_FIELD(state_528, 18, 528),
    TOSK_TX_FIELD(state_546, 3, 546),
    TOSK_TX_FIELD(state_549, 3, 549),
    TOSK_TX_FIELD(state_552, 16, 552),
    TOSK_TX_FIELD(state_568, 16, 568),
    TOSK_TX_FIELD(state_584, 8, 584),
    TOSK_TX_FIELD(state_592, 22, 592),
    TOSK_TX_FIELD(state_614, 16, 614),
    TOSK_TX_FIELD(state_640, 64, 640),
    TOSK_TX_FIELD(state_704, 64, 704),
    TOSK_TX_FIELD(state_768, 64, 768),
    TOSK_TX_FIELD(state_832, 10, 832),
    TOSK_TX_FIELD(state_842, 10, 842),
    TOSK_TX_FIELD(state_852, 10, 852),
    TOSK_TX_FIELD(state_928, 52, 928),
    {0, 0, 0, 0},
};

}  // extern "C"

namespace {

// Builds the value byte by byte, lowest first, so the address needs no alignment: the bytes 0x34
// 0x12 give 0x1234. Record fields are read through it too, which takes a little-endian host.
uint64_t ToskLoadLittle(const uint8_t* bytes, unsigned size) {
    uint64_t value = 0;
    for (unsigned i = 0; i < size; ++i) value |= uint64_t(bytes[i]) << (8 * i);
    return value;
}

// Bytes of the value above size are dropped, so nothing beyond the row's own bytes is written.
void ToskStoreLittle(uint8_t* bytes, unsigned size, uint64_t value) {
    for (unsigned i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}

// The mask is not yet shifted: 13 bits in a two-byte field give 0x1FFF. Full 64-bit widths are
// handled apart because shifting a 64-bit value by 64 is undefined in C++.
uint64_t ToskFieldMask(const tosk_context_element& row) {
    const unsigned bits = row.size_of * 8u;
    const uint64_t width_mask = row.width >= 64 ? ~uint64_t(0) : (uint64_t(1) << row.width) - 1;
    const uint64_t memory_mask = bits >= 64 ? ~uint64_t(0) : (uint64_t(1) << bits) - 1;
    return width_mask & memory_mask;
}

}  // namespace

extern "C" {

// The field is read and written with its record width at byte lsb / 8 of the
// context; bits shifted past that width are dropped.
int32_t tosk_write_hmc_context(tosk_hw*, uint8_t* context_bytes, const tosk_context_element* table,
                               const uint8_t* record) {
    for (const tosk_context_element* row = table; row->width != 0; ++row) {
        const unsigned bits = row->size_of * 8u;
        const unsigned shift = row->lsb % 8u;
        const uint64_t mask = ToskFieldMask(*row);
        const uint64_t memory_mask = bits >= 64 ? ~uint64_t(0) : (uint64_t(1) << bits) - 1;
        // Masking before the shift keeps an oversized record value out of the next field. A qlen
        // of 512 with shift 1 becomes 0x400.
        const uint64_t value = (ToskLoadLittle(record + row->offset, row->size_of) & mask) << shift;
        uint8_t* at = context_bytes + row->lsb / 8u;
        uint64_t current = ToskLoadLittle(at, row->size_of);
        // Clears this field's bits alone, so that the new value can be merged with OR. For qlen
        // the cleared bits are 0x3FFE, which leaves bit 0 to base and bits 14 and 15 to dbuff.
        current &= ~((mask << shift) & memory_mask);
        current |= value & memory_mask;
        ToskStoreLittle(at, row->size_of, current);
    }
    return TOSK_SUCCESS;
}

int32_t tosk_read_hmc_context(tosk_hw*, const uint8_t* context_bytes, const tosk_context_element* table,
                              uint8_t* record) {
    for (const tosk_context_element* row = table; row->width != 0; ++row) {
        const unsigned shift = row->lsb % 8u;
        // Undoes the shift first and then masks off the neighbours: 0x0401 at byte 11 gives 0x0401
        // >> 1 = 0x200, a qlen of 512.
        const uint64_t value = (ToskLoadLittle(context_bytes + row->lsb / 8u, row->size_of) >> shift) & ToskFieldMask(*row);
        ToskStoreLittle(record + row->offset, row->size_of, value);
    }
    return TOSK_SUCCESS;
}

// Bits that no row names keep what they held, so a context that must start from zero needs
// tosk_clear_rx_queue_context before this call. The null hw is fine because the writer ignores
// that argument.
int32_t tosk_set_rx_queue_context(tosk_hmc_info* hmc_info, uint16_t queue, const tosk_rx_queue_context* record) {
    uint8_t* context = nullptr;
    const int32_t status = tosk_hmc_get_object_va(hmc_info, &context, TOSK_HMC_LAN_RX, queue);
    if (status != TOSK_SUCCESS) return status;
    return tosk_write_hmc_context(nullptr, context, tosk_rx_queue_context_fields, reinterpret_cast<const uint8_t*>(record));
}

// Works as the receive version does, with the transmit object type and table; the two must be
// changed together, since the table decides which bytes of the object are written.
int32_t tosk_set_tx_queue_context(tosk_hmc_info* hmc_info, uint16_t queue, const tosk_tx_queue_context* record) {
    uint8_t* context = nullptr;
    const int32_t status = tosk_hmc_get_object_va(hmc_info, &context, TOSK_HMC_LAN_TX, queue);
    if (status != TOSK_SUCCESS) return status;
    return tosk_write_hmc_context(nullptr, context, tosk_tx_queue_context_fields, reinterpret_cast<const uint8_t*>(record));
}

int32_t tosk_read_rx_queue_context(tosk_hmc_info* hmc_info, uint16_t queue, tosk_rx_queue_context* record) {
    uint8_t* context = nullptr;
    const int32_t status = tosk_hmc_get_object_va(hmc_info, &context, TOSK_HMC_LAN_RX, queue);
    if (status != TOSK_SUCCESS) return status;
    return tosk_read_hmc_context(nullptr, context, tosk_rx_queue_context_fields, reinterpret_cast<uint8_t*>(record));
}

// On success each record field named by a row is overwritten at its full width, with zeros above
// the field's bits.
int32_t tosk_read_tx_queue_context(tosk_hmc_info* hmc_info, uint16_t queue, tosk_tx_queue_context* record) {
    uint8_t* context = nullptr;
    const int32_t status = tosk_hmc_get_object_va(hmc_info, &context, TOSK_HMC_LAN_TX, queue);
    if (status != TOSK_SUCCESS) return status;
    return tosk_read_hmc_context(nullptr, context, tosk_tx_queue_context_fields, reinterpret_cast<uint8_t*>(record));
}

// The length is the object size held in hmc_info and not the reach of the table, so bits without a
// row are zeroed as well. The type serves both as lookup key and as index into hmc_obj.
static int32_t ToskClearContext(tosk_hmc_info* hmc_info, uint32_t type, uint16_t queue) {
    uint8_t* context = nullptr;
    const int32_t status = tosk_hmc_get_object_va(hmc_info, &context, type, queue);
    if (status != TOSK_SUCCESS) return status;
    tosk_memset(context, 0, static_cast<uint32_t>(hmc_info->hmc_obj[type].size), TOSK_DMA_MEM);
    return TOSK_SUCCESS;
}

int32_t tosk_clear_rx_queue_context(tosk_hmc_info* hmc_info, uint16_t queue) {
    return ToskClearContext(hmc_info, TOSK_HMC_LAN_RX, queue);
}

int32_t tosk_clear_tx_queue_context(tosk_hmc_info* hmc_info, uint16_t queue) {
    return ToskClearContext(hmc_info, TOSK_HMC_LAN_TX, queue);
}

}  // extern "C"

#undef TOSK_RX_FIELD
#undef TOSK_TX_FIELD
