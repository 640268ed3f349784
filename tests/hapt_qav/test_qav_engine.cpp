// The QAV tests of the Q401 and Q406 over the q401 map's transmit arbiter:
// each kind passes under the shaper as built and fails with its own code
// when the arbiter misses what that kind measures, and the registers the
// test changes read their earlier values after every run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../hapt_diag/hapt_diag_fixture.h"
#include "dakt.h"
#include "dakt_internal.h"
#include "dakt_private.h"
#include "devices/gigabit/gigabit_device.h"
#include "sim_machine.h"
#include "test_support.h"
#include "vek_device.h"

namespace test_qav_engine_cases {

constexpr uint8_t kBus = 4;
constexpr uint16_t kQ401 = 0x1533;  // code 68
constexpr uint16_t kQ406 = 0x15F2;  // code 70

// The 14 registers the test saves, with values of distinct non-zero bytes
// that leave QAV mode and the queues off.
struct Saved {
    uint32_t offset;
    uint32_t value;
};
constexpr Saved kSaved[] = {
    {0x0400, 0x0004A5F8}, {0x355C, 0x00000071}, {0x3570, 0x00B3C400}, {0x3404, 0x0008A3C5},
    {0x3574, 0x000000C4}, {0xB640, 0x00001234}, {0x3828, 0x01030507}, {0x3928, 0x01040608},
    {0x3A28, 0x01050709}, {0x3B28, 0x0106080A}, {0x3004, 0x3E2A0123}, {0x3044, 0x3F2B0456},
    {0x300C, 0x81C9C000}, {0x304C, 0x81DCD000},
};

struct KindCase {
    const char* name;
    uint32_t kind;
    const char* fault;  // the arbiter fault this kind must catch
    VEK_STATUS failure;
};
constexpr KindCase kKinds[] = {
    {"one shaped queue", 51, "qav=no-idle-slope", 0xC86B8025},
    {"two shaped queues", 52, "qav=no-idle-slope", 0xC86B8026},
    {"strict priority", 53, "qav=round-robin", 0xC86B8027},
    {"constant fetch times", 54, "qav=no-launch-time", 0xC86B8028},
};

class QavEngine : public hapt_diag::HaptDiagTest {
protected:
    DAKT_ADAPTER_NODE* Open(uint16_t device_id, const std::string& keys, uint32_t flags = hapt_diag::kFullFlags) {
        Boot(hapt_diag::Gigabit(kBus, device_id, "family=q401 flash=no mac=001b21a00401 checksum " + keys));
        VekSetDebugPrintMask(0x900001);
        return Node(kBus, flags);
    }
    sim::gigabit::GigabitDevice& Model() { return Device(kBus); }

    // Runs the kind through the diagnostics entry with the saved registers
    // holding kSaved, and checks they hold it again afterwards.
    VEK_STATUS RunKeepingRegisters(DAKT_ADAPTER_NODE* node, uint32_t kind, DAKT_STOP* stop = nullptr) {
        for (const Saved& r : kSaved) VekWriteMacRegister32(node->AdapterHandle, r.offset, r.value);
        const VEK_STATUS result = _DaktQ401QavTestsEngine(node, kind, 0, stop);
        for (const Saved& r : kSaved) {
            uint32_t value = 0;
            VekReadMacRegister32(node->AdapterHandle, r.offset, &value);
            EXPECT_EQ(value, r.value) << std::hex << "register 0x" << r.offset;
        }
        return result;
    }
};

}  // namespace test_qav_engine_cases

namespace hapt_qav {
namespace {

using namespace test_qav_engine_cases;

// One test a kind, so that the kinds' long runs spread over the shards.
class QavKind : public QavEngine, public testing::WithParamInterface<KindCase> {};

TEST_P(QavKind, PassesUnderTheShaperAndCatchesItsOwnFault) {
    const KindCase& c = GetParam();
    DAKT_ADAPTER_NODE* node = Open(kQ401, "");
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(RunKeepingRegisters(node, c.kind), VEK_SUCCESS) << testing_support::DebugLog(**machine_);
    node = Open(kQ401, c.fault);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(RunKeepingRegisters(node, c.kind), c.failure);
}

INSTANTIATE_TEST_SUITE_P(EachKind, QavKind, testing::ValuesIn(kKinds),
                         [](const testing::TestParamInfo<KindCase>& info) {
                             return "Kind" + std::to_string(info.param.kind);
                         });

// The benchmark measured what the shaper lets through: a quarter of the
// line on queue 0, and the frames the per-queue counter saw were the ones
// that reached the wire.
TEST_F(QavEngine, TheOneQueueBenchmarkSeesAQuarterOfTheLine) {
    DAKT_ADAPTER_NODE* node = Open(kQ401, "");
    ASSERT_NE(node, nullptr);
    ASSERT_EQ(_DaktQ401QavTestsEngine(node, 51, 0, nullptr), VEK_SUCCESS);
    const std::string log = testing_support::DebugLog(**machine_);
    EXPECT_NE(log.find("BWexp_min\t:237500000\tBWexp\t:250000000\tBWexp_max\t:262500000"), std::string::npos) << log;
    EXPECT_NE(log.find(" << QAV benchmarks [9] >>"), std::string::npos);
    EXPECT_EQ(log.find(" << QAV benchmarks [10] >>"), std::string::npos);
}

// The Q406's idle-slope steps are 2.5 times the Q401's: kind 52 programs
// 6103 and 2929 with the SR bit, and the shaper then gives the same bands;
// its launch times are in nanoseconds.
TEST_F(QavEngine, TheQ406ProgramsItsOwnIdleSlopes) {
    DAKT_ADAPTER_NODE* node = Open(kQ406, "");
    ASSERT_NE(node, nullptr);
    Model().log_accesses = true;
    EXPECT_EQ(_DaktQ401QavTestsEngine(node, 52, 0, nullptr), VEK_SUCCESS);
    std::vector<uint32_t> slopes[2];
    for (const sim::gigabit::GigabitDevice::Access& a : Model().accesses) {
        if (a.write && (a.offset == 0x3004 || a.offset == 0x3044)) slopes[a.offset == 0x3044].push_back(a.value);
    }
    ASSERT_FALSE(slopes[0].empty());
    ASSERT_FALSE(slopes[1].empty());
    // The first write programs the queue; the last puts the saved value back.
    EXPECT_EQ(slopes[0].front(), 0x80000000u | 6103);
    EXPECT_EQ(slopes[1].front(), 0x80000000u | 2929);

    // Its launch times count nanoseconds: frames still leave one a millisecond.
    Model().log_accesses = false;
    EXPECT_EQ(_DaktQ401QavTestsEngine(node, 54, 0, nullptr), VEK_SUCCESS);
}

// Every kind ends on its stop flag and on a transmit the adapter refuses.
// An adapter opened for its NVM alone (0x20000000) refuses the test's
// transmits (0xC86A2019): kind 52 sends first on queue 1, kind 53 loads
// queue 0 first. Each case would spin for ever if the loop went on to its
// next pass without reading the flag or the refusal.
TEST_F(QavEngine, AStopOrARefusedTransmitEndsEveryKind) {
    constexpr VEK_STATUS kHardwareFailure = 0xC86A2019;
    const char* const kRefusedOnQueue0 =
        "The adapter refused to transmit on queue 0 (0xC86A2019 Hardware Failure): the test sent no frame\n";
    const char* const kRefusedOnQueue1 =
        "The adapter refused to transmit on queue 1 (0xC86A2019 Hardware Failure): the test sent no frame\n";
    const struct {
        uint32_t flags;
        DAKT_STOP stop;
        uint32_t kind;
        VEK_STATUS expected;
        const char* cause;  // nullptr: none noted
    } cases[] = {
        {hapt_diag::kUtilityFlags, 0, 52, kHardwareFailure, kRefusedOnQueue1},
        {hapt_diag::kUtilityFlags, 0, 53, kHardwareFailure, kRefusedOnQueue0},
        // Stopped, each ends before its first transmit: the kind's failure.
        {hapt_diag::kUtilityFlags, 1, 52, 0xC86B8026, nullptr},
        {hapt_diag::kUtilityFlags, 1, 53, 0xC86B8027, nullptr},
        // On a sound adapter a stopped kind measures nothing and passes not.
        {hapt_diag::kFullFlags, 1, 51, 0xC86B8025, nullptr},
        {hapt_diag::kFullFlags, 1, 52, 0xC86B8026, nullptr},
        {hapt_diag::kFullFlags, 1, 53, 0xC86B8027, nullptr},
        {hapt_diag::kFullFlags, 1, 54, 0xC86B8028, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "flags 0x" << std::hex << c.flags << " stop " << c.stop << " kind "
                                        << std::dec << c.kind);
        DAKT_ADAPTER_NODE* node = Open(kQ401, "", c.flags);
        ASSERT_NE(node, nullptr);
        DAKT_STOP stop = c.stop;
        _DaktClearFailureCause();
        EXPECT_EQ(RunKeepingRegisters(node, c.kind, &stop), c.expected);
        const char* cause = _DaktFailureCause();
        EXPECT_STREQ(cause != nullptr && cause[0] != '\0' ? cause : nullptr, c.cause);
        const std::string log = testing_support::DebugLog(**machine_);
        if (c.stop == 1) {
            EXPECT_EQ(log.find(" << QAV benchmarks [1] >>"), std::string::npos) << log;
            EXPECT_EQ(log.find("Test Queues [0-"), std::string::npos) << log;
        }
    }
}

TEST_F(QavEngine, AnUnknownKindChangesNothingForGood) {
    DAKT_ADAPTER_NODE* node = Open(kQ401, "");
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(RunKeepingRegisters(node, 55), VEK_INVALID_PARAMETER);
    EXPECT_NE(testing_support::DebugLog(**machine_).find("Unknown QAV test !"), std::string::npos);
}

// As a user tries it: the built-in machine's Q401 is NIC 23.
TEST(RunDaktQav, TheBuiltInQ401PassesTheOneQueueTest) {
    testing_support::RunResult run = testing_support::RunDakt(
        sim::Machine::BuiltInDescription(), {"test", "23", std::to_string(dakt_test::kQavOneQueueReservation)});
    EXPECT_EQ(run.exit_status, 0) << run.output << run.errors;
    EXPECT_NE(run.output.find("status 0x00000000"), std::string::npos) << run.output;
}

// Opened for its NVM alone, the two-queue test ends with the refused
// transmit's status and says which queue refused.
TEST(RunDaktQav, TheTwoQueueTestOnAnNvmOnlyOpeningEndsWithTheRefusedTransmit) {
    testing_support::RunResult run = testing_support::RunDakt(
        sim::Machine::BuiltInDescription(),
        {"test", "23", std::to_string(dakt_test::kQavTwoQueueReservation), "--flags", "0x20000000"});
    EXPECT_EQ(run.exit_status, 1) << run.output << run.errors;
    const std::string ending =
        "The adapter refused to transmit on queue 1 (0xC86A2019 Hardware Failure): the test sent no frame\n"
        "status 0xC86A2019 Hardware Failure\n";
    ASSERT_GE(run.output.size(), ending.size()) << run.output;
    EXPECT_EQ(run.output.substr(run.output.size() - ending.size()), ending) << run.output;
}

}  // namespace
}  // namespace hapt_qav
