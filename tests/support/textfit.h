#pragma once

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStringList>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QStyleOptionGroupBox>
#include <QTableView>
#include <QTreeView>

// Whether the texts a window shows are whole: every label, button, check box, radio button, drop-down
// entry, list heading and list cell has the room its text needs in the font it is drawn with.
namespace testsupport {

namespace textfit {

inline QString Name(const QWidget* widget)
{
    const QString name = widget->objectName();
    return QString::fromLatin1(widget->metaObject()->className()) +
           (name.isEmpty() ? QString() : QStringLiteral(" ") + name);
}

inline QString Line(const QWidget* widget, const QString& text, QSize need, QSize room)
{
    QString shown = text;
    shown.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
    return QStringLiteral("%1 \"%2\" needs %3x%4, has %5x%6")
        .arg(Name(widget), shown)
        .arg(need.width())
        .arg(need.height())
        .arg(room.width())
        .arg(room.height());
}

inline bool Fits(QSize need, QSize room)
{
    return need.width() <= room.width() && need.height() <= room.height();
}

// The room a button's style leaves for its text.
inline QRect ButtonTextRoom(const QAbstractButton* button)
{
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    option.icon = button->icon();
    option.iconSize = button->iconSize();
    QStyle::SubElement contents = QStyle::SE_PushButtonContents;
    if (qobject_cast<const QCheckBox*>(button))
        contents = QStyle::SE_CheckBoxContents;
    else if (qobject_cast<const QRadioButton*>(button))
        contents = QStyle::SE_RadioButtonContents;
    return button->style()->subElementRect(contents, &option, button);
}

// The room a drop-down list's style leaves for the chosen entry.
inline QRect ComboTextRoom(const QComboBox* combo)
{
    QStyleOptionComboBox option;
    option.initFrom(combo);
    option.editable = combo->isEditable();
    option.frame = combo->hasFrame();
    option.currentText = combo->currentText();
    return combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo);
}

// Where a group box's style puts its title.
inline QRect GroupTitleRoom(const QGroupBox* group)
{
    QStyleOptionGroupBox option;
    option.initFrom(group);
    option.text = group->title();
    option.textAlignment = group->alignment();
    option.lineWidth = 1;
    option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
    if (group->isFlat())
        option.features |= QStyleOptionFrame::Flat;
    return group->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, group);
}

// The widgets whose texts are measured.
inline bool IsTextControl(const QWidget* widget)
{
    return qobject_cast<const QLabel*>(widget) || qobject_cast<const QPushButton*>(widget) ||
           qobject_cast<const QCheckBox*>(widget) || qobject_cast<const QRadioButton*>(widget) ||
           qobject_cast<const QComboBox*>(widget) || qobject_cast<const QHeaderView*>(widget) ||
           qobject_cast<const QTreeView*>(widget) || qobject_cast<const QTableView*>(widget) ||
           qobject_cast<const QGroupBox*>(widget);
}

// The part of the widget that the widgets holding it leave in view (its own coordinates); empty for one
// placed wholly outside, as a window may park a control nobody is to see.
inline QRect ShownPart(const QWidget* widget)
{
    QRect shown = widget->rect();
    for (const QWidget* up = widget->parentWidget(); up != nullptr; up = up->parentWidget()) {
        const QPoint offset = widget->mapTo(up, QPoint(0, 0));
        shown &= up->rect().translated(-offset);
        if (up->isWindow())
            break;
    }
    return shown;
}

} // namespace textfit

// The texts below `root` (shown widgets only) that do not fit their room, one line each with what they
// need and what they have; empty when every text is whole.
inline QString ClippedTexts(QWidget* root)
{
    using namespace textfit;
    QStringList clipped;
    for (QWidget* widget : root->findChildren<QWidget*>()) {
        if (!widget->isVisible() || !IsTextControl(widget))
            continue;
        const QRect shown = ShownPart(widget);
        if (shown.isEmpty())
            continue;
        if (shown != widget->rect()) {
            clipped << Name(widget) + QStringLiteral(" is cut by what holds it: %1x%2 of %3x%4 show")
                                          .arg(shown.width())
                                          .arg(shown.height())
                                          .arg(widget->width())
                                          .arg(widget->height());
            continue;
        }
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            if (label->text().isEmpty())
                continue;
            if (label->wordWrap()) {
                const int need = label->heightForWidth(label->width());
                if (need > label->height())
                    clipped << Line(label, label->text(), QSize(label->width(), need), label->size());
            } else if (!Fits(label->sizeHint(), label->size()))
                clipped << Line(label, label->text(), label->sizeHint(), label->size());
        } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            if (button->text().isEmpty() ||
                !(qobject_cast<QPushButton*>(button) || qobject_cast<QCheckBox*>(button) ||
                  qobject_cast<QRadioButton*>(button)))
                continue;
            const QSize need = button->fontMetrics().size(Qt::TextShowMnemonic, button->text());
            const QRect room = ButtonTextRoom(button);
            if (!Fits(need, room.size()))
                clipped << Line(button, button->text(), need, room.size());
        } else if (auto* combo = qobject_cast<QComboBox*>(widget)) {
            const QRect room = ComboTextRoom(combo);
            for (int i = 0; i < combo->count(); ++i) {
                const QSize need = combo->fontMetrics().size(0, combo->itemText(i));
                if (!Fits(need, room.size()))
                    clipped << Line(combo, combo->itemText(i), need, room.size());
            }
        } else if (auto* header = qobject_cast<QHeaderView*>(widget)) {
            for (int section = 0; section < header->count(); ++section) {
                if (header->isSectionHidden(section))
                    continue;
                const QString text = header->model()->headerData(section, header->orientation()).toString();
                // The text between the style's margins, and the sort mark beside it where it is shown.
                const int margin = header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
                int need = header->fontMetrics().horizontalAdvance(text) + 2 * margin;
                if (header->isSortIndicatorShown() && header->sortIndicatorSection() == section)
                    need += margin + header->style()->pixelMetric(QStyle::PM_HeaderMarkSize, nullptr, header);
                if (header->orientation() == Qt::Horizontal && need > header->sectionSize(section))
                    clipped << Line(header, text, QSize(need, header->height()),
                                    QSize(header->sectionSize(section), header->height()));
            }
        } else if (qobject_cast<QTreeView*>(widget) || qobject_cast<QTableView*>(widget)) {
            // Through the base, where the cells' own size hint is public.
            const auto* view = static_cast<const QAbstractItemView*>(widget);
            const auto* tree = qobject_cast<const QTreeView*>(widget);
            const auto* table = qobject_cast<const QTableView*>(widget);
            for (int column = 0; view->model() != nullptr && column < view->model()->columnCount();
                 ++column) {
                const bool hidden = tree ? tree->isColumnHidden(column) : table->isColumnHidden(column);
                const int room = tree ? tree->columnWidth(column) : table->columnWidth(column);
                const int need = view->sizeHintForColumn(column);
                if (!hidden && need > room)
                    clipped << Line(widget, QStringLiteral("column %1").arg(column), QSize(need, 0),
                                    QSize(room, 0));
            }
        } else if (auto* group = qobject_cast<QGroupBox*>(widget)) {
            const QRect room = GroupTitleRoom(group);
            const QSize need = group->fontMetrics().size(Qt::TextShowMnemonic, group->title());
            if (!group->title().isEmpty() && (need.width() > room.width() || room.right() >= group->width()))
                clipped << Line(group, group->title(), need, room.size());
        }
    }
    return clipped.join(QLatin1Char('\n'));
}

} // namespace testsupport
