// A component on a machine without the driver library.
#include <gtest/gtest.h>

#include "internal/DriverBinding.h"
#include "Vexa.h"

using namespace vexa;

namespace {

// A minimal family that only stores the connect flag and serial, so the base constructor can be
// checked on its own when the driver library cannot be found.
class TBareVexa : public TVexa {
public:
    using TVexa::TVexa;
    void SetConnect(bool Value) override { FConnect = Value; }
    void SetSerNum(const std::string& Value) override { FSerNum = Value; }
};

}  // namespace

TEST(WithoutDriver, BindingFailsAndLeavesNothingBound)
{
    // Binding fails here because no driver library is present. The module handle and the entry
    // point must both stay null, not half set.
    EXPECT_FALSE(CallCreateInstance(u"lcomp.dll"));
    EXPECT_EQ(hModule, nullptr);
    EXPECT_EQ(CreateInstance, nullptr);
}

TEST(WithoutDriver, ComponentConstructsWithFindDllFalseAndTheLibraryText)
{
    SetMainThread();
    TBareVexa vexa(nullptr);
    EXPECT_FALSE(vexa.FindDll());
    EXPECT_EQ(TVexa::TextError(erNotLCompDll), "Не найдена библиотека \"lcomp.dll\"");
}
