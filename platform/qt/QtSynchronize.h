// Runs the platform's synchronised calls inside a Qt event loop.
#pragma once

class QCoreApplication;

namespace vexa {

/// Makes the calling thread the main thread and has workers post CheckSynchronize into
/// the application's event loop. Call after creating each application object; once that object
/// is destroyed, workers post nothing more until the bridge is installed again.
void InstallQtSynchronize(QCoreApplication* app);

}  // namespace vexa
