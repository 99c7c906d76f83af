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

TListKey KeyOf(uint32_t word) { return {ControlWordDifferential(word), ControlWordPhysical(word)}; }

using TLists = std::vector<std::vector<double>>;

const std::vector<double>* ListOf(const TLists& sensors, const TLists& diff, TListKey key)
{
    const auto& lists = key.first ? diff : sensors;
    return key.second < lists.size() ? &lists[key.second] : nullptr;
}

std::vector<double> Rows(const TLists& Sensors, const TLists& Diff, const std::vector<uint32_t>& Table, size_t& Frames)
{
    // Positions feeding each list, in frame order.
    std::map<TListKey, std::vector<size_t>> feeders;
    for (size_t p = 0; p < Table.size(); ++p) feeders[KeyOf(Table[p])].push_back(p);
    Frames = 0;
    if (feeders.empty()) return {};
    size_t frames = std::numeric_limits<size_t>::max();
    for (const auto& [key, positions] : feeders) {
        const std::vector<double>* list = ListOf(Sensors, Diff, key);
        frames = std::min(frames, list == nullptr ? 0 : list->size() / positions.size());
    }
    const size_t width = Table.size();
    std::vector<double> rows(frames * width);
    for (const auto& [key, positions] : feeders) {
        const std::vector<double>& list = *ListOf(Sensors, Diff, key);
        const size_t k = positions.size();
        for (size_t j = 0; j < k; ++j)
            for (size_t f = 0; f < frames; ++f) rows[f * width + positions[j]] = list[f * k + j];
    }
    Frames = frames;
    return rows;
}

}  // namespace

std::vector<double> HeldFrames(const TADCProperty& ADC, const std::vector<uint32_t>& Table, size_t& Frames)
{
    return Rows(ADC.ADCSensors, ADC.ADCDiffSensors, Table, Frames);
}

std::vector<double> FileFrames(const std::string& Path, const std::vector<uint32_t>& Table, TFormatData Unit,
                               const std::vector<float>& Koef, size_t& Frames)
{
    Frames = 0;
    const std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(Path.c_str(), "rb"), &std::fclose);
    if (!file) throw TFileFailure(Path + ": " + std::strerror(errno));
    const size_t width = Table.size();
    if (width == 0) return {};
    // The component's own conversion, so that a replay gives exactly the values measured.
    const TScanTable scan =
        BuildScanTable(Table, static_cast<uint32_t>(width), Unit, Koef, E140ADCModel);
    TLists sensors(E140ADCModel.SensorLists), diff(E140ADCModel.DiffSensorLists);
    std::vector<std::vector<double>*> lists;
    ResolveScanLists(scan, sensors, diff, lists);
    std::vector<int16_t> codes(width * 4096);
    for (;;) {
        const size_t got = std::fread(codes.data(), sizeof(int16_t), codes.size(), file.get());
        ConvertRun(std::span<const int16_t>(codes.data(), got / width * width), 0, scan, lists);
        if (got < codes.size()) break;
    }
    if (std::ferror(file.get())) throw TFileFailure(Path + ": read error");
    return Rows(sensors, diff, Table, Frames);
}

}  // namespace vexa::session
