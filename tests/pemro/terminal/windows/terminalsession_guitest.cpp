// A whole session in the AT terminal against the module simulator: Connect from the toolbar, a command
// typed into the command edit and sent with Enter, its answer in the views and the log, Disconnect.
#include <QCheckBox>
#include <QRegularExpression>
#include <QToolBar>
#include <QToolButton>
#include <QtTest>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "hoz/channel/channel.h"
#include "modemsim.h"
#include "pemro/terminal/windows/customdlg.h"
#include "pemro/terminal/windows/editcontrols.h"
#include "support/comlink.h"
#include "support/foreignhold.h"
#include "support/qtmain.h"
#include "support/simulatedport.h"
#include "support/terminalhost.h"
#include "ui/statusbar.h"
#include "ui/text.h"

using namespace pemro::terminal_ids;
namespace fs = std::filesystem;

namespace {

constexpr int kCom = 47;
constexpr int kConnectBound = 60000;

const QString kStamp = QStringLiteral("\\d\\d:\\d\\d:\\d\\d\\.\\d{3}- ");

std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

QString HexOf(const std::string& bytes)
{
    QString hex;
    for (unsigned char c : bytes)
        hex += QStringLiteral("%1 ").arg(c, 2, 16, QLatin1Char('0'));
    return hex;
}

} // namespace

class TerminalSessionTest : public QObject {
    Q_OBJECT
private slots:
    void ACommandTypedAndEnteredReachesTheModuleAndItsAnswerTheViewsAndTheLog()
    {
        testsupport::SimulatedModulePort port(kCom);
        QVERIFY(!port.pty.empty());
        modemsim::AtSimulator& sim = port.sim;
        const testsupport::ComLink& com = port.com;

        testsupport::TerminalHost host(&pemro::MakeTerminalWindow);
        host.settings.ComPort = com.Name();
        auto& dlg = static_cast<pemro::CCustomDlg&>(*host.terminal);
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        auto tool = [&](int id) {
            for (QToolBar* bar : dlg.findChildren<QToolBar*>()) {
                if (QWidget* w = bar->widgetForAction(dlg.Command(id)))
                    return w;
            }
            return static_cast<QWidget*>(nullptr);
        };
        auto click = [](QWidget* w) { QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(6, w->height() / 2)); };

        // Connect from the terminal's toolbar: the main window's Connect runs 150 ms later.
        click(tool(ID_TOOLBAR_CONNECT));
        QTRY_VERIFY_WITH_TIMEOUT(host.link->Connected(), kConnectBound);
        QVERIFY(dlg.Control(kSendExecute)->isEnabled());
        QVERIFY(dlg.Command(ID_TOOLBAR_DISCONNECT)->isEnabled());

        // The line icons are what the channel's own reads say.
        const std::shared_ptr<CChannel> channel = host.link->Channel();
        QVERIFY(channel);
        auto expected = [&](bool (CChannel::*get)(int*), pemro::LineIcon unreadable) {
            int state = 0;
            if (((*channel).*get)(&state))
                return dlg.IconFor(unreadable).cacheKey();
            return dlg.IconFor(state == 1 ? pemro::LineIcon::On : pemro::LineIcon::Off).cacheKey();
        };
        auto shown = [&](int pane) { return dlg.StatusBar()->GetPaneIcon(pane).cacheKey(); };
        QTRY_COMPARE(shown(pemro::kPaneDsr), expected(&CChannel::GetDSR, pemro::LineIcon::UnreadableInput));
        QCOMPARE(shown(pemro::kPaneDcd), expected(&CChannel::GetDCD, pemro::LineIcon::UnreadableInput));
        QCOMPARE(shown(pemro::kPaneCts), expected(&CChannel::GetCTS, pemro::LineIcon::UnreadableControl));
        QCOMPARE(shown(pemro::kPaneDtr), expected(&CChannel::GetDTR, pemro::LineIcon::UnreadableControl));

        // Nothing arriving: the main window may hide the terminal. Text that has just come keeps it, and
        // asking never waits.
        QTRY_VERIFY(dlg.IsReceiveIdle());
        const auto asked = std::chrono::steady_clock::now();
        dlg.ReceiveSink().Received("+CREG: 1\r\n");
        const bool idle = dlg.IsReceiveIdle();
        if (std::chrono::steady_clock::now() - asked < std::chrono::milliseconds(300))
            QVERIFY(!idle);
        QTRY_VERIFY(dlg.OutputView()->PlainText().contains(QStringLiteral("+CREG: 1")));

        // Time stamps, the hex view and the log on, as a user sets them.
        click(dlg.Control(kTimeStampCheck));
        click(dlg.Control(kHexViewCheck));
        click(tool(ID_LOGGING));
        dlg.OutputView()->Clear();
        dlg.HexView()->Clear();
        const std::size_t before = sim.Record().commands.size();

        QTest::keyClicks(dlg.CommandEdit(), QStringLiteral("AT+CGMI"));
        QTest::keyClick(dlg.CommandEdit(), Qt::Key_Return);
        // The click is posted: the GUI thread must go on running while the module is waited for.
        QTRY_VERIFY_WITH_TIMEOUT(sim.Record().commands.size() == before + 1, 10000);
        QCOMPARE(sim.Record().commands.back(), std::string("AT+CGMI"));

        // The module's echo and answer, each line stamped.
        const QRegularExpression answer("^" + kStamp + "AT\\+CGMI\n" + kStamp + "Vorel\n" + kStamp + "\n" +
                                        kStamp + "OK\n$");
        QTRY_VERIFY2_WITH_TIMEOUT(answer.match(dlg.OutputView()->PlainText()).hasMatch(),
                                  qPrintable(dlg.OutputView()->PlainText()), 10000);

        // The hex view: the sent bytes with their text, then the received bytes, every line stamped.
        const std::string response = "AT+CGMI\r\r\nVorel\r\n\r\nOK\r\n";
        const QStringList hexLines = dlg.HexView()->PlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QVERIFY(hexLines.size() >= 2);
        QVERIFY2(QRegularExpression("^" + kStamp + "41 54 2b 43 47 4d 49 0d   \\*\\*\\* \\[AT\\+CGMI\\]$")
                     .match(hexLines.at(0))
                     .hasMatch(),
                 qPrintable(hexLines.at(0)));
        QString received;
        for (qsizetype i = 1; i < hexLines.size(); ++i) {
            QVERIFY2(QRegularExpression("^" + kStamp + "([0-9a-f]{2} )+$").match(hexLines.at(i)).hasMatch(),
                     qPrintable(hexLines.at(i)));
            received += hexLines.at(i).mid(14);
        }
        QCOMPARE(received, HexOf(response));

        // The log: the sent line, then what came back, each line stamped and ended with CR LF. How the
        // answer was cut into reads decides where empty lines fall, so those are left out here.
        const std::string log = ReadFile(dlg.Log().File().path);
        static const QRegularExpression line(
            QStringLiteral("^\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d\\.\\d{3} ((>>>|<<<):  .*)$"));
        std::vector<std::string> lines;
        std::size_t at = 0;
        while (at < log.size()) {
            const std::size_t end = log.find("\r\n", at);
            QVERIFY2(end != std::string::npos, log.c_str());
            const QRegularExpressionMatch m = line.match(QString::fromLatin1(log.substr(at, end - at)));
            QVERIFY2(m.hasMatch(), log.c_str());
            std::string text = m.captured(1).toStdString();
            std::erase(text, '\r');
            if (text != "<<<:  ")
                lines.push_back(text);
            at = end + 2;
        }
        const std::vector<std::string> logged = {">>>:  AT+CGMI", "<<<:  AT+CGMI", "<<<:  Vorel", "<<<:  OK"};
        QCOMPARE(lines, logged);

        // Connected, Enter sends whatever is typed: an option switch goes to the module, not the settings.
        dlg.CommandEdit()->clear();
        QTest::keyClicks(dlg.CommandEdit(), QStringLiteral("@q@Girl@"));
        QTest::keyClick(dlg.CommandEdit(), Qt::Key_Return);
        auto traffic = [&] {
            const modemsim::Bytes bytes = sim.Traffic();
            return std::string(bytes.begin(), bytes.end());
        };
        QTRY_VERIFY_WITH_TIMEOUT(traffic().find("@q@Girl@") != std::string::npos, 10000);
        QVERIFY(host.notices.empty());

        // A double click on a stamped line of the output view sends it again, without its stamp.
        const QRect first = dlg.OutputView()->LineRect(0);
        const QPoint point = first.topLeft() + QPoint(4, first.height() / 2);
        QTest::mouseDClick(dlg.windowHandle(), Qt::LeftButton, {},
                           dlg.OutputView()->viewport()->mapTo(&dlg, point));
        QTRY_VERIFY_WITH_TIMEOUT(sim.Record().commands.size() == before + 2, 10000);
        QCOMPARE(sim.Record().commands.back(), std::string("AT+CGMI"));
        QVERIFY(!dlg.PickFlag());

        // While somebody else holds the module (a call, a transfer), typed text still goes out as typed.
        {
            testsupport::ForeignHold call(host.Port().Holds(), "a voice call");
            QVERIFY(call.Held());
            dlg.CommandEdit()->clear();
            QTest::keyClicks(dlg.CommandEdit(), QStringLiteral("AT+CSQ"));
            QTest::keyClick(dlg.CommandEdit(), Qt::Key_Return);
            QTRY_VERIFY_WITH_TIMEOUT(sim.Record().commands.size() == before + 3, 10000);
            QCOMPARE(sim.Record().commands.back(), std::string("AT+CSQ"));
        }

        const fs::path shots = fs::path(PROJECT_BINARY_DIR) / "screenshots";
        fs::create_directories(shots);
        QVERIFY(dlg.grab().save(QString::fromStdString((shots / "terminal.png").string())));

        // A script's raise or drop under manual flow control acts on a line the channel reads, and shows it;
        // under hardware handshaking it leaves the line and its icon alone.
        int dtr = -1;
        if (!channel->GetDTR(&dtr)) {
            const bool raise = dtr != 1;
            const auto driven =
                dlg.IconFor(raise ? pemro::LineIcon::RaisedByScript : pemro::LineIcon::Dropped);
            host.settings.ComFlowControl = 2;
            dlg.Host().DriveLine(pemro::StatusLine::Dtr, raise);
            QVERIFY(shown(pemro::kPaneDtr) != driven.cacheKey());
            host.settings.ComFlowControl = 1;
            dlg.Host().DriveLine(pemro::StatusLine::Dtr, raise);
            QCOMPARE(shown(pemro::kPaneDtr), driven.cacheKey());
        }

        // Disconnect from the toolbar: the lines show no channel again.
        click(tool(ID_TOOLBAR_DISCONNECT));
        QTRY_VERIFY_WITH_TIMEOUT(!host.link->Connected(), kConnectBound);
        QVERIFY(!dlg.Control(kSendExecute)->isEnabled());
        QTRY_COMPARE(shown(pemro::kPaneDsr), dlg.IconFor(pemro::LineIcon::UnreadableInput).cacheKey());
        QCOMPARE(shown(pemro::kPaneCts), dlg.IconFor(pemro::LineIcon::UnreadableControl).cacheKey());
        sim.Stop();
    }
};

TESTSUPPORT_QT_MAIN(TerminalSessionTest)
#include "terminalsession_guitest.moc"
