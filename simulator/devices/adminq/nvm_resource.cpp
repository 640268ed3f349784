// The firmware's NVM resource.
#include "devices/adminq/nvm_resource.h"

namespace sim::adminq {

namespace {
constexpr uint64_t kNsPerMs = 1'000'000;
}

// The end time is exclusive: with until_ns_ at 5,000,000 the grant holds at 4,999,999 and is gone
// at 5,000,000. This only reports a lapse; held_ stays set until Expire clears it.
bool NvmResource::Held(uint64_t now_ns) const { return held_ && (!expires_ || now_ns < until_ns_); }

// Request, Release and Check call this before they look at held_, so a lapse is logged at the
// first such call after it, not when the time ran out. Clearing held_ keeps it from being logged
// twice.
void NvmResource::Expire(uint64_t now_ns) {
    if (held_ && !Held(now_ns)) {
        held_ = false;
        log.push_back({Event::Kind::kExpired, owner_, write_});
    }
}

// A held resource is busy for everyone, its holder included: a driver that
// asks again without releasing learns how long the grant still runs.
void NvmResource::Request(Descriptor& desc, unsigned requester, uint64_t now_ns, uint32_t hold_ms) {
    if (desc.Word(resource::kResourceId) != kNvm) {
        desc.retval = kRcInvalidArgument;
        return;
    }
    if (held_elsewhere) {
        desc.retval = kRcAccessDenied;
        return;
    }
    // Must come before the subtraction below: it leaves held_ set only while now_ns is under
    // until_ns_, so the unsigned difference cannot wrap.
    Expire(now_ns);
    if (busy_answers > 0 || held_) {
        desc.retval = kRcBusy;
        uint32_t left = busy_time_left;
        if (busy_answers > 0) {
            --busy_answers;
        } else if (expires_) {
            // Whole milliseconds, rounded down: 1,500,000 ns left answers 1, and less than a
            // millisecond answers 0.
            left = static_cast<uint32_t>((until_ns_ - now_ns) / kNsPerMs);
        }
        desc.SetDword(resource::kTimeout, left);
        return;
    }
    held_ = true;
    owner_ = requester;
    write_ = desc.Word(resource::kAccessType) == kWrite;
    until_ns_ = now_ns + uint64_t(hold_ms) * kNsPerMs;
    desc.SetDword(resource::kTimeout, hold_ms);
    log.push_back({Event::Kind::kTaken, requester, write_});
}

// Releasing what the function does not hold changes nothing.
void NvmResource::Release(Descriptor& desc, unsigned requester, uint64_t now_ns) {
    if (desc.Word(resource::kResourceId) != kNvm) {
        desc.retval = kRcInvalidArgument;
        return;
    }
    Expire(now_ns);
    if (!held_ || owner_ != requester) return;
    held_ = false;
    log.push_back({Event::Kind::kReleased, requester, write_});
}

uint16_t NvmResource::Check(unsigned requester, bool write, uint64_t now_ns) {
    Expire(now_ns);
    // A write grant also covers reads, while a read grant refuses writes.
    const bool allowed = held_ && owner_ == requester && (!write || write_);
    log.push_back({allowed ? Event::Kind::kAccess : Event::Kind::kRefused, requester, write});
    return allowed ? 0 : kRcNotPermitted;
}

}  // namespace sim::adminq
