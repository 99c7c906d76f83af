// Published properties and the text form: defaults left out, sub-objects, round trips, errors.
#include <gtest/gtest.h>

#include "Published.h"
#include "Streaming.h"

using namespace vexa;

namespace {

// Both enums take their text names from the TEnumTraits specialisations below; TOptions is a set
// over the three option values.
enum class TColour : uint8_t { Red, Green, Blue };
enum class TOption : uint8_t { A, B, C };
using TOptions = TSet<TOption, 3>;

}  // namespace

// The names are listed in the order of the enum values; for TOption they differ from the
// identifiers, so the written "optB" shows that text comes from the trait.
template <>
struct vexa::TEnumTraits<TColour> {
    static constexpr std::array<std::string_view, 3> Names{"Red", "Green", "Blue"};
};
template <>
struct vexa::TEnumTraits<TOption> {
    static constexpr std::array<std::string_view, 3> Names{"optA", "optB", "optC"};
};

namespace {

class TSettings : public TPersistent {
public:
    std::string ClassName() const override { return "TSettings"; }
    const TPropList& PublishedProperties() const override
    {
        // Built once as a function-local static. Each entry pairs a name with a getter and a
        // setter, and the optional last argument is a default value: Rate at 200 and Level at 0
        // are left out of the written text.
        static const TPropList props = {
            PublishedProperty<std::string, TSettings>("Table", &TSettings::Table, &TSettings::SetTable),
            PublishedProperty<uint32_t, TSettings>("Count", &TSettings::Count, &TSettings::SetCount),
            PublishedProperty<double, TSettings>("Rate", &TSettings::Rate, &TSettings::SetRate, 200.0),
            PublishedProperty<TColour, TSettings>("Colour", &TSettings::Colour, &TSettings::SetColour, TColour::Red),
            PublishedProperty<TOptions, TSettings>("Options", &TSettings::Options, &TSettings::SetOptions,
                                                   TOptions{TOption::A}),
            PublishedProperty<int16_t, TSettings>("Level", &TSettings::Level, &TSettings::SetLevel, int16_t{0}),
        };
        return props;
    }
    std::string Table() const { return FTable; }
    void SetTable(std::string v) { FTable = std::move(v); }
    uint32_t Count() const { return FCount; }
    void SetCount(uint32_t v) { FCount = v; }
    double Rate() const { return FRate; }
    void SetRate(double v) { FRate = v; }
    TColour Colour() const { return FColour; }
    void SetColour(TColour v) { FColour = v; }
    TOptions Options() const { return FOptions; }
    void SetOptions(TOptions v) { FOptions = v; }
    int16_t Level() const { return FLevel; }
    void SetLevel(int16_t v) { FLevel = v; }

private:
    std::string FTable;
    uint32_t FCount = 0;
    // Rate, Colour, Options and Level start at the defaults declared in the property list, so a
    // new object writes none of these four.
    double FRate = 200.0;
    TColour FColour = TColour::Red;
    TOptions FOptions{TOption::A};
    int16_t FLevel = 0;
};

class TDevice : public TComponent {
public:
    using TComponent::TComponent;
    std::string ClassName() const override { return "TDevice"; }
    const TPropList& PublishedProperties() const override
    {
        // InheritProperties puts TComponent's properties together with these three. ADC is a
        // sub-object whose properties appear with the "ADC." prefix. About has only a getter: it
        // is absent from the written text, and a line setting it is refused.
        static const TPropList props = InheritProperties(
            TComponent::PublishedProperties(),
            {PublishedSubObject<TDevice>("ADC", [](TDevice& d) { return &d.FADC; }),
             PublishedProperty<bool, TDevice>("Enabled", &TDevice::Enabled, &TDevice::SetEnabled, true),
             PublishedReadOnly<std::string, TDevice>("About", [](const TDevice&) { return std::string("v2.4"); })});
        return props;
    }
    TSettings& ADC() { return FADC; }
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool v) { FEnabled = v; }

private:
    TSettings FADC;
    bool FEnabled = true;
};

class TForm : public TComponent {
public:
    using TComponent::TComponent;
    std::string ClassName() const override { return "TForm"; }
};

// A static object whose constructor registers both class names before any test runs, so
// ReadComponentText can create a TDevice from the class named in an "object" line; a name never
// registered is refused.
struct Registration {
    Registration()
    {
        RegisterClass("TDevice", [](TComponent* owner) { return new TDevice(owner); });
        RegisterClass("TForm", [](TComponent* owner) { return new TForm(owner); });
    }
} registration;

}  // namespace

TEST(TextForm, WritesStoredValuesLeavesDefaultsOutAndNestsSubObjects)
{
    TForm form(nullptr);
    form.SetName("Form1");
    // The form owns the device and frees it when the form is destroyed, so the test never deletes
    // it.
    auto* dev = new TDevice(&form);
    dev->SetName("Device1");
    dev->ADC().SetTable("32;1;");
    dev->ADC().SetCount(2);
    dev->ADC().SetColour(TColour::Blue);
    dev->ADC().SetOptions(TOptions{TOption::B, TOption::C});

    // Enabled stays at its default of true and Rate at 200, so neither is written; each nested
    // object is indented two more spaces and ends with its own "end".
    const std::string text = WriteComponentText(form);
    EXPECT_EQ(text,
              "object Form1: TForm\n"
              "  object Device1: TDevice\n"
              "    ADC.Table = '32;1;'\n"
              "    ADC.Count = 2\n"
              "    ADC.Colour = Blue\n"
              "    ADC.Options = [optB, optC]\n"
              "  end\n"
              "end\n");
}

TEST(TextForm, RoundTripRestoresEveryValueIntoNewComponents)
{
    TForm source(nullptr);
    source.SetName("Form1");
    auto* dev = new TDevice(&source);
    dev->SetName("Device1");
    // Quotes, double quotes, a tab and a non-ASCII letter exercise quoting. Count at the uint32
    // maximum and Level at the int16 minimum test the range ends, and an empty option set differs
    // from the default {A}, so it must be written as an empty set.
    dev->ADC().SetTable("it's \"quoted\"\tÄ");
    dev->ADC().SetCount(4294967295u);
    dev->ADC().SetRate(0.1);
    dev->ADC().SetLevel(-32768);
    dev->ADC().SetOptions(TOptions{});
    dev->SetEnabled(false);
    const std::string text = WriteComponentText(source);

    TForm target(nullptr);
    ReadComponentText(text, target);
    // The lookup uses "device1" in lower case, so it passes only if names match without regard to
    // case.
    auto* copy = dynamic_cast<TDevice*>(target.FindComponent("device1"));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->ADC().Table(), dev->ADC().Table());
    EXPECT_EQ(copy->ADC().Count(), 4294967295u);
    EXPECT_EQ(copy->ADC().Rate(), 0.1);
    EXPECT_EQ(copy->ADC().Level(), -32768);
    EXPECT_TRUE(copy->ADC().Options().Empty());
    EXPECT_FALSE(copy->Enabled());
    // Writing the restored form must give the same text byte for byte.
    EXPECT_EQ(WriteComponentText(target), text);
}

TEST(TextForm, ReadIntoExistingComponentKeepsUnmentionedValues)
{
    TForm form(nullptr);
    auto* dev = new TDevice(&form);
    dev->SetName("Device1");
    dev->ADC().SetCount(7);
    // The form itself has no name here; the read matches "Device1" among the form's components and
    // changes only Rate.
    ReadComponentText("object Form1: TForm\n  object Device1: TDevice\n    ADC.Rate = 150.5\n  end\nend\n", form);
    EXPECT_EQ(form.ComponentCount(), 1) << "the existing component is reused, not duplicated";
    EXPECT_EQ(dev->ADC().Rate(), 150.5);
    EXPECT_EQ(dev->ADC().Count(), 7u);
}

TEST(TextForm, MalformedInputIsRefusedWithTheLine)
{
    struct Case {
        const char* Text;
        const char* Expect;
    };
    // Each error must name the line where parsing failed: -1 for an unsigned Count, 40000 out of
    // int16 range, an unknown enum name, an unclosed quote, an unknown class, a write to About.
    // The last two cases check the expected keyword instead of a line.
    const Case cases[] = {
        {"object Form1: TForm\n  Nonexistent = 1\nend\n", "Line 2"},
        {"object Form1: TForm\n  object D: TDevice\n    ADC.Count = -1\n  end\nend\n", "Line 3"},
        {"object Form1: TForm\n  object D: TDevice\n    ADC.Level = 40000\n  end\nend\n", "Line 3"},
        {"object Form1: TForm\n  object D: TDevice\n    ADC.Colour = Purple\n  end\nend\n", "Line 3"},
        {"object Form1: TForm\n  object D: TDevice\n    ADC.Table = 'open\n  end\nend\n", "Line 3"},
        {"object Form1: TForm\n  object D: TUnknownClass\n  end\nend\n", "Line 2"},
        {"object Form1: TForm\n  object D: TDevice\n    About = 'x'\n  end\nend\n", "Line 3"},
        {"object Form1: TForm\n", "'end' expected"},
        {"garbage", "'object' expected"},
    };
    for (const Case& c : cases) {
        TForm form(nullptr);
        try {
            ReadComponentText(c.Text, form);
            ADD_FAILURE() << "accepted: " << c.Text;
        } catch (const EParserError& e) {
            EXPECT_NE(std::string(e.what()).find(c.Expect), std::string::npos) << e.what();
        }
    }
}

TEST(TextForm, QuotedStringsRoundTripControlCharacters)
{
    const std::string texts[] = {"", "a''b", "line1\r\nline2", "'", "Привет"};
    for (const std::string& t : texts) EXPECT_EQ(UnquoteString(QuoteString(t)), t);
    // Character codes written as #13#10 between quoted parts join the text, here as CR LF.
    EXPECT_EQ(UnquoteString("'a'#13#10'b'"), "a\r\nb");
}

TEST(Components, OwnerFreesWhatItOwnsAndChildrenLeaveTheirOwner)
{
    // Static, so the local struct's destructor can reach it without a capture.
    static int destroyed = 0;
    struct Counted : TComponent {
        using TComponent::TComponent;
        ~Counted() override { ++destroyed; }
    };
    destroyed = 0;
    auto* owner = new TComponent(nullptr);
    auto* a = new Counted(owner);
    new Counted(owner);
    new Counted(a);  // owned by a, freed with it
    delete a;        // removes itself from the owner
    // Deleting a also frees the component it owns, so two destructors have run.
    EXPECT_EQ(destroyed, 2);
    EXPECT_EQ(owner->ComponentCount(), 1);
    delete owner;
    EXPECT_EQ(destroyed, 3);
}
