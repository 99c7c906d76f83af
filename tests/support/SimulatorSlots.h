// Checks of the simulated driver library's slots: plugging a device, its counters, and that
// every reference and open a test caused was given back.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "RecordValue.h"
#include "lcomp_sim.h"

namespace vexatest {

/// Plugs `d` in place of whatever its slot holds.
inline void Plug(const lcompsim_device& d)
{
    lcompsim_unplug(d.slot);
    ASSERT_EQ(lcompsim_plug(&d), LCOMPSIM_OK);
}

inline lcompsim_counters Counters(uint32_t slot)
{
    lcompsim_counters c{};
    EXPECT_EQ(lcompsim_get_counters(slot, &c), LCOMPSIM_OK);
    return c;
}

/// Every reference handed out on `slot` was released exactly once and every open was closed.
inline void ExpectSlotBalanced(uint32_t slot)
{
    const lcompsim_counters c = Counters(slot);
    EXPECT_EQ(c.live_references, 0u) << "slot " << slot;
    EXPECT_EQ(c.objects_created + c.add_refs, c.releases) << "slot " << slot;
    EXPECT_EQ(c.objects_created, c.objects_freed) << "slot " << slot;
    EXPECT_EQ(c.opens, c.closes) << "slot " << slot;
}

inline void ExpectAllSlotsBalanced()
{
    for (uint32_t slot = 0; slot < LCOMPSIM_SLOTS; ++slot) ExpectSlotBalanced(slot);
}

}  // namespace vexatest
