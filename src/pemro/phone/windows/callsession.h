#pragma once

#include <QObject>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "pemro/connection/moduleport.h"
#include "pemro/phone/callworker.h"

class QLineEdit;
class QPushButton;
class QWidget;

namespace pemro {
class IMainWindowHost;
}

// The voice call of the Calls window and of the SIM phonebook: Do call, a further number during a call,
// Disconnect, the hang-up before a list read, and the worker's reports turned into the report line, the
// terminal's echo and the buttons' states. One object per window; what the two windows do differently
// comes in CallSessionSetup.
namespace pemro::phone {

// Waits and pauses of the call windows; tests shorten them.
struct CallWindowTimings {
    std::uint32_t dialPauseMs = 200;              // before and after dialling, as the module likes it
    std::chrono::milliseconds joinBound{15000};   // for a worker asked to hang up
    std::chrono::milliseconds watchLimit{430000}; // how long one call is watched
    std::uint32_t hangUpMs = 5000;                // for OK to ATH
};
CallWindowTimings& CallTimings();

inline constexpr const char* kNoNumberText = "No number to call";
inline constexpr const char* kCallErrorText = "Error calling the number";
inline constexpr const char* kNumberLettersText = "The telephone number must not have letters";
inline constexpr const char* kSerialNullText = "Error serial null";
inline constexpr const char* kSerialNotInitedText = "Error serial not inited";
inline constexpr const char* kCallHoldsModuleText = "A call is in progress: hang it up first";
inline constexpr const char* kWaitReport = "WAIT...";

struct CallSessionSetup {
    // Who has the module while this window's own exchanges run, as others are told.
    const char* holder = "the Calls window";
    // The SIM query's pause before it reads the answer (the Calls window's; the phonebook reads at once).
    bool simSettle = true;
    // The answer to AT#DIALMODE=0 is copied into the terminal (the Calls window's; the phonebook drops it).
    bool dialModeEcho = true;
};

struct CallControls {
    QLineEdit* number = nullptr;
    QPushButton* doCall = nullptr;
    QPushButton* disconnect = nullptr;
    std::function<void(const std::string&)> report; // sets the report line
};

class CallSession : public QObject {
    Q_OBJECT
public:
    // owner: the window (its boxes, and where the worker's reports are delivered). readList: the window's
    // list read after a hang-up asked for by Get list (it holds the module and checks the SIM itself).
    CallSession(IMainWindowHost& host, QWidget& owner, CallControls controls, CallSessionSetup setup,
                std::function<void()> readList);
    ~CallSession() override;

    // The module for one of this window's exchanges (g_AtLock), at once: when somebody else has it a box
    // says who, and the hold is empty. who: as others are told; null: the window's holder.
    [[nodiscard]] ModulePort::Hold HoldModule(const char* who = nullptr);
    // A look before a dialog that ends in an exchange: when somebody else has the module, says so in a box
    // and returns true.
    [[nodiscard]] bool RefuseWhenHeld();
    // The SIM query for this window on the hold's channel: boxes for a missing link or a closed channel.
    [[nodiscard]] int GetSimState(const ModulePort::Hold& hold);
    // The SIM state message of the code in a box; nothing for codes without one.
    void ShowSimMessage(int code);
    // What the window's exchanges copy into the terminal while ShowAllAtCommands is on.
    [[nodiscard]] EchoFn Echo();
    // A call of this window runs (from its start until its end has been handled).
    [[nodiscard]] bool Running() const { return running_; }

    void OnDoCall();
    void OnDisconnect();
    // Get list while a call runs: hang up and wait; the end reads the list. False when no call ran.
    bool HangUpForList();
    // Ends a running call within the join bound (the main window hides the window or disconnects).
    void StopWorker();
    // The program is closing: a running call is hung up and its worker's end waited for, however long.
    void Shutdown();

    // 0 the call was started or the number handed to it; 1 no number; 3 refused with its box shown (the
    // number, or somebody else has the module); -1 no link, -2 its channel not open, -3 no OK to
    // AT#DIALMODE=0, -5 the call could not start.
    int DialNumber();

private:
    void OnCallOk();
    void OnCallEnded(const CallEnd& end);
    void ShowWaitCursor();
    void EndWaitCursor();
    void WaitForWorker();
    int Box(const std::string& text);
    // The refusal for a holder of the module other than this thread.
    void RefuseFor(const std::string& heldBy);

    IMainWindowHost& host_;
    QWidget& owner_;
    CallControls controls_;
    CallSessionSetup setup_;
    std::function<void()> readList_;
    CallWorker worker_;
    bool running_ = false;
    bool waitCursor_ = false;
};

} // namespace pemro::phone
