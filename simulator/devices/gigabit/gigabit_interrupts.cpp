// The gigabit MAC's interrupt messages: the cause set (ICS, 0xC8) raises
// causes in ICR as the events themselves would, and a raised cause that the
// mask (IMS) lets through interrupts the host and sends the function's
// message through MSI-X or MSI as configuration space has them enabled
// (msix_table.h); which vector is gigabit_msix.cpp's business.
#include "devices/gigabit/gigabit_device.h"
#include "devices/gigabit/gigabit_registers.h"
#include "devices/msix_table.h"

namespace sim::gigabit {

namespace {

constexpr uint32_t kGigabitCauseSet = 0x00C8;  // ICS

}  // namespace

void GigabitDevice::AddCauseSetRegister(Table& table) {
    table[kGigabitCauseSet] = {"ICS", 0, &GigabitDevice::ReadZero, &GigabitDevice::WriteIcs};
}

void GigabitDevice::WriteIcs(uint32_t, uint32_t value) { RaiseInterrupt(value); }

void GigabitDevice::SignalCauses(uint32_t causes) {
    if ((causes & values_[IMS]) == 0 || machine_ == nullptr || function_ == nullptr) return;
    RouteLegacyCauses(causes & values_[IMS]);
}

}  // namespace sim::gigabit
