// DAC stream with step refill on the headless components: both outputs of the first E14-140
// found play from the DAC's ring buffer, which is cut into steps. Each time the module announces
// that it has moved on to the next step, the step it has just finished is refilled with the
// continuation of the waveform, so the signal runs on instead of repeating the buffer: a 4 V sine
// on output 0 and a 4 V cosine on output 1, 1000 frames per period (which does not divide the
// buffer's 8192 frames, so a buffer merely repeated would jump).
//
//   dac_stream [SECONDS]        default: 3
//
// As in every console program, the program runs the components' queued steps itself while it
// waits (WaitAndCheckSynchronize); OnDACStepSwapping is raised from inside that call.
#include <vexa/PresentDevices.h>
#include <vexa/Thread.h>
#include <vexa/VexaE140.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <numbers>
#include <stdexcept>
#include <string>

namespace {

constexpr uint32_t BufferWords = 16384;  // channels 0 and 1 alternate: 8192 frames
constexpr uint32_t StepCount = 8;        // 1024 frames per step
constexpr uint16_t FrequencyDiv = 2;     // the output rate is 200 kHz divided by 1..8
constexpr uint64_t PeriodFrames = 1000;
constexpr double AmplitudeV = 4.0;

// Frame n of the waveform into frame Index of the ring buffer.
void WriteFrame(vexa::TE140DACProperty& Dac, uint32_t Index, uint64_t n)
{
    const double phase = 2.0 * std::numbers::pi * static_cast<double>(n % PeriodFrames) / PeriodFrames;
    Dac.SetDACData(0, static_cast<int>(Index), AmplitudeV * std::sin(phase));
    Dac.SetDACData(1, static_cast<int>(Index), AmplitudeV * std::cos(phase));
}

int Fail(const std::string& Message)
{
    std::cerr << "dac_stream: " << Message << '\n';
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    double seconds = 3.0;
    try {
        if (argc > 1) seconds = std::stod(argv[1]);
    } catch (const std::exception&) {
        seconds = 0.0;
    }
    if (!(seconds > 0.0 && seconds <= 3600.0)) return Fail("SECONDS must be above 0 and at most 3600");

    vexa::SetMainThread();
    vexa::TVexaE140 module(nullptr);
    if (!module.FindDll()) return Fail("the driver library liblcomp.so was not found");
    std::string error;
    module.SetOnError([&](vexa::TObject*, int code) { error = vexa::TVexa::TextError(code); });

    const auto found = vexa::ScanLCompSlots([](uint32_t type) { return type == BOARD_TYPE_E140; });
    if (found.empty()) return Fail("no E14-140 module found");
    module.SetSlot(found.front().Slot);
    if (!module.Connect()) {
        module.CloseDevice();
        return Fail("the E14-140 at slot " + std::to_string(found.front().Slot) + " did not answer");
    }
    if (!module.IsDacPresent()) return Fail("this E14-140 has no DAC");

    // Settings first, then the set-up: it asks the driver for the ring buffer, whose size the
    // driver may adjust, and settles the rate.
    vexa::TE140DACProperty& dac = *module.DAC();
    dac.SetFormatData(vexa::TFormatData::V);
    dac.SetSizeBuffer(BufferWords);
    dac.SetStepCount(StepCount);
    dac.SetFrequencyDiv(FrequencyDiv);
    dac.DACParamInit();
    if (!error.empty()) return Fail("the DAC stream could not be set up: " + error);

    const uint32_t steps = dac.StepCount();
    const uint32_t bufferFrames = dac.SizeBuffer() / 2;
    const uint32_t stepFrames = bufferFrames / steps;
    uint64_t next = 0;  // the waveform's next frame to write
    for (uint32_t i = 0; i < bufferFrames; ++i) WriteFrame(dac, i, next++);

    // Step `step` is playing now, so the one before it has just been played: it gets the frames
    // that follow the ones already in the buffer. A step announced out of turn means the program
    // was too slow to see one; the steps in between then play their old frames once more.
    uint32_t expected = 1 % steps;
    uint64_t refilled = 0;
    uint64_t missed = 0;
    module.SetOnDACStepSwapping([&](vexa::TObject*, uint32_t step) {
        missed += (step + steps - expected) % steps;
        const uint32_t finished = (step + steps - 1) % steps;
        for (uint32_t j = 0; j < stepFrames; ++j) WriteFrame(dac, finished * stepFrames + j, next++);
        ++refilled;
        expected = (step + 1) % steps;
    });

    dac.StartDACStream();
    if (!error.empty() || (module.StatusVexa() & vexa::StatusDACRunning) == 0)
        return Fail("the DAC stream did not start: " + error);
    std::cout << "playing " << bufferFrames << " frames in " << steps << " steps at " << dac.RealFrequency()
              << " kHz for " << seconds << " s\n";

    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end && error.empty() && module.Connect())
        vexa::WaitAndCheckSynchronize(5);
    // Stopping sets both outputs to their stop levels (StopConstDAC0/1, 0 mV by default).
    dac.StopDACStream();
    module.SetOnDACStepSwapping({});
    if (!error.empty()) return Fail("the DAC stream failed: " + error);
    if (!module.Connect()) return Fail("the module was disconnected");

    std::cout << "refilled " << refilled << " steps, missed " << missed << '\n';
    return 0;
}
