/*
 * An ostream whose buffer writes straight to a descriptor with write(), retrying on EINTR and
 * keeping the first errno. Once an error is kept, every later write fails at once with it. Text
 * collects in a fixed buffer until overflow, an oversized xsputn or sync drains it. Finish and
 * FinishStandardStreams run at the end so that a lost write becomes the exit code.
 */
#include "CheckedOutput.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <unistd.h>

#include "ToolErrors.h"

namespace vexa::measure {

TCheckedOutput::TBuffer::TBuffer(int Fd, size_t Bytes) : FFd(Fd), FSpace(std::max<size_t>(Bytes, 1))
{
    setp(FSpace.data(), FSpace.data() + FSpace.size());
}

bool TCheckedOutput::TBuffer::WriteAll(const char* Data, size_t Count)
{
    if (Error != 0) {
        errno = Error;
        return false;
    }
    while (Count != 0) {
        // A partial write only moves Data and Count forward, and the loop sends the rest.
        const ssize_t n = ::write(FFd, Data, Count);
        if (n < 0) {
            if (errno == EINTR) continue;
            Error = errno;
            return false;
        }
        Data += n;
        Count -= static_cast<size_t>(n);
    }
    return true;
}

bool TCheckedOutput::TBuffer::Drain()
{
    const size_t held = static_cast<size_t>(pptr() - pbase());
    // Dropped when it cannot be written: the error is kept, the buffer is free again.
    setp(FSpace.data(), FSpace.data() + FSpace.size());
    return WriteAll(FSpace.data(), held);
}

TCheckedOutput::TBuffer::int_type TCheckedOutput::TBuffer::overflow(int_type Ch)
{
    if (!Drain()) return traits_type::eof();
    // overflow(eof) is a request to drain only; not_eof reports success without storing a
    // character.
    if (traits_type::eq_int_type(Ch, traits_type::eof())) return traits_type::not_eof(Ch);
    *pptr() = traits_type::to_char_type(Ch);
    pbump(1);
    return Ch;
}

std::streamsize TCheckedOutput::TBuffer::xsputn(const char* Data, std::streamsize Count)
{
    const auto n = static_cast<size_t>(Count);
    if (n <= static_cast<size_t>(epptr() - pptr())) {
        std::memcpy(pptr(), Data, n);
        pbump(static_cast<int>(n));
        return Count;
    }
    // More than the room left: what is held, then the text itself, without copying.
    if (!Drain() || !WriteAll(Data, n)) return 0;
    return Count;
}

int TCheckedOutput::TBuffer::sync()
{
    return Drain() ? 0 : -1;
}

TCheckedOutput::TCheckedOutput(int Fd, size_t BufferBytes) : std::ostream(nullptr), FBuffer(Fd, BufferBytes)
{
    rdbuf(&FBuffer);
}

TCheckedOutput::~TCheckedOutput()
{
    flush();
}

int TCheckedOutput::Finish()
{
    flush();
    if (FBuffer.Error != 0) return FBuffer.Error;
    const int copy = ::dup(FBuffer.Fd());
    // Closing the duplicate surfaces errors that show up on close. EINTR from close is not counted
    // as a failure.
    if (copy >= 0 && ::close(copy) != 0 && errno != EINTR) FBuffer.Error = errno;
    return FBuffer.Error;
}

int FinishStandardStreams(TCheckedOutput& Out, TCheckedOutput& Err, int Code)
{
    // A command that failed has said why (a CSV to a closed pipe says so itself).
    if (Code == ExitFailure || Code == ExitUsage) {
        Out.Finish();
        Err.Finish();
        return Code;
    }
    if (const int e = Out.Finish(); e != 0) {
        Err << "vexa-measure: cannot write the standard output: " << std::strerror(e) << std::endl;
        Code = ExitFailure;
    }
    if (Err.Finish() != 0) Code = ExitFailure;
    return Code;
}

}  // namespace vexa::measure
