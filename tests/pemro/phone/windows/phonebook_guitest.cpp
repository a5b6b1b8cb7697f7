// The SIM phonebook window and its entry dialog in the program against the module simulator: the list
// with the storages kept once, entries added, modified and deleted by the record of the row picked in a
// sorted list, the entry dialog's refusals that keep the store as it was, the SIM states, and calls.
#include <QtTest>

#include <filesystem>
#include <string>
#include <vector>

#include "pemro/connection/moduleport.h"
#include "support/foreignhold.h"
#include "support/mousereach.h"
#include "support/phoneprogram.h"
#include "support/qtmain.h"
#include "support/textfit.h"

namespace fs = std::filesystem;
using pemro::phone::CAddPbEntryDlg;
using pemro::phone::CFeatureListCtrl;
using pemro::phone::CPhonebookDlg;
using testsupport::FillEntry;
using testsupport::PhoneProgram;
using Strings = std::vector<std::string>;
using Slots = std::vector<modemsim::PhonebookSlot>;

// Named, not anonymous: the test class's lambdas capture these types.
namespace phonebook_test {

constexpr int kCom = 82;
// The limit, in milliseconds, that the tests hand to QTest::qWaitFor for the states they poll: the
// link gone, a call up, a session ended.
constexpr int kBound = PhoneProgram::kBound;
// Module() makes AT+CPMS? fail, so this box comes up with the first Get list. OtherBoxes() drops
// it by exact comparison, so if the wording here differed from the program's, it would turn up as
// an extra box in the tests that expect none or a fixed list.
constexpr const char* kStorageNotSaved = "Initial preferred storage not saved";

// The record numbers have gaps on purpose of the checks below: location 3 is the first free one,
// and the third row is record 5, so a row's place cannot pass for its record. Type 145 goes with
// the number that has a plus, 129 with the others. The tests count on these four rows and on their
// numbers.
const Slots kSim = {{1, "+3912345", 145, "Anna"},
                    {2, "0456", 129, "bruno"},
                    {5, "0111", 129, "Carla"},
                    {12, "0999", 129, "Dino"}};

// Returned by value, so a test can change its own copy, such as the SIM's answer or the stored
// entries, before it builds a Phonebook from it.
modemsim::AtOptions Module()
{
    modemsim::AtOptions options;
    options.pace = false;
    options.phone.phonebook = kSim;
    // The message storages stay unanswered here, so every run sees the same first Get list whatever the
    // simulator's message commands do; the phonebook storage is still kept.
    options.errorFor = {"AT+CPMS?"};
    return options;
}

// The program with its phonebook window and the helpers the tests share. Ready() or Listed() has
// to succeed before the helpers that reach into the window, such as Enabled(), ReportText() and
// PickSorted(), since they use dlg unchecked and it is null until then.
struct Phonebook : PhoneProgram {
    explicit Phonebook(modemsim::AtOptions module = Module()) : PhoneProgram(std::move(module), kCom) {}
    bool Ready()
    {
        dlg = OpenWindow<CPhonebookDlg>(pemro::CVorelCordwainDlg::IDC_PHONEBOOK);
        return dlg != nullptr;
    }
    // Ready with the list read.
    bool Listed()
    {
        if (!Ready())
            return false;
        // This press already sends the first round of commands and raises the storage box. Tests
        // that count commands or boxes afterwards take their starting point after Listed(), or
        // read the boxes through OtherBoxes().
        Click(*dlg, CPhonebookDlg::IDC_GET_LIST);
        // An empty list counts as failure, so a test that expects no rows, as with a SIM that
        // waits for its PUK, has to start from Ready() and press Get list itself.
        return dlg->List()->RowCount() > 0;
    }
    // The boxes but the one about the storages.
    Strings OtherBoxes() const
    {
        // The storage text is dropped wherever and however often it occurs, and the rest keep
        // their order. A second storage box would go unnoticed here, which is why the Get list
        // test compares BoxTexts() itself.
        Strings other;
        for (const std::string& text : BoxTexts())
            if (text != kStorageNotSaved)
                other.push_back(text);
        return other;
    }
    bool Enabled(int id) const { return Control(*dlg, id)->isEnabled(); }
    std::string ReportText() const { return Report(*dlg, CPhonebookDlg::IDC_REPORT); }
    // A copy of the simulator's record as it stands now. It does not follow later clicks, so the
    // tests call this again after every step whose writes they check.
    modemsim::PhoneRecord Store() const { return port.sim.Module().Phone().Record(); }
    modemsim::CallRecord CallState() const { return port.sim.Module().Calls().Record(); }
    // Sorted by name, last first, then the row of `name` double-clicked.
    bool PickSorted(const std::string& name)
    {
        CFeatureListCtrl& list = *dlg->List();
        // Sorting twice by the name column turns the order round. With kSim, Anna goes from the
        // first row to the last, so code that took the row's place for the record would pick
        // another entry.
        list.SortByColumn(2);
        list.SortByColumn(2);
        return DoubleClickRow(list, 2, name);
    }

    CPhonebookDlg* dlg = nullptr;
};

} // namespace phonebook_test

using namespace phonebook_test;

// QtTest runs the private slots as tests, and a slot whose name ends in _data supplies the rows
// for the slot of the same name. The tests that need the program build their own Phonebook, so
// entries, boxes and picks do not carry over from one to the next.
class PhonebookTest : public QObject {
    Q_OBJECT
private slots:
    void TileOpensTheWindowWithItsControls()
    {
        Phonebook p;
        QVERIFY(p.Ready());
        CPhonebookDlg& dlg = *p.dlg;
        QCOMPARE(dlg.windowTitle(), QStringLiteral("SIM Phonebook"));
        QCOMPARE(p.Control<QLabel>(dlg, CPhonebookDlg::IDC_LIST_LABEL)->text(),
                 QStringLiteral("SIM phonebook content:"));
        QCOMPARE(p.Control<QLabel>(dlg, CPhonebookDlg::IDC_NUMBER_LABEL)->text(),
                 QStringLiteral("Phone nbr\nto call:"));
        // The state before any list is read and with no call up: Do call and Get list can be
        // pressed, while the buttons that need a list, a picked entry or a call are off.
        const std::vector<std::tuple<int, QString, bool>> buttons = {
            {CPhonebookDlg::IDC_DO_CALL, "Do call", true},
            {CPhonebookDlg::IDC_DISCONNECT, "Disconnect", false},
            {CPhonebookDlg::IDC_MODIFY_SEL, "Modify Sel.", false},
            {CPhonebookDlg::IDC_GET_LIST, "Get list", true},
            {CPhonebookDlg::IDC_ADD_ENTRY, "Add entry", false},
            {CPhonebookDlg::IDC_DELETE_SEL, "Delete Sel.", false}};
        for (const auto& [id, text, enabled] : buttons) {
            QCOMPARE(p.Control<QPushButton>(dlg, id)->text(), text);
            QCOMPARE(p.Enabled(id), enabled);
        }
        QVERIFY(!p.Control(dlg, CPhonebookDlg::IDC_HIDE)->isVisible());
        QCOMPARE(dlg.List()->headerItem()->text(0), QStringLiteral("#"));
    }

    void GetListKeepsTheStoragesOnceAndListsTheSim()
    {
        Phonebook p;
        QVERIFY(p.Ready());
        // Counted after the window is open, so that whatever was sent until then stays out of the
        // comparison.
        const std::size_t before = p.Sent().size();
        p.Click(*p.dlg, CPhonebookDlg::IDC_GET_LIST);
        // The order matters: the SIM's state comes first, then both storages are asked for so they
        // can be kept, and only then is the phonebook storage set to SM. Asking after that would
        // give back the program's own choice instead of the user's.
        QCOMPARE(p.SentSince(before), (Strings{"AT+CPIN?", "AT+CPBS?", "AT+CPMS?", "AT+CPBS=\"SM\"",
                                               "AT+CPBR=?", "AT+CPBR=1,250"}));
        CFeatureListCtrl& list = *p.dlg->List();
        QCOMPARE(PhoneProgram::Column(list, 0), (Strings{"1", "2", "5", "12"}));
        QCOMPARE(PhoneProgram::Column(list, 1), (Strings{"+3912345", "0456", "0111", "0999"}));
        QCOMPARE(PhoneProgram::Column(list, 2), (Strings{"Anna", "bruno", "Carla", "Dino"}));
        QVERIFY(list.Colouring());
        // The message storages went unanswered: said once; the phonebook's storage is kept all the same.
        QCOMPARE(p.BoxTexts(), (Strings{kStorageNotSaved}));
        // The quotes belong to the kept value, which holds the storage as the module's answer
        // writes it.
        QCOMPARE(p.window->SavedStorages().phonebook, std::string("\"SM\""));
        QVERIFY(p.Enabled(CPhonebookDlg::IDC_ADD_ENTRY));
        QVERIFY(!p.Enabled(CPhonebookDlg::IDC_DELETE_SEL));

        // Later presses read the list only.
        const std::size_t second = p.Sent().size();
        p.Click(*p.dlg, CPhonebookDlg::IDC_GET_LIST);
        // Both storage queries are gone, even AT+CPMS?, which failed the first time and is not
        // tried again. Asking AT+CPBS? now would give the SM set by the program.
        QCOMPARE(p.SentSince(second), (Strings{"AT+CPIN?", "AT+CPBS=\"SM\"", "AT+CPBR=?", "AT+CPBR=1,250"}));
        QCOMPARE(p.BoxTexts(), (Strings{kStorageNotSaved}));
        // Reading again replaces the rows: four, not eight.
        QCOMPARE(list.RowCount(), 4);

        QVERIFY(QTest::qWaitForWindowExposed(p.dlg));
        // Done after the checks on the columns, which expect the order in which the module listed
        // the entries. The picture is saved for looking at and is not compared with anything.
        list.SortByColumn(1);
        const fs::path folder = fs::path(PROJECT_BINARY_DIR) / "screenshots";
        fs::create_directories(folder);
        QVERIFY(p.dlg->grab().save(QString::fromStdString((folder / "phonebook.png").string())));
    }

    void EntriesTheModuleGarbledAreNamed()
    {
        modemsim::AtOptions module = Module();
        // The first line is whole and the second breaks off inside its quoted number. One row is
        // expected, and the broken line has to appear in the box just as it came.
        module.phone.readAnswer = "+CPBR: 1,\"0123\",129,\"Ok\"\r\n+CPBR: 2,\"0456";
        Phonebook p(module);
        QVERIFY(p.Listed());
        QCOMPARE(p.dlg->List()->RowCount(), 1);
        QCOMPARE(p.OtherBoxes(), (Strings{"These entries could not be read:\r\n+CPBR: 2,\"0456"}));
    }

    // The forms 27.007 allows: further fields after the text, and an international number listed as
    // digits with type 145. Modify without a change writes back what was listed.
    void EntriesOfStandardModulesAreWrittenBackAsListed()
    {
        modemsim::AtOptions module = Module();
        // The first entry has fields after its text, which the write below leaves out. The second
        // has type 145 without a plus: the list shows +4930111, and that form is written back with
        // 145.
        module.phone.readAnswer = "+CPBR: 124,\"800820\",129,\"abc/h\",1,\"FSF\",\"800821\",145\r\n"
                                  "+CPBR: 2,\"4930111\",145,\"Berlin\"";
        Phonebook p(module);
        QVERIFY(p.Listed());
        CFeatureListCtrl& list = *p.dlg->List();
        QCOMPARE(PhoneProgram::Column(list, 1), (Strings{"800820", "+4930111"}));
        QCOMPARE(PhoneProgram::Column(list, 2), (Strings{"abc/h", "Berlin"}));
        QVERIFY(p.OtherBoxes().empty());

        // Plays the user in the open entry dialog: presses OK without typing and returns the code
        // that fits the dialog's own result, so a refused OK would come back as a cancel.
        p.entryUser = [](CAddPbEntryDlg& dialog) {
            QTest::mouseClick(dialog.OkButton(), Qt::LeftButton);
            return dialog.result() == QDialog::Accepted ? int(ui::IDOK) : int(ui::IDCANCEL);
        };
        // The report reads the same after both rounds, so it cannot show that the second one wrote
        // anything; the comparison of the writes after the loop does.
        for (const std::string name : {"abc/h", "Berlin"}) {
            QVERIFY(PhoneProgram::DoubleClickRow(list, 2, name));
            p.Click(*p.dlg, CPhonebookDlg::IDC_MODIFY_SEL);
            QCOMPARE(p.ReportText(), std::string("entry modified"));
        }
        QCOMPARE(p.Store().writes,
                 (Strings{"124,\"800820\",129,\"abc/h\"", "2,\"+4930111\",145,\"Berlin\""}));
        QVERIFY(p.OtherBoxes().empty());
    }

    void AddEntryWritesTheFirstFreeLocation()
    {
        Phonebook p;
        QVERIFY(p.Listed());
        p.entryUser = [](CAddPbEntryDlg& dialog) {
            return FillEntry(dialog, QStringLiteral("Eva Rossi"), QStringLiteral("+3933"));
        };
        p.Click(*p.dlg, CPhonebookDlg::IDC_ADD_ENTRY);
        QCOMPARE(p.entryTitles, (Strings{"Add Entry"}));
        // Nothing stands before the first comma: the write names no location and leaves the choice
        // to the module. Locations 1 and 2 are taken, so the entry lands in 3, the third slot of
        // the store. The plus gives type 145.
        QCOMPARE(p.Store().writes, (Strings{",\"+3933\",145,\"Eva Rossi\""}));
        QCOMPARE(p.Store().phonebook.at(2), (modemsim::PhonebookSlot{3, "+3933", 145, "Eva Rossi"}));
        QCOMPARE(p.dlg->List()->RowCount(), 5);
        QCOMPARE(p.ReportText(), std::string("entry added"));

        p.entryUser = [](CAddPbEntryDlg& dialog) {
            return FillEntry(dialog, QStringLiteral("Ugo"), QStringLiteral("0345"));
        };
        p.Click(*p.dlg, CPhonebookDlg::IDC_ADD_ENTRY);
        // Without a plus the number goes out with type 129.
        QCOMPARE(p.Store().writes.back(), std::string(",\"0345\",129,\"Ugo\""));
        QVERIFY(p.OtherBoxes().empty());
    }

    // The list sorted by name, last first: the rows no longer stand where their records do.
    void ModifyAndDeleteTakeTheRecordOfThePickedRow()
    {
        Phonebook p;
        QVERIFY(p.Listed());
        QVERIFY(p.PickSorted("Carla"));
        QCOMPARE(p.Control<QLineEdit>(*p.dlg, CPhonebookDlg::IDC_NUMBER)->text(), QStringLiteral("0111"));
        QVERIFY(p.Enabled(CPhonebookDlg::IDC_MODIFY_SEL));
        QVERIFY(p.Enabled(CPhonebookDlg::IDC_DELETE_SEL));

        // Filled in by the handler and compared after the click, because QCOMPARE leaves its
        // function with a bare return and so cannot be used in a lambda that returns an int.
        QString shownName;
        QString shownNumber;
        p.entryUser = [&](CAddPbEntryDlg& dialog) {
            shownName = dialog.NameEdit()->text();
            shownNumber = dialog.NumberEdit()->text();
            return FillEntry(dialog, QStringLiteral("Carla B"), QStringLiteral("0112"));
        };
        p.Click(*p.dlg, CPhonebookDlg::IDC_MODIFY_SEL);
        QCOMPARE(p.entryTitles, (Strings{"Modify Entry"}));
        QCOMPARE(shownName, QStringLiteral("Carla"));
        QCOMPARE(shownNumber, QStringLiteral("0111"));
        // The write carries 5, the record of Carla, wherever her row stood in the sorted list.
        QCOMPARE(p.Store().writes, (Strings{"5,\"0112\",129,\"Carla B\""}));
        QCOMPARE(p.ReportText(), std::string("entry modified"));

        // Delete asks first; No keeps the entry.
        QVERIFY(p.PickSorted("Dino"));
        p.question = ui::IDNO;
        p.Click(*p.dlg, CPhonebookDlg::IDC_DELETE_SEL);
        QCOMPARE(p.OtherBoxes(), (Strings{"Are you Sure to delete\r\nthe entry #12: 0999"}));
        // The one write is still the earlier Modify, so answering No sent no deletion.
        QCOMPARE(p.Store().writes.size(), std::size_t(1));
        // Dino is not picked again: the pick has to outlive the No for this second press to delete
        // record 12.
        p.question = ui::IDYES;
        p.Click(*p.dlg, CPhonebookDlg::IDC_DELETE_SEL);
        // The simulator notes a deletion as the bare location, without number, type or text.
        QCOMPARE(p.Store().writes.back(), std::string("12"));
        Slots expected = {kSim[0], kSim[1], {5, "0112", 129, "Carla B"}};
        QCOMPARE(p.Store().phonebook, expected);
        QCOMPARE(PhoneProgram::Column(*p.dlg->List(), 2), (Strings{"Anna", "bruno", "Carla B"}));
        // The deleted entry is no longer picked, so a further press cannot ask for record 12
        // again.
        QVERIFY(!p.Enabled(CPhonebookDlg::IDC_DELETE_SEL));
    }

    void EntryDialogRefusalsKeepTheStore_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("box");
        // Quote, backslash and Ctrl-Z in a name share one refusal text.
        QTest::newRow("quote in name") << "Ca\"rla"
                                       << "0111" << pemro::phone::kEntryNameQuoteText;
        QTest::newRow("backslash in name") << "Carla\\"
                                           << "0111" << pemro::phone::kEntryNameQuoteText;
        // The literal ends right after the escape. A hex escape takes every hex digit that
        // follows, so a letter from a to f written after it would become part of the character.
        QTest::newRow("ctrl-z in name") << "Car\x1a"
                                        << "0111" << pemro::phone::kEntryNameQuoteText;
        QTest::newRow("empty number") << "Carla"
                                      << "" << pemro::phone::kEntryNumberEmptyText;
        QTest::newRow("letter") << "Carla"
                                << "01b1" << pemro::phone::kEntryNumberLettersText;
        QTest::newRow("star inside") << "Carla"
                                     << "01*1" << pemro::phone::kEntryNumberLettersText;
        // A quote is no digit either, yet it has its own text, so the number's quote check has to
        // win over the one for letters.
        QTest::newRow("quote in number") << "Carla"
                                         << "01\"1" << pemro::phone::kEntryNumberQuoteText;
    }
    void EntryDialogRefusalsKeepTheStore()
    {
        QFETCH(QString, name);
        QFETCH(QString, number);
        QFETCH(QString, box);
        Phonebook p;
        QVERIFY(p.Listed());
        QVERIFY(p.PickSorted("Carla"));
        // Starts as false, so the test also fails if the entry dialog does not open at all.
        bool openAfterRefusal = false;
        p.entryUser = [&](CAddPbEntryDlg& dialog) {
            dialog.NameEdit()->setText(name);
            dialog.NumberEdit()->setText(number);
            QTest::mouseClick(dialog.OkButton(), Qt::LeftButton);
            // Read before Cancel is pressed, since after that the dialog is closed whether or not
            // OK was refused.
            openAfterRefusal = dialog.isVisible();
            // The texts stay as typed for the user to mend.
            if (dialog.NameEdit()->text() != name || dialog.NumberEdit()->text() != number)
                openAfterRefusal = false;
            QTest::mouseClick(dialog.CancelButton(), Qt::LeftButton);
            return dialog.result() == QDialog::Accepted ? int(ui::IDOK) : int(ui::IDCANCEL);
        };
        const std::size_t before = p.Sent().size();
        p.Click(*p.dlg, CPhonebookDlg::IDC_MODIFY_SEL);
        QVERIFY(openAfterRefusal);
        QCOMPARE(p.OtherBoxes(), (Strings{box.toStdString()}));
        // The refusal happens in the dialog, before any command: not even a query goes to the
        // module.
        QVERIFY(p.SentSince(before).empty());
        QCOMPARE(p.Store().phonebook, kSim);
        QCOMPARE(p.ReportText(), std::string());
    }

    // The phonebook with its list read, and the entry dialog: every control takes the user's clicks.
    void EveryControlTakesTheMouse()
    {
        Phonebook p;
        QVERIFY(p.Listed());
        QVERIFY(QTest::qWaitForWindowExposed(p.dlg));
        QCOMPARE(testsupport::UnreachableControls(p.dlg), QString());
        QString clipped = testsupport::ClippedTexts(p.dlg);
        QVERIFY2(clipped.isEmpty(), qPrintable(clipped));

        // Declared before the dialog so that it is destroyed after it. A Qt parent deletes the
        // children it still has, and this child lives on the stack.
        QWidget owner;
        owner.resize(416, 438);
        CAddPbEntryDlg dialog(&owner, 0, false);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QCOMPARE(testsupport::UnreachableControls(&dialog), QString());
        clipped = testsupport::ClippedTexts(&dialog);
        QVERIFY2(clipped.isEmpty(), qPrintable(clipped));
    }

    void EntryDialogLimitsWhatCanBeTyped()
    {
        QWidget owner;
        owner.resize(416, 438);
        CAddPbEntryDlg dialog(&owner, 0, false);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Add Entry"));
        QCOMPARE(dialog.size(), QSize(266, 252));
        // Twenty letters are typed and fourteen stay, A to N. Of the twenty-five digits typed
        // next, twenty stay.
        QTest::keyClicks(dialog.NameEdit(), QStringLiteral("ABCDEFGHIJKLMNOPQRST"));
        QTest::keyClicks(dialog.NumberEdit(), QStringLiteral("0123456789012345678901234"));
        QCOMPARE(dialog.NameEdit()->text(), QStringLiteral("ABCDEFGHIJKLMN"));
        QCOMPARE(dialog.NumberEdit()->text(), QStringLiteral("01234567890123456789"));
        QCOMPARE(dialog.OkButton()->text(), QStringLiteral("OK"));
        QCOMPARE(dialog.CancelButton()->text(), QStringLiteral("Cancel "));
    }

    // An entry longer than what can be typed, as another phone may have stored it: Modify shows it whole
    // and OK writes it back unchanged. The user may shorten it, and types nothing past the limit.
    void ModifyKeepsAnEntryLongerThanTheTypingLimit()
    {
        // 32 characters, 26 letters, a space and five more, against 14 that can be typed; the
        // number has 25 digits against 20. The simulator's text length is raised to 32 below to
        // match the name.
        const std::string name = "ABCDEFGHIJKLMNOPQRSTUVWXYZ abcde";
        const std::string number = "0123456789012345678901234";
        modemsim::AtOptions module = Module();
        module.phone.textLength = 32;
        module.phone.phonebook = {{1, number, 129, name}};
        Phonebook p(module);
        QVERIFY(p.Listed());
        QVERIFY(PhoneProgram::DoubleClickRow(*p.dlg->List(), 2, name));

        QString shownName;
        QString shownNumber;
        p.entryUser = [&](CAddPbEntryDlg& dialog) {
            shownName = dialog.NameEdit()->text();
            shownNumber = dialog.NumberEdit()->text();
            QTest::mouseClick(dialog.OkButton(), Qt::LeftButton);
            return dialog.result() == QDialog::Accepted ? int(ui::IDOK) : int(ui::IDCANCEL);
        };
        p.Click(*p.dlg, CPhonebookDlg::IDC_MODIFY_SEL);
        QCOMPARE(shownName, QString::fromStdString(name));
        QCOMPARE(shownNumber, QString::fromStdString(number));
        QCOMPARE(p.Store().writes, (Strings{"1,\"" + number + "\",129,\"" + name + "\""}));
        QCOMPARE(p.ReportText(), std::string("entry modified"));

        QString afterTyping;
        QVERIFY(PhoneProgram::DoubleClickRow(*p.dlg->List(), 2, name));
        p.entryUser = [&](CAddPbEntryDlg& dialog) {
            QLineEdit* edit = dialog.NameEdit();
            edit->setFocus();
            // Puts the cursor behind the last character without selecting anything; typing over a
            // selection would replace the name instead of testing the limit.
            edit->end(false);
            QTest::keyClicks(edit, QStringLiteral("xy"));
            afterTyping = edit->text();
            // 32 characters less 20 leave the twelve from A to L. Of xyz, only x and y then fit
            // under the limit of 14, which gives ABCDEFGHIJKLxy.
            for (int i = 0; i < 20; ++i)
                QTest::keyClick(edit, Qt::Key_Backspace);
            QTest::keyClicks(edit, QStringLiteral("xyz"));
            QTest::mouseClick(dialog.OkButton(), Qt::LeftButton);
            return dialog.result() == QDialog::Accepted ? int(ui::IDOK) : int(ui::IDCANCEL);
        };
        p.Click(*p.dlg, CPhonebookDlg::IDC_MODIFY_SEL);
        // The name was already past the limit, so the typed xy changed nothing, and the long text
        // was not cut either.
        QCOMPARE(afterTyping, QString::fromStdString(name));
        QCOMPARE(p.Store().writes.back(), "1,\"" + number + "\",129,\"ABCDEFGHIJKLxy\"");
    }

    void UnusableSimStopsGetList()
    {
        modemsim::AtOptions module = Module();
        module.phone.simAnswer = "SIM PUK";
        Phonebook p(module);
        QVERIFY(p.Ready());
        const std::size_t before = p.Sent().size();
        p.Click(*p.dlg, CPhonebookDlg::IDC_GET_LIST);
        // Compared with BoxTexts() and not OtherBoxes(): Get list stops after AT+CPIN?, so the
        // storages are not asked for and their box must be missing too.
        QCOMPARE(p.BoxTexts(), (Strings{"ME is waiting SIM PUK to be given"}));
        QCOMPARE(p.SentSince(before), (Strings{"AT+CPIN?"}));
        QCOMPARE(p.dlg->List()->RowCount(), 0);
        QVERIFY(!p.Enabled(CPhonebookDlg::IDC_ADD_ENTRY));
    }

    // Somebody else has the module: Get list, Do call, Add entry and Delete Sel. refuse at once with a
    // warning that names it, before any entry dialog or question, while it still holds the module.
    void AModuleHeldElsewhereIsRefusedAtOnce()
    {
        Phonebook p;
        QVERIFY(p.Listed());
        // Delete Sel. is off without a pick, and a click on a disabled button would do nothing,
        // leaving three warnings instead of four.
        QVERIFY(p.PickSorted("Anna"));
        const std::size_t boxesBefore = p.BoxTexts().size();
        const std::size_t before = p.Sent().size();
        {
            // The inner block bounds the hold's lifetime, so the four presses happen while the
            // module is taken.
            testsupport::ForeignHold transfer(p.window->Port().Holds(), "a file transfer");
            QVERIFY(transfer.Held());
            for (const int id : {CPhonebookDlg::IDC_GET_LIST, CPhonebookDlg::IDC_DO_CALL,
                                 CPhonebookDlg::IDC_ADD_ENTRY, CPhonebookDlg::IDC_DELETE_SEL})
                p.Click(*p.dlg, id);
            // The refused presses must leave the other holder in place, not take the module over
            // or release it.
            QCOMPARE(p.window->Port().HeldBy(), std::string("a file transfer"));
        }
        const Strings texts = p.BoxTexts();
        const std::vector<ui::Icon> icons = p.BoxIcons();
        // Iterator arithmetic takes a signed offset. The boxes raised while the list was read come
        // before it and are left out.
        const auto since = static_cast<std::ptrdiff_t>(boxesBefore);
        QCOMPARE(Strings(texts.begin() + since, texts.end()),
                 Strings(4, "The module is busy with a file transfer: try again when it has finished"));
        QCOMPARE(std::vector<ui::Icon>(icons.begin() + since, icons.end()),
                 std::vector<ui::Icon>(4, ui::Icon::Warning));
        QVERIFY(p.entryTitles.empty());
        QCOMPARE(p.SentSince(before), Strings{});
        QCOMPARE(p.dlg->List()->RowCount(), 4);
        // The refused Do call must not leave a session behind.
        QVERIFY(!p.dlg->Session().Running());
        QVERIFY(p.Store().writes.empty());
    }

    // After the main window's Disconnect the entry buttons still work on the picked entry: each says that
    // there is no link, and nothing is written.
    void EntryButtonsWithoutALinkSaySo()
    {
        Phonebook p;
        QVERIFY(p.Listed());
        QVERIFY(p.PickSorted("Anna"));
        QTest::mouseClick(p.window->Tile(pemro::CVorelCordwainDlg::IDC_DISCONNECT), Qt::LeftButton);
        // The link goes down some time after the click, so the test waits for it; pressing the
        // entry buttons too early could still find a link.
        QVERIFY(QTest::qWaitFor([&] { return !p.window->Port().Connected(); }, kBound));
        p.entryUser = [](CAddPbEntryDlg& dialog) {
            return FillEntry(dialog, QStringLiteral("Eva"), QStringLiteral("0333"));
        };
        // Delete Sel. shows two boxes because its question comes before the port is tried; Add and
        // Modify go through the entry dialog and report one error.
        const struct {
            int button;
            Strings boxes;
        } cases[] = {
            {CPhonebookDlg::IDC_ADD_ENTRY, {"error in adding an entry"}},
            {CPhonebookDlg::IDC_MODIFY_SEL, {"error in modify an entry"}},
            {CPhonebookDlg::IDC_DELETE_SEL,
             {"Are you Sure to delete\r\nthe entry #1: +3912345", "error opening serial port"}},
        };
        for (const auto& c : cases) {
            const std::size_t before = p.BoxTexts().size();
            p.Click(*p.dlg, c.button);
            const Strings texts = p.BoxTexts();
            QCOMPARE(Strings(texts.begin() + static_cast<std::ptrdiff_t>(before), texts.end()), c.boxes);
            // A failed edit has to give the module back, or the next button would be refused as
            // busy instead of reporting the missing link.
            QCOMPARE(p.window->Port().HeldBy(), std::string());
        }
        QVERIFY(p.Store().writes.empty());
        QCOMPARE(p.Store().phonebook, kSim);
    }

    void CallsFromThePhonebook()
    {
        Phonebook p;
        QVERIFY(p.Listed());
        QVERIFY(p.PickSorted("Anna"));
        p.Click(*p.dlg, CPhonebookDlg::IDC_DO_CALL);
        // Both sides are awaited: the window's report and the simulator's own view of the call.
        QVERIFY(QTest::qWaitFor([&] { return p.ReportText() == "OK" && p.CallState().active; }, kBound));
        QCOMPARE(p.CallState().dialled, (Strings{"+3912345"}));
        QVERIFY(p.Enabled(CPhonebookDlg::IDC_DISCONNECT));

        // The call holds the module: an edit would wait for its end, so it is refused.
        p.Click(*p.dlg, CPhonebookDlg::IDC_ADD_ENTRY);
        // The refusal comes before the entry dialog, so the user does not type an entry that
        // cannot be written.
        QVERIFY(p.entryTitles.empty());
        QCOMPARE(p.OtherBoxes(), (Strings{pemro::phone::kCallHoldsModuleText}));

        // Get list hangs up and reads the list again; the pick is forgotten.
        p.Click(*p.dlg, CPhonebookDlg::IDC_GET_LIST);
        // Four rows alone would prove little, as the list had four before; the session must have
        // ended as well.
        QVERIFY(QTest::qWaitFor([&] { return !p.dlg->Session().Running() && p.dlg->List()->RowCount() == 4; },
                                kBound));
        QCOMPARE(p.CallState().hangUps, 1u);
        QVERIFY(p.Shows("ATH for new operations"));
        QVERIFY(!p.dlg->Selected());
        QVERIFY(!p.Enabled(CPhonebookDlg::IDC_DELETE_SEL));
        QVERIFY(!p.Enabled(CPhonebookDlg::IDC_DISCONNECT));
        // Still the one box from Add entry: unlike an edit, Get list may end the window's own
        // call, so it raises no refusal.
        QCOMPARE(p.OtherBoxes(), (Strings{pemro::phone::kCallHoldsModuleText}));
    }
};

// Supplies the program's main for this class. Since the Q_OBJECT class is defined in a .cpp file,
// the generated moc code has to be included after it.
TESTSUPPORT_QT_MAIN(PhonebookTest)
#include "phonebook_guitest.moc"
