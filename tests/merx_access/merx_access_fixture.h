// 100-gigabit adapters opened on the module 7 machine, with the device
// access messages in the log and views of the commands the firmware took.
#pragma once

#include "../module7/module7_fixture.h"
#include "merx_access.h"
#include "merx_link.h"
#include "vek_device.h"

namespace merx_access_test {

using module7_test::AdapterLine;
using module7_test::Answer;
using module7_test::Event;
using module7_test::Fault;
using sim::adminq::Descriptor;

constexpr uint32_t kOwnQueue = 0x10000000u;
constexpr uint32_t kListing = 0x20000000u;
constexpr VEK_DEBUG_PRINT_MASK kAccessMessages = 0xA00202u | 0x810080u | 0x100u | 0x80000u | 0x10000u | 0x40000u;

class MerxAccessTest : public module7_test::Module7Test {
protected:
    void OpenAccess(uint32_t flags = kOwnQueue, const std::string& keys = "") {
        OpenOne(0, flags, keys);
        if (HasFatalFailure()) return;
        VekSetDebugPrintMask(VEK_DEBUG_SHARED_CODE | VEK_DEBUG_INITIALIZATION | kAccessMessages);
    }

    uint16_t PciCommand() { return static_cast<uint16_t>(FunctionAt(0x12).ReadConfig(4, 2)); }

    // The commands of one opcode as the firmware took them.
    std::vector<Descriptor> Sent(uint16_t opcode) {
        std::vector<Descriptor> found;
        for (const Event& event : Device().events) {
            if (event.kind == Event::Kind::kCommand && event.what == opcode) found.push_back(event.desc);
        }
        return found;
    }
};

}  // namespace merx_access_test
