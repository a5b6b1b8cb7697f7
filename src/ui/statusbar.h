#pragma once

#include <QColor>
#include <QIcon>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QTimer;

// A status bar for dialog windows: a row of panes, each with its own text, tool tip, small icon, text
// colour and background colour. A double-click on a pane is handed to the parent as a command with the
// pane's ID (signal paneCommand).
namespace ui {

// Pane styles, with the numbers the windows pass.
inline constexpr unsigned SBPS_NORMAL = 0x0000;
inline constexpr unsigned SBPS_NOBORDERS = 0x0100;
inline constexpr unsigned SBPS_POPOUT = 0x0200;
inline constexpr unsigned SBPS_DISABLED = 0x04000000;
inline constexpr unsigned SBPS_STRETCH = 0x08000000;
// A background colour of -1 lets the pane's own background show.
inline constexpr std::uint32_t kTransparent = 0xFFFFFFFF;
// SetBkColor with this value gives the bar its normal background back.
inline constexpr std::uint32_t kDefaultColor = 0xFF000000;
// Width of a pane's small icon, and the gap in front of a pane's text.
inline constexpr int kSmallIconWidth = 16;
inline constexpr int kTextGap = 2;

struct MMStatusPaneInfo {
    int index = 0;
    QColor textColor;
    std::uint32_t bkColor = kTransparent; // 0x00BBGGRR, or kTransparent
    std::string text;
    int indent = 0; // icon width in pixels, 0 without an icon
};

class MMStatusBar;

// One update pass's view of the current pane (see MMStatusBar::OnUpdateCmdUI).
class MMStatusCmdUI {
public:
    MMStatusCmdUI(QObject* owner, int indexMax) : owner_(owner), indexMax_(indexMax) {}
    virtual ~MMStatusCmdUI() = default;

    int index() const { return index_; }
    unsigned id() const { return id_; }
    void SetCurrent(int index, unsigned id)
    {
        index_ = index;
        id_ = id;
    }
    bool enableChanged() const { return enableChanged_; }

    virtual void Enable(bool on = true);
    virtual void SetCheck(int check = 1);
    virtual void SetRadio(bool on = true) { SetCheck(on ? 1 : 0); }
    virtual void SetText(const std::string& text);
    virtual void SetTooltipText(const std::string& text);
    virtual void SetPaneWidth(int width);
    virtual void SetPaneIcon(const QIcon& icon);

private:
    // The bar and the pane index, or null (after a warning) when the owner is no bar or the index is
    // outside its panes.
    MMStatusBar* Bar(const char* operation) const;

    QObject* owner_;
    int indexMax_;
    int index_ = 0;
    unsigned id_ = 0;
    bool enableChanged_ = false;
};

class MMStatusBar : public QWidget {
    Q_OBJECT
public:
    explicit MMStatusBar(QWidget* parent = nullptr);
    ~MMStatusBar() override;

    // ids: pane IDs (a non-zero ID loads its pane text from the string table); tooltipIds and icons are
    // empty or one per pane (0 / a null icon: none).
    bool SetIndicators(const std::vector<unsigned>& ids, const std::vector<unsigned>& tooltipIds = {},
                       const std::vector<QIcon>& icons = {});
    int GetCount() const;

    void SetPaneInfo(int index, unsigned id, unsigned style, int width);
    void GetPaneInfo(int index, unsigned& id, unsigned& style, int& width) const;
    bool SetPaneText(int index, const std::string& text, bool update = true);
    std::string GetPaneText(int index) const;

    // The status bar control's own text call, as the flasher's main window writes pane 0 (type 0).
    bool SetText(const std::string& text, int pane, int type = 0);
    // Background of the whole bar (0x00BBGGRR).
    void SetBkColor(std::uint32_t colorref);

    int SetPaneTextColor(int index, QColor color);
    int SetPaneBkColor(int index, std::uint32_t colorref);
    int SetTooltipDelay(int milliseconds);
    MMStatusPaneInfo* FindPaneInfo(int index);
    void UpdateTooltipRects();

    // One update pass over the panes: update is called for each pane with the pass's MMStatusCmdUI set
    // to that pane; a pane it leaves alone keeps its state.
    void OnUpdateCmdUI(const std::function<void(MMStatusCmdUI&)>& update);

    // What pane index shows now: the owner-drawn text when the pane is owner-drawn, else its plain text.
    std::string GetShownText(int index) const;
    bool IsOwnerDrawn(int index) const;
    QIcon GetPaneIcon(int index) const;
    void SetPaneIcon(int index, const QIcon& icon);
    QString GetTooltipText(int index) const;
    void SetTooltipText(int index, const QString& text);
    int GetTooltipDelay() const;
    QRect GetItemRect(int index) const;
    // Width the bar's font gives text.
    int TextWidth(const std::string& text) const;
    // The pane under a point of the bar, or GetCount() when there is none.
    int PaneAt(QPoint point) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    // A double-click on a pane: the pane's ID.
    void paneCommand(unsigned id);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

private:
    struct Pane {
        unsigned id = 0;
        unsigned style = SBPS_NORMAL;
        int width = 0;
        std::string text;  // the text the bar keeps for the pane
        std::string shown; // the plain text the pane shows
        bool ownerDraw = false;
        unsigned textType = 0; // border bits of the last plain text call
        QIcon icon;
        QString tooltip;
        bool hasTool = false; // a tool-tip tool was added for the pane
    };

    std::vector<QRect> PaneRects() const;

    bool ValidIndex(int index, const char* operation) const;
    // Makes pane index owner-drawn with its record (the control's owner-draw text call).
    int SendOwnerDraw(int index);
    MMStatusPaneInfo& RecordFor(int index, QColor textColor, std::uint32_t bkColor);
    void ShowTooltip();

    std::vector<Pane> panes_;
    std::vector<std::unique_ptr<MMStatusPaneInfo>> records_;
    std::uint32_t bkColor_ = kDefaultColor;
    int tooltipDelay_ = 500;
    int tooltipPane_ = -1;
    QTimer* tooltipTimer_ = nullptr;
};

} // namespace ui
