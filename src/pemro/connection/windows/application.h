#pragma once

#include <QObject>

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pemro/connection/cmdline.h"
#include "pemro/connection/modulelink.h"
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

// A close asked for (a signal, the main window's close) holds for the rest of the run: every wait on a
// channel the run made ends at once from then on, those of a Connect begun later included, and the long
// exchanges stop at their next look at the channel (WaitsInterrupted) as their own Cancel stops them.
class CloseRequest {
public:
    CloseRequest() = default;
    CloseRequest(const CloseRequest&) = delete;
    CloseRequest& operator=(const CloseRequest&) = delete;

    // Connect's channel factory: each channel it makes is known here until it is deleted.
    [[nodiscard]] CModuleLink::ChannelFactory Factory(platform::Clock* clock = nullptr);
    // Any thread.
    void Request();
    [[nodiscard]] bool Requested() const;

private:
    class Channel;

    mutable std::mutex mutex_;
    bool requested_ = false;
    std::vector<CChannel*> channels_;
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
