// The firmware's NVM resource as the 40- and 100-gigabit families' admin
// commands meet it: request-resource (0x0008) grants it to one function at
// a time for reading or writing, release-resource (0x0009) gives it back,
// and every NVM command the firmware carries out first asks whether the
// function that sent it holds it. A firmware that read or wrote the NVM for
// a function that never took the resource would let a driver that forgets
// its ownership pass every test.
//
// The firmware tracks ownership per function: the PF's admin queue, its
// Tools queue and its base driver all speak for the same function, so a
// grant asked for on one of them covers commands on the others. Another
// function's hold is the `held_elsewhere` fault.
#pragma once

#include <cstdint>
#include <vector>

#include "devices/adminq/commands.h"
#include "devices/adminq/descriptor_queue.h"

namespace sim::adminq {

class NvmResource {
public:
    static constexpr uint16_t kNvm = 1;      // resource id
    static constexpr uint16_t kRead = 1;     // access types
    static constexpr uint16_t kWrite = 2;

    // With `expires` the firmware takes a grant back once its hold time
    // has passed; without, it stays until released.
    explicit NvmResource(bool expires) : expires_(expires) {}

    // 0x0008 and 0x0009: resource id in word 16, access type in word 18; a
    // grant is held for `hold_ms`, answered in dword 20 (or the time left
    // while the resource is held).
    void Request(Descriptor& desc, unsigned requester, uint64_t now_ns, uint32_t hold_ms);
    void Release(Descriptor& desc, unsigned requester, uint64_t now_ns);

    // Whether an NVM command of `requester` may run: 0 when it holds the
    // resource (for writing when `write`), else kRcNotPermitted. Every
    // check is logged.
    uint16_t Check(unsigned requester, bool write, uint64_t now_ns);

    bool Held(uint64_t now_ns) const;

    // Faults: another function holds it (every request answered 10); the
    // next `busy_answers` requests answered busy with `busy_time_left`.
    bool held_elsewhere = false;
    unsigned busy_answers = 0;
    uint32_t busy_time_left = 0;

    // What happened to the resource, in order: grants, releases, expiries,
    // and the NVM commands checked against it.
    struct Event {
        enum class Kind { kTaken, kReleased, kExpired, kAccess, kRefused };
        Kind kind;
        unsigned requester;
        bool write;  // the access type of a grant, or whether a checked command writes
    };
    std::vector<Event> log;

private:
    void Expire(uint64_t now_ns);
    bool expires_;
    bool held_ = false;
    bool write_ = false;
    unsigned owner_ = 0;
    uint64_t until_ns_ = 0;
};

}  // namespace sim::adminq
