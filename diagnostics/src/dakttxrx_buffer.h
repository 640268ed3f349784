// A buffer of one transmit/receive run, freed with its scope on every path
// out of the run. Size 0 allocates none (a buffer the run does not need).
#pragma once

#include <cstdint>

#include "vek_base.h"

namespace dakt_txrx {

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

}  // namespace dakt_txrx
