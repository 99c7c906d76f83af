/*
 * Turns the ADC's result lists into row-major frames, one column per table position, and reads
 * measurement files into the same shape. Each table position's control word picks one list, chosen
 * by its differential flag and physical index. Positions that share a list interleave their values
 * in it. FeedersOf groups the positions by list, and HeldFrameCount takes the smallest number of
 * complete frames any list holds. Rows and TakeFrameCodes then scatter every list's values into
 * their columns. FileFrames converts a file's 16-bit codes into fresh lists with the scan table
 * and hands them to Rows.
 */
#include "FrameColumns.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <stdexcept>
#include <utility>

#include "ADCModel.h"
#include "E140Scan.h"
#include "ControlTable.h"
#include "ModuleSession.h"

namespace vexa::session {
namespace {

using TListKey = std::pair<bool, uint16_t>;

// The pair orders by differential flag first, so the std::map below visits single-ended lists
// before differential ones, each in physical order.
TListKey KeyOf(uint32_t word) { return {ControlWordDifferential(word), ControlWordPhysical(word)}; }

using TLists = std::vector<std::vector<double>>;

const std::vector<double>* ListOf(const TLists& sensors, const TLists& diff, TListKey key)
{
    const auto& lists = key.first ? diff : sensors;
    // An index past the lists gives nullptr, which HeldFrameCount counts as holding no frames.
    return key.second < lists.size() ? &lists[key.second] : nullptr;
}

using TFeeders = std::map<TListKey, std::vector<size_t>>;

// Positions feeding each list, in frame order.
TFeeders FeedersOf(const std::vector<uint32_t>& Table)
{
    TFeeders feeders;
    // Positions are pushed in increasing order, so each list's feeders stay in frame order; for
    // example, physical words 3, 5, 3 give list 3 the positions {0, 2} and list 5 the position
    // {1}.
    for (size_t p = 0; p < Table.size(); ++p) feeders[KeyOf(Table[p])].push_back(p);
    return feeders;
}

// Complete frames the lists hold.
size_t HeldFrameCount(const TLists& Sensors, const TLists& Diff, const TFeeders& Feeders)
{
    if (Feeders.empty()) return 0;
    // Starting from the maximum makes the loop a minimum: a list fed by 2 positions holding 7
    // values gives 3 frames, and a list fed by 1 holding 4 gives 4, so 3 frames are held.
    size_t frames = std::numeric_limits<size_t>::max();
    for (const auto& [key, positions] : Feeders) {
        const std::vector<double>* list = ListOf(Sensors, Diff, key);
        // Integer division drops a list's trailing incomplete frame.
        frames = std::min(frames, list == nullptr ? 0 : list->size() / positions.size());
    }
    return frames;
}

std::vector<double> Rows(const TLists& Sensors, const TLists& Diff, const std::vector<uint32_t>& Table, size_t& Frames)
{
    const TFeeders feeders = FeedersOf(Table);
    Frames = 0;
    if (feeders.empty()) return {};
    const size_t frames = HeldFrameCount(Sensors, Diff, feeders);
    const size_t width = Table.size();
    std::vector<double> rows(frames * width);
    for (const auto& [key, positions] : feeders) {
        const std::vector<double>& list = *ListOf(Sensors, Diff, key);
        const size_t k = positions.size();
        for (size_t j = 0; j < k; ++j)
            for (size_t f = 0; f < frames; ++f) rows[f * width + positions[j]] = list[f * k + j];
    }
    // Frames is set only once every row is filled, and it stays 0 for an empty table.
    Frames = frames;
    return rows;
}

}  // namespace

std::vector<double> HeldFrames(const TADCProperty& ADC, const std::vector<uint32_t>& Table, size_t& Frames)
{
    return Rows(ADC.ADCSensors, ADC.ADCDiffSensors, Table, Frames);
}

std::vector<int16_t> NarrowCodes(const std::vector<double>& Codes)
{
    std::vector<int16_t> narrow(Codes.size());
    std::transform(Codes.begin(), Codes.end(), narrow.begin(), [](double code) { return static_cast<int16_t>(code); });
    return narrow;
}

size_t TakeFrameCodes(TADCProperty& ADC, const std::vector<uint32_t>& Table, uint64_t MaxFrames,
                      std::vector<int16_t>& Codes)
{
    const TFeeders feeders = FeedersOf(Table);
    // The result is no more than HeldFrameCount, which is already a size_t, so the cast keeps the
    // value.
    const size_t frames = static_cast<size_t>(
        std::min<uint64_t>(HeldFrameCount(ADC.ADCSensors, ADC.ADCDiffSensors, feeders), MaxFrames));
    if (frames == 0) return 0;
    const size_t width = Table.size();
    // New frames are appended after whatever Codes already holds.
    const size_t first = Codes.size();
    Codes.resize(first + frames * width);
    int16_t* out = Codes.data() + first;
    for (const auto& [key, positions] : feeders) {
        auto& lists = key.first ? ADC.ADCDiffSensors : ADC.ADCSensors;
        std::vector<double>& list = lists[key.second];
        const size_t k = positions.size();
        for (size_t j = 0; j < k; ++j)
            for (size_t f = 0; f < frames; ++f) out[f * width + positions[j]] = static_cast<int16_t>(list[f * k + j]);
        // Only the consumed prefix of frames*k values is erased; the values of an incomplete frame
        // stay at the front for the next call.
        list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(frames * k));
    }
    return frames;
}

std::vector<double> FileFrames(const std::string& Path, const std::vector<uint32_t>& Table, TFormatData Unit,
                               const std::vector<float>& Koef, size_t& Frames)
{
    Frames = 0;
    // The deleter closes the file on every way out, the throws below included.
    const std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(Path.c_str(), "rb"), &std::fclose);
    if (!file) throw TFileFailure(Path + ": " + std::strerror(errno));
    const size_t width = Table.size();
    if (width == 0) return {};
    // The component's own conversion, so that a replay gives exactly the values measured.
    const TScanTable scan =
        BuildScanTable(Table, static_cast<uint32_t>(width), Unit, Koef, E140ADCModel);
    // These are fresh lists sized like the E140 model's, so the conversion writes into them and
    // not into any module's lists.
    TLists sensors(E140ADCModel.SensorLists), diff(E140ADCModel.DiffSensorLists);
    std::vector<std::vector<double>*> lists;
    ResolveScanLists(scan, sensors, diff, lists);
    // The buffer holds 4096 frames of codes per read.
    std::vector<int16_t> codes(width * 4096);
    int readError = 0;
    for (;;) {
        // errno is cleared so that the value saved next comes from this fread alone.
        errno = 0;
        const size_t got = std::fread(codes.data(), sizeof(int16_t), codes.size(), file.get());
        readError = errno;
        // Only whole frames are converted: with width 3 and 10 codes read, 9 go in. A full buffer
        // is always whole frames, so only the last short read can drop a remainder.
        ConvertRun(std::span<const int16_t>(codes.data(), got / width * width), 0, scan, lists);
        // A short read means end of file or an error; ferror below tells the two apart.
        if (got < codes.size()) break;
    }
    // A directory opens, and its first read fails: its name and "Is a directory".
    if (std::ferror(file.get()))
        throw TFileFailure(Path + ": " + (readError != 0 ? std::strerror(readError) : "read error"));
    return Rows(sensors, diff, Table, Frames);
}

}  // namespace vexa::session
