// Resets with the reset delay and the reset callback, LED blinking, and the
// process-wide table of link-mode names.
#include <cstring>
#include <string>
#include <vector>

#include "core_fixture.h"

namespace core_test {
namespace resets_and_link_modes_cases {

// Checks reset calls, LED blinking and link-mode lookup against a fake family whose slots read
// their answers from g and write down there what they were called with. A test opens an adapter
// with the slots it needs, sets the answers, makes the call, then compares g, the elapsed machine
// time or the trace log. Counters and the LED list keep growing within a test, so its steps clear
// them or allow for earlier calls. The name tests use process-wide state without the fixture, so
// they depend on what the table already holds.
struct FamilyState {
    VEK_STATUS answer = VEK_SUCCESS;
    int slot_calls = 0;
    uint32_t reset_type = 0;
    std::vector<int> led;  // 1 on, 0 off, in call order
    uint32_t link_mode = 0;
    uint32_t media_type = 0xFFFF;
    int hook_calls = 0;
    uint32_t hook_context = 0;
};
// Slots are plain function pointers and cannot capture, so they reach the test's settings and
// record through this one object.
FamilyState g;

VEK_STATUS CountedAnswer(VEK_ADAPTER_HANDLE) {
    ++g.slot_calls;
    return g.answer;
}

void ResetHook(uint32_t context) {
    ++g.hook_calls;
    g.hook_context = context;
}

class Resets : public CoreTest {
protected:
    // The family's record starts as a new process has it.
    void SetUp() override {
        g = FamilyState();
        CoreTest::SetUp();
    }
    // fill is put on the family before the open, so the handle comes back with its slots filled; a
    // null fill leaves them empty.
    VEK_ADAPTER_HANDLE Open(void (*fill)(VEK_ADAPTER_STRUCTURE*)) {
        FakeFamily& family = InstallFakeFamily(0);
        family.fill = fill;
        return OpenClaimed(family, 3);
    }
    // Runs the call and answers how many milliseconds of machine time it took.
    template <typename F>
    uint64_t Timed(F call) {
        const uint64_t start = machine_->clock.Now();
        call();
        return (machine_->clock.Now() - start) / 1000000u;
    }
};

TEST_F(Resets, AdapterResetCallsTheHookOnlyAfterSuccessAndWaitsTheDelayWhateverTheAnswer) {
    struct Case {
        const char* name;
        bool filled;
        VEK_STATUS answer;
        VEK_STATUS expected;
        int hook_calls;
    };
    const Case cases[] = {{"success", true, VEK_SUCCESS, VEK_SUCCESS, 1},
                          {"failure", true, VEK_TIMEOUT, VEK_TIMEOUT, 0},
                          {"empty slot", false, VEK_SUCCESS, VEK_NOT_IMPLEMENTED, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g = FamilyState();
        g.answer = c.answer;
        // The cast gives the conditional a function pointer type that the captureless lambda
        // converts to; a lambda and a bare nullptr have no common type.
        VEK_ADAPTER_HANDLE handle = Open(c.filled ? [](VEK_ADAPTER_STRUCTURE* adapter) {
            adapter->Functions.ResetAdapter = CountedAnswer;
        } : static_cast<void (*)(VEK_ADAPTER_STRUCTURE*)>(nullptr));
        ASSERT_EQ(VekRegisterAdapterEventCallback(handle, ResetHook, VEK_EVENT_RESET, 0xBEEF), VEK_SUCCESS);
        ASSERT_EQ(VekSetResetDelay(handle, 250), VEK_SUCCESS);
        VEK_STATUS status = 0;
        const uint64_t waited = Timed([&] { status = VekResetAdapter(handle); });
        EXPECT_EQ(status, c.expected);
        EXPECT_EQ(g.hook_calls, c.hook_calls);
        EXPECT_GE(waited, 250u);
        EXPECT_LT(waited, 260u);
    }
    // Each round starts with a new g, so this sees the last case only: with the slot empty the
    // hook did not run and the context kept its 0.
    EXPECT_EQ(g.hook_context, 0u);
}

TEST_F(Resets, ExtendedResetPassesItsTypeAndTracesEveryPath) {
    EnableTrace(0x800);
    VEK_ADAPTER_HANDLE handle = Open([](VEK_ADAPTER_STRUCTURE* adapter) {
        adapter->Functions.ResetAdapterEx = [](VEK_ADAPTER_HANDLE, uint32_t type) -> VEK_STATUS {
            g.reset_type = type;
            return VEK_SUCCESS;
        };
    });
    ASSERT_EQ(VekRegisterAdapterEventCallback(handle, ResetHook, VEK_EVENT_RESET, 7), VEK_SUCCESS);
    EXPECT_EQ(VekResetAdapterEx(handle, 3), VEK_SUCCESS);
    EXPECT_EQ(g.reset_type, 3u);
    EXPECT_EQ(g.hook_context, 7u);
    EXPECT_EQ(VekResetAdapterEx(nullptr, 3), VEK_INVALID_ADAPTER_HANDLE);
    const std::string log = Log();
    EXPECT_NE(log.find("Entering VekResetAdapterEx"), std::string::npos);
    EXPECT_NE(log.find("Calling user-registered reset event callback."), std::string::npos);
    size_t completed = 0;
    for (size_t at = log.find("VekResetAdapterEx completed"); at != std::string::npos;
         at = log.find("VekResetAdapterEx completed", at + 1)) {
        ++completed;
    }
    EXPECT_EQ(completed, 2u) << "the bad handle's path completes too";
}

TEST_F(Resets, PhyResetWaitsOnlyAfterSuccess) {
    EnableTrace(0x800);
    VEK_ADAPTER_HANDLE handle = Open([](VEK_ADAPTER_STRUCTURE* adapter) { adapter->Functions.ResetPhy = CountedAnswer; });
    ASSERT_EQ(VekSetResetDelay(handle, 100), VEK_SUCCESS);

    // The failing reset goes first, because the log must be seen without the completion line
    // before a successful reset writes it.
    g.answer = VEK_TIMEOUT;
    VEK_STATUS status = 0;
    EXPECT_EQ(Timed([&] { status = VekResetPhy(handle); }), 0u);
    EXPECT_EQ(status, VEK_TIMEOUT);
    EXPECT_EQ(Log().find("VekResetPhy completed"), std::string::npos);

    g.answer = VEK_SUCCESS;
    EXPECT_GE(Timed([&] { status = VekResetPhy(handle); }), 100u);
    EXPECT_EQ(status, VEK_SUCCESS);
    EXPECT_NE(Log().find("VekResetPhy completed"), std::string::npos);
}

TEST_F(Resets, LinkResetWaitsTheDelayEvenWithoutASlotAndNothingWithoutADelay) {
    EnableTrace(0x1000);
    VEK_ADAPTER_HANDLE handle = Open(nullptr);
    VEK_STATUS status = 0;
    EXPECT_EQ(Timed([&] { status = VekResetLink(handle, nullptr, nullptr); }), 0u);
    EXPECT_EQ(status, VEK_NOT_IMPLEMENTED);
    // Checked before a delay is set, as the later call writes the very text that must be absent
    // here.
    EXPECT_EQ(Log().find("Delaying"), std::string::npos);

    ASSERT_EQ(VekSetResetDelay(handle, 40), VEK_SUCCESS);
    EXPECT_GE(Timed([&] { status = VekResetLink(handle, nullptr, nullptr); }), 40u);
    EXPECT_EQ(status, VEK_NOT_IMPLEMENTED);
    EXPECT_NE(Log().find("Delaying 40 milliseconds requested by VekSetResetDelay"), std::string::npos);
    EXPECT_EQ(VekSetResetDelay(nullptr, 40), VEK_INVALID_PARAMETER);
}

// Fills the toggle slot alone, so a blink finds no family version and has to be done by the core
// through these toggles.
void FillLed(VEK_ADAPTER_STRUCTURE* adapter) {
    adapter->Functions.ToggleAdapterLed = [](VEK_ADAPTER_HANDLE, BOOLEAN on) -> VEK_STATUS {
        g.led.push_back(on);
        return VEK_SUCCESS;
    };
}

TEST_F(Resets, CoreBlinkTogglesOffThenOnEveryPeriodAndEndsWithTheLedOff) {
    VEK_ADAPTER_HANDLE handle = Open(FillLed);
    VEK_STATUS status = 0;
    const uint64_t took = Timed([&] { status = VekBlinkAdapterLed(handle, 2, 500); });
    EXPECT_EQ(status, VEK_SUCCESS);
    // Toggles fall at 0, 500, 1000 and 1500 ms, starting with off; at 2000 ms the two seconds are
    // up and a last off follows, which makes five entries and 2000 ms of waiting.
    EXPECT_EQ(g.led, (std::vector<int>{0, 1, 0, 1, 0}));
    EXPECT_GE(took, 2000u);
    EXPECT_LT(took, 2010u);

    g.led.clear();
    // A period of 0 is refused, yet the LED is still switched off once.
    EXPECT_EQ(VekBlinkAdapterLed(handle, 2, 0), VEK_NOT_IMPLEMENTED);
    EXPECT_EQ(g.led, std::vector<int>{0});

    g.led.clear();
    EXPECT_EQ(VekBlinkAdapterLed(handle, 1, 300), VEK_SUCCESS);
    EXPECT_EQ(g.led, (std::vector<int>{0, 1, 0, 1, 0})) << "0, 300, 600 and 900 ms are below one second";
    EXPECT_EQ(VekBlinkAdapterLed(nullptr, 2, 500), VEK_INVALID_PARAMETER);
}

TEST_F(Resets, FamilyBlinkWinsUnlessItHasNone) {
    VEK_ADAPTER_HANDLE handle = Open([](VEK_ADAPTER_STRUCTURE* adapter) {
        FillLed(adapter);
        adapter->Functions.BlinkAdapterLed = [](VEK_ADAPTER_HANDLE, uint32_t, uint32_t) -> VEK_STATUS {
            ++g.slot_calls;
            return g.answer;
        };
    });
    // A timeout from the family is handed back as it is and the core does not toggle;
    // VEK_NOT_IMPLEMENTED, set further down, makes the core take over.
    g.answer = VEK_TIMEOUT;
    EXPECT_EQ(VekBlinkAdapterLed(handle, 2, 500), VEK_TIMEOUT);
    EXPECT_TRUE(g.led.empty());

    g.answer = VEK_NOT_IMPLEMENTED;
    EXPECT_EQ(VekBlinkAdapterLed(handle, 1, 500), VEK_SUCCESS);
    EXPECT_EQ(g.led, (std::vector<int>{0, 1, 0}));
    EXPECT_EQ(g.slot_calls, 2);
}

// ---- Link-mode names --------------------------------------------------------------

TEST(LinkModeNames, FirstNameOfACodeStaysAndAFullTableTakesNoMore) {
    EXPECT_EQ(VekRegisterLinkMode(0x40, "40G"), 0x40u);
    // Registration answers the code even when it keeps the older name, so only a lookup tells
    // whether the new name was stored.
    EXPECT_EQ(VekRegisterLinkMode(0x40, "forty"), 0x40u);
    EXPECT_STREQ(VekGetLinkModeName(0x40), "40G");
    EXPECT_EQ(VekGetLinkModeName(0x41), nullptr);

    const std::string long_name(200, 'x');
    VekRegisterLinkMode(0x41, long_name.c_str());
    EXPECT_EQ(std::string(VekGetLinkModeName(0x41)), std::string(127, 'x'));

    // 0x40 and 0x41 already hold entries, so registering as many codes as the table has entries is
    // sure to fill it, and the last codes of the loop find no room.
    for (uint32_t code = 0x100; code < 0x100 + VEK_LINK_MODE_ENTRIES; ++code) VekRegisterLinkMode(code, "filler");
    EXPECT_EQ(VekRegisterLinkMode(0x999, "late"), 0x999u);
    EXPECT_EQ(VekGetLinkModeName(0x999), nullptr);
    EXPECT_STREQ(VekGetLinkModeName(0x100), "filler");
}

// Entry 0 has to be unused here: the lookup stops there and does not reach code 9 in entry 1. A
// name registered earlier in the same process would close the gap, and code 9 would be found.
TEST(LinkModeNames, LookupStopsAtTheFirstEntryNotInUse) {
    Global_LinkModeStruct[1].InUse = TRUE;
    Global_LinkModeStruct[1].Code = 9;
    std::strcpy(Global_LinkModeStruct[1].Name, "behind a gap");
    EXPECT_EQ(VekGetLinkModeName(9), nullptr);
}

using LinkMode = Resets;

void FillLinkQueries(VEK_ADAPTER_STRUCTURE* adapter) {
    adapter->Functions.GetLinkMode = [](VEK_ADAPTER_HANDLE) -> uint32_t { return g.link_mode; };
    adapter->Functions.GetMediaType = [](VEK_ADAPTER_HANDLE) -> uint32_t { return g.media_type; };
}

TEST_F(LinkMode, FamilyModeWinsAndOtherwiseTheMediaTypeNamesIt) {
    VEK_ADAPTER_HANDLE handle = Open(FillLinkQueries);
    // A nonzero family mode is answered directly; the 0 set further down counts as no answer and
    // sends the call to the media type.
    g.link_mode = 0x40;
    EXPECT_EQ(VekGetLinkMode(handle), 0x40u);

    struct Case {
        uint32_t media;
        uint32_t mode;
        const char* name;
    };
    // Media types 2 and 0xFFFF have no mode and end as 0. The name belongs to the mode, not to the
    // media type: media type 0 gives mode 2, which is Copper.
    const Case cases[] = {{0, 2, "Copper"}, {1, 1, "Fiber"}, {3, 4, "SerDes"}, {2, 0, "Unknown"}, {0xFFFF, 0, "Unknown"}};
    g.link_mode = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.media);
        g.media_type = c.media;
        EXPECT_EQ(VekGetLinkMode(handle), c.mode);
        EXPECT_STREQ(VekGetLinkModeName(c.mode), c.name);
    }
    EXPECT_EQ(VekGetLinkMode(nullptr), 0u);
}

}  // namespace
}  // namespace core_test
