// The module registry and the lifecycle of an adapter: which family module
// drives a device, opening a device as an adapter handle and releasing it, the
// handle checks, resets with the reset delay, LED blinking and link-mode names.
#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>

#include "vek_pci.h"
#include "vek_adapter.h"
#include "vek_device.h"
#include "vek_modules.h"
#include "vek_os.h"
#include "vek_pci.h"

namespace {

// Combined with the handle's address into the signature kept in the structure.
constexpr uint32_t kHandleSignatureGuard = 0x4B57A5C3u;

// These masks pick the trace channels of this code. Bit 0x00010000 is shared by the init entry,
// reset and link reset masks; the init, release and link delay masks leave it out.
constexpr VEK_DEBUG_PRINT_MASK kInitTrace = 0x00000200u;
constexpr VEK_DEBUG_PRINT_MASK kInitEntryTrace = 0x00010200u;
constexpr VEK_DEBUG_PRINT_MASK kReleaseTrace = 0x00000400u;
constexpr VEK_DEBUG_PRINT_MASK kResetTrace = 0x00010800u;
constexpr VEK_DEBUG_PRINT_MASK kLinkResetTrace = 0x00011000u;
constexpr VEK_DEBUG_PRINT_MASK kLinkResetDelayTrace = 0x00001000u;

// The module rows' indexes in row order and their signatures: the registry's
// tables are indexed by module, so the rows must be modules 0, 1, 2, ... with
// none missing, and a module is told from another by its signature.
#define VEK_MODULE_INDEX(Name, index, signature) index,
// VEK_MODULES expands once per macro, so this array and the signatures below come from the same
// rows and position n in both means the same row.
constexpr uint32_t kModuleRowIndexes[] = {VEK_MODULES(VEK_MODULE_INDEX)};
#undef VEK_MODULE_INDEX
#define VEK_MODULE_ROW_SIGNATURE(Name, index, signature) signature,
constexpr uint32_t kModuleRowSignatures[] = {VEK_MODULES(VEK_MODULE_ROW_SIGNATURE)};
#undef VEK_MODULE_ROW_SIGNATURE

// Compares each row's number with its position. Rows numbered 0, 1, 3 fail at position 2, where 3
// is found.
constexpr bool RowIndexesAreDense() {
    for (size_t row = 0; row < std::size(kModuleRowIndexes); ++row) {
        if (kModuleRowIndexes[row] != row) return false;
    }
    return true;
}

// Compares each pair once by starting the inner loop just past the outer row. It runs at compile
// time, so the quadratic cost never reaches the program.
constexpr bool RowSignaturesAreDistinct() {
    for (size_t row = 0; row < std::size(kModuleRowSignatures); ++row) {
        for (size_t other = row + 1; other < std::size(kModuleRowSignatures); ++other) {
            if (kModuleRowSignatures[row] == kModuleRowSignatures[other]) return false;
        }
    }
    return true;
}

// The density check alone would accept a list that stops early. The registry tables are sized by
// VEK_MODULE_COUNT, so missing rows would leave zero signatures and null entry points at their
// end.
static_assert(std::size(kModuleRowIndexes) == VEK_MODULE_COUNT, "one module row per registry slot");
static_assert(RowIndexesAreDense(), "module rows must be modules 0, 1, 2, ... in order");
static_assert(RowSignaturesAreDistinct(), "two module rows share a signature");

// The order in which modules are asked whether a device is of the
// diagnostics' special kind: these first, then the others by index.
constexpr uint32_t kSpecialDeviceFirst[] = {5, 3, 2, 1, 4};

// Puts the preferred modules first and appends the remaining ones in ascending order; with seven
// modules the result is 5, 3, 2, 1, 4, 0, 6. The preferred list must hold distinct numbers below
// VEK_MODULE_COUNT. A repeated or too large number would push the writes past the end of the
// array, which stops the compile because the result is a constant.
constexpr std::array<uint32_t, VEK_MODULE_COUNT> SpecialDeviceOrder() {
    std::array<uint32_t, VEK_MODULE_COUNT> order{};
    size_t next = 0;
    for (uint32_t module : kSpecialDeviceFirst) order[next++] = module;
    for (uint32_t module = 0; module < VEK_MODULE_COUNT; ++module) {
        if (std::find(std::begin(kSpecialDeviceFirst), std::end(kSpecialDeviceFirst), module) ==
            std::end(kSpecialDeviceFirst))
            order[next++] = module;
    }
    return order;
}

constexpr std::array<uint32_t, VEK_MODULE_COUNT> kSpecialDeviceOrder = SpecialDeviceOrder();

// Marks a link setting as not chosen. SetDefaultLinkSettings puts it in the advertised speed, the
// forced speed and also the loopback mode, where 0 could be taken for a real value.
constexpr uint32_t kLinkDefaultSpeedDuplex = 0xFFFFu;

// The one bounds check for registry lookups: an index past the table gives null, which callers
// taking an index from outside must test.
const VEK_MODULE_INTERFACE* Module(uint32_t index) {
    return index < VEK_MODULE_COUNT ? &Global_VekModuleInterfaces[index] : nullptr;
}

// A module with no support callback claims nothing. The location goes to the callback as it is,
// and any non-zero answer is turned into TRUE.
BOOLEAN ModuleClaims(uint32_t index, const VEK_DEVICE_LOCATION* location) {
    const VEK_MODULE_INTERFACE* module = Module(index);
    if (module == nullptr || module->IsDeviceSupportedByLocation == nullptr) return FALSE;
    return module->IsDeviceSupportedByLocation(location) ? TRUE : FALSE;
}

// VEK_LOCATION_KIND_BYTE counts from four bytes before Extended, hence the subtraction when
// indexing that array.
bool IsVirtualFunctionLocation(const VEK_DEVICE_LOCATION& location) {
    return location.Extended[VEK_LOCATION_KIND_BYTE - 4] == VEK_LOCATION_KIND_VIRTUAL_FUNCTION;
}

// Takes the structure out of the table of open adapters and frees it with its
// private table. The caller has released everything else.
void DiscardAdapterStructure(VEK_ADAPTER_STRUCTURE* adapter) {
    // The entry is cleared before the memory is freed, so the table of open adapters does not list
    // a freed structure. The search stops at the first match because a handle occupies one slot.
    for (VEK_ADAPTER_HANDLE& entry : Global_VekAdapters) {
        if (entry == adapter) {
            entry = nullptr;
            break;
        }
    }
    // The tables the settings calls allocated live as long as the adapter.
    VEK_FREE(adapter->TupleFilterConfiguration.Entries);
    VEK_FREE(adapter->TrafsortConfiguration.Entries);
    VEK_FREE(adapter->IpsecConfiguration.SaTable);
    VEK_FREE(adapter->PrivateFunctions);
    // Goes last, since the pointers freed above are read from this structure.
    VEK_FREE(adapter);
}

// How far an open got, so that a failure undoes exactly what was done.
struct OpenProgress {
    // Null until the structure is allocated, and UndoOpen then has nothing to do. The three flags
    // below are each set only after their step is done, so a step that fails is not undone as if
    // it had succeeded.
    VEK_ADAPTER_STRUCTURE* adapter = nullptr;
    VEK_ADAPTER_HANDLE* handle_out = nullptr;
    VEK_ADAPTER_HANDLE previous_handle = nullptr;
    bool mutex_created = false;
    bool os_side_ready = false;
    bool module_open = false;
};

// A failed open leaves nothing behind: the family's adapter, the OS side, the
// mutex and the entry are released, and the caller's handle variable holds
// what it held before.
void UndoOpen(const OpenProgress& progress) {
    VEK_ADAPTER_STRUCTURE* adapter = progress.adapter;
    if (adapter == nullptr) return;
    // Undoes the steps in the reverse of the order OpenAdapter made them, so the family's release
    // still finds the OS side and the mutex in place. When the family's own initializer fails,
    // module_open is still false and its release slot is not called.
    if (progress.module_open && adapter->Functions.ReleaseAdapter != nullptr)
        adapter->Functions.ReleaseAdapter(adapter);
    if (progress.os_side_ready) _VekReleaseAdapterOs(adapter);
    if (progress.mutex_created) VekDestroyMutex(&adapter->AdapterMutex);
    DiscardAdapterStructure(adapter);
    *progress.handle_out = progress.previous_handle;
}

void SetDefaultLinkSettings(VEK_LINK_SETTINGS* settings) {
    // Clearing first gives every field not named below, and any padding, a value of zero.
    std::memset(settings, 0, sizeof(*settings));
    settings->Size = sizeof(VEK_LINK_SETTINGS);
    settings->AutoNegEnabled = FALSE;
    settings->AutoNegAdvertisedSpeedDuplex = kLinkDefaultSpeedDuplex;
    settings->AutoNegAdvertisedFlowControl = 0;
    settings->ForcedSpeedDuplex = kLinkDefaultSpeedDuplex;
    settings->LoopbackMode = kLinkDefaultSpeedDuplex;
    settings->AutoNegWaitToComplete = 0;
}

// The device record the open works with: read from the location, taken as it
// is, or filled from the location when the caller gave a bare header.
void ResolveDeviceRecord(const VEK_DEVICE_LOCATION& location, const void* record, VEK_DEVICE* device) {
    // Without a record, the location is the only source of the IDs. The device passed in is
    // already zeroed by OpenAdapter.
    if (record == nullptr) {
        VekMaskedDebugPrint(kInitTrace, "DeviceInfo was NULL - read device from location.");
        VekGetDeviceInformation(location, device);
    } else if (VekIsDeviceInfoValid(record)) {
        // The validity check has to come before this copy, which reads a whole VEK_DEVICE from the
        // caller's untyped pointer.
        VekMaskedDebugPrint(kInitTrace, "VEK_DEVICE detected");
        std::memcpy(device, record, sizeof(*device));
    } else {
        // The header's contents are not used: a record that fails the check only leads to a fresh
        // read from the location.
        VekMaskedDebugPrint(kInitTrace, "PCI_DEVICE detected");
        VekGetDeviceInformation(location, device);
    }
}

// Opens in stages: check the arguments, settle location and device record, allocate and fill the
// structure, bring up the OS side, check the memory mapping, then let the family module
// initialize. Returns before the allocation leave the caller's handle variable untouched. After
// it, each failure must go through UndoOpen, and each new step that takes a resource needs its own
// flag in OpenProgress.
VEK_STATUS OpenAdapter(VEK_DEVICE_LOCATION location, const void* device_record, VEK_ADAPTER_HANDLE* handle_out,
                       uint32_t init_flags) {
    if (handle_out == nullptr) {
        VekMaskedDebugPrint(kInitTrace, "Returning early, parameter invalid");
        return VEK_INVALID_PARAMETER;
    }
    // Refused before anything is allocated, so there is nothing to give back.
    if ((init_flags & VEK_INIT_TXRX) != 0 && _VekOsSpecIsDriverlessMode()) {
        VekMaskedDebugPrint(kInitTrace, "Adapter cannot be initialized in Driverless Mode and with TX/RX enabled.");
        return VEK_DRIVER_CONNECTION_FAILED;
    }

    // A scanned location carries the bytes the scan filled in; an unknown one
    // is used as given.
    if (!VekIsExtendedDeviceLocation(&location)) {
        VEK_DEVICE_LOCATION normalized = {};
        if (VekNormalizeDeviceLocation(&location, &normalized) == VEK_SUCCESS) location = normalized;
    }

    VEK_DEVICE device = {};
    ResolveDeviceRecord(location, device_record, &device);

    // Tests support before any resource is taken. The same search runs again later, when the
    // module's index is needed.
    if (!VekIsDeviceSupported(&location)) {
        VekMaskedDebugPrint(kInitTrace,
                            "Returning Early. Device is not supported; returns VEK_WRONG_MODULE_FOR_DEVICE");
        return VEK_WRONG_MODULE_FOR_DEVICE;
    }

    OpenProgress progress;
    progress.handle_out = handle_out;
    // Saved before the new handle is written, so that UndoOpen can put it back. The caller's
    // variable must therefore be initialized before the call, for instance to null.
    progress.previous_handle = *handle_out;
    VEK_ADAPTER_HANDLE handle = nullptr;
    // Any allocation failure comes back as VEK_INITIALIZE_NO_MEMORY, whatever status the allocator
    // gave. No undo is needed, as the caller's variable has not been changed yet.
    if (_VekAllocateAdapterStructure(&location, &handle) != VEK_SUCCESS) {
        VekMaskedDebugPrint(kInitTrace,
                            "Internal memory structures full, returning early code VEK_NO_SLOT_AVAILABLE");
        return VEK_INITIALIZE_NO_MEMORY;
    }
    VEK_ADAPTER_STRUCTURE* adapter = VekGetAdapterStructure(handle);
    progress.adapter = adapter;

    *handle_out = handle;
    // The structure gets known starting values here, before the OS side and the family module work
    // with it.
    adapter->ResetDelay = 0;
    adapter->WaitDeadline = 0;
    adapter->InitFlags = init_flags;
    VekMaskedDebugPrint(kInitTrace, "InitFlags: 0x%08x", init_flags);
    adapter->MacType = 0;
    adapter->RegisterSet = nullptr;
    adapter->RegisterSetPhysical = 0;
    adapter->IoPortBase = 0;
    adapter->FlashThroughIo = FALSE;
    adapter->HardwareInitialized = FALSE;
    adapter->OsDeviceContext = nullptr;
    // Derived from the structure's own address, so a copy of the structure at another address
    // would generally not match its stored signature.
    adapter->Signature = VekGetAdapterHandleSignature(handle);
    std::memset(&adapter->FlashInfo, 0, sizeof(adapter->FlashInfo));
    // These IDs come from the resolved record, so a caller's own VEK_DEVICE decides them. The
    // module that opens the device is chosen from the location alone.
    adapter->VendorId = device.VendorId;
    adapter->DeviceId = device.DeviceId;
    adapter->SubsystemVendorId = device.SubsystemVendorId;
    adapter->SubsystemId = device.SubsystemId;
    adapter->RevisionId = device.RevisionId;
    SetDefaultLinkSettings(&adapter->LinkSettings);
    _VekClearAdapterFunctions(adapter);

    // A synthesized virtual function has no base driver of its own to take
    // aside; the stored flags keep the caller's request.
    uint32_t passed_flags = init_flags;
    // From here two sets of flags exist: passed_flags goes to the OS side and the family module,
    // while init_flags stays as the caller gave it and is used for the mapping check below.
    if (IsVirtualFunctionLocation(location)) passed_flags &= ~VEK_INIT_EXCLUSIVE;
    // The mode must be settled before _VekInitializeAdapterOs runs, which is why this comes ahead
    // of it.
    if ((passed_flags & VEK_INIT_FORCE_BASE_DRIVER) != 0) {
        VekMaskedDebugPrint(kInitTrace, "Forced base driver mode");
        _VekOsSpecForceDriverlessMode();
    }

    std::memset(&adapter->TransmitBufferPool, 0, sizeof(adapter->TransmitBufferPool));
    std::memset(&adapter->AdapterMutex, 0, sizeof(adapter->AdapterMutex));
    adapter->PoolExtra = nullptr;
    VekInitializeMutex(&adapter->AdapterMutex);
    // Set at once, so that a failure in the next step already destroys the mutex.
    progress.mutex_created = true;

    VEK_STATUS status = _VekInitializeAdapterOs(location, &device, adapter, passed_flags);
    if (status != VEK_SUCCESS) {
        UndoOpen(progress);
        return status;
    }
    progress.os_side_ready = true;

    BOOLEAN cannot_map = FALSE;
    status = _VekOsSpecCheckMemoryResourceMapping(&device, &cannot_map);
    // This status means the question does not apply in the current mode, so the open goes on and
    // BaseDriverOwned is not set here.
    if (status == VEK_FEATURE_NOT_SUPPORTED_IN_MODE) {
        status = VEK_SUCCESS;
    } else if (status == VEK_SUCCESS && cannot_map) {
        adapter->BaseDriverOwned = TRUE;
        // Direct memory access is refused only when the caller asked for it without also forcing
        // the base driver mode. With VEK_INIT_DIRECT_MEMORY alone the masked value equals that
        // flag and the open fails; with both flags set it differs and the open continues.
        if ((init_flags & (VEK_INIT_DIRECT_MEMORY | VEK_INIT_FORCE_BASE_DRIVER)) == VEK_INIT_DIRECT_MEMORY) {
            status = VEK_PCI_MEMORY_EXCLUSIVE;
        }
        if (!VekIsKwDriverConnected()) VekDisableMappingToUserSpace();
    }
    VekMaskedDebugPrint(kInitTrace, "Driver mode: %s", _VekOsSpecIsDriverlessMode() ? "KW driverless" : "KW driver");
    // Catches both a failed mapping check and the exclusive-memory refusal set just above.
    if (status != VEK_SUCCESS) {
        UndoOpen(progress);
        return status;
    }

    uint32_t module = 0;
    if (!VekFindModuleForDevice(&location, &module)) {
        UndoOpen(progress);
        return VEK_WRONG_MODULE_FOR_DEVICE;
    }
    // The caller's variable already holds the new handle, and the module receives it through
    // handle_out. The module gets the adjusted flags, not the ones stored in InitFlags.
    status = VekInitializeAdapterByModule(&location, &device, handle_out, passed_flags, module);
    if (status != VEK_SUCCESS) {
        UndoOpen(progress);
        return status;
    }
    progress.module_open = true;

    // The last step runs with the family's adapter open, so a failure here also calls the family's
    // release slot before the rest is undone.
    status = _VekUpdateAdapterContextOs(adapter);
    if (status != VEK_SUCCESS) UndoOpen(progress);
    return status;
}

// A reset as the public operations make it: the slot, the reset callback after
// a successful reset, then the reset delay whatever the slot answered.
VEK_STATUS ResetWithDelay(VEK_ADAPTER_HANDLE handle, const char* name, bool extended, uint32_t reset_type) {
    // Shared body of VekResetAdapter and VekResetAdapterEx. An invalid handle skips the slot, the
    // callback and the delay; a missing slot gives VEK_NOT_IMPLEMENTED but still waits out the
    // delay.
    VekMaskedDebugPrint(kResetTrace, "Entering %s", name);
    VEK_STATUS status = VEK_INVALID_ADAPTER_HANDLE;
    if (VEK_HANDLE_VALID(handle)) {
        status = VEK_NOT_IMPLEMENTED;
        if (extended) {
            if (handle->Functions.ResetAdapterEx != nullptr)
                status = handle->Functions.ResetAdapterEx(handle, reset_type);
        } else if (handle->Functions.ResetAdapter != nullptr) {
            status = handle->Functions.ResetAdapter(handle);
        }
        const VEK_EVENT_HOOK& hook = handle->EventHooks[VEK_EVENT_RESET];
        // The callback runs before the delay, so it may see hardware that is still settling. It
        // must not release the adapter, because ResetDelay is read through the handle after it
        // returns.
        if (status == VEK_SUCCESS && hook.Callback != nullptr) {
            VekMaskedDebugPrint(kResetTrace, "Calling user-registered reset event callback.");
            hook.Callback(hook.Data);
        }
        VekDelayMilliseconds(handle->ResetDelay);
    }
    VekMaskedDebugPrint(kResetTrace, "%s completed", name);
    return status;
}

}  // namespace

extern "C" {

// The list of open adapters that VekIsAdapterHandleValid searches. Releasing an adapter leaves a
// null gap in the middle, so a search must cover the whole table and not stop at the first null.
VEK_ADAPTER_HANDLE Global_VekAdapters[VEK_MAX_ADAPTERS] = {};

#define VEK_MODULE_SIGNATURE(Name, index, signature) signature,
// The signatures expected of the modules. VekInitializeAdapterByModule and VekIsDeviceModuleValid
// compare them with what each module itself answers at run time.
uint32_t Global_VekModuleSignatures[VEK_MODULE_COUNT] = {VEK_MODULES(VEK_MODULE_SIGNATURE)};
#undef VEK_MODULE_SIGNATURE

// Builds one registry entry by pasting the row's name into the module's function names, so a new
// row needs all of these functions to link. The initializer is positional and must follow the
// member order of VEK_MODULE_INTERFACE; swapping two functions of the same type would compile
// without complaint.
#define VEK_MODULE_ENTRIES(Name, index, signature)                                                                    \
    {                                                                                                                 \
        _Vek##Name##GetApiVersion, _Vek##Name##GetModuleSignature, _Vek##Name##ModuleGlobalHook,                      \
            _Vek##Name##GetVirtualDeviceInformation, _Vek##Name##IsSpecialDevice, _Vek##Name##GetBrandingStringByIds, \
            _Vek##Name##GetMacTypeByLocation, _Vek##Name##IsDeviceSupportedByIds,                                     \
            _Vek##Name##IsDeviceSupportedByLocation, _Vek##Name##GetBrandingStringByLocation,                         \
            _Vek##Name##InitializeAdapterByLocation                                                                   \
    },
VEK_MODULE_INTERFACE Global_VekModuleInterfaces[VEK_MODULE_COUNT] = {VEK_MODULES(VEK_MODULE_ENTRIES)};
#undef VEK_MODULE_ENTRIES

// Filled from the front by VekRegisterLinkMode, which does not take entries out again.
// VekGetLinkModeName relies on this when it stops at the first unused entry.
VEK_LINK_MODE_ENTRY Global_LinkModeStruct[VEK_LINK_MODE_ENTRIES] = {};

// ---- Handles -----------------------------------------------------------------

// A handle is valid exactly while the table of open adapters lists it. The
// check never reads through the handle, so it is safe for any value.
BOOLEAN VekIsAdapterHandleValid(VEK_ADAPTER_HANDLE handle, const char* /*file*/, int /*line*/) {
    if (handle == nullptr) return FALSE;
    for (VEK_ADAPTER_HANDLE entry : Global_VekAdapters) {
        if (entry == handle) return TRUE;
    }
    return FALSE;
}

// Unlike the table check, this reads through the handle, so a non-null handle must point to
// readable memory. A mismatch is logged with the caller's file and line.
BOOLEAN VekIsAdapterHandleSignatureValid(VEK_ADAPTER_HANDLE handle, const char* file, int line) {
    if (handle == nullptr) return FALSE;
    if (handle->Signature == VekGetAdapterHandleSignature(handle)) return TRUE;
    VekMaskedDebugPrint(VEK_DEBUG_DIAGNOSTIC_FAILURES, "%s:%d ERROR - Adapter handle is not valid\n",
                        file != nullptr ? file : "", line);
    return FALSE;
}

// Keeps the low 32 bits of the address and sets the guard's bits in them: an address ending in
// 0x12345678 gives 0x5B77F7FB. The guard makes the result non-zero for any real handle, which
// leaves 0 for null. Address bits under the guard are lost, so two handles may share a signature
// and it cannot serve as an identifier.
uint64_t VekGetAdapterHandleSignature(VEK_ADAPTER_HANDLE handle) {
    if (handle == nullptr) return 0;
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handle)) | kHandleSignatureGuard;
}

// The handle is the structure's address, so this checks nothing; callers validate the handle
// first.
VEK_ADAPTER_STRUCTURE* VekGetAdapterStructure(VEK_ADAPTER_HANDLE handle) { return handle; }

VEK_MAC_TYPE VekGetMacType(VEK_ADAPTER_HANDLE handle) { return VEK_HANDLE_VALID(handle) ? handle->MacType : 0; }

// ---- The registry ------------------------------------------------------------

BOOLEAN VekIsDeviceSupportedByModule(const VEK_DEVICE_LOCATION* location, uint32_t module) {
    return ModuleClaims(module, location);
}

// The lowest-numbered module that claims the device wins, so the row order settles overlapping
// claims. The output is optional and stays unchanged when no module claims the device.
BOOLEAN VekFindModuleForDevice(const VEK_DEVICE_LOCATION* location, uint32_t* module) {
    if (location == nullptr) return FALSE;
    for (uint32_t index = 0; index < VEK_MODULE_COUNT; ++index) {
        if (ModuleClaims(index, location)) {
            if (module != nullptr) *module = index;
            return TRUE;
        }
    }
    return FALSE;
}

BOOLEAN VekIsDeviceSupported(const VEK_DEVICE_LOCATION* location) {
    return location != nullptr ? VekFindModuleForDevice(location, nullptr) : FALSE;
}

int32_t VekGetDeviceModuleIndex(const VEK_DEVICE_LOCATION* location) {
    uint32_t module = 0;
    return VekFindModuleForDevice(location, &module) ? static_cast<int32_t>(module) : -1;
}

// Modules judge locations, so the header is first matched to a scanned device. No match and no
// memory both come back as FALSE, the same answer as for an unsupported device.
BOOLEAN VekIsPciDeviceSupported(const PCI_DEVICE* header) {
    if (header == nullptr) return FALSE;
    auto* location = static_cast<VEK_DEVICE_LOCATION*>(VEK_ALLOCATE(sizeof(VEK_DEVICE_LOCATION)));
    if (location == nullptr) return FALSE;
    BOOLEAN supported = FALSE;
    if (VekGetDeviceLocationFromPciDevice(header, location) == VEK_SUCCESS) supported = VekIsDeviceSupported(location);
    VEK_FREE(location);
    return supported;
}

// The first module to claim the device in the special order gives the final answer, even when it
// is no. That order differs from VekFindModuleForDevice: if modules 0 and 5 both claimed a device,
// 5 would answer here while 0 would open it.
BOOLEAN VekIsSpecialDevice(const VEK_DEVICE_LOCATION* location) {
    if (location == nullptr) return FALSE;
    for (uint32_t index : kSpecialDeviceOrder) {
        if (!ModuleClaims(index, location)) continue;
        const VEK_MODULE_INTERFACE* module = Module(index);
        return module->IsSpecialDevice != nullptr && module->IsSpecialDevice(location) ? TRUE : FALSE;
    }
    return FALSE;
}

// Asks the module itself instead of reading the expected table, so the two can be compared. An
// unknown module gives 0.
uint32_t VekGetModuleSignature(uint32_t module) {
    const VEK_MODULE_INTERFACE* entry = Module(module);
    return entry != nullptr && entry->GetModuleSignature != nullptr ? entry->GetModuleSignature() : 0;
}

// Keeps searching past a claiming module whose signature does not match, so one matching module is
// enough. Opening is stricter, as it tries just the first module that claims the device.
BOOLEAN VekIsDeviceModuleValid(const VEK_DEVICE_LOCATION* location) {
    for (uint32_t index = 0; index < VEK_MODULE_COUNT; ++index) {
        if (ModuleClaims(index, location) && VekGetModuleSignature(index) == Global_VekModuleSignatures[index]) {
            return TRUE;
        }
    }
    return FALSE;
}

// The answer is the module's API version, not a plain 0 or 1; zero stands for a module that is out
// of range or gives no version.
uint32_t VekIsModuleEnabled(uint32_t module) {
    const VEK_MODULE_INTERFACE* entry = Module(module);
    return entry != nullptr && entry->GetApiVersion != nullptr ? entry->GetApiVersion() : 0;
}

VEK_STATUS VekGetModuleBrandingStringFromIds(const VEK_DEVICE_IDS* ids, char* buffer, uint32_t* length,
                                             uint32_t module) {
    const VEK_MODULE_INTERFACE* entry = Module(module);
    if (entry == nullptr || entry->GetBrandingStringByIds == nullptr) return VEK_WRONG_MODULE_FOR_DEVICE;
    return entry->GetBrandingStringByIds(ids, buffer, length);
}

VEK_STATUS VekGetModuleBrandingString(const VEK_DEVICE_LOCATION* location, char* buffer, uint32_t* length,
                                      uint32_t module) {
    const VEK_MODULE_INTERFACE* entry = Module(module);
    if (entry == nullptr || entry->GetBrandingStringByLocation == nullptr) return VEK_WRONG_MODULE_FOR_DEVICE;
    return entry->GetBrandingStringByLocation(location, buffer, length);
}

// The null check on the IDs lives here, so VekFindModuleForDeviceIds can pass a null pointer
// through and simply find no module.
BOOLEAN VekIsDeviceIdSupportedByModule(const VEK_DEVICE_IDS* ids, uint32_t module) {
    const VEK_MODULE_INTERFACE* entry = Module(module);
    if (ids == nullptr || entry == nullptr || entry->IsDeviceSupportedByIds == nullptr) return FALSE;
    return entry->IsDeviceSupportedByIds(ids) ? TRUE : FALSE;
}

BOOLEAN VekFindModuleForDeviceIds(const VEK_DEVICE_IDS* ids, uint32_t* module) {
    for (uint32_t index = 0; index < VEK_MODULE_COUNT; ++index) {
        if (VekIsDeviceIdSupportedByModule(ids, index)) {
            if (module != nullptr) *module = index;
            return TRUE;
        }
    }
    return FALSE;
}

// Zero covers each way of failing: no claiming module, no callback, or a callback that reports an
// error. Callers cannot tell these apart.
VEK_MAC_TYPE VekGetMacTypeFromPci(const VEK_DEVICE_LOCATION* location) {
    uint32_t index = 0;
    if (!VekFindModuleForDevice(location, &index)) return 0;
    const VEK_MODULE_INTERFACE* module = Module(index);
    if (module->GetMacTypeByLocation == nullptr) return 0;
    VEK_MAC_TYPE mac_type = 0;
    if (module->GetMacTypeByLocation(location, &mac_type) != VEK_SUCCESS) return 0;
    return mac_type;
}

VEK_STATUS VekGetModuleDeviceInformation(const VEK_DEVICE_LOCATION* location, VEK_DEVICE* device) {
    uint32_t index = 0;
    if (!VekFindModuleForDevice(location, &index)) return VEK_WRONG_MODULE_FOR_DEVICE;
    const VEK_MODULE_INTERFACE* module = Module(index);
    // A family without this callback has nothing to add, which counts as success and leaves the
    // device record as it was.
    if (module->GetVirtualDeviceInformation == nullptr) return VEK_SUCCESS;
    return module->GetVirtualDeviceInformation(*location, device);
}

VEK_STATUS VekInitializeAdapterByModule(const VEK_DEVICE_LOCATION* location, VEK_DEVICE* device,
                                        VEK_ADAPTER_HANDLE* handle, uint32_t init_flags, uint32_t module) {
    const VEK_MODULE_INTERFACE* entry = Module(module);
    if (entry == nullptr) return VEK_WRONG_MODULE_FOR_DEVICE;
    // The null check above has already bounded the module number, which makes the index into the
    // signature table valid. A mismatch stops the open before any family code touches the device.
    if (VekGetModuleSignature(module) != Global_VekModuleSignatures[module]) return VEK_WRONG_MODULE_SIGNATURE;
    if (entry->InitializeAdapterByLocation == nullptr) return VEK_WRONG_MODULE_FOR_DEVICE;
    return entry->InitializeAdapterByLocation(location, device, handle, init_flags);
}

// Runs the modules' global hooks in index order and skips empty slots.
VEK_STATUS VekInitializeModules() {
    for (const VEK_MODULE_INTERFACE& module : Global_VekModuleInterfaces) {
        if (module.ModuleGlobalHook != nullptr) module.ModuleGlobalHook();
    }
    return VEK_SUCCESS;
}

// ---- Device IDs --------------------------------------------------------------

VEK_STATUS VekGetDeviceIdsFromDevice(const VEK_DEVICE* device, VEK_DEVICE_IDS* ids) {
    if (device == nullptr || ids == nullptr) return VEK_INVALID_PARAMETER;
    ids->VendorId = device->VendorId;
    ids->DeviceId = device->DeviceId;
    ids->SubsystemVendorId = device->SubsystemVendorId;
    ids->SubsystemId = device->SubsystemId;
    ids->RevisionId = device->RevisionId;
    return VEK_SUCCESS;
}

// Header dwords: 0 vendor (low) and device (high), 2 revision (low byte),
// 11 subsystem vendor (low) and subsystem (high).
VEK_STATUS VekApplyDeviceIdsOverride(PCI_DEVICE* header, const VEK_DEVICE_IDS* override_ids) {
    if (header == nullptr || override_ids == nullptr) return VEK_INVALID_PARAMETER;
    // Replaces one 16-bit half of a dword and keeps the other; 0xFFFF means leave it alone.
    // Overriding device ID 0x10FB with 0x1563 turns 0x10FB8086 into 0x15638086, with the vendor
    // half unchanged.
    auto replace_half = [](uint32_t& dword, bool high, uint16_t value) {
        if (value == 0xFFFFu) return;
        dword = high ? (dword & 0x0000FFFFu) | (static_cast<uint32_t>(value) << 16) : (dword & 0xFFFF0000u) | value;
    };
    replace_half(header->Dword[0], false, override_ids->VendorId);
    replace_half(header->Dword[0], true, override_ids->DeviceId);
    // The revision is a single byte, so its leave-alone value is 0xFF. The upper 24 bits of this
    // dword hold the class code and are preserved.
    if (override_ids->RevisionId != 0xFFu)
        header->Dword[2] = (header->Dword[2] & 0xFFFFFF00u) | override_ids->RevisionId;
    replace_half(header->Dword[11], false, override_ids->SubsystemVendorId);
    replace_half(header->Dword[11], true, override_ids->SubsystemId);
    return VEK_SUCCESS;
}

// ---- Lifecycle ---------------------------------------------------------------

VEK_STATUS VekInitializeAdapter(VEK_DEVICE_LOCATION location, const void* device_record, VEK_ADAPTER_HANDLE* handle,
                                uint32_t init_flags) {
    VekMaskedDebugPrint(kInitEntryTrace, "Entering VekInitializeAdapter");
    const VEK_STATUS status = OpenAdapter(location, device_record, handle, init_flags);
    VekMaskedDebugPrint(kInitTrace, "VekInitializeAdapter returning %x", status);
    return status;
}

// The family's release is asked for but cannot stop the release: the OS side,
// the mutex and the memory go whatever it answers.
VEK_STATUS VekReleaseAdapter(VEK_ADAPTER_HANDLE handle) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    VEK_ADAPTER_STRUCTURE* adapter = VekGetAdapterStructure(handle);
    // Runs first, while the OS side and the mutex that the family may still need exist. The steps
    // after it follow the same order as UndoOpen, and the handle must not be used once they are
    // done.
    if (adapter->Functions.ReleaseAdapter != nullptr) adapter->Functions.ReleaseAdapter(handle);
    VekMaskedDebugPrint(kReleaseTrace, "Starting _VekReleaseAdapterOs");
    _VekReleaseAdapterOs(adapter);
    VekDestroyMutex(&adapter->AdapterMutex);
    DiscardAdapterStructure(adapter);
    return VEK_SUCCESS;
}

VEK_STATUS VekUnmarkAdapterInUse(VEK_ADAPTER_HANDLE handle) {
    if (!VEK_HANDLE_VALID(handle)) {
        VekDebugPrint("Invalid Adapter Handle - Couldnt mark adapter\n");
        return VEK_INVALID_ADAPTER_HANDLE;
    }
    // Through the OS side, so that its kept mark clears too and the release
    // does not ask the module a second time.
    auto* context = static_cast<VEK_OS_DEVICE_CONTEXT*>(handle->OsDeviceContext);
    // The last argument asks for the mark to be cleared. A refusal is reported with the same
    // status as an adapter that is in use.
    return _VekOsSpecMarkAdapterInUse(context, handle->Location, FALSE) ? VEK_SUCCESS : VEK_ADAPTER_ALREADY_IN_USE;
}

// ---- Resets, LED and link modes ------------------------------------------------

VEK_STATUS VekResetAdapter(VEK_ADAPTER_HANDLE handle) { return ResetWithDelay(handle, "VekResetAdapter", false, 0); }

// A family with no ResetAdapterEx slot gives VEK_NOT_IMPLEMENTED; there is no fall-back to the
// plain reset, which could not honour the reset type.
VEK_STATUS VekResetAdapterEx(VEK_ADAPTER_HANDLE handle, uint32_t reset_type) {
    return ResetWithDelay(handle, "VekResetAdapterEx", true, reset_type);
}

// Differs from the adapter resets in two ways: the delay follows only a successful reset, and the
// reset event callback is not called.
VEK_STATUS VekResetPhy(VEK_ADAPTER_HANDLE handle) {
    VekMaskedDebugPrint(kResetTrace, "Entering VekResetPhy");
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (handle->Functions.ResetPhy == nullptr) return VEK_NOT_IMPLEMENTED;
    const VEK_STATUS status = handle->Functions.ResetPhy(handle);
    if (status != VEK_SUCCESS) return status;
    VekDelayMilliseconds(handle->ResetDelay);
    VekMaskedDebugPrint(kResetTrace, "VekResetPhy completed");
    return status;
}

// The delay applies whatever the slot answered, even when the family has no slot. No reset event
// callback is made, and both settings pointers go to the family as given.
VEK_STATUS VekResetLink(VEK_ADAPTER_HANDLE handle, VEK_LINK_SETTINGS* requested, VEK_LINK_SETTINGS* result) {
    VekMaskedDebugPrint(kLinkResetTrace, "Entering VekResetLink");
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    VEK_STATUS status = VEK_NOT_IMPLEMENTED;
    if (handle->Functions.ResetLink != nullptr) status = handle->Functions.ResetLink(handle, requested, result);
    if (handle->ResetDelay != 0) {
        VekMaskedDebugPrint(kLinkResetDelayTrace, "Delaying %d milliseconds requested by VekSetResetDelay",
                            static_cast<int>(handle->ResetDelay));
        VekDelayMilliseconds(handle->ResetDelay);
    }
    return status;
}

// A family's own blink wins; otherwise the core toggles the LED itself, first
// off, then on, every period, for the given seconds. The LED ends up off.
VEK_STATUS VekBlinkAdapterLed(VEK_ADAPTER_HANDLE handle, uint32_t seconds, uint32_t period_ms) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_PARAMETER;
    if (handle->Functions.BlinkAdapterLed != nullptr) {
        const VEK_STATUS status = handle->Functions.BlinkAdapterLed(handle, seconds, period_ms);
        // A family slot may decline by answering VEK_NOT_IMPLEMENTED, which hands the blinking to
        // the core. Any other answer, errors included, is final.
        if (status != VEK_NOT_IMPLEMENTED) return status;
    }
    VEK_STATUS result = VEK_NOT_IMPLEMENTED;
    if (seconds != 0 && period_ms != 0) {
        // The product is a 32-bit value, so seconds must not exceed 4294967 for the total to fit.
        const uint32_t total_ms = seconds * 1000u;
        uint32_t toggles = 0;
        // For 2 seconds and a 500 ms period the loop runs at 0, 500, 1000 and 1500 ms, giving off,
        // on, off, on. The last period runs in full, so 1 second with a 3000 ms period takes 3
        // seconds. The call blocks throughout.
        for (uint32_t elapsed = 0; elapsed < total_ms; elapsed += period_ms, ++toggles) {
            VekToggleAdapterLed(handle, static_cast<BOOLEAN>(toggles & 1u));
            VekDelayMilliseconds(period_ms);
            if (elapsed > UINT32_MAX - period_ms) break;  // the next step would wrap around
        }
        result = VEK_SUCCESS;
    }
    // Also reached when seconds or the period is zero: the LED is then just switched off and the
    // result stays VEK_NOT_IMPLEMENTED.
    VekToggleAdapterLed(handle, FALSE);
    return result;
}

// Searches the whole table for the code before using the first free entry, so registering a code
// again keeps its first name. The code is returned even when the table is full and the name could
// not be stored, which lets callers return the result directly.
uint32_t VekRegisterLinkMode(uint32_t code, const char* name) {
    VEK_LINK_MODE_ENTRY* free_entry = nullptr;
    for (VEK_LINK_MODE_ENTRY& entry : Global_LinkModeStruct) {
        if (entry.InUse) {
            if (entry.Code == code) return code;
        } else if (free_entry == nullptr) {
            free_entry = &entry;
        }
    }
    if (free_entry != nullptr) {
        free_entry->InUse = TRUE;
        free_entry->Code = code;
        const char* text = name != nullptr ? name : "";
        VekStringCopySafe(free_entry->Name, sizeof(free_entry->Name), text, std::strlen(text));
    }
    return code;
}

// A code has a name only once it has been registered; before that the answer is null. The returned
// text lies in the global table, so the caller must not free it.
const char* VekGetLinkModeName(uint32_t code) {
    for (const VEK_LINK_MODE_ENTRY& entry : Global_LinkModeStruct) {
        if (!entry.InUse) break;
        if (entry.Code == code) return entry.Name;
    }
    return nullptr;
}

// The family's own answer when it has one; otherwise the media type names the
// link mode.
uint32_t VekGetLinkMode(VEK_ADAPTER_HANDLE handle) {
    // Registered before the handle check, so the name can be looked up even after a call with an
    // invalid handle.
    VekRegisterLinkMode(VEK_LINK_MODE_UNKNOWN, "Unknown");
    if (!VEK_HANDLE_VALID(handle)) return VEK_LINK_MODE_UNKNOWN;
    uint32_t mode = VEK_LINK_MODE_UNKNOWN;
    if (handle->Functions.GetLinkMode != nullptr) mode = handle->Functions.GetLinkMode(handle);
    // A mode supplied by the family is returned without being registered here, so its name depends
    // on a registration made elsewhere.
    if (mode != VEK_LINK_MODE_UNKNOWN) return mode;
    // Each recognised media type registers its name on the way out, so VekGetLinkModeName can
    // answer for the returned code if the table had room. Other types, 2 among them, give the
    // unknown mode.
    switch (VekGetMediaType(handle)) {
        case 0:
            return VekRegisterLinkMode(VEK_LINK_MODE_COPPER, "Copper");
        case 1:
            return VekRegisterLinkMode(VEK_LINK_MODE_FIBER, "Fiber");
        case 3:
            return VekRegisterLinkMode(VEK_LINK_MODE_SERDES, "SerDes");
        default:
            return VEK_LINK_MODE_UNKNOWN;
    }
}

}  // extern "C"
