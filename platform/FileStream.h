// File stream with the component model's exceptions; writes are buffered.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace vexa {

/// Base of the platform's exceptions.
class Exception : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
class EStreamError : public Exception {
public:
    using Exception::Exception;
};
/// A file could not be created.
class EFCreateError : public EStreamError {
public:
    using EStreamError::EStreamError;
};
/// A file could not be opened.
class EFOpenError : public EStreamError {
public:
    using EStreamError::EStreamError;
};
/// A read failed or returned less than asked for.
class EReadError : public EStreamError {
public:
    using EStreamError::EStreamError;
};
/// A write failed.
class EWriteError : public EStreamError {
public:
    using EStreamError::EStreamError;
};

/// Open modes.
enum : uint16_t {
    fmOpenRead = 0x0000,
    fmOpenWrite = 0x0001,
    fmOpenReadWrite = 0x0002,
    fmShareExclusive = 0x0010,
    fmShareDenyWrite = 0x0020,
    fmShareDenyNone = 0x0040,
    fmCreate = 0xFF00,
};

/// A file opened for the stream's life; closed exactly once by the destructor.
class TFileStream {
public:
    /// fmCreate creates or truncates the file; otherwise an existing file is opened.
    /// fmShareExclusive takes an exclusive lock: a file locked by another stream cannot be opened.
    TFileStream(const std::string& fileName, uint16_t mode);
    ~TFileStream();
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;

    /// Reads up to count bytes; returns the number read.
    int64_t Read(void* buffer, int64_t count);
    /// Reads exactly count bytes or throws EReadError.
    void ReadBuffer(void* buffer, int64_t count);
    /// Writes count bytes (buffered); returns count, or throws EWriteError when the OS refuses.
    int64_t Write(const void* buffer, int64_t count);
    void WriteBuffer(const void* buffer, int64_t count);
    /// Writes out what is buffered.
    void Flush();

    int64_t Size();
    int64_t Position();
    void SetPosition(int64_t position);
    const std::string& FileName() const { return FFileName; }

private:
    [[noreturn]] void Fail(const char* what, int error) const;
    void FlushBuffer();

    std::string FFileName;
    int FHandle = -1;
    char* FBuffer = nullptr;
    size_t FBuffered = 0;
};

}  // namespace vexa
