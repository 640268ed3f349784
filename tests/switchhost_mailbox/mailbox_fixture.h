// A switch host-interface PF and, where asked, a VF function of it, both
// opened through the real entry point; the PF keeps a record for VF 0 whose
// mailbox talks to the VF's own.
#pragma once

#include "../switchhost/switchhost_fixture.h"

namespace switchhost_mailbox_test {

using switchhost_test::kOpenFull;
using switchhost_test::kOpenUtility;
using switchhost_test::SwitchLine;

class MailboxTest : public switchhost_test::SwitchHostTest {
protected:
    // A PF on bus 1 (keys given) and a VF on bus 2 that is its VF 0.
    void BootPair(const std::string& pf_keys = "") {
        Boot(SwitchLine(1, pf_keys) + SwitchLine(2, "vf pf=1 vf-index=0", "8086:15a5"));
        ASSERT_EQ(Open(2, kOpenUtility), VEK_SUCCESS);
        vf_handle_ = handle_;
        ASSERT_EQ(Open(1, kOpenUtility), VEK_SUCCESS);
        ASSERT_EQ(drell_pfvf_mbx_init(&Hw(), &vf_.mbx, drell_vf_msg_handlers_pf, 0), DRELL_SUCCESS);
    }

    drell_hw& VfHw() { return DrellInterface(vf_handle_)->Hw; }

    // Lets both sides answer each other a few times.
    void Exchange(int rounds = 6) {
        for (int i = 0; i < rounds; ++i) {
            (void)VfHw().mbx.ops.process(&VfHw(), &VfHw().mbx);
            (void)vf_.mbx.ops.process(&Hw(), &vf_.mbx);
        }
    }

    void ConnectPair() {
        ASSERT_EQ(vf_.mbx.ops.connect(&Hw(), &vf_.mbx), DRELL_SUCCESS);
        ASSERT_EQ(VfHw().mbx.ops.connect(&VfHw(), &VfHw().mbx), DRELL_SUCCESS);
        Exchange();
        ASSERT_EQ(vf_.mbx.state, uint32_t{DRELL_STATE_OPEN});
        ASSERT_EQ(VfHw().mbx.state, uint32_t{DRELL_STATE_OPEN});
    }

    // Runs the PF's switch-manager mailbox until nothing changes.
    void SmRounds(int rounds = 4) {
        for (int i = 0; i < rounds; ++i) (void)Hw().mbx.ops.process(&Hw(), &Hw().mbx);
    }

    VEK_ADAPTER_HANDLE vf_handle_ = nullptr;
    drell_vf_info vf_ = {};
};

}  // namespace switchhost_mailbox_test
