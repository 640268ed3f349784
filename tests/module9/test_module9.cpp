// The programmable 100-gigabit adapter (module 9): what the registry claims,
// opening its 4 KiB register window over the simulated machine, the eight
// slots, the flash description and the shared code's resource claim under
// the register semaphore.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "devices/hundredgigabit/programmable_device.h"
#include "sim_machine.h"
#include "sim_pci.h"
#include "adapter_test.h"
#include "slot_table.h"
#include "test_support.h"
#include "vek_device.h"
#include "vek_flash.h"
#include "vek_module_entry.h"
#include "vek_modules.h"
#include "zaff_i.h"

namespace {

using sim::hundredgigabit::ProgrammableDevice;

// Must equal the bus written as text in AdapterLine (0000:1e:00.0), because Open and Device find
// the adapter by this number.
constexpr uint8_t kBus = 0x1e;

// Builds one line of machine text, ending in a newline. The keys are model settings such as
// semaphore=held and get a leading space only when there are any. The third resource, bar2, is the
// 4 KiB register window, so a test that passes its own bars must keep that position.
std::string AdapterLine(const std::string& ids = "id=8086:15fe subsystem=8086:001a", const std::string& keys = "",
                        const std::string& bars = "bar0=mem:0xd1e00000:64K bar1=mem:0xd1e10000:64K "
                                                  "bar2=mem:0xd1e20000:4K") {
    return "pci 0000:1e:00.0 " + ids + " class=020000 " + bars + " model=hundred-gigabit-programmable" +
           (keys.empty() ? "" : " " + keys) + "\n";
}

class Module9Test : public testing_support::AdapterTest {
protected:
    void Boot(const std::string& line) { StartMachine("kw-module absent\n" + line, 1); }

    VEK_STATUS Open(uint32_t flags = 0x20000000u) { return OpenAt(testing_support::Location(kBus), flags); }

    // A fatal assertion inside Boot returns from Boot only, so the failure is checked here before
    // an opening is tried on a machine that did not start. Callers that go on to use the handle
    // have the same concern.
    void OpenOne(const std::string& keys = "", uint32_t flags = 0x20000000u) {
        Boot(AdapterLine("id=8086:15fe subsystem=8086:001a", keys));
        if (HasFatalFailure()) return;
        ASSERT_EQ(Open(flags), VEK_SUCCESS);
    }

    ProgrammableDevice& Device() { return ModelAt<ProgrammableDevice>(kBus); }

    // Reads the family block through the open adapter, so it needs a live handle. A pointer kept
    // from before a release must not be used after it.
    zaff_hw* Hw() { return static_cast<zaff_hw*>(VekGetAdapterStructure(handle_)->FamilyPrivate); }
};

TEST(Module9Claim, OnlyTheProgrammableDeviceOfVendor8086WithItsBrandingRow) {
    struct Case {
        VEK_DEVICE_IDS ids;
        BOOLEAN claimed;
        const char* branding;
    };
    // Vendor and device alone decide the claim; the subsystem pair only picks the name. 1234:001A
    // is therefore still claimed, but gets the general Network Adapter name, since the Development
    // Adapter row needs subsystem vendor 8086 as well as 001A.
    const Case cases[] = {
        {{0x8086, 0x15FE, 0x8086, 0x001A, 0}, TRUE, "M100 Programmable 100 Gigabit Development Adapter"},
        {{0x8086, 0x15FE, 0x8086, 0x0001, 0}, TRUE, "M100 Programmable 100 Gigabit Network Adapter"},
        {{0x8086, 0x15FE, 0x1234, 0x001A, 2}, TRUE, "M100 Programmable 100 Gigabit Network Adapter"},
        {{0x8086, 0x1592, 0x8086, 0x001A, 0}, FALSE, nullptr},
        {{0x8086, 0x1694, 0x8086, 0x0001, 0}, FALSE, nullptr},
        {{0x1234, 0x15FE, 0x8086, 0x001A, 0}, FALSE, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.ids.VendorId << ":" << c.ids.DeviceId << " "
                                        << c.ids.SubsystemVendorId << ":" << c.ids.SubsystemId);
        EXPECT_EQ(_VekZaffIsDeviceSupportedByIds(&c.ids), c.claimed);
        // The same ids are put into a PCI header, so that the two ways of asking for support
        // cannot drift apart.
        const PCI_DEVICE header = VekModuleHeaderOfIds(c.ids);
        EXPECT_EQ(_VekZaffIsPciDeviceSupported(&header), c.claimed);
        if (c.branding == nullptr) continue;
        char text[80] = {};
        uint32_t length = sizeof(text);
        ASSERT_EQ(_VekZaffGetBrandingStringByIds(&c.ids, text, &length), VEK_SUCCESS);
        EXPECT_STREQ(text, c.branding);
    }
    EXPECT_EQ(_VekZaffGetModuleSignature(), VEK_MODULE9_SIGNATURE);
    EXPECT_FALSE(_VekZaffIsSpecialDevice(nullptr));
}

TEST_F(Module9Test, RegisterWindowIsFourKibibytesOnTheThirdResource) {
    OpenOne();
    EXPECT_EQ(VekGetAdapterFamily(handle_), 9u);
    EXPECT_EQ(VekGetAdapterStructure(handle_)->MacType, VEK_MAC_ZAFF);
    uint64_t physical = 0;
    EXPECT_NE(VekGetRegisterSetAddress(handle_, &physical), nullptr);
    EXPECT_EQ(physical, 0xd1e20000u);  // the third memory resource

    // 4092 is the last offset where a whole 32-bit register fits: 4092 + 4 = 4096, the window's
    // length.
    EXPECT_EQ(VekWriteMacRegister32(handle_, 4092, 0x12345678u), VEK_SUCCESS);
    uint32_t value = 0;
    EXPECT_EQ(VekReadMacRegister32(handle_, 4092, &value), VEK_SUCCESS);
    EXPECT_EQ(value, 0x12345678u);
    // Peek looks at the device model itself, so a value merely remembered on the driver's side
    // would not pass.
    EXPECT_EQ(Device().Peek(4092), 0x12345678u);
    const size_t writes = Device().writes.size();
    // 4093 and 4095 start inside the window, but four bytes from there run past its end (4093 + 4
    // = 4097). A bound that compared only the start offset with 4096 would let them through.
    for (uint32_t offset : {4093u, 4095u, 4096u, 0x800000u}) {
        SCOPED_TRACE(offset);
        EXPECT_EQ(VekReadMacRegister32(handle_, offset, &value), 0xC86A2006u);
        EXPECT_EQ(VekWriteMacRegister32(handle_, offset, 1), 0xC86A2006u);
    }
    // The refused writes must not have reached the device, so its count of writes is the same as
    // before the loop.
    EXPECT_EQ(Device().writes.size(), writes);
    EXPECT_EQ(VekResetAdapter(handle_), VEK_SUCCESS);
}

TEST_F(Module9Test, EveryOtherSlotIsNotImplemented) {
    OpenOne();
    uint32_t size = 0;
    uint16_t word = 0;
    EXPECT_EQ(VekGetEepromSize(handle_, &size), 0xC86A0003u);
    EXPECT_EQ(VekReadEeprom16(handle_, 0, &word), 0xC86A0003u);
    EXPECT_EQ(VekStartAdapter(handle_), 0xC86A0003u);
    EXPECT_EQ(VekInitializeAdminQ(handle_, 32), 0xC86A0003u);
    EXPECT_EQ(VekAcquireFlashOwnership(handle_, TRUE), 0xC86A0003u);
    uint8_t mac[6] = {};
    EXPECT_EQ(VekReadAdapterMacAddress(handle_, mac), 0xC86A0003u);
}

TEST_F(Module9Test, FlashDescriptionOnlyAtTheFlashLevel) {
    OpenOne("", 0x20000000u);
    EXPECT_EQ(VekGetAdapterStructure(handle_)->FlashInfo.FlashId, 0);
    // The adapter is released before it is opened again at the same location with the other level,
    // so the second description cannot be left over from the first opening.
    EXPECT_EQ(VekReleaseAdapter(handle_), VEK_SUCCESS);
    handle_ = nullptr;

    ASSERT_EQ(Open(0x40000000u), VEK_SUCCESS);
    const VEK_FLASH_INFO& flash = VekGetAdapterStructure(handle_)->FlashInfo;
    EXPECT_EQ(flash.FlashId, 0xFEFE);
    EXPECT_EQ(flash.FlashSize, 0x100000u);
    EXPECT_EQ(flash.FlashChipSize, 0x100000u);
    EXPECT_EQ(flash.ChipInformation.FlashId, 0xFEFE);
    EXPECT_EQ(flash.ChipInformation.Size, 0x100000u);
    EXPECT_EQ(flash.ChipInformation.SmallEraseSize, 0u);
    // 0x10000 is 64 KiB, so the 1 MiB flash divides into 16 large erase blocks; the small erase
    // size is 0.
    EXPECT_EQ(flash.ChipInformation.LargeEraseSize, 0x10000u);
    EXPECT_STREQ(flash.ChipInformation.Name, "Protected Flash");
    EXPECT_EQ(flash.ChipInformation.WriteStrategy, 2u);
    // The flag stays FALSE although the chip fields are filled in, so code that reads them cannot
    // take it as a sign that they are empty.
    EXPECT_FALSE(flash.ChipInformationValid);
}

// The family block goes with a failed opening (the leak check of the
// sanitizer build sees it otherwise).
TEST_F(Module9Test, OpeningWithoutTheRegisterResourceFailsAndKeepsNothing) {
    Boot(AdapterLine());
    sim::PciFunction& function = *(*machine_)->pci->Find(0, kBus, 0, 0);
    // The base address becomes 0 while the length stays. This has to happen after Boot, which
    // creates the function, and before Open, which looks for the register window.
    function.SetBar(2, sim::BarKind::Memory32, 0, ProgrammableDevice::kWindowLength);
    (*machine_)->pci->Refresh(function);
    EXPECT_EQ(Open(), 0xC86A2002u);
}

// The shared code's claim: owner bytes for bits 0-30 only, released again.
TEST_F(Module9Test, ResourceClaimSetsBitsAndOwnerBytes) {
    OpenOne();
    zaff_hw* hw = Hw();
    // 0x5A is the owner value that the claim later writes into the owner bytes.
    ASSERT_EQ(zaff_init_hw(hw, 0x5A), ZAFF_SUCCESS);
    EXPECT_EQ(hw->init_word, 33u);
    // 0x80000020 is bits 5 and 31: one resource with an owner byte and the one without.
    EXPECT_EQ(zaff_acquire_resources(hw, 0x80000020u), ZAFF_SUCCESS);
    EXPECT_EQ(Device().Peek(0x880), 0x80000020u);
    EXPECT_EQ(Device().Peek(0x888), 0x5A00u);  // resource 5: register 0x884 + 4, byte 1
    // Four owner bytes share a register, so resource 31 would fall in 0x884 + 4 * 7 = 0x8A0, byte
    // 3.
    EXPECT_EQ(Device().Peek(0x8A0), 0u);       // nothing for bit 31
    // The semaphore covers only the update of the claim registers; the resources stay claimed
    // after it is given back.
    EXPECT_FALSE(Device().semaphore_held());
    // Taken already: every attempt fails, the semaphore is given back each time.
    EXPECT_EQ(zaff_acquire_resources(hw, 0x20u), ZAFF_ERR_IN_USE);
    EXPECT_FALSE(Device().semaphore_held());
    EXPECT_EQ(zaff_release_resources(hw, 0x80000020u), ZAFF_SUCCESS);
    EXPECT_EQ(Device().Peek(0x880), 0u);
    EXPECT_EQ(Device().Peek(0x888), 0u);
}

TEST_F(Module9Test, HeldSemaphoreIsForcedFreeOnceAndFailsWhenItStaysHeld) {
    OpenOne("semaphore=held");
    EXPECT_EQ(zaff_acquire_register_semaphore(Hw()), ZAFF_SUCCESS);
    // The second half needs a device with a different semaphore setting, so everything is taken
    // down first: the adapter, then the OS layer, and last the machine they run on.
    EXPECT_EQ(VekReleaseAdapter(handle_), VEK_SUCCESS);
    handle_ = nullptr;
    VekExitOs();
    machine_.reset();

    OpenOne("semaphore=stuck");
    EXPECT_EQ(zaff_acquire_register_semaphore(Hw()), ZAFF_ERR_SEMAPHORE);
    // The semaphore's error comes back unchanged from the resource claim, and the claim register
    // is left untouched because it is changed only under the semaphore.
    EXPECT_EQ(zaff_acquire_resources(Hw(), 0x1u), ZAFF_ERR_SEMAPHORE);
    EXPECT_EQ(Device().Peek(0x880), 0u);
}

TEST_F(Module9Test, ResetKinds) {
    OpenOne();
    for (uint32_t kind : {0u, 1u, 2u, 3u}) EXPECT_EQ(zaff_reset(Hw(), kind), ZAFF_SUCCESS);
    // Kinds 0 to 3 are accepted; 4 is the first value out of range.
    EXPECT_EQ(zaff_reset(Hw(), 4), ZAFF_ERR_OUT_OF_RANGE);
}

// The same eight slots and no other, public or private, whatever the flags.
TEST_F(Module9Test, EveryCombinationOfFlagsFillsTheSameEightSlots) {
    OpenOne();
    if (HasFatalFailure()) return;
    using testing_support::SlotGroup;
    // A single group whose condition is true for any flags makes the expected table the same in
    // each round.
    const std::vector<SlotGroup<uint32_t>> rules = {
        {"always", [](const uint32_t&) { return true; },
         {SLOT_PUT(InitAdapterFunctions, _VekZaffInitAdapterFunctions),
          SLOT_PUT(InitializeAdapter, _VekZaffInitializeAdapter), SLOT_PUT(ReleaseAdapter, _VekZaffReleaseAdapter),
          SLOT_PUT(ResetAdapter, _VekZaffResetAdapter), SLOT_PUT(GetRegisterSetAddress, _VekZaffGetRegisterSetAddress),
          SLOT_PUT(GetAdapterFamily, _VekZaffGetAdapterFamily),
          SLOT_PUT(ReadMacRegister32, _VekZaffReadMacRegister32),
          SLOT_PUT(WriteMacRegister32, _VekZaffWriteMacRegister32)}},
    };
    testing_support::SlotTableCheck check(testing_support::SlotGroupNames(rules));
    const uint32_t kBits[] = {0x10000000u, 0x20000000u, 0x40000000u, 0x80000000u, 0x2000u, 0x4000u, 0x2u};
    // Seven flags give 2^7 = 128 combinations; a flag added to kBits needs this bound doubled.
    for (uint32_t pick = 0; pick < 128; ++pick) {
        const uint32_t flags = testing_support::CombinedFlags(pick, kBits);
        testing_support::SlotTable expected;
        testing_support::ApplySlotGroups(rules, flags, expected);
        // Without the clearing, a slot filled in an earlier round would hide one that this round
        // failed to fill. It also empties the ReleaseAdapter slot, so the fill that follows must
        // succeed before the adapter can be released.
        testing_support::ClearSlotTable(handle_);
        ASSERT_EQ(_VekZaffInitAdapterFunctions(handle_, flags), VEK_SUCCESS);
        check.Compare(expected, testing_support::SlotTableOf(handle_), [&] { return "flags " + std::to_string(flags); });
    }
    EXPECT_EQ(check.mismatches(), 0);
}

}  // namespace
