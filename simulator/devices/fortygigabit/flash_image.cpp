// The 40-gigabit NVM image builder.
#include "devices/fortygigabit/flash_image.h"

namespace sim::fortygigabit {

// Builds an image in memory, starting from the erased value 0xFF, and copies it into a device's
// configuration. Words are 16 bits, low byte first, and addressed within a bank. The Place methods
// write a module's bytes and store its pointer in both banks; ModuleStart turns such a pointer
// back into a byte offset. Install comes last, as later changes do not reach the copy.
FlashImage::FlashImage(uint32_t size) : bytes(size, 0xFF) {}

uint16_t FlashImage::Word(uint32_t word, unsigned bank) const {
    const size_t at = size_t(bank) * kBankBytes + 2 * size_t(word);
    // A word beyond the image reads as erased, matching SetWord, which drops writes there.
    return at + 1 < bytes.size() ? static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8) : 0xFFFF;
}

void FlashImage::SetWord(uint32_t word, uint16_t value, unsigned bank) {
    const size_t at = size_t(bank) * kBankBytes + 2 * size_t(word);
    if (at + 1 >= bytes.size()) return;
    bytes[at] = static_cast<uint8_t>(value);
    bytes[at + 1] = static_cast<uint8_t>(value >> 8);
}

void FlashImage::SetWords(uint32_t word, uint16_t value) {
    SetWord(word, value, 0);
    SetWord(word, value, 1);
}

uint8_t FlashImage::Pattern(uint8_t seed, uint32_t i) {
    // The result stays within 1 to 254, so filled bytes differ from both zero and erased flash.
    return static_cast<uint8_t>((seed + i * 37u + (i >> 8)) % 254u + 1u);
}

void FlashImage::PlaceModule(uint16_t pointer_word, uint32_t byte_offset, uint32_t size, uint8_t seed,
                             bool sector_form) {
    // Bit 15 selects 4096-byte units over words: offset 0x8000 is stored as 0x8008 or as 0x4000.
    SetWords(pointer_word, sector_form ? static_cast<uint16_t>(0x8000u | byte_offset / 4096u)
                                       : static_cast<uint16_t>(byte_offset / 2u));
    for (uint32_t i = 0; i < size && byte_offset + i < bytes.size(); ++i) bytes[byte_offset + i] = Pattern(seed, i);
}

void FlashImage::PlaceArea(uint16_t pointer_word, uint32_t byte_offset, uint32_t sectors, uint8_t seed) {
    PlaceModule(pointer_word, byte_offset, sectors * 4096u, seed);
    SetWords(pointer_word + 1u, static_cast<uint16_t>(sectors));
}

uint32_t FlashImage::ModuleStart(uint16_t pointer_word, unsigned bank) const {
    const uint16_t value = Word(pointer_word, bank);
    // Both values count as no module, so 0 means absent to the caller.
    if (value == 0x7FFF || value == 0xFFFF) return 0;
    return (value & 0x8000u) != 0 ? (value & 0x7FFFu) * 4096u : value * 2u;
}

void FlashImage::WriteHeader(uint32_t at, const SignedHeader& header) {
    auto put32 = [this, at](uint32_t field, uint32_t value) {
        for (unsigned i = 0; i < 4; ++i) bytes[at + field + i] = static_cast<uint8_t>(value >> (8 * i));
    };
    // put32 does no bounds check itself; this test covers each field up to byte 645.
    if (at + 646 > bytes.size()) return;
    put32(24, header.module_size);
    put32(40, header.security_revision);
    put32(60, header.lad_module_id);
    for (uint32_t i = 0; i < 260; ++i) bytes[at + 128 + i] = static_cast<uint8_t>(header.key_seed + i);
    bytes[at + 644] = static_cast<uint8_t>(header.device_id);
    bytes[at + 645] = static_cast<uint8_t>(header.device_id >> 8);
    // Only the EMP image's header is long enough to carry its version.
    if (header.emp_version != 0 && at + 972 <= bytes.size()) put32(968, header.emp_version >> 16 | header.emp_version << 16);
}

void FlashImage::Install(Config& config, size_t shadow_words, unsigned bank) const {
    config.flash = bytes;
    // The shadow words come from the chosen bank, while the flash copy holds the whole image.
    config.shadow_ram.assign(shadow_words, 0);
    for (size_t i = 0; i < shadow_words; ++i) config.shadow_ram[i] = Word(static_cast<uint32_t>(i), bank);
    if (config.flash_id == 0xFFFF) config.flash_id = 0xC224;
}

}  // namespace sim::fortygigabit
