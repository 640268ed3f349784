// The 100-gigabit NVM image a new adapter leaves the factory with: the
// boot-configuration block, version and ETrack words, and the preserved
// field array (PFA) with the part number and the MAC address stores.
//
// The NVM: a 256 KB flash holding two 64 KB shadow-RAM banks at 0 and 0x10000
// (bank 0 valid: its first byte 0x40; bank 1 erased) and the firmware's copy
// of the active bank, the shadow RAM of 4096 words (size code 3 in 0xB6100
// bits 5-7). Word 0x17 points at a boot block at 0x100 whose words 0x83 and
// 0x84 hold the OEM version 0x0102/0x0304; words 0x18 = 0x4018, 0x29 = 0x0210,
// 0x2A = 0x4018 are the versions, 0x2D/0x2E the ETrack id 0x80001234, 0x2F and
// 0x3E point at the VPD area (0x800) and the PCIe alternate auto-load area
// (0xA00), 0x3F is the checksum (0xBABA less the sum of every other word
// outside the two 512-word areas), and 0x40 points at the PFA at 0x400: its
// length, then the TLVs 0x16 (the part number "K91258-000"), 0x10F (eight
// 4-word port MACs from `mac`), 0x28 and 0x39 (eight 3-word entries), 0x110
// (32), 0x11E (60) and 0x133 (one 4-word entry), the other TLVs' MACs being
// `mac` with byte 4 replaced by a tag. With a shadow RAM too small for the PFA
// (size code 0) there is none. The shadow RAM and the flash persist in the
// state directory as `hundredgigabit-SSSS-BB-DD.F` `.nvm` and `.flash`;
// nothing is saved until something is written. The control queues are the
// shared responder of `devices/adminq/` on every register set: the PF admin
// set 0x80000-0x80480, the Tools set 0x80040-0x804C0, mailbox
// 0x22E100-0x22E580, sideband 0x22FC00-0x230080, the two further instances
// beside the Tools set (+4, +8) and the sets at 0x2300C0-0x2300E4 and
// 0x22E638-0x22E65C. The CSR command window is the shared
// `adminq::CommandWindow`: command dwords 0x82000-0x8201C (also plain storage
// for an owner's marker), response 0x82020-0x8203C, control 0x82040 (bit 1
// request/busy, bit 2 accepted, bit 3 done), enable 0x82044 bit 0, data window
// 0x81000-0x81FFC. Firmware commands: 0x0001, 0x0003, 0x0004 (the PF numbers
// are kept), 0x0008/0x0009 for the NVM resource (the shared
// `adminq::NvmResource` in `nvm`, as on the 40-gigabit model but without a
// lapse: a grant holds until it is released; every queue and the window speak
// for the one PF; busy answers with a time left on request), the NVM commands
// below, 0x000A/0x000B (a buffer too small for the list answers 9 with the
// count needed; the lists include capability 0x72), 0x0200 (one physical port
// and the PF's VSI), 0x0603 (the frame size is kept). Resets: a write of bits
// 0-2 to 0xB8190 runs a reset for `reset_ns` (250 ms), during which 0xB8188
// bits 0-1 read set and 0xB6008 bits 0-10 read clear; 0x91000 bit 0 clears
// itself on the second read after it was set. 0x9E880 is the PF number (the
// function number), 0xB820C bits 30-31 the granularity, 0x75750 bit 0 the
// programming mode. Every register write and every command is kept in order in
// `events`.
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
