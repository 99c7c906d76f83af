// The extension module vexa._vexa: modules of the E14-140 and L-791 families as sessions, the
// device list, replay of measurement files and the control-table text, for the Python package.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Create.h"
#include "DeviceScan.h"
#include "HostClock.h"
#include "InstrumentBinding.h"
#include "ModuleSession.h"
#include "Ownership.h"
#include "RateFields.h"
#include "FrameColumns.h"
#include "Recording.h"
#include "RecordingTypes.h"
#include "ReplayFrames.h"
#include "TableText.h"
#include "Thread.h"
#include "SessionErrors.h"
#include "Waiting.h"

namespace py = pybind11;
using namespace vexa;
using namespace vexa::python;
using namespace vexa::session;

namespace {

TFormatData ParseUnitName(const std::string& unit)
{
    if (unit == "V") return TFormatData::V;
    if (unit == "mV") return TFormatData::mV;
    if (unit == "code") return TFormatData::Code;
    throw py::value_error("unit: '" + unit + "' is not a unit (V, mV or code)");
}

TSync ParseSyncName(const std::string& sync)
{
    if (sync == "none") return TSync::None;
    if (sync == "analog") return TSync::Analog;
    if (sync == "ttl") return TSync::Ttl;
    if (sync == "ttl-frame") return TSync::TtlFrame;
    throw py::value_error("sync: '" + sync + "' is not a mode (none, analog, ttl, ttl-frame)");
}

TFamily ParseFamilyName(const std::string& family)
{
    if (family == "E140") return TFamily::E140;
    if (family == "L791") return TFamily::L791;
    throw py::value_error("family: '" + family + "' is not served (E140, L791)");
}

// A vector's data as an array of the given shape, handed over without a copy: the array owns it.
template <class T>
py::array OwnedArray(std::vector<T>&& data, const std::vector<py::ssize_t>& shape)
{
    if (data.empty()) return py::array_t<T>(shape);
    auto* owned = new std::vector<T>(std::move(data));
    py::capsule owner(owned, [](void* p) { delete static_cast<std::vector<T>*>(p); });
    return py::array_t<T>(shape, owned->data(), owner);
}

// Whole frames as a (frames x channels) array: int16 raw codes, or float64 values.
py::array FramesArray(TFrames&& f)
{
    const std::vector<py::ssize_t> shape{static_cast<py::ssize_t>(f.Frames), static_cast<py::ssize_t>(f.Channels)};
    if (f.Unit == TFormatData::Code) return OwnedArray(std::move(f.Codes), shape);
    return OwnedArray(std::move(f.Values), shape);
}

// The block info as the package's Measurement takes it: None where no host read the frames or
// no rate has been measured.
py::dict InfoDict(const TBlockInfo& info)
{
    py::dict d;
    py::list gaps;
    for (const TBlockGap& g : info.Gaps) gaps.append(py::make_tuple(g.Frame, g.LostFrames));
    d["first_frame"] = info.FirstFrame;
    d["gaps"] = gaps;
    d["lost_samples_before"] = info.LostSamplesBefore;
    d["host_monotonic_ns"] = info.HostTimeValid ? py::object(py::int_(info.HostMonotonicRawNs)) : py::object(py::none());
    d["host_realtime_ns"] = info.HostTimeValid ? py::object(py::int_(info.HostRealtimeNs)) : py::object(py::none());
    const TRateEstimate& r = info.Rate;
    d["nominal_rate_hz"] = r.Valid ? py::object(py::cast(r.NominalRateHz)) : py::object(py::none());
    PutRateEstimate(d, r);
    return d;
}

py::tuple FramesResult(TFrames&& f)
{
    const uint64_t lost = f.LostSamples;
    const double rate = f.RateKHz;
    py::dict info = InfoDict(f.Info);
    return py::make_tuple(FramesArray(std::move(f)), lost, rate, info);
}

// One module as the Python package's core object.
class TPyModule {
public:
    // Parses the family before claiming, so a bad name raises ValueError with nothing held. FSelf
    // is created holding null and handed to the wait function before the session exists. It is
    // filled only after construction succeeds and cleared again on release, so the wait function
    // sees null both while the session is being built and after it is gone. If construction
    // throws, the claim is given back before the exception propagates.
    TPyModule(const std::string& family, std::optional<std::string> serial, std::optional<int32_t> slot)
    {
        const TFamily f = ParseFamilyName(family);
        Claim();
        FSelf = std::make_shared<TModuleSession*>(nullptr);
        try {
            FSession = std::make_unique<TModuleSession>(f, serial, slot, MakeWaitFn(FSelf));
        } catch (...) {
            Unclaim();
            throw;
        }
        *FSelf = FSession.get();
    }

    // A never-opened or already released module needs nothing here.
    ~TPyModule()
    {
        if (!FSession) return;
        // Off the owning thread the session object is deliberately leaked. FSelf is still cleared,
        // so the wait function no longer reaches it.
        if (std::this_thread::get_id() == FOwner) {
            Release();
        } else {
            // The supervision thread can only be stopped on the owning thread: keep it rather
            // than wait forever for a step nobody runs.
            (void)FSession.release();
            *FSelf = nullptr;
        }
    }

    TPyModule(const TPyModule&) = delete;
    TPyModule& operator=(const TPyModule&) = delete;

    // The recording is moved out before the session is released, so FRecord is empty whatever End
    // does, and the file is closed with the counts gathered so far. A second Close finds no
    // session and no recording and does nothing.
    void Close()
    {
        CheckThread();
        std::unique_ptr<TRecording> record = std::move(FRecord);
        if (FSession) Release();
        if (record) record->End(FRecordFrames, FRecordLost);
    }

    // Either the object holds no session or the session itself reports closed; both count as
    // closed.
    bool Closed() const { return !FSession || FSession->Closed(); }

    // Every call into the session passes here. Another thread gets runtime_error, and a closed
    // module gets logic_error, which the translator turns into RuntimeError because it is not
    // invalid_argument.
    TModuleSession& S()
    {
        CheckThread();
        if (Closed()) throw std::logic_error("the module is closed");
        return *FSession;
    }

    // Unit and sync names are parsed here, so a misspelt name raises ValueError before the module
    // is touched.
    TAdcSettings Settings(const std::vector<uint32_t>& table, double rate, const std::string& unit,
                          const std::string& sync, int threshold, std::optional<uint32_t> syncChannel,
                          uint32_t buffer)
    {
        TAdcSettings s;
        s.Table = table;
        s.RateKHz = rate;
        s.Unit = ParseUnitName(unit);
        s.Sync = ParseSyncName(sync);
        s.ThresholdMv = static_cast<int16_t>(threshold);
        s.SyncChannel = syncChannel;
        s.BufferSamples = buffer;
        return s;
    }

    // A measurement recorded in HDF5 while it runs: the codes of every harvest go to the file as
    // they come, flushed at least once a second; the result is in the unit asked, as without.
    // The file is created first, so that a path that cannot be written fails before measuring.
    TFrames AcquireRecorded(const TAdcSettings& settings, uint64_t frames, uint32_t timeMs, const std::string& path)
    {
        // Rows may span the fits of the 5 ms blocks: Python dates recorded frames by the time map.
        THdf5Sink sink("record", path, StepBlocksRowBytes, true);
        // The sink lives only for this call, and no raw record path is passed alongside it.
        return S().Acquire(settings, frames, timeMs, "", &sink);
    }

    void StartStream(const TAdcSettings& settings, uint32_t blockFrames, const std::string& path,
                     const std::string& publish = {}, const std::string& subject = {}, const std::string& natsConfig = {},
                     double publishBufferS = 10.0)
    {
        // A previous stream's recording is closed first, keeping its own frame counts, and the old
        // publisher report is dropped so it is not shown for the new stream.
        EndRecording();
        FLastPublish.reset();
        // With neither a file nor a publisher the stream runs without any recording, and blocks
        // come back exactly as the session gives them.
        if (path.empty() && publish.empty()) {
            S().StartStream(settings, blockFrames);
            return;
        }
        // The module is asked for raw codes (CodeSettings) so the recording receives codes.
        // NextBlock then converts each block to the unit asked through InUnit.
        auto record = std::make_unique<TRecording>(path, settings);
        if (!publish.empty()) record->Publish(publish, subject, natsConfig, publishBufferS);
        S().StartStream(record->CodeSettings(), blockFrames);
        // Begin runs after the stream has started. If it fails, the stream is stopped so that no
        // stream runs without its recording, and FRecord stays empty because it has not been
        // assigned yet.
        try {
            record->Begin(*FSession, FSession->Adc().Frequency());
        } catch (...) {
            FSession->StopStream();
            throw;
        }
        // The recording and its counters are set only once everything has succeeded.
        FRecord = std::move(record);
        FRecordFrames = 0;
        FRecordLost = 0;
    }

    TFrames NextBlock()
    {
        TFrames f = S().NextBlock();
        if (!FRecord) return f;
        try {
            FRecord->Block(f.Info, f.Codes);
        } catch (...) {
            // A recording that cannot be written ends the stream; its file closes quietly.
            FRecord.reset();
            FSession->StopStream();
            throw;
        }
        // Frames add up block by block, while the lost count is replaced by each block's
        // LostSamples value.
        FRecordFrames += f.Frames;
        FRecordLost = f.LostSamples;
        return InUnit(*FRecord, std::move(f));
    }

    /// Ends the stream's recording (nothing when none is made); OSError when closing it fails.
    void EndRecording()
    {
        // Moving the recording out first means that a failing End leaves no recording behind, and
        // a repeated call returns at once.
        std::unique_ptr<TRecording> record = std::move(FRecord);
        if (!record) return;
        record->End(FRecordFrames, FRecordLost);
        // The final report is kept together with its subject, so PublishReport can still answer
        // after the recording object is gone.
        if (auto report = record->PublishReport()) FLastPublish = std::make_pair(*report, record->PublishSubject());
    }

    /// The stream's publisher's report: live while it runs, final after it ended; None when the
    /// stream publishes nothing.
    py::object PublishReport() const
    {
        // A running recording's live report takes precedence over one saved from an earlier
        // stream.
        if (FRecord)
            if (auto report = FRecord->PublishReport()) return PublishReportDict(*report, FRecord->PublishSubject());
        if (FLastPublish) return PublishReportDict(FLastPublish->first, FLastPublish->second);
        return py::none();
    }

    // Feeds a Python source of output frames until the player has what it wants.
    std::function<void()> Feeder(py::object refill)
    {
        // No refill callable gives an empty function.
        if (refill.is_none()) return {};
        // The lambda keeps a reference to the callable and reads the player afresh each time. It
        // loops until the player wants no more frames or no player is left, asking refill for
        // exactly the count wanted.
        return [this, refill] {
            TDacPlayer* player = FSession->DacPlayer();
            while (player != nullptr && player->FramesWanted() > 0) {
                py::object got = refill(player->FramesWanted());
                // Both None and a zero-row array end the feed.
                if (got.is_none()) {
                    player->EndFeed();
                    return;
                }
                // forcecast converts any numeric array, an int array for example, into a C-ordered
                // float64 copy. Feed therefore gets shape(0)×2 doubles laid out frame by frame.
                const auto a = py::cast<py::array_t<double, py::array::c_style | py::array::forcecast>>(got);
                if (a.ndim() != 2 || a.shape(1) != 2) throw py::value_error("refill must give an array of (frames, 2) volts");
                if (a.shape(0) == 0) {
                    player->EndFeed();
                    return;
                }
                player->Feed(a.data(), static_cast<size_t>(a.shape(0)));
            }
        };
    }

private:
    void CheckThread() const
    {
        // FOwner is fixed at construction, so only the thread that created the object may use it.
        if (std::this_thread::get_id() != FOwner)
            throw std::runtime_error("vexa: the module is used from another thread than the one that opened it");
    }

    // The GIL is released while the session is destroyed, so other Python threads can run during
    // teardown. FSelf is cleared and the claim returned only afterwards.
    void Release()
    {
        {
            py::gil_scoped_release release;
            FSession.reset();
        }
        *FSelf = nullptr;
        Unclaim();
    }

    static TFrames InUnit(const TRecording& record, TFrames&& f)
    {
        // Code-unit recordings pass through unchanged. Otherwise the codes are converted to values
        // and then cleared, so FramesArray picks Values and the codes' memory is freed.
        if (record.Unit() == TFormatData::Code) return std::move(f);
        f.Values = record.Values(f.Codes);
        f.Codes = {};
        f.Unit = record.Unit();
        return std::move(f);
    }

    std::thread::id FOwner = std::this_thread::get_id();
    // Shared with the wait function made in the constructor; it points at the session only while
    // the session is alive.
    std::shared_ptr<TModuleSession*> FSelf;
    std::unique_ptr<TModuleSession> FSession;
    // Owned here for the whole stream; it is cleared by EndRecording, Close, or a write failure.
    std::unique_ptr<TRecording> FRecord;  ///< the running stream's recording and publisher
    std::optional<std::pair<TPublishReport, std::string>> FLastPublish;  ///< the last stream's publisher
    // Frames written to the running recording, and the latest lost count, both passed to End.
    uint64_t FRecordFrames = 0;
    uint64_t FRecordLost = 0;
};

py::list Devices()
{
    std::vector<session::TDeviceEntry> found;
    {
        // Both scans run without the GIL. Driver slots are scanned only when the lcomp.dll
        // instance can be created, while X502 devices are scanned every time.
        py::gil_scoped_release release;
        if (CallCreateInstance(u"lcomp.dll")) found = session::ScanDriverSlots();
        for (auto& d : session::ScanX502Devices()) found.push_back(std::move(d));
    }
    py::list out;
    for (const auto& d : found)
        out.append(py::make_tuple(d.Kind, d.SerNum, d.Name, d.Slot < 0 ? py::object(py::none()) : py::int_(d.Slot)));
    return out;
}

py::tuple Replay(const std::string& path, const std::string& family, const std::vector<uint32_t>& table,
                 const std::string& unit, const std::vector<float>& koef)
{
    // The names are parsed before the file is read, so a bad name fails at once.
    const TFamily f = ParseFamilyName(family);
    const TFormatData u = ParseUnitName(unit);
    TFrames frames;
    {
        py::gil_scoped_release release;
        frames = ReplayFrames(path, f, table, u, koef);
    }
    return FramesResult(std::move(frames));
}

// Tests: the host clocks follow a C function of microseconds (the simulator's clock), from the
// given bases; address 0 restores the system's clocks. A C function, not a Python callable: the
// clocks are read with the GIL released.
void SetHostClock(uintptr_t address, int64_t monotonicBaseNs, int64_t realtimeBaseNs)
{
    // Zero restores the system clocks; any other value is taken as the address of a function and
    // called as one.
    if (address == 0) {
        SetHostClockSource({});
        return;
    }
    using TNowUs = uint64_t (*)();
    const auto now = reinterpret_cast<TNowUs>(address);
    SetHostClockSource([now, monotonicBaseNs, realtimeBaseNs] {
        // Microseconds times 1000 give nanoseconds, added to each base. For example, now() = 1500
        // with bases 0 and 10^18 gives 1,500,000 and 10^18 + 1,500,000, so both clocks advance by
        // the same amount.
        const int64_t ns = static_cast<int64_t>(now()) * 1000;
        return THostTime{monotonicBaseNs + ns, realtimeBaseNs + ns};
    });
}

// The table parser is the command line's: its messages name the option, here the argument.
std::vector<uint32_t> ParseTable(const std::string& text)
{
    // rfind(option, 0) == 0 tests for the prefix. For example, "--table: bad entry" becomes
    // "table: bad entry", and a message without the prefix is kept whole behind "table: ".
    try {
        return ParseControlTable(text);
    } catch (const TBadSetting& e) {
        std::string message = e.what();
        const std::string option = "--table: ";
        if (message.rfind(option, 0) == 0) message.erase(0, option.size());
        throw py::value_error("table: " + message);
    }
}

// Looks up the named exception class in vexa._errors, builds an instance from the arguments, and
// leaves it as the pending Python error.
void RaisePython(const char* className, py::tuple args)
{
    py::object cls = py::module_::import("vexa._errors").attr(className);
    PyErr_SetObject(cls.ptr(), cls(*args).ptr());
}

}  // namespace

PYBIND11_MODULE(_vexa, m)
{
    m.doc() = "Core of the vexa package: the module components run from Python (see vexa).";

    // Clauses are tried in order. An exception matching none of them leaves the lambda, and
    // pybind11 passes it to its other translators, so errors such as the runtime_error from
    // another thread still become RuntimeError.
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const TDeviceFailure& e) {
            // A negative code means no component code applies, and it is passed as None.
            RaisePython("DeviceError", py::make_tuple(e.what(), e.Code < 0 ? py::object(py::none()) : py::int_(e.Code)));
        } catch (const TNoDevice& e) {
            RaisePython("NoDeviceError", py::make_tuple(e.what(), py::none()));
        } catch (const TFileFailure& e) {
            PyErr_SetString(PyExc_OSError, e.what());
        } catch (const TSessionError& e) {
            PyErr_SetString(PyExc_OSError, e.what());
        } catch (const ERecordingError& e) {
            // A recording that is not one, damaged, or of another version: the message names the file.
            PyErr_SetString(PyExc_OSError, e.what());
        } catch (const std::logic_error& e) {
            // invalid_argument becomes ValueError, while other logic errors such as "the module is
            // closed" become RuntimeError.
            if (dynamic_cast<const std::invalid_argument*>(&e) != nullptr)
                PyErr_SetString(PyExc_ValueError, e.what());
            else
                PyErr_SetString(PyExc_RuntimeError, e.what());
        }
    });

    m.def("devices", &Devices, "Devices present: (kind, serial, name, slot or None) tuples.");
    m.def("parse_table", &ParseTable, py::arg("text"),
          "E14-140 control words of a table text: \"32;1;\" or \"X1-Y1:10,X2:2.5\".");
    m.def("readable_entry", [](uint32_t word) { return ReadableEntry(word); }, py::arg("word"), "\"X1-Y1:10\" of an E14-140 control word.");
    m.def("replay", &Replay, py::arg("path"), py::arg("family"), py::arg("table"), py::arg("unit"), py::arg("koef"),
          "Frames of a raw measurement file of a family (E140, L791), as acquire returns them: "
          "(array, lost samples, rate, block info).");
    m.def("set_host_clock", &SetHostClock, py::arg("now_us_address"), py::arg("monotonic_base_ns"),
          py::arg("realtime_base_ns"),
          "Tests: the host clocks follow the C function uint64_t now_us(void) at that address; 0 restores them.");
    m.def("set_wait_hook", &SetWaitHook, py::arg("hook"),
          "Callable run at the start of every turn of every wait (tests: a manual clock); None clears it.");
    m.def("error_text", &TVexa::TextError, py::arg("code"), "Text of a component error code.");
    m.def(
        "adc_rate_range_khz",
        [](const std::string& family) { return TModuleSession::AdcRateRangeKHz(ParseFamily(family)); },
        py::arg("family"), "Lowest and highest ADC rate of a family in kHz.");
    m.def("dac_frame_rate_khz", &TModuleSession::DacFrameRateKHz, py::arg("divider"),
          "E14-140 output frame rate per channel at 200 kHz / divider words.");

    BindReading(m);
    // Registered on the same module object, so vexa._vexa exposes both the Instrument class and
    // Module.
    BindInstrument(m);

    // Each property and method goes through S(), so wrong-thread and closed-module errors apply to
    // all of them except those that check Closed() first.
    py::class_<TPyModule>(m, "Module", "One open module of the E140 or L791 family.")
        .def(py::init<const std::string&, std::optional<std::string>, std::optional<int32_t>>(), py::arg("family"),
             py::arg("serial") = py::none(), py::arg("slot") = py::none())
        .def("close", &TPyModule::Close)
        .def_property_readonly("closed", &TPyModule::Closed)
        .def_property_readonly("serial", [](TPyModule& s) { return s.S().Serial(); })
        .def_property_readonly("name", [](TPyModule& s) { return s.S().Name(); })
        .def_property_readonly("revision", [](TPyModule& s) { return s.S().Revision(); })
        .def_property_readonly("slot", [](TPyModule& s) { return s.S().Slot(); })
        .def_property_readonly("has_dac", [](TPyModule& s) { return s.S().HasDac(); })
        .def_property_readonly("adc_calibration", [](TPyModule& s) { return s.S().AdcCalibration(); })
        .def(
            "acquire",
            [](TPyModule& s, const std::vector<uint32_t>& table, double rate, const std::string& unit,
               const std::string& sync, int threshold, std::optional<uint32_t> syncChannel, uint32_t buffer,
               uint64_t frames, uint32_t timeMs, const std::string& record, const std::string& recordH5) {
                // The settings are built first, so bad unit or sync names fail before any
                // measurement starts.
                const TAdcSettings settings = s.Settings(table, rate, unit, sync, threshold, syncChannel, buffer);
                // When an HDF5 path is given it takes precedence, and the raw record path is then
                // ignored.
                if (!recordH5.empty()) return FramesResult(s.AcquireRecorded(settings, frames, timeMs, recordH5));
                return FramesResult(s.S().Acquire(settings, frames, timeMs, record));
            },
            py::arg("table"), py::arg("rate_khz"), py::arg("unit"), py::arg("sync"), py::arg("threshold_mv"),
            py::arg("sync_channel"), py::arg("buffer_samples"), py::arg("frames"), py::arg("time_ms"),
            py::arg("record"), py::arg("record_h5") = "")
        .def(
            "start_stream",
            [](TPyModule& s, const std::vector<uint32_t>& table, double rate, const std::string& unit,
               const std::string& sync, int threshold, std::optional<uint32_t> syncChannel, uint32_t buffer,
               uint32_t blockFrames, const std::string& recordH5, const std::string& publish, const std::string& subject,
               const std::string& natsConfig, double publishBufferS) {
                s.StartStream(s.Settings(table, rate, unit, sync, threshold, syncChannel, buffer), blockFrames, recordH5,
                              publish, subject, natsConfig, publishBufferS);
            },
            py::arg("table"), py::arg("rate_khz"), py::arg("unit"), py::arg("sync"), py::arg("threshold_mv"),
            py::arg("sync_channel"), py::arg("buffer_samples"), py::arg("block_frames"), py::arg("record_h5") = "",
            py::arg("publish") = "", py::arg("subject") = "", py::arg("nats_config") = "",
            py::arg("publish_buffer_s") = 10.0)
        .def("publish_report", &TPyModule::PublishReport)
        .def("next_block", [](TPyModule& s) { return FramesResult(s.NextBlock()); })
        .def("stop_stream",
             [](TPyModule& s) {
                 // The recording is ended even when the module is already closed, so its file is
                 // still finished.
                 if (!s.Closed()) s.S().StopStream();
                 s.EndRecording();
             })
        .def("dac_set", [](TPyModule& s, int channel, double volts) { s.S().DacSet(channel, volts); }, py::arg("channel"),
             py::arg("volts"))
        .def(
            "dac_start",
            [](TPyModule& s, py::array_t<double, py::array::c_style | py::array::forcecast> volts, uint16_t divider,
               const std::string& source, py::object refill) {
                // The waveform is copied frame by frame as channel pairs after forcecast. Any
                // other shape raises ValueError before the DAC is touched.
                if (volts.ndim() != 2 || volts.shape(1) != 2) throw py::value_error("waveform: (frames, 2) volts");
                std::vector<double> v(volts.data(), volts.data() + volts.size());
                TDacSource src = TDacSource::Once;
                // Any name other than "once", "repeat" or "feed" raises ValueError.
                if (source == "repeat")
                    src = TDacSource::Repeat;
                else if (source == "feed")
                    src = TDacSource::Feed;
                else if (source != "once")
                    throw py::value_error("source: once, repeat or feed");
                // The refill callable is wrapped by Feeder, so passing None gives the session an
                // empty function.
                s.S().DacStart(std::move(v), divider, src, s.Feeder(refill));
                // The frame rate is read from the player started by the call just above.
                return s.S().DacPlayer()->FrameRateKHz();
            },
            py::arg("volts"), py::arg("divider"), py::arg("source"), py::arg("refill"))
        .def("dac_wait", [](TPyModule& s, uint32_t durationMs, py::object refill) { s.S().DacWait(durationMs, s.Feeder(refill)); },
             py::arg("duration_ms"), py::arg("refill"))
        .def("dac_stop",
             [](TPyModule& s) {
                 // Stopping a closed module's output does nothing instead of raising.
                 if (!s.Closed()) s.S().DacStop();
             })
        .def_property_readonly("dac_running",
                               [](TPyModule& s) {
                                   // A closed module reports no output running, without raising.
                                   if (s.Closed()) return false;
                                   TDacPlayer* p = s.S().DacPlayer();
                                   return p != nullptr && p->Running();
                               })
        .def_property_readonly("dac_underruns",
                               [](TPyModule& s) {
                                   // The count is zero when the module is closed or has no player.
                                   TDacPlayer* p = s.Closed() ? nullptr : s.S().DacPlayer();
                                   return p == nullptr ? uint64_t{0} : p->Underruns();
                               })
        .def("dio_read", [](TPyModule& s) { return s.S().DioRead(); })
        .def("dio_write", [](TPyModule& s, uint16_t word) { s.S().DioWrite(word); }, py::arg("word"));
}
