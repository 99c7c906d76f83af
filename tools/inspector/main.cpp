// vexa-inspector: opens a form description (or a new form with one TVexaE140), shows the
// package's palette and the components' published properties, and edits them with the
// package's property editors.
#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include "InspectorWindow.h"
#include "QtSynchronize.h"

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("vexa-inspector"));
    // The package's texts are Russian: Qt's standard buttons and dialogs are made to match.
    QTranslator qtTexts;
    if (qtTexts.load(QLocale(QLocale::Russian, QLocale::Russia), QStringLiteral("qtbase"), QStringLiteral("_"),
                     QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(&qtTexts);
    // The module components hand their supervision steps to this event loop.
    vexa::InstallQtSynchronize(&app);
    vexa::TInspectorWindow window;
    const QStringList args = QApplication::arguments();
    if (args.size() > 1) window.OpenFile(args.at(1));
    window.show();
    return QApplication::exec();
}
