/*
 * Writes a measurement as CSV, to a stream or to a file it creates.
 */
#include "CsvWriter.h"

#include <cerrno>
#include <cstring>
#include <fstream>

#include "ArgList.h"
#include "TableText.h"
#include "ToolErrors.h"

namespace vexa::measure {

void WriteCsv(std::ostream& Out, const TMeasurement& M)
{
    for (size_t c = 0; c < M.Table.size(); ++c) Out << (c == 0 ? "" : ",") << ColumnTitle(M.Table[c], M.Unit);
    Out << '\n';
    const size_t frames = M.Frames();
    std::string line;
    for (size_t f = 0; f < frames; ++f) {
        line.clear();
        for (size_t c = 0; c < M.Columns.size(); ++c) {
            if (c != 0) line += ',';
            line += NumberText(M.Columns[c][f]);
        }
        line += '\n';
        Out << line;
    }
}

void WriteCsvFile(const std::string& FileName, const TMeasurement& M)
{
    // Binary mode keeps each newline as a single byte on every platform.
    std::ofstream out(FileName, std::ios::binary | std::ios::trunc);
    if (!out) throw TToolError("cannot create " + FileName + ": " + std::strerror(errno));
    WriteCsv(out, M);
    // Closing flushes the buffer, so a failure while writing the last bytes still shows in the
    // stream state checked next.
    out.close();
    if (!out) throw TToolError("cannot write " + FileName + ": " + std::strerror(errno));
}

}  // namespace vexa::measure
