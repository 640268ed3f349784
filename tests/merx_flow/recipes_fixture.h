// 100-gigabit adapters with a package whose switch field vectors hold the
// protocols of advanced rules, three VSIs, and views of what the firmware
// holds: recipes, profile bitmaps, rules and VSI lists.
#pragma once

#include <array>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "../merx_pipeline/merx_pipeline_fixture.h"
#include "merx_recipes.h"
#include "merx_shared.h"

namespace merx_recipes_test {

using merx_pipeline_test::Descriptor;
using merx_pipeline_test::HundredgigabitDevice;
using merx_pipeline_test::Put16;
using SwitchRule = HundredgigabitDevice::SwitchRule;
using Element = HundredgigabitDevice::RecipeElement;

// Handles 1-3 and their firmware VSI numbers: all bytes differ, none zero.
constexpr uint16_t kVsiNumber[4] = {0, 0x2B, 0x3C, 0x4D};
constexpr uint16_t kFirstRecipe = 12;  // the firmware's own recipes are 0-11
constexpr uint16_t kListBit = 0x4000;

// The two switch field vectors (profiles 5 and 6): {protocol, offset} per
// word, filler protocol 0x70 elsewhere. Profile 5 starts with a filler word
// so that no word the tests look for sits at index 0.
inline std::vector<std::pair<uint8_t, uint8_t>> ProfileWords(int profile) {
    std::vector<std::pair<uint8_t, uint8_t>> words;
    auto add = [&words](uint8_t protocol, unsigned count) {
        for (unsigned w = 0; w < count; ++w) words.push_back({protocol, static_cast<uint8_t>(2 * w)});
    };
    if (profile == 5) {
        words.push_back({0x70, 0});
        add(1, 7), add(49, 2), add(53, 2), add(41, 20), add(32, 10), add(52, 3), add(96, 2);
    } else {
        add(4, 7), add(1, 7), add(49, 2), add(53, 2), add(52, 3), add(32, 10), add(33, 10), add(64, 2), add(96, 2);
    }
    while (words.size() < 48) words.push_back({0x70, static_cast<uint8_t>(words.size())});
    return words;
}

// The field-vector index of a word in profile 5.
inline uint8_t WordIndex(uint8_t protocol, uint8_t offset) {
    const auto words = ProfileWords(5);
    for (size_t i = 0; i < words.size(); ++i) {
        if (words[i] == std::make_pair(protocol, offset)) return static_cast<uint8_t>(i);
    }
    return 0xEE;
}

// A header of `type` matching the words given, its values from `seed`
// (bytes that differ and are never zero).
inline merx_adv_header Header(uint32_t type, std::vector<unsigned> words, uint8_t seed = 0x11) {
    merx_adv_header header = {};
    header.type = type;
    for (size_t i = 0; i < sizeof(header.h_raw); ++i) header.h_raw[i] = static_cast<uint8_t>(seed + 3 * i);
    for (unsigned w : words) header.mask[w] = 0xFFFF;
    return header;
}
// A header whose values are all zero: it writes nothing into the packet.
inline merx_adv_header Bare(uint32_t type, std::vector<unsigned> words) {
    merx_adv_header header = Header(type, std::move(words));
    std::memset(header.h_raw, 0, sizeof(header.h_raw));
    return header;
}
inline std::vector<unsigned> FirstWords(unsigned count) {
    std::vector<unsigned> words(count);
    for (unsigned i = 0; i < count; ++i) words[i] = i;
    return words;
}

inline merx_advanced_rule_info Info(uint16_t handle, uint32_t action = MERX_FWD_TO_VSI, uint32_t tun_type = 0) {
    merx_advanced_rule_info info = {};
    info.vsi_handle = handle;
    info.fltr_act = action;
    info.tun_type = tun_type;
    info.flag = MERX_FLTR_TX;
    info.priority = 0x5A;
    return info;
}

class MerxRecipesTest : public merx_pipeline_test::MerxPipelineTest {
protected:
    void SetUp() override {
        MerxPipelineTest::SetUp();
        if (HasFatalFailure()) return;
        std::vector<uint8_t> section = {2, 0, 5, 0};  // two vectors, from index 5
        for (int profile : {5, 6}) {
            for (const auto& [protocol, offset] : ProfileWords(profile)) {
                section.push_back(protocol);
                section.push_back(offset);
            }
        }
        LoadBuffers({{{16, section}}});
        if (HasFatalFailure()) return;
        ASSERT_EQ(merx_pipe_tables_init(Hw()), MERX_SUCCESS);
        for (uint16_t handle = 1; handle <= 3; ++handle) ASSERT_EQ(AddVsi(handle, kVsiNumber[handle]), MERX_SUCCESS);
        Device().events.clear();
    }

    int32_t AddVsi(uint16_t handle, uint16_t number) {
        merx_vsi_ctx ctx = {};
        ctx.vsi_num = number;
        ctx.flags = 0x0002;
        return merx_add_vsi_by_handle(Hw(), handle, &ctx, nullptr);
    }

    int32_t Add(std::vector<merx_adv_header> headers, merx_advanced_rule_info info,
                merx_rule_query_data* added = nullptr) {
        return merx_add_advanced_rule(Hw(), headers.data(), static_cast<uint16_t>(headers.size()), &info, added);
    }

    std::vector<merx_advanced_rule_entry*> AdvancedEntries(uint16_t rid, bool replay = false) {
        std::vector<merx_advanced_rule_entry*> found;
        merx_sw_recipe& recipe = Hw()->switch_data->recp_list[rid];
        merx_list_head* head = replay ? &recipe.filt_replay_rules : &recipe.filt_rules;
        for (merx_list_head* link = head->next; link != head; link = link->next) {
            found.push_back(reinterpret_cast<merx_advanced_rule_entry*>(link));
        }
        return found;
    }
    static uint16_t Target(const SwitchRule& rule) { return static_cast<uint16_t>(rule.action >> 4 & 0x3FF); }
    std::set<uint16_t> List(uint16_t id) {
        auto list = Device().vsi_lists.find({3, id});
        return list == Device().vsi_lists.end() ? std::set<uint16_t>{0xFFFF} : list->second;
    }
    std::set<uint16_t> RecipeIdsHeld() { return Device().resources[5]; }
    size_t Count(uint16_t opcode) { return Sent(opcode).size(); }

    // What a reset leaves: the firmware forgets its rules and lists (its
    // recipes stay), and each recipe's active list becomes its replay list.
    void Reset() {
        Device().switch_rules.clear();
        Device().vsi_lists.clear();
        Device().resources[3].clear();
        Device().resources[4].clear();
        merx_free_all_replay_rules(Hw());
        for (uint32_t i = 0; i < MERX_MAX_NUM_RECIPES; ++i) {
            merx_sw_recipe& recipe = Hw()->switch_data->recp_list[i];
            merx_list_replace_init(&recipe.filt_rules, &recipe.filt_replay_rules);
        }
    }
};

}  // namespace merx_recipes_test
