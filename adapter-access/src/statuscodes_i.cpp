// Status codes and their texts.
//
// Global_CodeStruct holds every code the system can describe. The adapter
// access library's own codes are in it from load time (constant data, no
// start-up work); the console and diagnostics libraries add theirs the first
// time they build them with VekMakeCode. Entries are only ever appended, so
// the used entries always form one run from entry 0.
#include <cstddef>

#include "vek_base.h"

namespace {

// Registered at load, in this order. Seven of them carry severity 0 or 2 on
// purpose (they report states, not failures): 0x086A200E, 0x086A2046,
// 0x086A2047, 0x086A2057, 0x086A2058, 0x086A1021 and 0x886A205C.
#define VEK_STATIC_STATUS_CODES(X) \
    X(0xC86A0002u, "Not enough space") \
    X(0xC86A0003u, "Not Implemented") \
    X(0xC86A0004u, "Timeout Error") \
    X(0xC86A0005u, "Feature not enabled in HW") \
    X(0xC86A0006u, "Configuration failed") \
    X(0xC86A0007u, "Feature is not supported in current mode") \
    X(0xC86A0008u, "Status not set") \
    X(0xC86A0009u, "Resource is busy") \
    X(0xC86A0A00u, "Admin Queue initialization failed") \
    X(0xC86A0A01u, "Admin Queue is already initialized") \
    X(0xC86A0A02u, "Admin Queue command failed") \
    X(0xC86A0A03u, "Send Admin Queue command failed") \
    X(0xC86A0A04u, "Admin Queue command timeout") \
    X(0xC86A0A05u, "Admin Queue API version is not supported by this software") \
    X(0xC86A0A06u, "Admin Queue critical error") \
    X(0xC86A0AB0u, "Control Queue not initialized") \
    X(0xC86A0AD0u, "Tools Admin Queue initialization failed. Queue may be in use") \
    X(0xC86A8001u, "Initialization Failed") \
    X(0xC86A8002u, "IO Failure") \
    X(0xC86A8003u, "Memory Map Address In Use") \
    X(0xC86A8004u, "Memory Mapping Failed") \
    X(0xC86A8005u, "Memory Map Address Not Mapped") \
    X(0xC86A8006u, "Invalid IRQ Vector") \
    X(0xC86A8007u, "IRQ Vector Init Failed") \
    X(0xC86A8008u, "Spinlock Failure") \
    X(0xC86A8009u, "Access Denied") \
    X(0xC86A800Au, "No Debug Print Support") \
    X(0xC86A800Bu, "Debug Print Failed") \
    X(0xC86A800Cu, "Timer Callback Failed") \
    X(0xC86A800Eu, "No PCI memory resources assigned by BIOS or OS!") \
    X(0xC86A800Fu, "Incorrect OS") \
    X(0xC86A8010u, "Debug Stack Space Is Full") \
    X(0xC86A8011u, "Failed to Create Thread") \
    X(0xC86A8012u, "Initialization Failed. Please unload device driver") \
    X(0xC86A8013u, "Initialization in DLM Failed. Not capable device driver") \
    X(0xC86A8014u, "Base driver cannot be unloaded.") \
    X(0xC86A8015u, "Driver is already in use.") \
    X(0xC86A8016u, "Base driver cannot be loaded.") \
    X(0xC86A8017u, "KW driver cannot be loaded.") \
    X(0xC86A8018u, "KW driver cannot be unloaded.") \
    X(0xC86A8019u, "KW driver is not loaded.") \
    X(0xC86A8020u, "KW driver is not installed.") \
    X(0xC86A8021u, "KW driver version is not correct.") \
    X(0xC86A8022u, "KW driver is not connected.") \
    X(0xC86A8023u, "Interface name not found") \
    X(0xC86A8024u, "Base driver is not connected") \
    X(0xC86A8025u, "No such file") \
    X(0xC86A8026u, "Cannot enable transmit") \
    X(0xC86A8027u, "PCI memory resources are exclusive") \
    X(0xC86A4002u, "Invalid PCI Slot") \
    X(0xC86A4003u, "PCI Config is not available") \
    X(0xC86A4006u, "Not a valid PCI slot") \
    X(0xC86A4007u, "Invalid bus") \
    X(0xC86A4008u, "PCI Capability not found") \
    X(0xC86A4009u, "IO Driver Call failed") \
    X(0xC86A4010u, "No usable DMA configuration") \
    X(0xC86A4011u, "PCI Device in D3 state") \
    X(0xC86A4012u, "Nexa access failed") \
    X(0xC86A4013u, "Cannot read device list") \
    X(0xC86A2001u, "Adapter handle is invalid") \
    X(0xC86A2002u, "Adapter initialization failed") \
    X(0xC86A2003u, "Adapter start required for this operation") \
    X(0xC86A2004u, "Adapter stop failed") \
    X(0xC86A2005u, "Adapter reset failed") \
    X(0xC86A2006u, "Invalid MAC register") \
    X(0xC86A2007u, "Invalid PHY register") \
    X(0xC86A2008u, "Adapter has no link") \
    X(0xC86A2009u, "Adapter has no EEPROM") \
    X(0xC86A200Au, "EEPROM index is bad or out of range") \
    X(0xC86A200Bu, "EEPROM image is bad") \
    X(0xC86A200Cu, "EEPROM write failure") \
    X(0xC86A200Du, "Flash does not exist") \
    X(0x086A200Eu, "Flash ID is unknown") \
    X(0xC86A200Fu, "Flash index is bad or out of range") \
    X(0xC86A2010u, "Flash image is bad") \
    X(0xC86A2012u, "Adapter handle is in use") \
    X(0xC86A2013u, "Resource allocation failed") \
    X(0xC86A2014u, "Resource is unavailable") \
    X(0xC86A2015u, "Connection to driver failed") \
    X(0xC86A2016u, "Invalid Driver Handle") \
    X(0xC86A2017u, "IOCTL to driver failed") \
    X(0xC86A2018u, "IOCTL to invalid function ID") \
    X(0xC86A2019u, "Hardware Failure") \
    X(0xC86A201Au, "Adapter is already in use") \
    X(0xC86A201Bu, "EEPROM size is incorrect") \
    X(0xC86A201Cu, "Host interface command failure") \
    X(0xC86A201Du, "Writing of EEPROM size failed") \
    X(0xC86A201Eu, "Module does not contain validity signature") \
    X(0xC86A201Fu, "This module does not support this device") \
    X(0xC86A2020u, "OS Device driver must be unloaded for this operation") \
    X(0xC86A2021u, "The OS device driver could not be reloaded") \
    X(0xC86A2022u, "The packet size is too large for this adapter") \
    X(0xC86A2023u, "No receive is pending") \
    X(0xC86A2024u, "Transmit packet timed out") \
    X(0xC86A2025u, "Flash could not be erased") \
    X(0xC86A2026u, "The adapter does not support this feature") \
    X(0xC86A2027u, "Head Writeback failed") \
    X(0xC86A2028u, "Adapter is in use for iSCSI and cannot be initialized") \
    X(0xC86A2029u, "Failed to read EEPROM or EEPROM image.") \
    X(0xC86A202Au, "Failed to calculate Manageability CRC/Checksum.") \
    X(0xC86A202Bu, "ASF1 CRC validation failed.") \
    X(0xC86A202Cu, "ASF2 Checksum validation failed.") \
    X(0xC86A202Du, "Failed to calculate Manageability CRC/Checksum.") \
    X(0xC86A202Eu, "Resource allocation succeeded but allocated less than requested.") \
    X(0xC86A202Fu, "The register test for some value failed.") \
    X(0xC86A2030u, "No timestamp found") \
    X(0xC86A2031u, "Flash is not mapped in the memory BAR") \
    X(0xC86A2032u, "HMC is not initialized") \
    X(0xC86A2033u, "Requested HMC page is not allocated") \
    X(0xC86A2034u, "Requested HMC page is not marked valid") \
    X(0xC86A2035u, "Flash region protected") \
    X(0xC86A2036u, "Flash region empty") \
    X(0xC86A2037u, "Cannot merge EEPROM images") \
    X(0xC86A2038u, "Pointers in Shadow RAM are corrupted") \
    X(0xC86A2039u, "FLASHimage authentication failed") \
    X(0xC86A203Au, "Current firmware authentication failed - try performing full power cycle") \
    X(0xC86A203Bu, "Firmware authentication timeout") \
    X(0xC86A203Cu, "mPHY reading failed") \
    X(0xC86A203Du, "mPHY writing failed") \
    X(0xC86A203Eu, "Attempt to write RO word failed") \
    X(0xC86A203Fu, "Flash device is too small for this image") \
    X(0xC86A2040u, "AltRAM read failed") \
    X(0xC86A2041u, "AltRAM write failed") \
    X(0xC86A2042u, "Failed to calculate Firmware CRC/Checksum.") \
    X(0xC86A2043u, "Firmware Checksum validation failed.") \
    X(0xC86A2044u, "Different instance of image update in progress, retry again later or try performing full power cycle") \
    X(0xC86A2045u, "Flash is busy.") \
    X(0x086A2046u, "Flash reading process is active.") \
    X(0x086A2047u, "Flash writing process is active.") \
    X(0xC86A2048u, "Unknown base driver name") \
    X(0xC86A2049u, "Base driver version not found") \
    X(0xC86A2050u, "Base driver not found") \
    X(0xC86A2051u, "Flash write failed") \
    X(0xC86A2052u, "Flash read failed") \
    X(0xC86A2053u, "Flash chip is not supported with this function") \
    X(0xC86A2054u, "Cannot access to registers") \
    X(0xC86A2055u, "Cannot read BAR address") \
    X(0xC86A2056u, "EEPROM preservation failed.") \
    X(0x086A2057u, "Power cycle needed after update.") \
    X(0x086A2058u, "Reboot needed after update.") \
    X(0xC86A2059u, "Adapter in Recovery Mode") \
    X(0xC86A205Au, "Lower Security Revision in image") \
    X(0xC86A205Bu, "Base driver does not support this feature") \
    X(0x886A205Cu, "Mac address read from alternate RAM is invalid") \
    X(0xC86A2FFEu, "MinSecRev won't be updated for any module.") \
    X(0xC86A2FFFu, "NVM Image/Module update failed.") \
    X(0xC86A1001u, "RSDP BIOS Table was not found") \
    X(0xC86A1002u, "ACPI BIOS Table was not found") \
    X(0xC86A1003u, "PCIE BIOS Table was not found") \
    X(0xC86A1004u, "Failed to disable the queue") \
    X(0xC86A1005u, "Failed to enable the queue") \
    X(0xC86A1007u, "Protection Domain Mismatch") \
    X(0xC86A1008u, "OTP can't be updated") \
    X(0xC86A1009u, "OTP access failed.") \
    X(0xC86A100Au, "SFP EEPROM access failed.") \
    X(0xC86A100Bu, "ICSP Protocol is not enabled.") \
    X(0xC86A100Cu, "Unknown Microcontroller Device ID.") \
    X(0xC86A100Du, "Current PHY mode is not supported.") \
    X(0xC86A1010u, "Host interface send command failed") \
    X(0xC86A1011u, "Incorrect input .txt file with flash devices") \
    X(0xC86A1012u, "File does not exist, it can not be opened") \
    X(0xC86A1020u, "RPX package wasn't loaded properly") \
    X(0x086A1021u, "RPX package previously loaded - no work") \
    X(0xC86A1022u, "RPX package security error") \
    X(0xC86A1023u, "Could not get inforamtion from device") \
    X(0xC86A1024u, "RPX Package is bad") \
    X(0xC86A1025u, "Could not read RPX Package") \
    X(0xC86A1026u, "Could not get global config lock")

// Each row of the list expands to +1, so the next line becomes 0 +1 +1 and so on. The code and
// text of a row are dropped here; only the number of rows matters.
#define VEK_COUNT_CODE(code, text) +1
constexpr size_t kStaticCodeCount = 0 VEK_STATIC_STATUS_CODES(VEK_COUNT_CODE);
#undef VEK_COUNT_CODE
// Adding or removing a row in the list stops the build here until the number is changed too, so
// the set of codes known at load cannot shift unnoticed.
static_assert(kStaticCodeCount == 168, "the adapter access library registers 168 codes at load");
// The rows known at load must fit in the table. Whatever room is left above them is what
// VekMakeCode can hand out at run time; with none left, new codes would still be composed but
// never described.
static_assert(kStaticCodeCount <= VEK_CODE_TABLE_SIZE);

// These two texts belong to statuses that VekGetStatusCodeDescription answers before it looks at
// the table, so they use up no entry and are there even when the table is full.
constexpr const char* kSuccessText = "Success";
constexpr const char* kInvalidParameterText = "A parameter was invalid";

// Only the low byte of InUse counts. A value of 1 marks a used entry, while 0x100 would read as
// free because 0x100 & 0xFF is 0. Both the registration and the lookup go through this test, so
// they agree on where the used run ends.
bool IsInUse(const VEK_CODE_STRUCT& entry) { return (entry.InUse & 0xFFu) != 0; }

}  // namespace

// Turns a list row into an initializer in the member order InUse, Code, Text. The entries after
// the last row get no initializer and are therefore zero, which IsInUse reads as free; that is how
// the run of used entries is set up without any code running.
#define VEK_CODE_ENTRY(code, text) {1u, code, text},
// C linkage from vek_base.h.
VEK_CODE_STRUCT Global_CodeStruct[VEK_CODE_TABLE_SIZE] = {VEK_STATIC_STATUS_CODES(VEK_CODE_ENTRY)};
#undef VEK_CODE_ENTRY

// Composes a status from its three parts and makes sure the table can describe it. One pass over
// the table looks for the code and remembers the first free entry; the entry is filled only if the
// code was not found. Calling it again with the same parts gives the same status and changes
// nothing, so a library may build its codes more than once.
extern "C" VEK_STATUS VekMakeCode(uint32_t severity, uint32_t component, uint32_t code, const char* text) {
    // Severity 0 with code 0 is plain success whatever the component is, so VekMakeCode(0, 5, 0,
    // "x") returns VEK_SUCCESS and its text is not registered. Severity 0 with a non-zero code
    // goes on and is registered like the others.
    if (severity == 0 && code == 0) return VEK_SUCCESS;
    // The composed value is the key of the table. Two calls with different parts that compose to
    // the same value share one entry.
    const VEK_STATUS status = VekComposeStatus(severity, component, code);

    // The first text registered for a code stays; a full table still hands the
    // code back, it just cannot describe it.
    VEK_CODE_STRUCT* free_entry = nullptr;
    // The loop does not stop at the first free entry but goes on comparing to the end of the
    // table, so the new entry is written only once the code is known to be absent.
    for (VEK_CODE_STRUCT& entry : Global_CodeStruct) {
        // The in-use test is needed beside the comparison because untouched entries hold Code 0
        // and must not pass for a registered code. On a match the caller's text is ignored.
        if (entry.Code == status && IsInUse(entry)) return status;
        // Keeping the first free entry, not a later one, is what leaves the used entries without a
        // gap. After load, entries 0 to 167 are taken, so the first new code goes to entry 168 if
        // the table is larger than that.
        if (free_entry == nullptr && !IsInUse(entry)) free_entry = &entry;
    }
    // Still null when the table is full; the text is then dropped.
    if (free_entry != nullptr) {
        free_entry->Code = status;
        // Only the pointer is stored, so the text must stay valid and unchanged for as long as
        // descriptions are asked for. A string literal fits; a buffer on the caller's stack does
        // not.
        free_entry->Text = text;
        // This makes the entry count as used, for the duplicate check above as well as for the
        // description lookup. The value must have a non-zero low byte.
        free_entry->InUse = 1u;
    }
    // Reached both after a new entry was filled and when there was no room. The caller cannot tell
    // the two apart from the result; only a missing description shows it.
    return status;
}

// Finds the text of a status by walking the used entries from the front. The result is the
// registered pointer itself, not a copy, so the caller must not free it. It is null for a status
// nobody registered, which callers have to check before printing it.
extern "C" const char* VekGetStatusCodeDescription(VEK_STATUS status) {
    // This answer and the next come before the table, so a text registered for either status
    // through VekMakeCode would not be returned.
    if (status == VEK_SUCCESS) return kSuccessText;
    if (status == VEK_INVALID_PARAMETER) return kInvalidParameterText;
    for (const VEK_CODE_STRUCT& entry : Global_CodeStruct) {
        // Stopping at the first free entry relies on the used ones forming one run. If an entry in
        // the middle were ever cleared, the codes behind it would lose their descriptions although
        // they are still in the table.
        if (!IsInUse(entry)) break;
        // The whole status must be equal, severity and component included. For example 0xC86A0004
        // passes entries 0 and 1 and returns "Timeout Error" from entry 2.
        if (entry.Code == status) return entry.Text;
    }
    // Either the used run ended or the whole table was searched without a match.
    return nullptr;
}
