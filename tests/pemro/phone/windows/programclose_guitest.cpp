// Closing the program with every window of the main window open while the module is still being worked: a
// call up beside a client's request waiting for a command the module never answers, a client's upload
// streaming, a client's download waiting for its data, the network analyzer refreshing. The close must end
// every one of them before the port goes, in good time, and leave no scratch file; a use after free or a
// leak on the way fails the sanitizer build.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolBar>
#include <QToolButton>
#include <QtTest>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "pemro/connection/windows/settingsdlg.h"
#include "pemro/control/windows/terminalcontrol.h"
#include "pemro/network/windows/analyzerwindow.h"
#include "pemro/network/windows/consumedlg.h"
#include "pemro/network/windows/terminalnetwork.h"
#include "pemro/phone/windows/calldlg.h"
#include "pemro/phone/windows/callsession.h"
#include "pemro/phone/windows/phonebookdlg.h"
#include "pemro/phone/windows/smssheet.h"
#include "pemro/scriptwait/windows/waithostadapter.h"
#include "platform/folders.h"
#include "support/controlclient.h"
#include "support/freeports.h"
#include "support/phoneprogram.h"
#include "support/qtmain.h"
#include "support/tempdir.h"
#include "support/terminalprogram.h"

using pemro::CVorelCordwainDlg;
using pemro::phone::CCallDlg;
namespace fs = std::filesystem;

namespace programclose_test {

constexpr int kCom = 84;
constexpr int kBound = 30000;
// Generous: a quiet machine closes in well under two seconds.
constexpr auto kCloseBound = std::chrono::seconds(20);
constexpr const char* kSilent = "AT+CCLK?";

modemsim::AtOptions Module()
{
    modemsim::AtOptions options;
    options.pace = false;
    options.silentFor = {kSilent, "AT#M2MREAD"};
    // The module takes an announced upload and never reads its data, and never sends a file it has.
    options.m2m.writeHangs = true;
    options.m2m.files.push_back({"/", "down.bin", std::vector<std::uint8_t>(2000, 'd'), false});
    return options;
}

// The program as main.cpp builds it: every feature window, the terminal's control interface and network
// windows.
struct WholeProgram : testsupport::TerminalProgram {
    WholeProgram()
        : TerminalProgram("<B>Root\r\n\t;<b>AT\r\n", &pemro::scriptwait::MakeWaitingTerminalScript, Module(),
                          kCom, &pemro::control::MakeTerminalControl, Features(),
                          &pemro::network::MakeTerminalNetworkWindows)
    {
        pemro::phone::CallTimings() = {};
        pemro::phone::CallTimings().dialPauseMs = 20;
    }
    ~WholeProgram() { pemro::phone::CallTimings() = {}; }

    static pemro::FeatureFactories Features()
    {
        pemro::FeatureFactories factories = testsupport::PhoneProgram::Factories();
        factories.consume = &pemro::network::MakeConsumeWindow;
        return factories;
    }

    // The tile pressed until its window shows and has let the module go (a terminal still receiving
    // refuses a press).
    bool OpenTile(int tile, pemro::FeatureSlot slot)
    {
        return QTest::qWaitFor(
            [&] {
                pemro::IFeatureWindow* opened = window->FeatureWindow(slot);
                if (opened == nullptr || !opened->Widget()->isVisible())
                    QTest::mouseClick(window->Tile(tile), Qt::LeftButton);
                opened = window->FeatureWindow(slot);
                return opened != nullptr && opened->Widget()->isVisible() && window->Port().HeldBy().empty();
            },
            kBound);
    }
    // The servers started from the terminal's toolbar on a free port told them by the server page; the
    // framed server's port, 0 when they did not start.
    int Serve()
    {
        const int port = testsupport::FreePortPair();
        auto* settings =
            dynamic_cast<pemro::CSettingsDlg*>(window->FeatureWindow(pemro::FeatureSlot::Settings)->Widget());
        if (port == 0 || settings == nullptr)
            return 0;
        settings->ServerPage()->firstPort->setText(QString::number(port));
        settings->ServerPage()->pipeName->setText(QStringLiteral("ProgramCloseTest"));
        Terminal().Command(pemro::terminal_ids::ID_START_SERVER)->trigger();
        if (!QTest::qWaitFor([&] { return Terminal().ControlInterface()->ServersRunning(); }, kBound) ||
            !QTest::qWaitFor(
                [&] { return testsupport::TcpListening(port) && testsupport::TcpListening(port + 100); },
                kBound))
            return 0;
        return port;
    }
    // From the terminal's toolbar; true once its first refresh has run.
    bool OpenAnalyzer()
    {
        QAction* command = Terminal().Command(pemro::terminal_ids::ID_NETWORK_ANALYZER);
        for (QToolBar* bar : Terminal().findChildren<QToolBar*>())
            if (auto* tool = qobject_cast<QToolButton*>(bar->widgetForAction(command)))
                QTest::mouseClick(tool, Qt::LeftButton, {}, QPoint(6, tool->height() / 2));
        return QTest::qWaitFor(
            [&] {
                for (QWidget* w : QApplication::topLevelWidgets())
                    if (auto* a = qobject_cast<pemro::network::CVorelNetworkAnalyzer*>(w);
                        a && a->isVisible() && a->FirstRefreshDone())
                        return true;
                return false;
            },
            kBound);
    }
    CCallDlg& Calls() const
    {
        return *dynamic_cast<CCallDlg*>(window->FeatureWindow(pemro::FeatureSlot::Calls));
    }
    std::string CallReport() const
    {
        return Calls().findChild<QLabel*>(QString::number(CCallDlg::IDC_REPORT))->text().toStdString();
    }
    modemsim::CallRecord CallState() const { return port.sim.Module().Calls().Record(); }
    bool Got(const std::string& command) const
    {
        const std::vector<std::string> sent = Sent();
        return std::find(sent.begin(), sent.end(), command) != sent.end();
    }
    static std::vector<std::string> ScratchFiles()
    {
        std::vector<std::string> scratch;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(platform::TempFolder(), ec))
            if (entry.path().filename().string().starts_with(".incoming-"))
                scratch.push_back(entry.path().filename().string());
        return scratch;
    }
};

// What runs when the window closes. A transfer or an analyzer refresh keeps everybody else off the module,
// so those run alone.
enum class Work { CallAndWaitingRequest, StreamingUpload, WaitingDownload, AnalyzerOpen };

} // namespace programclose_test

Q_DECLARE_METATYPE(programclose_test::Work)

using namespace programclose_test;

class ProgramCloseTest : public QObject {
    Q_OBJECT
private slots:
    void ClosingEndsEveryThreadOnTheModule_data()
    {
        QTest::addColumn<Work>("work");
        QTest::newRow("a call up and a request waiting") << Work::CallAndWaitingRequest;
        QTest::newRow("an upload streaming") << Work::StreamingUpload;
        QTest::newRow("a download waiting for its data") << Work::WaitingDownload;
        QTest::newRow("the network analyzer refreshing") << Work::AnalyzerOpen;
    }
    void ClosingEndsEveryThreadOnTheModule()
    {
        QFETCH(Work, work);
        WholeProgram p;
        QVERIFY(p.Open());
        const std::pair<int, pemro::FeatureSlot> tiles[] = {
            {CVorelCordwainDlg::IDC_SETTINGS, pemro::FeatureSlot::Settings},
            {CVorelCordwainDlg::IDC_SMS, pemro::FeatureSlot::Sms},
            {CVorelCordwainDlg::IDC_PHONEBOOK, pemro::FeatureSlot::Phonebook},
            {CVorelCordwainDlg::IDC_CONSUME, pemro::FeatureSlot::Consume},
            {CVorelCordwainDlg::IDC_CALLS, pemro::FeatureSlot::Calls},
        };
        for (const auto& [tile, slot] : tiles)
            QVERIFY2(p.OpenTile(tile, slot), std::to_string(tile).c_str());
        const int port = p.Serve();
        QVERIFY(port != 0);
        const fs::path upload = platform::TempFolder() / "up.bin";
        testsupport::WriteFile(upload, std::string(200000, 'u'));

        std::vector<testsupport::ClientSocket> clients;
        const auto request = [&](int serverPort, const std::string& text) {
            clients.push_back(testsupport::ConnectTcp(serverPort));
            return clients.back().IsOpen() && clients.back().Send(text);
        };
        switch (work) {
        case Work::CallAndWaitingRequest:
            QVERIFY(request(port + 100, kSilent));
            QVERIFY(QTest::qWaitFor([&] { return p.Got(kSilent); }, kBound));
            p.Calls().findChild<QLineEdit*>(QString::number(CCallDlg::IDC_NUMBER))->setText("0612345");
            QTest::mouseClick(p.Calls().findChild<QPushButton*>(QString::number(CCallDlg::IDC_DO_CALL)),
                              Qt::LeftButton);
            QVERIFY2(QTest::qWaitFor([&] { return p.CallReport() == "OK" && p.CallState().active; }, kBound),
                     p.CallReport().c_str());
            break;
        case Work::StreamingUpload:
            QVERIFY(request(port, "VH##UPLOAD_FILE up.bin,/mod"));
            QVERIFY(QTest::qWaitFor([&] { return p.port.sim.Record().writeBytesTaken > 0; }, kBound));
            break;
        case Work::WaitingDownload:
            QVERIFY(request(port, "VH##DOWNLOAD_FILE down.bin,back.bin"));
            QVERIFY(QTest::qWaitFor([&] { return p.ScratchFiles().size() == 1; }, kBound));
            break;
        case Work::AnalyzerOpen:
            QVERIFY(p.OpenAnalyzer());
            break;
        }

        const auto start = std::chrono::steady_clock::now();
        p.window->close();
        QVERIFY(std::chrono::steady_clock::now() - start < kCloseBound);
        QVERIFY(!p.window->Port().Connected());
        if (work == Work::CallAndWaitingRequest) {
            // The call's worker hung up while the port was still there.
            QCOMPARE(p.CallState().hangUps, 1u);
            QVERIFY(!p.CallState().active);
        }
        // Whatever the server sent of the request before, then the end of the connection.
        for (const testsupport::ClientSocket& client : clients) {
            (void)client.ReadToEnd();
            QVERIFY(client.Ended());
        }
        QCOMPARE(p.ScratchFiles(), std::vector<std::string>{});
        fs::remove(upload);
    }
};

TESTSUPPORT_QT_MAIN(ProgramCloseTest)
#include "programclose_guitest.moc"
