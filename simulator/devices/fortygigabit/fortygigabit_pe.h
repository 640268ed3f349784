// The 40-gigabit device's protocol engine as its control path meets it: the
// control queue pair's registers, the host context the engine reads when the
// driver hands over its address, the 64-byte WQEs it takes from the ring on
// each doorbell and the control-CQ entries it writes back; and the QP and CQ
// doorbell pages above the register window.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "sim_physical.h"

namespace sim::fortygigabit {

struct PeEngine {
    // Registers (PF addresses).
    static constexpr uint32_t kEnable = 0xB81A0;         // bit 0: the engine runs
    static constexpr uint32_t kBarControl = 0xBE484;     // bits 4-5: doorbell size
    static constexpr uint32_t kDoorbell = 0x8000;        // the driver's SQ head
    static constexpr uint32_t kTail = 0x8080;            // bits 0-10 tail, bit 31 error
    static constexpr uint32_t kStatus = 0x8100;          // non-zero while the CQP is up
    static constexpr uint32_t kContextLow = 0x8180;
    static constexpr uint32_t kContextHigh = 0x8200;
    static constexpr uint32_t kErrorCodes = 0x8880;      // major 16-31, minor 0-15
    // The doorbell pages of the QPs and CQs in BAR0, above the registers.
    static constexpr uint64_t kQpDoorbellPage = 0x4E3000;
    static constexpr uint64_t kCqDoorbellPage = 0x4C4000;
    static constexpr uint64_t kDoorbellPageBytes = 0x1000;

    // The opcodes are in pe_opcodes.h; any other is answered with this.
    static constexpr uint16_t kMajorUnknownOpcode = 0x8002;

    bool enabled = true;         // 0xB81A0 bit 0
    uint32_t doorbell_size = 0;  // 0xBE484 bits 4-5 (1 or 2: the doorbell is enabled)

    // The CQP as the host context gave it.
    bool up = false;
    uint64_t context_address = 0;
    uint64_t sq_address = 0;
    uint32_t sq_size = 0;
    uint64_t cqp_value = 0;   // host-context qword 3, returned in every CCQ entry
    uint32_t tail = 0;
    uint8_t polarity = 1;     // the valid bit WQEs of this pass carry
    bool error = false;       // tail bit 31
    uint32_t error_codes = 0;

    // The control CQ, from the CQ-create WQE with CQ id 0.
    bool ccq = false;
    uint64_t ccq_address = 0;
    uint64_t ccq_shadow = 0;
    uint32_t ccq_size = 0;
    uint32_t ccq_head = 0;
    uint8_t ccq_polarity = 1;
    bool ccq_wide = false;  // 64-byte entries

    // WQEs as run: opcode and the WQE's eight qwords.
    struct Executed {
        uint32_t index;
        uint8_t opcode;
        std::vector<uint64_t> qwords;
    };
    std::vector<Executed> executed;
    // SD entries the update WQEs asked for: {cmd, data}.
    std::vector<std::pair<uint64_t, uint64_t>> sd_updates;
    // Stores to the doorbell pages: {offset in BAR0, value}.
    std::vector<std::pair<uint64_t, uint32_t>> qp_doorbells;
    std::vector<std::pair<uint64_t, uint32_t>> cq_doorbells;

    // Faults: the status never comes up (or never clears on destroy); an
    // opcode answered with an error (major, minor); CCQ entries that name
    // another CQP or carry the wrong valid bit.
    bool never_up = false;
    bool never_down = false;
    std::map<uint8_t, std::pair<uint16_t, uint16_t>> failing_opcodes;
    std::optional<uint64_t> ccq_cqp_value;
    bool ccq_wrong_valid = false;

    // The engine's object tables, kept by the object WQEs: what exists is
    // refused a second time, what does not exist cannot be destroyed.
    std::set<uint32_t> qps;
    std::set<uint32_t> cqs;   // CQ id 0 is the control CQ, kept above
    std::set<uint32_t> ceqs;
    bool aeq = false;
    std::set<uint32_t> stags;  // STag index
    std::set<uint32_t> registered_stags;  // STag indexes a registration gave memory
    std::map<uint16_t, uint64_t> arp;  // index -> MAC
    std::set<uint8_t> local_addresses;
    std::set<uint16_t> ports;
    std::vector<std::pair<uint8_t, bool>> vf_tables;  // MANAGE_HMC_PM_FUNC_TABLE: VF, flag
    uint32_t hmc_profile = 0;
    uint32_t hmc_vf_count = 0;
    uint32_t next_local_address = 0;
    // The value the completion returns (qword 2 of the control-CQ entry).
    uint32_t op_ret_val = 0;
    // The FPM profile QUERY_FPM writes into the query buffer, and what
    // COMMIT_FPM grants: each count up to its maximum (or `grant_limit`),
    // bases one after the other in 512-byte units.
    struct FpmProfile {
        uint32_t first_sd_index = 0;
        uint32_t max_sds = 0;
        uint32_t max_cnt[15] = {};
        uint8_t size_log2[15] = {};
        uint32_t block_a = 0;
        uint32_t block_b = 0;
        uint8_t max_ceqs = 0;
        uint8_t multiplier = 0;
        uint16_t timer_buckets = 0;
        uint32_t grant_limit[15] = {};  // 0: no limit beyond the maximum
    };
    FpmProfile fpm;
    std::vector<uint8_t> fpm_functions;  // function id of each query and commit
    static constexpr uint16_t kMajorBadObject = 0x8005;
    static constexpr uint16_t kMajorBadValue = 0x8006;

    // ---- statistics and PD invalidation (fortygigabit_pe_stats.cpp)
    // The engine's counters of each function: nine 32-bit ones at 0x10600
    // and up (+ 4f) and 64-bit ones at 0x10200 and up (+ 8f), a VF's 0x8000
    // higher. Each starts at 0; Advance adds to one and wraps it at its width.
    // `counter_reads` lists the registers read there (each dword read).
    std::map<uint32_t, uint64_t> counters;
    std::vector<uint32_t> counter_reads;
    void Advance(uint32_t offset, uint64_t delta);
    // Writes to the VF PD-invalidate registers (0xC82C0 + 4 x function):
    // {function, value}. The PF's (0xC0300) are the host memory cache's
    // `page_invalidations`.
    std::vector<std::pair<uint32_t, uint32_t>> vf_pd_invalidates;

    // ---- data path (fortygigabit_pe_data.cpp): what the engine keeps of
    // each QP from its host context, of each CQ from its create WQE and of
    // each registered STag, and the faults of the data path.
    struct DataQp {
        uint64_t sq = 0, rq = 0, shadow = 0;
        uint32_t sq_slots = 0, rq_wqes = 0, rq_shift = 0;
        uint32_t sq_pos = 1, rq_pos = 0;  // slot 0 of the SQ is the privileged WQE's
        uint8_t sq_polarity = 1, rq_polarity = 1;
        uint16_t local_port = 0, peer_port = 0;
        uint32_t peer_ip = 0;
        uint16_t pd = 0;
        uint32_t send_cq = 0, recv_cq = 0;
        uint32_t context = 0;  // the completion context the driver gave
    };
    struct DataCq {
        uint64_t ring = 0;
        uint32_t size = 0, head = 0;
        uint8_t polarity = 1;
        bool wide = false;
    };
    struct DataStag {
        uint64_t address = 0;
        uint64_t length = 0;
        uint16_t pd = 0;
    };
    std::map<uint32_t, DataQp> data_qps;
    std::map<uint32_t, DataCq> data_cqs;
    std::map<uint32_t, DataStag> data_stags;
    uint32_t sends_placed = 0;
    bool corrupt_next_byte = false;       // the next placed payload has its first byte flipped
    bool lose_next_completion = false;    // the next receive completion is never written
    // ---- end of the data path

    // ---- event queues (fortygigabit_pe_events.cpp): the CEQs and the AEQ
    // as their create WQEs gave them, and what the engine keeps of each CQ
    // to report it there. A ring's `free` counts the entries the host has
    // handed back: a CEQ entry comes back by the CQ acknowledge register, AEQ
    // entries by the AEQ allocate register.
    struct EventRing {
        uint64_t ring = 0;  // 0: a page-list-mapped ring, which the engine cannot reach here
        uint32_t size = 0, head = 0, free = 0;
        uint8_t polarity = 1;
        std::vector<uint32_t> waiting;  // CQs whose entry waits for a free one, in order
    };
    struct EventCq {
        uint32_t handle = 0;  // what the create WQE carried in qword 1; CEQ entries return it
        uint64_t shadow = 0;  // the arm qword is at byte 32
        uint32_t ceq = 0;     // the CEQ it names, else CEQ 0
        bool armed = false;
    };
    std::map<uint32_t, EventRing> event_ceqs;  // by CEQ id
    std::optional<EventRing> event_aeq;
    std::map<uint32_t, EventCq> event_cqs;     // by CQ id, the control CQ's 0
    uint32_t aeq_lost = 0;                     // events that found no free AEQ entry
    // Asynchronous-event ids the engine reports (the data path's CQE error
    // codes for a QP event, and a CQ whose completion could not be written).
    static constexpr uint16_t kEventBadStag = 0x0101;
    static constexpr uint16_t kEventNoReceive = 0x0102;
    static constexpr uint16_t kEventCqeLost = 0x0103;
    // ---- end of the event queues
};

// The engine as a machine starts it: enabled as configured, its doorbell
// on and a small FPM profile that fits 128 queue pairs in a few pages.
void PeStartDefaults(PeEngine& pe, bool enabled);

// The data path: an object WQE that ran keeps what the data path needs;
// a QP's doorbell runs its send queue.
void PeDataObject(PeEngine& pe, PhysicalSpace& memory, uint8_t opcode, const std::vector<uint64_t>& qwords);
void PeDataDoorbell(PeEngine& pe, PhysicalSpace& memory, uint32_t qp_id);

// The event queues: an object WQE that ran keeps what the events need; a
// completion written on a CQ, a write of one of the event registers or an
// asynchronous event of the data path. PeEventRegister is false for an
// offset that is none of the event registers.
void PeEventObject(PeEngine& pe, uint8_t opcode, const std::vector<uint64_t>& qwords);
void PeEventCqDone(PeEngine& pe, PhysicalSpace& memory, uint32_t cq_id);
void PeEventCqArm(PeEngine& pe, PhysicalSpace& memory, uint32_t cq_id);
bool PeEventRegister(PeEngine& pe, PhysicalSpace& memory, uint32_t offset, uint32_t value);
void PeEventQp(PeEngine& pe, PhysicalSpace& memory, uint32_t qp_id, uint64_t context, uint32_t wqe_index,
               bool send, uint16_t event);
void PeEventCq(PeEngine& pe, PhysicalSpace& memory, uint32_t cq_id, uint16_t event);

// The counter register at `offset` (the start of a 64-bit one, or its high
// half with `high`): false when there is none.
bool PeCounterAt(uint32_t offset, bool* wide, bool* high);

// Runs an object WQE against the tables above; false for an opcode that is
// not an object operation.
bool PeObjectOp(PeEngine& pe, uint8_t opcode, const std::vector<uint64_t>& qwords, uint16_t* major,
                uint16_t* minor);
// QUERY_FPM and COMMIT_FPM against the profile; false for another opcode.
bool PeFpmOp(PeEngine& pe, PhysicalSpace& memory, uint8_t opcode, const std::vector<uint64_t>& qwords);

}  // namespace sim::fortygigabit
