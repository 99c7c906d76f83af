// The DAC sub-object as the component drives it on the simulated module: the parameter record
// the module receives, code conversion by revision, buffer words played, immediate outputs and
// their refusals, and the stop levels.
#include <cmath>
#include <cstring>
#include <string>
#include <utility>

#include "E140TestSupport.h"

using namespace vexa;
using namespace e140test;

namespace {

DAC_PAR_0 ReceivedDacPar(int adjusted)
{
    DAC_PAR_0 par{};
    EXPECT_EQ(lcompsim_last_dac_par(0, adjusted, &par, sizeof par), LCOMPSIM_OK);
    return par;
}

int32_t OutputCode(uint32_t channel)
{
    int32_t code = 0;
    double volts = 0;
    EXPECT_EQ(lcompsim_dac_output(0, channel, &code, &volts), LCOMPSIM_OK);
    return code;
}

double OutputVolts(uint32_t channel)
{
    int32_t code = 0;
    double volts = 0;
    EXPECT_EQ(lcompsim_dac_output(0, channel, &code, &volts), LCOMPSIM_OK);
    return volts;
}

struct SetupCase {
    uint32_t SizeBuffer;    // written
    uint32_t StepCount;     // written after SizeBuffer
    uint16_t FrequencyDiv;  // written
    uint32_t Size;          // SizeBuffer afterwards
    uint32_t Steps;         // StepCount afterwards
    uint32_t PageSize;
    double Rate;  // kHz asked for and settled
};

class E140DacSetup : public E140Test, public testing::WithParamInterface<SetupCase> {};

}  // namespace

TEST_P(E140DacSetup, TheModuleReceivesTheRecordOfTheSettings)
{
    const SetupCase& c = GetParam();
    ConnectDefault();
    TE140DACProperty& dac = *Vexa->DAC();
    dac.SetSizeBuffer(c.SizeBuffer);
    dac.SetStepCount(c.StepCount);
    dac.SetFrequencyDiv(c.FrequencyDiv);
    EXPECT_EQ(dac.SizeBuffer(), c.Size);
    EXPECT_EQ(dac.StepCount(), c.Steps);
    dac.StartDACStream();
    ASSERT_TRUE(Errors.empty());
    EXPECT_EQ(Vexa->StatusVexa(), StatusDACRunning);
    EXPECT_EQ(lcompsim_stream_state(0, DAC_STREAM), LCOMPSIM_STREAM_RUNNING);

    uint32_t requested = 0, granted = 0;
    ASSERT_EQ(lcompsim_last_buffer_request(0, DAC_STREAM, &requested, &granted), LCOMPSIM_OK);
    EXPECT_EQ(requested, c.Size);
    const DAC_PAR_0 sent = ReceivedDacPar(0);
    EXPECT_EQ(Val(sent.Head.ParamKind), 2u);
    EXPECT_EQ(Val(sent.Head.PageSize), c.PageSize);
    EXPECT_EQ(Val(sent.Head.PageCount), c.Size / c.PageSize);
    EXPECT_EQ(Val(sent.DacAux), 0u);
    EXPECT_EQ(Val(sent.Rate), c.Rate);
    EXPECT_EQ(Val(sent.Enable1), 1u);
    EXPECT_EQ(Val(sent.Enable2), 1u);
    EXPECT_EQ(dac.RealFrequency(), Val(ReceivedDacPar(1).Rate));
    EXPECT_EQ(dac.RealFrequency(), c.Rate);
    EXPECT_EQ(dac.PageSize(), c.PageSize);
}

INSTANTIATE_TEST_SUITE_P(Settings, E140DacSetup,
                         testing::Values(SetupCase{8192, 2, 8, 8192, 2, 4096, 25.0},
                                         SetupCase{8192, 4, 5, 8192, 4, 2048, 40.0},
                                         SetupCase{8192, 3, 9, 8192, 2, 4096, 25.0},
                                         SetupCase{20000, 8, 0, 16384, 8, 2048, 200.0},
                                         SetupCase{1, 2, 1, 4096, 2, 2048, 200.0},
                                         SetupCase{8191, 0, 2, 4096, 2, 2048, 100.0}));

struct ConversionCase {
    const char* Name;
    char Revision;
    float KoefDac[4];      // as the descriptor holds them
    TFormatData Format;
    int Channel;           // 0, 1, or 2 for both
    double Value;
    int32_t Code;          // sent at offset 544 (channel 0 or the one written)
    int32_t Code1;         // sent at offset 548 (both channels)
};

class E140DacConversion : public E140Test, public testing::WithParamInterface<ConversionCase> {};

TEST_P(E140DacConversion, ImmediateOutputsSendTheCalibratedCode)
{
    const ConversionCase& c = GetParam();
    lcompsim_device d = E140Device(0, "1D356895", c.Revision);
    std::memcpy(d.koef_dac, c.KoefDac, sizeof d.koef_dac);
    Plug(d);
    ConnectDefault();
    TE140DACProperty& dac = *Vexa->DAC();
    dac.SetFormatData(c.Format);
    if (c.Channel == 2)
        dac.DACASync2Channels(c.Value, -c.Value);
    else
        dac.SetDACASyncData(c.Channel, c.Value);
    ASSERT_TRUE(Errors.empty());
    std::vector<char> request;
    ASSERT_TRUE(LastAsync(0, ASYNC_DAC_WRITE, request));
    EXPECT_EQ(U32At(request.data(), 0), 9u);
    EXPECT_EQ(U32At(request.data(), 1056), static_cast<uint32_t>(c.Channel));
    EXPECT_EQ(static_cast<int32_t>(U32At(request.data(), 544)), c.Code);
    if (c.Channel == 2) {
        EXPECT_EQ(static_cast<int32_t>(U32At(request.data(), 548)), c.Code1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Codes, E140DacConversion,
    testing::Values(
        ConversionCase{"RevAFullScale", 'A', {0, 0, 1, 1}, TFormatData::V, 0, 5.0, 2047, 0},
        ConversionCase{"RevAHalfTiesToEven", 'A', {0, 0, 1, 1}, TFormatData::V, 1, 2.5, 1024, 0},
        ConversionCase{"RevAMillivolts", 'A', {0, 0, 1, 1}, TFormatData::mV, 0, 1000.0, 409, 0},
        ConversionCase{"RevANegativeTieToEven", 'A', {0, 0, 1, 1}, TFormatData::mV, 0, -2500.0, -1024, 0},
        ConversionCase{"RevAOffsetUnscaled", 'A', {2, 0, 1, 1}, TFormatData::V, 0, 1.0, 411, 0},
        ConversionCase{"RevBFullScale", 'B', {0, 0, 1, 1}, TFormatData::V, 0, 5.0, 32767, 0},
        // 32767 * 1 / 5 = 6553.4; offset 2 from the descriptor counts 32.
        ConversionCase{"RevBOffsetTimes16", 'B', {2, 0, 1, 1}, TFormatData::V, 0, 1.0, 6585, 0},
        ConversionCase{"RevBOffsetAndScaleOfChannel1", 'B', {0, -1, 1, 0.5f}, TFormatData::V, 1, 1.0, 3269, 0},
        ConversionCase{"RevBCodesAsGiven", 'B', {3, 3, 2, 2}, TFormatData::Code, 0, 1234.5, 1234, 0},
        ConversionCase{"RevBBothChannels", 'B', {1, -1, 1, 1}, TFormatData::mV, 2, 2500.0, 16400, -16400}),
    [](const testing::TestParamInfo<ConversionCase>& info) { return info.param.Name; });

TEST_F(E140Test, RevisionBOffsetsFromTheDescriptorAreStoredTimes16)
{
    lcompsim_device d = E140Device(0, "1D356895", 'B');
    const float koef[4] = {2.0f, -0.5f, 0.99f, 1.01f};
    std::memcpy(d.koef_dac, koef, sizeof koef);
    Plug(d);
    ConnectDefault();
    EXPECT_EQ(Vexa->DAC()->KoefDAC(0), 32.0f);
    EXPECT_EQ(Vexa->DAC()->KoefDAC(1), -8.0f);
    EXPECT_EQ(Vexa->DAC()->KoefDAC(2), 0.99f);
    EXPECT_EQ(Vexa->DAC()->KoefDAC(3), 1.01f);
    // An offset written by the application is scaled the same way.
    Vexa->DAC()->SetKoefDAC(1, 3.0f);
    EXPECT_EQ(Vexa->DAC()->KoefDAC(1), 48.0f);
}

TEST_F(E140Test, BufferWordsArePlayedAtTheirFramesAndBadIndexesWriteNothing)
{
    ConnectDefault();
    Step();
    TE140DACProperty& dac = *Vexa->DAC();
    dac.SetFrequencyDiv(1);  // one word every 5 us
    const int frames = static_cast<int>(dac.SizeBuffer() / 2);
    // The first write sets the stream up and gives the buffer.
    dac.SetDACData(0, 10, 1.0);
    ASSERT_TRUE(Errors.empty());
    dac.SetDACData(1, 10, -2.0);
    dac.SetDACData(0, frames - 1, 0.5);
    dac.SetDACData(1, frames - 1, -0.5);
    // Refused: channel 2 and -1, frame -1 and one past the end (it must not wrap to frame 0).
    dac.SetDACData(2, 10, 3.0);
    dac.SetDACData(-1, 11, 3.0);
    dac.SetDACData(0, -1, 3.0);
    dac.SetDACData(0, frames, 4.0);
    dac.SetDACData(1, frames, 4.0);
    dac.SetDACData(0, 1 << 30, 4.0);
    ASSERT_FALSE(dac.ModifyDACParam());
    dac.StartDACStream();
    ASSERT_TRUE(Errors.empty());

    struct Case {
        uint64_t AtUs;  // since the start; frame = AtUs / 10
        double Volts0;
        double Volts1;
    };
    uint64_t now = 0;
    for (const Case c : {Case{2, 0.0, 0.0}, Case{102, 1.0, -2.0}, Case{112, 0.0, 0.0}, Case{122, 0.0, 0.0},
                         Case{40952, 0.5, -0.5}, Case{40962, 0.0, 0.0}}) {
        SCOPED_TRACE(c.AtUs);
        Run(c.AtUs - now);
        now = c.AtUs;
        EXPECT_NEAR(OutputVolts(0), c.Volts0, 1e-3);
        EXPECT_NEAR(OutputVolts(1), c.Volts1, 1e-3);
    }
}

TEST_F(E140Test, ImmediateOutputsAreRefusedWithoutADacWhileStreamingAndWhenTheModuleRefuses)
{
    struct Case {
        const char* Name;
        bool Dac;
        bool Streaming;
        bool Refuse;
        int Error;
    };
    for (const Case c : {Case{"NoDac", false, false, false, erNotSupported},
                         Case{"Streaming", true, true, false, erDACAsync},
                         Case{"Refused", true, false, true, erDACAsync},
                         Case{"Accepted", true, false, false, erNotError}}) {
        SCOPED_TRACE(c.Name);
        ASSERT_EQ(lcompsim_reset(), LCOMPSIM_OK);
        ASSERT_EQ(lcompsim_set_manual_clock(1), LCOMPSIM_OK);
        Plug(E140Device(0, "1D356895", 'B', c.Dac));
        Vexa->SetSerNum("1D356895");
        ASSERT_TRUE(Vexa->Connect());
        Errors.clear();
        if (c.Streaming) {
            Vexa->DAC()->StartDACStream();
            ASSERT_TRUE(Errors.empty());
        }
        if (c.Refuse) {
            ASSERT_EQ(lcompsim_fail_next("IoAsync", 0, ASYNC_DAC_WRITE), LCOMPSIM_OK);
        }
        Vexa->DAC()->SetDACASyncData(1, 2.0);
        std::vector<char> request;
        // The module records only what it carried out.
        EXPECT_EQ(LastAsync(0, ASYNC_DAC_WRITE, request), c.Error == erNotError);
        if (c.Refuse) {
            ASSERT_EQ(lcompsim_fail_next("IoAsync", 0, ASYNC_DAC_WRITE), LCOMPSIM_OK);
        }
        Vexa->DAC()->DACASync2Channels(1.0, -1.0);
        const std::vector<int> expected =
            c.Error == erNotError ? std::vector<int>{} : std::vector<int>{c.Error, c.Error};
        EXPECT_EQ(Errors, expected);
        Vexa->SetSerNum("");
    }
}

TEST_F(E140Test, StopDacStreamOnAConnectedModuleWritesTheStopLevels)
{
    ConnectDefault();
    TE140DACProperty& dac = *Vexa->DAC();
    dac.SetStopConstDAC0(1200);
    dac.SetStopConstDAC1(-2500);
    dac.SetFormatData(TFormatData::V);
    dac.StartDACStream();
    Run(1000);
    ASSERT_EQ(Vexa->StatusVexa(), StatusDACRunning);
    dac.StopDACStream();
    EXPECT_TRUE(Errors.empty());
    EXPECT_EQ(Vexa->StatusVexa(), 0);
    EXPECT_EQ(lcompsim_stream_state(0, DAC_STREAM), LCOMPSIM_STREAM_IDLE);
    // 32767 * 1.2 / 5 = 7864.08; 32767 * -2.5 / 5 = -16383.5, a tie taken to the even code.
    EXPECT_EQ(OutputCode(0), 7864);
    EXPECT_EQ(OutputCode(1), -16384);
    EXPECT_EQ(dac.FormatData(), TFormatData::V);
}

TEST_F(E140Test, ClosingStopsTheDacStreamWithoutWritingTheOutputs)
{
    ConnectDefault();
    TE140DACProperty& dac = *Vexa->DAC();
    dac.SetStopConstDAC0(3000);
    dac.StartDACStream();
    Run(1000);
    Vexa->CloseDevice();
    EXPECT_EQ(lcompsim_stream_state(0, DAC_STREAM), LCOMPSIM_STREAM_IDLE);
    std::vector<char> request;
    EXPECT_FALSE(LastAsync(0, ASYNC_DAC_WRITE, request));
    // Without a buffer nothing is written, and no set-up is tried.
    dac.SetDACData(0, 0, 1.0);
    EXPECT_TRUE(Errors.empty());
}

namespace {

class E140DacRestartRefused : public E140Test, public testing::WithParamInterface<const char*> {
protected:
    /// Both outputs as the ADC hears them through the loop-back inputs 0 and 1.
    std::pair<double, double> Heard()
    {
        TE140ADCProperty& adc = *Vexa->ADC();
        // DiffMode true reads the single-ended input.
        return {adc.ADCASyncSensor(0, 0, true), adc.ADCASyncSensor(1, 0, true)};
    }

    void FillFrames(double v0, double v1)
    {
        TE140DACProperty& dac = *Vexa->DAC();
        for (int i = 0; i < static_cast<int>(dac.SizeBuffer() / 2); ++i) {
            dac.SetDACData(0, i, v0);
            dac.SetDACData(1, i, v1);
        }
    }
};

}  // namespace

// Fill, start, then fill again and start again (the documented pattern) while the module
// refuses one step of the new set-up: the writes after the refusal must be played, and the
// step notices must go on.
TEST_P(E140DacRestartRefused, LaterWritesArePlayedAndStepsResume)
{
    ConnectDefault();
    Step();  // the first step checks the connection
    ASSERT_EQ(lcompsim_set_signal(0, 0, LCOMPSIM_SIGNAL_DAC0, 1.0, 0, 0), LCOMPSIM_OK);
    ASSERT_EQ(lcompsim_set_signal(0, 1, LCOMPSIM_SIGNAL_DAC1, 1.0, 0, 0), LCOMPSIM_OK);
    TE140DACProperty& dac = *Vexa->DAC();
    dac.SetFrequencyDiv(1);  // 200 kHz: 4096 words, one step, every 20.48 ms
    FillFrames(1.0, 1.0);
    dac.StartDACStream();
    ASSERT_TRUE(Errors.empty());
    Run(30000);
    Step();
    ASSERT_EQ(Count("OnDACStepSwapping 1"), 1);

    const std::string refused = GetParam();
    // A buffer request is due only when the size was written again.
    if (refused == "RequestBufferStream") dac.SetSizeBuffer(dac.SizeBuffer());
    ASSERT_EQ(lcompsim_fail_next(refused.c_str(), 0, DAC_STREAM), LCOMPSIM_OK);
    dac.StartDACStream();
    ASSERT_FALSE(Errors.empty());
    EXPECT_EQ(Errors.front(), erInitParam);
    EXPECT_TRUE(dac.ModifyDACParam()) << "the set-up is still due";
    Errors.clear();
    Log.clear();

    FillFrames(3.0, -3.0);
    EXPECT_TRUE(Errors.empty());
    Run(1000);
    const auto [v0, v1] = Heard();
    EXPECT_NEAR(v0, 3.0, 0.01);
    EXPECT_NEAR(v1, -3.0, 0.01);
    EXPECT_EQ(Vexa->StatusVexa() & StatusDACRunning, StatusDACRunning);

    // The restarted stream plays from word 0; the step announced last (1) is not announced
    // again until the step changes: 0, 1, 0, 1.
    for (int i = 0; i < 5; ++i) {
        Run(20480);
        Step();
    }
    EXPECT_EQ(Count("OnDACStepSwapping 1"), 2);
    EXPECT_EQ(Count("OnDACStepSwapping 0"), 2);
    EXPECT_TRUE(Errors.empty());
}

INSTANTIATE_TEST_SUITE_P(EachSetupStep, E140DacRestartRefused,
                         testing::Values("RequestBufferStream", "FillDAQparameters", "SetParametersStream",
                                         "InitStartLDeviceEx"));
