#pragma once

#include "yub/cmdline.h"
#include "yub/flasher.h"
#include "yub/settings.h"
#include "yub/windows/keepawake.h"
#include "yub/windows/pictures.h"

#include <QComboBox>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QAction;
class QLineEdit;
class QProgressBar;
class QPushButton;
namespace ui {
class MMStatusBar;
}

// A combo box that tells when its list is about to open, so the list can be rebuilt first.
class DropdownComboBox : public QComboBox {
    Q_OBJECT
public:
    using QComboBox::QComboBox;
    void showPopup() override;

signals:
    void dropdown();
};

// The flasher's main window: stream file, port and speed, Program, progress and status. The decisions
// live in yub/flasher.h; this class renders and forwards.
class Cyub15Dlg : public yub::PictureDialog, public yub::FlasherView {
    Q_OBJECT
public:
    // Control and command numbers other programs and scripts know.
    static constexpr unsigned kStatusPaneText = 103;
    static constexpr unsigned kAboutCommand = 0x10;
    static constexpr unsigned kAboutText = 101;
    static constexpr const char* kCaption = "Vorel Halvenord YUB";

    explicit Cyub15Dlg(yub::SettingsFolders folders = yub::DefaultSettingsFolders(),
                       QWidget* parent = nullptr);
    ~Cyub15Dlg() override;

    // The application's values, handed over before the window opens.
    void SetCommandLine(const yub::CommandLine& commandLine);
    // Sets the window up from Yub.ini and the command line; runs once, at the latest when it is first shown.
    void OnInitDialog();
    // The result handed over by the close handler; 0 when the window ended otherwise (Escape, Enter).
    int ApplicationResult() const { return applicationResult_; }
    // The process exit status: what the last Program decided, however the window ended.
    int ExitStatus() const { return yub::ExitStatusOf(*state_); }

    yub::FlasherState& State() { return *state_; }

    // Replaces the file dialog of Browse: given the initial name, returns the chosen path or nothing.
    using BrowseHook = std::function<std::optional<std::string>(const std::string& initialName)>;
    static void SetBrowseHook(BrowseHook hook);

    // The About command of the window's menu.
    void OnSysCommand(unsigned command);

    // FlasherView.
    void SetStatusText(const std::string& text) override;
    void ShowResultBox(const std::string& text) override;
    void ShowWarningBox(const std::string& text) override;
    void ShowMessageBox(const std::string& text) override;
    void SetPortText(const std::string& port) override;
    void EnableControls() override;
    void EnableProgramButton() override;
    void SetWindowEnabled(bool enabled) override;
    void ToggleProgressBlink() override;
    std::string FileEditText() const override;
    std::string PortText() const override;
    std::string SpeedText() const override;
    void DisableControls() override;
    int ProgressPos() const override;
    void SetProgress(int position) override;
    void ShowAppMessageBox(const std::string& text) override;
    std::string StatusText() const override;
    void PrintUnseen(yub::TextWindow window, const std::string& text) override;
    void PostClose() override;
    void CloseNow() override;
    void BringToFront() override;
    void KeepAwake(bool awake) override;
    void SendToWindow(std::function<void()> fn) override;
    FlashUserInterface* JobUserInterface() override;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void BuildControls();
    bool CreateStatusBar();
    void FillPortList();
    void SelectSpeed(const std::string& speed);
    void UpdateHeaderInfo(const std::string& path);
    void SaveSettings();
    void OnTimer();
    void OnBnClickedButtonBrowse();
    void OnBnClickedButtonProg();
    void OnDropdownComboPort();
    void OnDropdownComboSpeed();
    std::string AppTitle() const;

    class JobUi;

    yub::SettingsFile settingsFile_;
    std::unique_ptr<yub::FlasherState> state_;
    std::unique_ptr<JobUi> jobUi_;
    std::vector<unsigned> portNumbers_;
    std::vector<std::string> portNames_;
    bool initialized_ = false;
    std::atomic<bool> closing_{false};
    int applicationResult_ = 0;
    int blinkPosition_ = 0;
    int timerDepth_ = 0;

    DropdownComboBox* port_ = nullptr;     // 1002
    DropdownComboBox* speed_ = nullptr;    // 1003
    QLineEdit* softwareVersion_ = nullptr; // 1004
    QLineEdit* productName_ = nullptr;     // 1005
    QLineEdit* file_ = nullptr;            // 1006
    QPushButton* browse_ = nullptr;        // 1007
    QPushButton* program_ = nullptr;       // 1008
    QProgressBar* progress_ = nullptr;     // 1009
    ui::MMStatusBar* statusBar_ = nullptr; // 0xE801
    QAction* about_ = nullptr;
    QTimer timer_;
    KeepAwakeLock keepAwake_;
};
