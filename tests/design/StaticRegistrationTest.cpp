// A program that links the design layer statically registers the package itself: nothing is
// registered before RegisterVexaPackage, everything once after it, however often it is called.
#include <gtest/gtest.h>

#include <QGuiApplication>

#include "DesignIntf.h"
#include "Package.h"

namespace vexa {
namespace {

TEST(StaticRegistration, ExplicitCallRegistersOnce)
{
    TDesignRegistry& registry = TDesignRegistry::Instance();
    EXPECT_TRUE(registry.PalettePages().empty());
    EXPECT_EQ(registry.PropertyEditorCount(), 0u);

    RegisterVexaPackage();
    RegisterVexaPackage();
    EXPECT_EQ(registry.PalettePages(), std::vector<std::string>{"Модули фирмы Vexa"});
    EXPECT_EQ(registry.PaletteClassNames("Модули фирмы Vexa"),
              (std::vector<std::string>{"TVexaDevicesList", "TVexaE140"}));
    EXPECT_EQ(registry.PropertyEditorCount(), 1u);
    TPropertyEditorEntry entry;
    EXPECT_TRUE(registry.FindPropertyEditor("TE140ADCProperty", "ControlTable", entry));
    // The bitmaps come with the static library too.
    EXPECT_EQ(PaletteBitmap("TVexaE140").size(), QSize(24, 24));
    EXPECT_EQ(PaletteBitmap("TVexaL791").size(), QSize(24, 24));
}

}  // namespace
}  // namespace vexa

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
