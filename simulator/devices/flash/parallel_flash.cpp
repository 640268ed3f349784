// The parallel flash chip shared by the device models.
#include "devices/flash/parallel_flash.h"

namespace sim::flash {

namespace {

constexpr uint32_t kUnlock1 = 0x5555;
constexpr uint32_t kUnlock2 = 0x2AAA;

}  // namespace

uint8_t ParallelFlash::Read(uint32_t offset) const {
    if (identifying_ && offset < 2) return static_cast<uint8_t>(offset == 0 ? id_ >> 8 : id_);
    return contents_.empty() ? 0xFF : contents_[offset % contents_.size()];
}

void ParallelFlash::Write(uint32_t offset, uint8_t value) {
    if (value == 0xF0 && step_ != Step::kProgram) {
        identifying_ = false;
        step_ = Step::kIdle;
        erase_setup_ = false;
        return;
    }
    Command(offset, value);
}

void ParallelFlash::Command(uint32_t offset, uint8_t value) {
    switch (step_) {
        case Step::kIdle:
            step_ = offset == kUnlock1 && value == 0xAA ? Step::kUnlocked1 : Step::kIdle;
            return;
        case Step::kUnlocked1:
            step_ = offset == kUnlock2 && value == 0x55 ? Step::kUnlocked2 : Step::kIdle;
            return;
        case Step::kUnlocked2:
            step_ = Step::kIdle;
            if (offset != kUnlock1) return;
            if (value == 0x90) identifying_ = true;
            if (value == 0xA0) step_ = Step::kProgram;
            if (value == 0x80) erase_setup_ = true;
            if (value == 0x10 && erase_setup_) {
                for (uint8_t& byte : contents_) byte = 0xFF;
                erase_setup_ = false;
                ++erases;
                if (on_change) on_change();
            }
            return;
        case Step::kProgram:
            if (!contents_.empty()) {
                uint8_t& byte = contents_[offset % contents_.size()];
                byte = static_cast<uint8_t>(byte & value);
            }
            ++programs;
            step_ = Step::kIdle;
            if (on_change) on_change();
            return;
        default:
            step_ = Step::kIdle;
            return;
    }
}

}  // namespace sim::flash
