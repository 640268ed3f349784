// 100-gigabit adapters on a blank flash (programming mode 4), opened with
// the shadow-RAM and flash levels: the library drives the flash through the
// MAC's SPI controller, whose commands the model records.
#pragma once

#include <cstring>
#include <vector>

#include "../module7/module7_fixture.h"
#include "merx_spi.h"

namespace merx_spi_test {

using sim::flash::SpiController;

constexpr uint32_t kSpiFlags = 0x60000000u;  // shadow RAM and flash

class MerxSpiTest : public module7_test::Module7Test {
protected:
    // A blank-flash adapter whose flash holds a byte pattern (every byte
    // differs from its neighbours and none is 0xFF or 0).
    void OpenBlank(const std::string& keys = "") {
        Boot(module7_test::AdapterLine(0x12, 0x1592, 0, keys.empty() ? "blank" : "blank " + keys));
        if (HasFatalFailure()) return;
        VekSetDebugPrintMask(0x80000u | VEK_DEBUG_INITIALIZATION);
        ASSERT_EQ(Open(kSpiFlags), VEK_SUCCESS) << Log();
    }
    std::vector<uint8_t>& Flash() { return Device().flash(); }
    SpiController& Spi() { return Device().spi; }
    void FillPattern(uint32_t from, uint32_t to) {
        for (uint32_t i = from; i < to; ++i) Flash()[i] = Pattern(i);
    }
    static uint8_t Pattern(uint32_t at) { return static_cast<uint8_t>(1 + (at * 7 + at / 251) % 253); }
    // The commands of one opcode the controller carried out.
    std::vector<SpiController::Command> Carried(uint32_t opcode) {
        std::vector<SpiController::Command> found;
        for (const auto& command : Spi().carried_out) {
            if (command.opcode == opcode) found.push_back(command);
        }
        return found;
    }
    // Start words written to the controller.
    size_t Starts() {
        size_t count = 0;
        for (uint32_t value : Writes(SpiController::kControl)) count += (value & 0x80000000u) != 0 ? 1 : 0;
        return count;
    }
    void SetWord(uint32_t byte, uint16_t value) {
        Flash()[byte] = static_cast<uint8_t>(value);
        Flash()[byte + 1] = static_cast<uint8_t>(value >> 8);
    }
    uint16_t WordAt(uint32_t byte) { return static_cast<uint16_t>(Flash()[byte] | Flash()[byte + 1] << 8); }
};

}  // namespace merx_spi_test
