// FCoE receive redirection from the hardware's side.
//
// An FCoE frame (EtherType 0x8906, after one 802.1Q tag) taken by an
// EtherType filter with its FCoE bit (bit 27) set goes, while the FCoE
// control register 0x0ED00 has bit 0, to the queue in bits 6:0 of the
// redirection entry 0x0ED10 + 4 i (8 entries; 64 on the Q503 parts), where i
// is the low bits of the frame's exchange ID: the originator's OX_ID, or, in
// legacy mode, the responder's RX_ID of a frame the exchange originator sent
// (F_CTL exchange-context bit 23 clear). The Q351 and Q352 know only legacy
// mode; the Q502 chooses it with control bit 1; the Q503 parts know only the
// OX_ID. The FC header
// follows the 14-byte FCoE encapsulation (version, reserved bytes, start of
// frame): F_CTL in its bytes 9-11, OX_ID at 16, RX_ID at 18, big-endian.
#include "devices/tengigabit/tengigabit_device.h"

namespace sim::tengigabit {

namespace fcoe_model {

constexpr uint32_t kFcoeControl = 0x0ED00;
constexpr uint32_t kFcoeRedirection = 0x0ED10;
constexpr uint32_t kFcoeOn = 1u << 0;
constexpr uint32_t kFcoeLegacy = 1u << 1;
constexpr size_t kFcoeEncapsulationBytes = 14;
constexpr size_t kFcHeaderBytes = 24;
constexpr uint8_t kExchangeContext = 0x80;  // F_CTL bit 23, the top bit of its first byte

uint16_t FcoeBig16(const ring::Frame& f, size_t at) { return static_cast<uint16_t>(f[at] << 8 | f[at + 1]); }

}  // namespace fcoe_model

int TengigabitDevice::FcoeQueue(const ring::Frame& frame) const {
    using namespace fcoe_model;
    const uint32_t control = Peek(kFcoeControl);
    if ((control & kFcoeOn) == 0) return -1;
    const size_t type = frame.size() >= 18 && FcoeBig16(frame, 12) == 0x8100 ? 16 : 12;
    const size_t fc = type + 2 + kFcoeEncapsulationBytes;
    if (frame.size() < fc + kFcHeaderBytes || FcoeBig16(frame, type) != 0x8906) return -1;
    if (faults.fcoe_redirection_ignored) return 0;
    const bool from_originator = (frame[fc + 9] & kExchangeContext) == 0;
    const bool legacy = config_.map == RegisterMap::kQ35x ||
                        (config_.map == RegisterMap::kQ502 && (control & kFcoeLegacy) != 0);
    const size_t id_at = legacy && from_originator ? fc + 18 : fc + 16;
    const bool wide = config_.map == RegisterMap::kQ503 || config_.map == RegisterMap::kQ503EmX ||
                      config_.map == RegisterMap::kQ503EmA;
    const uint32_t entry = FcoeBig16(frame, id_at) & (wide ? 63u : 7u);
    return static_cast<int>(Peek(kFcoeRedirection + 4 * entry) & 0x7F);
}

}  // namespace sim::tengigabit
