// Recipes and advanced switch rules. A rule's headers give lookup words
// {hardware protocol id, byte offset}; the words are grouped into recipes of
// at most four (preferred groups first), joined by a root recipe when there
// are several, programmed into the firmware and associated with every
// switch profile whose field vector holds the headers' protocols. The rule
// itself is a switch-rule record whose header is one of three packet
// templates with the caller's values written in; rules that forward to
// several VSIs share a VSI list as the filter rules do.
#include <cstddef>
#include <cstring>

#include "merx_controlq.h"
#include "merx_os.h"
#include "merx_pipe.h"
#include "merx_recipes.h"
#include "merx_rules.h"
#include "merx_setup.h"
#include "merx_switch.h"
#include "merx_type.h"

namespace {

// Per protocol type: the hardware protocol id and the words it has (word w
// lies at byte offset 2w).
struct RecipeProtocol {
    uint8_t hw_id;
    uint8_t words;
};
// Indexed by header type, so the order must follow the MERX_ADV_PROT values. Type 2, for example,
// has id 32 and ten words, at byte offsets 0 to 18; types 9, 10 and 11 share id 52.
constexpr RecipeProtocol kRecipeProtocols[MERX_ADV_PROT_LAST] = {
    {1, 7}, {4, 7}, {32, 10}, {33, 10}, {41, 20}, {40, 20}, {49, 2}, {53, 2}, {96, 2}, {52, 3}, {52, 3}, {52, 3},
    {64, 2},
};

// Word groups that are kept together in one recipe when all their words are asked for.
struct RecipePreferred {
    // Pairs from index count on are filler; RecipeGroupWords never compares them.
    uint8_t count;
    merx_lkup_word pairs[4];
};
constexpr RecipePreferred kRecipePreferred[] = {
    {3, {{1, 0}, {1, 2}, {1, 4}, {0, 0}}},
    {4, {{4, 0}, {4, 2}, {4, 4}, {255, 44}}},
    {2, {{33, 0}, {33, 2}, {0, 0}, {0, 0}}},
    {2, {{33, 12}, {33, 14}, {0, 0}, {0, 0}}},
};

// The packet templates of the rule header.
constexpr uint8_t kRecipeGrePacket[] = {
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00, 0x45, 0x00, 0x00, 0x3e, 0x00,
    0x01, 0x00, 0x00, 0x40, 0x2f, 0x7a, 0x91, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x20, 0x00, 0x65, 0x58,
    0x00, 0x00, 0x03, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00, 0x45,
    0x00, 0x00, 0x14, 0x00, 0x01, 0x00, 0x00, 0x40, 0x00, 0x7a, 0xea, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
};
constexpr uint8_t kRecipeUdpPacket[] = {
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00, 0x45, 0x00,
    0x00, 0x32, 0x00, 0x01, 0x00, 0x00, 0x40, 0x11, 0x52, 0xa1, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x35, 0x00, 0x17, 0x00, 0x10, 0x5a, 0x3a, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00,
};
constexpr uint8_t kRecipeTcpPacket[] = {
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00, 0x45, 0x00, 0x00, 0x28, 0x00,
    0x01, 0x00, 0x00, 0x40, 0x06, 0xf5, 0x69, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x50, 0x02, 0x20, 0x00, 0x09, 0x79, 0x00, 0x00, 0x00, 0x00,
};
// RecipePlaceValues writes at fixed offsets with no bounds check. Its furthest write ends at byte
// 55, the last byte of the 56-byte template, so a shorter template would be overrun.
static_assert(sizeof(kRecipeGrePacket) == 76 && sizeof(kRecipeUdpPacket) == 64 && sizeof(kRecipeTcpPacket) == 56,
              "the packet templates are 76, 64 and 56 bytes");

// Recipe element fields.
constexpr unsigned kRecipeElemIndex = 0;
constexpr unsigned kRecipeElemBitmap = 4;
constexpr unsigned kRecipeElemContent = 16;
// Five one-byte lookup slots lie at 17 to 21 and their five 16-bit masks at 22 to 31, so the mask
// of slot i is at 22 + 2i.
constexpr unsigned kRecipeElemLookups = 17;
constexpr unsigned kRecipeElemMasks = 22;
constexpr unsigned kRecipeElemResult = 32;
constexpr unsigned kRecipeElemPriority = 37;
constexpr uint8_t kRecipeRootBit = 0x80;
constexpr uint8_t kRecipeLookupUnused = 0x80;
constexpr uint8_t kRecipeResultEnable = 0x80;
// Each group of a multi-group recipe takes the next lower result index: 47, 46, 45, 44.
constexpr uint8_t kRecipeFirstChain = 47;
constexpr uint16_t kRecipeTemplateId = 1;
// Four group recipes and the root that joins them.
constexpr uint32_t kRecipeMaxRecipes = 5;
// Worst case of RecipeGroupWords: all four preferred groups plus one group per word. The array is
// filled before the count is held against kRecipeMaxRecipes, so five places would not do.
constexpr uint32_t kRecipeMaxGroups = 4 + MERX_MAX_LKUP_WORDS;
constexpr uint8_t kRecipeTunnelFlag = 2;

// Action words of an advanced rule's record.
constexpr uint32_t kRecipeActVsi = 0x2000C;
constexpr uint32_t kRecipeActQueue = 0xD;
constexpr uint32_t kRecipeActDrop = 0x6000C;

constexpr uint16_t kRecipeDescCount = 16;
constexpr uint16_t kRecipeDescId = 18;
// Byte offset from the start of the descriptor, like its neighbours. It equals the offset of the
// count because the two belong to different commands.
constexpr uint16_t kRecipeDescProfile = 16;
constexpr uint16_t kRecipeDescBitmap = 24;

// Working state of one group while RecipeCreate builds it. pairs and fv_idx run in parallel:
// fv_idx[p] is the position of pairs[p] in the field vector. RecipeGroupWords clears the struct
// and fills pairs; RecipeCreate fills the rest.
struct RecipeGroup {
    uint16_t rid;
    // Stays 0 for a lone group, which has no separate root to hand a result to.
    uint8_t chain;
    uint16_t fv_idx[4];
    uint8_t n_words;
    merx_lkup_word pairs[4];
};

// Valid only for links inside a rule list. The list head sits in merx_sw_recipe and not in an
// entry, so loops must compare with the head before converting.
merx_advanced_rule_entry* RecipeEntryOf(merx_list_head* link) {
    return reinterpret_cast<merx_advanced_rule_entry*>(reinterpret_cast<uint8_t*>(link) -
                                                       offsetof(merx_advanced_rule_entry, list_entry));
}

// Handle 37 is bit 5 of word 1. A handle out of range counts as not in the map, which keeps the
// array read in bounds.
bool RecipeMapHas(const merx_vsi_list_map* map, uint16_t handle) {
    return handle < MERX_MAX_VSI && (map->vsi_map[handle / 32] >> (handle % 32) & 1) != 0;
}
// No range check here: the handle must be below MERX_MAX_VSI. merx_add_advanced_rule validates it
// with merx_is_vsi_valid before RecipeJoin gets this far.
void RecipeMapSet(merx_vsi_list_map* map, uint16_t handle) { map->vsi_map[handle / 32] |= 1u << (handle % 32); }
// Called only after RecipeMapHas has found the handle, so the index is in range.
void RecipeMapClear(merx_vsi_list_map* map, uint16_t handle) {
    map->vsi_map[handle / 32] &= ~(1u << (handle % 32));
}

// memcpy keeps the store valid at any byte offset; the value goes out in host byte order.
void RecipePut16(uint8_t* at, uint16_t value) { std::memcpy(at, &value, 2); }

// The lookup words of the headers; with `check_masks` every mask word must
// be 0x0000 or 0xFFFF. Words beyond a protocol's own words have no offset
// and add nothing.
int32_t RecipeLookupWords(const merx_adv_header* headers, uint16_t count, merx_lkup_words* words) {
    // Clears the done bits as well, which RecipeGroupWords expects to start at 0.
    std::memset(words, 0, sizeof(*words));
    for (uint16_t h = 0; h < count; ++h) {
        const merx_adv_header& header = headers[h];
        // Must come before the table is indexed with the type.
        if (header.type >= MERX_ADV_PROT_LAST) return MERX_ERR_CFG;
        const RecipeProtocol& protocol = kRecipeProtocols[header.type];
        const uint8_t before = words->n_val_words;
        for (uint8_t w = 0; w < protocol.words; ++w) {
            // Any mask word but 0xFFFF is passed over without an error; RecipeMasksValid is what
            // rejects partial masks. A type 0 header with just its first three mask words set
            // gives {1,0}, {1,2} and {1,4}.
            if (header.mask[w] != 0xFFFF) continue;
            if (words->n_val_words == MERX_MAX_LKUP_WORDS) return MERX_ERR_CFG;
            words->fv_words[words->n_val_words++] = {protocol.hw_id, static_cast<uint8_t>(2 * w)};
        }
        // Each header must add at least one word. Hence a successful call has at most
        // MERX_MAX_LKUP_WORDS headers, which RecipeCreate relies on for its prot_ids array.
        if (words->n_val_words == before) return MERX_ERR_CFG;
    }
    return MERX_SUCCESS;
}

bool RecipeMasksValid(const merx_adv_header* headers, uint16_t count) {
    for (uint16_t h = 0; h < count; ++h) {
        // Looks at the whole mask array, also at words past those the protocol has.
        for (uint16_t mask : headers[h].mask) {
            if (mask != 0 && mask != 0xFFFF) return false;
        }
    }
    return true;
}

// The template a rule's headers and tunnel type choose.
void RecipeTemplate(const merx_adv_header* headers, uint16_t count, uint32_t tun_type, const uint8_t** packet,
                    uint16_t* length) {
    // The tunnel type wins over the headers. Removal calls this again to get the length of the
    // record it sends, so the choice must depend on nothing but these inputs.
    if (tun_type == MERX_ADV_TUN_GRE || tun_type == MERX_ADV_TUN_GRE_ALT) {
        *packet = kRecipeGrePacket;
        *length = sizeof(kRecipeGrePacket);
        return;
    }
    for (uint16_t h = 0; h < count; ++h) {
        if (headers[h].type == MERX_ADV_PROT_UDP_OUTER) {
            *packet = kRecipeUdpPacket;
            *length = sizeof(kRecipeUdpPacket);
            return;
        }
    }
    *packet = kRecipeTcpPacket;
    *length = sizeof(kRecipeTcpPacket);
}

bool RecipeAllZero(const uint8_t* bytes, unsigned count) {
    for (unsigned i = 0; i < count; ++i) {
        if (bytes[i] != 0) return false;
    }
    return true;
}

// Writes one header's values into the packet; values that are zero leave
// the template's bytes.
void RecipePlaceValues(const merx_adv_header& header, uint8_t* packet) {
    const uint8_t* v = header.h_raw;
    switch (header.type) {
    // Copied with no zero test, so zero bytes do replace the template here. The 14 bytes fill 42
    // to 55, the end of the shortest template.
    case 1: std::memcpy(packet + 42, v, 14); break;
    case 2:
        // Two steps, so that either field can be given alone. With only v[16..19] set, just bytes
        // 30 to 33 change; once v[12..15] is set, eight bytes go to 26 to 33 and cover both
        // fields, zero or not.
        if (!RecipeAllZero(v + 16, 4)) std::memcpy(packet + 30, v + 16, 4);
        if (!RecipeAllZero(v + 12, 4)) std::memcpy(packet + 26, v + 12, 8);
        break;
    case 6:
    case 7:
    case 8:
        // Same scheme: a nonzero v[2..3] brings v[2..7] to bytes 36 to 41, and a nonzero v[0..1]
        // brings all eight bytes to 34 to 41.
        if (!RecipeAllZero(v + 2, 2)) std::memcpy(packet + 36, v + 2, 6);
        if (!RecipeAllZero(v, 2)) std::memcpy(packet + 34, v, 8);
        break;
    case 9:
    case 10:
    case 11: std::memcpy(packet + 46, v + 4, 4); break;
    default: break;
    }
}

uint32_t RecipeAction(const merx_advanced_rule_info& info) {
    switch (info.fltr_act) {
    // VSI 5 gives 5 << 4 | 0x2000C = 0x2005C. The mask keeps the number to ten bits so that it
    // cannot run into the action bit above it.
    case MERX_FWD_TO_VSI: return uint32_t(info.fwd_id & 0x3FF) << 4 | kRecipeActVsi;
    // Queue 5 gives 0x50 | 0xD = 0x5D; the queue number is kept to eleven bits.
    case MERX_FWD_TO_Q: return uint32_t(info.fwd_id & 0x7FF) << 4 | kRecipeActQueue;
    // Only a drop gets here, as merx_add_advanced_rule lets in just these three actions.
    default: return kRecipeActDrop;
    }
}

// Rewrites the rule's action: forward to a VSI or to a VSI list.
int32_t RecipeRewrite(merx_hw* hw, const merx_advanced_rule_info& info, uint32_t action, uint16_t fwd_id,
                      uint16_t handle) {
    // Changes the switch only; info is left alone. Callers update the entry after a success, and
    // can pass the old action and id again to undo a rewrite.
    merx_filter_info f;
    std::memset(&f, 0, sizeof(f));
    f.lkup_type = MERX_SW_LKUP_LAST;
    f.fltr_act = action;
    f.fltr_rule_id = info.rule_id;
    f.flag = info.flag;
    f.src = info.src;
    f.fwd_id = fwd_id;
    f.vsi_handle = handle;
    return merx_rewrite_fwd_rule(hw, &f);
}

// Sends one remove record for the rule in a buffer of the rule's length.
int32_t RecipeRemoveRecord(merx_hw* hw, uint16_t rule_id, uint16_t buffer_bytes) {
    auto* buffer = static_cast<uint8_t*>(VEK_ALLOCATE(buffer_bytes));
    if (buffer == nullptr) return MERX_ERR_NO_MEMORY;
    std::memset(buffer, 0, buffer_bytes);
    merx_sw_rule_lkup_rx_tx record;
    std::memset(&record, 0, sizeof(record));
    record.index = rule_id;
    // Only the record part carries data, namely the rule id; the header area behind it stays zero.
    // buffer_bytes must therefore be at least MERX_SW_RULE_RX_TX_NO_HDR_SIZE.
    std::memcpy(buffer, &record, MERX_SW_RULE_RX_TX_NO_HDR_SIZE);
    const int32_t status = merx_aq_sw_rules(hw, buffer, buffer_bytes, 1, merx_aqc_opc_remove_sw_rules);
    VEK_FREE(buffer);
    return status;
}

// The headers are a separate allocation owned by the entry. The entry must be off its list
// already, and a VSI list map is not freed here.
void RecipeFreeEntry(merx_advanced_rule_entry* entry) {
    VEK_FREE(entry->lkups);
    VEK_FREE(entry);
}

// Gives back recipe ids taken for a recipe that could not be built, and
// forgets what the table recorded of them.
void RecipeGiveBack(merx_hw* hw, const uint16_t* ids, uint32_t count) {
    merx_sw_recipe* recipes = hw->switch_data->recp_list;
    for (uint32_t i = 0; i < count; ++i) {
        uint16_t id = ids[i];
        // A failure is only logged, so the remaining ids are still given back.
        if (merx_free_hw_res(hw, MERX_AQC_RES_TYPE_RECIPE | MERX_AQC_RES_TYPE_FLAG_SHARED, 1, &id) != MERX_SUCCESS) {
            merx_debug_print(hw, MERX_DBG_SW, "recipe %d could not be freed\n", id);
        }
        // An allocated id can lie past the table; it is freed above but has no slot to reset.
        if (id < MERX_MAX_NUM_RECIPES) {
            merx_sw_recipe& r = recipes[id];
            // With this flag cleared merx_find_recipe passes the slot over.
            r.recp_created = 0;
            r.n_ext_words = 0;
            r.chain_idx = 0;
            std::memset(&r.lkup_exts, 0, sizeof(r.lkup_exts));
        }
    }
}

// Groups the words: each preferred group all of whose words are asked for,
// then the rest in order by four.
uint32_t RecipeGroupWords(merx_lkup_words* words, RecipeGroup* groups) {
    // Example: for the words {1,0}, {1,2}, {1,4}, {33,12} and {33,14} the first pass makes one
    // group of three and one of two, and nothing is left for the second pass.
    uint32_t count = 0;
    for (const RecipePreferred& preferred : kRecipePreferred) {
        uint32_t found = 0;
        uint32_t at[4] = {};
        for (uint8_t p = 0; p < preferred.count; ++p) {
            for (uint8_t w = 0; w < words->n_val_words; ++w) {
                // Words with a done bit belong to an earlier group and cannot be taken twice.
                if (words->fv_words[w].prot_id == preferred.pairs[p].prot_id &&
                    words->fv_words[w].off == preferred.pairs[p].off && (words->done >> w & 1) == 0) {
                    at[found++] = w;
                    break;
                }
            }
        }
        // An incomplete group leaves no trace: done bits are set only below, so the words found so
        // far stay free for the second pass.
        if (found != preferred.count) continue;
        RecipeGroup& group = groups[count++];
        std::memset(&group, 0, sizeof(group));
        for (uint32_t p = 0; p < found; ++p) {
            group.pairs[group.n_words++] = preferred.pairs[p];
            words->done |= 1u << at[p];
        }
    }
    // Starts as null, so leftover words never fill up a preferred group that has room. Six
    // leftovers make a group of four and one of two.
    RecipeGroup* open = nullptr;
    for (uint8_t w = 0; w < words->n_val_words; ++w) {
        if ((words->done >> w & 1) != 0) continue;
        if (open == nullptr || open->n_words == 4) {
            open = &groups[count++];
            std::memset(open, 0, sizeof(*open));
        }
        open->pairs[open->n_words++] = words->fv_words[w];
        words->done |= 1u << w;
    }
    return count;
}

// Builds, writes and associates the recipes of `words`; the root's id goes to *rid.
int32_t RecipeCreate(merx_hw* hw, const merx_adv_header* headers, uint16_t count, const merx_advanced_rule_info* info,
                     merx_lkup_words* words, uint16_t* rid) {
    uint8_t prot_ids[MERX_MAX_LKUP_WORDS];
    for (uint16_t h = 0; h < count; ++h) prot_ids[h] = kRecipeProtocols[headers[h].type].hw_id;
    merx_list_head fvs;
    merx_init_list_head(&fvs);
    // The list filled here holds allocated nodes, so each exit after a success has to call
    // merx_sw_fv_list_free.
    int32_t status = merx_get_sw_fv_list(hw, prot_ids, count, &fvs);
    if (status != MERX_SUCCESS) return status;

    RecipeGroup groups[kRecipeMaxGroups];
    const uint32_t n_groups = RecipeGroupWords(words, groups);
    // The tunnel flag is matched in a separate root element, so a lone group never uses it.
    const bool tunnel = info->tun_type >= 1 && info->tun_type <= 3 && n_groups > 1;
    // A vector word takes two bytes, protocol id and offset, hence the division. The smaller of
    // the two sizes keeps the scan inside the node's array.
    const uint32_t fv_words = hw->blk[0].es.fvw < MERX_SW_FV_BYTES / 2 ? hw->blk[0].es.fvw : MERX_SW_FV_BYTES / 2;
    // The cast relies on the list link being the node's first member. Positions are looked up in
    // the first vector of the list and written into elements that are then associated with all its
    // profiles.
    const uint8_t* first_fv = reinterpret_cast<merx_sw_fv_node*>(fvs.next)->fv;
    for (uint32_t g = 0; g < n_groups; ++g) {
        for (uint8_t p = 0; p < groups[g].n_words; ++p) {
            for (uint32_t w = 0; w < fv_words; ++w) {
                if (first_fv[2 * w] == groups[g].pairs[p].prot_id && first_fv[2 * w + 1] == groups[g].pairs[p].off) {
                    groups[g].fv_idx[p] = static_cast<uint16_t>(w);
                    break;
                }
            }
        }
    }
    // One group is its own root; three groups need four recipes.
    const uint32_t n_recipes = n_groups + (n_groups > 1 ? 1 : 0);
    // Four groups make five recipes, which passes without a tunnel and fails with one; five groups
    // always fail. This is checked before any recipe id is allocated, so only the list needs
    // freeing.
    if (n_recipes > kRecipeMaxRecipes || (tunnel && n_recipes == kRecipeMaxRecipes)) {
        merx_sw_fv_list_free(&fvs);
        return MERX_ERR_MAX_LIMIT;
    }

    // Recipe 1 as the firmware reports it is the template of every element;
    // a recipe built on a template that could not be read would be garbage.
    uint8_t tmpl[MERX_RECIPE_ELEMENT_BYTES] = {};
    // merx_aq_add_recipe takes the id to read from this byte of the first element.
    tmpl[kRecipeElemIndex] = kRecipeTemplateId;
    status = merx_aq_read_recipe(hw, tmpl, 1, nullptr);
    const uint32_t buffer_bytes = n_recipes * MERX_RECIPE_ELEMENT_BYTES;
    // Not tried after a failed read, so that status keeps the read's error and does not turn into
    // out of memory.
    auto* elements = status == MERX_SUCCESS ? static_cast<uint8_t*>(VEK_ALLOCATE(buffer_bytes)) : nullptr;
    if (status == MERX_SUCCESS && elements == nullptr) status = MERX_ERR_NO_MEMORY;
    if (status != MERX_SUCCESS) {
        merx_sw_fv_list_free(&fvs);
        return status;
    }
    // A separate root element is not copied from the template, so whatever is not set on it stays
    // zero from here.
    std::memset(elements, 0, buffer_bytes);
    // Records each id as soon as it is allocated; the failure path gives back exactly the first
    // taken of them.
    uint16_t ids[kRecipeMaxRecipes] = {};
    uint32_t taken = 0;
    uint64_t bits = 0;
    uint8_t chain = kRecipeFirstChain;
    for (uint32_t g = 0; g < n_groups && status == MERX_SUCCESS; ++g) {
        status = merx_alloc_recipe_res(hw, &groups[g].rid);
        if (status != MERX_SUCCESS) break;
        // Recorded before the range check, so that an id past the table is returned too.
        ids[taken++] = groups[g].rid;
        if (groups[g].rid >= MERX_MAX_NUM_RECIPES) {
            status = MERX_ERR_OUT_OF_RANGE;
            break;
        }
        // The shift needs an id below 64, so the range check has to come first.
        bits |= uint64_t(1) << groups[g].rid;
        uint8_t* e = elements + g * MERX_RECIPE_ELEMENT_BYTES;
        std::memcpy(e, tmpl, MERX_RECIPE_ELEMENT_BYTES);
        e[kRecipeElemIndex] = static_cast<uint8_t>(groups[g].rid);
        e[kRecipeElemContent] = static_cast<uint8_t>(groups[g].rid);
        // Slot 0 is the same in each group recipe: lookup 0 with mask 0x00FF. The group's own
        // words start at slot 1.
        e[kRecipeElemLookups] = 0;
        RecipePut16(e + kRecipeElemMasks, 0x00FF);
        // Clears what the template had in slots 1 to 4, which a short group would otherwise keep.
        // Two words at positions 7 and 9 end up as lookups 0, 7, 9, 0x80, 0x80 with masks 0x00FF,
        // 0xFFFF, 0xFFFF, 0, 0.
        for (unsigned i = 1; i < 5; ++i) {
            e[kRecipeElemLookups + i] = kRecipeLookupUnused;
            RecipePut16(e + kRecipeElemMasks + 2 * i, 0);
        }
        for (uint8_t p = 0; p < groups[g].n_words; ++p) {
            e[kRecipeElemLookups + 1 + p] = static_cast<uint8_t>(groups[g].fv_idx[p]);
            RecipePut16(e + kRecipeElemMasks + 2 * (1 + p), 0xFFFF);
        }
        if (n_groups > 1) {
            // The first group gets 47 and a result byte of 0x80 | 47 = 0xAF; the root picks the
            // result up through this index.
            groups[g].chain = chain--;
            e[kRecipeElemResult] = static_cast<uint8_t>(kRecipeResultEnable | groups[g].chain);
        }
    }
    // Group 0 exists, because count is not 0 and each header brings at least one word.
    uint16_t root = groups[0].rid;
    if (status == MERX_SUCCESS && n_groups == 1) {
        uint8_t* e = elements;
        // A lone group is turned into a root in place: the root bit joins its content byte, and
        // the bitmap holds just its own id.
        e[kRecipeElemContent] |= kRecipeRootBit;
        std::memcpy(e + kRecipeElemBitmap, &bits, 8);
        e[kRecipeElemPriority] = info->priority;
    } else if (status == MERX_SUCCESS) {
        status = merx_alloc_recipe_res(hw, &root);
        if (status == MERX_SUCCESS) {
            // At most four groups get this far, so the root is the fifth id at most and fits the
            // array.
            ids[taken++] = root;
            if (root >= MERX_MAX_NUM_RECIPES) status = MERX_ERR_OUT_OF_RANGE;
        }
        if (status == MERX_SUCCESS) {
            uint8_t* e = elements + n_groups * MERX_RECIPE_ELEMENT_BYTES;
            e[kRecipeElemIndex] = static_cast<uint8_t>(root);
            e[kRecipeElemContent] = static_cast<uint8_t>(root | kRecipeRootBit);
            // The root looks up group results instead of packet words: with three groups its slots
            // 0 to 2 hold 47, 46 and 45, each with a full mask.
            for (uint32_t g = 0; g < n_groups; ++g) {
                e[kRecipeElemLookups + g] = groups[g].chain;
                RecipePut16(e + kRecipeElemMasks + 2 * g, 0xFFFF);
            }
            if (tunnel) {
                // A tunnel recipe has at most three groups, so this is slot 3 at the highest.
                e[kRecipeElemLookups + n_groups] = kRecipeTunnelFlag;
                RecipePut16(e + kRecipeElemMasks + 2 * n_groups, 0x00FF);
            }
            // Names the group recipes that feed the root; the root's own bit is added only for the
            // profile association below.
            std::memcpy(e + kRecipeElemBitmap, &bits, 8);
        }
    }
    // All elements go out in one command, groups first and a separate root last. The software
    // table is filled in only after it succeeds.
    if (status == MERX_SUCCESS) status = merx_aq_write_recipe(hw, elements, static_cast<uint16_t>(n_recipes), nullptr);
    merx_sw_recipe* recipes = hw->switch_data->recp_list;
    if (status == MERX_SUCCESS) {
        for (uint32_t g = 0; g < n_groups; ++g) {
            merx_sw_recipe& r = recipes[groups[g].rid];
            r.root_rid = static_cast<uint8_t>(groups[g].rid);
            r.n_ext_words = groups[g].n_words;
            for (uint8_t p = 0; p < groups[g].n_words; ++p) {
                r.ext_words[p][0] = groups[g].pairs[p].prot_id;
                r.ext_words[p][1] = groups[g].pairs[p].off;
            }
            // lkup_exts is not filled here but only for the root at the end, so merx_find_recipe
            // cannot hand out one part of a larger recipe as a match.
            r.recp_created = 1;
            r.big_recp = 0;
            r.chain_idx = groups[g].chain;
        }
        // A separate root is what the lookup finds again: it is created too.
        recipes[root].root_rid = static_cast<uint8_t>(root);
        recipes[root].recp_created = 1;
        // For a lone group the root's bit is already in bits, and the OR changes nothing.
        const uint64_t all = bits | uint64_t(1) << root;
        // The last profile that was associated; still the list head when none was, which the
        // rollback tests for.
        merx_list_head* done = &fvs;
        for (merx_list_head* at = fvs.next; at != &fvs && status == MERX_SUCCESS; at = at->next) {
            const uint16_t profile = reinterpret_cast<merx_sw_fv_node*>(at)->fv_idx;
            uint64_t held = 0;
            status = merx_aq_get_recipe_to_prof(hw, profile, &held, nullptr);
            // The recipes the profile already holds are merged in, so that adding the new ones
            // does not take them away.
            if (status == MERX_SUCCESS) status = merx_aq_assoc_recipe_to_prof(hw, profile, held | all, nullptr);
            if (status == MERX_SUCCESS) done = at;
        }
        // Profiles already pointed at recipes that are given back are
        // pointed away from them again.
        if (status != MERX_SUCCESS) {
            // Walks from the start to done and no further. Clearing only the bits in all leaves
            // each profile's other recipes in place, and a profile whose bitmap cannot be read is
            // passed over.
            for (merx_list_head* at = fvs.next; done != &fvs; at = at->next) {
                const uint16_t profile = reinterpret_cast<merx_sw_fv_node*>(at)->fv_idx;
                uint64_t held = 0;
                if (merx_aq_get_recipe_to_prof(hw, profile, &held, nullptr) == MERX_SUCCESS) {
                    (void)merx_aq_assoc_recipe_to_prof(hw, profile, held & ~all, nullptr);
                }
                if (at == done) break;
            }
        }
    }
    if (status == MERX_SUCCESS) {
        // Comes last: from here on merx_find_recipe can return this root for the same words.
        recipes[root].lkup_exts = *words;
        *rid = root;
    } else {
        RecipeGiveBack(hw, ids, taken);
    }
    VEK_FREE(elements);
    merx_sw_fv_list_free(&fvs);
    return status;
}

void RecipeReport(merx_rule_query_data* added, uint16_t rid, uint16_t rule_id, uint16_t handle) {
    // The three values are what merx_remove_advanced_rule_by_id needs to find the rule again; a
    // caller that does not want them passes null.
    if (added == nullptr) return;
    added->rid = rid;
    added->rule_id = rule_id;
    added->vsi_handle = handle;
}

// A second VSI for the rule of `entry`.
int32_t RecipeJoin(merx_hw* hw, merx_advanced_rule_entry* entry, const merx_advanced_rule_info* info, uint16_t rid,
                   merx_rule_query_data* added) {
    // A reference, so the assignments at the end change the entry itself. The caller holds the
    // recipe's filt_rule_lock throughout.
    merx_advanced_rule_info& current = entry->rule_info;
    const bool current_queue = current.fltr_act == MERX_FWD_TO_Q || current.fltr_act == MERX_FWD_TO_QGRP;
    const bool added_queue = info->fltr_act == MERX_FWD_TO_Q || info->fltr_act == MERX_FWD_TO_QGRP;
    const bool current_vsi = current.fltr_act == MERX_FWD_TO_VSI || current.fltr_act == MERX_FWD_TO_VSI_LIST;
    if (current_queue) return MERX_ERR_NOT_IMPLEMENTED;
    // The rule is reported although the call returns an error, so the caller still learns its id.
    if (current.fltr_act == MERX_DROP_PACKET && info->fltr_act == MERX_DROP_PACKET) {
        RecipeReport(added, rid, current.rule_id, info->vsi_handle);
        return MERX_ERR_ALREADY_EXISTS;
    }
    if (added_queue && current_vsi) return MERX_ERR_NOT_IMPLEMENTED;
    const uint16_t handle = info->vsi_handle;
    if (entry->vsi_count > 1 || entry->vsi_list_info != nullptr) {
        merx_vsi_list_map* map = entry->vsi_list_info;
        if (map == nullptr) return MERX_ERR_CFG;
        // A VSI already on the list is a success with nothing changed, unlike the single-VSI case
        // below, which answers MERX_ERR_ALREADY_EXISTS.
        if (!RecipeMapHas(map, handle)) {
            const int32_t status = merx_set_vsi_list_members(hw, &handle, 1, map->vsi_list_id, false,
                                                             merx_aqc_opc_update_sw_rules, MERX_SW_LKUP_LAST);
            if (status != MERX_SUCCESS) return status;
            // Only after the switch took the member, so that map and count keep matching the list
            // it holds.
            RecipeMapSet(map, handle);
            ++entry->vsi_count;
        }
    } else {
        if (current.fwd_id == info->fwd_id) return MERX_ERR_ALREADY_EXISTS;
        const uint16_t handles[2] = {current.vsi_handle, handle};
        uint16_t list_id = 0;
        // The order matters: the list must exist before the rule is pointed at it, and the rule
        // must be pointed back before the list is freed.
        int32_t status = merx_new_vsi_list(hw, handles, 2, &list_id, MERX_SW_LKUP_LAST);
        if (status != MERX_SUCCESS) return status;
        status = RecipeRewrite(hw, current, MERX_FWD_TO_VSI_LIST, list_id, handle);
        merx_vsi_list_map* map = nullptr;
        if (status == MERX_SUCCESS) {
            map = merx_add_vsi_list_map(hw, handles, 2, list_id);
            // current still has the old action and id here, which is what makes the rewrite back
            // possible.
            if (map == nullptr) {
                status = MERX_ERR_NO_MEMORY;
                (void)RecipeRewrite(hw, current, current.fltr_act, current.fwd_id, current.vsi_handle);
            }
        }
        if (status != MERX_SUCCESS) {
            (void)merx_free_vsi_list(hw, list_id, MERX_SW_LKUP_LAST);
            return status;
        }
        // The entry switches to the list only now that all steps have worked. Its vsi_handle
        // remains the first VSI; membership is read from the map.
        current.fltr_act = MERX_FWD_TO_VSI_LIST;
        current.fwd_id = list_id;
        entry->vsi_list_info = map;
        ++entry->vsi_count;
    }
    RecipeReport(added, rid, current.rule_id, handle);
    return MERX_SUCCESS;
}

// A new rule in recipe `rid`.
int32_t RecipeNewRule(merx_hw* hw, const merx_adv_header* headers, uint16_t count, merx_advanced_rule_info* info,
                      uint16_t rid, merx_rule_query_data* added) {
    const uint8_t* packet = nullptr;
    uint16_t length = 0;
    RecipeTemplate(headers, count, info->tun_type, &packet, &length);
    const uint16_t buffer_bytes = static_cast<uint16_t>(length + MERX_SW_RULE_RX_TX_NO_HDR_SIZE);
    auto* buffer = static_cast<uint8_t*>(VEK_ALLOCATE(buffer_bytes));
    if (buffer == nullptr) return MERX_ERR_NO_MEMORY;
    std::memset(buffer, 0, buffer_bytes);
    merx_sw_rule_lkup_rx_tx record;
    std::memset(&record, 0, sizeof(record));
    record.type = info->rx != 0 ? MERX_AQC_SW_RULES_T_LKUP_RX : MERX_AQC_SW_RULES_T_LKUP_TX;
    record.recipe_id = rid;
    record.src = info->src;
    record.act = RecipeAction(*info);
    record.hdr_len = length;
    std::memcpy(buffer, &record, MERX_SW_RULE_RX_TX_NO_HDR_SIZE);
    uint8_t* header = buffer + MERX_SW_RULE_RX_TX_NO_HDR_SIZE;
    // Template first and values over it; the other way round the template would wipe out the
    // caller's values.
    std::memcpy(header, packet, length);
    for (uint16_t h = 0; h < count; ++h) RecipePlaceValues(headers[h], header);
    int32_t status = merx_aq_sw_rules(hw, buffer, buffer_bytes, 1, merx_aqc_opc_add_sw_rules);
    // The id of the new rule comes back in the record, so the record has to be copied out before
    // the buffer is freed.
    std::memcpy(&record, buffer, MERX_SW_RULE_RX_TX_NO_HDR_SIZE);
    VEK_FREE(buffer);
    if (status != MERX_SUCCESS) return status;
    const uint16_t rule_id = record.index;

    auto* entry = static_cast<merx_advanced_rule_entry*>(VEK_ALLOCATE(sizeof(merx_advanced_rule_entry)));
    auto* lkups = static_cast<merx_adv_header*>(merx_memdup(hw, headers, count * sizeof(merx_adv_header),
                                                             MERX_NONDMA_TO_NONDMA));
    // Both allocations are made before the test, so one cleanup path serves whichever of them
    // failed.
    if (entry == nullptr || lkups == nullptr) status = MERX_ERR_NO_MEMORY;
    if (status == MERX_SUCCESS) {
        std::memset(entry, 0, sizeof(*entry));
        entry->lkups = lkups;
        entry->lkups_cnt = count;
        entry->rule_info = *info;
        // RecipeRewrite below takes the rule id from here, so it has to be set first.
        entry->rule_info.rule_id = rule_id;
        if (info->fltr_act == MERX_FWD_TO_VSI) {
            status = RecipeRewrite(hw, entry->rule_info, MERX_FWD_TO_VSI, info->fwd_id, info->vsi_handle);
            // Only a rule that forwards to a VSI starts at 1; queue and drop rules keep 0.
            if (status == MERX_SUCCESS) entry->vsi_count = 1;
        }
    }
    if (status != MERX_SUCCESS) {
        // A rule the switch holds with no entry could never be removed.
        (void)RecipeRemoveRecord(hw, rule_id, buffer_bytes);
        VEK_FREE(lkups);
        VEK_FREE(entry);
        return status;
    }
    merx_sw_recipe* recipe = &hw->switch_data->recp_list[rid];
    // merx_remove_vsi_advanced_rules looks only at recipes with this mark.
    recipe->adv_rule = 1;
    merx_acquire_lock(&recipe->filt_rule_lock);
    merx_list_add_tail(&entry->list_entry, &recipe->filt_rules);
    merx_release_lock(&recipe->filt_rule_lock);
    RecipeReport(added, rid, rule_id, info->vsi_handle);
    return MERX_SUCCESS;
}

// Whether the rule forwards to this VSI, alone or in its list.
bool RecipeServesVsi(const merx_advanced_rule_entry* entry, uint16_t handle) {
    const merx_advanced_rule_info& info = entry->rule_info;
    // Compares software handles, not hardware VSI numbers. Queue and drop rules answer false, so
    // they stay when a VSI's rules are removed.
    if (info.fltr_act == MERX_FWD_TO_VSI) return info.vsi_handle == handle;
    return info.fltr_act == MERX_FWD_TO_VSI_LIST && entry->vsi_list_info != nullptr &&
           RecipeMapHas(entry->vsi_list_info, handle);
}

}  // namespace

extern "C" {

// ---- Recipe commands ----------------------------------------------------------------------------

int32_t merx_aq_add_recipe(merx_hw* hw, void* buf, uint16_t count, uint16_t opcode, merx_sq_cd* cd) {
    merx_debug_print(hw, MERX_DBG_TRACE, "merx_aq_add_recipe\n");
    if (opcode != merx_aqc_opc_add_recipe && opcode != merx_aqc_opc_get_recipe) return MERX_ERR_INVALID_PARAM;
    merx_aq_desc desc;
    merx_fill_dflt_direct_cmd_desc(&desc, opcode);
    auto* bytes = reinterpret_cast<uint8_t*>(&desc);
    if (opcode == merx_aqc_opc_add_recipe) {
        RecipePut16(bytes + kRecipeDescCount, count);
        // RD marks a buffer the firmware reads. The get command leaves it out, because there the
        // firmware fills the buffer.
        desc.flags |= MERX_AQ_FLAG_BUF | MERX_AQ_FLAG_RD;
    } else {
        auto* elements = static_cast<uint8_t*>(buf);
        // The id moves from the first element into the descriptor and its byte is cleared, so a
        // caller must set it again before each read.
        RecipePut16(bytes + kRecipeDescId, elements[kRecipeElemIndex]);
        elements[kRecipeElemIndex] = 0;
        desc.flags |= MERX_AQ_FLAG_BUF;
    }
    return merx_aq_send_cmd(hw, &desc, buf, static_cast<uint16_t>(count * MERX_RECIPE_ELEMENT_BYTES), cd);
}

int32_t merx_aq_read_recipe(merx_hw* hw, void* buf, uint16_t count, merx_sq_cd* cd) {
    return merx_aq_add_recipe(hw, buf, count, merx_aqc_opc_get_recipe, cd);
}

int32_t merx_aq_write_recipe(merx_hw* hw, void* buf, uint16_t count, merx_sq_cd* cd) {
    return merx_aq_add_recipe(hw, buf, count, merx_aqc_opc_add_recipe, cd);
}

// Sends the bitmap as given and merges nothing, so a caller that adds recipes reads the profile's
// bitmap first.
int32_t merx_aq_assoc_recipe_to_prof(merx_hw* hw, uint16_t profile, uint64_t bitmap, merx_sq_cd* cd) {
    merx_debug_print(hw, MERX_DBG_TRACE, "merx_aq_assoc_recipe_to_prof\n");
    merx_aq_desc desc;
    merx_fill_dflt_direct_cmd_desc(&desc, merx_aqc_opc_recipe_to_profile);
    auto* bytes = reinterpret_cast<uint8_t*>(&desc);
    RecipePut16(bytes + kRecipeDescProfile, profile);
    std::memcpy(bytes + kRecipeDescBitmap, &bitmap, 8);
    return merx_aq_send_cmd(hw, &desc, nullptr, 0, cd);
}

int32_t merx_aq_get_recipe_to_prof(merx_hw* hw, uint16_t profile, uint64_t* bitmap, merx_sq_cd* cd) {
    merx_debug_print(hw, MERX_DBG_TRACE, "merx_aq_get_recipe_to_prof\n");
    merx_aq_desc desc;
    merx_fill_dflt_direct_cmd_desc(&desc, merx_aqc_opc_get_recipe_to_profile);
    auto* bytes = reinterpret_cast<uint8_t*>(&desc);
    RecipePut16(bytes + kRecipeDescProfile, profile);
    const int32_t status = merx_aq_send_cmd(hw, &desc, nullptr, 0, cd);
    // The reply comes back in the descriptor; on failure *bitmap keeps the caller's value.
    if (status == MERX_SUCCESS) std::memcpy(bitmap, bytes + kRecipeDescBitmap, 8);
    return status;
}

// ---- Advanced rules -------------------------------------------------------------------------------

uint16_t merx_find_recipe(merx_hw* hw, const merx_lkup_words* words) {
    const merx_sw_recipe* recipes = hw->switch_data->recp_list;
    for (uint16_t i = 0; i < MERX_MAX_NUM_RECIPES; ++i) {
        const merx_lkup_words& held = recipes[i].lkup_exts;
        // Equal counts are needed because the loop below only checks that each wanted word is
        // held: {1,0} alone would otherwise match a recipe for {1,0} and {1,2}. The order of the
        // words does not matter.
        if (!recipes[i].recp_created || held.n_val_words != words->n_val_words) continue;
        bool all = true;
        for (uint8_t w = 0; w < words->n_val_words && all; ++w) {
            bool found = false;
            for (uint8_t j = 0; j < held.n_val_words && !found; ++j) {
                found = held.fv_words[j].prot_id == words->fv_words[w].prot_id &&
                        held.fv_words[j].off == words->fv_words[w].off;
            }
            all = found;
        }
        if (all) return i;
    }
    // One past the last id means that none was found; callers have to test for it before they
    // index the table.
    return MERX_MAX_NUM_RECIPES;
}

merx_advanced_rule_entry* merx_find_advanced_rule(merx_hw* hw, const merx_adv_header* headers, uint16_t count,
                                                  uint16_t recipe, const merx_advanced_rule_info* info) {
    if (recipe >= MERX_MAX_NUM_RECIPES) return nullptr;
    merx_list_head* rules = &hw->switch_data->recp_list[recipe].filt_rules;
    for (merx_list_head* link = rules->next; link != rules; link = link->next) {
        merx_advanced_rule_entry* entry = RecipeEntryOf(link);
        // The counts must match before the memcmp, or it could read past the end of the entry's
        // own headers.
        if (entry->lkups_cnt != count || entry->rule_info.flag != info->flag ||
            entry->rule_info.tun_type != info->tun_type) {
            continue;
        }
        // Compares values and masks byte by byte in the given order, so the same headers in
        // another order are a different rule.
        if (std::memcmp(entry->lkups, headers, count * sizeof(merx_adv_header)) == 0) return entry;
    }
    return nullptr;
}

int32_t merx_add_advanced_rule(merx_hw* hw, const merx_adv_header* headers, uint16_t count,
                               merx_advanced_rule_info* info, merx_rule_query_data* added) {
    if (count == 0 || headers == nullptr || info == nullptr) return MERX_ERR_INVALID_PARAM;
    if (!RecipeMasksValid(headers, count)) return MERX_ERR_INVALID_PARAM;
    // MERX_FWD_TO_VSI_LIST is not accepted from a caller; it comes about only when RecipeJoin adds
    // a second VSI.
    if (info->fltr_act != MERX_FWD_TO_VSI && info->fltr_act != MERX_FWD_TO_Q && info->fltr_act != MERX_DROP_PACKET) {
        return MERX_ERR_CFG;
    }
    if (!merx_is_vsi_valid(hw, info->vsi_handle)) return MERX_ERR_INVALID_PARAM;
    const uint16_t hw_vsi = merx_get_hw_vsi_num(hw, info->vsi_handle);
    // Changes the caller's info: fwd_id becomes the hardware VSI number, which RecipeAction and
    // the duplicate test in RecipeJoin then use.
    if (info->fltr_act == MERX_FWD_TO_VSI) info->fwd_id = hw_vsi & 0x3FF;
    // For transmit rules the source is the VSI itself, whatever the caller put there.
    if ((info->flag & MERX_FLTR_TX) != 0) info->src = hw_vsi;

    merx_lkup_words words;
    int32_t status = RecipeLookupWords(headers, count, &words);
    if (status != MERX_SUCCESS) return status;
    uint16_t rid = merx_find_recipe(hw, &words);
    if (rid == MERX_MAX_NUM_RECIPES) {
        status = RecipeCreate(hw, headers, count, info, &words, &rid);
        if (status != MERX_SUCCESS) return status;
    }
    merx_sw_recipe* recipe = &hw->switch_data->recp_list[rid];
    merx_acquire_lock(&recipe->filt_rule_lock);
    // Search and join share one hold of the lock, because removal frees entries under it.
    merx_advanced_rule_entry* entry = merx_find_advanced_rule(hw, headers, count, rid, info);
    if (entry != nullptr) status = RecipeJoin(hw, entry, info, rid, added);
    merx_release_lock(&recipe->filt_rule_lock);
    if (entry != nullptr) return status;
    // Runs after the release because RecipeNewRule takes the same lock itself to insert the entry.
    return RecipeNewRule(hw, headers, count, info, rid, added);
}

int32_t merx_advanced_rule_drop_vsi(merx_hw* hw, uint16_t handle, merx_advanced_rule_entry* entry) {
    merx_advanced_rule_info& info = entry->rule_info;
    if (info.fltr_act != MERX_FWD_TO_VSI_LIST || entry->vsi_count == 0) return MERX_ERR_INVALID_PARAM;
    merx_vsi_list_map* map = entry->vsi_list_info;
    if (map == nullptr || !RecipeMapHas(map, handle)) return MERX_ERR_DOES_NOT_EXIST;
    const uint16_t list_id = map->vsi_list_id;
    int32_t status = merx_set_vsi_list_members(hw, &handle, 1, list_id, true, merx_aqc_opc_update_sw_rules,
                                               MERX_SW_LKUP_LAST);
    if (status != MERX_SUCCESS) return status;
    // Example: with VSIs 3 and 7 on the list, dropping 3 leaves a count of 1. VSI 7 is then taken
    // off the list too, the rule is rewritten to forward straight to it, and the empty list is
    // freed.
    --entry->vsi_count;
    RecipeMapClear(map, handle);
    if (entry->vsi_count == 1) {
        const uint16_t remaining = merx_first_vsi_in_map(map);
        if (!merx_is_vsi_valid(hw, remaining)) return MERX_ERR_OUT_OF_RANGE;
        status = merx_set_vsi_list_members(hw, &remaining, 1, list_id, true, merx_aqc_opc_update_sw_rules,
                                           MERX_SW_LKUP_LAST);
        if (status != MERX_SUCCESS) return status;
        const uint16_t hw_vsi = merx_get_hw_vsi_num(hw, remaining);
        status = RecipeRewrite(hw, info, MERX_FWD_TO_VSI, hw_vsi, remaining);
        if (status != MERX_SUCCESS) {
            merx_debug_print(hw, MERX_DBG_SW, "Failed to update pkt fwd rule to FWD_TO_VSI on HW VSI %d, error %d\n",
                             hw_vsi, status);
            return status;
        }
        // Set only after the rewrite worked. From now on the entry is an ordinary single-VSI rule,
        // which RecipeJoin can turn into a list again.
        info.fltr_act = MERX_FWD_TO_VSI;
        info.fwd_id = hw_vsi;
        info.vsi_handle = remaining;
    }
    // The rule no longer forwards to the list once one VSI or none is left:
    // a list kept would stay allocated with nothing using it, and a VSI
    // joining later would be added to a list the rule does not reach.
    if (entry->vsi_count <= 1) {
        // With a count of 0 the entry's action still names the list; merx_remove_advanced_rule
        // then removes the rule itself.
        status = merx_free_vsi_list(hw, list_id, MERX_SW_LKUP_LAST);
        if (status != MERX_SUCCESS) {
            merx_debug_print(hw, MERX_DBG_SW, "Failed to remove VSI list %d, error %d\n", list_id, status);
            return status;
        }
        // The map must leave its list before it is freed, and the entry's pointer is cleared
        // because RecipeJoin takes a non-null one to mean that the rule has a list.
        merx_list_del(&map->list_entry);
        VEK_FREE(map);
        entry->vsi_list_info = nullptr;
    }
    return MERX_SUCCESS;
}

int32_t merx_remove_advanced_rule(merx_hw* hw, const merx_adv_header* headers, uint16_t count,
                                  const merx_advanced_rule_info* info) {
    if (count == 0 || headers == nullptr || info == nullptr) return MERX_ERR_INVALID_PARAM;
    merx_lkup_words words;
    const int32_t built = RecipeLookupWords(headers, count, &words);
    if (built != MERX_SUCCESS) return built;
    const uint16_t rid = merx_find_recipe(hw, &words);
    // Words with no recipe are an error, while a known recipe without such a rule, just below,
    // counts as already removed and succeeds.
    if (rid == MERX_MAX_NUM_RECIPES) return MERX_ERR_INVALID_PARAM;
    merx_advanced_rule_entry* entry = merx_find_advanced_rule(hw, headers, count, rid, info);
    if (entry == nullptr) return MERX_SUCCESS;
    const uint8_t* packet = nullptr;
    uint16_t length = 0;
    // Only the length is used: the remove record goes out in a buffer as long as the one that
    // added the rule.
    RecipeTemplate(headers, count, info->tun_type, &packet, &length);
    merx_sw_recipe* recipe = &hw->switch_data->recp_list[rid];
    merx_acquire_lock(&recipe->filt_rule_lock);
    int32_t status = MERX_SUCCESS;
    bool remove_rule = true;
    if (entry->rule_info.fltr_act == MERX_FWD_TO_VSI_LIST) {
        if (entry->vsi_count > 1) {
            // Has to come before the drop, which can free the map and clear the pointer.
            if (entry->vsi_list_info != nullptr) --entry->vsi_list_info->ref_cnt;
            status = merx_advanced_rule_drop_vsi(hw, info->vsi_handle, entry);
            remove_rule = false;
        } else {
            status = merx_advanced_rule_drop_vsi(hw, info->vsi_handle, entry);
            // With one VSI or none counted, the rule itself goes only if the drop worked and left
            // nobody.
            remove_rule = status == MERX_SUCCESS && entry->vsi_count == 0;
        }
    }
    if (remove_rule) {
        // Kept in a local, because the loop below goes on comparing after the entry is freed.
        const uint16_t rule_id = entry->rule_info.rule_id;
        status = RecipeRemoveRecord(hw, rule_id, static_cast<uint16_t>(length + MERX_SW_RULE_RX_TX_NO_HDR_SIZE));
        // The entry stays while the switch still holds the rule, so a failed removal can be tried
        // again.
        if (status == MERX_SUCCESS) {
            merx_list_head* link = recipe->filt_rules.next;
            while (link != &recipe->filt_rules) {
                // Read first, since the link lies inside the entry that may be freed.
                merx_list_head* next = link->next;
                merx_advanced_rule_entry* held = RecipeEntryOf(link);
                if (held->rule_info.rule_id == rule_id) {
                    merx_list_del(link);
                    // headers can be this entry's own lkups, as when
                    // merx_remove_advanced_rule_by_id calls in, so they must not be read from here
                    // on.
                    RecipeFreeEntry(held);
                }
                link = next;
            }
        }
    }
    merx_release_lock(&recipe->filt_rule_lock);
    return status;
}

int32_t merx_remove_advanced_rule_by_id(merx_hw* hw, const merx_rule_query_data* added) {
    if (added == nullptr || added->rid >= MERX_MAX_NUM_RECIPES) return MERX_ERR_INVALID_PARAM;
    merx_sw_recipe* recipe = &hw->switch_data->recp_list[added->rid];
    if (!recipe->recp_created) return MERX_ERR_INVALID_PARAM;
    merx_list_head* rules = &recipe->filt_rules;
    for (merx_list_head* link = rules->next; link != rules; link = link->next) {
        merx_advanced_rule_entry* entry = RecipeEntryOf(link);
        if (entry->rule_info.rule_id != added->rule_id) continue;
        // A copy, because vsi_handle must name the VSI to drop, and the entry's own fields can
        // change or be freed during the removal.
        merx_advanced_rule_info copy = entry->rule_info;
        copy.vsi_handle = added->vsi_handle;
        // Returning at once matters: the entry and its link may be gone after the call.
        return merx_remove_advanced_rule(hw, entry->lkups, entry->lkups_cnt, &copy);
    }
    return MERX_ERR_INVALID_PARAM;
}

// Every rule that forwards to the VSI, alone or in its list, loses it; a
// rule of one VSI goes with it.
int32_t merx_remove_vsi_advanced_rules(merx_hw* hw, uint16_t handle) {
    merx_sw_recipe* recipes = hw->switch_data->recp_list;
    for (uint16_t rid = 0; rid < MERX_MAX_NUM_RECIPES; ++rid) {
        merx_sw_recipe* recipe = &recipes[rid];
        if (!recipe->recp_created || !recipe->adv_rule) continue;
        merx_list_head* link = recipe->filt_rules.next;
        while (link != &recipe->filt_rules) {
            // The removal below may free the entry and its link, so the next one is fetched
            // beforehand.
            merx_list_head* next = link->next;
            merx_advanced_rule_entry* entry = RecipeEntryOf(link);
            if (RecipeServesVsi(entry, handle)) {
                merx_advanced_rule_info copy = entry->rule_info;
                copy.vsi_handle = handle;
                const int32_t status = merx_remove_advanced_rule(hw, entry->lkups, entry->lkups_cnt, &copy);
                // Stops at the first failure; the rules after it are not visited and may still
                // forward to the VSI.
                if (status != MERX_SUCCESS) return status;
            }
            link = next;
        }
    }
    return MERX_SUCCESS;
}

}  // extern "C"
