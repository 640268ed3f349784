// Bandwidth, aggregators, counters and replay on an opened 100-gigabit
// adapter whose shared code has built the port's scheduler tree.
#pragma once

#include "../merx_sched/sched_fixture.h"
#include "merx_bw.h"
#include "merx_recipes.h"

namespace merx_dcb_test {

using sim::hundredgigabit::RateProfile;
using sim::hundredgigabit::SchedLayer;

class BwTest : public merx_sched_test::SchedTest {
protected:
    // A VSI with its node (and `queues` queues' groups) on TC 0.
    merx_sched_tree_node* PlaceVsi(uint16_t handle, uint16_t queues = 0, uint16_t vsi_num = 0) {
        merx_vsi_ctx* ctx = AddVsi(handle);
        ctx->vsi_num = vsi_num;
        EXPECT_EQ(merx_sched_cfg_vsi(Port(), handle, 0, queues, MERX_SCHED_OWNER_LAN, true), MERX_SUCCESS) << Log();
        return VsiNode(handle);
    }
    // The firmware's profile of an id, or none.
    const RateProfile* FirmwareProfile(uint16_t id) {
        const auto& all = Device().rate_profiles.profiles();
        auto found = all.find(id);
        return found != all.end() ? &found->second : nullptr;
    }
    // The log's messages without the category prefix of each line.
    std::string Printed() {
        const std::string log = Log();
        std::string text;
        size_t at = 0;
        while (at < log.size()) {
            size_t end = log.find('\n', at);
            end = end == std::string::npos ? log.size() : end + 1;
            const size_t mark = log.find(": ", at);
            text += log.substr(mark != std::string::npos && mark < end ? mark + 2 : at,
                               end - (mark != std::string::npos && mark < end ? mark + 2 : at));
            at = end;
        }
        return text;
    }
    size_t FirmwareProfiles() { return Device().rate_profiles.profiles().size(); }
    // The firmware's record of an element.
    merx_sched_element FirmwareElement(uint32_t teid) {
        merx_sched_element element;
        std::memcpy(&element, Firmware().Find(teid)->record.data(), sizeof(element));
        return element;
    }
};

}  // namespace merx_dcb_test
