/*
 * Wraps a POSIX file descriptor as a stream that throws the platform's stream exceptions. The
 * constructor turns the mode bits into open flags and an advisory flock, and truncates only once
 * the lock is held. Writes collect in a heap buffer, and every read, size, position or seek first
 * flushes it, so the descriptor's offset and length include all bytes written. The destructor
 * flushes, swallows any failure, frees the buffer and closes the descriptor.
 */
#include "FileStream.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>

namespace vexa {
namespace {

// Write flushes when the buffer holds exactly this many bytes.
constexpr size_t kBufferSize = 64 * 1024;

std::string Describe(const char* what, const std::string& fileName, int error)
{
    return std::string(what) + " \"" + fileName + "\": " + std::strerror(error);
}

}  // namespace

TFileStream::TFileStream(const std::string& fileName, uint16_t mode) : FFileName(fileName)
{
    // fmCreate is 0xFF00, so create needs all of those high bits; fmCreate | fmShareExclusive
    // still creates.
    const bool create = (mode & fmCreate) == fmCreate;
    int flags = O_CLOEXEC;
    // The low two bits pick access: 1 write, 2 read-write, and 0 or 3 read-only.
    if (create)
        flags |= O_RDWR | O_CREAT;
    else if ((mode & 3) == fmOpenWrite)
        flags |= O_WRONLY;
    else if ((mode & 3) == fmOpenReadWrite)
        flags |= O_RDWR;
    else
        flags |= O_RDONLY;
    FHandle = ::open(fileName.c_str(), flags, 0666);
    if (FHandle < 0) {
        // errno is saved before building the message, which may change it.
        const int error = errno;
        if (create) throw EFCreateError(Describe("Cannot create file", fileName, error));
        throw EFOpenError(Describe("Cannot open file", fileName, error));
    }
    // Create always locks exclusively; otherwise mode 0x22 takes LOCK_SH, while fmShareDenyNone or
    // no share bits take no lock.
    const uint16_t share = create ? fmShareExclusive : (mode & 0xF0);
    if (share == fmShareExclusive || share == fmShareDenyWrite) {
        // LOCK_NB makes a conflicting flock fail at once instead of waiting; the lock binds only
        // other flock callers.
        const int op = (share == fmShareExclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
        if (::flock(FHandle, op) != 0) {
            const int error = errno;
            ::close(FHandle);
            FHandle = -1;
            if (create) throw EFCreateError(Describe("Cannot create file", fileName, error));
            throw EFOpenError(Describe("Cannot open file", fileName, error));
        }
    }
    // Truncate only after the lock: a file another stream holds must stay intact.
    if (create && ::ftruncate(FHandle, 0) != 0) {
        const int error = errno;
        ::close(FHandle);
        FHandle = -1;
        throw EFCreateError(Describe("Cannot create file", fileName, error));
    }
}

TFileStream::~TFileStream()
{
    try {
        FlushBuffer();
    } catch (...) {
        // A destructor cannot report; the data already written stays.
    }
    delete[] FBuffer;
    if (FHandle >= 0) ::close(FHandle);
}

void TFileStream::Fail(const char* what, int error) const
{
    const std::string message = Describe(what, FFileName, error);
    // The exception type is chosen by the message text: only "Stream read error" gives EReadError.
    if (std::strcmp(what, "Stream read error") == 0) throw EReadError(message);
    throw EWriteError(message);
}

void TFileStream::FlushBuffer()
{
    size_t done = 0;
    while (done < FBuffered) {
        const ssize_t n = ::write(FHandle, FBuffer + done, FBuffered - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            // Cleared before throwing, so the destructor's flush does not retry these bytes; they
            // are dropped.
            FBuffered = 0;
            Fail("Stream write error", error);
        }
        done += static_cast<size_t>(n);
    }
    FBuffered = 0;
}

void TFileStream::Flush() { FlushBuffer(); }

int64_t TFileStream::Read(void* buffer, int64_t count)
{
    FlushBuffer();
    if (count <= 0) return 0;
    auto* out = static_cast<char*>(buffer);
    int64_t done = 0;
    while (done < count) {
        const ssize_t n = ::read(FHandle, out + done, static_cast<size_t>(count - done));
        if (n < 0) {
            if (errno == EINTR) continue;
            Fail("Stream read error", errno);
        }
        // End of file: the short count is returned as is.
        if (n == 0) break;
        done += n;
    }
    return done;
}

void TFileStream::ReadBuffer(void* buffer, int64_t count)
{
    // A short read sets no errno, so EIO stands in the message.
    if (count > 0 && Read(buffer, count) != count) Fail("Stream read error", EIO);
}

int64_t TFileStream::Write(const void* buffer, int64_t count)
{
    if (count <= 0) return 0;
    if (FBuffer == nullptr) FBuffer = new char[kBufferSize];
    const auto* in = static_cast<const char*>(buffer);
    auto left = static_cast<size_t>(count);
    while (left > 0) {
        // Writing 100000 bytes into an empty buffer copies 65536, flushes, then leaves 34464
        // buffered.
        if (FBuffered == kBufferSize) FlushBuffer();
        const size_t chunk = std::min(left, kBufferSize - FBuffered);
        std::memcpy(FBuffer + FBuffered, in, chunk);
        FBuffered += chunk;
        in += chunk;
        left -= chunk;
    }
    return count;
}

void TFileStream::WriteBuffer(const void* buffer, int64_t count) { Write(buffer, count); }

int64_t TFileStream::Size()
{
    FlushBuffer();
    struct stat st {};
    if (::fstat(FHandle, &st) != 0) Fail("Stream read error", errno);
    return st.st_size;
}

int64_t TFileStream::Position()
{
    FlushBuffer();
    return ::lseek(FHandle, 0, SEEK_CUR);
}

void TFileStream::SetPosition(int64_t position)
{
    FlushBuffer();
    ::lseek(FHandle, position, SEEK_SET);
}

}  // namespace vexa
