// The AT terminal window driven offscreen as a user drives it: keys, clicks and double clicks, with the
// exact texts it shows and writes.
#include <QCheckBox>
#include <QClipboard>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QSplitter>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QtTest>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "hoz/channel/channel.h"
#include "modemsim.h"
#include "pemro/connection/moduleport.h"
#include "pemro/connection/windows/fonts.h"
#include "pemro/terminal/windows/customdlg.h"
#include "pemro/terminal/windows/editcontrols.h"
#include "support/comlink.h"
#include "support/faketreepanel.h"
#include "support/mousereach.h"
#include "support/qtmain.h"
#include "support/scripted_device.h"
#include "support/terminalhost.h"
#include "support/textfit.h"
#include "ui/messagebox.h"
#include "ui/statusbar.h"
#include "ui/text.h"

using namespace pemro::terminal_ids;
namespace fs = std::filesystem;

namespace {

constexpr int kCom = 61;
constexpr int kConnectBound = 60000;

// A module whose DTR and RTS can be read, and moved only while it is not stuck.
class StuckLines final : public testsupport::ScriptedDevice {
public:
    using ScriptedDevice::ScriptedDevice;
    int SetSignals(int mask) override { return stuck ? -1 : ScriptedDevice::SetSignals(mask); }
    int ClearSignals(int mask) override { return stuck ? -1 : ScriptedDevice::ClearSignals(mask); }
    bool stuck = false;
};

struct Rig {
    // Set when the terminal was made with a tree panel.
    testsupport::FakeTreePanel* panel = nullptr;
    testsupport::TerminalHost host;
    pemro::CCustomDlg& dlg;

    explicit Rig(bool withPanel = false)
        : host(testsupport::TerminalHost::FactoryFunction([this, withPanel](pemro::IMainWindowHost& h) {
              return withPanel ? pemro::MakeTerminalWindow(h, testsupport::FakeTreePanel::Factory(&panel))
                               : pemro::MakeTerminalWindow(h);
          })),
          dlg(static_cast<pemro::CCustomDlg&>(*host.terminal))
    {
        dlg.show();
        if (!QTest::qWaitForWindowExposed(&dlg))
            qWarning("terminal not exposed");
    }
    template <typename T> T* Get(int id) const { return qobject_cast<T*>(dlg.Control(id)); }
    QString Pane(int index) const { return ui::ToQString(dlg.StatusBar()->GetShownText(index)); }
    QToolButton* Tool(int id) const
    {
        for (QToolBar* bar : dlg.findChildren<QToolBar*>()) {
            if (QWidget* w = bar->widgetForAction(dlg.Command(id)))
                return qobject_cast<QToolButton*>(w);
        }
        return nullptr;
    }
    void Click(QWidget* w) const { QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(6, w->height() / 2)); }
    void DoubleClickPane(int index) const
    {
        QTest::mouseDClick(dlg.StatusBar(), Qt::LeftButton, {}, dlg.StatusBar()->GetItemRect(index).center());
    }
    void Receive(const std::string& text) { dlg.Output().AppendOutput(text); }
    // A press of a control or a toolbar command.
    void Press(int id) const
    {
        if (QToolButton* tool = dlg.Command(id) ? Tool(id) : nullptr)
            Click(tool);
        else
            Click(dlg.Control(id));
    }
    // Connects the link to a module simulator; the simulator must outlive the connection.
    bool Connect(modemsim::AtSimulator& sim, std::unique_ptr<testsupport::ComLink>& com)
    {
        const std::string pty = sim.Start();
        if (pty.empty())
            return false;
        com = std::make_unique<testsupport::ComLink>(kCom, pty);
        host.settings.ComPort = com->Name();
        (void)host.Connect();
        return host.link->Connected();
    }
};

// Every message box shown while it lives, answered from a list (the default answer when it runs out).
struct Boxes {
    std::vector<ui::BoxRequest> shown;
    std::vector<int> answers;
    ui::ScopedBoxHandler handler{[this](const ui::BoxRequest& box) {
        shown.push_back(box);
        if (answers.empty())
            return box.defaultAnswer;
        const int answer = answers.front();
        answers.erase(answers.begin());
        return answer;
    }};
    std::vector<std::string> Texts() const
    {
        std::vector<std::string> texts;
        for (const ui::BoxRequest& box : shown)
            texts.push_back(box.text);
        return texts;
    }
};

std::string AppName()
{
    return ui::FromQString(QCoreApplication::applicationName());
}

modemsim::AtOptions Module(const std::string& manufacturer, const std::string& model)
{
    modemsim::AtOptions options;
    options.pace = false;
    options.identity.manufacturer = manufacturer;
    options.identity.model = model;
    return options;
}

std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The log's lines without their date and time stamps; every line must end with CR LF and carry a stamp.
std::vector<std::string> LogPayloads(const std::string& bytes)
{
    static const QRegularExpression stamp(
        QStringLiteral("^\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d\\.\\d{3} $"));
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < bytes.size()) {
        const std::size_t end = bytes.find("\r\n", at);
        if (end == std::string::npos) {
            lines.push_back("<unterminated>" + bytes.substr(at));
            break;
        }
        const std::string line = bytes.substr(at, end - at);
        if (line.size() < 24 || !stamp.match(QString::fromLatin1(line.substr(0, 24))).hasMatch())
            lines.push_back("<no stamp>" + line);
        else
            lines.push_back(line.substr(24));
        at = end + 2;
    }
    return lines;
}

const QString kViewStamp = QStringLiteral("\\d\\d:\\d\\d:\\d\\d\\.\\d{3}- ");

} // namespace

class CustomDlgTest : public QObject {
    Q_OBJECT
private slots:
    void ShowsItsControlsWithTheirTexts()
    {
        Rig rig;
        QCOMPARE(rig.dlg.windowTitle(), QStringLiteral("AT Terminal"));
        const std::pair<int, const char*> texts[] = {
            {kHexViewCheck, "Hex View"},
            {kTimeStampCheck, "Time Stamp"},
            {kLocalEchoCheck, "Local Echo"},
            {kLocEchoTsCheck, "Loc Echo TS"},
            {kCustomOnly, "Custom Only"},
            {kTextVsHexCheck, "Text <-> Hex"},
            {kAddNew, "Add New"},
            {kDelete, "Delete"},
            {kStopLoop, "Stop Loop"},
            {kSendExecute, "Send/Execute"},
            {kInsCtrlZ, "Ins <CTRL-Z>"},
            {kInsEsc, "Ins <ESC>"},
            {kInsCrLf, "Ins <CR-LF>"},
            {kInsCtrlC, "Ins <CTRL-C>"},
        };
        for (const auto& [id, text] : texts) {
            auto* button = rig.Get<QAbstractButton>(id);
            QVERIFY2(button, text);
            QCOMPARE(button->text(), QString::fromLatin1(text));
        }
        QCOMPARE(rig.Get<QLabel>(kCharDelayLabel)->text(), QStringLiteral("Char Delay (ms)"));
        QCOMPARE(rig.Get<QLineEdit>(kCharDelayEdit)->text(), QStringLiteral("0"));
        QCOMPARE(
            rig.Get<QLineEdit>(kCharDelayEdit)->toolTip(),
            QStringLiteral("If not 0, then the next command\r\nwill be sent to the module byte by byte,\r\n"
                           "every byte after approximately an n msec interval"));
        QCOMPARE(rig.dlg.Control(kUploadAppDrop)->toolTip(),
                 QStringLiteral("Drop and Upload\r\nKolvane File\r\nin subfolder <mod>"));
        QCOMPARE(rig.dlg.Control(kTransferDrop)->toolTip(), QStringLiteral("Drop and Transfer\r\nData File"));
        auto* tabs = rig.Get<QTabWidget>(kTabControl);
        QCOMPARE(tabs->tabText(0), QStringLiteral("Text"));
        QCOMPARE(tabs->tabText(1), QStringLiteral("Hex"));
        QCOMPARE(tabs->currentIndex(), 0);

        // At start: Send/Execute and Stop Loop disabled, the hex edit and Text <-> Hex hidden.
        QVERIFY(!rig.dlg.Control(kSendExecute)->isEnabled());
        QVERIFY(!rig.dlg.Control(kStopLoop)->isEnabled());
        QVERIFY(rig.dlg.Control(kHexEdit)->isHidden());
        QVERIFY(rig.dlg.Control(kTextVsHexCheck)->isHidden());
        QVERIFY(!rig.dlg.Command(ID_TOOLBAR_DISCONNECT)->isEnabled());
        QVERIFY(!rig.dlg.Command(ID_STOP_SERVER)->isEnabled());

        const std::pair<int, const char*> tips[] = {
            {ID_CLEAR_SCREEN, "Clear Screen"},
            {ID_SET_LOG_FILE_NAME, "Set Log File Name..."},
            {ID_LOGGING, "Logging"},
            {ID_SHRINK_FONT, "Shrink Font"},
            {ID_GROW_FONT, "Grow Font"},
            {ID_REFLASH, "Reflash the Module"},
            {ID_TRANSFER_DATA, "Transfer Data"},
            {ID_NETWORK_ANALYZER, "Network Analyzer"},
            {ID_BAND_SELECTION, "Band Selection"},
            {ID_UPLOAD_APP, "Upload Kolvane binary file"},
            {ID_TOOLBAR_CONNECT, "Connect"},
            {ID_TOOLBAR_DISCONNECT, "Disconnect"},
            {ID_START_SERVER, "Start PEMRO Server"},
            {ID_STOP_SERVER, "Stop PEMRO Server"},
        };
        for (const auto& [id, tip] : tips)
            QCOMPARE(rig.dlg.Command(id)->toolTip(), QString::fromLatin1(tip));
        QCOMPARE(rig.dlg.Command(ID_CLEAR_SCREEN)->statusTip(), QStringLiteral("Clear the view"));

        // Reflash and the user guide ("?") go to the main window.
        rig.Click(rig.Tool(ID_REFLASH));
        QCOMPARE(rig.host.reflashes, 1);
        rig.Click(rig.Tool(ID_USER_GUIDE));
        QCOMPARE(rig.host.userGuides, 1);
    }

    // Every control takes the user's clicks, in the text and the hex form of the edits, and in the find
    // dialog.
    void EveryControlTakesTheMouse()
    {
        Rig rig(true);
        QCOMPARE(testsupport::UnreachableControls(&rig.dlg), QString());
        rig.dlg.Control(kTextVsHexCheck)->show();
        testsupport::ClickThroughWindow(rig.dlg.Control(kTextVsHexCheck));
        QVERIFY(rig.dlg.HexEdit()->isVisible());
        QCOMPARE(testsupport::UnreachableControls(&rig.dlg), QString());
        rig.dlg.OnFind();
        QVERIFY(rig.dlg.FindDialog());
        QVERIFY(QTest::qWaitForWindowExposed(rig.dlg.FindDialog()));
        QCOMPARE(testsupport::UnreachableControls(rig.dlg.FindDialog()), QString());
        QString clipped = testsupport::ClippedTexts(&rig.dlg);
        QVERIFY2(clipped.isEmpty(), qPrintable(clipped));
        clipped = testsupport::ClippedTexts(rig.dlg.FindDialog());
        QVERIFY2(clipped.isEmpty(), qPrintable(clipped));
    }

    void LayoutKeepsItsLimitsAndAnchors()
    {
        Rig rig;
        QCOMPARE(rig.dlg.minimumSize(), QSize(650, 450));
        QCOMPARE(rig.dlg.maximumSize(), QSize(3840, 2048));
        auto* split = rig.dlg.findChild<QSplitter*>(QStringLiteral("MySplitContainer"));
        QVERIFY(split);
        const QRect edit = rig.dlg.Control(kCommandEdit)->geometry();
        const QRect stamp = rig.dlg.Control(kTimeStampCheck)->geometry();
        const QRect send = rig.dlg.Control(kSendExecute)->geometry();
        const QRect ins = rig.dlg.Control(kInsCtrlZ)->geometry();
        const QRect splitRect = split->geometry();
        const QSize size = rig.dlg.size();

        rig.dlg.resize(size + QSize(200, 100));
        QTRY_COMPARE(rig.dlg.size(), size + QSize(200, 100));
        QCOMPARE(rig.dlg.Control(kCommandEdit)->geometry(), edit.adjusted(0, 100, 200, 100));
        QCOMPARE(rig.dlg.Control(kTimeStampCheck)->geometry(), stamp.translated(200, 0));
        QCOMPARE(rig.dlg.Control(kSendExecute)->geometry(), send.translated(200, 100));
        QCOMPARE(rig.dlg.Control(kInsCtrlZ)->geometry(), ins.translated(0, 100));
        QCOMPARE(split->geometry(), splitRect.adjusted(0, 0, 200, 100));
        QCOMPARE(rig.dlg.StatusBar()->geometry().bottom(), rig.dlg.height() - 1);

        // The client area stays within its limits.
        rig.dlg.resize(100, 100);
        QTRY_COMPARE(rig.dlg.size(), QSize(650, 450));
        rig.dlg.resize(5000, 3000);
        QTRY_COMPARE(rig.dlg.size(), QSize(3840, 2048));

        // The splitter stops 100 pixels before either edge.
        const int total = split->sizes().at(0) + split->sizes().at(1);
        split->setSizes({0, total});
        QCOMPARE(split->sizes().at(0), 100);
        split->setSizes({total, 0});
        QCOMPARE(split->sizes().at(1), 100);
    }

    void CheckBoxesWriteTheSettingsAndTheOutput()
    {
        Rig rig;
        struct Case {
            int id;
            int pemro::SettingsRecord::*setting;
        };
        const Case cases[] = {{kHexViewCheck, &pemro::SettingsRecord::EnableHexTabLog},
                              {kTimeStampCheck, &pemro::SettingsRecord::TimeInMainTab},
                              {kLocEchoTsCheck, &pemro::SettingsRecord::TimeInMainTabOUT},
                              {kLocalEchoCheck, &pemro::SettingsRecord::showAlways}};
        for (const Case& c : cases) {
            auto* box = rig.Get<QCheckBox>(c.id);
            rig.Click(box);
            QVERIFY(box->isChecked());
            QCOMPARE(rig.host.settings.*c.setting, 1);
            rig.Click(box);
            QCOMPARE(rig.host.settings.*c.setting, 0);
        }

        // Time Stamp and Hex View on: both received lines stamped; one stamped hex line with every byte.
        rig.Click(rig.Get<QCheckBox>(kTimeStampCheck));
        rig.Click(rig.Get<QCheckBox>(kHexViewCheck));
        rig.Receive("AT\r\r\nOK\r\n");
        const QString main = rig.dlg.OutputView()->PlainText();
        QVERIFY2(QRegularExpression("^" + kViewStamp + "AT\n" + kViewStamp + "OK\n$").match(main).hasMatch(),
                 qPrintable(main));
        const QString hex = rig.dlg.HexView()->PlainText();
        QVERIFY2(
            QRegularExpression("^" + kViewStamp + "41 54 0d 0d 0a 4f 4b 0d 0a \n$").match(hex).hasMatch(),
            qPrintable(hex));

        // Only Loc Echo TS: received lines are indented to the width of a stamp.
        rig.Click(rig.Get<QCheckBox>(kTimeStampCheck));
        rig.Click(rig.Get<QCheckBox>(kLocEchoTsCheck));
        rig.Receive("RING\r\n");
        QVERIFY(rig.dlg.OutputView()->PlainText().endsWith(QStringLiteral("\n              RING\n")));

        // The main window hands over the settings: boxes follow, Text <-> Hex shows.
        pemro::SettingsRecord settings;
        settings.EnableHexTabLog = 0;
        settings.TimeInMainTab = 1;
        settings.showAlways = 1;
        settings.Show_Chk_Text_Vs_Hex = 1;
        rig.dlg.ApplyDisplaySettings(settings);
        QVERIFY(!rig.Get<QCheckBox>(kHexViewCheck)->isChecked());
        QVERIFY(rig.Get<QCheckBox>(kTimeStampCheck)->isChecked());
        QVERIFY(rig.Get<QCheckBox>(kLocalEchoCheck)->isChecked());
        QVERIFY(!rig.dlg.Control(kTextVsHexCheck)->isHidden());
    }

    void CommandAndHexEditsMirrorEachOther()
    {
        Rig rig;
        auto* edit = rig.dlg.CommandEdit();
        auto* hexEdit = rig.dlg.HexEdit();
        rig.host.settings.Show_Chk_Text_Vs_Hex = 1;
        rig.dlg.ApplyDisplaySettings(rig.host.settings);
        auto* textVsHex = rig.Get<QCheckBox>(kTextVsHexCheck);
        // The hidden hex edit shows what was typed once Text <-> Hex is ticked, and only then; the
        // command edit keeps its text as typed.
        const auto shownAsHex = [&] {
            rig.Click(textVsHex);
            const QString shown = hexEdit->isVisible() ? hexEdit->toPlainText() : QStringLiteral("(hidden)");
            rig.Click(textVsHex);
            return shown;
        };
        QTest::keyClicks(edit, QStringLiteral(" AT"));
        QCOMPARE(shownAsHex(), QStringLiteral("20 41 54 "));
        QCOMPARE(edit->text(), QStringLiteral(" AT"));
        QCOMPARE(rig.dlg.CommandText(), std::string(" AT"));
        QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_Eacute, QString(QChar(0xE9)), Qt::NoModifier);
        QCOMPARE(shownAsHex(), QStringLiteral("20 41 54 e9 "));
        edit->clear();
        QCOMPARE(shownAsHex(), QString());

        rig.Click(textVsHex);
        QVERIFY(edit->isHidden());
        QVERIFY(hexEdit->isVisible());
        for (int id : {kInsCrLf, kInsEsc, kInsCtrlZ, kInsCtrlC})
            QVERIFY(!rig.dlg.Control(id)->isEnabled());

        QTest::keyClicks(hexEdit, QStringLiteral("41"));
        QCOMPARE(hexEdit->toPlainText(), QStringLiteral("41 "));
        QCOMPARE(edit->text(), QStringLiteral("A"));
        QTest::keyClicks(hexEdit, QStringLiteral("2"));
        QCOMPARE(edit->text(), QStringLiteral("A"));
        QTest::keyClicks(hexEdit, QStringLiteral("b"));
        QCOMPARE(hexEdit->toPlainText(), QStringLiteral("41 2b "));
        QCOMPARE(edit->text(), QStringLiteral("A+"));
        // Letters past F and Ctrl+V never reach the hex edit.
        QTest::keyClicks(hexEdit, QStringLiteral("g"));
        QTest::keyClick(hexEdit, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(hexEdit->toPlainText(), QStringLiteral("41 2b "));

        // Backspace after a blank takes the pair's second digit with it.
        hexEdit->setPlainText(QStringLiteral("41 "));
        hexEdit->moveCursor(QTextCursor::End);
        QCOMPARE(edit->text(), QStringLiteral("A"));
        QTest::keyClick(hexEdit, Qt::Key_Backspace);
        QTRY_COMPARE(hexEdit->toPlainText(), QStringLiteral("4"));
        QCOMPARE(edit->text(), QStringLiteral("A"));

        // Leading CR and LF are not put into the command edit; Enter inserts nothing.
        hexEdit->setPlainText(QStringLiteral("0d 0a 41 "));
        QCOMPARE(edit->text(), QStringLiteral("A"));
        QTest::keyClick(hexEdit, Qt::Key_Return);
        QCOMPARE(hexEdit->toPlainText(), QStringLiteral("0d 0a 41 "));

        rig.Click(rig.Get<QCheckBox>(kTextVsHexCheck));
        QVERIFY(edit->isVisible());
        QVERIFY(hexEdit->isHidden());
        QVERIFY(rig.dlg.Control(kInsCrLf)->isEnabled());
        QVERIFY(edit->hasFocus());
    }

    void HistoryKeysBrowseTheRing()
    {
        Rig rig;
        auto* edit = rig.dlg.CommandEdit();
        for (const char* command : {"AT", "ATI", "AT+CSQ"})
            rig.dlg.History().Store(command);
        const char* up[] = {"AT+CSQ", "ATI", "AT", "AT+CSQ", "ATI", "AT"};
        for (const char* expected : up) {
            QTest::keyClick(edit, Qt::Key_Up);
            QCOMPARE(edit->text(), QString::fromLatin1(expected));
            QCOMPARE(edit->cursorPosition(), edit->text().size());
        }
        QTest::keyClick(edit, Qt::Key_Down);
        QCOMPARE(edit->text(), QStringLiteral("ATI"));
        // Escape and Tab stay in the edit: the terminal neither closes nor loses the focus.
        edit->setFocus();
        QTest::keyClick(edit, Qt::Key_Escape);
        QTest::keyClick(edit, Qt::Key_Tab);
        QVERIFY(rig.dlg.isVisible());
        QVERIFY(edit->hasFocus());
    }

    void PickingALineCopiesItIntoTheCommandEdit()
    {
        Rig rig;
        rig.Receive("first\r\nsecond line\r\n");
        auto* view = rig.dlg.OutputView();
        const QPoint point = view->LineRect(1).topLeft() + QPoint(4, view->LineRect(1).height() / 2);
        // Through the window, as a real double click comes: press, release, press, double click.
        QTest::mouseDClick(rig.dlg.windowHandle(), Qt::LeftButton, {},
                           view->viewport()->mapTo(&rig.dlg, point));
        QCOMPARE(rig.dlg.CommandEdit()->text(), QStringLiteral("second line"));
        QCOMPARE(view->SelectedText(), std::string("second line"));
        // Copy takes the selection as the user sees it.
        QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("second line"));
        // Not connected: nothing is sent.
        QVERIFY(!rig.dlg.PickFlag());
        QVERIFY(!rig.dlg.Control(kSendExecute)->isEnabled());

        // Escape in a view never closes the terminal; Enter there changes nothing while not connected.
        QTest::keyClick(view, Qt::Key_Escape);
        QTest::keyClick(view, Qt::Key_Return);
        QVERIFY(rig.dlg.isVisible());
        QCOMPARE(rig.dlg.CommandEdit()->text(), QStringLiteral("second line"));
        QCOMPARE(view->PlainText(), QStringLiteral("first\nsecond line\n"));
    }

    // Every pane's text shows whole in the window's first size, the running servers' text too.
    void StatusBarPanesShowTheirTextsWhole()
    {
        Rig rig;
        ui::MMStatusBar& bar = *rig.dlg.StatusBar();
        const auto clipped = [&bar] {
            QStringList cut;
            for (int pane = 0; pane < bar.GetCount(); ++pane) {
                const std::string text = bar.GetShownText(pane);
                // The visible part of the pane, less its frame, the text's gap and its icon.
                const QRect shown = bar.GetItemRect(pane) & bar.rect();
                const int room = shown.width() - 4 - (bar.GetPaneIcon(pane).isNull() ? 0 : 8);
                if (bar.TextWidth(text) > room)
                    cut << QStringLiteral("pane %1 \"%2\" needs %3, has %4")
                               .arg(pane)
                               .arg(QString::fromStdString(text))
                               .arg(bar.TextWidth(text))
                               .arg(room);
            }
            return cut.join(QLatin1Char('\n'));
        };
        QString cut = clipped();
        QVERIFY2(cut.isEmpty(), qPrintable(cut));
        rig.dlg.Host().SetServerPane("NP: CordwainAPI TCP: 5000/5100");
        rig.dlg.Host().SetServerStatusIcon(true);
        rig.dlg.Host().StartLogging();
        QVERIFY(rig.Pane(0).startsWith(QStringLiteral("Log file: ")));
        QVERIFY(rig.Pane(0) != QStringLiteral("Log file: -disabled-"));
        cut = clipped();
        QVERIFY2(cut.isEmpty(), qPrintable(cut));
    }

    void StatusBarShowsItsPanesAndTheirCommands()
    {
        Rig rig;
        const char* texts[] = {
            "Log file: -disabled-", "COM", "BAUDRATE", "DSR", "RI", "DCD", "CTS", "RTS", "DTR",
            "Server not running"};
        for (int pane = 0; pane < 10; ++pane)
            QCOMPARE(rig.Pane(pane), QString::fromLatin1(texts[pane]));
        // Without a channel the lines are shown unreadable once the first refresh has run.
        auto icon = [&](int pane) { return rig.dlg.StatusBar()->GetPaneIcon(pane).cacheKey(); };
        auto key = [&](pemro::LineIcon i) { return rig.dlg.IconFor(i).cacheKey(); };
        QTRY_COMPARE(icon(pemro::kPaneDsr), key(pemro::LineIcon::UnreadableInput));
        for (int pane : {pemro::kPaneRi, pemro::kPaneDcd})
            QCOMPARE(icon(pane), key(pemro::LineIcon::UnreadableInput));
        for (int pane : {pemro::kPaneCts, pemro::kPaneRts, pemro::kPaneDtr})
            QCOMPARE(icon(pane), key(pemro::LineIcon::UnreadableControl));
        QCOMPARE(icon(pemro::kPaneServer), key(pemro::LineIcon::Off));

        rig.dlg.ShowPortPane("COM41");
        rig.dlg.ShowSpeedPane("115200");
        QCOMPARE(rig.Pane(pemro::kPanePort), QStringLiteral("COM41"));
        QCOMPARE(rig.Pane(pemro::kPaneSpeed), QStringLiteral("115200"));

        // Not connected and no server: the port, speed and server panes open the connection properties.
        rig.DoubleClickPane(pemro::kPanePort);
        rig.DoubleClickPane(pemro::kPaneSpeed);
        rig.DoubleClickPane(pemro::kPaneServer);
        QCOMPARE(rig.host.propertiesOpened, 3);
    }

    void LoggingWritesStampedCrLfLines()
    {
        // Two earlier logs in the data folder: this run takes the next number.
        const fs::path folder = pemro::DataFolder();
        fs::create_directories(folder);
        std::ofstream(folder / "ATCommands_LogFile.log") << "old";
        std::ofstream(folder / "ATCommands_LogFile1.log") << "old";
        Rig rig;
        const fs::path path = folder / "ATCommands_LogFile2.log";
        QCOMPARE(rig.dlg.Log().File().name, std::string("ATCommands_LogFile2.log"));

        rig.Click(rig.Tool(ID_LOGGING));
        QVERIFY(rig.dlg.Command(ID_LOGGING)->isChecked());
        QVERIFY(!rig.dlg.Command(ID_SET_LOG_FILE_NAME)->isEnabled());
        QCOMPARE(rig.Pane(pemro::kPaneLog), QStringLiteral("Log file: ATCommands_LogFile2.log"));

        rig.Receive("\r\nOK\r\n");
        rig.Receive("AT\r\r\nERROR\r\n");
        rig.Receive("\r\n");
        const std::vector<std::string> expected = {"<<<:  OK", "<<<:  AT", "<<<:  ERROR", "<<<:  "};
        QCOMPARE(LogPayloads(ReadFile(path)), expected);

        // Changing the name while logging is refused with a message, and no dialog opens.
        std::vector<ui::BoxRequest> boxes;
        {
            ui::ScopedBoxHandler handler([&](const ui::BoxRequest& box) {
                boxes.push_back(box);
                return ui::IDOK;
            });
            rig.dlg.OnSetLogFileName();
        }
        QCOMPARE(boxes.size(), std::size_t(1));
        QCOMPARE(boxes[0].caption, std::string("Log File Name"));
        QCOMPARE(boxes[0].text, std::string("Stop logging before changing log file name"));
        QVERIFY(!rig.dlg.Command(ID_SET_LOG_FILE_NAME)->isEnabled());

        rig.Click(rig.Tool(ID_LOGGING));
        QVERIFY(!rig.dlg.Command(ID_LOGGING)->isChecked());
        QCOMPARE(rig.Pane(pemro::kPaneLog), QStringLiteral("Log file: -disabled-"));
        QVERIFY(rig.dlg.Command(ID_SET_LOG_FILE_NAME)->isEnabled());
        rig.Receive("not logged\r\n");
        QCOMPARE(LogPayloads(ReadFile(path)), expected);

        // A name chosen without ".log" gets it; a double click on the log pane turns logging on.
        const QString chosen = QString::fromStdString((folder / "trace").string());
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            QVERIFY(dialog);
            QCOMPARE(dialog->nameFilters(), QStringList{QStringLiteral("My Log File (*.log)")});
            dialog->selectFile(chosen);
            QMetaObject::invokeMethod(dialog, "accept");
        });
        rig.Click(rig.Tool(ID_SET_LOG_FILE_NAME));
        QCOMPARE(rig.dlg.Log().File().name, std::string("trace.log"));
        QCOMPARE(rig.dlg.Log().File().path, folder / "trace.log");
        QVERIFY(rig.dlg.Command(ID_SET_LOG_FILE_NAME)->isEnabled());
        rig.DoubleClickPane(pemro::kPaneLog);
        QVERIFY(rig.dlg.Command(ID_LOGGING)->isChecked());
        QCOMPARE(rig.Pane(pemro::kPaneLog), QStringLiteral("Log file: trace.log"));
        rig.Receive("X\r\n");
        QCOMPARE(LogPayloads(ReadFile(folder / "trace.log")), std::vector<std::string>{"<<<:  X"});
    }

    void AnUnwritableLogFolderIsReportedAndTheSessionGoesOn()
    {
        Rig rig;
        // A folder that is a file: no user, root included, can write below it.
        const fs::path blocker = pemro::DataFolder().parent_path() / "not-a-folder";
        fs::create_directories(blocker.parent_path());
        std::ofstream(blocker) << "x";
        rig.dlg.Log().SetFile({"x.log", blocker / "x.log"});
        rig.Click(rig.Tool(ID_LOGGING));
        rig.Receive("OK\r\n");
        rig.Receive("OK\r\n");
        QCOMPARE(rig.host.notices.size(), std::size_t(1));
        QVERIFY2(rig.host.notices[0].find("Not a directory") != std::string::npos,
                 rig.host.notices[0].c_str());
        QVERIFY(rig.dlg.Log().Logging());
        QCOMPARE(rig.dlg.OutputView()->PlainText(), QStringLiteral("OK\nOK\n"));
    }

    void AFloodOfBinaryTextKeepsEveryByteInOrder()
    {
        Rig rig;
        rig.Click(rig.Tool(ID_LOGGING));
        rig.Click(rig.Get<QCheckBox>(kHexViewCheck));
        // 10 MB without CR or LF: NUL and bytes 0x80 to 0xFF included.
        constexpr std::size_t kTotal = 10 * 1024 * 1024;
        constexpr std::size_t kChunk = 64 * 1024;
        std::string data(kTotal, '\0');
        std::mt19937 random(7);
        for (char& c : data) {
            do
                c = static_cast<char>(random() & 0xFF);
            while (c == '\r' || c == '\n');
        }
        // The receive thread posts its passes; the GUI takes them between its other events.
        std::thread receiver([&] {
            for (std::size_t at = 0; at < kTotal; at += kChunk)
                rig.dlg.ReceiveSink().Received(data.substr(at, kChunk));
        });
        const fs::path log = rig.dlg.Log().File().path;
        const std::size_t lines = kTotal / kChunk;
        const std::uintmax_t logSize = kTotal + lines * (24 + 6 + 2);
        QTRY_VERIFY_WITH_TIMEOUT(fs::exists(log) && fs::file_size(log) == logSize, 120000);
        receiver.join();

        std::string logged;
        for (const std::string& line : LogPayloads(ReadFile(log))) {
            QCOMPARE(line.substr(0, 6), std::string("<<<:  "));
            logged += line.substr(6);
        }
        QVERIFY(logged == data);

        // The view holds every byte but the NULs, with a line break after each 16384 bytes of a pass.
        std::string shown;
        for (std::size_t at = 0; at < kTotal; ++at) {
            if (data[at] != '\0')
                shown += data[at];
            if ((at % kChunk + 1) % pemro::OutputWriter::kMainChunk == 0)
                shown += '\n';
        }
        QVERIFY(rig.dlg.OutputView()->PlainText() == ui::ToQString(shown));
        QCOMPARE(rig.dlg.HexView()->LineCount() - 1, static_cast<int>(kTotal / 4096));
    }

    void ConsoleCommandsWhileNotConnected()
    {
        Rig rig;
        auto* edit = rig.dlg.CommandEdit();
        auto* send = rig.dlg.Control(kSendExecute);
        struct Case {
            const char* text;
            const char* editAfter;
            bool sendEnabled;
            bool clac;
        };
        const Case cases[] = {
            {"  VH##CLAC  ", "  VH##CLAC  ", true, true},
            {"VH##CLAC -H", "VH##CLAC -H", false, false},
            {"hello", "hello", false, false},
            {"@no@InitialAT@ @yes@dtrLowHigh@", "", false, false},
            {"@yes@bypass@ @q@bypass@", "", false, false},
        };
        for (const Case& c : cases) {
            edit->clear();
            send->setEnabled(false);
            rig.dlg.Host().Console() = {};
            QTest::keyClicks(edit, QString::fromLatin1(c.text));
            QTest::keyClick(edit, Qt::Key_Return);
            QCOMPARE(edit->text(), QString::fromLatin1(c.editAfter));
            QCOMPARE(send->isEnabled(), c.sendEnabled);
            QCOMPARE(rig.dlg.Host().Console().clac, c.clac);
        }
        QCOMPARE(rig.host.settings.SendInitialATCommands, 0);
        QCOMPARE(rig.host.settings.DTRLowHighAfterReboot, 1);
        QCOMPARE(rig.host.settings.ByPass, 1);
        QVERIFY(rig.host.notices.empty());

        QTest::keyClicks(edit, QStringLiteral("@q@Girl@"));
        QTest::keyClick(edit, Qt::Key_Return);
        QCOMPARE(rig.host.notices, std::vector<std::string>{"ItsAGirl: 0 \r\n"});
        QCOMPARE(edit->text(), QString());
    }

    void PostedSendExecuteNeedsTheButtonEnabled()
    {
        Rig rig;
        // From another thread, as the control interface posts.
        std::thread([&] { rig.dlg.PostSendExecute("ATI", pemro::SendOrigin::ControlInterface); }).join();
        QTRY_COMPARE(rig.dlg.CommandEdit()->text(), QStringLiteral("ATI"));
        QCOMPARE(rig.dlg.LastSendResult().transmit, pemro::TransmitStatus::NotSent);
        QCOMPARE(rig.dlg.LastSendResult().bytesToSend, 0);

        // Enabled first: Send/Execute runs, and with no module it has no channel to send on.
        rig.dlg.PostSendExecute("AT+CSQ", pemro::SendOrigin::Autorun, true);
        QTRY_COMPARE(rig.dlg.LastSendResult().transmit, pemro::TransmitStatus::NoChannel);
        QVERIFY(rig.dlg.Control(kSendExecute)->isEnabled());
        QCOMPARE(rig.dlg.History().Slot(0), std::string("AT+CSQ"));
    }

    // What the program posts while the window is disabled (a network window has it) waits for it, then runs
    // once each and in order, ahead of what is posted later; a post that finds the button itself disabled
    // does nothing, also one that waited.
    void PostedRunsWaitForTheDisabledWindow()
    {
        for (const bool buttonDisabledMeanwhile : {false, true}) {
            Rig rig;
            QWidget* send = rig.dlg.Control(kSendExecute);
            send->setEnabled(true);
            rig.dlg.setEnabled(false);
            rig.dlg.PostSendExecute("AT+A", pemro::SendOrigin::Script);
            rig.dlg.PostSendExecute("AT+B", pemro::SendOrigin::Sequence);
            QTRY_COMPARE(rig.dlg.DeferredPostCount(), std::size_t{2});
            QCOMPARE(rig.dlg.History().Slot(0), std::string());

            if (buttonDisabledMeanwhile)
                send->setEnabled(false);
            rig.dlg.setEnabled(true);
            rig.dlg.PostSendExecute("AT+C", pemro::SendOrigin::Script);
            QTRY_COMPARE(rig.dlg.DeferredPostCount(), std::size_t{0});
            QCoreApplication::processEvents();
            const std::vector<std::string> ran = {rig.dlg.History().Slot(0), rig.dlg.History().Slot(1),
                                                  rig.dlg.History().Slot(2), rig.dlg.History().Slot(3)};
            const std::vector<std::string> expected =
                buttonDisabledMeanwhile ? std::vector<std::string>{"", "", "", ""}
                                        : std::vector<std::string>{"AT+A", "AT+B", "AT+C", ""};
            QCOMPARE(ran, expected);
        }
    }

    void DeferredToolbarCommandsAndTimers()
    {
        Rig rig;
        // The main window's Connect is disabled: after 150 ms a warning, and the toolbar button stays off.
        rig.dlg.SetConnectionButtons({.connectEnabled = false});
        rig.dlg.OnToolbarConnect();
        QVERIFY(rig.dlg.TimerArmed(pemro::IDT_DEFERRED_CONNECT));
        QTRY_COMPARE(rig.host.notices, std::vector<std::string>{"Start button not enabled"});
        QVERIFY(!rig.dlg.Command(ID_TOOLBAR_CONNECT)->isEnabled());
        QCOMPARE(rig.host.connects, 0);

        // The main window's Disconnect is enabled: the toolbar's runs it 150 ms later.
        rig.dlg.SetConnectionButtons({.disconnectEnabled = true});
        rig.Click(rig.Tool(ID_TOOLBAR_DISCONNECT));
        QCOMPARE(rig.host.disconnects, 0);
        QTRY_COMPARE(rig.host.disconnects, 1);

        // A URC slot's time-out marks the slot; every timer message re-arms timer 1.
        rig.dlg.Host().SetTerminalTimer(pemro::IDT_URC_SLOT[2], 1);
        QTRY_VERIFY(rig.dlg.UrcSlotTimedOut(2));
        QVERIFY(!rig.dlg.TimerArmed(pemro::IDT_URC_SLOT[2]));
        QVERIFY(rig.dlg.TimerArmed(pemro::IDT_LINE_STATUS));

        // Disconnect frees the slots: their timers are killed and their time-out marks cleared.
        rig.dlg.Host().SetTerminalTimer(pemro::IDT_URC_SLOT[0], 600000);
        rig.host.KillUrcSlotTimers();
        QVERIFY(!rig.dlg.TimerArmed(pemro::IDT_URC_SLOT[0]));
        QVERIFY(!rig.dlg.UrcSlotTimedOut(2));
    }

    // A sleep-and-run's click is the user's click on Send/Execute: it runs the command edit's text then, and
    // nothing while the button or the window is disabled.
    void ASleepAndRunClicksSendExecuteOnlyWhenItCanBeClicked()
    {
        struct Case {
            const char* name;
            bool buttonEnabled;
            bool windowEnabled;
            std::string ran;
        };
        const Case cases[] = {
            {"both enabled", true, true, "AT+RUN"},
            {"button disabled", false, true, ""},
            {"window disabled", true, false, ""},
        };
        for (const Case& c : cases) {
            Rig rig;
            rig.dlg.CommandEdit()->setText(QStringLiteral("AT+ARMED"));
            rig.dlg.Control(kSendExecute)->setEnabled(c.buttonEnabled);
            rig.dlg.setEnabled(c.windowEnabled);
            rig.dlg.Host().SetTerminalTimer(pemro::IDT_SLEEP_AND_RUN_SEQ, 1);
            // The edit's text by the time the click lands is what runs.
            rig.dlg.CommandEdit()->setText(QStringLiteral("AT+RUN"));
            QTRY_VERIFY(!rig.dlg.TimerArmed(pemro::IDT_SLEEP_AND_RUN_SEQ));
            // Posted behind the click, so the click has landed once this has run.
            bool behind = false;
            QMetaObject::invokeMethod(
                &rig.dlg, [&behind] { behind = true; }, Qt::QueuedConnection);
            QTRY_VERIFY(behind);
            QVERIFY2(rig.dlg.History().Slot(0) == c.ran, c.name);
        }
    }

    void DroppedFilesGoToTheirTargetFirstOnly()
    {
        Rig rig;
        auto drop = [&](QWidget* target, int count, QPoint offset = {}) {
            QMimeData data;
            QList<QUrl> urls;
            for (int i = 0; i < count; ++i)
                urls.push_back(QUrl::fromLocalFile(QStringLiteral("/tmp/file%1.bin").arg(i)));
            data.setUrls(urls);
            const QPoint at = target ? target->geometry().center() : offset;
            QDropEvent event(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            // Straight to the window: offscreen there is no drag in progress for the application to route.
            static_cast<QObject&>(rig.dlg).event(&event);
        };
        drop(rig.dlg.Control(kTransferDrop), 3);
        QVERIFY(rig.dlg.SeveralFilesDropped());
        QCOMPARE(rig.dlg.DroppedFile(), std::string("/tmp/file0.bin"));
        QCOMPARE(rig.dlg.DropTarget(), kTransferDrop);
        drop(rig.dlg.Control(kUploadAppDrop), 1);
        QVERIFY(!rig.dlg.SeveralFilesDropped());
        QCOMPARE(rig.dlg.DropTarget(), kUploadAppDrop);
        // Outside both pictures nothing changes.
        drop(nullptr, 2, QPoint(20, 200));
        QVERIFY(!rig.dlg.SeveralFilesDropped());
        QCOMPARE(rig.dlg.DropTarget(), kUploadAppDrop);
    }

    void ViewsCarriedOverARestartKeepTheirLines()
    {
        Rig rig;
        // A restart saves each view as one line of its file (lines ended by a CR alone) and the new
        // instance appends that line to the empty view.
        rig.dlg.RestoreViewTexts("<<<:  OK\r>>>:  AT\r", "41 54 \r");
        QCOMPARE(rig.dlg.OutputView()->Line(0), std::string("<<<:  OK"));
        QCOMPARE(rig.dlg.OutputView()->Line(1), std::string(">>>:  AT"));
        QCOMPARE(rig.dlg.HexView()->Line(0), std::string("41 54 "));
        QCOMPARE(rig.dlg.MainViewText(), std::string("<<<:  OK\r>>>:  AT\r"));
        QCOMPARE(rig.dlg.HexViewText(), std::string("41 54 \r"));
    }

    // A text that ends in a CR leaves its line open for an LF that may begin the next text; whatever comes
    // instead still begins a line of its own.
    void ACrThatNoLfFollowsStillEndsItsLine()
    {
        Rig rig;
        rig.host.settings.TimeInMainTab = 0;
        rig.host.settings.TimeInMainTabOUT = 0;
        rig.Receive("\r\r Switch on the module to link it to YUB\r\r");
        rig.Receive("AT#SHDN\r\r\nOK\r\n");
        QCOMPARE(rig.dlg.OutputView()->PlainText(),
                 QStringLiteral("\n Switch on the module to link it to YUB\nAT#SHDN\nOK\n"));

        // The echo of a sent command, which is not the writer's, ends the open line too.
        rig.dlg.Host().ClearOutputViews();
        rig.Receive("NO CARRIER\r");
        rig.dlg.Host().AppendLocalEcho("ATD123;\r\n");
        QCOMPARE(rig.dlg.OutputView()->PlainText(), QStringLiteral("NO CARRIER\nATD123;\n"));

        // An LF that comes in the next text ends the line once; a cleared view starts with no line to end.
        rig.Receive("OK\r");
        rig.Receive("\nRING\r");
        rig.dlg.Host().ClearOutputViews();
        rig.Receive("+CRING: VOICE\r\n");
        QCOMPARE(rig.dlg.OutputView()->PlainText(), QStringLiteral("+CRING: VOICE\n"));
    }

    void CaptionDoubleClickAsksTheMainWindowToDock()
    {
        Rig rig;
        QMouseEvent click(QEvent::NonClientAreaMouseButtonDblClick, QPointF(20, -10), QPointF(20, -10),
                          Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&rig.dlg, &click);
        QCOMPARE(rig.host.docks.size(), std::size_t{1});
        QCOMPARE(rig.host.docks[0].first, pemro::FeatureSlot::AtTerminal);
        QCOMPARE(rig.host.docks[0].second, pemro::DockTrigger::CaptionDoubleClick);
    }

    void CharDelayFontsAndClose()
    {
        Rig rig;
        auto* spin = rig.Get<QSpinBox>(kCharDelaySpin);
        auto* delay = rig.Get<QLineEdit>(kCharDelayEdit);
        spin->setValue(999);
        spin->stepUp();
        spin->stepUp();
        QCOMPARE(rig.dlg.CharDelay(), 1000);
        QCOMPARE(delay->text(), QStringLiteral("1000"));

        // A typed value counts once the edit loses the focus; one out of range is refused.
        delay->setFocus();
        delay->setText(QStringLiteral("250"));
        rig.dlg.CommandEdit()->setFocus();
        QTRY_COMPARE(rig.dlg.CharDelay(), 250);
        QCOMPARE(spin->value(), 250);

        // Grow stops at 20, shrink at 10.
        for (int i = 0; i < 6; ++i)
            rig.Click(rig.Tool(ID_GROW_FONT));
        QCOMPARE(rig.dlg.OutputView()->font().pixelSize(),
                 pemro::MakeFont(pemro::kOutputViewFace, 20, 400).pixelSize());
        QCOMPARE(rig.dlg.HexView()->font().weight(), QFont::Black);
        for (int i = 0; i < 8; ++i)
            rig.Click(rig.Tool(ID_SHRINK_FONT));
        QCOMPARE(rig.dlg.OutputView()->font().pixelSize(),
                 pemro::MakeFont(pemro::kOutputViewFace, 10, 400).pixelSize());

        delay->setText(QStringLiteral("1001"));
        rig.dlg.close();
        QVERIFY(rig.dlg.isHidden());
        QVERIFY(!rig.host.notices.empty());
        QCOMPARE(rig.host.notices.back(), std::string("Please enter an integer between 0 and 1000."));
        QCOMPARE(rig.host.closed, std::vector<pemro::FeatureSlot>{pemro::FeatureSlot::AtTerminal});
        QCOMPARE(rig.dlg.CharDelay(), 250);
    }

    void TreeButtonsRefuseWhileTheSequenceTimerRuns()
    {
        Rig rig(true);
        rig.panel->timerRunning = true;
        rig.panel->calls.clear();
        const std::string app = AppName();
        struct Case {
            int id;
            std::string caption;
            const char* text;
            ui::Icon icon;
        };
        const Case cases[] = {
            {kInsCrLf, app, "Not possible to push this button while sequencing/looping", ui::Icon::Warning},
            {kInsCtrlC, app, "Not possible to push this button while sequencing/looping", ui::Icon::Warning},
            {kInsCtrlZ, app, "Not possible to push this button while sequencing/looping", ui::Icon::Warning},
            {kInsEsc, app, "Not possible to push this button while sequencing/looping", ui::Icon::Warning},
            {ID_NETWORK_ANALYZER, app, "Not possible to push this button while sequencing/looping",
             ui::Icon::Warning},
            {ID_REFLASH, app, "Not possible to push this button while sequencing/looping", ui::Icon::Warning},
            {kDelete, "Delete Item", "not possible to delete item while sequencing/looping", ui::Icon::None},
            {kAddNew, app, "Not possible to insert new item while sequencing/looping", ui::Icon::Warning},
            {kCustomOnly, app, "Not possible to toggle [Custom Only] while sequencing/looping",
             ui::Icon::Warning},
        };
        QTest::keyClicks(rig.dlg.CommandEdit(), QStringLiteral("AT"));
        for (const Case& c : cases) {
            Boxes boxes;
            rig.Press(c.id);
            QCOMPARE(boxes.shown.size(), std::size_t(1));
            QCOMPARE(boxes.shown[0].caption, c.caption);
            QCOMPARE(boxes.shown[0].text, std::string(c.text));
            QCOMPARE(boxes.shown[0].icon, c.icon);
            QCOMPARE(boxes.shown[0].buttons, ui::Buttons::Ok);
        }
        // Nothing reached the tree, the edit, the settings or the reflash; the box went back to its old
        // state.
        QCOMPARE(rig.panel->calls, std::vector<std::string>{});
        QCOMPARE(rig.host.reflashes, 0);
        QCOMPARE(rig.dlg.CommandEdit()->text(), QStringLiteral("AT"));
        QVERIFY(!rig.Get<QCheckBox>(kCustomOnly)->isChecked());
        QCOMPARE(rig.dlg.CustomOnlyValue(), 0);
        QCOMPARE(rig.host.customOnly, -1);
        // Stop Loop is not refused: it is what ends the sequence.
        rig.dlg.Control(kStopLoop)->setEnabled(true);
        Boxes none;
        rig.Press(kStopLoop);
        QVERIFY(none.shown.empty());
        QCOMPARE(rig.panel->calls, std::vector<std::string>{"StopLoop"});
    }

    void TreeButtonsReachThePanel()
    {
        Rig rig(true);
        // The panel is the tree control in the splitter, loaded once when the terminal was made.
        auto* split = rig.dlg.findChild<QSplitter*>(QStringLiteral("MySplitContainer"));
        QCOMPARE(split->widget(0), static_cast<QWidget*>(rig.panel->widget));
        QCOMPARE(rig.dlg.Control(kCommandTree), static_cast<QWidget*>(rig.panel->widget));
        QCOMPARE(rig.panel->calls, std::vector<std::string>{"LoadCommandFiles"});
        rig.panel->calls.clear();

        Boxes boxes;
        QTest::keyClicks(rig.dlg.CommandEdit(), QStringLiteral("AT+CSQ"));
        rig.Press(kAddNew);
        rig.Press(kDelete);
        // Custom Only: the terminal and the main window keep the new value before the tree reloads.
        rig.Press(kCustomOnly);
        QCOMPARE(rig.dlg.CustomOnlyValue(), 1);
        QCOMPARE(rig.host.customOnly, 1);
        rig.Press(kCustomOnly);
        QCOMPARE(rig.host.customOnly, 0);
        // The main window's start-up reload and a bigger font both rebuild the tree.
        rig.host.terminal->RebuildCommandTree();
        rig.Press(ID_GROW_FONT);
        QCOMPARE(rig.panel->treeFont, pemro::MakeFont(pemro::kDialogFace, -13, 400));
        const std::vector<std::string> expected = {"AddNew AT+CSQ",       "Delete",  "CustomOnlyChanged 1",
                                                   "CustomOnlyChanged 0", "Rebuild", "SetTreeFont"};
        QCOMPARE(rig.panel->calls, expected);
        QVERIFY(boxes.shown.empty());

        // A sequence step: Stop Loop comes on, and the item runs although Send/Execute is off (no module).
        QVERIFY(!rig.dlg.Control(kStopLoop)->isEnabled());
        QVERIFY(!rig.dlg.Control(kSendExecute)->isEnabled());
        rig.panel->timerRunning = true;
        rig.panel->host.SetCommandEditText("AT+CGMR");
        QVERIFY(rig.dlg.Control(kStopLoop)->isEnabled());
        rig.panel->host.SendSequenceItem("AT+CGMR", pemro::SendOrigin::Sequence);
        QTRY_COMPARE(rig.dlg.History().Slot(0), std::string("AT+CGMR"));
        QCOMPARE(rig.dlg.LastSendResult().transmit, pemro::TransmitStatus::NoChannel);

        // Stop Loop: the panel stops, the button goes off, a running iteration is the last one, the edit is
        // emptied and has the focus.
        rig.dlg.Host().Variables().LoopRemaining = 7;
        rig.panel->calls.clear();
        rig.Press(kStopLoop);
        QCOMPARE(rig.panel->calls, std::vector<std::string>{"StopLoop"});
        QVERIFY(!rig.dlg.Control(kStopLoop)->isEnabled());
        QCOMPARE(rig.dlg.Host().Variables().LoopRemaining, 1);
        QCOMPARE(rig.dlg.CommandEdit()->text(), QString());
        QCOMPARE(rig.dlg.CommandText(), std::string());
        QVERIFY(rig.dlg.CommandEdit()->hasFocus());
        // Once stopped, the buttons work again.
        rig.Press(kDelete);
        QCOMPARE(rig.panel->calls.back(), std::string("Delete"));
        QVERIFY(boxes.shown.empty());
    }

    void InsButtonsAppendAndSendOnlyWhenConnected()
    {
        Rig rig;
        auto* edit = rig.dlg.CommandEdit();
        // The caret goes to the end first, wherever the user left it.
        QTest::keyClicks(edit, QStringLiteral("AT+CMGS=1"));
        edit->setCursorPosition(2);
        rig.Press(kInsCrLf);
        QTest::keyClicks(edit, QStringLiteral("abc"));
        edit->setCursorPosition(0);
        for (int id : {kInsCtrlZ, kInsEsc, kInsCtrlC})
            rig.Press(id);
        QCOMPARE(ui::FromQString(edit->text()), std::string("AT+CMGS=1\r\nabc\x1a\x1b\x03"));
        // Not connected: nothing was sent.
        QCOMPARE(rig.dlg.LastSendResult().bytesToSend, 0);
        QCOMPARE(rig.dlg.History().Slot(0), std::string());

        // Connected to a module told not to echo, with the local echo stamped: every local echo line begins
        // with a stamp, every received one with blanks.
        modemsim::AtSimulator sim(Module("Vorel", "VM910"));
        std::unique_ptr<testsupport::ComLink> com;
        QVERIFY(rig.Connect(sim, com));
        rig.dlg.OutputView()->Clear();
        edit->setText(QStringLiteral("ATE0"));
        QTest::keyClick(edit, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(QRegularExpression(QStringLiteral("ATE0\n(.*\n)*\\s*OK\n$"))
                                     .match(rig.dlg.OutputView()->PlainText())
                                     .hasMatch(),
                                 10000);
        QVERIFY(!sim.Record().echo);
        rig.Click(rig.Get<QCheckBox>(kLocalEchoCheck));
        rig.Click(rig.Get<QCheckBox>(kLocEchoTsCheck));
        auto traffic = [&] {
            const modemsim::Bytes bytes = sim.Traffic();
            return std::string(bytes.begin(), bytes.end());
        };
        auto echoLines = [&] {
            static const QRegularExpression stamped(QStringLiteral("^") + kViewStamp,
                                                    QRegularExpression::MultilineOption);
            return rig.dlg.OutputView()->PlainText().count(stamped);
        };
        edit->clear();
        rig.dlg.OutputView()->Clear();
        QTest::keyClicks(edit, QStringLiteral("AT"));
        QTest::keyClick(edit, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(rig.dlg.OutputView()->PlainText().contains(QStringLiteral("OK")), 10000);
        QCOMPARE(echoLines(), 1);

        // CR LF is only inserted.
        const std::size_t before = traffic().size();
        edit->setText(QStringLiteral("ABC"));
        rig.Press(kInsCrLf);
        QCOMPARE(ui::FromQString(edit->text()), std::string("ABC\r\n"));
        QCOMPARE(traffic().size(), before);

        // Ctrl-Z goes out at once with what the edit holds, without a local echo line.
        edit->setText(QStringLiteral("ABC"));
        rig.Press(kInsCtrlZ);
        QCOMPARE(rig.dlg.LastSendResult().transmit, pemro::TransmitStatus::Sent);
        QTRY_VERIFY_WITH_TIMEOUT(traffic().ends_with("ABC\x1a"), 10000);
        QCOMPARE(echoLines(), 1);

        // The next command has its echo again.
        edit->setText(QStringLiteral("AT"));
        QTest::keyClick(edit, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(traffic().ends_with("AT\r"), 10000);
        QCOMPARE(echoLines(), 2);
        (void)rig.host.Disconnect();
        sim.Stop();
    }

    void ClearScreenAsksFirst()
    {
        Rig rig;
        rig.Click(rig.Get<QCheckBox>(kHexViewCheck));
        struct Case {
            int id;
            int answer;
            bool cleared;
        };
        const Case cases[] = {
            {ID_CLEAR_SCREEN, ui::IDNO, false},
            {ID_CLEAR_SCREEN, ui::IDYES, true},
            {kClearScreenButton, ui::IDYES, true},
            {ID_CLEAR_SCREEN_MENU, ui::IDYES, true},
        };
        for (const Case& c : cases) {
            rig.Receive("AT\r\nOK\r\n");
            const QString main = rig.dlg.OutputView()->PlainText();
            const QString hex = rig.dlg.HexView()->PlainText();
            Boxes boxes;
            boxes.answers = {c.answer};
            if (c.id == ID_CLEAR_SCREEN)
                rig.Press(c.id);
            else
                QVERIFY(rig.dlg.OnCommand(c.id));
            QCOMPARE(boxes.shown.size(), std::size_t(1));
            QCOMPARE(boxes.shown[0].caption, std::string("Clear Screen"));
            QCOMPARE(boxes.shown[0].text, std::string("Do you want to clear the output screen?"));
            QCOMPARE(boxes.shown[0].icon, ui::Icon::Question);
            QCOMPARE(boxes.shown[0].buttons, ui::Buttons::YesNo);
            QCOMPARE(rig.dlg.OutputView()->PlainText(), c.cleared ? QString() : main);
            QCOMPARE(rig.dlg.HexView()->PlainText(), c.cleared ? QString() : hex);
        }
    }

    void FindSearchesTheOutputViewFromTheSelection()
    {
        Rig rig;
        rig.Receive("first line\r\nAT OK here\r\nok again\r\nlast OK\r\n");
        auto* view = rig.dlg.OutputView();
        auto* tabs = rig.Get<QTabWidget>(kTabControl);

        // A right click over the views while the hex tab shows: back to the text tab, and the menu.
        tabs->setCurrentIndex(1);
        const QPoint at = rig.dlg.HexView()->viewport()->rect().center();
        QContextMenuEvent click(QContextMenuEvent::Mouse, at, rig.dlg.HexView()->viewport()->mapToGlobal(at));
        QApplication::sendEvent(rig.dlg.HexView()->viewport(), &click);
        QCOMPARE(tabs->currentIndex(), 0);
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        QVERIFY(menu);
        QCOMPARE(menu->actions().size(), 1);
        QCOMPARE(menu->actions().at(0)->text(), QStringLiteral("Find..."));
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(menu->actions().at(0)).center());

        QDialog* dialog = rig.dlg.FindDialog();
        QVERIFY(dialog);
        QVERIFY(dialog->isVisible());
        QVERIFY(!dialog->isModal());
        auto* what = dialog->findChild<QLineEdit*>(QStringLiteral("FindWhat"));
        auto* next = dialog->findChild<QPushButton*>(QStringLiteral("FindNext"));
        auto* matchCase = dialog->findChild<QCheckBox*>(QStringLiteral("MatchCase"));
        QVERIFY(dialog->findChild<QRadioButton*>(QStringLiteral("Down"))->isChecked());
        QCOMPARE(what->text(), QString());
        QVERIFY(!next->isEnabled());
        QTest::keyClicks(what, QStringLiteral("ok"));

        using P = pemro::CScrollEdit::Position;
        using Span = std::pair<P, P>;
        Boxes boxes;
        // Down, any case: each press goes on from the end of the last match.
        const Span down[] = {{{1, 3}, {1, 5}}, {{2, 0}, {2, 2}}, {{3, 5}, {3, 7}}};
        for (const Span& expected : down) {
            rig.Click(next);
            QCOMPARE(view->Selection(), expected);
            QVERIFY(view->hasFocus());
        }
        QVERIFY(boxes.shown.empty());
        rig.Click(next);
        QCOMPARE(boxes.shown.size(), std::size_t(1));
        QCOMPARE(boxes.shown[0].caption, AppName());
        QCOMPARE(boxes.shown[0].text, std::string("Testo non trovato."));
        QCOMPARE(boxes.shown[0].icon, ui::Icon::Information);
        QCOMPARE(view->Selection(), down[2]);

        // Up with match case: the last "OK" wholly before the selection is the second line's; the third
        // line's "ok" does not count.
        rig.Click(matchCase);
        what->setText(QStringLiteral("OK"));
        rig.Click(dialog->findChild<QRadioButton*>(QStringLiteral("Up")));
        rig.Click(next);
        QCOMPARE(view->Selection(), (Span{{1, 3}, {1, 5}}));
        rig.Click(next);
        QCOMPARE(boxes.shown.size(), std::size_t(2));
        QCOMPARE(rig.dlg.LastSearchText(), std::string("OK"));

        // Closed and opened again: the last search text is filled in.
        dialog->close();
        QTRY_VERIFY(!rig.dlg.FindDialog());
        QVERIFY(rig.dlg.OnCommand(ID_FIND));
        QVERIFY(rig.dlg.FindDialog());
        QCOMPARE(rig.dlg.FindDialog()->findChild<QLineEdit*>(QStringLiteral("FindWhat"))->text(),
                 QStringLiteral("OK"));
        // A second Find only brings the open one forward.
        QDialog* open = rig.dlg.FindDialog();
        QVERIFY(rig.dlg.OnCommand(ID_FIND));
        QCOMPARE(rig.dlg.FindDialog(), open);
        QCOMPARE(rig.dlg.findChildren<QDialog*>(QStringLiteral("FindDialog")).size(), 1);
    }

    // A pane's double click and a script's drive move DTR and RTS through the module's port; the pane shows
    // what the port did, and a line the port could not move keeps the icon it had.
    void LineMovesShowWhatThePortDid()
    {
        Rig rig;
        platform::ManualClock clock;
        auto owned = std::make_unique<StuckLines>(clock);
        StuckLines& module = *owned;
        pemro::ModulePort& port = rig.host.Port();
        port.Attach(
            std::make_shared<CChannel>(testsupport::ScriptedChannelConfig(), std::move(owned), &clock));
        pemro::ConnectionState connected;
        connected.connected = true;
        port.Publish(connected);
        rig.host.settings.ComFlowControl = 1;
        auto shown = [&](int pane) { return rig.dlg.StatusBar()->GetPaneIcon(pane).cacheKey(); };
        auto icon = [&](pemro::LineIcon i) { return rig.dlg.IconFor(i).cacheKey(); };

        enum class Move { Pane, ScriptHigh, ScriptLow };
        struct Case {
            const char* name;
            pemro::StatusLine line;
            int word;
            bool stuck;
            Move move;
            std::optional<pemro::LineIcon> icon; // none: the icon stays
            int after;
        };
        const int dtr = hoz::kSignalDtr;
        const int rts = hoz::kSignalRts;
        const Case cases[] = {
            {"low DTR clicked", pemro::StatusLine::Dtr, 0, false, Move::Pane, pemro::LineIcon::RaisedByScript,
             dtr},
            {"high RTS clicked", pemro::StatusLine::Rts, rts, false, Move::Pane, pemro::LineIcon::Dropped, 0},
            {"script raises RTS", pemro::StatusLine::Rts, 0, false, Move::ScriptHigh,
             pemro::LineIcon::RaisedByScript, rts},
            {"script drops DTR", pemro::StatusLine::Dtr, dtr, false, Move::ScriptLow,
             pemro::LineIcon::Dropped, 0},
            {"stuck DTR clicked", pemro::StatusLine::Dtr, 0, true, Move::Pane, std::nullopt, 0},
            {"script cannot raise a stuck RTS", pemro::StatusLine::Rts, 0, true, Move::ScriptHigh,
             std::nullopt, 0},
        };
        for (const Case& c : cases) {
            module.LineStatus(c.word);
            module.stuck = c.stuck;
            const int pane = c.line == pemro::StatusLine::Dtr ? pemro::kPaneDtr : pemro::kPaneRts;
            // An icon the move would not draw, so that a stray one shows.
            rig.dlg.StatusBar()->SetPaneIcon(pane, rig.dlg.IconFor(pemro::LineIcon::UnreadableControl));
            switch (c.move) {
            case Move::Pane:
                c.line == pemro::StatusLine::Dtr ? rig.dlg.OnDtrPaneCommand() : rig.dlg.OnRtsPaneCommand();
                break;
            case Move::ScriptHigh:
            case Move::ScriptLow:
                rig.dlg.Host().DriveLine(c.line, c.move == Move::ScriptHigh);
                break;
            }
            QVERIFY2(shown(pane) == icon(c.icon.value_or(pemro::LineIcon::UnreadableControl)), c.name);
            int word = 0;
            QCOMPARE(module.GetSignals(word), 0);
            QVERIFY2((word & (dtr | rts)) == c.after, c.name);
        }
        port.Publish({});
        port.Attach(nullptr);
    }

    void NetworkAnalyzerRefusesInItsOrder()
    {
        Rig rig(true);
        auto press = [&] {
            Boxes boxes;
            rig.Press(ID_NETWORK_ANALYZER);
            return boxes.Texts();
        };
        using Texts = std::vector<std::string>;
        // Sequencing is refused before anything else is looked at.
        rig.panel->timerRunning = true;
        QCOMPARE(press(), Texts{"Not possible to push this button while sequencing/looping"});
        rig.panel->timerRunning = false;
        QCOMPARE(press(), Texts{"Module Not Connected"});

        struct Case {
            const char* manufacturer;
            const char* model;
            const char* text;
        };
        const Case cases[] = {
            // The brand comes before the model.
            {"Pellgrave", "TRAK472-A", "Functionality currently not available\nfor Pellgrave modules"},
            {"Vorel", "TRAK472-A", "Functionality currently not available\nfor module of TRAK472 Series"},
            {"Vorel", "VM910", "Error Creating Dialog [Custom] Object"},
        };
        for (const Case& c : cases) {
            modemsim::AtSimulator sim(Module(c.manufacturer, c.model));
            std::unique_ptr<testsupport::ComLink> com;
            {
                Boxes connecting;
                QVERIFY(rig.Connect(sim, com));
            }
            QCOMPARE(rig.host.link->Model(), std::string(c.model));
            const Texts shown = press();
            QCOMPARE(shown, Texts{c.text});
            (void)rig.host.Disconnect();
            QTRY_VERIFY_WITH_TIMEOUT(!rig.host.link->Connected(), kConnectBound);
            sim.Stop();
        }
    }
};

TESTSUPPORT_QT_MAIN(CustomDlgTest)
#include "customdlg_guitest.moc"
