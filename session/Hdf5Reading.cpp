/*
 * Opens a vexa recording read-only and checks everything it uses before exposing any of it. It
 * checks the root attributes, each module group's attributes and settings, the shape and type of
 * the samples and blocks datasets, and then each row of the blocks table. TState holds the HDF5
 * handles and each module's accepted rows. Refresh re-reads the time map and appends newly written
 * rows while another process is still writing the file in SWMR mode. The reading calls check their
 * range against the frames of accepted rows, so only frames a valid row names can be read. Every
 * failure becomes an ERecordingError that starts with the path.
 */
#include "Hdf5Reading.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>

#include "Hdf5Support.h"

namespace vexa {

using namespace hdf5;

namespace {

/// Rows of the blocks table read at once.
constexpr hsize_t RowBatch = 65536;
/// Reads of a piece of metadata whose checksum fails before it counts as damaged.
constexpr unsigned MetadataReadAttempts = 12;
/// Modules of one file at most: a bound for a damaged list.
constexpr size_t MaxModules = 4096;

// std::isfinite rejects NaN and both infinities.
bool Finite(double v) { return std::isfinite(v); }

}  // namespace

struct THdf5Reading::TState {
    struct TModule {
        TRecordedModule Info;
        THandle Group;
        THandle Samples;
        THandle Blocks;
        std::string Where;
        // The first dimension of samples as last read; it bounds the frames that rows may name.
        uint64_t SamplesExtent = 0;
        // Rows must not start before this frame, though they may skip ahead past it.
        uint64_t NextFirstFrame = 0;  ///< where the last accepted row's frames ended
    };

    std::string Path;
    THandle File;
    bool Swmr = false;
    uint32_t Version = 0;
    TRunId RunId{};
    int64_t CreatedNs = 0;
    // Modules are held by pointer, so a TModule keeps its address while the vector grows.
    std::vector<std::unique_ptr<TModule>> Modules;

    [[noreturn]] void Refuse(const std::string& What) const
    {
        // The HDF5 error stack is cleared before throwing, so no stale errors are left behind.
        H5Eclear2(H5E_DEFAULT);
        throw ERecordingError(Path + ": " + What);
    }

    void Open()
    {
        std::error_code error;
        // The error_code overload does not throw; when the check itself fails it returns false,
        // and that is reported as "no such file".
        if (!std::filesystem::exists(Path, error)) Refuse("no such file");
        // H5Fis_hdf5 returns a negative value on failure and 0 for a non-HDF5 file; both are
        // refused.
        if (H5Fis_hdf5(Path.c_str()) <= 0) Refuse("not an HDF5 file");
        // Single-writer/multiple-reader mode first: it reads a file being written and one whose
        // writer was killed; a file of an older HDF5 format opens only without it.
        THandle fapl = Plist(H5Pcreate(H5P_FILE_ACCESS), Path, "cannot open the recording");
        // A reader retries metadata whose checksum fails, since the writer may be writing it; a
        // damaged file fails every time, and HDF5's default of 100 retries with growing pauses
        // would take minutes to say so.
        Check(H5Pset_metadata_read_attempts(fapl.Id(), MetadataReadAttempts), Path, "cannot open the recording");
        hid_t id = H5Fopen(Path.c_str(), H5F_ACC_RDONLY | H5F_ACC_SWMR_READ, fapl.Id());
        // The mode is remembered so that Refresh calls the refresh functions only on a file opened
        // for SWMR reading.
        Swmr = id >= 0;
        if (id < 0) {
            H5Eclear2(H5E_DEFAULT);
            // The fallback opens with the default access list, so the lower metadata retry count
            // does not apply to it.
            id = H5Fopen(Path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
        }
        File = Check(id, H5Fclose, Path, "cannot open the recording (truncated or damaged)");

        TAttributes root(File.Id(), Path, "");
        // Has is checked first, so a missing attribute gets this message rather than a bare read
        // failure.
        if (!root.Has("format")) Refuse("not a vexa recording (no root attribute format)");
        const std::string format = root.ReadString("format");
        if (format != RecordingFormat) Refuse("not a vexa recording (format \"" + format + "\")");
        // Only this exact version is accepted, older or newer.
        Version = root.Read<uint32_t>("format_version");
        if (Version != RecordingFormatVersion)
            Refuse("format version " + std::to_string(Version) + "; this library reads version " +
                   std::to_string(RecordingFormatVersion));
        const std::string runId = root.ReadString("run_id");
        const auto id16 = RunIdFromText(runId);
        if (!id16) Refuse("run_id \"" + runId + "\" is not 32 hexadecimal digits");
        RunId = *id16;
        CreatedNs = root.Read<int64_t>("created_realtime_ns");
        const std::vector<std::string> serials = root.ReadStrings("modules");
        // The bound is checked before any module is opened.
        if (serials.size() > MaxModules) Refuse("too many modules");
        for (const std::string& serial : serials) OpenModule(serial);
    }

    void OpenModule(const std::string& serial)
    {
        // Serials must be unique, because FindModule returns the first match.
        for (const auto& m : Modules)
            if (m->Info.Identity.Serial == serial) Refuse("module " + serial + " is listed twice");
        // The serial is used as a link name in the root group: a slash would name a nested path
        // and "." the root itself.
        if (serial.empty() || serial.find('/') != std::string::npos || serial == "." || serial.size() > SerialBytes)
            Refuse("module \"" + serial + "\" cannot be a module's serial");
        auto mp = std::make_unique<TModule>();
        TModule& m = *mp;
        m.Where = "/" + serial;
        // A negative value (error) and 0 (no link) are both refused.
        const htri_t exists = H5Lexists(File.Id(), serial.c_str(), H5P_DEFAULT);
        if (exists <= 0) Refuse("the group of module " + serial + " is missing");
        H5O_info_t info{};
        if (H5Oget_info_by_name2(File.Id(), serial.c_str(), &info, H5O_INFO_BASIC, H5P_DEFAULT) < 0 ||
            info.type != H5O_TYPE_GROUP)
            Refuse(m.Where + " is not a group");
        m.Group = Group(H5Gopen2(File.Id(), serial.c_str(), H5P_DEFAULT), Path, "cannot open " + m.Where);

        TRecordedModule& r = m.Info;
        TAttributes a(m.Group.Id(), Path, m.Where);
        r.Identity.Serial = a.ReadString("serial");
        // The group's own serial attribute must match the name it was found under.
        if (r.Identity.Serial != serial) Refuse(m.Where + "/serial is \"" + r.Identity.Serial + "\"");
        const std::string kind = a.ReadString("kind");
        const auto k = ModuleKindFromName(kind);
        if (!k) Refuse(m.Where + "/kind \"" + kind + "\" is no module kind this library knows");
        r.Identity.Kind = *k;
        // The sample type follows from the kind; OpenDatasets checks the samples dataset against
        // it.
        r.SampleType = SampleTypeOf(*k);
        r.Identity.Name = a.ReadString("name");
        r.Identity.Revision = a.ReadString("revision");

        TModuleSettings& s = r.Settings;
        s.ControlWords = a.ReadArray<uint32_t>("control_words");
        const size_t channels = s.ControlWords.size();
        // The control words fix the channel count, and every per-channel array below is read with
        // that count.
        if (channels == 0 || channels > 128)
            Refuse(m.Where + "/control_words holds " + std::to_string(channels) + " words; 1 to 128 are allowed");
        // The control_table text is read and its value dropped; only the words and their hash are
        // kept.
        a.ReadString("control_table");
        r.TableHash = a.Read<uint64_t>("table_hash");
        // The hash is recomputed from the words, so a table edited without its hash is refused.
        if (r.TableHash != ControlTableHash(s.ControlWords)) Refuse(m.Where + "/table_hash does not match control_words");
        s.Calibration = a.ReadArray<float>("calibration");
        s.ChannelNames = a.ReadStrings("channel_names", channels);
        s.RangesV = a.ReadArray<double>("channel_ranges_v", channels);
        const auto offsets = a.ReadArray<double>("scale_offset", channels);
        const auto factors = a.ReadArray<double>("scale_factor", channels);
        for (size_t i = 0; i < channels; ++i) {
            // Volts multiplies by these values, so a non-finite offset or factor is refused here.
            if (!Finite(offsets[i]) || !Finite(factors[i])) Refuse(m.Where + ": the scale of channel " + std::to_string(i) + " is not finite");
            s.Scale.push_back({offsets[i], factors[i]});
        }
        s.NominalRateHz = a.Read<double>("nominal_rate_hz");
        // NaN fails Finite and a negative rate is refused, but zero passes; FrameSeconds later
        // refuses to date frames by a zero rate.
        if (!Finite(s.NominalRateHz) || s.NominalRateHz < 0) Refuse(m.Where + "/nominal_rate_hz is not a rate");
        const std::string sync = a.ReadString("sync_mode");
        const auto mode = SyncModeFromName(sync);
        if (!mode) Refuse(m.Where + "/sync_mode \"" + sync + "\" is unknown");
        s.SyncMode = *mode;
        // The time map copies NominalRateHz, so it must be read after the settings.
        ReadTimeMap(m);

        OpenDatasets(m);
        Modules.push_back(std::move(mp));
        ReadRows(*Modules.back());
    }

    void ReadTimeMap(TModule& m)
    {
        TAttributes a(m.Group.Id(), Path, m.Where);
        TRateEstimate& t = m.Info.TimeMap;
        t.Valid = a.Read<uint8_t>("time_map_valid") != 0;
        t.RateHz = a.Read<double>("rate_hz");
        t.NominalRateHz = m.Info.Settings.NominalRateHz;
        t.Ppm = a.Read<double>("ppm");
        t.PpmUncertainty = a.Read<double>("ppm_uncertainty");
        t.T0MonotonicNs = a.Read<int64_t>("t0_monotonic_ns");
        t.T0RealtimeNs = a.Read<int64_t>("t0_realtime_ns");
        t.T0UncertaintyNs = a.Read<double>("t0_uncertainty_ns");
        // The T0 times are integers and need no finiteness check; the rate must also not be
        // negative.
        if (!Finite(t.RateHz) || t.RateHz < 0 || !Finite(t.Ppm) || !Finite(t.PpmUncertainty) || !Finite(t.T0UncertaintyNs))
            Refuse(m.Where + ": the time map holds a value that is not finite");
        // Alignment is optional; when the attribute is absent, any alignment already read is left
        // as it was.
        if (a.Has("alignment_leader")) {
            TAlignment al;
            al.LeaderSerial = a.ReadString("alignment_leader");
            al.OffsetNs = a.Read<double>("alignment_offset_ns");
            al.UncertaintyNs = a.Read<double>("alignment_uncertainty_ns");
            m.Info.Alignment = al;
        }
    }

    void OpenDatasets(TModule& m)
    {
        const std::string samples = m.Where + "/samples";
        const std::string blocks = m.Where + "/blocks";
        // Both names are checked before either is opened, so the message says which one is missing
        // or is not a dataset.
        for (const std::string* name : {&samples, &blocks}) {
            // The link name relative to the group: for "/X1/samples" it is "samples".
            const std::string local = name->substr(m.Where.size() + 1);
            H5O_info_t info{};
            if (H5Lexists(m.Group.Id(), local.c_str(), H5P_DEFAULT) <= 0) Refuse(*name + " is missing");
            if (H5Oget_info_by_name2(m.Group.Id(), local.c_str(), &info, H5O_INFO_BASIC, H5P_DEFAULT) < 0 ||
                info.type != H5O_TYPE_DATASET)
                Refuse(*name + " is not a dataset");
        }
        // The blocks table before the codes: a row seen names codes flushed before it.
        m.Blocks = Dataset(H5Dopen2(m.Group.Id(), "blocks", H5P_DEFAULT), Path, "cannot open " + blocks);
        m.Samples = Dataset(H5Dopen2(m.Group.Id(), "samples", H5P_DEFAULT), Path, "cannot open " + samples);

        const size_t bytes = SampleBytes(m.Info.SampleType);
        THandle type = Type(H5Dget_type(m.Samples.Id()), Path, "cannot read the type of " + samples);
        // The codes must be signed two's-complement integers of exactly the sample type's width.
        if (H5Tget_class(type.Id()) != H5T_INTEGER || H5Tget_size(type.Id()) != bytes || H5Tget_sign(type.Id()) != H5T_SGN_2)
            Refuse(samples + " does not hold " + (bytes == 2 ? "int16" : "int32") + " codes, as an " +
                   std::string(ModuleKindName(m.Info.Identity.Kind)) + " recording does");
        THandle space = Space(H5Dget_space(m.Samples.Id()), Path, "cannot read the shape of " + samples);
        hsize_t dims[2] = {0, 0};
        // The samples must be rank 2 with one column per channel; the number of frames is free.
        if (H5Sget_simple_extent_ndims(space.Id()) != 2 || H5Sget_simple_extent_dims(space.Id(), dims, nullptr) != 2 ||
            dims[1] != m.Info.Channels())
            Refuse(samples + " is not shaped frames x " + std::to_string(m.Info.Channels()) + " channels");

        THandle rowType = Type(H5Dget_type(m.Blocks.Id()), Path, "cannot read the type of " + blocks);
        if (H5Tget_class(rowType.Id()) != H5T_COMPOUND) Refuse(blocks + " is not a table (compound type)");
        THandle memType = BlockRowMemType(Path);
        // Each expected column must exist with the same type class as in memory; sizes may differ,
        // since HDF5 converts them on read.
        for (const char* member : BlockRowMembers) {
            const int index = H5Tget_member_index(rowType.Id(), member);
            if (index < 0) Refuse(blocks + " has no column " + member);
            const int memIndex = H5Tget_member_index(memType.Id(), member);
            if (H5Tget_member_class(rowType.Id(), static_cast<unsigned>(index)) !=
                H5Tget_member_class(memType.Id(), static_cast<unsigned>(memIndex)))
                Refuse(blocks + " column " + member + " has the wrong type");
        }
        THandle rowSpace = Space(H5Dget_space(m.Blocks.Id()), Path, "cannot read the shape of " + blocks);
        if (H5Sget_simple_extent_ndims(rowSpace.Id()) != 1) Refuse(blocks + " is not a one-dimensional table");
    }

    // dims has room for two dimensions, which fits both the one-dimensional blocks table and the
    // two-dimensional samples.
    static uint64_t Extent(hid_t Dataset, const std::string& File, const std::string& What)
    {
        THandle space = Space(H5Dget_space(Dataset), File, What);
        hsize_t dims[2] = {0, 0};
        Check(H5Sget_simple_extent_dims(space.Id(), dims, nullptr), File, What);
        return dims[0];
    }

    /// Takes in the rows after those accepted; a row without frames ends the table (a writer
    /// reserved it but had not written it yet).
    bool ReadRows(TModule& m)
    {
        const std::string blocks = m.Where + "/blocks";
        const uint64_t rows = Extent(m.Blocks.Id(), Path, "cannot read the shape of " + blocks);
        // The extent is re-read on each call, because a writer may have grown the samples since.
        m.SamplesExtent = Extent(m.Samples.Id(), Path, "cannot read the shape of " + m.Where + "/samples");
        std::vector<TBlockRow>& accepted = m.Info.Blocks;
        const size_t before = accepted.size();
        THandle memType = BlockRowMemType(Path);
        std::vector<TBlockRow> batch;
        // Reading starts after the rows already accepted, so a refresh reads only new rows.
        for (uint64_t from = accepted.size(); from < rows;) {
            // Rows come in batches of at most 65536: 150000 rows are read as 65536, 65536 and
            // 18928.
            const hsize_t count = std::min<hsize_t>(RowBatch, rows - from);
            batch.assign(count, TBlockRow{});
            THandle fileSpace = Space(H5Dget_space(m.Blocks.Id()), Path, "cannot read " + blocks);
            const hsize_t start = from;
            Check(H5Sselect_hyperslab(fileSpace.Id(), H5S_SELECT_SET, &start, nullptr, &count, nullptr), Path,
                  "cannot read " + blocks);
            THandle memSpace = Space(H5Screate_simple(1, &count, nullptr), Path, "cannot read " + blocks);
            Check(H5Dread(m.Blocks.Id(), memType.Id(), memSpace.Id(), fileSpace.Id(), H5P_DEFAULT, batch.data()), Path,
                  "cannot read " + blocks);
            for (const TBlockRow& row : batch) {
                // Rows after an unwritten one are not read; the next call starts again at that
                // same row and re-reads it.
                if (row.Frames == 0) return accepted.size() != before;
                Accept(m, row, accepted.size());
            }
            from += count;
        }
        // The result tells whether any row was accepted on this call.
        return accepted.size() != before;
    }

    void Accept(TModule& m, const TBlockRow& row, size_t index)
    {
        std::vector<TBlockRow>& accepted = m.Info.Blocks;
        const std::string where = m.Where + "/blocks row " + std::to_string(index);
        // Rows must lie back to back in samples: after rows of 100 and 50 frames, the next must
        // have Row 150.
        if (row.Row != m.Info.Frames)
            Refuse(where + " starts at stored frame " + std::to_string(row.Row) + " where the rows before end at " +
                   std::to_string(m.Info.Frames));
        // Frames counts only rows already checked against the extent, so the subtraction leaves
        // the room not yet claimed.
        if (row.Frames > m.SamplesExtent - m.Info.Frames)
            Refuse(where + " names frames beyond the " + std::to_string(m.SamplesExtent) + " of " + m.Where + "/samples");
        // Sequence numbers must strictly increase.
        if (!accepted.empty() && row.Sequence <= accepted.back().Sequence)
            Refuse(where + " has sequence number " + std::to_string(row.Sequence) + " after " +
                   std::to_string(accepted.back().Sequence));
        // FirstFrame may jump ahead, and Gaps reports such jumps, but it must not go back. The
        // second test keeps FirstFrame + Frames from overflowing below.
        if (row.FirstFrame < m.NextFirstFrame || row.FirstFrame > std::numeric_limits<uint64_t>::max() - row.Frames)
            Refuse(where + " starts at frame " + std::to_string(row.FirstFrame) + ", before the frames of the rows before it");
        accepted.push_back(row);
        m.Info.Frames += row.Frames;
        m.NextFirstFrame = row.FirstFrame + row.Frames;
    }

    const TModule& Module(size_t Index) const
    {
        if (Index >= Modules.size())
            throw ERecordingError(Path + ": module " + std::to_string(Index) + " of " + std::to_string(Modules.size()));
        return *Modules[Index];
    }

    /// Reads stored frames First .. First+Count-1 as MemType into Data (Count x channels values).
    void ReadCodes(const TModule& m, uint64_t First, uint64_t Count, hid_t MemType, void* Data) const
    {
        const std::string what = "cannot read " + m.Where + "/samples";
        // A zero count reads nothing and leaves Data untouched.
        if (Count == 0) return;
        const hsize_t start[2] = {First, 0};
        // The memory space has the same shape as the selection, so Data must hold Count x channels
        // values.
        const hsize_t count[2] = {Count, m.Info.Channels()};
        THandle fileSpace = Space(H5Dget_space(m.Samples.Id()), Path, what);
        Check(H5Sselect_hyperslab(fileSpace.Id(), H5S_SELECT_SET, start, nullptr, count, nullptr), Path, what);
        THandle memSpace = Space(H5Screate_simple(2, count, nullptr), Path, what);
        Check(H5Dread(m.Samples.Id(), MemType, memSpace.Id(), fileSpace.Id(), H5P_DEFAULT, Data), Path, what);
    }

    void CheckRange(const TModule& m, uint64_t First, uint64_t Count) const
    {
        // Written as Count > Frames - First, not First + Count > Frames, so large arguments cannot
        // overflow; First equal to Frames is allowed only with Count 0.
        if (First > m.Info.Frames || Count > m.Info.Frames - First)
            throw ERecordingError(Path + ": frames " + std::to_string(First) + " + " + std::to_string(Count) + " of " +
                                  m.Where + ", which holds " + std::to_string(m.Info.Frames));
    }
};

THdf5Reading::THdf5Reading(std::string Path) : F(std::make_unique<TState>())
{
    TQuietErrors quiet;
    F->Path = std::move(Path);
    F->Open();
}

THdf5Reading::~THdf5Reading() = default;

const std::string& THdf5Reading::Path() const { return F->Path; }
uint32_t THdf5Reading::FormatVersion() const { return F->Version; }
const TRunId& THdf5Reading::RunId() const { return F->RunId; }
int64_t THdf5Reading::CreatedRealtimeNs() const { return F->CreatedNs; }
size_t THdf5Reading::ModuleCount() const { return F->Modules.size(); }
const TRecordedModule& THdf5Reading::Module(size_t Index) const { return F->Module(Index).Info; }

std::optional<size_t> THdf5Reading::FindModule(const std::string& Serial) const
{
    for (size_t i = 0; i < F->Modules.size(); ++i)
        if (F->Modules[i]->Info.Identity.Serial == Serial) return i;
    return std::nullopt;
}

bool THdf5Reading::Refresh()
{
    TQuietErrors quiet;
    bool changed = false;
    for (auto& mp : F->Modules) {
        TState::TModule& m = *mp;
        // A file opened without SWMR is not refreshed, but its time map and rows are still read
        // again below.
        if (F->Swmr) {
            // The blocks table before the codes, as at opening.
            Check(H5Drefresh(m.Blocks.Id()), F->Path, "cannot refresh " + m.Where + "/blocks");
            Check(H5Drefresh(m.Samples.Id()), F->Path, "cannot refresh " + m.Where + "/samples");
            Check(H5Orefresh(m.Group.Id()), F->Path, "cannot refresh " + m.Where);
        }
        const TRateEstimate before = m.Info.TimeMap;
        F->ReadTimeMap(m);
        const TRateEstimate& after = m.Info.TimeMap;
        // Only validity, rate and T0 count as a change; the other time-map fields are updated
        // without being reported.
        changed |= before.Valid != after.Valid || before.RateHz != after.RateHz || before.T0MonotonicNs != after.T0MonotonicNs;
        // ReadRows goes last, so its rows are read after the time map each time.
        changed |= F->ReadRows(m);
    }
    return changed;
}

std::vector<int16_t> THdf5Reading::Codes16(size_t Module, uint64_t First, uint64_t Count) const
{
    TQuietErrors quiet;
    const auto& m = F->Module(Module);
    // 16-bit reads are refused for int32 modules, whereas Codes32 reads either kind, because
    // H5Dread converts int16 to int32.
    if (m.Info.SampleType != TSampleType::Int16)
        throw ERecordingError(F->Path + ": " + m.Where + " holds int32 codes; read them as int32");
    F->CheckRange(m, First, Count);
    std::vector<int16_t> codes(Count * m.Info.Channels());
    F->ReadCodes(m, First, Count, H5T_NATIVE_INT16, codes.data());
    return codes;
}

std::vector<int32_t> THdf5Reading::Codes32(size_t Module, uint64_t First, uint64_t Count) const
{
    TQuietErrors quiet;
    const auto& m = F->Module(Module);
    F->CheckRange(m, First, Count);
    std::vector<int32_t> codes(Count * m.Info.Channels());
    F->ReadCodes(m, First, Count, H5T_NATIVE_INT32, codes.data());
    return codes;
}

std::vector<double> THdf5Reading::Volts(size_t Module, uint64_t First, uint64_t Count) const
{
    const std::vector<int32_t> codes = Codes32(Module, First, Count);
    const auto& scale = F->Module(Module).Info.Settings.Scale;
    std::vector<double> volts(codes.size());
    const size_t channels = scale.size();
    for (size_t i = 0; i < codes.size(); ++i) {
        const TChannelScale& s = scale[i % channels];
        // Values run frame by frame, so value i belongs to channel i mod channels: code 100 with
        // offset -2 and factor 0.005 gives 0.49.
        volts[i] = (codes[i] + s.Offset) * s.Factor;
    }
    return volts;
}

std::vector<uint64_t> THdf5Reading::FrameIndexes(size_t Module, uint64_t First, uint64_t Count) const
{
    const auto& m = F->Module(Module);
    F->CheckRange(m, First, Count);
    const auto& blocks = m.Info.Blocks;
    std::vector<uint64_t> indexes;
    indexes.reserve(Count);
    // The block holding First: the last whose Row is not after it.
    auto block = std::upper_bound(blocks.begin(), blocks.end(), First,
                                  [](uint64_t row, const TBlockRow& b) { return row < b.Row; });
    for (uint64_t r = First; r < First + Count; ++r) {
        while (block != blocks.end() && block->Row <= r) ++block;
        const TBlockRow& b = *(block - 1);
        // The stored offset within the block is added to its first frame: Row 100, FirstFrame 5000
        // and r 130 give index 5030.
        indexes.push_back(b.FirstFrame + (r - b.Row));
    }
    return indexes;
}

std::vector<double> THdf5Reading::FrameSeconds(size_t Module, uint64_t First, uint64_t Count) const
{
    const auto& info = F->Module(Module).Info;
    // The measured rate is used when the time map is valid; otherwise the nominal rate.
    const double rate = info.TimeMap.Valid ? info.TimeMap.RateHz : info.Settings.NominalRateHz;
    // The test is written as !(rate > 0) so that a NaN rate is refused as well.
    if (!(rate > 0))
        throw ERecordingError(F->Path + ": " + info.Identity.Serial + " has no rate to date its frames by");
    std::vector<uint64_t> indexes = FrameIndexes(Module, First, Count);
    std::vector<double> seconds(indexes.size());
    // Seconds count from frame index 0 at this rate; no T0 is added.
    for (size_t i = 0; i < indexes.size(); ++i) seconds[i] = static_cast<double>(indexes[i]) / rate;
    return seconds;
}

std::vector<TRecordedGap> THdf5Reading::Gaps(size_t Module) const
{
    std::vector<TRecordedGap> gaps;
    uint64_t expected = 0;
    for (const TBlockRow& b : F->Module(Module).Info.Blocks) {
        // A gap is recorded where a block starts after the previous block's end. With expected
        // starting at 0, a first block starting at 1200 gives the gap {Row 0, frame 1200, 1200
        // frames}.
        if (b.FirstFrame > expected) gaps.push_back({b.Row, b.FirstFrame, b.FirstFrame - expected});
        expected = b.FirstFrame + b.Frames;
    }
    return gaps;
}

}  // namespace vexa
