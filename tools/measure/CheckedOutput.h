// The standard output and the standard error as streams that keep the first error of a write,
// so that output lost to a full disk or a closed pipe ends the program with a failure instead
// of a silent success.
#pragma once

#include <cstddef>
#include <ostream>
#include <streambuf>
#include <vector>

namespace vexa::measure {

/// An output stream on a descriptor it does not own. A failed write sets badbit and errno, and
/// is kept: later writes are dropped and Finish() reports the first error.
class TCheckedOutput : public std::ostream {
public:
    /// BufferBytes of buffer; flush() (std::endl) hands what is buffered to the system.
    TCheckedOutput(int Fd, size_t BufferBytes);
    ~TCheckedOutput() override;
    TCheckedOutput(const TCheckedOutput&) = delete;
    TCheckedOutput& operator=(const TCheckedOutput&) = delete;

    /// Flushes, then closes a duplicate of the descriptor, so that a file system that reports
    /// lost writes on closing (NFS) reports them here while the descriptor stays usable for
    /// what runs after (a sanitizer's report). Returns the first OS error (errno), or 0.
    int Finish();
    /// The first OS error of a write so far, or 0.
    int Error() const { return FBuffer.Error; }

private:
    class TBuffer : public std::streambuf {
    public:
        TBuffer(int Fd, size_t Bytes);
        int Fd() const { return FFd; }
        int Error = 0;

    protected:
        int_type overflow(int_type Ch) override;
        std::streamsize xsputn(const char* Data, std::streamsize Count) override;
        int sync() override;

    private:
        bool Drain();
        bool WriteAll(const char* Data, size_t Count);
        int FFd;
        std::vector<char> FSpace;
    };
    TBuffer FBuffer;
};

/// The end of the program: finishes Out, then Err, and returns the exit code. After a command
/// that succeeded or was stopped, a lost standard output is said on Err ("cannot write the
/// standard output: <OS error>") and makes the code ExitFailure; so does a lost standard error,
/// without the message. A failed command's code (1, 2) stays: it has said why.
int FinishStandardStreams(TCheckedOutput& Out, TCheckedOutput& Err, int Code);

}  // namespace vexa::measure
