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

// Filled below.
const RowOutcomes* FindRow(uint32_t row);
// How the line a failure of the table ends its log with ends: what the
// adapter reports it lacks on the uncabled built-in machine (nullptr for a
// pass).
const char* WhatTheAdapterLacks(DAKT_TEST_ID id, VEK_STATUS status);

}  // namespace dakt_outcomes
