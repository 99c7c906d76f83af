// The test window on a machine without the driver library: it starts, and says why nothing
// will connect.
#include <QtTest>

#include <QStatusBar>

#include "KormakUnit.h"
#include "QtSynchronize.h"
#include "VexaE140.h"

class KormakWithoutDriverTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { vexa::InstallQtSynchronize(QCoreApplication::instance()); }

    void missingLibraryShownAtStartUp()
    {
        kormak::TFormKormak form;
        QVERIFY(!form.VexaE1401->FindDll());
        QCOMPARE(form.StatusBar1->currentMessage(),
                 QString::fromUtf8("Код ошибки: 1 (Не найдена библиотека \"lcomp.dll\")"));
        QCOMPARE(form.LabelADCState->text(), QString::fromUtf8("АЦП: нет библиотеки драйвера"));
        // Nothing else goes wrong: a click on "Замер" or "Slot" changes nothing.
        form.ButtonMeasure->click();
        form.ButtonSlot0->click();
        QCOMPARE(form.LabelConnect1->text(), QString::fromUtf8("Нет соединения"));
    }
};

QTEST_MAIN(KormakWithoutDriverTest)
#include "KormakWithoutDriverTest.moc"
