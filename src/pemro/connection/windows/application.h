#pragma once

#include <QObject>

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pemro/connection/cmdline.h"
#include "pemro/connection/windows/featurewindows.h"

class QSocketNotifier;

namespace pemro {

class IPinStore;

// Exit statuses of the program.
enum class ExitStatus : int {
    Ok = 0,
    ConnectFailed = 1, // without a display: the command-line action's Connect did not connect
    NothingToDo = 2,   // without a display and nothing to run; or the command line was too long
};

// SIGINT and SIGTERM end the run: the handler only writes a byte into a pipe that the GUI thread watches,
// from its main loop and from any loop nested in it; then every event loop of the GUI thread ends, those of
// open message boxes and modal dialogs included (they answer as cancelled), and so does every loop opened
// later. The run gets back to its top and closes there, as the close command closes it. One per process.
// A wait for the module on the GUI thread keeps every loop from running: a thread of its own hears the
// signal too and ends such waits (SetInterrupt), so the loops get their turn.
class SignalCloser final : public QObject {
    Q_OBJECT
public:
    SignalCloser();
    ~SignalCloser() override;
    SignalCloser(const SignalCloser&) = delete;
    SignalCloser& operator=(const SignalCloser&) = delete;
    [[nodiscard]] bool Installed() const { return notifier_ != nullptr; }
    // What ends the waits that run when a signal comes; called on the watching thread. Empty: nothing.
    void SetInterrupt(std::function<void()> interrupt);

private:
    void Readable();
    void Watch();

    QSocketNotifier* notifier_ = nullptr;
    std::mutex interruptMutex_;
    std::function<void()> interrupt_;
    std::thread watcher_;
};

// The application: reads the command line, runs the main window and says how the run ended.
class CVorelCordwainApp {
public:
    // args: the arguments after the program name. The QApplication exists already.
    [[nodiscard]] ExitStatus InitInstance(const std::vector<std::string>& args, FeatureFactories factories,
                                          IPinStore& pins);

    const CommandLineValues& Values() const { return values_; }

private:
    CommandLineValues values_;
};

} // namespace pemro
