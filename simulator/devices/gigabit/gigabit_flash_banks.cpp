// The NVM in two banks of a flash, as the Q401 class and a Q313/Q314 whose
// NVM is in a fitted flash keep it: the first two 4 KB sectors of the chip
// each hold a whole image, and a power-up or reset loads the copy in front
// of the NVM (the shadow RAM) from the bank whose word 0x12 carries the mark
// (bits 15:14 at 01), bank 0 looked at first. A commit never writes the bank
// the part runs from: it erases and programs the other one, reads it back,
// marks it and then takes the mark off the old, so a commit that stops
// halfway leaves the part loading a whole image, the old one or the new,
// never a bank that does not read as the commit wrote it.

#include <algorithm>
#include <functional>

#include "devices/gigabit/gigabit_device.h"
#include "sim_machine.h"

namespace sim::gigabit {

namespace {

constexpr uint32_t kBankBytes = 4096;
constexpr uint32_t kBankMarkByte = 0x25;
constexpr uint8_t kBankMarkBits = 0xC0;
constexpr uint8_t kBankMarkValid = 0x40;

}  // namespace

// A chip large enough for the two banks holds the NVM.
bool GigabitDevice::FlashHoldsBanks() const { return spi_flash_ && spi_flash_->Size() >= 2 * kBankBytes; }

bool GigabitDevice::BankMarked(uint32_t bank) const {
    return FlashHoldsBanks() && (spi_flash_->ArrayByte(bank * kBankBytes + kBankMarkByte) & kBankMarkBits) == kBankMarkValid;
}

// The copy from the marked bank, which then stands for the NVM; a flash
// whose banks carry no mark leaves the copy with the NVM file's words.
void GigabitDevice::LoadMarkedBank(std::vector<uint16_t>* copy) {
    if (!FlashHoldsBanks()) return;
    // A blank chip comes with the NVM in the bank the part runs from.
    if (std::all_of(spi_flash_->contents().begin(), spi_flash_->contents().begin() + 2 * kBankBytes,
                    [](uint8_t b) { return b == 0xFF; })) {
        MirrorShadowBank();
        return;
    }
    if (!BankMarked(0) && !BankMarked(1)) return;
    valid_bank_ = !BankMarked(0);
    const uint32_t bank = valid_bank_ ? kBankBytes : 0;
    std::vector<uint16_t> image = nvm_.All();
    for (size_t i = 0; i < std::min<size_t>(image.size(), kBankBytes / 2); ++i) {
        image[i] = static_cast<uint16_t>(spi_flash_->ArrayByte(static_cast<uint32_t>(bank + 2 * i)) |
                                         spi_flash_->ArrayByte(static_cast<uint32_t>(bank + 2 * i + 1)) << 8);
        if (i < copy->size()) (*copy)[i] = image[i];
    }
    nvm_.Load(image);
    saved_nvm_ = image;
}

// A commit of `image`: into the other bank, which becomes the one the part
// runs from; without a flash holding banks, into the NVM file (the part
// still reports the other bank as the valid one). An image without the bank
// mark loads from the NVM file at power-up, so it is kept there as well.
// A commit that stops leaves the part running from the bank it ran from.
GigabitDevice::CommitEnd GigabitDevice::CommitImage(const std::vector<uint16_t>& image, uint32_t erase_bytes) {
    if (FlashHoldsBanks()) {
        const CommitEnd end = WriteOtherBank(image, erase_bytes);
        if (end != CommitEnd::kTaken) return end;
    }
    nvm_.Load(image);
    if (!FlashHoldsBanks() && !SaveNvm()) return CommitEnd::kHung;
    valid_bank_ = !valid_bank_;
    saved_nvm_ = nvm_.All();
    return !FlashHoldsBanks() || BankMarked(valid_bank_ ? 1 : 0) || SaveNvm() ? CommitEnd::kTaken : CommitEnd::kHung;
}

// The commit's own flash writes, each read back before the next moves a
// mark: the image's first 4 KB into the bank the part does not run from
// (erased in blocks of `erase_bytes`, none for kNoErase), its mark bits
// left erased (no mark); the bank read back; then the new bank's mark
// byte programmed and read back; then the mark of the bank it ran from
// cleared (programmed to 00) and read back, so that the next power-up finds
// the new bank alone marked. The writes go to the chip as any program or
// erase does, its faults with them: a byte that never programs, a chip
// that stays busy, an erase that never finishes.
//
// A bank or mark that reads back otherwise than written stops the commit
// with the old bank the one marked (a new bank's mark that cannot be taken
// off again where the old mark stays is left: bank 0 is looked at first,
// see the doc); a chip that stays busy holds the commit for good. Each
// step is kept in the state directory at once; a step that cannot be kept
// is a write the commit failed: the chip goes back to what was kept and
// the commit stops there, never reporting done. The chip itself stays
// readable (its contents are what the state holds), so what a power-up
// would load can still be read.
GigabitDevice::CommitEnd GigabitDevice::WriteOtherBank(const std::vector<uint16_t>& image, uint32_t erase_bytes) {
    flash::SpiFlash& chip = *spi_flash_;
    const uint32_t bank = valid_bank_ ? 0 : kBankBytes;
    const uint32_t old_bank = valid_bank_ ? kBankBytes : 0;
    std::vector<uint8_t> bytes(kBankBytes, 0xFF);
    for (size_t i = 0; i < std::min<size_t>(image.size(), kBankBytes / 2); ++i) {
        bytes[2 * i] = static_cast<uint8_t>(image[i]);
        bytes[2 * i + 1] = static_cast<uint8_t>(image[i] >> 8);
    }
    const uint8_t mark = bytes[kBankMarkByte];
    bytes[kBankMarkByte] |= kBankMarkBits;
    std::function<void()> on_change = std::move(chip.on_change);
    chip.on_change = nullptr;
    CommitEnd end = CommitEnd::kTaken;
    // What the chip did not carry out: a busy chip holds the commit.
    const auto refused = [&] {
        end = chip.busy_forever ? CommitEnd::kHung : CommitEnd::kStopped;
        return false;
    };
    const auto program = [&](uint32_t at, const std::vector<uint8_t>& data) {
        if (!chip.SequencedProgram(at, data)) return refused();
        for (size_t i = 0; i < data.size(); ++i) {
            if (chip.ArrayByte(static_cast<uint32_t>(at + i)) != data[i]) {
                end = CommitEnd::kStopped;
                return false;
            }
        }
        return true;
    };
    const auto step = [&](const std::function<bool()>& change) {
        const std::vector<uint8_t> kept = chip.contents();
        const bool done = change();
        if (machine_ == nullptr || machine_->SaveState(FlashFileName(), chip.contents())) return done;
        chip.contents() = kept;
        store_failed_ = true;
        end = CommitEnd::kHung;
        return false;
    };
    step([&] {
        if (erase_bytes != kNoErase) {
            const uint32_t unit = erase_bytes == 0 ? kBankBytes : std::min(erase_bytes, kBankBytes);
            for (uint32_t at = bank; at < bank + kBankBytes; at += unit) {
                if (!chip.SequencedErase(at, erase_bytes)) return refused();
            }
        }
        return program(bank, bytes) && program(bank + kBankMarkByte, {mark});
    }) && step([&] {
        const uint8_t unmarked = static_cast<uint8_t>(chip.ArrayByte(old_bank + kBankMarkByte) & ~kBankMarkValid);
        if (program(old_bank + kBankMarkByte, {unmarked}) || end == CommitEnd::kHung) return end == CommitEnd::kTaken;
        // The old mark stays: the new one comes off again, so the old bank
        // stays the one the part loads.
        (void)program(bank + kBankMarkByte, {static_cast<uint8_t>(mark & ~kBankMarkValid)});
        return false;
    });
    chip.on_change = std::move(on_change);
    return end;
}

// A blank chip's bank 0 gets the NVM's first 4 KB, as the factory leaves it.
void GigabitDevice::MirrorShadowBank() {
    for (size_t i = 0; i < std::min<size_t>(nvm_.Words(), kBankBytes / 2); ++i) {
        spi_flash_->contents()[2 * i] = static_cast<uint8_t>(nvm_.Word(i));
        spi_flash_->contents()[2 * i + 1] = static_cast<uint8_t>(nvm_.Word(i) >> 8);
    }
}

}  // namespace sim::gigabit
