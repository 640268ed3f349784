// The 100-gigabit firmware's transmit scheduler: per logical port a tree of
// scheduling elements, each with a TEID the firmware gives out, and the
// commands a driver reads and changes it with.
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
