// The PF side of the PF/VF mailbox: its parameters. The message operations
// come with the virtual-function support; until then their slots stay empty
// and the API answers "not implemented".
#include "varn_hw.h"
#include "varn_osdep.h"

namespace {

constexpr uint16_t kMailboxWords = 16;

bool HasPfMailbox(varn_mac_type type) {
    return type == varn_mac_q352 || type == varn_mac_q502 || type == varn_mac_q503 || type == varn_mac_q503em_x ||
           type == varn_mac_q503em_a;
}

}  // namespace

extern "C" void varn_init_mbx_params_pf(varn_hw* hw) {
    if (!HasPfMailbox(hw->mac.type)) return;
    varn_mbx_info& mbx = hw->mbx;
    mbx.timeout = 0;
    mbx.udelay = 0;
    mbx.size = kMailboxWords;
    mbx.stats = {};
}
