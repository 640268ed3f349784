// Opening and releasing adapters: the checks before anything is allocated,
// the table of open adapters, what the structure holds after an open, the
// flags the family sees, and that a failed open leaves nothing behind.
#include <cstring>

#include "core_fixture.h"
#include "sim_kwmodule.h"
#include "sim_physical.h"

namespace core_test {
namespace lifecycle_cases {

using Lifecycle = CoreTest;

// The third argument is the handle variable, and it is null here. No fake family is installed,
// because the answer has to come from the argument check and not from a search for a family.
TEST_F(Lifecycle, NullHandleVariableAnswersOneWithTheEntryAndReturnTraces) {
    VekSetDebugPrintMask(VEK_DEBUG_INITIALIZATION);
    const VEK_DEVICE_LOCATION location = AddDevice(3, 0, 0);
    EXPECT_EQ(VekInitializeAdapter(location, nullptr, nullptr, VEK_INIT_NVM), VEK_INVALID_PARAMETER);
    const std::string log = Log();
    // None of the three traces has a line end: each runs into the next
    // print's prefix, the last into the end of the log.
    for (const std::string line :
         {"Entering VekInitializeAdapter", "Returning early, parameter invalid", "VekInitializeAdapter returning 1"}) {
        const size_t at = log.find(line);
        ASSERT_NE(at, std::string::npos) << line;
        // At most one character after the trace is taken. If the trace ends the log, the start
        // position equals the log's length, which substr accepts and answers with an empty string,
        // so the end of the log passes as well.
        EXPECT_NE(log.substr(at + line.size(), 1), "\n") << line;
    }
}

// The mask differs from the one in the test above. The entry text appears under either mask, while
// the closing text with the status must stay out when the library trace alone is on.
TEST_F(Lifecycle, EntryTraceAlsoGoesOutUnderTheLibraryTrace) {
    VekSetDebugPrintMask(VEK_DEBUG_SDK_TRACE);
    const VEK_DEVICE_LOCATION location = AddDevice(3, 0, 0);
    VekInitializeAdapter(location, nullptr, nullptr, 0);
    const std::string log = Log();
    EXPECT_NE(log.find("Entering VekInitializeAdapter"), std::string::npos);
    EXPECT_EQ(log.find("returning"), std::string::npos);
}

TEST_F(Lifecycle, TransmitReceiveInDriverlessModeIsRefusedBeforeAnythingIsAllocated) {
    const VEK_DEVICE_LOCATION location = AddDevice(3, 0, 0);
    FakeFamily& family = InstallFakeFamily(0);
    family.claimed.push_back(location);
    // The refusal depends on this mode, so the test stops here if a kernel module is already
    // connected.
    ASSERT_TRUE(_VekOsSpecIsDriverlessMode());
    VEK_ADAPTER_HANDLE handle = nullptr;

    EXPECT_EQ(VekInitializeAdapter(location, nullptr, &handle, VEK_INIT_TXRX | VEK_INIT_NVM),
              VEK_DRIVER_CONNECTION_FAILED);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(OpenEntries(), 0u);
    // A count of zero places the refusal before the search for a family, although the fake would
    // have claimed this location.
    EXPECT_EQ(family.Count("IsDeviceSupportedByLocation"), 0);
    EXPECT_FALSE(FunctionAt(3, 0, 0).Enabled()) << "the OS side was not prepared";

    StartKernelModule();
    // Same location and same flags as the refused call: the kernel module is the one thing that
    // changed, so the mode alone caused the refusal.
    EXPECT_EQ(VekInitializeAdapter(location, nullptr, &handle, VEK_INIT_TXRX | VEK_INIT_NVM), VEK_SUCCESS);
}

TEST_F(Lifecycle, The129thOpenFailsWithTheHandleUntouchedAndAFreedEntryIsTakenAgain) {
    VekSetDebugPrintMask(VEK_DEBUG_INITIALIZATION);
    const VEK_DEVICE_LOCATION location = AddDevice(3, 0, 0);
    InstallFakeFamily(0).claimed.push_back(location);
    VEK_ADAPTER_HANDLE handles[VEK_MAX_ADAPTERS] = {};
    // One device is opened again and again, because the table holds an entry for each open and not
    // for each device. The loop fills it completely, which the next open relies on.
    for (VEK_ADAPTER_HANDLE& handle : handles) ASSERT_EQ(VekInitializeAdapter(location, nullptr, &handle, 0), 0u);

    // A recognisable value that is never dereferenced. Starting from null would not tell a handle
    // left alone from one that was cleared.
    VEK_ADAPTER_HANDLE extra = reinterpret_cast<VEK_ADAPTER_HANDLE>(0x1234);
    EXPECT_EQ(VekInitializeAdapter(location, nullptr, &extra, 0), 0xFFFFFFFFu);
    EXPECT_EQ(extra, reinterpret_cast<VEK_ADAPTER_HANDLE>(0x1234));
    EXPECT_NE(Log().find("Internal memory structures full, returning early code VEK_NO_SLOT_AVAILABLE"),
              std::string::npos);
    // Each open enabled the device once through its OS side; the refused one did not.
    EXPECT_EQ(FunctionAt(3, 0, 0).enable_count, VEK_MAX_ADAPTERS);

    // With the other entries still taken, index 5 is the single free place, so the next open has
    // to land there. An entry in the middle shows that the table is searched and not just appended
    // to.
    ASSERT_EQ(VekReleaseAdapter(handles[5]), VEK_SUCCESS);
    ASSERT_EQ(VekInitializeAdapter(location, nullptr, &extra, 0), VEK_SUCCESS);
    EXPECT_EQ(Global_VekAdapters[5], extra);
}

TEST_F(Lifecycle, OpenFillsTheStructureFromTheScannedLocationAndTheDeviceRecord) {
    VekSetDebugPrintMask(VEK_DEBUG_INITIALIZATION);
    const VEK_DEVICE_LOCATION location = AddDevice(3, 2, 1);
    FakeFamily& family = InstallFakeFamily(0);
    family.claimed.push_back(location);
    // An arbitrary code that the fake family supplies; reading 27 back through VekGetMacType below
    // shows that the family's answer reached the structure.
    family.mac_type = 27;
    VEK_ADAPTER_HANDLE handle = nullptr;
    ASSERT_EQ(VekInitializeAdapter(location, nullptr, &handle, VEK_INIT_NVM), VEK_SUCCESS);

    const VEK_ADAPTER_STRUCTURE* adapter = VekGetAdapterStructure(handle);
    EXPECT_EQ(adapter->Location.Extended[4], 0) << "the scanned location replaces the caller's";
    EXPECT_EQ(adapter->VendorId, 0x8086);
    EXPECT_EQ(adapter->DeviceId, kUnclaimedDeviceId);
    EXPECT_EQ(adapter->SubsystemVendorId, 0x8086);
    EXPECT_EQ(adapter->SubsystemId, 0xA01F);
    EXPECT_EQ(adapter->RevisionId, 0x03);
    EXPECT_EQ(VekGetMacType(handle), 27u);
    EXPECT_EQ(adapter->InitFlags, VEK_INIT_NVM);
    EXPECT_TRUE(VekIsAdapterHandleSignatureValid(handle, __FILE__, __LINE__));
    // The signature field is wider than 32 bits, and its upper half must stay zero.
    EXPECT_EQ(adapter->Signature >> 32, 0u);
    // The defaults are a mix of 0 and 0xFFFF, so a structure that was merely zeroed would not pass
    // these checks.
    EXPECT_EQ(adapter->LinkSettings.Size, 36u);
    EXPECT_EQ(adapter->LinkSettings.AutoNegEnabled, 0);
    EXPECT_EQ(adapter->LinkSettings.AutoNegAdvertisedSpeedDuplex, 0xFFFFu);
    EXPECT_EQ(adapter->LinkSettings.AutoNegAdvertisedFlowControl, 0u);
    EXPECT_EQ(adapter->LinkSettings.ForcedSpeedDuplex, 0xFFFFu);
    EXPECT_EQ(adapter->LinkSettings.LoopbackMode, 0xFFFFu);
    EXPECT_NE(adapter->PrivateFunctions, nullptr);
    // The family must already find the device's ids in place when it is initialized, so the record
    // has to be read before the family is called.
    EXPECT_EQ(family.device_at_init.DeviceId, kUnclaimedDeviceId);
    EXPECT_NE(Log().find("DeviceInfo was NULL - read device from location."), std::string::npos);
    EXPECT_NE(Log().find("InitFlags: 0x20000000"), std::string::npos);
    EXPECT_NE(Log().find("Driver mode: KW driverless"), std::string::npos);
}

// The device record may be a VEK_DEVICE, taken as given, or a bare header,
// for which the record is read from the location.
TEST_F(Lifecycle, DeviceRecordIsTakenAsGivenOrReadForABareHeader) {
    VekSetDebugPrintMask(VEK_DEBUG_INITIALIZATION);
    const VEK_DEVICE_LOCATION location = AddDevice(3, 0, 0);
    FakeFamily& family = InstallFakeFamily(0);
    family.claimed.push_back(location);

    VEK_DEVICE given = {};
    // The signature is what marks the record as a VEK_DEVICE. Its device id then appears in the
    // structure unchanged, which shows that the location was not read in its place.
    given.Signature = VEK_DEVICE_SIGNATURE;
    given.VendorId = 0x8086;
    given.DeviceId = 0x1F41;
    VEK_ADAPTER_HANDLE handle = nullptr;
    ASSERT_EQ(VekInitializeAdapter(location, &given, &handle, 0), VEK_SUCCESS);
    EXPECT_EQ(handle->DeviceId, 0x1F41);
    EXPECT_NE(Log().find("VEK_DEVICE detected"), std::string::npos);

    PCI_DEVICE header = {};
    // In PCI configuration space the low half of the first dword is the vendor and the high half
    // the device, so this header says 0x8086 and 0x1234. The open must end with the id found at
    // the location, not with 0x1234.
    header.Dword[0] = 0x12348086u;
    ASSERT_EQ(VekInitializeAdapter(location, &header, &handle, 0), VEK_SUCCESS);
    EXPECT_EQ(handle->DeviceId, kUnclaimedDeviceId);
    EXPECT_NE(Log().find("PCI_DEVICE detected"), std::string::npos);
}

// A virtual function synthesized by module 3, which the location names.
VEK_DEVICE_LOCATION VirtualFunctionLocation() {
    VEK_DEVICE_LOCATION location = Location(0x82, 0x10, 1);
    const uint32_t tag = VEK_DEVICE_SIGNATURE;
    // Copying the bytes avoids an unaligned or wrongly typed store into the byte array. The tag
    // takes up Extended[0] to Extended[3].
    std::memcpy(location.Extended, &tag, sizeof(tag));
    // This number must match the index given to InstallFakeFamily, 3 in the test below, or the
    // open would look for another module.
    location.Extended[8] = 3;
    // The constant is not itself an index into Extended; 4 has to be taken off first.
    location.Extended[VEK_LOCATION_KIND_BYTE - 4] = VEK_LOCATION_KIND_VIRTUAL_FUNCTION;
    return location;
}

// Two copies of the flags are compared: the one the fake family last received and the one stored
// with the adapter. They may differ for a virtual function and must agree for a physical one, so
// code that needs the caller's request has to read the stored copy.
TEST_F(Lifecycle, VirtualFunctionReachesItsModuleWithoutTheExclusiveFlagWhileTheStoredFlagsKeepIt) {
    // The virtual function's own entry in sysfs, with its memory.
    sim::PciFunction& own = AddFunction(0x82, 0x10, 1);
    own.SetBar(0, sim::BarKind::Memory32, 0xD0000000u, 0x4000);
    machine_->pci->Refresh(own);
    FakeFamily& family = InstallFakeFamily(3);
    family.claim_virtual_functions = true;
    const VEK_DEVICE_LOCATION location = VirtualFunctionLocation();
    VEK_DEVICE record = {};
    record.Signature = VEK_DEVICE_SIGNATURE;
    VEK_ADAPTER_HANDLE handle = nullptr;

    ASSERT_EQ(VekInitializeAdapter(location, &record, &handle, VEK_INIT_EXCLUSIVE | VEK_INIT_NVM), VEK_SUCCESS);
    EXPECT_EQ(family.last_init_flags, VEK_INIT_NVM);
    uint32_t stored = 0;
    ASSERT_EQ(VekGetAdapterInitFlags(handle, &stored), VEK_SUCCESS);
    EXPECT_EQ(stored, VEK_INIT_EXCLUSIVE | VEK_INIT_NVM);
    // The whole location is compared, extended bytes included. A plain location is replaced by the
    // scanned one instead, as the test of the filled structure shows.
    EXPECT_EQ(std::memcmp(&handle->Location, &location, sizeof(location)), 0) << "an extended location is kept";

    // A physical function keeps the flag.
    FakeFamily& physical = InstallFakeFamily(0);
    // A control with the same flags on family 0: the exclusive flag now arrives, so its removal
    // above comes from the virtual function and not from the flag itself.
    handle = OpenClaimed(physical, 5, VEK_INIT_EXCLUSIVE | VEK_INIT_NVM);
    EXPECT_EQ(physical.last_init_flags, VEK_INIT_EXCLUSIVE | VEK_INIT_NVM);
}

// A failed open leaves no entry, no OS side, no memory, and the caller's
// handle variable as it was. The failures are the machine's: a device someone
// else uses, one without memory, one whose memory its base driver holds, a
// family that fails, a kernel-side context that cannot be written.
TEST_F(Lifecycle, FailedOpenUndoesEverythingItDid) {
    enum Fault { kInUse, kNoMemory, kDriverHoldsMemory, kFamily, kContextCopy };
    struct Case {
        const char* name;
        Fault fault;
        // Selects the mode the library is restarted in for the row; the exclusive memory row is
        // the one that runs driverless.
        bool kernel_module;
        uint32_t flags;
        VEK_STATUS expected;
        // How often the family's own release must run. It is 1 just for the context update row,
        // where the family was already initialized when the open failed; the other failures come
        // before that or from the family itself, so there is nothing for it to release.
        int family_releases;
    };
    const Case cases[] = {
        {"OS side", kInUse, true, VEK_INIT_EXCLUSIVE, 0xC86A201Au, 0},
        {"mapping check", kNoMemory, true, 0, VEK_NO_PCI_RESOURCES, 0},
        {"family", kFamily, true, 0, 0xC86A2013u, 0},
        {"context update", kContextCopy, true, 0, VEK_NOT_IMPLEMENTED, 1},
        {"exclusive memory", kDriverHoldsMemory, false, VEK_INIT_DIRECT_MEMORY, VEK_PCI_MEMORY_EXCLUSIVE, 0},
    };
    // The release hook below is a lambda without captures, so it can count only through a variable
    // with static storage. The count outlives a row and is therefore reset at the top of the loop.
    static int family_releases = 0;
    uint8_t bus = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The mode is chosen when the OS side starts, so it must be shut down before a row can
        // pick its own.
        VekExitOs();
        ASSERT_EQ(VekInitializeOsEx(c.kernel_module ? 0 : 1), VEK_SUCCESS);
        family_releases = 0;
        const VEK_DEVICE_LOCATION location = AddDevice(bus, 0, 0);
        // The increment belongs after AddDevice, which needs the same bus number. The five rows
        // use buses 1 to 5, so a fault planted in one device does not carry over to the next row.
        sim::PciFunction& function = FunctionAt(bus++, 0, 0);
        switch (c.fault) {
        case kInUse: function.marked_in_use = true; break;
        // BAR 0 becomes an I/O range, which leaves the device without memory to map.
        case kNoMemory: function.SetBar(0, sim::BarKind::Io, 0xE000, 32); break;
        case kDriverHoldsMemory:
            function.owned_bars = true;
            machine_->pci->Bind(function, "hrv");
            break;
        case kFamily: break;
        case kContextCopy:
            // The handler reports success for the request itself but puts 0 in the 32-bit field
            // after the pointer, and the open must take that as a failure. Nothing in the loop
            // removes the handler, so this row stands after the others that use the kernel module.
            machine_->module->SetHandler(0x801, 51, [](sim::KwRequest& request) {
                request.Set<uint32_t>(sizeof(uintptr_t), 0);
                return 0;
            });
            break;
        }
        FakeFamily& family = InstallFakeFamily(0);
        family.claimed.push_back(location);
        // The family row gets the same status it expects from the open, so the family's failure
        // has to reach the caller unchanged.
        family.initialize_status = c.fault == kFamily ? 0xC86A2013u : VEK_SUCCESS;
        family.fill = [](VEK_ADAPTER_STRUCTURE* adapter) {
            adapter->Functions.ReleaseAdapter = [](VEK_ADAPTER_HANDLE) -> VEK_STATUS {
                ++family_releases;
                return VEK_SUCCESS;
            };
        };

        VEK_ADAPTER_HANDLE previous = reinterpret_cast<VEK_ADAPTER_HANDLE>(0x5A5A);
        // Starting from a value other than null lets the comparison below catch a handle that was
        // cleared as well as one that was set.
        VEK_ADAPTER_HANDLE handle = previous;
        EXPECT_EQ(VekInitializeAdapter(location, nullptr, &handle, c.flags), c.expected);
        EXPECT_EQ(handle, previous);
        EXPECT_EQ(OpenEntries(), 0u);
        EXPECT_EQ(family_releases, c.family_releases);
        // The OS side let go of the device: regions, in-use mark, kernel-side context.
        EXPECT_FALSE(function.regions_requested);
        // The mark must survive in the row where someone else had set it before the open. In the
        // other rows a mark left behind would be the failed open's own.
        EXPECT_EQ(function.marked_in_use, c.fault == kInUse);
        EXPECT_TRUE(machine_->physical->Buffers().empty());
    }
}

// Three opens differ in who holds the memory and in the force flag. Held and forced succeeds with
// the adapter marked, held without the flag is refused, and free memory opens unmarked.
TEST_F(Lifecycle, MemoryHeldByABaseDriverMarksTheAdapterAndTurnsMappingOff) {
    VekSetDebugPrintMask(VEK_DEBUG_INITIALIZATION);
    FakeFamily& family = InstallFakeFamily(0);
    const VEK_DEVICE_LOCATION location = AddDevice(3, 0, 0);
    sim::PciFunction& function = FunctionAt(3, 0, 0);
    function.owned_bars = true;
    machine_->pci->Bind(function, "hrv");
    family.claimed.push_back(location);
    VEK_ADAPTER_HANDLE handle = nullptr;
    ASSERT_EQ(VekInitializeAdapter(location, nullptr, &handle, VEK_INIT_DIRECT_MEMORY | VEK_INIT_FORCE_BASE_DRIVER),
              VEK_SUCCESS);
    EXPECT_TRUE(handle->BaseDriverOwned);
    // The query takes no handle: mapping is one setting shared by all adapters, so opening this
    // one changes it for the others too.
    EXPECT_FALSE(VekIsMappingToUserSpaceEnabled());
    EXPECT_NE(Log().find("Forced base driver mode"), std::string::npos);

    // Refused as exclusive, the open still turns mapping off: the memory is
    // no more mappable for the refusal.
    VekEnableMappingToUserSpace();
    const VEK_DEVICE_LOCATION refused = AddDevice(5, 0, 0);
    sim::PciFunction& held = FunctionAt(5, 0, 0);
    held.owned_bars = true;
    machine_->pci->Bind(held, "hrv");
    family.claimed.push_back(refused);
    handle = nullptr;
    // The call differs from the first one by the missing VEK_INIT_FORCE_BASE_DRIVER, and that
    // turns the success into a refusal.
    EXPECT_EQ(VekInitializeAdapter(refused, nullptr, &handle, VEK_INIT_DIRECT_MEMORY), VEK_PCI_MEMORY_EXCLUSIVE);
    EXPECT_FALSE(VekIsMappingToUserSpaceEnabled());

    // A device whose memory nobody holds opens as usual.
    VekEnableMappingToUserSpace();
    handle = OpenClaimed(family, 4, VEK_INIT_DIRECT_MEMORY);
    ASSERT_NE(handle, nullptr);
    EXPECT_FALSE(handle->BaseDriverOwned);
}

TEST_F(Lifecycle, ReleaseAnswersZeroWhateverTheFamilyReleaseAnswered) {
    StartKernelModule();
    static int family_releases;
    // A static keeps its value when the test is repeated within one process, so it is set to zero
    // here and not just at its definition.
    family_releases = 0;
    FakeFamily& family = InstallFakeFamily(0);
    family.fill = [](VEK_ADAPTER_STRUCTURE* adapter) {
        adapter->Functions.ReleaseAdapter = [](VEK_ADAPTER_HANDLE) -> VEK_STATUS {
            ++family_releases;
            // An error on purpose. The release must still finish its own work, freeing the OS side
            // and the table entry, and answer success.
            return 0xC86A2013u;
        };
    };
    VEK_ADAPTER_HANDLE handle = OpenClaimed(family, 3);
    ASSERT_NE(handle, nullptr);
    EXPECT_TRUE(FunctionAt(3, 0, 0).regions_requested);

    EXPECT_EQ(VekReleaseAdapter(handle), VEK_SUCCESS);
    EXPECT_EQ(family_releases, 1);
    EXPECT_FALSE(FunctionAt(3, 0, 0).regions_requested) << "the OS side was released";
    EXPECT_EQ(OpenEntries(), 0u);
    EXPECT_FALSE(VekIsAdapterHandleValid(handle, __FILE__, __LINE__));
    // The entry is already gone, so the second release is refused before the family is reached,
    // and the count below stays at 1.
    EXPECT_EQ(VekReleaseAdapter(handle), VEK_INVALID_ADAPTER_HANDLE);
    EXPECT_EQ(family_releases, 1);

    family.fill = nullptr;  // a family without a release of its own
    handle = OpenClaimed(family, 4);
    EXPECT_EQ(VekReleaseAdapter(handle), VEK_SUCCESS);
}

TEST_F(Lifecycle, BadHandlesAreRefusedWithoutBeingRead) {
    FakeFamily& family = InstallFakeFamily(0);
    VEK_ADAPTER_HANDLE released = OpenClaimed(family, 3);
    ASSERT_EQ(VekReleaseAdapter(released), VEK_SUCCESS);
    // A readable structure that never entered the table. If VekGetMacType looked into it the
    // answer would be 27, so the 0 expected below shows that the table was asked first.
    VEK_ADAPTER_STRUCTURE never_issued = {};
    never_issued.MacType = 27;

    // The cast gives the null the same type as the other two elements, without which the type of
    // the braced list could not be deduced.
    for (VEK_ADAPTER_HANDLE handle : {static_cast<VEK_ADAPTER_HANDLE>(nullptr), &never_issued, released}) {
        EXPECT_FALSE(VekIsAdapterHandleValid(handle, __FILE__, __LINE__));
        EXPECT_EQ(VekGetMacType(handle), 0u);
        EXPECT_EQ(VekReleaseAdapter(handle), VEK_INVALID_ADAPTER_HANDLE);
    }
    EXPECT_EQ(VekGetAdapterHandleSignature(nullptr), 0u);
    EXPECT_FALSE(VekIsAdapterHandleSignatureValid(nullptr, __FILE__, __LINE__));
}

TEST_F(Lifecycle, SignatureCheckReportsAStructureWhoseSignatureWasOverwritten) {
    VekSetDebugPrintMask(VEK_DEBUG_DIAGNOSTIC_FAILURES);
    FakeFamily& family = InstallFakeFamily(0);
    VEK_ADAPTER_HANDLE handle = OpenClaimed(family, 3);
    ASSERT_TRUE(VekIsAdapterHandleSignatureValid(handle, "caller.cpp", 12));
    // Flipping one bit is certain to change the signature, whatever its value. The adapter stays
    // in the table, so just the signature check should notice.
    handle->Signature ^= 0x100;
    EXPECT_FALSE(VekIsAdapterHandleSignatureValid(handle, "caller.cpp", 12));
    // The file and line in the message are the ones passed in, so the report points at the caller
    // and not at the library.
    EXPECT_NE(Log().find("caller.cpp:12 ERROR - Adapter handle is not valid"), std::string::npos);
    EXPECT_TRUE(VekIsAdapterHandleValid(handle, __FILE__, __LINE__)) << "the table, not the signature, decides";
}

TEST_F(Lifecycle, UnmarkingAnAdapterAsksTheKernelModule) {
    FakeFamily& family = InstallFakeFamily(0);
    VEK_ADAPTER_HANDLE handle = OpenClaimed(family, 3);
    // Without a module connection the request is not sent, so it is refused.
    EXPECT_EQ(VekUnmarkAdapterInUse(handle), VEK_ADAPTER_ALREADY_IN_USE);
    // A null handle gets a different status from the refusal above, so a caller can tell a bad
    // handle from an unmark that did not happen.
    EXPECT_EQ(VekUnmarkAdapterInUse(nullptr), VEK_INVALID_ADAPTER_HANDLE);
}

// The unmark goes through the OS side, whose kept mark the release reads: an
// adapter unmarked by its user is not unmarked again when it is released.
TEST_F(Lifecycle, AnUnmarkedAdapterIsNotUnmarkedAgainAtItsRelease) {
    StartKernelModule();
    const VEK_DEVICE_LOCATION location = AddDevice(3, 0, 0);
    InstallFakeFamily(0).claimed.push_back(location);
    VEK_ADAPTER_HANDLE handle = nullptr;
    ASSERT_EQ(VekInitializeAdapter(location, nullptr, &handle, VEK_INIT_TXRX | VEK_INIT_NVM), VEK_SUCCESS);
    auto* context = static_cast<VEK_OS_DEVICE_CONTEXT*>(handle->OsDeviceContext);
    // The rest of the test rests on the mark being set by the open; without it there would be
    // nothing to unmark.
    ASSERT_EQ(context->InUseMark, 1u);
    // A starting count, since earlier requests of this kind may already be included. The unmark
    // must raise it by exactly one, and the release must leave it there.
    const uint64_t marks = machine_->module->CountOf(0x804, 2);

    EXPECT_EQ(VekUnmarkAdapterInUse(handle), VEK_SUCCESS);
    // The context is read while the adapter is still open. After the release the test looks at the
    // module's count alone and no longer uses this pointer.
    EXPECT_EQ(context->InUseMark, 0u);
    EXPECT_FALSE(FunctionAt(3, 0, 0).marked_in_use);
    EXPECT_EQ(machine_->module->CountOf(0x804, 2), marks + 1);
    ASSERT_EQ(VekReleaseAdapter(handle), VEK_SUCCESS);
    EXPECT_EQ(machine_->module->CountOf(0x804, 2), marks + 1);
}

}  // namespace
}  // namespace core_test
