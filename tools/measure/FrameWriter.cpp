/*
 * Turns blocks of 16-bit ADC codes, interleaved one per table entry, into a raw copy, CSV lines
 * and per-channel statistics. Outputs are chosen with OpenCsv and OpenRaw, and SetCalibration may
 * set the code conversion. Each Write converts and counts whole frames, starting the outputs on
 * its first call. Close finishes the files, and Stats reads the running results.
 */
#include "FrameWriter.h"

#include <bit>
#include <cerrno>
#include <cstring>

#include "CsvWriter.h"
#include "OutputFile.h"
#include "ToolErrors.h"

namespace vexa::measure {

// Raw output writes the codes' memory as it is, which matches the file's byte order only on
// little-endian hosts.
static_assert(std::endian::native == std::endian::little, "the raw file holds little-endian codes");

/// One output: a file of its own, or the standard output. Each block goes out whole before it
/// is counted, so no buffer of its own holds back a failure.
struct TFrameWriter::TOutput {
    std::string Option;  // "--csv", "--raw"
    std::unique_ptr<TOutputFile> File;
    std::ostream* Stdout = nullptr;
    int StdoutFd = -1;

    TNamedFile Named() const
    {
        if (File) return {Option + " " + File->Path(), File->Identity()};
        return {Option + " - (the standard output)", IdentityOf(StdoutFd)};
    }

    void Write(std::string_view Bytes)
    {
        if (File) {
            File->Write(Bytes);
            return;
        }
        // Cleared so that a failure reports its own errno rather than one left by an earlier call.
        errno = 0;
        Stdout->write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
        // Flushed per block, so a closed pipe or a full disk shows on the block that hit it.
        Stdout->flush();
        if (!*Stdout) {
            const int e = errno;
            throw TToolError(std::string("cannot write the standard output: ") +
                             (e != 0 ? std::strerror(e) : "write failed"));
        }
    }
};

TFrameWriter::TFrameWriter(std::vector<uint32_t> Table, TFormatData Unit)
    : FTable(std::move(Table)), FUnit(Unit), FStats(FTable.size())
{
}

TFrameWriter::~TFrameWriter() = default;

void TFrameWriter::OpenCsv(const std::string& Path, std::ostream& Stdout, int StdoutFd)
{
    FCsv = std::make_unique<TOutput>();
    FCsv->Option = "--csv";
    if (Path == "-") {
        FCsv->Stdout = &Stdout;
        FCsv->StdoutFd = StdoutFd;
    } else {
        FCsv->File = std::make_unique<TOutputFile>(Path);
    }
}

void TFrameWriter::OpenRaw(const std::string& Path)
{
    FRaw = std::make_unique<TOutput>();
    FRaw->Option = "--raw";
    FRaw->File = std::make_unique<TOutputFile>(Path);
}

std::vector<TNamedFile> TFrameWriter::Outputs() const
{
    std::vector<TNamedFile> named;
    for (const TOutput* output : {FCsv.get(), FRaw.get()})
        if (output != nullptr) named.push_back(output->Named());
    return named;
}

void TFrameWriter::Begin()
{
    // Repeated calls do nothing: files are taken over and the CSV header is written only once.
    if (FBegun) return;
    FBegun = true;
    for (TOutput* output : {FCsv.get(), FRaw.get()})
        if (output != nullptr && output->File) output->File->TakeOver();
    if (FCsv) FCsv->Write(CsvHeader(FTable, FUnit));
}

void TFrameWriter::SetCalibration(std::span<const float> Koef)
{
    FConverter.emplace(FTable, FUnit, Koef);
}

void TFrameWriter::Write(std::span<const int16_t> Codes)
{
    const size_t n = FTable.size();
    if (n == 0) return;
    // Without a calibration, a converter with no coefficients is used.
    if (!FConverter) SetCalibration({});
    Begin();
    const size_t frames = Codes.size() / n;
    // A trailing partial frame is dropped: with 4 channels and 10 codes, 2 frames of 8 codes are
    // kept.
    Codes = Codes.first(frames * n);
    if (FRaw) FRaw->Write({reinterpret_cast<const char*>(Codes.data()), Codes.size_bytes()});
    if (FCsv) {
        FText.clear();
        AppendCsvLines(FText, Codes, n, *FConverter);
        FCsv->Write(FText);
    }
    for (size_t i = 0; i < Codes.size(); i += n) {
        for (size_t c = 0; c < n; ++c) {
            const int16_t code = Codes[i + c];
            // Beyond-full-scale codes are counted across all channels together, while the
            // statistics stay per channel.
            if (TCodeConverter::BeyondFullScale(code)) ++FBeyondFullScale;
            FStats[c].Add(FConverter->Value(c, code));
        }
    }
    FFrames += frames;
}

void TFrameWriter::Close()
{
    // The standard output is not closed here.
    for (TOutput* output : {FCsv.get(), FRaw.get()})
        if (output != nullptr && output->File) output->File->Close();
}

std::vector<TChannelStats> TFrameWriter::Stats() const
{
    std::vector<TChannelStats> stats;
    for (const TRunningStats& s : FStats) stats.push_back(s.Result());
    return stats;
}

}  // namespace vexa::measure
