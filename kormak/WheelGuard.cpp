/*
 * Installs one wheel filter, owned by the root, on each spin box and combo box found under the
 * root at call time; it swallows wheel events for those without focus.
 */
#include "WheelGuard.h"

#include <QAbstractSpinBox>
#include <QComboBox>
#include <QEvent>
#include <QWidget>

namespace kormak {

void GuardWheel(QWidget* root)
{
    auto* guard = new TWheelGuard(root);
    const auto guardOne = [guard](QWidget* w) {
        // With StrongFocus, a passing wheel no longer gives the widget focus, so it cannot focus
        // the widget and then change its value.
        w->setFocusPolicy(Qt::StrongFocus);
        w->installEventFilter(guard);
    };
    for (QAbstractSpinBox* spin : root->findChildren<QAbstractSpinBox*>()) guardOne(spin);
    for (QComboBox* combo : root->findChildren<QComboBox*>()) guardOne(combo);
}

bool TWheelGuard::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::Wheel) return false;
    const auto* widget = qobject_cast<QWidget*>(watched);
    if (widget == nullptr || widget->hasFocus()) return false;
    // Consumed here but left unaccepted: the application hands it on to the parent.
    event->ignore();
    return true;
}

}  // namespace kormak
