/*
 * Builds a tree-widget list whose rows carry a record key, sort on header clicks and take their
 * tints from their current position. A header click goes through SortByColumn, which records the
 * column and direction and then lets Qt sort; the row items read that column back from the list
 * and decide through OnCompareItems. The delegate likewise asks the list for colours at each
 * paint, so tints follow position and not record. Owners fill the list with AddRow and hear of
 * picks through RowChanged and RowDoubleClicked.
 */
#include "pemro/phone/windows/listctrl.h"

#include "ui/text.h"

#include <QHeaderView>
#include <QPainter>
#include <QStyledItemDelegate>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>

namespace pemro::phone {

namespace {

// Lies above Qt::UserRole, the range Qt leaves to applications, so the key cannot collide with the
// text or colour data of the same cell.
constexpr int kListKeyRole = Qt::UserRole + 1;

// The C library's decimal conversion (leading blanks and a sign, then digits), saturating at the 32-bit
// limits instead of wrapping.
int ListNumberOf(const std::string& text)
{
    // No digits at all give 0, and anything after the digits is ignored: " 12abc" gives 12, ""
    // gives 0, "99999999999" is clamped to 2147483647.
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

// Case-insensitive in ASCII only, whatever locale Qt has set: byte order after folding A-Z.
int ListCompareNoCase(const std::string& a, const std::string& b)
{
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        auto fold = [](char c) {
            // Through unsigned char, because a negative char passed to tolower is undefined; bytes
            // from 0x80 up keep their own value and so sort after all ASCII.
            const auto u = static_cast<unsigned char>(c);
            return u < 0x80 ? std::tolower(u) : static_cast<int>(u);
        };
        const int d = fold(a[i]) - fold(b[i]);
        if (d != 0)
            return d;
    }
    // One text is a prefix of the other, or they are equal: "ab" against "ABC" matches over two
    // characters, and then the shorter one goes first.
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// A row that orders itself by the list's sorted column. The view's own sort is stable and takes the
// descending order as the ascending one with the sides swapped, so equal keys keep their order and the
// current row stays with its record.
class FeatureListItem : public QTreeWidgetItem {
public:
    using QTreeWidgetItem::QTreeWidgetItem;
    // Before the first sort the list's column is -1 and no row counts as less than another, so the
    // order of insertion stands.
    bool operator<(const QTreeWidgetItem& other) const override
    {
        const auto* list = qobject_cast<const CFeatureListCtrl*>(treeWidget());
        const int column = list ? list->SortedColumn() : 0;
        if (column < 0)
            return false;
        // Only "below 0" counts as less. Equal numbers in column 0 compare as +1 both ways, so
        // neither row is less than the other, which is what a sort needs to treat them as equal.
        return CFeatureListCtrl::OnCompareItems(ui::FromQString(text(column)),
                                                ui::FromQString(other.text(column)), column) < 0;
    }
};

// Paints each cell in the tints the list gives for where the row stands now, and the grid lines.
class FeatureListDelegate : public QStyledItemDelegate {
public:
    explicit FeatureListDelegate(CFeatureListCtrl& list) : QStyledItemDelegate(&list), list_(list) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // The cell goes first and the lines over it, or the background fill would cover them. Each
        // cell draws just its bottom and right edges; the neighbours supply the other two.
        QStyledItemDelegate::paint(painter, option, index);
        painter->save();
        painter->setPen(QColor(192, 192, 192));
        const QRect r = option.rect;
        painter->drawLine(r.bottomLeft(), r.bottomRight());
        painter->drawLine(r.topRight(), r.bottomRight());
        painter->restore();
    }

protected:
    // The base call fills the option from the model, so the tints must be set after it or they
    // would be overwritten. With colouring off the option stays as Qt made it.
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        if (!list_.Colouring() || index.parent().isValid())
            return;
        option->backgroundBrush = QBrush(list_.CellBkColor(index.row(), index.column()));
        option->palette.setColor(QPalette::Text, list_.CellTextColor(index.row(), index.column()));
    }

private:
    CFeatureListCtrl& list_;
};

} // namespace

// The sort indicator stays hidden until SortByColumn shows it. The delegate has this list as its
// parent and is deleted with it.
CFeatureListCtrl::CFeatureListCtrl(QWidget* parent) : QTreeWidget(parent)
{
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setAllColumnsShowFocus(true);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setItemDelegate(new FeatureListDelegate(*this));
    header()->setSectionsClickable(true);
    header()->setSortIndicatorShown(false);
    header()->setStretchLastSection(false);
    connect(header(), &QHeaderView::sectionClicked, this, [this](int column) { SortByColumn(column); });
    connect(this, &QTreeWidget::itemDoubleClicked, this,
            [this](QTreeWidgetItem* item, int) { emit RowDoubleClicked(indexOfTopLevelItem(item)); });
    connect(this, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item, QTreeWidgetItem*) {
        emit RowChanged(item ? indexOfTopLevelItem(item) : -1);
    });
}

void CFeatureListCtrl::SetColumns(const std::vector<std::pair<std::string, int>>& columns)
{
    QStringList titles;
    for (const auto& [title, width] : columns)
        titles << ui::ToQString(title);
    // The sections must exist before their widths can be set, so the column count comes first.
    setColumnCount(static_cast<int>(columns.size()));
    setHeaderLabels(titles);
    for (std::size_t i = 0; i < columns.size(); ++i)
        setColumnWidth(static_cast<int>(i), columns[i].second);
}

void CFeatureListCtrl::EnableMarkSortedColumn(bool on)
{
    markSorted_ = on;
    // The rows are drawn on the viewport, so it is the viewport that has to be updated for a
    // changed tint to show.
    viewport()->update();
}

void CFeatureListCtrl::SetColouring(bool on)
{
    colouring_ = on;
    viewport()->update();
}

// The tree takes ownership of the item. Qt's automatic sorting is not switched on here, so a new
// row goes to the end even when a column has been sorted before.
void CFeatureListCtrl::AddRow(const std::vector<std::string>& texts, int key)
{
    auto* item = new FeatureListItem();
    for (std::size_t i = 0; i < texts.size(); ++i)
        item->setText(static_cast<int>(i), ui::ToQString(texts[i]));
    item->setData(0, kListKeyRole, key);
    addTopLevelItem(item);
}

void CFeatureListCtrl::DeleteAllItems()
{
    // Removes the rows but not the headers, and leaves the sorted column and direction as they
    // were: the next click on that column still reverses the direction.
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
    const QTreeWidgetItem* item = row >= 0 ? topLevelItem(row) : nullptr;
    return item ? item->data(0, kListKeyRole).toInt() : -1;
}

// A linear search in the present row order; if two rows share a key, the upper one is found.
int CFeatureListCtrl::RowOfKey(int key) const
{
    for (int row = 0; row < topLevelItemCount(); ++row)
        if (RowKey(row) == key)
            return row;
    return -1;
}

int CFeatureListCtrl::SelectionMark() const
{
    QTreeWidgetItem* item = currentItem();
    return item ? indexOfTopLevelItem(item) : -1;
}

void CFeatureListCtrl::SortByColumn(int column)
{
    if (column < 0 || column >= columnCount())
        return;
    // Clicking column 2 twice gives ascending, then descending; a click on column 0 after that
    // starts ascending again.
    ascending_ = column == sortedColumn_ ? !ascending_ : true;
    // Set before sortItems, because the items' operator< reads the column from here while the sort
    // runs.
    sortedColumn_ = column;
    const Qt::SortOrder order = ascending_ ? Qt::AscendingOrder : Qt::DescendingOrder;
    sortItems(column, order);
    header()->setSortIndicatorShown(true);
    header()->setSortIndicator(column, order);
    viewport()->update();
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
    // The marked pair is the plain pair with each channel lowered by 20: 253, 241, 249 becomes
    // 233, 221, 229.
    if (markSorted_ && column == sortedColumn_)
        return even ? QColor(233, 221, 229) : QColor(176, 218, 234);
    return even ? QColor(253, 241, 249) : QColor(196, 238, 254);
}

int CFeatureListCtrl::OnCompareItems(const std::string& a, const std::string& b, int column)
{
    // Numeric, so "9" goes before "10", which a text comparison would reverse.
    if (column == 0)
        return ListNumberOf(a) < ListNumberOf(b) ? -1 : 1;
    return ListCompareNoCase(a, b);
}

} // namespace pemro::phone
