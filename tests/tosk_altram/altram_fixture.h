// A 40-gigabit adapter at the shadow-RAM level through the test family, for
// the alternate RAM, the multi-function set-up and the NVM configuration
// fields.
#pragma once

#include <vector>

#include "../tosk_nvm/nvm_fixture.h"
#include "tosk_altram.h"
#include "tosk_nvm_config.h"

namespace tosk_altram_test {

using namespace tosk_nvm_test;

class AltRamTest : public NvmTest {
protected:
    AltRamTest() = default;
    AltRamTest(const std::string& description, bool driverless) : NvmTest(description, driverless) {}

    // Commands on the PF queue from `from` on, by opcode, in order.
    std::vector<sim::adminq::Command> Since(size_t from, uint16_t opcode) {
        std::vector<sim::adminq::Command> found;
        for (size_t i = from; i < Pf().received.size(); ++i) {
            if (Pf().received[i].desc.opcode == opcode) found.push_back(Pf().received[i]);
        }
        return found;
    }
    // A command the host can still send (the queue runs).
    bool QueueAnswers() {
        uint16_t major = 0;
        uint16_t minor = 0;
        return tosk_aq_get_firmware_version(hw(), &major, &minor, nullptr, nullptr, nullptr, nullptr) == TOSK_SUCCESS;
    }
};

}  // namespace tosk_altram_test
