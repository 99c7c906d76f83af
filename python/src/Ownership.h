// The one thread that runs every open module's supervision steps: the thread that opened the
// first module (or instrument) still open.
#pragma once

namespace vexa::python {

/// Counts one more open module or instrument, owned by the calling thread. The first one makes
/// that thread the components' main thread; std::runtime_error from any other thread while one
/// is open. Call with the GIL held (it guards the count).
void Claim();
/// Counts one fewer.
void Unclaim();

}  // namespace vexa::python
