// Runs the platform's synchronised calls inside a Qt event loop.
#pragma once

class QCoreApplication;

namespace vexa {

/// Makes the calling thread the main thread and has workers post CheckSynchronize into
/// the application's event loop. Call once after creating the application object.
void InstallQtSynchronize(QCoreApplication* app);

}  // namespace vexa
