/*
 * Reads the serving cell and the table of cells from the module and shows them on one page of the
 * analyzer. A refresh makes two exchanges, each under its own hold on the port: the first gives
 * the serving-cell line, from which the band lines follow, the second the table rows. The
 * technology comes from the shared analyzer state and decides the columns and whether the second
 * exchange takes place, so it has to be set before a refresh. Results flow from the exchanges into
 * that state and the row vectors, then into the widgets. The analyzer holds the page through a
 * handle, while the parent widget owns it.
 */
#include "pemro/network/windows/cellspage.h"

#include <QApplication>
#include <QFont>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>

#include <algorithm>
#include <array>
#include <mutex>
#include <utility>
#include <vector>

#include "hoz/channel/channel.h"
#include "pemro/connection/moduleport.h"
#include "pemro/connection/programhost.h"
#include "pemro/connection/receivethread.h"
#include "pemro/connection/windows/fonts.h"
#include "pemro/connection/windows/moduleaccess.h"
#include "pemro/network/bandtables.h"
#include "pemro/network/cells.h"
#include "pemro/network/networkexchanges.h"
#include "platform/clock.h"
#include "ui/text.h"

namespace pemro::network {

namespace {

// The page's background picture and its size; drawn 16 pixels left of and 35 above the page's corner, it
// still covers the whole page.
constexpr int kCellsPictureWidth = 740;
constexpr int kCellsPictureHeight = 460;
// Longer model text is cut before the model is tested, so a name such as "TROX462" counts only
// when it lies within the first 127 characters.
constexpr std::size_t kModelTextMax = 127;

struct CellsColumn {
    const char* title;
    int width;
};

// An entry's position is the column number ShowGsmRows writes to, 10 being "PLMN", so reordering
// the entries means changing that method too.
const std::array<CellsColumn, 11> kGsmColumns{{{"Cell", 60},
                                               {"BSIC", 70},
                                               {"LAC", 65},
                                               {"CellId", 50},
                                               {"ARFCN", 50},
                                               {"Power", 65},
                                               {"C1", 40},
                                               {"C2", 40},
                                               {"TA", 50},
                                               {"RxQual", 50},
                                               {"PLMN", 100}}};
// "URA" has to stay last, since SetColumns leaves it out by shortening the count.
const std::array<CellsColumn, 11> kUmtsColumns{{{"NetName", 75},
                                                {"PSC", 65},
                                                {"RSCP", 60},
                                                {"LAC", 45},
                                                {"Id", 65},
                                                {"EcIo", 45},
                                                {"UARFCN", 65},
                                                {"PWR", 65},
                                                {"DRX", 45},
                                                {"SCR", 45},
                                                {"URA", 100}}};
const std::array<int, 8> kNoTableWidths{60, 70, 65, 50, 50, 50, 50, 50};

// Rendered once per page, in the constructor; paintEvent then just draws the finished pixmap.
QPixmap CellsBackgroundPicture()
{
    QPixmap picture(kCellsPictureWidth, kCellsPictureHeight);
    QPainter painter(&picture);
    QLinearGradient gradient(0, 0, 0, kCellsPictureHeight);
    gradient.setColorAt(0, QColor(234, 243, 254));
    gradient.setColorAt(1, QColor(202, 217, 241));
    painter.fillRect(picture.rect(), gradient);
    return picture;
}

class CNetworkAnalyzerCelssInformation final : public QWidget {
public:
    CNetworkAnalyzerCelssInformation(AnalyzerContext& context, QWidget* parent)
        : QWidget(parent), context_(context), background_(CellsBackgroundPicture())
    {
        // Needs background_ to be built already, because the layout is worked out from the
        // picture's size.
        OnInitDialog();
    }

    // A caller that holds the module (lockHeld) holds it again in here.
    bool RefreshCellsInfo(bool /*lockHeld*/)
    {
        // Emptied before the exchange, so that a refused hold does not leave the line of an
        // earlier refresh looking current.
        servingCopy_->clear();
        serving_->clear();
        // A single copy serves the whole refresh, so the query, the columns and the band lines
        // rest on the same connection data.
        const ConnectionState connection = context_.port.State();
        const std::string model = connection.model.substr(0, kModelTextMax);
        const bool lineBreakModel = IsLineBreakModel(model);
        NetworkAnalyzerState& state = context_.state;

        {
            // A refused hold returns true, here and below. False makes the analyzer's first
            // refresh run both pages again, and it is kept for a table result whose formOk is not
            // set.
            const ModulePort::Hold hold = HoldForWindow(context_.port, kAnalyzerHolder, this);
            if (!hold)
                return true;
            if (const std::shared_ptr<CChannel> channel = hold.Channel()) {
                // Without an answer the state keeps its former working cell, and the line below is
                // built from that one.
                if (auto working = QueryServingCell(*channel, platform::DefaultClock(), Echo()))
                    state.workingCell = std::move(*working);
            }
        }

        technology_->setText(ui::ToQString("Access Technology Selected: " + state.technology + "    ( " +
                                           state.generation + " )"));
        const std::string servingLine = ServingCellLine(state.workingCell);
        servingCopy_->setText(ui::ToQString(servingLine));
        serving_->setText(ui::ToQString(servingLine));
        // Paints the line at once, because the table query that follows runs before control
        // returns to the event loop.
        serving_->repaint();

        // clear() drops the items and headings but keeps the table's dimensions, so both counts
        // are set to 0 as well.
        list_->clear();
        list_->setRowCount(0);
        list_->setColumnCount(0);

        const std::string& bandReply = connection.identity.CurrentBandReply;
        const char bandPair = bandReply.empty() ? '\0' : bandReply.front();
        // When no band lines are found for the cell, both labels keep their previous text.
        if (const auto bands = BandLinesForServingCell(servingLine, bandPair)) {
            ShowBandLine(*gsmBand_, bands->gsm);
            ShowBandLine(*umtsBand_, bands->umts);
        }

        const TechnologyCode code = GetTechnologyCode(state.generation);
        // Has to come before the rows, since SetCell drops a column that does not exist yet.
        // Technologies other than GSM and UMTS end here with dashes as headings and no rows, which
        // counts as success.
        SetColumns(code, model);
        if (code != TechnologyCode::Gsm && code != TechnologyCode::Umts)
            return true;

        CellTableResult table;
        {
            const ModulePort::Hold hold = HoldForWindow(context_.port, kAnalyzerHolder, this);
            if (!hold)
                return true;
            if (const std::shared_ptr<CChannel> channel = hold.Channel())
                table = QueryCellTable(*channel, platform::DefaultClock(), code, lineBreakModel, Echo());
        }
        // The serving line has already been written, so this value is kept in the state and does
        // not change the label in this refresh.
        if (table.workingCell)
            state.workingCell = std::move(*table.workingCell);
        if (table.gsm) {
            gsmRows_ = std::move(*table.gsm);
            ShowGsmRows();
        }
        if (table.umts) {
            umtsRows_ = std::move(*table.umts);
            ShowUmtsRows();
        }
        return table.formOk;
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        // For a page 766 wide the picture is drawn max(740, 766 + 16) = 782 wide from x = -16,
        // which ends exactly at the right edge.
        QPainter painter(this);
        // Stretched sideways where the window is wider than the picture; its shade runs top to bottom.
        painter.drawPixmap(QRect(-16, -35, std::max(background_.width(), width() + 16), background_.height()),
                           background_);
        QWidget::paintEvent(event);
    }

private:
    // Places everything from the picture's 740 by 460, not from the widget's size, which is not
    // settled yet. With a font height up to 23 and a line spacing up to 16, c is 380 / 16 = 23,
    // the serving line is 33 high and servingBottom is 69 + 20 + 33 = 122. The list then starts at
    // 137 and is 190 high, and the button sits at 335. A larger font pushes the list and the
    // button down instead of clipping the lines.
    void OnInitDialog()
    {
        const int width = background_.width();
        const int height = background_.height();
        const QFont bold = MakeFont(kButtonFace, 14, 700);

        group_ = new QGroupBox(this);
        group_->setObjectName(QString::number(cellsid::GroupBox));
        const auto makeStatic = [&](int id) {
            auto* label = new QLabel(this);
            label->setObjectName(QString::number(id));
            label->setFont(bold);
            return label;
        };
        technology_ = makeStatic(cellsid::Technology);
        gsmBand_ = makeStatic(cellsid::GsmBand);
        umtsBand_ = makeStatic(cellsid::UmtsBand);
        servingCopy_ = makeStatic(cellsid::ServingCopy);
        serving_ = makeStatic(cellsid::Serving);
        gsmBand_->setText(QStringLiteral("GSM Band:"));
        umtsBand_->setText(QStringLiteral("UMTS Band:"));
        servingCopy_->hide();
        // A long serving-cell line goes on in a second line, as the Windows static's words do.
        for (QLabel* serving : {serving_, servingCopy_})
            serving->setWordWrap(true);

        list_ = new QTableWidget(this);
        list_->setObjectName(QString::number(cellsid::List));
        list_->setSelectionBehavior(QAbstractItemView::SelectRows);
        list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
        list_->setShowGrid(true);
        // Rows must stay in the order received: the first one gets extra columns, and a sorting
        // table could move a row while its cells are still being set.
        list_->setSortingEnabled(false);
        list_->verticalHeader()->hide();
        list_->horizontalHeader()->setSortIndicatorShown(true);

        refresh_ = new QPushButton(QStringLiteral("Refresh Table"), this);
        refresh_->setObjectName(QString::number(cellsid::RefreshTable));
        refresh_->setFont(bold);
        refresh_->setStyleSheet(QStringLiteral("background-color: rgb(234, 243, 254);"));
        connect(refresh_, &QPushButton::clicked, this, [this] { OnRefreshTable(); });

        // The lines are c high and the serving cell's c + 10, or what the font the page really got needs:
        // one line of it, and two for the serving cell, whose long lines wrap.
        const QFontMetrics metrics(bold);
        const int c = std::max((height - 80) / 16, metrics.height());
        const int servingHeight = std::max(c + 10, 2 * metrics.lineSpacing());
        const int servingBottom = 3 * c + 20 + servingHeight;
        technology_->setGeometry(20, 20, width - 180, c);
        gsmBand_->setGeometry(20, c + 20, width - 180, c);
        umtsBand_->setGeometry(20, 2 * c + 20, width - 180, c);
        serving_->setGeometry(20, 3 * c + 20, width - 180, servingHeight);
        // Lies 2000 pixels below the visible line and is hidden too; it carries the same text.
        servingCopy_->setGeometry(20, 3 * c + 2020, width - 180, servingHeight);
        group_->setGeometry(10, 5, width - 140, servingBottom);
        list_->setGeometry(10, servingBottom + 15, width - 140, (height - 80) / 2);
        // Right-aligned with the list: 740 - 130 - 120 = 490, plus its width of 120 gives 610,
        // where the list ends as well.
        refresh_->setGeometry(width - 130 - 120, servingBottom + 15 + (height - 80) / 2 + 8, 120, 23);
        group_->lower();
    }

    void OnRefreshTable()
    {
        // Override cursors stack, so this one needs its restore at the end. The result of the
        // refresh is dropped, as the button makes no second attempt.
        QApplication::setOverrideCursor(Qt::WaitCursor);
        refresh_->setEnabled(false);
        (void)RefreshCellsInfo(false);
        refresh_->setEnabled(true);
        QApplication::restoreOverrideCursor();
    }

    CellsEcho Echo() const
    {
        // Binds to the output object itself and not to the page, so the callback depends on the
        // output's lifetime alone.
        return [&output = context_.output](const std::string& text) { output.AppendOutput(text); };
    }

    static void ShowBandLine(QLabel& label, const BandLine& line)
    {
        label.setText(ui::ToQString(line.text));
        label.setEnabled(line.enabled);
    }

    // Headings and widths apply to existing columns only, so the count is set first. For UMTS on a
    // model without "TROX462" the 11 entries shrink to 10, and the last column is 9, "SCR".
    void SetColumns(TechnologyCode code, const std::string& model)
    {
        QStringList titles;
        std::vector<int> widths;
        if (code == TechnologyCode::Gsm || code == TechnologyCode::Umts) {
            const auto& columns = code == TechnologyCode::Gsm ? kGsmColumns : kUmtsColumns;
            std::size_t count = columns.size();
            if (code == TechnologyCode::Umts && model.find("TROX462") == std::string::npos)
                --count; // no "URA"
            for (std::size_t i = 0; i < count; ++i) {
                titles << QString::fromLatin1(columns[i].title);
                widths.push_back(columns[i].width);
            }
        } else {
            for (int w : kNoTableWidths) {
                titles << QStringLiteral("- - -");
                widths.push_back(w);
            }
        }
        list_->setColumnCount(static_cast<int>(titles.size()));
        list_->setHorizontalHeaderLabels(titles);
        for (std::size_t i = 0; i < widths.size(); ++i)
            list_->setColumnWidth(static_cast<int>(i), widths[i]);
    }

    // The item is created only when its column exists, because the table becomes its owner on
    // setItem. The row is not checked: callers set the row count first.
    void SetCell(int row, int column, const std::string& text)
    {
        if (column < list_->columnCount())
            list_->setItem(row, column, new QTableWidgetItem(ui::ToQString(text)));
    }

    // Going through 0 rows discards the old items, so cells that are skipped now come out empty.
    // The first row fills all 11 columns and later ones the first 8, so three rows set 11 + 8 + 8
    // = 27 cells.
    void ShowGsmRows()
    {
        list_->setRowCount(0);
        list_->setRowCount(static_cast<int>(gsmRows_.size()));
        for (std::size_t i = 0; i < gsmRows_.size(); ++i) {
            const GsmCellRow& r = gsmRows_[i];
            const int row = static_cast<int>(i);
            const std::array<const std::string*, 8> first{&r.cell,  &r.bsic,  &r.lac, &r.cellId,
                                                          &r.arfcn, &r.power, &r.c1,  &r.c2};
            for (std::size_t c = 0; c < first.size(); ++c)
                SetCell(row, static_cast<int>(c), *first[c]);
            if (i == 0) {
                SetCell(row, 8, r.ta);
                SetCell(row, 9, r.rxQual);
                SetCell(row, 10, r.plmn);
            }
        }
    }

    // The first row fills columns 0 to 9; the others get just 0, 1, 2, 5, 6 and 9, and their
    // remaining cells stay empty.
    void ShowUmtsRows()
    {
        list_->setRowCount(0);
        list_->setRowCount(static_cast<int>(umtsRows_.size()));
        for (std::size_t i = 0; i < umtsRows_.size(); ++i) {
            const UmtsCellRow& r = umtsRows_[i];
            const int row = static_cast<int>(i);
            SetCell(row, 0, r.netName);
            SetCell(row, 1, r.psc);
            SetCell(row, 2, r.rscp);
            SetCell(row, 5, r.ecIo);
            SetCell(row, 6, r.uarfcn);
            SetCell(row, 9, r.scr);
            if (i == 0) {
                SetCell(row, 3, r.lac);
                SetCell(row, 4, r.id);
                SetCell(row, 7, r.pwr);
                SetCell(row, 8, r.drx);
            }
        }
    }

    AnalyzerContext& context_;
    QPixmap background_;
    QGroupBox* group_ = nullptr;
    QLabel* technology_ = nullptr;
    QLabel* gsmBand_ = nullptr;
    QLabel* umtsBand_ = nullptr;
    QLabel* servingCopy_ = nullptr;
    QLabel* serving_ = nullptr;
    QTableWidget* list_ = nullptr;
    QPushButton* refresh_ = nullptr;
    // The rows last received for each technology. A refresh that brings none empties the table but
    // leaves these as they were.
    std::vector<GsmCellRow> gsmRows_;
    std::vector<UmtsCellRow> umtsRows_;
};

// The page as its holder sees it: the widget belongs to its parent, which may delete it first.
class CellsPageHandle final : public ICellsPage {
public:
    explicit CellsPageHandle(CNetworkAnalyzerCelssInformation* page) : page_(page) {}
    // Deletes the page only while it has no parent; once it is in a tab widget, Qt's parent
    // deletes it and a second delete here would be fatal.
    ~CellsPageHandle() override
    {
        if (page_ && page_->parent() == nullptr)
            delete page_.data();
    }
    // Two handles on one parentless page would both delete it, hence no copies.
    CellsPageHandle(const CellsPageHandle&) = delete;
    CellsPageHandle& operator=(const CellsPageHandle&) = delete;

    QWidget* Widget() override { return page_.data(); }
    // With the page gone the answer is true, so the caller does not start a repeat.
    bool RefreshCellsInfo(bool lockHeld) override { return page_ ? page_->RefreshCellsInfo(lockHeld) : true; }

private:
    QPointer<CNetworkAnalyzerCelssInformation> page_;
};

} // namespace

// The page keeps context by reference, so context must outlive the widget and not merely the
// handle.
std::unique_ptr<ICellsPage> MakeCellsPage(AnalyzerContext& context, QWidget* parent)
{
    return std::make_unique<CellsPageHandle>(new CNetworkAnalyzerCelssInformation(context, parent));
}

} // namespace pemro::network
