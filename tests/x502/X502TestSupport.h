// Fixture and helpers of the L-502/E-502 binding tests: the simulated libraries reset
// to their default set (one L-502 5T123456, one USB E-502 5E654321) before each test.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "Codepage.h"
#include "e502api.h"
#include "l502api.h"
#include "x502_sim.h"
#include "x502api.h"

namespace x502test {

inline constexpr const char* kDefaultL502 = "5T123456";
inline constexpr const char* kDefaultE502 = "5E654321";

/// A connection handle released on scope exit.
class Handle {
public:
    Handle() : hnd_(X502_Create()) {}
    ~Handle()
    {
        if (hnd_ != nullptr) X502_Free(hnd_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    t_x502_hnd get() const { return hnd_; }
    operator t_x502_hnd() const { return hnd_; }

private:
    t_x502_hnd hnd_;
};

/// Plugs a simulated device in; texts given in UTF-8 are stored as the library keeps them (8-bit).
inline int32_t Plug(int32_t kind, int32_t iface, const std::string& name, const std::string& serial,
                    uint32_t devflags = X502_DEVFLAGS_DAC_PRESENT, uint8_t rev = 1,
                    const char* instanceName = nullptr)
{
    const std::string ansiName = vexa::Utf8ToAnsi(name);
    const std::string ansiSerial = vexa::Utf8ToAnsi(serial);
    const x502sim_device dev{kind, iface, ansiName.c_str(), ansiSerial.c_str(), devflags, rev, instanceName};
    return x502sim_AddDevice(&dev);
}

inline x502sim_counters Counters()
{
    x502sim_counters c{};
    x502sim_GetCounters(&c);
    return c;
}

inline uint64_t Calls(const std::string& fn)
{
    return x502sim_CallCount(fn.c_str());
}

/// Resets the simulated family before each test and checks afterwards that every
/// handle, record and network object the test obtained was released. Both happen in the
/// constructor and destructor, so that handles held by derived fixtures are counted.
class X502Test : public ::testing::Test {
protected:
    X502Test() { x502sim_Reset(); }
    ~X502Test() override
    {
        const x502sim_counters c = Counters();
        EXPECT_EQ(c.handles_created, c.handles_freed);
        EXPECT_EQ(c.records_handed_out, c.records_freed);
        EXPECT_EQ(c.configs_created, c.configs_freed);
        EXPECT_EQ(c.svc_records_created, c.svc_records_freed);
    }
};

}  // namespace x502test
