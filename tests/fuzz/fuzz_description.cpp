// libFuzzer target for the simulated machine's description parser. The input
// is a description text; each input builds a fresh machine (never installed,
// never touching the disk). Whatever the input: a refusal names a line the
// text has in a short message of printable characters, and a machine that
// loads has BARs the hardware could have (a power of two in size, aligned,
// inside their space, no two sharing an address) and answers its
// configuration space and its device models.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "sim_machine.h"
#include "sim_pci.h"

namespace {

void Check(bool condition) {
    if (!condition) abort();
}

void CheckRefusal(const std::string& text, const std::string& error) {
    Check(error.rfind("line ", 0) == 0);
    const unsigned long line = std::strtoul(error.c_str() + 5, nullptr, 10);
    size_t lines = 1;
    for (char c : text) lines += c == '\n' ? 1 : 0;
    Check(line >= 1 && line <= lines);
    // Bounded and printable, whatever the line held.
    Check(error.size() < 512);
    for (char c : error) Check(static_cast<unsigned char>(c) >= 0x20);
}

bool SharesAddress(const sim::PciBar& a, const sim::PciBar& b) {
    if ((a.kind == sim::BarKind::Io) != (b.kind == sim::BarKind::Io)) return false;
    return a.address <= b.address + (b.size - 1) && b.address <= a.address + (a.size - 1);
}

void CheckBars(sim::PciBus& bus) {
    for (const auto& function : bus.functions) {
        for (int i = 0; i < 6; ++i) {
            const sim::PciBar& bar = function->bars[i];
            if (bar.kind == sim::BarKind::None) continue;
            Check(bar.size != 0 && (bar.size & (bar.size - 1)) == 0 && (bar.address & (bar.size - 1)) == 0);
            if (bar.kind == sim::BarKind::Memory32) Check(bar.address + bar.size <= (uint64_t{1} << 32));
            if (bar.kind == sim::BarKind::Io) Check(bar.address + bar.size <= 0x10000);
            for (const auto& other : bus.functions) {
                for (int j = 0; j < 6; ++j) {
                    if ((other == function && j == i) || other->bars[j].kind == sim::BarKind::None) continue;
                    Check(!SharesAddress(bar, other->bars[j]));
                }
            }
        }
    }
}

// Reads what a driver would read first: the configuration header (with the
// device's own window), the status and EEPROM registers of a model.
void Touch(sim::PciBus& bus) {
    for (const auto& function : bus.functions) {
        for (unsigned offset = 0; offset < 0x100; offset += 4) (void)function->ReadConfig(offset, 4);
        function->WriteConfig(0x98, 4, 0x80000010u);
        (void)function->ReadConfig(0x9C, 4);
        if (function->model != nullptr) {
            for (uint64_t offset : {0x0u, 0x8u, 0x10u, 0x14u, 0x5400u}) (void)function->ReadBar(0, offset, 4);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    sim::Machine machine;
    std::string error;
    if (!machine.LoadDescription(text, &error)) {
        CheckRefusal(text, error);
        return 0;
    }
    machine.state_directory.clear();  // a `state` line must not reach the disk
    // A stop point must not stop the fuzzer itself.
    for (const auto& function : machine.pci->functions) function->stops_after_write.clear();
    CheckBars(*machine.pci);
    Touch(*machine.pci);
    return 0;
}
