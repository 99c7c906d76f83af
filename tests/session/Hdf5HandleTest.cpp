// Every HDF5 object the recorder and the reader open is closed again, also when writing or reading
// fails: a recording that hits a full disk (here a file size limit), files the reader refuses, a
// file the recorder cannot create. A file whose close failed would stay half-released inside
// HDF5 and crash its teardown at exit; the recording keeps what its last flush wrote.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <functional>

#include <sys/resource.h>

#include "Hdf5Reading.h"
#include "SessionTestSupport.h"
#include "FileSizeLimit.h"

using namespace vexa;
using namespace vexatest;

namespace {

/// Objects HDF5 holds open in this process, of every file.
ssize_t OpenHdf5Objects() { return H5Fget_obj_count(H5F_OBJ_ALL, H5F_OBJ_ALL); }


class Hdf5Handles : public ScratchDir {
protected:
    void SetUp() override
    {
        ScratchDir::SetUp();
        ASSERT_EQ(OpenHdf5Objects(), 0) << "an earlier test left HDF5 objects open";
    }
};

TEST_F(Hdf5Handles, ARecordingThatHitsAFullDiskClosesEveryObjectAndKeepsItsFlushedBlocks)
{
    // A flush makes the first blocks durable; the limit then stops the file while more come in,
    // whether the failure shows at an append, at a flush or only at the close.
    for (const bool flushEveryBlock : {false, true}) {
        SCOPED_TRACE(flushEveryBlock ? "flushed at every block" : "flushed at the close");
        const std::string path = File(flushEveryBlock ? "each.h5" : "close.h5");
        const TModuleKind kind = TModuleKind::E140;
        const TModuleSettings settings = PlanSettings(kind);
        const auto channels = static_cast<uint32_t>(settings.ControlWords.size());
        uint64_t flushedRows = 0;
        bool failed = false;
        {
            THdf5Recorder recorder(path);
            const size_t module = recorder.AddModule(PlanIdentity(kind), settings);
            recorder.Start();
            uint64_t end = 0, b = 0;
            for (; b < 3; ++b) AppendPlanBlock(recorder, module, kind, channels, b, end);
            recorder.Flush();
            flushedRows = recorder.FlushedBlocks(module);
            const auto size = std::filesystem::file_size(path);
            const TFileSizeLimit limit(size + 4096);
            try {
                for (; b < 400; ++b) {
                    AppendPlanBlock(recorder, module, kind, channels, b, end);
                    if (flushEveryBlock) recorder.Flush();
                }
                recorder.Close();
            } catch (const ERecordingError& e) {
                failed = true;
                EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
            }
            // Closed after the failure (failing again when the flush failed), then once only.
            try {
                recorder.Close();
            } catch (const ERecordingError&) {
            }
            EXPECT_NO_THROW(recorder.Close());
        }
        EXPECT_TRUE(failed) << "the limit never stopped the recording";
        EXPECT_EQ(OpenHdf5Objects(), 0);
        {
            const THdf5Reading reading(path);
            EXPECT_GE(flushedRows, 3u);
            EXPECT_GE(reading.Module(0).Blocks.size(), flushedRows);
            const std::vector<uint64_t> indexes = reading.FrameIndexes(0, 0, reading.Module(0).Frames);
            for (uint64_t f = 0; f < indexes.size(); ++f) ASSERT_EQ(indexes[f], PlanFrameIndexes(reading.Module(0).Blocks)[f]);
        }
        EXPECT_EQ(OpenHdf5Objects(), 0);
    }
}

TEST_F(Hdf5Handles, RefusedFilesLeaveNothingOpen)
{
    const std::string good = File("good.h5");
    WritePlan(good, TModuleKind::E140, 5);
    const auto whole = std::filesystem::file_size(good);
    const auto writeBytes = [](const std::string& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    };
    struct Case {
        const char* Name;
        std::function<void()> Attempt;
    };
    const Case cases[] = {
        {"reading a truncated recording",
         [&] {
             std::filesystem::copy_file(good, File("cut.h5"));
             std::filesystem::resize_file(File("cut.h5"), whole / 2);
             THdf5Reading r(File("cut.h5"));
         }},
        {"reading a file that is not HDF5",
         [&] {
             writeBytes(File("text.h5"), std::string(4096, 'x'));
             THdf5Reading r(File("text.h5"));
         }},
        {"reading an HDF5 file that is not a recording",
         [&] {
             {
                 THdf5Recorder other(File("bare.h5"));
             }
             hid_t file = H5Fopen(File("bare.h5").c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
             ASSERT_GE(file, 0);
             ASSERT_GE(H5Adelete(file, "format"), 0);
             ASSERT_GE(H5Fclose(file), 0);
             THdf5Reading r(File("bare.h5"));
         }},
        {"creating a recording in a missing folder", [&] { THdf5Recorder r(File("missing/run.h5")); }},
        {"creating over an existing file exclusively", [&] {
             THdf5RecorderOptions exclusive;
             exclusive.Exclusive = true;
             THdf5Recorder r(good, exclusive);
         }},
        {"appending codes of the wrong type",
         [&] {
             THdf5Recorder r(File("type.h5"));
             const size_t m = r.AddModule(PlanIdentity(TModuleKind::E140), PlanSettings(TModuleKind::E140));
             r.Start();
             TBlockInfo info;
             info.Frames = 1;
             const std::vector<int32_t> codes(PlanSettings(TModuleKind::E140).ControlWords.size());
             r.Append(m, info, std::span<const int32_t>(codes));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_THROW(c.Attempt(), ERecordingError);
        EXPECT_EQ(OpenHdf5Objects(), 0);
    }
    // And a whole round trip.
    {
        const THdf5Reading r(good);
        EXPECT_FALSE(r.Module(0).Blocks.empty());
    }
    EXPECT_EQ(OpenHdf5Objects(), 0);
}

}  // namespace
