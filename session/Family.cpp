/*
 * Maps each family to its display name, key, ADC model, board type and raw sample size, and parses
 * a family from text.
 */
#include "Family.h"

#include <algorithm>
#include <cctype>

#include "SessionErrors.h"
#include "ioctl.h"

namespace vexa::session {

const char* FamilyName(TFamily Family)
{
    // Any value other than E140 is treated as L791 here and in every mapping below.
    return Family == TFamily::E140 ? "E14-140" : "L-791";
}

const char* FamilyKey(TFamily Family)
{
    return Family == TFamily::E140 ? "e140" : "l791";
}

TFamily ParseFamily(std::string_view Text)
{
    std::string key;
    // Dropping hyphens and lowering the case turns "E14-140" into "e14140" and "L-791" into
    // "l791".
    for (char c : Text)
        if (c != '-') key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (key == "e140" || key == "e14140") return TFamily::E140;
    if (key == "l791") return TFamily::L791;
    throw TBadSetting("'" + std::string(Text) + "' is not a module kind (e140, l791)");
}

const TADCModel& ModelOf(TFamily Family)
{
    return Family == TFamily::E140 ? E140ADCModel : L791ADCModel;
}

uint32_t BoardTypeOf(TFamily Family)
{
    return Family == TFamily::E140 ? BOARD_TYPE_E140 : BOARD_TYPE_L791;
}

size_t RawSampleBytes(TFamily Family)
{
    return Family == TFamily::E140 ? 2 : 4;
}

}  // namespace vexa::session
