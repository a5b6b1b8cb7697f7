// The SMS sheet's PDU page in the program's windows against the module simulator over a pseudo-terminal:
// texts encoded and PDUs decoded as the user types them, PDUs sent with AT+CMGS, and what must not reach
// the module refused before anything is sent.
#include <QAbstractButton>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "pemro/connection/moduleport.h"
#include "pemro/phone/windows/pdupage.h"
#include "pemro/phone/windows/smssheet.h"
#include "support/foreignhold.h"
#include "support/qtmain.h"
#include "support/terminalprogram.h"

using pemro::CVorelCordwainDlg;
using pemro::phone::CMfcPPPduSms;
using pemro::phone::CMfcPropSheetLS;
namespace pduid = pemro::phone::pduid;
using Strings = std::vector<std::string>;
namespace fs = std::filesystem;

namespace pdupagetest {

constexpr int kCom = 83;
const QString kHelloPdu = QStringLiteral("0011000B915155100021F30000BE05E8329BFD06");
const QString kDeliverPdu = QStringLiteral("07916407058099F9040B916407950303F100003250210130218004D4E2940A");

// Base options for the simulated module. ASimThatIsNotReadyStopsTheSend starts from these and
// changes only the SIM state, so pacing stays off there too.
modemsim::AtOptions PduModule()
{
    modemsim::AtOptions options;
    options.pace = false;
    return options;
}

// OpenPage relies on this factory: it presses the SMS tile and then waits for a CMfcPropSheetLS to
// appear.
pemro::FeatureFactories PduFactories()
{
    pemro::FeatureFactories factories;
    factories.sms = &pemro::phone::MakeSmsWindow;
    return factories;
}

// Runs the program against the simulated module and drives the PDU page the way a user would.
// OpenPage must have succeeded before Page, Find or the helpers built on them are used, because
// they reach the page through the sheet, which Sheet cannot find until the SMS tile has opened it.
struct PduProgram : testsupport::TerminalProgram {
    explicit PduProgram(modemsim::AtOptions module = PduModule())
        : TerminalProgram("<B>Root\r\n\t;<b>AT\r\n", {}, std::move(module), kCom, {}, PduFactories())
    {
    }
    // Connected, the SMS tile pressed, the PDU page shown.
    bool OpenPage()
    {
        if (!Open())
            return false;
        QTest::mouseClick(window->Tile(CVorelCordwainDlg::IDC_SMS), Qt::LeftButton);
        // The wait keeps the event loop running, and it asks for the sheet first because Sheet
        // returns null until one exists. A timeout returns false, so the caller's QVERIFY ends the
        // test before Page would dereference a null sheet.
        if (!QTest::qWaitFor([&] { return Sheet() != nullptr && Sheet()->isVisible(); }))
            return false;
        Sheet()->SetActivePage(2);
        return Page().isVisible();
    }
    // Searches the application's top-level windows on each call instead of keeping a pointer, so
    // the result follows the sheet's lifetime. It is null while no sheet exists, and the first
    // match wins.
    CMfcPropSheetLS* Sheet() const
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* sheet = qobject_cast<CMfcPropSheetLS*>(w))
                return sheet;
        return nullptr;
    }
    // Neither the sheet nor the cast is checked here, so a successful OpenPage is a precondition.
    CMfcPPPduSms& Page() const { return *qobject_cast<CMfcPPPduSms*>(Sheet()->PduPage().Widget()); }
    // The page's controls carry their numeric id, written in decimal, as object name. Control may
    // be a base class: QAbstractButton finds push buttons and radio buttons alike. An id without a
    // control of that class stops at the assertion.
    template <typename Control> Control& Find(int id) const
    {
        auto* control = Page().findChild<Control*>(QString::number(id));
        Q_ASSERT(control);
        return *control;
    }
    QPlainTextEdit& PduEdit() const { return Find<QPlainTextEdit>(pduid::PduEdit); }
    QPlainTextEdit& TextEdit() const { return Find<QPlainTextEdit>(pduid::TextEdit); }
    QLineEdit& NumberEdit() const { return Find<QLineEdit>(pduid::NumberEdit); }
    bool IsIncoming() const { return Find<QAbstractButton>(pduid::Incoming).isChecked(); }
    bool IsOutgoing() const { return Find<QAbstractButton>(pduid::Outgoing).isChecked(); }
    void Click(int id) const { QTest::mouseClick(&Find<QAbstractButton>(id), Qt::LeftButton); }
    // Replaces the contents of an edit by typing. The old text is cleared first because key clicks
    // insert at the cursor, and an empty text therefore just leaves the edit empty. Only a
    // QPlainTextEdit takes the pasting branch; a line edit is typed into whatever the text holds.
    void Fill(QWidget& edit, const QString& text) const
    {
        if (auto* line = qobject_cast<QLineEdit*>(&edit))
            line->clear();
        auto* plain = qobject_cast<QPlainTextEdit*>(&edit);
        if (plain)
            plain->clear();
        // Letters no key of the test's keyboard gives are pasted.
        if (plain && std::any_of(text.begin(), text.end(), [](QChar c) { return c.unicode() > 0x7F; }))
            plain->insertPlainText(text);
        else
            QTest::keyClicks(&edit, text);
    }
    // The boxes shown since the last call, their texts only.
    Strings TakeBoxes()
    {
        Strings texts;
        // An entry reads as a prefix, then ": ", then the text, and must contain that separator.
        // Cutting at the first one keeps later colons: the text "Parsing PDU\nError: -1" survives
        // whole.
        for (const std::string& box : boxes)
            texts.push_back(box.substr(box.find(": ") + 2));
        // Without this, boxes from one case would turn up again in the comparison of the next.
        boxes.clear();
        return texts;
    }
    // Returns a copy, so a record taken before a send does not show that send; fetch it again
    // afterwards.
    modemsim::SmsRecord SimSms() const { return port.sim.Module().Sms().Record(); }
};

} // namespace pdupagetest

using namespace pdupagetest;

// Each test builds its own PduProgram, so no edits, boxes or module records pass from one test to
// another. Inside the table-driven tests one program serves all the cases, which is why the loops
// refill the edits and empty the boxes for each case.
class PduPageTest : public QObject {
    Q_OBJECT
private slots:
    void EncodeWritesTheSubmitPduOfNumberAndText()
    {
        PduProgram p;
        QVERIFY(p.OpenPage());
        // The address shows how the number was read. "+15550100123" gives 0B 91 and the swapped
        // digits 5155100021F3: eleven digits, international type, F filling the odd place. "555-01
        // 0_0" becomes 5550100 and gives 07 81 550501F0. In "*100" the star is the semi-octet A,
        // so the pair "*1" is written 1A. An empty text is reported in the PDU edit itself, while
        // the other refusals raise a box and leave that edit empty.
        const struct {
            QString number;
            QString text;
            QString pdu;
            Strings boxes;
        } cases[] = {
            {QStringLiteral("+15550100123"), QStringLiteral("hello"), kHelloPdu, {}},
            // Blanks, underscores and dashes go; the number stays national.
            {QStringLiteral("555-01 0_0"),
             QStringLiteral("hello"),
             QStringLiteral("0011000781550501F00000BE05E8329BFD06"),
             {}},
            // No number: an empty destination address.
            {QString(), QStringLiteral("hello"), QStringLiteral("00110000810000BE05E8329BFD06"), {}},
            {QStringLiteral("A5550100"),
             QStringLiteral("hello"),
             QString(),
             {"The telephone number must not have letters"}},
            {QStringLiteral("+1555+0100"),
             QStringLiteral("hello"),
             QString(),
             {"The telephone number must not have letters"}},
            {QStringLiteral("+15550100123"),
             QString(),
             QStringLiteral("pdu must not be an empty string."),
             {}},
            // '*' and '#' are semi-octets of their own.
            {QStringLiteral("*100"), QStringLiteral("hi"), QStringLiteral("00110004811A000000BE02E834"), {}},
            // What one message cannot carry whole gives no PDU.
            {QStringLiteral("5550100"),
             QString(161, QLatin1Char('x')),
             QString(),
             {"The text is too long for one message\nGSM (7 Bit) takes at most 160 characters; this one has "
              "161"}},
            {QStringLiteral("5550100"),
             QStringLiteral(u"ok \u0416"),
             QString(),
             {"The character U+0416 at position 4 cannot be sent in GSM (7 Bit)\nUCS2 (16 Bit) on the text "
              "page "
              "can send it"}},
        };
        for (const auto& c : cases) {
            p.Fill(p.NumberEdit(), c.number);
            p.Fill(p.TextEdit(), c.text);
            // A leftover value makes a refusal visible: the edit must end up empty or with the
            // message, not with the previous PDU.
            p.PduEdit().setPlainText(QStringLiteral("old"));
            p.Click(pduid::Encode);
            QCOMPARE(p.PduEdit().toPlainText(), c.pdu);
            QCOMPARE(p.TakeBoxes(), c.boxes);
        }
        // Encoding touches no module.
        QCOMPARE(p.SimSms().sent.size(), std::size_t(0));
    }

    void DecodeShowsTheMessageAndItsDirection()
    {
        PduProgram p;
        QVERIFY(p.OpenPage());
        p.PduEdit().setPlainText(kDeliverPdu);
        p.Click(pduid::Decode);
        QVERIFY(p.IsIncoming());
        QVERIFY(!p.IsOutgoing());
        // A decoded sender gets its "+" back from the international type 91; the digits come from
        // 6407950303F1 with each pair swapped and the F dropped.
        QCOMPARE(p.NumberEdit().text(), QStringLiteral("+46705930301"));
        QCOMPARE(p.TextEdit().toPlainText(), QStringLiteral("TEST"));
        QCOMPARE(p.TakeBoxes(), Strings{});

        // An incoming message cannot be encoded until Outgoing is chosen again.
        p.Click(pduid::Encode);
        QCOMPARE(p.PduEdit().toPlainText(), QStringLiteral("Sms pdu must be an outgoing message!"));
        p.Click(pduid::Outgoing);
        p.Click(pduid::Encode);
        // Built from the decoded number and text still in the edits: the address 0B916407950303F1
        // and the packed text D4E2940A are those of the incoming PDU. Its service centre is not
        // carried over, so the result starts with 00.
        QCOMPARE(p.PduEdit().toPlainText(), QStringLiteral("0011000B916407950303F10000BE04D4E2940A"));

        // A SUBMIT in lower case decodes as outgoing; its destination has no "+".
        p.PduEdit().setPlainText(kHelloPdu.toLower());
        p.Click(pduid::Decode);
        QVERIFY(p.IsOutgoing());
        QCOMPARE(p.NumberEdit().text(), QStringLiteral("15550100123"));
        QCOMPARE(p.TextEdit().toPlainText(), QStringLiteral("hello"));

        // A letter outside ASCII comes back as itself.
        p.PduEdit().setPlainText(
            QStringLiteral("0791933395066900040C9193331332547600004250710111218004CBFDBC0C"));
        p.Click(pduid::Decode);
        // The length octet 04 counts septets, so "ä" takes one septet just like the other three
        // letters.
        QCOMPARE(p.TextEdit().toPlainText(), QStringLiteral(u"Käse"));
        QCOMPARE(p.NumberEdit().text(), QStringLiteral("+393331234567"));
    }

    void DecodeFailuresKeepTheEdits()
    {
        PduProgram p;
        QVERIFY(p.OpenPage());
        // The two length errors differ in direction. Cutting the last two digits of the hello PDU
        // leaves 19 of its 20 octets and gives -25; appending one octet gives -26. The empty PDU
        // is the case that also writes a message into the text edit.
        const struct {
            QString pdu;
            QString text; // what the text edit shows afterwards
            Strings boxes;
        } cases[] = {
            {QString(), QStringLiteral("pdu must not be an empty string."), {"Parsing PDU\nError: -1"}},
            {QStringLiteral("0a11000B"), QString(), {"Parsing PDU\nError: -1"}},
            {kHelloPdu.left(kHelloPdu.size() - 2), QString(), {"Parsing PDU\nError: -25"}},
            {kHelloPdu + "00", QString(), {"Parsing PDU\nError: -26"}},
            // Blanks are read as parts of the fields, so the lengths no longer agree.
            {QStringLiteral("00 11 00 0B 91 51 55 10 00 21 F3 00 00 BE 05 E8 32 9B FD 06"),
             QString(),
             {"Parsing PDU\nError: -26"}},
            {QString(1 << 20, QLatin1Char('F')), QString(), {"Parsing PDU\nError: -26"}},
        };
        for (const auto& c : cases) {
            // These values tell apart what a failed decode touches: the number must stay "kept",
            // while "emptied" must give way to the expected text.
            p.NumberEdit().setText(QStringLiteral("kept"));
            p.TextEdit().setPlainText(QStringLiteral("emptied"));
            p.PduEdit().setPlainText(c.pdu);
            p.Click(pduid::Decode);
            QCOMPARE(p.TakeBoxes(), c.boxes);
            QCOMPARE(p.TextEdit().toPlainText(), c.text);
            QCOMPARE(p.NumberEdit().text(), QStringLiteral("kept"));
            // Compares lengths only; the longest case holds 1,048,576 characters.
            QCOMPARE(p.PduEdit().toPlainText().size(), c.pdu.size());
        }
    }

    void CleanTextEmptiesTheThreeEdits()
    {
        PduProgram p;
        QVERIFY(p.OpenPage());
        p.PduEdit().setPlainText(kHelloPdu);
        p.TextEdit().setPlainText(QStringLiteral("hello"));
        p.NumberEdit().setText(QStringLiteral("+15550100123"));
        p.Click(pduid::CleanText);
        QCOMPARE(p.PduEdit().toPlainText(), QString());
        QCOMPARE(p.TextEdit().toPlainText(), QString());
        QCOMPARE(p.NumberEdit().text(), QString());
    }

    void SendPduSendsWhatTheEditHolds()
    {
        PduProgram p;
        QVERIFY(p.OpenPage());
        // Set before the send, because the test later looks for the module's +CMGS: 1 in the
        // terminal.
        p.window->SetShowAllAtCommands(1);
        p.Fill(p.NumberEdit(), QStringLiteral("+15550100123"));
        p.Fill(p.TextEdit(), QStringLiteral("hello"));
        p.Click(pduid::Encode);
        std::size_t before = p.Sent().size();
        p.Click(pduid::SendPdu);
        QCOMPARE(p.TakeBoxes(), Strings{"SMS message sent"});
        // The SIM is queried first, then PDU mode is set, then the message goes out. AT+CMGS
        // counts octets without the service centre part: the 40 digits are 20 octets, less the
        // leading 00, which makes 19.
        QCOMPARE(p.SentSince(before), (Strings{"AT+CPIN?", "AT+CMGF=0", "AT+CMGS=19"}));
        modemsim::SmsRecord sms = p.SimSms();
        QCOMPARE(sms.format, 0U);
        QCOMPARE(sms.sent.size(), std::size_t(1));
        QVERIFY(sms.sent[0].pduMode);
        QCOMPARE(sms.sent[0].length, 19);
        QCOMPARE(sms.sent[0].body, kHelloPdu.toStdString());
        // The module's answers were copied into the terminal.
        QVERIFY(QTest::qWaitFor([&] { return p.Shown().contains(QStringLiteral("+CMGS: 1")); }));

        // Typed with blanks and an SMSC of its own: sent without the blanks, the SMSC not counted.
        p.PduEdit().setPlainText(
            QStringLiteral("07 91 64 07 05 80 99 F9 11 00 0B 91 51 55 10 00 21 F3 00 00 BE 05 "
                           "E8 32 9B FD 06"));
        before = p.Sent().size();
        p.Click(pduid::SendPdu);
        QCOMPARE(p.TakeBoxes(), Strings{"SMS message sent"});
        // The typed PDU has 27 octets. Its service centre part takes 8, the length octet 07 and
        // the seven it counts, so the command again says 19.
        QCOMPARE(p.SentSince(before), (Strings{"AT+CPIN?", "AT+CMGF=0", "AT+CMGS=19"}));
        sms = p.SimSms();
        QCOMPARE(sms.sent.size(), std::size_t(2));
        // mid(2) drops the 00 of the hello PDU, whose place the typed service centre takes.
        QCOMPARE(sms.sent[1].body, std::string("07916407058099F9") + kHelloPdu.mid(2).toStdString());

        // Shown as the user sees it.
        QVERIFY(QTest::qWaitForWindowExposed(p.Sheet()));
        const fs::path folder = fs::path(PROJECT_BINARY_DIR) / "screenshots";
        // Saving an image does not create missing folders.
        fs::create_directories(folder);
        QVERIFY(p.Sheet()->grab().save(QString::fromStdString((folder / "sms_pdu_page.png").string())));
    }

    void SendPduRefusals()
    {
        PduProgram p;
        QVERIFY(p.OpenPage());
        // The cases are ordered by how far the send gets: refused on the page, after AT+CPIN?, or
        // after AT+CMGF=0. In the 161-septet case the data is complete, since 161 times 7 is 1127
        // bits and fills 141 octets, so the refusal rests on the count and not on missing digits.
        const struct {
            QString pdu;
            Strings sent; // what the module got
            Strings boxes;
        } cases[] = {
            // Refused before anything is sent.
            {kHelloPdu + "\r\nZZ", {}, {"PDU not valid\nOnly hexadecimal digits and blanks are allowed"}},
            {QStringLiteral("00110000810000BE05E8329BFD06"),
             {},
             {"SMS not sent\nThe destination number is empty"}},
            {QStringLiteral("0011000781550501F00000BEA1") + QString(2 * 141, QLatin1Char('4')),
             {},
             {"SMS not sent\nThe user data holds 161 septets; one message holds at most 160"}},
            // After the SIM query.
            {QStringLiteral("0"), {"AT+CPIN?"}, {"PDU not valid"}},
            // After the mode is set.
            {kHelloPdu + "0",
             {"AT+CPIN?", "AT+CMGF=0"},
             {"Error (-8) while\nsending SMS message\n(PDU mode)"}},
            {QString(1 << 18, QLatin1Char('0')),
             {"AT+CPIN?", "AT+CMGF=0"},
             {"Error (-8) while\nsending SMS message\n(PDU mode)"}},
        };
        for (const auto& c : cases) {
            p.PduEdit().setPlainText(c.pdu);
            // Taken anew for each case so that SentSince reports only the commands of this click.
            const std::size_t before = p.Sent().size();
            p.Click(pduid::SendPdu);
            QCOMPARE(p.TakeBoxes(), c.boxes);
            QCOMPARE(p.SentSince(before), c.sent);
        }
        // None of the cases got as far as AT+CMGS, so the module has no message on record.
        QCOMPARE(p.SimSms().sent.size(), std::size_t(0));
    }

    void ASimThatIsNotReadyStopsTheSend()
    {
        modemsim::AtOptions module = PduModule();
        module.sim = modemsim::SimState::Pin;
        PduProgram p(module);
        QVERIFY(p.OpenPage());
        // Drops whatever boxes opening the program with a locked SIM may have shown, so the
        // comparison below sees only those of Send PDU.
        p.TakeBoxes();
        p.PduEdit().setPlainText(kHelloPdu);
        const std::size_t before = p.Sent().size();
        p.Click(pduid::SendPdu);
        QCOMPARE(p.TakeBoxes(), Strings{"ME is waiting SIM PIN to be given"});
        // The mode is not set either: the send ends with the answer to the SIM query.
        QCOMPARE(p.SentSince(before), Strings{"AT+CPIN?"});
    }

    // Somebody else has the module: Send PDU refuses at once with a box that names it and sends nothing.
    void SendPduWhileTheModuleIsHeldElsewhere()
    {
        PduProgram p;
        QVERIFY(p.OpenPage());
        p.PduEdit().setPlainText(kHelloPdu);
        const std::size_t before = p.Sent().size();
        {
            // The hold lasts until the end of this block; the send after it needs the module free
            // again.
            testsupport::ForeignHold scan(p.window->Port().Holds(), "the network analyzer");
            QVERIFY(scan.Held());
            p.Click(pduid::SendPdu);
            // The refused click must leave the hold with its owner.
            QCOMPARE(p.window->Port().HeldBy(), std::string("the network analyzer"));
            QCOMPARE(p.TakeBoxes(),
                     Strings{"The module is busy with the network analyzer: try again when it has finished"});
        }
        QCOMPARE(p.SentSince(before), Strings{});
        QVERIFY(p.SimSms().sent.empty());
        // The same PDU now goes out, so the refusal left the page usable and the edit's contents
        // in place.
        p.Click(pduid::SendPdu);
        QCOMPARE(p.TakeBoxes(), Strings{"SMS message sent"});
    }

    void SendPduFollowsTheConnection()
    {
        PduProgram p;
        QVERIFY(p.OpenPage());
        QPushButton& send = p.Find<QPushButton>(pduid::SendPdu);
        QVERIFY(send.isEnabled());
        QTest::mouseClick(p.window->Tile(CVorelCordwainDlg::IDC_DISCONNECT), Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return !p.window->Port().Connected(); }));
        // Waited for separately, since the button may be disabled only after the port already
        // reports the disconnection.
        QVERIFY(QTest::qWaitFor([&] { return !send.isEnabled(); }));
    }
};

TESTSUPPORT_QT_MAIN(PduPageTest)
#include "pdupage_guitest.moc"
