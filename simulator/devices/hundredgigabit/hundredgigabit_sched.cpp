// The 100-gigabit firmware's transmit scheduler tree and its commands.
#include "devices/hundredgigabit/hundredgigabit_sched.h"

#include <algorithm>
#include <cstring>

#include "devices/adminq/commands.h"
#include "devices/hundredgigabit/hundredgigabit_device.h"
#include "sim_machine.h"
#include "sim_pci.h"

namespace sim::hundredgigabit {

namespace {

// Add and Delete share this 8-byte group header: parent TEID at 0, count at 4, two reserved bytes.
// Both step over it before reading the group's entries.
constexpr unsigned kSchedGroupHeaderBytes = 8;  // parent TEID, count, reserved
constexpr unsigned kSchedMoveHeaderBytes = 12;  // source parent, target parent, count, reserved
// Byte offsets inside one 24-byte element record. The same layout is kept in SchedElement::record,
// so records can be copied in and out whole.
constexpr unsigned kSchedRecordParent = 0;
constexpr unsigned kSchedRecordTeid = 4;
constexpr unsigned kSchedRecordType = 8;
constexpr unsigned kSchedRecordFlags = 11;
constexpr uint8_t kSchedDefaultSections = 0x7;  // generic, CIR, EIR

// Reads through memcpy because the offset need not be aligned, and takes the bytes in host order.
// There is no bounds check here: callers run SchedFits over the range first.
uint32_t SchedLoad32(const std::vector<uint8_t>& data, size_t at) {
    uint32_t value;
    std::memcpy(&value, data.data() + at, sizeof(value));
    return value;
}

uint16_t SchedLoad16(const std::vector<uint8_t>& data, size_t at) {
    uint16_t value;
    std::memcpy(&value, data.data() + at, sizeof(value));
    return value;
}

void SchedStore32(uint8_t* to, uint32_t value) { std::memcpy(to, &value, sizeof(value)); }
void SchedStore16(uint8_t* to, uint16_t value) { std::memcpy(to, &value, sizeof(value)); }

// An empty range that starts exactly at the end still fits, so a group with count 0 may close the
// buffer. Callers widen the count to size_t before multiplying.
bool SchedFits(const std::vector<uint8_t>& data, size_t at, size_t bytes) { return at + bytes <= data.size(); }

// Removes the TEID from the parent's child list and keeps the order of the rest, which matters
// because DefaultTopology follows the first child. The parent must exist, since operator[] would
// otherwise insert an empty element. The child's own parent field is left for the caller.
void SchedDetach(std::map<uint32_t, SchedElement>& tree, uint32_t parent, uint32_t child) {
    auto& children = tree[parent].children;
    children.erase(std::remove(children.begin(), children.end(), child), children.end());
}

}  // namespace

// Gives the highest matching function number plus one, not the number of matches: functions 0 and
// 3 give 4. Starting from this function's own number covers it even when the bus lookup finds
// nothing, and the cast leaves out functions run by another device model.
unsigned HundredgigabitDevice::AdapterPorts() const {
    unsigned ports = config_.pf_number + 1u;
    for (uint8_t function = 0; function < 8; ++function) {
        PciFunction* sibling = machine_.pci->Find(config_.segment, config_.bus, config_.device, function);
        if (sibling != nullptr && dynamic_cast<HundredgigabitDevice*>(sibling->model.get()) != nullptr) {
            ports = std::max(ports, function + 1u);
        }
    }
    return ports;
}

// The firmware keeps a tree for every port of the adapter: the first
// scheduler command finds out how many there are (the whole description is
// read by then).
void HundredgigabitDevice::SchedulerCommand(adminq::Command& command, adminq::Reply& reply) {
    // This must happen before Execute, which builds the tree and so fixes the number of ports.
    // Taking the maximum keeps a larger port count that was set in the configuration.
    if (scheduler.elements_built() == false) scheduler.config.ports = std::max(scheduler.config.ports, AdapterPorts());
    scheduler.Execute(command, reply);
}

// A layer past the last one has a limit of 0, so the room checks in Add and Move refuse to put any
// child there.
uint16_t SchedulerEngine::SiblingGroup(unsigned layer) const {
    return layer < config.layers.size() ? config.layers[layer].sibling_group : 0;
}

// Makes one element with the next TEID and appends it to its parent's child list. Parent 0 marks a
// root and links to nothing. The `added` flag stays false, which keeps default elements apart from
// those that commands create.
uint32_t SchedulerEngine::Create(Tree& tree, uint32_t parent, uint8_t lport, unsigned layer, uint8_t type) {
    const uint32_t teid = next_teid_++;
    SchedElement& element = tree[teid];
    element.parent = parent;
    element.lport = lport;
    element.layer = layer;
    // Parent and TEID are held twice, in the struct and in the raw record. Query and
    // DefaultTopology send the record as it is, so code that changes the parent has to update
    // both, as Move does.
    SchedStore32(&element.record[kSchedRecordParent], parent);
    SchedStore32(&element.record[kSchedRecordTeid], teid);
    element.record[kSchedRecordType] = type;
    element.record[9] = kSchedDefaultSections;
    SchedStore16(&element.record[14], 1);  // CIR weight
    SchedStore16(&element.record[18], 1);  // EIR weight
    if (parent != 0) tree[parent].children.push_back(teid);
    return teid;
}

// Each port: a root, a TC element per traffic class, and under each TC one
// path down to a leaf with the entry point on its layer.
void SchedulerEngine::EnsureBuilt() {
    // The tree is built once, so later changes to the layer count, ports or traffic classes do not
    // reshape it. The sibling limits are still read from `config` on each command.
    if (built_) return;
    built_ = true;
    const unsigned layers = static_cast<unsigned>(config.layers.size());
    // With the default configuration the TEIDs run 0x1A2B3C40 root, 41 TC, 42 entry point, 43
    // generic and 44 leaf, one for each of the five layers.
    for (unsigned port = 0; port < config.ports; ++port) {
        const uint8_t lport = static_cast<uint8_t>(port);
        const uint32_t root = Create(elements_, 0, lport, 0, kSchedRoot);
        roots_[lport] = root;
        for (unsigned tc = 0; tc < config.traffic_classes; ++tc) {
            uint32_t parent = Create(elements_, root, lport, 1, kSchedTc);
            for (unsigned layer = 2; layer < layers; ++layer) {
                uint8_t type = kSchedGeneric;
                // The leaf test comes first, so the last layer holds a leaf even if entry_layer
                // names that layer.
                if (layer + 1 == layers) type = kSchedLeaf;
                else if (layer == config.entry_layer && config.entry_point) type = kSchedEntryPoint;
                parent = Create(elements_, parent, lport, layer, type);
            }
        }
    }
}

// The pointer leads into elements_. Execute replaces that whole map after every element command
// that succeeds, queries included, so a caller must look the element up again afterwards.
const SchedElement* SchedulerEngine::Find(uint32_t teid) {
    EnsureBuilt();
    auto found = elements_.find(teid);
    return found != elements_.end() ? &found->second : nullptr;
}

// Answers 0 for a port without a tree. Numbering starts far above 0, and Create treats parent 0 as
// no parent.
uint32_t SchedulerEngine::Root(uint8_t lport) {
    EnsureBuilt();
    auto found = roots_.find(lport);
    return found != roots_.end() ? found->second : 0;
}

size_t SchedulerEngine::AddedCount() {
    EnsureBuilt();
    return static_cast<size_t>(
        std::count_if(elements_.begin(), elements_.end(), [](const auto& entry) { return entry.second.added; }));
}

const std::map<uint32_t, SchedElement>& SchedulerEngine::elements() {
    EnsureBuilt();
    return elements_;
}

// The two read-only queries branch off first. Every other command is checked for its buffer, run
// on a copy of the tree, and then either committed whole or answered with kRcInvalid.
void SchedulerEngine::Execute(adminq::Command& command, adminq::Reply& reply) {
    EnsureBuilt();
    adminq::Descriptor& desc = command.desc;
    // These two only return data, so they must skip the test below for a buffer directed to the
    // firmware. They also neither use up nor obey silent_answers.
    if (desc.opcode == adminq::opcode::kQuerySchedulerResources) return QueryResources(command, reply);
    if (desc.opcode == adminq::opcode::kGetDefaultTopology) return DefaultTopology(command, reply);
    // The element commands all carry their records in a buffer for the firmware.
    if ((desc.flags & adminq::kFlagBuffer) == 0 || (desc.flags & adminq::kFlagToFirmware) == 0) {
        desc.retval = kRcInvalid;
        return;
    }
    const uint16_t count = desc.Word(adminq::scheduler::kCount);
    // Counts down once per command that passed the flag check; one refused above does not use it
    // up. The return value stays untouched, so only the processed count of 0 shows that nothing
    // was done.
    if (silent_answers > 0) {
        --silent_answers;
        desc.SetWord(adminq::scheduler::kProcessed, 0);
        return;
    }
    // Handlers change the tree as they go and may fail on a later record. Working on a copy means
    // a refused command leaves elements_ as it was.
    Tree tree = elements_;
    std::vector<uint8_t> answer;
    bool done = false;
    switch (desc.opcode) {
    case adminq::opcode::kAddSchedulerElements: done = Add(tree, command.data, count, answer); break;
    case adminq::opcode::kConfigureSchedulerElements: done = Configure(tree, command.data, count); break;
    case adminq::opcode::kQuerySchedulerElements: done = Query(tree, command.data, count, answer); break;
    case adminq::opcode::kMoveSchedulerElements: done = Move(tree, command.data, count); break;
    case adminq::opcode::kSuspendSchedulerElements: done = Suspend(tree, command.data, count, true); break;
    case adminq::opcode::kResumeSchedulerElements: done = Suspend(tree, command.data, count, false); break;
    case adminq::opcode::kDeleteSchedulerElements: done = Delete(tree, command.data, count); break;
    // An unlisted opcode leaves `done` false and ends as kRcInvalid.
    default: break;
    }
    if (!done) {
        desc.retval = kRcInvalid;
        return;
    }
    // Commit point. Handlers that fill no answer leave the reply empty. The processed count simply
    // repeats the requested one, because a partly executed command never gets here.
    elements_ = std::move(tree);
    reply.data = std::move(answer);
    desc.SetWord(adminq::scheduler::kProcessed, count);
}

// 32 bytes general (physical layers, logical layers, bytes 4 and 6), then a
// 32-byte record per layer: number, node counts at 2 and 4, sibling-group
// size at 10, CIR, EIR and shared profile counts at 12, 14 and 16.
void SchedulerEngine::QueryResources(adminq::Command& command, adminq::Reply& reply) {
    adminq::Descriptor& desc = command.desc;
    // The host has to offer all 320 bytes, whatever the number of layers configured; there is no
    // shortened answer.
    if ((desc.flags & adminq::kFlagBuffer) == 0 || desc.datalen < kSchedResourceBytes) {
        desc.retval = adminq::kRcNoMemory;
        return;
    }
    // Zero filling covers the bytes between the fields and the records of layers that do not
    // exist.
    reply.data.assign(kSchedResourceBytes, 0);
    uint8_t* out = reply.data.data();
    // The override changes only the reported number. The layer records below still follow the real
    // configuration.
    const uint16_t logical = config.reported_layers ? *config.reported_layers
                                                    : static_cast<uint16_t>(config.layers.size());
    SchedStore16(out, config.physical_layers);
    SchedStore16(out + 2, logical);
    out[4] = config.flattened_layers;
    out[6] = config.max_cgds;
    // Nine records are the most that fit: 32 + 9 * 32 = 320. Any further configured layers are
    // left out.
    for (size_t k = 0; k < config.layers.size() && k < kSchedRecordLayers; ++k) {
        const SchedLayer& layer = config.layers[k];
        uint8_t* record = out + 32 + 32 * k;
        // Layers are numbered from 1 in the answer, while SchedElement::layer counts from 0.
        record[0] = static_cast<uint8_t>(k + 1);
        SchedStore16(record + 2, layer.device_nodes);
        SchedStore16(record + 4, layer.pf_nodes);
        SchedStore16(record + 10, layer.sibling_group);
        SchedStore16(record + 12, layer.cir_profiles);
        SchedStore16(record + 14, layer.eir_profiles);
        SchedStore16(record + 16, layer.srl_profiles);
    }
}

// One 224-byte branch per TC element of the port: 4 bytes, the element
// count, 2 bytes, then the path from the root down the first children.
void SchedulerEngine::DefaultTopology(adminq::Command& command, adminq::Reply& reply) {
    adminq::Descriptor& desc = command.desc;
    const uint8_t lport = desc.Byte(adminq::scheduler::kLogicalPort);
    // Reads roots_ directly, which relies on Execute having built the tree already.
    auto root = roots_.find(lport);
    if ((desc.flags & adminq::kFlagBuffer) == 0 || root == roots_.end()) {
        desc.retval = kRcInvalid;
        return;
    }
    // The reference stays valid through the lookups below, because std::map does not move its
    // elements.
    const std::vector<uint32_t>& tcs = elements_[root->second].children;
    // A branch is 8 header bytes plus nine 24-byte records, 224 in all, so a port with two TC
    // elements needs 448 bytes.
    if (tcs.size() * kSchedBranchBytes > desc.datalen) {
        desc.retval = adminq::kRcNoMemory;
        return;
    }
    reply.data.assign(tcs.size() * kSchedBranchBytes, 0);
    for (size_t b = 0; b < tcs.size(); ++b) {
        uint8_t* branch = reply.data.data() + b * kSchedBranchBytes;
        std::vector<uint32_t> path = {root->second, tcs[b]};
        // Follows the tree as it stands now, so earlier adds, moves and deletes show in the path.
        // The walk ends at an element without children or after nine elements, the most a branch
        // has room for.
        while (path.size() < kSchedMaxBranchElements && !elements_[path.back()].children.empty()) {
            path.push_back(elements_[path.back()].children.front());
        }
        for (size_t j = 0; j < path.size(); ++j) {
            std::memcpy(branch + 8 + j * kSchedElementBytes, elements_[path[j]].record.data(), kSchedElementBytes);
        }
        // A configured count replaces only the number in the header; the records written above
        // still describe the real path.
        auto reported = config.reported_elements.find(static_cast<unsigned>(b));
        SchedStore16(branch + 4, reported != config.reported_elements.end() ? reported->second
                                                                             : static_cast<uint16_t>(path.size()));
    }
    desc.SetByte(adminq::scheduler::kBranchCount,
                 config.reported_branches ? *config.reported_branches : static_cast<uint8_t>(tcs.size()));
}

// Groups of {parent TEID, count, reserved, count records}; each record's
// TEID is filled in. Leaves only on the last layer, generic elements and
// entry points above it.
bool SchedulerEngine::Add(Tree& tree, const std::vector<uint8_t>& data, uint16_t groups,
                          std::vector<uint8_t>& answer) {
    // The answer starts as a copy of the request, so headers and records come back unchanged
    // except for the TEIDs filled in below.
    answer = data;
    const unsigned leaf_layer = static_cast<unsigned>(config.layers.size()) - 1;
    size_t at = 0;
    // Numbers are drawn from a local counter and stored back only at the end. The tree copy does
    // not cover next_teid_, so this is what keeps a refused add from using up TEIDs.
    uint32_t teid = next_teid_;
    for (uint16_t g = 0; g < groups; ++g) {
        if (!SchedFits(data, at, kSchedGroupHeaderBytes)) return false;
        const uint32_t parent = SchedLoad32(data, at);
        const uint16_t count = SchedLoad16(data, at + 4);
        at += kSchedGroupHeaderBytes;
        auto found = tree.find(parent);
        if (found == tree.end() || !SchedFits(data, at, size_t(count) * kSchedElementBytes)) return false;
        const unsigned layer = found->second.layer + 1;
        const uint8_t lport = found->second.lport;
        // The first test refuses a leaf as parent. The second counts children already present:
        // with the default limit of 12 on layer 2, a TC element that has one child accepts 11
        // more, and a group of 12 is refused.
        if (layer > leaf_layer || found->second.children.size() + count > SiblingGroup(layer)) return false;
        for (uint16_t k = 0; k < count; ++k, at += kSchedElementBytes) {
            const uint8_t type = data[at + kSchedRecordType];
            const bool leaf = type == kSchedLeaf;
            const bool inner = type == kSchedGeneric || type == kSchedEntryPoint;
            // Each record repeats its parent, which must match the group header. The type must be
            // a leaf exactly when the layer is the last one; an entry point is accepted on any
            // layer above that, not only on entry_layer.
            if (SchedLoad32(data, at + kSchedRecordParent) != parent || !(leaf || inner) || leaf != (layer == leaf_layer)) {
                return false;
            }
            SchedElement& element = tree[teid];
            element.parent = parent;
            element.lport = lport;
            element.layer = layer;
            element.added = true;
            // The whole record is taken from the driver, flags included, and then the TEID is
            // overwritten both in the stored copy and in the answer.
            std::memcpy(element.record.data(), data.data() + at, kSchedElementBytes);
            SchedStore32(&element.record[kSchedRecordTeid], teid);
            SchedStore32(&answer[at + kSchedRecordTeid], teid);
            tree[parent].children.push_back(teid);
            ++teid;
        }
    }
    next_teid_ = teid;
    return true;
}

// Records whose sections, profiles and weights replace the element's; the
// parent, type and flags stay the firmware's.
bool SchedulerEngine::Configure(Tree& tree, const std::vector<uint8_t>& data, uint16_t count) {
    // One check covers all the records, so the loads in the loop need none of their own.
    if (!SchedFits(data, 0, size_t(count) * kSchedElementBytes)) return false;
    for (size_t at = 0; at < size_t(count) * kSchedElementBytes; at += kSchedElementBytes) {
        auto found = tree.find(SchedLoad32(data, at + kSchedRecordTeid));
        if (found == tree.end()) return false;
        std::array<uint8_t, kSchedElementBytes>& record = found->second.record;
        // Bytes 9, 10 and 12 to 23 are replaced. Bytes 0 to 8 (parent, TEID, type) and the flags
        // at 11 keep their values, so this command cannot move or retype an element.
        for (unsigned i = kSchedRecordType + 1; i < kSchedElementBytes; ++i) {
            if (i != kSchedRecordFlags) record[i] = data[at + i];
        }
    }
    return true;
}

// Only the TEID of each request record is used. Each record is overwritten with the stored one,
// and bytes after the last record come back as sent. One unknown TEID fails the whole query.
bool SchedulerEngine::Query(Tree& tree, const std::vector<uint8_t>& data, uint16_t count,
                            std::vector<uint8_t>& answer) {
    if (!SchedFits(data, 0, size_t(count) * kSchedElementBytes)) return false;
    answer = data;
    for (size_t at = 0; at < size_t(count) * kSchedElementBytes; at += kSchedElementBytes) {
        auto found = tree.find(SchedLoad32(data, at + kSchedRecordTeid));
        if (found == tree.end()) return false;
        std::memcpy(answer.data() + at, found->second.record.data(), kSchedElementBytes);
    }
    return true;
}

// Groups of {source parent, target parent, count, reserved, count TEIDs}:
// children of the source move under a target on the source's layer.
bool SchedulerEngine::Move(Tree& tree, const std::vector<uint8_t>& data, uint16_t groups) {
    size_t at = 0;
    for (uint16_t g = 0; g < groups; ++g) {
        if (!SchedFits(data, at, kSchedMoveHeaderBytes)) return false;
        const uint32_t source = SchedLoad32(data, at);
        const uint32_t target = SchedLoad32(data, at + 4);
        const uint16_t count = SchedLoad16(data, at + 8);
        at += kSchedMoveHeaderBytes;
        auto from = tree.find(source);
        auto to = tree.find(target);
        // Equal layers mean that a moved element and everything below it keep their layer numbers.
        // The limit is that of the layer below the target: with the default 10 queue groups, an
        // entry point holding 9 takes one more.
        if (from == tree.end() || to == tree.end() || from->second.layer != to->second.layer ||
            !SchedFits(data, at, size_t(count) * 4) ||
            to->second.children.size() + count > SiblingGroup(to->second.layer + 1)) {
            return false;
        }
        for (uint16_t k = 0; k < count; ++k, at += 4) {
            const uint32_t teid = SchedLoad32(data, at);
            auto moving = tree.find(teid);
            // Checking the current parent also catches a TEID listed twice: after the first move
            // its parent is the target, so for two different parents the second entry fails.
            if (moving == tree.end() || moving->second.parent != source) return false;
            SchedDetach(tree, source, teid);
            moving->second.parent = target;
            // The raw record must change too, or Query would go on reporting the old parent.
            SchedStore32(&moving->second.record[kSchedRecordParent], target);
            tree[target].children.push_back(teid);
        }
    }
    return true;
}

// Serves both suspend and resume over a plain list of 4-byte TEIDs. Repeating a state is accepted,
// and elements below the named one are not touched. The flag lives only in the struct, so records
// returned by Query do not show it.
bool SchedulerEngine::Suspend(Tree& tree, const std::vector<uint8_t>& data, uint16_t count, bool suspend) {
    if (!SchedFits(data, 0, size_t(count) * 4)) return false;
    for (size_t at = 0; at < size_t(count) * 4; at += 4) {
        auto found = tree.find(SchedLoad32(data, at));
        if (found == tree.end()) return false;
        found->second.suspended = suspend;
    }
    return true;
}

// Groups of {parent, count, reserved, count TEIDs}: each a child of the
// parent without children of its own; the root and TC elements stay.
bool SchedulerEngine::Delete(Tree& tree, const std::vector<uint8_t>& data, uint16_t groups) {
    // Groups take effect in order, so one command can delete a leaf in its first group and the
    // leaf's former parent in the next. In the opposite order the parent still has a child and the
    // command fails.
    size_t at = 0;
    for (uint16_t g = 0; g < groups; ++g) {
        if (!SchedFits(data, at, kSchedGroupHeaderBytes)) return false;
        const uint32_t parent = SchedLoad32(data, at);
        const uint16_t count = SchedLoad16(data, at + 4);
        at += kSchedGroupHeaderBytes;
        if (tree.find(parent) == tree.end() || !SchedFits(data, at, size_t(count) * 4)) return false;
        for (uint16_t k = 0; k < count; ++k, at += 4) {
            const uint32_t teid = SchedLoad32(data, at);
            auto found = tree.find(teid);
            if (found == tree.end() || found->second.parent != parent || !found->second.children.empty() ||
                found->second.type() == kSchedRoot || found->second.type() == kSchedTc) {
                return false;
            }
            // The parent's list must lose the TEID as well. A leftover would be followed by
            // DefaultTopology, whose operator[] lookup would then insert an empty element.
            SchedDetach(tree, parent, teid);
            tree.erase(found);
        }
    }
    return true;
}

}  // namespace sim::hundredgigabit
