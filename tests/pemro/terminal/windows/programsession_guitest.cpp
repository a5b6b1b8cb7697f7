// The program's own windows together, as a user meets them: the main window connects to the module
// simulator, its AT Terminal tile opens the terminal, a typed command and its answer reach the views and
// the log, and the Disconnect tile ends the link.
#include <QToolBar>
#include <QtTest>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "hoz/support/variant.h"
#include "modemsim.h"
#include "support/simulatedport.h"
#include "pemro/connection/windows/mainwindow.h"
#include "pemro/connection/windows/settingsdlg.h"
#include "pemro/terminal/windows/customdlg.h"
#include "pemro/terminal/windows/editcontrols.h"
#include "support/comlink.h"
#include "support/fake_pinstore.h"
#include "support/linkrecorders.h"
#include "support/qtmain.h"
#include "support/tempdir.h"
#include "ui/messagebox.h"

using pemro::CVorelCordwainDlg;
using namespace pemro::terminal_ids;
namespace fs = std::filesystem;

namespace {

constexpr int kCom = 48;
constexpr int kConnectBound = 60000;
// Regex text for one time stamp, such as "12:34:56.789- ". It carries no anchor, so the patterns
// built from it add their own "^" and line breaks.
const QString kStamp = QStringLiteral("\\d\\d:\\d\\d:\\d\\d\\.\\d{3}- ");

// Binary mode keeps the CR LF pairs that the log checks search for. A file that can't be opened
// gives an empty string, so those checks fail and no exception is thrown.
std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

class ProgramSessionTest : public QObject {
    Q_OBJECT
private slots:
    void MainWindowConnectsAndTheTerminalCarriesACommand()
    {
        // The variant is set before the simulator and the window exist, and switched to Yub at the
        // end, once the window is destroyed and the simulator stopped.
        hoz::SetLibraryVariant(hoz::LibraryVariant::Pemro);
        testsupport::SimulatedModulePort port(kCom);
        QVERIFY(!port.pty.empty());
        modemsim::AtSimulator& sim = port.sim;
        const testsupport::ComLink& com = port.com;

        std::vector<std::string> boxes;
        // Each box is recorded and given its default answer. The list must still be empty after
        // the disconnect, so an error box anywhere in the session fails the test with its text.
        ui::ScopedBoxHandler handler([&boxes](const ui::BoxRequest& box) {
            boxes.push_back(box.text);
            return box.defaultAnswer;
        });
        testsupport::FakePinStore pins;
        testsupport::TempDir data{"programsession-data"};
        pemro::FeatureFactories factories;
        factories.terminal = [](pemro::IMainWindowHost& host) { return pemro::MakeTerminalWindow(host); };
        factories.settings = [](pemro::IMainWindowHost& host) { return pemro::MakeSettingsWindow(host); };
        auto window = std::make_unique<CVorelCordwainDlg>(pemro::MainWindowParts{
            .factories = std::move(factories),
            .commandLine = {},
            .pins = pins,
            .ftdi = std::make_unique<testsupport::FakeFtdi>(),
            .dataFolder = data.path(),
            .watchDevices = false,
        });
        QVERIFY(window->OnInitDialog());
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        // The port name has to be in the settings before the Connect tile is pressed.
        window->Settings().ComPort = com.Name();

        auto press = [&](int tile) { QTest::mouseClick(window->Tile(tile), Qt::LeftButton); };
        press(CVorelCordwainDlg::IDC_CONNECT);
        QTRY_VERIFY_WITH_TIMEOUT(window->Port().Connected(), kConnectBound);
        QCOMPARE(window->LabelText(CVorelCordwainDlg::IDC_MANUFACTURER_VALUE), QStringLiteral("Vorel"));

        press(CVorelCordwainDlg::IDC_TERMINAL);
        QVERIFY(window->Terminal());
        // The cast is unchecked: it relies on the terminal factory above producing a CCustomDlg.
        auto& dlg = static_cast<pemro::CCustomDlg&>(*window->Terminal()->Widget());
        QTRY_VERIFY(dlg.isVisible());
        QVERIFY(dlg.Control(kSendExecute)->isEnabled());

        // Clicks near the left edge, at half height, because a check box reacts only on its
        // indicator and label; the centre of a wide one can miss both.
        auto click = [](QWidget* w) { QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(6, w->height() / 2)); };
        QWidget* logging = nullptr;
        // widgetForAction gives null for a tool bar without the action, so only the bar holding
        // the logging command yields its button.
        for (QToolBar* bar : dlg.findChildren<QToolBar*>()) {
            if (QWidget* w = bar->widgetForAction(dlg.Command(ID_LOGGING)))
                logging = w;
        }
        QVERIFY(logging);
        click(dlg.Control(kTimeStampCheck));
        click(dlg.Control(kHexViewCheck));
        click(logging);
        // Both views are emptied after the stamps are switched on, since the patterns below are
        // anchored at the start of the text and expect a stamp there.
        dlg.OutputView()->Clear();
        dlg.HexView()->Clear();

        // The count is taken relative to what the simulator has recorded so far, so commands sent
        // while connecting don't matter; exactly one more must arrive.
        const std::size_t before = sim.Record().commands.size();
        QTest::keyClicks(dlg.CommandEdit(), QStringLiteral("AT+CGMI"));
        QTest::keyClick(dlg.CommandEdit(), Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(sim.Record().commands.size() == before + 1, 10000);
        QCOMPARE(sim.Record().commands.back(), std::string("AT+CGMI"));

        // What the receive thread read came to the terminal through the main window.
        const QRegularExpression answer("^" + kStamp + "AT\\+CGMI\n" + kStamp + "Vorel\n" + kStamp + "\n" +
                                        kStamp + "OK\n$");
        // The answer arrives through the event loop, so the match is retried. The pattern wants
        // four stamped lines and nothing else: echo, "Vorel", an empty line, "OK".
        QTRY_VERIFY2_WITH_TIMEOUT(answer.match(dlg.OutputView()->PlainText()).hasMatch(),
                                  qPrintable(dlg.OutputView()->PlainText()), 10000);
        // The sent bytes end in 0d, the carriage return after the seven characters of AT+CGMI,
        // which the bracketed text leaves out. With no "$", further lines may follow.
        QVERIFY(QRegularExpression("^" + kStamp + "41 54 2b 43 47 4d 49 0d   \\*\\*\\* \\[AT\\+CGMI\\]\n")
                    .match(dlg.HexView()->PlainText())
                    .hasMatch());
        const std::string log = ReadFile(dlg.Log().File().path);
        QVERIFY2(log.find(" >>>:  AT+CGMI\r\n") != std::string::npos, log.c_str());
        QVERIFY2(log.find(" <<<:  Vorel\r\n") != std::string::npos, log.c_str());
        QVERIFY2(log.find(" <<<:  OK\r\n") != std::string::npos, log.c_str());

        press(CVorelCordwainDlg::IDC_DISCONNECT);
        QTRY_VERIFY_WITH_TIMEOUT(!window->Port().Connected(), kConnectBound);
        QVERIFY(!dlg.Control(kSendExecute)->isEnabled());
        QVERIFY2(boxes.empty(), boxes.empty() ? "" : boxes.front().c_str());

        // The window goes first, while the simulator still serves the other end of the port.
        window.reset();
        sim.Stop();
        hoz::SetLibraryVariant(hoz::LibraryVariant::Yub);
    }
};

TESTSUPPORT_QT_MAIN(ProgramSessionTest)
#include "programsession_guitest.moc"
