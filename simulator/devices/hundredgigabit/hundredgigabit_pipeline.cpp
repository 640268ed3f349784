// The pipeline blocks' profile tables as the device holds them: the
// package's table sections fill them at download, update sections (0x0C42)
// change single entries, and a received packet's type and VSI select a
// profile through the TCAM as the hardware matches it.
#include <algorithm>

#include "devices/hundredgigabit/hundredgigabit_device.h"

namespace sim::hundredgigabit {

namespace pipeline_model {

// Each block owns five consecutive section types from its base, one per Column value: type 34 is
// 32 + 2, the TCAM of block 2.
constexpr uint32_t kBlockBase[5] = {12, 22, 32, 42, 82};
constexpr size_t kFieldVectorWords[5] = {48, 32, 24, 24, 24};
enum Column : uint32_t { kPtypeMap = 0, kVsiMap = 1, kTcam = 2, kRedirect = 3, kFieldVectors = 4 };
constexpr size_t kTcamEntryBytes = 13;  // address, key, inverted key, profile ID

// Reads without a bounds check, so the caller must know that bytes at and at + 1 exist;
// PipelineTake settles that through the header size and the clamped count.
uint16_t PipeLe16(const std::vector<uint8_t>& bytes, size_t at) {
    return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

// The ranges do not overlap, so at most one block fits. Type 85 gives block 4, column 3; type 17
// lies between two blocks, so the result is false and both outputs stay untouched.
bool BlockOf(uint32_t type, unsigned* block, uint32_t* column) {
    for (unsigned b = 0; b < 5; ++b) {
        if (type < kBlockBase[b] || type > kBlockBase[b] + kFieldVectors) continue;
        *block = b;
        *column = type - kBlockBase[b];
        return true;
    }
    return false;
}

// A key bit x matches where its half says so: the key half holds the bits a
// 0 matches, the inverted half those a 1 matches (both: don't care).
bool TcamMatches(const HundredgigabitDevice::ProfileTcamEntry& entry, const uint8_t (&input)[5]) {
    // Input byte 0x05 against key 0xFA and inverted key 0x05 gives 0x05 | 0xFA = 0xFF, a match. A
    // bit clear in both halves fails for either input value, so such an entry matches nothing.
    for (size_t i = 0; i < 5; ++i) {
        const uint8_t wanted = static_cast<uint8_t>((input[i] & entry.inv_key[i]) | (~input[i] & entry.key[i]));
        if (wanted != 0xFF) return false;
    }
    return true;
}

}  // namespace pipeline_model

// Counts down to a single refusal: a value of 2 lets two calls pass and refuses the third. The
// reset makes it fire once; later calls pass until the value is set again.
bool HundredgigabitDevice::PipelineRefusesUpdate(adminq::Command& command) {
    if (!update_refusal_after) return false;
    if (*update_refusal_after > 0) {
        --*update_refusal_after;
        return false;
    }
    update_refusal_after.reset();
    command.desc.retval = kRcInvalid;
    update_buffers_ = 0;
    return true;
}

void HundredgigabitDevice::PipelineTake(uint16_t opcode, uint32_t type, const std::vector<uint8_t>& data) {
    namespace m = pipeline_model;
    unsigned block = 0;
    uint32_t column = 0;
    if (!m::BlockOf(type, &block, &column) || column == m::kRedirect) return;
    PipelineBlock& tables = pipeline_blocks[block];
    // TCAM entries carry their own address, so their header is just the 2-byte count; the other
    // tables add the first index in bytes 2-3.
    const size_t header = column == m::kTcam ? 2 : 4;
    const size_t entry = column == m::kPtypeMap       ? 1
                         : column == m::kVsiMap       ? 2
                         : column == m::kTcam         ? m::kTcamEntryBytes
                                                      : 2 * m::kFieldVectorWords[block];
    if (data.size() < header) return;
    // Only whole entries that fit are taken: a 28-byte TCAM section claiming 5 entries yields (28
    // - 2) / 13 = 2, which keeps the loop inside the data.
    const size_t count = std::min<size_t>(m::PipeLe16(data, 0), (data.size() - header) / entry);
    size_t first = column == m::kTcam ? 0 : m::PipeLe16(data, 2);
    // Download sections of one type append, and the index in their header is ignored: from a fill
    // of 0, sections of 100 and 50 entries land at 0-99 and 100-149. Other opcodes write at the
    // index they name.
    if (opcode == adminq::opcode::kDownloadPackage) {
        first = pipeline_fill_[type];
        pipeline_fill_[type] += count;
    }
    for (size_t i = 0; i < count; ++i) {
        const size_t at = header + entry * i;
        const auto index = static_cast<uint16_t>(first + i);
        switch (column) {
        case m::kPtypeMap:
            tables.ptgs[index] = data[at];
            break;
        case m::kVsiMap:
            tables.vsigs[index] = m::PipeLe16(data, at);
            break;
        case m::kTcam: {
            ProfileTcamEntry& e = tables.tcam[m::PipeLe16(data, at)];
            std::copy(data.begin() + static_cast<long>(at + 2), data.begin() + static_cast<long>(at + 7),
                      e.key.begin());
            std::copy(data.begin() + static_cast<long>(at + 7), data.begin() + static_cast<long>(at + 12),
                      e.inv_key.begin());
            e.prof_id = data[at + 12];
            break;
        }
        default: {
            std::vector<FieldVectorWord>& words = tables.field_vectors[index];
            // Without the clear, rewriting an index would append to the old vector instead of
            // replacing it.
            words.clear();
            for (size_t w = 0; w < m::kFieldVectorWords[block]; ++w) words.push_back({data[at + 2 * w], data[at + 2 * w + 1]});
            break;
        }
        }
    }
}

std::optional<uint8_t> HundredgigabitDevice::PipelineProfile(unsigned block, uint16_t ptype, uint16_t vsi) const {
    if (block >= pipeline_blocks.size()) return std::nullopt;
    const PipelineBlock& tables = pipeline_blocks[block];
    const auto ptg = tables.ptgs.find(ptype);
    const auto vsig = tables.vsigs.find(vsi);
    // An unmapped packet type or VSI counts as group 0, so the lookup still runs and can match an
    // entry that accepts group 0.
    const uint8_t group = ptg != tables.ptgs.end() ? ptg->second : 0;
    const uint16_t vsi_group = vsig != tables.vsigs.end() ? vsig->second : 0;
    // VSI group 0x0123 enters as bytes 0x23, 0x01. The first two bytes are fixed at 0, so an entry
    // that demands a 1 there cannot match.
    const uint8_t input[5] = {0, 0, group, static_cast<uint8_t>(vsi_group), static_cast<uint8_t>(vsi_group >> 8)};
    // The first match in the table's iteration order wins, even if later entries match too.
    for (const auto& [index, entry] : tables.tcam) {
        if (pipeline_model::TcamMatches(entry, input)) return entry.prof_id;
    }
    return std::nullopt;
}

size_t HundredgigabitDevice::LiveTcamEntries(unsigned block) const {
    if (block >= pipeline_blocks.size()) return 0;
    size_t live = 0;
    for (const auto& [index, entry] : pipeline_blocks[block].tcam) {
        bool can_match = true;
        // An entry counts as live when each of its 40 bits is set in at least one half; a single
        // bit clear in both keeps TcamMatches from ever accepting it.
        for (size_t i = 0; i < 5 && can_match; ++i) can_match = static_cast<uint8_t>(entry.key[i] | entry.inv_key[i]) == 0xFF;
        live += can_match ? 1 : 0;
    }
    return live;
}

}  // namespace sim::hundredgigabit
