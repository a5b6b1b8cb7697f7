// The program's main window and terminal with the real command tree, as a user meets them on a first start:
// the default command files are made and shown, and a sequence started from the tree's menu sends each item
// to the module simulator, whose answers reach the output view.
#include <QAbstractButton>
#include <QMenu>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "hoz/support/variant.h"
#include "modemsim.h"
#include "support/contextmenu.h"
#include "support/simulatedport.h"
#include "pemro/commandtree/windows/commandtreepanel.h"
#include "pemro/connection/windows/mainwindow.h"
#include "pemro/connection/windows/settingsdlg.h"
#include "pemro/terminal/terminallog.h"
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

constexpr int kCom = 62;
constexpr int kConnectBound = 60000;

std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> Children(const QTreeWidgetItem* root)
{
    std::vector<std::string> texts;
    for (int i = 0; i < root->childCount(); ++i)
        texts.push_back(root->child(i)->text(0).toStdString());
    return texts;
}

QTreeWidgetItem* Root(QTreeWidget& tree, const QString& text)
{
    for (int i = 0; i < tree.topLevelItemCount(); ++i) {
        if (tree.topLevelItem(i)->text(0) == text)
            return tree.topLevelItem(i);
    }
    return nullptr;
}

// Right-clicks the item and chooses the menu entry with this text; false when there was no such entry.
bool Choose(QTreeWidget& tree, QTreeWidgetItem* item, const QString& entry)
{
    bool chosen = false;
    const QRect rect = tree.visualItemRect(item);
    testsupport::RightClickMenu(tree.viewport(), rect.topLeft() + QPoint(8, rect.height() / 2),
                                [&](QMenu& menu) { chosen = testsupport::ClickMenuEntry(menu, entry); });
    return chosen;
}

} // namespace

class TerminalTreeTest : public QObject {
    Q_OBJECT
private slots:
    void DefaultFilesAreShownAndASequenceRunsThroughTheModule()
    {
        hoz::SetLibraryVariant(hoz::LibraryVariant::Pemro);
        testsupport::SimulatedModulePort port(kCom);
        QVERIFY(!port.pty.empty());
        modemsim::AtSimulator& sim = port.sim;
        const testsupport::ComLink& com = port.com;

        std::vector<std::string> boxes;
        ui::ScopedBoxHandler handler([&boxes](const ui::BoxRequest& box) {
            boxes.push_back(box.caption + ": " + box.text);
            return box.defaultAnswer;
        });
        testsupport::FakePinStore pins;
        testsupport::TempDir data{"terminaltree-data"};
        pemro::FeatureFactories factories;
        factories.terminal = [](pemro::IMainWindowHost& host) {
            return pemro::MakeTerminalWindow(host, &pemro::MakeCommandTreePanel);
        };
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
        QVERIFY(window->Terminal());
        auto& dlg = static_cast<pemro::CCustomDlg&>(*window->Terminal()->Widget());
        auto* tree = qobject_cast<QTreeWidget*>(dlg.Control(kCommandTree));
        QVERIFY(tree);

        // First start: the three custom files are made with their default lines and shown.
        const fs::path folder = pemro::DataFolder();
        for (int file = 0; file < 3; ++file) {
            const std::string name = "ATCommands_Custom" + std::to_string(file) + ".txt";
            const std::string expected =
                "<B>File " + std::to_string(file) +
                " Test 0\r\n\t;<b>AT\r\n\t;<b>AT+CGMM\r\n\t;<b>AT+CGMR\r\n\t;<b>AT+COPS?\r\n";
            QCOMPARE(ReadFile(folder / name), expected);
            QTreeWidgetItem* root = Root(*tree, QStringLiteral("File %1 Test 0").arg(file));
            QVERIFY(root);
            QCOMPARE(Children(root), (std::vector<std::string>{"AT", "AT+CGMM", "AT+CGMR", "AT+COPS?"}));
        }

        // The roots renamed in their files: the first to run every 10 ms, the second once a minute. The main
        // window's reload shows them.
        auto retag = [&](const std::string& name, const char* tag) {
            std::string bytes = ReadFile(folder / name);
            bytes.replace(bytes.find("\r\n"), 0, tag);
            std::ofstream(folder / name, std::ios::binary | std::ios::trunc) << bytes;
        };
        retag("ATCommands_Custom0.txt", " [10ms]");
        retag("ATCommands_Custom1.txt", " [60000ms]");
        window->Terminal()->RebuildCommandTree();
        QTreeWidgetItem* root = Root(*tree, QStringLiteral("File 0 Test 0 [10ms]"));
        QVERIFY(root);

        window->Settings().ComPort = com.Name();
        QTest::mouseClick(window->Tile(CVorelCordwainDlg::IDC_CONNECT), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(window->Port().Connected(), kConnectBound);
        QTest::mouseClick(window->Tile(CVorelCordwainDlg::IDC_TERMINAL), Qt::LeftButton);
        QTRY_VERIFY(dlg.isVisible());
        dlg.OutputView()->Clear();

        const std::size_t before = sim.Record().commands.size();
        QVERIFY(Choose(*tree, root, QStringLiteral("start sequencing \"File 0 Test 0 [10ms]\"")));
        QVERIFY(dlg.Host().Sequencing());
        QTRY_VERIFY(dlg.Control(kStopLoop)->isEnabled());
        const std::vector<std::string> sent = {"AT", "AT+CGMM", "AT+CGMR", "AT+COPS?"};
        auto sentSince = [&] {
            const std::vector<std::string> all = sim.Record().commands;
            return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
        };
        QTRY_VERIFY_WITH_TIMEOUT(sentSince().size() >= sent.size(), 20000);
        QCOMPARE(sentSince(), sent);
        QTRY_VERIFY_WITH_TIMEOUT(!dlg.Host().Sequencing(), 20000);

        // Every answer reached the output view, in the order of the items.
        auto shown = [&] { return dlg.OutputView()->PlainText(); };
        QTRY_VERIFY_WITH_TIMEOUT(shown().count(QStringLiteral("OK\n")) == 4, 10000);
        qsizetype at = 0;
        for (const char* line : {"AT\n", "AT+CGMM\n", "VM910\n", "AT+CGMR\n", "25.30.226\n", "AT+COPS?\n",
                                 "+COPS: 0,0,\"Vorel Net\",7\n"}) {
            at = shown().indexOf(QString::fromLatin1(line), at);
            QVERIFY2(at >= 0, qPrintable(shown()));
        }

        const fs::path shots = fs::path(PROJECT_BINARY_DIR) / "screenshots";
        fs::create_directories(shots);
        QVERIFY(dlg.grab().save(QString::fromStdString((shots / "terminal_commandtree.png").string())));

        // A first start brings the base file's reference list along, after the custom files; nothing was
        // shown to the user.
        QVERIFY(fs::exists(folder / "ATCommands_Base.txt"));
        QVERIFY(Root(*tree, QStringLiteral("General")));
        const std::string app = QCoreApplication::applicationName().toStdString();
        QCOMPARE(boxes, std::vector<std::string>{});

        // A slow sequence: its first item goes at once, the next one only after a minute.
        auto press = [&](int id) {
            QWidget* w = dlg.Control(id);
            QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(6, w->height() / 2));
        };
        const std::size_t slowBefore = sim.Record().commands.size();
        QVERIFY(Choose(*tree, Root(*tree, QStringLiteral("File 1 Test 0 [60000ms]")),
                       QStringLiteral("start sequencing \"File 1 Test 0 [60000ms]\"")));
        QTRY_VERIFY_WITH_TIMEOUT(sim.Record().commands.size() == slowBefore + 1, 10000);
        QVERIFY(dlg.Host().Sequencing());
        QVERIFY(dlg.Control(kStopLoop)->isEnabled());
        // Add New is refused while it runs; Stop Loop ends it.
        dlg.CommandEdit()->setText(QStringLiteral("AT+CSQ"));
        press(kAddNew);
        QCOMPARE(boxes, std::vector<std::string>{
                            app + ": Not possible to insert new item while sequencing/looping"});
        press(kStopLoop);
        QVERIFY(!dlg.Host().Sequencing());
        QVERIFY(!dlg.Control(kStopLoop)->isEnabled());
        QCOMPARE(dlg.CommandEdit()->text(), QString());

        // Then Add New stores the command under the root the user selects, in that root's file.
        QTreeWidgetItem* slow = Root(*tree, QStringLiteral("File 1 Test 0 [60000ms]"));
        const QRect slowRect = tree->visualItemRect(slow);
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {},
                          slowRect.topLeft() + QPoint(40, slowRect.height() / 2));
        QCOMPARE(tree->currentItem(), slow);
        dlg.CommandEdit()->setText(QStringLiteral("AT+CSQ"));
        press(kAddNew);
        QCOMPARE(Children(Root(*tree, QStringLiteral("File 1 Test 0 [60000ms]"))),
                 (std::vector<std::string>{"AT", "AT+CGMM", "AT+CGMR", "AT+COPS?", "AT+CSQ"}));
        QVERIFY2(ReadFile(folder / "ATCommands_Custom1.txt").ends_with("\t;<b>AT+CSQ\r\n"),
                 ReadFile(folder / "ATCommands_Custom1.txt").c_str());
        QCOMPARE(boxes.size(), std::size_t(1));

        // Custom Only: the tree loads without the base file, and the main window keeps the value for the
        // terminal's next opening.
        press(kCustomOnly);
        QCOMPARE(boxes.size(), std::size_t(1));
        QVERIFY(!Root(*tree, QStringLiteral("General")));
        dlg.close();
        QTRY_VERIFY(dlg.isHidden());
        QTest::mouseClick(window->Tile(CVorelCordwainDlg::IDC_TERMINAL), Qt::LeftButton);
        QTRY_VERIFY(dlg.isVisible());
        QVERIFY(static_cast<QAbstractButton*>(dlg.Control(kCustomOnly))->isChecked());
        QVERIFY(Root(*tree, QStringLiteral("File 1 Test 0 [60000ms]")));

        QTest::mouseClick(window->Tile(CVorelCordwainDlg::IDC_DISCONNECT), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!window->Port().Connected(), kConnectBound);
        window.reset();
        sim.Stop();
        hoz::SetLibraryVariant(hoz::LibraryVariant::Yub);
    }
};

TESTSUPPORT_QT_MAIN(TerminalTreeTest)
#include "terminaltree_guitest.moc"
