// The 40-gigabit firmware's part in an NVM update: the rearrangement
// between the structured and the flat layout that only the transition
// firmware runs, the OEM post-update command and a firmware that stops
// taking module pieces part way through an update.
#include "devices/fortygigabit/fortygigabit_device.h"

#include "devices/adminq/commands.h"
#include "sim_machine.h"

namespace sim::fortygigabit {

namespace {
constexpr uint8_t kUpdateRearrangeToFlat = 0x20;
constexpr uint8_t kUpdateRearrangeToStructured = 0x40;
constexpr uint16_t kUpdateFlatBit = 0x1000;
constexpr uint8_t kUpdateProgressStep = 25;
}  // namespace

// A rearrangement names one direction; the running firmware does not know
// the command, only the transition firmware does. It answers at once and
// works on: progress in steps, then the layout changes and an event 0x0703
// reports it done. Until then the base driver, which sees no admin events
// of its own, reports itself busy.
void FortygigabitDevice::Rearrange(adminq::Command& command, adminq::Reply&) {
    adminq::Descriptor& desc = command.desc;
    const uint8_t flags = desc.Byte(adminq::nvm_access::kFlags) & 0x60;
    if (!transition_firmware) {
        desc.retval = kRcInvalid;
        return;
    }
    if (flags != kUpdateRearrangeToFlat && flags != kUpdateRearrangeToStructured) {
        desc.retval = kRcInvalid;
        return;
    }
    ++rearrangements;
    rearrange_progress = 0;
    rearranging = true;
    const bool to_flat = flags == kUpdateRearrangeToFlat;
    const QueueSet set = serving_;
    machine_.Schedule(rearrange_step_ns, [this, alive = alive_, set, to_flat] {
        if (*alive) RearrangeStep(set, to_flat);
    });
}

void FortygigabitDevice::RearrangeStep(QueueSet set, bool to_flat) {
    if (rearrange_never_done && rearrange_progress >= 50) return;
    rearrange_progress = static_cast<uint8_t>(rearrange_progress + kUpdateProgressStep);
    if (rearrange_progress < 100) {
        machine_.Schedule(rearrange_step_ns, [this, alive = alive_, set, to_flat] {
            if (*alive) RearrangeStep(set, to_flat);
        });
        return;
    }
    if (!config_.shadow_ram.empty()) {
        uint16_t& control = config_.shadow_ram[0];
        control = static_cast<uint16_t>(to_flat ? control | kUpdateFlatBit : control & ~kUpdateFlatBit);
        SaveShadowRam();
    }
    rearranging = false;
    adminq::Descriptor event;
    event.opcode = adminq::opcode::kNvmUpdate;
    event.SetByte(adminq::nvm_access::kFlags, to_flat ? kUpdateRearrangeToFlat : kUpdateRearrangeToStructured);
    queue(set).PostEvent(event, {});
}

void FortygigabitDevice::OemPostUpdate(adminq::Command& command, adminq::Reply&) {
    ++oem_post_updates;
    command.desc.retval = oem_post_update_retval;
}

// Past its limit the firmware refuses a module piece as it refuses a bad one.
bool FortygigabitDevice::RefuseModulePiece(adminq::Descriptor& desc) {
    if (!module_pieces_accepted) return false;
    if (*module_pieces_accepted == 0) {
        desc.retval = kRcInvalid;
        return true;
    }
    --*module_pieces_accepted;
    return false;
}

}  // namespace sim::fortygigabit
