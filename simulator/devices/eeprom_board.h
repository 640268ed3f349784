// The parts an older controller carries beside its registers: a Microwire
// EEPROM whose words persist in the state directory, an optional parallel
// flash for its second memory BAR, and its network port. The fast-ethernet
// and first 10-gigabit models are built on it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "devices/flash/parallel_flash.h"
#include "devices/nvm/serial_eeprom.h"
#include "devices/ring/frame_port.h"

namespace sim {

class Machine;

struct EepromBoardConfig {
    std::string name;                 // the EEPROM's file in the state directory, without ".nvm"
    uint32_t eeprom_words = 64;       // 64 (6 address bits) or 256 (8)
    std::vector<uint16_t> image;      // first words; the rest read 0xFFFF
    uint32_t flash_size = 0;          // 0: no flash
    uint16_t flash_id = 0;
};

class EepromBoard {
public:
    nvm::NvmStorage& eeprom() { return nvm_; }
    nvm::MicrowireEeprom& chip() { return *chip_; }
    flash::ParallelFlash* parallel_flash() { return flash_.get(); }
    ring::FramePort& port() { return port_; }

protected:
    explicit EepromBoard(const EepromBoardConfig& board);

    // The machine's virtual time; 0 before the board is attached.
    uint64_t Now() const;
    // The state directory is known once the whole description is read: the
    // saved EEPROM comes in on the first access. A change that cannot be
    // kept leaves the chip busy for good.
    void EnsurePoweredUp();

    Machine* machine_ = nullptr;
    nvm::NvmStorage nvm_;
    std::unique_ptr<nvm::MicrowireEeprom> chip_;
    std::unique_ptr<flash::ParallelFlash> flash_;
    ring::FramePort port_;

private:
    std::string name_;
    bool power_up_pending_ = true;
};

}  // namespace sim
