/*
 * Writes a recording into an HDF5 file: each module gets a group named by its serial, holding an
 * extendible two-dimensional `samples` dataset of codes (frames by channels), a one-dimensional
 * `blocks` table of rows, and attributes for identity, settings, time map and alignment. Modules
 * are added before Start, which writes the module list and enters single-writer mode; a late
 * module leaves that mode, is created, and Start runs again. Appends go through TState::Store,
 * which gathers codes in a per-module tail, writes whole chunks at once and queues block rows;
 * TState::Flush then writes the tail, the rows and the file, in that order, when the flush
 * interval is due or on request. The append constructor reopens a recording through THdf5Reading,
 * cuts each module to its whole blocks, reloads the partial chunk and resumes numbering after the
 * last row. Close flushes and closes every handle once, sending the file's output to /dev/null if
 * the flush fails.
 */
#include "Hdf5Recorder.h"

#include <algorithm>
#include <chrono>
#include <exception>

#include <fcntl.h>
#include <unistd.h>

#include "BlockSequencer.h"
#include "ControlTable.h"
#include "Hdf5Layout.h"
#include "Hdf5Reading.h"
#include "Hdf5Support.h"

namespace vexa {

using namespace hdf5;

namespace {

using TSteady = std::chrono::steady_clock;

// Size aimed at for one `samples` chunk when no chunk size is set; e.g. int16 codes on 16 channels
// give 131072 / (2 * 16) = 4096 frames per chunk.
constexpr size_t TargetChunkBytes = 128 * 1024;
// Rows per chunk of every module's `blocks` table.
constexpr hsize_t BlockRowsPerChunk = 128;

/// A serial that can name a group: not empty, no '/', not "." (HDF5's names of the group itself).
bool UsableSerial(const std::string& serial)
{
    // Longer serials and ones holding a NUL are refused too: a NUL would cut the C string given to
    // H5Gcreate2 and H5Gopen2.
    return !serial.empty() && serial != "." && serial.find('/') == std::string::npos && serial.size() <= SerialBytes &&
           serial.find('\0') == std::string::npos;
}

}  // namespace

// Everything behind the handle: path, options, file, the start and close flags, and one TModule
// per module in index order.
struct THdf5Recorder::TState {
    // Per-module writing state. Template is the header every appended block must match; Sequencer
    // turns each TBlockInfo into numbered headers.
    struct TModule {
        TModuleIdentity Identity;
        TModuleSettings Settings;
        // Set only when the module was added with an alignment; SetAlignment refuses the others.
        bool Aligned = false;
        std::string LeaderSerial;
        TBlockHeader Template;
        TBlockSequencer Sequencer;
        THandle Group;
        THandle Samples;
        THandle Blocks;
        hid_t MemType = H5I_INVALID_HID;  ///< of one code, a predefined type (never closed)
        // Frames taken in, whether already in the file or still in Tail; also the `samples` row
        // where the next block's first frame lands.
        uint64_t StoredFrames = 0;
        uint64_t ExtentFrames = 0;  ///< frames `samples` holds in the file
        // Frames per chunk of `samples`; Tail goes out in whole multiples of it. FrameBytes is
        // channels times the bytes of one code.
        uint64_t ChunkFrames = 0;
        size_t FrameBytes = 0;
        /// Codes (MemType) of the frames from the last whole chunk written to StoredFrames. HDF5
        /// keeps no chunk of its own (its chunk cache is off): whole chunks are written as they
        /// fill, the part of the last at each flush, so no write of ours leaves codes inside the
        /// library that a failing file could never give back.
        std::vector<uint8_t> Tail;
        bool TailWritten = true;  ///< the tail as it is now is in the file
        std::vector<TBlockRow> Pending;   ///< rows appended since the last flush
        // Rows of `blocks` already in the file; Flush writes Pending from this row on.
        uint64_t FlushedRows = 0;
        // AnyBlock, LastSequence and EndFrame describe the last block taken in; AppendBlock
        // refuses a block that does not come after it.
        bool AnyBlock = false;
        uint64_t LastSequence = 0;
        uint64_t EndFrame = 0;
        // The module's latest time map; when dirty it is written as attributes at the next flush.
        TRateEstimate TimeMap;
        bool TimeMapDirty = false;

        // The sequencer starts from the same template; the append constructor replaces it to
        // continue the file's numbering.
        explicit TModule(const TBlockHeader& t) : Template(t), Sequencer(t) {}
    };

    std::string Path;
    THdf5RecorderOptions Options;
    TRunId RunId{};
    THandle File;
    // Started is true while single-writer mode is on; objects are created only while it is false.
    // Closed is set at the start of Close and makes Module refuse every operation.
    bool Started = false;
    bool Closed = false;
    bool LateModule = false;  ///< AddModule called by AddLateModule
    // Due measures the flush interval from here.
    TSteady::time_point LastFlush = TSteady::now();
    std::vector<std::unique_ptr<TModule>> Modules;

    // Gives the module for an operation, naming that operation in the error when the recording is
    // closed or the index is past the modules added.
    TModule& Module(size_t Index, const char* Operation)
    {
        if (Closed) throw ERecordingError(Path + ": " + Operation + " after the recording was closed");
        if (Index >= Modules.size())
            throw ERecordingError(Path + ": " + Operation + " of module " + std::to_string(Index) + ", but " +
                                  std::to_string(Modules.size()) + " were added");
        return *Modules[Index];
    }

    // The module's group path, used in error texts and attribute contexts.
    std::string Where(const TModule& m) const { return "/" + m.Identity.Serial; }

    /// No chunk cache: the recorder writes whole chunks itself (TModule::Tail).
    THandle SamplesAccess(const std::string& what) const
    {
        THandle dapl = Plist(H5Pcreate(H5P_DATASET_ACCESS), Path, what);
        // Zero slots and zero bytes: no chunk is kept in memory.
        Check(H5Pset_chunk_cache(dapl.Id(), 0, 0, 1.0), Path, what);
        return dapl;
    }

    // Options.ChunkFrames when set, else as many frames as fit in TargetChunkBytes but at least 1;
    // e.g. int32 codes on 2048 channels give 131072 / 8192 = 16 frames. A reopened file keeps its
    // own size through FileChunkFrames.
    hsize_t ChunkFrames(const TModule& m) const
    {
        return Options.ChunkFrames != 0
                   ? Options.ChunkFrames
                   : std::max<hsize_t>(1, TargetChunkBytes / (SampleBytes(m.Template.SampleType) * m.Template.Channels));
    }

    /// Opens the file as it is, to write (not yet in single-writer mode). A file a killed writer
    /// left still carries its single-writer mark, which HDF5 refuses to open over: it is cleared,
    /// as h5clear does. Its datasets may also be flushed past the end of the file the superblock
    /// records (the writer died before its file flush): the file's end is moved to cover all it
    /// holds, or those codes could not be read back, and new space would be given out over them.
    void OpenFile()
    {
        const std::string what = "cannot open the recording to append";
        THandle fapl = Plist(H5Pcreate(H5P_FILE_ACCESS), Path, what);
        // The newest format, as when the file was created; single-writer mode needs it.
        Check(H5Pset_libver_bounds(fapl.Id(), H5F_LIBVER_LATEST, H5F_LIBVER_LATEST), Path, what);
        hid_t id = H5Fopen(Path.c_str(), H5F_ACC_RDWR, fapl.Id());
        // The file is first opened as it is; only when that fails and the library knows the
        // clear_status_flags property is it opened again with the writer mark cleared.
        if (id < 0 && H5Pexist(fapl.Id(), "clear_status_flags") > 0) {
            hbool_t clear = 1;
            Check(H5Pset(fapl.Id(), "clear_status_flags", &clear), Path, what);
            id = H5Fopen(Path.c_str(), H5F_ACC_RDWR, fapl.Id());
        }
        // Throws when the last attempt failed.
        File = Check(id, H5Fclose, Path, what);
        // An increment of 0 moves the file's recorded end to at least its real end, so data
        // written past the recorded end stays covered.
        Check(H5Fincrement_filesize(File.Id(), 0), Path, what);
    }

    /// Opens the module's group and datasets in the open file.
    void OpenObjects(TModule& m)
    {
        const std::string what = "cannot open " + Where(m);
        // Module groups sit at the root under their serials, as AddModule creates them.
        m.Group = Group(H5Gopen2(File.Id(), m.Identity.Serial.c_str(), H5P_DEFAULT), Path, what);
        // `samples` is opened with the same cacheless access as when it was created.
        THandle dapl = SamplesAccess(what + "/samples");
        m.Samples = Dataset(H5Dopen2(m.Group.Id(), "samples", dapl.Id()), Path, what + "/samples");
        m.Blocks = Dataset(H5Dopen2(m.Group.Id(), "blocks", H5P_DEFAULT), Path, what + "/blocks");
    }

    /// Frames per chunk of the module's `samples` as the file has it (a file written with other
    /// options keeps its own chunks).
    hsize_t FileChunkFrames(const TModule& m) const
    {
        const std::string what = "cannot read the chunks of " + Where(m) + "/samples";
        THandle dcpl = Plist(H5Dget_create_plist(m.Samples.Id()), Path, what);
        hsize_t chunk[2] = {0, 0};
        // Refused unless `samples` is chunked in two dimensions with a nonzero chunk length in
        // frames.
        if (H5Pget_chunk(dcpl.Id(), 2, chunk) != 2 || chunk[0] == 0) Fail(Path, what);
        return chunk[0];
    }

    /// Reads the codes of the last, partly filled chunk back into the tail, so that the next
    /// whole chunk is written whole.
    void ReadTail(TModule& m)
    {
        // Frames past the last chunk boundary; e.g. 10000 stored frames in 4096-frame chunks leave
        // 1808, read from frame 8192. TailWritten is true because these codes are already in the
        // file.
        const uint64_t frames = m.StoredFrames % m.ChunkFrames;
        m.Tail.assign(frames * m.FrameBytes, 0);
        m.TailWritten = true;
        // Stored frames end on a chunk boundary: the tail starts empty.
        if (frames == 0) return;
        const std::string what = "cannot read " + Where(m) + "/samples";
        THandle fileSpace = Space(H5Dget_space(m.Samples.Id()), Path, what);
        const hsize_t start[2] = {m.StoredFrames - frames, 0};
        const hsize_t count[2] = {frames, m.Template.Channels};
        Check(H5Sselect_hyperslab(fileSpace.Id(), H5S_SELECT_SET, start, nullptr, count, nullptr), Path, what);
        THandle memSpace = Space(H5Screate_simple(2, count, nullptr), Path, what);
        Check(H5Dread(m.Samples.Id(), m.MemType, memSpace.Id(), fileSpace.Id(), H5P_DEFAULT, m.Tail.data()), Path, what);
    }

    /// Leaves single-writer mode so that objects can be created: everything is flushed, the
    /// file closed and opened again.
    void LeaveSingleWriter()
    {
        // The flush comes first so the pending rows and the tail reach the file before its handles
        // close.
        Flush();
        for (auto& m : Modules) {
            // The chain stops at the first Reset that reports failure, and Fail then throws for
            // that module.
            const bool closed = m->Samples.Reset() && m->Blocks.Reset() && m->Group.Reset();
            if (!closed) Fail(Path, "cannot close " + Where(*m));
        }
        if (!File.Reset()) Fail(Path, "cannot close the file");
        // Reopened without single-writer mode; Started goes false so that the next Start enters
        // that mode again and rewrites the module list, as AddModule does.
        OpenFile();
        for (auto& m : Modules) OpenObjects(*m);
        Started = false;
    }

    void WriteModuleList()
    {
        // The root attribute "modules" lists the serials in index order; Start writes it, and
        // Close does when Start never ran.
        std::vector<std::string> serials;
        for (const auto& m : Modules) serials.push_back(m->Identity.Serial);
        TAttributes(File.Id(), Path, "").WriteStrings("modules", serials);
    }

    void WriteTimeMap(TModule& m)
    {
        // With no fitted map, rate_hz holds the module's nominal rate; the other fields are
        // written as they stand, and the dirty mark is cleared.
        TAttributes a(m.Group.Id(), Path, Where(m));
        const TRateEstimate& t = m.TimeMap;
        a.Write<uint8_t>("time_map_valid", t.Valid ? 1 : 0);
        a.Write("rate_hz", t.Valid ? t.RateHz : m.Settings.NominalRateHz);
        a.Write("ppm", t.Ppm);
        a.Write("ppm_uncertainty", t.PpmUncertainty);
        a.Write("t0_monotonic_ns", t.T0MonotonicNs);
        a.Write("t0_realtime_ns", t.T0RealtimeNs);
        a.Write("t0_uncertainty_ns", t.T0UncertaintyNs);
        m.TimeMapDirty = false;
    }

    void WriteAlignment(TModule& m, const TAlignment& alignment)
    {
        TAttributes a(m.Group.Id(), Path, Where(m));
        // The leader's serial is written only before Start; afterwards only the offset and
        // uncertainty change, and SetAlignment refuses a new leader once started.
        if (!Started) a.WriteString("alignment_leader", alignment.LeaderSerial);
        a.Write("alignment_offset_ns", alignment.OffsetNs);
        a.Write("alignment_uncertainty_ns", alignment.UncertaintyNs);
    }

    /// Whether the block continues the last row waiting for its flush closely enough to join it.
    bool Joins(const TModule& m, const TBlockHeader& h) const
    {
        // A JoinRowBytes of 0 turns joining off, and only a row still waiting for its flush can
        // grow, never one in the file.
        if (Options.JoinRowBytes == 0 || m.Pending.empty()) return false;
        const TBlockRow& last = m.Pending.back();
        const uint64_t frameBytes = uint64_t{m.Template.Channels} * SampleBytes(m.Template.SampleType);
        constexpr uint32_t Loss = BlockFlags::GapBefore | BlockFlags::Overrun;
        // The block must carry no loss, start exactly where the row's frames end, match its
        // host-time validity and, unless allowed across, its fit; e.g. with JoinRowBytes 65536 and
        // 16 bytes per frame a row takes blocks while it holds fewer than 4096 frames, so it may
        // end one block past that.
        return (h.Flags & Loss) == 0 && h.LostSamplesBefore == 0 && h.FirstFrame == last.FirstFrame + last.Frames &&
               (h.Flags & BlockFlags::HostTimeValid) == (last.Flags & BlockFlags::HostTimeValid) &&
               (Options.JoinAcrossFits || SameFit(last, BlockRowOf(h, last.Row))) &&
               uint64_t{last.Frames} * frameBytes < Options.JoinRowBytes &&
               uint64_t{last.Frames} + h.Frames <= UINT32_MAX;
    }

    // Compares the RateValid flag and every fit field by exact equality, so any refit starts a new
    // row.
    static bool SameFit(const TBlockRow& a, const TBlockRow& b)
    {
        constexpr uint32_t Fit = BlockFlags::RateValid;
        return (a.Flags & Fit) == (b.Flags & Fit) && a.RateHz == b.RateHz && a.Ppm == b.Ppm &&
               a.PpmUncertainty == b.PpmUncertainty && a.T0MonotonicNs == b.T0MonotonicNs &&
               a.T0RealtimeNs == b.T0RealtimeNs && a.T0UncertaintyNs == b.T0UncertaintyNs;
    }

    /// The row covers the block too: its frames, and the later block's times, rate and number.
    static void JoinRow(TBlockRow& Row, const TBlockHeader& h)
    {
        // The row keeps its number and first frame; the rest comes from the later block.
        const TBlockRow later = BlockRowOf(h, Row.Row);
        constexpr uint32_t Loss = BlockFlags::GapBefore | BlockFlags::Overrun;
        Row.Sequence = later.Sequence;
        Row.Frames += later.Frames;
        // Loss flags stay those of the row's first block (a joined block carries none); every
        // other flag comes from the later block.
        Row.Flags = (Row.Flags & Loss) | (later.Flags & ~Loss);
        Row.HostMonotonicNs = later.HostMonotonicNs;
        Row.HostRealtimeNs = later.HostRealtimeNs;
        Row.RateHz = later.RateHz;
        Row.Ppm = later.Ppm;
        Row.PpmUncertainty = later.PpmUncertainty;
        Row.T0MonotonicNs = later.T0MonotonicNs;
        Row.T0RealtimeNs = later.T0RealtimeNs;
        Row.T0UncertaintyNs = later.T0UncertaintyNs;
    }

    /// Writes Frames frames of codes (MemType) at frame First of `samples`.
    void WriteCodes(TModule& m, uint64_t First, uint64_t Frames, const uint8_t* Codes)
    {
        const std::string what = "cannot write " + Where(m) + "/samples";
        // The dataset only grows here; frames already inside it are overwritten in place, as the
        // tail is at each flush.
        if (First + Frames > m.ExtentFrames) {
            // Extended as the codes are written, not at every block: readers see the frames
            // once their rows are flushed anyway.
            const hsize_t dims[2] = {First + Frames, m.Template.Channels};
            Check(H5Dset_extent(m.Samples.Id(), dims), Path, what);
            m.ExtentFrames = First + Frames;
        }
        // The selection is Frames whole frames starting at frame First, every channel.
        THandle fileSpace = Space(H5Dget_space(m.Samples.Id()), Path, what);
        const hsize_t start[2] = {First, 0};
        const hsize_t count[2] = {Frames, m.Template.Channels};
        Check(H5Sselect_hyperslab(fileSpace.Id(), H5S_SELECT_SET, start, nullptr, count, nullptr), Path, what);
        THandle memSpace = Space(H5Screate_simple(2, count, nullptr), Path, what);
        Check(H5Dwrite(m.Samples.Id(), m.MemType, memSpace.Id(), fileSpace.Id(), H5P_DEFAULT, Codes), Path, what);
    }

    /// Frame index in `samples` of the tail's first frame.
    static uint64_t TailStart(const TModule& m) { return m.StoredFrames - m.Tail.size() / m.FrameBytes; }

    /// Extends `samples` by Frames frames of codes (MemType), writes the chunks they complete,
    /// and queues the rows.
    void Store(TModule& m, const void* Codes, uint64_t Frames, std::span<const TBlockHeader> Headers)
    {
        // The `samples` row of the first appended frame; each header's row follows the one before
        // by its frames.
        const uint64_t firstRow = m.StoredFrames;
        const auto* bytes = static_cast<const uint8_t*>(Codes);
        // Codes are copied into the tail before anything is written; StoredFrames counts them at
        // once.
        m.Tail.insert(m.Tail.end(), bytes, bytes + Frames * m.FrameBytes);
        m.StoredFrames += Frames;
        m.TailWritten = false;
        const size_t chunkBytes = m.ChunkFrames * m.FrameBytes;
        // E.g. 4096-frame chunks, 1000 frames in the tail and 8000 appended: two chunks are
        // written from TailStart and 808 frames stay, not yet in the file.
        if (m.Tail.size() >= chunkBytes) {
            // Whole chunks go to the file at once; what is left starts the next chunk.
            size_t done = 0;
            for (; m.Tail.size() - done >= chunkBytes; done += chunkBytes)
                WriteCodes(m, TailStart(m) + done / m.FrameBytes, m.ChunkFrames, m.Tail.data() + done);
            m.Tail.erase(m.Tail.begin(), m.Tail.begin() + static_cast<std::ptrdiff_t>(done));
            m.TailWritten = m.Tail.empty();
        }

        uint64_t row = firstRow;
        for (const TBlockHeader& h : Headers) {
            // A block that continues the last pending row closely enough widens it instead of
            // adding a row.
            if (Joins(m, h))
                JoinRow(m.Pending.back(), h);
            else
                m.Pending.push_back(BlockRowOf(h, row));
            // The row counter advances by the block's frames whether it was joined or not.
            row += h.Frames;
            m.AnyBlock = true;
            m.LastSequence = h.Sequence;
            m.EndFrame = h.FirstFrame + h.Frames;
            // Only blocks that carry a fitted rate replace the time map, built from the block's
            // fields and the module's nominal rate.
            if ((h.Flags & BlockFlags::RateValid) != 0) {
                m.TimeMap = TRateEstimate{true, h.RateHz, m.Settings.NominalRateHz, h.Ppm, h.PpmUncertainty,
                                          h.T0MonotonicNs, h.T0UncertaintyNs, h.T0RealtimeNs};
                m.TimeMapDirty = true;
            }
        }
        // Checked after every store, so rows wait at most about one flush interval while appends
        // keep coming; Poll covers quiet periods.
        if (Due()) Flush();
    }

    uint64_t AppendCodes(size_t Index, const TBlockInfo& Info, const void* Codes, size_t Count, TSampleType Type)
    {
        TQuietErrors quiet;
        TModule& m = Module(Index, "append");
        // A module takes codes of one width only, the one its template names.
        if (m.Template.SampleType != Type)
            throw ERecordingError(Path + ": " + (Type == TSampleType::Int16 ? "int16" : "int32") + " codes appended to " +
                                  Where(m) + ", an " + std::string(ModuleKindName(m.Identity.Kind)) + " of " +
                                  (Type == TSampleType::Int16 ? "int32" : "int16") + " codes");
        if (!Started) throw ERecordingError(Path + ": append before Start");
        const uint64_t channels = m.Template.Channels;
        // Only whole frames: e.g. 100 frames on 8 channels must come as exactly 800 codes.
        if (Count != Info.Frames * channels)
            throw ERecordingError(Path + ": " + std::to_string(Count) + " codes appended to " + Where(m) + " for " +
                                  std::to_string(Info.Frames) + " frames of " + std::to_string(channels) +
                                  " channels; only whole frames are recorded");
        // The sequencer gives the headers for this info; when it gives none nothing is stored and
        // the last sequence is returned unchanged.
        const std::vector<TBlockSegment> segments = m.Sequencer.Next(Info);
        if (segments.empty()) return m.LastSequence;
        std::vector<TBlockHeader> headers;
        for (const TBlockSegment& s : segments) headers.push_back(s.Header);
        Store(m, Codes, Info.Frames, headers);
        return m.LastSequence;
    }

    /// The file takes no more writes (a full disk, a size limit): what HDF5 still holds for it
    /// is sent to /dev/null instead, so that its handles close. A file whose close fails stays
    /// half-released inside HDF5, whose teardown at exit would then crash on it; the file keeps
    /// what its last successful flush wrote.
    void Abandon()
    {
        void* handle = nullptr;
        // Nothing happens when there is no file or the driver gives no handle; the handle is then
        // used as a pointer to the file descriptor.
        if (!File.Valid() || H5Fget_vfd_handle(File.Id(), H5P_DEFAULT, &handle) < 0 || handle == nullptr) return;
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        // dup2 puts /dev/null under HDF5's descriptor, so its later writes and its close go there.
        if (null < 0) return;
        ::dup2(null, *static_cast<const int*>(handle));
        ::close(null);
    }

    // True once FlushInterval has passed since the last successful flush.
    bool Due() const { return TSteady::now() - LastFlush >= Options.FlushInterval; }

    void Flush()
    {
        for (auto& mp : Modules) {
            TModule& m = *mp;
            // Modules with no pending rows skip the data writes; a dirty time map is still written
            // below.
            if (!m.Pending.empty()) {
                const std::string what = "cannot flush " + Where(m);
                // The codes reach the file before the rows that name them.
                if (!m.TailWritten) {
                    // The part of the last chunk is rewritten in place at each flush; the whole
                    // chunk later overwrites it.
                    WriteCodes(m, TailStart(m), m.Tail.size() / m.FrameBytes, m.Tail.data());
                    m.TailWritten = true;
                }
                Check(H5Dflush(m.Samples.Id()), Path, what);
                const hsize_t rows = m.FlushedRows + m.Pending.size();
                // `blocks` grows to hold the pending rows after those already flushed.
                Check(H5Dset_extent(m.Blocks.Id(), &rows), Path, what);
                THandle fileSpace = Space(H5Dget_space(m.Blocks.Id()), Path, what);
                const hsize_t start = m.FlushedRows;
                const hsize_t count = m.Pending.size();
                Check(H5Sselect_hyperslab(fileSpace.Id(), H5S_SELECT_SET, &start, nullptr, &count, nullptr), Path, what);
                THandle memSpace = Space(H5Screate_simple(1, &count, nullptr), Path, what);
                // The memory layout of TBlockRow that Pending is written from.
                THandle memType = BlockRowMemType(Path);
                Check(H5Dwrite(m.Blocks.Id(), memType.Id(), memSpace.Id(), fileSpace.Id(), H5P_DEFAULT, m.Pending.data()),
                      Path, what);
                Check(H5Dflush(m.Blocks.Id()), Path, what);
                // Advanced only after every write succeeded; after a throw the rows stay pending.
                m.FlushedRows = rows;
                m.Pending.clear();
            }
            if (m.TimeMapDirty) WriteTimeMap(m);
        }
        Check(H5Fflush(File.Id(), H5F_SCOPE_LOCAL), Path, "cannot flush the file");
        // Set only on success, so a failed flush stays due.
        LastFlush = TSteady::now();
    }
};

// Creates a new recording: checks the deflate level, takes the given run id or a new one, creates
// the file and writes the root attributes; modules are added before Start.
THdf5Recorder::THdf5Recorder(std::string Path, const THdf5RecorderOptions& Options) : F(std::make_unique<TState>())
{
    TQuietErrors quiet;
    F->Path = std::move(Path);
    F->Options = Options;
    if (Options.DeflateLevel < 0 || Options.DeflateLevel > 9)
        throw ERecordingError(F->Path + ": deflate level " + std::to_string(Options.DeflateLevel) + "; 0 to 9 are allowed");
    // NewRunId() is evaluated either way, as value_or's argument; its result is used only when no
    // run id is given.
    F->RunId = Options.RunId.value_or(NewRunId());
    const std::string what = "cannot create the recording";
    THandle fapl = Plist(H5Pcreate(H5P_FILE_ACCESS), F->Path, what);
    // The newest format: single-writer mode needs it.
    Check(H5Pset_libver_bounds(fapl.Id(), H5F_LIBVER_LATEST, H5F_LIBVER_LATEST), F->Path, what);
    // Exclusive makes creating fail when the file exists; otherwise an existing file is truncated.
    F->File = Check(H5Fcreate(F->Path.c_str(), Options.Exclusive ? H5F_ACC_EXCL : H5F_ACC_TRUNC, H5P_DEFAULT, fapl.Id()),
                    H5Fclose, F->Path, what);
    TAttributes root(F->File.Id(), F->Path, "");
    root.WriteString("format", RecordingFormat);
    root.Write("format_version", RecordingFormatVersion);
    root.WriteString("run_id", RunIdText(F->RunId));
    root.Write<int64_t>("created_realtime_ns", std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                   std::chrono::system_clock::now().time_since_epoch())
                                                   .count());
}

// Reopens a recording to append to it: the reader's view decides what each module keeps, then
// writing resumes after the last whole block.
THdf5Recorder::THdf5Recorder(std::string Path, TAppendTo, const THdf5RecorderOptions& Options)
    : F(std::make_unique<TState>())
{
    TQuietErrors quiet;
    F->Path = std::move(Path);
    F->Options = Options;
    std::vector<TRecordedModule> recorded;
    {
        // The reader lives in this block, so it is closed before the file is opened to write.
        THdf5Reading reading(F->Path);
        F->RunId = reading.RunId();
        for (size_t i = 0; i < reading.ModuleCount(); ++i) recorded.push_back(reading.Module(i));
    }
    F->OpenFile();
    for (const TRecordedModule& r : recorded) {
        TBlockHeader t;
        t.RunId = F->RunId;
        t.Serial = r.Identity.Serial;
        t.Kind = r.Identity.Kind;
        t.SampleType = r.SampleType;
        t.SyncMode = r.Settings.SyncMode;
        t.Channels = r.Channels();
        t.TableHash = r.TableHash;
        auto m = std::make_unique<TState::TModule>(t);
        m->Identity = r.Identity;
        m->Settings = r.Settings;
        m->Aligned = r.Alignment.has_value();
        if (r.Alignment) m->LeaderSerial = r.Alignment->LeaderSerial;
        // Codes are held in this host's order; HDF5 converts them to the file's little-endian
        // type.
        m->MemType = t.SampleType == TSampleType::Int16 ? H5T_NATIVE_INT16 : H5T_NATIVE_INT32;
        m->TimeMap = r.TimeMap;
        F->OpenObjects(*m);
        // Only whole blocks stay: codes beyond the last row and rows without codes go.
        const std::string what = "cannot cut " + F->Where(*m) + " to its whole blocks";
        // Cut to what the reader counted whole; e.g. 12 whole rows naming 9000 frames while
        // `samples` held 9500: the last 500 frames and any reserved rows go.
        const hsize_t rows = r.Blocks.size();
        Check(H5Dset_extent(m->Blocks.Id(), &rows), F->Path, what);
        const hsize_t dims[2] = {r.Frames, t.Channels};
        Check(H5Dset_extent(m->Samples.Id(), dims), F->Path, what);
        m->StoredFrames = r.Frames;
        m->ExtentFrames = r.Frames;
        m->FlushedRows = rows;
        m->FrameBytes = t.Channels * SampleBytes(t.SampleType);
        // The chunk size comes from the file, not from the options, so ReadTail and Store match
        // its chunks.
        m->ChunkFrames = F->FileChunkFrames(*m);
        // Needs StoredFrames, FrameBytes and ChunkFrames set first.
        F->ReadTail(*m);
        if (!r.Blocks.empty()) {
            const TBlockRow& last = r.Blocks.back();
            m->AnyBlock = true;
            m->LastSequence = last.Sequence;
            m->EndFrame = last.FirstFrame + last.Frames;
            // Numbering resumes after the last row: sequence LastSequence + 1 from frame EndFrame.
            // A module without rows keeps the sequencer built from its template.
            m->Sequencer = TBlockSequencer(t, m->LastSequence + 1, m->EndFrame);
        }
        F->Modules.push_back(std::move(m));
    }
    // A file without modules is left unstarted, so AddModule can still create them before Start.
    if (!F->Modules.empty()) Start();
}

// Close may throw; the destructor swallows it.
THdf5Recorder::~THdf5Recorder()
{
    try {
        Close();
    } catch (const std::exception&) {
        // A destructor cannot report it; Close does.
    }
}

size_t THdf5Recorder::AddModule(const TModuleIdentity& Identity, const TModuleSettings& Settings,
                                const std::optional<TAlignment>& Alignment)
{
    TQuietErrors quiet;
    const std::string& path = F->Path;
    if (F->Closed) throw ERecordingError(path + ": a module added after the recording was closed");
    // After Start only AddLateModule may add a module, through the LateModule flag.
    if (F->Started && !F->LateModule)
        throw ERecordingError(path + ": module " + Identity.Serial +
                              " added after Start; every module is added before the recording starts (AddLateModule "
                              "adds one later)");
    if (!UsableSerial(Identity.Serial))
        throw ERecordingError(path + ": serial \"" + Identity.Serial + "\" cannot name a module (1 to " +
                              std::to_string(SerialBytes) + " bytes, no '/')");
    // Each serial names one group, so a second module with it is refused.
    for (const auto& m : F->Modules)
        if (m->Identity.Serial == Identity.Serial)
            throw ERecordingError(path + ": module " + Identity.Serial + " added twice");
    TModuleSettings settings = CompleteSettings(Identity.Kind, Settings, path + ": module " + Identity.Serial);

    TBlockHeader t;
    t.RunId = F->RunId;
    t.Serial = Identity.Serial;
    t.Kind = Identity.Kind;
    t.SampleType = SampleTypeOf(Identity.Kind);
    t.SyncMode = settings.SyncMode;
    t.Channels = static_cast<uint32_t>(settings.ControlWords.size());
    t.TableHash = ControlTableHash(settings.ControlWords);
    // A late module: single-writer mode is left to create its objects and entered again at the
    // end.
    const bool restart = F->Started;
    if (restart) F->LeaveSingleWriter();
    auto m = std::make_unique<TState::TModule>(t);
    m->Identity = Identity;
    m->Settings = settings;
    m->MemType = t.SampleType == TSampleType::Int16 ? H5T_NATIVE_INT16 : H5T_NATIVE_INT32;

    const std::string where = "/" + Identity.Serial;
    const std::string what = "cannot create " + where;
    m->Group = Group(H5Gcreate2(F->File.Id(), Identity.Serial.c_str(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT), path, what);
    TAttributes a(m->Group.Id(), path, where);
    a.WriteString("serial", Identity.Serial);
    a.WriteString("kind", std::string(ModuleKindName(Identity.Kind)));
    a.WriteString("name", Identity.Name);
    a.WriteString("revision", Identity.Revision);
    a.WriteArray("calibration", settings.Calibration);
    a.WriteString("control_table", ControlTableToText(settings.ControlWords, t.Channels));
    a.WriteArray("control_words", settings.ControlWords);
    a.Write("table_hash", t.TableHash);
    a.WriteStrings("channel_names", settings.ChannelNames);
    a.WriteArray("channel_ranges_v", settings.RangesV);
    std::vector<double> offsets, factors;
    for (const TChannelScale& s : settings.Scale) {
        offsets.push_back(s.Offset);
        factors.push_back(s.Factor);
    }
    a.WriteArray("scale_offset", offsets);
    a.WriteArray("scale_factor", factors);
    a.Write("nominal_rate_hz", settings.NominalRateHz);
    a.WriteString("sync_mode", std::string(SyncModeName(settings.SyncMode)));
    // Written now so the group carries the time map attributes from its creation on.
    F->WriteTimeMap(*m);
    if (Alignment) {
        m->Aligned = true;
        m->LeaderSerial = Alignment->LeaderSerial;
        F->WriteAlignment(*m, *Alignment);
    }

    // Frames per chunk, also kept in the module for the tail.
    const hsize_t chunkFrames = F->ChunkFrames(*m);
    {
        const hsize_t dims[2] = {0, t.Channels};
        const hsize_t maxDims[2] = {H5S_UNLIMITED, t.Channels};
        const hsize_t chunk[2] = {chunkFrames, t.Channels};
        THandle space = Space(H5Screate_simple(2, dims, maxDims), path, what + "/samples");
        THandle dcpl = Plist(H5Pcreate(H5P_DATASET_CREATE), path, what + "/samples");
        Check(H5Pset_chunk(dcpl.Id(), 2, chunk), path, what + "/samples");
        if (F->Options.DeflateLevel > 0) {
            // Shuffle is set before deflate, so codes are byte-shuffled before compressing; level
            // 0 leaves `samples` uncompressed.
            Check(H5Pset_shuffle(dcpl.Id()), path, what + "/samples");
            Check(H5Pset_deflate(dcpl.Id(), static_cast<unsigned>(F->Options.DeflateLevel)), path, what + "/samples");
        }
        THandle dapl = F->SamplesAccess(what + "/samples");
        m->ChunkFrames = chunkFrames;
        m->FrameBytes = t.Channels * SampleBytes(t.SampleType);
        // The file holds little-endian codes whatever the host; MemType is native and HDF5
        // converts on write.
        m->Samples = Dataset(H5Dcreate2(m->Group.Id(), "samples",
                                        t.SampleType == TSampleType::Int16 ? H5T_STD_I16LE : H5T_STD_I32LE, space.Id(),
                                        H5P_DEFAULT, dcpl.Id(), dapl.Id()),
                             path, what + "/samples");
    }
    {
        const hsize_t dims = 0;
        const hsize_t maxDims = H5S_UNLIMITED;
        THandle space = Space(H5Screate_simple(1, &dims, &maxDims), path, what + "/blocks");
        THandle dcpl = Plist(H5Pcreate(H5P_DATASET_CREATE), path, what + "/blocks");
        // `blocks` grows by chunks of BlockRowsPerChunk rows.
        Check(H5Pset_chunk(dcpl.Id(), 1, &BlockRowsPerChunk), path, what + "/blocks");
        THandle type = BlockRowFileType(path);
        m->Blocks = Dataset(H5Dcreate2(m->Group.Id(), "blocks", type.Id(), space.Id(), H5P_DEFAULT, dcpl.Id(), H5P_DEFAULT),
                            path, what + "/blocks");
    }
    F->Modules.push_back(std::move(m));
    if (restart) Start();
    // The new module's index is its place in Modules.
    return F->Modules.size() - 1;
}

size_t THdf5Recorder::AddLateModule(const TModuleIdentity& Identity, const TModuleSettings& Settings)
{
    // Before Start a late module is an ordinary one, and the recording starts right after it.
    if (!F->Started) {
        const size_t m = AddModule(Identity, Settings);
        Start();
        return m;
    }
    // The flag lets AddModule pass its check after Start; it is cleared on both the return and the
    // throw.
    F->LateModule = true;
    try {
        const size_t m = AddModule(Identity, Settings);
        F->LateModule = false;
        return m;
    } catch (...) {
        F->LateModule = false;
        throw;
    }
}

void THdf5Recorder::Start()
{
    TQuietErrors quiet;
    if (F->Closed) throw ERecordingError(F->Path + ": Start after the recording was closed");
    // A second Start does nothing.
    if (F->Started) return;
    F->WriteModuleList();
    // Single-writer mode starts after the module list is written.
    Check(H5Fstart_swmr_write(F->File.Id()), F->Path, "cannot start single-writer mode");
    F->Started = true;
    F->LastFlush = TSteady::now();
}

uint64_t THdf5Recorder::Append(size_t Module, const TBlockInfo& Info, std::span<const int16_t> Codes)
{
    // The span's element type picks the code width that AppendCodes checks.
    return F->AppendCodes(Module, Info, Codes.data(), Codes.size(), TSampleType::Int16);
}

uint64_t THdf5Recorder::Append(size_t Module, const TBlockInfo& Info, std::span<const int32_t> Codes)
{
    return F->AppendCodes(Module, Info, Codes.data(), Codes.size(), TSampleType::Int32);
}

// Takes one block as another writer encoded it: the header must match the module's template, carry
// frames and name the payload's size, and come after the last block; the sequencer is not used.
// E.g. after block 41 ending at frame 10000, block 42 from frame 10000 is taken and one starting
// at frame 9990 is refused.
void THdf5Recorder::AppendBlock(size_t Module, const TBlockHeader& Header, std::span<const uint8_t> Payload)
{
    TQuietErrors quiet;
    TState::TModule& m = F->Module(Module, "append");
    if (!F->Started) throw ERecordingError(F->Path + ": append before Start");
    const TBlockHeader& t = m.Template;
    const std::string block = F->Path + ": block " + std::to_string(Header.Sequence) + " of " + Header.Serial;
    if (Header.Serial != t.Serial || Header.Kind != t.Kind || Header.SampleType != t.SampleType)
        throw ERecordingError(block + " appended to " + F->Where(m) + ", another module");
    if (Header.Channels != t.Channels || Header.TableHash != t.TableHash)
        throw ERecordingError(block + " was taken under another control table than " + F->Where(m) + "'s");
    if (Header.Frames == 0) throw ERecordingError(block + " holds no frames");
    if (Payload.size() != PayloadBytes(Header))
        throw ERecordingError(block + ": " + std::to_string(Payload.size()) + " bytes of codes where the header names " +
                              std::to_string(PayloadBytes(Header)));
    if (m.AnyBlock && (Header.Sequence <= m.LastSequence || Header.FirstFrame < m.EndFrame))
        throw ERecordingError(block + " does not follow block " + std::to_string(m.LastSequence) +
                              " (sequence numbers and frames only grow)");
    // Little-endian codes into this host's order (a copy only where they differ).
    const hid_t fileOrder = t.SampleType == TSampleType::Int16 ? H5T_STD_I16LE : H5T_STD_I32LE;
    const void* codes = Payload.data();
    std::vector<uint8_t> native;
    // A result of 0 (different) or below 0 (error) both take the conversion path.
    if (H5Tequal(fileOrder, m.MemType) <= 0) {
        native.assign(Payload.begin(), Payload.end());
        // Converted in a copy: the number of codes is the payload's bytes over the bytes of one
        // code.
        Check(H5Tconvert(fileOrder, m.MemType, Payload.size() / SampleBytes(t.SampleType), native.data(), nullptr,
                         H5P_DEFAULT),
              F->Path, "cannot convert " + F->Where(m) + "'s codes");
        codes = native.data();
    }
    // The block goes in as one header over its own frames.
    F->Store(m, codes, Header.Frames, std::span(&Header, 1));
}

void THdf5Recorder::SetAlignment(size_t Module, const TAlignment& Alignment)
{
    TQuietErrors quiet;
    TState::TModule& m = F->Module(Module, "alignment");
    if (!m.Aligned) throw ERecordingError(F->Path + ": " + F->Where(m) + " was added without an alignment");
    // Before Start the leader may change; after it only the offset and uncertainty may.
    if (F->Started && Alignment.LeaderSerial != m.LeaderSerial)
        throw ERecordingError(F->Path + ": the leader of " + F->Where(m) + " cannot change once the recording started");
    m.LeaderSerial = Alignment.LeaderSerial;
    F->WriteAlignment(m, Alignment);
}

void THdf5Recorder::SetTimeMap(size_t Module, const TRateEstimate& Estimate)
{
    TState::TModule& m = F->Module(Module, "time map");
    // An invalid estimate is ignored and the previous map stays.
    if (!Estimate.Valid) return;
    m.TimeMap = Estimate;
    // The nominal rate always comes from the module's settings; the map is written at the next
    // flush.
    m.TimeMap.NominalRateHz = m.Settings.NominalRateHz;
    m.TimeMapDirty = true;
}

void THdf5Recorder::Flush()
{
    TQuietErrors quiet;
    if (F->Closed) throw ERecordingError(F->Path + ": flush after the recording was closed");
    F->Flush();
}

void THdf5Recorder::Poll()
{
    TQuietErrors quiet;
    // Does nothing unless started and due; then flushes at most once, and only when a module has
    // pending rows or a dirty map.
    if (F->Closed || !F->Started || !F->Due()) return;
    for (const auto& m : F->Modules)
        if (!m->Pending.empty() || m->TimeMapDirty) {
            F->Flush();
            return;
        }
}

void THdf5Recorder::Close()
{
    if (F->Closed) return;
    TQuietErrors quiet;
    // Closed from here on, whatever fails below: the handles close once, in the destructor's
    // order at the latest.
    F->Closed = true;
    std::exception_ptr failure;
    try {
        // A recording closed before Start still gets its module list.
        if (!F->Started) F->WriteModuleList();
        F->Flush();
    } catch (const ERecordingError&) {
        failure = std::current_exception();
        // After a failed flush the file's output goes to /dev/null so the handles below can close.
        F->Abandon();
    }
    bool closed = true;
    for (auto& m : F->Modules) {
        // Each closes whatever the others did.
        const bool samples = m->Samples.Reset();
        const bool blocks = m->Blocks.Reset();
        const bool group = m->Group.Reset();
        closed = samples && blocks && group && closed;
    }
    const bool file = F->File.Reset();
    // The flush's failure is thrown in preference to a close failure.
    if (failure) std::rethrow_exception(failure);
    if (!closed || !file) Fail(F->Path, "cannot close the file");
}

const std::string& THdf5Recorder::Path() const { return F->Path; }
const TRunId& THdf5Recorder::RunId() const { return F->RunId; }
size_t THdf5Recorder::ModuleCount() const { return F->Modules.size(); }

uint64_t THdf5Recorder::AppendedBlocks(size_t Module) const
{
    // at() throws std::out_of_range for an index past the modules, unlike Module.
    const auto& m = *F->Modules.at(Module);
    // Rows, not blocks: blocks joined into one row count once.
    return m.FlushedRows + m.Pending.size();
}

// Rows already in the file.
uint64_t THdf5Recorder::FlushedBlocks(size_t Module) const { return F->Modules.at(Module)->FlushedRows; }

const TBlockHeader& THdf5Recorder::HeaderTemplate(size_t Module) const { return F->Modules.at(Module)->Template; }

const TModuleIdentity& THdf5Recorder::Identity(size_t Module) const { return F->Modules.at(Module)->Identity; }

std::optional<size_t> THdf5Recorder::FindModule(const std::string& Serial) const
{
    for (size_t i = 0; i < F->Modules.size(); ++i)
        if (F->Modules[i]->Identity.Serial == Serial) return i;
    return std::nullopt;
}

std::optional<uint64_t> THdf5Recorder::LastSequence(size_t Module) const
{
    const auto& m = *F->Modules.at(Module);
    // Empty until the module has taken a block.
    return m.AnyBlock ? std::optional<uint64_t>(m.LastSequence) : std::nullopt;
}

// 0 until the module has taken a block; otherwise one past the last block's frames.
uint64_t THdf5Recorder::EndFrame(size_t Module) const { return F->Modules.at(Module)->EndFrame; }

}  // namespace vexa
