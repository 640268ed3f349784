// The offload modes of the 10-gigabit adapters: SetOffloadMode switches the
// device features a mode bit stands for on and off, and the context build
// turns the adapter's packet context into the advanced context descriptor and
// the offload bits of the data descriptor that TransmitDataOnQueue sends.
#include <cstring>

#include "shared/varn_mac.h"
#include "varn_offload.h"
#include "varn_txrx.h"
#include "vek_private.h"
#include "vek_settings.h"

namespace {

constexpr VEK_DEBUG_PRINT_MASK kContextTrace = 0x38;

// These three are all bits of VARN_HLREG0, so they can be ORed into one write. The code here sets
// them and never clears them: switching an offload off leaves CRC insertion, padding and CRC
// stripping as they are.
constexpr uint32_t kTxCrc = 1u << 0;
constexpr uint32_t kTxPad = 1u << 10;
constexpr uint32_t kRxCrcStrip = 1u << 1;

// Offload mode bits.
constexpr uint32_t kModeIpChecksum = 0x1;
constexpr uint32_t kModeTcpChecksum = 0x4;
constexpr uint32_t kModeUdpChecksum = 0x8;
// The sum of four mode bits: IP 0x1, TCP 0x4, UDP 0x8 and SCTP 0x200000. Switching on one of them
// is enough to have the transmit CRC enabled, and one of them must be on before tunnel lengths go
// into a context.
constexpr uint32_t kModeChecksums = 0x20000D;
// Four mode bits with no device work behind them here; switching them on or off just reports
// success.
constexpr uint32_t kModeReserved = 0xF0;
constexpr uint32_t kModeRsc = 0x20000;
// Two separate bits, 0x4000000 and 0x40000. Either one alone brings the tuple filters up or down.
constexpr uint32_t kModeTupleAny = 0x4040000;
constexpr uint32_t kModeBcn = 0x80000;
constexpr uint32_t kModeDcb = 0x100000;
constexpr uint32_t kModeSctp = 0x200000;
constexpr uint32_t kModeFcoe = 0x800000;
constexpr uint32_t kModeRss = 0x1000000;
constexpr uint32_t kModeTrafsort = 0x2000000;
// Three bits tested together, with kModeIpSecHeader (0x20000000) as the middle one. That bit
// therefore runs the header set-up in the mode switch and also steers the checksum context of a
// packet.
constexpr uint32_t kModeHeaderVariants = 0x70000000;
constexpr uint32_t kModeIpSecHeader = 0x20000000;

// Packet-context header flags.
constexpr uint16_t kHeaderIpv4 = 0x2;
constexpr uint16_t kHeaderIpv6 = 0x4;
constexpr uint16_t kHeaderTcp = 0x10;
constexpr uint16_t kHeaderUdp = 0x20;
constexpr uint16_t kHeaderIpSec = 0x200;
constexpr uint16_t kHeaderNvgre = 0x800;
constexpr uint16_t kHeaderVxlan = 0x1000;

// Advanced context descriptor, word 2.
constexpr uint32_t kContextKind = 0x20200000;
// These flags sit between the kind bits above and the trailer length, which is ORed into the low
// bits of the same word. A trailer length must stay below 0x400 or it would run into the IPv4
// flag.
constexpr uint32_t kContextIpv4 = 0x400;
constexpr uint32_t kContextTcp = 0x800;
constexpr uint32_t kContextSctp = 0x1000;
constexpr uint32_t kContextEsp = 0x2000;
constexpr uint32_t kContextEncrypt = 0x4000;

// Word 0 of the context: the MAC header length from bit 9 up, the IP header length in the nine
// bits below. A 14-byte MAC header and a 20-byte IP header give 14 << 9 | 20 = 0x1C14. An IP
// length of 512 or more would spill into the MAC field.
uint32_t Lengths(const VEK_PACKET_CONTEXT_INFO& packet) {
    return static_cast<uint32_t>(packet.MacHeaderLength) << 9 | packet.IpHeaderLength;
}

void LogDescriptors(const uint32_t* context, const uint32_t* data) {
    VekMaskedDebugPrint(kContextTrace, "\nContextDesc: LowPart: %08X, %08X\t HighPart: %08X, %08X\n", context[0],
                        context[1], context[2], context[3]);
    VekMaskedDebugPrint(kContextTrace, "\nDataDesc: LowPart: %08X, %08X\t HighPart: %08X, %08X\n", data[0], data[1],
                        data[2], data[3]);
}

// Sets the bits without touching the others, then blocks for 10 milliseconds before the caller
// goes on. There is no failure to report, so the mode switch sees success from each set-up that
// ends here.
VEK_STATUS SetHlreg0(VEK_ADAPTER_HANDLE handle, uint32_t bits) {
    VarnSetBits(handle, VARN_HLREG0, bits);
    VekDelayMilliseconds(10);
    return VEK_SUCCESS;
}

VEK_STATUS EnableTxCrc(VEK_ADAPTER_HANDLE handle) { return SetHlreg0(handle, kTxCrc); }
VEK_STATUS _VekVarnEnableTxCrcAndPad(VEK_ADAPTER_HANDLE handle) { return SetHlreg0(handle, kTxCrc | kTxPad); }
// A MAC type below Q352 gets no register write and still reports success, so switching FCoE on
// does not fail there. The refusal comes later, per packet, from _VekVarnSetupTxFcoeContext on a
// Q351.
VEK_STATUS _VekVarnEnableTxCrcForFcoe(VEK_ADAPTER_HANDLE handle) {
    return handle->MacType >= VEK_MAC_VARN_Q352 ? EnableTxCrc(handle) : VEK_SUCCESS;
}

// Segmentation of a TCP packet: the data descriptor asks for it and carries
// the payload length; the context holds the MSS and the header lengths.
VEK_STATUS SetupTxTsoContext(VEK_ADAPTER_HANDLE handle, uint32_t* c, uint32_t* d) {
    const VEK_PACKET_CONTEXT_INFO& packet = handle->PacketContext;
    // The 0x02000000 part is already in the command word TransmitDataOnQueue prepares; 0x80000000
    // is what this step adds to it.
    d[2] |= 0x82000000u;
    // The payload length starts at bit 14: 1460 bytes become 0x16D0000. The descriptor placement
    // in varn_packets.cpp must not overwrite it with the frame length, which is why it makes an
    // exception for TCP packets under the 0x2000 mode.
    d[3] |= 0x300u | static_cast<uint32_t>(packet.PayloadLength) << 14;
    // The MSS takes the upper half and the L4 header length starts at bit 8: an MSS of 1460 and a
    // 20-byte header give 0x05B41400.
    c[3] |= packet.MaximumSegmentSize << 16 | static_cast<uint32_t>(packet.L4HeaderLength) << 8;
    if (packet.IsIpv4 == 1) c[2] |= kContextIpv4;
    if (packet.L4Type == 1) c[2] |= kContextTcp;
    c[2] |= kContextKind;
    c[0] |= Lengths(packet);
    return VEK_SUCCESS;
}

VEK_STATUS _VekVarnSetupTxSctpContext(VEK_ADAPTER_HANDLE handle, uint32_t mode, uint32_t* c, uint32_t* d) {
    VekMaskedDebugPrint(VARN_DEBUG_OFFLOAD, "In SetupSctpCrcOffload function\n");
    // The refusal comes before either descriptor is touched, so a Q351 caller keeps its words
    // unchanged.
    if (handle->MacType == VEK_MAC_VARN_Q351) return VEK_NOT_IMPLEMENTED;
    const VEK_PACKET_CONTEXT_INFO& packet = handle->PacketContext;
    if (packet.IsIpv4 == 1) c[2] |= kContextIpv4;
    c[2] |= kContextKind | kContextSctp;
    c[0] |= Lengths(packet);
    // The same two request bits as in SetupTxChecksumContext: 0x200 for the transport checksum,
    // plus 0x100 when the mode also asks for the IP checksum.
    d[3] |= (mode & kModeIpChecksum) != 0 ? 0x300u : 0x200u;
    d[2] |= 0x2000000u;
    LogDescriptors(c, d);
    return VEK_SUCCESS;
}

// A mode bit counts only when the packet carries the matching header. An IPv4/UDP packet has flags
// 0x22: mode 0x4 (TCP) gives false, mode 0x8 (UDP) gives true, and mode 0x1 gives true through the
// IP header. IPv6 satisfies the IP bit as well.
bool WantsChecksum(uint32_t mode, uint16_t flags) {
    return ((mode & kModeIpSecHeader) != 0 && (flags & kHeaderIpSec) != 0) ||
           ((mode & kModeTcpChecksum) != 0 && (flags & kHeaderTcp) != 0) ||
           ((mode & kModeUdpChecksum) != 0 && (flags & kHeaderUdp) != 0) ||
           ((mode & kModeIpChecksum) != 0 && (flags & (kHeaderIpv4 | kHeaderIpv6)) != 0);
}

VEK_STATUS SetupTxChecksumContext(VEK_ADAPTER_HANDLE handle, uint32_t mode, uint32_t* c, uint32_t* d) {
    const VEK_PACKET_CONTEXT_INFO& packet = handle->PacketContext;
    // The request bits follow the mode, while the context flags below follow the packet. Mode 0x5
    // on an IPv4 packet with L4Type 1 gives 0x200 | 0x100 = 0x300 in the data descriptor and
    // 0x20200C00 in context word 2.
    if ((mode & (kModeTcpChecksum | kModeUdpChecksum)) != 0) d[3] |= 0x200u;
    if ((mode & kModeIpChecksum) != 0) d[3] |= 0x100u;
    if ((mode & kModeIpSecHeader) != 0) d[3] |= 0x400u;
    d[2] |= 0x2000000u;
    if (packet.IsIpv4 == 1) c[2] |= kContextIpv4;
    if (packet.L4Type == 1) c[2] |= kContextTcp;
    // L4Type 0 leaves both transport bits clear and 1 is TCP; whatever other value comes in is
    // marked as SCTP.
    if (packet.L4Type != 0 && packet.L4Type != 1) c[2] |= kContextSctp;
    c[2] |= kContextKind;
    c[0] |= Lengths(packet);
    if ((mode & kModeIpSecHeader) != 0) {
        VekMaskedDebugPrint(VARN_DEBUG_DESCRIPTOR, "Setting up IPSec in descriptor for CTSL3 header\n");
        c[2] |= kContextEsp | packet.TrailerLength;
    }
    return VEK_SUCCESS;
}

VEK_STATUS _VekVarnSetupTxWirelockContext(VEK_ADAPTER_HANDLE handle, uint32_t* d) {
    // A null pointer is answered with the bare value 1, not a named status, here and in the other
    // set-ups that check their pointers. Callers should compare with VEK_SUCCESS.
    if (d == nullptr) return 1;
    if (handle->MacType == VEK_MAC_VARN_Q351) return VEK_NOT_IMPLEMENTED;
    // The request is one bit in the data descriptor. No context word is involved, and so this
    // set-up takes no context pointer.
    d[2] |= 0x40000u;
    VekMaskedDebugPrint(VARN_DEBUG_DESCRIPTOR, "Tx Desc in SetupMacSecInDesc function: ");
    VekDebugPrintDescriptor(d, VARN_DESCRIPTOR_ADVANCED);
    return VEK_SUCCESS;
}

VEK_STATUS _VekVarnSetupTxIpSecContext(VEK_ADAPTER_HANDLE handle, uint32_t* c, uint32_t* d) {
    if (c == nullptr || d == nullptr) return 1;
    const VEK_MAC_TYPE code = handle->MacType;
    // Only MAC types from Q352 up to 0x30063 get IPsec. The receive path uses the same range to
    // decide whether it reports security results.
    if (code < VEK_MAC_VARN_Q352 || code > 0x30063u) return VEK_NOT_IMPLEMENTED;
    const VEK_PACKET_CONTEXT_INFO& packet = handle->PacketContext;
    d[3] |= 0x400u;
    // The IPv4 and TCP flags are forced on or off rather than just ORed in, because a checksum or
    // segmentation step may already have filled the same context word before this one runs.
    c[2] = packet.IsIpv4 == 1 ? c[2] | kContextIpv4 : c[2] & ~kContextIpv4;
    c[2] = packet.L4Type == 1 ? c[2] | kContextTcp : c[2] & ~kContextTcp;
    c[2] |= kContextKind;
    // The layout is that of Lengths, but the IP header length is cut to eight bits so that it
    // cannot reach the MAC length field.
    c[0] |= static_cast<uint32_t>(packet.MacHeaderLength) << 9 | (packet.IpHeaderLength & 0xFFu);
    VEK_IPSEC_SA sa = {};
    // One call gives both values needed here: the index, whose low eight bits go into context word
    // 1, and the SA record, whose Protocol picks the branch below. The record starts zeroed, so a
    // Protocol that is not filled in ends in the branch that clears both flags.
    c[1] |= VekGetCurrentIpSecSa(handle, &sa) & 0xFFu;
    c[2] |= packet.TrailerLength;
    if (sa.Protocol == 2) {
        // Protocol 2 asks for ESP with encryption. For an IPv4/TCP packet with a 16-byte trailer,
        // word 2 becomes 0x20200000 | 0xC00 | 0x6000 | 0x10 = 0x20206C10.
        c[2] |= kContextEsp | kContextEncrypt;
    } else if (sa.Protocol == 1) {
        // Protocol 1 keeps the ESP flag but must drop encryption, which may still be set in the
        // word passed in.
        c[2] = (c[2] | kContextEsp) & ~kContextEncrypt;
    } else {
        c[2] &= ~(kContextEsp | kContextEncrypt);
    }
    return VEK_SUCCESS;
}

VEK_STATUS _VekVarnSetupTxTimesyncContext(VEK_ADAPTER_HANDLE handle, uint32_t* d) {
    if (d == nullptr) return 1;
    if (handle->MacType == VEK_MAC_VARN_Q351) return VEK_NOT_IMPLEMENTED;
    d[2] |= 0x80000u;
    VekMaskedDebugPrint(VARN_DEBUG_DESCRIPTOR, "Timesync Tx Desc - Lower: 0x%08x'%08x  Upper: 0x%08x'%08x\n", d[1],
                        d[0], d[3], d[2]);
    return VEK_SUCCESS;
}

VEK_STATUS _VekVarnSetupTxCheckContext(VEK_ADAPTER_HANDLE handle, uint32_t* c, uint32_t* d) {
    if (c == nullptr || d == nullptr) return 1;
    VEK_STATUS result = VEK_NOT_IMPLEMENTED;
    if (handle->MacType >= VEK_MAC_VARN_Q352) {
        d[3] |= 0x80u;
        VekMaskedDebugPrint(VARN_DEBUG_DESCRIPTOR, "Tx Desc: ");
        VekDebugPrintDescriptor(d, VARN_DESCRIPTOR_ADVANCED);
        result = VEK_SUCCESS;
    }
    // The kind bits go in for each MAC type, but below Q352 the result stays VEK_NOT_IMPLEMENTED,
    // and TransmitDataOnQueue does not send a context after a failed build.
    c[2] |= kContextKind;
    return result;
}

VEK_STATUS _VekVarnSetupTxFcoeContext(VEK_ADAPTER_HANDLE handle, uint32_t* c, uint32_t* d) {
    VekMaskedDebugPrint(VARN_DEBUG_OFFLOAD, "In SetupFcoeCrcOffload function\n");
    if (handle->MacType == VEK_MAC_VARN_Q351) return VEK_NOT_IMPLEMENTED;
    const VEK_PACKET_CONTEXT_INFO& packet = handle->PacketContext;
    // The subtraction is unsigned, so FcoeLength has to be at least 8. With 36 the result is 28:
    // context word 0 gets 0x381C and word 3 of the data descriptor gets 28 << 14 | 0x80 = 0x70080.
    const uint32_t frame = static_cast<uint32_t>(packet.FcoeLength) - 8u;
    c[2] |= 0x20208000u;
    c[0] |= 0x3800u | (frame & 0x1FFu);
    c[1] |= 0x00005400u;
    // 0x23300000 contains bit 24, the end-of-packet bit of varn_packets.cpp, so an FCoE frame ends
    // its packet whatever the caller's flags say.
    d[2] |= 0x23300000u | packet.PayloadLength;
    d[3] |= 0x80u | frame << 14;
    LogDescriptors(c, d);
    return VEK_SUCCESS;
}

// Receive-side coalescing: interrupts masked, coalescing and CRC stripping
// on, and receive queue 0 in the advanced one-buffer form it needs.
VEK_STATUS _VekVarnConfigureRsc(VEK_ADAPTER_HANDLE handle) {
    // Leaves before the first register write, and before interrupts are masked, on a MAC type that
    // has no coalescing. Past this point interrupts stay masked on return.
    if (handle->MacType < VEK_MAC_VARN_Q352) return VEK_FEATURE_NOT_SUPPORTED;
    (void)VekSetInterrupts(handle, FALSE);
    VarnSetBits(handle, 0x00900, 1u << 7);
    VarnSetBits(handle, 0x0102C, 1u << 0);
    // Bit 1 is cleared and bit 0 set in a single write, so low bits 10 become 01 without the
    // register passing through a state in between.
    VarnWrite(handle, 0x12000, (VarnRead(handle, 0x12000) & ~(1u << 1)) | 1u);
    VarnSetBits(handle, VARN_HLREG0, kRxCrcStrip);
    VarnSetBits(handle, 0x02100, 0x2000000u);
    VarnClearBits(handle, 0x02F00, 1u << 7);
    VarnSetBits(handle, 0x05480, 0x110u);
    return VEK_SUCCESS;
}

VEK_STATUS SetupTuple(VEK_ADAPTER_HANDLE handle, bool on) {
    // Switching off needs no reset. Switching on programs the filters, resets the adapter and
    // programs them again, so that they are in place after the reset; only the status of the
    // second pass is returned.
    if (!on) return _VekVarnSetupTupleFilters(handle, 0);
    (void)_VekVarnSetupTupleFilters(handle, 1);
    (void)VekResetAdapter(handle);
    return _VekVarnSetupTupleFilters(handle, 1);
}

}  // namespace

extern "C" {

VEK_STATUS _VekVarnSetOffloadMode(VEK_ADAPTER_HANDLE handle, uint32_t mode) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    // Only bits that change cause work. With current 0x2001 and mode 0x2004, on is 0x4 and off is
    // 0x1, and the common 0x2000 is left alone. CurrentOffloadMode is read here and not written,
    // so storing the new mode is not part of this function.
    const uint32_t current = handle->CurrentOffloadMode;
    const uint32_t on = mode & ~current;
    const uint32_t off = current & ~mode;
    // Each step that runs overwrites this, so the caller gets the status of the last one and not
    // of an earlier one. If no step matches, this starting value is returned.
    VEK_STATUS result = VEK_FEATURE_NOT_SUPPORTED;
    if ((on & VARN_OFFLOAD_TSO) != 0) result = _VekVarnEnableTxCrcAndPad(handle);
    if ((on & kModeChecksums) != 0) result = EnableTxCrc(handle);
    // Coalescing comes first and the reserved bits are its alternative, so their plain success
    // cannot hide a failed RSC set-up.
    if ((on & kModeRsc) != 0) {
        result = _VekVarnConfigureRsc(handle);
    } else if ((on & kModeReserved) != 0) {
        result = VEK_SUCCESS;
    }
    if ((on & VARN_OFFLOAD_WIRELOCK) != 0) result = _VekVarnConfigureWirelock(handle, 0, 1);
    // The test looks at the whole new mode, not just the bits being switched on. With current
    // 0x4000 and mode 0xC000 only the IPsec bit is new, yet Wirelock stays on, and so IPsec is
    // refused.
    if ((on & VARN_OFFLOAD_IPSEC) != 0) {
        // IPsec and Wirelock cannot protect the same frames.
        result = (mode & VARN_OFFLOAD_WIRELOCK) != 0 ? VEK_INITIALIZATION_FAILED : _VekVarnConfigureIpSec(handle, 0, 1);
    }
    if ((on & kModeTupleAny) != 0) result = SetupTuple(handle, true);
    if ((on & kModeBcn) != 0) result = _VekVarnSetupBcn(handle, 1);
    // FCoE goes before DCB for the same reason as RSC above: DCB needs no work here, and its
    // success must not replace the FCoE result.
    if ((on & kModeFcoe) != 0) {
        result = _VekVarnEnableTxCrcForFcoe(handle);
    } else if ((on & kModeDcb) != 0) {
        result = VEK_SUCCESS;
    }
    if ((on & VARN_OFFLOAD_TIMESYNC) != 0) result = _VekVarnConfigureTimesync(handle, 0, 1);
    if ((on & kModeRss) != 0) result = _VekVarnSetupRss(handle, 1);
    if ((on & kModeTrafsort) != 0) result = _VekVarnSetupTrafsortFilters(handle, 1);
    if ((on & kModeHeaderVariants) != 0) result = _VekVarnSetupSiaHeaders(handle, mode, 1);

    // The off steps run after all the on steps. For RSC nothing is written back: the registers
    // _VekVarnConfigureRsc changed keep their values.
    if ((off & (kModeRsc | kModeReserved)) != 0) result = VEK_SUCCESS;
    // Going from Wirelock (0x4000) to IPsec (0x8000) in one call passes the exclusion test, as the
    // new mode lacks Wirelock. IPsec is then configured first, Wirelock is switched off here, and
    // the status returned is that of this later step.
    if ((off & VARN_OFFLOAD_WIRELOCK) != 0) result = _VekVarnConfigureWirelock(handle, 0, 0);
    if ((off & VARN_OFFLOAD_IPSEC) != 0) result = _VekVarnConfigureIpSec(handle, 0, 0);
    if ((off & VARN_OFFLOAD_TIMESYNC) != 0) result = _VekVarnConfigureTimesync(handle, 0, 0);
    if ((off & kModeTupleAny) != 0) result = SetupTuple(handle, false);
    if ((off & kModeBcn) != 0) result = _VekVarnSetupBcn(handle, 0);
    if ((off & kModeRss) != 0) result = _VekVarnSetupRss(handle, 0);
    if ((off & kModeTrafsort) != 0) result = _VekVarnSetupTrafsortFilters(handle, 0);
    if ((off & kModeHeaderVariants) != 0) return _VekVarnSetupSiaHeaders(handle, mode, 0);
    return result;
}

// Fills both descriptors by ORing bits in, so the caller passes a zeroed context and a data
// descriptor that already holds its command. Segmentation, SCTP and checksum exclude one another,
// in that order; security, time sync, the congestion tag and FCoE are then layered on top. The
// last of these to run decides the status, and VEK_NOT_IMPLEMENTED means none applied.
VEK_STATUS _VekVarnBuildTxOffloadContext(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint32_t* c, uint32_t* d,
                                         BOOLEAN* needed) {
    if (needed != nullptr) *needed = TRUE;
    VEK_VARN_ADAPTER_INTERFACE* block = VarnInterface(handle);
    if (block == nullptr || block->TxQueues == nullptr || queue >= block->TxQueueCount) return VEK_INVALID_PARAMETER;
    // Legacy descriptors have no context form, so a legacy queue is turned away before the packet
    // is looked at.
    if (block->TxQueues[queue].DescriptorType != VARN_DESCRIPTOR_ADVANCED) return VEK_NOT_IMPLEMENTED;
    const uint32_t mode = handle->CurrentOffloadMode;
    const VEK_PACKET_CONTEXT_INFO& packet = handle->PacketContext;
    const uint16_t flags = packet.HeaderFlags;
    VEK_STATUS result = VEK_NOT_IMPLEMENTED;

    const bool tso = (mode & (VARN_OFFLOAD_TSO | kModeRsc)) != 0 && (flags & kHeaderTcp) != 0;
    const bool sctp = (mode & kModeSctp) != 0 && (flags & (kHeaderTcp | kHeaderUdp)) != 0;
    // The pointers are checked only if one of these three steps will use them. A caller that wants
    // just Wirelock or time sync may pass a null context, since those set-ups need the data
    // descriptor alone.
    if ((tso || sctp || WantsChecksum(mode, flags)) && (c == nullptr || d == nullptr)) {
        result = 1;
    } else if (tso) {
        result = SetupTxTsoContext(handle, c, d);
    } else if (sctp) {
        result = _VekVarnSetupTxSctpContext(handle, mode, c, d);
    } else if (WantsChecksum(mode, flags)) {
        result = SetupTxChecksumContext(handle, mode, c, d);
    }

    // Wirelock takes the frame only if transmit protection is configured; with TransmitMode 0 the
    // IPsec branch gets its turn. The request lives in the data descriptor, so needed becomes
    // FALSE and TransmitDataOnQueue sends no context descriptor.
    if ((mode & VARN_OFFLOAD_WIRELOCK) != 0 && handle->MacsecConfiguration.TransmitMode != 0) {
        VekMaskedDebugPrint(VARN_DEBUG_DESCRIPTOR, "Enabling MacSec in Hw\n");
        if (needed != nullptr) *needed = FALSE;
        result = _VekVarnSetupTxWirelockContext(handle, d);
    } else if ((mode & VARN_OFFLOAD_IPSEC) != 0) {
        VekMaskedDebugPrint(VARN_DEBUG_DESCRIPTOR, "Setting up Ipsec offload in descriptor\n");
        result = _VekVarnSetupTxIpSecContext(handle, c, d);
    }
    if ((mode & VARN_OFFLOAD_TIMESYNC) != 0) {
        if (needed != nullptr) *needed = FALSE;
        VekMaskedDebugPrint(VARN_DEBUG_DESCRIPTOR, "Setting up Timesync offload in descriptor\n");
        result = _VekVarnSetupTxTimesyncContext(handle, d);
    }
    if ((mode & kModeBcn) != 0) result = _VekVarnSetupTxCheckContext(handle, c, d);
    if ((mode & kModeFcoe) != 0) {
        VekMaskedDebugPrint(VARN_DEBUG_DESCRIPTOR, "Setting up Fcoe CRC offload in descriptor\n");
        result = c != nullptr && d != nullptr ? _VekVarnSetupTxFcoeContext(handle, c, d) : 1;
    }
    // Tunnel lengths are an addition to a checksum request and do not change the status. If both
    // tunnel flags are set, NVGRE wins.
    if ((flags & (kHeaderNvgre | kHeaderVxlan)) != 0 && d != nullptr && c != nullptr &&
        (mode & kModeChecksums) != 0) {
        const bool nvgre = (flags & kHeaderNvgre) != 0;
        // The tunnel bits lie elsewhere on a Q503EM_A. In both layouts NVGRE is the VXLAN value
        // plus 0x10000.
        if (handle->MacType == VEK_MAC_VARN_Q503EM_A) {
            d[2] |= nvgre ? 0x4010000u : 0x4000000u;
        } else {
            d[2] |= nvgre ? 0x30000u : 0x20000u;
        }
        // A 20-byte outer IP header and a 50-byte tunnel header give 0x32140000. The low half
        // stays free for the SA index that the IPsec set-up puts in the same word.
        c[1] |= static_cast<uint32_t>(packet.OuterIpHeaderLength) << 16 |
                static_cast<uint32_t>(packet.TunnelHeaderLength) << 24;
    }
    return result;
}

}  // extern "C"
