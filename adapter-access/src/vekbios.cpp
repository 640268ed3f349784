// Tables the platform firmware leaves in physical memory: the PCI interrupt
// routing table ($PIR), the SMBIOS entry point and structure table, the ACPI
// root pointer with the root table and, through it, MCFG and ASF!, and the
// iSCSI boot firmware table. Everything is read through short-lived mappings
// of physical memory; only the MCFG base is remembered.
#include <cstring>

#include "vek_os.h"
#include "vek_pciexp.h"

// VekGetPciExpressConfigAddress stores the base first and raises the valid flag after it, and only
// for a nonzero base. A failed search therefore leaves both untouched, and the next call searches
// again.
uint32_t Global_AcpiMcfgBaseAddress = 0;
BOOLEAN Global_AcpiMcfgBaseAddrValid = FALSE;

namespace {

constexpr uint64_t kBiosAreaStart = 0xE0000;
constexpr uint32_t kBiosAreaSize = 0x20000;  // 0xE0000-0xFFFFF
constexpr uint32_t kParagraph = 16;

constexpr uint32_t kRsdpSignatureSize = 8;
constexpr uint32_t kRsdpRsdtAddressOffset = 16;
constexpr uint32_t kAcpiHeaderSize = 36;
constexpr uint32_t kAcpiLengthOffset = 4;
// The largest root table taken: room for over 16,000 entries.
constexpr uint32_t kRsdtLengthLimit = 64 * 1024;
// Covers the 36-byte ACPI header, 8 reserved bytes and the 8-byte base address of the first
// allocation entry. Only the low half of that base, at offset 44, is used.
constexpr uint32_t kMcfgMapSize = 52;
constexpr uint32_t kMcfgBaseOffset = 44;

// The value is what Little32 yields for the four characters in memory order, so the first
// character sits in the lowest byte.
constexpr uint32_t kPirSignature = 0x52495024;  // "$PIR"
constexpr uint32_t kPirHeaderSize = 32;
constexpr uint32_t kPirSizeOffset = 6;

constexpr uint32_t kSmbiosAnchor = 0x5F4D535F;  // "_SM_"
constexpr uint32_t kSmbiosTableLengthOffset = 22;
constexpr uint32_t kSmbiosTableAddressOffset = 24;

constexpr uint32_t kIbftSize = 470;
constexpr uint32_t kIbftHeaderSize = 48;
constexpr uint32_t kIbftOemIdOffset = 10;
constexpr uint32_t kIbftOemTableIdOffset = 16;
constexpr uint32_t kIbftNic1Routing = 248;
constexpr uint32_t kIbftNic2Routing = 408;
constexpr uint64_t kLowMemoryStart = 0xA0000;
constexpr uint64_t kLastChunkStart = 0xFFE29;  // 1 MB less 471 bytes
// The first attempt spans everything from 0xA0000 to 1 MB. Ten attempts with halving go down to
// 768 bytes, still more than the 470 of a table.
constexpr uint32_t kFirstChunkSize = 0x60000;
constexpr unsigned kIbftMapAttempts = 10;

constexpr uint32_t kNoMcfgBase = 0;

// Building the value from single bytes works at any alignment and on any host byte order. The
// casts before the shifts keep the top byte from being shifted into the sign bit of an int.
uint32_t Little32(const uint8_t* bytes) {
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

uint16_t Little16(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] | bytes[1] << 8); }

// Copies from a mapped window into process memory.
bool CopyFromMapping(void* buffer, const void* mapped, uint32_t size) {
    return VekKtoUMemcpy(buffer, mapped, size) != nullptr;
}

const void* RomAt(const void* mapped, uint32_t offset) { return static_cast<const uint8_t*>(mapped) + offset; }

// Maps a physical range, copies it and unmaps it again. A range that cannot
// be mapped reads as nothing there.
bool CopyPhysical(uint64_t physical, void* buffer, uint32_t size) {
    void* mapped = nullptr;
    uint32_t length = size;
    if (VekMmapAddress(&mapped, physical, &length) != VEK_SUCCESS) return false;
    // The result is held until after the unmap, so a failed copy does not leave the range mapped.
    bool copied = CopyFromMapping(buffer, mapped, size);
    VekUnmapAddress(mapped, physical, size);
    return copied;
}

// One walk of the root table: the signature sought and the walk's traces.
struct AcpiWalk {
    char signature[5];
    // This is a format string for one unsigned value, while entry_trace takes an int index and
    // then a 32-bit address. A changed text must keep those conversions; mismatch_trace is printed
    // as plain text.
    const char* count_trace;
    const char* entry_trace;
    const char* mismatch_trace;
};

constexpr AcpiWalk kMcfgWalk = {"MCFG", "max entries in hex %x\n", "The physical address of Entry no. %d is 0x%08x\n",
                                "ASF signature does not match\n"};
constexpr AcpiWalk kAsfWalk = {"ASF!", "max entries 0x%x\n", "The physical address of Entry no. %d is %08x\n",
                               "ASF signature doesnt match.\n"};

// The root table's address and header behind the root pointer at the
// address, 0 when there is no root table.
uint32_t RootTableBehind(uint64_t rsdp, uint8_t header[kAcpiHeaderSize]) {
    VekMaskedDebugPrint(VEK_DEBUG_BUS_SCAN, "Rsdp entry found in SMBIOS table, address 0x%x!!\n",
                        static_cast<unsigned>(rsdp));
    uint8_t field[4] = {};
    if (!CopyPhysical(rsdp + kRsdpRsdtAddressOffset, field, sizeof(field))) return 0;
    uint32_t rsdt = Little32(field);
    VekMaskedDebugPrint(VEK_DEBUG_BUS_SCAN, "the physical addres for RSD table is 0x%x\n", rsdt);
    // A nonzero return promises that the header holds the table's first 36 bytes, which
    // WalkToTable relies on when it takes the length from them.
    if (rsdt == 0 || !CopyPhysical(rsdt, header, kAcpiHeaderSize)) return 0;
    return std::memcmp(header, "RSDT", 4) == 0 ? rsdt : 0;
}

// The address of the table the walk seeks, 0 when absent.
uint64_t WalkToTable(const AcpiWalk& walk, uint64_t start) {
    uint8_t header[kAcpiHeaderSize] = {};
    // The start is where the search begins, not a known root pointer; the scan covers 128 KB from
    // there.
    uint64_t rsdp = _VekFindRsdp(start);
    uint32_t rsdt = rsdp != 0 ? RootTableBehind(rsdp, header) : 0;
    // This also catches a root pointer that was found but led to no readable table with the RSDT
    // signature, not just a missing root pointer.
    if (rsdt == 0) {
        // Once only: the root pointer the EFI system table names.
        rsdp = _VekOsSpecGetEfiAcpi20Address();
        // The EFI address goes through the same scan, so its signature is checked before use. The
        // address itself is the first one tested.
        if (rsdp != 0) rsdp = _VekFindRsdp(rsdp);
        if (rsdp != 0) rsdt = RootTableBehind(rsdp, header);
        if (rsdt == 0) return 0;
    }
    uint32_t length = Little32(header + kAcpiLengthOffset);
    // The length counts the header too. The lower bound keeps the subtraction below from wrapping,
    // and the upper one caps the allocation.
    if (length < kAcpiHeaderSize || length > kRsdtLengthLimit) return 0;
    // Each entry is a 32-bit physical address. A length of 92 gives (92 - 36) / 4 = 14 entries,
    // and a remainder of one to three bytes is dropped.
    uint32_t entries = (length - kAcpiHeaderSize) / 4;
    VekMaskedDebugPrint(VEK_DEBUG_BUS_SCAN, walk.count_trace, entries);
    auto* table = static_cast<uint8_t*>(VEK_ALLOCATE(length));
    if (table == nullptr) return 0;
    uint64_t found = 0;
    // A failed copy leaves found at 0 and still reaches the free below.
    if (CopyPhysical(rsdt, table, length)) {
        for (uint32_t i = 0; i < entries; ++i) {
            uint32_t entry = Little32(table + kAcpiHeaderSize + 4 * i);
            VekMaskedDebugPrint(VEK_DEBUG_BUS_SCAN, walk.entry_trace, static_cast<int>(i), entry);
            char signature[4] = {};
            // An empty or unreadable entry is skipped rather than ending the walk, so tables
            // listed after it can still be found. The zero test comes first so that address 0 is
            // not mapped.
            if (entry == 0 || !CopyPhysical(entry, signature, sizeof(signature)) || signature[0] == 0) continue;
            VekMaskedDebugPrint(VEK_DEBUG_BUS_SCAN, "Some signature found\n");
            if (std::memcmp(signature, walk.signature, 4) == 0) {
                // The first match wins; leaving by break instead of return keeps the single free
                // below in effect.
                found = entry;
                break;
            }
            VekMaskedDebugPrint(VEK_DEBUG_BUS_SCAN, "%s", walk.mismatch_trace);
        }
    }
    VEK_FREE(table);
    return found;
}

// Whether a root pointer can be found at all: in the BIOS area, or where the
// EFI system table says.
bool RsdpPresent() {
    // Only the root pointer is looked for here, not the table behind it. That lets the presence
    // checks report a missing root pointer apart from a missing table.
    if (_VekFindRsdp(kBiosAreaStart) != 0) return true;
    uint64_t efi = _VekOsSpecGetEfiAcpi20Address();
    return efi != 0 && _VekFindRsdp(efi) != 0;
}

}  // namespace

extern "C" {

uint32_t _VekReadMappedDword(const void* mapped) {
    // The result 0 stands for a null pointer and a failed read as well as a real zero. The
    // signature scans can live with that because they compare against nonzero values.
    if (mapped == nullptr) return 0;
    uint8_t bytes[4] = {};
    if (!CopyFromMapping(bytes, mapped, sizeof(bytes))) return 0;
    return Little32(bytes);
}

// ---------------------------------------------------------------- ACPI

uint64_t _VekFindRsdp(uint64_t start) {
    // Each step maps just the eight signature bytes, up to 8192 times in a full scan. A paragraph
    // that cannot be mapped is passed over and the scan goes on.
    for (uint32_t offset = 0; offset < kBiosAreaSize; offset += kParagraph) {
        char signature[kRsdpSignatureSize] = {};
        if (CopyPhysical(start + offset, signature, sizeof(signature)) &&
            std::memcmp(signature, "RSD PTR ", kRsdpSignatureSize) == 0) {
            return start + offset;
        }
    }
    return 0;
}

uint32_t _VekFindMcfgBaseAddress(uint64_t start) {
    uint64_t mcfg = WalkToTable(kMcfgWalk, start);
    if (mcfg == 0) return kNoMcfgBase;
    uint8_t table[kMcfgMapSize] = {};
    if (!CopyPhysical(mcfg, table, sizeof(table))) return kNoMcfgBase;
    return Little32(table + kMcfgBaseOffset);
}

uint64_t _VekFindAcpiAsfTable(uint32_t* length, uint64_t start) {
    uint64_t asf = WalkToTable(kAsfWalk, start);
    // The length is optional. Without a table it stays untouched; if the table is there but its
    // length cannot be read, it becomes 0 and the address is still returned.
    if (asf != 0 && length != nullptr) {
        uint8_t field[4] = {};
        *length = CopyPhysical(asf + kAcpiLengthOffset, field, sizeof(field)) ? Little32(field) : 0;
    }
    return asf;
}

VEK_STATUS VekGetPciExpressConfigAddress(VEK_DEVICE_LOCATION location, uint32_t* address) {
    if (address == nullptr) return VEK_INVALID_PARAMETER;
    if (Global_AcpiMcfgBaseAddrValid) {
        VekMaskedDebugPrint(VEK_DEBUG_BUS_SCAN, "Mcfg ACPI table Base Address was already found = %X\n",
                            Global_AcpiMcfgBaseAddress);
        // A valid flag with base 0 counts as a known absence and spares the search. This function
        // does not store that pair itself, but both globals are visible to other code.
        if (Global_AcpiMcfgBaseAddress == 0) return VEK_ACPI_TABLE_NOT_FOUND;
    } else {
        uint32_t base = _VekFindMcfgBaseAddress(kBiosAreaStart);
        if (base == 0) {
            VekMaskedDebugPrint(VEK_DEBUG_BUS_SCAN, "Mcfg ACPI table not found\n");
            return VEK_ACPI_TABLE_NOT_FOUND;
        }
        VekMaskedDebugPrint(VEK_DEBUG_BUS_SCAN, "Mcfg ACPI table Base Address = %X\n", base);
        Global_AcpiMcfgBaseAddress = base;
        Global_AcpiMcfgBaseAddrValid = TRUE;
    }
    // DeviceFunction keeps the device in its low five bits and the function above them. With base
    // 0xE0000000, bus 2 and DeviceFunction 0x23 (device 3, function 1) the address is 0xE0219000.
    // The parts are joined by OR, so the base must have the bits they use clear.
    uint32_t device = location.DeviceFunction & 0x1Fu;
    uint32_t function = location.DeviceFunction >> 5;
    *address = Global_AcpiMcfgBaseAddress | uint32_t(location.Bus) << 20 | device << 15 | function << 12;
    VekMaskedDebugPrint(VEK_DEBUG_BUS_SCAN, "PCI-E Base Address for current adapter = %X\n", *address);
    return VEK_SUCCESS;
}

VEK_STATUS VekIsMcfgTablePresent() {
    if (!RsdpPresent()) return VEK_RSDP_NOT_FOUND;
    // The firmware tables are searched afresh here; the remembered base is neither consulted nor
    // set.
    if (_VekFindMcfgBaseAddress(kBiosAreaStart) != 0) return VEK_SUCCESS;
    VekMaskedDebugPrint(VEK_DEBUG_BUS_SCAN, "Mcfg table not found\n");
    return VEK_ACPI_TABLE_NOT_FOUND;
}

VEK_STATUS VekIsAsfTablePresent() {
    if (!RsdpPresent()) return VEK_RSDP_NOT_FOUND;
    return _VekFindAcpiAsfTable(nullptr, kBiosAreaStart) != 0 ? VEK_SUCCESS : VEK_ACPI_TABLE_NOT_FOUND;
}

// ---------------------------------------------------------------- $PIR

void* _VekFindPirTable(void* window) {
    if (window == nullptr) return nullptr;
    // The window must span the whole BIOS area. The bound keeps a full header inside it, so the
    // last offset tested is 0x1FFE0.
    for (uint32_t offset = 0; offset + kPirHeaderSize <= kBiosAreaSize; offset += kParagraph) {
        if (_VekReadMappedDword(RomAt(window, offset)) != kPirSignature) continue;
        uint8_t header[kPirHeaderSize] = {};
        if (!CopyFromMapping(header, RomAt(window, offset), kPirHeaderSize)) continue;
        // The size counts the 32-byte header as well. A table of 112 bytes passes, being more than
        // the header and a multiple of 16, while 32 alone is refused.
        uint32_t size = Little16(header + kPirSizeOffset);
        // A table counts only when it lies wholly inside the window.
        if (size <= kPirHeaderSize || size % kParagraph != 0 || size > kBiosAreaSize - offset) {
            VekMaskedDebugPrint(VEK_DEBUG_BUS_SCAN, "IRQ table size of %d bytes not valid.\n", static_cast<int>(size));
            // The signature may have turned up by chance, so the search goes on with the next
            // paragraph.
            continue;
        }
        // The result points into the caller's mapping and is good only until that window is
        // unmapped.
        return static_cast<uint8_t*>(window) + offset;
    }
    return nullptr;
}

VEK_STATUS VekGetPirTable(void* buffer, uint32_t* length) {
    auto* header = static_cast<uint8_t*>(VEK_ALLOCATE(kPirHeaderSize));
    if (header == nullptr) return VEK_RESOURCE_ALLOCATION_FAILED;
    void* window = nullptr;
    uint32_t window_size = kBiosAreaSize;
    VEK_STATUS status = VekMmapAddress(&window, kBiosAreaStart, &window_size);
    if (status != VEK_SUCCESS) {
        VEK_FREE(header);
        return status;
    }
    void* table = _VekFindPirTable(window);
    if (table == nullptr || !CopyFromMapping(header, table, kPirHeaderSize)) {
        status = VEK_NOT_IMPLEMENTED;
    } else {
        uint32_t size = Little16(header + kPirSizeOffset);
        // A caller can ask for the size first: with a table of 112 bytes and *length at 0, *length
        // becomes 112 and VEK_NOT_ENOUGH_SPACE is returned. A null buffer with enough length is a
        // parameter error, though *length is still set.
        if (length == nullptr) {
            status = VEK_INVALID_PARAMETER;
        } else if (*length < size) {
            *length = size;
            status = VEK_NOT_ENOUGH_SPACE;
        } else {
            *length = size;
            status = buffer == nullptr ? VEK_INVALID_PARAMETER
                                       : (CopyFromMapping(buffer, table, size) ? VEK_SUCCESS : VEK_MEMORY_MAPPING_FAILED);
        }
    }
    VEK_FREE(header);
    // The window has to stay mapped until here because the table pointer lies inside it and the
    // copies above read through it.
    VekUnmapAddress(window, kBiosAreaStart, kBiosAreaSize);
    return status;
}

// ---------------------------------------------------------------- SMBIOS

uint64_t _VekFindSmbiosEntryPoint() {
    void* window = nullptr;
    uint32_t window_size = kBiosAreaSize;
    if (VekMmapAddress(&window, kBiosAreaStart, &window_size) != VEK_SUCCESS) return 0;
    uint64_t found = 0;
    for (uint32_t offset = 0; offset + 4 <= kBiosAreaSize; offset += kParagraph) {
        if (_VekReadMappedDword(RomAt(window, offset)) == kSmbiosAnchor) {
            // A physical address is kept rather than a pointer, since the window is gone before
            // the caller sees the result.
            found = kBiosAreaStart + offset;
            break;
        }
    }
    VekUnmapAddress(window, kBiosAreaStart, kBiosAreaSize);
    return found;
}

VEK_STATUS VekGetSmbiosTable(void* entry_point, void* buffer, uint32_t* length) {
    uint64_t anchor = _VekFindSmbiosEntryPoint();
    if (anchor == 0) return VEK_NOT_IMPLEMENTED;
    if (entry_point == nullptr) return VEK_INVALID_PARAMETER;
    // The caller's buffer must hold VEK_SMBIOS_ENTRY_POINT_SIZE bytes. It stays filled even when a
    // later step fails, for instance when the table buffer is too small.
    if (!CopyPhysical(anchor, entry_point, VEK_SMBIOS_ENTRY_POINT_SIZE)) return VEK_MEMORY_MAPPING_FAILED;
    const auto* entry = static_cast<const uint8_t*>(entry_point);
    uint32_t table_address = Little32(entry + kSmbiosTableAddressOffset);
    uint32_t table_length = Little16(entry + kSmbiosTableLengthOffset);
    // Leaving out both the buffer and the length asks for the entry point alone.
    if (buffer == nullptr && length == nullptr) return VEK_SUCCESS;
    if (length == nullptr) return VEK_INVALID_PARAMETER;
    // Unlike in VekGetPirTable, a null buffer gives the size query result whatever *length holds.
    if (buffer == nullptr || *length < table_length) {
        *length = table_length;
        return VEK_NOT_ENOUGH_SPACE;
    }
    void* mapped = nullptr;
    uint32_t mapped_size = table_length;
    VEK_STATUS status = VekMmapAddress(&mapped, table_address, &mapped_size);
    if (status != VEK_SUCCESS) return status;
    if (!CopyFromMapping(buffer, mapped, table_length)) status = VEK_MEMORY_MAPPING_FAILED;
    else *length = table_length;
    VekUnmapAddress(mapped, table_address, table_length);
    return status;
}

// ---------------------------------------------------------------- iBFT

uint64_t _VekFindIbftInWindow(uint64_t address, uint32_t size) {
    void* window = nullptr;
    uint32_t window_size = size;
    if (VekMmapAddress(&window, address, &window_size) != VEK_SUCCESS) return 0;
    uint64_t found = 0;
    // The size test comes first because the unsigned subtraction would wrap for a small window.
    // The bound keeps a whole table inside: with 768 bytes the last offset tested is 288, and 288
    // + 470 = 758.
    for (uint32_t offset = 0; size > kIbftSize && offset < size - kIbftSize; offset += kParagraph) {
        char signature[4] = {};
        if (!CopyFromMapping(signature, RomAt(window, offset), sizeof(signature)) ||
            std::memcmp(signature, "iBFT", 4) != 0) {
            continue;
        }
        VekMaskedDebugPrint(VEK_DEBUG_INITIALIZATION,
                            "Found a match for the table's signature. Checking for MORVO OEM ID\n");
        // One byte more than the header, so the OEM table ID prints as a terminated text.
        char header[kIbftHeaderSize + 1] = {};
        if (!CopyFromMapping(header, RomAt(window, offset), kIbftHeaderSize)) continue;
        // Five characters are compared, so the sixth byte of the OEM ID field may hold anything. A
        // table with another OEM ID does not end the search.
        if (std::memcmp(header + kIbftOemIdOffset, "MORVO", 5) == 0) {
            VekMaskedDebugPrint(VEK_DEBUG_INITIALIZATION, "OEM ID Matched. Returning address of the table.\n");
            found = address + offset;
            break;
        }
        VekMaskedDebugPrint(VEK_DEBUG_INITIALIZATION, "OEM ID did not match (%s)\n", header + kIbftOemTableIdOffset);
    }
    VekUnmapAddress(window, address, size);
    return found;
}

uint64_t _VekFindIbft() {
    uint32_t chunk = kFirstChunkSize;
    for (unsigned attempt = 0; attempt < kIbftMapAttempts; ++attempt, chunk /= 2) {
        void* probe = nullptr;
        uint32_t probe_size = chunk;
        // This mapping only tests whether the chunk size can be mapped. It is released at once
        // because _VekFindIbftInWindow maps each chunk itself; on failure the loop halves the
        // size.
        if (VekMmapAddress(&probe, kLowMemoryStart, &probe_size) != VEK_SUCCESS) continue;
        VekUnmapAddress(probe, kLowMemoryStart, chunk);
        VekMaskedDebugPrint(VEK_DEBUG_INITIALIZATION, "Scanning low mem for iBFT table in %d byte chunks\n",
                            static_cast<int>(chunk));
        // If 0x30000 is the first size that maps, the windows start at 0xA0000 and 0xD0000; the
        // next start, 0x100000, ends the loop.
        for (uint64_t start = kLowMemoryStart; start <= kLastChunkStart; start += chunk) {
            uint64_t table = _VekFindIbftInWindow(start, chunk);
            if (table != 0) {
                VekMaskedDebugPrint(VEK_DEBUG_INITIALIZATION, "Found iSCSI table at address 0x%08x\n",
                                    static_cast<unsigned>(table));
                return table;
            }
        }
        // Once a chunk size maps, its scan is final, and smaller sizes are not tried after it.
        return 0;
    }
    // The loop halves the chunk once more after the last failure, so doubling gives back the size
    // tried last, 768 bytes.
    VekMaskedDebugPrint(VEK_DEBUG_INITIALIZATION, "Scanning low mem for iBFT table in %d byte chunks\n",
                        static_cast<int>(chunk * 2));
    VekMaskedDebugPrint(VEK_DEBUG_INITIALIZATION, "VekMmapFailed, cannot look for iSCSI table\n");
    return 0;
}

BOOLEAN VekIsIscsiBootAdapter(const VEK_DEVICE_LOCATION* location) {
    if (location == nullptr) return FALSE;
    auto* table = static_cast<uint8_t*>(VEK_ALLOCATE(kIbftSize));
    if (table == nullptr) return FALSE;
    VekMaskedDebugPrint(VEK_DEBUG_INITIALIZATION, "Testing adapter for iSCSI boot\n");
    // FALSE also stands for a missing table and a failed copy, so callers cannot tell these from
    // an adapter that is not listed.
    BOOLEAN found = FALSE;
    uint64_t address = _VekFindIbft();
    if (address != 0) {
        VekMaskedDebugPrint(VEK_DEBUG_INITIALIZATION, "Table was found. Comparing bus/dev/funcs.\n");
        if (CopyPhysical(address, table, kIbftSize)) {
            // The table packs bus, device and function as 8, 5 and 3 bits, with the function
            // lowest, so DeviceFunction has to be rearranged. Bus 2 with DeviceFunction 0x23
            // (device 3, function 1) becomes 0x0219.
            uint32_t wanted = uint32_t(location->Bus) << 8 | uint32_t(location->DeviceFunction & 0x1F) << 3 |
                              uint32_t(location->DeviceFunction >> 5);
            uint32_t nic1 = Little16(table + kIbftNic1Routing);
            uint32_t nic2 = Little16(table + kIbftNic2Routing);
            VekMaskedDebugPrint(VEK_DEBUG_INITIALIZATION, "Testing against nic 1 @ b/d/f = %d/%d/%d\n",
                                static_cast<int>(nic1 >> 8), static_cast<int>(nic1 >> 3 & 0x1F),
                                static_cast<int>(nic1 & 7));
            VekMaskedDebugPrint(VEK_DEBUG_INITIALIZATION, "Testing against nic 2 @ b/d/f = %d/%d/%d\n",
                                static_cast<int>(nic2 >> 8), static_cast<int>(nic2 >> 3 & 0x1F),
                                static_cast<int>(nic2 & 7));
            found = nic1 == wanted || nic2 == wanted ? TRUE : FALSE;
        }
    }
    VekMaskedDebugPrint(VEK_DEBUG_INITIALIZATION, "iSCSI table was %s\n", found ? "Found" : "Not Found");
    VEK_FREE(table);
    return found;
}

}  // extern "C"
