/*
 * Formats the CSV text: a header built from the column titles, then numbers written with
 * std::to_chars, each code converted at its column's table position.
 */
#include "CsvWriter.h"

#include <charconv>

#include "TableText.h"

namespace vexa::session {

std::string CsvHeader(std::span<const uint32_t> Table, TFormatData Unit, TFamily Family)
{
    std::string text;
    for (size_t c = 0; c < Table.size(); ++c) text += (c == 0 ? "" : ",") + ColumnTitle(Table[c], Unit, Family);
    return text + '\n';
}

void AppendNumber(std::string& Text, double Value)
{
    char buffer[32];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, Value);
    // On a conversion error the range ends at the buffer's start, so nothing is appended and the
    // field stays empty.
    Text.append(buffer, ec == std::errc{} ? end : buffer);
}

void AppendCsvLines(std::string& Text, std::span<const int16_t> Codes, size_t Channels,
                    const TCodeConverter& Converter)
{
    if (Channels == 0) return;
    // Only whole frames become lines; a partial trailing frame is dropped.
    for (size_t i = 0; i + Channels <= Codes.size(); i += Channels) {
        for (size_t c = 0; c < Channels; ++c) {
            if (c != 0) Text += ',';
            AppendNumber(Text, Converter.Value(c, Codes[i + c]));
        }
        Text += '\n';
    }
}

}  // namespace vexa::session
