#include "sim_firmware.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <vector>

#include "sim_machine.h"
#include "sim_pci.h"
#include "sim_physical.h"

namespace sim {

namespace {

using Bytes = std::vector<uint8_t>;
using Settings = std::map<std::string, std::string>;

constexpr size_t kAcpiHeaderSize = 36;
constexpr size_t kIbftSize = 470;
constexpr uint64_t kHighestAddress = 1ull << 52;
constexpr size_t kLargestTable = 0x10000;

void Put(Bytes& bytes, size_t at, uint64_t value, unsigned width) {
    if (bytes.size() < at + width) bytes.resize(at + width, 0);
    for (unsigned i = 0; i < width; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

void PutText(Bytes& bytes, size_t at, const std::string& text, size_t width) {
    if (bytes.size() < at + width) bytes.resize(at + width, 0);
    for (size_t i = 0; i < width; ++i) bytes[at + i] = i < text.size() ? static_cast<uint8_t>(text[i]) : ' ';
}

// The byte at `at` makes the first `length` bytes sum to 0.
void Checksum(Bytes& bytes, size_t at, size_t length) {
    uint8_t sum = 0;
    for (size_t i = 0; i < length && i < bytes.size(); ++i) {
        if (i != at) sum = static_cast<uint8_t>(sum + bytes[i]);
    }
    bytes[at] = static_cast<uint8_t>(0x100 - sum);
}

// A recognisable filler, so that a copy can be compared with what was placed.
void Fill(Bytes& bytes, size_t from, size_t to, uint8_t seed) {
    if (bytes.size() < to) bytes.resize(to, 0);
    for (size_t i = from; i < to; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7);
}

bool Number(const std::string& text, uint64_t limit, uint64_t* value) {
    if (text.empty()) return false;
    char* end = nullptr;
    unsigned long long number = std::strtoull(text.c_str(), &end, 0);
    if (*end != '\0' || number > limit) return false;
    *value = number;
    return true;
}

// An ACPI header: signature, length, revision, checksum, OEM IDs.
Bytes AcpiTable(const char* signature, uint64_t length, size_t size) {
    Bytes table(size, 0);
    PutText(table, 0, signature, 4);
    Put(table, 4, length, 4);
    table[8] = 1;
    PutText(table, 10, "SIMOEM", 6);
    PutText(table, 16, std::string("SIM") + signature, 8);
    Put(table, 24, 1, 4);
    PutText(table, 28, "SIMC", 4);
    Put(table, 32, 1, 4);
    Checksum(table, 9, table.size());
    return table;
}

// "BB:DD.F" as the 16-bit routing value: bus in bits 8-15, device 3-7, function 0-2.
bool Routing(const std::string& text, uint64_t* value) {
    unsigned bus = 0, device = 0, function = 0;
    char extra = 0;
    if (std::sscanf(text.c_str(), "%x:%x.%x%c", &bus, &device, &function, &extra) != 3 || bus > 0xFF ||
        device > 31 || function > 7) {
        return false;
    }
    *value = bus << 8 | device << 3 | function;
    return true;
}

bool HexBytes(const std::string& text, Bytes* bytes) {
    if (text.empty() || text.size() % 2 != 0 || text.size() / 2 > kLargestTable) return false;
    for (size_t i = 0; i < text.size(); i += 2) {
        char pair[3] = {text[i], text[i + 1], 0};
        char* end = nullptr;
        unsigned long value = std::strtoul(pair, &end, 16);
        if (*end != '\0' || !std::isxdigit(static_cast<unsigned char>(pair[0]))) return false;
        bytes->push_back(static_cast<uint8_t>(value));
    }
    return true;
}

}  // namespace

bool LoadFirmwareLine(Machine& machine, const std::string& text, std::string* error) {
    std::istringstream words(text);
    std::string kind, where;
    words >> kind >> where;
    uint64_t address = 0;
    if (!Number(where, kHighestAddress, &address) || address == 0) {
        *error = "firmware needs KIND ADDRESS, got " + QuotedValue(text);
        return false;
    }
    Settings settings;
    std::string word;
    std::string raw;
    while (words >> word) {
        size_t equals = word.find('=');
        if (equals == std::string::npos) {
            raw += word;
            continue;
        }
        if (!settings.emplace(word.substr(0, equals), word.substr(equals + 1)).second) {
            *error = "key " + QuotedValue(word.substr(0, equals)) + " is given twice";
            return false;
        }
    }
    bool ok = true;
    auto number = [&](const char* key, uint64_t fallback, uint64_t limit) {
        auto it = settings.find(key);
        if (it == settings.end()) return fallback;
        uint64_t value = 0;
        if (!Number(it->second, limit, &value)) ok = false;
        settings.erase(it);
        return value;
    };
    auto text_of = [&](const char* key, const std::string& fallback) {
        auto it = settings.find(key);
        if (it == settings.end()) return fallback;
        std::string value = it->second;
        settings.erase(it);
        return value;
    };
    Bytes bytes;
    if (kind == "rsdp") {
        bytes.resize(20, 0);
        PutText(bytes, 0, "RSD PTR ", 8);
        PutText(bytes, 9, "SIMOEM", 6);
        Put(bytes, 16, number("rsdt", 0, 0xFFFFFFFFu), 4);
        Checksum(bytes, 8, 20);
    } else if (kind == "rsdt") {
        std::vector<uint64_t> entries;
        std::istringstream items(text_of("entries", ""));
        std::string item;
        while (std::getline(items, item, ',')) {
            uint64_t entry = 0;
            if (!Number(item, 0xFFFFFFFFu, &entry)) ok = false;
            entries.push_back(entry);
        }
        uint64_t length = number("length", kAcpiHeaderSize + 4 * entries.size(), 0xFFFFFFFFu);
        bytes = AcpiTable("RSDT", length, kAcpiHeaderSize + 4 * entries.size());
        for (size_t i = 0; i < entries.size(); ++i) Put(bytes, kAcpiHeaderSize + 4 * i, entries[i], 4);
    } else if (kind == "mcfg") {
        uint64_t base = number("base", 0, 0xFFFFFFFFFFFFull);
        uint64_t buses = number("buses", 256, 256);
        if (base == 0 || base % (1u << 20) != 0 || buses == 0) ok = false;
        bytes = AcpiTable("MCFG", 60, 60);
        Put(bytes, 44, base, 8);
        Put(bytes, 52, 0, 2);
        bytes[54] = 0;
        bytes[55] = static_cast<uint8_t>(buses - 1);
        Checksum(bytes, 9, bytes.size());
        if (ok) machine.physical->SetConfigWindow(base, static_cast<unsigned>(buses));
    } else if (kind == "asf") {
        uint64_t length = number("length", 0x48, 0xFFFFFFFFu);
        bytes = AcpiTable("ASF!", length, 0x48);
    } else if (kind == "pir") {
        // The declared size, and the bytes placed (the declared size, unless
        // `placed` says otherwise).
        uint64_t size = number("size", 48, 0xFFFF);
        uint64_t placed = number("placed", size < 32 ? 32 : size, kLargestTable);
        Fill(bytes, 0, placed < 32 ? 32 : placed, 0x31);
        PutText(bytes, 0, "$PIR", 4);
        Put(bytes, 4, 0x0100, 2);
        Put(bytes, 6, size, 2);
    } else if (kind == "smbios") {
        uint64_t table = number("table", 0, 0xFFFFFFFFu);
        uint64_t length = number("length", 0, 0xFFFF);
        if (table == 0) ok = false;
        bytes.resize(31, 0);
        PutText(bytes, 0, "_SM_", 4);
        bytes[5] = 0x1F;
        bytes[6] = 2;
        bytes[7] = 8;
        PutText(bytes, 16, "_DMI_", 5);
        Put(bytes, 22, length, 2);
        Put(bytes, 24, table, 4);
        Put(bytes, 28, 1, 2);
        bytes[30] = 0x28;
        Checksum(bytes, 4, 31);
        if (ok && length != 0) {
            Bytes structures;
            Fill(structures, 0, length, 0x5A);
            machine.physical->PutFirmware(table, std::move(structures));
        }
    } else if (kind == "ibft") {
        uint64_t length = number("length", kIbftSize, kLargestTable);
        std::string oem = text_of("oem", "MORVO");
        std::string oem_table = text_of("oem-table", "SIMIBFT");
        uint64_t nic1 = 0xFFFF, nic2 = 0xFFFF;
        std::string first = text_of("nic1", ""), second = text_of("nic2", "");
        if ((!first.empty() && !Routing(first, &nic1)) || (!second.empty() && !Routing(second, &nic2))) ok = false;
        Fill(bytes, 48, length < kIbftSize ? kIbftSize : length, 0x11);
        PutText(bytes, 0, "iBFT", 4);
        Put(bytes, 4, length, 4);
        bytes[8] = 1;
        PutText(bytes, 10, oem, 6);
        PutText(bytes, 16, oem_table, 8);
        std::fill(bytes.begin() + 24, bytes.begin() + 48, 0);  // reserved
        Put(bytes, 248, nic1, 2);
        Put(bytes, 408, nic2, 2);
    } else if (kind == "bytes") {
        if (!HexBytes(raw, &bytes)) ok = false;
        raw.clear();
    } else {
        *error = "unknown firmware table " + QuotedValue(kind);
        return false;
    }
    if (!raw.empty()) ok = false;
    if (!settings.empty()) {
        *error = "unknown firmware setting " + QuotedValue(settings.begin()->first);
        return false;
    }
    if (!ok) {
        *error = "bad firmware line " + QuotedValue(text);
        return false;
    }
    machine.physical->PutFirmware(address, std::move(bytes));
    return true;
}

}  // namespace sim
