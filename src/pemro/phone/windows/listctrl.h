#pragma once

#include <QColor>
#include <QTreeWidget>

#include <string>
#include <utility>
#include <vector>

// The list the SMS inbox, the call window and the SIM phonebook show their entries in: alternating row
// tints once the owner has filled it, a second pair of tints on the sorted column, and the order of a
// header click (column 0 by number, the others by text without regard to case). Each row keeps the key of
// the record it shows, so sorting never parts a row from its record.
namespace pemro::phone {

class CFeatureListCtrl : public QTreeWidget {
    Q_OBJECT
public:
    explicit CFeatureListCtrl(QWidget* parent = nullptr);

    // Column titles and widths in pixels.
    void SetColumns(const std::vector<std::pair<std::string, int>>& columns);
    void EnableMarkSortedColumn(bool on);
    [[nodiscard]] bool MarkSortedColumn() const { return markSorted_; }
    // Off when made; the owners switch it on each time they have filled the list.
    void SetColouring(bool on);
    [[nodiscard]] bool Colouring() const { return colouring_; }

    // Appends a row of texts (CP1252) showing record `key`.
    void AddRow(const std::vector<std::string>& texts, int key);
    void DeleteAllItems();
    [[nodiscard]] int RowCount() const;
    [[nodiscard]] std::string Text(int row, int column) const;
    // The record key of the row; -1 for none.
    [[nodiscard]] int RowKey(int row) const;
    // The current row, -1 when none.
    [[nodiscard]] int SelectionMark() const;
    // The key of the current row, -1 when none.
    [[nodiscard]] int SelectedKey() const { return RowKey(SelectionMark()); }
    // The row that shows record `key`, -1 when none does.
    [[nodiscard]] int RowOfKey(int key) const;
    // As a click on the column's header: sorts by it, ascending first, then alternating.
    void SortByColumn(int column);
    [[nodiscard]] int SortedColumn() const { return sortedColumn_; }
    [[nodiscard]] bool SortedAscending() const { return ascending_; }

    // Colours as the rows stand now (row 0 counts as even).
    [[nodiscard]] QColor CellTextColor(int row, int column) const;
    [[nodiscard]] QColor CellBkColor(int row, int column) const;
    // Below 0 when a's row goes first in an ascending sort, above 0 when after; column 0 compares as
    // numbers (equal numbers give +1), the others as texts without regard to case.
    [[nodiscard]] static int OnCompareItems(const std::string& a, const std::string& b, int column);

signals:
    // A row was double-clicked.
    void RowDoubleClicked(int row);
    // The current row changed.
    void RowChanged(int row);

private:
    bool colouring_ = false;
    bool markSorted_ = false;
    int sortedColumn_ = -1;
    bool ascending_ = true;
};

} // namespace pemro::phone
