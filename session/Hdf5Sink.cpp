#include "Hdf5Sink.h"

#include "Hdf5Recorder.h"
#include "Hdf5Support.h"
#include "SessionErrors.h"
#include "StreamModule.h"

namespace vexa::session {

namespace {

// HDF5's file driver says the system's error as "error message = '<text>'"; that text is what
// the user needs, the rest of the stack only says which call failed.
std::string SystemError(const std::string& Text)
{
    const std::string key = "error message = '";
    const size_t at = Text.find(key);
    if (at == std::string::npos) return {};
    const size_t from = at + key.size();
    const size_t to = Text.find('\'', from);
    return to == std::string::npos ? std::string() : Text.substr(from, to - from);
}

}  // namespace

THdf5Sink::THdf5Sink(std::string Option, const std::string& Path, uint32_t JoinRowBytes, bool JoinAcrossFits)
    : FPath(Path), FFile(std::make_unique<TOutputFile>(Path)), FJoinRowBytes(JoinRowBytes), FJoinAcrossFits(JoinAcrossFits)
{
    FNamed = {std::move(Option) + " " + Path, FFile->Identity()};
}

THdf5Sink::~THdf5Sink()
{
    // A recording whose writes failed fails again as its handles close: said already, or lost
    // with the recording, but never printed by HDF5 itself.
    const hdf5::TQuietErrors quiet;
    FRecorder.reset();
}

void ThrowRecordingWriteFailure(const std::string& Path, const std::exception& Error)
{
    const std::string system = SystemError(Error.what());
    throw TFileFailure("cannot write " + Path + ": " + (system.empty() ? std::string(Error.what()) : system));
}

void THdf5Sink::Failed(const std::exception& Error) const { ThrowRecordingWriteFailure(FPath, Error); }

void THdf5Sink::Begin(const TStreamDescription& Description)
{
    FFamily = Description.Family;
    FChannels = Description.Table.size();
    // Emptied first, as every output is, then written by HDF5 (which truncates the same file).
    FFile->TakeOver();
    FFile->Close();
    try {
        THdf5RecorderOptions options;
        options.JoinRowBytes = FJoinRowBytes;
        options.JoinAcrossFits = FJoinAcrossFits;
        FRecorder = std::make_unique<THdf5Recorder>(FPath, options);
        FRecorder->AddModule(StreamIdentity(Description), StreamSettings(Description));
        FRecorder->Start();
    } catch (const Exception& e) {
        Failed(e);
    }
}

void THdf5Sink::Block(const TBlockInfo& Info, std::span<const int16_t> Codes)
{
    if (!FRecorder || FChannels == 0) return;
    TBlockInfo info = Info;
    info.Frames = Codes.size() / FChannels;
    if (info.Frames == 0) return;
    Codes = Codes.first(info.Frames * FChannels);
    try {
        if (FFamily == TFamily::E140) {
            FRecorder->Append(0, info, Codes);
        } else {
            // The L-791's codes are stored 32 bits wide.
            FWide.assign(Codes.begin(), Codes.end());
            FRecorder->Append(0, info, std::span<const int32_t>(FWide));
        }
    } catch (const Exception& e) {
        Failed(e);
    }
}

void THdf5Sink::Idle()
{
    if (!FRecorder) return;
    try {
        FRecorder->Poll();
    } catch (const Exception& e) {
        Failed(e);
    }
}

void THdf5Sink::End(const TStreamSummary& Summary)
{
    if (!FRecorder) return;
    try {
        // The whole run's estimate: a short run's blocks may carry none.
        FRecorder->SetTimeMap(0, Summary.Rate);
        FRecorder->Close();
    } catch (const Exception& e) {
        Failed(e);
    }
}

}  // namespace vexa::session
