// Every test each row of the built-in machine offers, run as run-dakt runs
// it (init flags 0xF0000000, no packet counts, a message buffer), with the
// outcome a user gets: the tests that pass, and the tests that fail for want
// of a cable, a link partner or a loopback plug, each with its status. A row
// that offers a test the table has no outcome for, or no longer offers one
// it has, fails too: a change in any family shows here at once.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dakt.h"
#include "dakt_private.h"
#include "dakt_list.h"
#include "outcome_table.h"
#include "sim_machine.h"
#include "test_support.h"

namespace dakt_outcomes {

constexpr uint32_t kRunDaktFlags = 0xF0000000u;
constexpr uint32_t kSupportedCapacity = 67;
// The failure lines of the debug log (the dispatcher's verdict and what the
// adapter lacks).
constexpr uint32_t kFailureLines = 0x800000u;

std::string Hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08X", value);
    return text;
}

class BuiltInOutcomes : public testing::TestWithParam<uint32_t> {
protected:
    void SetUp() override {
        machine_ = std::make_unique<testing_support::ScopedMachine>(sim::Machine::BuiltInDescription());
        ASSERT_EQ(VekInitializeOs(), VEK_SUCCESS);
        ASSERT_EQ(testing_support::ListDiagnosticsAdapters(DAKT_LIST_SUPPORTED_DEVICES, &list_), VEK_SUCCESS);
    }
    void TearDown() override {
        DaktFreeAdapterList(&list_);
        VekExitOs();
        machine_.reset();
    }

    std::unique_ptr<testing_support::ScopedMachine> machine_;
    DAKT_ADAPTER_NODE* list_ = nullptr;
};

TEST_P(BuiltInOutcomes, EveryOfferedTestEndsAsTheTableSays) {
    const uint32_t row = GetParam();
    const RowOutcomes* expected = FindRow(row);
    ASSERT_NE(expected, nullptr) << "row " << row << " is not in the table";
    ASSERT_EQ(DaktGetAdapterCount(list_), kBuiltInRows);
    DAKT_ADAPTER_NODE* node = DaktGetAdapterNode(list_, row - 1);
    ASSERT_NE(node, nullptr);

    ASSERT_EQ(DaktInitializeAdapter(kRunDaktFlags, node), VEK_SUCCESS);
    DAKT_TEST_ID ids[kSupportedCapacity] = {};
    uint32_t count = kSupportedCapacity;
    if (node->DaktFuncGetSupportedTests != nullptr) node->DaktFuncGetSupportedTests(node, &count, ids);
    else count = 0;
    DaktReleaseAdapter(node);

    std::map<DAKT_TEST_ID, VEK_STATUS> table;
    for (DAKT_TEST_ID id : expected->passes) table[id] = VEK_SUCCESS;
    for (const Failure& failure : expected->fails) table[failure.id] = failure.status;

    std::string actual;  // what the row answered, written as the table's entries
    std::map<DAKT_TEST_ID, bool> offered;
    for (uint32_t i = 0; i < count && i < kSupportedCapacity; ++i) {
        const DAKT_TEST_ID id = ids[i];
        offered[id] = true;
        // Each test on a freshly opened node, as each run of run-dakt opens
        // it; where the adapter does not open again in the same machine, on
        // a freshly booted one, as a new run would find it.
        if (DaktInitializeAdapter(kRunDaktFlags, node) != VEK_SUCCESS) {
            TearDown();
            SetUp();
            node = DaktGetAdapterNode(list_, row - 1);
            ASSERT_EQ(DaktInitializeAdapter(kRunDaktFlags, node), VEK_SUCCESS);
        }
        DAKT_STOP stop = 0;
        char message[81] = {};
        VekSetDebugPrintMask(kFailureLines);
        const size_t logged_before = testing_support::DebugLog(**machine_).size();
        const VEK_STATUS status = DaktPerformDiagnosticTest(node, nullptr, 0, id, &stop, nullptr,
                                                            id == 13 ? message : nullptr);
        const std::string log = testing_support::DebugLog(**machine_).substr(logged_before);
        VekSetDebugPrintMask(0);
        DaktReleaseAdapter(node);
        actual += "{" + std::to_string(id) + ", " + Hex(status) + "}, ";
        const auto entry = table.find(id);
        if (entry == table.end()) {
            ADD_FAILURE() << "row " << row << " offers test " << id << " (" << DaktGetTestName(id)
                          << "), which has no outcome in the table; it answered " << Hex(status);
            continue;
        }
        const char* text = VekGetStatusCodeDescription(status);
        EXPECT_NE(text, nullptr) << "row " << row << " test " << id << ": status " << Hex(status) << " has no text";
        EXPECT_EQ(Hex(status), Hex(entry->second)) << "row " << row << " test " << id << " (" << DaktGetTestName(id)
                                                   << "): " << (text != nullptr ? text : "");
        // A failure for want of a cable, plug, partner, modem or protection
        // says which as its last line.
        if (const char* lacks = WhatTheAdapterLacks(id, entry->second); lacks != nullptr) {
            const std::string line = lacks;
            EXPECT_TRUE(log.size() >= line.size() && log.compare(log.size() - line.size(), line.size(), line) == 0)
                << "row " << row << " test " << id << " should end with: " << line << log;
        }
    }
    for (const auto& [id, status] : table) {
        EXPECT_TRUE(offered.count(id) != 0) << "row " << row << " no longer offers test " << id << " ("
                                            << DaktGetTestName(id) << ")";
    }
    if (HasFailure()) std::printf("row %u answered: %s\n", row, actual.c_str());
}

INSTANTIATE_TEST_SUITE_P(Rows, BuiltInOutcomes, testing::Range(1u, kBuiltInRows + 1),
                         [](const testing::TestParamInfo<uint32_t>& info) {
                             return "Row" + std::to_string(info.param);
                         });

}  // namespace dakt_outcomes
