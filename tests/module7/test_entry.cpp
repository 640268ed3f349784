// Module 7's registry side: which devices it claims with which MAC code,
// the branding copy, the status texts, and the utility's rows for
// 100-gigabit adapters.
#include <cstring>

#include "module7_fixture.h"
#include "sim_kwmodule.h"

namespace module7_test {
namespace entry_cases {

using testing_support::RunOstrel;

// The three entry points must agree on each ID pair: a nonzero MAC code goes with TRUE from both
// support checks, and code 0 means the device is not claimed.
TEST(Module7Claim, DeviceIdsGiveTheirMacCodeAndOthersAreUnclaimed) {
    struct Case {
        uint16_t vendor, device;
        VEK_MAC_TYPE code;
    };
    // The last row keeps a claimed device ID under vendor 0x8087, so a match on the device ID
    // alone would fail here.
    const Case cases[] = {
        {0x8086, 0x1592, VEK_MAC_MERX_2}, {0x8086, 0x1896, VEK_MAC_MERX_1}, {0x8086, 0x1590, VEK_MAC_MERX_1},
        {0x8086, 0x1895, 0},              {0x8086, 0x188F, 0},              {0x8087, 0x1592, 0},
    };
    for (const Case& c : cases) {
        const VEK_DEVICE_IDS ids = {c.vendor, c.device, 0x8086, 0x0001, 0};
        const PCI_DEVICE header = VekModuleHeaderOfIds(ids);
        EXPECT_EQ(_VekMerxGetMacTypeFromPciDevice(&header), c.code) << std::hex << c.vendor << ":" << c.device;
        EXPECT_EQ(_VekMerxIsDeviceSupportedByIds(&ids), c.code != 0 ? TRUE : FALSE) << std::hex << c.device;
        EXPECT_EQ(_VekMerxIsPciDeviceSupported(&header), c.code != 0 ? TRUE : FALSE) << std::hex << c.device;
    }
}

TEST(Module7Branding, AShortBufferGetsATerminatedTextTheStatusAndTheLength) {
    const VEK_DEVICE_IDS ids = {0x8086, 0x1592, 0x8086, 0x0002, 0};
    char text[80] = {};
    // The length goes in as the buffer's capacity and comes back as the text's length without its
    // terminator, so it has to be set again before each call.
    uint32_t length = sizeof(text);
    ASSERT_EQ(_VekMerxGetBrandingStringByIds(&ids, text, &length), VEK_SUCCESS);
    EXPECT_STREQ(text, "M100 Single Port 100 Gigabit Server Adapter");
    const uint32_t needed = static_cast<uint32_t>(std::strlen(text));
    EXPECT_EQ(length, needed);
    char small[8] = {};
    length = sizeof(small);
    EXPECT_EQ(_VekMerxGetBrandingStringByIds(&ids, small, &length), VEK_NOT_ENOUGH_SPACE);
    // Eight bytes hold seven characters and the terminator.
    EXPECT_STREQ(small, "M100 Si");
    // Even a cut copy reports the full length, 43 here, so a caller can size a second try as that
    // length plus one.
    EXPECT_EQ(length, needed);
    // Room for every character but not the terminator is too small as well.
    std::vector<char> exact(needed, 'x');
    length = needed;
    // The buffer has 43 bytes, all 'x' beforehand, so the zero found in the last one was written
    // by the call, at the cost of the text's last character.
    EXPECT_EQ(_VekMerxGetBrandingStringByIds(&ids, exact.data(), &length), VEK_NOT_ENOUGH_SPACE);
    EXPECT_EQ(exact[needed - 1], '\0');
    // Other subsystems of a device fall to its any-subsystem row, unknown devices to the default.
    const VEK_DEVICE_IDS other = {0x8086, 0x1592, 0x1234, 0x0001, 0};
    length = sizeof(text);
    ASSERT_EQ(_VekMerxGetBrandingStringByIds(&other, text, &length), VEK_SUCCESS);
    EXPECT_STREQ(text, "M100 100 Gigabit Network Adapter");
}

TEST(Module7Texts, UnknownCodesHaveTheirFallbackTexts) {
    EXPECT_STREQ(_VekMerxGetStatusString(0), "Success");
    EXPECT_STREQ(_VekMerxGetStatusString(-104), "Admin Queue is empty");
    EXPECT_STREQ(_VekMerxGetStatusString(-120), "Unknown Status returned");
    EXPECT_STREQ(_VekMerxGetAqErrorString(12), "Device or resource busy");
    EXPECT_STREQ(_VekMerxGetAqErrorString(28), "Buffer hash mismatches manifest");
    // Code 28 is the last with a text of its own checked here; 29, one past it, gets the fallback.
    EXPECT_STREQ(_VekMerxGetAqErrorString(29), "Unknown MERX AQ error");
}

TEST_F(Module7Test, TheLocationEntriesAnswerForClaimedAndOtherDevices) {
    Boot(AdapterLine(0x12, 0x1896) + AdapterLine(0x13, 0x1895));
    const VEK_DEVICE_LOCATION claimed = Location(0x12);
    const VEK_DEVICE_LOCATION other = Location(0x13);
    VEK_MAC_TYPE type = 1;
    EXPECT_EQ(_VekMerxGetMacTypeByLocation(&claimed, &type), VEK_SUCCESS);
    EXPECT_EQ(type, VEK_MAC_MERX_1);
    // An unclaimed device is a successful answer with code 0, unlike the branding and opening
    // calls below, which refuse the same device.
    EXPECT_EQ(_VekMerxGetMacTypeByLocation(&other, &type), VEK_SUCCESS);
    EXPECT_EQ(type, 0u);
    // A configuration read the bus refuses is the answer, with no MAC code.
    sim::KwModule& module = *(*machine_)->module;
    // Counting from the reads made so far makes the very next one fail, so nothing that reads
    // configuration space may come between this line and the call under test.
    module.failing_config_read = module.config_reads + 1;
    // A nonzero start value shows that the failing call itself clears the type.
    type = 7;
    EXPECT_EQ(_VekMerxGetMacTypeByLocation(&claimed, &type), 0xC86A8002u);
    EXPECT_EQ(type, 0u);
    char text[64];
    uint32_t length = sizeof(text);
    EXPECT_EQ(_VekMerxGetBrandingStringByLocation(&other, text, &length), VEK_WRONG_MODULE_FOR_DEVICE);
    VEK_DEVICE device = {};
    VEK_ADAPTER_HANDLE handle = nullptr;
    EXPECT_EQ(_VekMerxInitializeAdapterByLocation(&other, &device, &handle, kListingFlags),
              VEK_WRONG_MODULE_FOR_DEVICE);
}

TEST(Module7Listing, RevisionZeroAndOneAdaptersListWithoutIoMode) {
    // The second adapter differs in subsystem as well as revision: 0x0001 gives the Dual Port
    // text, the default 0x0002 the Single Port one.
    const std::string machine = "kw-module installed\n" + AdapterLine(0x12, 0x1592, 0, "mac=020000AB1200") +
                                AdapterLine(0x13, 0x1592, 1, "mac=020000AB1300", 0x0001);
    const auto run = RunOstrel(machine, {});
    // Revision 0 reads its MAC over the tools queue, revision 1 through the CSR window.
    EXPECT_NE(run.output.find(" 1) 18/00/00 8086-1592 020000AB1200 NA  M100 Single Port 100 Gigabit Server Ada\n"),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find(" 2) 19/00/00 8086-1592 020000AB1300 NA  M100 Dual Port 100 Gigabit Server Adapt\n"),
              std::string::npos)
        << run.output;
    const auto enable = RunOstrel(machine, {"/NIC=1", "/E"});
    EXPECT_NE(enable.output.find("Adapter  1: IO is not supported. No action."), std::string::npos) << enable.output;
}

}  // namespace
}  // namespace module7_test
