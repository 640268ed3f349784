// The adapter's settings records (filters, IPsec, MACsec, TSO, time sync), the
// time-sync arithmetic on scaled values, and small adapter-level services:
// device DMA memory, interrupts through the kernel module, the PCI command
// register, the I/O base and the OS access mode.
#include <cstring>
#include <iterator>
#include <limits>

#include "vek_adapter.h"
#include "vek_device.h"
#include "vek_pci.h"
#include "vek_settings.h"

// Passes the place of use to the signature check, so it has to stay a macro: inside a function,
// __FILE__ and __LINE__ would name that function instead. The two access mode functions use it.
#define VEK_HANDLE_SIGNATURE_VALID(handle) VekIsAdapterHandleSignatureValid((handle), __FILE__, __LINE__)

namespace {

constexpr VEK_DEBUG_PRINT_MASK kTimesyncDebugMask = 0x100000;
constexpr VEK_DEBUG_PRINT_MASK kDmaDebugMask = 0x200000;
constexpr VEK_DEBUG_PRINT_MASK kPciCommandDebugMask = 0x400200;

constexpr uint64_t kScaleStep = 1000;

// ---- Filter tables with their default filters ------------------------------

// Candidate default filters come from these small primes shifted by 30 per
// step, so that they stay clear of the caller's own filters.
constexpr uint16_t kDefaultFilterPrimes[] = {1, 7, 11, 13, 17, 19, 23, 29};
static_assert(std::size(kDefaultFilterPrimes) == 8, "eight primes per cycle");
constexpr uint32_t kDefaultFilterStride = 30;
constexpr uint32_t kProtocolIndexCount = 3;
// Adapters whose MAC type is above this value get protocol index 0 in every default tuple filter;
// the others cycle through the indexes.
constexpr VEK_MAC_TYPE kLastMacTypeWithTupleProtocols = 63;
constexpr uint16_t kTrafsortDefaultLeading = 1;
constexpr uint16_t kTrafsortDefaultNetworkType = 0x0800;

struct DefaultPair {
    uint16_t Source;
    uint16_t Destination;
};

// Step 0 gives 1 + 30 = 31 and 7 + 30 = 37. Step 7 gives 29 + 240 = 269 and, as the destination
// prime wraps to the first, 1 + 240 = 241. The casts keep 16 bits: at step 2184 the shift is
// 65550, so the pair becomes 15 and 21. The tuple search ends at step 1999 and stays below that
// point, while the flow-steering search goes beyond it.
DefaultPair DefaultCandidate(uint32_t step) {
    const uint32_t shift = kDefaultFilterStride * (step + 1);
    return {static_cast<uint16_t>(kDefaultFilterPrimes[step % 8] + shift),
            static_cast<uint16_t>(kDefaultFilterPrimes[(step + 1) % 8] + shift)};
}

// Reads four bytes of the address in host byte order. The copy is used because a byte array need
// not be aligned for a 32-bit read.
uint32_t TrafsortAddressWord(const uint8_t* address) {
    uint32_t word = 0;
    std::memcpy(&word, address + VEK_TRAFSORT_ADDRESS_WORD_OFFSET, sizeof(word));
    return word;
}

// Must use the same offset and byte order as TrafsortAddressWord, or the collision test would
// compare something other than what the defaults contain. The address bytes outside this word are
// left alone.
void SetTrafsortAddressWord(uint8_t* address, uint32_t word) {
    std::memcpy(address + VEK_TRAFSORT_ADDRESS_WORD_OFFSET, &word, sizeof(word));
}

// What differs between the 5-tuple and the flow-steering filters.
struct TupleFilters {
    using Record = VEK_TUPLE_FILTER_CONFIGURATION;
    using Entry = VEK_TUPLE_FILTER;
    // SetFilterConfiguration and GetFilterConfiguration are written against this set of names:
    // Record, Entry, kType, kStepLimit, Stored, Collides and SetDefault. TrafsortFilters supplies
    // the same ones, and a further filter kind would have to do so too.
    static constexpr uint32_t kType = VEK_FILTER_TYPE_TUPLE;
    static constexpr uint32_t kStepLimit = 1999;
    static Record& Stored(VEK_ADAPTER_STRUCTURE* adapter) { return adapter->TupleFilterConfiguration; }
    // One equal field is enough to reject a candidate, even if the others differ. An entry whose
    // FirstPort is 31 rules out step 0, whose source is 31. Since SetDefault puts each number into
    // both an address field and a port field, each is tested against both.
    static bool Collides(const Entry& entry, DefaultPair pair) {
        return pair.Source == entry.FirstNumber || pair.Source == entry.FirstPort ||
               pair.Destination == entry.SecondNumber || pair.Destination == entry.SecondPort;
    }
    static void SetDefault(VEK_ADAPTER_HANDLE handle, Entry& filter, DefaultPair pair, uint32_t index) {
        filter.FirstNumber = pair.Source;
        filter.SecondNumber = pair.Destination;
        filter.FirstPort = pair.Source;
        filter.SecondPort = pair.Destination;
        // Defaults 0, 1 and 2 get protocol indexes 0, 1 and 2, and default 3 starts again at 0.
        filter.ProtocolIndex = VekGetMacType(handle) > kLastMacTypeWithTupleProtocols
                                   ? 0
                                   : static_cast<uint8_t>(index % kProtocolIndexCount);
    }
};

struct TrafsortFilters {
    using Record = VEK_TRAFSORT_CONFIGURATION;
    using Entry = VEK_TRAFSORT_FILTER;
    static constexpr uint32_t kType = VEK_FILTER_TYPE_TRAFSORT;
    static constexpr uint32_t kStepLimit = 7999;
    static Record& Stored(VEK_ADAPTER_STRUCTURE* adapter) { return adapter->TrafsortConfiguration; }
    // Test and defaults use the same word of each address.
    static bool Collides(const Entry& entry, DefaultPair pair) {
        return pair.Source == TrafsortAddressWord(entry.SourceAddress) || pair.Source == entry.SourcePort ||
               pair.Destination == TrafsortAddressWord(entry.DestinationAddress) ||
               pair.Destination == entry.DestinationPort;
    }
    // The handle is not needed, since here the protocol index does not depend on the MAC type. The
    // parameter stays so that the shared template can call both kinds alike.
    static void SetDefault(VEK_ADAPTER_HANDLE /*handle*/, Entry& filter, DefaultPair pair, uint32_t index) {
        filter.Leading = kTrafsortDefaultLeading;
        SetTrafsortAddressWord(filter.SourceAddress, pair.Source);
        SetTrafsortAddressWord(filter.DestinationAddress, pair.Destination);
        filter.SourcePort = pair.Source;
        filter.DestinationPort = pair.Destination;
        filter.NetworkType = kTrafsortDefaultNetworkType;
        filter.ProtocolIndex = static_cast<uint8_t>(index % kProtocolIndexCount);
    }
};

template <typename Filters>
VEK_STATUS SetFilterConfiguration(VEK_ADAPTER_HANDLE handle, const typename Filters::Record* record, BOOLEAN load) {
    using Entry = typename Filters::Entry;
    const uint32_t count = VekGetFilterCount(handle, Filters::kType);
    if (!VEK_HANDLE_VALID(handle) || record == nullptr) return VEK_INVALID_PARAMETER;

    typename Filters::Record& stored = Filters::Stored(handle);
    // The table is allocated at the first load and reused by later ones, without being resized.
    // The filter count of an adapter must therefore not grow after that load. A call without load
    // that comes before it finds no table and ends with VEK_RESOURCE_ALLOCATION_FAILED.
    if (load == TRUE && stored.Entries == nullptr) {
        // At least one entry, so that an adapter without filters still gets
        // a table and its defaults.
        stored.Entries = static_cast<Entry*>(VEK_ALLOCATE(sizeof(Entry) * (count > 0 ? count : 1)));
    }
    Entry* table = stored.Entries;
    if (table == nullptr) return VEK_RESOURCE_ALLOCATION_FAILED;

    // The copy also overwrites the Entries pointer with the caller's, so the adapter's own table
    // pointer is put back right after. Otherwise later calls would write into memory that belongs
    // to the caller.
    std::memcpy(&stored, record, sizeof(stored));
    stored.Entries = table;
    // Without load, the fixed part of the record is replaced while the filters in the table stay
    // as they were.
    if (load != TRUE) return VEK_SUCCESS;
    if (record->Entries == nullptr) return VEK_INVALID_PARAMETER;  // the record is stored already
    if (count > 0) std::memcpy(table, record->Entries, sizeof(Entry) * count);

    uint32_t defaults = 0;
    // Tries candidates in order and keeps those that meet none of the caller's filters, until
    // there are enough defaults or the step limit is passed. In the second case fewer defaults are
    // written and the call still succeeds. With a filter count of 0 nothing can collide, and the
    // first candidates are taken.
    for (uint32_t step = 0; step <= Filters::kStepLimit && defaults < VEK_DEFAULT_FILTER_COUNT; ++step) {
        const DefaultPair pair = DefaultCandidate(step);
        bool collides = false;
        for (uint32_t i = 0; i < count && !collides; ++i) collides = Filters::Collides(table[i], pair);
        if (collides) continue;
        // Only the default's own fields are written; its other bytes keep
        // what the caller's record brought.
        Filters::SetDefault(handle, stored.DefaultFilters[defaults], pair, defaults);
        ++defaults;
    }
    return VEK_SUCCESS;
}

template <typename Filters>
VEK_STATUS GetFilterConfiguration(VEK_ADAPTER_HANDLE handle, typename Filters::Record* record) {
    using Entry = typename Filters::Entry;
    if (!VEK_HANDLE_VALID(handle) || record == nullptr) return VEK_INVALID_PARAMETER;
    const typename Filters::Record& stored = Filters::Stored(handle);
    // The caller's pointer is saved before the copy replaces it. It says where the filters go, and
    // that array needs room for as many entries as VekGetFilterCount reports. A null pointer asks
    // for the fixed part alone.
    Entry* caller_entries = record->Entries;
    std::memcpy(record, &stored, sizeof(*record));
    if (caller_entries != nullptr && stored.Entries != nullptr) {
        const uint32_t count = VekGetFilterCount(handle, Filters::kType);
        if (count > 0) std::memcpy(caller_entries, stored.Entries, sizeof(Entry) * count);
    }
    // Restored on both paths, so the adapter's internal table is not exposed to a caller who might
    // write to it or free it.
    record->Entries = caller_entries;
    return VEK_SUCCESS;
}

// Copies a whole record into the adapter field that the member pointer selects. The field and the
// record share one template type, so a mismatched pair does not compile. LoadRecord is the
// counterpart in the other direction.
template <typename Record>
VEK_STATUS StoreRecord(VEK_ADAPTER_HANDLE handle, Record VEK_ADAPTER_STRUCTURE::*field, const Record* record) {
    if (!VEK_HANDLE_VALID(handle) || record == nullptr) return VEK_INVALID_PARAMETER;
    std::memcpy(&(handle->*field), record, sizeof(Record));
    return VEK_SUCCESS;
}

template <typename Record>
VEK_STATUS LoadRecord(VEK_ADAPTER_HANDLE handle, Record VEK_ADAPTER_STRUCTURE::*field, Record* record) {
    if (!VEK_HANDLE_VALID(handle) || record == nullptr) return VEK_INVALID_PARAMETER;
    std::memcpy(record, &(handle->*field), sizeof(Record));
    return VEK_SUCCESS;
}

// ---- Scaled values ---------------------------------------------------------

// Brings a value from one power-of-1000 exponent to another.
uint64_t Rescale(uint64_t mantissa, int32_t from, int32_t to) {
    for (int32_t exponent = from; exponent > to; --exponent) mantissa *= kScaleStep;
    for (int32_t exponent = from; exponent < to; ++exponent) mantissa /= kScaleStep;
    return mantissa;
}

}  // namespace

extern "C" {

// ---- Settings records --------------------------------------------------------

VEK_STATUS VekSetTupleFilterConfiguration(VEK_ADAPTER_HANDLE handle, const VEK_TUPLE_FILTER_CONFIGURATION* record,
                                          BOOLEAN load) {
    return SetFilterConfiguration<TupleFilters>(handle, record, load);
}

VEK_STATUS VekGetTupleFilterConfiguration(VEK_ADAPTER_HANDLE handle, VEK_TUPLE_FILTER_CONFIGURATION* record) {
    return GetFilterConfiguration<TupleFilters>(handle, record);
}

VEK_STATUS VekSetTrafsortConfiguration(VEK_ADAPTER_HANDLE handle, const VEK_TRAFSORT_CONFIGURATION* record,
                                       BOOLEAN load) {
    return SetFilterConfiguration<TrafsortFilters>(handle, record, load);
}

VEK_STATUS VekGetTrafsortConfiguration(VEK_ADAPTER_HANDLE handle, VEK_TRAFSORT_CONFIGURATION* record) {
    return GetFilterConfiguration<TrafsortFilters>(handle, record);
}

VEK_STATUS VekSetQuplexConfiguration(VEK_ADAPTER_HANDLE handle, const VEK_QUPLEX_CONFIGURATION* record) {
    return StoreRecord(handle, &VEK_ADAPTER_STRUCTURE::QuplexConfiguration, record);
}

VEK_STATUS VekSetIpSecConfiguration(VEK_ADAPTER_HANDLE handle, const VEK_IPSEC_CONFIGURATION* record) {
    if (!VEK_HANDLE_VALID(handle) || record == nullptr) return VEK_INVALID_PARAMETER;
    const uint32_t count = VekGetIpSecMaxSaCount(handle);
    VEK_IPSEC_CONFIGURATION& stored = handle->IpsecConfiguration;
    // The table is created on the first call even if the record brings none, and it is kept from
    // then on. Its size comes from the SA count of that call, so the count must not grow later.
    if (stored.SaTable == nullptr) {
        stored.SaTable = static_cast<VEK_IPSEC_SA*>(VEK_ALLOCATE(sizeof(VEK_IPSEC_SA) * (count > 0 ? count : 1)));
        // Without a table nothing is stored, so no later call writes through it.
        if (stored.SaTable == nullptr) return VEK_RESOURCE_ALLOCATION_FAILED;
    }
    // Held aside because the next copy replaces the stored pointer with the caller's; it is put
    // back once the entries have been copied. A record with a null SaTable changes the fixed part
    // and leaves the table's contents alone.
    VEK_IPSEC_SA* table = stored.SaTable;
    std::memcpy(&stored, record, sizeof(stored));
    if (record->SaTable != nullptr && count > 0) std::memcpy(table, record->SaTable, sizeof(VEK_IPSEC_SA) * count);
    stored.SaTable = table;
    return VEK_SUCCESS;
}

VEK_STATUS VekGetIpSecConfiguration(VEK_ADAPTER_HANDLE handle, VEK_IPSEC_CONFIGURATION* record) {
    if (!VEK_HANDLE_VALID(handle) || record == nullptr) return VEK_INVALID_PARAMETER;
    const VEK_IPSEC_CONFIGURATION& stored = handle->IpsecConfiguration;
    // Works as in the filter records: the caller's array must hold VekGetIpSecMaxSaCount entries,
    // null leaves the table out, and the caller's own pointer is back in the record on return.
    VEK_IPSEC_SA* caller_table = record->SaTable;
    std::memcpy(record, &stored, sizeof(*record));
    if (caller_table != nullptr && stored.SaTable != nullptr) {
        const uint32_t count = VekGetIpSecMaxSaCount(handle);
        if (count > 0) std::memcpy(caller_table, stored.SaTable, sizeof(VEK_IPSEC_SA) * count);
    }
    record->SaTable = caller_table;
    return VEK_SUCCESS;
}

VEK_STATUS VekSetMacSecConfiguration(VEK_ADAPTER_HANDLE handle, const VEK_MACSEC_CONFIGURATION* record) {
    return StoreRecord(handle, &VEK_ADAPTER_STRUCTURE::MacsecConfiguration, record);
}

VEK_STATUS VekGetMacSecConfiguration(VEK_ADAPTER_HANDLE handle, VEK_MACSEC_CONFIGURATION* record) {
    return LoadRecord(handle, &VEK_ADAPTER_STRUCTURE::MacsecConfiguration, record);
}

VEK_STATUS VekSetTsoMss(VEK_ADAPTER_HANDLE handle, uint32_t mss) {
    return StoreRecord(handle, &VEK_ADAPTER_STRUCTURE::TsoSegmentSize, &mss);
}

VEK_STATUS VekGetTsoMss(VEK_ADAPTER_HANDLE handle, uint32_t* mss) {
    return LoadRecord(handle, &VEK_ADAPTER_STRUCTURE::TsoSegmentSize, mss);
}

VEK_STATUS VekSetTimesyncSettings(VEK_ADAPTER_HANDLE handle, const VEK_TIMESYNC_SETTINGS* settings) {
    return StoreRecord(handle, &VEK_ADAPTER_STRUCTURE::TimesyncSettings, settings);
}

VEK_STATUS VekGetTimesyncSettings(VEK_ADAPTER_HANDLE handle, VEK_TIMESYNC_SETTINGS* settings) {
    return LoadRecord(handle, &VEK_ADAPTER_STRUCTURE::TimesyncSettings, settings);
}

// Changes this one field and leaves the rest of the time-sync settings alone.
// VekSetTimesyncSdpClock derives the SDP values from it, so set it first; a later change does not
// recompute them.
VEK_STATUS VekSetTimesyncSystemTimerPeriod(VEK_ADAPTER_HANDLE handle, VEK_SCALED_VALUE period) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_PARAMETER;
    handle->TimesyncSettings.SystemTimerPeriod = period;
    return VEK_SUCCESS;
}

VEK_STATUS VekGetTimesyncSystemTimerPeriod(VEK_ADAPTER_HANDLE handle, VEK_SCALED_VALUE* period) {
    if (!VEK_HANDLE_VALID(handle) || period == nullptr) return VEK_INVALID_PARAMETER;
    *period = handle->TimesyncSettings.SystemTimerPeriod;
    return VEK_SUCCESS;
}

// The SDP output runs at the requested clock: its period is the clock's
// reciprocal, counted in system-timer periods, and the output toggles after
// half of them. A period shorter than the system timer's cannot be made.
VEK_STATUS VekSetTimesyncSdpClock(VEK_ADAPTER_HANDLE handle, uint64_t value, int32_t exponent, BOOLEAN enable) {
    uint64_t delay = 0;
    VEK_STATUS status = VEK_INVALID_PARAMETER;
    if (VEK_HANDLE_VALID(handle)) {
        VEK_TIMESYNC_SETTINGS& settings = handle->TimesyncSettings;
        VEK_SCALED_VALUE period = {};
        VekScaledReciprocal(value, exponent, &period);
        // A copy, because the alignment below may change its mantissa and exponent, and the stored
        // timer period has to stay as it was set.
        VEK_SCALED_VALUE timer = settings.SystemTimerPeriod;
        VekAlignScaledValues(&period, &timer);
        // After the alignment both exponents are equal, so this is a plain division of the period
        // by the timer. With value 8 at exponent 0 the reciprocal is 125 at exponent 1. A timer of
        // 5 at exponent 0 turns that into 125000 at exponent 0, which gives 25000 ticks and a
        // delay of 12500.
        const uint64_t ticks = VekRescaleAndDivide(timer.Mantissa, timer.Exponent, period.Mantissa, period.Exponent);
        // Comparing the mantissas alone is valid only because the exponents were made equal. A
        // clock value of 0 gives a period of 0 and, with a nonzero timer, ends in the branch that
        // disables the output.
        if (period.Mantissa >= timer.Mantissa) {
            delay = ticks >> 1;
            settings.SdpPeriod = period;
            settings.SdpDelay = delay;
            settings.SdpEnable = enable;
            status = VEK_SUCCESS;
        } else {
            // The output is switched off and its delay cleared, while SdpPeriod keeps its earlier
            // value. The status remains VEK_INVALID_PARAMETER.
            settings.SdpEnable = FALSE;
            settings.SdpDelay = 0;
        }
    }
    VekMaskedDebugPrint(kTimesyncDebugMask, "Sdp Delay = %d", static_cast<int>(delay));
    return status;
}

// ---- Scaled-value arithmetic ------------------------------------------------------

VEK_STATUS VekAlignScaledValues(VEK_SCALED_VALUE* first, VEK_SCALED_VALUE* second) {
    if (first == nullptr || second == nullptr) return VEK_INVALID_PARAMETER;
    VEK_SCALED_VALUE* higher = first->Exponent > second->Exponent ? first : second;
    const int32_t lower = first->Exponent > second->Exponent ? second->Exponent : first->Exponent;
    higher->Mantissa = Rescale(higher->Mantissa, higher->Exponent, lower);  // no overflow check
    higher->Exponent = lower;
    return VEK_SUCCESS;
}

// 1000^(n+2) / v with the largest exponent that keeps the quotient exact, or
// exponent 0 (or n, for n below 0) with the quotient truncated.
VEK_STATUS VekScaledReciprocal(uint64_t value, int32_t exponent, VEK_SCALED_VALUE* reciprocal) {
    if (reciprocal == nullptr) return VEK_INVALID_PARAMETER;
    // Matches the first numerator of 1000, and is the final exponent when 1000 divides evenly:
    // value 8 gives 125 at exponent + 1. It is also kept for an exponent of -1, where the result
    // is already at 0, and for a value of 0.
    reciprocal->Exponent = exponent + 1;
    if (value == 0) {
        reciprocal->Mantissa = 0;
        return VEK_INVALID_PARAMETER;
    }
    uint64_t numerator = kScaleStep;
    int32_t n = exponent;
    if (n != -1 && numerator % value != 0) {
        // Each step moves a factor of 1000 from the exponent into the
        // numerator; a step that would overflow the numerator is not taken.
        for (;;) {
            // Numerators go up to 1000^6, since another factor would not fit in 64 bits. The step
            // before had already lowered n for a multiplication that now does not happen, so n is
            // raised again.
            if (numerator > std::numeric_limits<uint64_t>::max() / kScaleStep) {
                ++n;
                break;
            }
            numerator *= kScaleStep;
            // At this point n matches the numerator just reached, so the loop leaves without
            // adjusting it. Value 3 with exponent 1 goes through 1000000 to 1000000000, stops with
            // n at 0 and gives 333333333.
            if (n <= 0) break;
            --n;
            // The exact case undoes the decrement above, which was meant for the next
            // multiplication. Value 16 with exponent 1 does not divide 1000 but divides 1000000,
            // so the result is 62500 at exponent 1.
            if (numerator % value == 0) {
                ++n;
                break;
            }
        }
        reciprocal->Exponent = n;
    }
    reciprocal->Mantissa = numerator / value;
    return VEK_SUCCESS;
}

// Brings the value to the divisor's exponent and then divides, dropping the remainder: 2 at
// exponent 1 over 4 at exponent 0 is 2000 / 4 = 500. The divisor comes first in the parameter
// list, and a divisor of 0 gives 0.
uint64_t VekRescaleAndDivide(uint64_t divisor, int32_t target_exponent, uint64_t value, int32_t value_exponent) {
    if (divisor == 0) return 0;
    return Rescale(value, value_exponent, target_exponent) / divisor;
}

// ---- Adapter services ----------------------------------------------------------

void* VekAllocateDeviceDmaMemory(VEK_ADAPTER_HANDLE handle, uint32_t bytes, uint32_t alignment, uint64_t* physical,
                                 const char* file, int line) {
    static int last_line = 0;  // one trace per call site in a row
    if (handle == nullptr) return nullptr;
    if (line != last_line) {
        VekMaskedDebugPrint(kDmaDebugMask, "Device DMA memory allocation called from file %s line %d",
                            file != nullptr ? file : "", line);
        last_line = line;
    }
    uint64_t local_physical = 0;
    // The allocator is handed a place for the physical address even when the caller wants none,
    // and the trace below reads the address from there.
    uint64_t* physical_out = physical != nullptr ? physical : &local_physical;
    void* address = _VekOsSpecAllocateMemoryNonPagedPci(handle, bytes, alignment, physical_out);
    if (address == nullptr) {
        VekMaskedDebugPrint(kDmaDebugMask, "Allocation failed");
    } else {
        VekMaskedDebugPrint(kDmaDebugMask, "Physical: 0x%08x'%08x, Virtual: 0x%p, bytes: %d, Alignment: %d",
                            static_cast<unsigned>(*physical_out >> 32), static_cast<unsigned>(*physical_out), address,
                            static_cast<int>(bytes), static_cast<int>(alignment));
    }
    return address;
}

// Accepts a null address and does nothing, so cleanup code may pass buffers that were not
// obtained.
void VekFreeDeviceDmaMemory(VEK_ADAPTER_HANDLE handle, void* address, const char* file, int line) {
    if (handle == nullptr || address == nullptr) return;
    VekMaskedDebugPrint(kDmaDebugMask, "File %s, Line %d, Freeing virtual address %p", file != nullptr ? file : "",
                        line, address);
    _VekOsSpecFreeMemoryNonPagedPci(handle, address);
}

BOOLEAN VekHasInterruptOccurred(VEK_ADAPTER_HANDLE handle) {
    if (!VEK_HANDLE_VALID(handle)) return FALSE;
    return _VekOsSpecHasInterruptOccurred(handle);
}

VEK_STATUS VekInitializeInterrupts(VEK_ADAPTER_HANDLE handle) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_PARAMETER;
    return _VekOsSpecInitializeInterrupts(handle);
}

VEK_STATUS VekUninitializeInterrupts(VEK_ADAPTER_HANDLE handle) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_PARAMETER;
    return _VekOsSpecUninitializeInterrupts(handle);
}

BOOLEAN VekIsDriverlessMode() { return _VekOsSpecIsDriverlessMode(); }

VEK_STATUS VekEnablePciDeviceAccess(const VEK_DEVICE_LOCATION* location, BOOLEAN enable_io) {
    constexpr uint32_t kCommandStatusDword = 1;
    constexpr uint32_t kIoSpace = 0x1;
    constexpr uint32_t kMemorySpaceAndBusMaster = 0x6;
    if (location == nullptr) return VEK_INVALID_PARAMETER;
    uint32_t old_value = 0;
    if (VekReadPciConfig32(*location, kCommandStatusDword, &old_value) != VEK_SUCCESS) old_value = 0;
    // Bits are added and not removed: without enable_io, an I/O space bit that is already set
    // stays set. A register of 0x00100000 becomes 0x00100006, or 0x00100007 with I/O enabled.
    const uint32_t new_value = old_value | kMemorySpaceAndBusMaster | (enable_io == TRUE ? kIoSpace : 0);
    // The register is written only when a bit was missing, so a repeated call causes no further
    // write.
    if (new_value != old_value) {
        VekMaskedDebugPrint(kPciCommandDebugMask, "Updating PCI command register to %04X.", new_value);
        VekWritePciConfig32(*location, kCommandStatusDword, new_value);
    }
    return VEK_SUCCESS;
}

// Returns the full address, while io_base receives its low 16 bits. A null device gives 0 in both,
// and a null io_base is skipped.
uint64_t VekGetDeviceIoBaseAddress(VEK_ADAPTER_HANDLE /*handle*/, const VEK_DEVICE* device, uint16_t* io_base) {
    const uint64_t address = device != nullptr ? VekGetDeviceResourceAddress(device, 0, VEK_RESOURCE_TYPE_IO) : 0;
    if (io_base != nullptr) *io_base = static_cast<uint16_t>(address);
    return address;
}

// The mode is stored only if it is one of the three known values; any other leaves the current
// mode in place.
VEK_STATUS VekSetAdapterMode(VEK_ADAPTER_HANDLE handle, uint32_t mode) {
    if (!VEK_HANDLE_SIGNATURE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (mode != VEK_ADAPTER_MODE_KW_DRIVER && mode != VEK_ADAPTER_MODE_DRIVERLESS_BASE_DRIVER &&
        mode != VEK_ADAPTER_MODE_DRIVERLESS) {
        return VEK_INVALID_PARAMETER;
    }
    handle->OsAccessMode = mode;
    return VEK_SUCCESS;
}

VEK_STATUS VekGetAdapterMode(VEK_ADAPTER_HANDLE handle, uint32_t* mode) {
    if (!VEK_HANDLE_SIGNATURE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (mode == nullptr) return VEK_INVALID_PARAMETER;
    *mode = handle->OsAccessMode;
    return VEK_SUCCESS;
}

// Returns the handle it was given, including null, so the result does not tell whether the flag
// was stored.
VEK_ADAPTER_STRUCTURE* VekSetKeepPacketBufferAllocation(VEK_ADAPTER_HANDLE handle, BOOLEAN keep) {
    if (handle != nullptr) handle->KeepPacketBufferAllocation = keep;
    return handle;
}

BOOLEAN VekIsDeviceIdInFixedList(const PCI_DEVICE* device) {
    constexpr uint16_t kFixedDeviceIds[] = {0x1014, 0x1078, 0x1209, 0x2459, 0x245D};
    static_assert(std::size(kFixedDeviceIds) == 5, "five device IDs");
    if (device == nullptr) return FALSE;
    // The first dword of PCI configuration space has the vendor ID in its low half and the device
    // ID in its high half, so 0x12090001 yields 0x1209. The vendor is not compared; a match rests
    // on the device ID alone.
    const auto device_id = static_cast<uint16_t>(device->Dword[0] >> 16);
    for (uint16_t id : kFixedDeviceIds) {
        if (id == device_id) return TRUE;
    }
    return FALSE;
}

}  // extern "C"
