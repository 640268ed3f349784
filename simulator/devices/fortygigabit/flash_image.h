// A 40-gigabit NVM image as the firmware lays it out, built for tests: two
// 64 KB shadow-RAM banks at bytes 0 and 0x10000 headed by the NVM control
// word, pointer words (a word offset, or a 4096-byte sector with bit 15)
// that place modules further in, FPA staging areas whose size in sectors
// sits in the word after their pointer, and signed-module headers. The
// same bytes serve as the device's flash and as an image file handed to
// the product.
#pragma once

#include <cstdint>
#include <vector>

#include "devices/fortygigabit/fortygigabit_device.h"

namespace sim::fortygigabit {

constexpr uint32_t kBankBytes = 0x10000;
constexpr uint16_t kBankValid = 0x40;        // control word bits 7-6 = 01
constexpr uint16_t kSecondCopy = 0x20;       // control word bit 5
constexpr uint16_t kFlatLayout = 0x1000;     // control word bit 12
constexpr uint32_t kSignedHeaderTail = 660;  // a signed header starts this far before a module's end

// The fields of a signed module's header the product compares.
struct SignedHeader {
    uint32_t module_size = 0;
    uint32_t security_revision = 0;
    uint32_t lad_module_id = 0;
    uint16_t device_id = 0;
    uint8_t key_seed = 0;        // the 260-byte key block: seed, seed + 1, ...
    uint32_t emp_version = 0;    // kept with its 16-bit halves swapped
};

class FlashImage {
public:
    explicit FlashImage(uint32_t size = 0x200000);

    std::vector<uint8_t> bytes;

    uint16_t Word(uint32_t word, unsigned bank = 0) const;
    void SetWord(uint32_t word, uint16_t value, unsigned bank = 0);
    // A word in both banks.
    void SetWords(uint32_t word, uint16_t value);
    // The control word of a bank.
    void SetControl(unsigned bank, uint16_t value) { SetWord(0, value, bank); }

    // A module at `byte_offset`, `size` bytes of a pattern from `seed`;
    // its pointer word in both banks, in sector form (the offset must be
    // sector-aligned) or word form.
    void PlaceModule(uint16_t pointer_word, uint32_t byte_offset, uint32_t size, uint8_t seed,
                     bool sector_form = true);
    // An FPA (or a module sized like one): pointer and size word in sectors.
    void PlaceArea(uint16_t pointer_word, uint32_t byte_offset, uint32_t sectors, uint8_t seed);
    void WriteHeader(uint32_t at, const SignedHeader& header);
    // Byte offset a pointer word names in the first bank; 0 when absent.
    uint32_t ModuleStart(uint16_t pointer_word, unsigned bank = 0) const;

    // The pattern byte `i` of a module filled from `seed`: never 0 or 0xFF,
    // and neighbours differ.
    static uint8_t Pattern(uint8_t seed, uint32_t i);

    // The device holds this image: the flash bytes and the first
    // `shadow_words` words of bank `bank` as its shadow RAM.
    void Install(Config& config, size_t shadow_words = 0x800, unsigned bank = 0) const;
};

}  // namespace sim::fortygigabit
