/*
 * Implements the test window's small widgets. The radio group keeps its buttons in a vector and
 * registers each in a button group under its index as id, so the checked id doubles as the
 * selected index. Arrange lays the vector out column by column, and changing the item count
 * rebuilds the buttons. The shape repaints only when its colour really changes.
 */
#include "Controls.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QPainter>
#include <QRadioButton>

#include <algorithm>

namespace kormak {

TRadioGroup::TRadioGroup(QWidget* parent)
    : QGroupBox(parent), FColumns(1), FGroup(new QButtonGroup(this)), FLayout(new QGridLayout(this))
{
    FLayout->setContentsMargins(6, 2, 6, 2);
    FLayout->setVerticalSpacing(0);
}

TRadioGroup::TRadioGroup(const QString& caption, const QStringList& items, int columns, QWidget* parent)
    : TRadioGroup(parent)
{
    setTitle(caption);
    FColumns = columns < 1 ? 1 : columns;
    SetItemList(items);
}

void TRadioGroup::Arrange()
{
    // Every button is taken out before being placed again, so a new column count leaves no button
    // at its old cell.
    for (QRadioButton* button : FButtons) FLayout->removeWidget(button);
    const int count = static_cast<int>(FButtons.size());
    // Rounds up: 5 items in 2 columns give 3 per column, items 0 to 2 in column 0 and items 3 and
    // 4 in column 1.
    const int perColumn = std::max(1, (count + FColumns - 1) / FColumns);
    for (int i = 0; i < count; ++i) FLayout->addWidget(FButtons[static_cast<size_t>(i)], i % perColumn, i / perColumn);
}

void TRadioGroup::SetColumns(int columns)
{
    FColumns = columns < 1 ? 1 : columns;
    Arrange();
}

QStringList TRadioGroup::Items() const
{
    QStringList items;
    for (const QRadioButton* button : FButtons) items.append(button->text());
    return items;
}

void TRadioGroup::SetItemList(const QStringList& items)
{
    // An equal count keeps the buttons, their selection and their connections, and renames them
    // only.
    if (items.size() == ItemCount()) {
        SetItems(items);
        return;
    }
    for (QRadioButton* button : FButtons) delete button;
    FButtons.clear();
    for (const QString& text : items) {
        auto* button = new QRadioButton(text, this);
        // The id is the button's position in FButtons, which is what ItemIndex returns through
        // checkedId.
        FGroup->addButton(button, static_cast<int>(FButtons.size()));
        FButtons.push_back(button);
        // toggled, not clicked: a selection made in code is announced like the user's.
        connect(button, &QRadioButton::toggled, this, [this](bool on) {
            // A change toggles two buttons, one off and one on; only the one turned on emits, so
            // each change gives one Click.
            if (on) emit Click();
        });
    }
    Arrange();
}

int TRadioGroup::ItemIndex() const { return FGroup->checkedId(); }

void TRadioGroup::SetItemIndex(int index)
{
    if (QRadioButton* button = Button(index)) button->setChecked(true);
}

QString TRadioGroup::Item(int index) const
{
    const QRadioButton* button = Button(index);
    return button != nullptr ? button->text() : QString();
}

void TRadioGroup::SetItems(const QStringList& items)
{
    // Texts beyond the buttons are dropped, and buttons beyond the texts keep their old text.
    const int n = std::min(static_cast<int>(items.size()), ItemCount());
    for (int i = 0; i < n; ++i) FButtons[static_cast<size_t>(i)]->setText(items[i]);
}

QRadioButton* TRadioGroup::Button(int index) const
{
    if (index < 0 || index >= ItemCount()) return nullptr;
    return FButtons[static_cast<size_t>(index)];
}

TCheckBox::TCheckBox(QWidget* parent) : QCheckBox(parent), FTag(0) {}

TCheckBox::TCheckBox(const QString& caption, int tag, QWidget* parent) : QCheckBox(caption, parent), FTag(tag) {}

TShape::TShape(QWidget* parent) : TShape(16, parent) {}

TShape::TShape(int size, QWidget* parent) : QWidget(parent), FBrushColor(Qt::white)
{
    setFixedSize(size, size);
}

void TShape::SetBrushColor(const QColor& color)
{
    if (color == FBrushColor) return;
    FBrushColor = color;
    update();
}

void TShape::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(FBrushColor);
    // The half-pixel inset keeps the antialiased one-pixel outline inside the widget's fixed
    // square.
    p.drawEllipse(QRectF(0.5, 0.5, width() - 1.0, height() - 1.0));
}

}  // namespace kormak
