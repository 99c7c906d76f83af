// Console acquisition to CSV with the headless components: connects the first E14-140 found,
// measures one block of three logical channels and writes one CSV line per frame.
//
//   acquire_csv [FILE.csv [FRAMES]]        defaults: acquisition.csv, 1000 frames
//
// On the simulated module (liblcomp.so beside the library) X1 carries a 5 V sine at 50 Hz, X4 a
// steady 1 V and X8 a 1 V sine at 1 kHz around 0.5 V.
//
// A console program has no event loop. The component's supervision thread queues a step for the
// main thread about every millisecond; the program runs that queue itself while it waits
// (WaitAndCheckSynchronize), and every event below is raised from inside that call.
#include <vexa/PresentDevices.h>
#include <vexa/Thread.h>
#include <vexa/VexaE140.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// One logical channel: the input's name, its number (X1..X16 are 0..15) and its range code
// (0: ±10 V, 1: ±2.5 V, 2: ±0.625 V, 3: ±0.15625 V).
struct TChannel {
    const char* Name;
    uint32_t Input;
    uint32_t Range;
};

constexpr TChannel Channels[] = {{"X1", 0, 0}, {"X4", 3, 0}, {"X8", 7, 1}};
constexpr double RateKHz = 100.0;

// The control word of a single-ended channel: input in bits 0-4, range code in bits 6-7.
uint32_t ControlWord(const TChannel& Channel) { return Channel.Input | (Channel.Range << 6); }

int Fail(const std::string& Message)
{
    std::cerr << "acquire_csv: " << Message << '\n';
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string csvPath = argc > 1 ? argv[1] : "acquisition.csv";
    uint32_t frames = 1000;
    try {
        if (argc > 2) frames = static_cast<uint32_t>(std::stoul(argv[2]));
    } catch (const std::exception&) {
        frames = 0;
    }
    if (frames == 0 || frames > 1000000) return Fail("FRAMES must be a number from 1 to 1000000");

    // This thread runs the components' steps and receives their events.
    vexa::SetMainThread();

    // Constructing the component binds the driver library (liblcomp.so).
    vexa::TVexaE140 module(nullptr);
    if (!module.FindDll()) return Fail("the driver library liblcomp.so was not found");
    std::string error;
    module.SetOnError([&](vexa::TObject*, int code) { error = vexa::TVexa::TextError(code); });
    module.SetOnConnect([&](vexa::TObject*) {
        std::cout << "connected: " << module.BrdName() << " №" << module.SerNum() << '\n';
    });

    // The first E14-140 among the driver's slots; writing Slot opens and checks it.
    const auto found = vexa::ScanLCompSlots([](uint32_t type) { return type == BOARD_TYPE_E140; });
    if (found.empty()) return Fail("no E14-140 module found");
    module.SetSlot(found.front().Slot);
    if (!module.Connect()) {
        module.CloseDevice();  // otherwise the component keeps searching for it
        return Fail("the E14-140 at slot " + std::to_string(found.front().Slot) + " did not answer");
    }

    // The control table: one word per logical channel, in acquisition order.
    vexa::TE140ADCProperty& adc = *module.ADC();
    for (size_t i = 0; i < std::size(Channels); ++i) adc.SetControlTableArray(static_cast<int>(i), ControlWord(Channels[i]));
    adc.SetADCControlCount(static_cast<uint32_t>(std::size(Channels)));
    adc.SetFrequency(RateKHz);
    adc.SetFormatData(vexa::TFormatData::V);

    // OnReadData: the block is complete. Each single-ended input has its own list of values
    // (ADCSensors[input]), which stays as it is until the next measurement starts.
    bool done = false;
    module.SetOnReadData([&](vexa::TObject*) { done = true; });

    // Writing the block length starts the measurement.
    adc.SetADCMeasuringCount(frames);
    if (!error.empty()) return Fail("the measurement did not start: " + error);
    if ((module.StatusVexa() & vexa::StatusADCRunning) == 0) return Fail("the module refused the settings");

    const auto expected = std::chrono::milliseconds(static_cast<int64_t>(frames * std::size(Channels) / RateKHz));
    const auto deadline = std::chrono::steady_clock::now() + expected + std::chrono::seconds(5);
    while (!done && error.empty() && module.Connect() && std::chrono::steady_clock::now() < deadline)
        vexa::WaitAndCheckSynchronize(5);
    module.SetOnReadData({});
    if (!error.empty()) return Fail("the measurement failed: " + error);
    if (!done) return Fail(module.Connect() ? "no data within the expected time" : "the module was disconnected");

    std::FILE* csv = std::fopen(csvPath.c_str(), "w");
    if (csv == nullptr) return Fail("cannot write " + csvPath);
    std::fprintf(csv, "frame");
    size_t rows = frames;
    for (const TChannel& channel : Channels) {
        std::fprintf(csv, ",%s_V", channel.Name);
        rows = std::min(rows, adc.ADCSensors[channel.Input].size());
    }
    std::fprintf(csv, "\n");
    for (size_t frame = 0; frame < rows; ++frame) {
        std::fprintf(csv, "%zu", frame);
        for (const TChannel& channel : Channels) std::fprintf(csv, ",%.6f", adc.ADCSensors[channel.Input][frame]);
        std::fprintf(csv, "\n");
    }
    if (std::fclose(csv) != 0) return Fail("cannot write " + csvPath);

    std::cout << rows << " frames of " << std::size(Channels) << " channels at "
              << (adc.MeasurementPeriod() > 0.0 ? 1.0 / adc.MeasurementPeriod() : RateKHz) << " kHz written to "
              << csvPath << "; samples lost: " << adc.LostSampleCount() << '\n';
    return adc.LostSampleCount() == 0 ? 0 : 1;
}
