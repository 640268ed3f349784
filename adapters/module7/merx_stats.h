// Port and VSI statistics, promiscuous mode, PXE mode, the largest packet
// and the default link settings of a 100-gigabit port.
//
// The private block holds the 101 counters (`VEK_MERX_STATISTICS`, 808 bytes,
// the caller's copy) and a baseline record of the same size. One table gives
// each counter's register and form: a port's 32-bit register or 48-bit pair
// (base + 8 x the LAN port of register 0x1D2400) or the PF's VSI's (pairs base
// + 8 x `fw_vsi_num`, single registers base + 4 x it); counters without a
// register stay 0. The transmit and receive groups refresh their counters in
// their order, a full refresh adds the rest; a clear takes the registers as
// they are into the baseline. A counter reads register minus baseline, and a
// register below its baseline has wrapped since the clear: it reads register +
// 2^32 (2^48 for a pair) - baseline, so the frames counted since the clear
// still show. Promiscuous mode turns the mode flags (bit 0 unicast, 1
// multicast, 2 broadcast) into the VSI promiscuous mask of the PF's VSI
// (handle `fw_vsi_num`) and sends only the difference: the rules set but not
// wanted are removed, those wanted but not set added, so asking for the mask
// in force sends nothing. The largest packet is the platform's largest
// contiguous allocation up to 9728 bytes (`MerxMaxPacketSizeFor`), stored in
// the adapter structure. PXE mode can only be turned off (register 0x2941F8).
// The default link settings advertise 0x20 on an FPGA without a command;
// elsewhere the port's speeds, with auto-negotiation only where the PHY's
// abilities (report mode 2) offer it. The slots are those of group T (the
// packet size, the three statistics slots and promiscuous mode); PXE mode and
// the link defaults are for the transmit/receive set-up of an opening.
#pragma once

#include <cstdint>

#include "merx_i.h"
#include "vek_adapter.h"

// The largest packet the receive buffers take, for a platform whose largest
// contiguous allocation is `contiguous` bytes.
uint32_t MerxMaxPacketSizeFor(uint32_t contiguous);

extern "C" {

VEK_STATUS _VekMerxUpdateTxRxStatistics(VEK_ADAPTER_HANDLE handle, BOOLEAN transmit, BOOLEAN receive);
VEK_STATUS _VekMerxGetAdapterStatistics(VEK_ADAPTER_HANDLE handle, void* buffer, uint32_t length);
VEK_STATUS _VekMerxClearAdapterStatistics(VEK_ADAPTER_HANDLE handle);
// One counter from its register (`high` 0) or register pair.
void _VekMerxUpdateStatistic(VEK_ADAPTER_HANDLE handle, uint32_t low, uint32_t high, uint64_t* counter,
                             const uint64_t* baseline);
VEK_STATUS _VekMerxSetPromiscuousMode(VEK_ADAPTER_HANDLE handle, uint32_t flags);
VEK_STATUS _VekMerxCalculateMaxPacketSize(VEK_ADAPTER_HANDLE handle, uint32_t* size);
VEK_STATUS _VekMerxSetPxeMode(VEK_ADAPTER_HANDLE handle, BOOLEAN enable);
VEK_STATUS _VekMerxSetDefaultLinkSettings(VEK_ADAPTER_HANDLE handle, VEK_LINK_SETTINGS* settings);

}  // extern "C"
