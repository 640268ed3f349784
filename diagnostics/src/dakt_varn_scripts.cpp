// The 10-gigabit register tests: each MAC generation's script of write and
// compare lines, kept here as tables of registers and the values each must
// keep, and run by the register-script engine between two MAC resets.
#include "dakt.h"
#include "dakt_private.h"
#include "dakt_hwtest.h"
#include "dakt_internal.h"
#include "dakt_varn_selftests.h"
#include "vek_device.h"
#include "vek_families.h"

#undef DAKT_SOURCE  // each file of a joined unit names its own
#define DAKT_SOURCE "./src/dakt_varn_scripts"

namespace dakt_varn_scripts {

constexpr uint32_t kAllBits = 0xFFFFFFFFu;

// One register's two rows: write the first value and compare the first
// expectation, then the same with the second pair; every line under `mask`.
struct Cell {
    uint32_t base;       // the register at n = 0
    uint32_t high_base;  // the register at n = split (a second run), 0: none
    uint32_t first_write;
    uint32_t first_expect;
    uint32_t second_write;
    uint32_t second_expect;
    uint32_t mask;
};

// A step repeats its cells for n = 0 .. count - 1, each register `stride`
// bytes on from the one before; from n = split the cells with a second run
// continue there.
struct Step {
    uint32_t count;
    uint32_t stride;
    uint32_t split;
    Cell cells[4];
};

constexpr Cell Full(uint32_t reg, uint32_t high = 0) {
    return {reg, high, 0xAAAAAAAAu, 0xAAAAAAAAu, 0x55555555u, 0x55555555u, kAllBits};
}
constexpr Cell Kept(uint32_t reg, uint32_t first_expect, uint32_t second_expect) {
    return {reg, 0, 0xAAAAAAAAu, first_expect, 0x55555555u, second_expect, kAllBits};
}
// A descriptor-ring base: bits 6:0 read 0 whatever is written.
constexpr Cell RingBase(uint32_t reg) { return Kept(reg, 0xAAAAAA80u, 0x55555500u); }
// A receive-ring base written only with bits the hardware keeps.
constexpr Cell AlignedRingBase(uint32_t reg, uint32_t high = 0) {
    return {reg, high, 0xAAAAAA80u, 0xAAAAAA80u, 0x55555580u, 0x55555580u, kAllBits};
}
// A packet-buffer size written with the size bits alone.
constexpr Cell BufferSize(uint32_t reg, uint32_t mask) {
    return {reg, 0, 0x000AAC00u, 0x000AAC00u, 0x00055C00u, 0x00055C00u, mask};
}

constexpr Step One(Cell cell) { return {1, 0, 0, {cell}}; }

constexpr Step kQ351Steps[] = {
    One(Kept(0x0200, 0x8A8A8AAAu, 0x45454545u)),
    One(Full(0x0810)),
    {4, 4, 0, {Full(0x3200)}},
    One(Kept(0x5008, 0x00020AAAu, 0x00014555u)),
    One(Full(0x3D04)),
    {32, 0x40, 0, {Full(0x6004), RingBase(0x6000)}},
    {64, 0x40, 0, {Full(0x1004), RingBase(0x1000)}},
    {8, 4, 0, {Kept(0xCC00, 0x000AA800u, 0x00055400u), Kept(0x3C00, 0x000AA800u, 0x00055400u)}},
    One(Full(0x4298)),
    One(Kept(0x11010, 0xA800000Au, 0x50000005u)),
};

constexpr Step kQ352Steps[] = {
    One(Full(0x0810)),
    {4, 4, 0, {Full(0x3200)}},
    {32, 0x40, 0, {Full(0x6004), RingBase(0x6000)}},
    {64, 0x40, 0, {Full(0x1004), AlignedRingBase(0x1000)}},
    {8, 4, 0, {BufferSize(0xCC00, 0xFFFFFF80u), BufferSize(0x3C00, kAllBits)}},
    One(Full(0x4298)),
    One(Kept(0x11010, 0xA80000AAu, 0x50000055u)),
};

// The receive rings past 63 live in a second block from 0xD000.
constexpr Step kQ502Steps[] = {
    One(Full(0x0810)),
    One(Full(0x4330)),
    One(Full(0xF630)),
    {4, 4, 0, {Full(0x3200)}},
    {128, 0x40, 64, {Full(0x6004), RingBase(0x6000), Full(0x1004, 0xD004), AlignedRingBase(0x1000, 0xD000)}},
    {8, 4, 0, {BufferSize(0xCC00, 0xFFFFFF80u), BufferSize(0x3C00, kAllBits)}},
};
// Only the Q502 itself tests 0x11010.
constexpr Step kQ502OnlySteps[] = {
    One(Kept(0x11010, 0xA80000AAu, 0x50000055u)),
};

struct Script {
    const Step* steps;
    uint32_t count;
};

template <size_t N>
constexpr Script ScriptOf(const Step (&steps)[N]) {
    return {steps, static_cast<uint32_t>(N)};
}

VEK_STATUS AddRow(DAKT_ADAPTER_NODE* node, uint32_t reg, uint32_t write, uint32_t expect, uint32_t mask) {
    VEK_STATUS status = _DaktAddRegisterScriptLine(node, DAKT_SCRIPT_WRITE, DAKT_MEMORY_CSR, reg, write, mask, 0);
    if (status != VEK_SUCCESS) return status;
    return _DaktAddRegisterScriptLine(node, DAKT_SCRIPT_COMPARE, DAKT_MEMORY_CSR, reg, expect, mask, 0);
}

VEK_STATUS AddSteps(DAKT_ADAPTER_NODE* node, const Script& script, uint32_t* lines) {
    for (uint32_t s = 0; s < script.count; ++s) {
        const Step& step = script.steps[s];
        for (uint32_t n = 0; n < step.count; ++n) {
            for (const Cell& cell : step.cells) {
                if (cell.base == 0) break;
                const bool high = cell.high_base != 0 && step.split != 0 && n >= step.split;
                const uint32_t reg = high ? cell.high_base + step.stride * (n - step.split) : cell.base + step.stride * n;
                VEK_STATUS status = AddRow(node, reg, cell.first_write, cell.first_expect, cell.mask);
                if (status == VEK_SUCCESS) status = AddRow(node, reg, cell.second_write, cell.second_expect, cell.mask);
                if (status != VEK_SUCCESS) return status;
                *lines += 4;
            }
        }
    }
    return VEK_SUCCESS;
}

// Reset, script, run, free, reset: the failing register goes to the
// caller's word (0 when none failed), the status is the engine's.
VEK_STATUS RunRegisterTest(DAKT_ADAPTER_NODE* node, uint32_t script, uint32_t* failing_register) {
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    _VekVarnDiagnosticResetMac(handle);
    uint32_t lines = 0;
    VEK_STATUS result = _DaktVarnAppendRegisterScript(node, script, VekGetMacType(handle), &lines);
    int32_t offset = 0;
    if (result == VEK_SUCCESS) {
        int32_t value = 0;
        int32_t line = 0;
        result = DaktExecuteRegisterScript(node, &offset, &value, &line);
    }
    if (failing_register != nullptr) *failing_register = static_cast<uint32_t>(offset);
    _DaktFreeRegisterScript(node);
    _VekVarnDiagnosticResetMac(handle);
    return result;
}

}  // namespace dakt_varn_scripts

extern "C" {

VEK_STATUS _DaktVarnAppendRegisterScript(DAKT_ADAPTER_NODE* node, uint32_t script, uint32_t mac_code,
                                         uint32_t* lines) {
    using namespace dakt_varn_scripts;
    if (node == nullptr || lines == nullptr) return VEK_INVALID_PARAMETER;
    *lines = 0;
    switch (script) {
        case DAKT_VARN_SCRIPT_Q351:
            return AddSteps(node, ScriptOf(kQ351Steps), lines);
        case DAKT_VARN_SCRIPT_Q352:
            return AddSteps(node, ScriptOf(kQ352Steps), lines);
        case DAKT_VARN_SCRIPT_Q502: {
            const VEK_STATUS status = AddSteps(node, ScriptOf(kQ502Steps), lines);
            if (status != VEK_SUCCESS || mac_code != VEK_MAC_VARN_Q502) return status;
            return AddSteps(node, ScriptOf(kQ502OnlySteps), lines);
        }
        default:
            return VEK_INVALID_PARAMETER;
    }
}

VEK_STATUS _DaktVarnTestAdapterRegisters(DAKT_ADAPTER_NODE* node, uint32_t* failing_register, DAKT_STOP*) {
    return dakt_varn_scripts::RunRegisterTest(node, DAKT_VARN_SCRIPT_Q351, failing_register);
}

VEK_STATUS _DaktVarnQ352TestAdapterRegisters(DAKT_ADAPTER_NODE* node, uint32_t* failing_register, DAKT_STOP*) {
    return dakt_varn_scripts::RunRegisterTest(node, DAKT_VARN_SCRIPT_Q352, failing_register);
}

VEK_STATUS _DaktVarnQ502TestAdapterRegisters(DAKT_ADAPTER_NODE* node, uint32_t* failing_register, DAKT_STOP*) {
    return dakt_varn_scripts::RunRegisterTest(node, DAKT_VARN_SCRIPT_Q502, failing_register);
}

}  // extern "C"
