// The feature list control on its own: the order of a header click, the records kept with their rows
// through every sort, and the tints as they are painted.
#include <QHeaderView>
#include <QImage>
#include <QtTest>

#include <string>
#include <vector>

#include "pemro/phone/windows/listctrl.h"
#include "support/qtmain.h"

using pemro::phone::CFeatureListCtrl;
using Rows = std::vector<std::vector<std::string>>;

namespace {

// A list of three columns filled with rows whose key is their place in `rows`.
struct FilledList {
    explicit FilledList(const Rows& rows)
    {
        list.SetColumns({{"#", 50}, {"Phone Number", 130}, {"Name", 130}});
        list.resize(340, 220);
        for (std::size_t i = 0; i < rows.size(); ++i)
            list.AddRow(rows[i], static_cast<int>(i));
        list.show();
        exposed = QTest::qWaitForWindowExposed(&list);
        // The view makes the first row current when it takes the focus; the style marks that row.
        list.setCurrentIndex(QModelIndex());
    }
    std::vector<std::string> Column(int column) const
    {
        std::vector<std::string> texts;
        for (int row = 0; row < list.RowCount(); ++row)
            texts.push_back(list.Text(row, column));
        return texts;
    }
    void ClickHeader(int column)
    {
        QHeaderView* header = list.header();
        const int x = header->sectionViewportPosition(column) + header->sectionSize(column) / 2;
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(x, header->height() / 2));
    }
    // The colour painted in the middle of a cell, away from its text.
    QColor Painted(int row, int column)
    {
        const QImage image = list.viewport()->grab().toImage();
        const QRect cell = list.visualRect(list.model()->index(row, column));
        return image.pixelColor(cell.right() - 3, cell.top() + 2);
    }

    CFeatureListCtrl list;
    bool exposed = false;
};

} // namespace

class ListCtrlTest : public QObject {
    Q_OBJECT
private slots:
    void CompareOrdersNumbersAndTexts_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("column");
        QTest::addColumn<int>("sign");
        QTest::newRow("9 before 12") << "9"
                                     << "12" << 0 << -1;
        QTest::newRow("equal numbers after") << "7"
                                             << "7" << 0 << 1;
        QTest::newRow("no digits is 0") << "x"
                                        << "1" << 0 << -1;
        QTest::newRow("leading blanks and sign") << " -3"
                                                 << "2" << 0 << -1;
        QTest::newRow("saturates") << "99999999999"
                                   << "2147483647" << 0 << 1;
        QTest::newRow("below the range") << "-99999999999"
                                         << "-2147483647" << 0 << -1;
        QTest::newRow("abc before ABD") << "abc"
                                        << "ABD" << 1 << -1;
        QTest::newRow("Abc equals aBC") << "Abc"
                                        << "aBC" << 2 << 0;
        QTest::newRow("shorter first") << "ab"
                                       << "abc" << 1 << -1;
        QTest::newRow("underscore before letters") << "_"
                                                   << "A" << 1 << -1;
    }
    void CompareOrdersNumbersAndTexts()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, column);
        QFETCH(int, sign);
        const int result = CFeatureListCtrl::OnCompareItems(a.toStdString(), b.toStdString(), column);
        QCOMPARE((result > 0) - (result < 0), sign);
    }

    void HeaderClicksSortAscendingThenDescendingAndKeepKeys()
    {
        FilledList f({{"12", "+3912", "Carla"},
                      {"9", "0456", "alba"},
                      {"100", "0111", "Bruno"},
                      {"9", "0999", "Dino"}});
        f.ClickHeader(0);
        QCOMPARE(f.list.SortedColumn(), 0);
        QCOMPARE(f.Column(0), (std::vector<std::string>{"9", "9", "12", "100"}));
        // Equal numbers keep their order; each row still names its own record.
        QCOMPARE(f.Column(1), (std::vector<std::string>{"0456", "0999", "+3912", "0111"}));
        std::vector<int> keys;
        for (int row = 0; row < f.list.RowCount(); ++row)
            keys.push_back(f.list.RowKey(row));
        QCOMPARE(keys, (std::vector<int>{1, 3, 0, 2}));

        f.ClickHeader(0);
        QCOMPARE(f.Column(0), (std::vector<std::string>{"100", "12", "9", "9"}));

        f.ClickHeader(2);
        QCOMPARE(f.list.SortedColumn(), 2);
        QCOMPARE(f.Column(2), (std::vector<std::string>{"alba", "Bruno", "Carla", "Dino"}));
        QCOMPARE(f.list.RowOfKey(2), 1);
    }

    void CurrentRowStaysWithItsRecordThroughASort()
    {
        FilledList f({{"3", "333", "c"}, {"1", "111", "a"}, {"2", "222", "b"}});
        f.list.setCurrentItem(f.list.topLevelItem(0));
        QCOMPARE(f.list.SelectedKey(), 0);
        f.ClickHeader(0);
        QCOMPARE(f.list.SelectionMark(), 2);
        QCOMPARE(f.list.SelectedKey(), 0);
        QCOMPARE(f.list.Text(f.list.SelectionMark(), 1), std::string("333"));
    }

    void DoubleClickReportsTheRowUnderTheMouse()
    {
        FilledList f({{"2", "222", "b"}, {"1", "111", "a"}});
        QVERIFY(f.exposed);
        f.ClickHeader(0);
        QSignalSpy spy(&f.list, &CFeatureListCtrl::RowDoubleClicked);
        const QRect cell = f.list.visualRect(f.list.model()->index(1, 1));
        QTest::mouseClick(f.list.viewport(), Qt::LeftButton, {}, cell.center());
        QTest::mouseDClick(f.list.viewport(), Qt::LeftButton, {}, cell.center());
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toInt(), 1);
        QCOMPARE(f.list.SelectedKey(), 0);
    }

    void TintsFollowRowsAndTheMarkedSortedColumn()
    {
        FilledList f({{"1", "111", "a"}, {"2", "222", "b"}, {"3", "333", "c"}});
        QVERIFY(f.exposed);
        // Before the owner switches colouring on, every cell keeps the list's own colours.
        const QColor base = f.list.palette().color(QPalette::Base);
        QCOMPARE(f.Painted(0, 1), base);
        QCOMPARE(f.Painted(1, 1), base);

        f.list.SetColouring(true);
        f.list.EnableMarkSortedColumn(true);
        QCOMPARE(f.Painted(0, 1), QColor(253, 241, 249));
        QCOMPARE(f.Painted(1, 1), QColor(196, 238, 254));
        QCOMPARE(f.list.CellTextColor(0, 1), QColor(128, 37, 0));
        QCOMPARE(f.list.CellTextColor(1, 1), QColor(0, 0, 0));

        f.ClickHeader(1);
        QCOMPARE(f.Painted(0, 1), QColor(233, 221, 229));
        QCOMPARE(f.Painted(1, 1), QColor(176, 218, 234));
        QCOMPARE(f.Painted(0, 2), QColor(253, 241, 249));

        // The tints belong to the places, not the records: a descending sort leaves them where they were.
        f.ClickHeader(1);
        QCOMPARE(f.list.Text(0, 1), std::string("333"));
        QCOMPARE(f.Painted(0, 1), QColor(233, 221, 229));

        // Without the marking, the sorted column is tinted like the others.
        f.list.EnableMarkSortedColumn(false);
        QCOMPARE(f.Painted(0, 1), QColor(253, 241, 249));
    }
};

TESTSUPPORT_QT_MAIN(ListCtrlTest)
#include "listctrl_guitest.moc"
