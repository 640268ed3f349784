// The 100-gigabit device's LAN queues: the PF's queue ranges, the receive
// queue contexts and enable handshakes in registers, and the firmware's
// transmit-queue commands on top of its scheduler, with the small commands
// of the queue set-up (driver version, port parameters, RSS key and table,
// internal-table dump).
#include <algorithm>
#include <cstring>

#include "devices/hundredgigabit/hundredgigabit_device.h"
#include "sim_machine.h"

namespace sim::hundredgigabit {

namespace {

constexpr uint32_t kLanqTxAlloc = 0x1D2580;  // bit 31 valid, bits 0-13 first, 16-29 last
constexpr uint32_t kLanqRxAlloc = 0x1D2500;  // bit 31 valid, bits 0-10 first, 16-26 last
constexpr uint32_t kLanqPortOfPf = 0x1D2400;
constexpr uint32_t kLanqRxControl = 0x120000;  // bit 0 enable request, bit 2 enabled
constexpr uint32_t kLanqRxContext = 0x280000;
// Word i of queue q sits at base + 0x2000 * i + 4 * q. The stride equals 2048 queues times 4
// bytes, so the rows of successive words do not overlap.
constexpr uint32_t kLanqRxContextStride = 0x2000;
constexpr uint32_t kLanqRxQueues = 2048;
constexpr uint32_t kLanqTxEnabled = 0xBC82C;
// Of a group's 8 header bytes, AddLanQueues reads the parent TEID in bytes 0-3 and the queue count
// in byte 4.
constexpr unsigned kLanqAddHeader = 8;
constexpr unsigned kLanqAddQueue = 48;
constexpr unsigned kLanqContextAt = 8;  // in a queue's 48 bytes: after id, reserved and TEID

// Bit 0 is the lowest bit of byte 0, and a field may cross bytes: lsb 57, width 3 takes bits 1-3
// of byte 7. Bits beyond the buffer read as 0, and width must not exceed 64.
uint64_t LanqBits(const std::vector<uint8_t>& bytes, unsigned lsb, unsigned width) {
    uint64_t value = 0;
    for (unsigned j = 0; j < width; ++j) {
        const unsigned bit = lsb + j;
        if (bit / 8 < bytes.size() && ((bytes[bit / 8] >> (bit % 8)) & 1) != 0) value |= uint64_t(1) << j;
    }
    return value;
}

// The transmit queue context (22 bytes): the fields the device acts on...
using LanQueueField = uint32_t HundredgigabitDevice::LanQueue::*;
// The member pointer lets DecodeTxContext fill the queue in one loop, so a further 32-bit field
// needs just a row in the table below.
struct LanqTxField {
    unsigned lsb;
    unsigned width;
    LanQueueField member;
};
constexpr LanqTxField kLanqTxFields[] = {
    {57, 3, &HundredgigabitDevice::LanQueue::port},
    {65, 3, &HundredgigabitDevice::LanQueue::pf},
    {68, 10, &HundredgigabitDevice::LanQueue::vmvf_number},
    {78, 2, &HundredgigabitDevice::LanQueue::vmvf_type},
    {80, 10, &HundredgigabitDevice::LanQueue::source_vsi},
    {105, 9, &HundredgigabitDevice::LanQueue::completion_queue},
    {114, 14, &HundredgigabitDevice::LanQueue::queue_in_function},
    {135, 13, &HundredgigabitDevice::LanQueue::qlen},
};
// ...and those the device owns, with the one value it supports. The last
// runs on past the context's 176 bits; the device sees its first five.
struct LanqOwnedField {
    // DecodeTxContext refuses the whole context if one of these fields differs from its value.
    // Bits 152 and 164 must be 1, the other listed fields 0.
    unsigned lsb;
    unsigned width;
    uint32_t value;
};
constexpr LanqOwnedField kLanqOwnedFields[] = {
    {60, 5, 0},   {90, 1, 0},   {92, 1, 0},   {93, 8, 0},   {102, 1, 0},  {103, 1, 0},
    {104, 1, 0},  {128, 1, 0},  {129, 6, 0},  {148, 4, 0},  {152, 1, 1},  {153, 11, 0},
    {164, 1, 1},  {165, 1, 0},  {166, 2, 0},  {168, 3, 0},  {171, 5, 0},
};
constexpr unsigned kLanqContextBytes = 22;
constexpr uint32_t kLanqTypePf = 2;

// The copy through memcpy allows any alignment and takes the host's byte order. There is no bounds
// check, so the caller must have room for 4 bytes at this offset.
uint32_t LanqLoad32(const std::vector<uint8_t>& data, size_t at) {
    uint32_t value = 0;
    std::memcpy(&value, data.data() + at, 4);
    return value;
}
uint16_t LanqLoad16(const std::vector<uint8_t>& data, size_t at) {
    uint16_t value = 0;
    std::memcpy(&value, data.data() + at, 2);
    return value;
}

}  // namespace

// ---- The scheduler's queue leaves ----

std::optional<uint32_t> SchedulerEngine::AddQueueLeaf(uint32_t parent) {
    EnsureBuilt();
    // Leaves live on the last layer. A parent must sit exactly one layer above and have fewer
    // children than that layer's sibling group allows; otherwise nothing is created.
    const unsigned leaf_layer = static_cast<unsigned>(config.layers.size()) - 1;
    auto found = elements_.find(parent);
    if (found == elements_.end() || found->second.layer + 1 != leaf_layer) return std::nullopt;
    if (found->second.children.size() >= SiblingGroup(leaf_layer)) return std::nullopt;
    const uint32_t teid = Create(elements_, parent, found->second.lport, leaf_layer, kSchedLeaf);
    elements_[teid].added = true;
    return teid;
}

// Refuses an unknown TEID and an element that is not a leaf, so inner scheduler nodes cannot be
// removed this way.
bool SchedulerEngine::RemoveQueueLeaf(uint32_t teid) {
    auto found = elements_.find(teid);
    if (found == elements_.end() || found->second.type() != kSchedLeaf) return false;
    auto& siblings = elements_[found->second.parent].children;
    // The parent's list must drop the TEID too, or it would name a missing element and still use
    // up a place in the limit AddQueueLeaf checks. This comes before the erase because the parent
    // is read through found.
    siblings.erase(std::remove(siblings.begin(), siblings.end(), teid), siblings.end());
    elements_.erase(found);
    return true;
}

// ---- Transmit queue contexts ----

std::optional<HundredgigabitDevice::LanQueue> HundredgigabitDevice::DecodeTxContext(const std::vector<uint8_t>& context) {
    // Either a context that passes every check or nullopt comes back. The TEID and the parent are
    // not part of the context; AddLanQueues fills them in once the leaf exists.
    LanQueue queue;
    queue.base = LanqBits(context, 0, 57);
    for (const LanqTxField& field : kLanqTxFields) {
        queue.*field.member = static_cast<uint32_t>(LanqBits(context, field.lsb, field.width));
    }
    queue.completion = LanqBits(context, 101, 1) != 0;
    for (const LanqOwnedField& field : kLanqOwnedFields) {
        if (LanqBits(context, field.lsb, field.width) != field.value) return std::nullopt;
    }
    // The switch names this PF's port by the PF number (GetSwitchConfig).
    if (queue.pf != (config_.pf_number & 7u) || queue.port != (config_.pf_number & 7u)) return std::nullopt;
    // Only queues of the PF itself are accepted, so the type must be 2 and the VM or VF number 0.
    if (queue.vmvf_type != kLanqTypePf || queue.vmvf_number != 0) return std::nullopt;
    // The source VSI must already exist in the switch, so a VSI has to be added before its
    // transmit queues.
    if (switch_vsis().count(static_cast<uint16_t>(queue.source_vsi)) == 0) return std::nullopt;
    if (queue.base == 0 || queue.qlen == 0) return std::nullopt;
    return queue;
}

// ---- Registers ----

std::optional<uint32_t> HundredgigabitDevice::LanQueueRead(uint32_t offset) {
    if (offset == kLanqTxAlloc || offset == kLanqRxAlloc) {
        // Until queues are allocated the register reads 0, so valid bit 31 is clear and the range
        // means nothing. With first 0 and last 63 it reads 0x803F0000; last is inclusive.
        if (!queues_allocated || config_.no_lan_queues) return 0u;
        const bool tx = offset == kLanqTxAlloc;
        const uint32_t first = tx ? first_tx_queue : first_rx_queue;
        const uint32_t last = tx ? last_tx_queue : last_rx_queue;
        return 0x80000000u | last << 16 | first;
    }
    // Eight registers, one per PF, 4 bytes apart: PF 3 reads offset 12. Only this PF's own
    // register shows the port, the others read 0.
    if (offset >= kLanqPortOfPf && offset < kLanqPortOfPf + 32 && (offset & 3) == 0) {
        return (offset - kLanqPortOfPf) / 4 == config_.pf_number ? uint32_t(lan_port & 7) : 0u;
    }
    if (offset >= kLanqRxControl && offset < kLanqRxControl + 4 * kLanqRxQueues && (offset & 3) == 0) {
        RxControl& control = rx_controls_[(offset - kLanqRxControl) / 4];
        // The handshake has no timer event: the enabled state catches up with request bit 0 when
        // the register is read at least rx_enable_ns after the request changed. While
        // rx_enable_stuck is set, it keeps its last state.
        if (!rx_enable_stuck && machine_.clock.Now() >= control.since_ns + rx_enable_ns) {
            control.enabled = (control.value & 1) != 0;
        }
        return (control.value & ~4u) | (control.enabled ? 4u : 0u);
    }
    // Bit 0 is forced on while at least one transmit queue exists; the rest is whatever was stored
    // at this offset.
    if (offset == kLanqTxEnabled) return values_.Get(offset) | (lan_queues.empty() ? 0u : 1u);
    return std::nullopt;
}

bool HundredgigabitDevice::LanQueueWrite(uint32_t offset, uint32_t value) {
    if (offset >= kLanqRxControl && offset < kLanqRxControl + 4 * kLanqRxQueues && (offset & 3) == 0) {
        RxControl& control = rx_controls_[(offset - kLanqRxControl) / 4];
        (void)LanQueueRead(offset);  // a finished change shows before the new request
        // Only a flip of the request bit restarts the wait, so rewriting the same value does not
        // delay a pending enable. With a wait of 100 ns, an enable at 0 and a disable at 150 leave
        // bit 2 set until 250, thanks to the read above.
        if (((control.value ^ value) & 1) != 0) control.since_ns = machine_.clock.Now();
        // Bit 2 belongs to the device, so a written value cannot set it; LanQueueRead supplies it
        // from the enabled state.
        control.value = value & ~4u;
        return true;
    }
    return false;
}

// Asks through the register read, so a change whose wait is over takes effect here as well. An
// offset that read does not answer counts as disabled.
bool HundredgigabitDevice::RxQueueEnabled(uint32_t queue) {
    return (LanQueueRead(kLanqRxControl + 4 * queue).value_or(0) & 4) != 0;
}

// Gathers a context whose words are spread over rows of registers: word 2 of receive queue 5 comes
// from 0x280000 + 2 * 0x2000 + 20 = 0x284014.
std::vector<uint8_t> HundredgigabitDevice::ContextBytes(uint32_t base, uint32_t stride, uint32_t words,
                                                        uint32_t queue) {
    std::vector<uint8_t> bytes(size_t(words) * 4);
    for (uint32_t i = 0; i < words; ++i) {
        const uint32_t word = values_.Get(base + stride * i + 4 * queue);
        std::memcpy(bytes.data() + 4 * i, &word, 4);
    }
    return bytes;
}

HundredgigabitDevice::RxContext HundredgigabitDevice::RxQueueContext(uint32_t queue) {
    // Eight words make the 256 bits from which the fields below are cut; the base, for one, starts
    // in word 1 and ends in word 2. The values are returned raw, with no check or scaling.
    const std::vector<uint8_t> bytes = ContextBytes(kLanqRxContext, kLanqRxContextStride, 8, queue);
    RxContext context;
    context.head = static_cast<uint32_t>(LanqBits(bytes, 0, 13));
    context.base = LanqBits(bytes, 32, 57);
    context.qlen = static_cast<uint32_t>(LanqBits(bytes, 89, 13));
    context.dbuf = static_cast<uint32_t>(LanqBits(bytes, 102, 7));
    context.hbuf = static_cast<uint32_t>(LanqBits(bytes, 109, 5));
    context.dsize = static_cast<uint32_t>(LanqBits(bytes, 116, 1));
    context.flag117 = static_cast<uint32_t>(LanqBits(bytes, 117, 1));
    context.rxmax = static_cast<uint32_t>(LanqBits(bytes, 174, 14));
    context.field198 = static_cast<uint32_t>(LanqBits(bytes, 198, 3));
    return context;
}

// ---- Firmware commands ----

void HundredgigabitDevice::DriverVersionCommand(adminq::Command& command, adminq::Reply&) {
    // The driver's name comes in the buffer; a version without one is refused.
    if (command.data.empty()) {
        command.desc.retval = kRcInvalid;
        return;
    }
    DriverVersion version;
    for (unsigned i = 0; i < 4; ++i) version.version[i] = command.desc.Byte(adminq::driver_version::kVersionBytes + i);
    // The name takes the whole buffer, including any zero bytes at its end.
    version.name.assign(command.data.begin(), command.data.end());
    driver_version = version;
}

void HundredgigabitDevice::SetPortParameters(adminq::Command& command, adminq::Reply&) {
    const uint16_t vsi = command.desc.Word(adminq::port_parameters_by_vsi::kBadFrameVsi);
    // An unknown VSI is refused before anything is stored, so the earlier parameters stay in
    // force.
    if (switch_vsis().count(vsi) == 0) {
        command.desc.retval = kRcInvalid;
        return;
    }
    port_parameters =
        PortParameters{static_cast<uint16_t>(command.desc.Word(adminq::port_parameters_by_vsi::kFlags) & 7), vsi};
}

void HundredgigabitDevice::ClearPfConfig(adminq::Command&, adminq::Reply&) {
    // With the records gone, a queue id can be added anew instead of being answered as existing,
    // and bit 0 of the transmit-enabled register is no longer forced on.
    ++pf_config_clears;
    lan_queues.clear();
}

void HundredgigabitDevice::RssKey(adminq::Command& command, adminq::Reply& reply) {
    const uint16_t word = command.desc.Word(adminq::rss::kVsi);
    const uint16_t vsi = word & 0x3FF;
    // Set and get share these checks. Bit 15 marks the VSI as valid and the low ten bits name it,
    // so 0x8005 means VSI 5; the length must be exactly 52 either way.
    if ((word & 0x8000) == 0 || switch_vsis().count(vsi) == 0 || command.desc.datalen != 52) {
        command.desc.retval = kRcInvalid;
        return;
    }
    if (command.desc.opcode == adminq::opcode::kSetRssKey) {
        rss_keys[vsi] = command.data;
    } else {
        // A VSI whose key was never set reads as 52 zero bytes. The count test keeps a get from
        // creating an entry in rss_keys.
        std::vector<uint8_t> key = rss_keys.count(vsi) != 0 ? rss_keys[vsi] : std::vector<uint8_t>(52, 0);
        reply.data = key;
    }
}

void HundredgigabitDevice::RssTable(adminq::Command& command, adminq::Reply& reply) {
    const uint16_t word = command.desc.Word(adminq::rss::kVsi);
    const uint16_t vsi = word & 0x1FF;
    const uint16_t type = command.desc.Word(adminq::rss::kTableType) & 3;
    // Table types 0-2 exist and 3 is refused. Type and VSI together form the key, so one VSI can
    // hold a separate table of each type.
    if ((word & 0x8000) == 0 || type > 2 || switch_vsis().count(vsi) == 0) {
        command.desc.retval = kRcInvalid;
        return;
    }
    const std::pair<uint16_t, uint16_t> key{vsi, type};
    if (command.desc.opcode == adminq::opcode::kSetRssLut) {
        rss_tables[key] = command.data;
    } else {
        // A table never written reads as zeros in the length asked for; a written one comes back
        // in the length it was stored with.
        reply.data = rss_tables.count(key) != 0 ? rss_tables[key] : std::vector<uint8_t>(command.desc.datalen, 0);
    }
}

// Each group names a queue-group element of the scheduler; each queue gets
// a leaf under it, and its TEID comes back in the queue's bytes 4-7. A
// context the firmware refuses (DecodeTxContext) adds no leaf. A
// queue id the firmware already has is answered "already exists" with the
// TEID it has; a malformed buffer or an unknown parent changes nothing.
void HundredgigabitDevice::AddLanQueues(adminq::Command& command, adminq::Reply& reply) {
    const std::vector<uint8_t>& data = command.data;
    const unsigned groups = command.desc.Byte(adminq::lan_tx_queues::kGroupCount);
    size_t at = 0;
    for (unsigned g = 0; g < groups; ++g) {
        if (at + kLanqAddHeader > data.size()) break;
        // A group takes 8 bytes plus 48 per queue, so one with two queues moves the offset by 104.
        // This pass only measures; no queue is added yet.
        at += kLanqAddHeader + size_t(kLanqAddQueue) * data[at + 4];
    }
    if (groups == 0 || at != data.size()) {
        command.desc.retval = kRcInvalid;
        return;
    }
    // The reply starts as a copy of the request, so only bytes 4-7 of each answered queue have to
    // be overwritten.
    reply.data = data;
    uint16_t retval = 0;
    at = 0;
    for (unsigned g = 0; g < groups; ++g) {
        const uint32_t parent = LanqLoad32(data, at);
        const unsigned count = data[at + 4];
        at += kLanqAddHeader;
        for (unsigned k = 0; k < count; ++k, at += kLanqAddQueue) {
            const uint16_t id = LanqLoad16(data, at);
            // This comes before the range and context checks, so a known id is answered whatever
            // its new context holds. An id repeated within one command also ends up here, and the
            // queues after it are still handled.
            if (auto known = lan_queues.find(id); known != lan_queues.end()) {
                std::memcpy(reply.data.data() + at + 4, &known->second.teid, 4);
                retval = adminq::kRcExists;
                continue;
            }
            // Queue ids count from the start of the PF's range, and the last queue is included:
            // with first 16 and last 31, ids 0-15 are valid.
            if (id > last_tx_queue - first_tx_queue) {
                command.desc.retval = kRcInvalid;
                return;
            }
            const std::vector<uint8_t> context(data.begin() + static_cast<long>(at + kLanqContextAt),
                                               data.begin() + static_cast<long>(at + kLanqContextAt + kLanqContextBytes));
            const std::optional<LanQueue> decoded = DecodeTxContext(context);
            if (!decoded) {
                command.desc.retval = kRcInvalid;
                return;
            }
            // The leaf is created last because nothing after it can refuse the queue; an earlier
            // call would leave a leaf without a queue when the context is bad.
            const std::optional<uint32_t> teid = scheduler.AddQueueLeaf(parent);
            if (!teid) {
                command.desc.retval = kRcInvalid;
                return;
            }
            LanQueue queue = *decoded;
            queue.teid = *teid;
            // DisableLanQueues compares this parent with the one its group names, so it must be
            // the TEID from the request.
            queue.parent = parent;
            lan_queues[id] = queue;
            const uint32_t leaf = *teid;
            std::memcpy(reply.data.data() + at + 4, &leaf, 4);
        }
    }
    command.desc.retval = retval;
}

// With groups: every named queue must be one the firmware has under that
// parent. Without: a VM reset (the flags' bit 0) flushes that VM's queues; the
// PF has none to give up.
void HundredgigabitDevice::DisableLanQueues(adminq::Command& command, adminq::Reply&) {
    const std::vector<uint8_t>& data = command.data;
    const unsigned groups = command.desc.Byte(adminq::lan_tx_queues::kDisableGroupCount);
    if ((command.desc.flags & adminq::kFlagBuffer) == 0 || data.empty()) {
        if ((command.desc.Byte(adminq::lan_tx_queues::kDisableFlags) & 1) == 0) command.desc.retval = kRcInvalid;
        return;
    }
    // Ids are only collected here and removed after the last group has passed, so a bad group or
    // an unknown queue leaves all queues in place.
    std::vector<uint16_t> ids;
    size_t at = 0;
    for (unsigned g = 0; g < groups; ++g) {
        if (at + 6 > data.size()) {
            command.desc.retval = kRcInvalid;
            return;
        }
        const uint32_t parent = LanqLoad32(data, at);
        const unsigned count = data[at + 4];
        // The header is 6 bytes and each id 2. The check covers the ids but not the padding, so
        // the last group may end without it.
        if (at + 6 + 2 * count > data.size()) {
            command.desc.retval = kRcInvalid;
            return;
        }
        for (unsigned k = 0; k < count; ++k) {
            const uint16_t id = LanqLoad16(data, at + 6 + 2 * k);
            auto known = lan_queues.find(id);
            if (known == lan_queues.end() || known->second.parent != parent) {
                command.desc.retval = adminq::kRcNoEntry;
                return;
            }
            ids.push_back(id);
        }
        // An even count is followed by 2 bytes of padding, which keeps groups on 4-byte steps: one
        // id takes 8 bytes, two take 6 + 4 + 2 = 12, three take 12.
        at += 6 + 2 * count + (count % 2 == 0 ? 2 : 0);
    }
    // The leaf goes first because its TEID is known only from the record erased next.
    for (uint16_t id : ids) {
        (void)scheduler.RemoveQueueLeaf(lan_queues[id].teid);
        lan_queues.erase(id);
    }
}

void HundredgigabitDevice::DumpInternalTable(adminq::Command& command, adminq::Reply& reply) {
    if (command.desc.datalen == 0) {
        command.desc.retval = kRcInvalid;
        return;
    }
    reply.data = internal_table;
    // The reported length is capped by the caller's buffer: a table of 6000 bytes with room for
    // 4096 reports 4096. The descriptor then carries the next table and index for a following
    // call.
    reply.datalen = static_cast<uint16_t>(std::min<size_t>(internal_table.size(), command.desc.datalen));
    command.desc.SetWord(adminq::dump_internal_table::kTable, internal_next_table);
    command.desc.SetDword(adminq::dump_internal_table::kIndex, internal_next_index);
}

void HundredgigabitDevice::StopLldp(adminq::Command& command, adminq::Reply&) {
    // Bit 0 shuts the agent down, bit 1 for good; no other bits.
    if ((command.desc.Byte(adminq::lldp::kControl) & ~0x03u) != 0) {
        command.desc.retval = kRcInvalid;
        return;
    }
    // Each accepted request is recorded in order of arrival, a control byte of 0 included; this
    // method changes no other state.
    lldp_stops.push_back(command.desc.Byte(adminq::lldp::kControl));
}

}  // namespace sim::hundredgigabit
