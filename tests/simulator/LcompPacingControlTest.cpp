// Control functions for benchmarks and fault tests: the log of ADC publications, the forced ADC
// rate beyond the module's limit, and the count of injected failures not yet taken.
#include "LcompTestSupport.h"

using namespace lcomptest;

namespace {

class LcompPacingControl : public LcompFixture {
protected:
    void SetUp() override
    {
        LcompFixture::SetUp();
        device = std::make_unique<OpenDevice>(0);
        ASSERT_TRUE(device->Ok());
    }
    void TearDown() override
    {
        device.reset();
        LcompFixture::TearDown();
    }
    std::unique_ptr<OpenDevice> device;
};

TEST_F(LcompPacingControl, EachPublicationIsLoggedWithTheTimeItMadeSamplesVisible)
{
    Manual();
    AdcRequest r;
    r.pageSize = 1024;
    r.pageCount = 4;
    AdcStream s;
    ASSERT_TRUE(PrepareAdc(*device, r, s));
    ASSERT_EQ(device->dev2->StartLDeviceEx(ADC_STREAM), 0u);
    uint64_t t = 0;
    EXPECT_EQ(lcompsim_adc_published_at(0, 1, &t), LCOMPSIM_ENODATA);

    // 200 kHz: 200 samples in the first millisecond, 100 in the next half.
    Advance(1000);
    const uint64_t first = lcompsim_now_us();
    ASSERT_EQ(s.Count(), 200u);
    ASSERT_EQ(lcompsim_adc_published_at(0, 200, &t), LCOMPSIM_OK);
    EXPECT_EQ(t, first);
    EXPECT_EQ(lcompsim_adc_published_at(0, 201, &t), LCOMPSIM_ENODATA);
    Advance(500);
    const uint64_t second = lcompsim_now_us();
    ASSERT_EQ(lcompsim_adc_published_at(0, 201, &t), LCOMPSIM_OK);
    EXPECT_EQ(t, second);
    // The first publication that covered a sample stays its time.
    ASSERT_EQ(lcompsim_adc_published_at(0, 1, &t), LCOMPSIM_OK);
    EXPECT_EQ(t, first);

    // A new initialisation starts the log again.
    ASSERT_EQ(device->dev2->StopLDeviceEx(ADC_STREAM), 0u);
    ASSERT_EQ(device->dev2->InitStartLDeviceEx(ADC_STREAM), 0u);
    EXPECT_EQ(lcompsim_adc_published_at(0, 1, &t), LCOMPSIM_ENODATA);

    EXPECT_EQ(lcompsim_adc_published_at(0, 1, nullptr), LCOMPSIM_EINVAL);
    EXPECT_EQ(lcompsim_adc_published_at(5, 1, &t), LCOMPSIM_ENODEV);
    EXPECT_EQ(lcompsim_adc_published_at(LCOMPSIM_SLOTS, 1, &t), LCOMPSIM_EINVAL);
}

TEST_F(LcompPacingControl, AForcedRateRunsBeyondTheModuleAndIsWrittenBack)
{
    Manual();
    ASSERT_EQ(lcompsim_force_adc_rate(0, 1000.0), LCOMPSIM_OK);
    AdcRequest r;
    r.rate = 200.0;
    r.pageSize = 4096;
    r.pageCount = 2;
    AdcStream s;
    ASSERT_TRUE(PrepareAdc(*device, r, s));
    EXPECT_DOUBLE_EQ(Load(s.par.Rate), 1000.0);
    EXPECT_DOUBLE_EQ(Load(s.par.Period), 0.001);
    ASSERT_EQ(device->dev2->StartLDeviceEx(ADC_STREAM), 0u);
    Advance(2000);
    EXPECT_EQ(s.Count(), 2000u);

    // Beyond the module's 16 MHz clock too.
    ASSERT_EQ(lcompsim_force_adc_rate(0, 40000.4), LCOMPSIM_OK);
    ASSERT_TRUE(PrepareAdc(*device, r, s));
    EXPECT_DOUBLE_EQ(Load(s.par.Rate), 40000.0);

    // Without it the record's rate settles as on the module.
    ASSERT_EQ(lcompsim_force_adc_rate(0, 0.0), LCOMPSIM_OK);
    r.rate = 250.0;
    ASSERT_TRUE(PrepareAdc(*device, r, s));
    EXPECT_DOUBLE_EQ(Load(s.par.Rate), 200.0);

    EXPECT_EQ(lcompsim_force_adc_rate(0, -1.0), LCOMPSIM_EINVAL);
    EXPECT_EQ(lcompsim_force_adc_rate(5, 400.0), LCOMPSIM_ENODEV);
}

TEST_F(LcompPacingControl, InjectedFailuresCountUntilACallTakesThem)
{
    EXPECT_EQ(lcompsim_pending_failures(), 0);
    ASSERT_EQ(lcompsim_fail_next("IoAsync", 0, 7), LCOMPSIM_OK);
    ASSERT_EQ(lcompsim_fail_next("IoAsync", 0, 7), LCOMPSIM_OK);
    ASSERT_EQ(lcompsim_fail_next("StartLDeviceEx", 3, -1), LCOMPSIM_OK);
    EXPECT_EQ(lcompsim_pending_failures(), 3);
    ASYNC_PAR par{};
    par.Head.ParamKind = 7;
    EXPECT_NE(device->dev->IoAsync(&par.Head), 0u);
    EXPECT_EQ(lcompsim_pending_failures(), 2);
    // Another kind does not take them.
    par.Head.ParamKind = 4;
    EXPECT_EQ(device->dev->IoAsync(&par.Head), 0u);
    EXPECT_EQ(lcompsim_pending_failures(), 2);
    lcompsim_clear_failures();
    EXPECT_EQ(lcompsim_pending_failures(), 0);
}

}  // namespace
