#pragma once

#include <QObject>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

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
    std::chrono::milliseconds suspendBound{3000}; // for the receive thread to hold still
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
inline constexpr const char* kReceiveNotHeldText = "The receive thread did not pause: no call was placed";
inline constexpr const char* kOtherCallText = "A call is in progress in another window: hang it up first";
inline constexpr const char* kWaitReport = "WAIT...";

struct CallSessionSetup {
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
    // list read after a hang-up asked for by Get list (it takes g_AtLock and checks the SIM itself).
    CallSession(IMainWindowHost& host, QWidget& owner, CallControls controls, CallSessionSetup setup,
                std::function<void()> readList);
    ~CallSession() override;

    // The SIM query for this window (the caller holds g_AtLock): boxes for a missing or closed channel.
    [[nodiscard]] int GetSimState();
    // The SIM state message of the code in a box; nothing for codes without one.
    void ShowSimMessage(int code);
    // What the window's exchanges copy into the terminal while ShowAllAtCommands is on.
    [[nodiscard]] EchoFn Echo();
    // A call of this window runs (from its start until its end has been handled).
    [[nodiscard]] bool Running() const { return running_; }
    // A call of another window holds the channel: this window's exchanges would wait for its end. Says so
    // in a box and returns true.
    [[nodiscard]] bool RefuseForOtherCall();

    void OnDoCall();
    void OnDisconnect();
    // Get list while a call runs: hang up and wait; the end reads the list. False when no call ran.
    bool HangUpForList();
    // Ends a running call within the join bound (the main window hides the window or disconnects).
    void StopWorker();

    // 0 the call was started or the number handed to it; 1 no number; 3 the number was refused (its box
    // shown); -1 no channel, -2 channel not open, -3 no OK to AT#DIALMODE=0, -4 the call could not start.
    int DialNumber();

private:
    void OnCallOk();
    void OnCallEnded(const CallEnd& end);
    void ShowWaitCursor();
    void EndWaitCursor();
    void WaitForWorker();
    int Box(const std::string& text);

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
