// The recording reader on damaged recordings. The input builds a recording with the recorder
// (kind, blocks, losses, chunking, compression) and then damages it through the HDF5 API: root
// and group attributes replaced by values of any type and shape or deleted, `samples` and
// `blocks` replaced by datasets of any type and shape, rows of the blocks table overwritten,
// extents changed, objects deleted, and the file cut at any length. The reader must refuse the
// file with ERecordingError or give modules whose accessors keep their promises: codes of whole
// frames, volts for each code, frame indexes that only grow, gaps where they jump.
//
// Why not raw bytes as the file: HDF5 1.10's own parser loops for minutes on some damaged
// metadata (variable-length strings in a global heap; h5py hangs on the same files), which a
// raw-byte fuzzer finds within a minute and no reader above the library can prevent. This target
// fuzzes what the reader decides about what HDF5 hands it.
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>

#include "FuzzSupport.h"
#include "Hdf5Reading.h"
#include "Hdf5Recorder.h"
#include "Hdf5Support.h"

using namespace vexa;
using namespace vexa::hdf5;

namespace {

/// Frames read per module at most, so that a file claiming billions costs no memory.
constexpr uint64_t MaxFrames = 4096;

const char* const RootAttributes[] = {"format", "format_version", "run_id", "created_realtime_ns", "modules"};
const char* const GroupAttributes[] = {
    "serial", "kind", "name", "revision", "calibration", "control_table", "control_words", "table_hash",
    "channel_names", "channel_ranges_v", "scale_offset", "scale_factor", "nominal_rate_hz", "sync_mode",
    "time_map_valid", "rate_hz", "ppm", "ppm_uncertainty", "t0_monotonic_ns", "t0_realtime_ns", "t0_uncertainty_ns",
    "alignment_leader", "alignment_offset_ns", "alignment_uncertainty_ns"};
const hid_t* const ElementTypes[] = {&H5T_STD_I8LE_g,  &H5T_STD_I16LE_g, &H5T_STD_I32LE_g, &H5T_STD_I64LE_g,
                                     &H5T_STD_U16LE_g, &H5T_STD_U32LE_g, &H5T_IEEE_F32LE_g, &H5T_IEEE_F64LE_g,
                                     &H5T_STD_I16BE_g, &H5T_STD_I32BE_g};

std::string Text(FuzzedDataProvider& in) { return in.ConsumeRandomLengthString(40); }

/// Builds the recording the input describes: one or two modules, up to 12 blocks each.
void Record(FuzzedDataProvider& in, const std::string& path)
{
    THdf5RecorderOptions options;
    options.DeflateLevel = in.ConsumeIntegralInRange(0, 2);
    options.ChunkFrames = in.ConsumeIntegralInRange<uint32_t>(0, 64);
    THdf5Recorder recorder(path, options);
    const size_t modules = in.ConsumeIntegralInRange(0, 2);
    for (size_t i = 0; i < modules; ++i) {
        const TModuleKind kind = in.ConsumeBool() ? TModuleKind::E140 : TModuleKind::L791;
        TModuleSettings settings;
        settings.ControlWords.resize(in.ConsumeIntegralInRange<size_t>(1, 8));
        for (uint32_t& w : settings.ControlWords) w = in.ConsumeIntegral<uint32_t>();
        settings.Calibration.resize(in.ConsumeIntegralInRange<size_t>(0, 16), 1.0f);
        settings.NominalRateHz = in.ConsumeFloatingPointInRange(0.0, 1e6);
        std::optional<TAlignment> alignment;
        if (in.ConsumeBool()) alignment = TAlignment{"L", 1.0, 2.0};
        recorder.AddModule({kind, "M" + std::to_string(i), Text(in), Text(in)}, settings, alignment);
    }
    recorder.Start();
    for (size_t i = 0; i < modules; ++i) {
        const uint32_t channels = recorder.HeaderTemplate(i).Channels;
        uint64_t next = 0;
        for (int b = in.ConsumeIntegralInRange(0, 12); b > 0; --b) {
            TBlockInfo info;
            info.FirstFrame = next + in.ConsumeIntegralInRange(0, 3);
            info.Frames = in.ConsumeIntegralInRange(0, 64);
            if (info.Frames > 1 && in.ConsumeBool()) info.Gaps.push_back({info.Frames / 2, 1});
            info.Rate.Valid = in.ConsumeBool();
            info.Rate.RateHz = 1000.0;
            next = info.EndFrame();
            std::vector<int32_t> codes(info.Frames * channels);
            for (int32_t& c : codes) c = static_cast<int16_t>(in.ConsumeIntegral<uint16_t>());
            if (recorder.HeaderTemplate(i).SampleType == TSampleType::Int16) {
                const std::vector<int16_t> narrow(codes.begin(), codes.end());
                recorder.Append(i, info, std::span<const int16_t>(narrow));
            } else {
                recorder.Append(i, info, std::span<const int32_t>(codes));
            }
            if (in.ConsumeBool()) recorder.Flush();
        }
    }
    recorder.Close();
}

/// An attribute of any type and shape in place of Name.
void ReplaceAttribute(FuzzedDataProvider& in, hid_t object, const char* name, const std::string& path)
{
    if (H5Aexists(object, name) > 0) H5Adelete(object, name);
    TAttributes a(object, path, "");
    switch (in.ConsumeIntegralInRange(0, 7)) {
        case 0: a.Write(name, in.ConsumeIntegral<uint32_t>()); break;
        case 1: a.Write(name, in.ConsumeIntegral<int64_t>()); break;
        case 2: a.Write(name, in.ConsumeFloatingPoint<double>()); break;
        case 3: a.WriteString(name, Text(in)); break;
        case 4: {
            std::vector<std::string> texts(in.ConsumeIntegralInRange(0, 4));
            for (std::string& t : texts) t = Text(in);
            a.WriteStrings(name, texts);
            break;
        }
        case 5: {
            std::vector<uint32_t> words(in.ConsumeIntegralInRange(0, 200));
            for (uint32_t& w : words) w = in.ConsumeIntegral<uint32_t>();
            a.WriteArray(name, words);
            break;
        }
        case 6: {
            std::vector<double> values(in.ConsumeIntegralInRange(0, 10));
            for (double& v : values) v = in.ConsumeFloatingPoint<double>();
            a.WriteArray(name, values);
            break;
        }
        default: {
            // A fixed-length string, as other writers store them.
            const std::string value = Text(in);
            THandle type(H5Tcopy(H5T_C_S1), H5Tclose);
            H5Tset_size(type.Id(), std::max<size_t>(1, value.size()));
            THandle space(H5Screate(H5S_SCALAR), H5Sclose);
            THandle attribute(H5Acreate2(object, name, type.Id(), space.Id(), H5P_DEFAULT, H5P_DEFAULT), H5Aclose);
            std::string padded = value;
            padded.resize(std::max<size_t>(1, value.size()), '\0');
            if (attribute.Valid()) H5Awrite(attribute.Id(), type.Id(), padded.data());
        }
    }
}

/// A dataset of any element type and shape (or a compound of some of the blocks table's columns,
/// or a group) in place of Name.
void ReplaceDataset(FuzzedDataProvider& in, hid_t group, const char* name)
{
    H5Ldelete(group, name, H5P_DEFAULT);
    const int what = in.ConsumeIntegralInRange(0, 3);
    if (what == 0) {
        THandle(H5Gcreate2(group, name, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT), H5Gclose);
        return;
    }
    THandle type;
    if (what == 1) {
        type = THandle(H5Tcreate(H5T_COMPOUND, 16 * std::size(BlockRowMembers)), H5Tclose);
        size_t offset = 0;
        for (const char* member : BlockRowMembers)
            if (in.ConsumeIntegralInRange(0, 7) != 0) {
                H5Tinsert(type.Id(), member, offset, *ElementTypes[in.ConsumeIntegralInRange<size_t>(0, std::size(ElementTypes) - 1)]);
                offset += 8;
            }
    } else {
        type = THandle(H5Tcopy(*ElementTypes[in.ConsumeIntegralInRange<size_t>(0, std::size(ElementTypes) - 1)]), H5Tclose);
    }
    hsize_t dims[3];
    const int rank = in.ConsumeIntegralInRange(1, 3);
    for (int i = 0; i < rank; ++i) dims[i] = in.ConsumeIntegralInRange<hsize_t>(0, 300);
    THandle space(H5Screate_simple(rank, dims, nullptr), H5Sclose);
    THandle dataset(H5Dcreate2(group, name, type.Id(), space.Id(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT), H5Dclose);
}

/// Overwrites rows of the blocks table with the input's values, or changes an extent.
void DamageRows(FuzzedDataProvider& in, hid_t group, const std::string& path)
{
    THandle blocks(H5Dopen2(group, "blocks", H5P_DEFAULT), H5Dclose);
    THandle samples(H5Dopen2(group, "samples", H5P_DEFAULT), H5Dclose);
    if (!blocks.Valid() || !samples.Valid()) return;
    if (in.ConsumeBool()) {
        const hsize_t rows = in.ConsumeIntegralInRange<hsize_t>(0, 40);
        H5Dset_extent(blocks.Id(), &rows);
        const hsize_t dims[2] = {in.ConsumeIntegralInRange<hsize_t>(0, 1u << 20), in.ConsumeIntegralInRange<hsize_t>(1, 8)};
        H5Dset_extent(samples.Id(), dims);
        return;
    }
    THandle space(H5Dget_space(blocks.Id()), H5Sclose);
    const hssize_t n = H5Sget_simple_extent_npoints(space.Id());
    if (n <= 0 || n > 10000) return;
    std::vector<TBlockRow> rows(static_cast<size_t>(n));
    THandle memType = BlockRowMemType(path);
    if (H5Dread(blocks.Id(), memType.Id(), H5S_ALL, H5S_ALL, H5P_DEFAULT, rows.data()) < 0) return;
    TBlockRow& row = rows[in.ConsumeIntegralInRange<size_t>(0, rows.size() - 1)];
    switch (in.ConsumeIntegralInRange(0, 3)) {
        case 0: row.Frames = in.ConsumeIntegral<uint32_t>(); break;
        case 1: row.Row = in.ConsumeIntegral<uint64_t>(); break;
        case 2: row.FirstFrame = in.ConsumeIntegral<uint64_t>(); break;
        default: row.Sequence = in.ConsumeIntegral<uint64_t>(); break;
    }
    H5Dwrite(blocks.Id(), memType.Id(), H5S_ALL, H5S_ALL, H5P_DEFAULT, rows.data());
}

void DamageOne(FuzzedDataProvider& in, hid_t file, const THandle& group, const std::string& module, const std::string& path);

void Damage(FuzzedDataProvider& in, const std::string& path)
{
    TQuietErrors quiet;
    THandle file(H5Fopen(path.c_str(), H5F_ACC_RDWR, H5P_DEFAULT), H5Fclose);
    if (!file.Valid()) return;
    for (int k = in.ConsumeIntegralInRange(0, 4); k > 0; --k) {
        const std::string module = "M" + std::to_string(in.ConsumeIntegralInRange(0, 1));
        THandle group(H5Gopen2(file.Id(), module.c_str(), H5P_DEFAULT), H5Gclose);
        try {
            DamageOne(in, file.Id(), group, module, path);
        } catch (const ERecordingError&) {
            // HDF5 refused this damage: the file stays as it was.
        }
    }
}

void DamageOne(FuzzedDataProvider& in, hid_t file, const THandle& group, const std::string& module, const std::string& path)
{
    switch (in.ConsumeIntegralInRange(0, 5)) {
        case 0: ReplaceAttribute(in, file, RootAttributes[in.ConsumeIntegralInRange<size_t>(0, std::size(RootAttributes) - 1)], path); break;
        case 1:
            if (group.Valid())
                ReplaceAttribute(in, group.Id(), GroupAttributes[in.ConsumeIntegralInRange<size_t>(0, std::size(GroupAttributes) - 1)], path);
            break;
        case 2:
            if (group.Valid()) H5Adelete(group.Id(), GroupAttributes[in.ConsumeIntegralInRange<size_t>(0, std::size(GroupAttributes) - 1)]);
            break;
        case 3:
            if (group.Valid()) ReplaceDataset(in, group.Id(), in.ConsumeBool() ? "samples" : "blocks");
            break;
        case 4:
            if (group.Valid()) DamageRows(in, group.Id(), path);
            break;
        default: H5Ldelete(file, module.c_str(), H5P_DEFAULT); break;
    }
}

void CheckModule(const THdf5Reading& file, size_t index)
{
    const TRecordedModule& m = file.Module(index);
    const uint32_t channels = m.Channels();
    FUZZ_CHECK(channels >= 1 && channels <= 128);
    FUZZ_CHECK(m.Settings.Scale.size() == channels && m.Settings.ChannelNames.size() == channels &&
               m.Settings.RangesV.size() == channels);
    uint64_t frames = 0;
    for (const TBlockRow& b : m.Blocks) {
        FUZZ_CHECK(b.Frames > 0 && b.Row == frames);
        frames += b.Frames;
    }
    FUZZ_CHECK(frames == m.Frames);

    const uint64_t n = std::min(m.Frames, MaxFrames);
    const std::vector<int32_t> codes = file.Codes32(index, 0, n);
    FUZZ_CHECK(codes.size() == n * channels);
    if (m.SampleType == TSampleType::Int16) {
        const std::vector<int16_t> narrow = file.Codes16(index, 0, n);
        FUZZ_CHECK(std::equal(narrow.begin(), narrow.end(), codes.begin(), codes.end()));
    }
    FUZZ_CHECK(file.Volts(index, 0, n).size() == codes.size());
    const std::vector<uint64_t> indexes = file.FrameIndexes(index, 0, n);
    FUZZ_CHECK(indexes.size() == n);
    for (size_t i = 1; i < indexes.size(); ++i) FUZZ_CHECK(indexes[i] > indexes[i - 1]);
    uint64_t lost = 0;
    for (const TRecordedGap& gap : file.Gaps(index)) {
        FUZZ_CHECK(gap.LostFrames > 0 && gap.Row <= m.Frames);
        lost += gap.LostFrames;
    }
    if (!m.Blocks.empty()) FUZZ_CHECK(m.Blocks.back().FirstFrame + m.Blocks.back().Frames == m.Frames + lost);
    try {
        file.Codes32(index, m.Frames, 1);
        FUZZ_CHECK(false);  // beyond the frames the blocks name
    } catch (const ERecordingError&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A fresh name for each input: HDF5 recognises an open file by its inode.
    static uint64_t input = 0;
    const std::string path = vexafuzz::ScratchFile("hdf5") + "." + std::to_string(input++);
    struct TRemove {
        const std::string& Path;
        ~TRemove() { std::remove(Path.c_str()); }
    } remove{path};

    FuzzedDataProvider in(data, size);
    try {
        Record(in, path);
    } catch (const ERecordingError&) {
        return 0;  // settings the recorder refuses (control words outside the table, ...)
    }
    const bool cut = in.ConsumeBool();
    const auto keep = in.ConsumeIntegral<uint32_t>();
    Damage(in, path);
    if (cut) std::filesystem::resize_file(path, std::min<uintmax_t>(keep, std::filesystem::file_size(path)));
    try {
        THdf5Reading file(path);
        FUZZ_CHECK(file.FormatVersion() == RecordingFormatVersion);
        for (size_t i = 0; i < file.ModuleCount(); ++i) CheckModule(file, i);
    } catch (const ERecordingError&) {
        // A refusal is the documented outcome for a damaged file.
    }
    return 0;
}
