// The measured rate and frame 0 against the simulator's truth: a crystal off by -100 to +100 ppm,
// data sent in 1 ms or 125 us transfer quanta with jitter and late ones, a start latency, and a
// host that polls about every millisecond and now and then stalls. The manual clock runs minutes
// of signal in seconds. Proven twice: on the simulated delivery itself (the publications the
// simulator logs, polled by a virtual host), and through the E14-140 component's block info.
// A minute of signal in the ordinary run; ten minutes under the label `long`.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "internal/DriverBinding.h"
#include "DateTime.h"
#include "HostClock.h"
#include "RateEstimator.h"
#include "Thread.h"
#include "VexaE140.h"
#include "ifc_ldev.h"
#include "ioctl.h"
#include "lcomp_sim.h"

using namespace vexa;

namespace {

constexpr int64_t kMonotonicBaseNs = 3'000'000'000'000;
constexpr double kRateKHz = 200.0;  // one channel: 200 000 frames per second
constexpr uint32_t kSlot = 0;

struct TClockCase {
    double Ppm;
    uint32_t QuantumUs;
};

const TClockCase kCases[] = {{-100.0, 1000}, {-37.0, 1000}, {0.0, 1000}, {37.0, 1000}, {100.0, 1000},
                             {-100.0, 125},  {-37.0, 125},  {0.0, 125},  {37.0, 125},  {100.0, 125}};

std::string CaseName(const testing::TestParamInfo<TClockCase>& info)
{
    const double ppm = info.param.Ppm;
    return std::string(ppm < 0 ? "Minus" : ppm > 0 ? "Plus" : "") + std::to_string(static_cast<int>(std::fabs(ppm))) +
           "ppm_" + std::to_string(info.param.QuantumUs) + "us";
}

/// splitmix64: the host's cadence and stalls, repeatable.
class TRandom {
public:
    explicit TRandom(uint64_t seed) : FState(seed) {}
    double Unit()
    {
        uint64_t z = (FState += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return static_cast<double>((z ^ (z >> 31)) >> 11) * 0x1.0p-53;
    }

private:
    uint64_t FState;
};

/// The host's polls: about every millisecond (a timer up to 200 us late), and now and then a
/// stall of 20 to 200 ms (a busy main thread), within what the ring holds.
class THostCadence {
public:
    explicit THostCadence(uint64_t seed) : FRandom(seed) {}
    uint64_t NextStepUs()
    {
        uint64_t us = 1000 + static_cast<uint64_t>(FRandom.Unit() * 200.0);
        if (FRandom.Unit() < 0.0005) us += 20'000 + static_cast<uint64_t>(FRandom.Unit() * 180'000.0);
        return us;
    }

private:
    TRandom FRandom;
};

/// The simulated module's clock for a case: the crystal's error, a start latency of up to 300 us,
/// jitter of a quarter quantum and one late quantum in a hundred (up to 10 ms).
lcompsim_clock ClockModel(const TClockCase& c, uint64_t seed)
{
    lcompsim_clock m{};
    m.ppm = c.Ppm;
    m.start_latency_us = 37.0 + static_cast<double>(seed % 7) * 41.0;
    m.quantum_us = c.QuantumUs;
    m.jitter_us = c.QuantumUs / 4;
    m.late_probability = 0.01;
    m.late_max_us = 10'000;
    m.seed = seed;
    return m;
}

int64_t SimNs() { return static_cast<int64_t>(lcompsim_now_us()) * 1000; }

/// Checks the estimate after `seconds` of signal against the truth and prints it.
void ExpectNearTruth(const TRateEstimate& e, const lcompsim_adc_truth& truth, double seconds, const std::string& what)
{
    SCOPED_TRACE(what + " after " + std::to_string(static_cast<int>(seconds)) + " s");
    ASSERT_TRUE(e.Valid);
    EXPECT_DOUBLE_EQ(e.NominalRateHz, truth.nominal_frame_rate_hz);
    const double ppmError = e.Ppm - truth.ppm;
    const double rateError = (e.RateHz / truth.frame_rate_hz - 1.0) * 1e6;
    const double t0Error = static_cast<double>(e.T0MonotonicNs - kMonotonicBaseNs) - truth.first_sample_ns;
    std::printf("[observed] %s, %+.0f ppm, after %4.0f s: ppm error %+.4f (+- %.4f), t0 error %+7.2f us (+- %.2f)\n",
                what.c_str(), truth.ppm, seconds, ppmError, e.PpmUncertainty, t0Error / 1000.0,
                e.T0UncertaintyNs / 1000.0);
    std::fflush(stdout);
    EXPECT_NEAR(rateError, ppmError, 1e-3) << "rate and ppm tell the same";
    // The promise; before a minute the estimate is only reported.
    const double promise = seconds >= 600.0 ? 0.1 : seconds >= 60.0 ? 1.0 : 1e6;
    EXPECT_LE(std::fabs(ppmError), promise);
    EXPECT_LE(std::fabs(t0Error), 50e3);
    // Honest: never far outside its own uncertainty (how often inside is for the estimator's tests).
    EXPECT_LE(std::fabs(ppmError), 2.0 * e.PpmUncertainty);
    EXPECT_LE(std::fabs(t0Error), 2.0 * e.T0UncertaintyNs);
}


/// A raw ADC stream of one channel on the simulated module, opened as the components open it.
class TRawStream {
public:
    TRawStream()
    {
        if (!CallCreateInstance(u"lcomp.dll")) return;
        LUnknown* unknown = CreateInstance(kSlot);
        if (unknown == nullptr) return;
        void* ref = nullptr;
        unknown->QueryInterface(IID_ILDEV, &ref);
        unknown->Release();
        FDev = static_cast<IDaqLDevice*>(ref);
        if (FDev == nullptr || FDev->OpenLDevice() == INVALID_LDEV_HANDLE) return;
        FOpen = true;
        if (FDev->QueryInterface(IID_ILDEV2, &ref) < 0) return;
        FDevEx = static_cast<IDaqLDevice2*>(ref);
        uint32_t size = 65536;
        ADC_PAR_0 par{};
        par.Head.ParamKind = 1;
        par.Head.PageSize = 8192;
        par.Head.PageCount = 8;
        par.Rate = kRateKHz;
        par.ChannelCount = 1;
        uint32_t used = 0;
        void* data = nullptr;
        void* sync = nullptr;
        FOk = FDev->RequestBufferStream(&size, ADC_STREAM) == 0 && FDev->FillDAQparameters(&par.Head) == 0 &&
              FDev->SetParametersStream(&par.Head, &used, &data, &sync, ADC_STREAM) == 0 &&
              FDevEx->InitStartLDeviceEx(ADC_STREAM) == 0 && FDevEx->StartLDeviceEx(ADC_STREAM) == 0;
        FNominalHz = par.Rate * 1000.0;
    }
    ~TRawStream()
    {
        if (FDevEx != nullptr) {
            FDevEx->StopLDeviceEx(ADC_STREAM);
            FDevEx->Release();
        }
        if (FDev != nullptr) {
            if (FOpen) FDev->CloseLDevice();
            FDev->Release();
        }
    }
    TRawStream(const TRawStream&) = delete;
    TRawStream& operator=(const TRawStream&) = delete;

    bool Ok() const { return FOk; }
    double NominalHz() const { return FNominalHz; }

private:
    IDaqLDevice* FDev = nullptr;
    IDaqLDevice2* FDevEx = nullptr;
    bool FOpen = false;
    bool FOk = false;
    double FNominalHz = 0.0;
};

/// Frames visible at simulator time `atUs`, from the simulator's log of publications: the largest
/// count published at or before then, searched upwards from the count visible at the last poll.
uint64_t VisibleAt(uint64_t atUs, uint64_t known)
{
    const auto publishedBy = [&](uint64_t samples) {
        uint64_t t = 0;
        return lcompsim_adc_published_at(kSlot, samples, &t) == LCOMPSIM_OK && t <= atUs;
    };
    if (!publishedBy(known + 1)) return known;
    uint64_t lo = known + 1, step = 1;
    while (publishedBy(lo + step)) {
        lo += step;
        step *= 2;
    }
    uint64_t hi = lo + step;  // not published by then
    while (hi - lo > 1) {
        const uint64_t mid = lo + (hi - lo) / 2;
        (publishedBy(mid) ? lo : hi) = mid;
    }
    return lo;
}

/// The simulator on its manual clock with the host clocks following it, and one case's clock model
/// at slot 0.
class RateProof : public testing::TestWithParam<TClockCase> {
protected:
    void SetUp() override
    {
        SetMainThread();
        ASSERT_EQ(lcompsim_reset(), LCOMPSIM_OK);
        ASSERT_EQ(lcompsim_set_manual_clock(1), LCOMPSIM_OK);
        Clock = std::make_unique<TManualClock>();
        SetHostClockSource([] { return THostTime{kMonotonicBaseNs + SimNs(), 1'700'000'000'000'000'000 + SimNs()}; });
        Seed = 1 + static_cast<uint64_t>(GetParam().QuantumUs) * 1000 + static_cast<uint64_t>(GetParam().Ppm + 1000.0);
        const lcompsim_clock model = ClockModel(GetParam(), Seed);
        ASSERT_EQ(lcompsim_set_clock(kSlot, &model), LCOMPSIM_OK);
        ASSERT_EQ(lcompsim_set_signal(kSlot, 0, LCOMPSIM_SIGNAL_DC, 0, 0, 1.0), LCOMPSIM_OK);
    }

    void TearDown() override
    {
        SetHostClockSource({});
        Clock.reset();
        lcompsim_reset();
    }

    /// The E14-140 component measures one channel in Cycle blocks of 10 ms while the host polls;
    /// the rate of the last block is checked after each checkpoint's seconds of signal.
    void ThroughTheComponent(const std::vector<double>& checkpoints)
    {
        TVexaE140 vexa(nullptr);
        std::vector<int> errors;
        vexa.SetOnError([&](TObject*, int code) { errors.push_back(code); });
        vexa.SetSerNum("1D356895");
        ASSERT_TRUE(vexa.Connect());
        TE140ADCProperty& adc = *vexa.ADC();
        adc.SetControlTable("0;");
        adc.SetADCControlCount(1);
        adc.SetFrequency(kRateKHz);
        adc.SetFormatData(TFormatData::Code);
        adc.SetCycle(true);
        TRateEstimate last;
        uint64_t frames = 0;
        uint64_t next = 0;
        vexa.SetOnReadData([&](TObject*) {
            const TBlockInfo& info = adc.BlockInfo();
            if (info.FirstFrame != next) ADD_FAILURE() << "block at " << info.FirstFrame << " after " << next;
            next = info.EndFrame();
            frames += info.Frames;
            last = info.Rate;
            adc.SetStopScanADCData(false);
        });
        adc.SetADCMeasuringCount(2000);
        THostCadence host(Seed);
        lcompsim_adc_truth truth{};
        for (const double seconds : checkpoints) {
            for (;;) {
                const uint64_t us = host.NextStepUs();
                ASSERT_EQ(lcompsim_advance_us(us), LCOMPSIM_OK);
                Clock->AdvanceMs(static_cast<double>(us) / 1000.0);
                vexa.CtrlVexa(nullptr);
                ASSERT_EQ(lcompsim_get_adc_truth(kSlot, &truth), LCOMPSIM_OK);
                if (static_cast<double>(SimNs()) - truth.first_sample_ns >= seconds * 1e9) break;
            }
            ExpectNearTruth(last, truth, seconds, "component");
        }
        adc.StopADCStream();
        vexa.SetOnReadData(nullptr);
        EXPECT_EQ(adc.LostSampleCount(), 0u);
        EXPECT_GT(frames, static_cast<uint64_t>(checkpoints.back() * kRateKHz * 1000.0 * 0.99));
        EXPECT_TRUE(errors.empty());
    }

    /// The estimator fed as a host would feed it from the simulated delivery: the simulator runs
    /// in steps of 50 ms, and the host's polls in between see what its log of publications says
    /// had arrived by then.
    void OnTheDelivery(const std::vector<double>& checkpoints)
    {
        TRawStream stream;
        ASSERT_TRUE(stream.Ok());
        TRateEstimator estimator;
        estimator.Reset(stream.NominalHz());
        THostCadence host(Seed);
        lcompsim_adc_truth truth{};
        uint64_t pollUs = lcompsim_now_us() + host.NextStepUs();
        uint64_t visible = 0;
        for (const double seconds : checkpoints) {
            for (;;) {
                ASSERT_EQ(lcompsim_advance_us(50'000), LCOMPSIM_OK);
                const uint64_t nowUs = lcompsim_now_us();
                for (; pollUs <= nowUs; pollUs += host.NextStepUs()) {
                    visible = VisibleAt(pollUs, visible);
                    estimator.Add(visible, kMonotonicBaseNs + static_cast<int64_t>(pollUs) * 1000);
                }
                ASSERT_EQ(lcompsim_get_adc_truth(kSlot, &truth), LCOMPSIM_OK);
                if (static_cast<double>(nowUs) * 1000.0 - truth.first_sample_ns >= seconds * 1e9) break;
            }
            ExpectNearTruth(estimator.Estimate(), truth, seconds, "delivery");
        }
        EXPECT_LE(estimator.WindowCount(), TRateEstimator::MaxWindows);
    }

    std::unique_ptr<TManualClock> Clock;
    uint64_t Seed = 1;
};

using RateProofLong = RateProof;

}  // namespace

TEST_P(RateProof, DeliveryAfterAMinute) { OnTheDelivery({10.0, 60.0}); }

TEST_P(RateProof, ComponentAfterAMinute) { ThroughTheComponent({10.0, 60.0}); }

TEST_P(RateProofLong, DeliveryAfterTenMinutes) { OnTheDelivery({10.0, 60.0, 600.0}); }

TEST_P(RateProofLong, ComponentAfterTenMinutes) { ThroughTheComponent({10.0, 60.0, 600.0}); }

INSTANTIATE_TEST_SUITE_P(Crystals, RateProof, testing::ValuesIn(kCases), CaseName);
INSTANTIATE_TEST_SUITE_P(Crystals, RateProofLong, testing::ValuesIn(kCases), CaseName);
