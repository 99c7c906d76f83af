/*
 * Keeps, under one mutex, which line each slot's input listens to and which slot's output bit
 * drives each line; a new Listen or Drive replaces the old entry, and lookups scan the arrays.
 */
#include "TtlLines.h"

namespace lcompsim {

void TtlLines::Listen(uint32_t line, uint32_t slot)
{
    std::lock_guard lock(m_);
    listening_[slot] = line;
}

void TtlLines::Unlisten(uint32_t slot)
{
    std::lock_guard lock(m_);
    listening_[slot].reset();
}

std::vector<uint32_t> TtlLines::Listeners(uint32_t line) const
{
    std::vector<uint32_t> slots;
    std::lock_guard lock(m_);
    // Scans every slot, so the result is in ascending slot order, and empty when none listens.
    for (uint32_t slot = 0; slot < kSlots; ++slot)
        if (listening_[slot] == line) slots.push_back(slot);
    return slots;
}

void TtlLines::Drive(uint32_t line, std::optional<uint32_t> slot, uint32_t bit)
{
    std::lock_guard lock(m_);
    if (slot)
        drivers_[line] = Driver{*slot, bit};
    else
        drivers_[line].reset();
}

std::vector<uint32_t> TtlLines::LinesDrivenBy(uint32_t slot, uint16_t rising) const
{
    std::vector<uint32_t> lines;
    std::lock_guard lock(m_);
    for (uint32_t line = 0; line < kTtlLines; ++line) {
        const auto& d = drivers_[line];
        // Example: rising 0x0005 with bit 2 gives (5 >> 2) & 1 = 1, so the line fires; bit 1 gives
        // 0.
        if (d && d->slot == slot && (rising >> d->bit & 1u) != 0) lines.push_back(line);
    }
    return lines;
}

void TtlLines::Clear()
{
    std::lock_guard lock(m_);
    listening_.fill(std::nullopt);
    drivers_.fill(std::nullopt);
}

}  // namespace lcompsim
