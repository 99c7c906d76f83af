// A TVexaE140 on a machine without the driver library: it constructs, and SerNum, Slot and the
// supervision step touch nothing.
#include <gtest/gtest.h>

#include "internal/DriverBinding.h"
#include "Thread.h"
#include "VexaE140.h"

using namespace vexa;

TEST(E140WithoutDriver, SerNumSlotAndStepsDoNothing)
{
    SetMainThread();
    TVexaE140 vexa(nullptr);
    ASSERT_FALSE(vexa.FindDll());
    ASSERT_EQ(CreateInstance, nullptr);
    std::vector<std::string> log;
    vexa.SetOnError([&](TObject*, int code) { log.push_back("OnError " + std::to_string(code)); });
    vexa.SetOnConnect([&](TObject*) { log.push_back("OnConnect"); });
    vexa.SetOnDisConnect([&](TObject*) { log.push_back("OnDisConnect"); });
    vexa.SetOnAlgoritm([&](TObject*) { log.push_back("OnAlgoritm"); });

    vexa.SetSerNum("1D356895");
    EXPECT_EQ(vexa.SerNum(), "");
    EXPECT_FALSE(vexa.Connect());
    vexa.SetSlot(5);
    EXPECT_EQ(vexa.Slot(), 0);
    EXPECT_FALSE(vexa.Connect());
    vexa.CtrlVexa(nullptr);
    // The thread's own steps, run on this thread, find nothing to do either.
    for (int i = 0; i < 20; ++i) WaitAndCheckSynchronize(5);
    vexa.WriteDigOutput();
    vexa.DAC()->StartDACStream();
    vexa.ADC()->SetADCMeasuringCount(10);
    EXPECT_EQ(vexa.StatusVexa(), 0);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(TVexa::TextError(erNotLCompDll), "Не найдена библиотека \"lcomp.dll\"");
}
