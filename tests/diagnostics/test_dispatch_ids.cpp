// Every test id of the dispatcher reaches its entry and, through it, the
// node's slot; failures are logged under the id's name.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "dakt.h"
#include "dakt_hwtest.h"
#include "dakt_offload.h"
#include "dakt_private.h"
#include "slots_fixture.h"

namespace test_dispatch_ids_cases {

using namespace dakt_test;

constexpr VEK_STATUS kSlotAnswer = 0x486B0ABCu;
// The ids that have no entry: 0, the gaps, and the first past the rows.
constexpr DAKT_TEST_ID kWithoutEntry[] = {0, kTransceiverLoopback, kUnused9, kUnused10, kDaktHighestTestId + 1};
std::vector<std::string> g_hits;

// A recorder for every slot, named after it.
#define SLOT_NAME(name, arguments) \
    struct Name_##name {           \
        static constexpr const char* value = #name; \
    };
DAKT_TEST_SLOTS(SLOT_NAME)
#undef SLOT_NAME

template <typename Name, typename... Arguments>
VEK_STATUS Recorder(DAKT_ADAPTER_NODE*, Arguments...) {
    g_hits.push_back(Name::value);
    return kSlotAnswer;
}

template <typename Name, typename... Arguments>
void Fill(VEK_STATUS (*&slot)(DAKT_ADAPTER_NODE*, Arguments...)) {
    slot = &Recorder<Name, Arguments...>;
}

void FillEverySlot(DAKT_ADAPTER_NODE* node) {
#define FILL_SLOT(name, arguments) Fill<Name_##name>(node->DaktFunc##name);
    DAKT_TEST_SLOTS(FILL_SLOT)
#undef FILL_SLOT
}

class DispatchIds : public slots_fixture::SlotTest {};


TEST_F(DispatchIds, EveryIdWithAnEntryReachesItsSlot) {
    const std::map<DAKT_TEST_ID, std::string> slot_of = {
        {kEeprom, "TestEeprom"}, {kFifo, "TestFifo"}, {kRegister, "TestAdapterRegisters"},
        {kInterrupt, "TestAdapterInterrupt"}, {kMacLoopback, "PreconfiguredLoopbackTest"},
        {kPhyLoopback, "PreconfiguredLoopbackTest"}, {kExternalLoopback, "ExternalLoopbackTest"},
        {kLink, "TestForLink"}, {kTdr, "TdrTest"}, {kIpSecurity, "TestIpSecurity"}, {kModem, "TestForModem"},
        {kRmx, "TestRmx"}, {kLoopback, "PreconfiguredLoopbackTest"},
        {kExtendedLoopback, "PreconfiguredExtendedLoopbackTest"}, {kTso, "TestLoopback"},
        {kTxChecksumOffload, "TestTxChecksumOffload"}, {kRxChecksumOffload, "TestRxChecksumOffload"},
        {kVlan, "TestVlan"}, {kQuplex, "TestQuplexSupportInHw"}, {kNfs, "TestNfsPacketIdentification"},
        {kDce, "TestDceArbiters"}, {kRxQueues, "TestMultipleRxQueues"}, {kWirelock, "TestMacSecOffload"},
        {kIpSec, "TestIpSecOffload"}, {kIpSecWithTso, "TestIpSecWithTsoOffload"},
        {kTimeSync, "TestTimeSyncSupportinHw"}, {kRxFilters, "TestRxFilters"},
        {kTupleFilterOffload, "TestTupleOffload"}, {kSctpCrcOffload, "TestSctpTxCrcOffload"},
        {kBcnCmTagOffload, "TestBcnTx"}, {kShortBcnRxFilters, "TestBcnRx"}, {kBcnRxFilter, "TestBcnRx"},
        {kRscOffload, "TestRscOffload"}, {kIov, "TestIov"}, {kFcoeTxRxFeatures, "TestFcoeTxRxFeatures"},
        {kSctpRxCrcOffload, "TestSctpRxCrcOffload"}, {kRssOffload, "TestRssOffload"},
        {kPhyPowerDown, "TestPhyPowerDown"}, {kPhyLinkDisconnect, "TestLinkDisconnect"},
        {kMsixInterrupts, "TestAdapterMsiXInterrupts"}, {kTrafsortFilterOffload, "TestTrafsortOffload"},
        {kWakeUpFilters, "TestWakeUpFilters"}, {kHwAlarms, "TestFanFailure"}, {kEee, "TestEee"},
        {kShadowRam, "TestShadowRam"}, {kDmac, "TestDmac"}, {kQavOneQueueReservation, "QavTestsEngine"},
        {kQavTwoQueueReservation, "QavTestsEngine"}, {kQavMixedQueueModes, "QavTestsEngine"},
        {kQavConstantFetch, "QavTestsEngine"}, {kNvmSecurity, "TestFlashSecurity"},
        {kSwitchLoopback, "TestVsiLoopback"}, {kNvgreFiltering, "TestNvgreFiltering"},
        {kNvgreOffload, "TestNvgreOffload"}, {kVxlanFiltering, "TestVxlanFiltering"},
        {kVxlanOffload, "TestVxlanOffload"}, {kPushModeTx, "TestPushMode"}, {kPeBasic, "PreconfiguredPeBasicTest"},
        {kNvmAutoload, "VerifyNvmAutoload"}, {kPcsPhyLoopback, "TestPcsPhyLoopback"}, {kPortVlan, "TestPortVlan"},
    };
    FillEverySlot(node_);
    Offer(0xFFFFFFFFu);
    node_->DefaultLoopbackMode = 2;
    uint32_t record = 0x0F;
    for (const auto& [id, slot] : slot_of) {
        g_hits.clear();
        ClearLog();
        DAKT_STOP stop = 0;
        EXPECT_EQ(DaktPerformDiagnosticTest(node_, nullptr, 0, id, &stop, &record, nullptr), kSlotAnswer) << id;
        ASSERT_FALSE(g_hits.empty()) << id;
        EXPECT_EQ(g_hits.back(), slot) << id;
        const bool named = std::string(DaktGetTestName(id)) != "Unknown";
        EXPECT_EQ(Logged("Test '" + std::string(DaktGetTestName(id)) + "' failed 0x486b0abc ("), named) << id;
    }

    // Id 14 without a record, and ids without an entry (the gaps, 0 and the
    // first id past the test table), reach no test slot (the dispatcher only
    // asks for the default link settings).
    g_hits.clear();
    EXPECT_EQ(DaktPerformDiagnosticTest(node_, nullptr, 0, dakt_test::kIpSecurity, nullptr, nullptr, nullptr), 1u);
    for (DAKT_TEST_ID id : kWithoutEntry) {
        ClearLog();
        EXPECT_EQ(DaktPerformDiagnosticTest(node_, nullptr, 0, id, nullptr, &record, nullptr), VEK_NOT_IMPLEMENTED);
        EXPECT_EQ(Logged("failed"), id == kTransceiverLoopback) << id;
        if (id == kTransceiverLoopback) {
            EXPECT_TRUE(Logged("Test 'Tranceiver Loopback' failed 0xc86a0003 (Not Implemented)\n"));
        }
    }
    EXPECT_EQ(g_hits, std::vector<std::string>(6, "GetDefaultLinkSettings"));
}

// A node may run a test (and a supported-test list offer it) exactly when
// its entry gets past the slots: with every slot filled but one, an id whose
// entry answers "Not Implemented" needs that slot, and no other id is held
// back by it. The network test's engines are stand-ins here, so it answers
// "Not Implemented" with every slot filled; it is left out.
TEST_F(DispatchIds, ATestRunsWhereTheSlotItsRowNamesIsFilled) {
    std::vector<std::string> names;
    std::vector<void (*)(DAKT_ADAPTER_NODE*)> empty;
#define EMPTY_ONE(name, arguments) \
    names.push_back(#name);        \
    empty.push_back([](DAKT_ADAPTER_NODE* n) { n->DaktFunc##name = nullptr; });
    DAKT_TEST_SLOTS(EMPTY_ONE)
#undef EMPTY_ONE
    Offer(0xFFFFFFFFu);
    uint32_t record = 0x0F;
    std::map<DAKT_TEST_ID, std::vector<std::string>> needed;
    for (size_t s = 0; s < empty.size(); ++s) {
        FillEverySlot(node_);
        empty[s](node_);
        for (DAKT_TEST_ID id = 1; id <= kDaktHighestTestId; ++id) {
            if (id == kTransceiverLoopback || id == kUnused9 || id == kUnused10 || id == kNetwork) continue;
            node_->DefaultLoopbackMode = 2;
            DAKT_STOP stop = 0;
            const bool not_implemented =
                DaktPerformDiagnosticTest(node_, nullptr, 0, id, &stop, &record, nullptr) == VEK_NOT_IMPLEMENTED;
            EXPECT_EQ(_DaktCanNodeRunTest(node_, id), not_implemented ? 0 : 1) << id << " without " << names[s];
            if (not_implemented) needed[id].push_back(names[s]);
        }
    }
    // What reading the entries gave, seen from the dispatcher.
    const std::map<DAKT_TEST_ID, std::vector<std::string>> expected = {
        {kEeprom, {"TestEeprom"}}, {kFifo, {"TestFifo"}}, {kRegister, {"TestAdapterRegisters"}},
        {kInterrupt, {"TestAdapterInterrupt"}}, {kExternalLoopback, {"ExternalLoopbackTest"}},
        {kLink, {"TestForLink"}}, {kTdr, {"TdrTest"}}, {kIpSecurity, {"TestIpSecurity"}},
        {kModem, {"TestForModem"}}, {kRmx, {"TestRmx"}}, {kExtendedLoopback, {"PreconfiguredExtendedLoopbackTest"}},
        {kTso, {"TestLoopback"}}, {kTxChecksumOffload, {"TestTxChecksumOffload"}},
        {kRxChecksumOffload, {"TestRxChecksumOffload"}}, {kVlan, {"TestVlan"}},
        {kQuplex, {"TestQuplexSupportInHw"}}, {kNfs, {"TestNfsPacketIdentification"}}, {kDce, {"TestDceArbiters"}},
        {kRxQueues, {"TestMultipleRxQueues"}}, {kWirelock, {"TestMacSecOffload"}}, {kIpSec, {"TestIpSecOffload"}},
        {kIpSecWithTso, {"TestIpSecWithTsoOffload"}}, {kTimeSync, {"TestTimeSyncSupportinHw"}},
        {kRxFilters, {"TestRxFilters"}}, {kTupleFilterOffload, {"TestTupleOffload"}},
        {kSctpCrcOffload, {"TestSctpTxCrcOffload"}}, {kBcnCmTagOffload, {"TestBcnTx"}},
        {kShortBcnRxFilters, {"TestBcnRx"}}, {kBcnRxFilter, {"TestBcnRx"}}, {kRscOffload, {"TestRscOffload"}},
        {kIov, {"TestIov"}}, {kFcoeTxRxFeatures, {"TestFcoeTxRxFeatures"}},
        {kSctpRxCrcOffload, {"TestSctpRxCrcOffload"}}, {kRssOffload, {"TestRssOffload"}},
        {kPhyPowerDown, {"TestPhyPowerDown"}}, {kPhyLinkDisconnect, {"TestLinkDisconnect"}},
        {kMsixInterrupts, {"TestAdapterMsiXInterrupts"}}, {kTrafsortFilterOffload, {"TestTrafsortOffload"}},
        {kWakeUpFilters, {"TestWakeUpFilters"}}, {kEee, {"TestEee"}}, {kShadowRam, {"TestShadowRam"}},
        {kDmac, {"TestDmac"}}, {kQavOneQueueReservation, {"QavTestsEngine"}},
        {kQavTwoQueueReservation, {"QavTestsEngine"}}, {kQavMixedQueueModes, {"QavTestsEngine"}},
        {kQavConstantFetch, {"QavTestsEngine"}}, {kNvmSecurity, {"TestFlashSecurity"}},
        {kSwitchLoopback, {"TestVsiLoopback"}}, {kNvgreFiltering, {"TestNvgreFiltering"}},
        {kNvgreOffload, {"TestNvgreOffload"}}, {kVxlanFiltering, {"TestVxlanFiltering"}},
        {kVxlanOffload, {"TestVxlanOffload"}}, {kPushModeTx, {"TestPushMode"}},
        {kPeBasic, {"PreconfiguredPeBasicTest"}}, {kNvmAutoload, {"VerifyNvmAutoload"}},
        {kPcsPhyLoopback, {"TestPcsPhyLoopback"}}, {kPortVlan, {"TestPortVlan"}},
    };
    EXPECT_EQ(needed, expected);
    // On a node with every slot empty: ids without an entry never run, the
    // network test (generic engines only) needs no slot.
    _DaktClearFunctionTable(node_);
    for (DAKT_TEST_ID id : kWithoutEntry) EXPECT_EQ(_DaktCanNodeRunTest(node_, id), 0) << id;
    EXPECT_EQ(_DaktCanNodeRunTest(node_, dakt_test::kNetwork), 1);
}

// The operations a shared test function reaches, filled or empty: the offer
// rule reads only whether each is filled, so a stand-in answers its type's
// zero.
template <typename R, typename... A>
R ZeroAnswer(A...) {
    return R{};
}
template <typename R, typename... A>
void SetOperation(R (*&operation)(A...), bool filled) {
    operation = filled ? &ZeroAnswer<R, A...> : nullptr;
}
using SetOne = void (*)(VEK_ADAPTER_FUNCTIONS&, bool);
#define OPERATION(name) [](VEK_ADAPTER_FUNCTIONS& f, bool filled) { SetOperation(f.name, filled); }

// A shared function in a test's slot is offered only where the adapter fills
// every operation it reaches: with each of them left out in turn, and with
// every mix of filled and empty ones, the test is offered only when all are
// filled (a rule that took any one filled operation for enough offered
// tests that answer "Not Implemented" on a family filling some of them).
TEST_F(DispatchIds, ASharedFunctionIsOfferedOnlyWhereEveryOperationItReachesIsFilled) {
    struct Case {
        DAKT_TEST_ID id;
        void (*install)(DAKT_ADAPTER_NODE*);
        std::vector<SetOne> operations;
    };
    const Case cases[] = {
        {dakt_test::kVlan, [](DAKT_ADAPTER_NODE* n) { n->DaktFuncTestVlan = _DaktGenericTestVlan; },
         {OPERATION(SetupVlanFiltering), OPERATION(IsVlanIdEnabled)}},
        {dakt_test::kIpSec, [](DAKT_ADAPTER_NODE* n) { n->DaktFuncTestIpSecOffload = _DaktGenericTestIpSecOffload; },
         {OPERATION(GetIpSecMaxSaCount), OPERATION(SetOffloadMode)}},
        {dakt_test::kIpSecWithTso,
         [](DAKT_ADAPTER_NODE* n) { n->DaktFuncTestIpSecWithTsoOffload = _DaktGenericTestIpSecWithTsoOffload; },
         {OPERATION(GetIpSecMaxSaCount), OPERATION(SetOffloadMode)}},
        {dakt_test::kTimeSync,
         [](DAKT_ADAPTER_NODE* n) { n->DaktFuncTestTimeSyncSupportinHw = _DaktGenericTestTimeSyncSupportinHw; },
         {OPERATION(CheckValidTimeStamp), OPERATION(SetOffloadMode)}},
        {dakt_test::kIov, [](DAKT_ADAPTER_NODE* n) { n->DaktFuncTestIov = _DaktGenericTestIov; },
         {OPERATION(GetNumOfSupportedVfs), OPERATION(EnableVirtualDevices)}},
        {dakt_test::kRssOffload, [](DAKT_ADAPTER_NODE* n) { n->DaktFuncTestRssOffload = _DaktGenericTestRssOffload; },
         {OPERATION(GetRssHwSpecs), OPERATION(GetQueueFromRDTable)}},
        {dakt_test::kWakeUpFilters,
         [](DAKT_ADAPTER_NODE* n) { n->DaktFuncTestWakeUpFilters = _DaktGenericTestWakeUpFilters; },
         {OPERATION(SetWakeUpFilters), OPERATION(GetWakeUpStatus), OPERATION(ClearWakeUpStatus)}},
        {dakt_test::kEee, [](DAKT_ADAPTER_NODE* n) { n->DaktFuncTestEee = _DaktGenericTestEee; },
         {OPERATION(GetEeeParameter), OPERATION(SetEeeParameter), OPERATION(SetEeeParametersDefaults),
          OPERATION(SetEeeSupport)}},
    };
    VEK_ADAPTER_FUNCTIONS& functions = node_->AdapterHandle->Functions;
    for (const Case& c : cases) {
        c.install(node_);
        const uint32_t all = (1u << c.operations.size()) - 1;
        for (uint32_t filled = 0; filled <= all; ++filled) {
            for (size_t i = 0; i < c.operations.size(); ++i) c.operations[i](functions, (filled >> i & 1) != 0);
            EXPECT_EQ(_DaktCanNodeRunTest(node_, c.id), filled == all ? 1 : 0)
                << DaktGetTestName(c.id) << " with operations 0x" << std::hex << filled << " of 0x" << all;
        }
    }
}
#undef OPERATION

TEST_F(DispatchIds, FixedArgumentsOfTheDispatcher) {
    static uint32_t value = 0x5555;
    node_->DaktFuncTestAdapterRegisters = [](DAKT_ADAPTER_NODE*, uint32_t* out, DAKT_STOP*) -> VEK_STATUS {
        value = *out;
        return VEK_SUCCESS;
    };
    node_->DaktFuncTestLinkDisconnect = [](DAKT_ADAPTER_NODE*, uint8_t flag) -> VEK_STATUS {
        value = flag;
        return VEK_SUCCESS;
    };
    EXPECT_EQ(DaktPerformDiagnosticTest(node_, nullptr, 0, dakt_test::kRegister, nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(DaktPerformDiagnosticTest(node_, nullptr, 0, dakt_test::kPhyLinkDisconnect, nullptr, nullptr, nullptr),
              0u);
    EXPECT_EQ(value, 1u);
}

}  // namespace test_dispatch_ids_cases
