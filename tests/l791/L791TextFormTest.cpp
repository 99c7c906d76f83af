// The text form of a form holding a TVexaL791: the class is registered for form descriptions,
// changed settings are written under "ADC." and "DAC.", and reading the text restores them.
#include <gtest/gtest.h>

#include <string>

#include "Streaming.h"
#include "Thread.h"
#include "VexaL791.h"

using namespace vexa;

namespace {

class TFormL791 : public TComponent {
public:
    using TComponent::TComponent;
    std::string ClassName() const override { return "TFormL791"; }
};

// Registration runs during static initialisation, and the comma operator turns it into true so the
// test can assert that it happened; the factory builds a TFormL791 under the owner it is given,
// which lets reading the text recreate the form class by its name.
const bool registered = (RegisterClass("TFormL791", [](TComponent* owner) { return new TFormL791(owner); }), true);

// Collects the name and text of each published property except sub-objects, so two property
// objects compare equal exactly when every plain setting reads back as the same text.
std::vector<std::pair<std::string, std::string>> Settings(TPersistent& object)
{
    std::vector<std::pair<std::string, std::string>> out;
    for (const TPropInfo& p : object.PublishedProperties())
        if (!p.SubObject) out.emplace_back(p.Name, p.GetText(object));
    return out;
}

TEST(L791TextForm, TheClassIsRegisteredAndChangedSettingsRoundTrip)
{
    ASSERT_TRUE(registered);
    SetMainThread();
    RegisterVexaComponentClasses();
    ASSERT_TRUE(FindClass("TVexaL791"));
    ASSERT_TRUE(FindClass("TVexaE140"));

    TFormL791 form(nullptr);
    form.SetName("Form1");
    auto* vexa = new TVexaL791(&form);
    vexa->SetName("VexaL7911");
    TL791ADCProperty& adc = *vexa->ADC();
    adc.SetControlTable("16777733;32;450;");
    // Three entries, one for each number in the control table string above.
    adc.SetADCControlCount(3);
    adc.SetFrequency(250.5);
    adc.SetSynchroParam({L791TTLKadrSync});
    adc.SetFormatData(TFormatData::Code);
    TL791DACProperty& dac = *vexa->DAC();
    dac.SetFrequency(50);
    dac.SetSizeBuffer(16384);
    dac.SetStepCount(4);

    // Each expected line is searched for with its trailing newline, so it must stand as a whole
    // line; 50 Hz is written as "50.0", in floating-point form.
    const std::string text = WriteComponentText(form);
    for (const char* line : {"object VexaL7911: TVexaL791\n", "ADC.ControlTable = '16777733;32;450;'\n",
                             "ADC.ADCControlCount = 3\n", "ADC.SynchroParam = [L791TTLKadrSync]\n",
                             "ADC.FormatData = Code\n", "DAC.Frequency = 50.0\n", "DAC.SizeBuffer = 16384\n",
                             "DAC.StepCount = 4\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;

    TFormL791 copy(nullptr);
    // The copy starts unnamed; the component is then found by the name read from the text.
    ReadComponentText(text, copy);
    auto* restored = dynamic_cast<TVexaL791*>(copy.FindComponent("VexaL7911"));
    ASSERT_NE(restored, nullptr);
    EXPECT_EQ(Settings(*restored->ADC()), Settings(adc));
    EXPECT_EQ(Settings(*restored->DAC()), Settings(dac));
    EXPECT_EQ(restored->ADC()->SynchroParam(), TL791SynchroParam{L791TTLKadrSync});
    // Writing the restored form again must give byte-identical text, so nothing is added or lost
    // over one round trip.
    EXPECT_EQ(WriteComponentText(copy), text);

    // Left at its defaults: the ADC's synchronisation is left out, the DAC's rate is always stored.
    TFormL791 plain(nullptr);
    plain.SetName("Form2");
    (new TVexaL791(&plain))->SetName("VexaL7912");
    // A second form with an untouched component shows which settings are left out at their
    // defaults.
    const std::string defaults = WriteComponentText(plain);
    EXPECT_EQ(defaults.find("ADC.SynchroParam"), std::string::npos) << defaults;
    EXPECT_NE(defaults.find("ADC.Frequency = 400.0\n"), std::string::npos) << defaults;
    EXPECT_NE(defaults.find("DAC.Frequency = 125.0\n"), std::string::npos) << defaults;
    EXPECT_EQ(defaults.find("DAC.SizeBuffer"), std::string::npos) << defaults;
}

}  // namespace
