// The EEPROM, flash and port an older controller carries (eeprom_board.h).
#include "devices/eeprom_board.h"

#include "devices/nvm/word_state.h"
#include "sim_machine.h"

namespace sim {

EepromBoard::EepromBoard(const EepromBoardConfig& board) : nvm_(board.eeprom_words), name_(board.name) {
    nvm_.Load(board.image);
    chip_ = std::make_unique<nvm::MicrowireEeprom>(nvm_, board.eeprom_words == 64 ? 6u : 8u);
    if (board.flash_size != 0) {
        // The part's data sheet when the model knows its ID; else a JEDEC
        // byte-program part of the given size.
        flash::ParallelFlashConfig part;
        if (!flash::ParallelFlashConfigFor(board.flash_id, &part)) part.id = board.flash_id;
        part.size = board.flash_size;
        flash_ = std::make_unique<flash::ParallelFlash>(part);
    }
}

uint64_t EepromBoard::Now() const { return machine_ != nullptr ? machine_->clock.Now() : 0; }

void EepromBoard::EnsurePoweredUp() {
    if (!power_up_pending_) return;
    power_up_pending_ = false;
    if (machine_ != nullptr) nvm::KeepInState(*machine_, name_ + ".nvm", nvm_, [this] { chip_->stuck_busy = true; });
}

}  // namespace sim
