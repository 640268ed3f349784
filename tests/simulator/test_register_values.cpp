// A model's register values: each dword keeps its own value across page
// boundaries and far offsets, an untouched register reads 0, and a value's
// slot stays where it is while later writes add pages (models keep pointers
// to hot registers).
#include <gtest/gtest.h>

#include <cstdint>

#include "devices/register_values.h"

namespace test_register_values_cases {

TEST(RegisterValues, EachDwordKeepsItsValueAndAnUntouchedOneReadsZero) {
    const uint32_t offsets[] = {0x0, 0x4, 0xFFC, 0x1000, 0x1004, 0x1FFFC, 0x20000, 0x7FFFC, 0x3FFFFFC};
    sim::RegisterValues values;
    const uint32_t* first = &values[0x0];
    for (uint32_t i = 0; i < sizeof(offsets) / sizeof(offsets[0]); ++i) values[offsets[i]] = 0xA1B2C300u + i + 1;
    for (uint32_t i = 0; i < sizeof(offsets) / sizeof(offsets[0]); ++i) {
        EXPECT_EQ(values.Get(offsets[i]), 0xA1B2C300u + i + 1) << std::hex << offsets[i];
    }
    EXPECT_EQ(&values[0x0], first);  // pages added later moved no slot
    for (uint32_t untouched : {0x8u, 0xFF8u, 0x1008u, 0x40000u, 0x4000000u}) {
        EXPECT_EQ(values.Get(untouched), 0u) << std::hex << untouched;
    }
}

}  // namespace test_register_values_cases
