// The adapter list, node lifecycle, test names and the test dispatcher.
#include <cstring>

#include "dakt.h"
#include "dakt_private.h"
#include "dakt_families.h"
#include "dakt_internal.h"
#include "dakt_hwtest.h"
#include "dakt_offload.h"
#include "vek_adapter.h"
#include "vek_device.h"

#undef DAKT_SOURCE  // each file of a joined unit names its own
#define DAKT_SOURCE "./src/daktapi"
#undef DAKT_ALLOCATE
// DAKT_SOURCE and __LINE__ expand where the macro is used, so each allocation and each free is
// reported with this file's name and the line of the call itself, not the line of the macro.
#define DAKT_ALLOCATE(size) _VekAllocateMemory((size), DAKT_SOURCE, __LINE__)
#undef DAKT_FREE
#define DAKT_FREE(memory) _VekFreeMemory((memory), DAKT_SOURCE, __LINE__)

// Each mask is a single bit and the five are distinct, so a debug mask can switch one kind of
// message on without another.
#define DAKT_MASK_INIT 0x200u
#define DAKT_MASK_BUS_SCAN 0x400000u
#define DAKT_MASK_TRACE 0x10000u
#define DAKT_MASK_TEST 0x100000u
#define DAKT_MASK_FAILURES 0x800000u

extern "C" {

// The filter array is borrowed: DaktSetUserAdapterFilter stores the caller's pointer and copies
// nothing, so the array must outlive every scan made while it is set. Both globals are read
// together by PassesUserFilter, where a null pointer or a zero count means that no filter applies.
DAKT_USER_ADAPTER_FILTER* Global_UserAdapterFilter = nullptr;
uint32_t Global_UserAdapterFilterSize = 0;

}  // extern "C"

namespace {

// Both list builders make this status before they look at their arguments and hand it back when
// the scan leaves the list empty. An empty bus, a failed scan and a filter that rejects every
// device therefore give the same answer.
VEK_STATUS ListNotGenerated() { return VekMakeCode(3, VEK_COMPONENT_DIAGNOSTICS, 0x7016, "Adapter list was not generated"); }

// Decides from the device record alone, before anything is opened. A list type outside the four
// cases admits nothing.
bool AdmittedByListType(DAKT_ADAPTER_LIST_TYPE list_type, const VEK_DEVICE& device) {
    switch (list_type) {
    case DAKT_LIST_ALL_DEVICES: return true;
    // Class 2 is the PCI base class of network controllers.
    case DAKT_LIST_NETWORK_DEVICES: return device.Class == 2;
    case DAKT_LIST_SUPPORTED_DEVICES: {
        VEK_DEVICE_IDS ids = {};
        uint32_t module = 0;
        // The module lookup needs the ids the first call fills, so the order of the two operands
        // matters: when the ids cannot be read, the && ends before the lookup and the device is
        // not admitted.
        return VekGetDeviceIdsFromDevice(&device, &ids) == VEK_SUCCESS && VekFindModuleForDeviceIds(&ids, &module) == 1;
    }
    case DAKT_LIST_SPECIAL_DEVICES: return VekIsSpecialDevice(&device.Location) == 1;
    default: return false;
    }
}

// 0xFFFF in a filter field is the wildcard, so a filter cannot ask for the value 0xFFFF itself.
bool FieldMatches(uint16_t filter, uint16_t value) { return filter == 0xFFFF || filter == value; }

// A device passes when one entry matches in all four fields. With the entries {0x1234, 0xFFFF,
// 0xFFFF, 0xFFFF} and {0x4321, 0x0010, 0xFFFF, 0xFFFF}, each device of vendor 0x1234 passes, but
// of vendor 0x4321 just device 0x0010.
bool PassesUserFilter(const VEK_DEVICE& device) {
    if (Global_UserAdapterFilter == nullptr || Global_UserAdapterFilterSize == 0) return true;
    for (uint32_t i = 0; i < Global_UserAdapterFilterSize; ++i) {
        const DAKT_USER_ADAPTER_FILTER& entry = Global_UserAdapterFilter[i];
        if (FieldMatches(entry.VendorId, device.VendorId) && FieldMatches(entry.DeviceId, device.DeviceId) &&
            FieldMatches(entry.SubsystemVendorId, device.SubsystemVendorId) &&
            FieldMatches(entry.SubsystemId, device.SubsystemId)) {
            return true;
        }
    }
    return false;
}

// Compares the first eight bytes with zero. DaktInitializeAdapterEx takes a zero location to mean
// "not given" and keeps the one the node already holds; in a freshly zeroed node the two come to
// the same.
bool LocationIsZero(const VEK_DEVICE_LOCATION& location) {
    static const uint8_t zero[8] = {};
    return std::memcmp(&location, zero, sizeof(zero)) == 0;
}

// The zeroing is part of the contract: DaktInitializeAdapterEx tests AdapterHandle to see whether
// an adapter must be released first, and frees PacketTemplate and RxQueueCounters before it
// replaces them. Stray bytes in those fields would be taken for live resources. Answers null when
// memory runs out.
DAKT_ADAPTER_NODE* NewNode() {
    auto* node = static_cast<DAKT_ADAPTER_NODE*>(DAKT_ALLOCATE(sizeof(DAKT_ADAPTER_NODE)));
    if (node != nullptr) std::memset(node, 0, sizeof(*node));
    return node;
}

}  // namespace

extern "C" {

// ---------------------------------------------------------------- list building

int _DaktComparePciSbdf(DAKT_ADAPTER_NODE* a, DAKT_ADAPTER_NODE* b) {
    // The keys are compared from the most significant down: segment, bus, device, function.
    // DeviceFunction holds the device in its low five bits and the function in the upper three, so
    // 0x23 is device 3, function 1. It has to be split, because as a plain number 0x23 would sort
    // after 0x04, which is device 4, function 0.
    const VEK_DEVICE_LOCATION& x = a->Location;
    const VEK_DEVICE_LOCATION& y = b->Location;
    int keys_a[4] = {x.Segment, x.Bus, x.DeviceFunction & 0x1F, x.DeviceFunction >> 5};
    int keys_b[4] = {y.Segment, y.Bus, y.DeviceFunction & 0x1F, y.DeviceFunction >> 5};
    for (int i = 0; i < 4; ++i) {
        // 1 means that a sorts first, 2 that b does, and 0 that they are equal.
        // _DaktSortAdapterList moves a node on the answer 1 alone, so another comparison function
        // must keep these values.
        if (keys_a[i] < keys_b[i]) return 1;
        if (keys_a[i] > keys_b[i]) return 2;
    }
    return 0;
}

// Works on the links alone: no node is copied, so pointers to nodes and the user contexts that
// name them stay valid. Nodes that compare equal keep their order, since a node moves just when it
// sorts strictly before another. For the buses 3, 1, 2, node 1 moves to the head (1, 3, 2), then
// node 2 stops at 3 and goes before it (1, 2, 3).
void _DaktSortAdapterList(DAKT_ADAPTER_NODE** list, int (*compare)(DAKT_ADAPTER_NODE*, DAKT_ADAPTER_NODE*)) {
    if (list == nullptr || *list == nullptr || compare == nullptr) return;
    // Insertion sort: each node moves before the first node it sorts before.
    DAKT_ADAPTER_NODE* previous = *list;
    // Everything from the head up to `previous` is sorted, and `previous` is the node directly
    // before `moving`. Both facts must hold at the top of each round, or the unlinking below would
    // cut the wrong link.
    DAKT_ADAPTER_NODE* moving = previous->Next;
    while (moving != nullptr) {
        // Kept now, because an insertion overwrites moving->Next.
        DAKT_ADAPTER_NODE* next = moving->Next;
        DAKT_ADAPTER_NODE* before = nullptr;
        DAKT_ADAPTER_NODE* scan = *list;
        // Meeting `moving` itself means that no sorted node comes after it, so it already stands
        // in its place.
        while (scan != moving && compare(moving, scan) != 1) {
            before = scan;
            scan = scan->Next;
        }
        if (scan != moving) {
            // `previous` stays where it is after a move: it is still the last sorted node, and its
            // Next now leads to the node of the coming round.
            previous->Next = next;  // unlink
            moving->Next = scan;
            if (before == nullptr) *list = moving;
            else before->Next = moving;
        } else {
            // The node stays, so the sorted part grows by one and ends here.
            previous = moving;
        }
        moving = next;
    }
}

// Appends a byte copy of the node, not the node itself. The copy takes over the handle and every
// allocation the original points to, so afterwards the caller frees just the original's own memory
// with DAKT_FREE; DaktReleaseAdapter on it would release what the listed copy still uses. The
// caller must go on with the returned pointer.
DAKT_ADAPTER_NODE* _DaktAppendAdapterNode(DAKT_ADAPTER_NODE* node, DAKT_ADAPTER_NODE** list) {
    if (node == nullptr || list == nullptr) return nullptr;
    DAKT_ADAPTER_NODE* copy = NewNode();
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, node, sizeof(*copy));
    // The copied link would otherwise tie the list to whatever followed the original.
    copy->Next = nullptr;
    // The node names itself as the adapter's user context: move that to the copy.
    if (copy->AdapterHandle != nullptr) VekSetUserContext(copy->AdapterHandle, copy);
    if (*list == nullptr) {
        *list = copy;
    } else {
        // Appending at the tail keeps the nodes in scan order, which is the final order for
        // virtual functions, as their list is not sorted.
        DAKT_ADAPTER_NODE* last = *list;
        while (last->Next != nullptr) last = last->Next;
        last->Next = copy;
    }
    return copy;
}

// Has no status: the caller learns of a failure by finding *list null. An old list is freed first,
// so *list must be null or a real list on entry, never an uninitialised pointer.
void _DaktScanAdapters(DAKT_ADAPTER_LIST_TYPE list_type, uint8_t initialize, DAKT_ADAPTER_NODE** list) {
    if (list == nullptr) return;
    if (*list != nullptr) DaktFreeAdapterList(list);
    *list = nullptr;
    // The count sizes the array and is then passed to the scan by address; the value left in it
    // afterwards is the number of locations that are read.
    uint32_t count = VekGetDeviceCount();
    if (count == 0) return;
    auto* locations = static_cast<VEK_DEVICE_LOCATION*>(DAKT_ALLOCATE(count * sizeof(VEK_DEVICE_LOCATION)));
    if (locations == nullptr) {
        VekMaskedDebugPrint(DAKT_MASK_BUS_SCAN, "Unable to allocate memory for scanning the bus\n");
        return;
    }
    std::memset(locations, 0, count * sizeof(VEK_DEVICE_LOCATION));
    if (VekScanForDevices(locations, &count) != VEK_SUCCESS) {
        VekMaskedDebugPrint(DAKT_MASK_BUS_SCAN, "Unable to scan the bus\n");
        DAKT_FREE(locations);
        return;
    }
    // Every node is a copy with its own location and device record, so the array can be freed as
    // soon as this returns.
    _DaktAddScannedAdapters(list_type, initialize, locations, count, list);
    DAKT_FREE(locations);
}

// One device that cannot be read, or for which there is no memory, is skipped and the rest are
// still listed. The status of the initialisation is not looked at, so with `initialize` set a
// device that fails to open still gets a node, with a null handle.
void _DaktAddScannedAdapters(DAKT_ADAPTER_LIST_TYPE list_type, uint8_t initialize,
                             const VEK_DEVICE_LOCATION* locations, uint32_t count, DAKT_ADAPTER_NODE** list) {
    if (locations == nullptr || list == nullptr) return;
    for (uint32_t i = 0; i < count; ++i) {
        VEK_DEVICE device;
        std::memset(&device, 0, sizeof(device));
        VEK_STATUS status = VekGetDeviceInformation(locations[i], &device);
        if (status != VEK_SUCCESS) {
            VekMaskedDebugPrint(DAKT_MASK_BUS_SCAN, "VekGetDeviceInformation failed %x!\n", status);
            continue;
        }
        // Both checks come before the node is made and initialised, so a device that was not asked
        // for is never opened by the scan.
        if (!AdmittedByListType(list_type, device) || !PassesUserFilter(device)) continue;
        DAKT_ADAPTER_NODE* node = NewNode();
        if (node == nullptr) continue;
        // Init flags of 0 open the adapter without reading its MAC address and without the random
        // pool, packet template and queue counters. A caller that needs those initialises the node
        // again with the flags for them.
        DaktInitializeAdapterEx(locations[i], &device, initialize, 0, node);
        _DaktAppendAdapterNode(node, list);
        // Frees the temporary node's memory alone; what it pointed to now belongs to the copy in
        // the list.
        DAKT_FREE(node);
    }
}

// Scans, then sorts by segment, bus, device and function, so the order does not depend on how the
// scan reports devices. The list that *list holds on entry is freed with all its nodes, so
// pointers to them end here.
VEK_STATUS DaktGenerateAdapterList(DAKT_ADAPTER_LIST_TYPE list_type, uint8_t initialize, DAKT_ADAPTER_NODE** list) {
    _DaktRegisterStatusTexts();
    VEK_STATUS not_generated = ListNotGenerated();
    if (list == nullptr) return VEK_INVALID_PARAMETER;
    _DaktScanAdapters(list_type, initialize, list);
    if (*list == nullptr) return not_generated;
    _DaktSortAdapterList(list, _DaktComparePciSbdf);
    return VEK_SUCCESS;
}

VEK_STATUS DaktSetUserAdapterFilter(DAKT_USER_ADAPTER_FILTER* filter, uint32_t count) {
    if (filter == Global_UserAdapterFilter || count == Global_UserAdapterFilterSize) return VEK_INVALID_PARAMETER;
    Global_UserAdapterFilter = filter;
    Global_UserAdapterFilterSize = count;
    return VEK_SUCCESS;
}

// Drops the pointer without freeing the array, which stays the caller's. Lists that are already
// built keep their nodes; the next scan runs unfiltered.
VEK_STATUS DaktClearUserAdapterFilter() {
    Global_UserAdapterFilter = nullptr;
    Global_UserAdapterFilterSize = 0;
    return VEK_SUCCESS;
}

// Counted afresh by a walk on each call; a null list counts 0.
uint32_t DaktGetAdapterCount(DAKT_ADAPTER_NODE* list) {
    uint32_t count = 0;
    for (DAKT_ADAPTER_NODE* node = list; node != nullptr; node = node->Next) ++count;
    return count;
}

// The index starts at 0. An index at or past the end gives null, since the walk stops when it runs
// out of nodes: in a list of three, index 2 is the last node and index 3 is null.
DAKT_ADAPTER_NODE* DaktGetAdapterNode(DAKT_ADAPTER_NODE* list, uint32_t index) {
    DAKT_ADAPTER_NODE* node = list;
    for (uint32_t i = 0; node != nullptr && i < index; ++i) node = node->Next;
    return node;
}

// ---------------------------------------------------------------- nodes

void _DaktClearFunctionTable(DAKT_ADAPTER_NODE* node) {
    // DAKT_TEST_SLOTS applies the macro it is given to each slot in its list, and here that
    // becomes one assignment per slot. A slot added to that list is thus cleared with no change
    // here. `arguments` is taken because the list passes it, and goes unused.
    if (node == nullptr) return;
#define DAKT_CLEAR_SLOT(name, arguments) node->DaktFunc##name = nullptr;
    DAKT_TEST_SLOTS(DAKT_CLEAR_SLOT)
#undef DAKT_CLEAR_SLOT
}

// Works in two stages. The first records who the adapter is: its flags, location and device record
// or config space. The second, run when `initialize` is 1, opens the adapter, fills its function
// table and allocates what the flags ask for. A node can be prepared with the first stage and
// opened later by DaktInitializeAdapter, which relies on the identity kept here.
VEK_STATUS DaktInitializeAdapterEx(VEK_DEVICE_LOCATION location, void* device, uint8_t initialize,
                                   uint32_t init_flags, DAKT_ADAPTER_NODE* node) {
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    node->InitFlags = init_flags;
    // A zero location must not overwrite the one a node was prepared with.
    if (!LocationIsZero(location)) node->Location = location;

    // Remembers which of the node's two identity forms is the real one, because
    // VekInitializeAdapter is given exactly one of them below.
    bool use_device_record = false;
    if (device != nullptr) {
        // `device` is untyped and may be a VEK_DEVICE or a raw config-space image; this check
        // decides which. A valid record is also turned into config-space form, so that the node
        // holds both.
        if (VekIsDeviceInfoValid(device)) {
            std::memcpy(&node->DeviceInformation, device, sizeof(VEK_DEVICE));
            VekGetPciDeviceFromDeviceInfo(&node->DeviceInformation, reinterpret_cast<PCI_DEVICE*>(node->ConfigSpace));
            use_device_record = true;
        } else {
            // The whole ConfigSpace array is copied, so a caller passing a raw image must supply
            // at least that many bytes, however few of them it has read from the device.
            std::memcpy(node->ConfigSpace, device, sizeof(node->ConfigSpace));
        }
    } else if (VekIsExtendedDeviceLocation(&node->Location)) {
        // Without a `device` the node's own record is used for an extended location, and its
        // ConfigSpace for any other. The node must therefore have been filled by an earlier call.
        use_device_record = true;
    }
    // Just the value 1 opens the adapter; another nonzero value behaves like 0.
    if (initialize != 1) return VEK_SUCCESS;

    VekMaskedDebugPrint(DAKT_MASK_INIT, "DAKT Initializing adapter\n");
    // A node holds one handle at a time. Opening again without this release would overwrite the
    // old handle and leave nothing to release it by.
    if (node->AdapterHandle != nullptr) {
        VekMaskedDebugPrint(DAKT_MASK_INIT, "Adapter needs to be released first\n");
        VekReleaseAdapter(node->AdapterHandle);
        node->AdapterHandle = nullptr;
    }
    const void* record = use_device_record ? static_cast<const void*>(&node->DeviceInformation)
                                           : static_cast<const void*>(node->ConfigSpace);
    VEK_STATUS status = VekInitializeAdapter(node->Location, record, &node->AdapterHandle, init_flags);
    VekMaskedDebugPrint(DAKT_MASK_INIT, "VekInitializeAdapter returns %x\n", status);
    if (status != VEK_SUCCESS) {
        // A failed open may leave its structure entered under the handle: close it here.
        if (node->AdapterHandle != nullptr) VekReleaseAdapter(node->AdapterHandle);
        node->AdapterHandle = nullptr;
        return status;
    }
    // The adapter now points back at this node's address. A node that is copied afterwards needs
    // the context moved, as _DaktAppendAdapterNode does.
    VekSetUserContext(node->AdapterHandle, node);
    // The slots used below, AllocateHwStats and AdapterSpecificInit, are read from this table, so
    // it has to be filled before either is tested.
    _DaktInitializeFunctionTable(node->Location, node);
    if (node->DaktFuncAllocateHwStats != nullptr) node->DaktFuncAllocateHwStats(node);

    // Either of the two flags is enough for the MAC address, while the packet template and queue
    // counters below need 0x80000000. Flags of 0xFF000000, as used for virtual functions, contain
    // both; flags of 0x20000000 give the address alone.
    if ((init_flags & 0x80000000u) != 0 || (init_flags & 0x20000000u) != 0) {
        VekMaskedDebugPrint(DAKT_MASK_INIT, "Reading MAC address\n");
        VekReadAdapterMacAddress(node->AdapterHandle, node->StationAddress);
    }
    // Used here to reset the callback fields. Its status is ignored, because with no callback
    // registered it reports a refusal although the fields are cleared all the same.
    DaktUnregisterTxRxCallback(node);
    std::memset(&node->FailedCompare, 0, sizeof(node->FailedCompare));
    if ((init_flags & 0x80000000u) != 0) {
        _DaktShuffleRandomPool(node, 1);
        // A re-initialisation replaces what an earlier one allocated.
        DAKT_FREE(node->PacketTemplate);
        // Cleared at once, so that the node does not hold a freed pointer while the new template
        // is made.
        node->PacketTemplate = nullptr;
        _DaktAllocatePacketTemplate(node);
        DAKT_FREE(node->RxQueueCounters);
        // The counter array has one entry per receive queue the adapter reports, and with no
        // queues the pointer is null. Code that reads the counters must allow for null.
        uint32_t queues = VekGetRxQueueCount(node->AdapterHandle);
        node->RxQueueCounters =
            queues != 0 ? static_cast<DAKT_RX_QUEUE_COUNTER*>(DAKT_ALLOCATE(queues * sizeof(DAKT_RX_QUEUE_COUNTER)))
                        : nullptr;
    }
    std::memset(node->TestLinkState, 0, sizeof(node->TestLinkState));
    // The family's own step runs last, with handle, table and buffers in place, and its status
    // becomes the result. A failure here leaves the handle open, unlike a failed
    // VekInitializeAdapter, so the node still needs DaktReleaseAdapter.
    if (node->DaktFuncAdapterSpecificInit != nullptr) return node->DaktFuncAdapterSpecificInit(node, init_flags);
    return VEK_SUCCESS;
}

// Opens a node from the identity it already holds, replacing any handle it has. The node must
// first have been filled, for example by _DaktPrepareAdapterNode or by a scan that did not open
// it.
VEK_STATUS DaktInitializeAdapter(uint32_t init_flags, DAKT_ADAPTER_NODE* node) {
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    return DaktInitializeAdapterEx(node->Location, nullptr, 1, init_flags, node);
}

// Fills a caller's node without opening the adapter. The node is wiped, not released, so it must
// not own a handle or allocations when it is passed in.
VEK_STATUS _DaktPrepareAdapterNode(VEK_DEVICE_LOCATION location, DAKT_ADAPTER_NODE* node) {
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    std::memset(node, 0, sizeof(*node));
    // An extended location is described by a VEK_DEVICE and any other by its config space, the
    // same split that DaktInitializeAdapterEx makes when it later opens the node without a
    // `device`.
    if (VekIsExtendedDeviceLocation(&location)) {
        auto* device = static_cast<VEK_DEVICE*>(DAKT_ALLOCATE(sizeof(VEK_DEVICE)));
        if (device == nullptr) return VEK_INVALID_PARAMETER;
        VekGetDeviceInformation(location, device);
        VEK_STATUS status = DaktInitializeAdapterEx(location, device, 0, 0, node);
        DAKT_FREE(device);
        return status;
    }
    // DaktInitializeAdapterEx copies the full ConfigSpace array from this buffer, so its size must
    // not be cut down to the part that is read.
    auto* config = static_cast<uint8_t*>(DAKT_ALLOCATE(256));
    if (config == nullptr) return VEK_INVALID_PARAMETER;
    VekReadPciConfigSpace(location, config, 64);
    VEK_STATUS status = DaktInitializeAdapterEx(location, config, 0, 0, node);
    DAKT_FREE(config);
    return status;
}

// Adds one device without applying a list type or the user filter, and appends it without sorting.
// An adapter that fails to open is still listed, with a null handle, so the caller should look at
// the handle and not just at the returned pointer. Null means that no node was added.
DAKT_ADAPTER_NODE* DaktAddAdapterByDevice(DAKT_ADAPTER_NODE** list, VEK_DEVICE_LOCATION location, VEK_DEVICE* device,
                                          uint8_t initialize, uint32_t init_flags) {
    if (list == nullptr) return nullptr;
    DAKT_ADAPTER_NODE* node = NewNode();
    if (node == nullptr) return nullptr;
    // Works on its own copy, so the caller's record is left unchanged and may be discarded after
    // the call.
    VEK_DEVICE record;
    std::memset(&record, 0, sizeof(record));
    if (device != nullptr) record = *device;
    else VekGetDeviceInformation(location, &record);
    DaktInitializeAdapterEx(location, &record, initialize, init_flags, node);
    // Written again after the initialisation, which would have treated the record as a raw
    // config-space image had it not judged it valid. Both forms in the node then agree with the
    // record in either case.
    VekGetPciDeviceFromDeviceInfo(&record, reinterpret_cast<PCI_DEVICE*>(node->ConfigSpace));
    node->DeviceInformation = record;
    DAKT_ADAPTER_NODE* copy = _DaktAppendAdapterNode(node, list);
    DAKT_FREE(node);
    return copy;
}

// The counterpart of DaktAddAdapterByDevice for a caller with a config-space image. The image must
// be 256 bytes long, as all of it is copied; with a null pointer it is read from the device
// instead.
DAKT_ADAPTER_NODE* DaktAddAdapterByConfigSpace(DAKT_ADAPTER_NODE** list, VEK_DEVICE_LOCATION location,
                                               uint8_t* config_space, uint8_t initialize, uint32_t init_flags) {
    if (list == nullptr) return nullptr;
    DAKT_ADAPTER_NODE* node = NewNode();
    if (node == nullptr) return nullptr;
    uint8_t image[256] = {};
    if (config_space != nullptr) std::memcpy(image, config_space, sizeof(image));
    else VekReadPciConfigSpace(location, image, 64);
    DaktInitializeAdapterEx(location, image, initialize, init_flags, node);
    // Puts the image back as given, in case the initialisation took it for a device record and
    // wrote ConfigSpace from that reading.
    std::memcpy(node->ConfigSpace, image, sizeof(image));
    DAKT_ADAPTER_NODE* copy = _DaktAppendAdapterNode(node, list);
    DAKT_FREE(node);
    return copy;
}

// Frees what the node owns but not the node itself, which can then be initialised again. Each
// pointer is cleared after its release. The work goes on to the end even when there is no handle
// or its release fails, so VEK_INVALID_PARAMETER can also mean that the memory was freed but no
// adapter was released.
VEK_STATUS DaktReleaseAdapter(DAKT_ADAPTER_NODE* node) {
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    VEK_STATUS result = VEK_SUCCESS;
    DAKT_FREE(node->HwStats);
    node->HwStats = nullptr;
    if (node->AdapterHandle == nullptr || VekReleaseAdapter(node->AdapterHandle) != VEK_SUCCESS) {
        result = VEK_INVALID_PARAMETER;
    }
    // Cleared even after a failed release, so the release cannot be tried again through this node.
    node->AdapterHandle = nullptr;
    DAKT_FREE(node->PacketTemplate);
    node->PacketTemplate = nullptr;
    _DaktFreeRegisterScript(node);
    DAKT_FREE(node->RxQueueCounters);
    node->RxQueueCounters = nullptr;
    // The interrupt-test resources stay with the node: every test that
    // allocates them frees them before it ends.
    return result;
}

void DaktFreeAdapterList(DAKT_ADAPTER_NODE** list) {
    if (list == nullptr) return;
    DAKT_ADAPTER_NODE* node = *list;
    while (node != nullptr) {
        // Read before the node is freed, since its link goes with it.
        DAKT_ADAPTER_NODE* next = node->Next;
        if (node->AdapterHandle != nullptr) DaktReleaseAdapter(node);
        DAKT_FREE(node);
        node = next;
    }
    *list = nullptr;
}

// ---------------------------------------------------------------- virtual functions

void _DaktScanVfAdapters(VEK_ADAPTER_HANDLE handle, DAKT_ADAPTER_NODE** list) {
    // Like the bus scan, frees the old list and reports failure by leaving *list null. No list
    // type or user filter is applied here: each virtual function that can be read is opened and
    // listed.
    if (list == nullptr) return;
    if (*list != nullptr) DaktFreeAdapterList(list);
    *list = nullptr;
    uint32_t count = 0;
    // The first call has no array and serves to learn the count; its status is not tested, as a
    // count of 0 ends the scan in any case. The second call fills an array of that size and its
    // status decides.
    VEK_STATUS status = VekScanForEnabledVirtualDevices(handle, nullptr, &count);
    if (count == 0) return;
    auto* locations = static_cast<VEK_DEVICE_LOCATION*>(DAKT_ALLOCATE(count * sizeof(VEK_DEVICE_LOCATION)));
    if (locations != nullptr) {
        std::memset(locations, 0, count * sizeof(VEK_DEVICE_LOCATION));
        status = VekScanForEnabledVirtualDevices(handle, locations, &count);
    }
    if (locations == nullptr || status != VEK_SUCCESS) {
        VekMaskedDebugPrint(DAKT_MASK_BUS_SCAN, "Unable to scan the bus\n");
        DAKT_FREE(locations);
        return;
    }
    for (uint32_t i = 0; i < count; ++i) {
        VEK_DEVICE device;
        std::memset(&device, 0, sizeof(device));
        status = VekGetDeviceInformation(locations[i], &device);
        if (status != VEK_SUCCESS) {
            VekMaskedDebugPrint(DAKT_MASK_BUS_SCAN, "VekGetDeviceInformation failed %x!\n", status);
            continue;
        }
        DAKT_ADAPTER_NODE* node = NewNode();
        // A failed allocation ends the loop here, whereas the bus scan goes on to the next device;
        // the nodes already appended stay in the list.
        if (node == nullptr) break;
        DaktInitializeAdapterEx(locations[i], &device, 1, 0, node);
        _DaktAppendAdapterNode(node, list);
        DAKT_FREE(node);
    }
    DAKT_FREE(locations);
}

// The nodes stay in the order the scan reported them, as no sort follows. The list in *list on
// entry is freed, as in DaktGenerateAdapterList.
VEK_STATUS DaktGenerateVfAdapterList(VEK_ADAPTER_HANDLE handle, DAKT_ADAPTER_NODE** list) {
    VEK_STATUS not_generated = ListNotGenerated();
    if (list == nullptr) return VEK_INVALID_PARAMETER;
    _DaktScanVfAdapters(handle, list);
    return *list == nullptr ? not_generated : VEK_SUCCESS;
}

// Lists the enabled virtual functions of the node's adapter and reopens the first `maximum` of
// them with the full set of flags. The limit does not shorten the list: with 8 functions and a
// maximum of 4, all 8 are returned and the last 4 keep the plain opening of the scan. The caller
// owns the list and frees it with DaktFreeAdapterList.
DAKT_ADAPTER_NODE* DaktInitializeVfAdapterList(DAKT_ADAPTER_NODE* node, uint32_t maximum) {
    if (node == nullptr) return nullptr;
    DAKT_ADAPTER_NODE* list = nullptr;
    if (DaktGenerateVfAdapterList(node->AdapterHandle, &list) != VEK_SUCCESS) return list;
    uint32_t count = DaktGetAdapterCount(list);
    for (uint32_t i = 0; i < count && i < maximum; ++i) {
        DAKT_ADAPTER_NODE* vf = DaktGetAdapterNode(list, i);
        VekMaskedDebugPrint(DAKT_MASK_TEST, " Found VF #%d at %d/%d.%d\n", i, vf->Location.Bus,
                            vf->Location.DeviceFunction & 0x7F, vf->Location.DeviceFunction >> 7);
        // The scan already opened the function with flags of 0, so this call first releases that
        // handle and then opens it anew, now with MAC address, packet template and queue counters.
        // A failure is logged and the node stays listed.
        VEK_STATUS status = DaktInitializeAdapter(0xFF000000u, vf);
        if (status != VEK_SUCCESS) {
            VekMaskedDebugPrint(DAKT_MASK_TEST, " Couldn't init VF adapter #%d. Failed code 0x%08x, %s", i, status,
                                VekGetStatusCodeDescription(status));
        }
    }
    return list;
}

// ---------------------------------------------------------------- accessors

VEK_ADAPTER_HANDLE DaktGetAdapterHandle(DAKT_ADAPTER_NODE* node) { return node != nullptr ? node->AdapterHandle : nullptr; }

// Points into the node, so it is valid as long as the node is. The address is read just when the
// init flags ask for it; until then the bytes are those of the zeroed node.
uint8_t* DaktGetStationAddress(DAKT_ADAPTER_NODE* node) { return node != nullptr ? node->StationAddress : nullptr; }

// A null node answers 0, which the caller cannot tell from a node whose state is 0.
uint32_t DaktGetTestState(DAKT_ADAPTER_NODE* node) { return node != nullptr ? node->TestState : 0; }

DAKT_FAILED_COMPARE* DaktGetFailedPacketCapture(DAKT_ADAPTER_NODE* node) {
    // The record is handed out just while Captured is 1. It lives in the node and is wiped by the
    // next initialisation, so a caller that needs it longer must copy it.
    return node != nullptr && node->FailedCompare.Captured == 1 ? &node->FailedCompare : nullptr;
}

// ---------------------------------------------------------------- callbacks

VEK_STATUS DaktRegisterTxRxCallback(DAKT_ADAPTER_NODE* node, DAKT_TXRX_CALLBACK callback, uint32_t interval_ms,
                                    void* context) {
    // A zero interval has to be refused, because TxRxCallbackInterval also marks whether a
    // callback is registered: with 0 stored, the next registration would not see this one.
    if (interval_ms == 0 || node == nullptr || callback == nullptr) return VEK_INVALID_PARAMETER;
    VEK_STATUS refused = VekMakeCode(3, VEK_COMPONENT_DIAGNOSTICS, 0x600B, "Callback could not be registered");
    // One callback per node: a second registration is refused and the first stays as it was until
    // DaktUnregisterTxRxCallback.
    if (node->TxRxCallbackInterval != 0) return refused;
    node->TxRxCallbackInterval = interval_ms;
    node->TxRxCallbackLastRun = 0;
    node->TxRxCallbackContext = context;
    node->TxRxCallback = callback;
    return VEK_SUCCESS;
}

VEK_STATUS DaktUnregisterTxRxCallback(DAKT_ADAPTER_NODE* node) {
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    VEK_STATUS refused = VekMakeCode(3, VEK_COMPONENT_DIAGNOSTICS, 0x600B, "Callback could not be registered");
    // Worked out before the fields are cleared below. The clearing happens whatever the result, so
    // a refusal here still leaves the node with no callback.
    VEK_STATUS result = node->TxRxCallbackInterval != 0 && node->TxRxCallback != nullptr ? VEK_SUCCESS : refused;
    node->TxRxCallbackInterval = 0;
    node->TxRxCallback = nullptr;
    node->TxRxCallbackLastRun = 0;
    node->TxRxCallbackContext = nullptr;
    return result;
}

// ---------------------------------------------------------------- dispatcher

const char* DaktGetTestName(DAKT_TEST_ID test_id) {
    // The table's last row has the id 0xFFFFFFFF and ends the search, so an id with no row gets
    // that row's name, "Unknown", and never null. Id 9, for instance, has a test row but no
    // published name and answers "Unknown".
    const DAKT_TEST_NAME* row = DaktTestNameString;
    while (row->Id != 0xFFFFFFFFu && row->Id != test_id) ++row;
    return row->Name;
}

}  // extern "C"

namespace {

// The arguments of one dispatched test.
struct DispatchArguments {
    // Never null in an entry: the dispatcher puts its own flag here when the caller gives none.
    DAKT_STOP* stop;
    // The dispatcher's local copy of the default settings. An entry may change it, as NetworkTest
    // does, without affecting later tests, but must not keep the pointer after it returns.
    VEK_LINK_SETTINGS* link_settings;
    // Untyped, and its meaning depends on the test: the network test reads four bytes of speeds
    // from it, while the external loopback and IP security tests pass it on and refuse null.
    void* record;
    char* text;
};

using TestEntry = VEK_STATUS (*)(DAKT_ADAPTER_NODE* node, const DispatchArguments& arguments);

// How a caller's progress callback runs beside the test: from the platform's
// interval timer, or from the transmit/receive loops of the tests that
// move frames themselves.
enum class Progress : uint8_t { kTimer, kTxRx };

// Whether a node has filled the slot a test's entry calls.
using SlotFilled = bool (*)(const DAKT_ADAPTER_NODE* node);
// Turns a slot's member pointer into a plain function that tells whether a given node has it
// filled. The lambda captures nothing, so it converts to a function pointer and the rows can be
// compile-time constants. It does not test the node for null; _DaktCanNodeRunTest does that first.
template <auto Member>
constexpr SlotFilled Needs = [](const DAKT_ADAPTER_NODE* node) { return node->*Member != nullptr; };
// An entry that runs without any one slot: it chooses among slots with
// fallbacks, calls optional slots, or runs generic engines only.
constexpr SlotFilled kNoSlot = nullptr;

// One row per test id, by its name in dakt_test (dakt_private.h): its name
// (NULL: the published name table has no row for it), the node slot its
// entry needs filled (an empty one makes the entry answer "Not
// Implemented", so no supported-test list offers the test there), its entry
// (NULL: "Not Implemented") and how the progress callback runs.
struct TestRow {
    DAKT_TEST_ID id;
    const char* name;
    SlotFilled needs;
    TestEntry entry;
    Progress progress;
};

VEK_STATUS ExternalLoopback(DAKT_ADAPTER_NODE* node, const DispatchArguments& arguments) {
    // Tested before the node and the slot, so a missing record gives the loopback-failed status on
    // any adapter. LogWhatTheAdapterLacks looks for that status together with a null record to
    // explain that no frame counts were given, so the two must change together.
    if (arguments.record == nullptr) return VekMakeCode(3, VEK_COMPONENT_DIAGNOSTICS, 0x7015, "Loopback failed");
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    if (node->DaktFuncExternalLoopbackTest == nullptr) return VEK_NOT_IMPLEMENTED;
    return node->DaktFuncExternalLoopbackTest(node, arguments.record, arguments.text, arguments.stop);
}

// The network test links with autonegotiation on, advertising what the
// caller's record names (its first 32 bits), or the defaults without one.
VEK_STATUS NetworkTest(DAKT_ADAPTER_NODE* node, const DispatchArguments& arguments) {
    arguments.link_settings->AutoNegEnabled = 1;
    if (arguments.record != nullptr) {
        // Copied as bytes because the record is untyped and need not be aligned. It must hold at
        // least four bytes; the other settings keep the adapter's defaults.
        std::memcpy(&arguments.link_settings->AutoNegAdvertisedSpeedDuplex, arguments.record, sizeof(uint32_t));
    }
    return DaktTestNetwork(node, arguments.link_settings, arguments.stop);
}

}  // namespace

// The rows' short names stay in this namespace: the files of a joined unit
// share one scope.
namespace dakt_test_rows {

using namespace dakt_test;
using A = const DispatchArguments&;
using N = DAKT_ADAPTER_NODE*;
using Node = DAKT_ADAPTER_NODE;
// Short names for the last column. kTxRx belongs on a test whose own transmit and receive loops
// call the node's callback; on another test that callback would not run.
constexpr Progress kTimer = Progress::kTimer;
constexpr Progress kTxRx = Progress::kTxRx;

// A test id is one row of kTestRows: its name, the node slot its entry needs
// filled (the supported-test lists offer the test only where it is), its
// entry (the public function it runs with the dispatcher's arguments) and
// whether the caller's progress callback runs from the interval timer or
// from the transmit/receive loops.
// The rows hold ids 1, 2, 3 ... without a gap, checked as the file compiles,
// so a row is found by its id. The published name table keeps the layout its
// callers read, and a compile-time check ties its names to the rows'.
constexpr TestRow kTestRows[] = {
    {kEeprom, "EEPROM", Needs<&Node::DaktFuncTestEeprom>,
     [](N node, A) { return DaktTestEeprom(node); }, kTimer},
    {kFifo, "FIFO", Needs<&Node::DaktFuncTestFifo>,
     [](N node, A a) { return DaktTestFifo(node, a.stop); }, kTimer},
    {kRegister, "Register", Needs<&Node::DaktFuncTestAdapterRegisters>,
     [](N node, A a) {
         // The failing register is dropped here, as the dispatcher has no place to return it. A
         // caller that wants it calls DaktTestAdapterRegisters directly.
         int32_t registers = 0;
         return DaktTestAdapterRegisters(node, &registers, a.stop);
     },
     kTimer},
    {kInterrupt, "Interrupt", Needs<&Node::DaktFuncTestAdapterInterrupt>,
     [](N node, A) { return DaktTestAdapterInterrupt(node); }, kTimer},
    {kMacLoopback, "MAC Loopback", kNoSlot,
     [](N node, A a) { return DaktPreconfiguredMacLoopbackTest(node, a.stop); }, kTxRx},
    {kPhyLoopback, "PHY Loopback", kNoSlot,
     [](N node, A a) { return DaktPreconfiguredPhyLoopbackTest(node, a.stop); }, kTxRx},
    {kTransceiverLoopback, "Tranceiver Loopback", kNoSlot, nullptr, kTimer},
    {kExternalLoopback, "External Loopback", Needs<&Node::DaktFuncExternalLoopbackTest>, ExternalLoopback, kTimer},
    {kUnused9, nullptr, kNoSlot, nullptr, kTimer},
    {kUnused10, nullptr, kNoSlot, nullptr, kTimer},
    {kLink, "Link", Needs<&Node::DaktFuncTestForLink>,
     [](N node, A a) { return DaktTestLink(node, a.stop); }, kTimer},
    {kNetwork, "Network", kNoSlot, NetworkTest, kTxRx},
    {kTdr, "TDR", Needs<&Node::DaktFuncTdrTest>,
     [](N node, A a) { return DaktTdrTest(node, a.text, a.stop); }, kTimer},
    {kIpSecurity, "IPSecurity", Needs<&Node::DaktFuncTestIpSecurity>,
     [](N node, A a) {
         // No default exists for this test's record, so a missing one is refused here and the test
         // does not start.
         return a.record != nullptr ? DaktTestIpSecurity(node, a.record, a.stop) : VEK_INVALID_PARAMETER;
     },
     kTimer},
    {kModem, "Modem", Needs<&Node::DaktFuncTestForModem>,
     [](N node, A a) { return DaktTestForModem(node, a.stop); }, kTimer},
    {kRmx, "Morvo RMX", Needs<&Node::DaktFuncTestRmx>,
     [](N node, A) { return DaktTestRmx(node); }, kTimer},
    {kLoopback, "Loopback", kNoSlot,
     [](N node, A a) { return DaktPerformLoopbackTest(node, a.stop); }, kTimer},
    {kExtendedLoopback, "Extended Loopback", Needs<&Node::DaktFuncPreconfiguredExtendedLoopbackTest>,
     [](N node, A a) { return DaktPerformExtendedLoopbackTest(node, a.stop); }, kTimer},
    {kTso, "TSO", Needs<&Node::DaktFuncTestLoopback>,
     [](N node, A a) {
         // The TSO test runs through the preconfigured loopback test, which is why its row asks
         // for the loopback slot and not for one of its own.
         VekMaskedDebugPrint(DAKT_MASK_TEST, "Calling Preconfigured Tso Test\n");
         return DaktPerformPreconfiguredLoopbackTest(node, a.stop);
     },
     kTimer},
    {kTxChecksumOffload, "TX Checksum Offload", Needs<&Node::DaktFuncTestTxChecksumOffload>,
     [](N node, A a) { return DaktTestTxChecksumOffload(node, nullptr, a.stop); }, kTimer},
    {kRxChecksumOffload, "RX Checksum Offload", Needs<&Node::DaktFuncTestRxChecksumOffload>,
     [](N node, A a) { return DaktTestRxChecksumOffload(node, nullptr, a.stop); }, kTimer},
    {kVlan, "VLAN", Needs<&Node::DaktFuncTestVlan>,
     [](N node, A a) { return DaktTestVlan(node, nullptr, a.stop); }, kTimer},
    {kQuplex, "Quplex", Needs<&Node::DaktFuncTestQuplexSupportInHw>,
     [](N node, A a) { return DaktTestQuplexSupportInHw(node, nullptr, a.stop); }, kTimer},
    {kNfs, "NFS", Needs<&Node::DaktFuncTestNfsPacketIdentification>,
     [](N node, A a) { return DaktTestNfsPacketIdentification(node, nullptr, a.stop); }, kTimer},
    {kDce, "DCE", Needs<&Node::DaktFuncTestDceArbiters>,
     [](N node, A a) { return DaktTestDceArbiters(node, nullptr, a.stop); }, kTimer},
    {kRxQueues, "Rx Queues", Needs<&Node::DaktFuncTestMultipleRxQueues>,
     [](N node, A a) { return DaktTestMultipleRxQueues(node, nullptr, a.stop); }, kTimer},
    {kWirelock, "Wirelock", Needs<&Node::DaktFuncTestMacSecOffload>,
     [](N node, A a) { return DaktTestMacSecOffload(node, nullptr, a.stop); }, kTimer},
    {kIpSec, "IPSec", Needs<&Node::DaktFuncTestIpSecOffload>,
     [](N node, A a) { return DaktTestIpSecOffload(node, nullptr, a.stop); }, kTimer},
    {kIpSecWithTso, "IPSec w/ TSO", Needs<&Node::DaktFuncTestIpSecWithTsoOffload>,
     [](N node, A a) { return DaktTestIpSecWithTsoOffload(node, nullptr, a.stop); }, kTimer},
    {kTimeSync, "Time Sync", Needs<&Node::DaktFuncTestTimeSyncSupportinHw>,
     [](N node, A a) { return DaktTestTimeSyncSupportinHw(node, nullptr, a.stop); }, kTimer},
    {kRxFilters, "RX Filters", Needs<&Node::DaktFuncTestRxFilters>,
     [](N node, A a) { return DaktTestRxFilters(node, a.stop); }, kTimer},
    {kTupleFilterOffload, "5 tuple filter Offload", Needs<&Node::DaktFuncTestTupleOffload>,
     [](N node, A a) { return DaktTestTupleOffload(node, nullptr, a.stop); }, kTimer},
    {kSctpCrcOffload, "SCTP Crc Offload", Needs<&Node::DaktFuncTestSctpTxCrcOffload>,
     [](N node, A a) { return DaktTestSctpTxCrcOffload(node, nullptr, a.stop); }, kTimer},
    {kBcnCmTagOffload, "BCN CM Tag Offload", Needs<&Node::DaktFuncTestBcnTx>,
     [](N node, A a) { return DaktTestBcnTx(node, nullptr, a.stop); }, kTimer},
    {kShortBcnRxFilters, "Short BCN Rx Filters", Needs<&Node::DaktFuncTestBcnRx>,
     [](N node, A a) { return DaktTestBcnRx(node, nullptr, 1, a.stop); }, kTimer},
    {kBcnRxFilter, "BCN RX Filter", Needs<&Node::DaktFuncTestBcnRx>,
     [](N node, A a) { return DaktTestBcnRx(node, nullptr, 2, a.stop); }, kTimer},
    {kRscOffload, "RSC Offload", Needs<&Node::DaktFuncTestRscOffload>,
     [](N node, A a) { return DaktTestRscOffload(node, nullptr, a.stop); }, kTimer},
    {kIov, "IOV", Needs<&Node::DaktFuncTestIov>,
     [](N node, A a) { return DaktTestIov(node, a.stop); }, kTimer},
    {kFcoeTxRxFeatures, "FCoE Tx/Rx Features", Needs<&Node::DaktFuncTestFcoeTxRxFeatures>,
     [](N node, A a) { return DaktTestFcoeTxRxFeatures(node, nullptr, a.stop); }, kTimer},
    {kSctpRxCrcOffload, "SCTP Rx CRC Offload", Needs<&Node::DaktFuncTestSctpRxCrcOffload>,
     [](N node, A a) { return DaktTestSctpRxCrcOffload(node, nullptr, a.stop); }, kTimer},
    {kRssOffload, "RSS Offload", Needs<&Node::DaktFuncTestRssOffload>,
     [](N node, A a) { return DaktTestRssOffload(node, nullptr, a.stop); }, kTimer},
    {kPhyPowerDown, "PHY Power Down", Needs<&Node::DaktFuncTestPhyPowerDown>,
     [](N node, A) { return DaktTestPhyPowerDown(node); }, kTimer},
    {kPhyLinkDisconnect, "PHY Link Disconnect", Needs<&Node::DaktFuncTestLinkDisconnect>,
     [](N node, A) { return DaktTestLinkDisconnect(node, 1); }, kTimer},
    {kMsixInterrupts, "MSIX Interrupts", Needs<&Node::DaktFuncTestAdapterMsiXInterrupts>,
     [](N node, A) { return DaktTestAdapterMsiXInterrupts(node); }, kTimer},
    {kTrafsortFilterOffload, "Trafsort filter Offload", Needs<&Node::DaktFuncTestTrafsortOffload>,
     [](N node, A a) { return DaktTestTrafsortOffload(node, nullptr, a.stop); }, kTimer},
    {kWakeUpFilters, "Wake Up Filters", Needs<&Node::DaktFuncTestWakeUpFilters>,
     [](N node, A a) { return DaktTestWakeUpFilters(node, a.stop); }, kTimer},
    {kHwAlarms, "HW Alarms", kNoSlot,
     [](N node, A) { return DaktTestHwAlarms(node); }, kTimer},
    {kEee, "EEE", Needs<&Node::DaktFuncTestEee>,
     [](N node, A a) { return DaktTestEee(node, nullptr, a.stop); }, kTimer},
    {kShadowRam, nullptr, Needs<&Node::DaktFuncTestShadowRam>,
     [](N node, A) { return DaktTestShadowRam(node); }, kTimer},
    {kDmac, nullptr, Needs<&Node::DaktFuncTestDmac>,
     [](N node, A) { return DaktTestDmac(node); }, kTimer},
    {kQavOneQueueReservation, nullptr, Needs<&Node::DaktFuncQavTestsEngine>,
     [](N node, A a) { return DaktQavOneQueueReservationTest(node, 0, a.stop); }, kTimer},
    {kQavTwoQueueReservation, nullptr, Needs<&Node::DaktFuncQavTestsEngine>,
     [](N node, A a) { return DaktQavTwoQueueReservationTest(node, 0, a.stop); }, kTimer},
    {kQavMixedQueueModes, nullptr, Needs<&Node::DaktFuncQavTestsEngine>,
     [](N node, A a) { return DaktQavMixedQueueModesTest(node, 0, a.stop); }, kTimer},
    {kQavConstantFetch, nullptr, Needs<&Node::DaktFuncQavTestsEngine>,
     [](N node, A a) { return DaktQavConstantFetchTest(node, 0, a.stop); }, kTimer},
    {kNvmSecurity, "NVM Security", Needs<&Node::DaktFuncTestFlashSecurity>,
     [](N node, A) { return DaktTestFlashSecurity(node); }, kTimer},
    {kSwitchLoopback, "Switch Loopback", Needs<&Node::DaktFuncTestVsiLoopback>,
     [](N node, A a) { return DaktPreconfiguredSwitchLoopbackTest(node, a.stop); }, kTimer},
    {kNvgreFiltering, "NVGRE Filtering", Needs<&Node::DaktFuncTestNvgreFiltering>,
     [](N node, A a) { return DaktTestNvgreFiltering(node, nullptr, a.stop); }, kTimer},
    {kNvgreOffload, "NVGRE Offload", Needs<&Node::DaktFuncTestNvgreOffload>,
     [](N node, A a) { return DaktTestNvgreOffload(node, nullptr, a.stop); }, kTimer},
    {kVxlanFiltering, "VXLAN Filtering", Needs<&Node::DaktFuncTestVxlanFiltering>,
     [](N node, A a) { return DaktTestVxlanFiltering(node, nullptr, a.stop); }, kTimer},
    {kVxlanOffload, "VXLAN Offload", Needs<&Node::DaktFuncTestVxlanOffload>,
     [](N node, A a) { return DaktTestVxlanOffload(node, nullptr, a.stop); }, kTimer},
    {kPushModeTx, "Push Mode TX", Needs<&Node::DaktFuncTestPushMode>,
     [](N node, A a) { return DaktTestPushMode(node, a.stop); }, kTimer},
    {kPeBasic, nullptr, Needs<&Node::DaktFuncPreconfiguredPeBasicTest>,
     [](N node, A) { return DaktPreconfiguredPeBasicTest(node); }, kTimer},
    {kFlash, nullptr, kNoSlot,
     [](N node, A) { return DaktTestFlash(node); }, kTimer},
    {kNvmAutoload, "NVM Autoload", Needs<&Node::DaktFuncVerifyNvmAutoload>,
     [](N node, A a) { return DaktVerifyNvmAutoload(node, a.stop); }, kTimer},
    {kPcsPhyLoopback, "PCS PHY Loopback", Needs<&Node::DaktFuncTestPcsPhyLoopback>,
     [](N node, A a) { return DaktPreconfiguredPcsPhyLoopbackTest(node, a.stop); }, kTxRx},
    {kPortVlan, nullptr, Needs<&Node::DaktFuncTestPortVlan>,
     [](N node, A a) { return DaktTestPortVlan(node, 0, a.stop); }, kTimer},
};
// Taken from the table, so RowOf's upper bound follows when a row is added.
constexpr uint32_t kTestRowCount = sizeof(kTestRows) / sizeof(kTestRows[0]);

// Ids run from 1 without a gap, so a row is found by its id.
constexpr bool IdsDense() {
    // Index 0 must hold id 1, index 1 id 2, and so on. RowOf relies on it without comparing ids: a
    // swapped pair of rows would run one test under the other's number.
    for (uint32_t i = 0; i < kTestRowCount; ++i) {
        if (kTestRows[i].id != i + 1) return false;
    }
    return true;
}
static_assert(IdsDense(), "test rows hold ids 1, 2, 3 ... in order, one row each");
// IdsDense alone would accept a table that ends too early. Together the two checks mean that a new
// id in dakt_test does not compile until its row is added at the end.
static_assert(kTestRowCount == kDaktHighestTestId, "one test row for each id dakt_test names");

// The core operations a test needs beyond its slot: a shared function a
// family installs in a test slot (or in a slot that test calls) reaches
// these operations of the adapter for the feature it tests, and answers "Not
// Implemented" on a family that leaves one of them empty. So a row holds a
// test id, the slot, the shared function and its operations: where the node's
// slot holds that function, the test is offered only if the adapter fills
// every one of them. A family's own slot functions call only what their
// family fills, and need no row.
using Ops = VEK_ADAPTER_FUNCTIONS;
// Builds one check from a slot, a shared function and any number of adapter operations. Leaving an
// operation out of a row does not break the build; the test is then offered on adapters where it
// answers "Not Implemented".
template <auto Slot, auto Function, auto... Operation>
constexpr SlotFilled Reaches = [](const DAKT_ADAPTER_NODE* node) {
    // With another function in the slot the row has nothing to say about this node. That is what
    // lets one test have several rows: a node with _DaktClientTestVlan passes the
    // _DaktGenericTestVlan row here and is judged by its own row, which asks for one operation
    // instead of two.
    if (node->*Slot != Function) return true;
    const VEK_ADAPTER_STRUCTURE* adapter = VekGetAdapterStructure(node->AdapterHandle);
    // The operations belong to an open adapter, so a node without an adapter structure is turned
    // down. The fold joins the tests with &&, and one empty operation is enough to fail.
    return adapter != nullptr && ((adapter->Functions.*Operation != nullptr) && ...);
};
// An id may appear in several rows, and all of them must agree before the test is offered.
struct OperationRow {
    DAKT_TEST_ID id;
    SlotFilled reaches;
};
// Rows are matched by test id, not by slot, so two tests that share a slot need a row each: both
// BCN receive tests run _DaktGenericTestBcnRx and are listed separately. The order of the rows
// does not matter.
constexpr OperationRow kTestOperationRows[] = {
    {kFifo, Reaches<&Node::DaktFuncTestFifo, _DaktGenericTestFifo, &Ops::GetFifoSize>},
    {kTxChecksumOffload,
     Reaches<&Node::DaktFuncTestTxChecksumOffload, _DaktGenericTestTxChecksumOffload, &Ops::SetOffloadMode>},
    {kRxChecksumOffload,
     Reaches<&Node::DaktFuncTestRxChecksumOffload, _DaktGenericTestRxChecksumOffload, &Ops::SetOffloadMode>},
    {kVlan, Reaches<&Node::DaktFuncTestVlan, _DaktGenericTestVlan, &Ops::SetupVlanFiltering, &Ops::IsVlanIdEnabled>},
    {kVlan, Reaches<&Node::DaktFuncTestVlan, _DaktClientTestVlan, &Ops::SetupVlanFiltering>},
    {kDce, Reaches<&Node::DaktFuncTestDceArbiters, _DaktGenericTestDceArbiters, &Ops::SetHwDcbArbiterConfiguration>},
    {kWirelock, Reaches<&Node::DaktFuncTestMacSecOffload, _DaktGenericTestMacSecOffload, &Ops::SetOffloadMode>},
    {kIpSec, Reaches<&Node::DaktFuncTestIpSecOffload, _DaktGenericTestIpSecOffload, &Ops::GetIpSecMaxSaCount,
                     &Ops::SetOffloadMode>},
    {kIpSecWithTso, Reaches<&Node::DaktFuncTestIpSecWithTsoOffload, _DaktGenericTestIpSecWithTsoOffload,
                            &Ops::GetIpSecMaxSaCount, &Ops::SetOffloadMode>},
    {kTimeSync, Reaches<&Node::DaktFuncTestTimeSyncSupportinHw, _DaktGenericTestTimeSyncSupportinHw,
                        &Ops::CheckValidTimeStamp, &Ops::SetOffloadMode>},
    {kTupleFilterOffload, Reaches<&Node::DaktFuncTestTupleOffload, _DaktGenericTestTupleOffload, &Ops::GetFilterCount>},
    {kSctpCrcOffload,
     Reaches<&Node::DaktFuncTestSctpTxCrcOffload, _DaktGenericTestSctpTxCrcOffload, &Ops::SetOffloadMode>},
    {kShortBcnRxFilters, Reaches<&Node::DaktFuncTestBcnRx, _DaktGenericTestBcnRx, &Ops::EnableEth2FilterRx>},
    {kBcnRxFilter, Reaches<&Node::DaktFuncTestBcnRx, _DaktGenericTestBcnRx, &Ops::EnableEth2FilterRx>},
    {kRscOffload, Reaches<&Node::DaktFuncTestRscOffload, _DaktGenericTestRscOffload, &Ops::SetOffloadMode>},
    {kIov, Reaches<&Node::DaktFuncTestIov, _DaktGenericTestIov, &Ops::GetNumOfSupportedVfs, &Ops::EnableVirtualDevices>},
    {kFcoeTxRxFeatures,
     Reaches<&Node::DaktFuncTestFcoeTxRxFeatures, _DaktGenericTestFcoeTxRxFeatures, &Ops::EnableRxFcoeFiltering>},
    {kSctpRxCrcOffload,
     Reaches<&Node::DaktFuncTestSctpRxCrcOffload, _DaktGenericTestSctpRxCrcOffload, &Ops::SetOffloadMode>},
    {kRssOffload, Reaches<&Node::DaktFuncTestRssOffload, _DaktGenericTestRssOffload, &Ops::GetRssHwSpecs,
                          &Ops::GetQueueFromRDTable>},
    {kTrafsortFilterOffload,
     Reaches<&Node::DaktFuncTestTrafsortOffload, _DaktGenericTestTrafsortOffload, &Ops::GetFilterCount>},
    {kWakeUpFilters, Reaches<&Node::DaktFuncTestWakeUpFilters, _DaktGenericTestWakeUpFilters, &Ops::SetWakeUpFilters,
                             &Ops::GetWakeUpStatus, &Ops::ClearWakeUpStatus>},
    {kEee, Reaches<&Node::DaktFuncTestEee, _DaktGenericTestEee, &Ops::GetEeeParameter, &Ops::SetEeeParameter,
                   &Ops::SetEeeParametersDefaults, &Ops::SetEeeSupport>},
    {kNvmSecurity,
     Reaches<&Node::DaktFuncTestFlashSecurity, _DaktGenericTestFlashSecurity, &Ops::GetFlashProgrammingMode>},
};

}  // namespace dakt_test_rows

namespace {

using dakt_test_rows::kTestRowCount;
using dakt_test_rows::kTestRows;

// Id 1 is index 0, hence the subtraction, and the lower bound keeps id 0 from wrapping round to a
// huge index. With 66 rows, ids 1 to 66 have a row, while 0 and 67 give null.
const TestRow* RowOf(DAKT_TEST_ID test_id) {
    return test_id >= 1 && test_id <= kTestRowCount ? &kTestRows[test_id - 1] : nullptr;
}

}  // namespace

// Answers from the tables alone and runs nothing. Id 9 fails at the missing entry; the MAC
// loopback has an entry, no slot and no operation row, so it is offered for any node that is not
// null. The dispatcher does not ask here: it runs the entry and leaves it to answer "Not
// Implemented".
extern "C" uint8_t _DaktCanNodeRunTest(const DAKT_ADAPTER_NODE* node, DAKT_TEST_ID test_id) {
    const TestRow* row = RowOf(test_id);
    if (node == nullptr || row == nullptr || row->entry == nullptr) return 0;
    // kNoSlot is a null function pointer, so it has to be ruled out before `needs` is called.
    if (row->needs != kNoSlot && !row->needs(node)) return 0;
    for (const auto& operations : dakt_test_rows::kTestOperationRows) {
        if (operations.id == test_id && !operations.reaches(node)) return 0;
    }
    return 1;
}

extern "C" {

// The published name table: the named rows in id order, closed by
// "Unknown"; DaktGetTestName searches it from the first row. Callers read
// its layout directly, which keeps two rows of id 31 from older tables:
// "RX Filters" out of order between ids 27 and 28 (the one a lookup finds)
// and "Rx Filters" in its place. Its names are the test rows' (checked
// below), so a new named test adds its name here too.
constexpr DAKT_TEST_NAME DaktTestNameString[] = {
    {1, "EEPROM"},
    {2, "FIFO"},
    {3, "Register"},
    {4, "Interrupt"},
    {5, "MAC Loopback"},
    {6, "PHY Loopback"},
    {7, "Tranceiver Loopback"},
    {8, "External Loopback"},
    {11, "Link"},
    {12, "Network"},
    {13, "TDR"},
    {14, "IPSecurity"},
    {15, "Modem"},
    {16, "Morvo RMX"},
    {17, "Loopback"},
    {18, "Extended Loopback"},
    {19, "TSO"},
    {20, "TX Checksum Offload"},
    {21, "RX Checksum Offload"},
    {22, "VLAN"},
    {23, "Quplex"},
    {24, "NFS"},
    {25, "DCE"},
    {26, "Rx Queues"},
    {27, "Wirelock"},
    {31, "RX Filters"},
    {28, "IPSec"},
    {29, "IPSec w/ TSO"},
    {30, "Time Sync"},
    {31, "Rx Filters"},
    {32, "5 tuple filter Offload"},
    {33, "SCTP Crc Offload"},
    {34, "BCN CM Tag Offload"},
    {35, "Short BCN Rx Filters"},
    {36, "BCN RX Filter"},
    {37, "RSC Offload"},
    {38, "IOV"},
    {39, "FCoE Tx/Rx Features"},
    {40, "SCTP Rx CRC Offload"},
    {41, "RSS Offload"},
    {42, "PHY Power Down"},
    {43, "PHY Link Disconnect"},
    {44, "MSIX Interrupts"},
    {45, "Trafsort filter Offload"},
    {46, "Wake Up Filters"},
    {47, "HW Alarms"},
    {48, "EEE"},
    {55, "NVM Security"},
    {56, "Switch Loopback"},
    {57, "NVGRE Filtering"},
    {58, "NVGRE Offload"},
    {59, "VXLAN Filtering"},
    {60, "VXLAN Offload"},
    {61, "Push Mode TX"},
    {64, "NVM Autoload"},
    {65, "PCS PHY Loopback"},
    {0xFFFFFFFFu, "Unknown"},
};

}  // extern "C"

namespace {

// A string comparison that can run at compile time. Null equals null and nothing else.
constexpr bool SameName(const char* a, const char* b) {
    if (a == nullptr || b == nullptr) return a == b;
    while (*a != '\0' && *a == *b) {
        ++a;
        ++b;
    }
    // The loop ends at the first difference or at the end of `a`, so this last comparison also
    // catches a name that is just the start of the other: "IPSec" against "IPSec w/ TSO" stops at
    // the terminator against a space and is unequal.
    return *a == *b;
}
// The first published row of each named id carries the test row's name, an
// unnamed id has no published row, and the table closes with "Unknown".
constexpr bool PublishedNamesMatchRows() {
    // The first pass goes from the published table to the rows: each published id must exist and
    // have a name there. It leaves `row` on the closing entry, whose text is checked next.
    const DAKT_TEST_NAME* row = DaktTestNameString;
    for (; row->Id != 0xFFFFFFFFu; ++row) {
        if (row->Id < 1 || row->Id > kTestRowCount || kTestRows[row->Id - 1].name == nullptr) return false;
    }
    if (!SameName(row->Name, "Unknown")) return false;
    // The second pass goes from the rows to the published table. A named test with no published
    // row runs on to the closing entry and fails against "Unknown". For id 31 the search stops at
    // the earlier "RX Filters", so the later "Rx Filters" is not compared, in line with what
    // DaktGetTestName finds.
    for (const TestRow& test : kTestRows) {
        const DAKT_TEST_NAME* first = DaktTestNameString;
        while (first->Id != 0xFFFFFFFFu && first->Id != test.id) ++first;
        if (test.name != nullptr && !SameName(first->Name, test.name)) return false;
    }
    return true;
}
static_assert(PublishedNamesMatchRows(), "the published names are the test rows' names");

}  // namespace

namespace {

// The status of a test that can fail for want of something outside the
// adapter (a cable, a link partner, a loopback plug, a responder, a modem,
// flash write protection); what the adapter then reports says which.
constexpr VEK_STATUS kNoLinkStatus = 0xC86A2008u;         // "Adapter has no link"
constexpr VEK_STATUS kLinkTestFailed = 0xC86B8007u;       // "Link test failed"
// Compared with whole results, so a status that differs in any bit gets no explanation. The value
// ends in 0x7015, the number ExternalLoopback passes to VekMakeCode.
constexpr VEK_STATUS kLoopbackFailed = 0xC86B7015u;       // "Loopback failed"
constexpr VEK_STATUS kNoResponderFound = 0x486B7001u;     // "Responder was not found"
constexpr VEK_STATUS kNoModem = 0xC86B800Du;              // "Adapter has no modem"
constexpr VEK_STATUS kFlashNotProtected = 0xC86B8029u;    // "Flash security test failed"
constexpr VEK_STATUS kTransmitTimedOut = 0xC86A2024u;           // "Transmit packet timed out"

// Size is set before the call and the structure is zeroed again after a failed one. A state that
// cannot be read therefore looks like no link and no media, and the explanations built on it say
// so.
VEK_LINK_STATE AdapterLinkState(DAKT_ADAPTER_NODE* node) {
    VEK_LINK_STATE state;
    std::memset(&state, 0, sizeof(state));
    state.Size = sizeof(state);
    if (VekGetLinkState(node->AdapterHandle, &state) != VEK_SUCCESS) std::memset(&state, 0, sizeof(state));
    return state;
}

bool AdapterHasLink(DAKT_ADAPTER_NODE* node) { return AdapterLinkState(node).LinkEstablished != 0; }

// After a failed test: what the adapter reports that the test needed, as a
// line of its own, so that a run says why and not only that it failed.
void LogWhatTheAdapterLacks(DAKT_ADAPTER_NODE* node, DAKT_TEST_ID test_id, VEK_STATUS result, const void* record) {
    // Picks at most one explanation. The order of the branches matters: the external loopback is
    // dealt with first, so its failures are explained by record, link and frame counts and do not
    // reach the general frame check or the status comparisons below.
    if (node == nullptr) return;
    const char* line = nullptr;
    const DAKT_TXRX_STATISTICS& stats = node->Statistics;
    // Every frame the run sent: an engine that restarts after a lost frame
    // counts the frames that came back as sent and keeps the lost ones apart.
    const uint64_t sent = stats.PacketsSent + _DaktFramesLostBeforeRestarts(node);
    // Tested before the link, because without frame counts nothing was sent and the state of the
    // port explains nothing.
    if (test_id == dakt_test::kExternalLoopback && record == nullptr && result == kLoopbackFailed) {
        line = "No frame counts were given, so the external loopback sent nothing\n";
    } else if (test_id == dakt_test::kExternalLoopback) {
        // A family that does not say what it found: the link and the frames
        // its run counted.
        if (!AdapterHasLink(node)) {
            line = "The adapter reports no link: nothing in the port links at its speed (no loopback plug is fitted, "
                   "or the far end of the cable does not run that speed)\n";
        } else if (stats.PacketsSent != 0 && stats.PacketsReceived == 0) {
            // Printed here because the text carries the frame count; `line` stays null, so the
            // common print at the end adds nothing. When some frames did come back, no explanation
            // is given.
            VekMaskedDebugPrint(DAKT_MASK_FAILURES,
                                "The adapter reports link but none of the %llu frames sent came back: no loopback "
                                "plug is fitted, the port receives nothing, or the line loses them\n",
                                static_cast<unsigned long long>(stats.PacketsSent));
        }
    } else if (_DaktNoteFramesCause(result, sent, stats.PacketsReceived, stats.DataCompareFailures)) {
        // The call in the condition both decides whether the frame counts explain the failure and
        // notes the cause, which is then read back here.
        line = _DaktFailureCause();
    } else if (result == kTransmitTimedOut) {
        // The adapter took a frame to send and never reported it sent.
        const uint64_t sent_in_test = _DaktFramesSentInTest();
        // Two counters may disagree, and the larger is reported: 12 frames in the statistics and
        // 40 counted over the test give 40.
        _DaktNoteTransmitStalled(sent_in_test > sent ? sent_in_test : sent, "frame", "frames");
        line = _DaktFailureCause();
    } else if (result == kNoLinkStatus || result == kLinkTestFailed) {
        // Most adapters report media only with link, so without link they
        // cannot tell an empty socket from a partner at other speeds: the
        // line names both. One whose port reports media without link (a
        // partner's signal, or a module in its cage) has something in the
        // port that no partner links with at a speed both ends run.
        const VEK_LINK_STATE state = AdapterLinkState(node);
        // The link is up at this point, so a text about a missing cable or partner would be false
        // and none is printed.
        if (state.LinkEstablished != 0) return;
        line = state.MediaPresent != 0
                   ? "The adapter reports media in its port but no link: the partner on the cable shares no speed "
                     "with it, or nothing is at the far end\n"
                   : "The adapter reports no link: no cable to a link partner that shares a speed with it is "
                     "connected\n";
    } else if (result == kNoResponderFound) {
        line = "No link partner answered: no responder runs at the other end of the wire, or the line loses what "
               "passes between them\n";
    } else if (result == kNoModem) {
        line = "The adapter reports no modem: its EEPROM says none is fitted\n";
    } else if (result == kFlashNotProtected) {
        line = "The adapter reports its flash is not write-protected\n";
    }
    // Printed through "%s", so that a percent sign in a noted cause is not read as a format.
    if (line != nullptr) VekMaskedDebugPrint(DAKT_MASK_FAILURES, "%s", line);
}

}  // namespace

// Runs one test by its id from start to finish: fetches the default link settings, starts the
// caller's progress callback, clears the notes of the previous test, calls the row's entry,
// explains a failure in the log and stops the callback. The status returned is the entry's own;
// neither a stop nor the logging changes it.
extern "C" VEK_STATUS DaktPerformDiagnosticTest(DAKT_ADAPTER_NODE* node, DAKT_PROGRESS_CALLBACK callback,
                                                uint32_t interval_ms, DAKT_TEST_ID test_id, DAKT_STOP* stop,
                                                void* record, char* text) {
    VekMaskedDebugPrint(DAKT_MASK_TRACE, "Entering %s\n", "DaktPerformDiagnosticTest");
    // A list can be built without DaktGenerateAdapterList (from a scan of
    // the caller's own): the texts are registered before any test answers.
    _DaktRegisterStatusTexts();
    VEK_LINK_SETTINGS link_settings;
    // Zeroed first, because the status of the call below is not checked, and settings it does not
    // fill must not be stray stack bytes.
    std::memset(&link_settings, 0, sizeof(link_settings));
    _DaktGetDefaultLinkSettings(node, &link_settings);
    // Entries can pass the flag on without a null test. It is cleared before the run, so a stop
    // set before this call is lost; a caller must set it to 1 while the test is running.
    DAKT_STOP own_stop = 0;
    if (stop == nullptr) stop = &own_stop;
    *stop = 0;

    // Null for an id without a row. Such an id still passes through the callback set-up and the
    // clean-up, answers VEK_NOT_IMPLEMENTED and logs no failure.
    const TestRow* row = RowOf(test_id);
    const bool txrx_progress = row != nullptr && row->progress == Progress::kTxRx;
    uint32_t timer_id = 0;
    if (callback != nullptr) {
        // An interval of 0 would be refused by DaktRegisterTxRxCallback, so it becomes 500 ms for
        // both ways of running the callback.
        if (interval_ms == 0) interval_ms = 500;
        // A test that moves frames itself has the callback run from its loops, other tests from
        // the interval timer. Both are given the node as the callback's context.
        if (txrx_progress) DaktRegisterTxRxCallback(node, callback, interval_ms, node);
        else VekRegisterTimerCallback(callback, &interval_ms, node, &timer_id);
    }

    DispatchArguments arguments = {stop, &link_settings, record, text};
    // Must come before the entry runs: a cause noted by an earlier test would otherwise be printed
    // as the reason for this one, and the frame count used for stalled transmits would include the
    // earlier test's frames.
    _DaktClearFailureCause();
    _DaktStartResponderSearchCounts();
    _DaktStartTestFrameCount();
    // The row's `needs` is not consulted here. An entry whose slot is empty has to answer "Not
    // Implemented" itself.
    VEK_STATUS result = row != nullptr && row->entry != nullptr ? row->entry(node, arguments) : VEK_NOT_IMPLEMENTED;

    // Just the value 1 counts as a stop. The result is still returned as it is, so a caller that
    // sets the flag should read it before judging the status. For a test without a name the stop
    // is not logged, and a failing status goes on to the branch below.
    if (*stop == 1 && row != nullptr && row->name != nullptr) {
        // Whatever it answered then is no verdict on the adapter.
        VekMaskedDebugPrint(DAKT_MASK_TEST, "Test '%s' stopped by the operator\n", DaktGetTestName(test_id));
    } else if (result != VEK_SUCCESS && row != nullptr) {
        // A family's own code may have no text; it is logged without one.
        const char* text = VekGetStatusCodeDescription(result);
        // Tests without a name get no failure line, but a cause they noted is still printed below.
        if (row->name != nullptr) {
            VekMaskedDebugPrint(DAKT_MASK_FAILURES, "Test '%s' failed 0x%x (%s)\n", DaktGetTestName(test_id), result,
                                text != nullptr ? text : "");
        }
        // What the test found, where it noted it; otherwise, for a named
        // test, what the adapter reports now.
        const char* cause = _DaktFailureCause();
        // What the test itself noted comes before what can be read from the adapter now, since the
        // link may have changed after the failure. An empty string means that nothing was noted.
        if (cause[0] != '\0') VekMaskedDebugPrint(DAKT_MASK_FAILURES, "%s", cause);
        else if (row->name != nullptr) LogWhatTheAdapterLacks(node, test_id, result, record);
    }
    if (callback != nullptr) {
        // Takes the same branch as the registration, as txrx_progress does not change in between;
        // the timer id is meaningful just on the timer path.
        if (txrx_progress) DaktUnregisterTxRxCallback(node);
        else VekUnregisterTimerCallback(timer_id);
        // With a callback, the call returns one interval after the test has ended, half a second
        // at the default; a long interval delays the answer by as much.
        VekDelayMilliseconds(interval_ms);
    }
    return result;
}
