#include "pemro/phone/windows/callsession.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>

#include "hoz/channel/channel.h"
#include "pemro/connection/atparams.h"
#include "pemro/connection/moduleport.h"
#include "pemro/connection/windows/featurewindows.h"
#include "pemro/phone/simstate.h"
#include "pemro/phone/windows/callwidgets.h"
#include "platform/clock.h"
#include "ui/post.h"
#include "ui/text.h"
#include "ui/waitcursor.h"

namespace pemro::phone {

CallWindowTimings& CallTimings()
{
    static CallWindowTimings timings;
    return timings;
}

CallSession::CallSession(IMainWindowHost& host, QWidget& owner, CallControls controls, CallSessionSetup setup,
                         std::function<void()> readList)
    : QObject(&owner), host_(host), owner_(owner), controls_(std::move(controls)), setup_(setup),
      readList_(std::move(readList))
{
}

CallSession::~CallSession()
{
    // The worker's destructor hangs up and joins.
    EndWaitCursor();
}

int CallSession::Box(const std::string& text)
{
    return CallWindowBox(&owner_, text);
}

EchoFn CallSession::Echo()
{
    IMainWindowHost* host = &host_;
    return [host](const std::string& text) {
        if (host->ShowAllAtCommands() == 1)
            host->TerminalOutput().AppendOutput(text);
    };
}

void CallSession::RefuseFor(const std::string& heldBy)
{
    // This window's own call asks for its own hang-up.
    const std::string text =
        heldBy == kVoiceCallHolder && running_ ? std::string(kCallHoldsModuleText) : OtherHolderText(heldBy);
    CallWindowBox(&owner_, text, ui::Icon::Warning);
}

ModulePort::Hold CallSession::HoldModule(const char* who)
{
    ModulePort::HoldAttempt attempt = host_.Port().TryHold(who ? who : setup_.holder);
    if (!attempt)
        RefuseFor(attempt.heldBy);
    return std::move(attempt.hold);
}

bool CallSession::RefuseWhenHeld()
{
    ModulePort& port = host_.Port();
    if (running_) {
        RefuseFor(kVoiceCallHolder);
        return true;
    }
    const std::string heldBy = port.HeldBy();
    if (heldBy.empty() || port.HeldByThisThread())
        return false;
    RefuseFor(heldBy);
    return true;
}

int CallSession::GetSimState(const ModulePort::Hold& hold)
{
    const std::shared_ptr<CChannel> channel = hold.Channel();
    if (!channel) {
        // A link whose channel is not open, or none.
        if (host_.Port().Connected()) {
            Box(kSerialNotInitedText);
            return kSimNotOpen;
        }
        Box(kSerialNullText);
        return kSimNoChannel;
    }
    SimQueryOptions options;
    options.settle = setup_.simSettle;
    options.echo = Echo();
    return GetSimStateOnChannel(*channel, platform::DefaultClock(), options);
}

void CallSession::ShowSimMessage(int code)
{
    if (const char* text = SimStateMessage(code))
        Box(text);
}

void CallSession::ShowWaitCursor()
{
    if (waitCursor_)
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    waitCursor_ = true;
}

void CallSession::EndWaitCursor()
{
    if (!waitCursor_)
        return;
    QApplication::restoreOverrideCursor();
    waitCursor_ = false;
}

void CallSession::OnDoCall()
{
    // The cursor stays until the worker's first report when a call starts.
    ShowWaitCursor();
    controls_.report({});
    controls_.doCall->setEnabled(false);

    int result = 1;
    bool dial = true;
    // A number that cannot be dialled is refused before the module is asked anything.
    const std::string number = ui::FromQString(controls_.number->text());
    if (number.empty()) {
        Box(kNoNumberText);
        dial = false;
    } else if (!IsValidPhoneNumber(number)) {
        Box(kNumberLettersText);
        dial = false;
    } else if (!running_) {
        ModulePort::Hold hold = HoldModule();
        if (!hold) {
            dial = false;
        } else {
            const int code = GetSimState(hold);
            // Let go before the message and the pause; DialNumber holds the module again.
            hold.Release();
            if (SimStateUsable(code)) {
                platform::DefaultClock().SleepMs(CallTimings().dialPauseMs);
            } else {
                ShowSimMessage(code);
                dial = false;
            }
        }
    }
    if (dial) {
        result = DialNumber();
        if (result < 0)
            Box(kCallErrorText);
        else if (result == 1)
            Box(kNoNumberText);
        else if (result == 0)
            controls_.disconnect->setEnabled(true);
        platform::DefaultClock().SleepMs(CallTimings().dialPauseMs);
    }
    if (result != 0 || !running_)
        EndWaitCursor();
    controls_.doCall->setEnabled(true);
}

int CallSession::DialNumber()
{
    const std::string number = ui::FromQString(controls_.number->text());
    if (number.empty())
        return 1;
    ModulePort& port = host_.Port();
    if (!port.Connected())
        return -1;
    if (!IsValidPhoneNumber(number)) {
        Box(kNumberLettersText);
        return 3;
    }

    if (running_) {
        // The worker checks the SIM and dials it in its next cycle, without hanging up.
        if (!worker_.DialFurther(number))
            return -5;
        host_.TerminalOutput().AppendOutput("ATD" + number + ";\r\n");
        controls_.report(kWaitReport);
        return 0;
    }

    // Taken here and adopted by the worker: from the dial mode to the call's end nobody else has the
    // module, and the receive thread leaves the channel to the worker.
    ModulePort::Hold hold = HoldModule(kVoiceCallHolder);
    if (!hold)
        return 3;
    const std::shared_ptr<CChannel> channel = hold.Channel();
    if (!channel)
        return -2;
    const int mode = SetVoiceDialMode(port, setup_.dialModeEcho ? Echo() : EchoFn{});
    if (mode != 0)
        return mode < 0 ? mode : -3;

    host_.TerminalOutput().AppendOutput("ATD" + number + ";\r\n");
    controls_.report(kWaitReport);

    CallOptions options;
    // Posted: a report that arrives while this object goes away is dropped with it.
    options.onOk = [this] { ui::Post(this, [this] { OnCallOk(); }); };
    options.onEnded = [this](const CallEnd& end) { ui::Post(this, [this, end] { OnCallEnded(end); }); };
    options.holds = &port.Holds();
    options.hold = std::move(hold);
    options.numericResults = port.NumericResults();
    options.watchLimit = CallTimings().watchLimit;
    options.hangUpMs = CallTimings().hangUpMs;

    if (worker_.Start(channel, number, std::move(options)) != CallStartResult::Started) {
        controls_.report({});
        return -5;
    }
    running_ = true;
    return 0;
}

void CallSession::WaitForWorker()
{
    // Its end arrives as a posted report, handled once this handler returns.
    (void)worker_.Join(CallTimings().joinBound);
}

void CallSession::OnDisconnect()
{
    const ui::WaitCursor cursor;
    controls_.report({});
    if (running_) {
        worker_.RequestDisconnect();
        WaitForWorker();
    }
    controls_.disconnect->setEnabled(false);
}

bool CallSession::HangUpForList()
{
    if (!running_)
        return false;
    worker_.RequestList();
    WaitForWorker();
    return true;
}

void CallSession::StopWorker()
{
    if (!running_)
        return;
    worker_.RequestDisconnect();
    WaitForWorker();
}

void CallSession::Shutdown()
{
    worker_.Stop();
}

void CallSession::OnCallOk()
{
    controls_.report("OK");
    EndWaitCursor();
    controls_.doCall->setEnabled(true);
    host_.TerminalOutput().AppendOutput("OK\r\n");
}

void CallSession::OnCallEnded(const CallEnd& end)
{
    EndWaitCursor();
    controls_.doCall->setEnabled(true);
    controls_.disconnect->setEnabled(false);
    // The worker has reported its last word; its thread ends right after.
    (void)worker_.Join(CallTimings().joinBound);
    running_ = false;

    controls_.report(CallEndReport(end));
    if (const std::string echo = CallEndEcho(end); !echo.empty())
        host_.TerminalOutput().AppendOutput(echo);
    if (end.reason == kCallListRequested) {
        const ui::WaitCursor cursor;
        if (readList_)
            readList_();
    } else if (end.reason == kCallSimUnusable) {
        ShowSimMessage(end.simCode);
    }
}

} // namespace pemro::phone
