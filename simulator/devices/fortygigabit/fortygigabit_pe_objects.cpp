// The protocol engine's object operations: queue pairs, completion and
// event queues, steering tags, ARP, local-address and port tables, function
// tables and the resource profile. The engine keeps a table of what exists
// and answers a duplicate, an unknown id or a value out of its range with an
// error completion, as the firmware does.
#include <cstdint>
#include <vector>

#include "devices/fortygigabit/fortygigabit_pe.h"
#include "devices/fortygigabit/pe_opcodes.h"

namespace sim::fortygigabit {

namespace pe_objects {

uint64_t PeObjBits(uint64_t value, unsigned lsb, unsigned width) {
    return (value >> lsb) & ((uint64_t(1) << width) - 1);
}

// Adds `id` to `table`; false when it is there already.
template <typename Table, typename Id>
bool PeObjAdd(Table& table, Id id) {
    return table.insert(id).second;
}

template <typename Table, typename Id>
bool PeObjRemove(Table& table, Id id) {
    return table.erase(id) != 0;
}

}  // namespace pe_objects

bool PeObjectOp(PeEngine& pe, uint8_t opcode, const std::vector<uint64_t>& q, uint16_t* major, uint16_t* minor) {
    using pe_objects::PeObjAdd;
    using pe_objects::PeObjBits;
    using pe_objects::PeObjRemove;
    const auto qp_id = static_cast<uint32_t>(PeObjBits(q[3], 0, 32));
    const auto cq_id = static_cast<uint32_t>(PeObjBits(q[3], 0, 17));
    const auto stag = static_cast<uint32_t>(PeObjBits(q[2], 8, 24));
    bool ok = true;
    bool value_ok = true;
    switch (opcode) {
    case pe_op::kCreateQp:
        value_ok = qp_id >= 1 && qp_id <= 0x3FFFF;
        ok = value_ok && PeObjAdd(pe.qps, qp_id);
        break;
    case pe_op::kModifyQp:
    case pe_op::kFlushQp:
        ok = pe.qps.count(qp_id) != 0;
        break;
    case pe_op::kDestroyQp: ok = PeObjRemove(pe.qps, qp_id); break;
    case pe_op::kUploadContext:
    case pe_op::kSuspendQp:
    case pe_op::kResumeQp:
        ok = pe.qps.count(static_cast<uint32_t>(PeObjBits(q[3], 0, 18))) != 0;
        break;
    case pe_op::kCreateCq:  // the control CQ is taken before this
        // A CQ that names a CEQ needs the CEQ.
        value_ok = PeObjBits(q[3], 49, 1) == 0 || pe.ceqs.count(static_cast<uint32_t>(PeObjBits(q[3], 24, 7))) != 0;
        ok = value_ok && PeObjAdd(pe.cqs, cq_id);
        break;
    case pe_op::kModifyCq: ok = pe.cqs.count(cq_id) != 0; break;
    case pe_op::kDestroyCq: ok = PeObjRemove(pe.cqs, cq_id); break;
    case pe_op::kCreateCeq:
        value_ok = qp_id <= 255;
        ok = value_ok && PeObjAdd(pe.ceqs, qp_id);
        break;
    case pe_op::kDestroyCeq: ok = PeObjRemove(pe.ceqs, qp_id); break;
    case pe_op::kCreateAeq:
        ok = !pe.aeq;
        pe.aeq = true;
        break;
    case pe_op::kDestroyAeq:
        ok = pe.aeq;
        pe.aeq = false;
        break;
    case pe_op::kAllocStag:
        ok = PeObjAdd(pe.stags, stag);
        break;
    case pe_op::kRegMr:  // of an allocated STag or a new one, once
        ok = PeObjAdd(pe.registered_stags, stag);
        if (ok) pe.stags.insert(stag);
        break;
    case pe_op::kRegSharedMr:  // a new STag from a parent
        ok = pe.stags.count(static_cast<uint32_t>(PeObjBits(q[2], 32, 24))) != 0 && PeObjAdd(pe.stags, stag);
        break;
    case pe_op::kQueryStag: ok = pe.stags.count(stag) != 0; break;
    case pe_op::kDeallocStag:
        ok = PeObjRemove(pe.stags, stag);
        pe.registered_stags.erase(stag);
        break;
    case pe_op::kManageArpCache: {
        const auto index = static_cast<uint16_t>(PeObjBits(q[3], 0, 16));
        value_ok = index <= 4095;
        if (!value_ok) {
            ok = false;
        } else if (PeObjBits(q[3], 42, 1) != 0) {
            ok = pe.arp.emplace(index, PeObjBits(q[2], 0, 48)).second;
        } else if (PeObjBits(q[3], 44, 1) != 0) {
            ok = pe.arp.count(index) != 0;
        } else {
            ok = pe.arp.erase(index) != 0;
        }
        break;
    }
    case pe_op::kAllocLocalMacIpAddr:  // the new entry's index comes back
        pe.op_ret_val = pe.next_local_address;
        pe.next_local_address = (pe.next_local_address + 1) % 64;
        break;
    case pe_op::kManageLocalMacIpAddr: {
        const auto index = static_cast<uint8_t>(PeObjBits(q[3], 0, 6));
        ok = PeObjBits(q[3], 62, 1) != 0 ? PeObjRemove(pe.local_addresses, index)
                                         : PeObjAdd(pe.local_addresses, index);
        break;
    }
    case pe_op::kManageApbvt: {
        const auto port = static_cast<uint16_t>(PeObjBits(q[2], 0, 16));
        // The table is a bit vector: setting a set bit or clearing a clear
        // one is no error (two endpoints may listen on one port).
        if (PeObjBits(q[3], 62, 1) != 0) {
            pe.ports.insert(port);
        } else {
            pe.ports.erase(port);
        }
        break;
    }
    case pe_op::kManageHmcPmFuncTable: {
        const auto vf = static_cast<uint8_t>(PeObjBits(q[3], 0, 7));
        value_ok = vf <= 126;
        ok = value_ok;
        if (ok) pe.vf_tables.emplace_back(vf, PeObjBits(q[3], 62, 1) != 0);
        break;
    }
    case pe_op::kResourceProfile:
        pe.hmc_profile = static_cast<uint32_t>(PeObjBits(q[2], 0, 3));
        pe.hmc_vf_count = static_cast<uint32_t>(PeObjBits(q[2], 32, 6));
        break;
    case pe_op::kManagePushPages:
    case pe_op::kManageQhash:
    case pe_op::kStaticHmcPages:
        break;
    default: return false;
    }
    if (!ok) {
        *major = value_ok ? PeEngine::kMajorBadObject : PeEngine::kMajorBadValue;
        *minor = opcode;
    }
    return true;
}

}  // namespace sim::fortygigabit
