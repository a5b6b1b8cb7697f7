// Send/Execute against a scripted module behind a real channel, in virtual time: what the module gets,
// what the log, the views, the edits and the history get.
#include "pemro/terminal/sendexecute.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hoz/channel/channel.h"
#include "pemro/terminal/hextext.h"
#include "pemro/terminal/terminallog.h"
#include "support/linkrecorders.h"
#include "support/scripted_device.h"
#include "support/terminalrecorders.h"

using namespace std::chrono_literals;

namespace {

using pemro::CharFormat;
using pemro::KeywordOutcome;
using pemro::ReceivePrompt;
using pemro::SendExecuteOptions;
using pemro::SendOrigin;
using pemro::SendRequest;
using pemro::TerminalView;
using pemro::TransmitStatus;
using testsupport::ScriptedDevice;

// The fixture hands this fixed time to SendExecute as its wall clock, so a stamp in a view can be
// compared with S as plain text.
const pemro::LocalTime& kNow = testsupport::kTerminalNow;
const std::string& S = testsupport::kTerminalNowViewStamp;

struct RecordingViews : testsupport::RecordingViews {
    // The texts of one view, each checked to carry the format of sent text.
    std::vector<std::string> Sent(TerminalView view) const
    {
        // The two views expect different formats, LocalEcho in the main view and SentHex in the
        // hex view, so a caller names just the view.
        return Texts(view, view == TerminalView::Main ? CharFormat::LocalEcho : CharFormat::SentHex);
    }
};

using testsupport::RecordingLog;

// Stands in for the window around SendExecute: a test sets the options and the prompt, the calls
// that come back are recorded in order, and bytes go to the real channel. The edit vectors keep
// the whole sequence of texts, so front() is the first text set during the runs and back() what
// the edit holds now.
struct FakeHost : pemro::ISendExecuteHost {
    SendExecuteOptions options;
    ReceivePrompt prompt = ReceivePrompt::None;
    std::shared_ptr<CChannel> channel;
    std::vector<std::string> commandEdit;
    std::vector<std::string> hexEdit;
    int focus = 0;
    int transmitted = 0;
    std::vector<std::size_t> stopLoggingAfterLines; // log lines written when logging was stopped
    // Borrowed, and read by StopLogging without a null check, so it has to be set before a run
    // that stops logging. The fixture does so in its constructor.
    const RecordingLog* log = nullptr;

    SendExecuteOptions Options() const override { return options; }
    ReceivePrompt LastPrompt() const override { return prompt; }
    void HideModuleEcho(const std::string& text) override { hiddenEchoes.push_back(text); }
    std::vector<std::string> hiddenEchoes;
    // An empty optional means that there is no channel, which the run reports as NoChannel.
    // Otherwise the result is the number of bytes the channel took, which can be fewer than asked
    // for when its queue is full; the caller has to offer the rest again.
    std::optional<int> Transmit(std::string_view bytes) override
    {
        if (!channel)
            return std::nullopt;
        return channel->Tx(bytes.data(), static_cast<int>(bytes.size()), false);
    }
    void SetCommandEditText(const std::string& text) override { commandEdit.push_back(text); }
    void SetHexEditText(const std::string& text) override { hexEdit.push_back(text); }
    void FocusCommandEdit() override { ++focus; }
    void StopLogging() override { stopLoggingAfterLines.push_back(log->lines.size()); }
    void TextTransmitted() override { ++transmitted; }
};

// The interpreter's keyword stage as far as these tests need it: it records what it was offered and acts as
// told.
struct FakeKeywords : pemro::IKeywordStage {
    std::vector<std::string> offered;
    // Until a test replaces it, the stage claims nothing, so an offered command goes on as
    // ordinary text. A test can also set flags on the run here before it returns its outcome.
    std::function<KeywordOutcome(pemro::SendRun&)> act = [](pemro::SendRun&) {
        return KeywordOutcome::NotMine;
    };
    KeywordOutcome RunKeywords(pemro::SendRun& run) override
    {
        // Recorded before act runs, so the list shows the command as it was offered even if act
        // changes the run.
        offered.push_back(run.command);
        return act(run);
    }
};

// Virtual time that lets a test act after each sleep.
class HookedClock : public platform::Clock {
public:
    explicit HookedClock(platform::ManualClock& manual) : manual_(manual) {}
    TimePoint Now() const override { return manual_.Now(); }
    // The hook runs after the time has moved, on the thread that slept, so a test can change the
    // device in the middle of a run without a second thread. WaitFor does not call it.
    void SleepFor(Duration duration) override
    {
        manual_.SleepFor(duration);
        if (hook)
            hook();
    }
    bool WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Duration timeout,
                 const std::function<bool()>& ready) override
    {
        return manual_.WaitFor(lock, cv, timeout, ready);
    }
    std::function<void()> hook;

private:
    platform::ManualClock& manual_;
};

// Wires SendExecute to recorders on one side and to a real CChannel over a ScriptedDevice on the
// other, all on virtual time. The order of the members matters: sendExecute takes references to
// the ones above it, so it is built last and destroyed first, and clock needs manual to exist
// before it.
class SendExecuteTest : public ::testing::Test {
protected:
    SendExecuteTest()
    {
        auto owned = std::make_unique<ScriptedDevice>(manual);
        // The channel takes over the device, so this raw pointer has to be fetched before the
        // move. It is good only as long as the channel lives: a test that resets host.channel must
        // not use device afterwards.
        device = owned.get();
        const Config config = testsupport::ScriptedChannelConfig();
        host.channel = std::make_shared<CChannel>(config, std::move(owned), &clock);
        host.log = &log;
        // Both displays are on by default, so that a run leaves a trace in the main view and in
        // the hex view unless a test turns them off.
        host.options.localEcho = true;
        host.options.hexView = true;
    }

    // Sends text as the user would. With picked set, the text counts as a line chosen from a view,
    // whose time stamp is cut first. The fourth field, left false here, is the request's own mark
    // for no local echo.
    pemro::SendExecuteResult Run(std::string text, bool picked = false)
    {
        return sendExecute.OnSendExecute({std::move(text), SendOrigin::User, picked, false, {}});
    }

    // Everything a person or a file could see of the run.
    std::string Visible() const
    {
        // Joins the recorded places into one string, so that a single search proves a text absent
        // from all of them. The hiddenEchoes of the host stay out, since they have to hold the
        // password in clear for the echo to be recognised.
        std::string all;
        for (const auto& line : log.lines)
            all += line;
        for (const auto& run : views.runs)
            all += run.text;
        for (const auto& text : host.hexEdit)
            all += text;
        for (int i = 0; i < pemro::CommandHistory::kSlots; ++i)
            all += history.Slot(i);
        return all + sendExecute.LastCommandText() + output.All();
    }

    platform::ManualClock manual;
    HookedClock clock{manual};
    ScriptedDevice* device = nullptr;
    FakeHost host;
    RecordingViews views;
    RecordingLog log;
    pemro::OutputWriter writer{views, log};
    testsupport::RecordingTerminal output;
    pemro::CommandHistory history;
    pemro::ScriptVariables variables;
    // The lambda returns the same time on every call, while delays and waits go by clock;
    // advancing the virtual time therefore does not change the stamps in the views.
    pemro::SendExecute sendExecute{
        {host, views, log, writer, output, history, variables, &clock, [] { return kNow; }}};
};

// One input and its three results. They differ on purpose: sent is the exact bytes, logLine
// includes the mark and the line end, and localEcho can still show a timing tag that the other two
// have lost.
struct PlainCase {
    const char* name;
    std::string text;
    std::string sent;
    std::string logLine;
    std::string localEcho; // without the line end
};

TEST_F(SendExecuteTest, PlainTextGetsItsLineEndEchoAndLogLine)
{
    // The line end depends on the text after trimming and substitution. AT commands in either
    // case, upper-case VH## texts, boot loader commands and the sw, form get a carriage return;
    // "hello" goes out bare. VH##GET_CI has already become "0" by then, so it gets none. "AT+CSQ
    // [250ms]" sends and logs AT+CSQ, while the echo keeps the tag.
    const PlainCase cases[] = {
        {"AT command", "AT", "AT\r", ">>>:  AT\r\n", "AT"},
        {"lower case AT command", "at+csq", "at+csq\r", ">>>:  at+csq\r\n", "at+csq"},
        {"carriage return already there", "ATE1\r", "ATE1\r", ">>>:  ATE1\r\n", "ATE1\r"},
        {"leading blanks go", "   AT+CREG?", "AT+CREG?\r", ">>>:  AT+CREG?\r\n", "AT+CREG?"},
        {"other text", "hello", "hello", ">>>:  hello\r\n", "hello"},
        {"unclaimed script command", "VH##FOO", "VH##FOO\r", ">>>:  VH##FOO\r\n", "VH##FOO"},
        {"lower-case keyword is plain", "vh##sleep 100", "vh##sleep 100", ">>>:  vh##sleep 100\r\n",
         "vh##sleep 100"},
        {"boot loader command", "setenv bootdelay 3", "setenv bootdelay 3\r", ">>>:  setenv bootdelay 3\r\n",
         "setenv bootdelay 3"},
        {"saveenv", "saveenv", "saveenv\r", ">>>:  saveenv\r\n", "saveenv"},
        {"parameter form", "sw,1,5", "sw,1,5\r", ">>>:  sw,1,5\r\n", "sw,1,5"},
        {"tag with a blank", "AT+CSQ [250ms]", "AT+CSQ\r", ">>>:  AT+CSQ\r\n", "AT+CSQ [250ms]"},
        {"tag without a blank keeps the command", "AT+CSQ[250ms]", "AT+CSQ\r", ">>>:  AT+CSQ\r\n",
         "AT+CSQ[250ms]"},
        {"one-digit tag stays", "AT [5ms]", "AT [5ms]\r", ">>>:  AT [5ms]\r\n", "AT [5ms]"},
        {"zero tag stays", "AT [00ms]", "AT [00ms]\r", ">>>:  AT [00ms]\r\n", "AT [00ms]"},
        {"period tag", "AT [myT]", "AT\r", ">>>:  AT\r\n", "AT [myT]"},
        {"bracket tag", "AT+CMGL [12]", "AT+CMGL\r", ">>>:  AT+CMGL\r\n", "AT+CMGL [12]"},
        {"bracket tag without a blank", "AT+X[12]", "AT+X\r", ">>>:  AT+X\r\n", "AT+X[12]"},
        {"iteration alone becomes a number", "VH##GET_CI", "0", ">>>:  0\r\n", "0"},
    };
    for (const PlainCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The device collects bytes over all cases, so what it had before the run is cut off for
        // the comparison. The log is compared by its line count in the same way.
        const std::string before = device->Received();
        const std::size_t lines = log.lines.size();
        // Sent returns every recorded text of a view, so the runs of the previous case have to go
        // first.
        views.runs.clear();
        const auto result = Run(c.text);
        EXPECT_EQ(result.transmit, TransmitStatus::Sent);
        EXPECT_EQ(device->Received().substr(before.size()), c.sent);
        ASSERT_EQ(log.lines.size(), lines + 1);
        EXPECT_EQ(log.lines.back(), c.logLine);
        EXPECT_EQ(views.Sent(TerminalView::Main), std::vector<std::string>{c.localEcho + "\r\n"});
        ASSERT_FALSE(host.commandEdit.empty());
        // The last text written to the command edit is the empty one: whatever was shown during
        // the run, the edit is cleared when it is over.
        EXPECT_EQ(host.commandEdit.back(), "");
    }
}

TEST_F(SendExecuteTest, HexViewLineShowsTheBytesAndTheText)
{
    EXPECT_EQ(Run("hello").transmit, TransmitStatus::Sent);
    // The hex view carries a stamp even though locEchoTimeStamp is still off; that option decides
    // about the main view, as the second half shows. The carriage return of AT appears as 0d among
    // the bytes but not in the bracketed text.
    EXPECT_EQ(views.Sent(TerminalView::Hex),
              std::vector<std::string>{S + "68 65 6c 6c 6f   *** [hello]\r\n"});
    views.runs.clear();
    host.options.locEchoTimeStamp = true;
    EXPECT_EQ(Run("AT").transmit, TransmitStatus::Sent);
    EXPECT_EQ(views.Sent(TerminalView::Hex), std::vector<std::string>{S + "41 54 0d   *** [AT]\r\n"});
    EXPECT_EQ(views.Sent(TerminalView::Main), std::vector<std::string>{S + "AT\r\n"});
}

TEST_F(SendExecuteTest, DisplayOptionsOff)
{
    // Clears the two display options set by the fixture. The log does not depend on them and still
    // gets its line.
    host.options = {};
    EXPECT_EQ(Run("AT").transmit, TransmitStatus::Sent);
    EXPECT_TRUE(views.runs.empty());
    EXPECT_EQ(log.lines, std::vector<std::string>{">>>:  AT\r\n"});
    host.options.localEcho = true;
    // The mark wins over localEcho, which is on at the same time. Nothing reaches the hex view
    // either, because hexView went off with the reset above.
    host.options.noLocalEcho = true;
    EXPECT_EQ(Run("AT").transmit, TransmitStatus::Sent);
    EXPECT_TRUE(views.runs.empty());
    EXPECT_EQ(device->Received(), "AT\rAT\r");

    // The request carries the mark itself, for a run that waited behind a script sleep until the
    // window's own mark was long gone.
    host.options.noLocalEcho = false;
    EXPECT_EQ(sendExecute.OnSendExecute({"\x1a", SendOrigin::User, false, true, {}}).transmit,
              TransmitStatus::Sent);
    EXPECT_TRUE(views.runs.empty());
}

TEST_F(SendExecuteTest, LoggingOffSendsAndEchoesWithoutALogLine)
{
    // Logging is checked apart from sending: with it off, the bytes and the echo have to come out
    // unchanged.
    log.logging = false;
    EXPECT_EQ(Run("AT").transmit, TransmitStatus::Sent);
    EXPECT_EQ(device->Received(), "AT\r");
    EXPECT_EQ(views.Sent(TerminalView::Main), std::vector<std::string>{"AT\r\n"});
    EXPECT_TRUE(log.lines.empty());
}

TEST_F(SendExecuteTest, EmptyTextSendsNothingUnlessTheModuleAskedForALogin)
{
    // Without a prompt an empty text ends early: no bytes, no log line and no history entry, but
    // the command edit gets the focus back.
    const auto result = Run("");
    EXPECT_EQ(result.transmit, TransmitStatus::NotSent);
    EXPECT_EQ(device->Received(), "");
    EXPECT_TRUE(log.lines.empty());
    EXPECT_EQ(history.LastFilledPosition(), pemro::CommandHistory::kNone);
    EXPECT_EQ(host.focus, 1);

    EXPECT_EQ(Run("   ").transmit, TransmitStatus::NotSent);
    EXPECT_EQ(history.Slot(0), "   "); // stored as typed, then emptied by the trim
    EXPECT_EQ(device->Received(), "");

    for (ReceivePrompt prompt : {ReceivePrompt::Username, ReceivePrompt::Password}) {
        // At a login prompt an empty answer is a real one, such as a user without a password, so a
        // bare carriage return goes out for each of the two prompts.
        host.prompt = prompt;
        EXPECT_EQ(Run("").transmit, TransmitStatus::Sent);
    }
    EXPECT_EQ(device->Received(), "\r\r");
    EXPECT_EQ(log.lines, (std::vector<std::string>{">>>:  \r\n", ">>>:  \r\n"}));
}

TEST_F(SendExecuteTest, LoginNameGetsACarriageReturn)
{
    // The prompt alone causes the carriage return here: "root" is neither an AT command nor a
    // script text, and without a prompt it would go out bare, as "hello" does. A user name is not
    // masked in the log or the history.
    host.prompt = ReceivePrompt::Username;
    EXPECT_EQ(Run("root").transmit, TransmitStatus::Sent);
    EXPECT_EQ(device->Received(), "root\r");
    EXPECT_EQ(log.lines, std::vector<std::string>{">>>:  root\r\n"});
    EXPECT_EQ(history.Slot(0), "root");
}

// The module asked for a password: it gets the bytes, nobody else sees them.
TEST_F(SendExecuteTest, PasswordIsMaskedEverywhereButOnTheWire)
{
    // Both ways of sending have their own log format, so each has to mask the password. The log
    // and the views are cleared for every pass, while hiddenEchoes keeps growing: one entry after
    // the text pass, two after the hex pass.
    for (bool hexMode : {false, true}) {
        SCOPED_TRACE(hexMode ? "hex mode" : "text mode");
        host.prompt = ReceivePrompt::Password;
        host.options.textHexMode = hexMode;
        host.options.locEchoTimeStamp = true;
        log.lines.clear();
        views.runs.clear();
        const std::string before = device->Received();
        EXPECT_EQ(Run("s3cr3t!pw").transmit, TransmitStatus::Sent);
        EXPECT_EQ(device->Received().substr(before.size()), "s3cr3t!pw\r");
        // The module's echo of it is masked too.
        EXPECT_EQ(host.hiddenEchoes, std::vector<std::string>(hexMode ? 2 : 1, "s3cr3t!pw"));
        // Eight asterisks stand for a password of nine characters, so the mask does not give away
        // its length. As with other text, the log line ends in a bare line feed in hex mode.
        EXPECT_EQ(log.lines, std::vector<std::string>{hexMode ? ">>>:  ********\n" : ">>>:  ********\r\n"});
        EXPECT_EQ(views.Sent(TerminalView::Main), std::vector<std::string>{S + "********\r\n"});
        // The byte column is masked as well as the bracketed text, since the hex bytes would
        // reveal the password just as surely.
        EXPECT_EQ(views.Sent(TerminalView::Hex),
                  std::vector<std::string>{S + "********  *** [********]\r\n"});
        EXPECT_EQ(history.Slot(history.LastFilledPosition()), "********");
        const std::string visible = Visible();
        EXPECT_EQ(visible.find("s3cr3t"), std::string::npos);
        // Looks for the start of the password written as hex bytes, the form in which the hex
        // edit, the hex view or the hex mode log would leak it.
        EXPECT_EQ(visible.find(pemro::BytesToHexText("s3c")), std::string::npos);
    }
    // Once the prompt has gone, text shows again.
    host.prompt = ReceivePrompt::None;
    host.options.textHexMode = false;
    EXPECT_EQ(Run("AT").transmit, TransmitStatus::Sent);
    EXPECT_EQ(history.Slot(history.LastFilledPosition()), "AT");
    EXPECT_EQ(sendExecute.LastCommandText(), "AT");
    // The count stays at two: an ordinary command asks for no echo to be hidden.
    EXPECT_EQ(host.hiddenEchoes.size(), 2u);
}

TEST_F(SendExecuteTest, HexModeSendsTheByteImage)
{
    host.options.textHexMode = true; // the window keeps "AT" in the command edit while "41 54" is typed
    EXPECT_EQ(Run("AT").transmit, TransmitStatus::Sent);
    EXPECT_EQ(device->Received(), "AT\r");
    // In hex mode the log shows the bytes instead of the text. The image in the hex edit is "41 54
    // " with a closing blank, and the 0d of the carriage return is added behind it.
    EXPECT_EQ(log.lines, std::vector<std::string>{">>>:  41 54 0d\n"});
    EXPECT_EQ(views.Sent(TerminalView::Hex), std::vector<std::string>{S + "41 54 0d  *** [AT]\r\n"});
    EXPECT_EQ(host.hexEdit.front(), "41 54 ");

    // Boot loader commands get their carriage return in the text only: the bytes go as typed.
    EXPECT_EQ(Run("reset").transmit, TransmitStatus::Sent);
    EXPECT_EQ(device->Received(), "AT\rreset");
    // No 0d was added, so the line still shows the blank that ends the image, directly before the
    // line feed.
    EXPECT_EQ(log.lines.back(), ">>>:  72 65 73 65 74 \n");
}

TEST_F(SendExecuteTest, PickedLineLosesItsViewStamp)
{
    struct PickCase {
        const char* name;
        std::string picked;
        std::string stored;
        std::string sent;
    };
    // The stamp is 14 characters long, "12:34:56.789- ", and 14 blanks count as one too. A text
    // with an hour of 24 keeps its stamp; since it then begins with a digit and not with AT, it
    // also goes out without a carriage return.
    const PickCase cases[] = {
        {"stamp", "12:34:56.789- AT+CSQ", "AT+CSQ", "AT+CSQ\r"},
        {"blank stamp", std::string(14, ' ') + "AT", "AT", "AT\r"},
        {"hour out of range", "24:00:00.000- AT", "24:00:00.000- AT", "24:00:00.000- AT"},
        {"minute out of range", "12:60:00.000- AT", "12:60:00.000- AT", "12:60:00.000- AT"},
        {"no stamp", "ATI", "ATI", "ATI\r"},
    };
    for (const PickCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before = device->Received();
        EXPECT_EQ(Run(c.picked, true).transmit, TransmitStatus::Sent);
        EXPECT_EQ(history.Slot(history.LastFilledPosition()), c.stored);
        EXPECT_EQ(device->Received().substr(before.size()), c.sent);
    }
    // Not picked: the stamp is part of the text.
    EXPECT_EQ(Run("12:34:56.789- AT").transmit, TransmitStatus::Sent);
    EXPECT_EQ(history.Slot(history.LastFilledPosition()), "12:34:56.789- AT");
}

TEST(ViewTimeStampTest, RecognisesTheStampOrItsBlanks)
{
    const struct {
        const char* text;
        bool stamped;
    } cases[] = {
        {"12:34:56.789- AT", true},  {"00:00:00.000- ", true},    {"23:59:59.999", true},
        {"24:00:00.000- AT", false}, {"12:60:00.000- AT", false}, {"12:00:60.000- AT", false},
        {"12:00:00.- AT", true},     {"12::00.000- AT", true},    {":00:00.000- AT", true},
        {"12:00:00:000- AT", false}, {"12.00:00.000- AT", false}, {"12:00.00:000- AT", false},
        {"              AT", true},  {"             AT", false},  {"", false},
        {"-1:00:00.000- AT", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(pemro::HasViewTimeStamp(c.text), c.stamped);
    }
    // The cut drops the first 14 characters and does not itself look for a stamp: "short" has none
    // and still becomes empty. A caller therefore has to ask HasViewTimeStamp first, or it loses
    // the start of the text.
    EXPECT_EQ(pemro::CutViewTimeStamp("12:34:56.789- AT"), "AT");
    EXPECT_EQ(pemro::CutViewTimeStamp("short"), "");
}

TEST(StripTimingTagTest, RemovesATagAndOnlyABlankBeforeIt)
{
    // A time tag needs two to eight digits with a value above zero: [10ms] and [99999999ms] go,
    // [5ms], [00ms] and the nine-digit one stay. A plain number in brackets follows the same zero
    // rule but may have one digit less than a time tag only if it is non-zero, and a mix such as
    // [x1] is no tag. Blanks in front of the tag and at the start of the text go too.
    const struct {
        const char* text;
        const char* stripped;
    } cases[] = {
        {"TEST_BLOCK [250ms]", "TEST_BLOCK"},
        {"AT+CSQ[250ms]", "AT+CSQ"},
        {"AT\t[99999999ms]", "AT"},
        {"AT [999999999ms]", "AT [999999999ms]"},
        {"AT [5ms]", "AT [5ms]"},
        {"AT [00ms]", "AT [00ms]"},
        {"[10ms]", ""},
        {"  AT  [myT]", "AT"},
        {"AT [12]", "AT"},
        {"AT[12]", "AT"},
        {"AT [0]", "AT [0]"},
        {"AT [00]", "AT [00]"},
        {"AT [x1]", "AT [x1]"},
        {"AT", "AT"},
        {"]", "]"},
        {"ms]", "ms]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(pemro::StripTimingTag(c.text), c.stripped);
    }
}

TEST_F(SendExecuteTest, PlaceholdersAreSubstitutedBeforeSending)
{
    host.options.autoEnterApn = true;
    host.options.apn = "web";
    variables.ScriptParameters[0] = {"cid", "1"};
    EXPECT_EQ(Run("AT+CGDCONT={cid},\"IP\",\"<APN>\"").transmit, TransmitStatus::Sent);
    EXPECT_EQ(device->Received(), "AT+CGDCONT=1,\"IP\",\"web\"\r");
    EXPECT_EQ(history.Slot(0), "AT+CGDCONT={cid},\"IP\",\"<APN>\""); // stored as typed
    // The command edit first shows the substituted text, so the user sees what is sent, while the
    // history keeps the placeholders and the same entry can be sent again with other values.
    EXPECT_EQ(host.commandEdit.front(), "AT+CGDCONT=1,\"IP\",\"web\"");

    // The APN text "web" is still set, so the switch alone decides whether <APN> has a value.
    host.options.autoEnterApn = false;
    const std::size_t before = device->Received().size();
    EXPECT_EQ(Run("AT+X=\"<APN>\"").transmit, TransmitStatus::Sent);
    EXPECT_EQ(device->Received().substr(before), "AT+X=\"<APN>\"\r");
}

// Plays the store of results from the module. A test changes values between two runs, and the next
// run substitutes the new ones.
struct StoredValues : pemro::IResultValueSource {
    std::vector<std::string> values;
    std::vector<std::string> ResultValues() const override { return values; }
};

TEST_F(SendExecuteTest, KeywordStageIsOfferedOnlyTypedKeywords)
{
    FakeKeywords keywords;
    // Claims only VH##SLEEP, so the size of offered tells whether the stage was asked, and the
    // handled flag tells whether it took the command.
    keywords.act = [](pemro::SendRun& run) {
        return run.command.starts_with("VH##SLEEP") ? KeywordOutcome::Handled : KeywordOutcome::NotMine;
    };
    StoredValues values;
    values.values = {"VH##SLEEP 1"};
    sendExecute.SetKeywordStage(&keywords);
    sendExecute.SetResultValueSource(&values);

    const auto handled = Run("   VH##SLEEP 100");
    EXPECT_TRUE(handled.handled);
    // The leading blanks are gone before the stage is asked, so a keyword always stands at the
    // start of the command here. A claimed command gets a log line marked "PEMRO cmd:" but no echo
    // and no bytes to the module.
    EXPECT_EQ(keywords.offered, std::vector<std::string>{"VH##SLEEP 100"});
    EXPECT_EQ(log.lines, std::vector<std::string>{">>>:  PEMRO cmd: VH##SLEEP 100\r\n"});
    EXPECT_TRUE(views.runs.empty());
    EXPECT_EQ(device->Received(), "");
    EXPECT_EQ(host.focus, 0);

    // A value from the module that reads like a command stays text.
    const auto fromModule = Run("VH##LRV[0]");
    EXPECT_FALSE(fromModule.handled);
    EXPECT_EQ(keywords.offered.size(), 1u);
    // The carriage return goes by the final text, which begins with VH##, even though the value is
    // kept away from the keyword stage.
    EXPECT_EQ(device->Received(), "VH##SLEEP 1\r");

    // A stamped line is no keyword until its stamp is cut; then it is sent.
    EXPECT_FALSE(Run("12:34:56.789- VH##SLEEP 100", true).handled);
    EXPECT_EQ(keywords.offered.size(), 1u);
    EXPECT_EQ(device->Received(), "VH##SLEEP 1\rVH##SLEEP 100\r");

    EXPECT_FALSE(Run("vh##sleep 100").handled);
    EXPECT_EQ(keywords.offered.size(), 1u);

    // "VH##" typed, the rest substituted: still the user's keyword.
    values.values = {"SLEEP 5"};
    // What counts is who wrote the leading "VH##". The first four characters are typed and the
    // placeholder behind them becomes "SLEEP 5", so the command starts outside the inserted range.
    EXPECT_TRUE(Run("VH##VH##LRV[0]").handled);
    EXPECT_EQ(keywords.offered.back(), "VH##SLEEP 5");
}

struct UnclaimedCase {
    std::string text;
    std::string sent; // the bytes of the unclaimed text
};

// A "VH##" text that no keyword claims reaches the module as written, as a line of its own: the command
// after it is a line of its own too, not the tail of a longer one.
TEST_F(SendExecuteTest, UnclaimedScriptTextIsALineOfItsOwn)
{
    FakeKeywords keywords; // claims nothing
    sendExecute.SetKeywordStage(&keywords);
    const std::vector<UnclaimedCase> cases = {
        {"VH##GET_MAIN_W", "VH##GET_MAIN_W\r"},
        {"VH##SET_CHAR_DELAY -H", "VH##SET_CHAR_DELAY -H\r"},
        {"VH##CHECK_WOK_RUN_SEQ", "VH##CHECK_WOK_RUN_SEQ\r"},
        {"VH##X\r", "VH##X\r"},
        {"  VH##FOO [250ms]", "VH##FOO\r"},
        {"VH##", "VH##\r"},
    };
    for (const UnclaimedCase& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string before = device->Received();
        const std::size_t lines = log.lines.size();
        EXPECT_EQ(Run(c.text).transmit, TransmitStatus::Sent);
        // The second command is the probe: without the carriage return after the first text, the
        // module would read "VH##FOOAT+CSQ" as a single line.
        EXPECT_EQ(Run("AT+CSQ").transmit, TransmitStatus::Sent);
        EXPECT_EQ(device->Received().substr(before.size()), c.sent + "AT+CSQ\r");
        ASSERT_EQ(log.lines.size(), lines + 2);
        // The expected bytes end in a carriage return already, so adding a line feed gives the
        // usual end of a log line.
        EXPECT_EQ(log.lines[lines], ">>>:  " + c.sent + "\n");
    }
}

TEST_F(SendExecuteTest, WokOptionTurnsAtCommandsIntoWaits)
{
    FakeKeywords keywords;
    sendExecute.SetKeywordStage(&keywords);
    // With this option an AT command, trimmed and in either case, is offered as VH##WOK with the
    // command behind it. A text that is a keyword already is offered unchanged, with no second
    // VH##WOK in front.
    host.options.wokSequencing = true;
    (void)Run("  at+csq");
    (void)Run("VH##SLEEP 100");
    EXPECT_EQ(keywords.offered, (std::vector<std::string>{"VH##WOK at+csq", "VH##SLEEP 100"}));
}

TEST_F(SendExecuteTest, KeywordRunFlags)
{
    FakeKeywords keywords;
    sendExecute.SetKeywordStage(&keywords);

    keywords.act = [](pemro::SendRun& run) {
        run.StopLoggingPending = true;
        return KeywordOutcome::Handled;
    };
    EXPECT_TRUE(Run("VH##STOP_LOGGING").handled);
    EXPECT_EQ(log.lines, std::vector<std::string>{">>>:  PEMRO cmd: VH##STOP_LOGGING\r\n"});
    // The count of one shows the order: the line for VH##STOP_LOGGING is written first and logging
    // stops after it. The other way round, the command would be missing from its own log.
    EXPECT_EQ(host.stopLoggingAfterLines, std::vector<std::size_t>{1});

    // A comment: logged with "###:  ", shown in the hex view, not echoed, not sent; the next run sends.
    keywords.act = [this](pemro::SendRun&) {
        // The comment flag lives in the shared writer and not in the run, so the end of the run
        // has to clear it; otherwise the next command would be logged as a comment and not sent.
        writer.SetCommentFlag(true);
        return KeywordOutcome::NotMine;
    };
    log.lines.clear();
    EXPECT_EQ(Run("VH##COMMENT hi").transmit, TransmitStatus::NotSent);
    EXPECT_EQ(log.lines, std::vector<std::string>{"###:  VH##COMMENT hi\r\n"});
    EXPECT_EQ(views.Sent(TerminalView::Main), std::vector<std::string>{});
    EXPECT_EQ(views.Sent(TerminalView::Hex).size(), 1u);
    EXPECT_FALSE(writer.CommentFlag());

    keywords.act = [](pemro::SendRun& run) {
        // This flag belongs to the run. It blocks sending as a comment does and uses the same
        // "###:  " mark in the log.
        run.NotConnectedRunFlag = true;
        return KeywordOutcome::NotMine;
    };
    EXPECT_EQ(Run("VH##MODULE_NOT_CONNECTED").transmit, TransmitStatus::NotSent);
    EXPECT_EQ(log.lines.back(), "###:  VH##MODULE_NOT_CONNECTED\r\n");

    keywords.act = [](pemro::SendRun& run) {
        run.NoTransmit = true;
        return KeywordOutcome::NotMine;
    };
    EXPECT_EQ(Run("VH##RESTART_X").transmit, TransmitStatus::NotSent);

    EXPECT_EQ(device->Received(), "");
    // The stage would still set NoTransmit if asked, so this send shows that a plain AT command
    // passes it by and that nothing of the earlier runs is left over.
    EXPECT_EQ(Run("AT").transmit, TransmitStatus::Sent);
    EXPECT_EQ(device->Received(), "AT\r");
}

TEST_F(SendExecuteTest, CharacterDelayWritesByteByByte)
{
    host.options.charDelayMs = 10;
    std::vector<std::pair<std::string, platform::Clock::Duration>> writes;
    const auto start = manual.Now();
    device->OnReceived([&](const std::string& bytes) { writes.emplace_back(bytes, manual.Now() - start); });
    EXPECT_EQ(Run("AT").transmit, TransmitStatus::Sent);
    using W = std::pair<std::string, platform::Clock::Duration>;
    // The carriage return is a byte like the others and waits its turn. Three bytes at 10 ms go
    // out at 0, 10 and 20 ms, and a pause follows the last one too, so the run takes 30 ms.
    EXPECT_EQ(writes, (std::vector<W>{{"A", 0ms}, {"T", 10ms}, {"\r", 20ms}}));
    EXPECT_EQ(manual.Now() - start, 30ms);
    // The host is told once for the whole text, not once for each byte.
    EXPECT_EQ(host.transmitted, 1);
}

TEST_F(SendExecuteTest, NoChannelStillEchoesAndLogs)
{
    // Releases the channel and with it the device. The empty optional from Transmit becomes
    // NoChannel; the echo, the log line and the clearing of the command edit do not depend on it.
    host.channel.reset();
    const auto result = Run("AT");
    EXPECT_EQ(result.transmit, TransmitStatus::NoChannel);
    EXPECT_EQ(log.lines, std::vector<std::string>{">>>:  AT\r\n"});
    EXPECT_EQ(views.Sent(TerminalView::Main), std::vector<std::string>{"AT\r\n"});
    EXPECT_EQ(host.transmitted, 0);
    EXPECT_EQ(host.commandEdit.back(), "");
}

// A transmit queue that fills: the rest goes once it drains; a queue that never drains is reported.
TEST_F(SendExecuteTest, FullTransmitQueue)
{
    // A hundred bytes more than the ring has room for, so with the device held the first write
    // cannot take everything. The text is plain, so no carriage return is added and the byte
    // counts match its size.
    const std::string big(CChannel::kRingSize + 100, 'x');
    device->HoldTx(true);
    int sleeps = 0;
    clock.hook = [&] {
        // The port is released in the third sleep, which makes the run come back several times for
        // the rest before there is room.
        if (++sleeps == 3)
            device->HoldTx(false);
    };
    auto result = Run(big);
    EXPECT_EQ(result.transmit, TransmitStatus::Sent);
    EXPECT_EQ(result.bytesSent, static_cast<int>(big.size()));
    EXPECT_EQ(device->Received(), big);
    EXPECT_TRUE(output.writes.empty());

    // Nobody releases the port now, so the run has to give up by itself. The virtual time shows
    // that it waited at least kTxRoomWait before it reported the loss.
    clock.hook = nullptr;
    device->HoldTx(true);
    const auto start = manual.Now();
    result = Run(big);
    EXPECT_EQ(result.transmit, TransmitStatus::Incomplete);
    EXPECT_LT(result.bytesSent, result.bytesToSend);
    EXPECT_GE(manual.Now() - start, pemro::SendExecute::kTxRoomWait);
    EXPECT_EQ(output.All(), "Not sent in full: the port took " + std::to_string(result.bytesSent) + " of " +
                                std::to_string(big.size()) + " bytes, the rest was dropped.\r\n");
}

} // namespace

// A value from the module must not make a second command: a line end in it (or the field separator "~"
// in a script command) stops the run before anything is offered, logged or sent.
TEST_F(SendExecuteTest, SubstitutedLineEndsAndSeparatorsAreRefused)
{
    FakeKeywords keywords;
    // Claims whatever it is offered, so an unchanged offered list proves that a refused run never
    // got as far as the stage.
    keywords.act = [](pemro::SendRun&) { return KeywordOutcome::Handled; };
    StoredValues values;
    sendExecute.SetKeywordStage(&keywords);
    sendExecute.SetResultValueSource(&values);

    const struct {
        const char* value;
        const char* text;
        bool refused;
    } cases[] = {
        {"1\rAT+CFUN=0", "AT+CMGR=VH##LRV[0]", true},
        {"1\nAT+CFUN=0", "AT+CMGR=VH##LRV[0]", true},
        {"5~OnOK:VH##KILL_PEMRO", "VH##WOK AT+X=VH##LRV[0]", true},
        {"a~b", "AT+X=\"VH##LRV[0]\"", false},
        {"5", "VH##WOK AT+X=VH##LRV[0]", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        values.values = {c.value};
        const std::size_t offered = keywords.offered.size();
        const std::size_t logged = log.lines.size();
        const std::size_t sent = device->Received().size();
        const std::string before = output.All();
        const auto result = Run(c.text);
        if (c.refused) {
            // A refused run counts as handled although nothing was offered, logged or sent; the
            // message in the terminal is its one visible result.
            EXPECT_TRUE(result.handled);
            EXPECT_EQ(keywords.offered.size(), offered);
            EXPECT_EQ(log.lines.size(), logged);
            EXPECT_EQ(device->Received().size(), sent);
            EXPECT_EQ(output.All().substr(before.size()), pemro::kUnsafeValueText);
        } else {
            EXPECT_EQ(output.All(), before);
        }
    }
}

TEST_F(SendExecuteTest, SectionThatEndsTheRunLeavesNoTrace)
{
    FakeKeywords keywords;
    keywords.act = [](pemro::SendRun& run) {
        // Handled alone would still write the "PEMRO cmd:" line, as VH##SLEEP does; EndRun
        // suppresses that as well.
        run.EndRun = true;
        return KeywordOutcome::Handled;
    };
    sendExecute.SetKeywordStage(&keywords);
    EXPECT_TRUE(Run("VH##ENDLOOP \"A\",\"none\"").handled);
    EXPECT_TRUE(log.lines.empty());
    EXPECT_TRUE(views.runs.empty());
    EXPECT_EQ(device->Received(), "");
}
