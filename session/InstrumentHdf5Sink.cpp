/*
 * Records each module's codes, as delivered, into one HDF5 file through THdf5Recorder. The
 * constructor opens the path as a TOutputFile to fix its name and identity. Begin empties and
 * closes that file, then builds the recorder with one module per description entry, each aligned
 * to the leader, and starts it. Block pushes alignment updates, ModuleBlock appends codes, and End
 * writes the final rates and alignments and closes. Block, ModuleBlock and End do nothing before
 * Begin has created the recorder. Every recorder exception is rethrown as a write failure naming
 * the path.
 */
#include "InstrumentHdf5Sink.h"

#include <limits>

#include "Hdf5Recorder.h"
#include "Hdf5Sink.h"
#include "Hdf5Support.h"
#include "TableText.h"

namespace vexa::session {

TInstrumentHdf5Sink::TInstrumentHdf5Sink(std::string Option, const std::string& Path)
    : FPath(Path), FFile(std::make_unique<TOutputFile>(Path))
{
    // The name pairs the option with the path, so messages read like "--h5 out.h5".
    FNamed = {std::move(Option) + " " + Path, FFile->Identity()};
}

TInstrumentHdf5Sink::~TInstrumentHdf5Sink()
{
    // A recording whose writes failed fails again as its handles close: said already.
    const hdf5::TQuietErrors quiet;
    // The recorder is reset while the quiet scope still lives, so close errors of a failed
    // recording are not printed again.
    FRecorder.reset();
}

void TInstrumentHdf5Sink::Begin(const TInstrumentDescription& Description)
{
    FDescription = Description;
    // Emptied first, as every output is, then written by HDF5 (which truncates the same file).
    FFile->TakeOver();
    // The file is closed before HDF5 opens the same path itself.
    FFile->Close();
    const std::string& leader = Description.Modules.at(Description.Leader).Serial;
    try {
        FRecorder = std::make_unique<THdf5Recorder>(FPath);
        for (size_t i = 0; i < Description.Modules.size(); ++i) {
            const TInstrumentModuleInfo& m = Description.Modules[i];
            TModuleIdentity identity;
            // Every family other than E140 is recorded as an L-791.
            identity.Kind = m.Family == TFamily::E140 ? TModuleKind::E140 : TModuleKind::L791;
            identity.Serial = m.Serial;
            identity.Name = m.Name;
            identity.Revision = m.Revision;
            TModuleSettings settings;
            settings.ControlWords = m.Table;
            settings.Calibration = m.Koef;
            for (uint32_t word : m.Table) settings.ChannelNames.push_back(ReadableEntry(word, m.Family));
            // An empty table gives rate 0 instead of a division by zero. For example, 200 kHz over
            // 8 entries gives 25000 Hz.
            settings.NominalRateHz = m.Table.empty() ? 0.0 : m.RateKHz * 1000.0 / static_cast<double>(m.Table.size());
            settings.SyncMode = Description.Sync;
            // Known at once on one clock and for the leader; measured later otherwise.
            const bool known = i == Description.Leader || Description.Sync == TSyncMode::Clock;
            const double unknown = std::numeric_limits<double>::quiet_NaN();
            FRecorder->AddModule(identity, settings,
                                 TAlignment{leader, known ? 0.0 : unknown, known ? 0.0 : unknown});
        }
        FRecorder->Start();
    } catch (const Exception& e) {
        ThrowRecordingWriteFailure(FPath, e);
    }
}

void TInstrumentHdf5Sink::SetAlignment(size_t Module, const TModuleAlignment& Alignment)
{
    // Invalid alignments are skipped, so a follower keeps NaN until a measured alignment arrives.
    if (!Alignment.Valid) return;
    FRecorder->SetAlignment(Module, TAlignment{FDescription.Modules.at(FDescription.Leader).Serial, Alignment.OffsetNs,
                                               Alignment.UncertaintyNs});
}

void TInstrumentHdf5Sink::Block(const TMergedBlock& Block)
{
    if (!FRecorder) return;
    try {
        // The loop is bounded by both sizes, so a block carrying more alignments than recorded
        // modules cannot index past the recorder.
        for (size_t i = 0; i < Block.Alignment.size() && i < FRecorder->ModuleCount(); ++i)
            SetAlignment(i, Block.Alignment[i]);
        FRecorder->Poll();
    } catch (const Exception& e) {
        ThrowRecordingWriteFailure(FPath, e);
    }
}

void TInstrumentHdf5Sink::ModuleBlock(size_t Module, const TBlockInfo& Info, std::span<const int16_t> Codes)
{
    // Blocks with no frames are not appended.
    if (!FRecorder || Info.Frames == 0) return;
    try {
        if (FDescription.Modules.at(Module).Family == TFamily::E140) {
            FRecorder->Append(Module, Info, Codes);
        } else {
            // The L-791's codes are stored 32 bits wide.
            FWide.assign(Codes.begin(), Codes.end());
            FRecorder->Append(Module, Info, std::span<const int32_t>(FWide));
        }
        FRecorder->Poll();
    } catch (const Exception& e) {
        ThrowRecordingWriteFailure(FPath, e);
    }
}

void TInstrumentHdf5Sink::End(const TInstrumentResult& Result)
{
    if (!FRecorder) return;
    try {
        for (size_t i = 0; i < Result.Modules.size() && i < FRecorder->ModuleCount(); ++i) {
            // The whole run's estimate: a short run's blocks may carry none.
            FRecorder->SetTimeMap(i, Result.Modules[i].Rate);
            SetAlignment(i, Result.Modules[i].Alignment);
        }
        // The recorder is closed only after every rate and alignment has been set.
        FRecorder->Close();
    } catch (const Exception& e) {
        ThrowRecordingWriteFailure(FPath, e);
    }
}

}  // namespace vexa::session
