// Loads libvexa.so as a designer does, with dlopen and nothing linked, and finds what the
// package registered while it was loaded.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <memory>
#include <string>
#include <vector>

#include "DesignIntf.h"

namespace {

using vexa::TDesignRegistry;

class PackageLoad : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        Handle = dlopen(VEXA_PACKAGE_FILE, RTLD_NOW | RTLD_LOCAL);
        if (Handle == nullptr) Error = dlerror();
    }

    template <class F>
    static F* Entry(const char* name)
    {
        return reinterpret_cast<F*>(dlsym(Handle, name));
    }

    void SetUp() override { ASSERT_NE(Handle, nullptr) << Error; }

    static inline void* Handle = nullptr;
    static inline std::string Error;
};

TEST_F(PackageLoad, TheDriverBindingIsNotExported)
{
    // The simulated driver library exports a function of that name; the package's own
    // process-wide variables must not be found in its place.
    EXPECT_EQ(dlsym(Handle, "CreateInstance"), nullptr);
    EXPECT_EQ(dlsym(Handle, "hModule"), nullptr);
    EXPECT_NE(dlsym(Handle, "VexaRegisterPackage"), nullptr);
}

TEST_F(PackageLoad, DescriptionPalettePageAndEditorAreThereWithoutCallingAnything)
{
    auto* description = Entry<const char*()>("VexaPackageDescriptionText");
    auto* registryEntry = Entry<TDesignRegistry*()>("VexaDesignRegistry");
    ASSERT_NE(description, nullptr);
    ASSERT_NE(registryEntry, nullptr);
    EXPECT_STREQ(description(), "Модули фирмы Vexa");
    TDesignRegistry* registry = registryEntry();
    ASSERT_NE(registry, nullptr);
    EXPECT_EQ(registry->PalettePages(), std::vector<std::string>{"Модули фирмы Vexa"});
    EXPECT_EQ(registry->PaletteClassNames("Модули фирмы Vexa"),
              (std::vector<std::string>{"TVexaDevicesList", "TVexaE140"}));
    vexa::TPropertyEditorEntry entry;
    ASSERT_TRUE(registry->FindPropertyEditor("TE140ADCProperty", "ControlTable", entry));
    EXPECT_EQ(entry.PropertyType, vexa::TTypeKind::String);
    EXPECT_EQ(registry->PropertyEditorCount(), 1u);

    // Loading registered once; registering again adds nothing.
    Entry<void()>("VexaRegisterPackage")();
    EXPECT_EQ(registry->PaletteClassNames("Модули фирмы Vexa").size(), 2u);
    EXPECT_EQ(registry->PropertyEditorCount(), 1u);
}

TEST_F(PackageLoad, AComponentFromThePaletteGetsTheDialogEditorOnItsTable)
{
    auto* registry = Entry<TDesignRegistry*()>("VexaDesignRegistry")();
    vexa::TComponentClass cls;
    ASSERT_TRUE(registry->FindComponentClass("TVexaE140", cls));
    std::unique_ptr<vexa::TComponent> e140(cls.Create(nullptr));
    ASSERT_NE(e140, nullptr);
    EXPECT_EQ(e140->ClassName(), "TVexaE140");
    // Only virtual members and stored callables: nothing of the package is linked here.
    vexa::TPersistent* adc = nullptr;
    for (const vexa::TPropInfo& prop : e140->PublishedProperties())
        if (prop.Name == "ADC") adc = prop.SubObject(*e140);
    ASSERT_NE(adc, nullptr);
    EXPECT_EQ(adc->ClassName(), "TE140ADCProperty");
    const vexa::TPropInfo* table = nullptr;
    for (const vexa::TPropInfo& prop : adc->PublishedProperties())
        if (prop.Name == "ControlTable") table = &prop;
    ASSERT_NE(table, nullptr);
    auto editor = registry->CreatePropertyEditor(nullptr, {adc}, *table);
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->GetAttributes().ToBits(), 68u);
}

}  // namespace
