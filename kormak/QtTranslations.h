// Qt's own Russian texts for its standard dialogs and buttons.
#pragma once

class QCoreApplication;

namespace kormak {

/// Installs Qt's Russian translation (qtbase_ru.qm from Qt's translations folder) into `app`,
/// so that file dialogs and standard buttons ("Да", "Отмена") speak the window's language.
/// False when the file is missing; Qt's English texts then remain.
bool InstallQtRussianTranslation(QCoreApplication& app);

}  // namespace kormak
