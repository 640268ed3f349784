// RPX profile packages: a package image in the caller's memory reprograms
// the device's packet parser through the firmware. These routines find a
// package's segments and a profile's sections, check that a profile fits the
// device and the direction asked for, apply it (data sections written with
// admin command 0x0270, command sections run and marked as run), roll it back
// from its roll-back sections and record an applied profile in the
// firmware's profile list.
//
// A package is outside input: every routine takes the length of the caller's
// buffer and refuses a package whose segment or section offsets or sizes
// reach past it before it sends anything.
//
// A command section that ran is marked in the caller's image, so the same
// image cannot be applied twice; roll-back runs its sections in reverse order.
// No adapter operation calls these routines; loading the file and choosing the
// track id are the caller's.
#pragma once

#include <cstdint>

#include "tosk_type.h"

// Segment and section types.
#define TOSK_SEGMENT_TYPE_PROFILE 17u
#define TOSK_SECTION_PROFILE_INFO 0x0010u
#define TOSK_SECTION_WRITE 0x0800u           // data written when the profile is applied
#define TOSK_SECTION_COMMAND 0x0801u         // admin command run when the profile is applied
#define TOSK_SECTION_ROLLBACK_WRITE 0x1800u  // data written when the profile is rolled back
#define TOSK_SECTION_COMMAND_RUN 0x1801u     // a command section that has been run

#define TOSK_INVALID_TRACK_ID 0xFFFFFFFFu
#define TOSK_PROFILE_INFO_SIZE 64u
#define TOSK_PROFILE_INFO_ADD 1u

// The fixed parts of the package's records; all fields little-endian. The
// variable parts follow them in the image and are read by byte offset, so
// the image needs no particular alignment.
struct tosk_package_header {
    uint32_t format_version;
    uint32_t segment_count;  // then that many segment offsets, from the package's start
};

struct tosk_segment_header {
    uint32_t type;
    uint8_t version[4];
    uint32_t size;  // bytes of the whole segment, this header included
    char name[32];
};

// A segment of type 17. After the fixed part: the device table (8 bytes an
// entry, the first word vendor << 16 | device), a word N and N words, then
// the section count and the section offsets from the segment's start.
struct tosk_profile_segment {
    tosk_segment_header header;
    uint8_t profile_version[4];
    char profile_name[32];
    uint32_t device_count;
};

struct tosk_profile_section_header {
    uint16_t table_size;
    uint16_t data_end;
    uint32_t type;
    uint32_t offset;
    uint32_t size;  // data bytes after this header
};

// The data of a command section; `data_length` bytes follow it.
struct tosk_profile_aq_command {
    uint16_t opcode;
    uint16_t flags;
    uint8_t params[16];
    uint16_t data_length;
};

// The record that adds a profile to the firmware's profile list.
struct tosk_profile_info {
    tosk_profile_section_header section;
    uint32_t track_id;
    uint8_t version[4];
    uint8_t operation;
    uint8_t reserved[7];
    char name[32];
};

static_assert(sizeof(tosk_profile_segment) == 84, "profile segment's fixed part");
static_assert(sizeof(tosk_profile_section_header) == 16, "section header");
static_assert(sizeof(tosk_profile_aq_command) == 22, "command record");
static_assert(sizeof(tosk_profile_info) == TOSK_PROFILE_INFO_SIZE, "profile information record");

extern "C" {

// The first segment of `segment_type` in a package of `package_size` bytes,
// or nullptr (also for a package whose header or segments reach past its
// end). `segment_size` (optional) receives the segment's size, which the
// profile routines below take as `profile_size`.
tosk_segment_header* tosk_find_segment_in_package(uint32_t segment_type, tosk_package_header* package,
                                                  uint32_t package_size, uint32_t* segment_size);
// The first section of `section_type` in a profile segment of `profile_size`
// bytes; nullptr when the segment is no profile or is malformed, or when no
// section matches.
tosk_profile_section_header* tosk_find_section_in_profile(uint32_t section_type, tosk_profile_segment* profile,
                                                          uint32_t profile_size);
// 0 when the profile fits the device and the direction; -64 for track id
// 0xFFFFFFFF or a package of the other direction, -11 for a device the
// table does not list, -5 for a malformed profile or a command section
// carrying an NVM erase or update or a register write.
int32_t tosk_validate_profile(tosk_hw* hw, tosk_profile_segment* profile, uint32_t profile_size, uint32_t track_id,
                              bool rollback);
// Applies a profile: its write sections in table order, its command
// sections run and marked 0x1801 in the caller's image.
int32_t tosk_write_profile(tosk_hw* hw, tosk_profile_segment* profile, uint32_t profile_size, uint32_t track_id);
// Undoes a profile: its roll-back sections from the last to the first.
int32_t tosk_rollback_profile(tosk_hw* hw, tosk_profile_segment* profile, uint32_t profile_size,
                              uint32_t track_id);
// Builds the profile-list record in `work` (64 bytes) and sends it.
int32_t tosk_add_profile_info_to_list(tosk_hw* hw, tosk_profile_segment* profile, uint32_t profile_size,
                                      uint8_t* work, uint32_t track_id);
// Runs one command record; its data follow it in memory.
int32_t tosk_aq_exec_profile_command(tosk_hw* hw, tosk_profile_aq_command* command);

}  // extern "C"
