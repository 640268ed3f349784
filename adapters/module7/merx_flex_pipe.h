// The device-personalisation (RPX) package of the 100-gigabit family: the
// image format, its check (`merx_verify_pkg`), the walks over its segments,
// buffers, sections and labels, the update-buffer builder, and the download,
// upload and update commands with the firmware locks around them. Its
// decisions: docs/family-100g.md.
#pragma once

#include <cstdint>

#include "merx_type.h"

// ---- Image format -------------------------------------------------------------------------

constexpr uint32_t MERX_PKG_FORMAT_VERSION = 1;       // the header's first word
constexpr uint32_t MERX_PKG_HDR_BYTES = 8;            // format version and segment count
constexpr uint32_t MERX_SEG_HDR_BYTES = 44;           // merx_generic_seg_hdr
constexpr uint32_t MERX_SEG_TYPE_METADATA = 0x01;
constexpr uint32_t MERX_SEG_TYPE_DEVICE = 0x10;
constexpr uint32_t MERX_METADATA_SEG_BYTES = 84;      // header, version, 4 unread bytes, name
constexpr uint32_t MERX_PKG_NAME_BYTES = 32;
constexpr uint32_t MERX_PKG_NAME_SIZE = 33;           // a copied name with its terminator
constexpr uint32_t MERX_PKG_BUF_BYTES = 4096;
constexpr uint32_t MERX_BUF_HDR_BYTES = 4;            // section count, data end
constexpr uint32_t MERX_SECTION_ENTRY_BYTES = 8;      // type, offset, size
constexpr uint32_t MERX_MAX_SECTIONS = 511;
constexpr uint32_t MERX_MIN_DATA_END = 12;
constexpr uint32_t MERX_METADATA_SECTION = 0x80000000u;  // type bit of label (metadata) sections
constexpr uint32_t MERX_LABEL_FIRST = 0x80000010u;
constexpr uint32_t MERX_LABEL_LAST = 0x80000038u;
constexpr uint32_t MERX_LABEL_TUNNELS = 0x80000018u;
constexpr uint32_t MERX_LABEL_ENTRY_BYTES = 66;       // value, name
constexpr uint32_t MERX_LABEL_NAME_BYTES = 64;
constexpr uint32_t MERX_LABELS_PER_SECTION = 62;

// Segment header, as laid out at each segment offset.
struct merx_generic_seg_hdr {
    uint32_t seg_type;
    uint8_t seg_ver[4];
    uint32_t seg_size;
    char seg_name[MERX_PKG_NAME_BYTES];
};
static_assert(sizeof(merx_generic_seg_hdr) == MERX_SEG_HDR_BYTES, "a segment header is 44 bytes");

// Section entry of a buffer's section table.
struct merx_section_entry {
    uint32_t type;
    uint16_t offset;
    uint16_t size;
};
static_assert(sizeof(merx_section_entry) == MERX_SECTION_ENTRY_BYTES, "a section entry is 8 bytes");

// A package image and a device segment inside it are named by these
// opaque types: pointers to their first byte.
struct merx_pkg_hdr;
struct merx_seg;
struct merx_generic_seg;
struct merx_buf_table;

// What an entry handler gives for entry `index` of a section (none past
// its last entry); `offset` receives the entry's table index where the
// section type has one. The section's size comes with it, so that no
// handler reads an entry past its section whatever the section's count says.
typedef void* (*merx_pkg_entry_handler)(uint32_t sect_type, void* section, uint16_t sect_size, uint32_t index,
                                        uint32_t* offset);

// Walk state of the buffer, section and entry enumerators.
struct merx_pkg_enum {
    uint8_t* buf_table;  // the device segment's buffer table (its count word)
    uint32_t buf_count;  // buffers the walk may visit: the stated count, bounded by the segment
    uint32_t buf_idx;
    uint8_t* buf;        // the current buffer; none when the walk has ended
    uint32_t sect_idx;
    uint32_t type;       // the section type asked for
    uint32_t sect_type;  // the current section's type
    void* sect;          // the current section's data
    uint16_t sect_size;  // and its size in bytes
    uint32_t entry_idx;
    merx_pkg_entry_handler handler;
};

// Update-buffer builder: one buffer, then the count of reserved entries.
struct merx_build_buf {
    uint8_t buf[MERX_PKG_BUF_BYTES];
    uint16_t reserved_section_table_entries;
};

// Update-package and download opcodes.
constexpr uint16_t merx_aqc_opc_download_pkg = 0x0C40;
constexpr uint16_t merx_aqc_opc_upload_section = 0x0C41;
constexpr uint16_t merx_aqc_opc_update_pkg = 0x0C42;
constexpr uint8_t MERX_AQC_DOWNLOAD_PKG_LAST_BUF = 0x01;

// Registers written after a successful download.
constexpr uint32_t MERX_PKG_DONE_REGISTER_1 = 0x20F0FC;
constexpr uint32_t MERX_PKG_DONE_REGISTER_2 = 0x20F108;

// Lock timeouts.
constexpr uint32_t MERX_CHANGE_LOCK_TIMEOUT_MS = 30000;
constexpr uint32_t MERX_GLOBAL_CFG_LOCK_TIMEOUT_MS = 60000;

// Debug mask of package details.
constexpr uint64_t MERX_DBG_PKG = 0x10000;

extern "C" {

// ---- Image access ---------------------------------------------------------------------------
int32_t merx_verify_pkg(const void* image, uint32_t size);
merx_generic_seg_hdr* merx_find_seg_in_pkg(merx_hw* hw, uint32_t seg_type, void* image);
uint8_t* merx_find_buf_table(void* seg);
int32_t merx_init_pkg_info(merx_hw* hw, void* image);
// Little-endian fields of an image, at any alignment.
uint16_t merx_pkg_le16(const void* at);
uint32_t merx_pkg_le32(const void* at);

// ---- Enumeration (first call with the segment, then with none) -------------------------------
uint8_t* merx_pkg_next_buf(void* seg, merx_pkg_enum* state);
void* merx_pkg_next_section(void* seg, merx_pkg_enum* state, uint32_t sect_type);
void* merx_pkg_next_entry(void* seg, merx_pkg_enum* state, uint32_t sect_type, uint32_t* offset,
                          merx_pkg_entry_handler handler);
char* merx_pkg_next_label(void* seg, uint32_t label_type, merx_pkg_enum* state, uint16_t* value);
int32_t merx_pkg_find_label(void* seg, const char* name, uint32_t label_type, uint16_t* value);
// The label section's entry handler (entries bounded by the section's size).
void* merx_pkg_label_handler(uint32_t sect_type, void* section, uint16_t sect_size, uint32_t index, uint32_t* offset);

// ---- Update-buffer builder --------------------------------------------------------------------
merx_build_buf* merx_build_buf_new(merx_hw* hw);
void merx_build_buf_free(merx_hw* hw, merx_build_buf* bld);
int32_t merx_build_buf_reserve(merx_build_buf* bld, uint16_t count);
int32_t merx_build_buf_unreserve(merx_build_buf* bld, uint16_t count);
void* merx_build_buf_add_section(merx_build_buf* bld, uint32_t type, uint16_t size);
uint16_t merx_build_buf_space_left(merx_build_buf* bld);
uint16_t merx_build_buf_section_count(merx_build_buf* bld);
uint8_t* merx_build_buf_data(merx_build_buf* bld);
merx_build_buf* merx_build_buf_one_section(merx_hw* hw, uint32_t type, uint16_t size, void** section);

// ---- Firmware locks, download, upload and update -------------------------------------------
int32_t merx_acquire_change_lock(merx_hw* hw, uint16_t access);
void merx_release_change_lock(merx_hw* hw);
int32_t merx_acquire_global_cfg_lock(merx_hw* hw, uint16_t access);
void merx_release_global_cfg_lock(merx_hw* hw);
int32_t merx_aq_download_pkg(merx_hw* hw, uint8_t* buf, uint16_t length, bool last, uint32_t* error_offset,
                             uint32_t* error_info, merx_sq_cd* cd);
int32_t merx_aq_upload_section(merx_hw* hw, uint8_t* buf, uint16_t length, merx_sq_cd* cd);
int32_t merx_aq_update_pkg(merx_hw* hw, uint8_t* buf, uint16_t length, bool last, uint32_t* error_offset,
                           uint32_t* error_info, merx_sq_cd* cd);
int32_t merx_dwnld_cfg_bufs(merx_hw* hw, uint8_t* bufs, uint32_t count);
int32_t merx_download_pkg(merx_hw* hw, void* seg);
int32_t merx_load_pkg(merx_hw* hw, void* image, uint32_t size);
int32_t merx_copy_and_init_pkg(merx_hw* hw, const void* image, uint32_t size);
void merx_free_pkg_copy(merx_hw* hw);
int32_t merx_send_update_bufs(merx_hw* hw, uint8_t* bufs, uint16_t count);

}  // extern "C"
