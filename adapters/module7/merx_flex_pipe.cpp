// The RPX package image: its check, the segment, buffer, section, entry and
// label walks, and the update-buffer builder. Nothing here talks to the
// device (merx_pkg_download.cpp does).
#include "merx_flex_pipe.h"

#include <cstring>

#include "merx_os.h"
#include "merx_type.h"
#include "vek_os.h"

namespace {

const uint8_t* Bytes(const void* at) { return static_cast<const uint8_t*>(at); }

// Buffer header fields and section entries.
uint32_t SectionCount(const uint8_t* buf) { return merx_pkg_le16(buf); }
// Offset of the first unused byte, counted from the buffer start, so it includes the header and
// section table.
uint32_t DataEnd(const uint8_t* buf) { return merx_pkg_le16(buf + 2); }
// An entry is a 32-bit type, a 16-bit offset from the buffer start and a 16-bit size, all
// little-endian. The index is not checked here; callers keep it below the section count.
merx_section_entry SectionEntry(const uint8_t* buf, uint32_t index) {
    const uint8_t* at = buf + MERX_BUF_HDR_BYTES + MERX_SECTION_ENTRY_BYTES * index;
    return {merx_pkg_le32(at), merx_pkg_le16(at + 4), merx_pkg_le16(at + 6)};
}

// Checks the two header numbers only for range. Whether the section table fits below the data end
// is checked in VerifyBuffers.
bool BufferHeaderValid(const uint8_t* buf) {
    const uint32_t count = SectionCount(buf);
    const uint32_t end = DataEnd(buf);
    return count >= 1 && count <= MERX_MAX_SECTIONS && end >= MERX_MIN_DATA_END && end <= MERX_PKG_BUF_BYTES;
}

// A section lies inside its buffer: offset 12..4095, size 1..4084, ending
// at byte 4096 at the latest.
bool SectionValid(const merx_section_entry& entry) {
    // The sum is taken in 32 bits so that two large 16-bit values can't wrap: offset 4000 with
    // size 96 ends at 4096 and passes, size 97 does not.
    return entry.offset >= MERX_MIN_DATA_END && entry.offset < MERX_PKG_BUF_BYTES && entry.size >= 1 &&
           entry.size <= MERX_PKG_BUF_BYTES - MERX_MIN_DATA_END &&
           uint32_t(entry.offset) + entry.size <= MERX_PKG_BUF_BYTES;
}

// Where a device segment's buffer table starts, counted from the segment
// start, and how many whole buffers the segment holds behind it; false
// when the device or NVM table runs past the segment. 64-bit arithmetic:
// the counts are the image's and may be anything.
bool BufferTablePlace(const uint8_t* seg, uint64_t* table, uint64_t* fits) {
    const uint64_t size = merx_pkg_le32(seg + 8);
    uint64_t at = MERX_SEG_HDR_BYTES;
    // Each count word must lie inside the segment before it is read; the same test is repeated
    // ahead of each of the three counts.
    if (size < at + 4) return false;
    // Skips the count word and 8 bytes per device: two devices take 4 + 16 = 20 bytes. A count of
    // 0xFFFFFFFF gives an offset above 32 GiB instead of wrapping, and the next size test refuses
    // it.
    at += 4 + 8ull * merx_pkg_le32(seg + at);  // device table
    if (size < at + 4) return false;
    at += 4 + 4ull * merx_pkg_le32(seg + at);  // NVM table
    // Also keeps the subtraction for the buffer count from going below zero. With 10000 bytes
    // behind the count word, two whole buffers of 4096 fit.
    if (size < at + 4) return false;
    *table = at;
    *fits = (size - at - 4) / MERX_PKG_BUF_BYTES;
    return true;
}

// Every buffer of a device segment: its header in range, its section table
// inside its data end and each section inside its data end.
int32_t VerifyBuffers(const uint8_t* seg) {
    uint64_t table = 0, fits = 0;
    if (!BufferTablePlace(seg, &table, &fits)) return MERX_ERR_BUF_TOO_SHORT;
    const uint64_t count = merx_pkg_le32(seg + table);
    // Here a stated count above what fits is an error, while merx_pkg_next_buf cuts it down to
    // what fits.
    if (count > fits) return MERX_ERR_BUF_TOO_SHORT;
    for (uint64_t i = 0; i < count; ++i) {
        const uint8_t* buf = seg + table + 4 + MERX_PKG_BUF_BYTES * i;
        if (!BufferHeaderValid(buf)) return MERX_ERR_CFG;
        const uint32_t sections = SectionCount(buf);
        const uint32_t end = DataEnd(buf);
        // The table is bounded before any entry is read, so the loop below stays within the
        // buffer.
        if (MERX_BUF_HDR_BYTES + MERX_SECTION_ENTRY_BYTES * sections > end) return MERX_ERR_CFG;
        for (uint32_t s = 0; s < sections; ++s) {
            const merx_section_entry entry = SectionEntry(buf, s);
            // The offset must also lie behind the section table, or a section could overlay the
            // entries that describe it.
            if (!SectionValid(entry) || entry.offset < MERX_BUF_HDR_BYTES + MERX_SECTION_ENTRY_BYTES * sections ||
                uint32_t(entry.offset) + entry.size > end) {
                return MERX_ERR_CFG;
            }
        }
    }
    return MERX_SUCCESS;
}

// A name of the image, copied with its terminator.
void CopyName(char* to, const void* from) {
    // Copies a fixed length because the name in the image may fill its field without a terminator.
    // The target needs MERX_PKG_NAME_BYTES + 1 bytes.
    std::memcpy(to, from, MERX_PKG_NAME_BYTES);
    to[MERX_PKG_NAME_BYTES] = '\0';
}

}  // namespace

extern "C" {

// Built from single bytes, so neither the alignment of the address nor the host's byte order
// matters: bytes 34 12 (hex) give 0x1234.
uint16_t merx_pkg_le16(const void* at) {
    const uint8_t* b = Bytes(at);
    return static_cast<uint16_t>(b[0] | b[1] << 8);
}

uint32_t merx_pkg_le32(const void* at) {
    const uint8_t* b = Bytes(at);
    // Each byte is widened to unsigned before the shift; as a plain int, a top byte of 0x80 or
    // more would be shifted into the sign bit.
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

// ---- Image access ------------------------------------------------------------------------------

// The order of the first checks is the format's; after them every segment
// is checked against its own kind, so that no reader, enumerator or
// download goes past the image.
int32_t merx_verify_pkg(const void* image, uint32_t size) {
    // Twelve bytes are the least that hold the version, the segment count and one segment offset.
    if (size <= 11) return MERX_ERR_BUF_TOO_SHORT;
    const uint8_t* pkg = Bytes(image);
    if (merx_pkg_le32(pkg) != MERX_PKG_FORMAT_VERSION) return MERX_ERR_CFG;
    // Held in 64 bits so that the table size can't wrap: 0x40000000 segments times 4 would be 0 in
    // 32 bits and pass the size test.
    const uint64_t count = merx_pkg_le32(pkg + 4);
    if (count == 0) return MERX_ERR_CFG;
    if (size < MERX_PKG_HDR_BYTES + 4 * count) return MERX_ERR_BUF_TOO_SHORT;
    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t offset = merx_pkg_le32(pkg + MERX_PKG_HDR_BYTES + 4 * i);
        // The header must be inside the image before its size and type are read. The offset is
        // 64-bit too, so one close to 4 GiB doesn't wrap when the header size is added.
        if (size < offset + MERX_SEG_HDR_BYTES) return MERX_ERR_BUF_TOO_SHORT;
        const uint8_t* seg = pkg + offset;
        const uint64_t seg_size = merx_pkg_le32(seg + 8);
        // The whole segment must end inside the image and be no smaller than its own header, since
        // later walks rely on this stated size.
        if (size < offset + seg_size || seg_size < MERX_SEG_HDR_BYTES) return MERX_ERR_BUF_TOO_SHORT;
        const uint32_t type = merx_pkg_le32(seg);
        // merx_init_pkg_info reads the version and name at fixed places behind the header without
        // looking at the segment size.
        if (type == MERX_SEG_TYPE_METADATA && seg_size < MERX_METADATA_SEG_BYTES) return MERX_ERR_BUF_TOO_SHORT;
        if (type == MERX_SEG_TYPE_DEVICE) {
            const int32_t status = VerifyBuffers(seg);
            if (status != MERX_SUCCESS) return status;
        }
    }
    return MERX_SUCCESS;
}

// Returns the first segment of the type in table order, as a pointer into the image, or null. The
// count and offsets are used unchecked, so the image must have passed merx_verify_pkg.
merx_generic_seg_hdr* merx_find_seg_in_pkg(merx_hw* hw, uint32_t seg_type, void* image) {
    merx_debug_print(hw, MERX_DBG_TRACE, "merx_find_seg_in_pkg\n");
    uint8_t* pkg = static_cast<uint8_t*>(image);
    merx_debug_print(hw, MERX_DBG_PKG, "Package version: %d.%d.%d.%d\n", pkg[0], pkg[1], pkg[2], pkg[3]);
    const uint32_t count = merx_pkg_le32(pkg + 4);
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t* seg = pkg + merx_pkg_le32(pkg + MERX_PKG_HDR_BYTES + 4 * i);
        if (merx_pkg_le32(seg) == seg_type) return reinterpret_cast<merx_generic_seg_hdr*>(seg);
    }
    return nullptr;
}

// None when the segment's tables run past its stated size.
uint8_t* merx_find_buf_table(void* seg) {
    uint64_t table = 0, fits = 0;
    if (seg == nullptr || !BufferTablePlace(Bytes(seg), &table, &fits)) return nullptr;
    // Points at the 32-bit buffer count; the first buffer starts 4 bytes later.
    return static_cast<uint8_t*>(seg) + table;
}

// Copies the versions and names of the metadata and device segments into hw. A null image succeeds
// and leaves hw unchanged. The metadata part is stored first, so a missing device segment returns
// an error with pkg_ver and pkg_name already filled.
int32_t merx_init_pkg_info(merx_hw* hw, void* image) {
    merx_debug_print(hw, MERX_DBG_TRACE, "merx_init_pkg_info\n");
    if (image == nullptr) return MERX_SUCCESS;
    const uint8_t* meta = reinterpret_cast<uint8_t*>(merx_find_seg_in_pkg(hw, MERX_SEG_TYPE_METADATA, image));
    if (meta == nullptr) {
        merx_debug_print(hw, MERX_DBG_INIT, "Did not find metadata segment in driver package\n");
        return MERX_ERR_CFG;
    }
    std::memcpy(hw->pkg_ver, meta + MERX_SEG_HDR_BYTES, 4);
    CopyName(hw->pkg_name, meta + MERX_SEG_HDR_BYTES + 8);
    merx_debug_print(hw, MERX_DBG_PKG, "Pkg: %d.%d.%d.%d, %s\n", hw->pkg_ver[0], hw->pkg_ver[1], hw->pkg_ver[2],
                     hw->pkg_ver[3], hw->pkg_name);
    const uint8_t* seg = reinterpret_cast<uint8_t*>(merx_find_seg_in_pkg(hw, MERX_SEG_TYPE_DEVICE, image));
    if (seg == nullptr) {
        merx_debug_print(hw, MERX_DBG_INIT, "Did not find merx segment in driver package\n");
        return MERX_ERR_CFG;
    }
    // These fields come from the device segment's own header: version at 4 and name at 12, with
    // the segment size between them at 8.
    std::memcpy(hw->active_pkg_ver, seg + 4, 4);
    CopyName(hw->active_pkg_name, seg + 12);
    merx_debug_print(hw, MERX_DBG_PKG, "Merx Pkg: %d.%d.%d.%d, %s\n", hw->active_pkg_ver[0], hw->active_pkg_ver[1],
                     hw->active_pkg_ver[2], hw->active_pkg_ver[3], hw->active_pkg_name);
    return MERX_SUCCESS;
}

// ---- Enumeration ------------------------------------------------------------------------------

// A buffer whose section count or data end is out of range ends the walk.
uint8_t* merx_pkg_next_buf(void* seg, merx_pkg_enum* state) {
    // A segment starts a new walk; null continues the one held in state. The other walks below
    // follow the same convention.
    if (seg != nullptr) {
        uint64_t table = 0, fits = 0;
        // The state is cleared before the tables are checked, so after a failed start a continuing
        // call finds no buffer and returns null.
        state->buf = nullptr;
        state->buf_idx = 0;
        state->buf_count = 0;
        state->buf_table = nullptr;
        if (!BufferTablePlace(Bytes(seg), &table, &fits)) return nullptr;
        state->buf_table = static_cast<uint8_t*>(seg) + table;
        const uint64_t stated = merx_pkg_le32(state->buf_table);
        // The smaller number wins, so a segment that states five buffers but holds two is walked
        // for two.
        state->buf_count = static_cast<uint32_t>(stated < fits ? stated : fits);
    } else {
        if (state->buf == nullptr) return nullptr;
        ++state->buf_idx;
    }
    // Cleared ahead of both tests, so running out of buffers and meeting a bad header leave the
    // walk ended for later calls as well.
    state->buf = nullptr;
    if (state->buf_idx >= state->buf_count) return nullptr;
    uint8_t* buf = state->buf_table + 4 + uint64_t(MERX_PKG_BUF_BYTES) * state->buf_idx;
    if (!BufferHeaderValid(buf)) return nullptr;
    state->buf = buf;
    return buf;
}

// Sections of the type in buffer order and entry order; a matching section
// whose offset or size is out of range ends the walk.
void* merx_pkg_next_section(void* seg, merx_pkg_enum* state, uint32_t sect_type) {
    if (seg != nullptr) {
        // The type is remembered at the start; when the walk continues, the sect_type argument is
        // ignored.
        state->type = sect_type;
        state->sect_idx = 0;
        state->sect = nullptr;
        if (merx_pkg_next_buf(seg, state) == nullptr) return nullptr;
    } else {
        // A null buffer marks a finished walk, so further calls keep returning null.
        if (state->buf == nullptr) return nullptr;
        // Steps past the section returned last time; otherwise the same one would be found again.
        ++state->sect_idx;
    }
    state->sect = nullptr;
    while (state->buf != nullptr) {
        const uint32_t count = SectionCount(state->buf);
        for (; state->sect_idx < count; ++state->sect_idx) {
            const merx_section_entry entry = SectionEntry(state->buf, state->sect_idx);
            if (entry.type != state->type) continue;
            if (!SectionValid(entry)) {
                // Dropping the buffer, and not just returning null, stops later calls from
                // resuming behind the bad section.
                state->buf = nullptr;
                return nullptr;
            }
            state->sect_type = entry.type;
            state->sect = state->buf + entry.offset;
            state->sect_size = entry.size;
            return state->sect;
        }
        // Entry numbering starts again with each buffer. If there is no next buffer,
        // merx_pkg_next_buf clears state->buf and the loop ends.
        state->sect_idx = 0;
        (void)merx_pkg_next_buf(nullptr, state);
    }
    return nullptr;
}

void* merx_pkg_next_entry(void* seg, merx_pkg_enum* state, uint32_t sect_type, uint32_t* offset,
                          merx_pkg_entry_handler handler) {
    // The start stores the handler and finds the first section; later calls use the stored handler
    // and ignore the one passed in.
    if (seg != nullptr) {
        if (handler == nullptr) return nullptr;
        state->handler = handler;
        state->entry_idx = 0;
        if (merx_pkg_next_section(seg, state, sect_type) == nullptr) return nullptr;
    }
    if (state->sect == nullptr || state->handler == nullptr) return nullptr;
    // The handler knows the layout of the section and returns null once the index is past its last
    // entry.
    void* entry = state->handler(state->sect_type, state->sect, state->sect_size, state->entry_idx, offset);
    // Null from the handler moves the walk to the next section of the stored type, where counting
    // starts at 0 again. One further section is tried per call.
    if (entry == nullptr) {
        if (merx_pkg_next_section(nullptr, state, 0) == nullptr) return nullptr;
        state->entry_idx = 0;
        entry = state->handler(state->sect_type, state->sect, state->sect_size, state->entry_idx, offset);
        if (entry == nullptr) return nullptr;
    }
    // Advanced only after a hit, so the index always names the entry to ask for next.
    ++state->entry_idx;
    return entry;
}

// Label sections: u16 count, then 66-byte entries {value, name}; the
// entries read are bounded by 62 and by what the section's size holds.
void* merx_pkg_label_handler(uint32_t sect_type, void* section, uint16_t sect_size, uint32_t index,
                             uint32_t* offset) {
    (void)sect_type;
    (void)offset;
    // The count word itself takes 2 bytes; a smaller size would also make the unsigned subtraction
    // below wrap.
    if (section == nullptr || sect_size < 2) return nullptr;
    uint32_t count = merx_pkg_le16(section);
    if (count > MERX_LABELS_PER_SECTION) count = MERX_LABELS_PER_SECTION;
    // A section of 200 bytes holds (200 - 2) / 66 = 3 labels, whatever larger count it states.
    const uint32_t fits = (sect_size - 2u) / MERX_LABEL_ENTRY_BYTES;
    if (count > fits) count = fits;
    if (index >= count) return nullptr;
    // Index 2 lies at 2 + 66 * 2 = 134 bytes from the section start.
    return static_cast<uint8_t*>(section) + 2 + MERX_LABEL_ENTRY_BYTES * index;
}

// The type must be 0 (continue) or a label section type.
char* merx_pkg_next_label(void* seg, uint32_t label_type, merx_pkg_enum* state, uint16_t* value) {
    if (label_type != 0 && (label_type < MERX_LABEL_FIRST || label_type > MERX_LABEL_LAST)) return nullptr;
    // The label handler makes no use of the offset, so none is passed. The type matters only when
    // seg starts a new walk.
    uint8_t* label = static_cast<uint8_t*>(merx_pkg_next_entry(seg, state, label_type, nullptr, merx_pkg_label_handler));
    if (label == nullptr) return nullptr;
    if (value != nullptr) *value = merx_pkg_le16(label);
    // The name follows the 16-bit value and is returned in place, so it stays valid only as long
    // as the image does.
    return reinterpret_cast<char*>(label + 2);
}

// Names are compared within the label's 64 bytes: a label name may fill
// them without a terminator.
int32_t merx_pkg_find_label(void* seg, const char* name, uint32_t label_type, uint16_t* value) {
    if (seg == nullptr || name == nullptr) return MERX_ERR_INVALID_PARAM;
    // Looks at 65 bytes at most, enough to tell a 64-byte name, which is allowed, from a longer
    // one. The longer one is refused because the comparison below would match it on its first 64
    // bytes.
    const size_t length = strnlen(name, MERX_LABEL_NAME_BYTES + 1);
    if (length > MERX_LABEL_NAME_BYTES) return MERX_ERR_CFG;
    merx_pkg_enum state = {};
    // A separate variable, so the caller's value is written only on a match and not by each label
    // passed on the way.
    uint16_t found = 0;
    for (char* label = merx_pkg_next_label(seg, label_type, &state, &found); label != nullptr;
         label = merx_pkg_next_label(nullptr, 0, &state, &found)) {
        if (std::strncmp(label, name, MERX_LABEL_NAME_BYTES) == 0) {
            if (value != nullptr) *value = found;
            return MERX_SUCCESS;
        }
    }
    return MERX_ERR_CFG;
}

// ---- Update-buffer builder ----------------------------------------------------------------------

merx_build_buf* merx_build_buf_new(merx_hw* hw) {
    (void)hw;
    auto* bld = static_cast<merx_build_buf*>(VEK_ALLOCATE(sizeof(merx_build_buf)));
    if (bld == nullptr) return nullptr;
    // Zero bytes mean no sections and no reserved entries, and they leave section contents zero
    // until the caller fills them.
    std::memset(bld, 0, sizeof(*bld));
    bld->buf[2] = MERX_BUF_HDR_BYTES;  // data end: the header only
    return bld;
}

// Ends the life of the buffer and of every section pointer handed out from it.
void merx_build_buf_free(merx_hw* hw, merx_build_buf* bld) {
    (void)hw;
    VEK_FREE(bld);
}

// Makes room for count table entries by moving the data end past them. This must happen before the
// first section is added, because sections begin at the data end and a table growing later would
// run into them. Repeated calls add up.
int32_t merx_build_buf_reserve(merx_build_buf* bld, uint16_t count) {
    if (bld == nullptr) return MERX_ERR_INVALID_PARAM;
    if (SectionCount(bld->buf) != 0) return MERX_ERR_CFG;
    // Summed in 32 bits, so a large count can't wrap round to a small total and pass.
    if (uint32_t(bld->reserved_section_table_entries) + count > MERX_MAX_SECTIONS) return MERX_ERR_CFG;
    bld->reserved_section_table_entries = static_cast<uint16_t>(bld->reserved_section_table_entries + count);
    const uint32_t end = DataEnd(bld->buf) + MERX_SECTION_ENTRY_BYTES * uint32_t(count);
    bld->buf[2] = static_cast<uint8_t>(end);
    bld->buf[3] = static_cast<uint8_t>(end >> 8);
    return MERX_SUCCESS;
}

// Gives back entries from merx_build_buf_reserve, again only while there are no sections. More
// than were reserved is refused, which keeps the data end from falling below the header.
int32_t merx_build_buf_unreserve(merx_build_buf* bld, uint16_t count) {
    if (bld == nullptr) return MERX_ERR_INVALID_PARAM;
    if (SectionCount(bld->buf) != 0 || bld->reserved_section_table_entries < count) return MERX_ERR_CFG;
    bld->reserved_section_table_entries = static_cast<uint16_t>(bld->reserved_section_table_entries - count);
    const uint32_t end = DataEnd(bld->buf) - MERX_SECTION_ENTRY_BYTES * uint32_t(count);
    bld->buf[2] = static_cast<uint8_t>(end);
    bld->buf[3] = static_cast<uint8_t>(end >> 8);
    return MERX_SUCCESS;
}

// Sections start on 4-byte boundaries; one that would end past the buffer
// changes nothing.
void* merx_build_buf_add_section(merx_build_buf* bld, uint32_t type, uint16_t size) {
    if (bld == nullptr || type == 0 || size == 0) return nullptr;
    const uint32_t count = SectionCount(bld->buf);
    // The table has room only for reserved entries; one more would be written where the first
    // section starts.
    if (count >= bld->reserved_section_table_entries) return nullptr;
    // Rounds up to a multiple of 4: a data end of 21 gives 24, while 24 stays 24.
    const uint32_t offset = (DataEnd(bld->buf) + 3u) & ~3u;
    if (offset + size > MERX_PKG_BUF_BYTES) return nullptr;
    uint8_t* entry = bld->buf + MERX_BUF_HDR_BYTES + MERX_SECTION_ENTRY_BYTES * count;
    // Type, offset and size are written low byte first, in the layout that SectionEntry reads.
    for (unsigned i = 0; i < 4; ++i) entry[i] = static_cast<uint8_t>(type >> (8 * i));
    entry[4] = static_cast<uint8_t>(offset);
    entry[5] = static_cast<uint8_t>(offset >> 8);
    entry[6] = static_cast<uint8_t>(size);
    entry[7] = static_cast<uint8_t>(size >> 8);
    // The data end is left unrounded, at the section's last byte plus one; the next call does the
    // aligning.
    const uint32_t end = offset + size;
    bld->buf[2] = static_cast<uint8_t>(end);
    bld->buf[3] = static_cast<uint8_t>(end >> 8);
    bld->buf[0] = static_cast<uint8_t>(count + 1);
    bld->buf[1] = static_cast<uint8_t>((count + 1) >> 8);
    // The caller writes the contents through this pointer into the builder's own memory, so it
    // must not be used after merx_build_buf_free.
    return bld->buf + offset;
}

// Counts bytes behind the data end without the alignment gap: at a data end of 21 it reports 4075,
// but a section starting at 24 can hold only 4072.
uint16_t merx_build_buf_space_left(merx_build_buf* bld) {
    return bld == nullptr ? 0 : static_cast<uint16_t>(MERX_PKG_BUF_BYTES - DataEnd(bld->buf));
}

uint16_t merx_build_buf_section_count(merx_build_buf* bld) {
    return bld == nullptr ? 0 : static_cast<uint16_t>(SectionCount(bld->buf));
}

// Count, table and data end are updated with each call above, so the bytes are complete at any
// time and need no closing step. The builder keeps ownership.
uint8_t* merx_build_buf_data(merx_build_buf* bld) { return bld == nullptr ? nullptr : bld->buf; }

// Allocates a builder, reserves one entry and adds one section in the required order. On success
// the caller owns the builder and frees it with merx_build_buf_free.
merx_build_buf* merx_build_buf_one_section(merx_hw* hw, uint32_t type, uint16_t size, void** section) {
    if (section == nullptr) return nullptr;
    merx_build_buf* bld = merx_build_buf_new(hw);
    if (bld == nullptr) return nullptr;
    if (merx_build_buf_reserve(bld, 1) != MERX_SUCCESS) {
        merx_build_buf_free(hw, bld);
        return nullptr;
    }
    *section = merx_build_buf_add_section(bld, type, size);
    // Adding fails for type 0, size 0 or a size that doesn't fit. The builder is freed here
    // because the caller gets only null, and the section pointer is null as well.
    if (*section == nullptr) {
        merx_build_buf_free(hw, bld);
        return nullptr;
    }
    return bld;
}

}  // extern "C"
