// The SPI flash chip: its command decoder, status register and array.
#include "devices/flash/spi_flash.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "sim_pci.h"

namespace sim::flash {

namespace {

// Models a serial flash chip as a byte array plus a small state machine fed by line changes. Drive
// shifts bits into bytes, TakeByte hands each byte to the current phase, and StartInstruction
// picks the next phase from the opcode. Reads and IDs are answered while the clock runs, but
// programs, erases and status writes wait until Deselect sees chip select rise. Calls that bypass
// the lines end in the same ProgramByte and Erase, so both routes share the array, the fault flags
// and the operation records. Nothing here waits: the caller passes the time in, and busy is a
// deadline compared with it.
constexpr uint8_t kWriteStatus = 0x01;
constexpr uint8_t kPageProgram = 0x02;
constexpr uint8_t kRead = 0x03;
constexpr uint8_t kWriteDisable = 0x04;
constexpr uint8_t kReadStatus = 0x05;
constexpr uint8_t kWriteEnable = 0x06;
constexpr uint8_t kEnableStatusWrite = 0x50;
constexpr uint8_t kReadJedecId = 0x9F;
constexpr uint8_t kReadManufacturerId = 0x90;
constexpr uint8_t kReleaseAndReadId = 0xAB;
constexpr uint8_t kReadIdOld = 0x15;
constexpr uint8_t kFastRead = 0x0B;
constexpr uint8_t kChipErase = 0xC7;
// DataFlash commands and the confirmation bytes its longer commands carry.
constexpr uint8_t kDataFlashStatus = 0xD7;
constexpr uint8_t kDataFlashPageSize = 0x3D;
constexpr uint8_t kDataFlashBufferProgram = 0x82;
// Same value as kEnableStatusWrite. On a DataFlash, StartDataFlashInstruction claims the opcode
// before the shared switch can see it.
constexpr uint8_t kDataFlashBlockErase = 0x50;  // eight pages
constexpr uint8_t kDataFlashPageErase = 0x81;
constexpr unsigned kDataFlashBlockPages = 8;
constexpr uint8_t kDataFlashPageSizeBytes[3] = {0x2A, 0x80, 0xA6};
constexpr uint8_t kDataFlashChipEraseBytes[3] = {0x94, 0x80, 0x9A};
constexpr uint8_t kDataFlashReady = 0x80;
constexpr uint8_t kDataFlashBinaryPages = 0x01;
constexpr uint8_t kWritableStatusBits = 0xBC;  // block protection and the status write disable bit
constexpr uint32_t kPageBytes = 256;
constexpr uint32_t kSectorLimit = 4096;  // erases up to this size count as sector erases

// Succeeds only when the whole text is a number up to 0xFF; *value is left alone on failure.
bool ParseHexByte(const std::string& text, uint8_t* value) {
    char* end = nullptr;
    const unsigned long number = std::strtoul(text.c_str(), &end, 16);
    // The empty test is needed because strtoul on "" also leaves end at the terminator and returns
    // 0.
    if (text.empty() || *end != '\0' || number > 0xFF) return false;
    *value = static_cast<uint8_t>(number);
    return true;
}

// "OP:VALUE,OP:VALUE" pairs, opcodes in hexadecimal.
template <typename Parse>
bool ParsePairs(const std::string& text, Parse parse) {
    std::istringstream items(text);
    std::string item;
    bool any = false;
    while (std::getline(items, item, ',')) {
        const size_t colon = item.find(':');
        uint8_t opcode = 0;
        if (colon == std::string::npos || !ParseHexByte(item.substr(0, colon), &opcode)) return false;
        if (!parse(opcode, item.substr(colon + 1))) return false;
        any = true;
    }
    return any;
}

// The array a part keeps: a DataFlash without its binary page size set has
// 1/32 more bytes in every page.
std::vector<uint8_t> ErasedArray(const SpiFlashConfig& config) {
    // Plain parts and binary pages need no spare bytes. The zero test also guards the division
    // below.
    if (!config.dataflash || config.binary_pages || config.page_bytes == 0) return std::vector<uint8_t>(config.size, 0xFF);
    const uint32_t pages = config.size / config.page_bytes;
    // With the default 64K and 256-byte pages this is 256 pages of 264 bytes, 67584 bytes in
    // total.
    return std::vector<uint8_t>(size_t(pages) * (config.page_bytes + config.page_bytes / 32), 0xFF);
}

}  // namespace

// The return value says only whether the key belongs to the flash. A bad value still returns true,
// with *error set, and may already have changed *config, so callers have to look at *error before
// using the result.
bool ParseSpiFlashSetting(const std::string& key, const std::string& value, SpiFlashConfig* config, bool* fitted,
                          std::string* error) {
    bool ok = true;
    uint64_t number = 0;
    if (key == "flash-chip") {
        // The JEDEC answer as six hexadecimal digits, `yes` for a chip that
        // does not answer it, `none` for no chip.
        *fitted = value != "none";
        if (value == "yes" || value == "none") {
            config->answers_jedec = false;
        } else {
            ok = value.size() == 6;
            // Two digits per byte, in the order the chip sends them: `BF2541` gives BF, 25, 41.
            for (size_t i = 0; ok && i < 3; ++i) ok = ParseHexByte(value.substr(2 * i, 2), &config->jedec[i]);
        }
    } else if (key == "flash-legacy-ids") {
        // Answers of the older ID commands, OP:XXXX pairs (`90:BF49,AB:9D7B`); a
        // command not listed is not answered.
        config->legacy_ids.clear();
        ok = ParsePairs(value, [config](uint8_t opcode, const std::string& word) {
            char* end = nullptr;
            const unsigned long id = std::strtoul(word.c_str(), &end, 16);
            if (word.empty() || *end != '\0' || id > 0xFFFF) return false;
            // Only these opcodes have an answering path in StartInstruction, so any other is
            // refused here.
            if (opcode != kReadManufacturerId && opcode != kReleaseAndReadId && opcode != kReadIdOld) return false;
            config->legacy_ids[opcode] = static_cast<uint16_t>(id);
            return true;
        });
    } else if (key == "flash-size") {
        // The chip's bytes (K and M allowed; default 64K); addresses beyond it wrap.
        ok = ParseNumber(value, &number) && number >= kPageBytes && number <= 0x1000000;
        config->size = static_cast<uint32_t>(number);
    } else if (key == "flash-erase") {
        // The chip's erase opcodes, OP:SIZE pairs, `chip` for a whole-chip erase
        // (default `20:4K,D8:64K,C7:chip,60:chip`).
        config->erases.clear();
        ok = ParsePairs(value, [config](uint8_t opcode, const std::string& bytes) {
            uint64_t size = 0;
            if (bytes == "chip") {
                // Size 0 marks a whole-chip erase, which is why a written size of 0 is rejected
                // below.
                config->erases[opcode] = 0;
                return true;
            }
            if (!ParseNumber(bytes, &size) || size == 0 || size > 0x1000000) return false;
            config->erases[opcode] = static_cast<uint32_t>(size);
            return true;
        });
    } else if (key == "flash-word-program") {
        // The chip's auto-address-increment word-program opcode (`AD`); none by
        // default.
        ok = ParseHexByte(value, &config->word_program);
    } else if (key == "flash-fault") {
        // `busy-forever` (the chip stays busy and answers only the status read),
        // `status-ignored` (status writes change nothing), `erase-fails` or
        // `stuck@ADDRESS` (the byte there never programs).
        config->busy_forever = value == "busy-forever";
        config->status_writes_ignored = value == "status-ignored";
        config->erase_never_finishes = value == "erase-fails";
        ok = config->busy_forever || config->status_writes_ignored || config->erase_never_finishes;
        if (value.rfind("stuck@", 0) == 0) {
            ok = ParseNumber(value.substr(6), &number) && number < 0x1000000;
            config->stuck_address = static_cast<int64_t>(number);
        }
    } else if (key == "flash-dataflash") {
        // A DataFlash by its page: 256, 512 or 1024 bytes with the binary
        // page size set, 264, 528 or 1056 without.
        config->dataflash = ParseNumber(value, &number);
        config->binary_pages = number == 256 || number == 512 || number == 1024;
        // Takes the spare bytes off a non-binary page: 528 / 33 * 32 = 512. page_bytes therefore
        // holds the binary size in both layouts, and PageBytes adds the spare 1/32 back when
        // needed.
        config->page_bytes = config->binary_pages ? static_cast<uint32_t>(number) : static_cast<uint32_t>(number / 33 * 32);
        ok = config->dataflash && (config->binary_pages || number == 264 || number == 528 || number == 1056);
    } else if (key == "flash-protect") {
        // Block-protect bits of the status register at power-up (`1C`).
        ok = ParseHexByte(value, &config->protect) && (config->protect & ~SpiFlash::kStatusProtectBits) == 0;
    } else {
        return false;
    }
    if (!ok) *error = "bad value " + QuotedValue(value) + " for " + key;
    return true;
}

// Passes copies of config to both arguments. Moving it into the first could empty it before
// ErasedArray reads it, as argument order is unspecified.
SpiFlash::SpiFlash(SpiFlashConfig config) : SpiFlash(config, ErasedArray(config)) {}

SpiFlash::SpiFlash(SpiFlashConfig config, std::vector<uint8_t> contents)
    : config_(std::move(config)), contents_(std::move(contents)) {
    // The array decides the size, whatever the setting said; a DataFlash with spare bytes is
    // larger than its configured size.
    config_.size = static_cast<uint32_t>(contents_.size());
    status_ = config_.protect & kStatusProtectBits;
    // The fault flags are copied into public members, and the chip's code reads those copies, so a
    // fault can be switched on or off after construction without touching config_.
    busy_forever = config_.busy_forever;
    status_writes_ignored = config_.status_writes_ignored;
    stuck_address = config_.stuck_address;
    erase_never_finishes = config_.erase_never_finishes;
    binary_pages_ = config_.binary_pages;
}

// The page size follows binary_pages_, the layout in force now, not the configured one, because
// PowerCycle can change it.
uint32_t SpiFlash::PageBytes() const {
    if (!config_.dataflash) return kPageBytes;
    return binary_pages_ ? config_.page_bytes : config_.page_bytes + config_.page_bytes / 32;
}

// Non-binary DataFlash addresses carry the page number above a byte field wide enough for the
// spare bytes, so they leave gaps that the array does not have. With 264-byte pages the field is 9
// bits: address 0xA05 is page 5, byte 5, which lands at index 5 * 264 + 5 = 1325.
uint32_t SpiFlash::ArrayIndex(uint32_t address) const {
    if (!config_.dataflash || binary_pages_) return address % Size();
    // Finds the first power of two above page_bytes: 256 gives a shift of 9, not 8, since 264
    // bytes do not fit in 8 bits.
    unsigned shift = 1;
    while ((1u << shift) <= config_.page_bytes) ++shift;
    const uint32_t page = address >> shift;
    const uint32_t byte = (address & ((1u << shift) - 1)) % PageBytes();
    return static_cast<uint32_t>((uint64_t(page) * PageBytes() + byte) % Size());
}

// Drops the write latch, any word-program sequence and the running busy time. The protection bits
// and a permanent busy fault survive. A requested page-size change is applied once, as
// binary_pages_ then blocks a second conversion.
void SpiFlash::PowerCycle() {
    write_latch_ = false;
    word_programming_ = false;
    busy_until_ns_ = 0;
    if (binary_page_size_requested_ && !binary_pages_) {
        // Each page keeps its first binary page of bytes.
        const uint32_t old_page = PageBytes();
        binary_pages_ = true;
        std::vector<uint8_t> array;
        array.reserve(contents_.size() / old_page * config_.page_bytes);
        // Copies 256 of every 264 bytes, for example, so the array shrinks and Size() with it.
        // Indexes taken before this call no longer point at the same bytes.
        for (size_t at = 0; at + old_page <= contents_.size(); at += old_page) {
            array.insert(array.end(), contents_.begin() + static_cast<std::ptrdiff_t>(at),
                         contents_.begin() + static_cast<std::ptrdiff_t>(at + config_.page_bytes));
        }
        contents_ = std::move(array);
    }
}

void SpiFlash::ProgramByte(uint32_t address, uint8_t value) {
    const uint32_t at = address % Size();
    // Programming can clear bits but not set them: 0x3C written over 0xF0 leaves 0x30. Getting
    // ones back takes an erase.
    if (static_cast<int64_t>(at) != stuck_address) contents_[at] &= value;
}

// Needs no write latch, unlike a program over the lines, but is refused while busy, protected or
// given no bytes.
bool SpiFlash::ControllerProgram(uint32_t address, const uint8_t* bytes, size_t count, uint64_t now_ns) {
    if (Busy(now_ns) || Protected() || count == 0) return false;
    // Time scales with the share of a 256-byte page, with a floor: 256 bytes take 1 ms by default,
    // 4 bytes 15625 ns, and a single byte 8000 ns rather than 3906.
    busy_until_ns_ = now_ns + std::max<uint64_t>(config_.byte_program_ns, config_.page_program_ns * count / kPageBytes);
    ProgramArray(address, bytes, count);
    return true;
}

// Runs straight on across page boundaries, without the wrap of ProgramPage. The whole call makes
// one record and one on_change.
void SpiFlash::ProgramArray(uint32_t address, const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) ProgramByte(static_cast<uint32_t>(address + i), bytes[i]);
    programs.push_back({address, static_cast<uint32_t>(count)});
    last_change = programs.back();
    if (on_change) on_change();
}

bool SpiFlash::ControllerErase(uint32_t address, uint32_t bytes, uint64_t now_ns) {
    // A size of 0 is refused because EraseBlock would take it as the whole chip.
    if (Busy(now_ns) || Protected() || bytes == 0) return false;
    EraseBlock(address, bytes, now_ns);
    return true;
}

bool SpiFlash::ControllerWriteStatus(uint8_t value, uint64_t now_ns) {
    if (Busy(now_ns)) return false;
    // An ignored write still returns true and keeps the chip busy, so the fault shows only when
    // the status is read back.
    if (!status_writes_ignored) status_ = value & kWritableStatusBits;
    busy_until_ns_ = now_ns + config_.status_write_ns;
    return true;
}

// `bytes` 0 is the whole chip.
void SpiFlash::EraseBlock(uint32_t address, uint32_t bytes, uint64_t now_ns) {
    // Returns before Erase, so the array keeps its contents and the status reads busy from here
    // on.
    if (erase_never_finishes) {
        busy_forever = true;
        return;
    }
    // With the default times, 4096 bytes take 45 ms, 65536 bytes 300 ms and the whole chip 2 s.
    busy_until_ns_ = now_ns + (bytes == 0                ? config_.chip_erase_ns
                               : bytes <= kSectorLimit ? config_.sector_erase_ns
                                                       : config_.block_erase_ns);
    Erase(address, bytes);
}

uint8_t SpiFlash::Status(uint64_t now_ns) const {
    // The latch and busy bits are added at read time and never stored in status_. Protection 0x1C
    // with the latch set during an operation reads 0x1F.
    return static_cast<uint8_t>(status_ | (write_latch_ ? kStatusWriteLatch : 0) | (Busy(now_ns) ? kStatusBusy : 0));
}

// Input is sampled on rising clock edges and output changes on falling ones. Both are found by
// comparing with the previous call, so the caller has to report every level change separately; a
// pulse folded into one call is lost.
void SpiFlash::Drive(bool chip_select_high, bool clock, bool data_in, uint64_t now_ns) {
    if (chip_select_high) {
        if (selected_) Deselect(now_ns);
        // Tracking the clock while deselected keeps the first call after selection from seeing an
        // edge that happened earlier.
        clock_ = clock;
        return;
    }
    if (!selected_) Select();
    const bool rising = clock && !clock_;
    const bool falling = !clock && clock_;
    clock_ = clock;
    if (rising && phase_ != Phase::kOutput && phase_ != Phase::kIgnore) {
        shift_in_ = static_cast<uint8_t>((shift_in_ << 1) | (data_in ? 1 : 0));
        if (++bits_in_ == 8) {
            bits_in_ = 0;
            TakeByte(shift_in_, now_ns);
        }
    } else if (falling && phase_ == Phase::kOutput) {
        // Entering the output phase sets bits_out_ to 8, so the next falling edge fetches a byte
        // and puts out its top bit. Fetching one byte at a time lets a long status read follow the
        // chip from busy to ready.
        if (bits_out_ == 8) {
            shift_out_ = NextOutputByte(now_ns);
            bits_out_ = 0;
        }
        out_ = ((shift_out_ >> (7 - bits_out_)) & 1) != 0;
        ++bits_out_;
    }
}

// Resets only what belongs to one command. The write latch, the 0x50 permission and the
// word-program sequence carry over, as they are set by one command for a later one. Clearing
// bits_in_ drops a partly received byte.
void SpiFlash::Select() {
    selected_ = true;
    phase_ = Phase::kInstruction;
    bits_in_ = 0;
    address_ = 0;
    address_bytes_ = 0;
    output_index_ = 0;
    data_.clear();
}

void SpiFlash::TakeByte(uint8_t byte, uint64_t now_ns) {
    switch (phase_) {
        case Phase::kInstruction:
            opcode_ = byte;
            instructions.push_back(byte);
            StartInstruction(byte, now_ns);
            break;
        case Phase::kAddress:
            // The address arrives high byte first: 01, 02, 03 becomes 0x010203.
            address_ = (address_ << 8) | byte;
            if (--address_bytes_ == 0) AddressComplete();
            break;
        case Phase::kData:
            // Fast read passes through the data phase to drop its dummy byte and then starts to
            // answer.
            if (dummy_bytes_ > 0) {
                if (--dummy_bytes_ == 0) {
                    phase_ = Phase::kOutput;
                    bits_out_ = 8;
                }
                break;
            }
            data_.push_back(byte);
            break;
        default:
            break;
    }
}

void SpiFlash::StartInstruction(uint8_t opcode, uint64_t now_ns) {
    // Keeps the permission for this instruction before clearing it. The clear comes ahead of every
    // early return, so even a status read or an ignored opcode uses it up.
    const bool status_write_enabled = status_write_enabled_;
    status_write_enabled_ = false;  // 0x50 opens the status for the next instruction only
    // The default for every return below: later bytes are dropped, data out keeps its level, and
    // Deselect does nothing.
    phase_ = Phase::kIgnore;
    // Comes before the busy test, since polling this register is how a host learns that an
    // operation has ended.
    if (opcode == kReadStatus) {
        phase_ = Phase::kOutput;
        bits_out_ = 8;
        return;
    }
    // Comes before the shared decoding because DataFlash gives some opcodes, such as 0x50, another
    // meaning. It also answers its own status read while busy.
    if (config_.dataflash && StartDataFlashInstruction(opcode, now_ns)) return;
    if (Busy(now_ns)) return;
    // Inside a word-program sequence, only the next word, write disable and the status read above
    // are accepted.
    if (word_programming_ && opcode != config_.word_program && opcode != kWriteDisable) return;
    const auto with_address = [this] {
        phase_ = Phase::kAddress;
        address_bytes_ = 3;
    };
    if (opcode == config_.word_program && config_.word_program != 0) {
        // The first command of a sequence carries an address; later ones send two data bytes and
        // continue at word_address_.
        if (word_programming_) phase_ = Phase::kData;
        else with_address();
        return;
    }
    if (config_.erases.count(opcode) != 0) {
        // A whole-chip erase has no address, so it goes straight to the data phase, which is what
        // Deselect requires before it acts.
        if (config_.erases.at(opcode) == 0) phase_ = Phase::kData;
        else with_address();
        return;
    }
    switch (opcode) {
        case kReadJedecId:
            if (config_.answers_jedec) {
                phase_ = Phase::kOutput;
                bits_out_ = 8;
            }
            break;
        case kReadManufacturerId:
        case kReleaseAndReadId:
            // These two take three address bytes before answering; their value does not affect the
            // answer.
            if (config_.legacy_ids.count(opcode) != 0) with_address();
            break;
        case kReadIdOld:
            if (config_.legacy_ids.count(opcode) != 0) {
                phase_ = Phase::kOutput;
                bits_out_ = 8;
            }
            break;
        case kRead:
        case kFastRead:
        case kPageProgram:
            with_address();
            break;
        case kWriteEnable:
            write_latch_ = true;
            break;
        case kWriteDisable:
            write_latch_ = false;
            word_programming_ = false;
            break;
        case kEnableStatusWrite:
            status_write_enabled_ = true;
            break;
        case kWriteStatus:
            if (write_latch_ || status_write_enabled) phase_ = Phase::kData;
            break;
        default:
            break;
    }
}

void SpiFlash::AddressComplete() {
    // Converted once here, so later page arithmetic and reads work on array indexes in either
    // layout.
    if (config_.dataflash) address_ = ArrayIndex(address_);
    if (opcode_ == kRead || opcode_ == kReadManufacturerId || opcode_ == kReleaseAndReadId) {
        phase_ = Phase::kOutput;
        bits_out_ = 8;
    } else {
        // Erases also end up here, with no data to follow. Chip select rising before the last
        // address byte leaves the phase at kAddress, and the command is dropped.
        phase_ = Phase::kData;
        dummy_bytes_ = opcode_ == kFastRead ? 1 : 0;
    }
}

// The DataFlash's own commands; false for those it shares with other parts.
bool SpiFlash::StartDataFlashInstruction(uint8_t opcode, uint64_t now_ns) {
    switch (opcode) {
        case kDataFlashStatus:
            phase_ = Phase::kOutput;
            bits_out_ = 8;
            return true;
        case kReadJedecId:
        case kRead:
        case kFastRead:
            return false;
        default:
            break;
    }
    // Returning true claims the opcode and leaves the phase at kIgnore, so a busy chip drops the
    // command.
    if (Busy(now_ns)) return true;
    if (opcode == kDataFlashPageSize || opcode == kChipErase) {
        // The confirmation bytes are collected as data, not as an address, and checked in
        // DeselectDataFlash.
        phase_ = Phase::kData;
    } else if (opcode == kDataFlashBufferProgram || opcode == kPageProgram || opcode == kDataFlashBlockErase ||
               opcode == kDataFlashPageErase) {
        phase_ = Phase::kAddress;
        address_bytes_ = 3;
    }
    return true;  // no write latch, no status write: the rest is ignored
}

uint8_t SpiFlash::NextOutputByte(uint64_t now_ns) {
    const unsigned index = output_index_++;
    switch (opcode_) {
        case kReadStatus:
            return Status(now_ns);
        case kDataFlashStatus:
            // Ready is a set bit, the reverse of the busy bit in Status: with binary pages an idle
            // chip reads 0x81 and a busy one 0x01.
            return static_cast<uint8_t>((Busy(now_ns) ? 0 : kDataFlashReady) | (binary_pages_ ? kDataFlashBinaryPages : 0));
        case kReadJedecId:
            return index < 3 ? config_.jedec[index] : 0xFF;
        case kRead:
        case kFastRead:
            // A read runs on for as long as the clock does and continues at the start of the array
            // after its last byte.
            return contents_[(address_++) % contents_.size()];
        default: {
            // The lookup cannot miss, because StartInstruction answers only listed opcodes. 0xBF49
            // goes out as BF, 49, BF and so on.
            const uint16_t id = config_.legacy_ids.at(opcode_);
            return static_cast<uint8_t>(index % 2 == 0 ? id >> 8 : id);
        }
    }
}

// A program, erase or status write takes effect when chip select rises after
// the whole command.
void SpiFlash::Deselect(uint64_t now_ns) {
    selected_ = false;
    out_ = true;
    // A fast read cut off before its dummy byte would otherwise leave a count that swallows the
    // first data byte of a later status write.
    dummy_bytes_ = 0;
    // Reads, ignored opcodes and commands cut off in their address all stop here.
    if (phase_ != Phase::kData) return;
    if (config_.dataflash) {
        DeselectDataFlash(now_ns);
        return;
    }
    if (opcode_ == kWriteStatus) {
        if (data_.empty()) return;
        if (!status_writes_ignored) status_ = data_[0] & kWritableStatusBits;
        // The latch is used up and the busy time starts even when the fault discards the value.
        write_latch_ = false;
        busy_until_ns_ = now_ns + config_.status_write_ns;
    } else if (opcode_ == kPageProgram) {
        if (data_.empty() || !Writable()) return;
        ProgramPage(now_ns);
    } else if (opcode_ == config_.word_program && config_.word_program != 0) {
        if (data_.size() < 2) return;
        if (!word_programming_) {
            if (!Writable()) return;
            word_programming_ = true;
            // Words start on even addresses: 0x1235 becomes 0x1234. The write latch is not
            // cleared, and the sequence lasts until write disable or a power cycle.
            word_address_ = address_ & ~1u;
        }
        // Protection is tested again for each word, as ControllerWriteStatus can set it in
        // mid-sequence. A protected word is skipped, but the address and the busy time still
        // advance.
        if ((status_ & kStatusProtectBits) == 0) {
            ProgramByte(word_address_, data_[0]);
            ProgramByte(word_address_ + 1, data_[1]);
            programs.push_back({word_address_, 2});
            last_change = programs.back();
            if (on_change) on_change();
        }
        word_address_ += 2;
        busy_until_ns_ = now_ns + config_.word_program_ns;
    } else if (config_.erases.count(opcode_) != 0) {
        if (!Writable()) return;
        EraseBlock(address_, config_.erases.at(opcode_), now_ns);
        write_latch_ = false;
    }
}

// The page buffer: bytes past the page's end wrap to its start.
void SpiFlash::ProgramPage(uint64_t now_ns) {
    const uint32_t page_bytes = PageBytes();
    std::vector<uint8_t> page(page_bytes, 0xFF);
    const uint32_t first = address_ % page_bytes;
    // Four bytes sent to 0x12FE land at 0x12FE, 0x12FF, 0x1200 and 0x1201. When more than a page
    // arrives, later bytes replace earlier ones in the buffer.
    for (size_t i = 0; i < data_.size(); ++i) page[(first + i) % page_bytes] = data_[i];
    const uint32_t page_start = address_ - first;
    // Programs each offset that received data once, even when the data went round the page several
    // times.
    const size_t count = std::min<size_t>(data_.size(), page_bytes);
    for (size_t i = 0; i < count; ++i) {
        const uint32_t offset = static_cast<uint32_t>((first + i) % page_bytes);
        ProgramByte(page_start + offset, page[offset]);
    }
    programs.push_back({address_, static_cast<uint32_t>(data_.size())});
    // The page's bytes, wherever the data wrapped to.
    last_change = {page_start % Size(), std::min<uint32_t>(page_bytes, Size())};
    write_latch_ = false;
    busy_until_ns_ = now_ns + config_.page_program_ns;
    if (on_change) on_change();
}

// The longer DataFlash commands act only with their confirmation bytes.
void SpiFlash::DeselectDataFlash(uint64_t now_ns) {
    const auto confirmed = [this](const uint8_t (&bytes)[3]) {
        return data_.size() == 3 && std::equal(data_.begin(), data_.end(), bytes);
    };
    if (opcode_ == kDataFlashPageSize) {
        if (!confirmed(kDataFlashPageSizeBytes)) return;
        // Only noted here; the layout changes in PowerCycle.
        binary_page_size_requested_ = true;
        busy_until_ns_ = now_ns + config_.status_write_ns;
    } else if (opcode_ == kChipErase) {
        if (confirmed(kDataFlashChipEraseBytes) && Writable()) EraseBlock(0, 0, now_ns);
    } else if (opcode_ == kDataFlashBufferProgram || opcode_ == kPageProgram) {
        if (data_.empty() || !Writable()) return;
        // Erases the page first, so the new data is not ANDed with the old. Calling Erase instead
        // of EraseBlock adds no erase time, and on_change runs twice, once for each step.
        if (opcode_ == kDataFlashBufferProgram) Erase(address_ - address_ % PageBytes(), PageBytes());
        ProgramPage(now_ns);
    } else if (opcode_ == kDataFlashBlockErase || opcode_ == kDataFlashPageErase) {
        const uint32_t pages = opcode_ == kDataFlashBlockErase ? kDataFlashBlockPages : 1;
        // Rounds down to the block start: with 264-byte pages a block is 2112 bytes, so index 3000
        // erases from 2112.
        EraseBlock(address_ - address_ % (pages * PageBytes()), pages * PageBytes(), now_ns);
    }
}

void SpiFlash::Program(uint32_t address, const std::vector<uint8_t>& bytes) {
    ProgramArray(address, bytes.data(), bytes.size());
}

bool SpiFlash::SequencedProgram(uint32_t address, const std::vector<uint8_t>& bytes) {
    // Tests only the permanent fault, not the timed deadline or protection, because the caller
    // keeps the time itself.
    if (busy_forever) return false;
    Program(address, bytes);
    return true;
}

bool SpiFlash::SequencedErase(uint32_t address, uint32_t bytes) {
    if (busy_forever) return false;
    if (erase_never_finishes) {
        // The first erase under this fault makes the chip busy for good, so later programs and
        // erases through this port fail as well.
        busy_forever = true;
        return false;
    }
    Erase(address, bytes);
    return true;
}

void SpiFlash::Erase(uint32_t address, uint32_t bytes) {
    const uint32_t size = static_cast<uint32_t>(contents_.size());
    // Wraps first, then aligns: on a 64K chip, 0x12345 with 4096 bytes becomes 0x2345 and then
    // 0x2000.
    const uint32_t start = bytes == 0 ? 0 : (address % size) - (address % size) % bytes;
    // Clips a block that reaches past the end: a 64K erase on a 32K chip fills just the 32K.
    const uint32_t length = bytes == 0 ? size : std::min(bytes, size - start);
    std::fill(contents_.begin() + start, contents_.begin() + start + length, 0xFF);
    erased.push_back({start, length});
    last_change = erased.back();
    if (on_change) on_change();
}

}  // namespace sim::flash
