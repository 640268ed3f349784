// A 40-gigabit adapter at the shadow-RAM level through the test family, for
// the adapter queries, the time-sync clock and the PF's queue control.
#pragma once

#include <utility>
#include <vector>

#include "../tosk_nvm/nvm_fixture.h"
#include "tosk_queries.h"

namespace tosk_queries_test {

using namespace tosk_nvm_test;

class QueriesTest : public NvmTest {
protected:
    void SetUp() override {
        NvmTest::SetUp();
        // With the feature (0x100000) and NVM (0x40000) messages.
        VekSetDebugPrintMask(VEK_DEBUG_SHARED_CODE | VEK_DEBUG_INITIALIZATION | VEK_DEBUG_FLASH_ACCESS | 0x140000u);
        Open(Config());
    }
    // Register writes the device saw from `from` on.
    std::vector<std::pair<uint32_t, uint32_t>> WritesSince(size_t from) {
        return {device_->writes.begin() + static_cast<std::ptrdiff_t>(from), device_->writes.end()};
    }
    // Whether any write since `from` went to [first, first + length).
    bool WroteInto(size_t from, uint32_t first, uint32_t length) {
        for (const auto& write : WritesSince(from)) {
            if (write.first >= first && write.first < first + length) return true;
        }
        return false;
    }
};

}  // namespace tosk_queries_test
