// Files the reader refuses: not there, not HDF5, truncated, of another format or version, or with
// an object of the wrong type or shape. Each gives ERecordingError naming the file and the
// object, and HDF5 prints nothing of its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "Hdf5Reading.h"
#include "Hdf5Support.h"
#include "SessionTestSupport.h"

using namespace vexa;
using namespace vexa::hdf5;
using namespace vexatest;

namespace {

/// Changes a closed recording through the HDF5 C API: the file and the E14-140's group.
using TMutation = std::function<void(hid_t file, hid_t group)>;

// Opens the recording for writing and the group named 1D356895, the E14-140's group in the files
// WritePlan writes here, then hands both ids to the change. TQuietErrors is declared first, so it
// lives for the whole change. The handles close when Mutate returns, the group before the file, so
// the change is in the file before the reader opens it.
void Mutate(const std::string& path, const TMutation& change)
{
    TQuietErrors quiet;
    THandle file = Check(H5Fopen(path.c_str(), H5F_ACC_RDWR, H5P_DEFAULT), H5Fclose, path, "open for change");
    THandle group = Group(H5Gopen2(file.Id(), "1D356895", H5P_DEFAULT), path, "open group");
    change(file.Id(), group.Id());
}

// Deletes the link named name and creates a dataset of that name with the given file type and
// shape. Its rank is the count of dims, so {300, 4} makes a two-dimensional dataset and {1200} a
// one-dimensional one. Maximum dims are left null, so the dataset is fixed at that size and holds
// no written values; the cases only check type and shape. The name must already exist, or the
// first assertion fails.
void Replace(hid_t group, const char* name, hid_t type, std::vector<hsize_t> dims)
{
    ASSERT_GE(H5Ldelete(group, name, H5P_DEFAULT), 0);
    THandle space(H5Screate_simple(static_cast<int>(dims.size()), dims.data(), nullptr), H5Sclose);
    THandle dataset(H5Dcreate2(group, name, type, space.Id(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT), H5Dclose);
    ASSERT_TRUE(dataset.Valid());
}

/// The blocks table with its columns as given (name and file type).
void ReplaceBlocks(hid_t group, const std::vector<std::pair<const char*, hid_t>>& columns)
{
    // Packs the columns without padding. The compound's size is the sum of the member sizes, and
    // each member starts where the one before it ended, so two 8-byte columns sit at offsets 0 and
    // 8 of a 16-byte row.
    size_t size = 0;
    for (const auto& c : columns) size += H5Tget_size(c.second);
    THandle type(H5Tcreate(H5T_COMPOUND, size), H5Tclose);
    size_t offset = 0;
    for (const auto& c : columns) {
        H5Tinsert(type.Id(), c.first, offset, c.second);
        offset += H5Tget_size(c.second);
    }
    // The new table has three rows; only its type is meant to differ from a valid recording.
    Replace(group, "blocks", type.Id(), {3});
}

// Builds every column of BlockRowMembers in order. A name is typed as a 64-bit float when it
// contains rate, starts with ppm or is t0_uncertainty_ns, and as a 64-bit unsigned otherwise. The
// column named changed takes changedType instead, or is left out when changedType is negative, as
// the -1 of the frames case does. A null changed keeps every column.
std::vector<std::pair<const char*, hid_t>> BlockColumns(const char* changed, hid_t changedType)
{
    std::vector<std::pair<const char*, hid_t>> columns;
    for (const char* name : BlockRowMembers) {
        const bool floating = std::string(name).find("rate") != std::string::npos || std::string(name).find("ppm") == 0 ||
                              std::string(name) == "t0_uncertainty_ns";
        if (changed != nullptr && std::string(name) == changed) {
            if (changedType >= 0) columns.emplace_back(name, changedType);
        } else {
            columns.emplace_back(name, floating ? H5T_IEEE_F64LE : H5T_STD_U64LE);
        }
    }
    return columns;
}

// One refusal: a label for failure messages, the change made to a valid recording, and text the
// error must contain.
struct TCase {
    const char* Name;
    TMutation Change;
    const char* Message;
};

class ReadingRefuses : public ScratchDir {
protected:
    // Opening must throw ERecordingError; a file that opens is a failure. rfind with position 0
    // tests a prefix, so the message must begin with the path and a colon and contain message
    // anywhere after. Standard error is captured around the whole attempt, and anything written to
    // it fails the case.
    void ExpectRefused(const std::string& path, const char* name, const char* message)
    {
        testing::internal::CaptureStderr();
        try {
            THdf5Reading file(path);
            ADD_FAILURE() << name << ": opened";
        } catch (const ERecordingError& e) {
            const std::string text = e.what();
            EXPECT_EQ(text.rfind(path + ": ", 0), 0u) << name << ": " << text;
            EXPECT_NE(text.find(message), std::string::npos) << name << ": " << text;
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << name;
    }
};

TEST_F(ReadingRefuses, FilesThatAreNoRecording)
{
    // A valid ten-block recording; its size gives the cut points below.
    const std::string valid = File("valid.h5");
    WritePlan(valid, TModuleKind::E140, 10);
    const auto size = std::filesystem::file_size(valid);

    ExpectRefused(File("missing.h5"), "missing", "no such file");
    const std::string text = File("text.h5");
    // The temporary stream is destroyed at the end of the statement, so the text is written and
    // closed before the reader opens the file.
    std::ofstream(text) << "time,value\n0,1\n";
    ExpectRefused(text, "text", "not an HDF5 file");
    // A directory with an .h5 name is refused with the same message as a text file.
    std::filesystem::create_directory(File("folder.h5"));
    ExpectRefused(File("folder.h5"), "folder", "not an HDF5 file");

    // Cut at several places, from inside the superblock to just before the end.
    for (const auto keep : {size_t{16}, size_t{600}, size / 2, size - 1}) {
        // Each cut gets its own file, named by the byte count it keeps, copied from the valid one
        // and truncated to that count.
        const std::string cut = File("cut" + std::to_string(keep) + ".h5");
        std::filesystem::copy_file(valid, cut);
        std::filesystem::resize_file(cut, keep);
        testing::internal::CaptureStderr();
        try {
            THdf5Reading file(cut);
            // A cut that leaves every object whole may open; what it reads must then be whole.
            ADD_FAILURE() << "a file cut at " << keep << " of " << size << " bytes opened";
        } catch (const ERecordingError& e) {
            // Only the path prefix is checked, since which object a cut damages depends on where
            // the file ends.
            EXPECT_EQ(std::string(e.what()).rfind(cut + ": ", 0), 0u) << e.what();
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
}

TEST_F(ReadingRefuses, WrongFormatTypesAndShapes)
{
    // Each case makes one change to the E14-140 recording through the HDF5 C API. The expected
    // text is a substring, so some cases check only part of the message.
    const TCase cases[] = {
        {"no format", [](hid_t f, hid_t) { H5Adelete(f, "format"); }, "not a vexa recording (no root attribute format)"},
        {"another format", [](hid_t f, hid_t) { TAttributes(f, "", "").WriteString("format", "nexus"); }, "not a vexa recording (format \"nexus\")"},
        {"version 2", [](hid_t f, hid_t) { TAttributes(f, "", "").Write<uint32_t>("format_version", 2); }, "format version 2; this library reads version 1"},
        {"version as text", [](hid_t f, hid_t) { TAttributes(f, "", "").WriteString("format_version", "1"); }, "format_version has the wrong type"},
        {"version as float", [](hid_t f, hid_t) { H5Adelete(f, "format_version"); TAttributes(f, "", "").Write<double>("format_version", 1.0); }, "format_version has the wrong type"},
        {"module not there", [](hid_t f, hid_t) { TAttributes(f, "", "").WriteStrings("modules", {"1D356895", "nobody"}); }, "the group of module nobody is missing"},
        {"module listed twice", [](hid_t f, hid_t) { TAttributes(f, "", "").WriteStrings("modules", {"1D356895", "1D356895"}); }, "listed twice"},
        {"unknown kind", [](hid_t, hid_t g) { TAttributes(g, "", "").WriteString("kind", "E-502"); }, "/1D356895/kind \"E-502\""},
        {"no channel names", [](hid_t, hid_t g) { H5Adelete(g, "channel_names"); }, "/1D356895/channel_names is missing"},
        {"names not per channel", [](hid_t, hid_t g) { TAttributes(g, "", "").WriteStrings("channel_names", {"a", "b"}); }, "holds 2 strings where 4 are expected"},
        {"scales not per channel", [](hid_t, hid_t g) { H5Adelete(g, "scale_factor"); TAttributes(g, "", "").WriteArray<double>("scale_factor", {1, 2, 3, 4, 5}); }, "holds 5 values where 4"},
        {"table hash", [](hid_t, hid_t g) { TAttributes(g, "", "").Write<uint64_t>("table_hash", 1); }, "table_hash does not match"},
        {"no control words", [](hid_t, hid_t g) { H5Adelete(g, "control_words"); TAttributes(g, "", "").WriteArray<uint32_t>("control_words", {}); }, "holds 0 words"},
        {"samples of int32", [](hid_t, hid_t g) { Replace(g, "samples", H5T_STD_I32LE, {300, 4}); }, "/1D356895/samples does not hold int16 codes"},
        {"samples of float", [](hid_t, hid_t g) { Replace(g, "samples", H5T_IEEE_F32LE, {300, 4}); }, "does not hold int16 codes"},
        {"samples unsigned", [](hid_t, hid_t g) { Replace(g, "samples", H5T_STD_U16LE, {300, 4}); }, "does not hold int16 codes"},
        {"samples of 3 channels", [](hid_t, hid_t g) { Replace(g, "samples", H5T_STD_I16LE, {300, 3}); }, "is not shaped frames x 4 channels"},
        {"samples in one dimension", [](hid_t, hid_t g) { Replace(g, "samples", H5T_STD_I16LE, {1200}); }, "is not shaped frames x 4 channels"},
        {"samples in three", [](hid_t, hid_t g) { Replace(g, "samples", H5T_STD_I16LE, {300, 4, 1}); }, "is not shaped"},
        {"samples a group", [](hid_t, hid_t g) { H5Ldelete(g, "samples", H5P_DEFAULT); THandle(H5Gcreate2(g, "samples", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT), H5Gclose); }, "/1D356895/samples is not a dataset"},
        {"no samples", [](hid_t, hid_t g) { H5Ldelete(g, "samples", H5P_DEFAULT); }, "/1D356895/samples is missing"},
        {"blocks not a table", [](hid_t, hid_t g) { Replace(g, "blocks", H5T_STD_I64LE, {3}); }, "/1D356895/blocks is not a table"},
        {"blocks without frames", [](hid_t, hid_t g) { ReplaceBlocks(g, BlockColumns("frames", -1)); }, "/1D356895/blocks has no column frames"},
        {"frames as float", [](hid_t, hid_t g) { ReplaceBlocks(g, BlockColumns("frames", H5T_IEEE_F64LE)); }, "column frames has the wrong type"},
        {"samples shorter than the blocks",
         [](hid_t, hid_t g) {
             // Shrinks the samples to 100 frames while the blocks table still names frames past
             // them. The refusal then comes from comparing the two objects, not from either one
             // alone.
             THandle d(H5Dopen2(g, "samples", H5P_DEFAULT), H5Dclose);
             const hsize_t dims[2] = {100, 4};
             H5Dset_extent(d.Id(), dims);
         },
         "names frames beyond the 100 of /1D356895/samples"},
    };
    // changed.h5 is written anew for each case, so every change starts from an unchanged recording
    // and only one thing is wrong at a time.
    for (const TCase& c : cases) {
        const std::string path = File("changed.h5");
        WritePlan(path, TModuleKind::E140, 10);
        Mutate(path, c.Change);
        ExpectRefused(path, c.Name, c.Message);
    }
}

// Rows that contradict one another: the table is refused at the first such row.
TEST_F(ReadingRefuses, RowsThatDoNotFollow)
{
    // The changes are made in the loop by index, so the Change members are empty and only the
    // labels and messages are used.
    const TCase cases[] = {
        {"sequence back", [](hid_t, hid_t) {}, "row 1 has sequence number 0 after 0"},
        {"row gap", [](hid_t, hid_t) {}, "row 1 starts at stored frame 51"},
        {"frames back", [](hid_t, hid_t) {}, "row 1 starts at frame 10, before the frames"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const std::string path = File("rows.h5");
        WritePlan(path, TModuleKind::E140, 4);
        // Reads the whole table into TBlockRow values through the memory type, alters row 1 and
        // writes the table back. Capturing by reference gives the lambda the loop's index and
        // path.
        Mutate(path, [&](hid_t, hid_t g) {
            THandle d(H5Dopen2(g, "blocks", H5P_DEFAULT), H5Dclose);
            THandle type = BlockRowMemType(path);
            // The buffer must hold every stored row, since H5S_ALL reads all of them. The plan of
            // four channels and four blocks gives that count, matching the WritePlan call above.
            std::vector<TBlockRow> rows(PlanRows(4, 4).size());
            ASSERT_GE(H5Dread(d.Id(), type.Id(), H5S_ALL, H5S_ALL, H5P_DEFAULT, rows.data()), 0);
            // Row 0 has sequence 0, so setting row 1's sequence to 0 makes it repeat rather than
            // follow, hence the message's after 0.
            if (i == 0) rows[1].Sequence = 0;
            // Moving row 1's stored start one frame on leaves a frame between the rows. The 51 in
            // the message is that start after the increment.
            if (i == 1) rows[1].Row += 1;
            // Row 1 is moved to start at frame 10, the frame the message names.
            if (i == 2) rows[1].FirstFrame = 10;
            ASSERT_GE(H5Dwrite(d.Id(), type.Id(), H5S_ALL, H5S_ALL, H5P_DEFAULT, rows.data()), 0);
        });
        ExpectRefused(path, cases[i].Name, cases[i].Message);
    }
}

}  // namespace
