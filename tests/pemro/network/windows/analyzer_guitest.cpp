// The network analyzer in the program's windows against the module simulator over a pseudo-terminal:
// opened by the terminal's command, its general page filled from the module, operators scanned, chosen by
// hand and given back to automatic selection, network mode and IoT technology changed, as a user does.
#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QProgressDialog>
#include <QPushButton>
#include <QTabBar>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QtTest>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "pemro/network/networkexchanges.h"
#include "pemro/network/windows/analyzerwindow.h"
#include "pemro/network/windows/cellspage.h"
#include "pemro/network/windows/generalinfo.h"
#include "pemro/network/windows/terminalnetwork.h"
#include "pemro/scriptwait/windows/waithostadapter.h"
#include "support/foreignhold.h"
#include "support/mousereach.h"
#include "support/qtmain.h"
#include "support/terminalprogram.h"
#include "support/textfit.h"

using namespace pemro::network;
using namespace pemro::network::general_ids;
namespace fs = std::filesystem;

// Named, not anonymous: the test class's lambdas hold these types.
namespace analyzer_guitest {

constexpr int kCom = 74;
constexpr int kBound = 30000;

// The follow-up pauses after a change cut short, restored afterwards.
struct QuickPauses {
    GeneralPagePauses saved = CurrentGeneralPagePauses();
    QuickPauses()
    {
        CurrentGeneralPagePauses().afterOperatorChangeMs = 20;
        CurrentGeneralPagePauses().afterModeChangeMs = 20;
    }
    ~QuickPauses() { CurrentGeneralPagePauses() = saved; }
};

modemsim::AtOptions Module()
{
    modemsim::AtOptions options;
    options.pace = false;
    return options;
}

struct Program : testsupport::TerminalProgram {
    explicit Program(modemsim::AtOptions module = Module())
        : TerminalProgram("<B>Root\r\n\t;<b>AT\r\n", &pemro::scriptwait::MakeWaitingTerminalScript,
                          std::move(module), kCom, {}, {}, &MakeTerminalNetworkWindows)
    {
    }

    // The terminal's "Network Analyzer" command, from its toolbar; the analyzer once its first refresh
    // has run.
    CVorelNetworkAnalyzer* OpenAnalyzer()
    {
        QAction* command = Terminal().Command(pemro::terminal_ids::ID_NETWORK_ANALYZER);
        for (QToolBar* bar : Terminal().findChildren<QToolBar*>()) {
            if (auto* tool = qobject_cast<QToolButton*>(bar->widgetForAction(command))) {
                QTest::mouseClick(tool, Qt::LeftButton, {}, QPoint(6, tool->height() / 2));
                break;
            }
        }
        CVorelNetworkAnalyzer* analyzer = nullptr;
        const bool ready = QTest::qWaitFor(
            [&] {
                for (QWidget* w : QApplication::topLevelWidgets()) {
                    auto* a = qobject_cast<CVorelNetworkAnalyzer*>(w);
                    if (a && a->isVisible() && a->FirstRefreshDone())
                        analyzer = a;
                }
                return analyzer != nullptr;
            },
            kBound);
        return ready ? analyzer : nullptr;
    }
    // The analyzer holds the module: the receive thread stays off the channel.
    bool Paused() { return window->Port().HeldBy() == pemro::network::kAnalyzerHolder; }
    modemsim::NetworkRecord Network() const { return port.sim.Module().Network().Record(); }
    bool SentAny(std::size_t since, const std::string& command) const
    {
        const std::vector<std::string> sent = SentSince(since);
        return std::find(sent.begin(), sent.end(), command) != sent.end();
    }

    QuickPauses pauses;
};

template <typename T = QWidget> T* Control(QWidget& page, int id)
{
    return page.findChild<T*>(QString::number(id));
}

QString Text(QWidget& page, int id)
{
    auto* label = Control<QLabel>(page, id);
    return label ? label->text() : QStringLiteral("<none>");
}

bool Enabled(QWidget& page, int id)
{
    QWidget* w = Control(page, id);
    return w && w->isEnabled();
}

QStringList Row(QTreeWidget& list, int row)
{
    QStringList texts;
    if (QTreeWidgetItem* item = list.topLevelItem(row)) {
        for (int column = 0; column < list.columnCount(); ++column)
            texts << item->text(column);
    }
    return texts;
}

// The row that shows the operator, in the list's present order; -1 when none.
int RowOf(QTreeWidget& list, const QString& operatorText)
{
    for (int row = 0; row < list.topLevelItemCount(); ++row) {
        if (list.topLevelItem(row)->text(1) == operatorText)
            return row;
    }
    return -1;
}

void ClickRow(QTreeWidget& list, int row, bool twice = false)
{
    const QPoint at = list.visualItemRect(list.topLevelItem(row)).center();
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, at);
    if (twice) {
        // The second press of a double click arrives as the double click itself.
        QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, at);
        QTest::mouseRelease(list.viewport(), Qt::LeftButton, {}, at);
    }
}

void Click(QWidget& page, int id)
{
    QTest::mouseClick(Control(page, id), Qt::LeftButton);
}

} // namespace analyzer_guitest

using namespace analyzer_guitest;

class AnalyzerTest : public QObject {
    Q_OBJECT
private slots:
    // Opening shows what the module reports; the owners stay disabled until the window closes.
    void GeneralPageShowsTheModulesValues()
    {
        Program program;
        QVERIFY(program.Open());
        CVorelNetworkAnalyzer* analyzer = program.OpenAnalyzer();
        QVERIFY(analyzer);
        QCOMPARE(analyzer->windowTitle(), QStringLiteral("Network Analyzer"));
        QCOMPARE(analyzer->Tabs().tabText(0), QStringLiteral("General Information"));
        QCOMPARE(analyzer->Tabs().tabText(1), QStringLiteral("Cells Information"));
        QVERIFY(!program.Terminal().isEnabled());
        QVERIFY(!program.window->isEnabled());
        QVERIFY(analyzer->isEnabled());
        QVERIFY(!program.Paused());

        QWidget& page = analyzer->General();
        const pemro::IdentityFields identity = program.window->Port().State().identity;
        QCOMPARE(Text(page, kRegistrationText), QStringLiteral("Registered, Home Network"));
        QVERIFY(Control(page, kRegistrationIndicator)->styleSheet().contains("#00ff00"));
        QCOMPARE(Text(page, kSimOperator), QStringLiteral(" Vorel Net"));
        QCOMPARE(Text(page, kImsi), QStringLiteral(" 222015550123456"));
        QCOMPARE(Text(page, kImei), QStringLiteral(" 351234567890124"));
        QCOMPARE(Text(page, kIccid), QStringLiteral(" 89390100001234567890"));
        QCOMPARE(Text(page, kMccMnc), QStringLiteral(" 22201"));
        QCOMPARE(Text(page, kSoftware), QString::fromStdString(" " + identity.FirmwareRelease));
        QCOMPARE(Text(page, kNetworkName), QStringLiteral(" Vorel Net"));
        QCOMPARE(Text(page, kTechnology), QStringLiteral(" 4G"));
        QCOMPARE(Text(page, kSelectionMode), QStringLiteral(" Automatic Selection"));
        for (int label :
             {kSimOperatorLabel, kImsiLabel, kSoftwareLabel, kImeiLabel, kIccidLabel, kMccMncLabel,
              kTechnologyLabel, kNetworkNameLabel, kSelectionModeLabel, kRegistrationLabel, kIotLabel})
            QVERIFY2(Enabled(page, label), qPrintable(QString::number(label)));
        QVERIFY(!Enabled(page, kAutomaticSel));
        QVERIFY(!Enabled(page, kSelectOperator));
        QVERIFY(!Enabled(page, kSelectMode));
        QVERIFY(!Enabled(page, kSelectIot));
        QVERIFY(!Control(page, kIpAddress)->isVisible());

        auto* modes = Control<QComboBox>(page, kNetworkMode);
        QCOMPARE(modes->count(), 7);
        QCOMPARE(modes->itemText(6), QStringLiteral("31 - UTRAN / E-UTRAN"));
        QCOMPARE(modes->currentText(), QStringLiteral("25 - GERAN / UTRAN / E-UTRAN"));
        auto* iot = Control<QComboBox>(page, kIot);
        QCOMPARE(iot->count(), 3);
        QCOMPARE(iot->currentText(), QStringLiteral("0 - CAT-M1"));

        // The answers go to the terminal, the long operator-name list does not.
        const QString shown = program.Shown();
        QVERIFY(shown.contains("AT+CREG?\n+CREG: 0,1"));
        QVERIFY(shown.contains("\n+COPS: 0,0,\"Vorel Net\",7"));
        QVERIFY(shown.contains("\n+WS46: 25"));
        QVERIFY(!shown.contains("+COPN"));

        const fs::path folder = fs::path(PROJECT_BINARY_DIR) / "screenshots";
        fs::create_directories(folder);
        QVERIFY(analyzer->grab().save(QString::fromStdString((folder / "analyzer_general.png").string())));
        // Every text whole, also the 20-digit ICCID and the longest network mode.
        const QString clipped = testsupport::ClippedTexts(analyzer);
        QVERIFY2(clipped.isEmpty(), qPrintable(clipped));

        // Closing gives the owners back; a second opening asks the module again but for the name list.
        const std::size_t before = program.Sent().size();
        analyzer->close();
        QVERIFY(
            QTest::qWaitFor([&] { return program.Terminal().isEnabled() && program.window->isEnabled(); }));
        QVERIFY(!program.Terminal().NetworkWindows()->AnalyzerOpen());
        QVERIFY(program.OpenAnalyzer());
        QVERIFY(program.SentAny(before, "AT+CREG?"));
        QVERIFY(!program.SentAny(before, "AT+COPN"));
        QVERIFY(program.Terminal().NetworkWindows()->AnalyzerOpen());
    }

    // Both pages, turned to by their tabs: every control takes the user's clicks and shows its text whole.
    void EveryControlOfBothPagesTakesTheMouse()
    {
        Program program;
        QVERIFY(program.Open());
        CVorelNetworkAnalyzer* analyzer = program.OpenAnalyzer();
        QVERIFY(analyzer);
        QVERIFY(QTest::qWaitForWindowExposed(analyzer));
        QTabBar* bar = analyzer->Tabs().tabBar();
        for (int page = 0; page < bar->count(); ++page) {
            QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(page).center());
            QCOMPARE(analyzer->Tabs().currentIndex(), page);
            QCOMPARE(testsupport::UnreachableControls(analyzer), QString());
            const QString clipped = testsupport::ClippedTexts(analyzer);
            QVERIFY2(clipped.isEmpty(), qPrintable(clipped));
            const fs::path shot = fs::path(PROJECT_BINARY_DIR) / "screenshots" / "analyzer_page_";
            fs::create_directories(shot.parent_path());
            QVERIFY(analyzer->grab().save(QString::fromStdString(shot.string()) + QString::number(page) +
                                          ".png"));
        }
    }

    // The scanned list sorted by a header click still selects the operator its row shows; only unknown
    // and available ones can be chosen; automatic selection comes back.
    void OperatorsAreScannedAndSelected()
    {
        Program program;
        QVERIFY(program.Open());
        CVorelNetworkAnalyzer* analyzer = program.OpenAnalyzer();
        QVERIFY(analyzer);
        CNW_AN_GeneralInfo& page = analyzer->General();
        auto* list = Control<QTreeWidget>(page, kOperatorList);

        Click(page, kOperatorListButton);
        QCOMPARE(program.Network().scans, 1u);
        QCOMPARE(list->topLevelItemCount(), 5);
        QCOMPARE(Row(*list, 0), (QStringList{"current", "Vorel Net (VNet)", "22201", "E-UTRAN"}));
        QCOMPARE(Row(*list, 1), (QStringList{"available", "Hollin Mobile (Hollin)", "22210", "UTRAN"}));
        QCOMPARE(Row(*list, 4), (QStringList{"unknown", "Orbel", "22250", "- - -"}));
        QVERIFY(program.Shown().contains("(3,\"Quent Wireless\",\"QW\",\"22299\",7)"));
        QVERIFY(Enabled(page, kRefresh));
        QVERIFY(!Enabled(page, kSelectOperator));
        QVERIFY(!program.Paused());

        QTest::mouseClick(
            list->header()->viewport(), Qt::LeftButton, {},
            QPoint(list->header()->sectionViewportPosition(1) + 10, list->header()->height() / 2));
        QCOMPARE(Row(*list, 0)[1], QStringLiteral("Barrow Telecom"));

        const struct {
            const char* operatorText;
            bool selectable;
        } choices[] = {{"Vorel Net (VNet)", false},
                       {"Quent Wireless (QW)", false},
                       {"Orbel", true},
                       {"Hollin Mobile (Hollin)", true}};
        for (const auto& choice : choices) {
            ClickRow(*list, RowOf(*list, choice.operatorText));
            QVERIFY2(Enabled(page, kSelectOperator) == choice.selectable, choice.operatorText);
        }
        // A second click on the chosen row chooses nothing.
        ClickRow(*list, RowOf(*list, "Hollin Mobile (Hollin)"));
        QVERIFY(!Enabled(page, kSelectOperator));
        QCOMPARE(page.SelectedOperator(), -1);
        // A double click on a forbidden row does nothing.
        std::size_t before = program.Sent().size();
        ClickRow(*list, RowOf(*list, "Quent Wireless (QW)"), true);
        QVERIFY(!program.SentAny(before, "AT+COPS=1,0,\"Quent Wireless\",7"));

        ClickRow(*list, RowOf(*list, "Barrow Telecom"));
        QVERIFY(Enabled(page, kSelectOperator));
        Click(page, kSelectOperator);
        QCOMPARE(program.Network().selects.back(), std::string("1,0,\"Barrow Telecom\",0"));
        QCOMPARE(list->topLevelItemCount(), 0);
        QVERIFY(!Enabled(page, kSelectOperator));
        QCOMPARE(Text(page, kNetworkName), QStringLiteral(" Barrow Telecom"));
        QCOMPARE(Text(page, kTechnology), QStringLiteral(" 2G"));
        QCOMPARE(Text(page, kSelectionMode), QStringLiteral(" Manual Selection"));
        QVERIFY(Enabled(page, kAutomaticSel));

        // An entry without access technology is asked for without one.
        Click(page, kOperatorListButton);
        ClickRow(*list, RowOf(*list, "Orbel"), true);
        QCOMPARE(program.Network().selects.back(), std::string("1,0,\"Orbel\""));

        before = program.Sent().size();
        Click(page, kAutomaticSel);
        QVERIFY(program.SentAny(before, "AT+COPS=0"));
        QCOMPARE(Text(page, kNetworkName), QStringLiteral(" Vorel Net"));
        QCOMPARE(Text(page, kSelectionMode), QStringLiteral(" Automatic Selection"));
        QVERIFY(!Enabled(page, kAutomaticSel));
        QVERIFY(!program.Paused());
    }

    // A new network mode or IoT technology is offered only when it differs from the current one.
    void NetworkModeAndIotTechnology()
    {
        Program program;
        QVERIFY(program.Open());
        CVorelNetworkAnalyzer* analyzer = program.OpenAnalyzer();
        QVERIFY(analyzer);
        QWidget& page = analyzer->General();
        auto* modes = Control<QComboBox>(page, kNetworkMode);
        auto* iot = Control<QComboBox>(page, kIot);

        modes->setCurrentIndex(3);
        QVERIFY(Enabled(page, kSelectMode));
        modes->setCurrentIndex(2); // the current one
        QVERIFY(!Enabled(page, kSelectMode));
        modes->setCurrentIndex(3);
        Click(page, kSelectMode);
        QCOMPARE(program.Network().networkMode, 28u);
        QCOMPARE(modes->currentText(), QStringLiteral("28 - E-UTRAN only"));
        QVERIFY(!Enabled(page, kSelectMode));
        QVERIFY(Enabled(page, kNetworkMode));
        QVERIFY(program.Shown().contains("\n+WS46: 28"));

        iot->setCurrentIndex(1);
        QVERIFY(Enabled(page, kSelectIot));
        Click(page, kSelectIot);
        QCOMPARE(program.Network().iotCurrent, 1u);
        QCOMPARE(iot->currentText(), QStringLiteral("1 - NB-IoT"));
        QVERIFY(!Enabled(page, kSelectIot));
        QVERIFY(Enabled(page, kIot) && Enabled(page, kIotLabel));

        // Refresh asks again and shows the same.
        const std::size_t before = program.Sent().size();
        Click(page, kRefresh);
        QVERIFY(program.SentAny(before, "AT+WS46=?"));
        QCOMPARE(Text(page, kImei), QStringLiteral(" 351234567890124"));
        QVERIFY(Enabled(page, kRefresh) && Enabled(page, kOperatorListButton));
    }

    // While another thread has the module (a call whose window is hidden), Refresh says who has it at once
    // and sends nothing; the GUI thread never waits for that hold. Once it is let go, Refresh works again.
    void RefreshRefusedWhileAnotherThreadHoldsTheModule()
    {
        Program program;
        QVERIFY(program.Open());
        CVorelNetworkAnalyzer* analyzer = program.OpenAnalyzer();
        QVERIFY(analyzer);
        CNW_AN_GeneralInfo& page = analyzer->General();

        testsupport::ForeignHold held(program.window->Port().Holds(), "a voice call");
        QVERIFY(held.Held());
        const std::size_t before = program.Sent().size();
        program.boxes.clear();
        Click(page, kRefresh);
        QCOMPARE(program.boxes.size(), std::size_t{1});
        QCOMPARE(QString::fromStdString(program.boxes.front()),
                 QStringLiteral(": The module is busy with a voice call: try again when it has finished")
                     .prepend(QCoreApplication::applicationName()));
        QVERIFY(program.SentSince(before).empty());
        QVERIFY2(held.Held(), "refused while the hold was still held");

        held.Release();
        Click(page, kRefresh);
        QVERIFY(program.SentAny(before, "AT+CREG?"));
    }

    // Opened while another thread has the module (a call whose window is hidden): who has it is said once
    // for the whole first refresh of both pages, and nothing is sent.
    void OpeningWhileAnotherThreadHoldsTheModuleSaysSoOnce()
    {
        Program program;
        QVERIFY(program.Open());
        testsupport::ForeignHold held(program.window->Port().Holds(), "a voice call");
        QVERIFY(held.Held());
        const std::size_t before = program.Sent().size();
        program.boxes.clear();
        CVorelNetworkAnalyzer* analyzer = program.OpenAnalyzer();
        QVERIFY(analyzer);
        QCOMPARE(program.boxes.size(), std::size_t{1});
        QCOMPARE(QString::fromStdString(program.boxes.front()),
                 QStringLiteral(": The module is busy with a voice call: try again when it has finished")
                     .prepend(QCoreApplication::applicationName()));
        QVERIFY(program.SentSince(before).empty());

        held.Release();
        Click(analyzer->General(), kRefresh);
        QVERIFY(program.SentAny(before, "AT+CREG?"));
        QCOMPARE(program.boxes.size(), std::size_t{1});
    }

    // Every button that talks to the module, on both pages, is refused with who has it while another
    // thread holds the module, and sends nothing; each is ready to go (a row chosen, a new mode picked).
    void EveryExchangeRefusedWhileAnotherThreadHoldsTheModule()
    {
        Program program;
        QVERIFY(program.Open());
        CVorelNetworkAnalyzer* analyzer = program.OpenAnalyzer();
        QVERIFY(analyzer);
        CNW_AN_GeneralInfo& page = analyzer->General();
        auto* list = Control<QTreeWidget>(page, kOperatorList);
        Click(page, kOperatorListButton);
        ClickRow(*list, RowOf(*list, "Orbel"));
        QVERIFY(Enabled(page, kSelectOperator));
        Control<QComboBox>(page, kNetworkMode)->setCurrentIndex(3);
        Control<QComboBox>(page, kIot)->setCurrentIndex(1);
        QVERIFY(Enabled(page, kSelectMode) && Enabled(page, kSelectIot));
        QWidget* cells = analyzer->Tabs().widget(1);
        QVERIFY(cells);

        testsupport::ForeignHold held(program.window->Port().Holds(), "a voice call");
        QVERIFY(held.Held());
        const struct {
            const char* name;
            std::function<void()> press;
        } cases[] = {
            {"Select Operator", [&] { Click(page, kSelectOperator); }},
            {"Operator List", [&] { Click(page, kOperatorListButton); }},
            // Enabled only in manual selection: the handler as the button runs it.
            {"Automatic Sel.", [&] { page.OnAutomaticSel(); }},
            {"Select Mode", [&] { Click(page, kSelectMode); }},
            {"Select IoT Tech", [&] { Click(page, kSelectIot); }},
            {"Refresh", [&] { Click(page, kRefresh); }},
            {"Refresh Table",
             [&] { QTest::mouseClick(Control(*cells, cellsid::RefreshTable), Qt::LeftButton); }},
        };
        for (const auto& c : cases) {
            const std::size_t before = program.Sent().size();
            program.boxes.clear();
            c.press();
            QVERIFY2(program.boxes.size() == 1, c.name);
            QCOMPARE(QString::fromStdString(program.boxes.front()),
                     QStringLiteral(": The module is busy with a voice call: try again when it has finished")
                         .prepend(QCoreApplication::applicationName()));
            QVERIFY2(program.SentSince(before).empty(), c.name);
        }
        QCOMPARE(program.Network().selects.size(), std::size_t{0});
    }

    // A module that roams, has no operator, refuses the scan and knows no IoT technology; a slow scan
    // is cancelled while the window keeps working.
    void RefusalsAndACancelledScan()
    {
        {
            modemsim::AtOptions module = Module();
            module.network.registration = 5;
            module.network.registered = false;
            module.network.scanRefused = true;
            module.network.iotTechnology = false;
            Program program(module);
            QVERIFY(program.Open());
            CVorelNetworkAnalyzer* analyzer = program.OpenAnalyzer();
            QVERIFY(analyzer);
            QWidget& page = analyzer->General();
            QCOMPARE(Text(page, kRegistrationText), QStringLiteral("Registered, Roaming"));
            QVERIFY(Control(page, kRegistrationIndicator)->styleSheet().contains("#0000ff"));
            QCOMPARE(Text(page, kNetworkName), QStringLiteral(" No Operator Selected"));
            QCOMPARE(Text(page, kTechnology), QStringLiteral(" - - -"));
            QVERIFY(!Enabled(page, kIotLabel));
            QVERIFY(!Enabled(page, kIot));

            const auto start = std::chrono::steady_clock::now();
            Click(page, kOperatorListButton);
            QVERIFY(std::chrono::steady_clock::now() - start < std::chrono::seconds(10));
            QCOMPARE(Control<QTreeWidget>(page, kOperatorList)->topLevelItemCount(), 0);
            QVERIFY(Enabled(page, kOperatorListButton) && Enabled(page, kRefresh));
            QVERIFY(!program.Paused());
        }
        {
            modemsim::AtOptions module = Module();
            module.network.scanMs = 600000;
            Program program(module);
            QVERIFY(program.Open());
            CVorelNetworkAnalyzer* analyzer = program.OpenAnalyzer();
            QVERIFY(analyzer);
            CNW_AN_GeneralInfo& page = analyzer->General();
            bool pausedDuringScan = false;
            bool cancelled = false;
            QTimer watch;
            QObject::connect(&watch, &QTimer::timeout, [&] {
                auto* progress = qobject_cast<QProgressDialog*>(page.ScanProgress());
                if (!progress || !progress->isVisible() || cancelled)
                    return;
                pausedDuringScan = program.Paused();
                QCOMPARE(progress->labelText(), QStringLiteral("Searching for operators..."));
                QTest::mouseClick(progress->findChild<QPushButton*>(), Qt::LeftButton);
                cancelled = true;
            });
            watch.start(50);
            const auto start = std::chrono::steady_clock::now();
            Click(page, kOperatorListButton);
            QVERIFY(cancelled);
            QVERIFY(pausedDuringScan);
            QVERIFY(std::chrono::steady_clock::now() - start < std::chrono::seconds(10));
            QCOMPARE(page.ScanProgress(), nullptr);
            QVERIFY(page.Operators().empty());
            QVERIFY(Enabled(page, kOperatorListButton) && Enabled(page, kRefresh));
            QVERIFY(!program.Paused());
        }
    }

    // The program closes during a slow scan (its close request interrupts the channel's waits): the scan
    // stops at its next look as its Cancel stops it, without a word to the user.
    void AClosingProgramCancelsTheScan()
    {
        modemsim::AtOptions module = Module();
        module.network.scanMs = 600000;
        Program program(module);
        QVERIFY(program.Open());
        CVorelNetworkAnalyzer* analyzer = program.OpenAnalyzer();
        QVERIFY(analyzer);
        CNW_AN_GeneralInfo& page = analyzer->General();
        bool closed = false;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            auto* progress = qobject_cast<QProgressDialog*>(page.ScanProgress());
            if (!progress || !progress->isVisible() || closed)
                return;
            // The scan holds the module on this thread: the test's hold is the scan's.
            program.window->Port().TryHold("the test").hold.Channel()->InterruptWaits();
            closed = true;
        });
        watch.start(50);
        const std::size_t boxes = program.boxes.size();
        const auto start = std::chrono::steady_clock::now();
        Click(page, kOperatorListButton);
        QVERIFY(closed);
        QVERIFY(std::chrono::steady_clock::now() - start < std::chrono::seconds(10));
        QCOMPARE(page.ScanProgress(), nullptr);
        QVERIFY(page.Operators().empty());
        QCOMPARE(program.boxes.size(), boxes);
        QVERIFY(!program.Paused());
    }
};

TESTSUPPORT_QT_MAIN(AnalyzerTest)
#include "analyzer_guitest.moc"
