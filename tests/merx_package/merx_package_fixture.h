// 100-gigabit adapters opened with the library's own admin queue, for the
// RPX package: the builder's packages, and what the firmware took of them.
#pragma once

#include <vector>

#include "../module7/module7_fixture.h"
#include "merx_flex_pipe.h"
#include "merx_i_pkg.h"
#include "rpx_builder.h"

namespace merx_package_test {

using module7_test::Answer;
using module7_test::Event;
using module7_test::HundredgigabitDevice;
using sim::adminq::Descriptor;

class MerxPackageTest : public module7_test::Module7Test {
protected:
    void OpenPackageAdapter() { OpenOne(0, module7_test::kOwnQueueFlags); }

    // The descriptors of one opcode the firmware took, in order.
    std::vector<Descriptor> Sent(uint16_t opcode) {
        std::vector<Descriptor> found;
        for (const Event& event : Device().events) {
            if (event.kind == Event::Kind::kCommand && event.what == opcode) found.push_back(event.desc);
        }
        return found;
    }
    // Requests for one firmware resource.
    size_t ResourceRequests(uint16_t resource) {
        size_t count = 0;
        for (const Descriptor& desc : Sent(0x0008)) count += desc.Word(16) == resource ? 1 : 0;
        return count;
    }
    // The last-buffer bit of each 0x0C40 (or 0x0C42) the firmware took.
    std::vector<int> LastBits(uint16_t opcode = 0x0C40) {
        std::vector<int> bits;
        for (const Descriptor& desc : Sent(opcode)) bits.push_back(desc.Byte(16) & 1);
        return bits;
    }
    int32_t Load(rpx_test::Package& package) {
        return merx_copy_and_init_pkg(Hw(), package.bytes.data(), static_cast<uint32_t>(package.bytes.size()));
    }
};

}  // namespace merx_package_test
