// The values a device model keeps for its registers, by byte offset of the
// dword. Every register reads 0 until it is written. They sit in pages of
// 1024 dwords, each made on its first write: a look-up is two indexings, not
// a hash (a register access is the simulated machine's most frequent step,
// and a driver polling a status bit makes millions of them), and a model
// whose registers spread over megabytes pays only for the pages it uses.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace sim {

class RegisterValues {
public:
    // The value at a dword offset, made (as 0) if it never was.
    uint32_t& operator[](uint32_t offset) {
        const uint32_t page = offset >> kPageShift;
        if (page >= pages_.size()) pages_.resize(page + 1);
        std::unique_ptr<uint32_t[]>& slots = pages_[page];
        if (!slots) slots = std::make_unique<uint32_t[]>(kPageDwords);  // zeroed
        return slots[(offset >> 2) & (kPageDwords - 1)];
    }
    // The value at a dword offset; 0 where nothing was ever written.
    uint32_t Get(uint32_t offset) const {
        const uint32_t page = offset >> kPageShift;
        if (page >= pages_.size() || !pages_[page]) return 0;
        return pages_[page][(offset >> 2) & (kPageDwords - 1)];
    }

    // The values from a dword offset to the end of its page (a page holds
    // kPageBytes of registers, aligned), for a walk over a bank of registers
    // without a look-up each; nullptr when nothing in the page was ever
    // written, so that all of them read 0.
    static constexpr uint32_t kPageBytes = 4096;
    const uint32_t* PageFrom(uint32_t offset) const {
        const uint32_t page = offset >> kPageShift;
        if (page >= pages_.size() || !pages_[page]) return nullptr;
        return &pages_[page][(offset >> 2) & (kPageDwords - 1)];
    }

private:
    static constexpr unsigned kPageShift = 12;  // 4 KB of registers a page
    static_assert(kPageBytes == 1u << kPageShift);
    static constexpr uint32_t kPageDwords = (1u << kPageShift) / 4;
    std::vector<std::unique_ptr<uint32_t[]>> pages_;
};

}  // namespace sim
