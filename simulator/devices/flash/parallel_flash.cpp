// The parallel flash chip: its command sets, toggle bit and array.
#include "devices/flash/parallel_flash.h"

#include "sim_pci.h"

#include <algorithm>

namespace sim::flash {

namespace {

// The unlock addresses are compared whole, not wrapped to the chip's size, so 0xAA at 0x15555 does
// not start a sequence.
constexpr uint32_t kUnlockFirst = 0x5555;
constexpr uint32_t kUnlockSecond = 0x2AAA;
constexpr uint8_t kToggleBit = 0x40;
// The command bytes the chip takes: program, program-verify, erase (set up,
// then confirmed by the same byte), erase-verify and read identifier.
constexpr uint8_t kCommandProgram = 0x40;
constexpr uint8_t kCommandProgramVerify = 0xC0;
constexpr uint8_t kCommandErase = 0x20;
constexpr uint8_t kCommandEraseVerify = 0xA0;
constexpr uint8_t kCommandReadId = 0x90;

struct Part {
    uint16_t id;
    ParallelCommands commands;
    uint32_t size;
};

// From the parts' data sheets.
constexpr Part kParts[] = {
    {0x012A, ParallelCommands::kProgramVerify, 0x40000}, {0x2002, ParallelCommands::kProgramVerify, 0x10000},
    {0x31B4, ParallelCommands::kProgramVerify, 0x20000}, {0x31B8, ParallelCommands::kProgramVerify, 0x10000},
    {0x31B9, ParallelCommands::kProgramVerify, 0x8000},  {0x31BD, ParallelCommands::kProgramVerify, 0x40000},
    {0x89B4, ParallelCommands::kProgramVerify, 0x20000}, {0x89BD, ParallelCommands::kProgramVerify, 0x40000},
    {0x1F03, ParallelCommands::kJedecByte, 0x10000},     {0x1F05, ParallelCommands::kJedecByte, 0x20000},
    {0x1F07, ParallelCommands::kJedecByte, 0x40000},     {0x1F13, ParallelCommands::kJedecByte, 0x80000},
    {0x1F17, ParallelCommands::kJedecByte, 0x20000},     {0x1F3D, ParallelCommands::kJedecByte, 0x10000},
    {0x2027, ParallelCommands::kJedecByte, 0x10000},     {0xBFB4, ParallelCommands::kJedecByte, 0x10000},
    {0xBFD4, ParallelCommands::kJedecByte, 0x10000},     {0xBFD5, ParallelCommands::kJedecByte, 0x20000},
    {0xBFD6, ParallelCommands::kJedecByte, 0x40000},     {0xBFD7, ParallelCommands::kJedecByte, 0x80000},
    {0x1F35, ParallelCommands::kJedecPage, 0x20000},     {0x1FBA, ParallelCommands::kJedecPage, 0x40000},
    {0x1FDC, ParallelCommands::kJedecPage, 0x8000},      {0xBF3D, ParallelCommands::kJedecPage, 0x10000},
};

}  // namespace

// Fills in only what the ID determines and leaves the timings and faults as the caller set them.
// For an unknown ID nothing in `config` changes.
bool ParallelFlashConfigFor(uint16_t id, ParallelFlashConfig* config) {
    for (const Part& part : kParts) {
        if (part.id != id) continue;
        config->id = id;
        config->commands = part.commands;
        config->size = part.size;
        config->page_bytes = id == 0x1FBA ? 256 : id == 0x1FDC ? 64 : 128;
        return true;
    }
    return false;
}

// A size of 0 still gets a 64 KB erased array, so the address wrapping in Program and Read never
// divides by zero, while config().size stays 0.
ParallelFlash::ParallelFlash(ParallelFlashConfig config)
    : config_(config), contents_(config.size != 0 ? config.size : 0x10000, 0xFF) {
    // The two faults are consulted through these public members, so changing them later takes
    // effect at once; the copies in config_ do not follow.
    busy_forever = config_.busy_forever;
    stuck_address = config_.stuck_address;
}

void ParallelFlash::Program(uint32_t address, uint8_t value) {
    const uint32_t at = address % contents_.size();
    // Programming only clears bits: 0xF0 over 0x3C leaves 0x30, and only an erase sets them again.
    // The stuck address is compared after wrapping, so it must lie within the array to match.
    if (static_cast<int64_t>(at) != stuck_address) contents_[at] &= value;
}

uint8_t ParallelFlash::Read(uint32_t address, uint64_t now_ns) {
    // A read closes the page load before the busy test, so with bytes loaded this same read
    // already returns program status instead of data.
    if (mode_ == Mode::kPageLoad) CommitPage(now_ns);
    // Each status read flips the toggle bit, so two equal byte reads in a row tell a driver the
    // operation has ended. The program-verify parts have no such status and go on answering from
    // the array.
    if (Busy(now_ns) && config_.commands != ParallelCommands::kProgramVerify) {
        toggle_ = !toggle_;
        return toggle_ ? kToggleBit : 0;
    }
    if (mode_ == Mode::kId) {
        // Even addresses give the maker byte and odd ones the device byte: 0xBFD7 reads 0xBF at 0
        // and 0xD7 at 1.
        if (address % 2 == 0) return static_cast<uint8_t>(config_.id >> 8);
        return static_cast<uint8_t>(config_.id);
    }
    // A verify command covers one read. The array byte comes back as it is, and the comparison is
    // left to the caller.
    if (mode_ == Mode::kProgramVerify || mode_ == Mode::kEraseVerify) mode_ = Mode::kRead;
    return contents_[address % contents_.size()];
}

void ParallelFlash::Write(uint32_t address, uint8_t value, uint64_t now_ns) {
    // Logged before the busy test, so the list also holds cycles the chip ignored.
    writes.push_back({address, value});
    if (Busy(now_ns)) return;
    if (config_.commands == ParallelCommands::kProgramVerify) {
        WriteProgramVerify(address, value, now_ns);
    } else {
        WriteJedec(address, value, now_ns);
    }
}

void ParallelFlash::WriteProgramVerify(uint32_t address, uint8_t value, uint64_t now_ns) {
    // The pending modes come before the command switch, so a data byte of 0x20 or 0x90 is
    // programmed and not taken as a command. Addresses play no part in recognising commands here.
    if (mode_ == Mode::kProgram) {
        Program(address, value);
        busy_until_ns_ = now_ns + config_.program_ns;
        mode_ = Mode::kRead;
        if (on_change) on_change();
        return;
    }
    if (mode_ == Mode::kEraseConfirm) {
        mode_ = Mode::kRead;
        // Any other byte cancels the erase and is used up by doing so: after 0x20, a 0x40 returns
        // to reading and does not set up a program.
        if (value != kCommandErase) return;
        std::fill(contents_.begin(), contents_.end(), 0xFF);
        ++chip_erases;
        busy_until_ns_ = now_ns + config_.chip_erase_ns;
        if (on_change) on_change();
        return;
    }
    switch (value) {
        case kCommandProgram:
            mode_ = Mode::kProgram;
            break;
        case kCommandProgramVerify:
            mode_ = Mode::kProgramVerify;
            break;
        case kCommandErase:
            mode_ = Mode::kEraseConfirm;
            break;
        case kCommandEraseVerify:
            mode_ = Mode::kEraseVerify;
            break;
        case kCommandReadId:
            mode_ = Mode::kId;
            break;
        // An unlisted byte returns the chip to reading, which is also how ID mode is left.
        default:
            mode_ = Mode::kRead;
            break;
    }
}

// A cycle that fits the sequence returns from its case; one that does not breaks out of the switch
// to the common reset at the end.
void ParallelFlash::WriteJedec(uint32_t address, uint8_t value, uint64_t now_ns) {
    switch (mode_) {
        case Mode::kProgram:
            Program(address, value);
            busy_until_ns_ = now_ns + config_.program_ns;
            mode_ = Mode::kRead;
            if (on_change) on_change();
            return;
        case Mode::kPageLoad: {
            const uint32_t page = config_.page_bytes;
            // The first byte chooses the page. With 128-byte pages, a first byte at 0x1085 opens
            // 0x1080-0x10FF, and a write at 0x1100 falls outside it.
            if (page_.empty() || page_.front().address / page == address / page) {
                page_.push_back({address, value});
                return;
            }
            // The write that leaves the page only closes it; its own byte is not stored.
            CommitPage(now_ns);
            return;
        }
        case Mode::kUnlocked1:
        case Mode::kEraseUnlocked1:
            if (address == kUnlockSecond && value == 0x55) {
                // Both unlocks share this second cycle, and the current mode tells whether a
                // command or the erase confirmation follows.
                mode_ = mode_ == Mode::kUnlocked1 ? Mode::kUnlocked2 : Mode::kEraseUnlocked2;
                return;
            }
            break;
        case Mode::kUnlocked2:
            if (address != kUnlockFirst) break;
            if (value == 0xA0) {
                mode_ = config_.commands == ParallelCommands::kJedecPage ? Mode::kPageLoad : Mode::kProgram;
                page_.clear();
                return;
            }
            if (value == 0x80) {
                mode_ = Mode::kEraseSetup;
                return;
            }
            if (value == 0x90) {
                mode_ = Mode::kId;
                after_id_ = false;
                return;
            }
            break;
        case Mode::kEraseSetup:
            if (address == kUnlockFirst && value == 0xAA) {
                mode_ = Mode::kEraseUnlocked1;
                return;
            }
            break;
        case Mode::kEraseUnlocked2:
            // The sixth cycle of a chip erase: 0xAA, 0x55, 0x80, 0xAA, 0x55, 0x10. Another byte
            // here breaks the sequence off and erases nothing.
            if (address == kUnlockFirst && value == 0x10) {
                std::fill(contents_.begin(), contents_.end(), 0xFF);
                ++chip_erases;
                busy_until_ns_ = now_ns + config_.chip_erase_ns;
                mode_ = Mode::kRead;
                if (on_change) on_change();
                return;
            }
            break;
        case Mode::kId:
        case Mode::kRead:
        default:
            if (address == kUnlockFirst && value == 0xAA) {
                // Must be noted before mode_ changes, since the reset at the end relies on it to
                // go back to ID mode.
                after_id_ = mode_ == Mode::kId;
                mode_ = Mode::kUnlocked1;
                return;
            }
            if (value == 0xF0) {
                mode_ = Mode::kRead;
                return;
            }
            return;
    }
    // A sequence broken off: back to where it started (0xF0 always reads).
    mode_ = after_id_ && value != 0xF0 ? Mode::kId : Mode::kRead;
    // The breaking byte is used up too: a second 0xAA in a row does not begin a new unlock.
    after_id_ = false;
}

void ParallelFlash::CommitPage(uint64_t now_ns) {
    mode_ = Mode::kRead;
    // A program command followed directly by a read has loaded nothing, so the chip neither goes
    // busy nor reports a change.
    if (page_.empty()) return;
    // Bytes go in by order of arrival, and an address loaded twice keeps only the bits set in both
    // values.
    for (const Cycle& cycle : page_) Program(cycle.address, cycle.value);
    page_.clear();
    busy_until_ns_ = now_ns + config_.page_program_ns;
    if (on_change) on_change();
}

// The chip is held by reference and must outlive the BAR's handlers. The lowest address lands in
// the low byte, so a two-byte ID read of 0xBFD7 gives 0xD7BF. A two-byte status read flips the
// toggle twice and looks the same each time, so polling needs single-byte reads.
void ServeBar(PciBar& bar, ParallelFlash& chip, std::function<uint64_t()> now) {
    bar.read = [&chip, now](uint64_t offset, unsigned width) -> uint64_t {
        uint64_t value = 0;
        for (unsigned i = 0; i < width; ++i) value |= uint64_t(chip.Read(static_cast<uint32_t>(offset + i), now())) << (8 * i);
        return value;
    };
    bar.write = [&chip, now](uint64_t offset, unsigned width, uint64_t value) {
        // A wide write is several chip cycles: 0x00AA written as two bytes at 0x5555 also sends
        // 0x00 to 0x5556, which breaks the unlock.
        for (unsigned i = 0; i < width; ++i) chip.Write(static_cast<uint32_t>(offset + i), static_cast<uint8_t>(value >> (8 * i)), now());
    };
}

}  // namespace sim::flash
