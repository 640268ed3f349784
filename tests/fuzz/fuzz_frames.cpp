// libFuzzer target for the parsers of received test frames. The input is a
// frame as it came off the wire; it is copied into a buffer of exactly its
// size, so that a read past the frame is a sanitizer report, and every
// parser and checksum routine runs over it. What each answers must lie
// inside the frame.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dakt.h"
#include "dakt_private.h"

namespace {

void Check(bool condition) {
    if (!condition) abort();
}

void Parse(uint8_t* frame, uint32_t length) {
    uint32_t type = 0, kind = 0, next = 0, offset = 0;
    uint64_t history = 0;
    Check(_DaktFindTransportHeader(frame, length, &type, &history) <= length);
    Check(type == 0 || type == DAKT_HEADER_TCP || type == DAKT_HEADER_UDP || type == DAKT_HEADER_SCTP);
    Check(_DaktFindIpv6TransportHeaderNet(frame, length, &type, &history) <= length);
    Check(_DaktFindPtpMessage(frame, length, &history) <= length);
    _DaktGetLinkLayerHeaderLength(frame, length, &kind);
    _DaktGetLinkLayerHeaderType(frame, length, &kind);
    _DaktGetHostLinkLayerLength(frame, length);
    Check(_DaktGetTunnelInnerOffset(frame, length) <= length);
    _DaktGetIpVersion(frame, length, 0);
    _DaktGetIpVersion(frame, length, 1);
    uint32_t link = 0, protocol = 0, transport = 0, ip_length = 0, link_kind = 0, ip_kind = 0;
    _DaktFindIpHeader(frame, length, &link, &protocol, &transport, &ip_length, &link_kind, &ip_kind);
    if (ip_kind != 0) Check(transport <= length);
    uint32_t start = length != 0 ? frame[0] : 0;
    uint32_t skipped = _DaktSkipIpv6ExtensionHeaders(frame, length, start, &next);
    Check(skipped == 0 || start + skipped <= length);
    skipped = _DaktSkipSctpChunks(frame, length, start);
    Check(skipped == 0 || start + skipped <= length);
    for (uint32_t transport_type : {uint32_t{DAKT_HEADER_TCP}, uint32_t{DAKT_HEADER_UDP}}) {
        uint32_t rpc_kind = 0;
        uint32_t end = _DaktFindRpcMessage(frame, length, start, &transport_type, &rpc_kind);
        Check(rpc_kind == 0 ? end == start : end <= length);
    }
    _DaktCalculateIpv4HeaderChecksum(nullptr, frame, &offset, length);
    Check(offset == 0 || offset + 2 <= length);
    for (uint32_t mode = 0; mode < 3; ++mode) {
        _DaktCalculateTcpChecksum(nullptr, frame, &offset, mode, length);
        Check(offset == 0 || offset + 2 <= length);
    }
    _DaktCalculateUdpChecksum(nullptr, frame, &offset, length, 0);
    Check(offset == 0 || offset + 2 <= length);
    _DaktCalculateSctpChecksum(nullptr, frame, &offset, length, 1);
    Check(offset == 0 || offset + 4 <= length);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > DAKT_FRAME_BUFFER_SIZE) return 0;
    std::vector<uint8_t> frame(data, data + size);
    Parse(frame.empty() ? nullptr : frame.data(), static_cast<uint32_t>(size));
    return 0;
}
