// The SMS window in the program's windows against the module simulator over a pseudo-terminal: opened by
// its tile, the inbox read, shown, sorted and deleted from, a text sent, refusals while somebody else has
// the module, and emptied by Disconnect.
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QtTest>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "hoz/channel/channel.h"
#include "pemro/connection/moduleport.h"
#include "pemro/phone/windows/inboxpage.h"
#include "pemro/phone/windows/listctrl.h"
#include "pemro/phone/windows/smssheet.h"
#include "pemro/phone/windows/textpage.h"
#include "support/foreignhold.h"
#include "support/mousereach.h"
#include "support/qtmain.h"
#include "support/smsstorage.h"
#include "support/terminalprogram.h"
#include "support/textfit.h"
#include "support/wait.h"

using pemro::CVorelCordwainDlg;
using pemro::phone::CMfcPPlistSms;
using pemro::phone::CMfcPPtextSms;
using pemro::phone::CMfcPropSheetLS;
using Strings = std::vector<std::string>;
namespace fs = std::filesystem;

namespace smssheettest {

constexpr int kCom = 82;

// "Käse" in the GSM alphabet from +393331234567, and a UCS2 text beyond the first plane from +393337654321.
const std::string kGsmPdu = "0791933395066900040C9193331332547600004250710111218004CBFDBC0C";
// The 12 after the time stamp is the text length in octets, 18 in decimal: nine UTF-16 units of
// two octets. The last two, D83D and DE00, are one surrogate pair, so the one emoji counts twice.
const std::string kUcs2Pdu =
    "0791933395066900040C9193337356341200084250810111218012041F044004380432043504420020D83DDE00";
const QString kUcs2Text = QStringLiteral(u"Привет 😀");

// The messages are stored in the order 4, 11, 7, 1000, deliberately not sorted, so a test can tell
// the module's order from a sorted one. Because of entry 1000 each completed read of the inbox
// raises one box; tests that count boxes afterwards clear p.boxes first or allow for it.
modemsim::AtOptions SmsModule()
{
    // Our modules quote the alphabetic field; an empty one, as 27.005 allows, is listed all the same. An
    // index of four digits cannot be taken and is reported.
    modemsim::StoredSms unquoted = testsupport::StoredPdu(7, kGsmPdu);
    unquoted.alphaField = "";
    return testsupport::SmsStorageModule({testsupport::StoredPdu(4, kGsmPdu),
                                          testsupport::StoredPdu(11, kUcs2Pdu, 0), unquoted,
                                          testsupport::StoredPdu(1000, kGsmPdu)});
}

// Only the SMS factory is set; the other features keep whatever FeatureFactories holds by default.
pemro::FeatureFactories SmsFactories()
{
    pemro::FeatureFactories factories;
    factories.sms = &pemro::phone::MakeSmsWindow;
    return factories;
}

// Program and simulator live in the test's own process, so a test can press a button and then
// compare what the window shows with what the module recorded. Inbox, Text and List dereference
// Sheet without a check and may be used only after OpenSheet has returned true.
struct SmsProgram : testsupport::TerminalProgram {
    // The module options are taken by value so that a test can pass a changed copy of SmsModule,
    // such as one that stays silent on a command.
    explicit SmsProgram(modemsim::AtOptions module = SmsModule())
        : TerminalProgram("<B>Root\r\n\t;<b>AT\r\n", {}, std::move(module), kCom, {}, SmsFactories())
    {
    }
    // Connected, the SMS tile pressed.
    bool OpenSheet()
    {
        if (!Open())
            return false;
        QTest::mouseClick(window->Tile(CVorelCordwainDlg::IDC_SMS), Qt::LeftButton);
        // The wait gives up after Qt's default of five seconds and then returns false, which the
        // caller's QVERIFY turns into a failure.
        return QTest::qWaitFor([&] { return Sheet() != nullptr && Sheet()->isVisible(); });
    }
    // Found by its type among the application's top-level widgets, hidden ones included, so a
    // closed sheet is still returned. Null until the window has been built.
    CMfcPropSheetLS* Sheet() const
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* sheet = qobject_cast<CMfcPropSheetLS*>(w))
                return sheet;
        return nullptr;
    }
    CMfcPPlistSms& Inbox() const { return Sheet()->InboxPage(); }
    CMfcPPtextSms& Text() const { return Sheet()->TextPage(); }
    pemro::phone::CFeatureListCtrl& List() const { return Inbox().List(); }
    // Buttons carry their control id in decimal as object name. The click runs the button's
    // handler before it returns, so callers can compare the sent commands and the boxes straight
    // away. A failed QVERIFY leaves only this helper; the test is marked as failed but its next
    // line still runs.
    void Click(QWidget* page, int id) const
    {
        auto* button = page->findChild<QPushButton*>(QString::number(id));
        QVERIFY(button);
        QTest::mouseClick(button, Qt::LeftButton);
    }
    // Texts come in the order the rows have on screen, so a sort changes the result.
    Strings Column(int column) const
    {
        Strings texts;
        for (int row = 0; row < List().RowCount(); ++row)
            texts.push_back(List().Text(row, column));
        return texts;
    }
    // An index that is not listed gives the row count, one past the last row. SelectRow then finds
    // no item there and fails, instead of clicking some other row.
    int RowOf(const std::string& index) const
    {
        const Strings indexes = Column(0);
        return static_cast<int>(std::find(indexes.begin(), indexes.end(), index) - indexes.begin());
    }
    // The item's rectangle is in viewport coordinates, so the click has to go to the viewport and
    // not to the list itself. A real click is used so that the selection handling runs as it does
    // for a user.
    void SelectRow(int row) const
    {
        QTreeWidgetItem* item = List().topLevelItem(row);
        QVERIFY(item);
        QTest::mouseClick(List().viewport(), Qt::LeftButton, {}, List().visualItemRect(item).center());
    }
    // Returned by value: a snapshot of this moment. Take a new one after each further command.
    modemsim::SmsRecord SimSms() const { return port.sim.Module().Sms().Record(); }
};

} // namespace smssheettest

using namespace smssheettest;

// Qt Test runs each private slot as a test. Each builds its own SmsProgram, so deletions, sent
// messages and boxes of one test do not reach the next.
class SmsSheetTest : public QObject {
    Q_OBJECT
private slots:
    void TheTileOpensTheSheetAndGetInboxListsTheMessages()
    {
        SmsProgram p;
        QVERIFY(p.OpenSheet());
        CMfcPropSheetLS& sheet = *p.Sheet();
        QCOMPARE(sheet.windowTitle(), QStringLiteral("SMS Messaging"));
        QCOMPARE(sheet.PageBar().count(), 3);
        QCOMPARE(sheet.PageBar().item(0)->text(), QStringLiteral("Inbox"));
        QCOMPARE(sheet.PageBar().item(1)->text(), QStringLiteral("Text format messages"));
        QCOMPARE(sheet.PageBar().item(2)->text(), QStringLiteral("PDU format messages"));
        QCOMPARE(sheet.ActivePage(), 0);
        // Closing only hides it; the tile shows the same window again.
        sheet.close();
        QVERIFY(!sheet.isVisible());
        QTest::mouseClick(p.window->Tile(CVorelCordwainDlg::IDC_SMS), Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return sheet.isVisible(); }));
        // The same address shows that the tile brought back the hidden sheet and did not build a
        // second one.
        QCOMPARE(p.Sheet(), &sheet);

        // Opening the program has already sent commands, so the count is noted first and only what
        // follows it is compared.
        const std::size_t before = p.Sent().size();
        p.Click(&p.Inbox(), CMfcPPlistSms::IDC_GET_INBOX);
        // The order matters: the SIM is checked and the storage chosen before anything is read,
        // and PDU mode is set before the list because 4 means all messages only there; text mode
        // asks for them by a word.
        QCOMPARE(p.SentSince(before),
                 (Strings{"AT+CPIN?", "AT+CPMS=\"SM\"", "AT+CSCA?", "AT+CMGF=0", "AT+CMGL=4"}));
        // The rows keep the module's order, 4, 11, 7, and the four-digit index is left out.
        QCOMPARE(p.Column(0), (Strings{"4", "11", "7"}));
        QCOMPARE(p.Column(1), (Strings{"+393331234567", "+393337654321", "+393331234567"}));
        // Time stamp digits are stored swapped in pairs: 42 50 71 01 11 21 80 reads 24-05-17
        // 10:11:12 with zone 08. The zone counts quarter hours, so 8 is shown as +2.
        QCOMPARE(p.Column(2),
                 (Strings{"17-05-2024,10:11:12 +2", "18-05-2024,10:11:12 +2", "17-05-2024,10:11:12 +2"}));
        QCOMPARE(p.boxes.size(), std::size_t(1));
        // The box quotes the entry's header line as the module sent it. Its 23 is the PDU length
        // without the service centre part: 31 octets less the leading 8. Only the end is compared,
        // as the box text has a prefix in front.
        QVERIFY(p.boxes[0].ends_with("1 message(s) could not be listed:\n+CMGL: 1000,1,\"\",23"));
        // A read selects nothing: -1 stands for no selected record, and the viewer stays empty
        // until a row is clicked.
        QCOMPARE(p.Inbox().SelectedRecord(), -1);
        QCOMPARE(p.Inbox().Viewer().toPlainText(), QString());

        // Shown as the user sees it.
        QVERIFY(QTest::qWaitForWindowExposed(&sheet));
        const fs::path folder = fs::path(PROJECT_BINARY_DIR) / "screenshots";
        fs::create_directories(folder);
        // Row 1 holds message 11, so the picture shows the Cyrillic text and the emoji in the
        // viewer.
        p.SelectRow(1);
        QVERIFY(sheet.grab().save(QString::fromStdString((folder / "sms_inbox.png").string())));
    }

    void TheViewerShowsTheSelectedRecordAlsoAfterASort()
    {
        SmsProgram p;
        QVERIFY(p.OpenSheet());
        p.Click(&p.Inbox(), CMfcPPlistSms::IDC_GET_INBOX);
        QCOMPARE(p.List().RowCount(), 3);

        p.SelectRow(p.RowOf("11"));
        QCOMPARE(p.Inbox().Viewer().toPlainText(), kUcs2Text);
        p.SelectRow(p.RowOf("4"));
        QCOMPARE(p.Inbox().Viewer().toPlainText(), QStringLiteral(u"Käse"));

        // Descending by index: the rows change places, each still shows its own message.
        p.List().SortByColumn(0);
        // The first sort by a column is ascending and the second turns it round. Indexes compare
        // as numbers, giving 11, 7, 4; compared as text the descending order would be 7, 4, 11.
        p.List().SortByColumn(0);
        QCOMPARE(p.Column(0), (Strings{"11", "7", "4"}));
        // Message 11 was read second but is now in row 0. A viewer that used the row number as the
        // record number would show message 4 here.
        p.SelectRow(0);
        QCOMPARE(p.Inbox().Viewer().toPlainText(), kUcs2Text);
        p.SelectRow(2);
        QCOMPARE(p.Inbox().Viewer().toPlainText(), QStringLiteral(u"Käse"));
    }

    void ExchangesAreShownInTheTerminalOnlyWhileAllCommandsAreShown()
    {
        SmsProgram p;
        QVERIFY(p.OpenSheet());
        // Clears what connecting has printed, so that the two checks below see only the output of
        // this read.
        p.Terminal().OutputView()->Clear();
        p.Click(&p.Inbox(), CMfcPPlistSms::IDC_GET_INBOX);
        QVERIFY(!p.Shown().contains(QStringLiteral("+CSCA:")));
        QVERIFY(!p.Shown().contains(QStringLiteral("+CMGL:")));

        p.window->SetShowAllAtCommands(1);
        p.Click(&p.Inbox(), CMfcPPlistSms::IDC_GET_INBOX);
        const QString shown = p.Shown();
        // The line breaks on both sides make sure the answer stands on a line of its own and is
        // not just part of another one.
        QVERIFY(shown.contains(QStringLiteral("\n+CSCA: \"+393359609600\",145\n")));
        QVERIFY(shown.contains(QStringLiteral("\n+CMGL: 4,1,\"\",23\n")));
        QVERIFY(shown.contains(QStringLiteral("\n+CPIN: READY\n")));
    }

    void ASecondCommandWhileTheFirstShowsABoxDoesNothing()
    {
        SmsProgram p;
        QVERIFY(p.OpenSheet());
        std::size_t during = 0;
        std::size_t after = 0;
        // The box about the entry that could not be listed opens inside Get inbox; the user presses the
        // page's buttons meanwhile.
        ui::ScopedBoxHandler impatient([&](const ui::BoxRequest& box) {
            // This handler stands in for the program's own while it is in scope, so it has to
            // record the text itself for the count of boxes below.
            p.boxes.push_back(box.text);
            during = p.Sent().size();
            // The handlers are called directly, while the outer Get inbox is still running. If a
            // nested read were let through, it would meet entry 1000 again, open another box and
            // re-enter this handler without end.
            p.Inbox().OnGetInbox();
            p.Inbox().OnDelete();
            after = p.Sent().size();
            return box.defaultAnswer;
        });
        p.Click(&p.Inbox(), CMfcPPlistSms::IDC_GET_INBOX);
        QCOMPARE(p.boxes.size(), std::size_t(1));
        // Equal counts mean that neither nested call sent anything, not even the SIM query with
        // which both commands normally begin.
        QCOMPARE(after, during);
        QCOMPARE(p.List().RowCount(), 3);
        // Once it has ended the buttons work again.
        const std::size_t before = p.Sent().size();
        p.Click(&p.Inbox(), CMfcPPlistSms::IDC_GET_INBOX);
        // The impatient handler is still active and presses again during this read's box. Five
        // commands are one read, so the nested presses added none this time either.
        QCOMPARE(p.SentSince(before).size(), std::size_t(5));
    }

    void DeleteRemovesTheSelectedMessageAndReadsAgain()
    {
        SmsProgram p;
        QVERIFY(p.OpenSheet());
        // Nothing selected: only the SIM is asked.
        std::size_t before = p.Sent().size();
        p.Click(&p.Inbox(), CMfcPPlistSms::IDC_DELETE);
        QCOMPARE(p.SentSince(before), Strings{"AT+CPIN?"});

        p.Click(&p.Inbox(), CMfcPPlistSms::IDC_GET_INBOX);
        // Sorting twice puts message 11 in row 0 while it is the second record read. The delete
        // must therefore go by the message's index and not by its place in the list.
        p.List().SortByColumn(0);
        p.List().SortByColumn(0);
        p.SelectRow(p.RowOf("11"));
        before = p.Sent().size();
        p.Click(&p.Inbox(), CMfcPPlistSms::IDC_DELETE);
        // One click does both jobs: after the SIM check and the delete comes a whole new read,
        // without a second SIM check.
        QCOMPARE(p.SentSince(before),
                 (Strings{"AT+CPIN?", "AT+CMGD=11", "AT+CPMS=\"SM\"", "AT+CSCA?", "AT+CMGF=0", "AT+CMGL=4"}));
        QCOMPARE(p.SimSms().deleted, std::vector<unsigned>{11});
        // The new read fills the list in the module's order again. Had the descending sort been
        // kept, this would be 7, 4.
        QCOMPARE(p.Column(0), (Strings{"4", "7"}));
        QCOMPARE(p.Inbox().SelectedRecord(), -1);
        QCOMPARE(p.Inbox().Viewer().toPlainText(), QString());
    }

    void DeleteOfAMessageTheModuleNoLongerHasIsReported()
    {
        SmsProgram p;
        QVERIFY(p.OpenSheet());
        p.Click(&p.Inbox(), CMfcPPlistSms::IDC_GET_INBOX);
        // Drops the box that the read raised about entry 1000, so that the count below covers the
        // delete alone.
        p.boxes.clear();
        p.SelectRow(p.RowOf("4"));
        // Deleted from the terminal meanwhile.
        p.Type(QStringLiteral("AT+CMGD=4"));
        // The terminal sends the typed command on its own time, so wait until the simulator has
        // recorded the deletion; otherwise the button might be first and its delete would succeed.
        QVERIFY(QTest::qWaitFor([&] { return p.SimSms().deleted == std::vector<unsigned>{4}; }));
        p.Click(&p.Inbox(), CMfcPPlistSms::IDC_DELETE);
        // A single box also shows that no new read followed the failed delete, since a read would
        // have added the one about entry 1000.
        QCOMPARE(p.boxes.size(), std::size_t(1));
        QVERIFY(p.boxes[0].ends_with(": Error deleting the message"));
        // The list stays as it was until the next read.
        QCOMPARE(p.Column(0), (Strings{"4", "11", "7"}));
    }

    void ATextIsSentInTextModeAndAnEmptyNumberIsRefused()
    {
        SmsProgram p;
        QVERIFY(p.OpenSheet());
        p.Sheet()->SetActivePage(1);
        CMfcPPtextSms& page = p.Text();
        QVERIFY(page.isVisible());

        // The edit takes 160 characters at most.
        QTest::keyClicks(&page.TextEdit(), QString(170, QLatin1Char('x')));
        QCOMPARE(page.TextEdit().toPlainText(), QString(160, QLatin1Char('x')));
        page.TextEdit().clear();
        QTest::keyClicks(&page.TextEdit(), QStringLiteral("hi there"));
        std::size_t before = p.Sent().size();
        p.Click(&page, CMfcPPtextSms::IDC_SEND);
        QCOMPARE(p.boxes.size(), std::size_t(1));
        QVERIFY(p.boxes[0].ends_with(": there is no telephone number"));
        QCOMPARE(p.SentSince(before), Strings{});
        // The missing number is found before the module is asked anything, so even the SIM query
        // is absent and the status carries the result -6.
        QCOMPARE(page.Status(), QStringLiteral("Error (-6) sending SMS message"));

        QTest::keyClicks(&page.NumberEdit(), QStringLiteral("+39 333-111_2"));
        before = p.Sent().size();
        p.Click(&page, CMfcPPtextSms::IDC_SEND);
        // Spaces, the hyphen and the underscore are dropped from the number: "+39 333-111_2" goes
        // out as +393331112. The plus sign makes the type 145, an international number. Character
        // set and text mode have to be set before AT+CMGS, which depends on both.
        QCOMPARE(p.SentSince(before),
                 (Strings{"AT+CPIN?", "AT+CSCS=\"8859-1\"", "AT+CMGF=1", "AT+CMGS=\"+393331112\",145"}));
        QCOMPARE(page.Status(), QStringLiteral("SMS message sent"));
        const modemsim::SmsRecord sms = p.SimSms();
        // The size is compared before the first element is read: QCOMPARE leaves the test when it
        // fails, so sent[0] is never taken from an empty list.
        QCOMPARE(sms.sent.size(), std::size_t(1));
        QCOMPARE(sms.sent[0].number, std::string("+393331112"));
        QCOMPARE(sms.sent[0].type, 145u);
        QCOMPARE(sms.sent[0].body, std::string("hi there"));
        QCOMPARE(sms.charset, std::string("8859-1"));

        // Clean empties the text and the status line but keeps the number, so another text can go
        // to the same recipient.
        p.Click(&page, CMfcPPtextSms::IDC_CLEAN);
        QCOMPARE(page.TextEdit().toPlainText(), QString());
        QCOMPARE(page.Status(), QString());
        QCOMPARE(page.NumberEdit().text(), QStringLiteral("+39 333-111_2"));
    }

    void AUcs2TextTravelsAsAPdu()
    {
        SmsProgram p;
        QVERIFY(p.OpenSheet());
        p.Sheet()->SetActivePage(1);
        CMfcPPtextSms& page = p.Text();
        // The coding buttons also choose the editor: UCS2 hides the plain text edit and shows the
        // Unicode editor, and the text sent is then taken from there.
        QTest::mouseClick(page.findChild<QRadioButton*>(QString::number(CMfcPPtextSms::IDC_UCS2)),
                          Qt::LeftButton);
        QVERIFY(page.UnicodeEditor().isVisible());
        QVERIFY(!page.TextEdit().isVisible());
        page.UnicodeEditor().setText(QStringLiteral("A"));
        QTest::keyClicks(&page.NumberEdit(), QStringLiteral("0123 45"));
        p.Click(&page, CMfcPPtextSms::IDC_SEND);
        QCOMPARE(page.Status(), QStringLiteral("SMS message sent"));
        const modemsim::SmsRecord sms = p.SimSms();
        QCOMPARE(sms.sent.size(), std::size_t(1));
        QVERIFY(sms.sent[0].pduMode);
        // The text stands last in the PDU, as two octets per character with the high one first:
        // "A" is U+0041, hence 0041.
        QVERIFY(sms.sent[0].body.ends_with("0041"));
    }

    // The text page as a user fills it: every click lands in the control under the pointer, the frames
    // around them take none.
    void ClicksReachTheTextPagesControls()
    {
        SmsProgram p;
        QVERIFY(p.OpenSheet());
        p.Sheet()->SetActivePage(1);
        CMfcPPtextSms& page = p.Text();
        auto* gsm = page.findChild<QRadioButton*>(QString::number(CMfcPPtextSms::IDC_GSM));
        auto* ucs2 = page.findChild<QRadioButton*>(QString::number(CMfcPPtextSms::IDC_UCS2));

        // QTest::mouseClick hands its event straight to the widget it is given, even if another
        // one covers it. This helper goes through the window, so a frame lying on top would take
        // the click and the focus check would fail.
        testsupport::ClickThroughWindow(&page.NumberEdit());
        QCOMPARE(p.Sheet()->focusWidget(), &page.NumberEdit());
        testsupport::ClickThroughWindow(&page.TextEdit());
        QCOMPARE(p.Sheet()->focusWidget(), &page.TextEdit());
        testsupport::ClickThroughWindow(ucs2);
        QVERIFY(ucs2->isChecked());
        QVERIFY(page.UnicodeEditor().isVisible());
        testsupport::ClickThroughWindow(&page.UnicodeEditor());
        QCOMPARE(p.Sheet()->focusWidget(), &page.UnicodeEditor());
        testsupport::ClickThroughWindow(gsm);
        QVERIFY(gsm->isChecked());
        QVERIFY(page.TextEdit().isVisible());
    }

    // The status line of a refused send is shown whole, its longest result too.
    void StatusLinesAreShownWhole()
    {
        SmsProgram p;
        QVERIFY(p.OpenSheet());
        p.Sheet()->SetActivePage(1);
        CMfcPPtextSms& page = p.Text();
        // Nothing is typed on the page, so both sends are refused; the coding decides the result,
        // -6 for GSM and -10 for UCS2. The second is the longer line.
        const std::pair<int, QString> cases[] = {
            {CMfcPPtextSms::IDC_GSM, QStringLiteral("Error (-6) sending SMS message")},
            {CMfcPPtextSms::IDC_UCS2, QStringLiteral("Error (-10) sending SMS message")},
        };
        for (const auto& [coding, status] : cases) {
            testsupport::ClickThroughWindow(page.findChild<QRadioButton*>(QString::number(coding)));
            p.Click(&page, CMfcPPtextSms::IDC_SEND);
            QCOMPARE(page.Status(), status);
            // The helper returns the texts that do not fit, which serve as the failure message; an
            // empty result means everything is shown whole.
            const QString clipped = testsupport::ClippedTexts(&page);
            QVERIFY2(clipped.isEmpty(), qPrintable(clipped));
        }
    }

    // Each page of the sheet, turned to by its entry in the page bar: each of its controls takes a press.
    void EveryControlOfEveryPageTakesTheMouse()
    {
        SmsProgram p;
        QVERIFY(p.OpenSheet());
        CMfcPropSheetLS& sheet = *p.Sheet();
        for (int page = 0; page < sheet.PageBar().count(); ++page) {
            QListWidget& bar = sheet.PageBar();
            QTest::mouseClick(bar.viewport(), Qt::LeftButton, {},
                              bar.visualItemRect(bar.item(page)).center());
            QCOMPARE(sheet.ActivePage(), page);
            // Compared with an empty string rather than tested for emptiness, so that a failure
            // prints which controls could not be reached.
            QCOMPARE(testsupport::UnreachableControls(&sheet), QString());
            const QString clipped = testsupport::ClippedTexts(&sheet);
            QVERIFY2(clipped.isEmpty(), qPrintable(clipped));
        }
        // The Unicode editor too, once UCS2 is chosen.
        sheet.SetActivePage(1);
        // The editor is hidden while GSM is chosen, so the loop above could not cover it.
        testsupport::ClickThroughWindow(
            p.Text().findChild<QRadioButton*>(QString::number(CMfcPPtextSms::IDC_UCS2)));
        QVERIFY(p.Text().UnicodeEditor().isVisible());
        QCOMPARE(testsupport::UnreachableControls(&sheet), QString());
    }

    void TextsThatCannotGoWholeAreRefusedBeforeTheModuleHearsAnything()
    {
        SmsProgram p;
        QVERIFY(p.OpenSheet());
        p.Sheet()->SetActivePage(1);
        CMfcPPtextSms& page = p.Text();
        QTest::keyClicks(&page.NumberEdit(), QStringLiteral("0123"));

        // Letters the 8-bit set lacks would go as '?'.
        page.TextEdit().insertPlainText(QStringLiteral(u"Жук"));
        std::size_t before = p.Sent().size();
        p.Click(&page, CMfcPPtextSms::IDC_SEND);
        QCOMPARE(p.boxes.size(), std::size_t(1));
        // Positions count from 1 and only the first character that cannot go is named: U+0416
        // opens the word, and the letters after it are not mentioned.
        QVERIFY(p.boxes[0].ends_with(": The character U+0416 at position 1 cannot be sent in GSM (7 Bit)\n"
                                     "UCS2 (16 Bit) on the text page can send it"));
        QCOMPARE(p.SentSince(before), Strings{});
        QCOMPARE(page.Status(), QStringLiteral("Error (-9) sending SMS message"));

        // One UCS2 message holds 70 characters: 71 are not cut to 70.
        QTest::mouseClick(page.findChild<QRadioButton*>(QString::number(CMfcPPtextSms::IDC_UCS2)),
                          Qt::LeftButton);
        // U+0436 takes one UTF-16 unit, so 71 of them are exactly one over the limit and the send
        // below with 70 is exactly on it.
        page.UnicodeEditor().setText(QString(71, QChar(0x0436)));
        p.boxes.clear();
        before = p.Sent().size();
        p.Click(&page, CMfcPPtextSms::IDC_SEND);
        QCOMPARE(p.boxes.size(), std::size_t(1));
        QVERIFY(p.boxes[0].ends_with(": The text is too long for one message\nUCS2 (16 Bit) takes at most 70 "
                                     "characters; this one has 71"));
        QCOMPARE(p.SentSince(before), Strings{});
        // The same -9 covers a character that cannot be coded and a text that is too long; only
        // the box tells them apart.
        QCOMPARE(page.Status(), QStringLiteral("Error (-9) sending SMS message"));

        // 70 go, whole.
        page.UnicodeEditor().setText(QString(70, QChar(0x0436)));
        p.Click(&page, CMfcPPtextSms::IDC_SEND);
        QCOMPARE(page.Status(), QStringLiteral("SMS message sent"));
        const modemsim::SmsRecord sms = p.SimSms();
        QCOMPARE(sms.sent.size(), std::size_t(1));
        std::string zhe;
        for (int i = 0; i < 70; ++i)
            zhe += "0436";
        // The octet before the text is its length: 70 characters of two octets are 140, hex 8c.
        // Matching it together with all 70 characters shows that nothing was cut off.
        QVERIFY(sms.sent[0].body.ends_with("8c" + zhe));
    }

    // The text mode's character set is 8859-1: what Windows-1252 adds there (quotes, the euro sign) would
    // reach the recipient as control codes, so it is refused by name; Latin-1 letters go as they are.
    void AGsmTextGoesOutIn8859_1()
    {
        SmsProgram p;
        QVERIFY(p.OpenSheet());
        p.Sheet()->SetActivePage(1);
        CMfcPPtextSms& page = p.Text();
        QTest::keyClicks(&page.NumberEdit(), QStringLiteral("0123"));
        // Each text has one character outside 8859-1, not at the start, so the position is checked
        // as well: the quote in the first is character 3, the euro sign in the second is character
        // 2.
        const struct {
            QString text;
            std::string character;
        } refused[] = {
            {QStringLiteral(u"it\u2019s ok"), "U+2019 at position 3"},
            {QStringLiteral(u"5\u20AC ok"), "U+20AC at position 2"},
        };
        for (const auto& c : refused) {
            page.TextEdit().clear();
            page.TextEdit().insertPlainText(c.text);
            // Each refusal raises its own box, so the list is emptied per case to keep the count
            // at one.
            p.boxes.clear();
            const std::size_t before = p.Sent().size();
            p.Click(&page, CMfcPPtextSms::IDC_SEND);
            QCOMPARE(p.boxes.size(), std::size_t(1));
            QVERIFY2(
                p.boxes[0].ends_with(": The character " + c.character +
                                     " cannot be sent in GSM (7 Bit)\nUCS2 (16 Bit) on the text page can "
                                     "send it"),
                p.boxes[0].c_str());
            QCOMPARE(p.SentSince(before), Strings{});
            QCOMPARE(page.Status(), QStringLiteral("Error (-9) sending SMS message"));
        }
        QVERIFY(p.SimSms().sent.empty());

        page.TextEdit().clear();
        page.TextEdit().insertPlainText(QStringLiteral(u"K\u00E4se \u00E0 5\u00A3"));
        p.Click(&page, CMfcPPtextSms::IDC_SEND);
        QCOMPARE(page.Status(), QStringLiteral("SMS message sent"));
        const modemsim::SmsRecord sms = p.SimSms();
        QCOMPARE(sms.charset, std::string("8859-1"));
        QCOMPARE(sms.sent.size(), std::size_t(1));
        // Each character is one octet: ä is E4, à is E0 and the pound sign is A3. UTF-8 would have
        // sent two octets for each of these three.
        QCOMPARE(sms.sent[0].body, std::string("K\xE4se \xE0 5\xA3"));
    }

    // Somebody else has the module (here a transfer on a thread of its own): Get inbox, Delete and Send msg
    // refuse at once with a box that names it, while it still holds the module, and send nothing.
    void AModuleHeldElsewhereIsRefusedAtOnce()
    {
        SmsProgram p;
        QVERIFY(p.OpenSheet());
        p.Click(&p.Inbox(), CMfcPPlistSms::IDC_GET_INBOX);
        p.SelectRow(p.RowOf("4"));
        p.boxes.clear();
        const std::size_t before = p.Sent().size();
        const Strings shown = p.Column(0);
        QCOMPARE(shown, (Strings{"4", "11", "7"}));
        {
            // The hold lasts until the end of this block. The sends and checks after the closing
            // brace rely on its having been given up there.
            testsupport::ForeignHold transfer(p.window->Port().Holds(), "a file transfer");
            QVERIFY(transfer.Held());
            p.Click(&p.Inbox(), CMfcPPlistSms::IDC_GET_INBOX);
            p.Click(&p.Inbox(), CMfcPPlistSms::IDC_DELETE);
            p.Sheet()->SetActivePage(1);
            CMfcPPtextSms& page = p.Text();
            // Number and text are typed while the module is held and stay in the edits; the last
            // send of this test uses them.
            QTest::keyClicks(&page.NumberEdit(), QStringLiteral("+393331112"));
            QTest::keyClicks(&page.TextEdit(), QStringLiteral("hi"));
            p.Click(&page, CMfcPPtextSms::IDC_SEND);
            // The transfer still has the module after all three clicks, so none of them waited for
            // it to finish.
            QCOMPARE(p.window->Port().HeldBy(), std::string("a file transfer"));
            const std::string busy =
                "The module is busy with a file transfer: try again when it has finished";
            Strings texts;
            // Cuts off the prefix up to the first ": ". The message itself has another one after
            // "a file transfer", so searching from the end would cut away too much.
            for (const std::string& box : p.boxes)
                texts.push_back(box.substr(box.find(": ") + 2));
            QCOMPARE(texts, Strings(3, busy));
        }
        QCOMPARE(p.SentSince(before), Strings{});
        // What was shown stays; nothing was deleted or sent.
        QCOMPARE(p.Column(0), shown);
        QVERIFY(p.SimSms().deleted.empty());
        QVERIFY(p.SimSms().sent.empty());
        // A busy module leaves the status line blank, unlike a refused text or number, which
        // writes an error there.
        QCOMPARE(p.Text().Status(), QString());

        // Once the module is free the same click goes through.
        p.Click(&p.Text(), CMfcPPtextSms::IDC_SEND);
        QCOMPARE(p.Text().Status(), QStringLiteral("SMS message sent"));
    }

    // The program closes while the inbox is read (its close interrupts every wait on the module's channels
    // for good): the read ends without a failure box.
    void AnInboxReadCutByACloseShowsNoBox()
    {
        modemsim::AtOptions module = SmsModule();
        // The simulator never answers the list command, so the read is certain to be waiting for
        // it when the interruption comes.
        module.silentFor = {"AT+CMGL=4"};
        SmsProgram p(module);
        QVERIFY(p.OpenSheet());
        const std::shared_ptr<CChannel> channel = p.window->Link().Channel();
        QVERIFY(channel);
        // The click below blocks this thread until the read is over, so the interruption has to
        // come from another one. It waits until the list command has been sent; an earlier one
        // would cut the read at some other step.
        std::thread closer([&] {
            if (testsupport::Eventually([&] {
                    const Strings sent = p.Sent();
                    return std::find(sent.begin(), sent.end(), "AT+CMGL=4") != sent.end();
                }))
                channel->InterruptWaits();
        });
        p.Click(&p.Inbox(), CMfcPPlistSms::IDC_GET_INBOX);
        // Joined before any further check: a failing QVERIFY returns from the test, and destroying
        // a thread that is still joinable ends the whole process.
        closer.join();
        // Rules out that the read ended for another reason, for instance because the closer gave
        // up waiting and interrupted nothing.
        QVERIFY(channel->WaitsInterrupted());
        QCOMPARE(p.boxes, Strings{});
        QCOMPARE(p.List().RowCount(), 0);
        // An interrupted read must still give up its hold on the module; an empty name means
        // nobody has it.
        QCOMPARE(p.window->Port().HeldBy(), std::string());
    }

    void DisconnectEmptiesTheInboxAndDisablesTheButtons()
    {
        SmsProgram p;
        QVERIFY(p.OpenSheet());
        p.Click(&p.Inbox(), CMfcPPlistSms::IDC_GET_INBOX);
        // Gives the viewer a text and the list a selection, so that the checks after Disconnect
        // have something to see emptied.
        p.SelectRow(0);
        QVERIFY(!p.Inbox().Viewer().toPlainText().isEmpty());

        QTest::mouseClick(p.window->Tile(CVorelCordwainDlg::IDC_DISCONNECT), Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return !p.window->Port().Connected(); }));
        QCOMPARE(p.List().RowCount(), 0);
        QCOMPARE(p.Inbox().Viewer().toPlainText(), QString());
        QCOMPARE(p.Inbox().SelectedRecord(), -1);
        for (const int id : {CMfcPPlistSms::IDC_GET_INBOX, CMfcPPlistSms::IDC_DELETE})
            QVERIFY(!p.Inbox().findChild<QPushButton*>(QString::number(id))->isEnabled());
        // The text page was never turned to in this test, so its button has to be disabled on a
        // page that is not showing.
        QVERIFY(!p.Text().findChild<QPushButton*>(QString::number(CMfcPPtextSms::IDC_SEND))->isEnabled());
    }
};

// The test class with Q_OBJECT is defined in this .cpp and not in a header, so its moc output has
// to be included here, after the class.
TESTSUPPORT_QT_MAIN(SmsSheetTest)
#include "smssheet_guitest.moc"
