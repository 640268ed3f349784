// The switch host interface's tables: the module's slot filler (the same
// whole public and private table for every init flag, PF and VF, fresh and
// refilled, and as opening leaves it) and the shared code's MAC, IOV and
// mailbox operation tables for each device the shared code meets.
#include <map>

#include "slot_table.h"
#include "switchhost_fixture.h"

namespace switchhost_test {
namespace slot_filler_cases {

using testing_support::SlotAddress;
using testing_support::SlotList;
using testing_support::TableHolds;

// The family's 125 slots; the blast slots stay empty.
SlotList Expected() {
    // The pairs are written out by hand because the function name does not follow from the slot
    // name: UpdateEepromChecksum holds _VekDrellUpdateNvmChecksums, EnableFlashWrites holds
    // _VekDrellFlashWriteEnable, and the two MSI-X memory accessors and GetMsiXCapabilities point
    // at _VekGeneric functions rather than the family's own. A change to the module's filler has
    // to be repeated here by hand.
    return {
        SLOT_IS(InitializeAdapter, _VekDrellInitializeAdapter),
        SLOT_IS(ReleaseAdapter, _VekDrellReleaseAdapter),
        SLOT_IS(StartAdapter, _VekDrellStartAdapter),
        SLOT_IS(StopAdapter, _VekDrellStopAdapter),
        SLOT_IS(ResetAdapter, _VekDrellResetAdapter),
        SLOT_IS(ResetPhy, _VekDrellResetPhy),
        SLOT_IS(GetRegisterSetAddress, _VekDrellGetRegisterSetAddress),
        SLOT_IS(ReadMacRegister32, _VekDrellReadMacRegister32),
        SLOT_IS(WriteMacRegister32, _VekDrellWriteMacRegister32),
        SLOT_IS(ReadMsixMemory32, _VekGenericReadMsixMemory32),
        SLOT_IS(WriteMsixMemory32, _VekGenericWriteMsixMemory32),
        SLOT_IS(GetMsixMemorySize, _VekDrellGetMsixMemorySize),
        SLOT_IS(GetPhyId, _VekDrellGetPhyId),
        SLOT_IS(AllocateTransmitResources, _VekDrellAllocateTransmitResources),
        SLOT_IS(AllocateReceiveResources, _VekDrellAllocateReceiveResources),
        SLOT_IS(FreeTransmitResources, _VekDrellFreeTransmitResources),
        SLOT_IS(FreeReceiveResources, _VekDrellFreeReceiveResources),
        SLOT_IS(DisableRxQueue, _VekDrellDisableRxQueue),
        SLOT_IS(SetTransmitUnit, _VekDrellSetTransmitUnit),
        SLOT_IS(SetReceiveUnit, _VekDrellSetReceiveUnit),
        SLOT_IS(SetInterrupts, _VekDrellSetInterrupts),
        SLOT_IS(TransmitDataOnQueue, _VekDrellTransmitDataOnQueue),
        SLOT_IS(TransmitDataOnQueueAndConfirm, _VekDrellTransmitDataOnQueueAndConfirm),
        SLOT_IS(TransmitDataAndDescOnQueueAndConfirm, _VekDrellTransmitDataAndDescOnQueueAndConfirm),
        SLOT_IS(TransmitDescriptorOnQueue, _VekDrellTransmitDescriptorOnQueue),
        SLOT_IS(ReceiveDataOnQueue, _VekDrellReceiveDataOnQueue),
        SLOT_IS(ReceiveDataAndDescriptorOnQueue, _VekDrellReceiveDataAndDescriptorOnQueue),
        SLOT_IS(GetTransmitResourceCountOnQueue, _VekDrellGetTransmitResourceCountOnQueue),
        SLOT_IS(GetReceiveResourceCountOnQueue, _VekDrellGetReceiveResourceCountOnQueue),
        SLOT_IS(TransmitDataAndDescriptorOnQueue, _VekDrellTransmitDataAndDescriptorOnQueue),
        SLOT_IS(GetTxMode, _VekDrellGetTxMode),
        SLOT_IS(SetTxMode, _VekDrellSetTxMode),
        SLOT_IS(SetRxDescriptorType, _VekDrellSetRxDescriptorType),
        SLOT_IS(GetRxDescriptorType, _VekDrellGetRxDescriptorType),
        SLOT_IS(SetResourceCalculationMethod, _VekDrellSetResourceCalculationMethod),
        SLOT_IS(GetSupportedResourceMethods, _VekDrellGetSupportedResourceMethods),
        SLOT_IS(ResetLink, _VekDrellResetLink),
        SLOT_IS(GetLinkState, _VekDrellGetLinkState),
        SLOT_IS(GetLinkSettings, _VekDrellGetLinkSettings),
        SLOT_IS(GetLinkCapabilities, _VekDrellGetLinkCapabilities),
        SLOT_IS(HasLinkChanged, _VekDrellHasLinkChanged),
        SLOT_IS(ReadAdapterMacAddress, _VekDrellReadAdapterMacAddress),
        SLOT_IS(UpdateEepromChecksum, _VekDrellUpdateNvmChecksums),
        SLOT_IS(ValidateEepromChecksum, _VekDrellValidateNvmChecksums),
        SLOT_IS(ReadETrackId, _VekDrellReadETrackId),
        SLOT_IS(WriteETrackId, _VekDrellWriteETrackId),
        SLOT_IS(GetFlashSize, _VekDrellGetFlashSize),
        SLOT_IS(GetFlashChipId, _VekDrellGetFlashChipId),
        SLOT_IS(GetFlashInfoStructure, _VekDrellGetFlashInfoStructure),
        SLOT_IS(IsFlashModuleSupported, _VekDrellIsFlashModuleSupported),
        SLOT_IS(GetFlashModuleSize, _VekDrellGetFlashModuleSize),
        SLOT_IS(GetFlashModuleSizeFromBuffer, _VekDrellGetFlashModuleSizeFromBuffer),
        SLOT_IS(GetModuleFromComboImage, _VekDrellGetModuleFromComboImage),
        SLOT_IS(GetFlashModulePointerOffset, _VekDrellGetFlashModulePointer),
        SLOT_IS(GetFlashModuleOffset, _VekDrellGetFlashModuleOffset),
        SLOT_IS(ReadFlash32, _VekDrellReadFlash32),
        SLOT_IS(ReadFlash16, _VekDrellReadFlash16),
        SLOT_IS(ReadFlash8, _VekDrellReadFlash8),
        SLOT_IS(ReadFlashImage, _VekDrellReadFlashImage),
        SLOT_IS(ReadFlashModule, _VekDrellReadFlashModule),
        SLOT_IS(EnableFlashWrites, _VekDrellFlashWriteEnable),
        SLOT_IS(DisableFlashWrites, _VekDrellFlashWriteDisable),
        SLOT_IS(WriteFlash32, _VekDrellWriteFlash32),
        SLOT_IS(WriteFlash16, _VekDrellWriteFlash16),
        SLOT_IS(WriteFlash8, _VekDrellWriteFlash8),
        SLOT_IS(EraseFlashImage, _VekDrellEraseFlashImage),
        SLOT_IS(EraseFlashRegion, _VekDrellEraseFlashRegion),
        SLOT_IS(UpdateFlashModule, _VekDrellUpdateFlashModule),
        SLOT_IS(UpdateModuleChecksum, _VekDrellUpdateModuleChecksum),
        SLOT_IS(WriteFlashImage, _VekDrellWriteFlashImage),
        SLOT_IS(WriteFlashImageEx, _VekDrellWriteFlashImageEx),
        SLOT_IS(WriteFlashRegion, _VekDrellWriteFlashRegion),
        SLOT_IS(WriteFlashRegionEx, _VekDrellWriteFlashRegionEx),
        SLOT_IS(WriteSharedFlashImageEx, _VekDrellWriteSharedFlashImageEx),
        SLOT_IS(AcquireFlashOwnership, _VekDrellAcquireFlashOwnership),
        SLOT_IS(ReleaseFlashOwnership, _VekDrellReleaseFlashOwnership),
        SLOT_IS(VerifyFlash, _VekVerifyFlash),
        SLOT_IS(VerifyNvm, _VekDrellVerifyNvm),
        SLOT_IS(VerifyNvmModule, _VekDrellVerifyNvmModule),
        SLOT_IS(ValidateImageForUpdate, _VekDrellValidateImageForUpdate),
        SLOT_IS(FlashWriteStatusRegister, _VekDrellWriteStatusRegister),
        SLOT_IS(GetAdapterStatistics, _VekDrellGetAdapterStatistics),
        SLOT_IS(ClearAdapterStatistics, _VekDrellClearAdapterStatistics),
        SLOT_IS(UpdateTxRxStatistics, _VekDrellUpdateTxRxStatistics),
        SLOT_IS(GetHwStatFailures, _VekDrellGetHwStatFailures),
        SLOT_IS(GetMediaType, _VekDrellGetMediaType),
        SLOT_IS(GetRxControlStructure, _VekDrellGetRxControlStructure),
        SLOT_IS(GetRxControlStructureForQueue, _VekDrellGetRxControlStructureForQueue),
        SLOT_IS(GetTxControlStructure, _VekDrellGetTxControlStructure),
        SLOT_IS(GetTxControlStructureForQueue, _VekDrellGetTxControlStructureForQueue),
        SLOT_IS(SetCurrentTxQueue, _VekDrellSetCurrentTxQueue),
        SLOT_IS(SetCurrentRxQueue, _VekDrellSetCurrentRxQueue),
        SLOT_IS(GetCurrentTxQueue, _VekDrellGetCurrentTxQueue),
        SLOT_IS(GetCurrentRxQueue, _VekDrellGetCurrentRxQueue),
        SLOT_IS(GetTxQueueCount, _VekDrellGetTxQueueCount),
        SLOT_IS(GetRxQueueCount, _VekDrellGetRxQueueCount),
        SLOT_IS(IsQueueEnabled, _VekDrellIsQueueEnabled),
        SLOT_IS(GetTxResourceAllocationAmount, _VekDrellGetTxResourceAllocationAmount),
        SLOT_IS(GetRxResourceAllocationAmount, _VekDrellGetRxResourceAllocationAmount),
        SLOT_IS(LoadPackets, _VekDrellLoadPackets),
        SLOT_IS(TransmitPackets, _VekDrellTransmitPackets),
        SLOT_IS(InitAdapterFunctions, _VekDrellInitAdapterFunctions),
        SLOT_IS(CalculateMaxPacketSize, _VekDrellCalculateMaxPacketSize),
        SLOT_IS(GetMsiXCapabilities, _VekGenericGetMsiXCapabilities),
        SLOT_IS(GetPepNumber, _VekDrellGetPepNumber),
        SLOT_IS(ReadPepNumber, _VekDrellReadPepNumber),
        SLOT_IS(InitializeOffloadCapabilities, _VekDrellInitOffloadCapabilities),
        SLOT_IS(SetOffloadMode, _VekDrellSetOffloadMode),
        SLOT_IS(IsVlanIdEnabled, _VekDrellIsVlanIdEnabled),
        SLOT_IS(SetupVlanFiltering, _VekDrellSetupVlanFiltering),
        SLOT_IS(GetAdapterMsiXInterruptMask, _VekDrellGetAdapterMsiXInterruptMask),
        SLOT_IS(IsRscCapable, _VekDrellIsRscCapable),
        SLOT_IS(GetAdapterFamily, _VekDrellGetAdapterFamily),
        SLOT_IS(SetStoreBadPacket, _VekDrellSetStoreBadPacket),
        SLOT_IS(UpdatePacketContextInfo, _VekDrellUpdatePacketContextInfo),
        SLOT_IS(GetTransmitDescriptorCountOnQueue, _VekDrellGetTransmitDescriptorCountOnQueue),
        SLOT_IS(SetPromiscuousMode, _VekDrellSetPromiscuousMode),
        SLOT_IS(SetMacAddress, _VekDrellSetMacAddress),
        SLOT_IS(GetRssHwSpecs, _VekDrellGetRssHwSpecs),
        SLOT_IS(GetQueueFromRDTable, _VekDrellGetQueueFromRDTable),
        SLOT_IS(GetLinkMode, _VekDrellGetLinkMode),
        SLOT_IS(SetLinkMode, _VekDrellSetLinkMode),
        SLOT_IS(GetSupportedLinkMode, _VekDrellGetSupportedLinkMode),
        SLOT_IS(ReadMacAddressFromEeprom, _VekDrellReadMacAddressFromEeprom),
        SLOT_IS(GetEepromVersion, _VekDrellGetEepromVersion),
    };
}

// The private table is compared through its own argument in Holds, so its single slot is kept out
// of Expected and does not count towards the 125.
const SlotList kExpectedPrivate = {SLOT_IS(GetOriginalETrackIdOffset, _VekDrellGetOriginalETrackIdOffset)};

// Both slot tests and the shared code test run on this fixture. It adds one comparison to the
// switch host fixture, so a handle is held against the same two lists however it was opened or
// refilled.
class SwitchHostSlots : public SwitchHostTest {
protected:
    // Returns an AssertionResult rather than a bool, so the helper's explanation reaches the
    // failure output of EXPECT_TRUE. The handle is a parameter, and Expected() is built anew on
    // each call.
    testing::AssertionResult Holds(VEK_ADAPTER_HANDLE handle) {
        return testing_support::AdapterHolds(handle, Expected(), kExpectedPrivate);
    }
};

// The init flags the family reads (0x2 and 0x4 it refuses before the fill).
constexpr uint32_t kFlagBits[] = {0x1, 0x8000000, 0x20000000, 0x40000000, 0x80000000};

// Opens a PF and then a VF through the normal entry point and runs the module's filler again on
// the open adapter. The five bits in kFlagBits give 2^5 = 32 combinations for each function, and
// Holds judges the tables against lists that do not depend on the flags.
TEST_F(SwitchHostSlots, EveryFlagCombinationOnPfAndVfFillsTheSameTable) {
    // Pins the length of the hand-written list before anything is booted. A row lost from or added
    // to Expected() stops the test here instead of showing up as a puzzling table difference
    // later.
    ASSERT_EQ(Expected().size(), 125u);
    // Bus 2 is described as VF 0 of the function on bus 1, so the PF line has to be in the same
    // description. The VF also needs its own device id, 8086:15a5.
    Boot(SwitchLine(1, "") + SwitchLine(2, "vf pf=1 vf-index=0", "8086:15a5"));
    for (const uint8_t bus : {uint8_t{1}, uint8_t{2}}) {
        ASSERT_EQ(Open(bus, kOpenUtility), VEK_SUCCESS);
        // A fatal assertion inside a helper returns from that helper alone. The wrapper makes such
        // a failure end this test too, before the release and the next bus. The last argument adds
        // the bus number to the helper's text, since both functions run through the same call.
        ASSERT_NO_FATAL_FAILURE(testing_support::FillEveryCombination(
            handle_, _VekDrellInitAdapterFunctions, kFlagBits, [](uint32_t flags) { return ~flags; },
            [&](uint32_t) { return Holds(handle_); }, kOpenUtility, ", bus " + std::to_string(bus)));
        VekReleaseAdapter(handle_);
        // The handle is dead after the release, so the fixture's member is cleared to leave no
        // stale pointer behind for later code.
        handle_ = nullptr;
    }
    // A null handle must give an error status. The filler therefore has to test the handle before
    // it writes the first slot.
    EXPECT_EQ(_VekDrellInitAdapterFunctions(nullptr, 0), VEK_INVALID_ADAPTER_HANDLE);
}

// Here the filler is not called directly: the tables are read just as Open leaves them. That
// catches a step of opening that replaces a slot after the fill, which the test above could not
// tell apart because it refills before it compares.
TEST_F(SwitchHostSlots, OpeningLeavesTheWholeTable) {
    Boot(SwitchLine(1, "bar4-access") + SwitchLine(2, "vf pf=1 vf-index=0", "8086:15a5") + SwitchLine(3, ""));
    // Buses 1 and 2 each appear twice, with a utility and a full open, so the second open also
    // follows a release of the same function. The two PF lines differ in the bar4-access key, and
    // each full PF open carries a different extra flag.
    const struct {
        uint8_t bus;
        uint32_t flags;
    } opens[] = {{1, kOpenUtility}, {1, kOpenFull | 0x40000000}, {3, kOpenFull | 0x8000000}, {2, kOpenUtility},
                 {2, kOpenFull}};
    for (const auto& open : opens) {
        // The bus is a uint8_t, which a stream would print as a character, hence the int cast.
        // std::hex comes after it so that the bus stays decimal and the flags alone are printed in
        // hex.
        ASSERT_EQ(Open(open.bus, open.flags), VEK_SUCCESS) << int(open.bus) << std::hex << " 0x" << open.flags;
        EXPECT_TRUE(Holds(handle_)) << "bus " << int(open.bus) << ", flags 0x" << std::hex << open.flags;
        // The adapter must keep the flags exactly as passed. For the second row that is kOpenFull
        // with 0x40000000 still set.
        EXPECT_EQ(handle_->InitFlags, open.flags);
        VekReleaseAdapter(handle_);
        handle_ = nullptr;
    }
}

// ---- The shared code's tables ------------------------------------------------

using OpsTable = std::map<std::string, const void*>;

// The member name is turned into the map key by the preprocessor, so key and address cannot drift
// apart. The keys have to match the names in the SLOT_IS lists below, which are compared with
// these maps. The macro is undefined again after its last use.
#define OPS_ENTRY(table, member) {#member, SlotAddress(table.member)}

// Flattens the operation struct into a map from name to address, so that one comparison serves
// structs of different types. The map has 20 entries; an operation added to the struct goes
// unchecked until it is added here as well.
OpsTable MacOps(const drell_mac_ops& ops) {
    return {OPS_ENTRY(ops, reset_hw),          OPS_ENTRY(ops, init_hw),
            OPS_ENTRY(ops, start_hw),          OPS_ENTRY(ops, stop_hw),
            OPS_ENTRY(ops, get_bus_info),      OPS_ENTRY(ops, get_host_state),
            OPS_ENTRY(ops, request_lport_map), OPS_ENTRY(ops, is_slot_appropriate),
            OPS_ENTRY(ops, update_vlan),       OPS_ENTRY(ops, read_mac_addr),
            OPS_ENTRY(ops, update_uc_addr),    OPS_ENTRY(ops, update_mc_addr),
            OPS_ENTRY(ops, update_xcast_mode), OPS_ENTRY(ops, update_int_moderator),
            OPS_ENTRY(ops, update_lport_state), OPS_ENTRY(ops, update_hw_stats),
            OPS_ENTRY(ops, rebind_hw_stats),   OPS_ENTRY(ops, configure_dglort_map),
            OPS_ENTRY(ops, set_dma_mask),      OPS_ENTRY(ops, get_fault)};
}

// The same flattening for the eight IOV operations. For a VF or a refused device the resulting map
// is compared with an empty list.
OpsTable IovOps(const drell_iov_ops& ops) {
    return {OPS_ENTRY(ops, assign_resources), OPS_ENTRY(ops, configure_tc),
            OPS_ENTRY(ops, assign_int_moderator), OPS_ENTRY(ops, assign_default_mac_vlan),
            OPS_ENTRY(ops, reset_resources), OPS_ENTRY(ops, set_lport),
            OPS_ENTRY(ops, reset_lport), OPS_ENTRY(ops, update_stats)};
}

// The same flattening for the eight mailbox operations. MailboxOf supplies the matching
// expectation, five shared entries plus three that depend on the peer.
OpsTable MbxOps(const drell_mbx_ops& ops) {
    return {OPS_ENTRY(ops, connect), OPS_ENTRY(ops, disconnect), OPS_ENTRY(ops, rx_ready),
            OPS_ENTRY(ops, tx_ready), OPS_ENTRY(ops, tx_complete), OPS_ENTRY(ops, enqueue_tx),
            OPS_ENTRY(ops, process), OPS_ENTRY(ops, register_handlers)};
}

#undef OPS_ENTRY

// All 20 operations that MacOps reads have an entry here. Three of them, start_hw, stop_hw and
// get_bus_info, are generic functions; the other 17 belong to the PF.
const SlotList kPfMac = {
    SLOT_IS(reset_hw, drell_reset_hw_pf),
    SLOT_IS(init_hw, drell_init_hw_pf),
    SLOT_IS(start_hw, drell_start_hw_generic),
    SLOT_IS(stop_hw, drell_stop_hw_generic),
    SLOT_IS(get_bus_info, drell_get_bus_info_generic),
    SLOT_IS(get_host_state, drell_get_host_state_pf),
    SLOT_IS(request_lport_map, drell_request_lport_map_pf),
    SLOT_IS(is_slot_appropriate, drell_is_slot_appropriate_pf),
    SLOT_IS(update_vlan, drell_update_vlan_pf),
    SLOT_IS(read_mac_addr, drell_read_mac_addr_pf),
    SLOT_IS(update_uc_addr, drell_update_uc_addr_pf),
    SLOT_IS(update_mc_addr, drell_update_mc_addr_pf),
    SLOT_IS(update_xcast_mode, drell_update_xcast_mode_pf),
    SLOT_IS(update_int_moderator, drell_update_int_moderator_pf),
    SLOT_IS(update_lport_state, drell_update_lport_state_pf),
    SLOT_IS(update_hw_stats, drell_update_hw_stats_pf),
    SLOT_IS(rebind_hw_stats, drell_rebind_hw_stats_pf),
    SLOT_IS(configure_dglort_map, drell_configure_dglort_map_pf),
    SLOT_IS(set_dma_mask, drell_set_dma_mask_pf),
    SLOT_IS(get_fault, drell_get_fault_pf),
};

// Has 17 entries against the PF's 20: request_lport_map, set_dma_mask and get_fault are missing
// because a VF is not expected to have them. The generic functions are also distributed
// differently: stop_hw is the VF's own while get_host_state is generic, the reverse of the PF
// list.
const SlotList kVfMac = {
    SLOT_IS(reset_hw, drell_reset_hw_vf),
    SLOT_IS(init_hw, drell_init_hw_vf),
    SLOT_IS(start_hw, drell_start_hw_generic),
    SLOT_IS(stop_hw, drell_stop_hw_vf),
    SLOT_IS(get_bus_info, drell_get_bus_info_generic),
    SLOT_IS(get_host_state, drell_get_host_state_generic),
    SLOT_IS(is_slot_appropriate, drell_is_slot_appropriate_vf),
    SLOT_IS(update_vlan, drell_update_vlan_vf),
    SLOT_IS(read_mac_addr, drell_read_mac_addr_vf),
    SLOT_IS(update_uc_addr, drell_update_uc_addr_vf),
    SLOT_IS(update_mc_addr, drell_update_mc_addr_vf),
    SLOT_IS(update_xcast_mode, drell_update_xcast_mode_vf),
    SLOT_IS(update_int_moderator, drell_update_int_moderator_vf),
    SLOT_IS(update_lport_state, drell_update_lport_state_vf),
    SLOT_IS(update_hw_stats, drell_update_hw_stats_vf),
    SLOT_IS(rebind_hw_stats, drell_rebind_hw_stats_vf),
    SLOT_IS(configure_dglort_map, drell_configure_dglort_map_vf),
};

// Used for PF devices alone, and it names all eight operations that IovOps reads.
const SlotList kPfIov = {
    SLOT_IS(assign_resources, drell_iov_assign_resources_pf),
    SLOT_IS(configure_tc, drell_iov_configure_tc_pf),
    SLOT_IS(assign_int_moderator, drell_iov_assign_int_moderator_pf),
    SLOT_IS(assign_default_mac_vlan, drell_iov_assign_default_mac_vlan_pf),
    SLOT_IS(reset_resources, drell_iov_reset_resources_pf),
    SLOT_IS(set_lport, drell_iov_set_lport_pf),
    SLOT_IS(reset_lport, drell_iov_reset_lport_pf),
    SLOT_IS(update_stats, drell_iov_update_stats_pf),
};

// The PF talks to the switch manager, a VF to its PF; the FIFO operations
// and the handler registration are the same for both.
SlotList MailboxOf(bool switch_manager) {
    // These five entries are common to both mailboxes. With the three added below the list reaches
    // eight, the number of entries MbxOps produces, whichever branch is taken.
    SlotList ops = {
        SLOT_IS(rx_ready, drell_mbx_rx_ready),     SLOT_IS(tx_ready, drell_mbx_tx_ready),
        SLOT_IS(tx_complete, drell_mbx_tx_complete), SLOT_IS(enqueue_tx, drell_mbx_enqueue_tx),
        SLOT_IS(register_handlers, drell_mbx_register_handlers),
    };
    // Only connect, disconnect and process differ between the two peers. The PF's mailbox must get
    // the drell_sm_ variants and the VF's the plain ones; a mix would make one mailbox speak two
    // protocols.
    if (switch_manager) {
        ops.push_back(SLOT_IS(connect, drell_sm_mbx_connect));
        ops.push_back(SLOT_IS(disconnect, drell_sm_mbx_disconnect));
        ops.push_back(SLOT_IS(process, drell_sm_mbx_process));
    } else {
        ops.push_back(SLOT_IS(connect, drell_mbx_connect));
        ops.push_back(SLOT_IS(disconnect, drell_mbx_disconnect));
        ops.push_back(SLOT_IS(process, drell_mbx_process));
    }
    return ops;
}

// None stands for a device that the shared code must refuse, with the result -1 and no tables.
enum class Kind { Pf, Vf, None };

// One device identity and the kind of function it must be taken for. The vendor belongs to the
// identity: 0x8086:0x15A4 is a PF, while 0x1234:0x15A4 must be refused.
struct SharedCase {
    uint16_t vendor;
    uint16_t device;
    Kind kind;
};

// The tables drell_init_shared_code leaves for each device, on the cleared
// record the module hands it, with the simulation register clear and set,
// and again over the tables of the other kind of function.
TEST_F(SwitchHostSlots, SharedCodeTablesFollowTheDevice) {
    // The open adapter lends its handle and register base to the records built below. The
    // adapter's own record is not refilled.
    BootAndOpen("");
    // The order matters, because the refill step below takes cases[0] as its PF and cases[3] as
    // its VF. The refused rows cover an unlisted device id under the right vendor and both kinds
    // of known id under a foreign vendor.
    const SharedCase cases[] = {
        {0x8086, 0x15A4, Kind::Pf}, {0x8086, 0x15D0, Kind::Pf}, {0x8086, 0x15D5, Kind::Pf},
        {0x8086, 0x15A5, Kind::Vf}, {0x8086, 0x15A6, Kind::None}, {0x1234, 0x15A4, Kind::None},
        {0x1234, 0x15A5, Kind::None},
    };
    // The call to drell_init_shared_code is written as an argument at each use. Arguments are
    // evaluated before the body runs and hw is a reference, so the checks read the record as that
    // call left it.
    auto check = [&](const drell_hw& hw, const SharedCase& c, int32_t result, const std::string& where) {
        switch (c.kind) {
            case Kind::Pf:
                EXPECT_EQ(result, 0) << where;
                // The type tells the kinds apart by number: 1 for a PF, 2 for a VF, and 0 for a
                // refused device, whose cleared record must keep its zero.
                EXPECT_EQ(hw.mac.type, 1u) << where;
                EXPECT_TRUE(TableHolds(MacOps(hw.mac.ops), kPfMac)) << where;
                EXPECT_TRUE(TableHolds(IovOps(hw.iov.ops), kPfIov)) << where;
                EXPECT_TRUE(TableHolds(MbxOps(hw.mbx.ops), MailboxOf(true))) << where;
                // Both sides are compared as plain addresses, so this asks whether the record
                // points at that very table and not whether the contents are alike.
                EXPECT_EQ(hw.mbx.handlers, static_cast<const void*>(drell_sm_msg_handlers_pf)) << where;
                break;
            case Kind::Vf:
                EXPECT_EQ(result, 0) << where;
                EXPECT_EQ(hw.mac.type, 2u) << where;
                EXPECT_TRUE(TableHolds(MacOps(hw.mac.ops), kVfMac)) << where;
                // The empty list says that a VF has no IOV operations. It matters most when the
                // record was a PF's just before, since the eight PF entries must then be gone.
                EXPECT_TRUE(TableHolds(IovOps(hw.iov.ops), {})) << where;
                EXPECT_TRUE(TableHolds(MbxOps(hw.mbx.ops), MailboxOf(false))) << where;
                EXPECT_EQ(hw.mbx.handlers, static_cast<const void*>(drell_pf_msg_handlers_vf)) << where;
                break;
            case Kind::None:
                // Refused devices are checked on a fresh record alone, because the loop skips the
                // refill for them. The three empty lists below therefore ask that the refusal
                // filled nothing in.
                EXPECT_EQ(result, -1) << where;
                EXPECT_EQ(hw.mac.type, 0u) << where;
                EXPECT_TRUE(TableHolds(MacOps(hw.mac.ops), {})) << where;
                EXPECT_TRUE(TableHolds(IovOps(hw.iov.ops), {})) << where;
                EXPECT_TRUE(TableHolds(MbxOps(hw.mbx.ops), {})) << where;
                break;
        }
    };
    // The second value is neither 0 nor 1 on purpose: sim_mode must come out as 1 for 0x5A, so the
    // shared code has to reduce the register to a flag instead of copying it.
    for (const uint32_t sim : {0u, 0x5Au}) {
        // Has to precede the init calls. The records share the open adapter's register base, so
        // the value poked here is the one drell_init_shared_code finds.
        Device().Poke(0x1886A, sim);
        for (const SharedCase& c : cases) {
            // make_unique with empty parentheses value-initialises the record, which gives the
            // cleared state the checks start from. A new record for each case keeps one device's
            // tables from passing for the next one's.
            auto hw = std::make_unique<drell_hw>();
            hw->adapter = handle_;
            hw->reg_base = Hw().reg_base;
            hw->vendor_id = c.vendor;
            hw->device_id = c.device;
            // std::to_string prints decimal, so a failure for 0x8086:0x15A4 reads "device
            // 32902:5540".
            const std::string where = "device " + std::to_string(c.vendor) + ":" + std::to_string(c.device) +
                                      (sim != 0 ? " in simulation mode" : "");
            check(*hw, c, drell_init_shared_code(hw.get()), where);
            // Checked before refused devices are skipped, so the flag must be set even where the
            // device is then rejected.
            EXPECT_EQ(hw->sim_mode, sim != 0 ? 1 : 0) << where;
            // A refused device left no tables behind, so there is nothing to fill over.
            if (c.kind == Kind::None) continue;
            // The other kind of function's tables, then this one's again.
            const SharedCase other = c.kind == Kind::Pf ? cases[3] : cases[0];
            // Only the device id changes; the record is deliberately not cleared. For a PF case
            // the VF fill has to remove the three MAC operations a VF lacks and all IOV
            // operations, besides replacing the rest.
            hw->device_id = other.device;
            check(*hw, other, drell_init_shared_code(hw.get()), where + ", refilled as the other kind");
            // Goes back to the case's own id rather than to cases[0] or cases[3], so 0x15D0 and
            // 0x15D5 are also filled over a VF's tables. This direction shows that entries emptied
            // by the VF fill come back.
            hw->device_id = c.device;
            check(*hw, c, drell_init_shared_code(hw.get()), where + ", refilled as itself");
        }
    }
}

}  // namespace slot_filler_cases
}  // namespace switchhost_test
