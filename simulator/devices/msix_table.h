// The interrupt side of a PCI function as its driver sees it: the contents
// of the MSI and MSI-X capabilities, and the MSI-X table with its
// pending-bit array in one of the function's memory BARs.
//
// Shared by every device model; a model whose registers share the BAR with
// the table is not supported (the table takes over the BAR's hooks).
#pragma once

#include <cstdint>
#include <string>

namespace sim {

class Machine;
class PciFunction;

struct MsiSettings {
    bool present = false;
    bool address64 = true;
    unsigned vectors = 1;  // a power of two up to 32
    bool enable_fails = false;  // a fault: the enable bit of message control never sticks
};

struct MsixSettings {
    bool present = false;
    uint8_t bir = 0;            // the BAR the table is in
    uint32_t table_offset = 0;  // 8-byte aligned
    uint16_t vectors = 1;       // 1 to 2048
};

// "BITS[:VECTORS[:enable-fails]]", BITS 32 or 64.
bool ParseMsiSettings(const std::string& text, MsiSettings* settings);
// "BIR:OFFSET:VECTORS".
bool ParseMsixSettings(const std::string& text, MsixSettings* settings);

// Fills the capabilities (adding them to the list when the description did
// not name them) and puts the MSI-X table behind its BAR. Answers false with
// a message when the settings do not fit the function.
bool ApplyMsiSettings(PciFunction& function, const MsiSettings& settings, std::string* error);
bool ApplyMsixSettings(PciFunction& function, const MsixSettings& settings, std::string* error);

// ---- Interrupt messages ----
// The function sends its message for `vector` as its capabilities stand:
// with MSI-X enabled, the vector's table entry's data (32 bits) to its
// address, unless the function or the vector is masked (the message is then
// lost: the pending bits stay 0); else, with MSI enabled, the capability's
// data (16 bits, the vector in its low bits as the enabled vector count
// leaves them free) as a dword to its address. Answers true when a message
// was written to memory.
bool SendInterruptMessage(Machine& machine, PciFunction& function, unsigned vector);

}  // namespace sim
