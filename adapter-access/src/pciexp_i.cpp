// PCI Express devices and the bridges above them: a store of whole 4 KB
// configuration images, the searches for a device's bridge and hot-plug
// slot, slot power, indicator and presence, Max_Payload_Size alignment, and
// configuration space through the MMCONFIG window.
#include <cstring>

#include "pci_scan_i.h"
#include "vek_os.h"
#include "vek_pci.h"
#include "vek_pciexp.h"

// A row counts as taken once the first dword of its image is nonzero; there is no separate flag,
// so the zero initialization makes every row free.
VEK_CONFIG_STORE_ENTRY Global_PciExpConfigStore[VEK_PCIEXP_CONFIG_STORE_ROWS] = {};
// Used as a stack: a saving walk in _VekFindHotplugSlotBridge pushes the device first and then the
// bridges above it, and VekPowerOnSlot pops them when it restores.
VEK_DEVICE_LOCATION Global_SavedDeviceLocations[VEK_PCIEXP_SAVED_LOCATIONS] = {};
// Number of entries in use, which is also the index of the next free one. It must stay in step
// with the list, since the restore loop counts down from it.
uint32_t Global_SavedDeviceLocationMaxIndex = 0;

namespace {

constexpr uint32_t kConfigDwords = VEK_PCIEXP_CONFIG_SIZE / 4;
// The first 256 bytes, which hold the standard header and the classic capability list. That is
// enough for the searches and spares them the whole image.
constexpr uint32_t kHeaderDwords = 64;
constexpr uint32_t kHeaderBytes = kHeaderDwords * 4;
constexpr uint32_t kFunctionsPerDevice = 8;
// What a configuration read gives where no function answers: all bits set.
constexpr uint32_t kAbsent = 0xFFFFFFFFu;
constexpr uint8_t kPciExpressCapability = 0x10;
constexpr uint8_t kBridgeClass = 0x06;
constexpr unsigned kClassOffset = 0x0B;
constexpr unsigned kHeaderTypeOffset = 0x0E;
// Exists only in a type-1 (bridge) header. It holds the number of the bus directly below the
// bridge.
constexpr unsigned kSecondaryBusOffset = 0x19;
constexpr uint8_t kMultiFunction = 0x80;

// The capability's register block: Slot Capabilities, Slot Control and Slot Status.
constexpr unsigned kSlotCapabilities = 0x14;
// Slot Control and Slot Status are 16 bits each and share one dword. These offsets count from the
// start of the capability, so they index a slot block directly.
constexpr unsigned kSlotControl = 0x18;
constexpr unsigned kSlotStatus = 0x1A;
constexpr uint32_t kPowerControllerPresent = 1u << 1;
constexpr uint32_t kPowerIndicatorPresent = 1u << 4;
constexpr uint32_t kHotPlugCapable = 1u << 6;
constexpr uint16_t kHotPlugInterruptEnable = 1u << 5;
// A two-bit field in which 2 means blink and 3 means off. Both bits have to be cleared before a
// new value is put in.
constexpr uint16_t kPowerIndicatorMask = 3u << 8;
constexpr uint16_t kPowerIndicatorBlink = 2u << 8;
constexpr uint16_t kPowerIndicatorOff = 3u << 8;
constexpr uint16_t kPowerControllerControl = 1u << 10;  // 1 = power off
constexpr uint16_t kPresenceDetectState = 1u << 6;

// Device Control, in the low half of the dword at capability + 8.
constexpr unsigned kDeviceControlOffset = 8;
// Max_Payload_Size takes bits 5 to 7 and holds an exponent: 0 is 128 bytes, 1 is 256, 2 is 512.
constexpr uint32_t kMaxPayloadShift = 5;
constexpr uint32_t kMaxPayloadMask = 7u << kMaxPayloadShift;

constexpr uint32_t kHotPlugInterruptWaitMs = 500;
constexpr uint32_t kPowerOffWaitMs = 200;
constexpr uint32_t kPowerOnWaitMs = 1000;
constexpr uint32_t kRestoreWaitMs = 1000;
constexpr uint32_t kBlinkMs = 10000;

// A walk up the bridges takes at most as many steps as the saved list holds,
// so a bus whose bridges point at each other cannot keep it going.
constexpr unsigned kMaximumWalkSteps = VEK_PCIEXP_SAVED_LOCATIONS;

#define TRACE(...) VekMaskedDebugPrint(VEK_DEBUG_BUS_SCAN, __VA_ARGS__)

// Builds the value from little-endian bytes, whatever the host's byte order or the alignment of
// the buffer. Bytes 34 12 78 56 give 0x56781234, so in the first dword the vendor id is the low
// half.
uint32_t Get32(const uint8_t* bytes, unsigned at) {
    return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
           uint32_t(bytes[at + 3]) << 24;
}
uint16_t Get16(const uint8_t* bytes, unsigned at) { return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8); }
// Changes just the two bytes at `at`, so neighbouring registers in a block stay as they were read.
void Put16(uint8_t* bytes, unsigned at, uint16_t value) {
    bytes[at] = static_cast<uint8_t>(value);
    bytes[at + 1] = static_cast<uint8_t>(value >> 8);
}

// The device number sits in the low five bits and the function in the top three: 0x43 is device 3,
// function 2. This is the reverse of the usual PCI packing, so values from elsewhere cannot be
// mixed in unconverted.
unsigned DeviceOf(const VEK_DEVICE_LOCATION& location) { return location.DeviceFunction & 0x1Fu; }
unsigned FunctionOf(const VEK_DEVICE_LOCATION& location) { return location.DeviceFunction >> 5; }

// Compares these two fields alone. Scanned records leave the rest of the location zero, so
// comparing whole structures could miss a match.
bool SameBusAndFunction(const VEK_DEVICE_LOCATION& a, const VEK_DEVICE_LOCATION& b) {
    return a.Bus == b.Bus && a.DeviceFunction == b.DeviceFunction;
}

// Works on its own copy of the location. `function` must be 0 to 7, because a larger number would
// lose bits in the cast: 0x43 with function 0 becomes 0x03.
VEK_DEVICE_LOCATION WithFunction(VEK_DEVICE_LOCATION location, unsigned function) {
    location.DeviceFunction = static_cast<uint8_t>(DeviceOf(location) | function << 5);
    return location;
}

bool RowInUse(const VEK_CONFIG_STORE_ENTRY& row) { return Get32(row.Image, 0) != 0; }

// Gives the row index, or -1 when the function was never stored. Free rows are skipped first,
// since their zeroed location would otherwise match bus 0, device 0, function 0.
int StoredRow(const VEK_DEVICE_LOCATION& location) {
    for (int i = 0; i < VEK_PCIEXP_CONFIG_STORE_ROWS; ++i) {
        const VEK_CONFIG_STORE_ENTRY& row = Global_PciExpConfigStore[i];
        if (RowInUse(row) && SameBusAndFunction(row.Location, location)) return i;
    }
    return -1;
}

// Stores one function in its row; false when the store has no row for it.
bool StoreFunction(const VEK_DEVICE_LOCATION& location, VEK_STATUS* status) {
    // A true return says only that a row was found; how the read went is in *status. With a false
    // return *status is left as it was.
    BOOLEAN is_new = FALSE;
    // A function stored before gets its old row back, so saving it again replaces the earlier
    // image instead of taking a second row.
    int index = VekFindStorageForConfigSpace(location, &is_new);
    if (index < 0) return false;
    VEK_CONFIG_STORE_ENTRY& row = Global_PciExpConfigStore[index];
    *status = VekReadExtendedPciConfigSpace(location, row.Image, kConfigDwords);
    row.Location = location;
    return true;
}

// Sends the whole image, from offset 0 upwards, to the location kept with it. The trace prints the
// id bytes in memory order, low byte first.
VEK_STATUS WriteBack(const VEK_CONFIG_STORE_ENTRY& row) {
    TRACE("about to write vendor id %x%x, device id %x%x\n", row.Image[0], row.Image[1], row.Image[2], row.Image[3]);
    return VekWriteExtendedPciConfigBlock(row.Location, 0, VEK_PCIEXP_CONFIG_SIZE, row.Image);
}

// A bridge that no longer answers (it sits below a slot that is powered off)
// is known from its stored image: a type-1 header whose secondary bus is the
// location's bus.
bool StoredParentBridge(const VEK_DEVICE_LOCATION& location, VEK_DEVICE_LOCATION* bridge) {
    for (const VEK_CONFIG_STORE_ENTRY& row : Global_PciExpConfigStore) {
        // An all-ones image comes from a function that did not answer when it was stored, and its
        // bytes would say nothing about a bridge. The location itself is passed over so that it
        // cannot become its own parent.
        if (!RowInUse(row) || Get32(row.Image, 0) == kAbsent || SameBusAndFunction(row.Location, location)) continue;
        // The mask drops the multi-function bit from the header type, so 0x81 counts as type 1
        // just as 0x01 does.
        if (row.Image[kClassOffset] == kBridgeClass && (row.Image[kHeaderTypeOffset] & 0x0F) == 1 &&
            row.Image[kSecondaryBusOffset] == location.Bus) {
            *bridge = row.Location;
            return true;
        }
    }
    return false;
}

// The copy starts at the capability itself, so the slot register offsets defined above can be used
// on it without adding the capability's offset.
VEK_STATUS ReadSlotBlock(const VEK_DEVICE_LOCATION& bridge, uint8_t capability, uint8_t* block) {
    return VekReadExtendedPciConfigBlock(bridge, capability, VEK_PCIEXP_SLOT_BLOCK_SIZE, block);
}

// Writes the complete block and not Slot Control alone, so `block` must first have been read from
// this same bridge and capability.
VEK_STATUS WriteSlotBlock(const VEK_DEVICE_LOCATION& bridge, uint8_t capability, const uint8_t* block) {
    return VekWriteExtendedPciConfigBlock(bridge, capability, VEK_PCIEXP_SLOT_BLOCK_SIZE, block);
}

// A hot-plug slot: its bridge and the bridge's capability block.
struct Slot {
    // The three fields belong together and are filled by a successful Find. Until then the other
    // methods have no slot to work on.
    VEK_DEVICE_LOCATION bridge = {};
    uint8_t block[VEK_PCIEXP_SLOT_BLOCK_SIZE] = {};
    uint8_t capability = 0;

    VEK_STATUS Find(const VEK_DEVICE_LOCATION& location, BOOLEAN save) {
        return _VekFindHotplugSlotBridge(location, &bridge, block, &capability, save);
    }
    // Replaces the copy with the current registers, and with it any SetControl change that was not
    // written yet.
    VEK_STATUS Read() { return ReadSlotBlock(bridge, capability, block); }
    uint16_t Control() const { return Get16(block, kSlotControl); }
    // Changes the copy only; the slot sees the new value when the block is next written.
    void SetControl(uint16_t value) { Put16(block, kSlotControl, value); }
    bool PowerBit() const { return (Control() & kPowerControllerControl) != 0; }
    // Sets (power off) or clears Power Controller Control and writes the block.
    VEK_STATUS WritePowerBit(bool off) {
        // All other control bits go out as they stand in the copy, including changes made earlier
        // through SetControl.
        SetControl(static_cast<uint16_t>(off ? Control() | kPowerControllerControl : Control() & ~kPowerControllerControl));
        return WriteSlotBlock(bridge, capability, block);
    }
};

// The function's MMCONFIG window, mapped; NULL with 0 when the window
// address is 0 (nothing is touched then).
VEK_STATUS MapWindow(VEK_DEVICE_LOCATION location, void** mapped, uint32_t* physical) {
    *mapped = nullptr;
    // Success with a null mapping is a possible result, so each caller has to test both the status
    // and the pointer before using the window.
    VEK_STATUS status = VekGetPciExpressConfigAddress(location, physical);
    if (status != VEK_SUCCESS || *physical == 0) return status;
    uint32_t size = VEK_PCIEXP_CONFIG_SIZE;
    return VekMmapAddress(mapped, *physical, &size);
}

uint8_t* At(void* mapped, uint32_t offset) { return static_cast<uint8_t*>(mapped) + offset; }

}  // namespace

extern "C" {

// ---------------------------------------------------------------- configuration store

int32_t VekFindStorageForConfigSpace(VEK_DEVICE_LOCATION location, BOOLEAN* is_new) {
    // Looking for an existing row before a free one keeps each function to a single row, which
    // StoredRow relies on when it returns the first match.
    int32_t index = StoredRow(location);
    if (index >= 0) {
        TRACE("found a match in PciExpConfigStore\n");
        if (is_new != nullptr) *is_new = FALSE;
    } else {
        TRACE("Now we will try to find an empty spot in PciExpConfigStore\n");
        for (int32_t i = 0; i < VEK_PCIEXP_CONFIG_STORE_ROWS; ++i) {
            // Takes the first free row but does not mark it. The row becomes taken when a nonzero
            // image is read into it, so the caller should fill it before asking for another.
            if (!RowInUse(Global_PciExpConfigStore[i])) {
                index = i;
                if (is_new != nullptr) *is_new = TRUE;
                break;
            }
        }
    }
    // A result of -1 means that every row belongs to some other function; *is_new is not written
    // in that case.
    TRACE("Index at the end of VekfindStorageForConfigSpace %d\n", index);
    return index;
}

VEK_STATUS _VekStoreConfigSpace(VEK_DEVICE_LOCATION location) {
    VEK_STATUS status = VEK_NOT_ENOUGH_SPACE;
    bool stored = false;
    if (VekIsMultiFunctionDevice(location)) {
        TRACE("Multiport adapter\n");
        // Function numbers may have gaps, for instance 0 and 2 without 1, so all eight are probed
        // and a silent one does not end the loop. Each function found needs its own row.
        for (unsigned function = 0; function < kFunctionsPerDevice; ++function) {
            VEK_DEVICE_LOCATION other = WithFunction(location, function);
            uint32_t id = kAbsent;
            if (VekReadExtendedPciConfig32(other, 0, &id) != VEK_SUCCESS || id == kAbsent) continue;
            TRACE("Function %d is implemented\n", static_cast<int>(function));
            if (StoreFunction(other, &status)) stored = true;
        }
    } else {
        stored = StoreFunction(location, &status);
    }
    // VEK_NOT_ENOUGH_SPACE stands for a full store and also for a multi-function device on which
    // no function answered.
    return stored ? status : VEK_NOT_ENOUGH_SPACE;
}

VEK_STATUS _VekRestoreConfigSpace(VEK_DEVICE_LOCATION location) {
    // Needs an earlier _VekStoreConfigSpace for this very function; without a row nothing is
    // written to the device.
    int index = StoredRow(location);
    if (index < 0) {
        TRACE("The Config space is missing in the store, cannot be restored\n");
        return VEK_INVALID_ADAPTER_HANDLE;
    }
    const VEK_CONFIG_STORE_ENTRY& row = Global_PciExpConfigStore[index];
    VEK_STATUS status = WriteBack(row);
    // Function 0's stored header says whether the device has further
    // functions: the device itself may still read as reset.
    int first = StoredRow(WithFunction(location, 0));
    // When function 0 was not stored, the requested function's own header decides instead.
    const VEK_CONFIG_STORE_ENTRY& header = first >= 0 ? Global_PciExpConfigStore[first] : row;
    if ((header.Image[kHeaderTypeOffset] & kMultiFunction) != 0) {
        TRACE("Multiport device, need to write back config for all other functions !!\n");
        for (unsigned function = 0; function < kFunctionsPerDevice; ++function) {
            if (function == FunctionOf(location)) {
                TRACE("skipping the original function this time");
                continue;
            }
            // A function without a row was not there, or found no room, when the device was
            // stored, so it is passed over without an error.
            int other = StoredRow(WithFunction(location, function));
            if (other >= 0) status = WriteBack(Global_PciExpConfigStore[other]);
        }
    }
    return status;
}

// ---------------------------------------------------------------- bridges

VEK_STATUS VekFindPciExpressParentBridge(const VEK_DEVICE_LOCATION* location, VEK_DEVICE_LOCATION* bridge) {
    if (location == nullptr || bridge == nullptr) return VEK_INVALID_PARAMETER;
    auto is_parent = [location](const VEK_DEVICE_LOCATION& scanned) {
        // Comes first because it needs no configuration read and keeps a bridge from being taken
        // as its own parent.
        if (SameBusAndFunction(scanned, *location)) return false;
        uint8_t config[kHeaderBytes];
        // An unreadable location answers false, which moves the search on to the next one instead
        // of ending it.
        if (VekReadPciConfigSpace(scanned, config, kHeaderDwords) != VEK_SUCCESS) return false;
        if (config[kClassOffset] != kBridgeClass ||
            VekFindPciCapability(config, kPciExpressCapability, nullptr) == nullptr) {
            return false;
        }
        TRACE("%d.%d.%d has PCI Express Capability\n", scanned.Bus, static_cast<int>(DeviceOf(scanned)),
              static_cast<int>(FunctionOf(scanned)));
        // Only the bridge directly above matches. A bridge with secondary bus 3 and subordinate
        // bus 5 is the parent of devices on bus 3; those on bus 5 have a nearer one.
        return config[kSecondaryBusOffset] == location->Bus;
    };
    // An empty or failed scan is turned into VEK_INVALID_PCI_SLOT below, the one status on which
    // _VekFindHotplugSlotBridge goes on to the stored images. An allocation failure passes through
    // unchanged.
    VEK_STATUS status = _VekFindScannedLocation(VEK_RESOURCE_ALLOCATION_FAILED, VEK_INVALID_PCI_SLOT, bridge, is_parent);
    // A bus without devices has no bridge either.
    return status == VEK_NOT_A_VALID_PCI_SLOT ? VEK_INVALID_PCI_SLOT : status;
}

VEK_STATUS VekFindVirtualBridgeAssociatedWithTheSlot(VEK_DEVICE_LOCATION location, VEK_DEVICE_LOCATION* bridge) {
    // Looser than VekFindPciExpressParentBridge: a type-1 header with the right secondary bus is
    // enough, with no look at the class code or the PCI Express capability. *bridge is written
    // only on a match.
    if (bridge == nullptr) return VEK_INVALID_PARAMETER;
    VEK_DEVICE_LOCATION found = {};
    auto leads_to_slot = [&location](const VEK_DEVICE_LOCATION& scanned) {
        if (SameBusAndFunction(scanned, location)) return false;
        uint32_t ids = 0, header = 0, buses = 0;
        // The second argument is a dword number: 3 covers bytes 0x0C to 0x0F with the header type,
        // and 6 covers 0x18 to 0x1B with the bus numbers.
        if (VekReadExtendedPciConfig32(scanned, 0, &ids) != VEK_SUCCESS ||
            VekReadExtendedPciConfig32(scanned, 3, &header) != VEK_SUCCESS ||
            VekReadExtendedPciConfig32(scanned, 6, &buses) != VEK_SUCCESS) {
            TRACE("Error: PciEx header reading failed!\n");
            return false;
        }
        // All ones in either id means that nothing answers there, and the other two dwords would
        // then be all ones too.
        if ((ids & 0xFFFF) == 0xFFFF || ids >> 16 == 0xFFFF) return false;
        return (header >> 16 & 0x0F) == 1 && (buses >> 8 & 0xFF) == location.Bus;
    };
    VEK_STATUS status =
        _VekFindScannedLocation(VEK_RESOURCE_ALLOCATION_FAILED, VEK_INVALID_PCI_SLOT, &found, leads_to_slot);
    if (status == VEK_SUCCESS) {
        TRACE("The Virtual Bridge  Bus %x, Dev %x and Function %x\n", found.Bus, DeviceOf(found), FunctionOf(found));
        *bridge = VEK_DEVICE_LOCATION{};
        // Only the address is copied into the zeroed result, so the caller gets no other scan data
        // in the remaining fields.
        bridge->Bus = found.Bus;
        bridge->DeviceFunction = found.DeviceFunction;
        return VEK_SUCCESS;
    }
    if (status == VEK_RESOURCE_ALLOCATION_FAILED) TRACE("Unable to allocate memory for scanning the bus\n");
    else if (status == VEK_NOT_A_VALID_PCI_SLOT) TRACE("Unable to scan the bus\n");
    // Every failure of the search leaves with the same status; the traces alone tell a lack of
    // memory, a failed scan and a missing bridge apart.
    TRACE("Bridge was not found\n");
    return VEK_NOT_A_VALID_PCI_SLOT;
}

VEK_STATUS VekGetPciExpCapRegSetOfVBridge(VEK_DEVICE_LOCATION location, BOOLEAN skip_check,
                                          uint8_t block[VEK_PCIEXP_SLOT_BLOCK_SIZE], VEK_DEVICE_LOCATION* bridge,
                                          uint8_t* capability_offset) {
    if (block == nullptr) return VEK_INVALID_PARAMETER;
    VEK_STATUS status = VEK_SUCCESS;
    // The check reads the device itself, so a caller asking about a slot that may be empty has to
    // skip it. The bridge is found by bus number and does not need the device.
    if (!skip_check) {
        // Only the presence of the capability matters here, so its offset is not asked for.
        status = VekFindPciCapabilityOffset(&location, kPciExpressCapability, nullptr);
        if (status != VEK_SUCCESS) {
            TRACE("Adapter at %d.%d.%d not PCI Express Capable\n", location.Bus, static_cast<int>(DeviceOf(location)),
                  static_cast<int>(FunctionOf(location)));
            return status;
        }
    }
    VEK_DEVICE_LOCATION found = {};
    status = VekFindVirtualBridgeAssociatedWithTheSlot(location, &found);
    if (status != VEK_SUCCESS) {
        TRACE("Could not find Virtual Bridge associated with slot\n");
        return status;
    }
    uint8_t capability = 0;
    status = VekFindPciCapabilityOffset(&found, kPciExpressCapability, &capability);
    if (status == VEK_SUCCESS) status = ReadSlotBlock(found, capability, block);
    if (status != VEK_SUCCESS) return status;
    // Both outputs are optional and are written only after the block has been read, so they are
    // never set on a failure.
    if (bridge != nullptr) *bridge = found;
    if (capability_offset != nullptr) *capability_offset = capability;
    return VEK_SUCCESS;
}

// ---------------------------------------------------------------- hot-plug slots

VEK_STATUS _VekFindHotplugSlotBridge(VEK_DEVICE_LOCATION location, VEK_DEVICE_LOCATION* bridge,
                                     uint8_t block[VEK_PCIEXP_SLOT_BLOCK_SIZE], uint8_t* capability_offset,
                                     BOOLEAN save) {
    if (bridge == nullptr || block == nullptr || capability_offset == nullptr) return VEK_INVALID_PARAMETER;
    // Moves up one bridge per step. Each step saves `current` if asked, finds its parent and tests
    // the parent for a hot-plug slot.
    VEK_DEVICE_LOCATION current = location;
    // A walk that runs out of steps, or of room in the saved list, has found no slot.
    VEK_STATUS status = VEK_NOT_ENOUGH_SPACE;
    for (unsigned step = 0; step < kMaximumWalkSteps; ++step) {
        if (save) {
            // Checked before storing, so that no image is taken for a location the list could not
            // hold and the index never passes the end.
            if (Global_SavedDeviceLocationMaxIndex >= VEK_PCIEXP_SAVED_LOCATIONS) {
                status = VEK_NOT_ENOUGH_SPACE;
                break;
            }
            status = _VekStoreConfigSpace(current);
            if (status != VEK_SUCCESS) break;
            // Pushed only after its image was stored. The hot-plug bridge that ends the walk never
            // becomes `current` and is not saved: it sits above the slot and does not lose power
            // with it.
            Global_SavedDeviceLocations[Global_SavedDeviceLocationMaxIndex++] = current;
        }
        VEK_DEVICE_LOCATION parent = {};
        status = VekFindPciExpressParentBridge(&current, &parent);
        // Only "no such bridge" leads to the stored images. Other errors, such as an allocation
        // failure, say nothing about the bridge and end the walk.
        if (status == VEK_INVALID_PCI_SLOT && StoredParentBridge(current, &parent)) status = VEK_SUCCESS;
        if (status != VEK_SUCCESS) break;
        uint8_t capability = 0;
        // A parent without the capability is no error; the walk simply goes on above it.
        if (VekFindPciCapabilityOffset(&parent, kPciExpressCapability, &capability) == VEK_SUCCESS) {
            status = ReadSlotBlock(parent, capability, block);
            if (status != VEK_SUCCESS) break;
            if ((Get32(block, kSlotCapabilities) & kHotPlugCapable) != 0) {
                *bridge = parent;
                *capability_offset = capability;
                return VEK_SUCCESS;
            }
        }
        current = parent;
        // Set again for the next round, because the calls above left success in it and the loop
        // may end here at its step limit.
        status = VEK_NOT_ENOUGH_SPACE;
    }
    // Any failed walk empties the list, entries of earlier walks included and even when `save` is
    // false. Only a successful walk leaves it for VekPowerOnSlot to restore.
    Global_SavedDeviceLocationMaxIndex = 0;
    return status;
}

VEK_STATUS VekInitHotPlug(VEK_DEVICE_LOCATION location) {
    TRACE(" FUNC: VekInitHotPlug \n");
    uint8_t capability = 0;
    // `location` is the bridge that owns the slot, not the card in it, since the slot registers
    // are read from its own capability.
    VEK_STATUS status = VekFindPciCapabilityOffset(&location, kPciExpressCapability, &capability);
    if (status != VEK_SUCCESS) return status;
    uint8_t block[VEK_PCIEXP_SLOT_BLOCK_SIZE] = {};
    status = ReadSlotBlock(location, capability, block);
    if (status != VEK_SUCCESS) return status;
    // Despite the function's name, this turns the hot-plug interrupt off. The other control bits
    // are written back as read.
    Put16(block, kSlotControl, static_cast<uint16_t>(Get16(block, kSlotControl) & ~kHotPlugInterruptEnable));
    status = WriteSlotBlock(location, capability, block);
    if (status != VEK_SUCCESS) return status;
    VekDelayMilliseconds(kHotPlugInterruptWaitMs);
    return VEK_SUCCESS;
}

VEK_STATUS VekPowerOffSlot(VEK_DEVICE_LOCATION location, BOOLEAN save) {
    TRACE(" FUNC: VekPowerOffSlot \n");
    Slot slot;
    // With `save` set, the walk stores the images while the devices still have power; afterwards
    // their configuration is gone.
    VEK_STATUS status = slot.Find(location, save);
    if (status != VEK_SUCCESS) return status;
    TRACE("we need to turn off Hotplug interrupt, since the card is Hotplug capable\n");
    // Find filled the slot's block before this call, so that copy still carries the old enable
    // bit. The result is not looked at, since the same bit is cleared again in the block written
    // below.
    VekInitHotPlug(slot.bridge);
    // The block goes back below: it keeps the interrupt off as well.
    slot.SetControl(static_cast<uint16_t>(slot.Control() & ~kHotPlugInterruptEnable));
    TRACE("Found Virtual bridge\n");
    // Comes after the interrupt was turned off, so this return leaves the slot powered but with
    // its hot-plug interrupt disabled.
    if ((Get32(slot.block, kSlotCapabilities) & kPowerControllerPresent) == 0) {
        TRACE("The slot does not have Power controller present, cannot switch off power\n");
        return VEK_NOT_IMPLEMENTED;
    }
    TRACE("%s", slot.PowerBit() ? "power is already off\n" : "power is on!!!!!\n");
    status = slot.WritePowerBit(true);
    if (status != VEK_SUCCESS) return status;
    TRACE("Wrote 1 to turn off power\n");
    VekDelayMilliseconds(kPowerOffWaitMs);
    // The copy already has the bit set by WritePowerBit, so only a fresh read can show whether the
    // slot took it.
    status = slot.Read();
    if (status != VEK_SUCCESS) return status;
    if (slot.PowerBit()) return VEK_SUCCESS;
    TRACE("power is still on!!!!!\n");
    return VEK_NOT_IMPLEMENTED;
}

VEK_STATUS VekPowerOnSlot(VEK_DEVICE_LOCATION location, BOOLEAN restore) {
    TRACE(" FUNC: VekPowerOnSlot \n");
    Slot slot;
    // Passing FALSE leaves the list from the power-off as it is. Bridges below the slot may not
    // answer now, and for them the walk falls back on their stored images.
    VEK_STATUS status = slot.Find(location, FALSE);
    if (status == VEK_SUCCESS) status = slot.WritePowerBit(false);
    if (status != VEK_SUCCESS) return status;
    // Devices behind the slot need time after power returns before their configuration can be
    // written.
    VekDelayMilliseconds(kPowerOnWaitMs);
    TRACE("Wrote 0 to turn on power\n");
    status = slot.Read();
    if (status != VEK_SUCCESS) return status;
    if (slot.PowerBit()) {
        TRACE("power is still off!!!!!\n");
        return VEK_NOT_IMPLEMENTED;
    }
    TRACE("power is back and on\n");
    if (!restore) return VEK_SUCCESS;
    // Goes from the last entry to the first, that is from the top bridge down. With the adapter on
    // bus 5 as entry 0 and the bridge above it as entry 1, the bridge must get its bus numbers
    // back before any access can reach bus 5.
    while (Global_SavedDeviceLocationMaxIndex > 0) {
        status = _VekRestoreConfigSpace(Global_SavedDeviceLocations[Global_SavedDeviceLocationMaxIndex - 1]);
        TRACE("Status from restore config space %d\n", static_cast<int>(status));
        VekDelayMilliseconds(kRestoreWaitMs);
        // Counted down before the status is tested, so an entry that failed is dropped and a later
        // call goes on with the next one.
        --Global_SavedDeviceLocationMaxIndex;
        if (status != VEK_SUCCESS) return status;
    }
    return VEK_SUCCESS;
}

VEK_STATUS VekFlashSlotLeds(VEK_DEVICE_LOCATION location) {
    TRACE(" FUNC: VekFlashSlotLeds \n");
    uint8_t block[VEK_PCIEXP_SLOT_BLOCK_SIZE] = {};
    VEK_DEVICE_LOCATION bridge = {};
    uint8_t capability = 0;
    // The device's own capability is checked too, so this works only for a card that answers.
    VEK_STATUS status = VekGetPciExpCapRegSetOfVBridge(location, FALSE, block, &bridge, &capability);
    if (status != VEK_SUCCESS) return status;
    if ((Get32(block, kSlotCapabilities) & kPowerIndicatorPresent) == 0) return VEK_NOT_IMPLEMENTED;
    // Keeps the control value with an empty indicator field, as the base for both writes. From
    // 0x01C0 it is 0x00C0, which gives 0x02C0 for blinking and 0x03C0 for off.
    uint16_t control = static_cast<uint16_t>(Get16(block, kSlotControl) & ~kPowerIndicatorMask);
    Put16(block, kSlotControl, static_cast<uint16_t>(control | kPowerIndicatorBlink));
    status = WriteSlotBlock(bridge, capability, block);
    if (status != VEK_SUCCESS) return status;
    // The caller is held here for the full ten seconds, and the indicator is then left off
    // whatever it showed before.
    VekDelayMilliseconds(kBlinkMs);
    Put16(block, kSlotControl, static_cast<uint16_t>(control | kPowerIndicatorOff));
    return WriteSlotBlock(bridge, capability, block);
}

BOOLEAN VekIsHotplugCapable(VEK_DEVICE_LOCATION location, VEK_DEVICE_LOCATION* bridge) {
    TRACE(" FUNC: VekIsHotplugCapable \n");
    // Bus 0 is the root bus, so no bridge can have it as its secondary bus.
    if (location.Bus == 0) return FALSE;
    VEK_DEVICE_LOCATION current = location;
    for (unsigned step = 0; step < kMaximumWalkSteps; ++step) {
        VEK_DEVICE_LOCATION parent = {};
        if (VekFindPciExpressParentBridge(&current, &parent) != VEK_SUCCESS) return FALSE;
        // Written on each step, so after a FALSE result it may hold the last bridge reached. The
        // return value alone says whether the slot is hot-plug capable.
        if (bridge != nullptr) *bridge = parent;
        // The question is about the device's own slot, the bridge right
        // above it; the walk only carries the bridge out up the tree.
        uint8_t block[VEK_PCIEXP_SLOT_BLOCK_SIZE] = {};
        if (VekGetPciExpCapRegSetOfVBridge(location, FALSE, block, nullptr, nullptr) == VEK_SUCCESS &&
            (Get32(block, kSlotCapabilities) & kHotPlugCapable) != 0) {
            return TRUE;
        }
        // The parent sits on the root bus and has no bridge above it, so the walk is over.
        if (parent.Bus == 0) return FALSE;
        current = parent;
    }
    return FALSE;
}

BOOLEAN VekIsCardPresent(VEK_DEVICE_LOCATION location) {
    TRACE(" FUNC: VekIsCardPresent \n");
    uint8_t block[VEK_PCIEXP_SLOT_BLOCK_SIZE] = {};
    // The slot may be empty: the device itself need not answer.
    if (VekGetPciExpCapRegSetOfVBridge(location, TRUE, block, nullptr, nullptr) != VEK_SUCCESS) return FALSE;
    // The presence bit belongs to the bridge's Slot Status, which is why it can be read with no
    // card in the slot. A FALSE may also mean that no bridge or capability was found.
    return (Get16(block, kSlotStatus) & kPresenceDetectState) != 0 ? TRUE : FALSE;
}

VEK_STATUS VekAlignPciExpressMaxPayload(const VEK_DEVICE_LOCATION* location) {
    if (location == nullptr) return VEK_INVALID_PARAMETER;
    VEK_DEVICE_LOCATION bridge = {};
    // The two ends of one link must agree on the payload size, so the device is compared with the
    // bridge directly above it.
    VEK_STATUS status = VekFindPciExpressParentBridge(location, &bridge);
    if (status != VEK_SUCCESS) return status;
    uint8_t device_config[kHeaderBytes];
    uint8_t bridge_config[kHeaderBytes];
    status = VekReadExtendedPciConfigSpace(*location, device_config, kHeaderDwords);
    if (status != VEK_SUCCESS) {
        TRACE("PCIe Init Error: cannot get PCI device information\n");
        return status;
    }
    status = VekReadExtendedPciConfigSpace(bridge, bridge_config, kHeaderDwords);
    if (status != VEK_SUCCESS) {
        TRACE("PCIe Init Error: cannot get Bridge device information\n");
        return status;
    }
    // The Device Control dword must lie inside the copy.
    constexpr unsigned kLastCapability = kHeaderBytes - kDeviceControlOffset - 4;
    // The limit is 256 - 8 - 4 = 244: a capability at 244 has its Device Control dword in bytes
    // 252 to 255, the last four of the copy.
    uint8_t device_capability = 0, bridge_capability = 0;
    if (VekFindPciCapability(device_config, kPciExpressCapability, &device_capability) == nullptr ||
        device_capability > kLastCapability) {
        TRACE("PCIe Init Error: cannot get PCI capability structure\n");
        // Without a usable capability there is nothing to align, so this counts as success and
        // only the trace tells of it.
        return VEK_SUCCESS;
    }
    if (VekFindPciCapability(bridge_config, kPciExpressCapability, &bridge_capability) == nullptr ||
        bridge_capability > kLastCapability) {
        TRACE("PCIe Init Error: cannot get Bridge capability structure\n");
        return VEK_SUCCESS;
    }
    uint32_t device_control = Get32(device_config, device_capability + kDeviceControlOffset);
    uint32_t bridge_control = Get32(bridge_config, bridge_capability + kDeviceControlOffset);
    // Shifted down so that the two fields compare as plain numbers: a control value of 0x2830
    // gives 0x20 >> 5 = 1, which is 256 bytes.
    uint32_t device_payload = (device_control & kMaxPayloadMask) >> kMaxPayloadShift;
    uint32_t bridge_payload = (bridge_control & kMaxPayloadMask) >> kMaxPayloadShift;
    if (device_payload == bridge_payload) return VEK_SUCCESS;
    TRACE("PCIe Init: MAX Payload misalignment found (Bridge: 0x%X, NIC: 0x%X). Align to lower value.\n", bridge_payload,
          device_payload);
    // The larger side is lowered, because the smaller setting may be all the other end can take.
    // With bridge 2 and device 1 the bridge is set to 1, and the device is not written.
    if (bridge_payload > device_payload) {
        // The write takes a dword number: a capability at 0x40 gives 16 + 2 = 18, which is byte
        // 0x48. The remaining bits of the dword go back as read.
        return VekWriteExtendedPciConfig32(bridge, bridge_capability / 4 + kDeviceControlOffset / 4,
                                           (bridge_control & ~kMaxPayloadMask) | device_payload << kMaxPayloadShift);
    }
    return VekWriteExtendedPciConfig32(*location, device_capability / 4 + kDeviceControlOffset / 4,
                                       (device_control & ~kMaxPayloadMask) | bridge_payload << kMaxPayloadShift);
}

// ---------------------------------------------------------------- MMCONFIG
//
// Configuration space is device memory: the window is reached through the
// register accessors, which serve both the user-space mapping and the
// kernel module's road.

VEK_STATUS VekReadPciExConfig32(VEK_DEVICE_LOCATION location, uint32_t dword, uint32_t* value) {
    // Rejects numbers past the last dword, 1023, before anything is mapped.
    if (dword >= kConfigDwords || value == nullptr) return VEK_INVALID_PARAMETER;
    void* mapped = nullptr;
    uint32_t physical = 0;
    VEK_STATUS status = MapWindow(location, &mapped, &physical);
    // With a window address of 0 this returns success and leaves *value as it was, so a caller
    // that must notice this has to preset it.
    if (status != VEK_SUCCESS || mapped == nullptr) return status;
    *value = VekReadRegister32(At(mapped, dword * 4));
    VekUnmapAddress(mapped, physical, VEK_PCIEXP_CONFIG_SIZE);
    return VEK_SUCCESS;
}

VEK_STATUS VekWritePciExConfig32(VEK_DEVICE_LOCATION location, uint32_t dword, uint32_t value) {
    if (dword >= kConfigDwords) return VEK_INVALID_PARAMETER;
    void* mapped = nullptr;
    uint32_t physical = 0;
    VEK_STATUS status = MapWindow(location, &mapped, &physical);
    if (status != VEK_SUCCESS || mapped == nullptr) return status;
    TRACE("PCI-E write 0x%08x to DWORD 0x%04x, Phys: 0x%08x - PCI-E Base: 0x%08x, PCI-E Byte Offset: 0x%08x\n", value,
          dword, physical + dword * 4, physical, dword * 4);
    // The dword number becomes a byte offset, as the window is addressed in bytes. The mapping
    // lasts for this one access.
    VekWriteRegister32(At(mapped, dword * 4), value);
    VekUnmapAddress(mapped, physical, VEK_PCIEXP_CONFIG_SIZE);
    return VEK_SUCCESS;
}

VEK_STATUS VekReadPciExConfigspace(VEK_DEVICE_LOCATION location, uint32_t offset, uint32_t count, void* buffer) {
    // The offset is tested first so that the subtraction cannot wrap. Offset 0xFFC allows at most
    // 4 bytes, and a count of 0 is accepted.
    if (buffer == nullptr || offset >= VEK_PCIEXP_CONFIG_SIZE || count > VEK_PCIEXP_CONFIG_SIZE - offset) {
        return VEK_INVALID_PARAMETER;
    }
    void* mapped = nullptr;
    uint32_t physical = 0;
    VEK_STATUS status = MapWindow(location, &mapped, &physical);
    if (status != VEK_SUCCESS || mapped == nullptr) return status;
    auto* out = static_cast<uint8_t*>(buffer);
    // Whole dwords are used only when start and length are both multiples of 4. Offset 4 with
    // count 6 is read as six single bytes, so no register outside the range is touched.
    if (offset % 4 == 0 && count % 4 == 0) {
        for (uint32_t i = 0; i < count; i += 4) {
            uint32_t value = VekReadRegister32(At(mapped, offset + i));
            // Copied bytewise because the caller's buffer need not be aligned for a 32-bit store.
            std::memcpy(out + i, &value, 4);
        }
    } else {
        for (uint32_t i = 0; i < count; ++i) out[i] = VekReadRegister8(At(mapped, offset + i));
    }
    VekUnmapAddress(mapped, physical, VEK_PCIEXP_CONFIG_SIZE);
    return VEK_SUCCESS;
}

VEK_STATUS VekWritePCiExConfigSpace(VEK_DEVICE_LOCATION location, uint32_t offset, uint32_t count, const void* data) {
    if (data == nullptr || offset >= VEK_PCIEXP_CONFIG_SIZE || count > VEK_PCIEXP_CONFIG_SIZE - offset) {
        return VEK_INVALID_PARAMETER;
    }
    void* mapped = nullptr;
    uint32_t physical = 0;
    VEK_STATUS status = MapWindow(location, &mapped, &physical);
    if (status != VEK_SUCCESS || mapped == nullptr) return status;
    const auto* in = static_cast<const uint8_t*>(data);
    if (offset % 4 == 0 && count % 4 == 0) {
        // Each dword is put together from the caller's bytes as little-endian, so `data` needs no
        // alignment.
        for (uint32_t i = 0; i < count; i += 4) VekWriteRegister32(At(mapped, offset + i), Get32(in, i));
    } else {
        // An unaligned range goes out byte by byte, which leaves the neighbouring bytes of the
        // first and last dword alone.
        for (uint32_t i = 0; i < count; ++i) VekWriteRegister8(At(mapped, offset + i), in[i]);
    }
    VekUnmapAddress(mapped, physical, VEK_PCIEXP_CONFIG_SIZE);
    return VEK_SUCCESS;
}

VEK_STATUS VekGetPciExpressBaseAddress(uint32_t* address) {
    // Bus 0, device 0, function 0 comes first in the MMCONFIG window, so its configuration address
    // is the base of the whole window.
    return VekGetPciExpressConfigAddress(VEK_DEVICE_LOCATION{}, address);
}

}  // extern "C"
