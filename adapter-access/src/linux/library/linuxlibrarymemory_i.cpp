// Physical memory through the memory device: the mapping table, register and
// port-free device access on top of it, copies to and from kernel-side
// memory, and DMA memory from the kernel module.
#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <span>

#include "vek_os.h"
#include "vek_oscalls.h"
#include "vek_pci.h"

namespace {

// Mapped device memory is reached through the OS-call table only, so that a
// simulated machine can put its device models behind the mapping.
constexpr unsigned kWidth8 = 1;
// Widths are in bytes and are passed as they stand to the OS-call table and to the kernel module's
// register calls.
constexpr unsigned kWidth16 = 2;
constexpr unsigned kWidth32 = 4;

// Device DMA entries mapped into the process carry this in-use value; those
// used through their kernel-side address carry 1.
constexpr uintptr_t kInUseUnmapped = 1;
constexpr uintptr_t kInUseMapped = 2;

// Compared with FALSE, so any non-zero value of the switch counts as disabled.
bool MappingDisabled() { return Global_OsVariables.MappingToUserSpaceDisabled != FALSE; }

// With mapping off, addresses are the module's 32-bit kernel-side addresses.
uint32_t KernelSide(const volatile void* address) {
    // The cast drops everything above 32 bits. That loses nothing for a pointer made by
    // FromKernelSide, but it would cut a real user-space pointer of a 64-bit process, so only
    // module addresses may come here.
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address));
}
// Widened without a sign, so KernelSide gives the same 32 bits back: 0xF0001000 becomes
// 0x00000000F0001000, not a sign-extended value. Address 0, the module's answer for "nothing
// allocated", becomes a null pointer.
void* FromKernelSide(uint32_t address) { return reinterpret_cast<void*>(static_cast<uintptr_t>(address)); }

// How far into each table entries have been taken since the tables were last
// cleared. No entry past that point is in use, so a look-up stops there and a
// clear zeroes only that much: the tables hold 50,000 entries each, several
// megabytes that a run of the library never reaches, and zeroing them whole at
// every start made the system touch (and fault in) every page of them.
size_t g_mappings_reached = 0;
size_t g_non_paged_reached = 0;
size_t g_device_dma_reached = 0;

// The first free entry of a table (null when it is full), counted as reached.
template <typename Entry, size_t N>
Entry* TakeFree(Entry (&table)[N], size_t& reached) {
    // The scan begins at the front each time, so freed entries are used again before the reached
    // count grows. The entry is not marked here: until the caller sets InUse, the next call
    // returns the same one.
    for (size_t i = 0; i < N; ++i) {
        if (table[i].InUse) continue;
        // A count and not an index, so taking entry 4 makes it 5. It never shrinks when entries
        // are freed, because an entry further up may still be in use.
        reached = std::max(reached, i + 1);
        return &table[i];
    }
    return nullptr;
}

// The entries of a table that may be in use.
template <typename Entry, size_t N>
std::span<Entry> Reached(Entry (&table)[N], size_t reached) {
    // The clamp keeps the span inside the array whatever the count says.
    return std::span<Entry>(table, std::min(reached, N));
}

// Takes the count by reference and resets it together with the entries. If one were cleared
// without the other, look-ups would either stop before live entries or walk over empty ones.
template <typename Entry, size_t N>
void ClearReached(Entry (&table)[N], size_t& reached) {
    // Sized by entries reached: with 3 reached, three entries are zeroed and the rest is already
    // zero.
    std::memset(table, 0, std::min(reached, N) * sizeof(Entry));
    reached = 0;
}

// The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
// High 0x1 and low 0x80000000 give 0x180000000.
uint64_t PhysicalOf(const VEK_MAPPING_ENTRY& entry) { return uint64_t(entry.PhysicalHigh) << 32 | entry.PhysicalLow; }

// Shared by the three write functions. With mapping on, the address is a pointer into mapped
// memory and null is refused. With mapping off it stands for a module address, and the write is a
// request to the module, which must be connected. The name serves the debug message only.
bool WriteRegister(const char* name, volatile void* address, unsigned width, uint32_t value) {
    if (!MappingDisabled()) {
        if (address == nullptr) return false;
        VEK_OS.MemoryWrite(address, width, value);
        return true;
    }
    if (!VekIsKwDriverConnected()) {
        VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC,
                            "%s: Mapping User Space is disabled, but KW driver was not connected\n", name);
        return false;
    }
    // The module answers with a number; anything but 0 counts as written.
    return _VekKwWriteRegister(KernelSide(address), width, value) != 0;
}

// The reading twin of WriteRegister, with the same two routes. Failure is reported as 0, which a
// caller cannot tell from a register that holds 0.
uint32_t ReadRegister(const char* name, volatile void* address, unsigned width) {
    if (!MappingDisabled()) {
        if (address == nullptr) return 0;
        return static_cast<uint32_t>(VEK_OS.MemoryRead(address, width));
    }
    if (!VekIsKwDriverConnected()) {
        VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC,
                            "%s: Mapping User Space is disabled, but KW driver was not connected\n", name);
        return 0;
    }
    return _VekKwReadRegister(KernelSide(address), width);
}

// The search is case-sensitive, so the three spellings are tried one by one; the word may stand
// anywhere in the release string.
bool ContainsXen(const char* release) {
    return std::strstr(release, "xen") != nullptr || std::strstr(release, "Xen") != nullptr ||
           std::strstr(release, "XEN") != nullptr;
}

}  // namespace

// Only the bookkeeping is zeroed: nothing is unmapped and no module memory is released. Mappings
// and allocations must therefore be given back before this runs, because afterwards their entries
// cannot be found.
void _VekOsSpecClearMemoryTables() {
    ClearReached(Global_OsVariables.Mappings, g_mappings_reached);
    ClearReached(Global_OsVariables.NonPaged, g_non_paged_reached);
    ClearReached(Global_OsVariables.DeviceDma, g_device_dma_reached);
}

extern "C" {

// ---------------------------------------------------------------- mode switches

BOOLEAN VekIsMappingToUserSpaceEnabled() {
    // The switch alone is not enough: a memory device must also be open. A closed descriptor is
    // -1, so only values above 0 count.
    if (MappingDisabled()) return FALSE;
    return Global_OsVariables.MemoryDeviceDescriptor > 0 ? TRUE : FALSE;
}

// The switch changes what an address means for the calls in this file: a user pointer when mapping
// is on, a 32-bit module address when it is off. An address obtained under one setting must not be
// used under the other.
void VekDisableMappingToUserSpace() { Global_OsVariables.MappingToUserSpaceDisabled = TRUE; }

void VekEnableMappingToUserSpace() { Global_OsVariables.MappingToUserSpaceDisabled = FALSE; }

// Decides whether the module's own device can stand in for the memory device. Two refusals, Xen
// and IOMMU, also switch mapping off for the whole library; an unconnected module or a failed
// trial mapping leaves the switch alone, so /dev/mem can still be tried.
BOOLEAN _VekOsSpecIsMappingByKwDriverPossible() {
    if (!VekIsKwDriverConnected()) {
        VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC,
                            "_VekOsSpecIsMappingByKwDriverPossible: Kw driver not connected - mapping with /dev/vek "
                            "is not possible!\n");
        return FALSE;
    }
    struct utsname name = {};
    if (VEK_OS.Uname(&name) == 0 && ContainsXen(name.release)) {
        // Numbers that cannot be read stay 0. From "3.15.0-xen" the scan takes 3, 15 and 0 and
        // stops at the dash; only the first two are used.
        int major = 0, minor = 0, patch = 0, build = 0;
        std::sscanf(name.release, "%d.%d.%d.%d", &major, &minor, &patch, &build);
        // Release 3.15 is refused, 3.16 and 4.0 go on. A release string that does not start with a
        // number leaves major at 0 and is refused too.
        if (major < 3 || (major == 3 && minor <= 15)) {
            Global_OsVariables.MappingToUserSpaceDisabled = TRUE;
            VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC,
                                "_VekOsSpecIsMappingByKwDriverPossible: Memory mapping not supported - Xen with KW "
                                "driver\n");
            return FALSE;
        }
    }
    if (_VekOsIsIommuEnabled()) {
        Global_OsVariables.MappingToUserSpaceDisabled = TRUE;
        VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC,
                            "_VekOsSpecIsMappingByKwDriverPossible: Memory mapping not supported - IOMMU with KW "
                            "driver\n");
        return FALSE;
    }
    // A trial mapping is the only test here of whether the connected module supports it. One byte
    // is enough, as the kernel maps whole pages.
    void* mapping = VEK_OS.Mmap(nullptr, 1, PROT_READ | PROT_WRITE, MAP_SHARED, Global_OsVariables.KwDriverDescriptor, 0);
    if (mapping == MAP_FAILED) {
        VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC,
                            "_VekOsSpecIsMappingByKwDriverPossible: Map memory failure - (old KW driver version?)\n");
        return FALSE;
    }
    VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC,
                        "_VekOsSpecIsMappingByKwDriverPossible: Memory mapping supported - /dev/vek\n");
    // The trial has served its purpose; the mappings used later are made one by one in
    // VekMmapAddress.
    VEK_OS.Munmap(mapping, 1);
    return TRUE;
}

// ---------------------------------------------------------------- registers

BOOLEAN VekWriteRegister32(volatile void* address, uint32_t value) {
    return WriteRegister("VekWriteRegister32", address, kWidth32, value) ? TRUE : FALSE;
}

BOOLEAN VekWriteRegister16(volatile void* address, uint16_t value) {
    return WriteRegister("VekWriteRegister16", address, kWidth16, value) ? TRUE : FALSE;
}

BOOLEAN VekWriteRegister8(volatile void* address, uint8_t value) {
    return WriteRegister("VekWriteRegister8", address, kWidth8, value) ? TRUE : FALSE;
}

uint32_t VekReadRegister32(volatile void* address) { return ReadRegister("VekReadRegister32", address, kWidth32); }

uint16_t VekReadRegister16(volatile void* address) {
    // The shared reader returns 32 bits for each width, so the narrower functions keep just the
    // low part.
    return static_cast<uint16_t>(ReadRegister("VekReadRegister16", address, kWidth16));
}

uint8_t VekReadRegister8(volatile void* address) {
    return static_cast<uint8_t>(ReadRegister("VekReadRegister8", address, kWidth8));
}

// ---------------------------------------------------------------- copies

void* VekUtoKMemcpy(void* kernel_destination, const void* source, uint32_t length) {
    // Unlike the other copies, this one goes through the module whatever the mapping switch says:
    // its destination is taken as a 32-bit module address even while mapping is on.
    if (!VekIsKwDriverConnected()) {
        VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC, "VekUtoKMemcpy: KW driver is not connected \n");
        return nullptr;
    }
    return FromKernelSide(_VekKwCopyUserToKernel(source, KernelSide(kernel_destination), length));
}

void* VekKtoKMemcpy(void* destination, const void* source, uint32_t length) {
    if (!MappingDisabled()) {
        // A move and not a plain copy, so the two ranges may overlap while mapping is on.
        std::memmove(destination, source, length);
        return destination;
    }
    if (!VekIsKwDriverConnected()) {
        VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC,
                            "VekKtoKMemcpy: Mapping to user space is disabled, but KW driver is not connected\n");
        return nullptr;
    }
    // The module's call takes the source first and the destination second, the reverse of this
    // function's order.
    return FromKernelSide(_VekKwCopyKernelToKernel(KernelSide(source), KernelSide(destination), length));
}

void* VekKtoUMemcpy(void* destination, const void* kernel_source, uint32_t length) {
    if (!MappingDisabled()) {
        // A plain copy: the mapped source and the destination must not overlap.
        std::memcpy(destination, kernel_source, length);
        return destination;
    }
    if (!VekIsKwDriverConnected()) {
        VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC,
                            "VekKtoUMemcpy: Mapping to user space is disabled, but KW driver is not connected\n");
        return nullptr;
    }
    // Only the source is a module address. The destination is a real user pointer and must keep
    // its full width, so it does not go through KernelSide.
    return _VekKwCopyKernelToUser(KernelSide(kernel_source), destination, length);
}

void* VekKMemset(void* kernel_buffer, uint32_t value, uint32_t length) {
    if (!MappingDisabled()) {
        // Just the low byte of the value is used here: 0x1234 fills the buffer with 0x34. The
        // module's call below receives all 32 bits.
        std::memset(kernel_buffer, static_cast<int>(value), length);
        return kernel_buffer;
    }
    if (!VekIsKwDriverConnected()) {
        VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC,
                            "VekKMemset: Mapping to user space is disabled, but KW driver is not connected\n");
        return nullptr;
    }
    return FromKernelSide(_VekKwMemset(value, KernelSide(kernel_buffer), length));
}

// ---------------------------------------------------------------- mappings

VEK_STATUS VekMmapAddress(void** address, uint64_t physical, uint32_t* size) {
    // Physical address 0 counts as a missing argument and can never be mapped. The size is only
    // read; it is not adjusted to what was really mapped.
    if (physical == 0 || address == nullptr || size == nullptr) return VEK_INVALID_PARAMETER;
    long page_size = VEK_OS.GetPageSize();
    VekMaskedDebugPrint(VEK_DEBUG_KERNEL_LEVEL, "MMAP The page size is %d\n", static_cast<int>(page_size));
    // With mapping off the module does the work and no table entry is made, which is why
    // VekUnmapAddress takes the physical address and size as well.
    if (MappingDisabled()) {
        if (!VekIsKwDriverConnected()) return VEK_KW_DRIVER_NOT_CONNECTED;
        uint32_t mapped = 0;
        VEK_STATUS status = _VekKwMapAddress(physical, *size, &mapped);
        *address = status == VEK_SUCCESS ? FromKernelSide(mapped) : nullptr;
        return status;
    }
    // Taken before anything is mapped, so that a full table is noticed while there is still
    // nothing to undo. In that case the caller's address is left as it was.
    VEK_MAPPING_ENTRY* entry = TakeFree(Global_OsVariables.Mappings, g_mappings_reached);
    if (entry == nullptr) return VEK_MEMORY_NOT_MAPPED;
    uint64_t page = page_size > 0 ? static_cast<uint64_t>(page_size) : 4096;
    // A mapping can begin only on a page boundary, so the range is widened downwards. With
    // 4096-byte pages, physical 0xFEB01234 and size 0x100 give offset 0x234, base 0xFEB01000 and
    // length 0x334.
    uint64_t offset = physical % page;
    uint64_t base_physical = physical - offset;
    size_t length = static_cast<size_t>(offset + *size);
    // Starting as failed lets an address that is never tried share the error path of a refused
    // mapping.
    void* base = MAP_FAILED;
    // A physical address the platform's file offsets cannot express is not mapped at all.
    if (base_physical <= static_cast<uint64_t>(std::numeric_limits<off_t>::max())) {
        base = VEK_OS.Mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, Global_OsVariables.MemoryDeviceDescriptor,
                           static_cast<off_t>(base_physical));
    } else {
        // Set by hand because no call was made; the message below would otherwise print the error
        // of something unrelated.
        errno = EOVERFLOW;
    }
    if (base == MAP_FAILED) {
        VekMaskedDebugPrint(VEK_DEBUG_KERNEL_LEVEL, "Mmap error: %s\n", std::strerror(errno));
        *address = nullptr;
        return VEK_MEMORY_MAPPING_FAILED;
    }
    // Marked only now that the mapping exists. On the failure path above, the entry stays free
    // without any clean-up.
    entry->InUse = 1;
    entry->MappedLength = length;
    // The caller gets the byte asked for, not the page start: base plus 0x234 in the example
    // above. This value is also the key by which the entry is found again, while MappingBase keeps
    // the page start that the unmapping needs.
    entry->Address = reinterpret_cast<uintptr_t>(base) + static_cast<uintptr_t>(offset);
    entry->MappingBase = reinterpret_cast<uintptr_t>(base);
    entry->PhysicalLow = static_cast<uint32_t>(base_physical);
    entry->PhysicalHigh = static_cast<uint32_t>(base_physical >> 32);
    entry->PageSize = static_cast<uintptr_t>(page);
    *address = reinterpret_cast<void*>(entry->Address);
    return VEK_SUCCESS;
}

// With mapping on, the address alone identifies the entry and the other two arguments are ignored,
// so the free functions below can pass zeros. It must be exactly the address VekMmapAddress
// returned.
VEK_STATUS VekUnmapAddress(void* address, uint64_t physical, uint32_t size) {
    if (MappingDisabled()) {
        if (!VekIsKwDriverConnected()) return VEK_KW_DRIVER_NOT_LOADED;
        return _VekKwUnmapAddress(KernelSide(address), physical, size);
    }
    for (VEK_MAPPING_ENTRY& entry : Reached(Global_OsVariables.Mappings, g_mappings_reached)) {
        if (!entry.InUse || entry.Address != reinterpret_cast<uintptr_t>(address)) continue;
        // If the system refuses, the entry is kept, so the mapping stays known and the call can be
        // repeated.
        if (VEK_OS.Munmap(reinterpret_cast<void*>(entry.MappingBase), entry.MappedLength) != 0) {
            return VEK_MEMORY_MAPPING_FAILED;
        }
        // Zeroing clears InUse and so returns the entry to TakeFree.
        std::memset(&entry, 0, sizeof(entry));
        return VEK_SUCCESS;
    }
    return VEK_INVALID_PARAMETER;
}

uint64_t VekGetPhysicalMemoryAddress(void* address) {
    if (MappingDisabled()) {
        if (!VekIsKwDriverConnected()) {
            VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC,
                                "VekGetPhysicalMemoryAddress: Mapping userspace is disabled, but KW driver is not "
                                "connected!\n");
            return 0;
        }
        return _VekKwGetPhysicalAddress(KernelSide(address));
    }
    // Only the exact address handed out by VekMmapAddress matches; one further inside a mapping is
    // not found and gives 0.
    for (const VEK_MAPPING_ENTRY& entry : Reached(Global_OsVariables.Mappings, g_mappings_reached)) {
        if (entry.InUse && entry.Address == reinterpret_cast<uintptr_t>(address)) return PhysicalOf(entry);
    }
    return 0;
}

// The answer runs against the name: TRUE means the page cannot be mapped, FALSE that a trial
// mapping worked. The caller below stores it as cannot_map, which is the sense to rely on.
BOOLEAN _VekOsSpecIsPhysicalPageMappable(uint64_t physical) {
    long page_size = VEK_OS.GetPageSize();
    uint64_t page = page_size > 0 ? static_cast<uint64_t>(page_size) : 4096;
    uint64_t base = physical - physical % page;
    // An address too large for a file offset can never be passed to the mapping call, so it counts
    // as not mappable without a trial.
    if (base > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) return TRUE;
    void* mapping = VEK_OS.Mmap(nullptr, static_cast<size_t>(page), PROT_READ | PROT_WRITE, MAP_SHARED,
                                Global_OsVariables.MemoryDeviceDescriptor, static_cast<off_t>(base));
    if (mapping == MAP_FAILED) return TRUE;
    VEK_OS.Munmap(mapping, static_cast<size_t>(page));
    return FALSE;
}

VEK_STATUS _VekOsSpecCheckMemoryResourceMapping(const VEK_DEVICE* device, BOOLEAN* cannot_map) {
    if (cannot_map == nullptr) return VEK_INVALID_PARAMETER;
    // Tests the page at the start of the device's memory resource with index 0. Without such a
    // resource the address is 0, and the caller's flag is not written.
    uint64_t address = VekGetDeviceResourceAddress(device, 0, VEK_RESOURCE_TYPE_MEMORY);
    if (address == 0) return VEK_NO_PCI_RESOURCES;
    *cannot_map = _VekOsSpecIsPhysicalPageMappable(address);
    return VEK_SUCCESS;
}

// ---------------------------------------------------------------- non-paged memory

void* _VekAllocateMemoryNonPaged(uint32_t size, uint32_t alignment, uint64_t* physical, const char*, int) {
    // Memory comes from the module and is then mapped into the process, so with mapping on each
    // allocation uses one entry here and one in the mapping table. The two unnamed arguments are
    // ignored.
    if (size > VEK_MAX_CONTIGUOUS_ALLOCATION) return nullptr;
    if (MappingDisabled()) {
        if (!VekIsKwDriverConnected()) {
            VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC,
                                "_VekAllocateMemoryNonPaged: Mapping to user space is disabled, but KW driver is not "
                                "connected\n");
            return nullptr;
        }
        uint64_t granted = 0;
        uint32_t kernel_address = _VekKwAllocateNonPaged(size, alignment, &granted);
        // The caller's physical address is written only after success, so a failed allocation
        // leaves it unchanged.
        if (kernel_address != 0 && physical != nullptr) *physical = granted;
        return FromKernelSide(kernel_address);
    }
    // Reserved first, so a full table costs no module allocation that would have to be undone.
    VEK_NON_PAGED_ENTRY* entry = TakeFree(Global_OsVariables.NonPaged, g_non_paged_reached);
    if (entry == nullptr) return nullptr;
    uint64_t granted = 0;
    uint32_t kernel_address = _VekKwAllocateNonPaged(size, alignment, &granted);
    if (kernel_address == 0) return nullptr;
    void* user_address = nullptr;
    uint32_t length = size;
    if (VekMmapAddress(&user_address, granted, &length) != VEK_SUCCESS) {
        // Without a mapping the caller would have no address to free the memory by, so it goes
        // back to the module at once.
        _VekKwFreeNonPaged(kernel_address);
        return nullptr;
    }
    entry->InUse = 1;
    entry->KernelAddress = kernel_address;
    entry->UserAddress = reinterpret_cast<uintptr_t>(user_address);
    if (physical != nullptr) *physical = granted;
    return user_address;
}

void _VekFreeMemoryNonPaged(void* address, const char*, int) {
    if (address == nullptr) return;
    if (MappingDisabled()) {
        if (!VekIsKwDriverConnected()) {
            VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC,
                                "_VekFreeMemoryNonPaged: Mapping to user space is disabled, but KW driver is not "
                                "connected\n");
            return;
        }
        _VekKwFreeNonPaged(KernelSide(address));
        return;
    }
    // With mapping on, an address that is not in the table is ignored without a message.
    for (VEK_NON_PAGED_ENTRY& entry : Reached(Global_OsVariables.NonPaged, g_non_paged_reached)) {
        if (!entry.InUse || entry.UserAddress != reinterpret_cast<uintptr_t>(address)) continue;
        // The user mapping goes before the memory behind it, so the process does not keep a view
        // of pages the module has already released.
        VekUnmapAddress(address, 0, 0);
        _VekKwFreeNonPaged(static_cast<uint32_t>(entry.KernelAddress));
        std::memset(&entry, 0, sizeof(entry));
        return;
    }
}

uint32_t _VekOsSpecKernelAddressOfNonPaged(const void* address) {
    if (address == nullptr) return 0;
    // The table is searched whatever the mapping switch says. Failing that, an address is its own
    // module address when mapping is off, and 0 means unknown when it is on.
    for (const VEK_NON_PAGED_ENTRY& entry : Reached(Global_OsVariables.NonPaged, g_non_paged_reached)) {
        if (entry.InUse && entry.UserAddress == reinterpret_cast<uintptr_t>(address)) {
            return static_cast<uint32_t>(entry.KernelAddress);
        }
    }
    return MappingDisabled() ? KernelSide(address) : 0;
}

// ---------------------------------------------------------------- device DMA memory

void* _VekAllocateMemoryNonPagedPci(uint32_t kernel_handle, uint32_t size, uint32_t alignment, uint64_t* physical,
                                    const char*, int) {
    // Differs from the plain non-paged allocation in keeping a table entry even with mapping off:
    // the release needs the physical address and size, which the caller does not pass back.
    if (size > VEK_MAX_CONTIGUOUS_ALLOCATION) return nullptr;
    VEK_DEVICE_DMA_ENTRY* entry = TakeFree(Global_OsVariables.DeviceDma, g_device_dma_reached);
    if (entry == nullptr) return nullptr;
    uint64_t granted = 0;
    uint32_t kernel_address = _VekOsAllocateDeviceDmaMemory(kernel_handle, size, alignment, &granted);
    if (kernel_address == 0) return nullptr;
    entry->KernelAddress = kernel_address;
    // Holds the module address for now, which is final when mapping is off; a successful mapping
    // replaces it with the user pointer.
    entry->UserAddress = kernel_address;
    entry->PhysicalLow = static_cast<uint32_t>(granted);
    entry->PhysicalHigh = static_cast<uint32_t>(granted >> 32);
    entry->Size = size;
    if (physical != nullptr) *physical = granted;
    if (MappingDisabled()) {
        entry->InUse = kInUseUnmapped;
        return FromKernelSide(kernel_address);
    }
    void* user_address = nullptr;
    uint32_t length = size;
    VEK_STATUS status = VekMmapAddress(&user_address, granted, &length);
    if (status != VEK_SUCCESS) {
        // Undoes the steps in turn: the memory returns to the module, the caller's physical
        // address becomes 0, and the entry, already partly filled though not yet in use, is
        // zeroed.
        _VekOsFreeDeviceDmaMemory(kernel_handle, kernel_address, granted, size);
        VekMaskedDebugPrint(VEK_DEBUG_OS_SPECIFIC, "_VekAllocateMemoryNonPagedPci: Mapping address 0x%llx failed! Status: %s\n",
                            static_cast<unsigned long long>(granted), VekGetStatusCodeDescription(status));
        if (physical != nullptr) *physical = 0;
        std::memset(entry, 0, sizeof(*entry));
        return nullptr;
    }
    entry->UserAddress = reinterpret_cast<uintptr_t>(user_address);
    entry->InUse = kInUseMapped;
    return user_address;
}

void _VekFreeMemoryNonPagedPci(uint32_t kernel_handle, void* address) {
    if (address == nullptr) return;
    for (VEK_DEVICE_DMA_ENTRY& entry : Reached(Global_OsVariables.DeviceDma, g_device_dma_reached)) {
        if (!entry.InUse || entry.UserAddress != reinterpret_cast<uintptr_t>(address)) continue;
        VekUnmapAddress(address, 0, 0);
        // Size and physical address come from the entry, the latter joined again from its two
        // halves. The handle must be that of the device the memory was allocated through.
        _VekOsFreeDeviceDmaMemory(kernel_handle, static_cast<uint32_t>(entry.KernelAddress),
                            uint64_t(entry.PhysicalHigh) << 32 | entry.PhysicalLow, static_cast<uint32_t>(entry.Size));
        std::memset(&entry, 0, sizeof(entry));
        return;
    }
}

// A synthesized virtual function is no device the kernel knows: its DMA
// memory comes through the device of its parent function.
void* _VekOsSpecAllocateMemoryNonPagedPci(VEK_ADAPTER_STRUCTURE* adapter, uint32_t size, uint32_t alignment,
                                          uint64_t* physical) {
    if (adapter == nullptr) return nullptr;
    if (adapter->VirtualFunction && adapter->ParentHandle != nullptr) adapter = adapter->ParentHandle;
    auto* context = static_cast<VEK_OS_DEVICE_CONTEXT*>(adapter->OsDeviceContext);
    // Without an OS context the handle is 0, and the request still goes on to the module with that
    // value.
    uint32_t handle = context != nullptr ? context->KernelDeviceHandle : 0;
    return _VekAllocateMemoryNonPagedPci(handle, size, alignment, physical, __FILE__, __LINE__);
}

// Freed through the device it was allocated through: a virtual function's
// memory belongs to its parent's kernel device.
void _VekOsSpecFreeMemoryNonPagedPci(VEK_ADAPTER_STRUCTURE* adapter, void* address) {
    if (adapter == nullptr) return;
    // The same switch to the parent as in the allocation; both must choose alike, or the release
    // would name another device.
    if (adapter->VirtualFunction && adapter->ParentHandle != nullptr) adapter = adapter->ParentHandle;
    auto* context = static_cast<VEK_OS_DEVICE_CONTEXT*>(adapter->OsDeviceContext);
    _VekFreeMemoryNonPagedPci(context != nullptr ? context->KernelDeviceHandle : 0, address);
}

}  // extern "C"
