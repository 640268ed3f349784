// The protocol engine's control queue pair: the host context read when its
// address is written, the WQEs taken from the tail to the driver's head on
// each doorbell, one control-CQ entry per WQE, and the tail register that
// follows. The engine reads and writes host memory as a device does.
#include <cstdint>
#include <vector>

#include "devices/fortygigabit/fortygigabit_device.h"
#include "devices/fortygigabit/pe_opcodes.h"
#include "sim_machine.h"
#include "sim_physical.h"

namespace sim::fortygigabit {

namespace pe_model {

uint64_t PeBits(uint64_t value, unsigned lsb, unsigned width) { return (value >> lsb) & ((uint64_t(1) << width) - 1); }

}  // namespace pe_model

bool FortygigabitDevice::PeRead(uint32_t offset, uint32_t* value) {
    if (PeStatsRead(offset, value)) return true;
    switch (offset) {
    case PeEngine::kEnable: *value = (values_.Get(offset) & ~0x1u) | (pe.enabled ? 1u : 0u); return true;
    case PeEngine::kBarControl: *value = (values_.Get(offset) & ~0x30u) | (pe.doorbell_size & 0x3u) << 4; return true;
    case PeEngine::kTail: *value = (pe.tail & 0x7FFu) | (pe.error ? 0x80000000u : 0u); return true;
    case PeEngine::kStatus: *value = pe.up ? 1u : 0u; return true;
    case PeEngine::kErrorCodes: *value = pe.error_codes; return true;
    default: return false;
    }
}

bool FortygigabitDevice::PeWrite(uint32_t offset, uint32_t value) {
    using pe_model::PeBits;
    if (PeStatsWrite(offset, value)) return true;
    // The CQ arm, CQ acknowledge and AEQ allocate registers
    // (fortygigabit_pe_events.cpp) keep what is written, too.
    if (PeEventRegister(pe, *machine_.physical, offset, value)) {
        values_[offset] = value;
        return true;
    }
    if (offset == PeEngine::kEnable) {
        pe.enabled = (value & 0x1u) != 0;
        values_[offset] = value;
        return true;
    }
    if (offset == PeEngine::kContextHigh) {
        values_[offset] = value;
        return true;
    }
    if (offset == PeEngine::kContextLow) {
        values_[offset] = value;
        const uint64_t address = uint64_t(values_.Get(PeEngine::kContextHigh)) << 32 | value;
        if (address == 0) {
            // Destroy: the CQP and its CQ go.
            if (!pe.never_down) {
                pe.up = false;
                pe.ccq = false;
            }
            return true;
        }
        if (!pe.enabled || pe.never_up) return true;
        PhysicalSpace& memory = *machine_.physical;
        const uint64_t qword0 = memory.Read(address, 8);
        const uint32_t code = static_cast<uint32_t>(PeBits(qword0, 8, 4));
        if (code < 1 || code > 10) {
            pe.error_codes = uint32_t(PeEngine::kMajorUnknownOpcode) << 16 | 1u;
            return true;
        }
        pe.context_address = address;
        pe.sq_size = 4u << (code - 1);
        pe.sq_address = memory.Read(address + 8, 8);
        pe.cqp_value = memory.Read(address + 24, 8);
        pe.tail = 0;
        pe.polarity = 1;
        pe.error = false;
        pe.error_codes = 0;
        pe.up = true;
        return true;
    }
    if (offset == PeEngine::kDoorbell) {
        values_[offset] = value;
        if (pe.up) PeRunDoorbell(value & 0x7FFu);
        return true;
    }
    return false;
}

void FortygigabitDevice::PeRunDoorbell(uint32_t head) {
    using pe_model::PeBits;
    PhysicalSpace& memory = *machine_.physical;
    while (pe.tail != head % pe.sq_size) {
        const uint64_t at = pe.sq_address + 64u * pe.tail;
        std::vector<uint64_t> qwords(8);
        for (unsigned i = 0; i < 8; ++i) qwords[i] = memory.Read(at + 8 * i, 8);
        // A WQE not yet valid for this pass stops the engine until the next doorbell.
        if (PeBits(qwords[3], 63, 1) != pe.polarity) return;
        const uint8_t opcode = static_cast<uint8_t>(PeBits(qwords[3], 32, 6));
        pe.executed.push_back({pe.tail, opcode, qwords});
        pe.op_ret_val = 0;
        uint16_t major = 0;
        uint16_t minor = 0;
        auto failing = pe.failing_opcodes.find(opcode);
        if (failing != pe.failing_opcodes.end()) {
            major = failing->second.first;
            minor = failing->second.second;
        } else if (opcode == pe_op::kCreateCq && PeBits(qwords[3], 0, 17) == 0) {
            pe.ccq = true;
            pe.ccq_size = static_cast<uint32_t>(qwords[0]);
            pe.ccq_address = qwords[4];
            pe.ccq_shadow = qwords[5];
            pe.ccq_wide = PeBits(qwords[3], 61, 1) != 0;
            pe.ccq_head = 0;
            pe.ccq_polarity = 1;
        } else if (opcode == pe_op::kDestroyCq && PeBits(qwords[3], 0, 17) == 0) {
            // Its own completion still goes to the CQ being destroyed.
        } else if (opcode == pe_op::kUpdatePeSds) {
            const uint64_t buffered = PeBits(qwords[3], 0, 4);
            if (PeBits(qwords[0], 31, 1) != 0) pe.sd_updates.emplace_back(qwords[0], qwords[1]);
            if (PeBits(qwords[4], 63, 1) != 0) pe.sd_updates.emplace_back(qwords[4] & ~(uint64_t(1) << 63), qwords[5]);
            if (PeBits(qwords[6], 63, 1) != 0) pe.sd_updates.emplace_back(qwords[6] & ~(uint64_t(1) << 63), qwords[7]);
            const uint64_t buffer = qwords[2] & ~uint64_t(0x3F);
            for (uint64_t i = 0; i < buffered && buffer != 0; ++i) {
                pe.sd_updates.emplace_back(memory.Read(buffer + 16 * i, 8), memory.Read(buffer + 16 * i + 8, 8));
            }
        } else if (PeFpmOp(pe, memory, opcode, qwords)) {
        } else if (PeObjectOp(pe, opcode, qwords, &major, &minor)) {
        } else if (opcode != pe_op::kNop) {
            major = PeEngine::kMajorUnknownOpcode;
        }
        const bool failed = major != 0 || minor != 0;
        if (!failed) PeDataObject(pe, memory, opcode, qwords);  // data path (fortygigabit_pe_data.cpp)
        if (!failed) PeEventObject(pe, opcode, qwords);         // event queues (fortygigabit_pe_events.cpp)
        // The tail's error bit tells of the WQE run last, so that a refused
        // object does not stop the commands after it.
        pe.error = failed;
        if (failed) pe.error_codes = uint32_t(major) << 16 | minor;
        if (pe.ccq && pe.ccq_size != 0) {
            const uint64_t entry = pe.ccq_address + (pe.ccq_wide ? 64u : 32u) * pe.ccq_head;
            const uint8_t valid = pe.ccq_wrong_valid ? static_cast<uint8_t>(!pe.ccq_polarity) : pe.ccq_polarity;
            memory.Write(entry, 8, uint64_t(major) << 16 | minor);
            memory.Write(entry + 8, 8, pe.ccq_cqp_value.value_or(pe.cqp_value));
            memory.Write(entry + 16, 8, pe.op_ret_val);
            memory.Write(entry + 24, 8,
                         uint64_t(pe.tail & 0x3FFFu) << 32 | uint64_t(failed ? 1 : 0) << 55 | uint64_t(valid) << 63);
            pe.ccq_head = (pe.ccq_head + 1) % pe.ccq_size;
            if (pe.ccq_head == 0) pe.ccq_polarity = static_cast<uint8_t>(!pe.ccq_polarity);
            PeEventCqDone(pe, memory, 0);
        }
        if (opcode == pe_op::kDestroyCq && !failed && PeBits(qwords[3], 0, 17) == 0) pe.ccq = false;
        pe.tail = (pe.tail + 1) % pe.sq_size;
        if (pe.tail == 0) pe.polarity = static_cast<uint8_t>(!pe.polarity);
    }
}

void FortygigabitDevice::PeBarStore(uint64_t offset, uint64_t value) {
    if (offset >= PeEngine::kQpDoorbellPage && offset < PeEngine::kQpDoorbellPage + PeEngine::kDoorbellPageBytes) {
        pe.qp_doorbells.emplace_back(offset, static_cast<uint32_t>(value));
        if (pe.up) PeDataDoorbell(pe, *machine_.physical, static_cast<uint32_t>(value));
    } else if (offset >= PeEngine::kCqDoorbellPage && offset < PeEngine::kCqDoorbellPage + PeEngine::kDoorbellPageBytes) {
        pe.cq_doorbells.emplace_back(offset, static_cast<uint32_t>(value));
        // The page's stores are the CQ arm doorbell (0x4C4200), written with a CQ id.
        PeEventCqArm(pe, *machine_.physical, static_cast<uint32_t>(value));
    }
}

}  // namespace sim::fortygigabit
