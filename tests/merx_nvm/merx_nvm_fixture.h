// 100-gigabit adapters opened for shadow-RAM access with the library's own
// admin queue, and the NVM commands their firmware took.
#pragma once

#include "../module7/module7_fixture.h"
#include "vek_device.h"

namespace merx_nvm_test {

using module7_test::AdapterLine;
using module7_test::Answer;
using sim::adminq::Descriptor;

constexpr uint32_t kNvmFlags = 0x30000000u;  // admin queue and shadow RAM

class MerxNvmTest : public module7_test::Module7Test {
protected:
    void OpenNvm(const std::string& keys = "", uint32_t flags = kNvmFlags) {
        OpenOne(0, flags, keys);
        ShowNvmMessages();
    }
    void ShowNvmMessages() {
        VekSetDebugPrintMask(VEK_DEBUG_SHARED_CODE | VEK_DEBUG_INITIALIZATION | 0x800000u | 0x800u | kEepromMessages |
                             kFlashMessages);
    }
    static constexpr uint32_t kEepromMessages = 0x40000;
    static constexpr uint32_t kFlashMessages = 0x80000;

    // The NVM commands of one opcode, as the firmware took them.
    std::vector<Descriptor> Sent(uint16_t opcode) {
        std::vector<Descriptor> found;
        for (const module7_test::Event& event : Device().events) {
            if (event.kind == module7_test::Event::Kind::kCommand && event.what == opcode) found.push_back(event.desc);
        }
        return found;
    }
    static uint32_t Offset(const Descriptor& desc) { return desc.Word(16) | uint32_t(desc.Byte(18)) << 16; }
    static uint16_t Length(const Descriptor& desc) { return desc.Word(22); }
    static bool LastFlag(const Descriptor& desc) { return (desc.Byte(19) & 1) != 0; }

    std::vector<uint16_t>& ShadowRam() { return Device().shadow_ram(); }
    void ClearEvents() { Device().events.clear(); }
};

}  // namespace merx_nvm_test
