#pragma once

#include <QColor>
#include <QIcon>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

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

struct MMStatusPaneInfo {
    int index = 0;
    QColor textColor;
    std::uint32_t bkColor = kTransparent; // 0x00BBGGRR, or kTransparent
    std::string text;
    int indent = 0; // icon width in pixels, 0 without an icon
};

class MMStatusCmdUI;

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

signals:
    // A double-click on a pane: the pane's ID.
    void paneCommand(unsigned id);
};

} // namespace ui
