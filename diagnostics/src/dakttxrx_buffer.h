// One buffer of an engine's run, freed on every path out of it; size 0
// allocates none. The including file names its source for the allocation
// records (DAKT_ALLOCATE, DAKT_FREE), so each engine file has its own copy.
#pragma once

#include <cstdint>

#include "vek_oscalls.h"

namespace {

class Buffer {
public:
    explicit Buffer(uint32_t size) : data_(size != 0 ? static_cast<uint8_t*>(DAKT_ALLOCATE(size)) : nullptr) {}
    ~Buffer() {
        if (data_ != nullptr) DAKT_FREE(data_);
    }
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    uint8_t* get() const { return data_; }
    bool missing() const { return data_ == nullptr; }

private:
    uint8_t* data_;
};

}  // namespace
