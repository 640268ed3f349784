// The programmable 100-gigabit adapter (8086:15FE) as its driver meets it: a
// 4 KiB register window on BAR 2 whose register 0 bit 0 is a semaphore (a
// read takes it when free and reads 1 while it is held; writing 0 frees it),
// one bit per resource in 0x880 and one owner byte per resource in
// 0x884-0x8A0. Another agent may hold the semaphore, and let go when it is
// forced free or never.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "sim_pci.h"

namespace sim::hundredgigabit {

class ProgrammableDevice : public DeviceModel {
public:
    static constexpr size_t kWindowLength = 0x1000;
    static constexpr unsigned kRegisterBar = 2;

    enum class Holder { kNobody, kAgent, kStuckAgent };

    explicit ProgrammableDevice(Holder holder) : holder_(holder) {}

    void AttachBar(PciFunction& function);
    uint32_t Read(uint32_t offset);
    void Write(uint32_t offset, uint32_t value);

    // Register values as they are now, without side effects.
    uint32_t Peek(uint32_t offset) const;
    bool semaphore_held() const { return holder_ != Holder::kNobody || taken_; }
    // Every write the device saw: offset and value.
    std::vector<std::pair<uint32_t, uint32_t>> writes;

private:
    Holder holder_;
    bool taken_ = false;  // taken by the driver's read
    std::map<uint32_t, uint32_t> values_;
};

}  // namespace sim::hundredgigabit
