// File streams: errors name the file, exclusive creation, buffered writes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "FileStream.h"
#include "SysUtils.h"

using namespace vexa;

namespace {

// Builds a path in the system temp directory that carries the process id, so two runs of the test
// binary at once never share a file, and the leaf keeps each test's file apart from the others.
std::string TempName(const char* leaf)
{
    return (std::filesystem::temp_directory_path() / (std::string("vexa_fs_") + std::to_string(getpid()) + leaf)).string();
}

}  // namespace

TEST(FileStream, ErrorsNameTheFile)
{
    // The directory does not exist, so creating and opening both fail, and each error message must
    // contain the full path that was asked for.
    const std::string missing = "/nonexistent-dir-vexa/file.dat";
    try {
        TFileStream s(missing, fmCreate);
        FAIL() << "created a file in a missing directory";
    } catch (const EFCreateError& e) {
        EXPECT_NE(std::string(e.what()).find(missing), std::string::npos) << e.what();
    }
    try {
        TFileStream s(missing, fmOpenRead);
        FAIL() << "opened a missing file";
    } catch (const EFOpenError& e) {
        EXPECT_NE(std::string(e.what()).find(missing), std::string::npos) << e.what();
    }
}

TEST(FileStream, WritesReadBackAndShortReadsThrow)
{
    const std::string name = TempName("rw");
    {
        TFileStream out(name, fmCreate);
        // Writes 1000 two-byte values one at a time; Size is read while the stream is still open,
        // so it must count all 2000 bytes written so far.
        for (int16_t i = 0; i < 1000; ++i) out.WriteBuffer(&i, sizeof i);
        EXPECT_EQ(out.Size(), 2000);
    }
    {
        TFileStream in(name, fmOpenRead);
        int16_t values[1000];
        in.ReadBuffer(values, sizeof values);
        for (int16_t i = 0; i < 1000; ++i) ASSERT_EQ(values[i], i);
        char extra;
        // All 2000 bytes have been read, so a one-byte read past the end must throw rather than
        // return short.
        EXPECT_THROW(in.ReadBuffer(&extra, 1), EReadError);
    }
    std::filesystem::remove(name);
}

TEST(FileStream, AFileHeldForExclusiveWritingCannotBeCreatedAgain)
{
    const std::string name = TempName("excl");
    TFileStream first(name, fmCreate);
    first.WriteBuffer("abc", 3);
    // Flush puts the three bytes in the file before the second creation is tried, so a truncation
    // by that attempt would show in the size.
    first.Flush();
    EXPECT_THROW(TFileStream(name, fmCreate), EFCreateError);
    EXPECT_EQ(first.Size(), 3) << "the refused creation must not truncate the held file";
    std::filesystem::remove(name);
}

TEST(FileStream, DirectoryHelpers)
{
    EXPECT_EQ(ExtractFileDir("/tmp/a.dat"), "/tmp");
    // A bare file name has no directory part, while a file at the root keeps the slash as its
    // directory.
    EXPECT_EQ(ExtractFileDir("a.dat"), "");
    EXPECT_EQ(ExtractFileDir("/a.dat"), "/");
    EXPECT_TRUE(DirectoryExists("/tmp"));
    EXPECT_FALSE(DirectoryExists(""));
    EXPECT_FALSE(FileExists("/tmp"));
}
