#pragma once

#include <QDialog>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pemro/connection/links.h"
#include "pemro/connection/reflashcheck.h"
#include "pemro/connection/reflashlaunch.h"
#include "platform/clock.h"

class QComboBox;
class QPushButton;

namespace pemro {

struct SettingsRecord;

// "Reflash Module" (dialog 225): the port and the rate the flasher shall use.
class CReflashDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr int kPortBox = 1189;
    static constexpr int kBaudBox = 1190;

    CReflashDlg(QWidget* owner, const ReflashDialogInput& input, int itsAGirl);

    // The two boxes' texts as they stand: the user may have typed anything into either.
    ReflashChoice Choice() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void OnBnClickedOk();

    int itsAGirl_;
    QPushButton* ok_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QComboBox* portBox_ = nullptr;
    QComboBox* baudBox_ = nullptr;
};

// What the reflash needs of the windows around it.
struct ReflashParts {
    QWidget* parent; // owner of its boxes and dialogs: the AT terminal
    const SettingsRecord& settings;
    // The module, asked through its holds.
    ModulePort& port;
    // The main window's Disconnect; moduleShutDown: the module was told AT#SHDN and answers nothing more.
    std::function<void(bool moduleShutDown)> disconnect;
    INotice& notice;
    ITerminalOutput& terminal;
    SpawnFunction spawn = {};         // empty: SpawnProgram
    platform::Clock* clock = nullptr; // null: the process-wide clock
    // The file-open dialog, given the folder it opens in; none when cancelled. Empty: the real one.
    std::function<std::optional<std::string>(QWidget* parent, const std::string& folder)> chooseImage = {};
    // The reflash dialog; none when cancelled. Empty: CReflashDlg.
    std::function<std::optional<ReflashChoice>(QWidget* parent, const ReflashDialogInput& input)> chooseLink =
        {};
    std::function<hoz::PortList(bool& usbOrSerialPresent)> listPorts = {}; // empty: the machine's
    std::filesystem::path programFolder = {};                              // empty: this program's folder
};

// The terminal's "Reflash the Module": the image chosen and checked against the module, then the
// hand-over to the flasher. Keeps the folder, the header and the port and rate of the last reflash.
class CReflashLauncher final : private IReflashHost {
public:
    explicit CReflashLauncher(ReflashParts parts);
    ~CReflashLauncher() override;
    CReflashLauncher(const CReflashLauncher&) = delete;
    CReflashLauncher& operator=(const CReflashLauncher&) = delete;

    // Commands 32805 and 1177. The terminal refuses them itself while it sequences or loops.
    void OnReflash();

    const std::string& ReflashFolder() const { return reflashFolder_; }
    const ImageHeader& Header() const { return header_; }
    const ReflashChoice& Remembered() const { return remembered_; }
    const ReflashCheck& LastCheck() const { return lastCheck_; }
    const LaunchOutcome& LastLaunch() const { return lastLaunch_; }

private:
    bool AskYesNo(const std::string& text) override;
    void LaunchReflash(const std::string& imagePath) override;

    ReflashParts parts_;
    std::string reflashFolder_;
    ImageHeader header_;
    ReflashChoice remembered_;
    ReflashCheck lastCheck_;
    LaunchOutcome lastLaunch_;
};

} // namespace pemro
