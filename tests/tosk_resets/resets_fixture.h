// A 40-gigabit port opened through module 5 on its PF queue, for the
// resets and the other adapter operations.
#pragma once

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "../tosk_open/open_fixture.h"
#include "fake_family.h"
#include "tosk_adapter_ops.h"

namespace tosk_resets_test {

using namespace tosk_open_test;

constexpr uint32_t kPfQueue = 0x10000000u;

// A capability record: id, number, logical and physical id.
inline std::array<uint8_t, 32> Capability(uint16_t id, uint32_t number, uint32_t logical = 0, uint32_t physical = 0) {
    std::array<uint8_t, 32> record = {};
    auto put = [&record](unsigned at, uint32_t value) {
        for (unsigned i = 0; i < 4; ++i) record[at + i] = static_cast<uint8_t>(value >> (8 * i));
    };
    record[0] = static_cast<uint8_t>(id);
    record[1] = static_cast<uint8_t>(id >> 8);
    record[2] = 1;
    put(4, number);
    put(8, logical);
    put(12, physical);
    return record;
}

class ResetsTest : public OpenTest {
protected:
    void SetUp() override { testing_support::RemoveFakeFamily(5); }

    // Port 0 of device `device_id` with the model keys `keys`, opened with `flags`.
    void OpenPort(const std::string& keys = "", uint32_t flags = kPfQueue, uint16_t device_id = 0x1572) {
        Machine(FortyLine(device_id, keys));
        ASSERT_EQ(Open(flags), VEK_SUCCESS) << Log();
    }
    uint64_t Now() { return (*machine_)->clock.Now(); }
    // Register writes from `from` on to one offset, in order.
    std::vector<uint32_t> WritesTo(uint32_t offset, size_t from = 0) {
        std::vector<uint32_t> values;
        const auto& writes = Device().writes;
        for (size_t i = from; i < writes.size(); ++i) {
            if (writes[i].first == offset) values.push_back(writes[i].second);
        }
        return values;
    }
    // The last command of an opcode on the PF queue.
    sim::adminq::Descriptor Last(uint16_t opcode) {
        sim::adminq::Descriptor found;
        for (const auto& command : Pf().received) {
            if (command.desc.opcode == opcode) found = command.desc;
        }
        return found;
    }
    static sim::adminq::Fault Answer(uint16_t opcode, uint16_t retval) {
        sim::adminq::Fault fault;
        fault.opcode = opcode;
        fault.retval = retval;
        return fault;
    }
    // The PF queue answers a command.
    bool QueueAnswers() {
        char text[64];
        return VekGetFirmwareVersion(handle_, text) == VEK_SUCCESS;
    }
};

}  // namespace tosk_resets_test
