// The command tree of the AT terminal driven offscreen as a user drives it: clicks, keys, the right-click
// menu, in-place label edits and the find dialog, over real command files in a fresh data folder.
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QtTest>

#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pemro/commandtree/windows/commandtreepanel.h"
#include "pemro/commandtree/windows/finddialog.h"
#include "pemro/commandtree/windows/treectrlx.h"
#include "pemro/commandtree/windows/treedialogs.h"
#include "pemro/terminal/terminallog.h"
#include "support/contextmenu.h"
#include "support/mousereach.h"
#include "support/qtmain.h"
#include "support/tempdir.h"
#include "support/textfit.h"
#include "support/treepanelhost.h"
#include "ui/messagebox.h"
#include "ui/text.h"

namespace fs = std::filesystem;

namespace {

// Ends each line with "\r\n", the last one included, so CrLf({"Main"}) gives "Main\r\n". Tests use
// it both to write command files and to compare them byte for byte with what the panel saved.
std::string CrLf(const std::vector<std::string>& lines)
{
    std::string bytes;
    for (const std::string& line : lines)
        bytes += line + "\r\n";
    return bytes;
}

// A test that supplies one of these names decides that file's content. A file left out still shows
// up in the tree, with the root "File n Test 0" and four AT items, and the expected outlines count
// on those entries.
const char* const kFile0 = "ATCommands_Custom0.txt";
const char* const kFile1 = "ATCommands_Custom1.txt";
const char* const kFile2 = "ATCommands_Custom2.txt";

// One message box as it was asked for. The tests fill it by position, {caption, text, icon,
// buttons}, so the order of the fields matters. The defaulted comparison covers all four, which
// lets QCOMPARE check a whole list of boxes at once.
struct Box {
    std::string caption;
    std::string text;
    ui::Icon icon = ui::Icon::None;
    ui::Buttons buttons = ui::Buttons::Ok;
    bool operator==(const Box&) const = default;
};

// The terminal window stand-in (a dialog with a default button, as the terminal has) holding the tree
// panel over the command files given, in a data folder of its own.
struct Rig {
    // Members are built in this order and destroyed in reverse. The fresh home must therefore
    // stand before the data path, whose initializer asks for the data folder, and it also outlives
    // the window, the handler and the panel.
    testsupport::FreshHome home;
    fs::path data = pemro::DataFolder();
    QDialog window;
    QPushButton* defaultButton = nullptr;
    testsupport::FakeTreePanelHost host;
    std::vector<Box> boxes;
    // Used up from the front, one for each question. Boxes with a lone OK button take nothing from
    // the queue, so a warning between two questions does not shift the answers.
    std::deque<int> answers; // for questions; none left: the box's default
    std::function<int(QFileDialog&)> fileDialog;
    // Stands in for the user on boxes and file dialogs. A file dialog goes to the fileDialog
    // callback, or is cancelled when none is set, and is not recorded in boxes. Being declared
    // before the panel, the handler is in place while the panel is created, and it is removed
    // after the panel is gone.
    ui::ScopedBoxHandler handler{[this](const ui::BoxRequest& request) {
        if (auto* dialog = qobject_cast<QFileDialog*>(request.dialog))
            return fileDialog ? fileDialog(*dialog) : int(ui::IDCANCEL);
        boxes.push_back({request.caption, request.text, request.icon, request.buttons});
        // The box is recorded before this check, so boxes also holds those that got their default
        // answer.
        if (request.buttons == ui::Buttons::Ok || answers.empty())
            return request.defaultAnswer;
        const int answer = answers.front();
        answers.pop_front();
        return answer;
    }};
    std::unique_ptr<pemro::CommandTreePanel> panel;
    pemro::CTreeCtrlX* tree = nullptr;

    // The order counts: command files go to disk before LoadCommandFiles reads them, and the host
    // is filled in before the panel is created on it. With customOnly false, roots from
    // ATCommands_Base.txt are shown as well.
    explicit Rig(const std::map<std::string, std::string>& files = {}, bool customOnly = true)
    {
        fs::create_directories(data);
        for (const auto& [name, bytes] : files)
            testsupport::WriteFile(data / name, bytes);
        host.window = &window;
        host.customOnly = customOnly;
        host.settings.TimerSeq = 1000;
        panel = std::make_unique<pemro::CommandTreePanel>(host);
        tree = panel->Control();
        defaultButton = new QPushButton(QStringLiteral("Send/Execute"), &window);
        // A QDialog presses its default button on Enter unless the focused widget keeps the key.
        // That makes this button the detector for an Enter that slips past the tree.
        defaultButton->setDefault(true);
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(panel->Widget());
        layout->addWidget(defaultButton);
        window.resize(420, 700);
        panel->LoadCommandFiles();
        // Clicks are aimed with item rectangles, which need a window that is shown and laid out. A
        // timeout gives just a warning, and the test goes on.
        window.show();
        if (!QTest::qWaitForWindowExposed(&window))
            qWarning("tree not exposed");
        // Key tests send their keys straight to the tree and expect it to have the focus, as it
        // would after a user had clicked into it.
        tree->setFocus();
    }
    ~Rig()
    {
        // The panel goes first, then pending events are delivered while the window, the host and
        // the box handler still exist. Left to the member order alone, the events would not be run
        // in between.
        panel.reset();
        QCoreApplication::processEvents();
    }
    // The box handler's lambda holds this pointer, so a copied Rig would have a handler that
    // writes into the original.
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    // Returns the bytes as they are on disk, so a test sees what was really saved and not what the
    // tree happens to show.
    std::string File(const char* name) const { return testsupport::ReadFile(data / name); }
    QWidget* Viewport() const { return tree->viewport(); }

    // The entry shown with this text under the root of that text (a root when no item is given).
    QTreeWidgetItem* Item(const QString& root, const QString& item = {}) const
    {
        // Compares the visible text and takes the first match, searching roots and their direct
        // children. Deeper entries are not found here; a test reaches them through child(). Each
        // call searches anew, so it also serves after the tree has been rebuilt.
        for (int r = 0; r < tree->topLevelItemCount(); ++r) {
            QTreeWidgetItem* shown = tree->topLevelItem(r);
            if (shown->text(0) != root)
                continue;
            if (item.isEmpty())
                return shown;
            for (int i = 0; i < shown->childCount(); ++i) {
                if (shown->child(i)->text(0) == item)
                    return shown->child(i);
            }
        }
        return nullptr;
    }
    // Like Item, but ends the whole run when the entry is missing, so callers need no null check.
    // It also opens the parent root and scrolls, because a click needs a rectangle inside the
    // viewport. A test asking whether a root is open must use Item instead, or it would see this
    // method's own expansion.
    QTreeWidgetItem* Required(const QString& root, const QString& item = {}) const
    {
        QTreeWidgetItem* shown = Item(root, item);
        if (shown == nullptr)
            qFatal("no entry %s / %s", qPrintable(root), qPrintable(item));
        if (shown->parent() != nullptr && !shown->parent()->isExpanded())
            tree->expandItem(shown->parent());
        tree->scrollToItem(shown);
        return shown;
    }
    // Every entry, items indented under their roots.
    QStringList Outline() const
    {
        // Walks the items and not the painted rows, so closed roots and a hidden tree give the
        // same list. It stops at the second level: an entry nested below an item does not appear.
        QStringList lines;
        for (int r = 0; r < tree->topLevelItemCount(); ++r) {
            QTreeWidgetItem* root = tree->topLevelItem(r);
            lines << root->text(0);
            for (int i = 0; i < root->childCount(); ++i)
                lines << QStringLiteral("  ") + root->child(i)->text(0);
        }
        return lines;
    }
    // Gives an empty string both when nothing is selected and when several entries are, so a
    // comparison with a label also proves that it is the sole selection.
    QString Selected() const
    {
        const QList<QTreeWidgetItem*> selected = tree->selectedItems();
        return selected.size() == 1 ? selected.front()->text(0) : QString();
    }

    QPoint OnLabel(QTreeWidgetItem* shown) const
    {
        // The item's rectangle begins after the indentation, so 4 pixels in from its left lands on
        // the label and not on the branch marker that opens and closes a root.
        const QRect row = tree->visualItemRect(shown);
        return QPoint(row.left() + 4, row.center().y());
    }
    QPoint RightOfLabel(QTreeWidgetItem* shown) const
    {
        // The rectangle reaches to the end of the column, so 4 pixels in from its right is still
        // in the entry's row but, for a short label, past the text.
        const QRect row = tree->visualItemRect(shown);
        return QPoint(row.right() - 4, row.center().y());
    }
    void Click(QTreeWidgetItem* shown) const
    {
        QTest::mouseClick(Viewport(), Qt::LeftButton, {}, OnLabel(shown));
    }
    // A click and the second press that makes it a double click.
    void DoubleClick(QTreeWidgetItem* shown) const
    {
        QTest::mouseClick(Viewport(), Qt::LeftButton, {}, OnLabel(shown));
        QTest::mouseDClick(Viewport(), Qt::LeftButton, {}, OnLabel(shown));
    }

    // Right-clicks at the point; while the menu is open `inMenu` sees it (and may choose an entry). False
    // when no menu opened.
    bool RightClick(const QPoint& at, const std::function<void(QMenu&)>& inMenu) const
    {
        return testsupport::RightClickMenu(Viewport(), at, inMenu);
    }
    // Chooses the menu entry with this text (top level or in a submenu) by clicking it.
    static void ClickEntry(QMenu& menu, const QString& text)
    {
        // QFAIL records the failure and returns from this helper alone; the lambda and the test
        // that called it carry on.
        if (!testsupport::ClickMenuEntry(menu, text))
            QFAIL(qPrintable(QStringLiteral("no menu entry ") + text));
    }
    // Right-click on the entry's label and choose a menu entry.
    void Choose(QTreeWidgetItem* shown, const QString& entry) const
    {
        // Takes an entry of the tree as it is now. A choice such as a move rebuilds the tree, so
        // look entries up again afterwards and do not reuse pointers from before. The check fails
        // when no menu opens at all.
        QVERIFY(RightClick(OnLabel(shown), [&](QMenu& menu) { ClickEntry(menu, entry); }));
    }
    // Opens the menu without choosing anything. The point, when given, replaces the label
    // position, which lets a test click beside the text. The list stays empty if no menu opened.
    QStringList MenuOf(QTreeWidgetItem* shown, const QPoint* at = nullptr) const
    {
        QStringList entries;
        RightClick(at != nullptr ? *at : OnLabel(shown), [&](QMenu& menu) { entries = Describe(menu, ""); });
        return entries;
    }
    // One line per entry: its label, "(greyed)" and "(checked)" as shown; submenus indented.
    static QStringList Describe(const QMenu& menu, const QString& indent)
    {
        QStringList lines;
        // Recurses into submenus with two more spaces of indent, so the "2 items" entry below
        // "start sequencing n items" reads "  2 items". Separators become "-" after the indent of
        // their level.
        for (QAction* action : menu.actions()) {
            if (action->isSeparator()) {
                lines << indent + QStringLiteral("-");
                continue;
            }
            QString line = indent + action->text();
            // The order of the suffixes is fixed, since tests compare whole lines: an entry that
            // is both would read "x (greyed) (checked)".
            if (!action->isEnabled())
                line += QStringLiteral(" (greyed)");
            if (action->isChecked())
                line += QStringLiteral(" (checked)");
            lines << line;
            if (action->menu() != nullptr)
                lines << Describe(*action->menu(), indent + QStringLiteral("  "));
        }
        return lines;
    }
    static QStringList Enabled(const QStringList& described)
    {
        // Works on the lines made by Describe. From "-", "delete item (greyed)" and "find" just
        // "find" is left. Submenu lines keep their indent, and a "(checked)" suffix stays on the
        // line.
        QStringList enabled;
        for (const QString& line : described) {
            if (line != QStringLiteral("-") && !line.contains(QStringLiteral("(greyed)")))
                enabled << line;
        }
        return enabled;
    }

    QLineEdit* LabelEditor() const
    {
        // Qt's item views make the in-place editor a child of the viewport. A closed editor is
        // hidden first and deleted later, so one that is still there but invisible must not count
        // as open.
        for (QLineEdit* editor : tree->viewport()->findChildren<QLineEdit*>()) {
            if (editor->isVisible())
                return editor;
        }
        return nullptr;
    }
    // Types into the open label editor and ends the edit with the key.
    void TypeLabel(const QString& text, Qt::Key end) const
    {
        QLineEdit* editor = LabelEditor();
        QVERIFY(editor != nullptr);
        // Clearing the text first makes an empty label possible: with an empty string keyClicks
        // types nothing, and the old label would otherwise remain.
        editor->selectAll();
        QTest::keyClick(editor, Qt::Key_Delete);
        QTest::keyClicks(editor, text);
        QTest::keyClick(editor, end);
        // Qt's delegate finishes an edit through the event loop, so the editor may still be
        // visible right after the key. Waiting here lets callers read the tree and the file at
        // once.
        QTRY_VERIFY(LabelEditor() == nullptr);
    }
    QList<pemro::CFindDialog*> FindDialogs() const
    {
        // Looks through the application's top-level widgets and does not ask the tree for its
        // dialog, so a second dialog opened by mistake would be counted too.
        QList<pemro::CFindDialog*> open;
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (auto* dialog = qobject_cast<pemro::CFindDialog*>(top);
                dialog != nullptr && dialog->isVisible())
                open << dialog;
        }
        return open;
    }
};

// The three file colours mark which command file an entry came from. Comments and disabled entries
// have colours of their own that take the place of the file's.
const QColor kFile0Blue(0, 0, 128);
const QColor kFile1Purple(128, 0, 192);
const QColor kFile2Blue(0, 64, 192);
const QColor kCommentGreen(0, 109, 74);
const QColor kGrey(192, 192, 192);
// Expected for entries of the base file, and for an item that has just been enabled again and not
// yet rebuilt.
const QColor kBlack(0, 0, 0);

QColor Foreground(QTreeWidgetItem* shown)
{
    // An entry without a foreground of its own yields a default brush, whose colour is black. A
    // match with kBlack therefore does not tell a black entry from one that was never coloured.
    return shown->data(0, Qt::ForegroundRole).value<QBrush>().color();
}

// The first roots of the files that a test does not supply. They appear in file order, so supplied
// roots of file 1 stand between kRoot0 and kRoot2.
const QString kRoot0 = QStringLiteral("File 0 Test 0");
const QString kRoot1 = QStringLiteral("File 1 Test 0");
const QString kRoot2 = QStringLiteral("File 2 Test 0");

} // namespace

// Qt Test runs each private slot as a test of its own. State lives in a Rig, or in the last test
// in a fresh home, created inside the slot, so the tests do not depend on their order.
class CommandTreeTest : public QObject {
    Q_OBJECT
private slots:
    // Supplies file 1 alone and checks how its tags are read: they vanish from the labels and
    // return as font and colour. "<B>" before a root and "<b>" before an item mean bold, "<D>" and
    // "<d>" mean disabled.
    void ShowsTheCommandFilesWithTheirColoursAndFonts()
    {
        Rig rig({{kFile1,
                  CrLf({"<B>Tools", "\t;<b>AT+CSQ", "\t;#note", "\t;<d>AT+CFUN=1", "<D>Old", "\t;ATI"})}});
        QCOMPARE(rig.tree->objectName(), QStringLiteral("1092"));
        QVERIFY(rig.tree->isHeaderHidden());
        QCOMPARE(rig.Outline(), (QStringList{kRoot0, "  AT", "  AT+CGMM", "  AT+CGMR", "  AT+COPS?", "Tools",
                                             "  AT+CSQ", "  #note", "  AT+CFUN=1", "Old", "  ATI", kRoot2,
                                             "  AT", "  AT+CGMM", "  AT+CGMR", "  AT+COPS?"}));
        struct Case {
            QString root, item;
            QColor colour;
            bool bold, italic;
        };
        // The cases fix which rule wins. Grey replaces the file colour on a disabled entry, but is
        // not passed down: "ATI" under the disabled root "Old" stays purple. "#note" is green and
        // italic although its line carries no italic tag.
        const Case cases[] = {
            {kRoot0, {}, kFile0Blue, true, false},          {kRoot0, "AT+CGMM", kFile0Blue, true, false},
            {"Tools", "AT+CSQ", kFile1Purple, true, false}, {"Tools", "#note", kCommentGreen, false, true},
            {"Tools", "AT+CFUN=1", kGrey, false, false},    {"Old", {}, kGrey, false, false},
            {"Old", "ATI", kFile1Purple, false, false},     {kRoot2, "AT+COPS?", kFile2Blue, true, false},
        };
        for (const Case& c : cases) {
            QTreeWidgetItem* shown = rig.Required(c.root, c.item);
            QCOMPARE(Foreground(shown), c.colour);
            QCOMPARE(shown->font(0).bold(), c.bold);
            QCOMPARE(shown->font(0).italic(), c.italic);
            QCOMPARE(shown->font(0).family(), rig.tree->font().family());
        }
        // Focus alone selects nothing; a refresh that hides the tree hides the control until the next one.
        QVERIFY(rig.tree->hasFocus());
        QCOMPARE(rig.Selected(), QString());
        QCOMPARE(rig.panel->Editor().Tree().Selected(), pemro::kNoItem);
        // Hiding leaves the entries in place: 5 lines for file 0, 6 for "Tools" and "Old" with
        // their items, and 5 for file 2 make the 16 checked below.
        rig.panel->Editor().RefreshHideTree();
        QVERIFY(rig.tree->isHidden());
        QCOMPARE(rig.Outline().size(), 16);
        rig.panel->Editor().RefreshTree();
        QVERIFY(rig.tree->isVisible());

        // A new tree font is taken by every entry at once.
        QFont bigger = rig.tree->font();
        bigger.setPixelSize(19);
        // Entries carry fonts of their own, so a change of the tree's font has to be worked into
        // each of them. The size must arrive without losing the bold style.
        rig.panel->SetTreeFont(bigger);
        QCOMPARE(rig.Required(kRoot0, "AT")->font(0).pixelSize(), 19);
        QVERIFY(rig.Required(kRoot0, "AT")->font(0).bold());
    }

    // The fake host keeps two records: commandEdit is the text copied into the command field, and
    // posted lists the commands sent. A single click changes the first and leaves the second
    // alone.
    void ClicksEnterAndDoubleClicksPickAndSendItems()
    {
        Rig rig({{kFile0, CrLf({"Main", "\t;AT+CSQ", "\t;#only a note", "\t;<d>AT+CFUN=0"})}});
        rig.Click(rig.Required("Main", "AT+CSQ"));
        QCOMPARE(rig.Selected(), QStringLiteral("AT+CSQ"));
        QCOMPARE(rig.host.commandEdit, std::string("AT+CSQ"));
        QVERIFY(rig.host.posted.empty());
        // In many item views Ctrl+click on a selected entry takes it out of the selection. Here
        // the entry has to stay selected.
        QTest::mouseClick(rig.Viewport(), Qt::LeftButton, Qt::ControlModifier,
                          rig.OnLabel(rig.Required("Main", "AT+CSQ")));
        QCOMPARE(rig.Selected(), QStringLiteral("AT+CSQ"));

        // Enter sends the selected command and never reaches the window's default button.
        bool pressed = false;
        QObject::connect(rig.defaultButton, &QPushButton::clicked, [&] { pressed = true; });
        // Key_Return is the main key and Key_Enter the one on the keypad. The test uses both, as
        // they arrive as different key codes.
        QTest::keyClick(rig.tree, Qt::Key_Return);
        QCOMPARE(rig.host.posted, std::vector<std::string>{"AT+CSQ"});
        QVERIFY(!pressed);

        // A comment is neither copied nor sent.
        rig.Click(rig.Required("Main", "#only a note"));
        QCOMPARE(rig.Selected(), QStringLiteral("#only a note"));
        QTest::keyClick(rig.tree, Qt::Key_Enter);
        // The field still holds the command from the earlier click, which shows that the comment
        // was not copied over it.
        QCOMPARE(rig.host.commandEdit, std::string("AT+CSQ"));
        QCOMPARE(rig.host.posted.size(), std::size_t(1));

        // A disabled entry cannot be selected, and the double click that follows sends nothing.
        QTreeWidgetItem* disabled = rig.Required("Main", "AT+CFUN=0");
        // Neither of the two clicks may move the selection, so it stays on the comment chosen
        // before and the count of sent commands stays at one.
        rig.DoubleClick(disabled);
        QCOMPARE(rig.Selected(), QStringLiteral("#only a note"));
        QCOMPARE(rig.host.posted.size(), std::size_t(1));

        // A double click on a command sends it; while not connected it is only copied.
        rig.DoubleClick(rig.Required("Main", "AT+CSQ"));
        // One more entry and not two: of the two clicks, the first merely selects and copies, and
        // the second sends.
        QCOMPARE(rig.host.posted, (std::vector<std::string>{"AT+CSQ", "AT+CSQ"}));
        rig.host.connected = false;
        // Moves the selection away and empties the field first, so that "AT+CSQ" found there
        // afterwards can come from nothing but this double click.
        rig.Click(rig.Required("Main", "#only a note"));
        rig.host.commandEdit.clear();
        rig.DoubleClick(rig.Required("Main", "AT+CSQ"));
        QCOMPARE(rig.host.commandEdit, std::string("AT+CSQ"));
        QCOMPARE(rig.host.posted.size(), std::size_t(2));

        // Enter on a root opens and closes it; Escape leaves the window open.
        QTreeWidgetItem* root = rig.Required("Main");
        // The lookups of items above opened this root. Closing it gives a known start, so the
        // first Enter must open it and the second must close it.
        rig.tree->collapseItem(root);
        rig.Click(root);
        QTest::keyClick(rig.tree, Qt::Key_Return);
        QVERIFY(root->isExpanded());
        QTest::keyClick(rig.tree, Qt::Key_Return);
        QVERIFY(!root->isExpanded());
        // A plain QDialog closes on Escape, so the window staying visible means that the tree kept
        // the key.
        QTest::keyClick(rig.tree, Qt::Key_Escape);
        QVERIFY(rig.window.isVisible());
        QVERIFY(!pressed);
    }

    // Tries both ways in, a call to expandItem and a double click. Required is given no item here,
    // so it does not try to open the root itself.
    void ADisabledEntryCannotBeOpened()
    {
        Rig rig({{kFile0, CrLf({"<D>Parked", "\t;AT"})}});
        QTreeWidgetItem* parked = rig.Required("Parked");
        rig.tree->expandItem(parked);
        QVERIFY(!parked->isExpanded());
        rig.DoubleClick(parked);
        QVERIFY(!parked->isExpanded());
    }

    void ARunningSequenceLocksTheTree()
    {
        // The label carries the sequence's period. With 60000 ms the timer is still running for
        // all the checks that follow, while 20 ms lets a whole sequence finish within the test.
        Rig rig({{kFile0,
                  CrLf({"Slow [60000ms]", "\t;AT", "\t;AT+CGMM", "Fast [20ms]", "\t;ATI", "\t;AT+CSQ"})}});
        rig.Choose(rig.Required("Slow [60000ms]"), QStringLiteral("start sequencing \"Slow [60000ms]\""));
        QVERIFY(rig.panel->SequenceTimerRunning());
        // Taken after the start, because choosing the menu entry can itself change the selection
        // and the command field. From here on nothing the user does may alter them.
        const std::string edit = rig.host.commandEdit;
        const QString selected = rig.Selected();

        QTreeWidgetItem* other = rig.Required("Fast [20ms]", "ATI");
        rig.Click(other);
        rig.DoubleClick(other);
        QCOMPARE(rig.Selected(), selected);
        QCOMPARE(rig.host.commandEdit, edit);
        QVERIFY(!rig.RightClick(rig.OnLabel(other), [](QMenu&) {}));
        // A locked tree must still swallow Enter. If it merely ignored the key, the dialog would
        // press Send/Execute in the middle of a sequence.
        bool pressed = false;
        QObject::connect(rig.defaultButton, &QPushButton::clicked, [&] { pressed = true; });
        const std::size_t posted = rig.host.posted.size();
        QTest::keyClick(rig.tree, Qt::Key_Return);
        QCOMPARE(rig.host.posted.size(), posted);
        QVERIFY(!pressed);

        // Nothing is deleted while the sequence runs (the terminal's button says why); the window's Stop
        // Loop ends it and frees the tree.
        const int count = rig.tree->topLevelItemCount();
        rig.panel->OnDeleteItem();
        QVERIFY(rig.boxes.empty());
        QCOMPARE(rig.tree->topLevelItemCount(), count);
        QCOMPARE(rig.Selected(), selected);
        rig.panel->StopLoop();
        QVERIFY(!rig.panel->SequenceTimerRunning());
        QVERIFY(!rig.panel->Sequence().Sequencing());
        QVERIFY(!rig.panel->Sequence().Looping());
        // A lower bound, so the test holds however often the host is told of the stop, as long as
        // it is told.
        QVERIFY(rig.host.sequenceStops >= 1);
        rig.Click(other);
        QCOMPARE(rig.Selected(), QStringLiteral("ATI"));

        // A short period runs the root's items through the window, one after the other, and stops.
        rig.host.sequenceItems.clear();
        rig.Choose(rig.Required("Fast [20ms]"), QStringLiteral("start sequencing \"Fast [20ms]\""));
        // The macro keeps the event loop running while it waits, which the sequence timer needs in
        // order to fire. The 10 seconds are a ceiling, and the wait ends as soon as the timer
        // stops.
        QTRY_VERIFY_WITH_TIMEOUT(!rig.panel->SequenceTimerRunning(), 10000);
        QCOMPARE(rig.host.sequenceItems, (std::vector<std::string>{"ATI", "AT+CSQ"}));
    }

    void TheMenuShowsTheEntriesOfTheClickedEntry()
    {
        Rig rig({{kFile1, CrLf({"R1", "\t;AT", "\t;AT+CGMM", "R2", "\t;ATI", "R3"})}});
        // The flag is set directly in the settings, so the tree has to be rebuilt to follow it.
        // File 2 is then hidden, and the menu offers "unhide" for it and "hide" for the other two.
        rig.host.settings.Hide_Unhide_2 = 1;
        rig.panel->Rebuild();
        rig.host.wok = true;
        const QStringList root = rig.MenuOf(rig.Required("R1"));
        QCOMPARE(rig.Selected(), QStringLiteral("R1"));
        // Several greyed entries follow from where R1 stands. It is the first root of its file, so
        // it cannot move up even though file 0's root is above it in the tree; R2 comes after it,
        // so it can move down. It has two items, so sequencing is offered for 2 and greyed for 3,
        // 4 and 5.
        QCOMPARE(root, (QStringList{"enable \"R1\" (greyed)",
                                    "disable \"R1\"",
                                    "-",
                                    "move root up (greyed)",
                                    "move root down",
                                    "-",
                                    "edit root label \"R1\"",
                                    "-",
                                    "-",
                                    "check to sequence via ##WOK (checked)",
                                    "-",
                                    "start sequencing \"R1\"",
                                    "start sequencing n items",
                                    "  2 items",
                                    "  3 items (greyed)",
                                    "  4 items (greyed)",
                                    "  5 items (greyed)",
                                    "stop current sequencing (greyed)",
                                    "-",
                                    "loop on sequence \"R1\" (greyed)",
                                    "loop on n items (greyed)",
                                    "  2 items (greyed)",
                                    "  3 items (greyed)",
                                    "  4 items (greyed)",
                                    "  5 items (greyed)",
                                    "stop current looping (greyed)",
                                    "-",
                                    "-",
                                    "delete item (greyed)",
                                    "-",
                                    "delete root \"R1\"",
                                    "add root item",
                                    "-",
                                    "-",
                                    "find",
                                    "-",
                                    "-",
                                    "single-row <-> multi-row (greyed)",
                                    "-",
                                    "-",
                                    "hide file \"Custom 0\"",
                                    "hide file \"Custom 1\"",
                                    "unhide file \"Custom 2\"",
                                    "-",
                                    "change file \"Custom 0\"",
                                    "change file \"Custom 1\"",
                                    "change file \"Custom 2\"",
                                    "-",
                                    "change all Custom files",
                                    "-"}));

        // The WOK entry flips the terminal's option.
        rig.Choose(rig.Required("R1"), QStringLiteral("check to sequence via ##WOK"));
        QVERIFY(!rig.host.wok);

        // Beside the label of another root: the entries name that root, the selection stays.
        QTreeWidgetItem* r2 = rig.Required("R2");
        // Clicking beside the text keeps the selection on R1 while the menu acts on R2, so the
        // menu's target and the selected entry are two different things.
        const QPoint beside = rig.RightOfLabel(r2);
        const QStringList besideMenu = rig.MenuOf(r2, &beside);
        QCOMPARE(rig.Selected(), QStringLiteral("R1"));
        QVERIFY(besideMenu.contains(QStringLiteral("delete root \"R2\"")));

        // Below every entry no menu opens; from the keyboard the entry under the pointer counts.
        const QPoint below(10, rig.Viewport()->height() - 3);
        QVERIFY(!rig.RightClick(below, [](QMenu&) {}));
        QStringList keyboardMenu;
        // Sending the event does not return while the menu is open. The zero timer is therefore
        // started beforehand: it fires inside the menu's own event loop, notes the entries and
        // closes the menu, which lets sendEvent return.
        QTimer look;
        look.setSingleShot(true);
        QObject::connect(&look, &QTimer::timeout, [&] {
            if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
                keyboardMenu = Rig::Describe(*menu, "");
                menu->close();
            }
        });
        // The event itself carries the position (0, 0), and the pointer is over R3. A menu naming
        // R3 thus shows that the pointer decides and not the event's own position.
        QCursor::setPos(rig.Viewport()->mapToGlobal(rig.OnLabel(rig.Required("R3"))));
        look.start(0);
        QContextMenuEvent key(QContextMenuEvent::Keyboard, QPoint(0, 0), QCursor::pos());
        QApplication::sendEvent(rig.Viewport(), &key);
        // If no menu opened, the timer may still be pending. Stopping it keeps it from closing a
        // menu that a later step opens.
        look.stop();
        QVERIFY(keyboardMenu.contains(QStringLiteral("delete root \"R3\"")));

        // A disabled item: it can be enabled or deleted, nothing else of its own.
        rig.Choose(rig.Required("R1", "AT+CGMM"), QStringLiteral("disable \"AT+CGMM\""));
        // AT+CGMM is the second and last item of R1, which is why "move up" is among the entries
        // and "move down" is not.
        const QStringList disabled = Rig::Enabled(rig.MenuOf(rig.Required("R1", "AT+CGMM")));
        QCOMPARE(disabled,
                 (QStringList{"enable \"AT+CGMM\"", "move up\"AT+CGMM\"", "delete item \"AT+CGMM\"", "find",
                              "hide file \"Custom 0\"", "hide file \"Custom 1\"", "unhide file \"Custom 2\"",
                              "change file \"Custom 0\"", "change file \"Custom 1\"",
                              "change file \"Custom 2\"", "change all Custom files"}));

        // While a loop is marked, only stopping it, find and the file changes are offered.
        rig.panel->Sequence().SetLooping(true);
        QCOMPARE(
            Rig::Enabled(rig.MenuOf(rig.Required("R2"))),
            (QStringList{"stop current looping", "find", "change file \"Custom 0\"",
                         "change file \"Custom 1\"", "change file \"Custom 2\"", "change all Custom files"}));
        rig.panel->StopLoop();
    }

    // Follows one item through disable and enable, comparing the whole file each time, so that a
    // change to any neighbouring line would be noticed as well.
    void EnableAndDisableRecolourAndSave()
    {
        Rig rig;
        QTreeWidgetItem* item = rig.Required(kRoot1, "AT+CGMR");
        rig.Choose(item, QStringLiteral("disable \"AT+CGMR\""));
        QCOMPARE(Foreground(rig.Required(kRoot1, "AT+CGMR")), kGrey);
        // The disabled tag goes in front of the bold tag, "<d><b>", and the bold tag is kept.
        // Enabling removes "<d>" alone and restores the earlier bytes.
        QCOMPARE(rig.File(kFile1), CrLf({"<B>File 1 Test 0", "\t;<b>AT", "\t;<b>AT+CGMM", "\t;<d><b>AT+CGMR",
                                         "\t;<b>AT+COPS?"}));
        rig.Choose(rig.Required(kRoot1, "AT+CGMR"), QStringLiteral("enable \"AT+CGMR\""));
        // Enabling paints the item black at first; its file's colour returns with the next
        // rebuild.
        QCOMPARE(Foreground(rig.Required(kRoot1, "AT+CGMR")), kBlack);
        QCOMPARE(rig.File(kFile1),
                 CrLf({"<B>File 1 Test 0", "\t;<b>AT", "\t;<b>AT+CGMM", "\t;<b>AT+CGMR", "\t;<b>AT+COPS?"}));
        // The next rebuild gives it its file's colour again.
        rig.panel->Rebuild();
        QCOMPARE(Foreground(rig.Required(kRoot1, "AT+CGMR")), kFile1Purple);
    }

    void MovesRebuildTheTreeWithTheRootOpen()
    {
        Rig rig({{kFile0, CrLf({"First", "\t;A", "\t;B", "\t;C", "Second", "\t;D"})}});
        // "B" changes places with the item after it, so A, B, C becomes A, C, B in both the tree
        // and the file.
        rig.Choose(rig.Required("First", "B"), QStringLiteral("move down\"B\""));
        QCOMPARE(rig.Outline(), (QStringList{"First", "  A", "  C", "  B", "Second", "  D", kRoot1, "  AT",
                                             "  AT+CGMM", "  AT+CGMR", "  AT+COPS?", kRoot2, "  AT",
                                             "  AT+CGMM", "  AT+CGMR", "  AT+COPS?"}));
        // Asks through Item, since Required could open the root itself and hide a rebuild that
        // left it closed.
        QVERIFY(rig.Item("First")->isExpanded());
        QCOMPARE(rig.File(kFile0), CrLf({"First", "\t;A", "\t;C", "\t;B", "Second", "\t;D"}));

        // A root moves together with its items: the block "Second", "D" now stands before "First"
        // and its three items.
        rig.Choose(rig.Required("Second"), QStringLiteral("move root up"));
        QCOMPARE(rig.File(kFile0), CrLf({"Second", "\t;D", "First", "\t;A", "\t;C", "\t;B"}));
        QCOMPARE(rig.tree->topLevelItem(0)->text(0), QStringLiteral("Second"));
    }

    // Runs the same deletion with No and with Yes, each in a Rig of its own, so that the second
    // pass starts again from the full file.
    void DeletingAnItemAsksWithItsText()
    {
        struct Case {
            const char* name;
            int answer;
            std::string file;
        };
        const Case cases[] = {
            {"No keeps it", ui::IDNO, CrLf({"Main", "\t;AT", "\t;AT+CSQ", "\t;ATI"})},
            {"Yes deletes it", ui::IDYES, CrLf({"Main", "\t;AT", "\t;ATI"})},
        };
        for (const Case& c : cases) {
            Rig rig({{kFile0, CrLf({"Main", "\t;AT", "\t;AT+CSQ", "\t;ATI"})}});
            rig.answers = {c.answer};
            rig.Choose(rig.Required("Main", "AT+CSQ"), QStringLiteral("delete item \"AT+CSQ\""));
            QCOMPARE(
                rig.boxes,
                (std::vector<Box>{{"Delete Item", "Are you sure to delete the selected item?\n\n>>>   AT+CSQ",
                                   ui::Icon::Question, ui::Buttons::YesNo}}));
            // The case name is given as the message because a bare failure inside the loop would
            // not tell which answer it belongs to.
            QVERIFY2(rig.File(kFile0) == c.file, c.name);
            // Compares two truths: the item is gone exactly when the answer was Yes. With No both
            // sides are false, with Yes both are true.
            QCOMPARE(rig.Item("Main", "AT+CSQ") == nullptr, c.answer == ui::IDYES);
        }
        // The Delete button takes the selection; a disabled entry is named as the active one from the menu.
        Rig rig({{kFile0, CrLf({"Main", "\t;AT", "\t;<d>AT+CSQ"})}});
        // Two questions follow, one from the button and one from the menu, and each takes one of
        // these answers.
        rig.answers = {ui::IDYES, ui::IDYES};
        rig.Click(rig.Required("Main", "AT"));
        rig.panel->OnDeleteItem();
        // Puts the selection on the root. A right-click does not select the disabled entry, so the
        // box says "active item" for it, where the button's box says "selected item".
        rig.Click(rig.Required("Main"));
        rig.Choose(rig.Required("Main", "AT+CSQ"), QStringLiteral("delete item \"AT+CSQ\""));
        QCOMPARE(rig.boxes,
                 (std::vector<Box>{{"Delete Item", "Are you sure to delete the selected item?\n\n>>>   AT",
                                    ui::Icon::Question, ui::Buttons::YesNo},
                                   {"Delete Item", "Are you sure to delete the active item?\n\n>>>   AT+CSQ",
                                    ui::Icon::Question, ui::Buttons::YesNo}}));
        // A root may lose its last item and remain, in the file as a bare line and in the tree
        // without children.
        QCOMPARE(rig.File(kFile0), CrLf({"Main"}));
        QCOMPARE(rig.Item("Main")->childCount(), 0);
    }

    void RootsAreDeletedAndAddedThroughTheFiles()
    {
        // Boxes about roots carry the application's name as caption, unlike those for items, which
        // say "Delete Item".
        const std::string app = ui::FromQString(QApplication::applicationName());
        Rig rig({{kFile0, CrLf({"One", "\t;AT", "Two", "\t;ATI"})}});
        rig.answers = {ui::IDYES};
        rig.Choose(rig.Required("Two"), QStringLiteral("delete root \"Two\""));
        QCOMPARE(rig.boxes,
                 (std::vector<Box>{{app, "Are you sure to delete the selected ROOT item?\n\n>>>   Two",
                                    ui::Icon::Question, ui::Buttons::YesNo}}));
        QCOMPARE(rig.File(kFile0), CrLf({"One", "\t;AT"}));
        QVERIFY(rig.Item("Two") == nullptr);

        rig.boxes.clear();
        // A file must keep at least one root. This is the last one of file 2, so a warning with an
        // OK button comes up in place of the question, and nothing is deleted.
        rig.Choose(rig.Required(kRoot2), QStringLiteral("delete root \"File 2 Test 0\""));
        QCOMPARE(rig.boxes,
                 (std::vector<Box>{{app, "It is not possible to delete all the roots in file \"Custom 2\"",
                                    ui::Icon::Warning, ui::Buttons::Ok}}));
        QVERIFY(rig.Item(kRoot2) != nullptr);

        rig.boxes.clear();
        // The new root is written at the end of the clicked root's file, here after the items of
        // file 1. In the tree it has index 2: "One" is 0, "File 1 Test 0" is 1, and file 2's root
        // follows it.
        rig.Choose(rig.Required(kRoot1), QStringLiteral("add root item"));
        QVERIFY(rig.boxes.empty());
        QCOMPARE(rig.File(kFile1), CrLf({"<B>File 1 Test 0", "\t;<b>AT", "\t;<b>AT+CGMM", "\t;<b>AT+CGMR",
                                         "\t;<b>AT+COPS?", "<B>new item 11"}));
        QCOMPARE(rig.tree->topLevelItem(2)->text(0), QStringLiteral("new item 11"));
        QCOMPARE(rig.tree->topLevelItem(2)->childCount(), 0);
        QVERIFY(rig.tree->topLevelItem(2)->font(0).bold());
        QCOMPARE(Foreground(rig.tree->topLevelItem(2)), kFile1Purple);
    }

    // Both choices are made from file 1's root, because file 0's own root is gone after the first.
    // The setting is 1 while the file is hidden and 0 when it is shown.
    void HidingAFileTakesItsRootsAway()
    {
        Rig rig;
        rig.Choose(rig.Required(kRoot1), QStringLiteral("hide file \"Custom 0\""));
        QCOMPARE(rig.host.settings.Hide_Unhide_0, 1);
        QVERIFY(rig.Item(kRoot0) == nullptr);
        QCOMPARE(rig.tree->topLevelItem(0)->text(0), kRoot1);
        rig.Choose(rig.Required(kRoot1), QStringLiteral("unhide file \"Custom 0\""));
        QCOMPARE(rig.host.settings.Hide_Unhide_0, 0);
        QCOMPARE(rig.tree->topLevelItem(0)->text(0), kRoot0);
    }

    void LabelsAreEditedInPlace()
    {
        Rig rig({{kFile2, CrLf({"Tools", "\t;AT+CSQ", "\t;ATI"})}});
        rig.Choose(rig.Required("Tools", "AT+CSQ"), QStringLiteral("edit label \"AT+CSQ\""));
        // The choice from the menu opens the editor over the entry, filled with the present label.
        // Nothing is saved until TypeLabel ends the edit with Return.
        QVERIFY(rig.LabelEditor() != nullptr);
        QCOMPARE(rig.LabelEditor()->text(), QStringLiteral("AT+CSQ"));
        rig.TypeLabel(QStringLiteral("AT+CREG?"), Qt::Key_Return);
        // Cuts out the root and its two items by the root's position, so the roots of the files
        // before it need not be listed.
        QCOMPARE(rig.Outline().mid(rig.Outline().indexOf("Tools"), 3),
                 (QStringList{"Tools", "  AT+CREG?", "  ATI"}));
        QCOMPARE(rig.File(kFile2), CrLf({"Tools", "\t;AT+CREG?", "\t;ATI"}));

        // A comment turns italic and green; back again it takes its file's colour.
        rig.Choose(rig.Required("Tools", "AT+CREG?"), QStringLiteral("edit label \"AT+CREG?\""));
        // The leading "#" makes the item a comment, and the saved line gains an "<i>" tag.
        // Removing the "#" takes the italic style away again, and the line goes back to
        // "\t;AT+CREG?".
        rig.TypeLabel(QStringLiteral("#AT+CREG?"), Qt::Key_Return);
        QTreeWidgetItem* comment = rig.Required("Tools", "#AT+CREG?");
        QVERIFY(comment->font(0).italic());
        QCOMPARE(Foreground(comment), kCommentGreen);
        QCOMPARE(rig.File(kFile2), CrLf({"Tools", "\t;<i>#AT+CREG?", "\t;ATI"}));
        rig.Choose(comment, QStringLiteral("edit label \"#AT+CREG?\""));
        rig.TypeLabel(QStringLiteral("AT+CREG?"), Qt::Key_Return);
        QVERIFY(!rig.Required("Tools", "AT+CREG?")->font(0).italic());
        QCOMPARE(Foreground(rig.Required("Tools", "AT+CREG?")), kFile2Blue);

        // An empty label and a cancelled edit change nothing; Escape does not close the window.
        const std::string before = rig.File(kFile2);
        // Two ways to end with no change: Return on an emptied editor, and Escape after typing
        // "ATZ". The file is compared with the bytes read before the loop in both passes.
        for (const Qt::Key end : {Qt::Key_Return, Qt::Key_Escape}) {
            rig.Choose(rig.Required("Tools", "AT+CREG?"), QStringLiteral("edit label \"AT+CREG?\""));
            rig.TypeLabel(end == Qt::Key_Return ? QString() : QStringLiteral("ATZ"), end);
            QVERIFY(rig.Item("Tools", "AT+CREG?") != nullptr);
            QCOMPARE(rig.File(kFile2), before);
            QVERIFY(rig.window.isVisible());
        }

        // A root is renamed in its file too.
        rig.Choose(rig.Required("Tools"), QStringLiteral("edit root label \"Tools\""));
        rig.TypeLabel(QStringLiteral("Net"), Qt::Key_Return);
        QVERIFY(rig.Item("Net") != nullptr);
        QCOMPARE(rig.File(kFile2), CrLf({"Net", "\t;AT+CREG?", "\t;ATI"}));
    }

    // A typed label never becomes file syntax: a root renamed ";x" would come back as an item of the root
    // above it, one renamed "<D>R" disabled. Such a label is refused with a warning and nothing changes; a
    // label the file can hold comes back from it as typed.
    void LabelsTheFileCannotHoldAreRefused()
    {
        const std::string app = ui::FromQString(QApplication::applicationName());
        // Mixes plain and bold lines on purpose. The line of "Tools" begins with the name itself,
        // while that of "Net" begins with "<B>", and this decides whether a leading ";" can be
        // kept.
        const std::string file = CrLf({"Tools", "\t;<b>AT+CSQ", "<B>Net", "\t;ATI"});
        Rig rig({{kFile2, file}});
        struct Case {
            QString root, item, menu, label;
            std::string text;
        };
        // The limits differ by kind. A leading ";" or white space is refused for a plain root,
        // whereas a leading style tag is refused for roots and items alike, even for AT+CSQ, whose
        // line already has a "<b>" in front of the label.
        const Case cases[] = {
            {"Tools", {}, "edit root label \"Tools\"", ";x", "A command tree root cannot begin with \";\"."},
            {"Tools",
             {},
             "edit root label \"Tools\"",
             "<D>R",
             "A command tree text cannot begin with \"<D>\"."},
            {"Tools",
             {},
             "edit root label \"Tools\"",
             " Tools",
             "A command tree root cannot begin with white space."},
            {"Tools", "AT+CSQ", "edit label \"AT+CSQ\"", "<d>AT+X",
             "A command tree text cannot begin with \"<d>\"."},
        };
        for (const Case& c : cases) {
            // Emptied in each pass, so the comparison proves that exactly one warning came up for
            // this label. The entry must keep its old name, as the next pass looks it up by that
            // name.
            rig.boxes.clear();
            rig.Choose(rig.Required(c.root, c.item), c.menu);
            rig.TypeLabel(c.label, Qt::Key_Return);
            QCOMPARE(rig.boxes, (std::vector<Box>{{app, c.text, ui::Icon::Warning, ui::Buttons::Ok}}));
            QVERIFY(rig.Item(c.root, c.item) != nullptr);
            QCOMPARE(rig.File(kFile2), file);
        }

        // The bold root's line begins with its tag, so ";x" is a name it can hold.
        rig.boxes.clear();
        rig.Choose(rig.Required("Net"), QStringLiteral("edit root label \"Net\""));
        rig.TypeLabel(QStringLiteral(";x"), Qt::Key_Return);
        QVERIFY(rig.boxes.empty());
        QCOMPARE(rig.File(kFile2), CrLf({"Tools", "\t;<b>AT+CSQ", "<B>;x", "\t;ATI"}));
        // After the refresh ";x" is still a bold root with its one item, and "Tools" still has one
        // item. Had the line been read as an item, it would have moved under "Tools".
        rig.panel->Editor().RefreshTree();
        QCOMPARE(rig.Required(";x")->childCount(), 1);
        QVERIFY(rig.Required(";x")->font(0).bold());
        QCOMPARE(rig.Required("Tools")->childCount(), 1);
    }

    // One row holds four parts divided by "~": the command, the timeout, the action on OK and the
    // action on timeout. Unfolding gives five rows, a heading and one for each part, and the same
    // menu entry on the heading folds them back.
    void WaitCommandsFoldAndUnfold()
    {
        const std::string single = "VH##WAIT_FOR_OK \"AT+CSQ\"~5s~\"VH##NEXT\"~\"VH##NEXT+2\"";
        Rig rig({{kFile0, CrLf({"Waits", "\t;ATI", "\t;" + single})}});
        rig.Choose(rig.Required("Waits", ui::ToQString(single)), QStringLiteral("single-row <-> multi-row"));
        // Seven lines: the root, "ATI" before the command, and the five unfolded rows. The
        // neighbour is listed to show that it keeps its place.
        QCOMPARE(rig.Outline().mid(0, 7),
                 (QStringList{"Waits", "  ATI", "  VH##WAIT_4_OK", "  ATCommand:\"AT+CSQ\"", "  Timeout:5s",
                              "  OnOK:\"VH##NEXT\"", "  OnTimeout:\"VH##NEXT+2\""}));
        QVERIFY(rig.Item("Waits")->isExpanded());
        QCOMPARE(rig.File(kFile0),
                 CrLf({"Waits", "\t;ATI", "\t;VH##WAIT_4_OK", "\t;ATCommand:\"AT+CSQ\"", "\t;Timeout:5s",
                       "\t;OnOK:\"VH##NEXT\"", "\t;OnTimeout:\"VH##NEXT+2\""}));

        rig.Choose(rig.Required("Waits", "VH##WAIT_4_OK"), QStringLiteral("single-row <-> multi-row"));
        QCOMPARE(rig.Outline().mid(0, 3), (QStringList{"Waits", "  ATI", "  " + ui::ToQString(single)}));
        // Folding restores the single line byte for byte, including its spelling WAIT_FOR_OK,
        // which the heading of the unfolded form writes as WAIT_4_OK.
        QCOMPARE(rig.File(kFile0), CrLf({"Waits", "\t;ATI", "\t;" + single}));
    }

    void FindSelectsTheNextMatch()
    {
        Rig rig({{kFile1, CrLf({"Net", "\t;AT+COPS=?", "\t;AT+CGMM=1"})}});
        // The first search starts from the selection, so a known root is selected before the
        // dialog opens.
        rig.Click(rig.Required(kRoot0));
        rig.Choose(rig.Required(kRoot0), QStringLiteral("find"));
        QTRY_COMPARE(rig.FindDialogs().size(), 1);
        pemro::CFindDialog* find = rig.FindDialogs().front();
        QCOMPARE(find->FindBox()->text(), QStringLiteral("Initial Text"));
        QVERIFY(find->DownButton()->isChecked());
        QVERIFY(!find->UpButton()->isChecked());
        QVERIFY(!find->MatchCaseBox()->isChecked());
        QVERIFY(!find->WholeWordBox()->isChecked());
        QCOMPARE(find->FindNextButton()->text(), QStringLiteral("Find Next"));
        QCOMPARE(find->CancelButton()->text(), QStringLiteral("Cancel"));
        QCOMPARE(find->MatchCaseBox()->text(), QStringLiteral("Match case"));
        QCOMPARE(find->WholeWordBox()->text(), QStringLiteral("Match whole word only"));
        // The two checks below work on the dialog as laid out, so it has to be on screen first.
        // Both helpers return an empty text when they find nothing wrong.
        QVERIFY(QTest::qWaitForWindowExposed(find));
        QCOMPARE(testsupport::UnreachableControls(find), QString());
        const QString clipped = testsupport::ClippedTexts(find);
        QVERIFY2(clipped.isEmpty(), qPrintable(clipped));

        // A second find while the dialog is open does nothing.
        rig.Choose(rig.Required(kRoot0), QStringLiteral("find"));
        QCoreApplication::processEvents();
        QCOMPARE(rig.FindDialogs().size(), 1);
        QCOMPARE(rig.FindDialogs().front(), find);

        // One search with its options. The steps share one dialog and one tree, so each begins at
        // the entry where the step before it ended, and their order is part of the test.
        struct Step {
            const char* text;
            bool matchCase, whole, up;
            const char* selected; // the root and item selected afterwards
            const char* item;
        };
        // From file 0's root "cgmm" finds AT+CGMM. With case it matches nothing and the selection
        // stays. As a whole word AT+CGMM passes over "AT+CGMM=1" and lands in file 2. "CGMM=" has
        // no match further down, so the search wraps round to "Net". The last step goes up from
        // file 2 and meets AT+COPS=? before file 0's AT+COPS?.
        const Step steps[] = {
            {"cgmm", false, false, false, "File 0 Test 0", "AT+CGMM"},
            {"cgmm", true, false, false, "File 0 Test 0", "AT+CGMM"},
            {"AT+CGMM", false, true, false, "File 2 Test 0", "AT+CGMM"},
            {"CGMM=", false, false, false, "Net", "AT+CGMM=1"},
            {"at+cgmm", false, true, false, "File 2 Test 0", "AT+CGMM"},
            {"AT+COPS", false, false, true, "Net", "AT+COPS=?"},
        };
        for (const Step& s : steps) {
            find->FindBox()->setText(QString::fromLatin1(s.text));
            // A click toggles the box, so it is made just when the state differs from the one
            // wanted. It goes near the left edge because a QCheckBox takes clicks on its mark and
            // text, and the middle of a wide one can be empty.
            if (find->MatchCaseBox()->isChecked() != s.matchCase)
                QTest::mouseClick(find->MatchCaseBox(), Qt::LeftButton, {}, QPoint(4, 4));
            if (find->WholeWordBox()->isChecked() != s.whole)
                QTest::mouseClick(find->WholeWordBox(), Qt::LeftButton, {}, QPoint(4, 4));
            QTest::mouseClick(s.up ? find->UpButton() : find->DownButton(), Qt::LeftButton, {}, QPoint(4, 4));
            QTest::mouseClick(find->FindNextButton(), Qt::LeftButton);
            // Checks the exact entry by pointer, since the label AT+CGMM stands in both file 0 and
            // file 2 and the text alone could not tell them apart.
            QCOMPARE(rig.tree->currentItem(), rig.Item(s.selected, s.item));
            QCOMPARE(rig.Selected(), QString::fromLatin1(s.item));
            // The root opened to show the match is open in the model too.
            QVERIFY(rig.tree->currentItem()->parent()->isExpanded());
            // The panel keeps its own tree beside the widget's. If the two disagreed about open
            // roots, a later refresh could close the root that the search had opened.
            QVERIFY(rig.panel->Editor().Tree().Expanded(
                rig.panel->Editor().Tree().Parent(rig.panel->Editor().Tree().Selected())));
        }
        // The found command is picked as a click would pick it.
        QCOMPARE(rig.host.commandEdit, std::string("AT+COPS=?"));

        // Cancel closes and forgets the dialog; the next find opens a new one.
        QTest::mouseClick(find->CancelButton(), Qt::LeftButton);
        // The dialog goes away through the event loop, so the test waits until the tree no longer
        // holds it. The old pointer must not be used after this.
        QTRY_VERIFY(rig.tree->FindDialog() == nullptr);
        rig.Choose(rig.Required(kRoot0), QStringLiteral("find"));
        QTRY_COMPARE(rig.FindDialogs().size(), 1);
    }

    void AddNewAndCustomOnlyReachTheTree()
    {
        // The base file has a notation of its own: ";" begins an item and ";;" one nested below
        // it, so AT+CGSN becomes a child of AT+CGMI.
        Rig rig({{"ATCommands_Base.txt", CrLf({"<B>Modem", ";<b>AT+CGMI", ";;AT+CGSN"})}}, false);
        // Base roots come after those of the custom files. The nested AT+CGSN is not in the
        // outline, which stops at items, and is therefore checked by itself on the next line.
        QCOMPARE(rig.Outline().mid(rig.Outline().size() - 2), (QStringList{"Modem", "  AT+CGMI"}));
        QCOMPARE(rig.Required("Modem", "AT+CGMI")->child(0)->text(0), QStringLiteral("AT+CGSN"));
        QTreeWidgetItem* modem = rig.Required("Modem");
        QVERIFY(modem->font(0).bold());
        QCOMPARE(Foreground(modem), kBlack);
        // Entries of the base file cannot be changed from the menu: nothing to enable, move, edit
        // or delete is offered, just find and the file entries.
        QCOMPARE(
            Rig::Enabled(rig.MenuOf(modem)),
            (QStringList{"find", "hide file \"Custom 0\"", "hide file \"Custom 1\"", "hide file \"Custom 2\"",
                         "change file \"Custom 0\"", "change file \"Custom 1\"", "change file \"Custom 2\"",
                         "change all Custom files"}));

        rig.host.customOnly = true;
        // Changing the host's option does not touch the tree; this call makes the panel read it
        // again and drop the base roots.
        rig.panel->OnCustomOnlyChanged();
        QVERIFY(rig.Item("Modem") == nullptr);

        // The selected root receives the new command, so it has to be picked first. The command
        // must then show under that root and also be in file 0 on disk.
        rig.Click(rig.Required(kRoot0));
        rig.panel->OnAddNewCommand("AT+CSQ");
        QVERIFY(rig.Item(kRoot0, "AT+CSQ") != nullptr);
        QVERIFY(rig.File(kFile0).find("AT+CSQ") != std::string::npos);
    }

    // Drives the Qt dialogs class directly, without a panel, through a box handler that plays the
    // user and notes what each dialog showed.
    void BoxesAndFileDialogsAnswerForTheUser()
    {
        testsupport::FreshHome home;
        QWidget owner;
        pemro::QtTreeDialogs dialogs(&owner);
        const std::string app = ui::FromQString(QApplication::applicationName());
        std::vector<Box> boxes;
        int answer = ui::IDYES;
        QString folderSeen;
        QString titleSeen;
        // What the user types into the name field; a folder is taken by opening it.
        QString typed;
        // When set, the folder that the user opens. While it is empty and typed is empty too, the
        // handler cancels the file dialog.
        std::optional<fs::path> open;
        {
            ui::ScopedBoxHandler handler([&](const ui::BoxRequest& request) {
                if (auto* dialog = qobject_cast<QFileDialog*>(request.dialog)) {
                    // Noted before the decision to cancel, so the title and the start folder can
                    // be checked even for a dialog that chose nothing.
                    titleSeen = dialog->windowTitle();
                    folderSeen = dialog->directory().absolutePath();
                    if (open)
                        dialog->setDirectory(QString::fromStdString(open->string()));
                    // "fileNameEdit" is the object name of the name field in Qt's own file dialog.
                    // A native dialog has no such child, and the handler then cancels.
                    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                    if (name == nullptr || (typed.isEmpty() && !open))
                        return int(ui::IDCANCEL);
                    name->setText(typed);
                    return int(ui::IDOK);
                }
                boxes.push_back({request.caption, request.text, request.icon, request.buttons});
                return answer;
            });
            // An empty caption is replaced by the application's name. A question gives true for
            // Yes and false for No, while the warning below returns true although the prepared
            // answer is still No.
            QVERIFY(dialogs.Box("", "Sure?", pemro::BoxKind::Question));
            answer = ui::IDNO;
            QVERIFY(!dialogs.Box("Delete Item", "Sure?", pemro::BoxKind::Question));
            QVERIFY(dialogs.Box("", "Careful", pemro::BoxKind::Warning));
            QCOMPARE(boxes,
                     (std::vector<Box>{{app, "Sure?", ui::Icon::Question, ui::Buttons::YesNo},
                                       {"Delete Item", "Sure?", ui::Icon::Question, ui::Buttons::YesNo},
                                       {app, "Careful", ui::Icon::Warning, ui::Buttons::Ok}}));

            testsupport::TempDir folder("pick");
            // The file has to exist, because the chooser is then given "custom" and must arrive at
            // "custom.txt" in this folder.
            testsupport::WriteFile(folder / "custom.txt", "x");
            QVERIFY(!dialogs.ChooseFile(folder.path()).has_value());
            QCOMPARE(titleSeen, QStringLiteral("Select file"));
            QCOMPARE(folderSeen, QString::fromStdString(folder.path().string()));
            // A name without an extension takes ".txt".
            typed = QStringLiteral("custom");
            QCOMPARE(dialogs.ChooseFile(folder.path()), std::optional<fs::path>(folder / "custom.txt"));
            // Turns the handler from typing a name to opening a folder: the name field is left
            // empty, and the folder that the dialog stands in becomes the result.
            typed.clear();
            open = folder.path();
            QCOMPARE(dialogs.ChooseFolder(), std::optional<fs::path>(folder.path()));
            QCOMPARE(titleSeen, QStringLiteral("Select folder containing Custom files"));
        }
        // Without a screen and without a handler nothing is chosen.
        if (ui::Headless()) {
            QVERIFY(!dialogs.ChooseFile(fs::temp_directory_path()).has_value());
            QVERIFY(!dialogs.ChooseFolder().has_value());
        }
    }
};

// The test class with its Q_OBJECT is defined in this source, so the moc output is included at the
// end, where the class is already complete.
TESTSUPPORT_QT_MAIN(CommandTreeTest)
#include "commandtree_guitest.moc"
