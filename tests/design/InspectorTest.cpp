// vexa-inspector as a design-time host: the test program's form opened, its control table
// edited through the registered editor, plain values typed, the form saved.
#include <gtest/gtest.h>

#include <QFile>
#include <QListWidget>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

#include "DesignTestSupport.h"
#include "InspectorWindow.h"

namespace vexa::test {
namespace {

// Returns an empty string when the file cannot be opened, so the contains checks that follow fail
// instead of throwing.
QString ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Each entry reads "Name: Class", in the order the component list shows them.
QStringList ComponentNames(const TInspectorWindow& window)
{
    QStringList names;
    for (int i = 0; i < window.ComponentList()->count(); ++i) names << window.ComponentList()->item(i)->text();
    return names;
}

// Null both when no node has that name and when the node's component is not a TVexaE140.
TVexaE140* E140Named(TInspectorWindow& window, const std::string& name)
{
    TFormNode* node = window.Document().FindNode(name);
    return node != nullptr ? dynamic_cast<TVexaE140*>(node->Component) : nullptr;
}

// Every test gets a fresh window and a fresh temporary directory for the files it saves.
class Inspector : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(Dir.isValid()); }

    QTemporaryDir Dir;
    // Never shown: painting a main window makes Qt hand work to its own uninstrumented thread
    // pool, which ThreadSanitizer cannot follow; the widgets work the same unshown.
    TInspectorWindow Window;
};

// The palette's device-list button has no icon and sits left of the E140 button. Clicking the E140
// button adds VexaE1402, the next free number, selects it and marks the form modified.
TEST_F(Inspector, WithoutAFileShowsANewFormWithOneE140AndThePalette)
{
    EXPECT_EQ(ComponentNames(Window), (QStringList{"Form1: TForm1", "VexaE1401: TVexaE140"}));
    EXPECT_FALSE(Window.IsModified());
    EXPECT_NE(E140Named(Window, "VexaE1401"), nullptr);
    ASSERT_EQ(Window.Palette()->count(), 1);
    EXPECT_EQ(Window.Palette()->tabText(0), QStringLiteral("Модули фирмы Vexa"));
    QWidget* page = Window.Palette()->widget(0);
    auto* list = page->findChild<QToolButton*>("TVexaDevicesList");
    auto* e140 = page->findChild<QToolButton*>("TVexaE140");
    ASSERT_NE(list, nullptr);
    ASSERT_NE(e140, nullptr);
    EXPECT_TRUE(list->icon().isNull());
    EXPECT_FALSE(e140->icon().isNull());
    EXPECT_LT(list->x(), e140->x());

    e140->click();
    EXPECT_TRUE(Window.IsModified());
    EXPECT_NE(E140Named(Window, "VexaE1402"), nullptr);
    EXPECT_EQ(Window.ComponentList()->currentItem()->text(), QStringLiteral("VexaE1402: TVexaE140"));
}

// The table is read-only in the tree, shown under an expanded ADC item, and only ControlTable gets
// an editor button; Frequency has none.
TEST_F(Inspector, OpensTheTestProgramFormEditsItsTableAndSavesIt)
{
    QString error;
    ASSERT_TRUE(Window.OpenFile(VEXA_KORMAK_FORM, &error)) << error.toStdString();
    EXPECT_EQ(ComponentNames(Window),
              (QStringList{"FormKormak: TFormKormak", "VexaDevicesList1: TVexaDevicesList", "VexaE1401: TVexaE140",
                           "OpenDialog1: TOpenDialog", "SaveDialog1: TSaveDialog"}));
    ASSERT_TRUE(Window.SelectComponent("VexaE1401"));
    QTreeWidgetItem* table = Window.PropertyItem("ADC.ControlTable");
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->text(1), QStringLiteral("32;1;"));
    EXPECT_FALSE(table->flags().testFlag(Qt::ItemIsEditable));
    EXPECT_EQ(table->parent(), Window.PropertyItem("ADC"));
    EXPECT_TRUE(table->parent()->isExpanded());
    QToolButton* button = Window.EditorButton("ADC.ControlTable");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(Window.EditorButton("ADC.Frequency"), nullptr);

    // Row 1 becomes Y1 = 16; row 2 keeps input 1 and gets range item 1: 1 + 64 = 65, hence
    // "16;65;".
    TDialogDriver driver([](TFormMakeControlTable& form) {
        ChooseWithEnter(form, 1, 1, 16);
        ChooseWithEnter(form, 2, 2, 1);
        form.ButtonOk->click();
    });
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(driver.Shown());
    EXPECT_TRUE(Window.IsModified());
    EXPECT_TRUE(Window.isWindowModified());
    EXPECT_EQ(Window.PropertyItem("ADC.ControlTable")->text(1), QStringLiteral("16;65;"));

    const QString saved = Dir.filePath("KormakUnit.form");
    ASSERT_TRUE(Window.SaveFile(saved, &error)) << error.toStdString();
    // Saving clears the modified state.
    EXPECT_FALSE(Window.IsModified());
    const QString text = ReadAll(saved);
    EXPECT_TRUE(text.contains("ADC.ControlTable = '16;65;'")) << text.toStdString();
    EXPECT_TRUE(text.contains("ADC.ADCControlCount = 2"));
    // What the package does not know comes back as it was.
    EXPECT_TRUE(text.startsWith("object FormKormak: TFormKormak\n"));
    EXPECT_TRUE(text.contains("  Caption = 'Тестирование E14-140-M'\n"));
    EXPECT_TRUE(text.contains("  object OpenDialog1: TOpenDialog\n    Options = [ofHideReadOnly, ofCreatePrompt, "
                              "ofEnableSizing]\n  end\n"));
    EXPECT_TRUE(text.contains("Text = 'E140: №1D356895 Slot 0'"));

    // A second window reads the saved file back; its text must match the saved text exactly, so
    // saving and reading lose nothing.
    TInspectorWindow reopened;
    ASSERT_TRUE(reopened.OpenFile(saved, &error)) << error.toStdString();
    TVexaE140* e140 = E140Named(reopened, "VexaE1401");
    ASSERT_NE(e140, nullptr);
    EXPECT_EQ(e140->ADC()->ControlTableArray(0), 16u);
    EXPECT_EQ(e140->ADC()->ControlTableArray(1), 65u);
    EXPECT_EQ(reopened.Document().ToText(), text.toStdString());
}

// Cancel in the dialog leaves both the modified flag and the shown table text untouched.
TEST_F(Inspector, CancelInTheEditorLeavesTheFormUnmodified)
{
    ASSERT_TRUE(Window.OpenFile(VEXA_KORMAK_FORM));
    ASSERT_TRUE(Window.SelectComponent("VexaE1401"));
    TDialogDriver driver([](TFormMakeControlTable& form) {
        ChooseWithEnter(form, 1, 1, 16);
        form.ButtonCancel->click();
    });
    Window.EditProperty("ADC.ControlTable");
    EXPECT_TRUE(driver.Shown());
    EXPECT_FALSE(Window.IsModified());
    EXPECT_EQ(Window.PropertyItem("ADC.ControlTable")->text(1), QStringLiteral("32;1;"));
}

TEST_F(Inspector, PlainValuesAreTypedInAndBadOnesRefused)
{
    ASSERT_TRUE(Window.OpenFile(VEXA_KORMAK_FORM));
    ASSERT_TRUE(Window.SelectComponent("VexaE1401"));
    TVexaE140* e140 = E140Named(Window, "VexaE1401");
    ASSERT_NE(e140, nullptr);
    EXPECT_TRUE(Window.PropertyItem("ADC.ADCControlCount")->flags().testFlag(Qt::ItemIsEditable));

    // A value that cannot be parsed is refused, the old text and the component's value stay, a
    // status message is shown and the form is not marked modified.
    const QString frequency = Window.PropertyItem("ADC.Frequency")->text(1);
    EXPECT_FALSE(Window.SetPropertyValue("ADC.Frequency", "fast"));
    EXPECT_EQ(Window.PropertyItem("ADC.Frequency")->text(1), frequency);
    EXPECT_DOUBLE_EQ(e140->ADC()->Frequency(), 200.0);
    EXPECT_FALSE(Window.statusBar()->currentMessage().isEmpty());
    EXPECT_FALSE(Window.IsModified());

    EXPECT_TRUE(Window.SetPropertyValue("ADC.ADCControlCount", "3"));
    EXPECT_EQ(e140->ADC()->ADCControlCount(), 3u);
    EXPECT_TRUE(Window.IsModified());
    // The table's text follows the count at once.
    EXPECT_EQ(Window.PropertyItem("ADC.ControlTable")->text(1), QStringLiteral("32;1;2;"));

    EXPECT_TRUE(Window.SetPropertyValue("ADC.FormatData", "mV"));
    EXPECT_EQ(e140->ADC()->FormatData(), TFormatData::mV);
    // The table cannot be typed in, only changed through its editor; AboutComponent refuses typed
    // text as well.
    EXPECT_FALSE(Window.SetPropertyValue("ADC.ControlTable", "1;2;3;"));
    ASSERT_NE(Window.PropertyItem("AboutComponent"), nullptr);
    EXPECT_FALSE(Window.SetPropertyValue("AboutComponent", "x"));
    const std::string text = Window.Document().ToText();
    EXPECT_NE(text.find("ADC.ADCControlCount = 3"), std::string::npos) << text;
    EXPECT_NE(text.find("ADC.FormatData = mV"), std::string::npos) << text;
}

TEST_F(Inspector, RenamingAComponentRenamesItInTheListAndTheText)
{
    ASSERT_TRUE(Window.SelectComponent("VexaE1401"));
    EXPECT_TRUE(Window.SetPropertyValue("Name", "Module"));
    // Gives the event loop a turn before the list is checked for the new name.
    QTest::qWait(0);
    QCoreApplication::processEvents();
    EXPECT_TRUE(ComponentNames(Window).contains("Module: TVexaE140"));
    EXPECT_NE(Window.Document().ToText().find("object Module: TVexaE140"), std::string::npos);
}

TEST_F(Inspector, AMalformedFileIsRefusedAndTheFormKept)
{
    const QString path = Dir.filePath("broken.form");
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("object Form1: TForm1\n  object VexaE1401: TVexaE140\n    ADC.Frequency = fast\n  end\nend\n");
    }
    QString error;
    EXPECT_FALSE(Window.OpenFile(path, &error));
    EXPECT_TRUE(error.contains("Line 3")) << error.toStdString();
    EXPECT_EQ(ComponentNames(Window), (QStringList{"Form1: TForm1", "VexaE1401: TVexaE140"}));
    // A missing file is refused as well.
    EXPECT_FALSE(Window.OpenFile(Dir.filePath("missing.form"), &error));
    EXPECT_FALSE(Window.OpenFile(path + "x", &error));
}

TEST(FormDocument, ReadErrorsNameTheLine)
{
    const std::pair<const char*, const char*> cases[] = {
        {"", "Line 1"},
        {"objectx", "Line 1"},
        {"object A: TA\n  object B: TVexaE140\n  end\n", "'end' expected"},
        {"object A: TA\n  object B: TX\n  end\n  object B: TY\n  end\nend\n", "Line 4"},
        {"object A: TA\nend\nobject C: TC\nend\n", "Text after"},
    };
    for (const auto& [text, expected] : cases) {
        try {
            TFormDocument::FromText(text);
            ADD_FAILURE() << "accepted: " << text;
        } catch (const EParserError& e) {
            EXPECT_NE(std::string(e.what()).find(expected), std::string::npos) << e.what();
        }
    }
}

// Lines the package does not know stay on their node as raw text, and a class it does not know
// gets no component. The nested module's component is owned by the root even though it sits inside
// Group, and writing the text a second time gives the same text.
TEST(FormDocument, UnknownLinesRoundTripAndNestedObjectsStayNested)
{
    const std::string text =
        "object Main: TMainForm\n"
        "  Left = 10\n"
        "  object Group: TGroupBox\n"
        "    Caption = 'g'\n"
        "    object Module: TVexaE140\n"
        "      OnError = ModuleError\n"
        "      ADC.Frequency = 100\n"
        "    end\n"
        "  end\n"
        "end\n";
    auto doc = TFormDocument::FromText(text);
    TFormNode* module = doc->FindNode("Module");
    ASSERT_NE(module, nullptr);
    ASSERT_NE(module->Component, nullptr);
    EXPECT_EQ(module->Component->Owner(), &doc->Root());
    EXPECT_EQ(module->RawLines, std::vector<std::string>{"OnError = ModuleError"});
    EXPECT_EQ(doc->FindNode("Group")->Component, nullptr);
    const std::string out = doc->ToText();
    EXPECT_EQ(TFormDocument::FromText(out)->ToText(), out);
    EXPECT_NE(out.find("  object Group: TGroupBox\n    Caption = 'g'\n    object Module: TVexaE140\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("      ADC.Frequency = 100"), std::string::npos) << out;
    EXPECT_NE(out.find("      OnError = ModuleError\n"), std::string::npos) << out;
}

}  // namespace
}  // namespace vexa::test
