// The manageability entries (firmware interface, self test and status) and
// the circuit-breaker filter test on simulated parts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dakt.h"
#include "dakt_private.h"
#include "hapt_device.h"
#include "selftests_fixture.h"
#include "vek_families.h"
#include "vek_device.h"

namespace gigabit_selftests {
namespace {

using sim::gigabit::GigabitDevice;


// A Q313 whose NVM lists the manageability test (word 0x10 bits 2-3).
const std::string kRmxKeys = "family=q311 flash-nvm words=0x10:0x000C";

// The simulated firmware under Model().firmware holds both the settings a test varies and the list
// of command blocks the library sent. The tests therefore judge an entry twice, by the status it
// returns and by the commands it did or did not send.
class Manageability : public SelftestsTest {
protected:
    // The firmware is set up in the hook that runs before the library opens the node, so the open
    // already meets these values. They are the passing baseline: StatusOfAPassingPart gets 0x2D
    // back as the firmware code, and the failing cases change one setting at a time, such as mode
    // 2 for 3 or a bit taken out of 0x000280FC.
    DAKT_ADAPTER_NODE* OpenWithFirmware(bool present = true, const std::string& keys = kRmxKeys) {
        return Open(kQ313, keys, [&](GigabitDevice& model) {
            model.firmware.present = present;
            model.firmware.mode = 3;
            model.firmware.status_code = 0x2D;
            model.firmware.manc = 0x000280FCu;
        });
    }
    // Reduces each recorded block to its first byte, the command number, in sending order. The
    // list keeps growing while the same machine runs, so a second call in one test sees the
    // earlier commands too.
    std::vector<uint8_t> Commands() {
        std::vector<uint8_t> sent;
        for (const auto& block : Model().firmware.commands) sent.push_back(block[0]);
        return sent;
    }
};

TEST_F(Manageability, FirmwareInterfaceSendsTheNullCommandWhenTheInterfaceIsOn) {
    ASSERT_NE(OpenWithFirmware(), nullptr);
    EXPECT_EQ(node_->DaktFuncTestFirmwareInterface(node_), VEK_SUCCESS);
    EXPECT_EQ(Commands(), std::vector<uint8_t>{0x00});
    // With the firmware silent the null command fails, which shows that the entry waits for an
    // answer and does not just send.
    Model().firmware.never_answers = true;
    EXPECT_EQ(node_->DaktFuncTestFirmwareInterface(node_), kHostCommandFailed);
    // The firmware is still silent here, so success can only come from skipping the command once
    // the interface is off. The unchanged count confirms it.
    Model().firmware.host_interface_enabled = false;
    const size_t sent = Model().firmware.commands.size();
    EXPECT_EQ(node_->DaktFuncTestFirmwareInterface(node_), VEK_SUCCESS);
    EXPECT_EQ(Model().firmware.commands.size(), sent);
}

TEST_F(Manageability, SelfTestPassesOnTheFirmwaresAnswer) {
    ASSERT_NE(OpenWithFirmware(), nullptr);
    Model().Poke(0x5B6C, 0xA5A50777u);  // a stale result the test must clear first
    EXPECT_EQ(node_->DaktFuncTestRmx(node_), VEK_SUCCESS);
    // The null command goes first as a probe, and 0x42, which starts the self test, follows once
    // it is answered.
    EXPECT_EQ(Commands(), (std::vector<uint8_t>{0x00, 0x42}));
    // The logged 0x0119 is the fresh result. Had the planted word survived, its low half 0x0777
    // would have been taken instead.
    EXPECT_NE(Log().find("_DaktHaptRunRmxSelfTest: Result from self test 0x0119\n"), std::string::npos);
}

// Three refusals on one node, told apart by status and log: a wrong result, no result in time, and
// a null command that gets no answer.
TEST_F(Manageability, SelfTestRefusals) {
    ASSERT_NE(OpenWithFirmware(), nullptr);
    // One below the passing 0x0119, so the result must match exactly and being non-zero is not
    // enough.
    Model().firmware.self_test_result = 0x0118;
    EXPECT_EQ(node_->DaktFuncTestRmx(node_), kBistFailed);
    EXPECT_NE(Log().find("RMX BIST returned 0x118\n"), std::string::npos);

    // Nothing within 4 s: the result stays 0.
    Model().firmware.self_test_result = 0;
    // Now() reads the machine's virtual clock in nanoseconds. The check is a lower bound, because
    // other waits in the test may add to the four seconds.
    const uint64_t start = Now();
    EXPECT_EQ(node_->DaktFuncTestRmx(node_), kBistFailed);
    EXPECT_GE(Now() - start, 4'000'000'000ull);
    EXPECT_NE(Log().find("RMX BIST returned 0x0\n"), std::string::npos);

    // The failure now comes before the self test starts. The entry returns its own status, and the
    // host interface's status, kHostCommandFailed, appears only in the log.
    Model().firmware.never_answers = true;
    EXPECT_EQ(node_->DaktFuncTestRmx(node_), kNullRefused);
    EXPECT_NE(Log().find("Host Interface NULL command failed code c86a201c"), std::string::npos) << Log();
}

// The command pair: the null command, then command 47 only when the null
// command was answered; each block's first four bytes sum to zero.
TEST_F(Manageability, CommandPairStopsAtTheFirstRefusal) {
    ASSERT_NE(OpenWithFirmware(), nullptr);
    VEK_ADAPTER_STRUCTURE* adapter = node_->AdapterHandle;
    std::vector<uint8_t> refused;
    // The hook sees each block and returns false to refuse it. It holds `refused` by reference, so
    // assigning a new list below changes its behaviour without installing it again.
    Model().firmware.on_command = [&](std::vector<uint8_t>& block) {
        return std::find(refused.begin(), refused.end(), block[0]) == refused.end();
    };
    EXPECT_EQ(_VekHaptHostInterfaceCommandPair(adapter), VEK_SUCCESS);
    ASSERT_EQ(Commands(), (std::vector<uint8_t>{0x00, 0x2F}));
    // 0x2F + 0xD1 = 0x100, whose low byte is zero, so the fourth byte is the checksum that
    // balances command 47.
    EXPECT_EQ(Model().firmware.commands[1][3], 0xD1);

    refused = {0x2F};
    EXPECT_EQ(_VekHaptHostInterfaceCommandPair(adapter), kHostCommandFailed);
    // Refused commands are recorded as well: two from the first call and two from this one.
    EXPECT_EQ(Commands().size(), 4u);

    refused = {0x00};
    EXPECT_EQ(_VekHaptHostInterfaceCommandPair(adapter), kHostCommandFailed);
    EXPECT_EQ(Commands(), (std::vector<uint8_t>{0x00, 0x2F, 0x00, 0x2F, 0x00})) << "no command 47 after a refusal";
}

TEST_F(Manageability, APartWithoutTheFeatureOrTheTest) {
    // Without firmware the entry gives up before it touches the host interface, hence the empty
    // command list.
    ASSERT_NE(OpenWithFirmware(false), nullptr);
    EXPECT_EQ(node_->DaktFuncTestRmx(node_), kNotRmx);
    EXPECT_TRUE(Model().firmware.commands.empty());

    // The test is not listed: not implemented; status names the NVM.
    ASSERT_NE(OpenWithFirmware(true, "family=q311 flash-nvm words=0x10:0x0000"), nullptr);
    EXPECT_EQ(node_->DaktFuncTestRmx(node_), kNotImplemented);
    // Starting from -1 shows that the call writes the three outputs even when it returns an error.
    int32_t kind = -1, code = -1, firmware = -1;
    EXPECT_EQ(node_->DaktFuncGetRmxStatus(node_, &kind, &code, &firmware), kNotImplemented);
    // Kind 0 marks a part that is not tested. The firmware code is 0 although the model holds
    // 0x2D, so it was not taken from the firmware.
    EXPECT_EQ(std::vector<int32_t>({kind, code, firmware}), std::vector<int32_t>({0, 3, 0}));
}

TEST_F(Manageability, StatusOfAPassingPart) {
    ASSERT_NE(OpenWithFirmware(), nullptr);
    int32_t kind = -1, code = -1, firmware = -1;
    EXPECT_EQ(node_->DaktFuncGetRmxStatus(node_, &kind, &code, &firmware), VEK_SUCCESS);
    // Kind 1 is a pass, and the code is then the self-test result itself, 0x119.
    EXPECT_EQ(std::vector<int32_t>({kind, code, firmware}), std::vector<int32_t>({1, 0x119, 0x2D}));
}

// The call itself succeeds in these cases; the failure is reported through kind 2 and the code.
// The self test is set to fail in each of them, so codes 3, 6 and 5 show that those faults outrank
// the result, and the last row, with no fault added, shows the result 0x118 coming through.
TEST_F(Manageability, StatusCodesOfAFailingPart) {
    struct Case {
        const char* name;
        void (*fault)(GigabitDevice&);
        int32_t code;
    };
    const Case cases[] = {
        {"disabled", [](GigabitDevice& m) { m.firmware.mode = 2; }, 3},
        {"reset loop", [](GigabitDevice& m) { m.firmware.reset_loop = true; }, 6},
        {"clock stopped", [](GigabitDevice& m) { m.firmware.clock_stopped = true; }, 5},
        {"bist result", [](GigabitDevice&) {}, 0x118},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Opening again for each row boots a new model, so one row's fault does not reach the
        // next.
        ASSERT_NE(OpenWithFirmware(), nullptr);
        Model().firmware.self_test_result = 0x0118;
        c.fault(Model());
        int32_t kind = -1, code = -1, firmware = -1;
        EXPECT_EQ(node_->DaktFuncGetRmxStatus(node_, &kind, &code, &firmware), VEK_SUCCESS);
        EXPECT_EQ(kind, 2);
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(firmware, 0x2D);
    }
}

TEST_F(Manageability, AFailedSecondSelfTestNamesTheManageabilityFilters) {
    struct Case {
        uint32_t manc;
        int32_t code;
    };
    // Against the baseline 0x000280FC, the first value lacks bit 15 and gives code 8, the second
    // lacks bit 2 and gives code 9. The third has both, so the filters explain nothing and the
    // code stays 0x119.
    for (const Case& c : {Case{0x000200FCu, 8}, Case{0x000280F8u, 9}, Case{0x000280FCu, 0x119}}) {
        SCOPED_TRACE(c.code);
        ASSERT_NE(OpenWithFirmware(), nullptr);
        Model().firmware.manc = c.manc;
        // The firmware serves the test's null command and first self test,
        // then falls silent.
        auto served = std::make_shared<int>(0);
        // The hook outlives this loop body's locals, so it carries a plain pointer to the model
        // and a shared counter; copies of the hook then go on counting together.
        GigabitDevice* model = &Model();
        model->firmware.on_command = [model, served](std::vector<uint8_t>& block) {
            // Commands one and two are answered; from the third on, the hook refuses.
            if (++*served > 2) return false;
            // The hook stands in for the self test and puts the passing result where the library
            // looks for it, at 0x5B6C.
            if (block[0] == 0x42) model->Poke(0x5B6C, 0x119);
            // The block is the request and the reply in one, so the command byte has to be read
            // before the eight zero bytes overwrite it.
            block.assign(8, 0);
            return true;
        };
        int32_t kind = -1, code = -1, firmware = -1;
        const VEK_STATUS status = node_->DaktFuncGetRmxStatus(node_, &kind, &code, &firmware);
        // The kind stays 1 because the first self test passed; the later failure shows in the
        // status and the code.
        EXPECT_EQ(kind, 1);
        if (c.code == 0x119) continue;  // the filters were right: the code keeps the first result
        EXPECT_EQ(status, kHostCommandFailed);
        EXPECT_EQ(code, c.code);
    }
}

class CircuitBreaker : public SelftestsTest {
protected:
    DAKT_ADAPTER_NODE* OpenQ315(bool breaker) {
        return Open(kQ315, "family=server", [&](GigabitDevice& model) { model.board.circuit_breaker = breaker; });
    }
    // Samples the control register and six table registers. It is called after failed runs as well
    // as passing ones, since the test has to clear its filters on either way out.
    void ExpectFiltersCleared() {
        for (uint32_t offset : {0xA000u, 0xA800u, 0xA8C0u, 0xA940u, 0xAC00u, 0xACC0u, 0xAD40u}) {
            EXPECT_EQ(Model().Peek(offset), 0u) << std::hex << offset;
        }
    }
};

TEST_F(CircuitBreaker, ThreePassesOnAPartWithTheBreaker) {
    ASSERT_NE(OpenQ315(true), nullptr);
    ASSERT_NE(node_->DaktFuncTestCircuitBreakerFilter, nullptr);
    Model().Poke(0xA8C4, 0x11111111u);  // a filter someone left: the test clears it
    EXPECT_EQ(node_->DaktFuncTestCircuitBreakerFilter(node_), VEK_SUCCESS);
    ExpectFiltersCleared();
    EXPECT_EQ(Model().Peek(0xA8C4), 0u);
}

TEST_F(CircuitBreaker, ABreakerThatLetsTheFirstPassThroughFails) {
    ASSERT_NE(OpenQ315(true), nullptr);
    // Frames that the filter should stop now arrive, so the test must fail on finding traffic
    // where it expects none.
    Model().faults.breaker_never_drops = true;
    EXPECT_EQ(node_->DaktFuncTestCircuitBreakerFilter(node_), kBreakerFailed);
    ExpectFiltersCleared();
}

// The last pass needs 400 frames each way: one lost on the way back fails
// it. The port has sent 100 frames (pass 1) before the last pass: its 500th
// is the last pass's last.
TEST_F(CircuitBreaker, TheLastPassNeedsAllFourHundredFrames) {
    ASSERT_NE(OpenQ315(true), nullptr);
    Model().port().drop_every = 500;
    // Counted from here, so that the check below covers only this test's own frames: 100 + 400 =
    // 500.
    const uint64_t sent = Model().port().counters.sent;
    EXPECT_EQ(node_->DaktFuncTestCircuitBreakerFilter(node_), kBreakerFailed);
    EXPECT_EQ(Model().port().counters.sent - sent, 500u);
    EXPECT_EQ(Model().port().counters.dropped, 1u);
    ExpectFiltersCleared();

    ASSERT_NE(OpenQ315(true), nullptr);
    Model().port().drop_every = 501;  // past the last pass: every frame arrives
    EXPECT_EQ(node_->DaktFuncTestCircuitBreakerFilter(node_), VEK_SUCCESS);
}

// The SOV parts' breaker answers behind the hub's indirect window in a
// space of its own: the MAC registers at the same offsets stay as they were.
TEST_F(CircuitBreaker, TheSovBreakerKeepsItsTablesBehindTheIndirectWindow) {
    constexpr uint16_t kSov9 = 0x10BD;  // code 51
    const std::string keys = "family=hub bar1=mem:0xf2500000:4K eeprom=none flash-region=0:1 "
                             "bank0=0x0000,0x1111,0x2222,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0x8000";
    ASSERT_NE(Open(kSov9, keys, [](GigabitDevice& m) { m.board.circuit_breaker = true; }), nullptr);
    VEK_ADAPTER_HANDLE handle = node_->AdapterHandle;
    // The MAC register at 0x1000 shares its offset with the breaker's control register, the first
    // entry of the map below. Its value is kept to show that the filter setup does not spill over
    // into it.
    const uint32_t buffer_split = Model().Peek(0x1000);
    EXPECT_EQ(_DaktHaptIsCircuitBreakerEnabled(handle), 1);
    // The SOV block's layout: control, then tables 0x100 apart, entries 8
    // bytes apart.
    const uint32_t map[20] = {0x1000, 0x1100, 0x1200, 0x1300, 0x2000, 0x2100, 0x2200, 0x2300, 0x2400, 0x2500,
                              0x2600, 0xFFFFF, 0x3000, 0x3100, 0x3200, 0x3300, 0x3400, 0x3500, 0x3600, 0xFFFFF};
    _DaktHaptSetCircuitBreakerFilters(handle, map, 8, 1);
    uint32_t value = 0;
    ASSERT_EQ(_VekHaptReadMacRegisterIndirect32(handle, 0x2000, &value), VEK_SUCCESS);
    EXPECT_EQ(value, 0x00020205u);
    ASSERT_EQ(_VekHaptReadMacRegisterIndirect32(handle, 0x2200, &value), VEK_SUCCESS);
    EXPECT_EQ(value, 0xC0A80065u);
    // With entries 8 bytes apart, 0x2308 is entry 1 of the table at 0x2300.
    ASSERT_EQ(_VekHaptReadMacRegisterIndirect32(handle, 0x2308, &value), VEK_SUCCESS);
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(Model().Peek(0x1000), buffer_split);
    // The window read 0x00020205 at this same offset, so a zero here proves the two spaces are
    // separate.
    EXPECT_EQ(Model().Peek(0x2000), 0u);
    // A reset clears the tables.
    VekResetAdapter(handle);
    ASSERT_EQ(_VekHaptReadMacRegisterIndirect32(handle, 0x2000, &value), VEK_SUCCESS);
    EXPECT_EQ(value, 0u);
}

TEST_F(CircuitBreaker, PartsWithoutAUsableBreakerAreRefusedUntouched) {
    struct Case {
        uint16_t device;
        bool breaker;
    };
    // The first part has no breaker. The second has one in the model but is another device, so the
    // device is checked as well.
    for (const Case& c : {Case{kQ315, false}, Case{kQ316, true}}) {
        SCOPED_TRACE(c.device);
        ASSERT_NE(Open(c.device, "family=server", [&](GigabitDevice& m) { m.board.circuit_breaker = c.breaker; }),
                  nullptr);
        const uint32_t resets = Model().mac_resets;
        // Called directly, so the refusal is that of the test function itself. The unchanged reset
        // count shows that it comes before the hardware is reset.
        EXPECT_EQ(_DaktQ315TestCircuitBreakerFilter(node_), kNotSupported);
        EXPECT_EQ(Model().mac_resets, resets);
        EXPECT_EQ(Model().Peek(0xA800), 0u);
    }
}

TEST_F(CircuitBreaker, RegisterTestRunsOnlyWhileTheBreakerIsOn) {
    ASSERT_NE(OpenQ315(true), nullptr);
    // Off: nothing written, the test fails.
    EXPECT_EQ(_DaktQ315TestCircuitBreakerRegisters(node_), kRegisterFailed);
    EXPECT_EQ(Model().Peek(0xA0C0), 0u);
    // Writing 3 to the control register switches the breaker on, which the register test requires
    // but does not do itself.
    Model().Poke(0xA000, 3);
    EXPECT_EQ(_DaktQ315TestCircuitBreakerRegisters(node_), VEK_SUCCESS);
    // Offset 0xA0C0 + 4 * 30 = 0xA138 still holds the last pattern, so the walk reached the end of
    // the block.
    EXPECT_EQ(Model().Peek(0xA0C0 + 4 * 30), 0xAAAAAAAAu);  // the last register of a 31-register block
    // A bit that does not hold.
    Model().faults.stuck_low[0xAF40 + 4 * 30] = 0x100;
    EXPECT_EQ(_DaktQ315TestCircuitBreakerRegisters(node_), kRegisterFailed);
    // Bit 8 is set in 0x555 and stuck at zero, hence 0x455. The message gives the block's base
    // 0xAF40, while the faulty register is at 0xAF40 + 120 = 0xAFB8.
    EXPECT_NE(Log().find("Offset 0x0000af40 not expected value. Expected = 0x00000555, Register = 0x00000455\n"),
              std::string::npos);
}

}  // namespace
}  // namespace gigabit_selftests
