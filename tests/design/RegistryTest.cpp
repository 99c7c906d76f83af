// The registry after the package has been loaded: the palette page, the control-table editor
// and how editors are chosen for a selection.
#include <gtest/gtest.h>

#include <QFile>

#include "DesignTestSupport.h"
#include "Package.h"
#include "PropertyEditorsUnit.h"
#include "Published.h"

namespace vexa::test {
namespace {

// A persistent object of another class with a property of the same name: it keeps the plain
// string editor, as the L-791's table does.
class TOtherTable : public TPersistent {
public:
    // The name differs from TE140ADCProperty, which is what keeps the dialog editor off this class
    // even though the property name matches.
    std::string ClassName() const override { return "TOtherTable"; }
    // The list is a function-local static, built on the first call and shared by every
    // TOtherTable. The getter and setter take the object as a parameter, so one list serves all
    // instances.
    const TPropList& PublishedProperties() const override
    {
        static const TPropList props = {PublishedProperty<std::string, TOtherTable>(
            "ControlTable", [](const TOtherTable& o) { return o.Text; },
            [](TOtherTable& o, const std::string& v) { o.Text = v; })};
        return props;
    }
    // OtherClassesKeepThePlainStringEditor reads this value back through the editor and then
    // overwrites it.
    std::string Text = "1;2;";
};

TEST(Registry, PackageLoadedRegistersOnePalettePageWithTheDeviceListThenTheE140)
{
    TDesignRegistry& registry = TDesignRegistry::Instance();
    EXPECT_EQ(registry.PalettePages(), std::vector<std::string>{"Модули фирмы Vexa"});
    EXPECT_EQ(registry.PaletteClassNames("Модули фирмы Vexa"),
              (std::vector<std::string>{"TVexaDevicesList", "TVexaE140"}));
    EXPECT_TRUE(registry.PaletteClassNames("Samples").empty());
    TComponentClass cls;
    // The lookup ignores case: the lower-case name still finds the class, and cls carries the
    // registered spelling.
    EXPECT_TRUE(registry.FindComponentClass("tvexae140", cls));
    EXPECT_EQ(cls.ClassName, "TVexaE140");
    // TVexaL791 has a palette bitmap below, but it is not a registered component class.
    EXPECT_FALSE(registry.FindComponentClass("TVexaL791", cls));
    // Palette classes can be named by form descriptions.
    EXPECT_TRUE(FindClass("TVexaDevicesList"));
    EXPECT_TRUE(FindClass("TVexaE140"));
    EXPECT_EQ(VexaPackageDescription, "Модули фирмы Vexa");
    EXPECT_STREQ(VexaPackageDescriptionText(), "Модули фирмы Vexa");
}

TEST(Registry, ControlTableOfTheE140ADCHasTheDialogEditor)
{
    TDesignRegistry& registry = TDesignRegistry::Instance();
    TPropertyEditorEntry entry;
    // An editor is found only for this exact class and property pair; the next two lookups change
    // one half each and fail.
    ASSERT_TRUE(registry.FindPropertyEditor("TE140ADCProperty", "ControlTable", entry));
    EXPECT_EQ(entry.PropertyType, TTypeKind::String);
    EXPECT_EQ(entry.ComponentClass.ClassName, "TE140ADCProperty");
    EXPECT_FALSE(registry.FindPropertyEditor("TE140ADCProperty", "Frequency", entry));
    EXPECT_FALSE(registry.FindPropertyEditor("TE140DACProperty", "ControlTable", entry));
    EXPECT_EQ(registry.PropertyEditorCount(), 1u);
}

TEST(Registry, RegisteringThePackageAgainChangesNothing)
{
    TDesignRegistry& registry = TDesignRegistry::Instance();
    // Both the C++ entry point and the exported C-named one are called; neither adds a page, a
    // class or an editor.
    RegisterVexaPackage();
    VexaRegisterPackage();
    EXPECT_EQ(registry.PalettePages().size(), 1u);
    EXPECT_EQ(registry.PaletteClassNames("Модули фирмы Vexa").size(), 2u);
    EXPECT_EQ(registry.PropertyEditorCount(), 1u);
    // The exported accessor hands out the address of the same singleton.
    EXPECT_EQ(VexaDesignRegistry(), &registry);
}

TEST(Registry, EditorAttributesAreDialogAndReadOnlyWhichIs68)
{
    TE140Fixture f;
    TCountingDesigner designer;
    // The counting designer is passed so that any modification made through the editor is
    // recorded.
    auto editor = TDesignRegistry::Instance().CreatePropertyEditor(&designer, {&f.ADC()}, Prop(f.ADC(), "ControlTable"));
    ASSERT_TRUE(editor);
    EXPECT_NE(dynamic_cast<TVexaMakeControlTableProperty*>(editor.get()), nullptr);
    // 68 is the attribute set as bits; the Contains checks below test its members one by one.
    EXPECT_EQ(editor->GetAttributes().ToBits(), 68u);
    EXPECT_TRUE(editor->GetAttributes().Contains(paDialog));
    EXPECT_TRUE(editor->GetAttributes().Contains(paReadOnly));
    EXPECT_FALSE(editor->GetAttributes().Contains(paMultiSelect));
    // As a string editor it shows the plain text.
    EXPECT_EQ(editor->GetValue(), "32;1;");
    // Indices past the selection, or below zero, give nullptr rather than throwing.
    EXPECT_EQ(editor->GetComponent(0), &f.ADC());
    EXPECT_EQ(editor->GetComponent(1), nullptr);
    EXPECT_EQ(editor->GetComponent(-1), nullptr);
}

TEST(Registry, ControlTableIsNotOfferedWhenTwoADCsAreSelected)
{
    TE140Fixture a, b;
    auto& registry = TDesignRegistry::Instance();
    // With two ADCs selected, no editor is made for ControlTable at all; its editor also lacks
    // paMultiSelect.
    EXPECT_FALSE(registry.CreatePropertyEditor(nullptr, {&a.ADC(), &b.ADC()}, Prop(a.ADC(), "ControlTable")));
    // Plain properties stay offered for the pair and write both objects.
    TCountingDesigner designer;
    auto count = registry.CreatePropertyEditor(&designer, {&a.ADC(), &b.ADC()}, Prop(a.ADC(), "ADCControlCount"));
    ASSERT_TRUE(count);
    count->SetValue("5");
    EXPECT_EQ(a.ADC().ADCControlCount(), 5u);
    EXPECT_EQ(b.ADC().ADCControlCount(), 5u);
    // One SetValue that writes two objects still notifies the designer only once.
    EXPECT_EQ(designer.Count, 1);
    // An empty selection gives no editor either.
    EXPECT_FALSE(registry.CreatePropertyEditor(nullptr, {}, Prop(a.ADC(), "ControlTable")));
}

TEST(Registry, OtherClassesKeepThePlainStringEditor)
{
    TOtherTable other;
    TCountingDesigner designer;
    auto editor =
        TDesignRegistry::Instance().CreatePropertyEditor(&designer, {&other}, Prop(other, "ControlTable"));
    ASSERT_TRUE(editor);
    EXPECT_EQ(dynamic_cast<TVexaMakeControlTableProperty*>(editor.get()), nullptr);
    EXPECT_NE(dynamic_cast<TStringProperty*>(editor.get()), nullptr);
    EXPECT_FALSE(editor->GetAttributes().Contains(paDialog));
    EXPECT_EQ(editor->GetValue(), "1;2;");
    // The apostrophe reaches the object verbatim; quoting belongs to the text form, not to the
    // editor.
    editor->SetValue("it's;");
    EXPECT_EQ(other.Text, "it's;");
    EXPECT_EQ(designer.Count, 1);
}

TEST(Registry, DefaultEditorsFollowThePropertyKind)
{
    TE140Fixture f;
    auto& registry = TDesignRegistry::Instance();
    // An enumeration gets a value list whose entries are its member names in ordinal order.
    auto format = registry.CreatePropertyEditor(nullptr, {&f.ADC()}, Prop(f.ADC(), "FormatData"));
    ASSERT_TRUE(format);
    EXPECT_TRUE(format->GetAttributes().Contains(paValueList));
    EXPECT_EQ(format->GetValues(), (std::vector<std::string>{"Code", "V", "mV"}));
    auto cycle = registry.CreatePropertyEditor(nullptr, {&f.ADC()}, Prop(f.ADC(), "Cycle"));
    ASSERT_TRUE(cycle);
    // A boolean lists False before True.
    EXPECT_EQ(cycle->GetValues(), (std::vector<std::string>{"False", "True"}));
    // A sub-object property is read-only and expands into its own properties.
    auto adc = registry.CreatePropertyEditor(nullptr, {&f.E140}, Prop(f.E140, "ADC"));
    ASSERT_TRUE(adc);
    EXPECT_TRUE(adc->GetAttributes().Contains(paSubProperties));
    EXPECT_TRUE(adc->GetAttributes().Contains(paReadOnly));
    auto frequency = registry.CreatePropertyEditor(nullptr, {&f.ADC()}, Prop(f.ADC(), "Frequency"));
    ASSERT_TRUE(frequency);
    // A numeric property rejects text that is not a number with EPropertyError.
    EXPECT_THROW(frequency->SetValue("fast"), EPropertyError);
}

// Bits per pixel as the bitmap file stores them.
int BitmapDepth(const QString& path)
{
    // Returns -1 when the file cannot be opened, is shorter than the 30-byte header, or does not
    // start with the BMP signature.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return -1;
    const QByteArray head = file.read(30);
    if (head.size() < 30 || !head.startsWith("BM")) return -1;
    // Bytes 28 and 29 hold the BMP info header's bit count as a little-endian 16-bit value, for
    // example 0x18, 0x00 gives 24.
    return static_cast<unsigned char>(head[28]) | (static_cast<unsigned char>(head[29]) << 8);
}

TEST(Registry, PaletteBitmapsAre24By24NamedAfterTheClassesInCapitals)
{
    // Bitmaps are looked up by class name, while the resource files are named in capitals.
    const QImage e140 = PaletteBitmap("TVexaE140");
    ASSERT_FALSE(e140.isNull());
    EXPECT_EQ(e140.size(), QSize(24, 24));
    const QImage l791 = PaletteBitmap("TVexaL791");
    ASSERT_FALSE(l791.isNull());
    EXPECT_EQ(l791.size(), QSize(24, 24));
    // The two files differ in depth, 24 and 16 bits, yet both load as 24 by 24 images.
    EXPECT_EQ(BitmapDepth(":/vexa/palette/TVEXAE140.bmp"), 24);
    EXPECT_EQ(BitmapDepth(":/vexa/palette/TVEXAL791.bmp"), 16);
    EXPECT_NE(e140, l791);
    // The device list has no picture of its own.
    EXPECT_TRUE(PaletteBitmap("TVexaDevicesList").isNull());
}

}  // namespace
}  // namespace vexa::test
