// Fixtures for the L-791 board component on the simulated driver library: boards to plug, an
// event log; slot checks and the factory hook come from the shared support.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Create.h"
#include "DateTime.h"
#include "FactoryHook.h"
#include "SimulatorSlots.h"
#include "Thread.h"
#include "VexaL791.h"
#include "lcomp_sim.h"

namespace l791test {

using vexatest::Counters;
using vexatest::ExpectAllSlotsBalanced;
using vexatest::ExpectSlotBalanced;
using vexatest::Plug;
using vexatest::TFactoryHook;

constexpr uint32_t kBoardSlot = 1;
constexpr const char* kBoardSerial = "6A2B40917C";

/// The last ASYNC_PAR of a request kind at a slot; false when none was made.
inline bool LastAsync(uint32_t slot, uint32_t kind, ASYNC_PAR& out)
{
    std::memset(&out, 0, sizeof out);
    return lcompsim_last_async(slot, kind, &out, sizeof out) == LCOMPSIM_OK;
}

/// An L-791 with the simulator's defaults at `slot`, with another serial number, revision or DAC.
inline lcompsim_device L791Device(uint32_t slot, const std::string& serial = kBoardSerial, char revision = 'C',
                                  bool dac = true)
{
    lcompsim_device d{};
    EXPECT_EQ(lcompsim_default_device(LCOMPSIM_BOARD_L791, slot, &d), LCOMPSIM_OK);
    std::memset(d.serial, 0, sizeof d.serial);
    std::memcpy(d.serial, serial.data(), std::min(serial.size(), sizeof d.serial - 1));
    d.revision = revision;
    d.dac_fitted = dac ? 1 : 0;
    return d;
}

/// Objects the driver's factory handed out over all slots.
inline uint32_t ObjectsCreated()
{
    uint32_t n = 0;
    for (uint32_t slot = 0; slot < LCOMPSIM_SLOTS; ++slot) n += Counters(slot).objects_created;
    return n;
}

/// A board component on the simulated driver under both manual clocks (the simulator's and the
/// process clock behind Now()); its events are logged. Steps are run by calling CtrlVexa.
class L791Test : public testing::Test {
protected:
    void SetUp() override
    {
        vexa::SetMainThread();
        ASSERT_EQ(lcompsim_reset(), LCOMPSIM_OK);
        ASSERT_EQ(lcompsim_set_manual_clock(1), LCOMPSIM_OK);
        Clock = std::make_unique<vexa::TManualClock>();
        Vexa = std::make_unique<vexa::TVexaL791>(nullptr);
        ASSERT_TRUE(Vexa->FindDll());
        Wire(*Vexa);
    }

    void TearDown() override
    {
        Hook.reset();
        Vexa.reset();
        ExpectAllSlotsBalanced();
        Clock.reset();
        lcompsim_reset();
    }

    /// Logs the component's events; handlers can be left out to check what depends on them.
    void Wire(vexa::TVexaL791& v, bool connectHandlers = true)
    {
        v.SetOnError([this](vexa::TObject*, int code) {
            Errors.push_back(code);
            Log.push_back("OnError " + std::to_string(code));
        });
        if (connectHandlers) {
            v.SetOnConnect([this](vexa::TObject*) { Log.push_back("OnConnect"); });
            v.SetOnDisConnect([this](vexa::TObject*) { Log.push_back("OnDisConnect"); });
        }
        v.SetOnReadData([this](vexa::TObject*) {
            Log.push_back("OnReadData");
            if (OnReadData) OnReadData();
        });
        v.SetOnAlgoritm([this](vexa::TObject*) { ++Algoritm; });
        v.SetOnDigInputChange([this](vexa::TObject*) { Log.push_back("OnDigInputChange"); });
    }

    /// One supervision step at the present time.
    void Step() { Vexa->CtrlVexa(nullptr); }
    /// Lets the simulated boards run for `us` microseconds.
    static void Run(uint64_t us) { ASSERT_EQ(lcompsim_advance_us(us), LCOMPSIM_OK); }

    /// Connects the default board by its serial number and clears the log.
    void ConnectDefault()
    {
        Vexa->SetSerNum(kBoardSerial);
        ASSERT_TRUE(Vexa->Connect());
        Log.clear();
    }

    int Count(const std::string& entry) const
    {
        return static_cast<int>(std::count(Log.begin(), Log.end(), entry));
    }

    std::unique_ptr<vexa::TManualClock> Clock;
    std::unique_ptr<vexa::TVexaL791> Vexa;
    std::unique_ptr<TFactoryHook> Hook;
    std::vector<std::string> Log;
    std::vector<int> Errors;
    std::function<void()> OnReadData;
    int Algoritm = 0;
};

}  // namespace l791test
