// A clause-22 copper PHY behind the gigabit MAC's MDI control register.
#pragma once

#include <array>
#include <cstdint>

namespace sim::gigabit {

class CopperPhy {
public:
    static constexpr unsigned kRegisters = 32;

    explicit CopperPhy(uint32_t id);

    uint16_t Read(unsigned reg);
    void Write(unsigned reg, uint16_t value);
    void Reset();

    // The cable: whether a partner is there, what it advertises, and what the
    // two sides resolved.
    void SetLink(bool up);
    bool link() const { return link_ && !held_in_reset; }
    uint16_t partner_ability = 0x01E1;  // 10/100 half and full, no pause
    bool full_duplex = true;
    uint32_t speed = 1000;
    bool downshifted = false;
    bool held_in_reset = false;  // the MAC holds the PHY's reset line

    uint16_t Peek(unsigned reg) const { return registers_[reg % kRegisters]; }
    void Poke(unsigned reg, uint16_t value) { registers_[reg % kRegisters] = value; }

private:
    uint32_t id_;
    std::array<uint16_t, kRegisters> registers_{};
    bool link_ = false;
    bool latched_link_ = false;  // the status register's link bit latches low
    bool autoneg_complete_ = false;
};

}  // namespace sim::gigabit
