// The device list where the driver library cannot be loaded: only the L-502/E-502 libraries answer.
#include <gtest/gtest.h>

#include "DevicesListTestSupport.h"

using namespace vexa;
using namespace devlisttest;

TEST(DevicesListWithoutDriver, ListsTheL502AndE502DevicesOnly)
{
    // Restores the simulated L-502/E-502 default set, so both of its records are present.
    x502sim_Reset();
    TVexaDevicesList l(nullptr);
    // With no driver found, CreateInstance stays null, so no lcomp slot is scanned.
    EXPECT_FALSE(Access::FindDll(l));
    EXPECT_EQ(::CreateInstance, nullptr);
    Access::Refresh(l);
    EXPECT_EQ(ItemTexts(l), (std::vector<std::string>{"L502: №5T123456", "E502: №5E654321"}));
    EXPECT_EQ(l.ItemIndex(), 0);
    EXPECT_EQ(l.SerNum(), "5T123456");
    // An L-502 item reports slot -1, unlike the 0 of an empty selection.
    EXPECT_EQ(l.Slot(), -1);
}

TEST(DevicesListWithoutDriver, NoDeviceAtAllGivesTheNoDevicesItemSelected)
{
    x502sim_Reset();
    x502sim_RemoveAllDevices();
    TVexaDevicesList l(nullptr);
    Access::Refresh(l);
    EXPECT_EQ(ItemTexts(l), (std::vector<std::string>{"Нет устройств"}));
    EXPECT_EQ(l.ItemIndex(), 0);
    EXPECT_EQ(l.SerNum(), "");
    EXPECT_EQ(l.BrdName(), "");
    EXPECT_EQ(l.Slot(), 0);
    // Restores the devices removed above for the tests that follow.
    x502sim_Reset();
}
