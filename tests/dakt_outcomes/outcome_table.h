// The expected outcome of every test each row of the built-in machine offers.
#pragma once

#include <cstdint>
#include <vector>

#include "dakt.h"
#include "dakt_private.h"

namespace dakt_outcomes {

constexpr uint32_t kBuiltInRows = 29;

struct Failure {
    DAKT_TEST_ID id;
    VEK_STATUS status;
};

struct RowOutcomes {
    uint32_t row;
    std::vector<DAKT_TEST_ID> passes;
    std::vector<Failure> fails;
};

// The two same-packet slots, which no test id reaches: the status of the
// transmit-and-receive test (slot 34, which runs slot 4) and of the transmit
// test (slot 29, which runs slot 5 for a fixed frame).
struct SamePacketOutcomes {
    uint32_t row;
    VEK_STATUS transmit_and_receive;
    VEK_STATUS transmit;
};

// Filled below.
const RowOutcomes* FindRow(uint32_t row);
const std::vector<SamePacketOutcomes>& SamePacketRows();

}  // namespace dakt_outcomes
