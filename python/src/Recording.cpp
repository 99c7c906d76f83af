/*
 * Carries one module's measurement to an optional HDF5 file and an optional publisher, then
 * exposes HDF5 recordings to Python. TRecording is used in order: construct, optionally Publish,
 * Begin once the module has settled its rate, Block for each block of codes, then End, which
 * writes the summary with the last valid rate estimate. Values turns codes into the requested unit
 * only when that unit is not Code. BindReading wraps THdf5Reading as Reading and returns numpy
 * arrays that own moved-out vectors through capsules, releasing the GIL around the reads of codes,
 * volts, opening and refreshing.
 */
#include "Recording.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <cstdlib>

#include "BlockHeader.h"
#include "Hdf5Reading.h"
#include "RateFields.h"

namespace py = pybind11;

namespace vexa::python {

using namespace vexa::session;

TRecording::TRecording(const std::string& Path, const TAdcSettings& Settings) : FSettings(Settings)
{
    // An empty path leaves FSink null, and Begin, Block and End then skip the file.
    if (!Path.empty()) FSink = std::make_unique<THdf5Sink>("record", Path);
}

void TRecording::Publish(const std::string& Url, const std::string& Subject, const std::string& NatsConfig, double BufferS)
{
    transport::TAccess access;
    // An empty config is passed as no config, and environment variables are looked up with getenv;
    // a runtime_error from loading becomes a ValueError prefixed with "publish: ".
    try {
        access = transport::LoadAccess(NatsConfig.empty() ? std::nullopt : std::optional<std::string>(NatsConfig),
                                       [](const char* name) { return std::getenv(name); });
    } catch (const std::runtime_error& e) {
        throw py::value_error(std::string("publish: ") + e.what());
    }
    try {
        auto transport = transport::ConnectTransport(Url, access, "vexa python");
        transport::TStreamSettings stream;
        // With an empty subject the stream covers the subjects of "daq.x", while the options keep
        // the empty subject as given.
        stream.Subjects = transport::CoveringSubjects(Subject.empty() ? std::string("daq.x") : Subject);
        TPublishOptions options;
        options.Subject = Subject;
        options.BufferSeconds = BufferS;
        FPublisher = std::make_unique<TPublishSink>(transport->Publisher(stream), options);
    } catch (const transport::ETransportError& e) {
        // Setting ConnectionError and throwing error_already_set makes pybind11 raise that exact
        // exception with the transport's message.
        PyErr_SetString(PyExc_ConnectionError, e.what());
        throw py::error_already_set();
    }
}

std::optional<TPublishReport> TRecording::PublishReport() const
{
    // None when Publish was never called or failed before the publisher was created.
    if (!FPublisher) return std::nullopt;
    return FPublisher->Report();
}

std::string TRecording::PublishSubject() const { return FPublisher ? FPublisher->Subject() : std::string(); }

TAdcSettings TRecording::CodeSettings() const
{
    TAdcSettings s = FSettings;
    // A copy with only the unit changed: the module is measured in codes, and Values converts
    // afterwards.
    s.Unit = TFormatData::Code;
    return s;
}

void TRecording::Begin(TModuleSession& Session, double RateKHz)
{
    TStreamDescription d;
    d.Family = Session.Family();
    d.Module = Session.Description();
    d.Serial = Session.Serial();
    d.Name = Session.Name();
    d.Revision = Session.Revision();
    d.Table = FSettings.Table;
    d.Unit = FSettings.Unit;
    d.RateKHz = RateKHz;
    d.Koef = Session.AdcCalibration();
    // One frame per pulse: the frames follow that clock, not the module's.
    d.Timed = FSettings.Sync != TSync::TtlFrame;
    // Only TTL sync marks the stream as started by a pulse.
    d.StartedByPulse = FSettings.Sync == TSync::Ttl;
    // No conversion is built for Code, so Values then returns an empty vector; the last argument
    // is true only for the L791 family.
    if (FSettings.Unit != TFormatData::Code) FValues.emplace(FSettings.Table, FSettings.Unit, d.Koef, d.Family == TFamily::L791);
    if (FSink) FSink->Begin(d);
    if (FPublisher) FPublisher->Begin(d);
    // Lets End run only after Begin, and only once.
    FBegun = true;
}

void TRecording::Block(const TBlockInfo& Info, const std::vector<int16_t>& Codes)
{
    if (FSink) FSink->Block(Info, Codes);
    if (FPublisher) FPublisher->Block(Info, Codes);
    // Blocks without a fitted rate leave the last valid estimate in place, so a late unfitted
    // block does not wipe it from the summary.
    if (Info.Rate.Valid) FLastRate = Info.Rate;
}

void TRecording::End(uint64_t Frames, uint64_t LostSamples)
{
    // A second End, or an End without Begin, returns here without touching either sink.
    if (!FBegun) return;
    FBegun = false;
    TStreamSummary summary;
    summary.Frames = Frames;
    summary.LostSamples = LostSamples;
    // A default estimate when no block ever carried a valid rate.
    summary.Rate = FLastRate;
    if (FPublisher) {
        // Waits for the last acknowledgements: Python's other threads may run meanwhile.
        py::gil_scoped_release release;
        FPublisher->End(summary);
    }
    // The file is closed after the publisher has finished, with the GIL held again once the
    // release above went out of scope.
    if (FSink) FSink->End(summary);
}

std::vector<double> TRecording::Values(const std::vector<int16_t>& Codes) const
{
    std::vector<double> values;
    values.reserve(Codes.size());
    // Leaves the result empty when the unit is Code.
    if (FValues) FValues->Append(Codes, values);
    return values;
}

py::dict PublishReportDict(const TPublishReport& r, const std::string& Subject)
{
    const auto ranges = [](const std::vector<TSequenceRange>& list) {
        py::list out;
        // Each range becomes a tuple (first_sequence, last_sequence, first_frame, frames).
        for (const TSequenceRange& x : list) out.append(py::make_tuple(x.FirstSequence, x.LastSequence, x.FirstFrame, x.Frames));
        return out;
    };
    py::dict d;
    d["subject"] = Subject;
    d["messages"] = r.Messages;
    d["acknowledged"] = r.Acknowledged;
    d["acknowledged_frames"] = r.AcknowledgedFrames;
    d["duplicates"] = r.Duplicates;
    d["resent"] = r.Resent;
    d["dropped"] = ranges(r.Dropped);
    d["dropped_frames"] = r.DroppedFrames();
    d["unacknowledged"] = ranges(r.Unacknowledged);
    d["unacknowledged_frames"] = r.UnacknowledgedFrames();
    d["last_error"] = r.LastError;
    return d;
}

namespace {

template <class T>
py::array FramesOf(std::vector<T>&& data, uint64_t frames, uint32_t channels)
{
    // The data moves to the heap; the capsule deletes it when the numpy array is freed, so the
    // array wraps the buffer without copying.
    auto* owned = new std::vector<T>(std::move(data));
    py::capsule owner(owned, [](void* p) { delete static_cast<std::vector<T>*>(p); });
    // Row-major shape: one row per frame, one column per channel.
    return py::array_t<T>({static_cast<py::ssize_t>(frames), static_cast<py::ssize_t>(channels)}, owned->data(), owner);
}

template <class T>
py::array VectorOf(std::vector<T>&& data)
{
    auto* owned = new std::vector<T>(std::move(data));
    py::capsule owner(owned, [](void* p) { delete static_cast<std::vector<T>*>(p); });
    // A one-dimensional array as long as the vector.
    return py::array_t<T>({static_cast<py::ssize_t>(owned->size())}, owned->data(), owner);
}

// What the file says about a module, as plain Python values for vexa.RecordedModule.
py::dict ModuleDict(const TRecordedModule& m)
{
    py::dict d;
    d["serial"] = m.Identity.Serial;
    d["kind"] = std::string(ModuleKindName(m.Identity.Kind));
    d["name"] = m.Identity.Name;
    d["revision"] = m.Identity.Revision;
    d["table"] = m.Settings.ControlWords;
    d["calibration"] = m.Settings.Calibration;
    d["channels"] = m.Settings.ChannelNames;
    d["ranges_v"] = m.Settings.RangesV;
    py::list scale;
    for (const TChannelScale& s : m.Settings.Scale) scale.append(py::make_tuple(s.Offset, s.Factor));
    d["scale"] = scale;
    d["nominal_rate_hz"] = m.Settings.NominalRateHz;
    d["sync"] = std::string(SyncModeName(m.Settings.SyncMode));
    // Any sample type other than Int16 is reported as "int32".
    d["sample_type"] = m.SampleType == TSampleType::Int16 ? "int16" : "int32";
    PutRateEstimate(d, m.TimeMap);
    d["frames"] = m.Frames;
    d["blocks"] = m.Blocks.size();
    // A tuple (leader serial, offset ns, uncertainty ns) when the file holds an alignment,
    // otherwise None.
    if (m.Alignment)
        d["alignment"] = py::make_tuple(m.Alignment->LeaderSerial, m.Alignment->OffsetNs, m.Alignment->UncertaintyNs);
    else
        d["alignment"] = py::none();
    return d;
}

}  // namespace

void BindReading(py::module_& m)
{
    // Every call reads the file with the GIL released: a large recording takes a while.
    py::class_<THdf5Reading>(m, "Reading", "An open HDF5 recording (see vexa.open).")
        .def(py::init([](const std::string& path) {
                 // The file is opened with the GIL released; an exception from the constructor
                 // propagates to Python.
                 py::gil_scoped_release release;
                 return std::make_unique<THdf5Reading>(path);
             }),
             py::arg("path"))
        .def_property_readonly("path", &THdf5Reading::Path)
        .def_property_readonly("format_version", &THdf5Reading::FormatVersion)
        .def_property_readonly("created_realtime_ns", &THdf5Reading::CreatedRealtimeNs)
        .def_property_readonly("run_id",
                               [](const THdf5Reading& r) {
                                   const TRunId& id = r.RunId();
                                   // The run id is returned as raw bytes of its full size.
                                   return py::bytes(reinterpret_cast<const char*>(id.data()), id.size());
                               })
        .def_property_readonly("module_count", &THdf5Reading::ModuleCount)
        .def("module", [](const THdf5Reading& r, size_t i) { return ModuleDict(r.Module(i)); }, py::arg("index"))
        .def("refresh",
             [](THdf5Reading& r) {
                 py::gil_scoped_release release;
                 // The result of Refresh is passed to Python unchanged.
                 return r.Refresh();
             })
        .def(
            "codes",
            [](const THdf5Reading& r, size_t i, uint64_t first, uint64_t count) -> py::array {
                // The channel count and sample type are read with the GIL held; the sample type
                // picks an int16 or int32 array.
                const uint32_t channels = r.Module(i).Channels();
                if (r.Module(i).SampleType == TSampleType::Int16) {
                    std::vector<int16_t> c;
                    {
                        py::gil_scoped_release release;
                        c = r.Codes16(i, first, count);
                    }
                    // The array takes ownership of the moved vector, so no copy is made.
                    return FramesOf(std::move(c), count, channels);
                }
                std::vector<int32_t> c;
                {
                    py::gil_scoped_release release;
                    c = r.Codes32(i, first, count);
                }
                return FramesOf(std::move(c), count, channels);
            },
            py::arg("index"), py::arg("first"), py::arg("count"))
        .def(
            "volts",
            [](const THdf5Reading& r, size_t i, uint64_t first, uint64_t count) {
                std::vector<double> v;
                {
                    py::gil_scoped_release release;
                    v = r.Volts(i, first, count);
                }
                // Volts come back as doubles with the same frames-by-channels shape as codes.
                return FramesOf(std::move(v), count, r.Module(i).Channels());
            },
            py::arg("index"), py::arg("first"), py::arg("count"))
        .def(
            "frame_indices",
            [](const THdf5Reading& r, size_t i, uint64_t first, uint64_t count) {
                // Unlike codes and volts, these reads run without releasing the GIL.
                return VectorOf(r.FrameIndexes(i, first, count));
            },
            py::arg("index"), py::arg("first"), py::arg("count"))
        .def(
            "frame_seconds",
            [](const THdf5Reading& r, size_t i, uint64_t first, uint64_t count) {
                return VectorOf(r.FrameSeconds(i, first, count));
            },
            py::arg("index"), py::arg("first"), py::arg("count"))
        .def(
            "gaps",
            [](const THdf5Reading& r, size_t i) {
                py::list out;
                // Each gap becomes a tuple (row, lost_frames).
                for (const TRecordedGap& g : r.Gaps(i)) out.append(py::make_tuple(g.Row, g.LostFrames));
                return out;
            },
            py::arg("index"));
}

}  // namespace vexa::python
