/*
 * Builds the factory control table and converts a table to and from a text of decimal entries,
 * each ended by ';'. ControlTableFromText reads the form that ControlTableToText writes.
 */
#include "ControlTable.h"

#include <algorithm>

#include "SysUtils.h"

namespace vexa {

TControlTableArray DefaultControlTable(uint32_t Length)
{
    TControlTableArray table(Length);
    // Length 40 gives 0..31 and then 0..7 again.
    for (uint32_t i = 0; i < Length; ++i) table[i] = i & 31u;
    return table;
}

std::string ControlTableToText(std::span<const uint32_t> Table, uint32_t Count)
{
    std::string text;
    const size_t n = std::min<size_t>(Count, Table.size());
    text.reserve(n * 4);
    for (size_t i = 0; i < n; ++i) {
        text += std::to_string(Table[i]);
        text += ';';
    }
    return text;
}

void ControlTableFromText(std::string_view Text, std::span<uint32_t> Table)
{
    for (uint32_t& entry : Table) {
        const size_t semicolon = Text.find(';');
        const std::string_view field = semicolon == std::string_view::npos ? std::string_view{} : Text.substr(0, semicolon);
        entry = static_cast<uint32_t>(TryStrToInt(field).value_or(0));
        if (semicolon != std::string_view::npos) Text.remove_prefix(semicolon + 1);
        // Stops once the last ';' is consumed: "1;2;" read into four entries writes 1 and 2 and
        // leaves entries 2 and 3 as they were.
        if (Text.empty()) break;
    }
}

}  // namespace vexa
