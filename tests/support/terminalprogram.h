#pragma once
// The program's windows as main.cpp builds them: the main window with its terminal, the terminal's command
// tree and a script factory, connected over a pseudo-terminal to the module simulator and driven as a
// user types and clicks.
#include <QLineEdit>
#include <QTest>
#include <QTreeWidget>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "hoz/support/variant.h"
#include "modemsim.h"
#include "pemro/commandtree/windows/commandtreepanel.h"
#include "pemro/connection/windows/mainwindow.h"
#include "pemro/connection/windows/settingsdlg.h"
#include "pemro/terminal/terminallog.h"
#include "pemro/terminal/windows/customdlg.h"
#include "pemro/terminal/windows/editcontrols.h"
#include "support/fake_pinstore.h"
#include "support/linkrecorders.h"
#include "support/simulatedport.h"
#include "support/tempdir.h"
#include "ui/messagebox.h"

namespace testsupport {

struct TerminalProgram {
    static constexpr int kConnectBound = 60000;

    // customFile0: the command tree's first file; script: the interpreter the tree panel makes; control:
    // the terminal's control interface and transfers (none by default).
    // features: the SMS, phonebook, calls and consume factories to install (the terminal and settings ones
    // are made here); network: the terminal's network windows.
    TerminalProgram(const std::string& customFile0, pemro::PanelScriptFactory script,
                    modemsim::AtOptions module, int comNumber, pemro::TerminalControlFactory control = {},
                    pemro::FeatureFactories features = {}, pemro::TerminalNetworkFactory network = {})
        : port(comNumber, std::move(module))
    {
        hoz::SetLibraryVariant(hoz::LibraryVariant::Pemro);
        std::filesystem::create_directories(pemro::DataFolder());
        std::ofstream(pemro::DataFolder() / "ATCommands_Custom0.txt", std::ios::binary | std::ios::trunc)
            << customFile0;
        pemro::FeatureFactories factories = std::move(features);
        factories.terminal = [script = std::move(script), control = std::move(control),
                              network = std::move(network)](pemro::IMainWindowHost& host) {
            return pemro::MakeTerminalWindow(host, pemro::CommandTreePanelFactory(script), control, network);
        };
        factories.settings = [](pemro::IMainWindowHost& host) { return pemro::MakeSettingsWindow(host); };
        window = std::make_unique<pemro::CVorelCordwainDlg>(pemro::MainWindowParts{
            .factories = std::move(factories),
            .commandLine = {},
            .pins = pins,
            .ftdi = std::make_unique<FakeFtdi>(),
            .dataFolder = data.path(),
            .watchDevices = false,
            .restart =
                [this](const std::vector<std::string>& argv) {
                    // What a restart finds: the settings already written, the module let go.
                    restarts.push_back(argv);
                    linkDownAtRestart = !window->Port().Connected();
                    return std::string("refused by the test");
                },
        });
    }
    ~TerminalProgram()
    {
        window.reset();
        port.sim.Stop();
        hoz::SetLibraryVariant(hoz::LibraryVariant::Yub);
    }
    TerminalProgram(const TerminalProgram&) = delete;
    TerminalProgram& operator=(const TerminalProgram&) = delete;

    // Connected to the module, the terminal open.
    bool Open()
    {
        if (port.pty.empty() || !window->OnInitDialog())
            return false;
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get()) || !window->Terminal())
            return false;
        window->Settings().ComPort = port.com.Name();
        QTest::mouseClick(window->Tile(pemro::CVorelCordwainDlg::IDC_CONNECT), Qt::LeftButton);
        if (!QTest::qWaitFor([&] { return window->Port().Connected(); }, kConnectBound))
            return false;
        QTest::mouseClick(window->Tile(pemro::CVorelCordwainDlg::IDC_TERMINAL), Qt::LeftButton);
        return QTest::qWaitFor([&] { return Terminal().isVisible(); });
    }

    pemro::CCustomDlg& Terminal() const
    {
        return static_cast<pemro::CCustomDlg&>(*window->Terminal()->Widget());
    }
    QTreeWidget& Tree() const
    {
        return *qobject_cast<QTreeWidget*>(Terminal().Control(pemro::terminal_ids::kCommandTree));
    }
    // Typed into the command edit and entered.
    void Type(const QString& text) const
    {
        Terminal().CommandEdit()->clear();
        QTest::keyClicks(Terminal().CommandEdit(), text);
        QTest::keyClick(Terminal().CommandEdit(), Qt::Key_Return);
    }
    // Every command line the module took, in order.
    std::vector<std::string> Sent() const { return port.sim.Record().commands; }
    std::vector<std::string> SentSince(std::size_t before) const
    {
        const std::vector<std::string> all = Sent();
        return {all.begin() + static_cast<std::ptrdiff_t>(std::min(before, all.size())), all.end()};
    }
    QString Shown() const { return Terminal().OutputView()->PlainText(); }
    // Starts the sequencer on the command tree's first root, as its menu does.
    void StartFirstRoot() const
    {
        auto* panel = dynamic_cast<pemro::CommandTreePanel*>(Terminal().TreePanel());
        QVERIFY(panel);
        pemro::CommandTree& tree = panel->Editor().Tree();
        tree.SelectItem(tree.FirstRoot());
        panel->Sequence().StartSequence(1, false, 0);
    }
    // Every text the command edit shows from now on, with the moment it showed it.
    using StampedEdits = std::vector<std::pair<std::chrono::steady_clock::time_point, QString>>;
    void RecordEdits(StampedEdits& edits) const
    {
        QObject::connect(
            Terminal().CommandEdit(), &QLineEdit::textChanged, &Terminal(),
            [&edits](const QString& text) { edits.emplace_back(std::chrono::steady_clock::now(), text); });
    }
    // A click on one of the terminal's controls, a little inside its left edge.
    void Click(int id) const
    {
        QWidget* w = Terminal().Control(id);
        QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(6, w->height() / 2));
    }

    SimulatedModulePort port;
    FakePinStore pins;
    TempDir data{"terminalprogram-data"};
    std::vector<std::string> boxes;
    ui::ScopedBoxHandler handler{[this](const ui::BoxRequest& box) {
        boxes.push_back(box.caption + ": " + box.text);
        return box.defaultAnswer;
    }};
    std::vector<std::vector<std::string>> restarts; // the argument vectors restarts were asked with
    bool linkDownAtRestart = false;
    std::unique_ptr<pemro::CVorelCordwainDlg> window;
};

} // namespace testsupport
