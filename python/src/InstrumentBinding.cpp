/*
 * Exposes a multi-module instrument session to Python as the Instrument class. acquire runs one
 * measurement of a fixed frame count or duration, collecting each merged block in memory through
 * TCollectSink, optionally alongside an HDF5 recording, and returns numpy arrays plus timeline and
 * per-module state in a dict built by DataDict; start_stream and next_block return the same dict
 * one block at a time. Each instrument is bound to the thread that opened it, and a Python error
 * kept during a wait, such as Ctrl-C, stops the measurement, closes the instrument and is raised
 * by RaisePending.
 */
#include "InstrumentBinding.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "AvailableMemory.h"
#include "InstrumentHdf5Sink.h"
#include "InstrumentSession.h"
#include "InstrumentSinkFan.h"
#include "InstrumentStream.h"
#include "Ownership.h"
#include "RateFields.h"
#include "SessionErrors.h"
#include "Waiting.h"

namespace py = pybind11;
using namespace vexa::session;

namespace vexa::python {
namespace {

// One module's settings as the package hands them over: control words, kHz (0: the default),
// ring samples (0: the default).
using TPyModuleSettings = std::tuple<std::vector<uint32_t>, double, uint32_t>;

// A vector's data as an array of the given shape and dtype, handed over without a copy.
template <class T>
py::array OwnedArray(std::vector<T>&& Data, py::dtype Type, const std::vector<py::ssize_t>& Shape)
{
    // The vector is moved to the heap and owned by a capsule that deletes it when numpy frees the
    // array, so the array uses its data without copying; empty strides give C order, so Shape must
    // multiply out to the vector's size.
    auto* owned = new std::vector<T>(std::move(Data));
    py::capsule owner(owned, [](void* p) { delete static_cast<std::vector<T>*>(p); });
    return py::array(std::move(Type), Shape, {}, owned->data(), owner);
}

// Merged rows collected one block after another.
struct TRows {
    std::vector<double> Values;
    std::vector<uint8_t> Present;
    uint64_t FirstFrame = 0;
    size_t Frames = 0;
    // The latest block that carried the leader's timeline: its first frame, t0 and dt.
    bool TimeValid = false;
    uint64_t TimedFrame = 0;
    int64_t TimedT0Ns = 0;
    double DtNs = 0.0;

    void Add(const TMergedBlock& Block)
    {
        // FirstFrame comes from the first block only; later blocks are appended after it.
        if (Frames == 0) FirstFrame = Block.FirstFrame;
        Values.insert(Values.end(), Block.Values.begin(), Block.Values.end());
        Present.insert(Present.end(), Block.Present.begin(), Block.Present.end());
        Frames += Block.Frames;
        // Only the most recent block with a valid timeline is kept; an earlier one is overwritten.
        if (Block.TimeValid) {
            TimeValid = true;
            TimedFrame = Block.FirstFrame;
            TimedT0Ns = Block.T0Ns;
            DtNs = Block.DtNs;
        }
    }
};

// The instrument session's sink of acquire: every merged row in memory.
class TCollectSink : public TInstrumentSink {
public:
    explicit TCollectSink(uint64_t ExpectedValues) : FExpected(ExpectedValues) {}
    void Begin(const TInstrumentDescription& Description) override
    {
        Rows.Values.reserve(FExpected);
        // FExpected is frames times channels, so this reserves frames times modules presence
        // flags. Example: 1000 frames of 8 channels on 2 modules gives 8000 values and 8000 / 8 *
        // 2 = 2000 flags; max keeps a zero channel count from dividing by zero.
        Rows.Present.reserve(FExpected / std::max<size_t>(1, Description.Channels) * Description.Modules.size());
    }
    void Block(const TMergedBlock& Block) override { Rows.Add(Block); }
    void End(const TInstrumentResult&) override {}
    TRows Rows;

private:
    // Values to reserve, as computed by CheckMemory; 0 reserves nothing.
    uint64_t FExpected;
};

py::dict AlignmentDict(const TModuleAlignment& A)
{
    py::dict d;
    d["valid"] = A.Valid;
    d["offset_frames"] = A.OffsetFrames;
    d["rate_ratio"] = A.RateRatio;
    d["offset_ns"] = A.OffsetNs;
    d["uncertainty_ns"] = A.UncertaintyNs;
    return d;
}

// Rows, their timeline and every module's state as the package's MergedData takes them.
py::dict DataDict(TRows&& Rows, const TInstrumentDescription& D, const std::vector<TInstrumentModuleResult>& Modules,
                  const std::vector<TModuleAlignment>& Alignment, uint64_t DroppedFrames)
{
    py::dict d;
    const auto frames = static_cast<py::ssize_t>(Rows.Frames);
    // Values become a frames × channels float64 array and Present a frames × modules bool array,
    // both taking over the vectors' memory.
    d["values"] = OwnedArray(std::move(Rows.Values), py::dtype::of<double>(), {frames, static_cast<py::ssize_t>(D.Channels)});
    d["present"] = OwnedArray(std::move(Rows.Present), py::dtype("bool"), {frames, static_cast<py::ssize_t>(D.Modules.size())});
    d["first_frame"] = Rows.FirstFrame;
    // The leader's frame 0 on CLOCK_MONOTONIC_RAW, and on the realtime clock through the
    // leader's own estimate of both.
    const TRateEstimate& leader = Modules.at(D.Leader).Rate;
    if (Rows.TimeValid) {
        // Backs the latest timed block up to frame 0. Example: T0 of 5,000,000 ns at frame 1000
        // with dt 2500 ns gives 5,000,000 − 1000 × 2500 = 2,500,000 ns.
        const double t0 = static_cast<double>(Rows.TimedT0Ns) - static_cast<double>(Rows.TimedFrame) * Rows.DtNs;
        d["t0_monotonic_ns"] = static_cast<int64_t>(std::llround(t0));
        d["dt_ns"] = Rows.DtNs;
        // The realtime value adds the leader's realtime-minus-monotonic offset, and is None when
        // the leader has no valid estimate.
        d["t0_realtime_ns"] = leader.Valid ? py::object(py::int_(static_cast<int64_t>(std::llround(t0)) +
                                                                 (leader.T0RealtimeNs - leader.T0MonotonicNs)))
                                           : py::object(py::none());
    } else {
        d["t0_monotonic_ns"] = py::none();
        d["dt_ns"] = py::none();
        d["t0_realtime_ns"] = py::none();
    }
    d["channel_offsets_ns"] = D.ChannelOffsetsNs;
    d["sync"] = std::string(SyncModeName(D.Sync));
    d["leader"] = D.Leader;
    d["dropped_frames"] = DroppedFrames;
    py::list modules;
    for (size_t i = 0; i < D.Modules.size(); ++i) {
        py::dict m;
        m["serial"] = D.Modules[i].Serial;
        m["table"] = D.Modules[i].Table;
        m["rate_khz"] = D.Modules[i].RateKHz;
        m["lost_samples"] = Modules[i].LostSamples;
        m["delivered_frames"] = Modules[i].DeliveredFrames;
        PutRateEstimate(m, Modules[i].Rate);
        // A stream's per-block alignment is used when it covers this module; otherwise the module
        // result's own alignment is.
        m["alignment"] = AlignmentDict(i < Alignment.size() ? Alignment[i] : Modules[i].Alignment);
        modules.append(m);
    }
    d["modules"] = modules;
    return d;
}

TSyncMode ParseSync(const std::string& Name)
{
    const std::optional<TSyncMode> mode = SyncModeFromName(Name);
    // pybind11 raises py::value_error in Python as ValueError.
    if (!mode) throw py::value_error("sync: '" + Name + "' is not a mode (clock, ttl-start, none)");
    return *mode;
}

class TPyInstrument {
public:
    explicit TPyInstrument(const std::vector<std::string>& Serials)
    {
        // Claim is undone with Unclaim if creating the session throws; otherwise Release undoes
        // it.
        Claim();
        try {
            FSession = std::make_unique<TInstrumentSession>(Serials, MakeDeferringWaitFn(FPending));
        } catch (...) {
            Unclaim();
            throw;
        }
        // Waits during opening defer Python errors into FPending; one kept then is raised here,
        // which also closes the new session.
        RaisePending();
    }

    ~TPyInstrument()
    {
        if (!FSession) return;
        // On any other thread the objects are detached from their smart pointers without being
        // destroyed, and Unclaim is not called.
        if (std::this_thread::get_id() == FOwner) {
            Release();
        } else {
            // The modules' supervision threads stop only on the owning thread: keep them rather
            // than wait for a step nobody runs.
            (void)FStream.release();
            (void)FStreamRecord.release();
            (void)FSession.release();
        }
    }

    TPyInstrument(const TPyInstrument&) = delete;
    TPyInstrument& operator=(const TPyInstrument&) = delete;

    void Close()
    {
        // Closing twice is allowed; only the first call releases.
        CheckThread();
        if (FSession) Release();
    }

    bool Closed() const { return !FSession; }

    py::list Modules()
    {
        py::list out;
        TInstrumentSession& s = S();
        for (size_t i = 0; i < s.ModuleCount(); ++i) {
            const TModuleSession& m = s.Module(i);
            out.append(py::make_tuple(m.Serial(), FamilyName(m.Family()), m.Description()));
        }
        return out;
    }

    py::dict Acquire(const std::vector<TPyModuleSettings>& Settings, const std::string& Sync, size_t Leader,
                     std::optional<std::pair<size_t, uint32_t>> StartOutput, uint64_t Frames, uint32_t TimeMs,
                     uint32_t BlockFrames, std::optional<double> HoldSeconds, const std::string& RecordH5)
    {
        // Any running stream is ended before this measurement, so an error closing its recording
        // is raised here.
        EndStream();
        TInstrumentRequest request = Request(Sync, Leader, StartOutput, BlockFrames);
        request.HoldSeconds = HoldSeconds;
        request.Frames = Frames;
        request.TimeMs = TimeMs;
        const std::vector<TInstrumentModule> modules = ModuleSettings(Settings);
        // CheckMemory runs before the recording file is opened or any module starts, so a result
        // that cannot fit raises ValueError at no cost.
        TCollectSink collect(CheckMemory(modules, request));
        // Created before measuring: a path that cannot be written costs no measurement.
        std::unique_ptr<TInstrumentHdf5Sink> record;
        if (!RecordH5.empty()) record = std::make_unique<TInstrumentHdf5Sink>("record", RecordH5);
        std::vector<TInstrumentSink*> sinks{&collect};
        if (record) sinks.push_back(record.get());
        TInstrumentSinkFan sink(std::move(sinks));
        // StopOnError lets a deferred Python error end the measurement early.
        TInstrumentResult r = S().Acquire(modules, request, sink, StopOnError());
        // A pending Python error takes precedence over a device failure and closes the instrument.
        RaisePending();
        // A failure text from the session becomes a device error with code -1.
        if (!r.Failure.empty()) throw TDeviceFailure(-1, r.Failure);
        std::vector<TModuleAlignment> alignment;
        for (const TInstrumentModuleResult& m : r.Modules) alignment.push_back(m.Alignment);
        // A completed acquisition reports no dropped frames.
        return DataDict(std::move(collect.Rows), r.Description, r.Modules, alignment, 0);
    }

    void StartStream(const std::vector<TPyModuleSettings>& Settings, const std::string& Sync, size_t Leader,
                     std::optional<std::pair<size_t, uint32_t>> StartOutput, uint32_t BlockFrames,
                     std::optional<double> HoldSeconds, const std::string& RecordH5)
    {
        EndStream();
        TInstrumentRequest request = Request(Sync, Leader, StartOutput, BlockFrames);
        request.HoldSeconds = HoldSeconds;
        const std::vector<TInstrumentModule> modules = ModuleSettings(Settings);
        // Created before the modules start: a path that cannot be written costs nothing.
        std::unique_ptr<TInstrumentHdf5Sink> record;
        if (!RecordH5.empty()) record = std::make_unique<TInstrumentHdf5Sink>("record", RecordH5);
        // The stream gets a raw pointer to the recording; ownership moves into FStreamRecord only
        // after the stream has been built, so if that constructor throws, the local still deletes
        // the file sink.
        FStream = std::make_unique<TInstrumentStream>(S(), modules, request, record.get());
        FStreamRecord = std::move(record);
    }

    /// The next merged block, or None once the stream has stopped; DeviceError when a module
    /// broke it off (after the blocks merged before).
    py::object NextBlock()
    {
        // Called for its checks alone: the wrong thread or a closed instrument raises even when no
        // stream runs.
        S();
        if (!FStream) return py::none();
        std::optional<TMergedBlock> block = FStream->Next(StopOnError().StopRequested);
        RaisePending();
        if (!block) {
            // The failure state is read before EndStream destroys the stream.
            const std::string failure = FStream->Failure();
            const bool recording = FStream->RecordingFailed();
            EndStream();
            // A recording failure is raised as a file error ahead of a device failure; an empty
            // failure text means the stream simply ended, giving None.
            if (recording) throw TFileFailure(failure);
            if (!failure.empty()) throw TDeviceFailure(-1, failure);
            return py::none();
        }
        const TInstrumentDescription& d = FStream->Description();
        std::vector<TInstrumentModuleResult> modules;
        // A snapshot of each module's state as of this block.
        for (size_t i = 0; i < d.Modules.size(); ++i) modules.push_back(FStream->ModuleState(i));
        TRows rows;
        rows.Add(*block);
        return DataDict(std::move(rows), d, modules, block->Alignment, FStream->DroppedFrames());
    }

    // Reports 0 when no stream runs; unlike the other members it does not check the thread.
    uint32_t StreamBlockFrames() const { return FStream ? FStream->BlockFrames() : 0; }

    void EndStream()
    {
        CheckThread();
        // The recording outlives the stream that writes it.
        std::unique_ptr<TInstrumentHdf5Sink> record = std::move(FStreamRecord);
        std::unique_ptr<TInstrumentStream> stream = std::move(FStream);
        if (stream) {
            // The GIL is released while stopping, so other Python threads can run during a
            // blocking stop.
            py::gil_scoped_release release;
            // Ends the recording here, so that a failure to close it is raised (OSError).
            stream->Stop();
        }
    }

private:
    TInstrumentSession& S()
    {
        CheckThread();
        // Every Python-facing method except closed and stream_block_frames reaches CheckThread,
        // directly or through this accessor.
        if (!FSession) throw std::logic_error("the instrument is closed");
        return *FSession;
    }

    void CheckThread() const
    {
        if (std::this_thread::get_id() != FOwner)
            throw std::runtime_error("vexa: the instrument is used from another thread than the one that opened it");
    }

    void Release()
    {
        {
            // Stream, recording and session are destroyed in that order with the GIL released, so
            // their teardown does not hold it; Unclaim follows once they are gone.
            py::gil_scoped_release release;
            FStream.reset();
            FStreamRecord.reset();
            FSession.reset();
        }
        Unclaim();
    }

    // Any family other than L791 is reported as E140.
    static std::string FamilyName(TFamily Family) { return Family == TFamily::L791 ? "L791" : "E140"; }

    static TInstrumentRequest Request(const std::string& Sync, size_t Leader,
                                      const std::optional<std::pair<size_t, uint32_t>>& StartOutput, uint32_t BlockFrames)
    {
        TInstrumentRequest r;
        r.Sync = ParseSync(Sync);
        r.Leader = Leader;
        // The pair's two members are copied in order into TInstrumentStartOutput; None leaves
        // StartOutput unset.
        if (StartOutput) r.StartOutput = TInstrumentStartOutput{StartOutput->first, StartOutput->second};
        r.BlockFrames = BlockFrames;
        return r;
    }

    static std::vector<TInstrumentModule> ModuleSettings(const std::vector<TPyModuleSettings>& Settings)
    {
        std::vector<TInstrumentModule> modules;
        // Each tuple is unpacked as (table, rate, buffer) and copied as given, zeros included.
        for (const auto& [table, rate, buffer] : Settings) {
            TInstrumentModule m;
            m.Settings.Table = table;
            m.Settings.RateKHz = rate;
            m.Settings.BufferSamples = buffer;
            modules.push_back(std::move(m));
        }
        return modules;
    }

    // Values the result will hold; ValueError, before anything starts, when they and the mask
    // would not fit in the memory available. The frames of a timed measurement are those of the
    // leader's rate as asked (the settled one differs by a divider's rounding at most).
    uint64_t CheckMemory(const std::vector<TInstrumentModule>& Modules, const TInstrumentRequest& Request)
    {
        TInstrumentSession& s = S();
        size_t channels = 0;
        for (const TInstrumentModule& m : Modules) channels += m.Settings.Table.size();
        // With no channels or an out-of-range leader, nothing is checked and 0 is returned, so
        // nothing is reserved.
        if (channels == 0 || Request.Leader >= Modules.size()) return 0;
        uint64_t frames = Request.Frames;
        // A timed measurement turns its duration into frames at the leader's requested rate, or at
        // the family's upper ADC rate when that is 0, plus 1% and 32 frames. Example: 400 kHz,
        // 1000 ms and 4 leader channels give ceil(400 × 1.01 × 1000 / 4) + 32 = 101,032 frames.
        if (frames == 0) {
            const TInstrumentModule& leader = Modules[Request.Leader];
            const double rateKHz = leader.Settings.RateKHz > 0.0
                                       ? leader.Settings.RateKHz
                                       : TModuleSession::AdcRateRangeKHz(s.Module(Request.Leader).Family()).second;
            frames = static_cast<uint64_t>(
                std::ceil(rateKHz * 1.01 * Request.TimeMs / static_cast<double>(leader.Settings.Table.size()))) + 32;
        }
        // Each frame holds one double per channel of all modules plus one presence byte per
        // module: 8 channels on 2 modules take 66 bytes.
        const uint64_t rowBytes = channels * sizeof(double) + Modules.size();
        const uint64_t available = AvailableMemoryBytes();
        // Comparing with available / rowBytes avoids overflowing frames × rowBytes.
        if (frames > available / rowBytes) {
            const long double bytes = static_cast<long double>(frames) * rowBytes;
            // The product is formed in long double; at 1.8e19 bytes or more, near the uint64_t
            // limit, a fixed text replaces ByteCountText.
            const std::string need = bytes >= 1.8e19L ? "more than 18 EB" : ByteCountText(static_cast<uint64_t>(bytes));
            const std::string asked = Request.Frames != 0 ? "frames: " + std::to_string(Request.Frames) + " frames"
                                                          : "time_ms: " + std::to_string(Request.TimeMs) + " ms";
            throw TBadSetting(asked + " of " + std::to_string(channels) + " channels need " + need +
                              " for the result, more than the " + ByteCountText(available) +
                              " of memory available; stream() measures any length in blocks");
        }
        return frames * channels;
    }

    // The measurement ends when a wait kept a Python error (Ctrl-C).
    TAcquisitionHooks StopOnError() const
    {
        TAcquisitionHooks hooks;
        // The hook holds its own reference to the pending-error state, so it stays valid for as
        // long as the session keeps the hook.
        hooks.StopRequested = [pending = FPending] { return pending->Error.has_value(); };
        return hooks;
    }

    // Ctrl-C (or a hook's error) kept by a wait: the measurement has stopped; the instrument is
    // closed and the error raised.
    void RaisePending()
    {
        if (!FPending->Error) return;
        // The error is moved out and reset before Release, so it is raised exactly once and a
        // later call finds nothing pending.
        py::error_already_set error = std::move(*FPending->Error);
        FPending->Error.reset();
        Release();
        throw error;
    }

    // The owner is the thread that constructed the object.
    std::thread::id FOwner = std::this_thread::get_id();
    std::shared_ptr<TPendingError> FPending = std::make_shared<TPendingError>();
    std::unique_ptr<TInstrumentSession> FSession;
    std::unique_ptr<TInstrumentStream> FStream;
    std::unique_ptr<TInstrumentHdf5Sink> FStreamRecord;
};

}  // namespace

void BindInstrument(py::module_& m)
{
    py::class_<TPyInstrument>(m, "Instrument", "Several open modules measured as one instrument.")
        .def(py::init<const std::vector<std::string>&>(), py::arg("serials"))
        .def("close", &TPyInstrument::Close)
        .def_property_readonly("closed", &TPyInstrument::Closed)
        .def("modules", &TPyInstrument::Modules, "(serial, family, description) of every module, in order.")
        .def("acquire", &TPyInstrument::Acquire, py::arg("modules"), py::arg("sync"), py::arg("leader"),
             py::arg("start_output"), py::arg("frames"), py::arg("time_ms"), py::arg("block_frames"),
             py::arg("hold_seconds") = std::nullopt, py::arg("record_h5") = std::string())
        .def("start_stream", &TPyInstrument::StartStream, py::arg("modules"), py::arg("sync"), py::arg("leader"),
             py::arg("start_output"), py::arg("block_frames"), py::arg("hold_seconds") = std::nullopt,
             py::arg("record_h5") = std::string())
        .def("next_block", &TPyInstrument::NextBlock)
        .def_property_readonly("stream_block_frames", &TPyInstrument::StreamBlockFrames)
        .def("stop_stream", [](TPyInstrument& i) {
            // Stopping a stream on a closed instrument does nothing instead of raising.
            if (!i.Closed()) i.EndStream();
        });
}

}  // namespace vexa::python
