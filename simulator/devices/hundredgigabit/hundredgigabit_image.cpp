// The 100-gigabit NVM image a new adapter leaves the factory with: the
// boot-configuration block, version and ETrack words, and the preserved
// field array (PFA) with the part number and the MAC address stores.
#include <cstring>
#include <iterator>

#include "devices/hundredgigabit/hundredgigabit_device.h"

namespace sim::hundredgigabit {

namespace {

constexpr uint16_t kBootBlock = 0x100;

// Appends one TLV {type, length, data} to the PFA being built.
void AddTlv(std::vector<uint16_t>& pfa, uint16_t type, const std::vector<uint16_t>& data) {
    pfa.push_back(type);
    pfa.push_back(static_cast<uint16_t>(data.size()));
    pfa.insert(pfa.end(), data.begin(), data.end());
}

// `count` entries of `words_per_entry` words, each a MAC (low byte first)
// whose last byte counts up from `mac`.
std::vector<uint16_t> MacEntries(std::array<uint8_t, 6> mac, unsigned count, unsigned words_per_entry) {
    std::vector<uint16_t> data;
    for (unsigned i = 0; i < count; ++i) {
        for (unsigned w = 0; w < 3; ++w) data.push_back(static_cast<uint16_t>(mac[2 * w] | mac[2 * w + 1] << 8));
        data.resize(data.size() + words_per_entry - 3, 0);
        mac[5] = static_cast<uint8_t>(mac[5] + 1);
    }
    return data;
}

}  // namespace

std::vector<uint16_t> BuildImage(const Config& config) {
    std::vector<uint16_t> words(512u << (config.sr_size_code & 7), 0);
    words[0] = 0x0040;  // the NVM control word: this bank is valid
    words[0x17] = kBootBlock;
    words[kBootBlock + 0x83] = 0x0102;
    words[kBootBlock + 0x84] = 0x0304;
    words[0x18] = 0x4018;  // NVM version
    words[0x29] = 0x0210;  // map version
    words[0x2A] = 0x4018;
    words[0x2D] = 0x1234;  // ETrack id 0x80001234
    words[0x2E] = 0x8000;
    words[0x2F] = kVpdArea;
    words[0x3E] = kAltAutoLoadArea;

    // PFA: its length word, then the TLVs.
    std::vector<uint16_t> pfa = {0};
    const char kPartNumber[] = "K91258-000";
    std::vector<uint16_t> pba = {static_cast<uint16_t>(1 + (sizeof(kPartNumber) - 1) / 2)};
    for (size_t i = 0; i + 1 < sizeof(kPartNumber); i += 2) {
        pba.push_back(static_cast<uint16_t>(uint8_t(kPartNumber[i]) << 8 | uint8_t(kPartNumber[i + 1])));
    }
    AddTlv(pfa, 0x16, pba);
    AddTlv(pfa, 0x10F, MacEntries(config.mac, 8, 4));  // port MACs, PF by PF
    auto other = [&](uint8_t tag) {
        std::array<uint8_t, 6> mac = config.mac;
        mac[4] = tag;
        return mac;
    };
    AddTlv(pfa, 0x28, MacEntries(other(0x28), 8, 3));
    AddTlv(pfa, 0x39, MacEntries(other(0x39), 8, 3));
    AddTlv(pfa, 0x110, MacEntries(other(0x10), 32, 3));  // manageability
    AddTlv(pfa, 0x11E, MacEntries(other(0x1E), 60, 3));  // HLP
    // ---- Flash modules: the minimum security revisions ----
    if (!config.min_security_revision.empty()) AddTlv(pfa, 0x130, config.min_security_revision);
    // ---- end of flash modules ----
    AddTlv(pfa, 0x133, MacEntries(other(0x33), 1, 4));   // PCIe serial
    pfa[0] = static_cast<uint16_t>(pfa.size());
    // The fault: the last TLV says it holds more than the PFA has room for.
    if (config.pfa_overrun) pfa[pfa.size() - 5] = 40;
    if (kPfaPosition + pfa.size() <= words.size()) {
        words[kPfaPointer] = kPfaPosition;
        std::copy(pfa.begin(), pfa.end(), words.begin() + kPfaPosition);
    }
    if (config.reduced && 0x300 + pba.size() <= words.size()) {
        // The reduced variant keeps its part number in a PBA block of its
        // own: flags word 0x15, the block's pointer in word 0x16, the block
        // a size word (itself included) and the text.
        constexpr size_t kPbaBlock = 0x300;
        words[0x15] = 0xFAFA;
        words[0x16] = kPbaBlock;
        std::copy(pba.begin(), pba.end(), words.begin() + kPbaBlock);
    }
    // ---- Flash modules: module 14, 7 and 13 pointers (in 4 KB units) and sizes ----
    if (words.size() > 0x47) {
        const uint16_t kModuleWords[] = {0x8020, 5, 0x802A, 3, 0x8030, 4};
        std::copy(std::begin(kModuleWords), std::end(kModuleWords), words.begin() + 0x42);
    }
    // ---- end of flash modules ----
    words[0x3F] = ShadowRamChecksum(words);
    return words;
}

}  // namespace sim::hundredgigabit
