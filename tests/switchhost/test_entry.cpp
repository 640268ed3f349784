// Module 6's claims and branding, opening with the three windows and the PEP
// number, full set-up, release, and the slots the family fills.
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "switchhost_fixture.h"
#include "vek_oscalls.h"

namespace switchhost_test {
namespace {

// Six functions share one machine and differ only in vendor, device or VF key. Bus 5 has a claimed
// device number under another vendor and bus 6 has the claimed vendor with another device number,
// so a match on one half alone would show up here.
TEST_F(SwitchHostTest, TheFamilyClaimsItsFunctionsByVendorAndDevice) {
    // SwitchLine spaces the functions by bus number, which keeps their windows apart. Bus 6, for
    // example, gets BAR4 at 0x98000000 and BAR0 at 0xC3000000.
    Boot(SwitchLine(1, "") + SwitchLine(2, "", "8086:15d0") + SwitchLine(3, "", "8086:15d5") +
         SwitchLine(4, "vf", "8086:15a5") + SwitchLine(5, "", "1234:15a4") + SwitchLine(6, "", "8086:15a6"));
    const struct {
        uint8_t bus;
        // 0 means the family does not claim the function. The lookup still returns success in that
        // case, so callers have to look at the type and not only at the status.
        VEK_MAC_TYPE mac_type;
    } cases[] = {{1, VEK_MAC_DRELL_PF}, {2, VEK_MAC_DRELL_PF}, {3, VEK_MAC_DRELL_PF},
                 {4, VEK_MAC_DRELL_VF}, {5, 0},                {6, 0}};
    for (const auto& c : cases) {
        const VEK_DEVICE_LOCATION location = Location(c.bus);
        // The start value is neither 0 nor an expected type, so the 0 wanted for buses 5 and 6
        // shows that the lookup wrote its output.
        VEK_MAC_TYPE mac_type = 0xFFFF;
        EXPECT_EQ(_VekDrellGetMacTypeByLocation(&location, &mac_type), VEK_SUCCESS);
        EXPECT_EQ(mac_type, c.mac_type) << "bus " << int(c.bus);
        EXPECT_EQ(_VekDrellIsDeviceSupportedByLocation(&location), c.mac_type != 0 ? TRUE : FALSE);
    }
    // The lookups above answer an unclaimed function with success and type 0. The entry points
    // below work on a device, so they must refuse the same location with an error.
    const VEK_DEVICE_LOCATION foreign = Location(5);
    char text[64] = {};
    uint32_t length = sizeof(text);
    EXPECT_EQ(_VekDrellGetBrandingStringByLocation(&foreign, text, &length), VEK_WRONG_MODULE_FOR_DEVICE);
    VEK_DEVICE device = {};
    VEK_ADAPTER_HANDLE handle = nullptr;
    EXPECT_EQ(_VekDrellInitializeAdapterByLocation(&foreign, &device, &handle, kOpenUtility),
              VEK_WRONG_MODULE_FOR_DEVICE);

    // Opened through the registry, each gets its MAC type.
    ASSERT_EQ(Open(4, kOpenUtility), VEK_SUCCESS);
    EXPECT_EQ(VekGetMacType(handle_), VEK_MAC_DRELL_VF);
    // The VF reports the same family number as a PF would. Only the MAC type tells the two apart.
    EXPECT_EQ(VekGetAdapterFamily(handle_), 6u);
}

// The length argument goes both ways: the caller passes the buffer's size and gets back the length
// of the whole string without its terminator, also when the text was cut. A caller can therefore
// size a second buffer as that length plus one.
TEST_F(SwitchHostTest, BrandingIsCutToTheBufferAndTellsTheWholeLength) {
    const VEK_DEVICE_IDS ids = {0x8086, 0x15A4, 0x8086, 0x0001, 0};
    const std::string full = "SH40 Switch Host Interface";
    // Five bytes take the four characters "SH40" and the terminator out of a string of 26
    // characters. The fill with 'x' makes a missing terminator visible.
    char text[5];
    std::memset(text, 'x', sizeof(text));
    uint32_t length = sizeof(text);
    EXPECT_EQ(_VekDrellGetBrandingStringByIds(&ids, text, &length), VEK_NOT_ENOUGH_SPACE);
    EXPECT_STREQ(text, "SH40");
    EXPECT_EQ(length, full.size());

    // No room even for the terminator: nothing written.
    std::memset(text, 'x', sizeof(text));
    // The call before left 26 in length, more than text can hold, so the size must be set again
    // before every call.
    length = 0;
    EXPECT_EQ(_VekDrellGetBrandingStringByIds(&ids, text, &length), VEK_NOT_ENOUGH_SPACE);
    EXPECT_EQ(text[0], 'x');
    EXPECT_EQ(length, full.size());

    char whole[64];
    length = sizeof(whole);
    EXPECT_EQ(_VekDrellGetBrandingStringByIds(&ids, whole, &length), VEK_SUCCESS);
    EXPECT_EQ(whole, full);
}

// A utility open maps the windows and reads the identity data but sets up no queues: the count
// stays 0 and the array null, where the full open further down gets 128 of each. SwitchWindow is
// there only because the machine line carries bar4-access.
TEST_F(SwitchHostTest, TheUtilitysOpenMapsTheWindowsAndReadsThePepNumber) {
    BootAndOpen("mac=001b21a01400 bar4-access pep=12");
    EXPECT_NE(handle_->RegisterSet, nullptr);
    EXPECT_NE(handle_->SecondWindow, nullptr);
    EXPECT_NE(handle_->SwitchWindow, nullptr);
    EXPECT_EQ(Block().Bar4Enabled, 1);
    EXPECT_EQ(Block().TxQueueCount, 0u);
    EXPECT_EQ(Block().TxQueues, nullptr);
    EXPECT_EQ(handle_->EepromInfo.Type, 3u);
    uint8_t pep = 0;
    EXPECT_EQ(VekGetPepNumber(handle_, &pep), VEK_SUCCESS);
    EXPECT_EQ(pep, 12);
    uint8_t mac[6];
    std::memset(mac, 0xEE, sizeof(mac));  // the zero bytes of the address must be copied too
    EXPECT_EQ(VekReadAdapterMacAddress(handle_, mac), VEK_SUCCESS);
    const uint8_t expected[6] = {0x00, 0x1B, 0x21, 0xA0, 0x14, 0x00};
    EXPECT_EQ(std::memcmp(mac, expected, 6), 0);
    // An EEPROM word is no operation of this family.
    uint16_t word = 0;
    EXPECT_EQ(VekReadEeprom16(handle_, 0, &word), VEK_NOT_IMPLEMENTED);
}

TEST_F(SwitchHostTest, ThePepNumberComesFromEitherVpdResource) {
    const struct {
        const char* keys;
        uint8_t pep;
    } cases[] = {
        {"pep=12", 12},
        {"pep=7", 7},
        {"pep=12 vpd-rw", 12},
        // An identifier, an empty read-only resource, then "VP" behind another
        // keyword of a read-write resource.
        {"vpd=820200414290000091090058580141565002333578", 35},
    };
    // Each round needs its own machine, since the key under test is part of the description the
    // machine is started from.
    for (const auto& c : cases) {
        BootAndOpen(c.keys);
        EXPECT_EQ(Block().PepNumber, c.pep) << c.keys;
        // The adapter is released while the simulated machine it was opened on still exists, and
        // the machine goes last. Clearing handle_ keeps the released pointer from being used
        // again.
        VekReleaseAdapter(handle_);
        handle_ = nullptr;
        VekExitOs();
        machine_.reset();
    }
}

// A missing PEP number is not an open error. The block keeps 0xFF as its mark for "none", and
// VekGetPepNumber turns that mark into a status, so callers do not take 255 for a real number.
TEST_F(SwitchHostTest, WithoutAPepNumberTheAdapterStillOpens) {
    // Neighbouring string literals join into one, so this array holds three keys, each used for
    // one round.
    const char* keys[] = {"vpd=none", "vpd=8203414243900300414101" "78", "vpd=8203414243" "50"};
    for (const char* key : keys) {
        BootAndOpen(key);
        EXPECT_EQ(Block().PepNumber, 0xFF) << key;
        uint8_t pep = 0;
        EXPECT_EQ(VekGetPepNumber(handle_, &pep), 0xC86A0007u) << key;
        VekReleaseAdapter(handle_);
        handle_ = nullptr;
        VekExitOs();
        machine_.reset();
    }
}

TEST_F(SwitchHostTest, BarFourIsMappedOnlyForAPepWithAccess) {
    BootAndOpen("");
    EXPECT_EQ(handle_->SwitchWindow, nullptr);
    EXPECT_EQ(Block().Bar4Enabled, 0);
    uint32_t value = 0;
    // An offset with the top bit set, as here, is meant for the BAR4 window. With that window
    // unmapped, the read and the write must both report the disabled feature.
    EXPECT_EQ(VekReadMacRegister32(handle_, 0x80000003u, &value), VEK_FEATURE_NOT_ENABLED_IN_HW);
    EXPECT_EQ(VekWriteMacRegister32(handle_, 0x80000003u, 1), VEK_FEATURE_NOT_ENABLED_IN_HW);
}

TEST_F(SwitchHostTest, InputOutputAccessIsRefusedAndLeavesNoContext) {
    Boot(SwitchLine(1, ""));
    EXPECT_EQ(Open(1, 0x2), VEK_INVALID_PARAMETER);
    // A refused open must leave the caller's handle null, so there is nothing to release
    // afterwards.
    EXPECT_EQ(handle_, nullptr);
}

TEST_F(SwitchHostTest, AFullSetUpMakesQueuesAndTakesFlashOwnershipOnce) {
    // The two start values cover both paths. 0x4 has bit 2 set and bit 3 clear, so set-up takes
    // ownership in two writes: 0x4 to 0x0, then 0x0 to 0x8. 0xC has bit 3 set already, so set-up
    // writes nothing, even though bit 2 is set too.
    for (const uint32_t before : {0x4u, 0xCu}) {
        Boot(SwitchLine(1, "bar4-access pep=3"));
        // The value has to be in place before the open, because the full set-up acts on it during
        // that call. The poke itself does not count as a write, as the 0 expected for the 0xC
        // round shows.
        Device().PokeBar4Dword(12, before);
        ASSERT_EQ(Open(1, kOpenFull), VEK_SUCCESS);
        EXPECT_EQ(Block().TxQueueCount, 128u);
        EXPECT_EQ(Block().RxQueueCount, 128u);
        EXPECT_NE(Block().TxQueues, nullptr);
        EXPECT_NE(Block().RxQueues, nullptr);
        EXPECT_EQ(handle_->MaximumPacketSize, 15360u);
        EXPECT_EQ(handle_->TsoSegmentSize, 560u);
        EXPECT_EQ(handle_->OffloadCapabilities, 0x010020DDu);
        if (before == 0x4u) {
            EXPECT_EQ(Device().Bar4Writes(12), 2u);  // bit 2 cleared, then bit 3 set
            EXPECT_EQ(Device().PeekBar4(12), 0x8);
        } else {
            EXPECT_EQ(Device().Bar4Writes(12), 0u);
        }
        VekReleaseAdapter(handle_);
        handle_ = nullptr;
        VekExitOs();
        // Dropping the machine also drops the model with its write counts, so the second round
        // counts from zero.
        machine_.reset();
    }
}

// The lengths of every mapping and unmapping the library asks for.
std::vector<size_t> g_mapped;
std::vector<size_t> g_unmapped;
// The library's own calls, saved so that the recorders can pass each request on. They are null
// until the release test fills them, so the recorders must not be installed earlier.
void* (*g_mmap)(void*, size_t, int, int, int, off_t) = nullptr;
int (*g_munmap)(void*, size_t) = nullptr;

// Window-sized mappings only: the library maps small records of its own too.
void* RecordingMmap(void* address, size_t length, int protection, int flags, int fd, off_t offset) {
    // The limit equals the smallest window, the 8 KB MSI-X BAR, so the comparison must include
    // 8192 itself.
    if (length >= 8192) g_mapped.push_back(length);
    return g_mmap(address, length, protection, flags, fd, offset);
}

int RecordingMunmap(void* address, size_t length) {
    // The same limit as for mappings, so that the two lists can be compared entry for entry.
    if (length >= 8192) g_unmapped.push_back(length);
    return g_munmap(address, length);
}

TEST_F(SwitchHostTest, ReleaseUnmapsEachWindowWithTheSizeItWasMappedWith) {
    Boot(SwitchLine(1, "bar4-access"));
    // The originals are saved before the recorders replace them. In the other order the saved
    // pointers would be the recorders, and each would call itself without end.
    g_mmap = Global_VekOsCalls.Mmap;
    g_munmap = Global_VekOsCalls.Munmap;
    Global_VekOsCalls.Mmap = RecordingMmap;
    Global_VekOsCalls.Munmap = RecordingMunmap;
    ASSERT_EQ(Open(1, kOpenUtility), VEK_SUCCESS);
    // These are the 4 MB, 8 KB and 64 MB windows. A multiset ignores the order of the calls but
    // still counts repeats, so a window mapped or unmapped twice fails the comparison.
    const std::multiset<size_t> windows = {0x400000, 8192, 0x4000000};
    EXPECT_EQ(std::multiset<size_t>(g_mapped.begin(), g_mapped.end()), windows);
    ASSERT_EQ(VekReleaseAdapter(handle_), VEK_SUCCESS);
    handle_ = nullptr;
    EXPECT_EQ(std::multiset<size_t>(g_unmapped.begin(), g_unmapped.end()), windows);
    // The call table is global and outlives this test, so the originals go back in for whatever
    // runs next.
    Global_VekOsCalls.Mmap = g_mmap;
    Global_VekOsCalls.Munmap = g_munmap;
}

// The family's 125 slots and GetOriginalETrackIdOffset: the ones whose
// layers are not built yet are listed here and must stay empty, so the core
// answers 0xC86A0003 for them.
TEST_F(SwitchHostTest, TheSlotTableHoldsEveryOneOfTheFamilysSlots) {
    // The set starts with the listed names, and the two loops below strike out those whose layers
    // are built.
    std::set<std::string> waiting = {
        "AllocateTransmitResources", "AllocateReceiveResources", "FreeTransmitResources", "FreeReceiveResources",
        "DisableRxQueue", "SetTransmitUnit", "SetReceiveUnit", "TransmitDataOnQueue",
        "TransmitDataOnQueueAndConfirm", "TransmitDataAndDescOnQueueAndConfirm", "TransmitDescriptorOnQueue",
        "ReceiveDataOnQueue", "ReceiveDataAndDescriptorOnQueue", "GetTransmitResourceCountOnQueue",
        "GetReceiveResourceCountOnQueue", "TransmitDataAndDescriptorOnQueue", "GetTxMode", "SetTxMode",
        "SetRxDescriptorType", "GetRxDescriptorType", "SetResourceCalculationMethod",
        "GetSupportedResourceMethods", "UpdateEepromChecksum", "ValidateEepromChecksum", "ReadETrackId",
        "WriteETrackId", "GetFlashSize", "GetFlashChipId", "GetFlashInfoStructure", "IsFlashModuleSupported",
        "GetFlashModuleSize", "GetFlashModuleSizeFromBuffer", "GetModuleFromComboImage",
        "GetFlashModulePointerOffset", "GetFlashModuleOffset", "ReadFlash32", "ReadFlash16", "ReadFlash8",
        "ReadFlashImage", "ReadFlashModule", "EnableFlashWrites", "DisableFlashWrites", "WriteFlash32",
        "WriteFlash16", "WriteFlash8", "EraseFlashImage", "EraseFlashRegion", "UpdateFlashModule",
        "UpdateModuleChecksum", "WriteFlashImage", "WriteFlashImageEx", "WriteFlashRegion", "WriteFlashRegionEx",
        "WriteSharedFlashImageEx", "AcquireFlashOwnership", "ReleaseFlashOwnership", "VerifyNvm",
        "VerifyNvmModule", "ValidateImageForUpdate", "FlashWriteStatusRegister", "GetHwStatFailures",
        "GetRxControlStructure", "GetRxControlStructureForQueue", "GetTxControlStructure",
        "GetTxControlStructureForQueue", "SetCurrentTxQueue", "SetCurrentRxQueue", "GetCurrentTxQueue",
        "GetCurrentRxQueue", "GetTxQueueCount", "GetRxQueueCount", "IsQueueEnabled",
        "GetTxResourceAllocationAmount", "GetRxResourceAllocationAmount", "LoadPackets", "TransmitPackets",
        "CalculateMaxPacketSize", "SetStoreBadPacket", "GetTransmitDescriptorCountOnQueue", "SetMacAddress",
        "ReadMacAddressFromEeprom", "GetEepromVersion",
    };
    // The flash and NVM slots are filled.
    for (const char* name :
         {"UpdateEepromChecksum", "ValidateEepromChecksum", "ReadETrackId", "WriteETrackId", "GetFlashSize",
          "GetFlashChipId", "GetFlashInfoStructure", "IsFlashModuleSupported", "GetFlashModuleSize",
          "GetFlashModuleSizeFromBuffer", "GetModuleFromComboImage", "GetFlashModulePointerOffset",
          "GetFlashModuleOffset", "ReadFlash32", "ReadFlash16", "ReadFlash8", "ReadFlashImage", "ReadFlashModule",
          "EnableFlashWrites", "DisableFlashWrites", "WriteFlash32", "WriteFlash16", "WriteFlash8", "EraseFlashImage",
          "EraseFlashRegion", "UpdateFlashModule", "UpdateModuleChecksum", "WriteFlashImage", "WriteFlashImageEx",
          "WriteFlashRegion", "WriteFlashRegionEx", "WriteSharedFlashImageEx", "AcquireFlashOwnership",
          "ReleaseFlashOwnership", "VerifyNvm", "VerifyNvmModule", "ValidateImageForUpdate",
          "FlashWriteStatusRegister", "GetEepromVersion"}) {
        waiting.erase(name);
    }
    // The queue slots are filled.
    for (const char* name :
         {"AllocateTransmitResources", "AllocateReceiveResources", "FreeTransmitResources", "FreeReceiveResources",
          "DisableRxQueue", "IsQueueEnabled", "GetTxControlStructureForQueue", "GetRxControlStructureForQueue",
          "GetTxResourceAllocationAmount", "GetRxResourceAllocationAmount", "GetTxMode", "SetTxMode",
          "GetSupportedResourceMethods", "GetTransmitResourceCountOnQueue", "TransmitDataAndDescriptorOnQueue",
          "TransmitDataOnQueue", "ReceiveDataAndDescriptorOnQueue", "ReceiveDataOnQueue",
          "SetResourceCalculationMethod", "SetRxDescriptorType", "GetRxDescriptorType", "GetTxQueueCount",
          "GetRxQueueCount", "GetCurrentTxQueue", "GetCurrentRxQueue", "SetTransmitUnit", "SetReceiveUnit",
          "TransmitDataOnQueueAndConfirm", "TransmitDataAndDescOnQueueAndConfirm", "TransmitDescriptorOnQueue",
          "GetReceiveResourceCountOnQueue", "GetHwStatFailures", "GetRxControlStructure", "GetTxControlStructure",
          "SetCurrentTxQueue", "SetCurrentRxQueue", "LoadPackets", "TransmitPackets", "CalculateMaxPacketSize",
          "SetStoreBadPacket", "GetTransmitDescriptorCountOnQueue", "SetMacAddress", "ReadMacAddressFromEeprom"}) {
        waiting.erase(name);
    }
    // Erasing a name that is not in the set does nothing, so a name misspelled in either loop
    // stays behind in the set and fails here.
    EXPECT_TRUE(waiting.empty());
    BootAndOpen("");
    std::map<std::string, bool> filled;
// The slot table expands this macro once per row. #op turns the operation's name into the map key
// and the same name picks the function pointer, so a new row is covered without a change here.
#define VEK_TEST_SLOT(slot, op, ...) filled[#op] = handle_->Functions.op != nullptr;
    VEK_ADAPTER_SLOT_TABLE(VEK_TEST_SLOT)
#undef VEK_TEST_SLOT
    size_t count = 0;
    for (const auto& [name, present] : filled) {
        if (present) ++count;
        if (waiting.count(name) != 0) {
            EXPECT_FALSE(present) << name << " is no longer waiting";
        }
    }
    // The family's 125 slots; it has no blast operations.
    for (const char* name : {"AllocateTxBlastResources", "LoadBlastPacket", "BlastTransmitPackets"}) {
        // The lookup yields false both for a null slot and for a name the table does not hold.
        EXPECT_FALSE(filled[name]) << name;
    }
    // A name counts either as filled or as waiting, so the sum stays the same when a slot moves
    // from one to the other. With nothing waiting, all 125 must be pointers that are set.
    EXPECT_EQ(count + waiting.size(), 125u);
    uint32_t offset = 0;
    EXPECT_EQ(VekGetOriginalETrackIdOffset(handle_, &offset), VEK_SUCCESS);
    EXPECT_EQ(offset, 84u);
    // A slot outside the family's table.
    EXPECT_EQ(VekToggleAdapterLed(handle_, TRUE), VEK_NOT_IMPLEMENTED);
}

}  // namespace
}  // namespace switchhost_test
