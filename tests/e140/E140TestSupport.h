// Fixtures for the E14-140 module component on the simulated driver library: modules to plug,
// an event log, and a device of another board type; slot checks, the factory hook and the fake
// driver object's base come from the shared support.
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
#include "FakeLDeviceBase.h"
#include "SimulatorSlots.h"
#include "Thread.h"
#include "VexaE140.h"
#include "lcomp_sim.h"

namespace e140test {

using vexatest::Counters;
using vexatest::ExpectAllSlotsBalanced;
using vexatest::ExpectSlotBalanced;
using vexatest::Plug;
using vexatest::TFactoryHook;
using vexatest::Val;

/// A 32-bit field at a byte offset of a raw request record.
inline uint32_t U32At(const void* record, size_t offset)
{
    uint32_t v = 0;
    std::memcpy(&v, static_cast<const char*>(record) + offset, sizeof v);
    return v;
}

/// The last ASYNC_PAR of a request kind at a slot as raw bytes; false when none was made.
inline bool LastAsync(uint32_t slot, uint32_t kind, std::vector<char>& out)
{
    out.assign(sizeof(ASYNC_PAR), 0);
    return lcompsim_last_async(slot, kind, out.data(), static_cast<uint32_t>(out.size())) == LCOMPSIM_OK;
}

/// An E14-140 with the simulator's defaults at `slot`, with another serial number and revision.
inline lcompsim_device E140Device(uint32_t slot, const std::string& serial = "1D356895", char revision = 'B',
                                  bool dac = true)
{
    lcompsim_device d{};
    EXPECT_EQ(lcompsim_default_device(LCOMPSIM_BOARD_E140, slot, &d), LCOMPSIM_OK);
    std::memset(d.serial, 0, sizeof d.serial);
    std::memcpy(d.serial, serial.data(), std::min(serial.size(), sizeof d.serial - 1));
    d.revision = revision;
    d.dac_fitted = dac ? 1 : 0;
    return d;
}

/// Wraps the simulator's factory object of a slot: once IDaqLDevice has been obtained from it,
/// the next query (the one for IDaqLDevice2) is made to fail.
class TFailSecondQuery final : public LUnknown {
public:
    TFailSecondQuery(LUnknown* real, uint32_t slot) : FReal(real), FSlot(slot) {}
    int32_t QueryInterface(const LGUID& iid, void** ppv) override
    {
        const int32_t r = FReal->QueryInterface(iid, ppv);
        if (r >= 0 && iid == IID_ILDEV) lcompsim_fail_next("QueryInterface", static_cast<int32_t>(FSlot), -1);
        return r;
    }
    uint32_t AddRef() override
    {
        ++FRefs;
        return FReal->AddRef();
    }
    uint32_t Release() override
    {
        const uint32_t r = FReal->Release();
        if (--FRefs == 0) delete this;
        return r;
    }

private:
    LUnknown* FReal;
    uint32_t FSlot;
    uint32_t FRefs = 1;
};

/// A device of another board type (an L-791, board type 19) with its own reference and open
/// counts; it stays alive for inspection after its last Release. Entries not used refuse.
class TOtherBoard final : public vexatest::TFakeLDeviceBase {
public:
    TOtherBoard() : TFakeLDeviceBase(1) {}

    int SlotParamReads = 0;
    int DescriptorReads = 0;
    /// GetSlotParam refuses and leaves the record untouched.
    bool RefuseSlotParam = false;

    uint32_t GetSlotParam(SLOT_PAR* slPar) override
    {
        ++SlotParamReads;
        if (RefuseSlotParam) return 1;
        std::memset(slPar, 0, sizeof *slPar);
        slPar->BoardType = BOARD_TYPE_L791;
        return 0;
    }
    uint32_t ReadPlataDescr(void*) override
    {
        ++DescriptorReads;
        return 0;
    }
    uint32_t StopLDeviceEx(uint32_t) override { return 0; }
};

/// A component on the simulated driver under both manual clocks (the simulator's and the
/// process clock behind Now()); its events are logged. Steps are run by calling CtrlVexa.
class E140Test : public testing::Test {
protected:
    void SetUp() override
    {
        vexa::SetMainThread();
        ASSERT_EQ(lcompsim_reset(), LCOMPSIM_OK);
        ASSERT_EQ(lcompsim_set_manual_clock(1), LCOMPSIM_OK);
        Clock = std::make_unique<vexa::TManualClock>();
        Vexa = std::make_unique<vexa::TVexaE140>(nullptr);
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
    void Wire(vexa::TVexaE140& v, bool connectHandlers = true)
    {
        v.SetOnError([this](vexa::TObject*, int code) {
            Errors.push_back(code);
            Log.push_back("OnError " + std::to_string(code));
        });
        if (connectHandlers) {
            v.SetOnConnect([this](vexa::TObject*) { Log.push_back("OnConnect"); });
            v.SetOnDisConnect([this](vexa::TObject*) { Log.push_back("OnDisConnect"); });
        }
        v.SetOnReadData([this](vexa::TObject*) { Log.push_back("OnReadData"); });
        v.SetOnAlgoritm([this](vexa::TObject*) { ++Algoritm; });
        v.SetOnDigInputChange([this](vexa::TObject*) { Log.push_back("OnDigInputChange"); });
        v.SetOnDACStepSwapping(
            [this](vexa::TObject*, uint32_t n) { Log.push_back("OnDACStepSwapping " + std::to_string(n)); });
    }

    /// One supervision step at the present time.
    void Step() { Vexa->CtrlVexa(nullptr); }
    /// Moves the process clock on, then runs one step.
    void StepAfterMs(double ms)
    {
        Clock->AdvanceMs(ms);
        Step();
    }
    /// Lets the simulated module run for `us` microseconds.
    static void Run(uint64_t us) { ASSERT_EQ(lcompsim_advance_us(us), LCOMPSIM_OK); }

    /// Connects the module with the simulator's default serial number and clears the log.
    void ConnectDefault()
    {
        Vexa->SetSerNum("1D356895");
        ASSERT_TRUE(Vexa->Connect());
        Log.clear();
    }

    int Count(const std::string& entry) const
    {
        int n = 0;
        for (const auto& e : Log) n += e == entry;
        return n;
    }

    std::unique_ptr<vexa::TManualClock> Clock;
    std::unique_ptr<vexa::TVexaE140> Vexa;
    std::unique_ptr<TFactoryHook> Hook;
    std::vector<std::string> Log;
    std::vector<int> Errors;
    int Algoritm = 0;
};

}  // namespace e140test
