/*
 * Turns a stream description into a recording's identity and settings, the opposite direction of
 * RecordedStream. Its sync mapping agrees with how RecordedStream derives Timed and
 * StartedByPulse.
 */
#include "StreamModule.h"

#include "TableText.h"

namespace vexa::session {

TModuleKind ModuleKindOf(TFamily Family)
{
    return Family == TFamily::E140 ? TModuleKind::E140 : TModuleKind::L791;
}

TModuleIdentity StreamIdentity(const TStreamDescription& d)
{
    TModuleIdentity identity;
    identity.Kind = ModuleKindOf(d.Family);
    // A stream without a serial is named by its family's key instead.
    identity.Serial = d.Serial.empty() ? FamilyKey(d.Family) : d.Serial;
    identity.Name = d.Name;
    identity.Revision = d.Revision;
    return identity;
}

TModuleSettings StreamSettings(const TStreamDescription& d)
{
    TModuleSettings settings;
    settings.ControlWords = d.Table;
    settings.Calibration = d.Koef;
    for (uint32_t word : d.Table) settings.ChannelNames.push_back(ReadableEntry(word, d.Family));
    settings.NominalRateHz = d.NominalFrameRateHz();
    // An untimed stream is recorded as Clock. A timed one is recorded as TtlStart when a pulse
    // started it, and as None otherwise.
    settings.SyncMode = !d.Timed ? TSyncMode::Clock : d.StartedByPulse ? TSyncMode::TtlStart : TSyncMode::None;
    return settings;
}

}  // namespace vexa::session
