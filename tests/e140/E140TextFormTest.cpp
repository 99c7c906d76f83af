// The text form of a form holding a TVexaE140: changed ADC and DAC settings are written under
// "ADC." and "DAC.", defaults are left out, and reading the text restores every setting.
#include <gtest/gtest.h>

#include <string>

#include "Streaming.h"
#include "Thread.h"
#include "VexaE140.h"

using namespace vexa;

namespace {

// A bare component standing in for the form. ClassName returns the same name it is registered
// under below.
class TFormE140 : public TComponent {
public:
    using TComponent::TComponent;
    std::string ClassName() const override { return "TFormE140"; }
};

// Registration runs during static initialisation. The comma operator turns it into true, so the
// test can assert that it happened.
const bool registered = (RegisterClass("TFormE140", [](TComponent* owner) { return new TFormE140(owner); }), true);

/// Every published property of a sub-object as value text, by name.
std::vector<std::pair<std::string, std::string>> Settings(TPersistent& object)
{
    std::vector<std::pair<std::string, std::string>> out;
    // Sub-object properties are skipped, so two objects compare by the value text of their own
    // properties alone.
    for (const TPropInfo& p : object.PublishedProperties())
        if (!p.SubObject) out.emplace_back(p.Name, p.GetText(object));
    return out;
}

}  // namespace

TEST(E140TextForm, ChangedSettingsRoundTripAndDefaultsAreLeftOut)
{
    ASSERT_TRUE(registered);
    SetMainThread();
    TFormE140 form(nullptr);
    form.SetName("FormKormak");
    auto* vexa = new TVexaE140(&form);
    vexa->SetName("VexaE1401");
    TE140ADCProperty& adc = *vexa->ADC();
    adc.SetControlTable("32;1;197;");
    adc.SetADCControlCount(3);
    adc.SetCycle(true);
    adc.SetFrequency(150.5);
    adc.SetFormatData(TFormatData::mV);
    adc.SetSyncPorog(-250);
    // The analog flag is added on top of whatever the set already held. Its value is compared
    // directly at the end, not through a text line.
    adc.SetSynchroParam(adc.SynchroParam() + TE140SynchroParam{E140AnalogSync});
    TE140DACProperty& dac = *vexa->DAC();
    dac.SetSizeBuffer(16384);
    dac.SetStepCount(8);
    dac.SetFrequencyDiv(5);
    dac.SetStopConstDAC0(1200);
    dac.SetStopConstDAC1(-4999);
    dac.SetFormatData(TFormatData::Code);

    const std::string text = WriteComponentText(form);
    for (const char* line :
         {"object VexaE1401: TVexaE140\n", "ADC.ControlTable = '32;1;197;'\n", "ADC.ADCControlCount = 3\n",
          "ADC.Cycle = True\n", "ADC.FormatData = mV\n", "ADC.SyncPorog = -250\n", "DAC.SizeBuffer = 16384\n",
          "DAC.StepCount = 8\n", "DAC.FrequencyDiv = 5\n", "DAC.StopConstDAC0 = 1200\n",
          "DAC.StopConstDAC1 = -4999\n", "DAC.FormatData = Code\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;

    TFormE140 copy(nullptr);
    ReadComponentText(text, copy);
    // The restored child is looked up by its written name. The cast gives null if reading built it
    // as some other class.
    auto* restored = dynamic_cast<TVexaE140*>(copy.FindComponent("VexaE1401"));
    ASSERT_NE(restored, nullptr);
    EXPECT_EQ(Settings(*restored->ADC()), Settings(adc));
    EXPECT_EQ(Settings(*restored->DAC()), Settings(dac));
    EXPECT_EQ(restored->ADC()->ControlTableArray(2), 197u);
    EXPECT_EQ(restored->ADC()->SynchroParam(), adc.SynchroParam());
    EXPECT_EQ(restored->DAC()->StepCount(), 8u);
    // Writing the copy must give the original text exactly, so nothing the writer emits is lost or
    // reordered by reading.
    EXPECT_EQ(WriteComponentText(copy), text);

    // A component left at its defaults stores only what has no default.
    TFormE140 plain(nullptr);
    plain.SetName("Form2");
    (new TVexaE140(&plain))->SetName("VexaE1402");
    // Nothing is changed on this component, so any line that still appears is one the writer
    // stores even at its starting value.
    const std::string defaults = WriteComponentText(plain);
    EXPECT_EQ(defaults.find("DAC."), std::string::npos) << defaults;
    EXPECT_EQ(defaults.find("ADC.FormatData"), std::string::npos) << defaults;
    EXPECT_EQ(defaults.find("ADC.SynchroParam"), std::string::npos) << defaults;
    // ControlTable and Frequency are expected even here, unlike every DAC setting, FormatData and
    // SynchroParam.
    EXPECT_NE(defaults.find("ADC.ControlTable = ''"), std::string::npos) << defaults;
    EXPECT_NE(defaults.find("ADC.Frequency = 200"), std::string::npos) << defaults;
}
