// The library's view of the PCI bus: configuration space on its two roads
// (kernel-module requests, or the sysfs files in driverless mode, chosen per
// call), the bus scan, device records, device-ID substitution and capability
// searches.
#include <cstring>

#include "vek_oscalls.h"
#include "pci_scan_i.h"
#include "vek_pci.h"

// Reads and writes PCI configuration space, finds devices on the bus and turns their headers into
// device records. Each access picks its road from the driver mode at that moment. Scans feed a
// sink that counts, lists or asks a verdict callback, and the lookups by slot, by header or by
// function number rest on such verdicts. The substitution table is shared state, used without a
// lock: a row set once changes the IDs that later whole-space reads and device records show, while
// single-dword reads are not substituted.
VEK_SUBST_DEVICE_ENTRY Global_SubstDeviceTable[VEK_SUBST_TABLE_SIZE] = {};

namespace {

// Limits for dword indexes, not byte offsets: 64 dwords make 256 bytes and 1024 make 4096.
constexpr uint32_t kStandardDwords = 64;
constexpr uint32_t kExtendedDwords = 1024;
constexpr uint32_t kExtendedBytes = 4096;
constexpr unsigned kScanAttempts = 5;
// Segments 0 to 254 are probed, so each number fits the 8-bit segment field of a location.
constexpr uint32_t kSegments = 255;
constexpr uint32_t kBuses = 256;
constexpr uint32_t kDevices = 32;
constexpr uint32_t kFunctions = 8;
constexpr uint32_t kMultiFunctionBit = 1u << 23;  // header type bit 7 in dword 3
constexpr uint16_t kSubstituteVendor = 0x8086;
// A device record with this vendor ID keeps it when its device ID is replaced; other records take
// the substitute vendor.
constexpr uint16_t kVendorKeptOnSubstitution = 0x1678;
constexpr uint8_t kCapabilityPointerOffset = 0x34;
constexpr uint8_t kPciXCapability = 0x07;
// A standard capability takes at least 4 of the 192 bytes after the header,
// so a longer walk can only be a list that loops.
constexpr unsigned kMaximumCapabilitySteps = 48;

// Asked anew on each access rather than remembered, so a change of mode takes effect with the next
// dword.
bool KernelMode() { return Global_OsVariables.KernelDriverMode != FALSE; }

VEK_STATUS ReadDword(const VEK_DEVICE_LOCATION& location, uint32_t dword, uint32_t* value) {
    if (KernelMode()) return _VekKwReadConfigDword(&location, dword, value);
    return _VekOsSysfsReadConfigDword(location, dword, value);
}

VEK_STATUS WriteDword(const VEK_DEVICE_LOCATION& location, uint32_t dword, uint32_t value) {
    if (KernelMode()) return _VekKwWriteConfigDword(&location, dword, value);
    return _VekOsSysfsWriteConfigDword(location, dword, value);
}

// Bit n of the mask keeps byte n where it stands. For 0x11223344 and mask 0x5, bytes 0 and 2 stay
// and the result is 0x00220044.
uint32_t KeepMaskedBytes(uint32_t value, uint32_t mask) {
    uint32_t kept = 0;
    for (unsigned byte = 0; byte < 4; ++byte) {
        if ((mask >> byte & 1u) != 0) kept |= value & (0xFFu << (8 * byte));
    }
    return kept;
}

// The substitution lookup compares the first eight location bytes.
const VEK_SUBST_DEVICE_ENTRY* FindSubstitute(const VEK_DEVICE_LOCATION& location) {
    for (const VEK_SUBST_DEVICE_ENTRY& row : Global_SubstDeviceTable) {
        // Device ID 0 marks a free row. Without that test a zeroed row would match the plain
        // location of segment 0, bus 0, device 0, function 0.
        if (row.DeviceId != 0 && std::memcmp(&row.Location, &location, 8) == 0) return &row;
    }
    return nullptr;
}

// Overwrites only the first dword, so the buffer must have room for 4 bytes; without a row it is
// left as read.
void SubstituteHeader(const VEK_DEVICE_LOCATION& location, void* buffer) {
    const VEK_SUBST_DEVICE_ENTRY* row = FindSubstitute(location);
    if (row == nullptr) return;
    // The device ID takes the upper half: 0x1234 gives 0x12348086.
    uint32_t dword0 = uint32_t(row->DeviceId) << 16 | kSubstituteVendor;
    std::memcpy(buffer, &dword0, sizeof(dword0));
}

// Compares the physical address only; whatever the extended bytes hold plays no part.
bool SameFunction(const VEK_DEVICE_LOCATION& a, const VEK_DEVICE_LOCATION& b) {
    return a.Bus == b.Bus && a.DeviceFunction == b.DeviceFunction && a.Segment == b.Segment;
}

VEK_DEVICE_LOCATION MakeLocation(uint32_t segment, uint32_t bus, uint32_t device, uint32_t function) {
    VEK_DEVICE_LOCATION location = {};
    location.Bus = static_cast<uint8_t>(bus);
    // The device takes the low 5 bits and the function the top 3: device 3, function 1 gives 0x23.
    // This is the reverse of the usual PCI devfn packing.
    location.DeviceFunction = static_cast<uint8_t>(device | function << 5);
    location.Segment = static_cast<uint8_t>(segment);
    return location;
}

// An extended location searched as its first word alone.
VEK_DEVICE_LOCATION FirstWordOnly(const VEK_DEVICE_LOCATION& location) {
    if (!VekIsExtendedDeviceLocation(&location)) return location;
    VEK_DEVICE_LOCATION plain = {};
    // The rest stays zero, which drops the signature and the kind byte, so the result is handled
    // as a physical location.
    std::memcpy(&plain, &location, 4);
    return plain;
}

// Where a scan puts what it finds. Without an array it only counts; with one
// it stops once the caller's records are full. A search hands each record to
// its verdict instead, keeps the one taken in the array's first entry, and
// stops there or where the verdict ends the search.
struct ScanSink {
    VEK_DEVICE_LOCATION* array;
    uint32_t capacity;
    uint32_t bytes;  // bytes of each record the scan writes
    uint32_t found = 0;
    VekScanVerdict verdict = nullptr;
    void* search = nullptr;
    bool matched = false;
    bool ended = false;
    // In a search the verdict alone decides and the capacity is not consulted. When only counting,
    // the sink is never full.
    bool Full() const { return verdict != nullptr ? ended : array != nullptr && found >= capacity; }
    // Writes first and leaves the capacity check to Full() afterwards, so an array must have room
    // for at least one record when the scan begins.
    void Record(const VEK_DEVICE_LOCATION& location) {
        if (verdict != nullptr) {
            // A positive answer takes this location, a negative one ends the search without a
            // match, and zero goes on to the next.
            int answer = verdict(location, search);
            if (answer > 0) {
                *array = location;
                matched = true;
            }
            ended = answer != 0;
        } else if (array != nullptr) {
            // Copies only the leading bytes the scan asked for; the rest of the caller's entry
            // keeps its old contents.
            std::memcpy(&array[found], &location, bytes);
        }
        // Locations the verdict declined count too. That lets Retry tell a bus with no match from
        // a bus on which nothing answered.
        ++found;
    }
};

using ProbeRead = VEK_STATUS (*)(VEK_DEVICE_LOCATION, uint32_t, uint32_t*);

VEK_STATUS KwProbeRead(VEK_DEVICE_LOCATION location, uint32_t dword, uint32_t* value) {
    return _VekKwProbeConfigDword(&location, dword, value);
}

bool FunctionExists(ProbeRead read, const VEK_DEVICE_LOCATION& location) {
    uint32_t id = 0;
    // A read from an absent function can succeed and deliver all ones, so the status alone does
    // not prove that a device is there.
    return read(location, 0, &id) == VEK_SUCCESS && id != 0 && id != 0xFFFFFFFFu;
}

// Probes function 0 of every device, and functions 1-7 of multi-function ones.
void ProbeBus(ProbeRead read, uint32_t segments, ScanSink& sink) {
    // The nesting gives ascending segment, bus and device order, and VekGetHighestFunctionNumber
    // relies on it to stop early.
    for (uint32_t segment = 0; segment < segments; ++segment) {
        for (uint32_t bus = 0; bus < kBuses; ++bus) {
            for (uint32_t device = 0; device < kDevices; ++device) {
                VEK_DEVICE_LOCATION location = MakeLocation(segment, bus, device, 0);
                // Function 0 must answer for a device to exist at all, so seven further reads are
                // spared for each empty slot.
                if (!FunctionExists(read, location)) continue;
                sink.Record(location);
                if (sink.Full()) return;
                uint32_t dword3 = 0;
                // A single-function device may answer for other function numbers as well, so these
                // are probed only when the header type allows it. A failed read counts as
                // single-function.
                if (read(location, 3, &dword3) != VEK_SUCCESS || (dword3 & kMultiFunctionBit) == 0) continue;
                for (uint32_t function = 1; function < kFunctions; ++function) {
                    VEK_DEVICE_LOCATION other = MakeLocation(segment, bus, device, function);
                    if (!FunctionExists(read, other)) continue;
                    sink.Record(other);
                    if (sink.Full()) return;
                }
            }
        }
    }
}

// Runs a scan attempt until something is found, at most five times.
template <typename Attempt>
VEK_STATUS Retry(Attempt attempt, ScanSink& sink) {
    VEK_STATUS status = VEK_NOT_ENOUGH_SPACE;
    for (unsigned i = 0; i < kScanAttempts; ++i) {
        // Each attempt starts its count afresh, since the sink lives across all of them.
        sink.found = 0;
        status = attempt(sink);
        // Anything found is success, whatever status the attempt returned; that status matters
        // only if every attempt comes back empty.
        if (sink.found != 0) return VEK_SUCCESS;
        VekMaskedDebugPrint(VEK_DEBUG_BUS_SCAN, "Reattempting scan of PCI bus - no devices were located.\n");
    }
    return status;
}

// Scans into a fresh zero-filled array (freed with VEK_FREE by the caller).
VEK_DEVICE_LOCATION* ScanAll(uint32_t* count, VEK_STATUS* failure, VEK_STATUS allocation_failure) {
    *count = 0;
    // The first pass only counts, to size the array; the second fills it.
    VEK_STATUS status = _VekScanPciBus(nullptr, count);
    if (status != VEK_SUCCESS || *count == 0) {
        *failure = VEK_NOT_A_VALID_PCI_SLOT;
        return nullptr;
    }
    auto* locations = static_cast<VEK_DEVICE_LOCATION*>(VEK_ALLOCATE(sizeof(VEK_DEVICE_LOCATION) * *count));
    if (locations == nullptr) {
        *failure = allocation_failure;
        return nullptr;
    }
    // The first count goes along as the limit of the second pass, so a device that appears in
    // between has no entry to go into.
    uint32_t capacity = *count;
    if (_VekScanPciBus(locations, &capacity) != VEK_SUCCESS) {
        VEK_FREE(locations);
        *failure = VEK_NOT_A_VALID_PCI_SLOT;
        return nullptr;
    }
    return locations;
}

// Packs the base address registers into consecutive resources, so a resource's index need not be
// its BAR number. The caller has zeroed the record, which leaves unused entries empty.
void DecodeBars(const PCI_DEVICE& header, VEK_DEVICE* device) {
    uint32_t count = 0;
    for (int bar = 0; bar < VEK_MAX_DEVICE_RESOURCES; ++bar) {
        uint32_t value = header.Dword[4 + bar];
        // Empty BARs are skipped, except BAR 0, which always takes the first entry even when it is
        // zero.
        if (bar != 0 && value == 0) continue;
        VEK_DEVICE_RESOURCE& resource = device->Resources[count];
        if ((value & 1u) != 0) {
            resource.Type = VEK_RESOURCE_TYPE_IO;
            resource.AddressLow = value & ~0xFu;
            resource.AddressHigh = 0;
        } else if ((value & 0x6u) == 0x4u) {
            // A 64-bit BAR takes the next one as its high half; in the last
            // position it has none and ends the decoding.
            if (bar == VEK_MAX_DEVICE_RESOURCES - 1) break;
            resource.Type = VEK_RESOURCE_TYPE_MEMORY;
            // The low 4 bits are flags, not address. BAR 0 = 0xF000000C with BAR 1 = 0x38 makes
            // one resource, low 0xF0000000 and high 0x38.
            resource.AddressLow = value & ~0xFu;
            resource.AddressHigh = header.Dword[4 + bar + 1];
            // The high half has been used up; decoding it as a BAR of its own would yield a false
            // resource.
            ++bar;
        } else {
            resource.Type = VEK_RESOURCE_TYPE_MEMORY;
            resource.AddressLow = value & ~0xFu;
            resource.AddressHigh = 0;
        }
        ++count;
    }
    device->ResourceCount = count;
}

}  // namespace

// Through the kernel module one probe hands each function to the verdict as
// it is found and stops at the answer: the probe covers 255 segments and
// runs for every lookup (a virtual function's parent in each module's claim
// check, every adapter's open), so neither a count nor a list is made. An
// empty bus is probed again as by every scan. The driverless list is read
// whole first, as the directory gives it.
VEK_STATUS _VekSearchScannedLocations(VEK_STATUS allocation_failure, VEK_STATUS no_match, VEK_DEVICE_LOCATION* found,
                                      VekScanVerdict verdict, void* search) {
    if (KernelMode()) {
        // Matches are collected in a local, so the caller's location is written only on success.
        VEK_DEVICE_LOCATION taken = {};
        ScanSink sink{&taken, 1, sizeof(taken)};
        sink.verdict = verdict;
        sink.search = search;
        // The returned status is not needed here, because the sink's count and flags tell the
        // three outcomes apart.
        Retry(
            [](ScanSink& s) {
                ProbeBus(KwProbeRead, kSegments, s);
                return VEK_NOT_ENOUGH_SPACE;
            },
            sink);
        // Nothing answered at all, which is reported apart from a search that saw devices and took
        // none.
        if (sink.found == 0) return VEK_NOT_A_VALID_PCI_SLOT;
        if (!sink.matched) return no_match;
        *found = taken;
        return VEK_SUCCESS;
    }
    uint32_t count = 0;
    VEK_STATUS status = VEK_NOT_A_VALID_PCI_SLOT;
    VEK_DEVICE_LOCATION* locations = ScanAll(&count, &status, allocation_failure);
    if (locations == nullptr) return status;
    // Stands unless a verdict takes a location; running off the end and a negative answer both
    // leave it in place.
    status = no_match;
    for (uint32_t i = 0; i < count; ++i) {
        int answer = verdict(locations[i], search);
        if (answer < 0) break;
        if (answer > 0) {
            *found = locations[i];
            status = VEK_SUCCESS;
            break;
        }
    }
    // The loop is left by break, not by return, so the list is freed on each way out of it.
    VEK_FREE(locations);
    return status;
}

extern "C" {

// ---------------------------------------------------------------- configuration space, 256 bytes

VEK_STATUS VekReadPciConfig32(VEK_DEVICE_LOCATION location, uint32_t dword, uint32_t* value) {
    if (dword >= kStandardDwords || value == nullptr) return VEK_INVALID_PARAMETER;
    return ReadDword(location, dword, value);
}

VEK_STATUS VekWritePciConfig32(VEK_DEVICE_LOCATION location, uint32_t dword, uint32_t value) {
    if (dword >= kStandardDwords) return VEK_INVALID_PARAMETER;
    return WriteDword(location, dword, value);
}

VEK_STATUS VekReadPciConfig32Masked(VEK_DEVICE_LOCATION location, uint32_t dword, uint32_t mask, uint32_t* value) {
    if (dword >= kStandardDwords || value == nullptr) return VEK_INVALID_PARAMETER;
    // Starts at zero because the masked result is stored before the status is returned, even when
    // the read failed.
    uint32_t whole = 0;
    VEK_STATUS status = ReadDword(location, dword, &whole);
    *value = KeepMaskedBytes(whole, mask);
    return status;
}

VEK_STATUS VekWritePciConfig32Masked(VEK_DEVICE_LOCATION location, uint32_t dword, uint32_t mask, uint32_t value) {
    if (dword >= kStandardDwords) return VEK_INVALID_PARAMETER;
    // Byte enables travel only in a module request, so without the module a masked write is
    // refused instead of widened to the full dword.
    if (!KernelMode()) return VEK_PCI_CONFIG_NOT_AVAILABLE;
    return _VekKwWriteConfigDwordMasked(&location, dword, static_cast<uint8_t>(mask), value);
}

VEK_STATUS VekReadPciConfig16(VEK_DEVICE_LOCATION location, uint32_t offset, uint16_t* value) {
    if (offset >= kStandardDwords * 4 || value == nullptr) return VEK_INVALID_PARAMETER;
    // Offset 0x2E lies in dword 11, upper half: mask 0xC keeps bytes 2 and 3, and the shift by 16
    // brings them down.
    bool low_half = offset % 4 == 0;
    uint32_t dword = 0;
    VEK_STATUS status = VekReadPciConfig32Masked(location, offset / 4, low_half ? 0x3u : 0xCu, &dword);
    *value = static_cast<uint16_t>(low_half ? dword : dword >> 16);
    return status;
}

VEK_STATUS VekWritePciConfig16(VEK_DEVICE_LOCATION location, uint32_t offset, uint16_t value) {
    if (offset >= kStandardDwords * 4) return VEK_INVALID_PARAMETER;
    if (!KernelMode()) return VEK_PCI_CONFIG_NOT_AVAILABLE;
    // The value travels unshifted; the byte enables say which half it is for.
    return _VekKwWriteConfigDwordMasked(&location, offset / 4, offset % 4 == 0 ? 0x3 : 0xC, value);
}

// Reads whole dwords from the start of the space. At least one is required, which also guarantees
// room for the substituted ID.
VEK_STATUS VekReadPciConfigSpace(VEK_DEVICE_LOCATION location, void* buffer, uint32_t dwords) {
    if (buffer == nullptr || dwords == 0 || dwords > kStandardDwords) return VEK_INVALID_PARAMETER;
    // Cleared first, so dwords that a failed module read never reached are zero rather than stale.
    std::memset(buffer, 0, dwords * 4);
    VEK_STATUS status = VEK_SUCCESS;
    if (KernelMode()) {
        auto* out = static_cast<uint32_t*>(buffer);
        // Stops at the first failed dword and keeps its status.
        for (uint32_t i = 0; i < dwords && status == VEK_SUCCESS; ++i) status = _VekKwReadConfigDword(&location, i, &out[i]);
    } else {
        status = _VekOsSysfsReadConfigSpace(location, buffer, dwords);
    }
    // Replaced only after a complete read, so a failed one never carries a substitute ID.
    if (status == VEK_SUCCESS) SubstituteHeader(location, buffer);
    return status;
}

// ---------------------------------------------------------------- configuration space, 4 KB

VEK_STATUS VekReadExtendedPciConfig32(VEK_DEVICE_LOCATION location, uint32_t dword, uint32_t* value) {
    if (dword >= kExtendedDwords || value == nullptr) return VEK_INVALID_PARAMETER;
    return ReadDword(location, dword, value);
}

VEK_STATUS VekWriteExtendedPciConfig32(VEK_DEVICE_LOCATION location, uint32_t dword, uint32_t value) {
    if (dword >= kExtendedDwords) return VEK_INVALID_PARAMETER;
    return WriteDword(location, dword, value);
}

VEK_STATUS VekReadExtendedPciConfig32Masked(VEK_DEVICE_LOCATION location, uint32_t dword, uint32_t mask,
                                            uint32_t* value) {
    if (dword >= kExtendedDwords || value == nullptr) return VEK_INVALID_PARAMETER;
    uint32_t whole = 0;
    VEK_STATUS status = ReadDword(location, dword, &whole);
    *value = KeepMaskedBytes(whole, mask);
    return status;
}

VEK_STATUS VekWriteExtendedPciConfig32Masked(VEK_DEVICE_LOCATION location, uint32_t dword, uint32_t mask,
                                             uint32_t value) {
    if (dword >= kExtendedDwords) return VEK_INVALID_PARAMETER;
    // Whole dwords take the path that works in both modes; all narrower masks end in writes that
    // need the kernel module.
    if (mask == 0xF) return VekWriteExtendedPciConfig32(location, dword, value);
    if (mask == 0x3) return VekWriteExtendedPciConfig16(location, dword * 4, static_cast<uint16_t>(value));
    if (mask == 0xC) return VekWriteExtendedPciConfig16(location, dword * 4 + 2, static_cast<uint16_t>(value >> 16));
    // Remains the answer for a mask with none of the low 4 bits set, as nothing is written then.
    VEK_STATUS status = VEK_INVALID_PARAMETER;
    for (uint32_t byte = 0; byte < 4; ++byte) {
        if ((mask >> byte & 1u) != 0) {
            // Mask 0x6 with value 0xAABBCCDD writes 0xCC at byte 1 of the dword and 0xBB at byte
            // 2, each as its own request.
            status = VekWriteExtendedPciConfig8(location, dword * 4 + byte, static_cast<uint8_t>(value >> (8 * byte)));
        }
    }
    return status;
}

// Narrow writes exist only as module requests; in driverless mode they are
// refused rather than reported done.
VEK_STATUS VekWriteExtendedPciConfig8(VEK_DEVICE_LOCATION location, uint32_t offset, uint8_t value) {
    if (offset >= kExtendedBytes) return VEK_INVALID_PARAMETER;
    if (!KernelMode()) return VEK_PCI_CONFIG_NOT_AVAILABLE;
    return VekWriteExtendedPciConfigBlock(location, offset, 1, &value);
}

VEK_STATUS VekWriteExtendedPciConfig16(VEK_DEVICE_LOCATION location, uint32_t offset, uint16_t value) {
    // Offset 4095 is refused too, since the second byte would fall outside the 4096-byte space.
    if (offset >= kExtendedBytes - 1) return VEK_INVALID_PARAMETER;
    if (!KernelMode()) return VEK_PCI_CONFIG_NOT_AVAILABLE;
    // Low byte first, as configuration space is little-endian: 0x1234 goes out as 0x34, 0x12.
    uint8_t bytes[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
    return VekWriteExtendedPciConfigBlock(location, offset, 2, bytes);
}

VEK_STATUS VekReadExtendedPciConfigBlock(VEK_DEVICE_LOCATION location, uint32_t offset, uint32_t count,
                                         void* buffer) {
    // The offset is checked first so that the subtraction cannot wrap. At offset 4090 only 6 bytes
    // remain, so a count of 8 is refused. A null buffer is accepted with a count of zero.
    if (offset > kExtendedBytes || count > kExtendedBytes - offset || (buffer == nullptr && count != 0)) {
        return VEK_INVALID_PARAMETER;
    }
    auto* bytes = static_cast<uint8_t*>(buffer);
    // Six bytes at offset 0x100 are read as dword 64, then as the single bytes 0x104 and 0x105.
    uint32_t whole = count / 4;
    for (uint32_t i = 0; i < whole; ++i) {
        uint32_t value = 0;
        VEK_STATUS status = ReadDword(location, offset / 4 + i, &value);
        if (status != VEK_SUCCESS) return status;
        // Copied bytewise because the caller's buffer need not be aligned for 32-bit access.
        std::memcpy(bytes + 4 * i, &value, 4);
    }
    // Single bytes only the module can read; without it they are left alone.
    if (!KernelMode()) return VEK_SUCCESS;
    for (uint32_t j = 0; j < count % 4; ++j) {
        VEK_STATUS status = _VekOsReadExtendedPciConfig8(&location, offset + 4 * whole + j, &bytes[4 * whole + j]);
        if (status != VEK_SUCCESS) return status;
    }
    return VEK_SUCCESS;
}

VEK_STATUS VekWriteExtendedPciConfigBlock(VEK_DEVICE_LOCATION location, uint32_t offset, uint32_t count,
                                          const void* buffer) {
    // The same bounds as for the block read, tested before anything is written.
    if (offset > kExtendedBytes || count > kExtendedBytes - offset || (buffer == nullptr && count != 0)) {
        return VEK_INVALID_PARAMETER;
    }
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    uint32_t whole = count / 4;
    for (uint32_t i = 0; i < whole; ++i) {
        uint32_t value = 0;
        std::memcpy(&value, bytes + 4 * i, 4);
        VEK_STATUS status = WriteDword(location, offset / 4 + i, value);
        // Dwords already written stay written; a failure part way is not rolled back.
        if (status != VEK_SUCCESS) return status;
    }
    if (!KernelMode()) return VEK_SUCCESS;
    for (uint32_t j = 0; j < count % 4; ++j) {
        VEK_STATUS status = _VekOsWriteExtendedPciConfig8(&location, offset + 4 * whole + j, bytes[4 * whole + j]);
        if (status != VEK_SUCCESS) return status;
    }
    return VEK_SUCCESS;
}

VEK_STATUS VekReadExtendedPciConfigSpace(VEK_DEVICE_LOCATION location, void* buffer, uint32_t dwords) {
    if (buffer == nullptr || dwords == 0 || dwords > kExtendedDwords) return VEK_INVALID_PARAMETER;
    std::memset(buffer, 0, dwords * 4);
    auto* out = static_cast<uint32_t*>(buffer);
    for (uint32_t i = 0; i < dwords; ++i) {
        VEK_STATUS status = ReadDword(location, i, &out[i]);
        // The caller keeps the dwords read so far with zeros behind them, and the ID in the first
        // is not substituted.
        if (status != VEK_SUCCESS) return status;
    }
    SubstituteHeader(location, buffer);
    return VEK_SUCCESS;
}

// ---------------------------------------------------------------- bus scan

VEK_STATUS _VekScanPciBus(VEK_DEVICE_LOCATION* locations, uint32_t* count) {
    if (count == nullptr) return VEK_INVALID_PARAMETER;
    // An array with no room gets nothing written into it.
    if (locations != nullptr && *count == 0) return VEK_NOT_ENOUGH_SPACE;
    // The module probe writes 4 bytes of each entry, so a caller who wants the remaining bytes
    // clear must zero the array first, as ScanAll does.
    ScanSink sink{locations, *count, 4};
    VEK_STATUS status;
    if (KernelMode()) {
        status = Retry(
            [](ScanSink& s) {
                ProbeBus(KwProbeRead, kSegments, s);
                return VEK_NOT_ENOUGH_SPACE;
            },
            sink);
    } else {
        status = Retry(
            [](ScanSink& s) {
                // The lister sets the count itself. Its error survives as the result only if no
                // attempt found a device.
                VEK_STATUS listed = _VekOsSysfsListDevices(s.array, s.capacity, &s.found);
                return listed != VEK_SUCCESS ? listed : VEK_NOT_ENOUGH_SPACE;
            },
            sink);
    }
    // Only a counting call updates the count; with an array it stays the capacity that was passed
    // in.
    if (locations == nullptr) *count = sink.found;
    return status;
}

uint32_t VekGetDeviceCount() {
    uint32_t count = 0;
    // An empty bus and a failed scan both give 0.
    return _VekScanPciBus(nullptr, &count) == VEK_SUCCESS ? count : 0;
}

VEK_STATUS VekScanForDevices(VEK_DEVICE_LOCATION* locations, uint32_t* count) {
    if (count == nullptr) return VEK_INVALID_PARAMETER;
    VEK_STATUS status = _VekScanPciBus(locations, count);
    // Callers read a count as the answer: a failure with devices counted is not one.
    if (status != VEK_SUCCESS && *count != 0) status = VEK_SUCCESS;
    return status;
}

VEK_STATUS VekScanForPciExpressDevices(VEK_DEVICE_LOCATION* locations, uint32_t* count) {
    if (count == nullptr) return VEK_INVALID_PARAMETER;
    // The probe stores a record before asking whether the sink is full, so an array with no room
    // has to be turned away here.
    if (locations != nullptr && *count == 0) return VEK_NOT_ENOUGH_SPACE;
    // Only the first 2 bytes of each entry are written, and only segment 0 is probed, through the
    // public dword read that works in both modes.
    ScanSink sink{locations, *count, 2};
    Retry(
        [](ScanSink& s) {
            ProbeBus(VekReadExtendedPciConfig32, 1, s);
            return VEK_NOT_ENOUGH_SPACE;
        },
        sink);
    if (locations != nullptr) return VEK_SUCCESS;
    *count = sink.found;
    // A counting call answers this status along with the count, so callers must not treat it as a
    // failed scan.
    return VEK_NOT_ENOUGH_SPACE;
}

// Finds the scanned record for the same segment, bus, device and function, so extra bytes in the
// caller's location do not influence the match.
VEK_STATUS VekNormalizeDeviceLocation(const VEK_DEVICE_LOCATION* location, VEK_DEVICE_LOCATION* normalized) {
    if (location == nullptr || normalized == nullptr) return VEK_INVALID_PARAMETER;
    auto same = [location](const VEK_DEVICE_LOCATION& scanned) { return SameFunction(scanned, *location) ? 1 : 0; };
    return _VekFindScannedLocation(VEK_NOT_A_VALID_PCI_SLOT, VEK_NOT_A_VALID_PCI_SLOT, normalized, same);
}

VEK_STATUS VekGetDeviceLocationFromPciExpressSlot(uint16_t key, VEK_DEVICE_LOCATION* location) {
    if (location == nullptr) return VEK_INVALID_PARAMETER;
    // The low byte of the key is the bus and the high byte the packed device and function: 0x2305
    // means bus 5, device 3, function 1. The segment is not compared, so the first match in scan
    // order wins.
    auto in_slot = [key](const VEK_DEVICE_LOCATION& scanned) {
        return scanned.Bus == (key & 0xFF) && scanned.DeviceFunction == key >> 8 ? 1 : 0;
    };
    return _VekFindScannedLocation(VEK_NOT_ENOUGH_SPACE, VEK_NOT_A_VALID_PCI_SLOT, location, in_slot);
}

VEK_STATUS _VekGetVirtualParentInformation(const VEK_DEVICE_LOCATION* location, VEK_DEVICE* parent,
                                           VEK_DEVICE_LOCATION* parent_location_out, VEK_DEBUG_PRINT_MASK trace) {
    uint32_t parent_key = 0;
    // A virtual location carries its parent's key in these bytes; only the low 16 bits are used
    // for the lookup.
    std::memcpy(&parent_key, location->Extended + 4, sizeof(parent_key));
    VEK_DEVICE_LOCATION parent_location = {};
    VEK_STATUS status = VekGetDeviceLocationFromPciExpressSlot(static_cast<uint16_t>(parent_key), &parent_location);
    // Handed out before the status is checked, so the caller's location is overwritten on failure
    // as well.
    if (parent_location_out != nullptr) *parent_location_out = parent_location;
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(trace, "VekGetDeviceLocationFromPciExpressSlot failed 0x%08x\n", status);
        return status;
    }
    status = VekGetDeviceInformation(parent_location, parent);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(trace, "VekGetDeviceInformation for parent device failed 0x%08x\n", status);
    }
    return status;
}

VEK_STATUS VekGetDeviceLocationFromPciDevice(const PCI_DEVICE* header, VEK_DEVICE_LOCATION* location) {
    if (header == nullptr || location == nullptr) return VEK_INVALID_PARAMETER;
    // The search stops at the first device whose record cannot be read.
    auto same_ids = [header](const VEK_DEVICE_LOCATION& scanned) {
        VEK_DEVICE device;
        // The record may show a substituted ID, so the caller's header has to carry the same one
        // to match.
        if (VekGetDeviceInformation(scanned, &device) != VEK_SUCCESS) return -1;
        bool same = device.VendorId == (header->Dword[0] & 0xFFFF) && device.DeviceId == header->Dword[0] >> 16 &&
                    device.SubsystemVendorId == (header->Dword[11] & 0xFFFF) &&
                    device.SubsystemId == header->Dword[11] >> 16 && device.RevisionId == (header->Dword[2] & 0xFF);
        return same ? 1 : 0;
    };
    return _VekFindScannedLocation(VEK_NOT_ENOUGH_SPACE, VEK_NOT_A_VALID_PCI_SLOT, location, same_ids);
}

VEK_STATUS VekGetHighestFunctionNumber(VEK_DEVICE_LOCATION location, uint32_t* highest) {
    if (highest == nullptr) return VEK_INVALID_PARAMETER;
    // The module's probe finds devices in ascending (segment, bus, device)
    // order, so its search ends at the first one past this device; the sysfs
    // list is in the directory's order and is read whole.
    const bool ascending = KernelMode();
    // The location's own function bits are ignored, so any function of the device may be passed.
    const uint32_t device = location.DeviceFunction & 0x1Fu;
    bool seen = false;
    uint32_t result = 0;
    auto same_device = [&](const VEK_DEVICE_LOCATION& scanned) {
        if (scanned.Segment == location.Segment && scanned.Bus == location.Bus &&
            (scanned.DeviceFunction & 0x1Fu) == device) {
            // A highest function of 0 is a valid answer, so finding the device needs its own flag.
            seen = true;
            uint32_t function = scanned.DeviceFunction >> 5;
            if (function > result) result = function;
            // Goes on after a hit, since higher functions of the same device may still follow.
            return 0;
        }
        // The first field that differs decides. For bus 3, device 2, both bus 3, device 4 and bus
        // 4, device 0 lie past it.
        bool past = scanned.Segment != location.Segment ? scanned.Segment > location.Segment
                    : scanned.Bus != location.Bus       ? scanned.Bus > location.Bus
                                                        : (scanned.DeviceFunction & 0x1Fu) > device;
        return ascending && past ? -1 : 0;
    };
    // No location is ever taken: a search that ran its course answers the
    // "no match" given here, success, and a failed scan its own status.
    VEK_DEVICE_LOCATION unused = {};
    VEK_STATUS status = _VekFindScannedLocation(VEK_NOT_ENOUGH_SPACE, VEK_SUCCESS, &unused, same_device);
    if (status != VEK_SUCCESS) return status;
    if (!seen) return VEK_NOT_A_VALID_PCI_SLOT;
    *highest = result;
    return VEK_SUCCESS;
}

// ---------------------------------------------------------------- device records

VEK_STATUS _VekGetPciDeviceInformation(VEK_DEVICE_LOCATION location, VEK_DEVICE* device) {
    if (device == nullptr) return VEK_INVALID_PARAMETER;
    PCI_DEVICE header;
    // Sixteen dwords are the 64-byte standard header, which holds everything decoded below.
    VEK_STATUS status = VekReadPciConfigSpace(location, &header, 16);
    if (status != VEK_SUCCESS) return status;
    // The record is cleared only after the read succeeded, so a failure leaves the caller's old
    // contents alone.
    std::memset(device, 0, sizeof(*device));
    device->Signature = VEK_DEVICE_SIGNATURE;
    device->VendorId = static_cast<uint16_t>(header.Dword[0]);
    device->DeviceId = static_cast<uint16_t>(header.Dword[0] >> 16);
    device->SubsystemVendorId = static_cast<uint16_t>(header.Dword[11]);
    device->SubsystemId = static_cast<uint16_t>(header.Dword[11] >> 16);
    device->RevisionId = static_cast<uint8_t>(header.Dword[2]);
    // Dword 2 holds class, subclass, programming interface and revision from the top byte down:
    // 0x02000001 gives class 2, subclass 0, revision 1.
    device->Class = header.Dword[2] >> 24;
    device->Subclass = static_cast<uint8_t>(header.Dword[2] >> 16);
    device->InterruptLine = header.Dword[15] & 0xFF;
    device->FromConfigurationSpace = 1;
    device->Location = location;
    DecodeBars(header, device);
    return VEK_SUCCESS;
}

VEK_STATUS VekGetDeviceInformation(VEK_DEVICE_LOCATION location, VEK_DEVICE* device) {
    if (device == nullptr) return VEK_INVALID_PARAMETER;
    // Stays the answer for a virtual location whose module number is neither 0 nor 3.
    VEK_STATUS status = VEK_INVALID_PARAMETER;
    if (location.Extended[10] == VEK_LOCATION_KIND_VIRTUAL) {
        // The module number is stored low byte first: bytes 3 and 0 give 3.
        uint16_t module = static_cast<uint16_t>(location.Extended[8] | location.Extended[9] << 8);
        if (module == 0) status = _VekHaptGetVirtualDeviceInformation(location, device);
        else if (module == 3) status = _VekVarnGetVirtualDeviceInformation(location, device);
    } else {
        status = _VekGetPciDeviceInformation(location, device);
    }
    if (status == VEK_SUCCESS) {
        // Applied after either branch, so virtual devices get substitute IDs too.
        if (const VEK_SUBST_DEVICE_ENTRY* row = FindSubstitute(location)) {
            device->DeviceId = row->DeviceId;
            if (device->VendorId != kVendorKeptOnSubstitution) device->VendorId = kSubstituteVendor;
        }
    }
    return status;
}

BOOLEAN VekIsExtendedDeviceLocation(const VEK_DEVICE_LOCATION* location) {
    if (location == nullptr) return FALSE;
    uint32_t word1 = 0;
    // An extended location is recognised by the same signature value that marks a device record,
    // here in the first 4 extended bytes.
    std::memcpy(&word1, location->Extended, 4);
    return word1 == VEK_DEVICE_SIGNATURE ? TRUE : FALSE;
}

// Looks only at the first 4 bytes, so it can be asked about memory that may hold something other
// than a device record, as VekSetSubstDeviceId does.
BOOLEAN VekIsDeviceInfoValid(const void* record) {
    if (record == nullptr) return FALSE;
    uint32_t signature = 0;
    std::memcpy(&signature, record, 4);
    return signature == VEK_DEVICE_SIGNATURE ? TRUE : FALSE;
}

VEK_STATUS VekGetDeviceLocationFromDeviceInfo(const VEK_DEVICE* device, VEK_DEVICE_LOCATION* location) {
    if (device == nullptr || location == nullptr) return VEK_INVALID_PARAMETER;
    if (!VekIsDeviceInfoValid(device)) return VEK_NOT_A_VALID_PCI_SLOT;
    *location = device->Location;
    return VEK_SUCCESS;
}

VEK_STATUS VekGetPciDeviceFromDeviceInfo(const VEK_DEVICE* device, PCI_DEVICE* header) {
    if (device == nullptr || header == nullptr || !VekIsDeviceInfoValid(device)) return VEK_INVALID_PARAMETER;
    // Reads the header anew from the bus instead of rebuilding it from the record, so it shows the
    // present register contents.
    return VekReadPciConfigSpace(device->Location, header, 16);
}

BOOLEAN VekReadClaimHeader(const VEK_DEVICE_LOCATION* location, PCI_DEVICE* header) {
    if (location == nullptr || header == nullptr) return FALSE;
    *header = {};
    if (VekIsExtendedDeviceLocation(location)) {
        // Zeroed because the status of the next call is not looked at; the signature check in the
        // call after that then decides whether a header is read.
        VEK_DEVICE device = {};
        VekGetDeviceInformation(*location, &device);
        VekGetPciDeviceFromDeviceInfo(&device, header);
        return TRUE;
    }
    return VekReadPciConfigSpace(*location, header, 16) == VEK_SUCCESS ? TRUE : FALSE;
}

uint64_t VekGetDeviceResourceAddress(const VEK_DEVICE* device, uint32_t index, uint32_t type) {
    if (!VekIsDeviceInfoValid(device)) return 0;
    // The count comes from the caller's record, so it is capped before it is used to index the
    // array.
    uint32_t count = device->ResourceCount < VEK_MAX_DEVICE_RESOURCES ? device->ResourceCount : VEK_MAX_DEVICE_RESOURCES;
    uint32_t seen = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const VEK_DEVICE_RESOURCE& resource = device->Resources[i];
        if (resource.Type != type) continue;
        // The index counts only resources of the wanted type. With memory, I/O, memory, asking for
        // memory index 1 returns the third entry. A result of 0 also stands for no such resource.
        if (seen++ == index) return uint64_t(resource.AddressHigh) << 32 | resource.AddressLow;
    }
    return 0;
}

BOOLEAN VekCompareDeviceLocations(const VEK_DEVICE_LOCATION* first, const VEK_DEVICE_LOCATION* second) {
    if (first == nullptr || second == nullptr) return FALSE;
    // Bytes beyond the eighth are not compared, so extended locations that differ only there count
    // as equal.
    return std::memcmp(first, second, 8) == 0 ? TRUE : FALSE;
}

// ---------------------------------------------------------------- substitution

VEK_STATUS VekSetSubstDeviceId(const VEK_DEVICE_LOCATION* location, uint16_t device_id, void* record) {
    // Device ID 0 is refused because it marks a free row; storing it would make the row invisible
    // to lookups.
    if (location == nullptr || device_id == 0) return VEK_INVALID_PARAMETER;
    VEK_SUBST_DEVICE_ENTRY* row = nullptr;
    for (VEK_SUBST_DEVICE_ENTRY& candidate : Global_SubstDeviceTable) {
        // Rows are filled from the front and not cleared here, so the first free row proves that
        // no later one holds this function. A function set again reuses its row.
        if (candidate.DeviceId == 0 || SameFunction(candidate.Location, *location)) {
            row = &candidate;
            break;
        }
    }
    if (row == nullptr) return VEK_NOT_ENOUGH_SPACE;
    row->DeviceId = device_id;
    // The full location is stored, because lookups compare more than the bus, device, function and
    // segment matched above.
    row->Location = *location;
    if (record != nullptr) {
        // The record may be a device record or a raw header, and the signature tells which.
        // Updating it here spares the caller a fresh read.
        if (VekIsDeviceInfoValid(record)) {
            auto* device = static_cast<VEK_DEVICE*>(record);
            device->DeviceId = device_id;
            if (device->VendorId != kVendorKeptOnSubstitution) device->VendorId = kSubstituteVendor;
        } else {
            auto* header = static_cast<PCI_DEVICE*>(record);
            header->Dword[0] = uint32_t(device_id) << 16 | kSubstituteVendor;
        }
    }
    return VEK_SUCCESS;
}

VEK_STATUS VekGetSubstDeviceId(const VEK_DEVICE_LOCATION* location, uint16_t* device_id) {
    if (location == nullptr || device_id == nullptr) return VEK_INVALID_PARAMETER;
    const VEK_SUBST_DEVICE_ENTRY* row = FindSubstitute(*location);
    if (row == nullptr) return VEK_NOT_A_VALID_PCI_SLOT;
    *device_id = row->DeviceId;
    return VEK_SUCCESS;
}

// ---------------------------------------------------------------- capabilities

VEK_STATUS VekFindPciCapabilityOffset(const VEK_DEVICE_LOCATION* location, uint8_t capability_id, uint8_t* offset) {
    if (location == nullptr) return VEK_INVALID_PARAMETER;
    VEK_DEVICE_LOCATION plain = FirstWordOnly(*location);
    // Fetches the containing dword and shifts out one byte: offset 0x52 lies in dword 20, shifted
    // right by 16. Masking to 8 bits keeps the walk in the first 256 bytes.
    auto read_byte = [&plain](uint32_t at, uint8_t* byte) {
        uint32_t dword = 0;
        VEK_STATUS status = VekReadExtendedPciConfig32(plain, (at & 0xFF) / 4, &dword);
        *byte = static_cast<uint8_t>(dword >> (8 * (at % 4)));
        return status;
    };
    uint8_t pointer = 0;
    VEK_STATUS status = read_byte(kCapabilityPointerOffset, &pointer);
    if (status != VEK_SUCCESS) return status;
    for (unsigned step = 0; step < kMaximumCapabilitySteps; ++step) {
        // Zero ends the list, and 0xFF is what an unresponsive device returns.
        if (pointer == 0 || pointer == 0xFF) return VEK_PCI_CAPABILITY_NOT_FOUND;
        uint8_t id = 0;
        status = read_byte(pointer, &id);
        if (status != VEK_SUCCESS) return status;
        if (id == capability_id) {
            // The caller may pass null to learn only whether the capability exists.
            if (offset != nullptr) *offset = pointer;
            return VEK_SUCCESS;
        }
        // The byte after the ID links to the next capability. The address is passed by value, so
        // overwriting the pointer with the result does no harm.
        status = read_byte(static_cast<uint8_t>(pointer + 1), &pointer);
        if (status != VEK_SUCCESS) return status;
    }
    return VEK_PCI_CAPABILITY_NOT_FOUND;
}

BOOLEAN VekIsPciCapabilityPresent(const VEK_DEVICE_LOCATION* location, uint8_t capability_id, uint8_t* offset) {
    if (location == nullptr) return FALSE;
    uint8_t configuration[kStandardDwords * 4];
    // Takes one copy of all 256 bytes and searches that, where VekFindPciCapabilityOffset goes
    // back to the device for each byte.
    if (VekReadPciConfigSpace(FirstWordOnly(*location), configuration, kStandardDwords) != VEK_SUCCESS) return FALSE;
    uint8_t found = 0;
    if (VekFindPciCapability(configuration, capability_id, &found) == nullptr) return FALSE;
    // Written only on a hit, so the caller's offset is unchanged when the answer is FALSE.
    if (offset != nullptr) *offset = found;
    return TRUE;
}

BOOLEAN VekIsPciXDevice(const VEK_DEVICE_LOCATION* location) {
    return VekIsPciCapabilityPresent(location, kPciXCapability, nullptr);
}

BOOLEAN VekIsMultiFunctionDevice(VEK_DEVICE_LOCATION location) {
    uint32_t dword3 = 0;
    // A failed read gives FALSE, the same answer as for a single-function device.
    if (VekReadExtendedPciConfig32(location, 3, &dword3) != VEK_SUCCESS) return FALSE;
    return (dword3 & kMultiFunctionBit) != 0 ? TRUE : FALSE;
}

}  // extern "C"
