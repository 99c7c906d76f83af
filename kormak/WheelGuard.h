// Keeps the mouse wheel from changing values it merely passes over.
#pragma once

#include <QObject>

class QWidget;

namespace kormak {

/// Spin boxes and combo boxes under `root` take the wheel only while they have the focus;
/// otherwise the wheel goes on to what holds them (the scroll box scrolls). The wheel no longer
/// gives them the focus either. Owned by `root`.
void GuardWheel(QWidget* root);

/// The filter GuardWheel installs: a wheel event on an unfocused widget is passed to its parent.
class TWheelGuard : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace kormak
