// The offload fields of a transmit on a queue with descriptor type 1: the
// data descriptor gets the bits of the adapter's offload mode, and where the
// hardware needs one a context descriptor (checksum, segmentation, IPsec)
// is built, queued just before the data descriptor; the time-stamp, Wirelock
// and congestion markings. The values come from the offload mode and the packet
// context the test-frame builder filled for the frame about to be sent.
#include "hapt_descriptor.h"
#include "hapt_i.h"
#include "hapt_offload.h"
#include "vek_private.h"

namespace {

using hapt::Descriptor;

using hapt::kDescriptorTrace;
constexpr VEK_DEBUG_PRINT_MASK kOffloadTrace = 0x38;

// These are bits of the value VekGetOffloadMode returns, and several may be set at once, so test
// them with a mask and not by equality.
constexpr uint32_t kModeChecksum = 0x1;
constexpr uint32_t kModeFullChecksum = 0x4;
constexpr uint32_t kModeSegmentation = 0x2000;
constexpr uint32_t kModeWirelock = 0x4000;
constexpr uint32_t kModeIpSec = 0x8000;
constexpr uint32_t kModeTimeStamp = 0x10000;
constexpr uint32_t kModeCongestion = 0x80000;
constexpr uint32_t kModeL4Checksum = 0x200000;
// Header flags describe the frame, not the request. Either bit of this mask counts as IP, and
// kFlagsL4 (0x30) contains kFlagTcp (0x10), so a TCP frame also passes the wider L4 test.
constexpr uint32_t kFlagsIp = 0x3;
constexpr uint32_t kFlagTcp = 0x10;
constexpr uint32_t kFlagsL4 = 0x30;
// L4Type is a plain number compared by equality, a separate coding from the header flag bits
// above.
constexpr uint32_t kL4Tcp = 1;
constexpr uint32_t kL4Sctp = 2;

// A null pointer stays null through the cast, which the builders rely on to skip a descriptor the
// caller did not supply.
Descriptor* AsDescriptor(void* pointer) { return static_cast<Descriptor*>(pointer); }

using hapt::IsWirelockHub;

// The advanced context's IP fields, shared by the checksum and IPsec
// contexts.
void FillAdvancedIpFields(Descriptor* context, const VEK_PACKET_CONTEXT_INFO& packet) {
    // Fields are only ORed in, so filling a context twice for the same packet changes nothing;
    // this lets the IPsec step reuse a context the checksum step has already filled.
    if (packet.IsIpv4 == 1) context->word[2] |= 1u << 10;
    if (packet.L4Type == kL4Tcp) context->word[2] |= 1u << 11;
    context->word[2] |= hapt::kAdvancedContext;
    // The MAC header length sits above the low nine bits that hold the IP header length. With
    // lengths 14 and 20 the word gains 0x1C00 | 0x14 = 0x1C14.
    context->word[0] |= static_cast<uint32_t>(packet.MacHeaderLength) << 9 | (packet.IpHeaderLength & 0xFF);
}

}  // namespace

extern "C" {

VEK_STATUS _VekHaptBuildExtendedChecksumContext(VEK_ADAPTER_HANDLE handle, uint32_t, void* data, void* context) {
    const uint32_t code = handle->MacType;
    // The supported range is half open and relies on the numeric order of the MAC types: Q311 is
    // accepted, Q315 is not.
    if (code < VEK_MAC_HAPT_Q311 || code >= VEK_MAC_HAPT_Q315) return VEK_NOT_IMPLEMENTED;
    const uint32_t mode = VekGetOffloadMode(handle);
    const VEK_PACKET_CONTEXT_INFO& packet = handle->PacketContext;
    const bool segmentation = (mode & kModeSegmentation) != 0;
    if (Descriptor* d = AsDescriptor(data)) {
        d->word[2] |= 1u << 25;
        if (segmentation) d->word[2] |= (1u << 25) | (1u << 26);
        d->word[2] |= 0x29100000;
        d->word[3] |= 1u << 8;
        // Segmentation or full checksum raises both bits, 0x300 in word 3; other modes leave just
        // bit 8 from the line above, 0x100.
        if ((mode & (kModeSegmentation | kModeFullChecksum)) != 0) d->word[3] |= (1u << 8) | (1u << 9);
    }
    if (Descriptor* c = AsDescriptor(context)) {
        uint32_t kinds = 0;
        if (packet.IsIpv4 == 1) kinds |= 1u << 25;
        if (packet.L4Type == kL4Tcp) kinds |= 1u << 24;
        // Word 2 is assigned while the other words are ORed, so the caller must hand over a
        // context whose words 0, 1 and 3 start at zero, or stale bits survive.
        c->word[2] = kinds | 1u << 29;
        const uint32_t mac = packet.MacHeaderLength;
        // The top half holds the offset of the last IP header byte, inclusive, hence the minus
        // one: a 14-byte MAC header and a 20-byte IP header give 14 in the low byte and 33 in the
        // top half.
        c->word[0] |= (mac & 0xFF) | ((mac + packet.ContextKind) & 0xFF) << 8 |
                      ((mac + packet.IpHeaderLength - 1) & 0xFFFF) << 16;
        c->word[1] |= (packet.TcpHeaderOffset & 0xFF) | (packet.TcpChecksumOffset & 0xFF) << 8;
        if (segmentation) {
            // This replaces the word set earlier, so kinds has to be merged in again. The constant
            // repeats bit 29 and adds bit 26, and the payload length takes the low bits.
            c->word[2] = kinds | 0x24000000 | packet.PayloadLength;
            const uint32_t header = mac + packet.IpHeaderLength + packet.L4HeaderLength;
            // The header length covers all three headers. With 14 + 20 + 20 = 54 (0x36) and a
            // segment size of 1460 (0x5B4), word 3 gains 0x05B43600.
            c->word[3] |= packet.MaximumSegmentSize << 16 | header << 8;
            // The SNAP bit must come after the assignment to word 2 above, which would otherwise
            // wipe it out.
            if (packet.IsSnap == 1) c->word[2] |= 1u << 30;
        }
        VekMaskedDebugPrint(kDescriptorTrace, "Context Desc: Lower: 0x%08x'%08x  Upper: 0x%08x'%08x\n", c->word[1],
                            c->word[0], c->word[3], c->word[2]);
    }
    return VEK_SUCCESS;
}

VEK_STATUS _VekHaptBuildAdvancedChecksumContext(VEK_ADAPTER_HANDLE handle, uint32_t, void* data, void* context,
                                                BOOLEAN* use_context) {
    if (handle->MacType < VEK_MAC_HAPT_Q315) return VEK_NOT_IMPLEMENTED;
    // Cleared before any work so that a call without a context reports FALSE. On an unsupported
    // MAC type the flag is left as the caller set it.
    if (use_context != nullptr) *use_context = FALSE;
    const uint32_t mode = VekGetOffloadMode(handle);
    const VEK_PACKET_CONTEXT_INFO& packet = handle->PacketContext;
    const bool segmentation = (mode & kModeSegmentation) != 0;
    if (Descriptor* d = AsDescriptor(data)) {
        d->word[2] |= 1u << 25;
        // Only a mode with none of the three bits, such as kModeL4Checksum alone, takes the second
        // branch and gets 0x200 instead of 0x300.
        d->word[3] |= (mode & (kModeSegmentation | kModeFullChecksum | kModeChecksum)) != 0 ? (1u << 8) | (1u << 9)
                                                                                          : 1u << 9;
        if (segmentation) {
            d->word[2] |= 1u << 31;
            // The payload length starts at bit 14, so 1000 bytes adds 0xFA0000.
            d->word[3] |= static_cast<uint32_t>(packet.PayloadLength) << 14;
        }
        VekMaskedDebugPrint(kOffloadTrace, "\nDataDesc: LowPart: %08X, %08X\t HighPart: %08X, %08X\n", d->word[1],
                            d->word[0], d->word[3], d->word[2]);
    }
    if (Descriptor* c = AsDescriptor(context)) {
        if (use_context != nullptr) *use_context = TRUE;
        // SCTP has its own bit here, while the TCP bit is set in FillAdvancedIpFields; for other
        // L4 types both bits stay clear.
        if (packet.L4Type == kL4Sctp) c->word[2] |= 1u << 12;
        FillAdvancedIpFields(c, packet);
        if (segmentation) {
            c->word[3] |= packet.MaximumSegmentSize << 16 | static_cast<uint32_t>(packet.L4HeaderLength) << 8;
            if (packet.IsSnap == 1) c->word[2] |= 1u << 9;
        }
        VekMaskedDebugPrint(kOffloadTrace, "\nContextDesc: LowPart: %08X, %08X\t HighPart: %08X, %08X\n", c->word[1],
                            c->word[0], c->word[3], c->word[2]);
    }
    return VEK_SUCCESS;
}

VEK_STATUS _VekHaptBuildChecksumContext(VEK_ADAPTER_HANDLE handle, uint32_t queue, void* data, void* context,
                                        BOOLEAN* use_context) {
    const uint32_t code = handle->MacType;
    // The newest range is tested first, and the advanced builder sets the flag itself. The
    // extended builder has no flag parameter, so its flag is set here after success.
    if (code >= VEK_MAC_HAPT_Q315) return _VekHaptBuildAdvancedChecksumContext(handle, queue, data, context, use_context);
    if (code < VEK_MAC_HAPT_Q311) return VEK_NOT_IMPLEMENTED;
    const VEK_STATUS status = _VekHaptBuildExtendedChecksumContext(handle, queue, data, context);
    if (status == VEK_SUCCESS && use_context != nullptr) *use_context = TRUE;
    return status;
}

VEK_STATUS _VekHaptMarkTimesyncDescriptor(VEK_ADAPTER_HANDLE handle, uint32_t, void* data) {
    const uint32_t code = handle->MacType;
    Descriptor* d = AsDescriptor(data);
    if (d == nullptr) return VEK_INVALID_PARAMETER;
    // The cut is by number, so renumbering the MAC types would move devices between the two bit
    // positions. Q314 and SOV10 are matched by name below it.
    if (code > 61) {
        d->word[2] |= 1u << 19;
    } else if (code == VEK_MAC_HAPT_Q314 || code == VEK_MAC_HAPT_SOV10) {
        d->word[3] |= 1u << 4;
    } else {
        return VEK_NOT_IMPLEMENTED;
    }
    VekMaskedDebugPrint(kDescriptorTrace, "Timesync Tx Desc - Lower: 0x%08x'%08x  Upper: 0x%08x'%08x\n", d->word[1],
                        d->word[0], d->word[3], d->word[2]);
    return VEK_SUCCESS;
}

VEK_STATUS _VekHaptMarkWirelockDescriptor(VEK_ADAPTER_HANDLE handle, uint32_t, void* data) {
    const uint32_t code = handle->MacType;
    Descriptor* d = AsDescriptor(data);
    if (d == nullptr) return VEK_INVALID_PARAMETER;
    // The same request uses a different bit of word 2 by device: bit 18 on the Q316, bit 28 on the
    // types IsWirelockHub accepts.
    if (code == VEK_MAC_HAPT_Q316) {
        d->word[2] |= 1u << 18;
    } else if (IsWirelockHub(code)) {
        d->word[2] |= 1u << 28;
    } else {
        return VEK_NOT_IMPLEMENTED;
    }
    VekMaskedDebugPrint(kDescriptorTrace, "Tx Desc: ");
    VekDebugPrintDescriptor(d, 3);
    return VEK_SUCCESS;
}

VEK_STATUS _VekHaptMarkBcnDescriptor(VEK_ADAPTER_HANDLE handle, uint32_t, void* data, void* context) {
    if (Descriptor* c = AsDescriptor(context)) c->word[2] |= hapt::kAdvancedContext;
    Descriptor* d = AsDescriptor(data);
    // A missing data descriptor and an unsupported MAC type give the same status here, whereas the
    // two marking calls above report a null pointer as an invalid parameter.
    if (handle->MacType != VEK_MAC_HAPT_Q316 || d == nullptr) return VEK_NOT_IMPLEMENTED;
    d->word[3] |= 1u << 7;
    VekMaskedDebugPrint(kDescriptorTrace, "Tx Desc: ");
    VekDebugPrintDescriptor(d, 0);
    return VEK_SUCCESS;
}

VEK_STATUS _VekHaptBuildIpSecContext(VEK_ADAPTER_HANDLE handle, uint32_t, void* data, void* context) {
    Descriptor* d = AsDescriptor(data);
    Descriptor* c = AsDescriptor(context);
    // Both descriptors are required, because the data descriptor requests the IPsec work and the
    // context carries its parameters. Nothing is written until this test and the type test have
    // passed.
    if (d == nullptr || c == nullptr) return VEK_INVALID_PARAMETER;
    if (handle->MacType != VEK_MAC_HAPT_Q316) return VEK_NOT_IMPLEMENTED;
    const VEK_PACKET_CONTEXT_INFO& packet = handle->PacketContext;
    d->word[3] |= 1u << 10;
    FillAdvancedIpFields(c, packet);
    // Zeroed first so that Protocol reads 0, and neither protocol bit is set below, if the lookup
    // leaves the structure unfilled.
    VEK_IPSEC_SA sa = {};
    c->word[1] |= VekGetCurrentIpSecSa(handle, &sa) & 0xFF;
    // The trailer length is ORed in unmasked, so it has to stay below bit 9, where the flags of
    // this word begin.
    c->word[2] |= packet.TrailerLength;
    constexpr uint32_t kEsp = 1u << 13;
    constexpr uint32_t kEncrypt = 1u << 14;
    // The context may already hold bits from earlier, so both are cleared before the protocol
    // decides: 2 sets bits 13 and 14, 1 sets bit 13, anything else leaves both clear.
    c->word[2] &= ~(kEsp | kEncrypt);
    if (sa.Protocol == 2) c->word[2] |= kEsp | kEncrypt;
    if (sa.Protocol == 1) c->word[2] |= kEsp;
    return VEK_SUCCESS;
}

// A context built for checksum or segmentation stays queued whatever a later
// marking step does: the data descriptor already asks for it, and without it
// the device would drop the frame as malformed.
VEK_STATUS _VekHaptPrepareOffloadDescriptors(VEK_ADAPTER_HANDLE handle, uint32_t queue, void* data, void* context,
                                             BOOLEAN* use_context) {
    const VEK_HAPT_TX_CONTROL* record = hapt::TxRecord(handle, queue);
    // A queue without a record, or with another descriptor type, has nothing to prepare and counts
    // as success, leaving the descriptors and the flag untouched.
    if (record == nullptr || record->DescriptorType != 1 || use_context == nullptr) return VEK_SUCCESS;
    const uint32_t mode = VekGetOffloadMode(handle);
    const uint32_t flags = handle->PacketContext.HeaderFlags;
    VEK_STATUS status = VEK_SUCCESS;
    if ((mode & (kModeChecksum | kModeFullChecksum | kModeSegmentation | kModeL4Checksum)) != 0 && flags != 0) {
        // Each requested mode needs its own headers, and one missing header cancels the whole
        // checksum context. Segmentation with flags 0x3 lacks TCP and is skipped, with 0x13 it is
        // built. A skip is not an error: status stays VEK_SUCCESS.
        const bool lacking = ((mode & (kModeSegmentation | kModeFullChecksum)) != 0 && (flags & kFlagTcp) == 0) ||
                             ((mode & kModeL4Checksum) != 0 && (flags & kFlagsL4) == 0) ||
                             ((mode & kModeChecksum) != 0 && (flags & kFlagsIp) == 0);
        if (!lacking) status = _VekHaptBuildChecksumContext(handle, queue, data, context, use_context);
    }
    // If the checksum step was skipped this holds whatever the caller passed in, so the caller
    // must initialise the flag before the call.
    const BOOLEAN checksum_context = *use_context;
    if ((mode & kModeWirelock) != 0 && handle->MacsecConfiguration.TransmitMode != 0) {
        *use_context = checksum_context;
        status = _VekHaptMarkWirelockDescriptor(handle, queue, data);
    } else if ((mode & kModeIpSec) != 0) {
        // Reached only when the Wirelock branch is not taken, so a frame gets one of the two.
        // Wirelock mode with a TransmitMode of zero still falls through to here.
        status = _VekHaptBuildIpSecContext(handle, queue, data, context);
        if (status == VEK_SUCCESS) *use_context = TRUE;
    }
    if ((mode & kModeTimeStamp) != 0) {
        *use_context = checksum_context;
        status = _VekHaptMarkTimesyncDescriptor(handle, queue, data);
    }
    if ((mode & kModeCongestion) != 0) {
        status = _VekHaptMarkBcnDescriptor(handle, queue, data, context);
        // The congestion step writes the type bits of the context as well, so the context has to
        // be queued even when no checksum was requested.
        if (status == VEK_SUCCESS) *use_context = TRUE;
    }
    return status;
}

}  // extern "C"
