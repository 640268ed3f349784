// Every test id of the dispatcher reaches its entry and, through it, the
// node's slot; failures are logged under the id's name.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "dakt.h"
#include "dakt_private.h"
#include "slots_fixture.h"

namespace test_dispatch_ids_cases {

constexpr VEK_STATUS kSlotAnswer = 0x486B0ABCu;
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
        {1, "TestEeprom"}, {2, "TestFifo"}, {3, "TestAdapterRegisters"}, {4, "TestAdapterInterrupt"},
        {5, "PreconfiguredLoopbackTest"}, {6, "PreconfiguredLoopbackTest"}, {8, "ExternalLoopbackTest"},
        {11, "TestForLink"}, {13, "TdrTest"}, {14, "TestIpSecurity"}, {15, "TestForModem"}, {16, "TestRmx"},
        {17, "PreconfiguredLoopbackTest"}, {18, "PreconfiguredExtendedLoopbackTest"}, {19, "TestLoopback"},
        {20, "TestTxChecksumOffload"}, {21, "TestRxChecksumOffload"}, {22, "TestVlan"},
        {23, "TestQuplexSupportInHw"}, {24, "TestNfsPacketIdentification"}, {25, "TestDceArbiters"},
        {26, "TestMultipleRxQueues"}, {27, "TestMacSecOffload"}, {28, "TestIpSecOffload"},
        {29, "TestIpSecWithTsoOffload"}, {30, "TestTimeSyncSupportinHw"}, {31, "TestRxFilters"},
        {32, "TestTupleOffload"}, {33, "TestSctpTxCrcOffload"}, {34, "TestBcnTx"}, {35, "TestBcnRx"},
        {36, "TestBcnRx"}, {37, "TestRscOffload"}, {38, "TestIov"}, {39, "TestFcoeTxRxFeatures"},
        {40, "TestSctpRxCrcOffload"}, {41, "TestRssOffload"}, {42, "TestPhyPowerDown"}, {43, "TestLinkDisconnect"},
        {44, "TestAdapterMsiXInterrupts"}, {45, "TestTrafsortOffload"}, {46, "TestWakeUpFilters"},
        {47, "TestFanFailure"}, {48, "TestEee"}, {49, "TestShadowRam"}, {50, "TestDmac"}, {51, "QavTestsEngine"},
        {52, "QavTestsEngine"}, {53, "QavTestsEngine"}, {54, "QavTestsEngine"}, {55, "TestFlashSecurity"},
        {56, "TestVsiLoopback"}, {57, "TestNvgreFiltering"}, {58, "TestNvgreOffload"}, {59, "TestVxlanFiltering"},
        {60, "TestVxlanOffload"}, {61, "TestPushMode"}, {62, "PreconfiguredPeBasicTest"}, {64, "VerifyNvmAutoload"},
        {65, "TestPcsPhyLoopback"}, {66, "TestPortVlan"},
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
    for (DAKT_TEST_ID id : {0u, 7u, 9u, 10u, kDaktHighestTestId + 1}) {
        ClearLog();
        EXPECT_EQ(DaktPerformDiagnosticTest(node_, nullptr, 0, id, nullptr, &record, nullptr), VEK_NOT_IMPLEMENTED);
        EXPECT_EQ(Logged("failed"), id == 7) << id;
        if (id == 7) {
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
            if (id == 7 || id == 9 || id == 10 || id == 12) continue;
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
        {1, {"TestEeprom"}}, {2, {"TestFifo"}}, {3, {"TestAdapterRegisters"}}, {4, {"TestAdapterInterrupt"}},
        {8, {"ExternalLoopbackTest"}}, {11, {"TestForLink"}}, {13, {"TdrTest"}}, {14, {"TestIpSecurity"}},
        {15, {"TestForModem"}}, {16, {"TestRmx"}}, {18, {"PreconfiguredExtendedLoopbackTest"}},
        {19, {"TestLoopback"}}, {20, {"TestTxChecksumOffload"}}, {21, {"TestRxChecksumOffload"}},
        {22, {"TestVlan"}}, {23, {"TestQuplexSupportInHw"}}, {24, {"TestNfsPacketIdentification"}},
        {25, {"TestDceArbiters"}}, {26, {"TestMultipleRxQueues"}}, {27, {"TestMacSecOffload"}},
        {28, {"TestIpSecOffload"}}, {29, {"TestIpSecWithTsoOffload"}}, {30, {"TestTimeSyncSupportinHw"}},
        {31, {"TestRxFilters"}}, {32, {"TestTupleOffload"}}, {33, {"TestSctpTxCrcOffload"}}, {34, {"TestBcnTx"}},
        {35, {"TestBcnRx"}}, {36, {"TestBcnRx"}}, {37, {"TestRscOffload"}}, {38, {"TestIov"}},
        {39, {"TestFcoeTxRxFeatures"}}, {40, {"TestSctpRxCrcOffload"}}, {41, {"TestRssOffload"}},
        {42, {"TestPhyPowerDown"}}, {43, {"TestLinkDisconnect"}}, {44, {"TestAdapterMsiXInterrupts"}},
        {45, {"TestTrafsortOffload"}}, {46, {"TestWakeUpFilters"}}, {48, {"TestEee"}}, {49, {"TestShadowRam"}},
        {50, {"TestDmac"}}, {51, {"QavTestsEngine"}}, {52, {"QavTestsEngine"}}, {53, {"QavTestsEngine"}},
        {54, {"QavTestsEngine"}}, {55, {"TestFlashSecurity"}}, {56, {"TestVsiLoopback"}},
        {57, {"TestNvgreFiltering"}}, {58, {"TestNvgreOffload"}}, {59, {"TestVxlanFiltering"}},
        {60, {"TestVxlanOffload"}}, {61, {"TestPushMode"}}, {62, {"PreconfiguredPeBasicTest"}},
        {64, {"VerifyNvmAutoload"}}, {65, {"TestPcsPhyLoopback"}}, {66, {"TestPortVlan"}},
    };
    EXPECT_EQ(needed, expected);
    // On a node with every slot empty: ids without an entry never run, the
    // network test (generic engines only) needs no slot.
    _DaktClearFunctionTable(node_);
    for (DAKT_TEST_ID id : {0u, 7u, 9u, 10u, kDaktHighestTestId + 1}) EXPECT_EQ(_DaktCanNodeRunTest(node_, id), 0) << id;
    EXPECT_EQ(_DaktCanNodeRunTest(node_, dakt_test::kNetwork), 1);
}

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
