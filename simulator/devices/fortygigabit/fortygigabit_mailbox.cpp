// Mail between the 40-gigabit PF and its VFs: the firmware takes a message
// from one side's admin send queue and puts it, as an event, into the other
// side's admin receive ring.
#include "devices/fortygigabit/fortygigabit_device.h"

namespace sim::fortygigabit {

namespace mailbox_model {


}  // namespace mailbox_model

bool FortygigabitDevice::DeliverMail(adminq::QueuePair& to, const adminq::Command& command, uint16_t retval,
                                     uint32_t* lose) {
    if (*lose > 0) {
        --*lose;
        return true;
    }
    adminq::Descriptor event;
    event.opcode = command.desc.opcode;
    event.retval = retval;
    event.cookie_high = command.desc.cookie_high;
    event.cookie_low = command.desc.cookie_low;
    if (!to.PostEvent(event, command.data)) return false;
    ++mail_delivered;
    return true;
}

// Only a VF's own set in the PF speaks for a VF; its message goes to the
// PF's receive ring with the VF's number.
void FortygigabitDevice::SendMailToPf(adminq::Command& command, adminq::Reply&) {
    if (!serving_vf_) {
        command.desc.retval = kRcNotPermitted;
        return;
    }
    if (!DeliverMail(queue(QueueSet::kPf), command, static_cast<uint16_t>(*serving_vf_), &mail_lose_to_pf)) command.desc.retval = kRcBusy;
}

void FortygigabitDevice::SendMailToVf(adminq::Command& command, adminq::Reply&) {
    const uint32_t target = command.desc.Dword(adminq::send_message_to_vf::kTarget);
    if (serving_vf_ || serving_ == QueueSet::kVf) {
        command.desc.retval = kRcNotPermitted;
        return;
    }
    if (target >= kVfQueueSets || vf_queues_.count(target) == 0) {
        command.desc.retval = kRcInvalid;
        return;
    }
    if (!DeliverMail(vf_queue(target), command, 0, &mail_lose_to_vf)) command.desc.retval = kRcBusy;
}

}  // namespace sim::fortygigabit
