// Small widgets the test window needs beyond Qt's own: a radio group, a check box with a
// tag, and a round shape. Each has a parent-only constructor and properties, so that the
// window's Designer form can create and set it.
#pragma once

#include <QCheckBox>
#include <QColor>
#include <QGroupBox>
#include <QStringList>
#include <QWidget>

#include <vector>

class QButtonGroup;
class QGridLayout;
class QRadioButton;

namespace kormak {

/// A titled group of radio buttons laid out in columns (column by column, top to bottom).
/// Click is emitted whenever the selected item changes, by the user or through SetItemIndex.
class TRadioGroup : public QGroupBox {
    Q_OBJECT
    Q_PROPERTY(int columns READ Columns WRITE SetColumns)
    Q_PROPERTY(QStringList items READ Items WRITE SetItemList)
    Q_PROPERTY(int itemIndex READ ItemIndex WRITE SetItemIndex)

public:
    /// An empty group in one column.
    explicit TRadioGroup(QWidget* parent = nullptr);
    TRadioGroup(const QString& caption, const QStringList& items, int columns, QWidget* parent = nullptr);

    /// Index of the selected item, -1 for none.
    int ItemIndex() const;
    /// Selects item `index`; Click follows when the selection changes. Indexes outside the items
    /// are ignored.
    void SetItemIndex(int index);
    int ItemCount() const { return static_cast<int>(FButtons.size()); }
    /// Columns the items are arranged in (at least 1).
    int Columns() const { return FColumns; }
    void SetColumns(int columns);
    /// Text of item `index` ("" outside the items).
    QString Item(int index) const;
    /// Replaces the item texts; the selected index stays as it is.
    void SetItems(const QStringList& items);
    /// All item texts.
    QStringList Items() const;
    /// Makes the group hold exactly these items: with as many as before only the texts change,
    /// otherwise the buttons are made anew and none is selected.
    void SetItemList(const QStringList& items);
    /// The radio button of item `index`, or null.
    QRadioButton* Button(int index) const;

signals:
    /// The selected item has changed.
    void Click();

private:
    void Arrange();

    int FColumns;
    QButtonGroup* FGroup;
    QGridLayout* FLayout;
    std::vector<QRadioButton*> FButtons;
};

/// A check box that carries a number for its handler.
class TCheckBox : public QCheckBox {
    Q_OBJECT
    Q_PROPERTY(int tag READ Tag WRITE SetTag)

public:
    explicit TCheckBox(QWidget* parent = nullptr);
    explicit TCheckBox(const QString& caption, int tag = 0, QWidget* parent = nullptr);
    int Tag() const { return FTag; }
    void SetTag(int tag) { FTag = tag; }

private:
    int FTag;
};

/// A filled circle of a fixed size, drawn with a black outline.
class TShape : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QColor brushColor READ BrushColor WRITE SetBrushColor)

public:
    /// A 16 x 16 pixel white circle.
    explicit TShape(QWidget* parent = nullptr);
    explicit TShape(int size, QWidget* parent = nullptr);
    QColor BrushColor() const { return FBrushColor; }
    void SetBrushColor(const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor FBrushColor;
};

}  // namespace kormak
