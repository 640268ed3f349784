// The 10-gigabit family's device IDs (vendor 0x8086), each with the part it
// names. These are hardware facts, not product code: the family's shared
// code chooses its MAC type from this table and the simulated 10-gigabit
// controller its register map, so both sides read the one table, as both
// read the kernel module's record layout (vek_kw_abi.h). A new device ID is
// one row here. 0xF0C2, 0xF0C4, 0xF0C6, 0xF0C7 and 0xF0C9 are FPGA models of
// their chips.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vek_tengigabit {

enum class Part : uint8_t { kQ351, kQ352, kQ352Vf, kQ502, kQ502Vf, kQ503, kQ503EmX, kQ503EmA, kQ503Vf, kQ503EmXVf, kQ503EmAVf };

struct DeviceId {
    uint16_t device_id;
    Part part;
};

constexpr DeviceId kDeviceIds[] = {
    {0x10B6, Part::kQ351},      {0x10C6, Part::kQ351},      {0x10C7, Part::kQ351},      {0x10C8, Part::kQ351},
    {0x10DB, Part::kQ351},      {0x10DD, Part::kQ351},      {0x10E1, Part::kQ351},      {0x10EC, Part::kQ351},
    {0x10F1, Part::kQ351},      {0x10F4, Part::kQ351},      {0x1508, Part::kQ351},      {0x150B, Part::kQ351},
    {0x10D8, Part::kQ352},      {0x10F7, Part::kQ352},      {0x10F8, Part::kQ352},      {0x10F9, Part::kQ352},
    {0x10FA, Part::kQ352},      {0x10FB, Part::kQ352},      {0x10FC, Part::kQ352},      {0x1507, Part::kQ352},
    {0x1514, Part::kQ352},      {0x1517, Part::kQ352},      {0x151C, Part::kQ352},      {0x1529, Part::kQ352},
    {0x152A, Part::kQ352},      {0x154A, Part::kQ352},      {0x154D, Part::kQ352},      {0x1557, Part::kQ352},
    {0x1558, Part::kQ352},      {0x155D, Part::kQ352},      {0xF0C4, Part::kQ352},      {0x10ED, Part::kQ352Vf},
    {0x152E, Part::kQ352Vf},    {0x1512, Part::kQ502},      {0x1528, Part::kQ502},      {0x155C, Part::kQ502},
    {0x1560, Part::kQ502},      {0xF0C2, Part::kQ502},      {0x1515, Part::kQ502Vf},    {0x1530, Part::kQ502Vf},
    {0x1562, Part::kQ503},      {0x1563, Part::kQ503},      {0x15D1, Part::kQ503},      {0xF0C6, Part::kQ503},
    {0x15A7, Part::kQ503EmX},   {0x15AA, Part::kQ503EmX},   {0x15AB, Part::kQ503EmX},   {0x15AC, Part::kQ503EmX},
    {0x15AD, Part::kQ503EmX},   {0x15AE, Part::kQ503EmX},   {0x15B0, Part::kQ503EmX},   {0xF0C7, Part::kQ503EmX},
    {0x1306, Part::kQ503EmA},   {0x1307, Part::kQ503EmA},   {0x15C2, Part::kQ503EmA},   {0x15C3, Part::kQ503EmA},
    {0x15C4, Part::kQ503EmA},   {0x15C6, Part::kQ503EmA},   {0x15C7, Part::kQ503EmA},   {0x15C8, Part::kQ503EmA},
    {0x15CA, Part::kQ503EmA},   {0x15CC, Part::kQ503EmA},   {0x15CE, Part::kQ503EmA},   {0x15E4, Part::kQ503EmA},
    {0x15E5, Part::kQ503EmA},   {0xF0C9, Part::kQ503EmA},   {0x1564, Part::kQ503Vf},    {0x1565, Part::kQ503Vf},
    {0x15A8, Part::kQ503EmXVf}, {0x15A9, Part::kQ503EmXVf}, {0x15B4, Part::kQ503EmAVf}, {0x15C5, Part::kQ503EmAVf},
};

constexpr bool DeviceIdsAreUnique() {
    for (size_t i = 0; i < sizeof(kDeviceIds) / sizeof(kDeviceIds[0]); ++i) {
        for (size_t j = i + 1; j < sizeof(kDeviceIds) / sizeof(kDeviceIds[0]); ++j) {
            if (kDeviceIds[i].device_id == kDeviceIds[j].device_id) return false;
        }
    }
    return true;
}
static_assert(DeviceIdsAreUnique(), "a device ID names one part");

// The part a device ID names; false for an ID of no 10-gigabit part.
constexpr bool PartOf(uint16_t device_id, Part* part) {
    for (const DeviceId& entry : kDeviceIds) {
        if (entry.device_id != device_id) continue;
        *part = entry.part;
        return true;
    }
    return false;
}

}  // namespace vek_tengigabit
