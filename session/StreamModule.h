// A stream's module in a recording's terms: its identity and settings, as a recording or a
// module announcement states them.
#pragma once

#include "BlockSink.h"
#include "RecordingTypes.h"

namespace vexa::session {

TModuleKind ModuleKindOf(TFamily Family);
/// The serial (the family's key when the stream names none), kind, name and revision.
TModuleIdentity StreamIdentity(const TStreamDescription& Description);
/// Control words, calibration, channel names (the table's entries), nominal frame rate and the
/// sync mode: frames clocked by outside pulses follow that clock, a TTL start shares its moment,
/// otherwise the module's own rate dates its frames.
TModuleSettings StreamSettings(const TStreamDescription& Description);

}  // namespace vexa::session
