// The Q503 parts' time-sync test: when its caller gives no link settings it
// runs with the defaults, in the loopback the part can run. A part that runs
// none of them (the Q503EM_a's serial PHY) needs a link partner; when it has
// no link and nothing came back, the answer says so instead of blaming the
// time stamps' frames.
#include <cstring>

#include "dakt.h"
#include "dakt_private.h"
#include "dakt_internal.h"
#include "dakt_offload.h"
#include "dakt_varn.h"
#include "vek_device.h"
#include "vek_families.h"

#undef DAKT_SOURCE  // each file of a joined unit names its own
#define DAKT_SOURCE "./src/dakt_varn_timesync"

extern "C" {

VEK_STATUS _DaktQ503TimeSyncLinkSettings(DAKT_ADAPTER_NODE* node, VEK_LINK_SETTINGS* settings) {
    if (node == nullptr || settings == nullptr) return VEK_INVALID_PARAMETER;
    if (_DaktGetDefaultLinkSettings(node, settings) != VEK_SUCCESS) {
        VekMaskedDebugPrint(kMaskFailure, "Unable to get link settings!\n");
        return VekMakeCode(3, VEK_COMPONENT_DIAGNOSTICS, 0x8017, "The TimeSync test failed");
    }
    VEK_VARN_DIAGNOSTIC_FACTS facts;
    std::memset(&facts, 0, sizeof(facts));
    (void)_VekVarnGetDiagnosticFacts(node->AdapterHandle, &facts);
    if (DaktIsTestSupported(node, dakt_test::kTransceiverLoopback)) {
        if (facts.PhyType == 4 || facts.PhyType == 5) settings->LoopbackMode = 3;
    } else if (DaktIsTestSupported(node, dakt_test::kPhyLoopback) && facts.PhyType != 8) {
        settings->LoopbackMode = 2;
    }
    return VEK_SUCCESS;
}

VEK_STATUS _DaktQ503TestTimeSyncSupportinHw(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                                            void* link_settings, DAKT_STOP* stop) {
    VEK_LINK_SETTINGS defaults;
    std::memset(&defaults, 0, sizeof(defaults));
    if (link_settings == nullptr) {
        VEK_STATUS status = _DaktQ503TimeSyncLinkSettings(node, &defaults);
        if (status != VEK_SUCCESS) return status;
        link_settings = &defaults;
    }
    const VEK_STATUS status = _DaktGenericTestTimeSyncSupportinHw(node, parameters, link_settings, stop);
    if (status != DAKT_EXPECTED_PACKET_NOT_RECEIVED || static_cast<VEK_LINK_SETTINGS*>(link_settings)->LoopbackMode != 0) {
        return status;
    }
    VEK_LINK_STATE state;
    std::memset(&state, 0, sizeof(state));
    state.Size = sizeof(state);
    if (VekGetLinkState(node->AdapterHandle, &state) != VEK_SUCCESS || state.LinkEstablished != 0) return status;
    VekMaskedDebugPrint(kMaskFailure, "TimeSync test: no loopback on this part and no link partner.\n");
    return kNoUsableLink;
}

}  // extern "C"
