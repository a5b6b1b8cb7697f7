#pragma once

#include <QDialog>
#include <QIcon>
#include <QPointer>
#include <QTextCharFormat>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "pemro/connection/windows/featurewindows.h"
#include "pemro/terminal/console.h"
#include "pemro/terminal/history.h"
#include "pemro/terminal/linestatus.h"
#include "pemro/terminal/outputwriter.h"
#include "pemro/terminal/scriptvars.h"
#include "pemro/terminal/sendexecute.h"
#include "pemro/terminal/terminalhost.h"
#include "pemro/terminal/terminalids.h"
#include "pemro/terminal/terminallog.h"
#include "pemro/terminal/terminalplugins.h"
#include "pemro/terminal/terminalsession.h"
#include "pemro/terminal/timers.h"
#include "pemro/terminal/windows/networkwindows.h"
#include "pemro/terminal/windows/terminalcontrol.h"
#include "pemro/terminal/windows/terminalscript.h"
#include "pemro/terminal/windows/terminalwidgets.h"
#include "pemro/terminal/windows/treepanel.h"

class QAction;
class QLabel;
class QMenu;
class QPushButton;
class QSpinBox;
class QSplitter;
class QTabWidget;
class QTimer;
class QToolBar;
class QTreeWidget;

namespace ui {
class MMStatusBar;
}

namespace pemro {

class CEnterEdit;
class CHexEdit;
class CScrollEdit;
class CTransparentCheckBox;

// Makes the AT terminal window for the main window; main.cpp installs this as the terminal's factory. With
// a tree factory the command tree is that panel (and the interpreter the panel makes runs the VH##
// commands of Send/Execute); without one the tree stays empty.
std::unique_ptr<ITerminalWindow> MakeTerminalWindow(IMainWindowHost& host);
std::unique_ptr<ITerminalWindow> MakeTerminalWindow(IMainWindowHost& host, TreePanelFactory treePanel);
// With a control factory the pipe and TCP servers and the file transfers are there; with a network
// factory the network analyzer and the band selection window.
std::unique_ptr<ITerminalWindow> MakeTerminalWindow(IMainWindowHost& host, TreePanelFactory treePanel,
                                                    TerminalControlFactory control,
                                                    TerminalNetworkFactory network = {});

// The terminal's other boxes.
inline constexpr const char* kClearScreenQuestion = "Do you want to clear the output screen?";
inline constexpr const char* kClearScreenCaption = "Clear Screen";
inline constexpr const char* kTextNotFoundText = "Testo non trovato.";

// The AT Terminal window: command tree, output and hex views, command and hex edits, display options,
// toolbars and status bar. It lives for the whole run; closing it only hides it. It draws what its session
// gives it and forwards its controls to the session, which owns the plug-ins and is what they see.
class CCustomDlg final : public QDialog,
                         public ITerminalWindow,
                         private ITerminalView,
                         private ITerminalControls,
                         public ITerminalWidgets {
    Q_OBJECT
public:
    explicit CCustomDlg(IMainWindowHost& host, TreePanelFactory treePanel = {},
                        TerminalControlFactory control = {}, TerminalNetworkFactory network = {});
    ~CCustomDlg() override;

    // IFeatureWindow
    QWidget* Widget() override { return this; }
    void PrepareForOpening(bool justCreated) override;
    void SetConnectedState(const ConnectedState& state) override;
    void SetConnectionButtons(const ConnectionButtons& buttons) override;
    // The control servers stopped and joined, a transfer under way cut, the network windows closed.
    void Shutdown() override;

    // ITerminalWindow
    bool IsReceiveIdle() override;
    void RefreshLineStatus() override;
    void SetCustomOnly(int state) override;
    void ApplyDisplaySettings(const SettingsRecord& settings) override;
    void ShowPortPane(const std::string& port) override;
    void ShowSpeedPane(const std::string& speed) override;
    ITerminalOutput& Output() override;
    IReceiveSink& ReceiveSink() override;
    void AfterLostPortShown(std::function<void()> action) override;
    void PostSendExecute(std::string text, SendOrigin origin, bool enableSendExecute = false) override;
    void RestoreViewTexts(const std::string& mainView, const std::string& hexView) override;
    std::string MainViewText() const override;
    std::string HexViewText() const override;
    void KillUrcSlotTimers() override;
    void RebuildCommandTree() override;
    // A command number posted from outside: the terminal's own command, else the interpreter's.
    void PostTerminalCommand(int id) override;

    // The output writer on the GUI thread: views, hex view and log.
    void AppendOutput(const std::string& text);

    // What the plug-ins see of the terminal: its session's host.
    ITerminalHost& Host() const;

    // Controls and toolbar commands by their identifiers (null for an unknown one).
    QWidget* Control(int id) const;
    QAction* Command(int id) const;
    ui::MMStatusBar* StatusBar() const { return statusBar_; }
    CScrollEdit* OutputView() const { return outputView_; }
    CScrollEdit* HexView() const { return hexView_; }
    CEnterEdit* CommandEdit() const { return commandEdit_; }
    CHexEdit* HexEdit() const { return hexEdit_; }
    const QIcon& IconFor(LineIcon icon) const;

    TerminalLog& Log() { return Parts().log; }
    // The result of the last Send/Execute run.
    const SendExecuteResult& LastSendResult() const { return Parts().lastSend; }
    OutputWriter& Writer() { return Parts().writer; }
    CommandHistory& History() { return Parts().history; }
    const std::string& CommandText() const { return commandText_; }
    const std::string& HexText() const { return hexText_; }
    bool PickFlag() const { return session_->Pick(); }
    int CharDelay() const { return session_->CharDelay(); }
    // The command tree panel; null without a tree factory.
    ITreePanel* TreePanel() const;
    // The interpreter the tree panel made; null without one.
    ITerminalScript* Script() const;
    // The control interface and the transfers; null without a control factory.
    ITerminalControl* ControlInterface() const;
    // The network windows; null without a network factory.
    ITerminalNetworkWindows* NetworkWindows() const;
    int CustomOnlyValue() const { return session_->Display().customOnly; }
    const std::string& LastSearchText() const { return lastSearch_; }
    // The find dialog while it is open.
    QDialog* FindDialog() const { return findDialog_; }
    // More than one file was dropped on a drop target last time; only the first is taken.
    bool SeveralFilesDropped() const { return severalFilesDropped_; }
    // The file the last drop on a target took, and which target.
    const std::string& DroppedFile() const { return droppedFile_; }
    int DropTarget() const { return dropTarget_; }
    bool UrcSlotTimedOut(int slot) const;
    bool TimerArmed(int id) const;

    // Every expiry of the terminal's timers arrives here (WM_TIMER).
    void OnTimer(int id);

    // Handlers the interpreter and the later windows call directly, as the buttons do.
    void OnHexView();
    void OnTimeStamp();
    void OnLocalEchoTimeStamp();
    void OnLocalEcho();
    void OnTextVsHex();
    void OnGrowFont();
    void OnShrinkFont();
    void OnLogging();
    void OnSetLogFileName();
    void OnLogPaneCommand();
    void OnDtrPaneCommand();
    void OnRtsPaneCommand();
    void OnPortPaneCommand();
    void OnServerPaneCommand();
    void OnToolbarConnect();
    void OnToolbarDisconnect();
    void OnConsoleCommand();
    void OnHistoryUp();
    void OnHistoryDown();
    void OnScrollEditComplete();
    void OnLButtonDblClk(std::uint32_t flags);
    void OnCharDelaySpin(int position);
    void OnCharDelayKillFocus();

    // A button or command (WM_COMMAND); false for one not handled (a control-interface command without
    // one).
    bool OnCommand(TerminalCommand command);
    // The same by its number, as it arrives from outside; false for a number that names no command.
    bool OnCommand(int id);
    // Posted runs waiting for the window to be enabled again (a network window has it disabled).
    [[nodiscard]] std::size_t DeferredPostCount() const { return session_->DeferredPostCount(); }

    // How much longer runs are held; 0 when they are not.
    [[nodiscard]] int HeldForMs() const { return session_->HeldForMs(); }
    [[nodiscard]] std::size_t HeldRunCount() const { return session_->HeldRunCount(); }

    void OnInsertCrLf();
    void OnInsertCtrlC();
    void OnInsertCtrlZ();
    void OnInsertEsc();
    void OnAddNewCommand();
    void OnDeleteItem();
    void OnCustomOnly();
    void OnStopLoop();
    void OnClearScreen();
    void OnNetworkAnalyzer();
    void OnBandSelection();
    // Refused while a sequence or loop runs; else the main window's image check and reflash.
    void OnReflash();
    void OnVhDeactiveStopwatch();
    void OnFind();
    // A find-next request of the find dialog.
    void OnFindNext(const std::string& text, bool matchCase, bool down);
    // False when nothing was found ("Testo non trovato." shown).
    bool FindTextInView(const std::string& text, bool matchCase, bool down);

protected:
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    struct Anchored {
        QWidget* widget;
        QRect design; // where it sits in the window's design size
        unsigned edges;
    };

    // Construction (OnInitDialog), with the layout, in customlayout.cpp
    void CreateControls();
    void CreateCommandTree();
    void CreateOutputViews();
    void CreateToolbars();
    [[nodiscard]] bool CreateStatusBar();
    void CreateIcons();
    void Anchor(QWidget* widget, unsigned edges);
    void ApplyLayout();

    // ITerminalWidgets
    QWidget& WindowWidget() override { return *this; }
    CScrollEdit& OutputViewEdit() override { return *outputView_; }

    // ITerminalView (terminalsession.h) and ITerminalControls (terminalplugins.h): what the session draws
    // and sets; the contracts are told there.
    void AppendRichEditText(TerminalView view, std::string_view text, CharFormat format) override;
    [[nodiscard]] bool SendExecuteEnabled() const override;
    [[nodiscard]] bool WindowEnabled() const override { return isEnabled(); }
    void ShowCommandText(const std::string& text) override;
    void ArmSessionTimer(int milliseconds) override;
    void StopSessionTimer() override;
    void EnableToolbarCommand(int id, bool enabled) override;
    [[nodiscard]] std::string CommandEditText() const override;
    void ClearCommandEdit() override;
    void ClearCommandAndHexEdits() override;
    void InsertIntoCommandEdit(const std::string& characters) override;
    void FocusCommandEdit() override;
    void ShowHexEditText(const std::string& text) override;
    void TypeHexCharacter(char character) override;
    void EnableSendExecute(bool on) override;
    void ClearViews() override;
    void SetViewBox(int checkId, bool checked) override;
    [[nodiscard]] bool ViewBoxChecked(int checkId) const override;
    void SetLoggingButton(bool on) override;
    [[nodiscard]] std::string CharDelayText() const override;
    void ShowCharDelayText(const std::string& text) override;
    void ShowCharDelaySpin(int milliseconds) override;
    void EnableStopLoop(bool on) override;
    void ShowLoopStopped() override;
    void SetPaneText(int pane, const std::string& text) override;
    void SetPaneIcon(int pane, LineIcon icon) override;
    void ShowRefusal(const Refusal& refusal) override;

    void OnCommandEditChange();
    void OnHexEditChange();
    void CatchUpHexEdit();
    // Send/Execute with the text it runs and where it came from; held while a hold lasts.
    void OnSendExecute(std::string text, SendOrigin origin);
    void PressSendExecute();
    void ShowFindMenu(QWidget* view, const QPoint& position);
    void ResizeFonts(int step);
    [[nodiscard]] TerminalParts& Parts() const { return session_->Parts(); }
    [[nodiscard]] TerminalPlugIns& PlugIns() const { return session_->PlugIns(); }
    // The Char Delay edit's value when it is valid.
    [[nodiscard]] std::optional<int> CharDelayEdit() const;
    [[nodiscard]] bool Connected() const;

    IMainWindowHost& host_;
    // The run queue, its holds, the posts that wait for the window and the terminal's timers; its one
    // timer is armed for the earliest of them. It is the receive thread's sink, owns the log, the writer,
    // Send/Execute with the history and the script variables, the line tracker and the plug-ins, and keeps
    // the console flags.
    std::unique_ptr<TerminalSession> session_;

    TreePanelFactory treePanelFactory_;

    QTimer* sessionTimer_ = nullptr;

    // Controls
    QWidget* tree_ = nullptr;
    QTreeWidget* emptyTree_ = nullptr; // without a panel
    QTabWidget* tabs_ = nullptr;
    QSplitter* split_ = nullptr;
    CScrollEdit* outputView_ = nullptr;
    CScrollEdit* hexView_ = nullptr;
    CEnterEdit* commandEdit_ = nullptr;
    CHexEdit* hexEdit_ = nullptr;
    QSpinBox* charDelaySpin_ = nullptr;
    QLabel* charDelayLabel_ = nullptr;
    ui::MMStatusBar* statusBar_ = nullptr;
    std::map<int, QWidget*> controls_;
    std::map<int, QAction*> commands_;
    std::vector<QToolBar*> toolbars_;
    std::vector<Anchored> anchored_;
    QSize designSize_;

    std::map<LineIcon, QIcon> icons_;
    QTextCharFormat receivedFormat_;
    QTextCharFormat receivedHexFormat_;
    QTextCharFormat localEchoFormat_;
    QTextCharFormat sentHexFormat_;
    int outputFontHeight_ = 12;
    int treeFontHeight_ = -11;
    int commandFontHeight_ = -11;

    std::string commandText_;
    std::string hexText_;
    // What the hidden hex edit is to show once it is shown.
    std::optional<std::string> staleHex_;
    bool severalFilesDropped_ = false;
    std::string droppedFile_;
    int dropTarget_ = 0;
    std::string lastSearch_;
    QPointer<QDialog> findDialog_;
    QMenu* findMenu_ = nullptr;
};

} // namespace pemro
