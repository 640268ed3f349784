// 100-gigabit adapters opened with the library's own admin queue (or for
// the listing, over the Tools queue), their raw queue commands and their
// link as the firmware model keeps it.
#pragma once

#include "../module7/module7_fixture.h"
#include "merx_link.h"
#include "vek_device.h"

namespace merx_link_test {

using module7_test::AdapterLine;
using module7_test::Answer;
using module7_test::Delivery;
using module7_test::Fault;
using module7_test::QueueSet;
using sim::adminq::Descriptor;

constexpr uint32_t kOwnQueue = 0x10000000u;
constexpr uint32_t kListing = 0x20000000u;
constexpr VEK_STATUS kAqFailed = 0xC86A0A02u;

class MerxLinkTest : public module7_test::Module7Test {
protected:
    void OpenLink(uint32_t flags = kOwnQueue, unsigned revision = 0) {
        OpenOne(revision, flags);
        VekSetDebugPrintMask(VEK_DEBUG_SHARED_CODE | VEK_DEBUG_INITIALIZATION | 0x200u | 0x2000u | 0x10000u);
    }

    sim::hundredgigabit::PortLink& Link() { return Device().link; }

    // The commands of one opcode as the firmware took them.
    std::vector<Descriptor> Sent(uint16_t opcode, size_t from = 0) {
        std::vector<Descriptor> found;
        const auto& events = Device().events;
        for (size_t i = from; i < events.size(); ++i) {
            if (events[i].kind == module7_test::Event::Kind::kCommand && events[i].what == opcode) {
                found.push_back(events[i].desc);
            }
        }
        return found;
    }

    static VEK_LINK_SETTINGS Settings(BOOLEAN autoneg, uint32_t speeds, uint32_t loopback = 0) {
        VEK_LINK_SETTINGS settings = {};
        settings.Size = sizeof(settings);
        settings.AutoNegEnabled = autoneg;
        settings.AutoNegAdvertisedSpeedDuplex = autoneg ? speeds : 0;
        settings.ForcedSpeedDuplex = autoneg ? 0 : speeds;
        settings.LoopbackMode = loopback;
        return settings;
    }

    // The link state with every field first set to a pattern.
    VEK_LINK_STATE State(VEK_STATUS expected = VEK_SUCCESS) {
        VEK_LINK_STATE state;
        std::memset(&state, 0xA5, sizeof(state));
        EXPECT_EQ(VekGetLinkState(handle_, &state), expected) << Log();
        return state;
    }
};

}  // namespace merx_link_test
