// Helpers of the vexa-measure tests: a scratch folder, CSV files read back and the counting
// pattern of the simulated module.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace measuretest {

/// True in the optimised build without a sanitizer, the only one where an absolute bound of
/// memory or time says something about the program: a sanitizer's shadow memory, quarantine and
/// pace would be measured instead. Elsewhere a test compares runs of the same build.
#ifdef VEXA_SANITIZED_BUILD
inline constexpr bool AbsoluteBoundsHold = false;
#else
inline constexpr bool AbsoluteBoundsHold = true;
#endif

/// A folder of its own for one test, removed afterwards.
class TScratchDir {
public:
    TScratchDir()
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        FPath = std::filesystem::temp_directory_path() /
                ("vexa-measure-" + std::to_string(::getpid()) + "-" + (info ? info->name() : "test"));
        std::filesystem::remove_all(FPath);
        std::filesystem::create_directories(FPath);
    }
    ~TScratchDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(FPath, ec);
    }
    TScratchDir(const TScratchDir&) = delete;
    TScratchDir& operator=(const TScratchDir&) = delete;

    std::string File(const std::string& name) const { return (FPath / name).string(); }

private:
    std::filesystem::path FPath;
};

inline std::string ReadFile(const std::string& name)
{
    std::ifstream in(name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

/// A CSV file read back: the header's titles and the rows of numbers. Well-formed means every
/// line ends with a newline, and every row has as many fields as the header, each a number.
struct TCsv {
    std::vector<std::string> Titles;
    std::vector<std::vector<double>> Rows;
    bool WellFormed = false;
    std::string Problem;

    /// Column c of every row.
    std::vector<double> Column(size_t c) const
    {
        std::vector<double> v;
        for (const auto& row : Rows) v.push_back(row.at(c));
        return v;
    }
};

inline std::vector<std::string> SplitFields(const std::string& line)
{
    std::vector<std::string> fields;
    size_t start = 0;
    while (true) {
        const size_t comma = line.find(',', start);
        fields.push_back(line.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return fields;
}

inline TCsv ReadCsv(const std::string& name)
{
    TCsv csv;
    const std::string text = ReadFile(name);
    if (text.empty() || text.back() != '\n') {
        csv.Problem = "the file does not end with a complete line";
        return csv;
    }
    std::istringstream in(text);
    std::string line;
    std::getline(in, line);
    csv.Titles = SplitFields(line);
    for (size_t n = 2; std::getline(in, line); ++n) {
        const std::vector<std::string> fields = SplitFields(line);
        if (fields.size() != csv.Titles.size()) {
            csv.Problem = "line " + std::to_string(n) + " has " + std::to_string(fields.size()) + " fields";
            return csv;
        }
        std::vector<double> row;
        for (const std::string& f : fields) {
            size_t used = 0;
            double v = 0.0;
            try {
                v = std::stod(f, &used);
            } catch (const std::exception&) {
                used = 0;
            }
            if (f.empty() || used != f.size()) {
                csv.Problem = "line " + std::to_string(n) + ": '" + f + "' is not a number";
                return csv;
            }
            row.push_back(v);
        }
        csv.Rows.push_back(std::move(row));
    }
    csv.WellFormed = true;
    return csv;
}

/// The statistics a summary prints for a channel: count, mean, min, max, rms.
inline std::vector<std::string> StatsFields(const std::string& out, const std::string& title)
{
    const size_t at = out.find("\n" + title);
    if (at == std::string::npos) return {};
    std::istringstream line(out.substr(at + 1 + title.size(), out.find('\n', at + 1) - at - 1 - title.size()));
    std::vector<std::string> fields;
    for (std::string f; line >> f;) fields.push_back(f);
    return fields;
}

/// The number after "frames: " in a summary, or -1.
inline long long SummaryFrames(const std::string& out)
{
    const size_t at = out.find("\nframes: ");
    return at == std::string::npos ? -1 : std::stoll(out.substr(at + 9));
}

/// Code of the n-th sample of a counting input of the simulated E14-140.
inline double CountCode(uint64_t n)
{
    return static_cast<double>(static_cast<int64_t>((n + 8000) % 16001) - 8000);
}

}  // namespace measuretest
