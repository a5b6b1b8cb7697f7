// The analyzer's cells page on its own, over the real terminal and main window connected to the module
// simulator: what it asks the module, what its lines and its table show, and what reaches the terminal.
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QtTest>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "pemro/network/windows/cellspage.h"
#include "pemro/network/windows/terminalnetwork.h"
#include "pemro/scriptwait/windows/waithostadapter.h"
#include "support/qtmain.h"
#include "support/terminalprogram.h"
#include "support/textfit.h"

namespace fs = std::filesystem;
using namespace pemro::network;
using Strings = std::vector<std::string>;

namespace cellsbench {

constexpr int kCom = 71;

modemsim::AtOptions CellsModule(const std::string& model, modemsim::CellTechnology technology)
{
    modemsim::AtOptions options;
    options.pace = false;
    options.identity.model = model;
    options.cells.technology = technology;
    return options;
}

// The page over a connected program, with the generation and technology the general page would have found.
struct CellsBench : testsupport::TerminalProgram {
    explicit CellsBench(modemsim::AtOptions module)
        : TerminalProgram("<B>Root\r\n\t;<b>AT\r\n", &pemro::scriptwait::MakeWaitingTerminalScript,
                          std::move(module), kCom, {}, {}, &MakeTerminalNetworkWindows)
    {
    }
    ~CellsBench() { page.reset(); }

    bool Ready(const std::string& generation, const std::string& technology)
    {
        if (!Open())
            return false;
        state.generation = generation;
        state.technology = technology;
        context = std::make_unique<AnalyzerContext>(
            AnalyzerContext{Terminal(), Terminal().Host(), window->Port(), *window, state});
        page = MakeCellsPage(*context, nullptr);
        page->Widget()->resize(690, 380);
        page->Widget()->show();
        return QTest::qWaitForWindowExposed(page->Widget());
    }

    template <typename T> T* Control(int id) const
    {
        return page->Widget()->findChild<T*>(QString::number(id));
    }
    QString Text(int id) const { return Control<QLabel>(id)->text(); }
    bool On(int id) const { return Control<QLabel>(id)->isEnabled(); }
    QTableWidget& List() const { return *Control<QTableWidget>(cellsid::List); }
    QStringList Titles() const
    {
        QStringList titles;
        for (int c = 0; c < List().columnCount(); ++c)
            titles << List().horizontalHeaderItem(c)->text();
        return titles;
    }
    QStringList Row(int row) const
    {
        QStringList cells;
        for (int c = 0; c < List().columnCount(); ++c)
            cells << (List().item(row, c) ? List().item(row, c)->text() : QString());
        return cells;
    }
    Strings Moni(std::size_t before) const
    {
        Strings moni;
        for (const std::string& line : SentSince(before)) {
            if (line.starts_with("AT#MONI"))
                moni.push_back(line);
        }
        return moni;
    }

    NetworkAnalyzerState state;
    std::unique_ptr<AnalyzerContext> context;
    std::unique_ptr<ICellsPage> page;
};

const Strings kFullExchange{"AT#MONI=0", "AT#MONI", "AT#MONI=7", "AT#MONI", "AT#MONI=0"};

} // namespace cellsbench

using namespace cellsbench;

class CellsPageTest : public QObject {
    Q_OBJECT
private slots:
    // A GSM module: the serving line with "dBm", the GSM band, the eleven GSM columns with the serving cell
    // and its neighbours, and every answer copied into the terminal.
    void GsmServingCellBandAndTable()
    {
        CellsBench bench(CellsModule("VM910", modemsim::CellTechnology::Gsm));
        QVERIFY(bench.Ready("2G", "GSM"));
        const std::size_t before = bench.Sent().size();
        bench.Terminal().OutputView()->Clear();

        QVERIFY(bench.page->RefreshCellsInfo(false));

        QCOMPARE(bench.Moni(before), kFullExchange);
        QCOMPARE(bench.Text(cellsid::Technology),
                 QStringLiteral("Access Technology Selected: GSM    ( 2G )"));
        const QString serving = QStringLiteral(
            "Serving Cell:  Vorel Net BSIC:30 RxQual:0 LAC:D5BD Id:3A9A ARFCN:20 PWR:-69dBm TA:0");
        QCOMPARE(bench.Text(cellsid::Serving), serving);
        QCOMPARE(bench.Text(cellsid::ServingCopy), serving);
        QVERIFY(bench.Control<QLabel>(cellsid::ServingCopy)->isHidden());
        QCOMPARE(bench.Text(cellsid::GsmBand), QStringLiteral("Current selected GSM Band: GSM 900MHz"));
        QVERIFY(bench.On(cellsid::GsmBand));
        QCOMPARE(bench.Text(cellsid::UmtsBand), QStringLiteral("UMTS Band:"));
        QVERIFY(!bench.On(cellsid::UmtsBand));

        QCOMPARE(bench.Titles(), QStringList({"Cell", "BSIC", "LAC", "CellId", "ARFCN", "Power", "C1", "C2",
                                              "TA", "RxQual", "PLMN"}));
        QCOMPARE(bench.List().columnWidth(0), 60);
        QCOMPARE(bench.List().columnWidth(10), 100);
        QCOMPARE(bench.List().rowCount(), 3);
        QCOMPARE(bench.Row(0),
                 QStringList({"S", "30", "D5BD", "3A9A", "20", "-69dBm", "47", "47", "0", "0", "Vorel Net"}));
        QCOMPARE(bench.Row(2),
                 QStringList({"N2", "17", "D5BD", "3A9C", "24", "-85dBm", "29", "29", "", "", ""}));

        // The table answer was shown in the terminal; the page's own exchanges kept the receive thread off.
        QTRY_VERIFY(bench.Shown().contains(QStringLiteral("Cell  BSIC  LAC")));
        QCOMPARE(bench.Shown().count(QStringLiteral("#MONI: S ")), 1);
        QCOMPARE(bench.window->Port().HeldBy(), std::string());

        // The working text is now the table answer: the next refresh shows the new serving line again.
        QVERIFY(bench.state.workingCell.starts_with("Cell  BSIC  LAC"));

        // Refresh Table runs the same again and gives the button back.
        const std::size_t again = bench.Sent().size();
        auto* refresh = bench.Control<QPushButton>(cellsid::RefreshTable);
        QCOMPARE(refresh->text(), QStringLiteral("Refresh Table"));
        QTest::mouseClick(refresh, Qt::LeftButton);
        QCOMPARE(bench.Moni(again), kFullExchange);
        QVERIFY(refresh->isEnabled());
        QCOMPARE(bench.Text(cellsid::Serving), serving);

        const fs::path folder = fs::path(PROJECT_BINARY_DIR) / "screenshots";
        fs::create_directories(folder);
        QVERIFY(bench.page->Widget()->grab().save(
            QString::fromStdString((folder / "analyzer_cells.png").string())));
        // The serving line in two lines, the table's cells and titles and the button whole.
        const QString clipped = testsupport::ClippedTexts(bench.page->Widget());
        QVERIFY2(clipped.isEmpty(), qPrintable(clipped));
    }

    // The UMTS table by series: "URA" only for the TROX462 series, and the band of the serving UARFCN.
    void UmtsColumnsBySeries()
    {
        for (const std::string model : {"TROX462-EU", "VM910"}) {
            modemsim::AtOptions module = CellsModule(model, modemsim::CellTechnology::Umts);
            module.cells.umtsServing.uarfcn = "10700";
            CellsBench bench(std::move(module));
            QVERIFY(bench.Ready("3G", "UTRAN"));
            QVERIFY(bench.page->RefreshCellsInfo(false));

            QCOMPARE(bench.Text(cellsid::UmtsBand),
                     QStringLiteral("Current Selected UMTS Band: 2100 MHz (FDD I)"));
            QVERIFY(bench.On(cellsid::UmtsBand));
            QCOMPARE(bench.Text(cellsid::GsmBand), QStringLiteral("GSM Band:"));
            QVERIFY(!bench.On(cellsid::GsmBand));
            QStringList titles{"NetName", "PSC", "RSCP", "LAC", "Id", "EcIo", "UARFCN", "PWR", "DRX", "SCR"};
            const bool ura = model.starts_with("TROX462");
            if (ura)
                titles << "URA";
            QCOMPARE(bench.Titles(), titles);
            QCOMPARE(bench.List().rowCount(), 2);
            QStringList serving{"Vorel Net", "48",    "-86",    "D5BD", "2A87A0F",
                                "-6.5",      "10700", "-69dBm", "64",   "768"};
            QStringList neighbour{"", "12", "-95", "", "", "-12.0", "10588", "", "", "192"};
            if (ura) {
                serving << "";
                neighbour << "";
            }
            QCOMPARE(bench.Row(0), serving);
            QCOMPARE(bench.Row(1), neighbour);
        }
    }

    // Lines and tables that decide nothing: an LTE cell, a serving line without PWR, the full list refused,
    // a GSM table without its header, a band answer that chooses PCS.
    void ServingLinesThatDecideLittle()
    {
        struct Case {
            const char* name;
            modemsim::CellTechnology technology;
            std::string generation;
            std::string missing;
            bool refuse;
            std::string bandCurrent;
            bool formOk;
            QString gsmBand;
            bool gsmOn;
            int columns;
            int rows;
            Strings moni;
        };
        const Strings servingOnly{"AT#MONI=0", "AT#MONI"};
        const Case cases[] = {
            {"lte", modemsim::CellTechnology::Lte, "4G", "", false, "0,4,1F,3FFFFF", true, "GSM Band:", false,
             8, 0, servingOnly},
            {"no power", modemsim::CellTechnology::Gsm, "2G", "PWR:", false, "0,4,1F,3FFFFF", true,
             "GSM Band:", false, 11, 3, kFullExchange},
            {"refused",
             modemsim::CellTechnology::Gsm,
             "2G",
             "",
             true,
             "1,4,1F,3FFFFF",
             true,
             "Current selected GSM Band: PCS 1900MHz",
             true,
             11,
             0,
             {"AT#MONI=0", "AT#MONI", "AT#MONI=7"}},
            {"no header", modemsim::CellTechnology::Gsm, "2G", "header", false, "0,4,1F,3FFFFF", false,
             "Current selected GSM Band: DCS 1800MHz", true, 11, 0, kFullExchange},
        };
        for (const Case& c : cases) {
            modemsim::AtOptions module = CellsModule("VM910", c.technology);
            module.identity.bandCurrent = c.bandCurrent;
            module.cells.gsmServing.arfcn = "600";
            module.cells.refuseFullList = c.refuse;
            if (!c.missing.empty())
                module.cells.missing.insert(c.missing);
            CellsBench bench(std::move(module));
            QVERIFY2(bench.Ready(c.generation, "X"), c.name);
            const std::size_t before = bench.Sent().size();
            QCOMPARE(bench.page->RefreshCellsInfo(false), c.formOk);
            QCOMPARE(bench.Moni(before), c.moni);
            QCOMPARE(bench.Text(cellsid::GsmBand), c.gsmBand);
            QCOMPARE(bench.On(cellsid::GsmBand), c.gsmOn);
            QCOMPARE(bench.Text(cellsid::UmtsBand), QStringLiteral("UMTS Band:"));
            QVERIFY2(!bench.On(cellsid::UmtsBand), c.name);
            QCOMPARE(bench.List().columnCount(), c.columns);
            QCOMPARE(bench.List().rowCount(), c.rows);
            if (c.columns == 8)
                QCOMPARE(bench.Titles(), QStringList(8, QStringLiteral("- - -")));
        }
    }

    // The page takes the channel with its hold at each refresh: without one it sends nothing and
    // shows the last working text; after a new Connect it works on the new channel.
    void ChannelAskedAtEachUse()
    {
        CellsBench bench(CellsModule("VM910", modemsim::CellTechnology::Gsm));
        QVERIFY(bench.Ready("2G", "GSM"));
        bench.state.workingCell = " earlier";
        (void)bench.window->Disconnect();
        QVERIFY(!bench.window->Port().Connected());
        const std::size_t before = bench.Sent().size();

        QVERIFY(bench.page->RefreshCellsInfo(false));
        QCOMPARE(bench.Moni(before), Strings{});
        QCOMPARE(bench.Text(cellsid::Serving), QStringLiteral("Serving Cell:  earlier"));

        QTest::mouseClick(bench.window->Tile(pemro::CVorelCordwainDlg::IDC_CONNECT), Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return bench.window->Port().Connected(); },
                                testsupport::TerminalProgram::kConnectBound));
        const std::size_t after = bench.Sent().size();
        QVERIFY(bench.page->RefreshCellsInfo(false));
        QCOMPARE(bench.Moni(after), kFullExchange);
        QCOMPARE(bench.List().rowCount(), 3);
    }
};

TESTSUPPORT_QT_MAIN(CellsPageTest)
#include "cellspage_guitest.moc"
