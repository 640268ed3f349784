// The 100-gigabit firmware's transmit scheduler: per logical port a tree of
// scheduling elements (root, one TC element per traffic class, generic
// elements, an entry point, leaves), each with a TEID the firmware gives
// out, and the commands a driver reads and changes it with. The firmware
// checks what it can: TEIDs it knows, a parent's sibling-group room on the
// layer below it, element types per layer, a move within one layer, a
// delete of an element without children. A refused command changes
// nothing. Switches give the malformed answers a driver must refuse.
//
// The transmit scheduler (the `scheduler` member, its settings in
// `scheduler.config`): each logical port has a tree of elements with TEIDs the
// firmware gives out (from 0x1A2B3C40 on). The adapter has as many ports as
// the description has 100-gigabit functions at its bus and device (the highest
// function number plus one; function n is logical port n), counted at the
// first scheduler command, and each function's firmware keeps every port's
// tree. A tree is a root, one TC element per traffic class and under each a
// default path to a leaf with the entry point (type 4) on layer 2. The default
// has five logical layers with sibling groups 1, 8, 12, 10 and 8 (so a VSI
// node sits on the entry layer and queue groups of 8 queues directly below
// it). 0x0412 answers the 320-byte resource record (layer counts, bytes 4 and
// 6, one 32-byte record per layer); 0x0400 answers one 224-byte branch per TC
// element, the path from the root down the first children as the tree stands,
// with the branch count in byte 17. The element commands answer the number
// carried out in descriptor bytes 18-19: 0x0401 (groups of parent, count and
// records; the TEIDs come back in the records), 0x0403, 0x0404, 0x0408 (groups
// of source parent, target parent and TEIDs), 0x0409/0x040A, 0x040F (groups of
// parent and TEIDs). The firmware refuses a whole command (return value 14,
// nothing changed) for an unknown TEID, a parent without room in the sibling
// group of the layer below it, a leaf off the last layer or an inner element
// on it, a move between layers, a delete of an element with children or of a
// root or TC element. The element query by TEID and the element list commands
// (0x0413, 0x0414, 0x0416), whose meaning the firmware does not define, are
// refused as unknown commands (return value 17). Switches: `reported_layers`
// (the logical layer count answered), `reported_branches`, `reported_elements`
// (a branch's element count answered), `entry_point = false` (the default path
// without an entry point), `silent_answers` (element commands answered without
// error but with nothing carried out).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "devices/adminq/descriptor_queue.h"

namespace sim::hundredgigabit {

// Element types.
constexpr uint8_t kSchedRoot = 1;
constexpr uint8_t kSchedTc = 2;
constexpr uint8_t kSchedGeneric = 3;
constexpr uint8_t kSchedEntryPoint = 4;
constexpr uint8_t kSchedLeaf = 5;

constexpr unsigned kSchedElementBytes = 24;
constexpr unsigned kSchedBranchBytes = 224;
constexpr unsigned kSchedResourceBytes = 320;
constexpr unsigned kSchedMaxBranchElements = 9;
constexpr unsigned kSchedRecordLayers = 9;  // layer records the resource answer has room for

// One layer as the resource query reports it. `sibling_group` bounds the
// children of a parent on the layer above.
struct SchedLayer {
    uint16_t sibling_group = 0;
    uint16_t device_nodes = 0;
    uint16_t pf_nodes = 0;
    uint16_t cir_profiles = 0;
    uint16_t eir_profiles = 0;
    uint16_t srl_profiles = 0;
};

struct SchedulerConfig {
    // Five layers: root, TC, entry point (VSIs), queue groups, leaves.
    std::vector<SchedLayer> layers = {{1, 1, 1, 4, 4, 2},
                                      {8, 8, 8, 12, 12, 6},
                                      {12, 96, 48, 32, 32, 16},
                                      {10, 768, 384, 64, 64, 32},
                                      {8, 4096, 2048, 128, 128, 64}};
    uint16_t physical_layers = 6;
    uint8_t flattened_layers = 0x13;  // byte 4 of the answer
    uint8_t max_cgds = 0x24;          // byte 6
    unsigned traffic_classes = 1;     // TC elements, one branch each
    unsigned ports = 1;               // logical ports with a tree
    unsigned entry_layer = 2;         // the entry point of each default path
    // Malformed answers: a logical layer count, a branch count, a branch's
    // element count other than the tree's, a default path without an entry
    // point (a generic element in its place).
    std::optional<uint16_t> reported_layers;
    std::optional<uint8_t> reported_branches;
    std::map<unsigned, uint16_t> reported_elements;  // branch index -> count
    bool entry_point = true;
};

struct SchedElement {
    uint32_t parent = 0;
    uint8_t lport = 0;
    unsigned layer = 0;
    std::array<uint8_t, kSchedElementBytes> record{};  // as kept: TEIDs, type, sections, profiles
    std::vector<uint32_t> children;
    bool suspended = false;
    bool added = false;  // created by an add command
    uint8_t type() const { return record[8]; }
};

class SchedulerEngine {
public:
    SchedulerConfig config;
    // The next element commands are answered without an error but with
    // nothing carried out (processed 0).
    unsigned silent_answers = 0;

    // Carries out one scheduler command (the opcodes above).
    void Execute(adminq::Command& command, adminq::Reply& reply);

    // The tree as it stands (built on first use from `config`).
    const SchedElement* Find(uint32_t teid);
    uint32_t Root(uint8_t lport);
    // Elements that add commands created and that still exist.
    size_t AddedCount();
    const std::map<uint32_t, SchedElement>& elements();
    // Whether the tree exists yet (its shape is fixed from then on).
    bool elements_built() const { return built_; }
    // ---- LAN queues (hundredgigabit_queues.cpp) ----
    // A transmit queue's leaf under a queue-group element: its TEID, or
    // nothing when the parent is no queue group or has no room.
    std::optional<uint32_t> AddQueueLeaf(uint32_t parent);
    bool RemoveQueueLeaf(uint32_t teid);
    // ---- end of LAN queues ----

private:
    using Tree = std::map<uint32_t, SchedElement>;
    void EnsureBuilt();
    uint32_t Create(Tree& tree, uint32_t parent, uint8_t lport, unsigned layer, uint8_t type);
    void QueryResources(adminq::Command& command, adminq::Reply& reply);
    void DefaultTopology(adminq::Command& command, adminq::Reply& reply);
    bool Add(Tree& tree, const std::vector<uint8_t>& data, uint16_t groups, std::vector<uint8_t>& answer);
    bool Configure(Tree& tree, const std::vector<uint8_t>& data, uint16_t count);
    bool Query(Tree& tree, const std::vector<uint8_t>& data, uint16_t count, std::vector<uint8_t>& answer);
    bool Move(Tree& tree, const std::vector<uint8_t>& data, uint16_t groups);
    bool Suspend(Tree& tree, const std::vector<uint8_t>& data, uint16_t count, bool suspend);
    bool Delete(Tree& tree, const std::vector<uint8_t>& data, uint16_t groups);
    uint16_t SiblingGroup(unsigned layer) const;

    Tree elements_;
    std::map<uint8_t, uint32_t> roots_;
    uint32_t next_teid_ = 0x1A2B3C40;
    bool built_ = false;
};

}  // namespace sim::hundredgigabit
