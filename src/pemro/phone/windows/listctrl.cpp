#include "pemro/phone/windows/listctrl.h"

#include "ui/text.h"

#include <QHeaderView>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <strings.h>

namespace pemro::phone {

namespace {

constexpr int kKeyRole = Qt::UserRole + 1;

// The C library's decimal conversion, saturating at the 32-bit limits.
long ToInt(const std::string& text)
{
    errno = 0;
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<long>(value);
}

} // namespace

CFeatureListCtrl::CFeatureListCtrl(QWidget* parent) : QTreeWidget(parent)
{
    setRootIsDecorated(false);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setAllColumnsShowFocus(true);
    header()->setSectionsClickable(true);
    connect(header(), &QHeaderView::sectionClicked, this, [this](int column) { SortByColumn(column); });
    connect(this, &QTreeWidget::itemDoubleClicked, this,
            [this](QTreeWidgetItem* item, int) { emit RowDoubleClicked(indexOfTopLevelItem(item)); });
    connect(this, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* item, QTreeWidgetItem*) { emit RowChanged(item ? indexOfTopLevelItem(item) : -1); });
}

void CFeatureListCtrl::SetColumns(const std::vector<std::pair<std::string, int>>& columns)
{
    QStringList titles;
    for (const auto& [title, width] : columns)
        titles << ui::ToQString(title);
    setColumnCount(static_cast<int>(columns.size()));
    setHeaderLabels(titles);
    for (std::size_t i = 0; i < columns.size(); ++i)
        setColumnWidth(static_cast<int>(i), columns[i].second);
}

void CFeatureListCtrl::EnableMarkSortedColumn(bool on)
{
    markSorted_ = on;
    Recolour();
}

void CFeatureListCtrl::SetColouring(bool on)
{
    colouring_ = on;
    Recolour();
}

void CFeatureListCtrl::AddRow(const std::vector<std::string>& texts, int key)
{
    auto* item = new QTreeWidgetItem(this);
    for (std::size_t i = 0; i < texts.size(); ++i)
        item->setText(static_cast<int>(i), ui::ToQString(texts[i]));
    item->setData(0, kKeyRole, key);
    Recolour();
}

void CFeatureListCtrl::DeleteAllItems()
{
    clear();
}

int CFeatureListCtrl::RowCount() const
{
    return topLevelItemCount();
}

std::string CFeatureListCtrl::Text(int row, int column) const
{
    const QTreeWidgetItem* item = topLevelItem(row);
    return item ? ui::FromQString(item->text(column)) : std::string();
}

int CFeatureListCtrl::RowKey(int row) const
{
    const QTreeWidgetItem* item = topLevelItem(row);
    return item ? item->data(0, kKeyRole).toInt() : -1;
}

int CFeatureListCtrl::SelectionMark() const
{
    QTreeWidgetItem* item = currentItem();
    return item ? indexOfTopLevelItem(item) : -1;
}

void CFeatureListCtrl::SortByColumn(int column)
{
    ascending_ = column == sortedColumn_ ? !ascending_ : true;
    sortedColumn_ = column;
    QList<QTreeWidgetItem*> items;
    while (topLevelItemCount() > 0)
        items.push_back(takeTopLevelItem(0));
    std::stable_sort(items.begin(), items.end(), [&](QTreeWidgetItem* a, QTreeWidgetItem* b) {
        const int order = OnCompareItems(ui::FromQString(a->text(column)), ui::FromQString(b->text(column)), column);
        return ascending_ ? order < 0 : order > 0;
    });
    addTopLevelItems(items);
    Recolour();
}

QColor CFeatureListCtrl::CellTextColor(int row, int /*column*/) const
{
    if (!colouring_)
        return palette().color(QPalette::Text);
    return row % 2 == 0 ? QColor(128, 37, 0) : QColor(0, 0, 0);
}

QColor CFeatureListCtrl::CellBkColor(int row, int column) const
{
    if (!colouring_)
        return palette().color(QPalette::Base);
    const bool even = row % 2 == 0;
    if (markSorted_ && column == sortedColumn_)
        return even ? QColor(233, 221, 229) : QColor(176, 218, 234);
    return even ? QColor(253, 241, 249) : QColor(196, 238, 254);
}

int CFeatureListCtrl::OnCompareItems(const std::string& a, const std::string& b, int column)
{
    if (column == 0)
        return ToInt(a) < ToInt(b) ? -1 : 1;
    return strcasecmp(a.c_str(), b.c_str());
}

void CFeatureListCtrl::Recolour()
{
    for (int row = 0; row < topLevelItemCount(); ++row) {
        QTreeWidgetItem* item = topLevelItem(row);
        for (int column = 0; column < columnCount(); ++column) {
            item->setForeground(column, CellTextColor(row, column));
            item->setBackground(column, CellBkColor(row, column));
        }
    }
}

} // namespace pemro::phone
