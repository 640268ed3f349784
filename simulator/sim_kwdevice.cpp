// The kernel module's requests that reach devices: registers and mappings,
// copies and DMA memory (0x801), configuration space (0x802), interrupt
// detection (0x803), and the per-device context: in-use mark, memory regions,
// device DMA memory and configuration bytes (0x804).
//
// Kernel-side addresses are the module's own 32-bit numbers; user-side
// pointers in a record are as wide as the process's pointers.
#include <cstring>

#include "sim_kwmodule.h"
#include "sim_machine.h"
#include "sim_pci.h"
#include "sim_physical.h"

namespace sim {

namespace {

// Installs the handlers through which a request record reaches simulated memory, configuration
// space and per-device state. A handler takes its arguments from the record and writes its answer
// back into it. It returns 0 even when it refuses, so refusals show only in a status, done or
// zeroed address field. PCI requests find their function by the location in the record, and memory
// requests go through the machine's physical space. Claiming or reporting a device's regions
// issues the kernel device handle that releasing them and allocating that device's DMA memory
// depend on, so one of those two requests has to come first.
constexpr uint32_t kBadArgument = 1;
constexpr uint32_t kNoExtendedMapping = 0xC86A1002u;
constexpr uint32_t kConfigReadFailed = 0xC86A8002u;  // "IO Failure"
constexpr uint32_t kRegionsBusy = 0xC86A2014u;  // the module's "resource is unavailable"
// The limit itself is still allowed: 4 << 20 is 4194304 bytes, and one byte more is refused, both
// for general and for device memory.
constexpr uint32_t kMaximumDma = 4u << 20;
constexpr uint32_t kConfigSpaceBytes = 4096;

// The function a request's location names.
PciFunction* FunctionAt(Machine& machine, const KwRequest& r, size_t offset) {
    uint8_t bus = r.Get<uint8_t>(offset + kw::location::kBusAt);
    uint8_t device_function = r.Get<uint8_t>(offset + kw::location::kDeviceFunctionAt);
    uint8_t segment = r.Get<uint8_t>(offset + kw::location::kSegmentAt);
    // The device sits in the low five bits and the function in the top three, the reverse of the
    // usual PCI devfn order: 0x43 is device 3, function 2. The result can be null, so callers must
    // check it.
    return machine.pci->Find(segment, bus, device_function & 0x1F, device_function >> 5);
}

// The byte offset a configuration request names in units of `width` bytes
// (a dword index, or a byte offset), or false with the refusal in its status:
// past the 4 KB space, or beyond what the module reaches.
bool ConfigOffset(const KwModule& module, KwRequest& r, unsigned width, uint32_t* offset) {
    uint32_t position = r.Get<uint32_t>(kw::config::kIndexAt);
    // The limit is divided rather than the position multiplied, because the product could wrap in
    // 32 bits: dword index 0x40000000 times 4 would become 0 and pass. With width 4 the last valid
    // index is 1023 (byte 4092), with width 1 it is 4095.
    if (position >= kConfigSpaceBytes / width) {
        r.Set<uint32_t>(kw::kStatusAt, kBadArgument);
        return false;
    }
    // Tested on the byte offset, not the index, and under a status of its own so the caller can
    // tell an unreachable offset from an impossible one. `*offset` stays unwritten on both
    // refusals.
    if (!module.ExtendedReachable(position * width)) {
        r.Set<uint32_t>(kw::kStatusAt, kNoExtendedMapping);
        return false;
    }
    *offset = position * width;
    return true;
}

}  // namespace

// Serves both the dword and the byte request, and is also called straight from HandleIoctl for
// dword reads, so anything a read must do belongs here and not in the handler that wraps it.
int KwModule::ReadConfig(KwRequest& r, unsigned width) {
    uint32_t offset = 0;
    if (!ConfigOffset(*this, r, width, &offset)) return 0;
    // Only reads that passed the offset check are counted, over both widths and all functions
    // together. With failing_config_read at 3, the third such read fails, leaves the value field
    // alone, and the next one works again.
    if (++config_reads == failing_config_read) {
        r.Set<uint32_t>(kw::kStatusAt, kConfigReadFailed);
        return 0;
    }
    PciFunction* function = FunctionAt(machine_, r, kw::config::kLocationAt);
    // An absent function is not an error here: the status below is still 0, and the caller has to
    // recognise it by the all-ones value.
    r.SetOfWidth(kw::config::kValueAt, width, function != nullptr ? function->ReadConfig(offset, width) : 0xFFFFFFFFu);
    r.Set<uint32_t>(kw::kStatusAt, 0);
    return 0;
}

// Sets the interrupt-seen byte inside a device's kernel context. This succeeds only for a context
// registered by the start request and not yet stopped; otherwise nothing is written and the result
// is false.
bool KwModule::RaiseInterrupt(uint32_t kernel_context) {
    for (uint32_t context : interrupt_contexts) {
        if (context != kernel_context) continue;
        // Resolved anew at each interrupt instead of being kept from registration, since the
        // memory behind the context may have been given back in the meantime.
        uint8_t* flag = machine_.physical->KernelPointer(kernel_context + kw::context::kInterruptSeenAt, 1);
        if (flag == nullptr) return false;
        *flag = 1;
        return true;
    }
    return false;
}

// Run by the constructor after the base handlers. Handlers are stored by command and function, so
// installing a second one for the same pair replaces the first.
void KwModule::InstallDeviceHandlers() {

    // Register reads (13, 14, 15) and writes (19, 20, 21) at kernel-side addresses.
    for (uint32_t function : {kw::kReadRegister8, kw::kReadRegister8 + 1, kw::kReadRegister8 + 2}) {
        SetHandler(kw::kGeneral, function, [this, function](KwRequest& r) {
            // The width follows from how far the request number lies above the 8-bit one, which is
            // why the three numbers must stay consecutive.
            unsigned width = kw::WidthOf(function, kw::kReadRegister8);
            uint64_t value = machine_.physical->KernelRead(r.Get<uint32_t>(kw::reg::kReadAddressAt), width);
            r.SetOfWidth(kw::reg::kReadValueAt, width, static_cast<uint32_t>(value));
            return 0;
        });
    }
    for (uint32_t function : {kw::kWriteRegister8, kw::kWriteRegister8 + 1, kw::kWriteRegister8 + 2}) {
        SetHandler(kw::kGeneral, function, [this, function](KwRequest& r) {
            unsigned width = kw::WidthOf(function, kw::kWriteRegister8);
            uint64_t value = r.GetOfWidth(kw::reg::kWriteValueAt, width);
            bool done = machine_.physical->KernelWrite(r.Get<uint32_t>(kw::reg::kWriteAddressAt), width, value);
            // Writes have no status field; this byte is the only sign that the address could not
            // be written.
            r.Set<uint8_t>(kw::reg::kWriteDoneAt, done ? 1 : 0);
            return 0;
        });
    }
    // Kernel-side mapping of a physical range, and its release.
    SetHandler(kw::kGeneral, kw::kMapAddress, [this](KwRequest& r) {
        // The high half is widened before the shift, as shifting a 32-bit value by 32 is
        // undefined. High 1 and low 0x80000000 give 0x180000000.
        uint64_t physical = uint64_t(r.Get<uint32_t>(kw::mapping::kPhysicalHighAt)) << 32 |
                            r.Get<uint32_t>(kw::mapping::kPhysicalLowAt);
        uint32_t length = r.Get<uint32_t>(kw::mapping::kLengthAt);
        // Physical address 0 is refused just like an empty range, before any mapping is made.
        if (physical == 0 || length == 0) {
            r.Set<uint32_t>(kw::kStatusAt, kBadArgument);
            return 0;
        }
        r.Set<uint32_t>(kw::mapping::kKernelAddressAt, machine_.physical->KernelMap(physical, length));
        r.Set<uint32_t>(kw::kStatusAt, 0);
        return 0;
    });
    SetHandler(kw::kGeneral, kw::kUnmapAddress, [this](KwRequest& r) {
        bool unmapped = machine_.physical->KernelUnmap(r.Get<uint32_t>(kw::mapping::kKernelAddressAt));
        // An address that cannot be unmapped is reported as a bad argument, unlike the DMA free
        // requests, which give no answer.
        r.Set<uint32_t>(kw::kStatusAt, unmapped ? 0 : kBadArgument);
        return 0;
    });
    // Physical address behind a kernel-side address.
    SetHandler(kw::kGeneral, kw::kPhysicalAddress, [this](KwRequest& r) {
        uint64_t physical = 0;
        if (!machine_.physical->KernelToPhysical(r.Get<uint32_t>(kw::physical::kKernelAddressAt), &physical)) {
            // Makes 0 the answer for an untranslatable address whatever the failed lookup left in
            // the variable.
            physical = 0;
        }
        r.Set<uint64_t>(kw::physical::kAnswerAt, physical);
        return 0;
    });
    // DMA memory not tied to a device.
    SetHandler(kw::kGeneral, kw::kAllocateDma, [this](KwRequest& r) {
        uint32_t size = r.Get<uint32_t>(kw::dma::kSizeAt);
        // A size of 0 or above the limit never reaches the allocator. The final 0 stands in the
        // place of a device handle, marking the buffer as belonging to no device.
        PhysicalSpace::DmaBuffer* buffer =
            size == 0 || size > kMaximumDma ? nullptr
                                            : machine_.physical->Allocate(size, r.Get<uint32_t>(kw::dma::kAlignmentAt), 0);
        // Both addresses become 0 on failure, so a caller can test either one.
        r.Set<uint32_t>(kw::dma::kKernelAddressAt, buffer != nullptr ? buffer->kernel_address : 0);
        r.Set<uint64_t>(kw::dma::kPhysicalAt, buffer != nullptr ? buffer->physical : 0);
        return 0;
    });
    SetHandler(kw::kGeneral, kw::kFreeDma, [this](KwRequest& r) {
        machine_.physical->Free(r.Get<uint32_t>(kw::dma::kKernelAddressAt));
        return 0;
    });
    // Fill and copies; the destination field reads 0 when the copy failed.
    SetHandler(kw::kGeneral, kw::kFill, [this](KwRequest& r) {
        uint32_t length = r.Get<uint32_t>(kw::fill::kLengthAt);
        uint8_t* destination = machine_.physical->KernelPointer(r.Get<uint32_t>(kw::fill::kDestinationAt), length);
        // On success the field keeps the address the caller put there, which is how the two
        // outcomes are told apart. memset uses only the low byte of the value: 0x1234 fills with
        // 0x34.
        if (destination == nullptr) r.Set<uint32_t>(kw::fill::kDestinationAt, 0);
        else std::memset(destination, static_cast<int>(r.Get<uint32_t>(kw::fill::kValueAt)), length);
        return 0;
    });
    SetHandler(kw::kGeneral, kw::kCopyKernelToUser, [this](KwRequest& r) {
        uint32_t length = r.Get<uint32_t>(kw::to_user::kLengthAt);
        uint32_t kernel_source = r.Get<uint32_t>(kw::to_user::kSourceAt);
        // A null here is not yet a failure. It only means the source has no direct pointer, and
        // the block read below gets its turn before the copy is given up.
        uint8_t* source = machine_.physical->KernelPointer(kernel_source, length);
        auto* destination = reinterpret_cast<void*>(r.Get<uintptr_t>(kw::to_user::kDestinationAt));
        if (destination == nullptr) r.Set<uintptr_t>(kw::to_user::kDestinationAt, 0);
        else if (source != nullptr) std::memcpy(destination, source, length);
        // Mapped memory that is not DMA memory (firmware tables, say).
        else if (!machine_.physical->KernelReadBlock(kernel_source, destination, length)) {
            r.Set<uintptr_t>(kw::to_user::kDestinationAt, 0);
        }
        return 0;
    });
    SetHandler(kw::kGeneral, kw::kCopyKernelToKernel, [this](KwRequest& r) {
        uint32_t length = r.Get<uint32_t>(kw::copy::kLengthAt);
        uint8_t* source = machine_.physical->KernelPointer(r.Get<uint32_t>(kw::copy::kSourceAt), length);
        uint8_t* destination = machine_.physical->KernelPointer(r.Get<uint32_t>(kw::copy::kDestinationAt), length);
        // Both ranges are resolved before a byte moves, so a bad one leaves the destination
        // unchanged. memmove is needed because the two may overlap within one buffer.
        if (source == nullptr || destination == nullptr) r.Set<uint32_t>(kw::copy::kDestinationAt, 0);
        else std::memmove(destination, source, length);
        return 0;
    });
    SetHandler(kw::kGeneral, kw::kCopyUserToKernel, [this](KwRequest& r) {
        uint32_t length = r.Get<uint32_t>(kw::from_user::kLengthAt);
        auto* source = reinterpret_cast<const void*>(r.Get<uintptr_t>(kw::from_user::kSourceAt));
        // The destination must have a direct pointer; there is no block-wise second attempt as in
        // the copy towards the user.
        uint8_t* destination =
            machine_.physical->KernelPointer(r.Get<uint32_t>(kw::from_user::kDestinationAt), length);
        if (source == nullptr || destination == nullptr) r.Set<uint32_t>(kw::from_user::kDestinationAt, 0);
        else std::memcpy(destination, source, length);
        return 0;
    });

    // Configuration dwords (0x802) and bytes of the 4 KB space (0x804). An
    // absent function reads all ones, as on the bus.
    struct ConfigRequests {
        unsigned long command;
        uint32_t read;
        uint32_t write;
        // Access size in bytes and also the unit of the request's index: index 4 means byte 16 for
        // the dword requests and byte 4 for the byte requests.
        unsigned width;
    };
    for (const ConfigRequests& requests : {ConfigRequests{kw::kPciConfig, kw::kReadConfigDword, kw::kWriteConfigDword, 4},
                                           ConfigRequests{kw::kDevice, kw::kReadConfigByte, kw::kWriteConfigByte, 1}}) {
        // Copied so that the handlers capture a plain value. They outlive this loop, and a
        // captured reference to the table row would dangle.
        const unsigned width = requests.width;
        SetHandler(requests.command, requests.read, [this, width](KwRequest& r) { return ReadConfig(r, width); });
        SetHandler(requests.command, requests.write, [this, width](KwRequest& r) {
            uint32_t offset = 0;
            // The refusal is already in the record's status, so the request itself still returns
            // 0.
            if (!ConfigOffset(*this, r, width, &offset)) return 0;
            // A write to an absent function is dropped and still answered with status 0.
            if (PciFunction* function = FunctionAt(machine_, r, kw::config::kLocationAt)) {
                function->WriteConfig(offset, width, r.GetOfWidth(kw::config::kValueAt, width));
            }
            r.Set<uint32_t>(kw::kStatusAt, 0);
            return 0;
        });
    }
    // Must come after the loop, because SetHandler clears this flag whenever the dword read
    // handler is set. While it holds, HandleIoctl skips the table for that request; replacing the
    // handler later clears it again, so the replacement really runs.
    direct_config_read_ = true;
    // Masked write: the value's bytes go, lowest first, to the enabled bytes
    // of the dword (so a 16-bit value with mask 0xC lands in the upper half).
    SetHandler(kw::kPciConfig, kw::kWriteConfigBytes, [this](KwRequest& r) {
        uint32_t index = r.Get<uint32_t>(kw::config::kIndexAt);
        // Only the low four bits select bytes, so a mask of 0x10 counts as empty and is refused.
        uint8_t mask = r.Get<uint8_t>(kw::config::kByteEnableAt) & 0xF;
        if (index >= kConfigSpaceBytes / 4 || mask == 0) {
            r.Set<uint32_t>(kw::kStatusAt, kBadArgument);
            return 0;
        }
        if (PciFunction* function = FunctionAt(machine_, r, kw::config::kLocationAt)) {
            uint32_t value = r.Get<uint32_t>(kw::config::kMaskedValueAt);
            unsigned next = 0;
            for (unsigned byte = 0; byte < 4; ++byte) {
                // A disabled byte does not use up a value byte, because `next` advances only on a
                // write. Index 1, mask 0xC and value 0xABCD put 0xCD at offset 6 and 0xAB at
                // offset 7. Writing single bytes leaves the disabled ones untouched, without
                // reading them first.
                if ((mask >> byte & 1) == 0) continue;
                function->WriteConfig(index * 4 + byte, 1, (value >> (8 * next++)) & 0xFF);
            }
        }
        r.Set<uint32_t>(kw::kStatusAt, 0);
        return 0;
    });

    // Interrupt detection on a device's kernel context.
    SetHandler(kw::kInterrupts, kw::kStartInterruptDetection, [this](KwRequest& r) {
        uint32_t context = r.Get<uint32_t>(kw::kInterruptContextAt);
        // The whole context must resolve, since RaiseInterrupt will later write into it.
        if (machine_.physical->KernelPointer(context, kw::context::kBytes) == nullptr) {
            r.Set<uint32_t>(kw::kStatusAt, kBadArgument);
            return 0;
        }
        // Duplicates are kept: a context started twice has two entries and stays registered until
        // it has been stopped twice.
        interrupt_contexts.push_back(context);
        r.Set<uint32_t>(kw::kStatusAt, 0);
        return 0;
    });
    SetHandler(kw::kInterrupts, kw::kStopInterruptDetection, [this](KwRequest& r) {
        uint32_t context = r.Get<uint32_t>(kw::kInterruptContextAt);
        for (auto it = interrupt_contexts.begin(); it != interrupt_contexts.end(); ++it) {
            if (*it == context) {
                // Removes one entry and returns at once, because erasing invalidates the iterator
                // the loop would go on using.
                interrupt_contexts.erase(it);
                r.Set<uint32_t>(kw::kStatusAt, 0);
                return 0;
            }
        }
        r.Set<uint32_t>(kw::kStatusAt, kBadArgument);
        return 0;
    });

    // The in-use mark: 1 answers "marked by someone"; 2 sets or clears it and
    // answers 1 when that changed the mark.
    SetHandler(kw::kDevice, kw::kIsInUse, [this](KwRequest& r) {
        PciFunction* function = FunctionAt(machine_, r, kw::in_use::kLocationAt);
        // An absent function answers 0, the same as one that is not marked.
        r.Set<uint8_t>(kw::in_use::kAnswerAt, function != nullptr && function->marked_in_use ? 1 : 0);
        return 0;
    });
    SetHandler(kw::kDevice, kw::kMarkInUse, [this](KwRequest& r) {
        PciFunction* function = FunctionAt(machine_, r, kw::in_use::kLocationAt);
        bool used = r.Get<uint8_t>(kw::in_use::kUsedAt) != 0;
        // Test and change happen in one request, so it works as a claim: the first caller to set
        // the mark gets 1, a second one gets 0 and knows it came too late. An absent function also
        // gives 0.
        bool changed = function != nullptr && function->marked_in_use != used;
        if (changed) function->marked_in_use = used;
        r.Set<uint8_t>(kw::in_use::kAnswerAt, changed ? 1 : 0);
        return 0;
    });
    // Memory regions: 3 claims them (refused while another holds them; the
    // module's own claim is granted again and counted, and each release gives
    // one back), 8 only reports them.
    for (uint32_t id : {kw::kRequestRegions, kw::kReportRegions}) {
        SetHandler(kw::kDevice, id, [this, id](KwRequest& r) {
            PciFunction* function = FunctionAt(machine_, r, kw::regions::kLocationAt);
            if (function == nullptr) {
                r.Set<uint32_t>(kw::kStatusAt, kBadArgument);
                return 0;
            }
            // Regions count as held either through an explicit claim or because a bound driver
            // owns the BARs.
            const bool held = function->regions_requested || (function->owned_bars && !function->driver.empty());
            // A claim with no grants counted was not made through this handler, so it does not
            // qualify and a request is answered as busy. A bound driver rules it out too.
            const bool held_by_module =
                function->regions_requested && function->region_grants > 0 && function->driver.empty();
            if (id == kw::kRequestRegions && held && !held_by_module) {
                r.Set<uint32_t>(kw::kStatusAt, kRegionsBusy);
                return 0;
            }
            for (size_t i = 0; i < kw::regions::kResourceCount; ++i) {
                const PciBar& bar = function->bars[i];
                // Type 1 is I/O and 0 an empty slot; every other kind is reported as 2. Empty
                // slots get address 0 below, whatever the BAR holds.
                uint32_t type = bar.kind == BarKind::Io ? 1 : bar.kind == BarKind::None ? 0 : 2;
                size_t at = kw::regions::kResourcesAt + kw::regions::kResourceBytes * i;
                r.Set<uint32_t>(at + kw::regions::kTypeOf, type);
                r.Set<uint32_t>(at + kw::regions::kAddressLowOf, type != 0 ? static_cast<uint32_t>(bar.address) : 0);
                r.Set<uint32_t>(at + kw::regions::kAddressHighOf,
                                type != 0 ? static_cast<uint32_t>(bar.address >> 32) : 0);
            }
            uint32_t handle = 0;
            // A function keeps one handle: later requests find the earlier number by its address
            // key, even after a release, as the entry is not removed. A result of 0 means none was
            // found, so 0 cannot serve as a handle.
            for (const auto& [known, key] : device_handles_) {
                if (key == function->address.Key()) handle = known;
            }
            if (handle == 0) {
                handle = next_device_handle_++;
                device_handles_[handle] = function->address.Key();
            }
            // Reached only once the claim is allowed. A mere report also issues a handle but
            // leaves the claim and its count alone.
            if (id == kw::kRequestRegions) {
                function->regions_requested = true;
                ++function->region_grants;
            }
            r.Set<uint32_t>(kw::regions::kHandleAt, handle);
            r.Set<uint32_t>(kw::kStatusAt, 0);
            return 0;
        });
    }
    SetHandler(kw::kDevice, kw::kReleaseRegions, [this](KwRequest& r) {
        PciFunction* function = FunctionAt(machine_, r, kw::regions::kLocationAt);
        auto it = device_handles_.find(r.Get<uint32_t>(kw::regions::kHandleAt));
        // Location and handle must name the same function, and its regions must be claimed;
        // otherwise nothing changes and the request is refused.
        bool known = function != nullptr && it != device_handles_.end() && it->second == function->address.Key() &&
                     function->regions_requested;
        if (known) {
            if (function->region_grants > 0) --function->region_grants;
            // The claim lasts until the final grant is returned: after two requests the first
            // release leaves a count of 1 and the regions held, the second frees them.
            function->regions_requested = function->region_grants > 0;
        }
        r.Set<uint32_t>(kw::kStatusAt, known ? 0 : kBadArgument);
        return 0;
    });
    // DMA memory of a device, through its kernel device handle.
    SetHandler(kw::kDevice, kw::kAllocateDeviceDma, [this](KwRequest& r) {
        uint32_t size = r.Get<uint32_t>(kw::device_dma::kSizeAt);
        uint32_t handle = r.Get<uint32_t>(kw::device_dma::kHandleAt);
        bool known = device_handles_.count(handle) != 0;
        // Counted in a statement of its own, so requests refused for a bad handle or size count as
        // well. With failing_device_dma at 2 the second request fails, whatever became of the
        // first.
        const bool out_of_memory = ++device_dma_requests == failing_device_dma;
        PhysicalSpace::DmaBuffer* buffer =
            !known || out_of_memory || size == 0 || size > kMaximumDma
                ? nullptr
                : machine_.physical->Allocate(size, r.Get<uint32_t>(kw::device_dma::kAlignmentAt), handle);
        // An unknown handle, a bad size and exhausted memory all look the same to the caller: zero
        // addresses.
        r.Set<uint32_t>(kw::device_dma::kKernelAddressAt, buffer != nullptr ? buffer->kernel_address : 0);
        r.Set<uint64_t>(kw::device_dma::kPhysicalAt, buffer != nullptr ? buffer->physical : 0);
        return 0;
    });
    // A device's memory is given back through that device's handle only.
    SetHandler(kw::kDevice, kw::kFreeDeviceDma, [this](KwRequest& r) {
        const uint32_t kernel_address = r.Get<uint32_t>(kw::device_dma::kKernelAddressAt);
        const uint32_t handle = r.Get<uint32_t>(kw::device_dma::kHandleAt);
        for (const PhysicalSpace::DmaBuffer& buffer : machine_.physical->Buffers()) {
            if (buffer.kernel_address != kernel_address) continue;
            // Buffers carry the handle they were allocated with; a mismatch leaves the memory in
            // place without an answer. The loop ends right after the free, since freeing may
            // change the list being walked.
            if (buffer.device_handle == handle) machine_.physical->Free(kernel_address);
            break;
        }
        return 0;
    });
}

}  // namespace sim
