// The LLDP agent's and DCB commands of the firmware, and the port's ETS.
#include "devices/hundredgigabit/hundredgigabit_dcb.h"

#include <algorithm>
#include <cstring>

#include "devices/hundredgigabit/hundredgigabit_device.h"

namespace sim::hundredgigabit {

namespace opcode = adminq::opcode;

namespace {

// The limit includes the 14-byte Ethernet header, which leaves 1486 bytes for TLVs.
constexpr size_t kDcbMibMax = 1500;
constexpr size_t kDcbMibHeader = 14;
constexpr unsigned kDcbEtsBytes = 64;
// Eight TEIDs of 4 bytes from byte 32 on fill the 64-byte answer exactly.
constexpr unsigned kDcbEtsTeids = 32;

// The data must be marked both as present and as going to the firmware; a buffer meant only for
// the answer does not pass.
bool DcbBufferIn(const adminq::Command& command) {
    return (command.desc.flags & adminq::kFlagBuffer) != 0 && (command.desc.flags & adminq::kFlagToFirmware) != 0;
}

// The local MIB's TLVs (after the Ethernet header) as one block.
std::vector<uint8_t> DcbTlvs(const std::vector<uint8_t>& mib) {
    // A MIB no longer than its header, including an empty one, has no TLVs.
    return mib.size() > kDcbMibHeader ? std::vector<uint8_t>(mib.begin() + kDcbMibHeader, mib.end())
                                      : std::vector<uint8_t>{};
}
// The reverse of DcbTlvs: TLVs taken out and put back this way always get this fixed header. Even
// without TLVs the result is 14 bytes long, so it is not an empty MIB to the get command.
std::vector<uint8_t> DcbWithHeader(const std::vector<uint8_t>& tlvs) {
    std::vector<uint8_t> mib(kDcbMibHeader + tlvs.size(), 0);
    // Nearest-bridge LLDP destination, the port's address, the LLDP ethertype.
    const uint8_t header[kDcbMibHeader] = {0x01, 0x80, 0xC2, 0x00, 0x00, 0x0E, 0x02, 0x1B,
                                           0x21, 0x5C, 0x6D, 0x7E, 0x88, 0xCC};
    std::memcpy(mib.data(), header, kDcbMibHeader);
    if (!tlvs.empty()) std::memcpy(mib.data() + kDcbMibHeader, tlvs.data(), tlvs.size());
    return mib;
}

}  // namespace

void HundredgigabitDevice::LldpCommand(adminq::Command& command, adminq::Reply& reply) {
    namespace f = adminq::lldp;
    adminq::Descriptor& desc = command.desc;
    LldpAgent& agent = lldp;
    // Bits 2 and 3 of the type byte choose the bridge and bits 0 and 1 the MIB. 0x01 asks for the
    // remote MIB of bridge 0; 0x04 names bridge 1 and is refused.
    const uint8_t bridge = (desc.Byte(f::kMibType) >> 2) & 0x3;
    switch (desc.opcode) {
    case opcode::kGetLldpMib: {
        const uint8_t type = desc.Byte(f::kMibType) & 0x3;
        if ((desc.flags & adminq::kFlagBuffer) == 0 || bridge != 0 || type > 1) {
            desc.retval = kRcInvalid;
            return;
        }
        const std::vector<uint8_t>& mib = type == 0 ? agent.local_mib : agent.remote_mib;
        if (mib.empty()) {
            desc.retval = adminq::kRcNoEntry;
            return;
        }
        if (mib.size() > desc.datalen) {
            desc.retval = adminq::kRcNoMemory;
            return;
        }
        reply.data = mib;
        // Both lengths are reported whichever MIB was asked for.
        desc.SetWord(f::kLocalMibLength, static_cast<uint16_t>(agent.local_mib.size()));
        desc.SetWord(f::kRemoteMibLength, static_cast<uint16_t>(agent.remote_mib.size()));
        return;
    }
    case opcode::kLldpMibChangeEvents:
        if ((desc.Byte(f::kControl) & ~0x1u) != 0) {
            desc.retval = kRcInvalid;
            return;
        }
        // The bit is inverted: 0 turns the change events on and 1 turns them off.
        agent.mib_events = (desc.Byte(f::kControl) & 1) == 0;
        return;
    case opcode::kAddLldpTlv:
    case opcode::kUpdateLldpTlv:
    case opcode::kRemoveLldpTlv: {
        if (!DcbBufferIn(command) || bridge != 0) {
            desc.retval = kRcInvalid;
            return;
        }
        // The edit is made on a copy without the header. The agent's MIB is replaced only at the
        // end, so each error on the way leaves it as it was.
        std::vector<uint8_t> tlvs = DcbTlvs(agent.local_mib);
        const uint16_t len = desc.Word(f::kTlvLength);
        if (len == 0 || len > command.data.size()) {
            desc.retval = kRcInvalid;
            return;
        }
        if (desc.opcode == opcode::kAddLldpTlv) {
            // With 1480 bytes of TLVs present, 6 more fit and 7 are refused.
            if (tlvs.size() + len > kDcbMibMax - kDcbMibHeader) {
                desc.retval = adminq::kRcNoMemory;
                return;
            }
            tlvs.insert(tlvs.end(), command.data.begin(), command.data.begin() + len);
        } else if (desc.opcode == opcode::kRemoveLldpTlv) {
            // The TLV is found by comparing all len bytes, so the caller must give its present
            // content exactly. The first match is the one removed.
            auto found = std::search(tlvs.begin(), tlvs.end(), command.data.begin(), command.data.begin() + len);
            if (found == tlvs.end()) {
                desc.retval = adminq::kRcNoEntry;
                return;
            }
            tlvs.erase(found, found + len);
        } else {
            // The old TLV at its offset in the buffer is replaced by the new one behind it.
            const uint16_t offset = desc.Word(f::kNewTlvOffset);
            const uint16_t new_len = desc.Word(f::kNewTlvLength);
            // The sum is widened so that two large 16-bit values cannot wrap past the check. A new
            // length of 0 passes and simply drops the old TLV.
            if (size_t(offset) + new_len > command.data.size()) {
                desc.retval = kRcInvalid;
                return;
            }
            auto found = std::search(tlvs.begin(), tlvs.end(), command.data.begin(), command.data.begin() + len);
            if (found == tlvs.end()) {
                desc.retval = adminq::kRcNoEntry;
                return;
            }
            // The position is kept as an index because the erase invalidates the iterator. The new
            // TLV goes in where the old one stood, so the order of the others is kept.
            const size_t at = static_cast<size_t>(found - tlvs.begin());
            tlvs.erase(found, found + len);
            tlvs.insert(tlvs.begin() + static_cast<long>(at), command.data.begin() + offset,
                        command.data.begin() + offset + new_len);
        }
        // The MIB as it now stands comes back in the caller's buffer.
        std::vector<uint8_t> mib = DcbWithHeader(tlvs);
        // The check comes before the store: if the caller's buffer cannot take the whole MIB,
        // header included, the edit is not made at all.
        if (mib.size() > desc.datalen) {
            desc.retval = adminq::kRcNoMemory;
            return;
        }
        agent.local_mib = mib;
        reply.data = mib;
        reply.datalen = static_cast<uint16_t>(mib.size());
        return;
    }
    case opcode::kStartLldp:
        if (desc.Byte(f::kControl) != 1 && desc.Byte(f::kControl) != 3) {
            desc.retval = kRcInvalid;
            return;
        }
        agent.running = true;
        return;
    case opcode::kGetCeeDcbConfig:
        if ((desc.flags & adminq::kFlagBuffer) == 0 || desc.datalen < 32) {
            desc.retval = kRcInvalid;
            return;
        }
        // A software agent is reported first, so the answer is "not permitted" whether or not a
        // CEE configuration exists.
        if (agent.software_agent || !agent.cee_config) {
            desc.retval = agent.software_agent ? adminq::kRcNotPermitted : adminq::kRcNoEntry;
            return;
        }
        reply.data.assign(agent.cee_config->begin(), agent.cee_config->end());
        return;
    case opcode::kSetLocalLldpMib: {
        const uint16_t len = desc.Word(f::kMibLength);
        // The caller sends TLVs without the Ethernet header, so at most 1486 bytes are accepted.
        if (!DcbBufferIn(command) || len == 0 || len > command.data.size() || len > kDcbMibMax - kDcbMibHeader ||
            desc.Byte(f::kMibType) > 2) {
            desc.retval = kRcInvalid;
            return;
        }
        agent.set_mib_type = desc.Byte(f::kMibType);
        // The whole local MIB is replaced, not merged with the earlier one.
        agent.local_mib = DcbWithHeader(std::vector<uint8_t>(command.data.begin(), command.data.begin() + len));
        return;
    }
    case opcode::kStartStopDcbxAgent:
        // Only the value 1 starts the agent; any other stops it. The resulting state goes back in
        // the same byte.
        agent.dcbx_running = desc.Byte(f::kControl) == 1;
        desc.SetByte(f::kControl, agent.dcbx_running ? 1 : 0);
        return;
    default: desc.retval = kRcInvalid; return;
    }
}

void HundredgigabitDevice::DcbCommand(adminq::Command& command, adminq::Reply& reply) {
    namespace f = adminq::dcb;
    adminq::Descriptor& desc = command.desc;
    LldpAgent& agent = lldp;
    switch (desc.opcode) {
    case opcode::kPfcIgnore:
        if ((desc.Byte(f::kIgnoreSet) & ~0x80u) != 0) {
            desc.retval = kRcInvalid;
            return;
        }
        // Bit 7 chooses between adding and removing the traffic classes in the bitmap. From 0x03,
        // setting 0x04 gives 0x07, and clearing 0x01 after that gives 0x06.
        agent.pfc_ignored = (desc.Byte(f::kIgnoreSet) & 0x80) != 0 ? agent.pfc_ignored | desc.Byte(f::kTcBitmap)
                                                                 : agent.pfc_ignored & ~desc.Byte(f::kTcBitmap);
        // The answer carries the complete resulting bitmap, not just the classes named.
        desc.SetByte(f::kTcBitmap, agent.pfc_ignored);
        return;
    case opcode::kQueryPfcMode: desc.SetByte(f::kPfcMode, agent.pfc_mode); return;
    case opcode::kSetPfcMode:
        if (desc.Byte(f::kPfcMode) > 2) {
            desc.retval = kRcInvalid;
            return;
        }
        agent.pfc_mode = desc.Byte(f::kPfcMode);
        return;
    case opcode::kSetDcbParameters:
        // The enable bit is used only if the valid byte is exactly 1; otherwise the setting stays
        // as it was.
        if (desc.Byte(f::kDcbValid) != 1) {
            desc.retval = kRcInvalid;
            return;
        }
        agent.dcb_enabled = (desc.Byte(f::kDcbEnable) & 1) != 0;
        return;
    default: desc.retval = kRcInvalid; return;
    }
    (void)reply;
}

// The port's ETS: the TEIDs of its TC elements at bytes 32-63.
void HundredgigabitDevice::PortEtsCommand(adminq::Command& command, adminq::Reply& reply) {
    adminq::Descriptor& desc = command.desc;
    // param0 holds the TEID of the element asked about, which must be the scheduler's root type.
    // An unknown TEID finds nothing and is refused.
    const SchedElement* root = scheduler.Find(desc.param0);
    if ((desc.flags & adminq::kFlagBuffer) == 0 || root == nullptr || root->type() != kSchedRoot ||
        desc.datalen < kDcbEtsBytes) {
        desc.retval = kRcInvalid;
        return;
    }
    // Bytes 0 to 31 stay zero; only the TEIDs are filled in.
    reply.data.assign(kDcbEtsBytes, 0);
    for (unsigned tc = 0; tc < 8; ++tc) {
        uint32_t teid = 0xFFFFFFFF;
        // A class gets a TEID only if its bit is set and the root has a child at that index. With
        // ets_tcs 0x05 and three children, bytes 32 and 40 hold the TEIDs of children 0 and 2, and
        // the other six slots read 0xFFFFFFFF.
        if (tc < root->children.size() && (lldp.ets_tcs & (1u << tc)) != 0) teid = root->children[tc];
        std::memcpy(reply.data.data() + kDcbEtsTeids + 4 * tc, &teid, sizeof(teid));
    }
}

}  // namespace sim::hundredgigabit
