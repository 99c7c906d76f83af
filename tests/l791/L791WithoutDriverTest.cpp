// A TVexaL791 on a machine without the driver library: it constructs, and SerNum, Slot and the
// supervision step touch nothing.
#include <gtest/gtest.h>

#include "internal/DriverBinding.h"
#include "Thread.h"
#include "VexaL791.h"

using namespace vexa;

TEST(L791WithoutDriver, SerNumSlotAndStepsDoNothing)
{
    SetMainThread();
    TVexaL791 vexa(nullptr);
    // Both conditions must hold first; otherwise the calls below would reach a real driver instead
    // of doing nothing.
    ASSERT_FALSE(vexa.FindDll());
    ASSERT_EQ(CreateInstance, nullptr);
    std::vector<std::string> log;
    vexa.SetOnError([&](TObject*, int code) { log.push_back("OnError " + std::to_string(code)); });
    vexa.SetOnConnect([&](TObject*) { log.push_back("OnConnect"); });
    vexa.SetOnAlgoritm([&](TObject*) { log.push_back("OnAlgoritm"); });

    vexa.SetSerNum("6A2B40917C");
    // The serial number is not kept without the driver, so it reads back empty and the slot stays
    // 0.
    EXPECT_EQ(vexa.SerNum(), "");
    vexa.SetSlot(1);
    EXPECT_EQ(vexa.Slot(), 0);
    EXPECT_FALSE(vexa.Connect());
    vexa.CtrlVexa(nullptr);
    // Twenty waits give any queued events a chance to run, so the empty log at the end also covers
    // deferred ones.
    for (int i = 0; i < 20; ++i) WaitAndCheckSynchronize(5);
    vexa.WriteDigOutput();
    vexa.DAC()->StartDACStream();
    vexa.ADC()->SetADCMeasuringCount(10);
    EXPECT_EQ(vexa.ADC()->ADCASyncSensor(0, 0, false), 0.0);
    EXPECT_EQ(vexa.StatusVexa(), 0);
    EXPECT_TRUE(log.empty());
}
