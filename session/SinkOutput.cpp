#include "SinkOutput.h"

#include <cerrno>
#include <cstring>

#include "SessionErrors.h"

namespace vexa::session {

TSinkOutput::TSinkOutput(std::string Option, const std::string& Path, std::ostream* Stdout, int StdoutFd)
    : FOption(std::move(Option))
{
    if (Path == "-" && Stdout != nullptr) {
        FStdout = Stdout;
        FStdoutFd = StdoutFd;
    } else {
        FFile = std::make_unique<TOutputFile>(Path);
    }
}

TNamedFile TSinkOutput::Named() const
{
    if (FFile) return {FOption + " " + FFile->Path(), FFile->Identity()};
    return {FOption + " - (the standard output)", IdentityOf(FStdoutFd)};
}

void TSinkOutput::TakeOver()
{
    if (FFile) FFile->TakeOver();
}

void TSinkOutput::Write(std::string_view Bytes)
{
    if (FFile) {
        FFile->Write(Bytes);
        return;
    }
    if (FStdoutFd >= 0) {
        // Straight to the descriptor, after anything the stream still holds: a stream cannot
        // tell how much of a write reached the reader before it failed.
        FStdout->flush();
        WriteAll(FStdoutFd, Bytes, "the standard output");
        return;
    }
    errno = 0;
    FStdout->write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
    FStdout->flush();
    if (!*FStdout) {
        const int e = errno;
        throw TFileFailure(std::string("cannot write the standard output: ") + (e != 0 ? std::strerror(e) : "write failed"));
    }
}

void TSinkOutput::Close()
{
    if (FFile) FFile->Close();
}

}  // namespace vexa::session
