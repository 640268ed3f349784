// The firmware tables of the description's `firmware` lines, built in
// physical memory.
#include "sim_firmware.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <span>
#include <sstream>
#include <string_view>
#include <vector>

#include "devices/setting_table.h"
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

// What a firmware line's keys give, before its table is built. A number
// left unset takes the kind's default, which may follow from other keys.
struct FirmwareLine {
    std::optional<uint64_t> rsdt, length, base, buses, size, placed, table;
    std::vector<uint64_t> entries;
    std::string oem = "MORVO";
    std::string oem_table = "SIMIBFT";
    uint64_t nic1 = 0xFFFF;  // no NIC
    uint64_t nic2 = 0xFFFF;
    std::string raw;      // the words without '=': a `bytes` table's digits
    std::string refusal;  // any bad value refuses the whole line
};

template <auto field, uint64_t limit>
bool ReadAtMost(FirmwareLine& line, const std::string& value) {
    uint64_t number = 0;
    if (!Number(value, limit, &number)) return false;
    line.*field = number;
    return true;
}

template <auto field>
bool ReadFirmwareText(FirmwareLine& line, const std::string& value) {
    line.*field = value;
    return true;
}

// Empty: no NIC.
template <auto field>
bool ReadRouting(FirmwareLine& line, const std::string& value) {
    return value.empty() || Routing(value, &(line.*field));
}

// A,B,...: 32-bit table addresses.
bool ReadEntries(FirmwareLine& line, const std::string& value) {
    std::istringstream items(value);
    std::string item;
    while (std::getline(items, item, ',')) {
        uint64_t entry = 0;
        if (!Number(item, 0xFFFFFFFFu, &entry)) return false;
        line.entries.push_back(entry);
    }
    return true;
}

using FirmwareKey = SettingKey<FirmwareLine>;

// The tables a `firmware KIND ADDRESS KEY=VALUE ...` line places, and their
// keys (kFirmwareKinds); RAM elsewhere reads as zeros:
// - `rsdp`: `rsdt=ADDRESS`: the ACPI root pointer ("RSD PTR ", checksummed)
// - `rsdt`: `entries=A,B,...` (32-bit table addresses), `length=N` (the length
//   field; default 36 + 4 per entry)
// - `mcfg`: `base=ADDRESS` (1 MB aligned), `buses=N` (default 256): the MCFG
//   table, which also opens the MMCONFIG window: base + (bus << 20 | device <<
//   15 | function << 12) reaches that function's 4 KB configuration space on
//   segment 0
// - `asf`: `length=N` (default 0x48): an ASF! table
// - `pir`: `size=N` (the table size field, default 48), `placed=N` (bytes
//   placed, default the size): a $PIR table
// - `smbios`: `table=ADDRESS`, `length=N`: the SMBIOS entry point ("_SM_",
//   "_DMI_") and a structure table of that length
// - `ibft`: `nic1=BB:DD.F`, `nic2=BB:DD.F` (PCI routing of the two NICs),
//   `oem=TEXT` (default MORVO), `oem-table=TEXT`, `length=N` (at least 470
//   bytes placed)
// - `bytes`: hexadecimal digits, no separators: raw bytes, for tables
//   malformed on purpose
//
// A key its kind does not take is "unknown firmware setting", named before any
// bad value ("bad firmware line"). The EFI system table is a `file` line:
// `file /sys/firmware/efi/systab ACPI20=0x7fd0000\nSMBIOS=0xf0000\n`.
constexpr FirmwareKey kRsdpKeys[] = {{"rsdt", ReadAtMost<&FirmwareLine::rsdt, 0xFFFFFFFFu>}};
constexpr FirmwareKey kRsdtKeys[] = {
    {"entries", ReadEntries},
    {"length", ReadAtMost<&FirmwareLine::length, 0xFFFFFFFFu>},
};
constexpr FirmwareKey kMcfgKeys[] = {
    {"base", ReadAtMost<&FirmwareLine::base, 0xFFFFFFFFFFFFull>},
    {"buses", ReadAtMost<&FirmwareLine::buses, 256>},
};
constexpr FirmwareKey kAsfKeys[] = {{"length", ReadAtMost<&FirmwareLine::length, 0xFFFFFFFFu>}};
constexpr FirmwareKey kPirKeys[] = {
    {"size", ReadAtMost<&FirmwareLine::size, 0xFFFF>},
    {"placed", ReadAtMost<&FirmwareLine::placed, kLargestTable>},
};
constexpr FirmwareKey kSmbiosKeys[] = {
    {"table", ReadAtMost<&FirmwareLine::table, 0xFFFFFFFFu>},
    {"length", ReadAtMost<&FirmwareLine::length, 0xFFFF>},
};
constexpr FirmwareKey kIbftKeys[] = {
    {"length", ReadAtMost<&FirmwareLine::length, kLargestTable>},
    {"oem", ReadFirmwareText<&FirmwareLine::oem>},
    {"oem-table", ReadFirmwareText<&FirmwareLine::oem_table>},
    {"nic1", ReadRouting<&FirmwareLine::nic1>},
    {"nic2", ReadRouting<&FirmwareLine::nic2>},
};
static_assert(KeysDiffer(kRsdtKeys) && KeysDiffer(kMcfgKeys) && KeysDiffer(kPirKeys) && KeysDiffer(kSmbiosKeys) &&
              KeysDiffer(kIbftKeys));

Bytes Rsdp(Machine&, const FirmwareLine& line) {
    Bytes bytes(20, 0);
    PutText(bytes, 0, "RSD PTR ", 8);
    PutText(bytes, 9, "SIMOEM", 6);
    Put(bytes, 16, line.rsdt.value_or(0), 4);
    Checksum(bytes, 8, 20);
    return bytes;
}

Bytes Rsdt(Machine&, const FirmwareLine& line) {
    const size_t size = kAcpiHeaderSize + 4 * line.entries.size();
    Bytes bytes = AcpiTable("RSDT", line.length.value_or(size), size);
    for (size_t i = 0; i < line.entries.size(); ++i) Put(bytes, kAcpiHeaderSize + 4 * i, line.entries[i], 4);
    Checksum(bytes, 9, bytes.size());
    return bytes;
}

// Also opens the MMCONFIG window; no bytes: the base or bus count is bad.
Bytes Mcfg(Machine& machine, const FirmwareLine& line) {
    const uint64_t base = line.base.value_or(0);
    const uint64_t buses = line.buses.value_or(256);
    if (base == 0 || base % (1u << 20) != 0 || buses == 0) return {};
    Bytes bytes = AcpiTable("MCFG", 60, 60);
    Put(bytes, 44, base, 8);
    Put(bytes, 52, 0, 2);
    bytes[54] = 0;
    bytes[55] = static_cast<uint8_t>(buses - 1);
    Checksum(bytes, 9, bytes.size());
    machine.physical->SetConfigWindow(base, static_cast<unsigned>(buses));
    return bytes;
}

Bytes Asf(Machine&, const FirmwareLine& line) { return AcpiTable("ASF!", line.length.value_or(0x48), 0x48); }

// The declared size, and the bytes placed (the declared size, unless
// `placed` says otherwise).
Bytes Pir(Machine&, const FirmwareLine& line) {
    const uint64_t size = line.size.value_or(48);
    const uint64_t placed = line.placed.value_or(std::max<uint64_t>(size, 32));
    Bytes bytes;
    Fill(bytes, 0, std::max<uint64_t>(placed, 32), 0x31);
    PutText(bytes, 0, "$PIR", 4);
    Put(bytes, 4, 0x0100, 2);
    Put(bytes, 6, size, 2);
    return bytes;
}

// Also places the structure table; no bytes: no table address.
Bytes Smbios(Machine& machine, const FirmwareLine& line) {
    const uint64_t table = line.table.value_or(0);
    const uint64_t length = line.length.value_or(0);
    if (table == 0) return {};
    Bytes bytes(31, 0);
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
    if (length != 0) {
        Bytes structures;
        Fill(structures, 0, length, 0x5A);
        machine.physical->PutFirmware(table, std::move(structures));
    }
    return bytes;
}

Bytes Ibft(Machine&, const FirmwareLine& line) {
    const uint64_t length = line.length.value_or(kIbftSize);
    Bytes bytes;
    Fill(bytes, 48, std::max<uint64_t>(length, kIbftSize), 0x11);
    PutText(bytes, 0, "iBFT", 4);
    Put(bytes, 4, length, 4);
    bytes[8] = 1;
    PutText(bytes, 10, line.oem, 6);
    PutText(bytes, 16, line.oem_table, 8);
    std::fill(bytes.begin() + 24, bytes.begin() + 48, 0);  // reserved
    Put(bytes, 248, line.nic1, 2);
    Put(bytes, 408, line.nic2, 2);
    return bytes;
}

// No bytes: the digits are not whole bytes.
Bytes RawBytes(Machine&, const FirmwareLine& line) {
    Bytes bytes;
    if (!HexBytes(line.raw, &bytes)) bytes.clear();
    return bytes;
}

// A table kind: the keys its line takes, whether it takes bare words (the
// raw bytes), and what builds it once every key is read. A build that
// gives no bytes refuses the line.
struct FirmwareKind {
    std::string_view name;
    std::span<const FirmwareKey> keys;
    bool takes_words;
    Bytes (*build)(Machine& machine, const FirmwareLine& line);
};

constexpr FirmwareKind kFirmwareKinds[] = {
    {"rsdp", kRsdpKeys, false, Rsdp},  {"rsdt", kRsdtKeys, false, Rsdt},     {"mcfg", kMcfgKeys, false, Mcfg},
    {"asf", kAsfKeys, false, Asf},     {"pir", kPirKeys, false, Pir},        {"smbios", kSmbiosKeys, false, Smbios},
    {"ibft", kIbftKeys, false, Ibft},  {"bytes", {}, true, RawBytes},
};

}  // namespace

bool LoadFirmwareLine(Machine& machine, const std::string& text, std::string* error) {
    std::istringstream words(text);
    std::string name, where;
    words >> name >> where;
    uint64_t address = 0;
    if (!Number(where, kHighestAddress, &address) || address == 0) {
        *error = "firmware needs KIND ADDRESS, got " + QuotedValue(text);
        return false;
    }
    // Keys in their names' order, so that of several unknown keys the
    // same one is named whatever order they came in.
    Settings settings;
    FirmwareLine line;
    std::string word;
    while (words >> word) {
        const size_t equals = word.find('=');
        if (equals == std::string::npos) {
            line.raw += word;
        } else if (!settings.emplace(word.substr(0, equals), word.substr(equals + 1)).second) {
            *error = "key " + QuotedValue(word.substr(0, equals)) + " is given twice";
            return false;
        }
    }
    const auto kind = std::ranges::find(kFirmwareKinds, name, &FirmwareKind::name);
    if (kind == std::end(kFirmwareKinds)) {
        *error = "unknown firmware table " + QuotedValue(name);
        return false;
    }
    // A key the kind does not take is named before any bad value.
    for (const auto& [key, value] : settings) {
        if (std::ranges::find(kind->keys, key, &FirmwareKey::key) == kind->keys.end()) {
            *error = "unknown firmware setting " + QuotedValue(key);
            return false;
        }
    }
    line.refusal = "bad firmware line " + QuotedValue(text);
    for (const auto& [key, value] : settings) {
        if (!ReadSetting<FirmwareLine>(kind->keys, "firmware", line, key, value, error)) return false;
    }
    Bytes bytes;
    if (kind->takes_words || line.raw.empty()) bytes = kind->build(machine, line);
    if (bytes.empty()) {
        *error = line.refusal;
        return false;
    }
    machine.physical->PutFirmware(address, std::move(bytes));
    return true;
}

}  // namespace sim
