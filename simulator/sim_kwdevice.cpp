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

constexpr size_t kPointer = sizeof(uintptr_t);
constexpr uint32_t kBadArgument = 1;
constexpr uint32_t kNoExtendedMapping = 0xC86A1002u;
constexpr uint32_t kRegionsBusy = 0xC86A2014u;  // the module's "resource is unavailable"
constexpr uint32_t kMaximumDma = 4u << 20;

// The location of a request: bus, device (bits 0-4) and function (bits 5-7), reserved, segment.
PciFunction* FunctionAt(Machine& machine, const KwRequest& r, size_t offset) {
    uint8_t bus = r.Get<uint8_t>(offset);
    uint8_t device_function = r.Get<uint8_t>(offset + 1);
    uint8_t segment = r.Get<uint8_t>(offset + 3);
    return machine.pci->Find(segment, bus, device_function & 0x1F, device_function >> 5);
}

unsigned WidthOf(uint32_t function, uint32_t first) { return function == first ? 1 : function == first + 1 ? 2 : 4; }

}  // namespace

bool KwModule::RaiseInterrupt(uint32_t kernel_context) {
    for (uint32_t context : interrupt_contexts) {
        if (context != kernel_context) continue;
        uint8_t* flag = machine_.physical->KernelPointer(kernel_context + 4, 1);
        if (flag == nullptr) return false;
        *flag = 1;
        return true;
    }
    return false;
}

void KwModule::InstallDeviceHandlers() {

    // Register reads (13, 14, 15) and writes (19, 20, 21) at kernel-side addresses.
    for (uint32_t function : {kw::kReadRegister8, kw::kReadRegister8 + 1, kw::kReadRegister8 + 2}) {
        SetHandler(kw::kGeneral, function, [this, function](KwRequest& r) {
            unsigned width = WidthOf(function, kw::kReadRegister8);
            uint64_t value = machine_.physical->KernelRead(r.Get<uint32_t>(8), width);
            if (width == 1) r.Set<uint8_t>(0, static_cast<uint8_t>(value));
            else if (width == 2) r.Set<uint16_t>(0, static_cast<uint16_t>(value));
            else r.Set<uint32_t>(0, static_cast<uint32_t>(value));
            return 0;
        });
    }
    for (uint32_t function : {kw::kWriteRegister8, kw::kWriteRegister8 + 1, kw::kWriteRegister8 + 2}) {
        SetHandler(kw::kGeneral, function, [this, function](KwRequest& r) {
            unsigned width = WidthOf(function, kw::kWriteRegister8);
            uint64_t value = width == 1 ? r.Get<uint8_t>(8) : width == 2 ? r.Get<uint16_t>(8) : r.Get<uint32_t>(8);
            r.Set<uint8_t>(0, machine_.physical->KernelWrite(r.Get<uint32_t>(4), width, value) ? 1 : 0);
            return 0;
        });
    }
    // Kernel-side mapping of a physical range, and its release.
    SetHandler(kw::kGeneral, kw::kMapAddress, [this](KwRequest& r) {
        uint64_t physical = uint64_t(r.Get<uint32_t>(12)) << 32 | r.Get<uint32_t>(8);
        uint32_t length = r.Get<uint32_t>(16);
        if (physical == 0 || length == 0) {
            r.Set<uint32_t>(0, kBadArgument);
            return 0;
        }
        r.Set<uint32_t>(4, machine_.physical->KernelMap(physical, length));
        r.Set<uint32_t>(0, 0);
        return 0;
    });
    SetHandler(kw::kGeneral, kw::kUnmapAddress, [this](KwRequest& r) {
        r.Set<uint32_t>(0, machine_.physical->KernelUnmap(r.Get<uint32_t>(4)) ? 0 : kBadArgument);
        return 0;
    });
    // Physical address behind a kernel-side address.
    SetHandler(kw::kGeneral, kw::kPhysicalAddress, [this](KwRequest& r) {
        uint64_t physical = 0;
        if (!machine_.physical->KernelToPhysical(r.Get<uint32_t>(8), &physical)) physical = 0;
        r.Set<uint64_t>(0, physical);
        return 0;
    });
    // DMA memory not tied to a device.
    SetHandler(kw::kGeneral, kw::kAllocateDma, [this](KwRequest& r) {
        uint32_t size = r.Get<uint32_t>(4);
        PhysicalSpace::DmaBuffer* buffer =
            size == 0 || size > kMaximumDma ? nullptr : machine_.physical->Allocate(size, r.Get<uint32_t>(8), 0);
        r.Set<uint32_t>(0, buffer != nullptr ? buffer->kernel_address : 0);
        r.Set<uint64_t>(12, buffer != nullptr ? buffer->physical : 0);
        return 0;
    });
    SetHandler(kw::kGeneral, kw::kFreeDma, [this](KwRequest& r) {
        machine_.physical->Free(r.Get<uint32_t>(0));
        return 0;
    });
    // Fill and copies; the destination field reads 0 when the copy failed.
    SetHandler(kw::kGeneral, kw::kFill, [this](KwRequest& r) {
        uint32_t length = r.Get<uint32_t>(8);
        uint8_t* destination = machine_.physical->KernelPointer(r.Get<uint32_t>(4), length);
        if (destination == nullptr) r.Set<uint32_t>(4, 0);
        else std::memset(destination, static_cast<int>(r.Get<uint32_t>(0)), length);
        return 0;
    });
    SetHandler(kw::kGeneral, kw::kCopyKernelToUser, [this](KwRequest& r) {
        uint32_t length = r.Get<uint32_t>(4 + kPointer);
        uint8_t* source = machine_.physical->KernelPointer(r.Get<uint32_t>(0), length);
        auto* destination = reinterpret_cast<void*>(r.Get<uintptr_t>(4));
        if (destination == nullptr) r.Set<uintptr_t>(4, 0);
        else if (source != nullptr) std::memcpy(destination, source, length);
        // Mapped memory that is not DMA memory (firmware tables, say).
        else if (!machine_.physical->KernelReadBlock(r.Get<uint32_t>(0), destination, length)) r.Set<uintptr_t>(4, 0);
        return 0;
    });
    SetHandler(kw::kGeneral, kw::kCopyKernelToKernel, [this](KwRequest& r) {
        uint32_t length = r.Get<uint32_t>(8);
        uint8_t* source = machine_.physical->KernelPointer(r.Get<uint32_t>(0), length);
        uint8_t* destination = machine_.physical->KernelPointer(r.Get<uint32_t>(4), length);
        if (source == nullptr || destination == nullptr) r.Set<uint32_t>(4, 0);
        else std::memmove(destination, source, length);
        return 0;
    });
    SetHandler(kw::kGeneral, kw::kCopyUserToKernel, [this](KwRequest& r) {
        uint32_t length = r.Get<uint32_t>(kPointer + 4);
        auto* source = reinterpret_cast<const void*>(r.Get<uintptr_t>(0));
        uint8_t* destination = machine_.physical->KernelPointer(r.Get<uint32_t>(kPointer), length);
        if (source == nullptr || destination == nullptr) r.Set<uint32_t>(kPointer, 0);
        else std::memcpy(destination, source, length);
        return 0;
    });

    // Configuration dwords. An absent function reads all ones, as on the bus.
    SetHandler(kw::kPciConfig, kw::kReadConfigDword, [this](KwRequest& r) {
        uint32_t index = r.Get<uint32_t>(20);
        if (index >= 1024) {
            r.Set<uint32_t>(0, kBadArgument);
            return 0;
        }
        if (!ExtendedReachable(index * 4)) {
            r.Set<uint32_t>(0, kNoExtendedMapping);
            return 0;
        }
        PciFunction* function = FunctionAt(machine_, r, 4);
        r.Set<uint32_t>(24, function != nullptr ? function->ReadConfig(index * 4, 4) : 0xFFFFFFFFu);
        r.Set<uint32_t>(0, 0);
        return 0;
    });
    SetHandler(kw::kPciConfig, kw::kWriteConfigDword, [this](KwRequest& r) {
        uint32_t index = r.Get<uint32_t>(20);
        if (index >= 1024) {
            r.Set<uint32_t>(0, kBadArgument);
            return 0;
        }
        if (!ExtendedReachable(index * 4)) {
            r.Set<uint32_t>(0, kNoExtendedMapping);
            return 0;
        }
        if (PciFunction* function = FunctionAt(machine_, r, 4)) function->WriteConfig(index * 4, 4, r.Get<uint32_t>(24));
        r.Set<uint32_t>(0, 0);
        return 0;
    });
    // Masked write: the value's bytes go, lowest first, to the enabled bytes
    // of the dword (so a 16-bit value with mask 0xC lands in the upper half).
    SetHandler(kw::kPciConfig, kw::kWriteConfigBytes, [this](KwRequest& r) {
        uint32_t index = r.Get<uint32_t>(20);
        uint8_t mask = r.Get<uint8_t>(24) & 0xF;
        if (index >= 1024 || mask == 0) {
            r.Set<uint32_t>(0, kBadArgument);
            return 0;
        }
        if (PciFunction* function = FunctionAt(machine_, r, 4)) {
            uint32_t value = r.Get<uint32_t>(28);
            unsigned next = 0;
            for (unsigned byte = 0; byte < 4; ++byte) {
                if ((mask >> byte & 1) == 0) continue;
                function->WriteConfig(index * 4 + byte, 1, (value >> (8 * next++)) & 0xFF);
            }
        }
        r.Set<uint32_t>(0, 0);
        return 0;
    });

    // Interrupt detection on a device's kernel context.
    SetHandler(kw::kInterrupts, kw::kStartInterruptDetection, [this](KwRequest& r) {
        uint32_t context = r.Get<uint32_t>(8);
        if (machine_.physical->KernelPointer(context, 20) == nullptr) {
            r.Set<uint32_t>(0, kBadArgument);
            return 0;
        }
        interrupt_contexts.push_back(context);
        r.Set<uint32_t>(0, 0);
        return 0;
    });
    SetHandler(kw::kInterrupts, kw::kStopInterruptDetection, [this](KwRequest& r) {
        uint32_t context = r.Get<uint32_t>(8);
        for (auto it = interrupt_contexts.begin(); it != interrupt_contexts.end(); ++it) {
            if (*it == context) {
                interrupt_contexts.erase(it);
                r.Set<uint32_t>(0, 0);
                return 0;
            }
        }
        r.Set<uint32_t>(0, kBadArgument);
        return 0;
    });

    // The in-use mark: 1 answers "marked by someone"; 2 sets or clears it and
    // answers 1 when that changed the mark.
    SetHandler(kw::kDevice, kw::kIsInUse, [this](KwRequest& r) {
        PciFunction* function = FunctionAt(machine_, r, 0);
        r.Set<uint8_t>(16, function != nullptr && function->marked_in_use ? 1 : 0);
        return 0;
    });
    SetHandler(kw::kDevice, kw::kMarkInUse, [this](KwRequest& r) {
        PciFunction* function = FunctionAt(machine_, r, 0);
        bool used = r.Get<uint8_t>(17) != 0;
        bool changed = function != nullptr && function->marked_in_use != used;
        if (changed) function->marked_in_use = used;
        r.Set<uint8_t>(16, changed ? 1 : 0);
        return 0;
    });
    // Memory regions: 3 claims them (refused while held), 8 only reports them.
    for (uint32_t id : {kw::kRequestRegions, kw::kReportRegions}) {
        SetHandler(kw::kDevice, id, [this, id](KwRequest& r) {
            PciFunction* function = FunctionAt(machine_, r, 4);
            if (function == nullptr) {
                r.Set<uint32_t>(0, kBadArgument);
                return 0;
            }
            const bool held = function->regions_requested || (function->owned_bars && !function->driver.empty());
            if (id == kw::kRequestRegions && held) {
                r.Set<uint32_t>(0, kRegionsBusy);
                return 0;
            }
            for (int i = 0; i < 6; ++i) {
                const PciBar& bar = function->bars[i];
                uint32_t type = bar.kind == BarKind::Io ? 1 : bar.kind == BarKind::None ? 0 : 2;
                size_t at = 20 + 12 * static_cast<size_t>(i);
                r.Set<uint32_t>(at, type);
                r.Set<uint32_t>(at + 4, type != 0 ? static_cast<uint32_t>(bar.address) : 0);
                r.Set<uint32_t>(at + 8, type != 0 ? static_cast<uint32_t>(bar.address >> 32) : 0);
            }
            uint32_t handle = 0;
            for (const auto& [known, key] : device_handles_) {
                if (key == function->address.Key()) handle = known;
            }
            if (handle == 0) {
                handle = next_device_handle_++;
                device_handles_[handle] = function->address.Key();
            }
            if (id == kw::kRequestRegions) function->regions_requested = true;
            r.Set<uint32_t>(92, handle);
            r.Set<uint32_t>(0, 0);
            return 0;
        });
    }
    SetHandler(kw::kDevice, kw::kReleaseRegions, [this](KwRequest& r) {
        PciFunction* function = FunctionAt(machine_, r, 4);
        auto it = device_handles_.find(r.Get<uint32_t>(92));
        bool known = function != nullptr && it != device_handles_.end() && it->second == function->address.Key() &&
                     function->regions_requested;
        if (known) function->regions_requested = false;
        r.Set<uint32_t>(0, known ? 0 : kBadArgument);
        return 0;
    });
    // DMA memory of a device, through its kernel device handle.
    SetHandler(kw::kDevice, kw::kAllocateDeviceDma, [this](KwRequest& r) {
        uint32_t size = r.Get<uint32_t>(8);
        bool known = device_handles_.count(r.Get<uint32_t>(0)) != 0;
        const bool out_of_memory = ++device_dma_requests == failing_device_dma;
        PhysicalSpace::DmaBuffer* buffer =
            !known || out_of_memory || size == 0 || size > kMaximumDma
                ? nullptr
                : machine_.physical->Allocate(size, r.Get<uint32_t>(12), r.Get<uint32_t>(0));
        r.Set<uint32_t>(4, buffer != nullptr ? buffer->kernel_address : 0);
        r.Set<uint64_t>(16, buffer != nullptr ? buffer->physical : 0);
        return 0;
    });
    SetHandler(kw::kDevice, kw::kFreeDeviceDma, [this](KwRequest& r) {
        machine_.physical->Free(r.Get<uint32_t>(4));
        return 0;
    });
    // Configuration bytes of the 4 KB space.
    SetHandler(kw::kDevice, kw::kReadConfigByte, [this](KwRequest& r) {
        uint32_t offset = r.Get<uint32_t>(20);
        if (offset >= 4096) {
            r.Set<uint32_t>(0, kBadArgument);
            return 0;
        }
        if (!ExtendedReachable(offset)) {
            r.Set<uint32_t>(0, kNoExtendedMapping);
            return 0;
        }
        PciFunction* function = FunctionAt(machine_, r, 4);
        r.Set<uint8_t>(24, function != nullptr ? static_cast<uint8_t>(function->ReadConfig(offset, 1)) : 0xFF);
        r.Set<uint32_t>(0, 0);
        return 0;
    });
    SetHandler(kw::kDevice, kw::kWriteConfigByte, [this](KwRequest& r) {
        uint32_t offset = r.Get<uint32_t>(20);
        if (offset >= 4096) {
            r.Set<uint32_t>(0, kBadArgument);
            return 0;
        }
        if (!ExtendedReachable(offset)) {
            r.Set<uint32_t>(0, kNoExtendedMapping);
            return 0;
        }
        if (PciFunction* function = FunctionAt(machine_, r, 4)) function->WriteConfig(offset, 1, r.Get<uint8_t>(24));
        r.Set<uint32_t>(0, 0);
        return 0;
    });
}

}  // namespace sim
