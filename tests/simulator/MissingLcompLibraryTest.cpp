// Binding when the driver library cannot be found: this program's run path holds no liblcomp.so.
#include <gtest/gtest.h>

#include <internal/DriverBinding.h>

TEST(LcompMissingLibrary, CallCreateInstanceFailsAndLeavesTheBindingNull)
{
    EXPECT_FALSE(CallCreateInstance(u"lcomp.dll"));
    EXPECT_EQ(hModule, nullptr);
    EXPECT_EQ(CreateInstance, nullptr);
}

TEST(LcompMissingLibrary, RepeatedBindingStaysNull)
{
    EXPECT_FALSE(CallCreateInstance(u"lcomp.dll"));
    EXPECT_FALSE(CallCreateInstance(u"LCOMP.DLL"));
    EXPECT_EQ(hModule, nullptr);
    EXPECT_EQ(CreateInstance, nullptr);
}
