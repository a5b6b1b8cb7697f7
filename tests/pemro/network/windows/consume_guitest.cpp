// The consumption monitor window in the program's windows: opened by the main window's Consume tile,
// reading and writing the module simulator's monitor settings and rules over a pseudo-terminal, clicked as
// a user would.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTabWidget>
#include <QtTest>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "hoz/channel/channel.h"
#include "pemro/connection/windows/buttons.h"
#include "pemro/network/windows/actiontab.h"
#include "pemro/network/windows/consumedlg.h"
#include "pemro/network/windows/consumeruletab.h"
#include "pemro/scriptwait/windows/waithostadapter.h"
#include "support/foreignhold.h"
#include "support/mousereach.h"
#include "support/qtmain.h"
#include "support/terminalprogram.h"
#include "support/textfit.h"
#include "support/wait.h"

using pemro::CVorelCordwainDlg;
using pemro::network::CTamblinDlg;
using pemro::network::CTamblinGeneralDlg;
using pemro::network::CTamblinTabRuleDlg;
namespace consumeid = pemro::network::consumeid;
namespace ruleid = pemro::network::ruleid;
using Strings = std::vector<std::string>;
namespace fs = std::filesystem;

namespace {

constexpr int kCom = 93;
constexpr int kBound = 20000;

// Mode 2, storing 1, period 12; rule 3 triggers action 4 (enabled), rule 5 action 2 (disabled).
modemsim::AtOptions Module()
{
    modemsim::AtOptions options;
    options.pace = false;
    options.consume.mode = 2;
    options.consume.storing = 1;
    options.consume.period = 12;
    options.consume.rules[1] = {.item = 12, .enabled = 1, .duration = 30, .value = 500, .action = 1};
    options.consume.rules[3] = {.item = 4, .enabled = 1, .duration = 0, .value = 10, .action = 4};
    options.consume.rules[5] = {.item = 8, .enabled = 0, .duration = 5, .value = 2000, .action = 2};
    return options;
}

pemro::FeatureFactories Features()
{
    pemro::FeatureFactories features;
    features.consume = &pemro::network::MakeConsumeWindow;
    return features;
}

template <typename T> T* ControlOf(const QWidget* parent, int id)
{
    return parent->findChild<T*>(QString::number(id));
}

struct Program : testsupport::TerminalProgram {
    explicit Program(modemsim::AtOptions module = Module())
        : TerminalProgram("<B>Root\r\n\t;<b>AT\r\n", &pemro::scriptwait::MakeWaitingTerminalScript,
                          std::move(module), kCom, {}, Features())
    {
    }
    // The Consume tile pressed until the window shows (a terminal still receiving refuses the first press).
    CTamblinDlg* OpenConsume()
    {
        for (int attempt = 0; attempt < 50; ++attempt) {
            QTest::mouseClick(window->Tile(CVorelCordwainDlg::IDC_CONSUME), Qt::LeftButton);
            auto* dlg = dynamic_cast<CTamblinDlg*>(window->FeatureWindow(pemro::FeatureSlot::Consume));
            if (dlg != nullptr && dlg->isVisible())
                return dlg;
            QTest::qWait(50);
        }
        return nullptr;
    }
    Strings Boxes() const
    {
        const std::string prefix = QCoreApplication::applicationName().toStdString() + ": ";
        Strings texts;
        for (const std::string& box : boxes)
            texts.push_back(box.rfind(prefix, 0) == 0 ? box.substr(prefix.size()) : "?" + box);
        return texts;
    }
    modemsim::ConsumeRecord Monitor() const { return port.sim.Module().Consume().Record(); }
};

const Strings kProbe = {"AT#ENACONSUME?", "AT#IPCONSUMECFG?"};
const Strings kStatusRead = {"AT#ENACONSUME?", "AT#CONSUMECFG?", "AT#EVMONI?", "AT#IPCONSUMECFG?"};

QString Described(const Strings& texts)
{
    QStringList quoted;
    for (const std::string& text : texts)
        quoted << QStringLiteral("\"%1\"").arg(QString::fromStdString(text));
    return QStringLiteral("{") + quoted.join(QStringLiteral(", ")) + QStringLiteral("}");
}

// Two lists of texts, both shown when they differ.
#define COMPARE_TEXTS(actual, expected)                                                                      \
    do {                                                                                                     \
        const Strings a_ = (actual);                                                                         \
        const Strings e_ = (expected);                                                                       \
        QVERIFY2(a_ == e_, qPrintable(Described(a_) + QStringLiteral(" != ") + Described(e_)));              \
    } while (false)

Strings Joined(Strings a, const Strings& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

QRadioButton* Radio(const QWidget* page, int id)
{
    return ControlOf<QRadioButton>(page, id);
}

// A click on a button's box, where a user aims.
void ClickButton(QAbstractButton* button)
{
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(8, button->height() / 2));
}

void ClickTab(QTabBar* bar, int index)
{
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(index).center());
}

// The consumption window opened and turned to its Rules tab; null when it did not open or turn.
CTamblinDlg* OpenAtRules(Program& program)
{
    CTamblinDlg* dlg = program.OpenConsume();
    if (!dlg)
        return nullptr;
    ClickTab(dlg->Tabs()->tabBar(), 1);
    return QTest::qWaitFor([dlg] { return dlg->RuleTab()->Page()->isVisible(); }) ? dlg : nullptr;
}

Qt::CheckState Box(const CTamblinGeneralDlg& page, int rule, int action)
{
    return page.Box(rule, action)->checkState();
}

} // namespace

class ConsumeWindowTest : public QObject {
    Q_OBJECT
private slots:
    // The tile opens the window, which probes the module, reads the whole configuration and shows it: the
    // settings on the general page, the rules in the matrix and on the Rules page; what it read is echoed
    // into the terminal.
    void OpensAndShowsTheModulesConfiguration()
    {
        Program program;
        QVERIFY(program.Open());
        const std::size_t before = program.Sent().size();
        CTamblinDlg* dlg = program.OpenConsume();
        QVERIFY(dlg);
        QCOMPARE(dlg->windowTitle(), QStringLiteral("IoT Connectivity - Consume"));
        QCOMPARE(dlg->Tabs()->tabText(0), QStringLiteral("   General  "));
        QCOMPARE(dlg->Tabs()->tabText(1), QStringLiteral("   Rules  "));
        QCOMPARE(dlg->Tabs()->tabText(2), QStringLiteral("   Actions  "));
        COMPARE_TEXTS(program.SentSince(before), Joined(kProbe, kStatusRead));
        COMPARE_TEXTS(program.Boxes(), Strings{});
        QVERIFY(dlg->Tabs()->isEnabled());
        QVERIFY(!dlg->GeneralPage()->StatusLabel()->isVisible());

        const CTamblinGeneralDlg& page = *dlg->GeneralPage();
        QVERIFY(Radio(&page, consumeid::EnableConsume)->isChecked());
        QVERIFY(Radio(&page, consumeid::StorePeriodically)->isChecked());
        QCOMPARE(Radio(&page, consumeid::StorePeriodically)->text(),
                 QStringLiteral("Store at shutdown\nand periodically"));
        auto* period = ControlOf<QLineEdit>(&page, consumeid::Period);
        QCOMPARE(period->text(), QStringLiteral("12"));
        QVERIFY(period->isEnabled());
        QVERIFY(!ControlOf<QPushButton>(&page, consumeid::Ok)->isEnabled());
        QVERIFY(!ControlOf<QPushButton>(&page, consumeid::Cancel)->isEnabled());

        QCOMPARE(Box(page, 3, 4), Qt::Checked);
        QCOMPARE(Box(page, 5, 2), Qt::PartiallyChecked);
        QCOMPARE(Box(page, 1, 1), Qt::Checked);
        int marked = 0;
        for (int r = 1; r <= 10; ++r)
            for (int a = 1; a <= 5; ++a)
                marked += Box(page, r, a) != Qt::Unchecked ? 1 : 0;
        QCOMPARE(marked, 3);
        QCOMPARE(page.Box(2, 1)->objectName(), QStringLiteral("1196"));
        QCOMPARE(page.Box(10, 5)->objectName(), QStringLiteral("1241"));
        // The boxes are the module's to set: a click changes nothing.
        QTest::mouseClick(page.Box(3, 4), Qt::LeftButton);
        QTest::mouseClick(page.Box(4, 4), Qt::LeftButton);
        QCOMPARE(Box(page, 3, 4), Qt::Checked);
        QCOMPARE(Box(page, 4, 4), Qt::Unchecked);

        // The Rules page shows rule 1: IP, Total, with header, enabled, ACTION 1.
        const CTamblinTabRuleDlg& rules = *dlg->RuleTab();
        const QWidget* rulePage = rules.Page();
        QCOMPARE(rules.CurrentIndex(), 0);
        QVERIFY(Radio(rulePage, ruleid::Ip)->isChecked());
        QVERIFY(Radio(rulePage, ruleid::Total)->isChecked());
        QVERIFY(ControlOf<QCheckBox>(rulePage, ruleid::IpWithHeader)->isChecked());
        QVERIFY(Radio(rulePage, ruleid::Enabled)->isChecked());
        QCOMPARE(ControlOf<QComboBox>(rulePage, ruleid::Action)->currentText(), QStringLiteral("ACTION 1"));
        QCOMPARE(ControlOf<QLineEdit>(rulePage, ruleid::Trigger)->text(), QStringLiteral("500"));
        QCOMPARE(ControlOf<QLineEdit>(rulePage, ruleid::Duration)->text(), QStringLiteral("30"));

        QTRY_VERIFY_WITH_TIMEOUT(program.Shown().contains(QStringLiteral("#ENACONSUME: 2,1,12")), kBound);
        QVERIFY(program.Shown().contains(QStringLiteral("#CONSUMECFG: 3,4,1,0,10,4")));
        // The probe's own answers never reach the terminal: the settings line shows once, from the read.
        QCOMPARE(program.Shown().count(QStringLiteral("#ENACONSUME: 2,1,12")), 1);

        QVERIFY(QTest::qWaitForWindowExposed(dlg));
        const fs::path folder = fs::path(PROJECT_BINARY_DIR) / "screenshots";
        fs::create_directories(folder);
        QVERIFY(dlg->grab().save(QString::fromStdString((folder / "consume.png").string())));
    }

    // Each page, turned to by its tab: every control takes the user's clicks.
    void EveryControlOfEveryPageTakesTheMouse()
    {
        Program program;
        QVERIFY(program.Open());
        CTamblinDlg* dlg = program.OpenConsume();
        QVERIFY(dlg);
        QVERIFY(QTest::qWaitForWindowExposed(dlg));
        QTabBar* bar = dlg->Tabs()->tabBar();
        for (int page = 0; page < bar->count(); ++page) {
            ClickTab(bar, page);
            QTRY_VERIFY_WITH_TIMEOUT(dlg->Tabs()->isEnabled(), kBound);
            QCOMPARE(dlg->Tabs()->currentIndex(), page);
            QCOMPARE(testsupport::UnreachableControls(dlg), QString());
            const QString clipped = testsupport::ClippedTexts(dlg);
            QVERIFY2(clipped.isEmpty(), qPrintable(clipped));
        }
    }

    // The settings as the user changes them: OK sends the mode alone, or with the storing mode, or with the
    // storing mode and the period, and the module takes them; Cancel puts back what was read.
    void SettingsAreChangedAndWritten_data()
    {
        QTest::addColumn<int>("mode");       // radio clicked, -1 none
        QTest::addColumn<int>("storing");    // radio clicked, -1 none
        QTest::addColumn<QString>("period"); // typed after emptying the edit, empty: untouched
        QTest::addColumn<QString>("command");
        QTest::newRow("mode") << consumeid::DisableConsume << -1 << QString() << "0";
        QTest::newRow("storing") << -1 << consumeid::StoreAtShutdown << QString() << "2,0";
        QTest::newRow("period") << -1 << -1 << "9"
                                << "2,1,9";
        // Emptied and retyped: the period differs from the module's although the last key left it alone.
        QTest::newRow("mode and period") << consumeid::DisableExceptLifeCounter << -1 << "0"
                                         << "1,1,0";
    }
    void SettingsAreChangedAndWritten()
    {
        QFETCH(int, mode);
        QFETCH(int, storing);
        QFETCH(QString, period);
        QFETCH(QString, command);
        Program program;
        QVERIFY(program.Open());
        CTamblinDlg* dlg = program.OpenConsume();
        QVERIFY(dlg);
        CTamblinGeneralDlg& page = *dlg->GeneralPage();
        auto* ok = ControlOf<QPushButton>(&page, consumeid::Ok);
        auto* edit = ControlOf<QLineEdit>(&page, consumeid::Period);
        if (mode >= 0)
            ClickButton(Radio(&page, mode));
        if (storing >= 0)
            ClickButton(Radio(&page, storing));
        if (!period.isEmpty()) {
            edit->selectAll();
            QTest::keyClick(edit, Qt::Key_Backspace);
            QTest::keyClicks(edit, period);
        }
        QVERIFY(ok->isEnabled());
        const std::size_t before = program.Sent().size();
        QTest::mouseClick(ok, Qt::LeftButton);
        COMPARE_TEXTS(program.SentSince(before), Strings{"AT#ENACONSUME=" + command.toStdString()});
        COMPARE_TEXTS(program.Monitor().settings, Strings{command.toStdString()});
        QVERIFY(!ok->isEnabled());
        COMPARE_TEXTS(program.Boxes(), Strings{});

        // What the module now holds is what the next read shows.
        QTest::mouseClick(ControlOf<QPushButton>(&page, consumeid::GetStatus), Qt::LeftButton);
        const modemsim::ConsumeRecord monitor = program.Monitor();
        QCOMPARE(page.Mode(), static_cast<int>(monitor.mode));
        QCOMPARE(page.Storing(), static_cast<int>(monitor.storing));
        QCOMPARE(edit->text(), QString::number(monitor.period));
        QCOMPARE(edit->isEnabled(), monitor.storing == 1);
    }

    void CancelPutsBackWhatWasRead()
    {
        Program program;
        QVERIFY(program.Open());
        CTamblinDlg* dlg = program.OpenConsume();
        QVERIFY(dlg);
        CTamblinGeneralDlg& page = *dlg->GeneralPage();
        auto* edit = ControlOf<QLineEdit>(&page, consumeid::Period);
        ClickButton(Radio(&page, consumeid::DisableConsume));
        ClickButton(Radio(&page, consumeid::StoreAtShutdown));
        QVERIFY(!edit->isEnabled());
        QTest::mouseClick(ControlOf<QPushButton>(&page, consumeid::Cancel), Qt::LeftButton);
        QVERIFY(Radio(&page, consumeid::EnableConsume)->isChecked());
        QVERIFY(Radio(&page, consumeid::StorePeriodically)->isChecked());
        QCOMPARE(page.Mode(), 2);
        QCOMPARE(page.Storing(), 1);
        QVERIFY(edit->isEnabled());
        QVERIFY(!ControlOf<QPushButton>(&page, consumeid::Ok)->isEnabled());
        QVERIFY(!ControlOf<QPushButton>(&page, consumeid::Cancel)->isEnabled());

        // A period above 24 is not taken: the text before the last key comes back.
        edit->selectAll();
        QTest::keyClicks(edit, QStringLiteral("30"));
        QCOMPARE(edit->text(), QStringLiteral("3"));
        QCOMPARE(page.Period(), 3);
        QVERIFY(program.Monitor().settings.empty());
    }

    // A write the module refuses says so and leaves OK enabled; it is never taken for an OK that an
    // earlier exchange left unread.
    void RefusedSettingsWriteIsReported()
    {
        modemsim::AtOptions module = Module();
        module.errorFor = {"AT#ENACONSUME=0"};
        Program program(module);
        QVERIFY(program.Open());
        CTamblinDlg* dlg = program.OpenConsume();
        QVERIFY(dlg);
        CTamblinGeneralDlg& page = *dlg->GeneralPage();
        ClickButton(Radio(&page, consumeid::DisableConsume));
        QTest::mouseClick(ControlOf<QPushButton>(&page, consumeid::Ok), Qt::LeftButton);
        COMPARE_TEXTS(program.Boxes(), Strings{"ENACONSUME command error "});
        QVERIFY(ControlOf<QPushButton>(&page, consumeid::Ok)->isEnabled());
        QVERIFY(program.Monitor().settings.empty());
    }

    // A rule edited on the Rules page is written with the page's rule number and taken into the tab's copy;
    // the matrix follows at the next read.
    void RuleIsEditedAndWritten()
    {
        Program program;
        QVERIFY(program.Open());
        CTamblinDlg* dlg = program.OpenConsume();
        QVERIFY(dlg);
        ClickTab(dlg->Tabs()->tabBar(), 1);
        QTRY_COMPARE(dlg->Tabs()->currentIndex(), 1);
        CTamblinTabRuleDlg& tab = *dlg->RuleTab();
        QWidget* page = tab.Page();
        QTRY_VERIFY(page->isVisible());
        ClickTab(tab.TabBar(), 1);
        QCOMPARE(tab.CurrentIndex(), 1);
        QVERIFY(Radio(page, ruleid::Sms)->isChecked()); // rule 2 as read: item 1, nothing set
        QVERIFY(Radio(page, ruleid::NotEnabled)->isChecked());
        QCOMPARE(ControlOf<QComboBox>(page, ruleid::Action)->currentIndex(), -1);

        ClickButton(Radio(page, ruleid::Call));
        ClickButton(Radio(page, ruleid::Received));
        ClickButton(Radio(page, ruleid::Enabled));
        auto* trigger = ControlOf<QLineEdit>(page, ruleid::Trigger);
        auto* duration = ControlOf<QLineEdit>(page, ruleid::Duration);
        trigger->selectAll();
        QTest::keyClicks(trigger, QStringLiteral("1x00")); // digits only
        duration->selectAll();
        QTest::keyClicks(duration, QStringLiteral("60"));
        ControlOf<QComboBox>(page, ruleid::Action)->setCurrentIndex(2);
        const std::size_t before = program.Sent().size();
        QTest::mouseClick(ControlOf<QPushButton>(page, ruleid::Save), Qt::LeftButton);
        COMPARE_TEXTS(program.SentSince(before), Strings{"AT#CONSUMECFG=2,5,1,60,100,3"});
        COMPARE_TEXTS(program.Boxes(), Strings{});
        const pemro::network::ConsumeRule& stored = tab.Rules()[1];
        QCOMPARE(stored.item, 5);
        QCOMPARE(stored.enabled, 1);
        QCOMPARE(stored.duration, 60);
        QCOMPARE(stored.value, 100);
        QCOMPARE(stored.action, 3);
        const modemsim::ConsumeRuleSetting held = program.Monitor().rules[1];
        QCOMPARE(held.item, 5U);
        QCOMPARE(held.action, 3U);

        // Another tab and back shows the stored record; the matrix still shows the last read.
        ClickTab(tab.TabBar(), 4);
        QCOMPARE(ControlOf<QLineEdit>(page, ruleid::Trigger)->text(), QStringLiteral("2000"));
        ClickTab(tab.TabBar(), 1);
        QCOMPARE(ControlOf<QLineEdit>(page, ruleid::Trigger)->text(), QStringLiteral("100"));
        QVERIFY(Radio(page, ruleid::Call)->isChecked());
        QCOMPARE(Box(*dlg->GeneralPage(), 2, 3), Qt::Unchecked);
        QTest::mouseClick(ControlOf<QPushButton>(dlg->GeneralPage(), consumeid::GetStatus), Qt::LeftButton);
        QCOMPARE(Box(*dlg->GeneralPage(), 2, 3), Qt::Checked);
    }

    void RefusedRuleWriteKeepsTheRecord()
    {
        modemsim::AtOptions module = Module();
        module.errorFor = {"AT#CONSUMECFG=1,12,1,30,500,1"};
        Program program(module);
        QVERIFY(program.Open());
        CTamblinDlg* dlg = OpenAtRules(program);
        QVERIFY(dlg);
        QWidget* page = dlg->RuleTab()->Page();
        // "IP with Header" with "SMS" still gives an SMS code.
        ClickButton(Radio(page, ruleid::Sms));
        QTest::mouseClick(ControlOf<QPushButton>(page, ruleid::Save), Qt::LeftButton);
        COMPARE_TEXTS(program.Monitor().ruleWrites, Strings{"1,3,1,30,500,1"});
        COMPARE_TEXTS(program.Boxes(), Strings{});
        QCOMPARE(dlg->RuleTab()->Rules()[0].item, 3);

        ClickButton(Radio(page, ruleid::Ip));
        QTest::mouseClick(ControlOf<QPushButton>(page, ruleid::Save), Qt::LeftButton);
        COMPARE_TEXTS(program.Boxes(), Strings{"Error ConsumeCFG"});
        QCOMPARE(dlg->RuleTab()->Rules()[0].item, 3);
    }

    // The program closes while a write waits for a silent module (its close request interrupts the
    // channel's waits): the write ends without a box, as nobody is there to answer one.
    void AClosingProgramEndsAWriteWithoutABox()
    {
        modemsim::AtOptions module = Module();
        module.silentFor = {"AT#CONSUMECFG=1,12,1,30,500,1"};
        Program program(module);
        QVERIFY(program.Open());
        CTamblinDlg* dlg = OpenAtRules(program);
        QVERIFY(dlg);
        QWidget* page = dlg->RuleTab()->Page();
        std::shared_ptr<CChannel> channel = program.window->Port().TryHold("the test").hold.Channel();
        QVERIFY(channel);
        const std::size_t before = program.Sent().size();
        std::thread closer([&] {
            (void)testsupport::Eventually([&] { return !program.SentSince(before).empty(); });
            channel->InterruptWaits();
        });
        QTest::mouseClick(ControlOf<QPushButton>(page, ruleid::Save), Qt::LeftButton);
        closer.join();
        COMPARE_TEXTS(program.SentSince(before), Strings{"AT#CONSUMECFG=1,12,1,30,500,1"});
        COMPARE_TEXTS(program.Boxes(), Strings{});
        QCOMPARE(dlg->RuleTab()->Rules()[0].item, 12);
    }

    // A press on the window's tabs reads everything again before the tab shows; the Rules page returns to
    // rule 1.
    void TabClickReadsTheStatusAgain()
    {
        Program program;
        QVERIFY(program.Open());
        CTamblinDlg* dlg = program.OpenConsume();
        QVERIFY(dlg);
        ClickTab(dlg->Tabs()->tabBar(), 1);
        CTamblinTabRuleDlg& tab = *dlg->RuleTab();
        QTRY_VERIFY(tab.Page()->isVisible());
        ClickTab(tab.TabBar(), 3);
        QCOMPARE(tab.CurrentIndex(), 3);
        const std::size_t before = program.Sent().size();
        ClickTab(dlg->Tabs()->tabBar(), 1); // the active tab
        COMPARE_TEXTS(program.SentSince(before), kStatusRead);
        QTRY_COMPARE(tab.CurrentIndex(), 0);
        QCOMPARE(tab.TabBar()->currentIndex(), 0);
        QCOMPARE(tab.Page()->RuleNumber(), 1);
        QVERIFY(dlg->Tabs()->isEnabled());
    }

    // Rule answers a module should not give: eleven rules are read as ten; garbage codes show as "SMS"
    // "Sent"; a cut line stops the read with nothing changed and nothing more asked.
    void UnusualRuleAnswers()
    {
        {
            modemsim::AtOptions module = Module();
            module.consume.ruleCount = 11;
            module.consume.lineFor[2] = "#CONSUMECFG: 2,abc,1,x,70000000000,9";
            Program program(module);
            QVERIFY(program.Open());
            CTamblinDlg* dlg = program.OpenConsume();
            QVERIFY(dlg);
            COMPARE_TEXTS(program.Boxes(), Strings{});
            const pemro::network::ConsumeRule& second = dlg->GeneralPage()->Rules()[1];
            QCOMPARE(second.item, 0);
            QCOMPARE(second.value, 2147483647);
            QCOMPARE(second.action, 9);
            QCOMPARE(dlg->GeneralPage()->Rules()[9].rule, 10);
            ClickTab(dlg->Tabs()->tabBar(), 1);
            CTamblinTabRuleDlg& tab = *dlg->RuleTab();
            QTRY_VERIFY(tab.Page()->isVisible());
            ClickTab(tab.TabBar(), 1);
            QVERIFY(Radio(tab.Page(), ruleid::Sms)->isChecked());
            QVERIFY(Radio(tab.Page(), ruleid::Sent)->isChecked());
            QCOMPARE(ControlOf<QComboBox>(tab.Page(), ruleid::Action)->currentIndex(), -1);
        }
        {
            modemsim::AtOptions module = Module();
            module.consume.lineFor[7] = "#CONSUMECFG: 7,1";
            Program program(module);
            QVERIFY(program.Open());
            const std::size_t before = program.Sent().size();
            CTamblinDlg* dlg = program.OpenConsume();
            QVERIFY(dlg);
            COMPARE_TEXTS(program.SentSince(before), Joined(kProbe, {"AT#ENACONSUME?", "AT#CONSUMECFG?"}));
            COMPARE_TEXTS(program.Boxes(), Strings{});
            for (const pemro::network::ConsumeRule& rule : dlg->GeneralPage()->Rules())
                QCOMPARE(rule.rule, 0);
            QCOMPARE(Box(*dlg->GeneralPage(), 3, 4), Qt::Unchecked);
            QCOMPARE(dlg->RuleTab()->Rules()[0].item, 0);
        }
    }

    // A module whose monitor has no IP settings is supported, but its IP settings are never read.
    void ModuleWithoutIpSettings()
    {
        modemsim::AtOptions module = Module();
        module.errorFor = {"AT#IPCONSUMECFG?"};
        Program program(module);
        QVERIFY(program.Open());
        const std::size_t before = program.Sent().size();
        CTamblinDlg* dlg = program.OpenConsume();
        QVERIFY(dlg);
        COMPARE_TEXTS(program.SentSince(before),
                      Joined(kProbe, {"AT#ENACONSUME?", "AT#CONSUMECFG?", "AT#EVMONI?"}));
        QCOMPARE(dlg->SupportResult(), 1);
        QCOMPARE(dlg->IpSettingsSupported(), 0);
        QVERIFY(dlg->Tabs()->isEnabled());
        COMPARE_TEXTS(program.Boxes(), Strings{});
    }

    // Without a module, or with one that lacks the monitor, the window says why and its tabs stay disabled.
    void WithoutTheMonitor()
    {
        {
            modemsim::AtOptions module = Module();
            module.consume.supported = false;
            Program program(module);
            QVERIFY(program.Open());
            const std::size_t before = program.Sent().size();
            CTamblinDlg* dlg = program.OpenConsume();
            QVERIFY(dlg);
            COMPARE_TEXTS(program.SentSince(before), Strings{"AT#ENACONSUME?"});
            QVERIFY(!dlg->Tabs()->isEnabled());
            QVERIFY(dlg->GeneralPage()->StatusLabel()->isVisible());
            QCOMPARE(dlg->GeneralPage()->StatusLabel()->text(),
                     QStringLiteral("M2M Tamblin Consume\nnot present on this module"));
            COMPARE_TEXTS(program.Boxes(), Strings{});
        }
        {
            Program program;
            QVERIFY(program.window->OnInitDialog());
            program.window->show();
            QVERIFY(QTest::qWaitForWindowExposed(program.window.get()));
            CTamblinDlg* dlg = program.OpenConsume();
            QVERIFY(dlg);
            QVERIFY(!dlg->Tabs()->isEnabled());
            QCOMPARE(dlg->GeneralPage()->StatusLabel()->text(), QStringLiteral("module not connected"));
            QVERIFY(program.Sent().empty());
        }
    }

    // While another thread holds the module (a call whose window is hidden), every read and write of every
    // page is refused with who has it and sends nothing; a tab press still turns to its tab.
    void EveryExchangeRefusedWhileAnotherThreadHoldsTheModule()
    {
        Program program;
        QVERIFY(program.Open());
        CTamblinDlg* dlg = program.OpenConsume();
        QVERIFY(dlg);
        CTamblinGeneralDlg& general = *dlg->GeneralPage();
        ClickButton(Radio(&general, consumeid::DisableConsume));
        QVERIFY(ControlOf<QPushButton>(&general, consumeid::Ok)->isEnabled());

        testsupport::ForeignHold held(program.window->Port().Holds(), "a voice call");
        QVERIFY(held.Held());
        const struct {
            const char* name;
            std::function<void()> press;
            int tab; // the window's tab afterwards
        } cases[] = {
            {"Get status", [&] { ClickButton(ControlOf<QPushButton>(&general, consumeid::GetStatus)); }, 0},
            {"OK", [&] { ClickButton(ControlOf<QPushButton>(&general, consumeid::Ok)); }, 0},
            {"Rules tab", [&] { ClickTab(dlg->Tabs()->tabBar(), 1); }, 1},
            {"rule Save", [&] { ClickButton(ControlOf<QPushButton>(dlg->RuleTab()->Page(), ruleid::Save)); },
             1},
            {"Actions tab", [&] { ClickTab(dlg->Tabs()->tabBar(), 2); }, 2},
            {"action Save",
             [&] {
                 ClickButton(ControlOf<QPushButton>(dlg->ActionsTab()->Widget(),
                                                    pemro::network::CTamblinSingleAction::IDC_SAVE));
             },
             2},
        };
        for (const auto& c : cases) {
            const std::size_t before = program.Sent().size();
            program.boxes.clear();
            c.press();
            QTRY_COMPARE(dlg->Tabs()->currentIndex(), c.tab);
            COMPARE_TEXTS(program.Boxes(),
                          Strings{"The module is busy with a voice call: try again when it has finished"});
            QVERIFY2(program.SentSince(before).empty(), c.name);
        }
        QVERIFY(program.Monitor().settings.empty());
        QVERIFY(program.Monitor().ruleWrites.empty());
    }

    // Disconnect takes the channel away while the window is shown: the window says so, and a write still
    // asked of it finds no channel instead of the one that was deleted.
    void DisconnectWhileShown()
    {
        Program program;
        QVERIFY(program.Open());
        CTamblinDlg* dlg = program.OpenConsume();
        QVERIFY(dlg);
        CTamblinGeneralDlg& page = *dlg->GeneralPage();
        ClickButton(Radio(&page, consumeid::DisableConsume));
        QTest::mouseClick(program.window->Tile(CVorelCordwainDlg::IDC_DISCONNECT), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!program.window->Port().Connected(), kBound);
        QTRY_VERIFY(!dlg->Tabs()->isEnabled());
        QCOMPARE(page.StatusLabel()->text(), QStringLiteral("module not connected"));
        QVERIFY(page.StatusLabel()->isVisible());
        page.OnApply();
        page.GetConsumeStatus();
        COMPARE_TEXTS(program.Boxes(),
                      (Strings{"Error serial active", "Error serial active", "Error getting ENACONSUME"}));
        QVERIFY(program.Monitor().settings.empty());
    }
};

TESTSUPPORT_QT_MAIN(ConsumeWindowTest)
#include "consume_guitest.moc"
