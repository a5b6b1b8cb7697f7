/*
 * Lays out and paints a row of status panes, and lets a callback update them through
 * MMStatusCmdUI. A pane is drawn either as plain text or, once it has a colour record and its
 * owner-draw flag is set, from that record's text and colours. Plain text calls clear the flag and
 * UpdateTooltipRects sets it again for panes with a record, so text changes should come before the
 * width change that triggers it. PaneRects is the one source of geometry for painting, hit testing
 * and tool tips. Tips run on a single-shot timer restarted as the pointer changes panes.
 */
#include "ui/statusbar.h"

#include "ui/strings.h"
#include "ui/text.h"

#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QToolTip>
#include <QtDebug>

#include <algorithm>

namespace ui {

namespace {

constexpr int kBarMargin = 2; // space left of the first pane
constexpr int kPaneSpacing = 2;
constexpr int kBorder = 1;
// A pane is its width plus its frame and a gap on each side of the text.
constexpr int kPaneExtra = 2 * kBorder + 2 * kTextGap;
// The common control's limit on parts.
constexpr std::size_t kMaxPanes = 256;
constexpr int kDefaultTooltipDelay = 500;

// The lowest byte is red, then green, then blue: 0x000080FF gives red 255, green 128, blue 0.
QColor FromColorref(std::uint32_t colorref)
{
    return QColor(static_cast<int>(colorref & 0xFF), static_cast<int>((colorref >> 8) & 0xFF),
                  static_cast<int>((colorref >> 16) & 0xFF));
}

// A raised frame is light at the top and left and dark at the bottom and right; a sunken one swaps
// them. The second pair of lines is drawn last and so takes the two corners both pairs share.
void DrawFrame(QPainter& painter, const QRect& rect, bool raised, const QPalette& palette)
{
    QColor dark = palette.color(QPalette::Dark);
    QColor light = palette.color(QPalette::Light);
    const QColor& topLeft = raised ? light : dark;
    const QColor& bottomRight = raised ? dark : light;
    painter.setPen(topLeft);
    painter.drawLine(rect.topLeft(), rect.topRight());
    painter.drawLine(rect.topLeft(), rect.bottomLeft());
    painter.setPen(bottomRight);
    painter.drawLine(rect.bottomLeft(), rect.bottomRight());
    painter.drawLine(rect.topRight(), rect.bottomRight());
}

} // namespace

// ---- MMStatusCmdUI ------------------------------------------------------------------------------------

MMStatusBar* MMStatusCmdUI::Bar(const char* operation) const
{
    // The cast fails for a null owner as well as for another kind of widget, so callers need only
    // test the returned pointer.
    auto* bar = qobject_cast<MMStatusBar*>(owner_);
    if (!bar) {
        qWarning("MMStatusCmdUI::%s: the owner is not a status bar", operation);
        return nullptr;
    }
    // The index is also checked against the bar's present count, because a callback may have
    // rebuilt the bar with fewer panes since indexMax_ was set.
    if (index_ < 0 || index_ >= indexMax_ || index_ >= bar->GetCount()) {
        qWarning("MMStatusCmdUI::%s: pane index %d outside the %d panes", operation, index_, indexMax_);
        return nullptr;
    }
    return bar;
}

// Reads the pane's id, style and width, changes one style bit and writes all three back, so the
// other settings survive. Plain panes then take the disabled text colour; a pane drawn from a
// record keeps the record's colour.
void MMStatusCmdUI::Enable(bool on)
{
    MMStatusBar* bar = Bar("Enable");
    if (!bar)
        return;
    enableChanged_ = true;
    unsigned id = 0, style = 0;
    int width = 0;
    bar->GetPaneInfo(index_, id, style, width);
    style = on ? (style & ~SBPS_DISABLED) : (style | SBPS_DISABLED);
    bar->SetPaneInfo(index_, id, style, width);
}

// Any nonzero check counts as checked and shows as a raised frame, while 0 gives the sunken one.
void MMStatusCmdUI::SetCheck(int check)
{
    MMStatusBar* bar = Bar("SetCheck");
    if (!bar)
        return;
    unsigned id = 0, style = 0;
    int width = 0;
    bar->GetPaneInfo(index_, id, style, width);
    style = check != 0 ? (style | SBPS_POPOUT) : (style & ~SBPS_POPOUT);
    bar->SetPaneInfo(index_, id, style, width);
}

// A pane with a colour record takes new text into the record and stays owner-drawn; otherwise the
// text goes through SetPaneText, which may clear owner drawing. The closing SetPaneWidth call both
// fits the pane to the text and puts that drawing back, so it has to stay last.
void MMStatusCmdUI::SetText(const std::string& text)
{
    MMStatusBar* bar = Bar("SetText");
    if (!bar)
        return;
    MMStatusPaneInfo* record = bar->FindPaneInfo(index_);
    if (record && record->text != text) {
        record->text = text;
        bar->SetPaneTextColor(index_, record->textColor); // re-sends the owner-drawn pane
        bar->repaint();
    } else {
        bar->SetPaneText(index_, text, true);
    }
    int iconWidth = bar->GetPaneIcon(index_).isNull() ? 0 : kSmallIconWidth;
    if (record)
        record->indent = iconWidth;
    SetPaneWidth(bar->TextWidth(text) + iconWidth);
}

void MMStatusCmdUI::SetTooltipText(const std::string& text)
{
    if (MMStatusBar* bar = Bar("SetTooltipText"))
        bar->SetTooltipText(index_, ToQString(text));
}

// Changes the width and then calls UpdateTooltipRects, which restores owner drawing and moves a
// tip that is already showing to the pane's new place.
void MMStatusCmdUI::SetPaneWidth(int width)
{
    MMStatusBar* bar = Bar("SetPaneWidth");
    if (!bar)
        return;
    unsigned id = 0, style = 0;
    int oldWidth = 0;
    bar->GetPaneInfo(index_, id, style, oldWidth);
    bar->SetPaneInfo(index_, id_, style, width);
    bar->UpdateTooltipRects();
}

// The icon, the record's indent and the width must change together: the indent keeps owner-drawn
// text clear of the icon, and the width makes room for both. A null icon takes that room away
// again.
void MMStatusCmdUI::SetPaneIcon(const QIcon& icon)
{
    MMStatusBar* bar = Bar("SetPaneIcon");
    if (!bar)
        return;
    bar->SetPaneIcon(index_, icon);
    std::string text = bar->GetPaneText(index_);
    int iconWidth = icon.isNull() ? 0 : kSmallIconWidth;
    if (MMStatusPaneInfo* record = bar->FindPaneInfo(index_))
        record->indent = iconWidth;
    SetPaneWidth(bar->TextWidth(text) + iconWidth);
}

// ---- MMStatusBar --------------------------------------------------------------------------------------

MMStatusBar::MMStatusBar(QWidget* parent) : QWidget(parent), tooltipTimer_(new QTimer(this))
{
    setMouseTracking(true);
    tooltipTimer_->setSingleShot(true);
    connect(tooltipTimer_, &QTimer::timeout, this, &MMStatusBar::ShowTooltip);
}

MMStatusBar::~MMStatusBar() = default;

bool MMStatusBar::ValidIndex(int index, const char* operation) const
{
    if (index >= 0 && index < GetCount())
        return true;
    qWarning("MMStatusBar::%s: pane index %d outside the %d panes", operation, index, GetCount());
    return false;
}

// Replaces all panes at once, so earlier styles, icons and tips are lost. Too many ids return
// false before anything changes; a tip or icon list of the wrong length only logs a warning and is
// skipped, and the result is still true. Id 0 makes a pane with no text, tip or icon.
bool MMStatusBar::SetIndicators(const std::vector<unsigned>& ids, const std::vector<unsigned>& tooltipIds,
                                const std::vector<QIcon>& icons)
{
    if (ids.size() > kMaxPanes)
        return false;
    panes_.assign(ids.size(), Pane{});
    for (std::size_t i = 0; i < ids.size(); ++i) {
        Pane& pane = panes_[i];
        pane.id = ids[i];
        if (pane.id != 0)
            pane.text = LoadResourceString(pane.id);
        pane.shown = pane.text;
        pane.width = TextWidth(pane.text);
    }
    // The remembered pane index belongs to the old set of panes, so a pending tip must not fire
    // against the new one.
    tooltipTimer_->stop();
    tooltipPane_ = -1;

    if (!tooltipIds.empty() && tooltipIds.size() != ids.size()) {
        qWarning("MMStatusBar::SetIndicators: %zu tool-tip IDs for %zu panes; no tool tips added",
                 tooltipIds.size(), ids.size());
    } else {
        for (std::size_t i = 0; i < tooltipIds.size(); ++i) {
            if (ids[i] != 0 && tooltipIds[i] != 0) {
                panes_[i].hasTool = true;
                panes_[i].tooltip = ToQString(LoadResourceString(tooltipIds[i]));
            }
        }
    }

    if (!icons.empty() && icons.size() != ids.size()) {
        qWarning("MMStatusBar::SetIndicators: %zu icons for %zu panes; no icons set", icons.size(),
                 ids.size());
    } else {
        for (std::size_t i = 0; i < icons.size(); ++i) {
            if (ids[i] != 0 && !icons[i].isNull()) {
                panes_[i].icon = icons[i];
                // The width so far covers only the text; the icon's room is added here because
                // painting shifts the text right by the same amount.
                panes_[i].width += kSmallIconWidth;
            }
        }
    }
    updateGeometry();
    update();
    return true;
}

int MMStatusBar::GetCount() const
{
    return static_cast<int>(panes_.size());
}

// Stores the width without the frame and text gaps, which PaneRects adds. A negative width becomes
// 0.
void MMStatusBar::SetPaneInfo(int index, unsigned id, unsigned style, int width)
{
    if (!ValidIndex(index, "SetPaneInfo"))
        return;
    Pane& pane = panes_[static_cast<std::size_t>(index)];
    pane.id = id;
    pane.style = style;
    pane.width = std::max(0, width);
    update();
}

// A bad index sets all three outputs to 0, so the caller never reads leftover values.
void MMStatusBar::GetPaneInfo(int index, unsigned& id, unsigned& style, int& width) const
{
    if (!ValidIndex(index, "GetPaneInfo")) {
        id = 0;
        style = 0;
        width = 0;
        return;
    }
    const Pane& pane = panes_[static_cast<std::size_t>(index)];
    id = pane.id;
    style = pane.style;
    width = pane.width;
}

// Unchanged text returns true without touching anything, so an owner-drawn pane stays owner-drawn.
// Changed text also drops the border flags left by SetText. With updateNow the bar is painted
// before the call returns; otherwise Qt paints it later.
bool MMStatusBar::SetPaneText(int index, const std::string& text, bool updateNow)
{
    if (!ValidIndex(index, "SetPaneText"))
        return false;
    Pane& pane = panes_[static_cast<std::size_t>(index)];
    if (pane.text == text)
        return true;
    pane.text = text;
    // The base text call turns the pane back into a plain text pane.
    pane.shown = text;
    pane.ownerDraw = false;
    pane.textType = 0;
    if (updateNow)
        repaint();
    else
        update();
    return true;
}

std::string MMStatusBar::GetPaneText(int index) const
{
    if (!ValidIndex(index, "GetPaneText"))
        return {};
    return panes_[static_cast<std::size_t>(index)].text;
}

// Unlike SetPaneText, a bad index fails without a warning, and equal text still resets the pane to
// plain drawing. Only the two border flags of type are kept; they sit apart from the pane's style,
// and painting combines both.
bool MMStatusBar::SetText(const std::string& text, int pane, int type)
{
    if (pane < 0 || pane >= GetCount())
        return false;
    Pane& p = panes_[static_cast<std::size_t>(pane)];
    p.shown = text;
    // Kept as the pane's text as well, so GetPaneText tells what the pane shows.
    p.text = text;
    p.ownerDraw = false;
    p.textType = static_cast<unsigned>(type) & (SBPS_NOBORDERS | SBPS_POPOUT);
    update();
    return true;
}

void MMStatusBar::SetBkColor(std::uint32_t colorref)
{
    bkColor_ = colorref;
    update();
}

// Only sets the flag; the text and colours come from the pane's record at paint time. Returns 1
// for a valid index and 0 otherwise, which the colour setters pass on.
int MMStatusBar::SendOwnerDraw(int index)
{
    if (index < 0 || index >= GetCount())
        return 0;
    panes_[static_cast<std::size_t>(index)].ownerDraw = true;
    update();
    return 1;
}

// Call this only when FindPaneInfo has found nothing, so that a pane keeps a single record. Each
// record is held by its own pointer, so the returned reference stays good when records_ grows.
MMStatusPaneInfo& MMStatusBar::RecordFor(int index, QColor textColor, std::uint32_t bkColor)
{
    auto record = std::make_unique<MMStatusPaneInfo>();
    record->index = index;
    record->textColor = textColor;
    record->bkColor = bkColor;
    record->text = GetPaneText(index);
    // A pane that already has an icon keeps its text clear of it from the start.
    record->indent = GetPaneIcon(index).isNull() ? 0 : kSmallIconWidth;
    records_.push_back(std::move(record));
    return *records_.back();
}

int MMStatusBar::SetPaneTextColor(int index, QColor color)
{
    if (!ValidIndex(index, "SetPaneTextColor"))
        return 0;
    if (MMStatusPaneInfo* record = FindPaneInfo(index)) {
        if (record->textColor != color)
            record->textColor = color;
    } else {
        // kTransparent means painting fills nothing behind the text.
        RecordFor(index, color, kTransparent);
    }
    return SendOwnerDraw(index);
}

int MMStatusBar::SetPaneBkColor(int index, std::uint32_t colorref)
{
    if (!ValidIndex(index, "SetPaneBkColor"))
        return 0;
    if (MMStatusPaneInfo* record = FindPaneInfo(index)) {
        if (record->bkColor != colorref)
            record->bkColor = colorref;
    } else {
        // The palette's text colour is read once, here; a later palette change does not reach this
        // record.
        RecordFor(index, palette().color(QPalette::WindowText), colorref);
    }
    return SendOwnerDraw(index);
}

// The new delay counts from the next timer start; a wait already running keeps the old one.
int MMStatusBar::SetTooltipDelay(int milliseconds)
{
    // A negative delay gives the default back, as the tool-tip control does.
    tooltipDelay_ = milliseconds < 0 ? kDefaultTooltipDelay : milliseconds;
    return 0;
}

int MMStatusBar::GetTooltipDelay() const
{
    return tooltipDelay_;
}

// Returns null for a pane without a record. The bar owns the record, so callers may change it but
// must not delete it.
MMStatusPaneInfo* MMStatusBar::FindPaneInfo(int index)
{
    for (auto& record : records_) {
        if (record->index == index)
            return record.get();
    }
    return nullptr;
}

void MMStatusBar::UpdateTooltipRects()
{
    // Tool rectangles follow the panes by themselves (GetItemRect); what needs doing is putting owner
    // drawing back on panes a plain text call reset.
    for (int i = 0; i < GetCount(); ++i) {
        if (FindPaneInfo(i))
            SendOwnerDraw(i);
    }
    if (tooltipPane_ >= 0 && QToolTip::isVisible())
        ShowTooltip();
}

// One state object is moved from pane to pane, so a callback should use it during the call and not
// keep it. The count and id are read afresh on each round, which keeps the loop in range if a
// callback changes the panes.
void MMStatusBar::OnUpdateCmdUI(const std::function<void(MMStatusCmdUI&)>& updatePane)
{
    MMStatusCmdUI state(this, GetCount());
    for (int i = 0; i < GetCount(); ++i) {
        state.SetCurrent(i, panes_[static_cast<std::size_t>(i)].id);
        if (updatePane)
            updatePane(state);
    }
}

// Follows the same choice as paintEvent: the record's text for an owner-drawn pane that has one,
// otherwise the plain text.
std::string MMStatusBar::GetShownText(int index) const
{
    if (!ValidIndex(index, "GetShownText"))
        return {};
    const Pane& pane = panes_[static_cast<std::size_t>(index)];
    if (pane.ownerDraw) {
        for (const auto& record : records_) {
            if (record->index == index)
                return record->text;
        }
    }
    return pane.shown;
}

bool MMStatusBar::IsOwnerDrawn(int index) const
{
    return index >= 0 && index < GetCount() && panes_[static_cast<std::size_t>(index)].ownerDraw;
}

QIcon MMStatusBar::GetPaneIcon(int index) const
{
    if (index < 0 || index >= GetCount())
        return {};
    return panes_[static_cast<std::size_t>(index)].icon;
}

// Leaves the width and the record's indent alone; MMStatusCmdUI::SetPaneIcon adjusts those too.
void MMStatusBar::SetPaneIcon(int index, const QIcon& icon)
{
    if (!ValidIndex(index, "SetPaneIcon"))
        return;
    panes_[static_cast<std::size_t>(index)].icon = icon;
    update();
}

QString MMStatusBar::GetTooltipText(int index) const
{
    if (index < 0 || index >= GetCount())
        return {};
    return panes_[static_cast<std::size_t>(index)].tooltip;
}

void MMStatusBar::SetTooltipText(int index, const QString& text)
{
    if (!ValidIndex(index, "SetTooltipText"))
        return;
    // Only panes given a tool tip have a tool whose text can change.
    Pane& pane = panes_[static_cast<std::size_t>(index)];
    if (pane.hasTool)
        pane.tooltip = text;
}

int MMStatusBar::TextWidth(const std::string& text) const
{
    return fontMetrics().horizontalAdvance(ToQString(text));
}

// Places the panes from left to right. With widths 50 and 30, fixed is 2 + 50 + 30 + 2 * 2 = 86
// plus twice kPaneExtra; in a bar 200 wide, spare is what remains of the other 114. When the bar
// is too narrow, spare is 0 and the panes run past the right edge.
std::vector<QRect> MMStatusBar::PaneRects() const
{
    std::vector<QRect> rects;
    rects.reserve(panes_.size());
    int fixed = kBarMargin;
    for (const Pane& pane : panes_)
        fixed += pane.width + kPaneExtra + kPaneSpacing;
    // The first stretching pane takes the room the others leave.
    int spare = std::max(0, width() - fixed);
    int x = kBarMargin;
    bool stretched = false;
    for (const Pane& pane : panes_) {
        int w = pane.width + kPaneExtra;
        // Later panes with the stretch style keep their own width, or the spare room would be
        // handed out twice.
        if (!stretched && (pane.style & SBPS_STRETCH)) {
            w += spare;
            stretched = true;
        }
        rects.emplace_back(x, kBarMargin, w, std::max(0, height() - 2 * kBarMargin));
        x += w + kPaneSpacing;
    }
    return rects;
}

QRect MMStatusBar::GetItemRect(int index) const
{
    if (index < 0 || index >= GetCount())
        return {};
    return PaneRects()[static_cast<std::size_t>(index)];
}

// Returns GetCount(), not -1, when the point is on no pane, which includes the margins and the
// gaps between panes. Callers must test for that before indexing.
int MMStatusBar::PaneAt(QPoint point) const
{
    std::vector<QRect> rects = PaneRects();
    for (std::size_t i = 0; i < rects.size(); ++i) {
        if (rects[i].contains(point))
            return static_cast<int>(i);
    }
    return GetCount();
}

QSize MMStatusBar::sizeHint() const
{
    // The fixed parts add 2 + 4 + 2 = 8 pixels to the taller of the font and the icon.
    int h = std::max(fontMetrics().height(), kSmallIconWidth) + 2 * kBorder + 2 * kBarMargin + 2;
    int w = kBarMargin;
    for (const Pane& pane : panes_)
        w += pane.width + kPaneExtra + kPaneSpacing;
    return {w, h};
}

// A minimum width of 0 lets the window shrink below the panes' total width instead of being held
// open by them.
QSize MMStatusBar::minimumSizeHint() const
{
    return {0, sizeHint().height()};
}

void MMStatusBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(),
                     bkColor_ == kDefaultColor ? palette().color(QPalette::Window) : FromColorref(bkColor_));
    std::vector<QRect> rects = PaneRects();
    for (std::size_t i = 0; i < panes_.size(); ++i) {
        const Pane& pane = panes_[i];
        const QRect& outer = rects[i];
        // Either source can remove the border or raise it, so a flag set in the style still
        // applies when SetText passes none.
        unsigned borders = pane.style | pane.textType;
        if (!(borders & SBPS_NOBORDERS))
            DrawFrame(painter, outer.adjusted(0, 0, -1, -1), (borders & SBPS_POPOUT) != 0, palette());
        QRect inner = outer.adjusted(kBorder, kBorder, -kBorder, -kBorder);
        painter.save();
        // Long text is cut at the frame instead of running into the next pane; the restore at the
        // end of the round lifts the clip.
        painter.setClipRect(inner);
        if (!pane.icon.isNull()) {
            int top = inner.top() + (inner.height() - kSmallIconWidth) / 2;
            pane.icon.paint(&painter, QRect(inner.left(), top, kSmallIconWidth, kSmallIconWidth));
        }
        const MMStatusPaneInfo* record = nullptr;
        if (pane.ownerDraw) {
            for (const auto& r : records_) {
                if (r->index == static_cast<int>(i))
                    record = r.get();
            }
        }
        // An owner-drawn pane with no record falls through to the plain drawing below.
        if (record) {
            // Owner drawing: the text from 2 pixels past the icon, top-left, lines broken only at line
            // ends; a background colour fills the text's cells only.
            QRect textRect = inner.adjusted(kTextGap + record->indent, 0, 0, 0);
            QString text = ToQString(record->text);
            int flags = Qt::AlignLeft | Qt::AlignTop;
            if (record->bkColor != kTransparent)
                painter.fillRect(painter.boundingRect(textRect, flags, text), FromColorref(record->bkColor));
            painter.setPen(record->textColor);
            painter.drawText(textRect, flags, text);
        } else {
            int indent = pane.icon.isNull() ? 0 : kSmallIconWidth;
            QRect textRect = inner.adjusted(kTextGap + indent, 0, 0, 0);
            bool enabled = !(pane.style & SBPS_DISABLED);
            painter.setPen(
                palette().color(enabled ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
            painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                             ToQString(pane.shown));
        }
        painter.restore();
    }
}

void MMStatusBar::ShowTooltip()
{
    // The timer fires later than the move that started it, so the pane index is checked again
    // here.
    if (tooltipPane_ < 0 || tooltipPane_ >= GetCount())
        return;
    const Pane& pane = panes_[static_cast<std::size_t>(tooltipPane_)];
    if (!pane.hasTool || pane.tooltip.isEmpty())
        return;
    QRect area = GetItemRect(tooltipPane_);
    // Passing the pane's rectangle lets Qt hide the tip once the pointer leaves that area.
    QToolTip::showText(mapToGlobal(area.bottomLeft()), pane.tooltip, this, area);
}

void MMStatusBar::mouseMoveEvent(QMouseEvent* event)
{
    int pane = PaneAt(event->position().toPoint());
    if (pane >= GetCount())
        pane = -1;
    // Moving within one pane does not restart the delay; only entering another pane, or leaving
    // them all, hides the tip and stops the timer.
    if (pane != tooltipPane_) {
        tooltipPane_ = pane;
        QToolTip::hideText();
        tooltipTimer_->stop();
        if (pane >= 0 && panes_[static_cast<std::size_t>(pane)].hasTool)
            tooltipTimer_->start(tooltipDelay_);
    }
    QWidget::mouseMoveEvent(event);
}

// tooltipPane_ is kept, so the tip does not come back until the pointer moves off this pane and
// returns.
void MMStatusBar::mousePressEvent(QMouseEvent* event)
{
    // A button going down puts the tip away, as the tool-tip control does with relayed clicks.
    tooltipTimer_->stop();
    QToolTip::hideText();
    QWidget::mousePressEvent(event);
}

void MMStatusBar::mouseDoubleClickEvent(QMouseEvent* event)
{
    // Double-clicks are not relayed to the tool tip; a left one on a pane is a command to the parent.
    if (event->button() == Qt::LeftButton) {
        // A click beside the panes gives GetCount(), which fails the range test. The signal
        // carries the pane's id, not its index.
        auto index = static_cast<unsigned>(PaneAt(event->position().toPoint()));
        if (index < static_cast<unsigned>(GetCount()))
            emit paneCommand(panes_[index].id);
    }
    QWidget::mouseDoubleClickEvent(event);
}

void MMStatusBar::leaveEvent(QEvent* event)
{
    tooltipTimer_->stop();
    // Forgetting the pane makes coming back to the same one count as a change, which starts the
    // delay again.
    tooltipPane_ = -1;
    QWidget::leaveEvent(event);
}

void MMStatusBar::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // A resize can widen or move panes when one stretches, so a visible tip has to be placed
    // again.
    UpdateTooltipRects();
}

bool MMStatusBar::event(QEvent* event)
{
    // The bar shows its tips itself, after its own delay.
    if (event->type() == QEvent::ToolTip)
        return true;
    return QWidget::event(event);
}

} // namespace ui
