// Branding texts of devices and adapters, physical-layer names, two PCI
// capability services, and the NVM checksum toolkit that family modules use to
// validate or recompute the CRCs protecting manageability and firmware
// sections, with the generic EEPROM size detection.
#pragma once

#include <cstdint>

#include "vek_adapter.h"
#include "vek_base.h"
#include "vek_os.h"
#include "vek_pci.h"

#define VEK_ANY_ID 0xFFFFu
#define VEK_ANY_REVISION 0xFFu

// One row of a branding table. The first five fields have the layout of
// VEK_DEVICE_IDS, the search key; 0xFFFF (0xFF for the revision) in the
// subsystem fields and the revision matches anything. The last row of every
// table is its default.
struct VEK_ADAPTER_LOOKUP_ENTRY {
    uint16_t VendorId;
    uint16_t DeviceId;
    uint16_t SubsystemVendorId;
    uint16_t SubsystemId;
    uint8_t RevisionId;
    uint8_t Reserved;  // 0xFF in default rows; never read
    uint16_t Reserved2;
    const char* BrandingString;  // NULL sends the lookup to the default row
    const char* ChipShortName;   // may be empty or NULL; not used by the lookup
};
static_assert(sizeof(VEK_ADAPTER_LOOKUP_ENTRY) == (sizeof(void*) == 4 ? 20 : 32), "12 bytes of IDs and two texts");

#define VEK_GENERIC_LOOKUP_TABLE_ROWS 6
#define VEK_BOARD_OVERRIDE_TEXT_LENGTH 45

// Update mode of the Evaluate routines; any other value validates.
#define VEK_CRC_MODE_UPDATE 1u

#define VEK_EEPROM_INDEX_OUT_OF_RANGE 0xC86A200Au
#define VEK_EEPROM_WRITE_FAILURE 0xC86A200Cu
#define VEK_EEPROM_READ_FAILURE 0xC86A2029u
#define VEK_MANAGEABILITY_CRC_FAILURE 0xC86A202Au
#define VEK_ASF1_CRC_INVALID 0xC86A202Bu
#define VEK_ASF2_CHECKSUM_INVALID 0xC86A202Cu
#define VEK_SECTION_CRC_INVALID 0xC86A202Du
#define VEK_FIRMWARE_CRC_INVALID 0xC86A2042u
#define VEK_PCI_CAPABILITY_NOT_FOUND 0xC86A4008u

extern "C" {

extern const VEK_ADAPTER_LOOKUP_ENTRY Global_GenericAdapterLookupTable[];
// CRC-8, polynomial 0x07, one entry per byte value.
extern const uint8_t Global_CrcTable[];

// Branding and names. Lengths are in/out: buffer size in, text length out.
const char* VekLookupBrandingString(const VEK_DEVICE_IDS* ids, uint32_t* length, const VEK_ADAPTER_LOOKUP_ENTRY* table,
                                    uint32_t rows);
VEK_STATUS VekGetBrandingStringFromTable(const VEK_DEVICE_LOCATION* location, char* buffer, uint32_t* length,
                                         const VEK_ADAPTER_LOOKUP_ENTRY* table, uint32_t rows);
// A module's answer by IDs: the text cut to the buffer, its whole length out,
// VEK_NOT_ENOUGH_SPACE only when the buffer was shorter than the text.
VEK_STATUS VekCopyBrandingStringByIds(const VEK_DEVICE_IDS* ids, char* buffer, uint32_t* length,
                                      const VEK_ADAPTER_LOOKUP_ENTRY* table, uint32_t rows);
// The same, where the buffer must also hold the terminator: a buffer exactly
// as long as the text answers VEK_NOT_ENOUGH_SPACE too.
VEK_STATUS VekCopyWholeBrandingStringByIds(const VEK_DEVICE_IDS* ids, char* buffer, uint32_t* length,
                                           const VEK_ADAPTER_LOOKUP_ENTRY* table, uint32_t rows);
VEK_STATUS VekGetDeviceBrandingString(const VEK_DEVICE_LOCATION* location, char* buffer, uint32_t* length);
VEK_STATUS VekGetDeviceBrandingStringByIds(const VEK_DEVICE_IDS* ids, char* buffer, uint32_t* length);
VEK_STATUS VekGetPciDeviceBrandingString(const PCI_DEVICE* device, char* buffer, uint32_t* length);
VEK_STATUS VekGetAdapterBrandingString(VEK_ADAPTER_HANDLE handle, char* buffer, uint32_t* length);
VEK_STATUS VekGetPhysicalLayerTypeString(VEK_ADAPTER_HANDLE handle, char* buffer, uint32_t* length);
VEK_STATUS VekGetConnectionName(const VEK_DEVICE_LOCATION* location, char* buffer, uint32_t* length);
uint8_t* _VekFindCapabilityInConfigBuffer(uint8_t* configuration, uint8_t capability_id, uint8_t* offset);
VEK_STATUS VekCheckPciExpressCapability(const VEK_DEVICE_LOCATION* location);

// EEPROM words through an image in memory, or the adapter's EEPROM when the
// image is NULL (then the view is the adapter's EEPROM size).
VEK_STATUS _VekReadEepromImageWord(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words, uint32_t index,
                                   uint16_t* value);
VEK_STATUS _VekWriteEepromImageWord(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words, uint32_t index,
                                    uint16_t value);

// Length-prefixed firmware section at word `start`, CRC in the word after it.
VEK_STATUS _VekCalculateFirmwareCrc(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words, uint32_t start,
                                    uint8_t* crc, uint16_t* end);
VEK_STATUS _VekEvaluateFirmwareCrc(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words, uint32_t start,
                                   uint8_t mode);
// Section reached through a pointer word: length word, CRC word, data.
VEK_STATUS _VekCalculatePointedSectionCrc(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words,
                                          uint32_t pointer_word, uint8_t* crc, uint16_t* pointer);
VEK_STATUS _VekEvaluatePointedSectionCrc(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words,
                                         uint32_t pointer_word, uint8_t mode);
// Section reached through a pointer word whose first word holds its length
// (low byte) and CRC (high byte).
VEK_STATUS _VekCalculatePointedSectionHeaderCrc(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words,
                                                uint32_t pointer_word, uint8_t* crc, uint16_t* pointer);
VEK_STATUS _VekEvaluatePointedSectionHeaderCrc(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words,
                                               uint32_t pointer_word, uint8_t mode);
// Second-generation manageability area: 16-bit checksum of byte-swapped words.
VEK_STATUS _VekCalculateAsf2Checksum(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words, uint32_t pointer,
                                     uint16_t* checksum);
VEK_STATUS _VekEvaluateAsf2Checksum(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words, uint32_t unused1,
                                    uint32_t unused2, uint8_t mode);
// First-generation manageability area: CRC-8 over 367 bytes.
VEK_STATUS _VekCalculateAsf1Crc(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words, uint32_t byte_offset,
                                uint8_t* crc);
VEK_STATUS _VekEvaluateAsf1Crc(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words, uint32_t crc_word,
                               uint32_t byte_offset, uint8_t mode);

// Finds the size in words of an EEPROM that ignores address bits above its
// size. Every probed word is put back before the next step; a failure to do so
// stops the detection with its status.
VEK_STATUS _VekGenericDetectEepromSize(VEK_ADAPTER_HANDLE handle, uint32_t* size);

}  // extern "C"
