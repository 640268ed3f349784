// The wire side of the DMA ring engines.
#include "devices/ring/frame_port.h"

namespace sim::ring {

void FramePort::Connect(FramePort& other) {
    Disconnect();
    other.Disconnect();
    peer_ = &other;
    other.peer_ = this;
}

void FramePort::Disconnect() {
    if (peer_ != nullptr) peer_->peer_ = nullptr;
    peer_ = nullptr;
}

uint32_t FramePort::PartnerAbilities() const {
    if (peer_ == nullptr) return 0;
    return peer_->abilities ? peer_->abilities() : kAbilityAll;
}

void FramePort::NotifyPartner() const {
    if (peer_ != nullptr && peer_->partner_changed) peer_->partner_changed();
}

void FramePort::Transmit(const Frame& frame, bool loopback) {
    ++counters.sent;
    FramePort* target = loopback ? this : peer_;
    std::vector<Frame> foreign;
    foreign.swap(foreign_ahead);
    for (const Frame& other : foreign) {
        if (target != nullptr) {
            target->Deliver(other);
        } else {
            ++counters.dropped;
        }
    }
    const bool on_line = !loopback;
    if (on_line) ++line_frames_;
    const bool nth_lost = (drop_every != 0 && counters.sent % drop_every == 0) ||
                          (on_line && line_drop_every != 0 && line_frames_ % line_drop_every == 0);
    if (drop_next != 0 || nth_lost) {
        if (!nth_lost) --drop_next;
        ++counters.dropped;
        return;
    }
    if (target == nullptr) {
        if (corrupt_next != 0 && !frame.empty()) --corrupt_next;
        if (line_error_next != 0) --line_error_next;
        ++counters.dropped;
        return;
    }
    if (line_error_next != 0) {
        --line_error_next;
        target->DeliverDamaged(frame);
        return;
    }
    // Only a corrupted frame is copied: a frame is the simulator's most
    // frequent allocation.
    const bool nth_changed = on_line && line_corrupt_every != 0 && line_frames_ % line_corrupt_every == 0;
    if ((corrupt_next != 0 || nth_changed) && !frame.empty()) {
        if (!nth_changed) --corrupt_next;
        Frame copy = frame;
        copy[copy.size() / 2] ^= 0xFF;
        target->arriving_damaged_ = true;
        target->Deliver(copy);
        target->arriving_damaged_ = false;
    } else {
        target->Deliver(frame);
    }
}

void FramePort::Deliver(const Frame& frame) {
    if (!receive_stopped && receive && receive(frame)) {
        ++counters.delivered;
    } else {
        ++counters.dropped;
    }
}

// A frame whose CRC no longer matches its bytes: the receiver checks it
// before anything else and takes nothing of it but the count.
void FramePort::DeliverDamaged(const Frame& frame) {
    if (passive && !receive_stopped) {
        ++line_error_next;
        Transmit(frame, false);
        return;
    }
    ++counters.dropped;
    if (receive_stopped) return;
    ++counters.crc_errors;
    if (crc_error) crc_error();
}

LoopbackPlug::LoopbackPlug() {
    port_.passive = true;
    port_.receive = [this](const Frame& frame) {
        ++returned_;
        port_.Transmit(frame, false);
        return true;
    };
    // Both directions of the cable meet the same port: its own offer is all
    // the plug can answer.
    port_.abilities = [this] {
        const FramePort* port = port_.peer();
        return port != nullptr && port->abilities ? port->abilities() : kAbilityAll;
    };
}

}  // namespace sim::ring
