// What the lock-step engines and the streaming engines' per-thread
// lock-step share: run buffers, the wait for one frame's echo, and whether
// an exchange's outcome ends the run.
#pragma once

#include <cstdint>

#include "dakt.h"
#include "vek_base.h"

namespace dakt_txrx {

// A buffer of one run, freed with its scope on every path out of the run.
// Size 0 allocates none (a buffer the run does not need).
class RunBuffer {
public:
    explicit RunBuffer(uint32_t size)
        : data_(size != 0 ? static_cast<uint8_t*>(_VekAllocateMemory(size, "./src/dakttxrx_buffer", __LINE__))
                          : nullptr) {}
    ~RunBuffer() {
        if (data_ != nullptr) _VekFreeMemory(data_, "./src/dakttxrx_buffer", __LINE__);
    }
    RunBuffer(const RunBuffer&) = delete;
    RunBuffer& operator=(const RunBuffer&) = delete;
    uint8_t* get() const { return data_; }
    bool missing() const { return data_ == nullptr; }

private:
    uint8_t* data_;
};

// The frame just sent, and where its echo is awaited.
struct Echo {
    DAKT_ADAPTER_NODE* node;
    DAKT_TXRX_PARAMETERS* parameters;
    uint32_t queue;
    uint8_t* received;  // a frame buffer
    uint8_t* sent;
    uint32_t sent_length;
    uint32_t option;  // the descriptor word the frame went with
    uint32_t vlan_id;
    bool check_vlan;
    const char* timeout_line;  // logged with the attempt and the attempt limit
};

// Up to 500 receive attempts for the frame: frames that do not match it are
// skipped (another station's or damaged), and only the timeout after a
// skipped one counts the exchange's one failure ("Packet failed
// validation"); a timeout with nothing skipped is a lost frame.
VEK_STATUS ReceiveEcho(const Echo& echo);

// Whether an exchange's outcome ends the run: a lost frame unless the run
// goes on over lost frames, a frame that failed its checks unless it goes on
// after verify errors. `received` is the count the log line reports.
bool ExchangeEndsRun(const DAKT_TXRX_PARAMETERS* parameters, VEK_STATUS status, uint8_t go_on_when_missing,
                     uint64_t received);

}  // namespace dakt_txrx
