// 100-gigabit adapters with a package loaded, the pipeline tables set up and
// VSIs added, for flow entries and RSS: views of the flow profiles a block
// holds and of a VSI's RSS list.
#pragma once

#include <utility>
#include <vector>

#include "../merx_pipeline/merx_pipeline_fixture.h"
#include "merx_flow.h"
#include "merx_profiles.h"

namespace merx_pipeline_test {

// Firmware numbers of the VSIs of handles 1, 2 and 3: all bytes differ and none is zero.
constexpr uint16_t kVsiNumbers[4] = {0, 0x2B, 0x3C, 0x4D};

class MerxFlowTest : public MerxPipelineTest {
protected:
    // Loads a package of these buffers, sets up the tables and adds VSIs 1 to 3.
    void Start(const std::vector<std::vector<Section>>& buffers) {
        LoadBuffers(buffers);
        if (HasFatalFailure()) return;
        ASSERT_EQ(merx_pipe_tables_init(Hw()), MERX_SUCCESS);
        for (uint16_t handle = 1; handle <= 3; ++handle) {
            merx_vsi_ctx ctx = {};
            ctx.vsi_num = kVsiNumbers[handle];
            ASSERT_EQ(merx_add_vsi_by_handle(Hw(), handle, &ctx, nullptr), MERX_SUCCESS) << Log();
        }
    }

    std::vector<merx_flow_profile*> FlowProfiles(uint32_t block) {
        std::vector<merx_flow_profile*> found;
        merx_list_head* head = &Hw()->blk[block].fl_profs;
        for (merx_list_head* at = head->next; at != head; at = at->next)
            found.push_back(reinterpret_cast<merx_flow_profile*>(at));
        return found;
    }
    static bool Attached(const merx_flow_profile* prof, uint16_t handle) {
        return (prof->vsis[handle / 64] >> (handle % 64) & 1) != 0;
    }
    // The VSI's RSS list: {hashed fields, header bits} in order.
    std::vector<std::pair<uint64_t, uint32_t>> RssList(uint16_t handle) {
        std::vector<std::pair<uint64_t, uint32_t>> found;
        merx_list_head* head = &Hw()->vsi_contexts[handle]->rss_list_head;
        for (merx_list_head* at = head->next; at != head; at = at->next) {
            const auto* cfg = reinterpret_cast<const merx_rss_config*>(at);
            found.emplace_back(cfg->hashed_flds, cfg->packet_hdr);
        }
        return found;
    }
    // The hardware profile ID behind a flow profile ID (0xFF: none).
    uint8_t HwProfile(uint32_t block, uint64_t flow_id) {
        uint8_t id = 0xFF;
        if (merx_flow_get_hw_profile(Hw(), block, flow_id, &id) != MERX_SUCCESS) return 0xFF;
        return id;
    }
    // The profile the device gives a packet of `ptype` received for VSI `handle` (0xFF: none).
    uint8_t DeviceProfile(uint32_t block, uint16_t ptype, uint16_t handle) {
        return Device().PipelineProfile(block, ptype, kVsiNumbers[handle]).value_or(0xFF);
    }
};

}  // namespace merx_pipeline_test
