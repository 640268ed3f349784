// 100-gigabit adapters with a package loaded, for the pipeline tables and
// the tunnel ports built from it; the update sections the device took come
// back from its pipeline mirror.
#pragma once

#include <vector>

#include "../merx_package/merx_package_fixture.h"
#include "merx_pipe.h"

namespace merx_pipeline_test {

using merx_package_test::Descriptor;
using merx_package_test::HundredgigabitDevice;
using rpx_test::Pattern;
using rpx_test::Put16;
using rpx_test::Section;

// A table section: u16 count, u16 offset (not used by the copy), the data.
inline std::vector<uint8_t> TableData(uint16_t count, uint16_t offset, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> bytes(4, 0);
    Put16(bytes, 0, count);
    Put16(bytes, 2, offset);
    bytes.insert(bytes.end(), data.begin(), data.end());
    return bytes;
}

// A parser TCAM entry of 88 patterned bytes with its address first.
inline std::vector<uint8_t> ParserEntry(uint16_t address, uint8_t seed) {
    std::vector<uint8_t> entry = Pattern(88, seed);
    Put16(entry, 0, address);
    return entry;
}
// A parser TCAM section: u16 count, 2 bytes, the entries.
inline std::vector<uint8_t> ParserSection(const std::vector<std::vector<uint8_t>>& entries) {
    std::vector<uint8_t> bytes = {static_cast<uint8_t>(entries.size()), 0, 0x5A, 0xA5};
    for (const std::vector<uint8_t>& entry : entries) bytes.insert(bytes.end(), entry.begin(), entry.end());
    return bytes;
}

class MerxPipelineTest : public merx_package_test::MerxPackageTest {
protected:
    void TearDown() override {
        if (handle_ != nullptr) merx_pipe_tables_free(Hw());
        MerxPackageTest::TearDown();
    }

    // Opens the adapter and loads a package of these buffers.
    void LoadBuffers(const std::vector<std::vector<Section>>& buffers) {
        OpenPackageAdapter();
        if (HasFatalFailure()) return;
        rpx_test::Layout layout;
        layout.buffers = buffers;
        package_ = rpx_test::Build(layout);
        ASSERT_EQ(Load(package_), MERX_SUCCESS) << Log();
    }

    // The sections the device took through update buffers.
    std::vector<HundredgigabitDevice::PipelineSection> Updates() {
        std::vector<HundredgigabitDevice::PipelineSection> found;
        for (const auto& section : Device().pipeline) {
            if (section.opcode == 0x0C42) found.push_back(section);
        }
        return found;
    }

    rpx_test::Package package_;
};

}  // namespace merx_pipeline_test
