#include "FrameWriter.h"

#include <bit>
#include <cerrno>
#include <cstring>

#include "CsvWriter.h"
#include "ToolErrors.h"

namespace vexa::measure {

static_assert(std::endian::native == std::endian::little, "the raw file holds little-endian codes");

namespace {

// Output buffer of each file: large writes, few system calls.
constexpr size_t FileBufferBytes = size_t{1} << 20;

}  // namespace

/// One output: a file of its own, or the standard output.
struct TFrameWriter::TFile {
    std::string Name;
    std::vector<char> Buffer;
    std::ofstream Own;
    std::ostream* Out = nullptr;
};

TFrameWriter::TFrameWriter(std::vector<uint32_t> Table, TFormatData Unit)
    : FTable(std::move(Table)), FUnit(Unit), FStats(FTable.size())
{
}

TFrameWriter::~TFrameWriter() = default;

// A file of its own, created (emptied) now, so that an output that cannot be written is known
// before anything is measured.
std::unique_ptr<TFrameWriter::TFile> TFrameWriter::CreateFile(const std::string& Path)
{
    auto file = std::make_unique<TFile>();
    file->Name = Path;
    file->Buffer.resize(FileBufferBytes);
    file->Own.rdbuf()->pubsetbuf(file->Buffer.data(), static_cast<std::streamsize>(file->Buffer.size()));
    errno = 0;
    file->Own.open(Path, std::ios::binary | std::ios::trunc);
    if (!file->Own) {
        const int e = errno;
        throw TToolError("cannot create " + Path + ": " + (e != 0 ? std::strerror(e) : "cannot open"));
    }
    file->Out = &file->Own;
    return file;
}

void TFrameWriter::OpenCsv(const std::string& Path, std::ostream& Stdout)
{
    if (Path == "-") {
        FCsv = std::make_unique<TFile>();
        FCsv->Name = "the standard output";
        FCsv->Out = &Stdout;
    } else {
        FCsv = CreateFile(Path);
    }
    Flush(*FCsv, CsvHeader(FTable, FUnit));
}

void TFrameWriter::OpenRaw(const std::string& Path) { FRaw = CreateFile(Path); }

void TFrameWriter::SetCalibration(std::span<const float> Koef)
{
    FConverter.emplace(FTable, FUnit, Koef);
}

void TFrameWriter::Flush(TFile& File, const std::string& Bytes)
{
    errno = 0;
    File.Out->write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
    if (!*File.Out) {
        const int e = errno;
        throw TToolError("cannot write " + File.Name + ": " + (e != 0 ? std::strerror(e) : "write failed"));
    }
}

void TFrameWriter::Write(std::span<const int16_t> Codes)
{
    const size_t n = FTable.size();
    if (n == 0) return;
    if (!FConverter) SetCalibration({});
    const size_t frames = Codes.size() / n;
    Codes = Codes.first(frames * n);
    if (FRaw) {
        errno = 0;
        FRaw->Out->write(reinterpret_cast<const char*>(Codes.data()), static_cast<std::streamsize>(Codes.size_bytes()));
        if (!*FRaw->Out) {
            const int e = errno;
            throw TToolError("cannot write " + FRaw->Name + ": " + (e != 0 ? std::strerror(e) : "write failed"));
        }
    }
    for (size_t i = 0; i < Codes.size(); i += n) {
        for (size_t c = 0; c < n; ++c) {
            const int16_t code = Codes[i + c];
            if (TCodeConverter::BeyondFullScale(code)) ++FBeyondFullScale;
            FStats[c].Add(FConverter->Value(c, code));
        }
    }
    if (FCsv) {
        FText.clear();
        AppendCsvLines(FText, Codes, n, *FConverter);
        Flush(*FCsv, FText);
    }
    FFrames += frames;
}

void TFrameWriter::Close()
{
    for (TFile* file : {FCsv.get(), FRaw.get()}) {
        if (file == nullptr) continue;
        errno = 0;
        file->Out->flush();
        if (file->Own.is_open()) file->Own.close();
        if (!*file->Out) {
            const int e = errno;
            throw TToolError("cannot write " + file->Name + ": " + (e != 0 ? std::strerror(e) : "write failed"));
        }
    }
    FCsv.reset();
    FRaw.reset();
}

std::vector<TChannelStats> TFrameWriter::Stats() const
{
    std::vector<TChannelStats> stats;
    for (const TRunningStats& s : FStats) stats.push_back(s.Result());
    return stats;
}

}  // namespace vexa::measure
