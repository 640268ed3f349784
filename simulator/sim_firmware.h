// Firmware tables in the simulated machine's physical memory, placed by a
// description's `firmware KIND ADDRESS KEY=VALUE ...` lines (their keys:
// sim_firmware.cpp): the ACPI root pointer, root table, MCFG (which
// also opens the MMCONFIG window) and ASF!, a $PIR table, an SMBIOS entry
// point with its structure table, an iBFT, and raw bytes for tables that are
// malformed on purpose.
#pragma once

#include <string>

namespace sim {

class Machine;

bool LoadFirmwareLine(Machine& machine, const std::string& text, std::string* error);

}  // namespace sim
