/*
 * Shows the command tree in a Qt tree widget and keeps model and widget in step. Model changes
 * arrive as observer calls and are copied into the items; the user's clicks, keys and menu choices
 * go to the editor, which can refuse a selection or an expansion. While mirroring_ is above zero,
 * the widget's signals are not taken for user actions. Each item carries its model handle in its
 * user role and shown_ leads from handle to item, so the two must change together.
 */
#include "pemro/commandtree/windows/treectrlx.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QCursor>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QStyledItemDelegate>

#include "pemro/commandtree/windows/finddialog.h"
#include "ui/post.h"
#include "ui/text.h"

namespace pemro {

namespace {

// Red sits in the lowest byte and blue in the third: 0x0000FF gives pure red, 0xFF0000 pure blue.
QColor ColourOf(Colour colour)
{
    return QColor(int(colour & 0xFF), int((colour >> 8) & 0xFF), int((colour >> 16) & 0xFF));
}

// Counts instead of setting a flag because guarded calls nest. AllDeleted holds one guard while
// ShowNoneCurrent takes another: the depth goes 1, 2, 1, 0, where a flag would already be cleared
// by the inner one.
class MirrorGuard {
public:
    explicit MirrorGuard(int& depth) : depth_(depth) { ++depth_; }
    ~MirrorGuard() { --depth_; }
    MirrorGuard(const MirrorGuard&) = delete;
    MirrorGuard& operator=(const MirrorGuard&) = delete;

private:
    int& depth_;
};

} // namespace

// Asks the editor before Qt moves the current item or the selection, so a refused entry is never shown
// selected, not even for a moment.
class SelectionGate final : public QItemSelectionModel {
public:
    SelectionGate(CTreeCtrlX& tree, QAbstractItemModel* model)
        : QItemSelectionModel(model, &tree), tree_(&tree)
    {
    }

    // The tree is going: its base classes' clean-up passes unasked.
    void Detach() { tree_ = nullptr; }

    void setCurrentIndex(const QModelIndex& index, QItemSelectionModel::SelectionFlags command) override
    {
        if (tree_ != nullptr && index != currentIndex() && !tree_->AllowSelection(index))
            return;
        QItemSelectionModel::setCurrentIndex(index, command);
    }
    // Qt can change the selection without moving the current item, so gating setCurrentIndex alone
    // would leave a way round the editor.
    void select(const QItemSelection& selection, QItemSelectionModel::SelectionFlags command) override
    {
        if (tree_ != nullptr && !tree_->Mirroring()) {
            // The selection never goes empty by a Ctrl click; only the model clears it.
            if ((command & QItemSelectionModel::Deselect) &&
                !(command & (QItemSelectionModel::Select | QItemSelectionModel::Clear)))
                return;
            if (command & (QItemSelectionModel::Select | QItemSelectionModel::Toggle)) {
                // Entries already selected pass unasked; a single refusal drops the whole call.
                for (const QModelIndex& index : selection.indexes()) {
                    if (!isSelected(index) && !tree_->AllowSelection(index))
                        return;
                }
            }
        }
        QItemSelectionModel::select(selection, command);
    }
    using QItemSelectionModel::select;

private:
    CTreeCtrlX* tree_;
};

// The in-place label editor: what the user typed goes to the editor, never straight into the item, so
// the label afterwards is whatever the model kept.
class LabelDelegate final : public QStyledItemDelegate {
public:
    explicit LabelDelegate(CTreeCtrlX& tree) : QStyledItemDelegate(&tree), tree_(tree) {}

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override
    {
        // Keeps the handle, not the item, so that ItemDeleting can reset it when the entry goes
        // while its editor is open.
        tree_.editing_ = tree_.HandleOf(tree_.itemFromIndex(index));
        tree_.labelCommitted_ = false;
        return QStyledItemDelegate::createEditor(parent, option, index);
    }
    void setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex&) const override
    {
        auto* line = qobject_cast<QLineEdit*>(editor);
        // No handle means the entry was deleted during the edit, and the typed text is dropped.
        if (line == nullptr || tree_.editing_ == kNoItem)
            return;
        // closeEditor runs after this and reads the flag to tell a commit from a cancel.
        tree_.labelCommitted_ = true;
        tree_.CommitLabel(tree_.editing_, ui::FromQString(line->text()));
    }

private:
    CTreeCtrlX& tree_;
};

CTreeCtrlX::CTreeCtrlX(CommandTreeEditor& editor, ISequenceControl& sequences, QWidget* parent)
    : QTreeWidget(parent), editor_(editor), sequences_(sequences)
{
    setObjectName(QString::number(kCommandTreeControlId));
    setColumnCount(1);
    setHeaderHidden(true);
    setRootIsDecorated(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setDragDropMode(QAbstractItemView::NoDragDrop);
    setDragEnabled(false);
    setAcceptDrops(false);
    // Labels are edited through the menu's command only.
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFocusPolicy(Qt::StrongFocus);
    setFrameShape(QFrame::StyledPanel);
    header()->setStretchLastSection(true);
    setItemDelegate(new LabelDelegate(*this));

    // QTreeWidget's own current-item signal stays with the selection model it was born with.
    gate_ = new SelectionGate(*this, model());
    setSelectionModel(gate_);
    connect(gate_, &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) { OnCurrentItemChanged(itemFromIndex(current)); });
    connect(this, &QTreeWidget::itemExpanded, this,
            [this](QTreeWidgetItem* shown) { OnExpansion(shown, true); });
    connect(this, &QTreeWidget::itemCollapsed, this,
            [this](QTreeWidgetItem* shown) { OnExpansion(shown, false); });

    // Entries the tree already holds are not copied here, so the control has to exist before the
    // files are loaded.
    editor_.Tree().SetObserver(this);
    ShowNoneCurrent();
}

CTreeCtrlX::~CTreeCtrlX()
{
    // The editor's tree is still used here, so the editor must outlive the control.
    editor_.Tree().SetObserver(nullptr);
    // The base classes tear the items down after this: none of it is the user's doing.
    gate_->Detach();
    disconnect(gate_, nullptr, this, nullptr);
    disconnect(this, nullptr, this, nullptr);
    // Never lowered again: the rest of the teardown counts as mirroring.
    ++mirroring_;
    if (findDialog_ != nullptr)
        delete findDialog_.data();
}

QTreeWidgetItem* CTreeCtrlX::ItemOf(TreeItem item) const
{
    const auto found = shown_.find(item);
    return found == shown_.end() ? nullptr : found->second;
}

TreeItem CTreeCtrlX::HandleOf(const QTreeWidgetItem* item) const
{
    return item == nullptr ? kNoItem : TreeItem(item->data(0, Qt::UserRole).toUInt());
}

// ---- Mirroring the model ----------------------------------------------------------------------------

void CTreeCtrlX::ItemInserted(TreeItem item)
{
    MirrorGuard guard(mirroring_);
    const CommandTree& tree = editor_.Tree();
    const TreeItem parent = tree.Parent(item);
    QTreeWidgetItem* parentShown = parent == kNoItem ? invisibleRootItem() : ItemOf(parent);
    // An entry whose parent has no item gets none either.
    if (parentShown == nullptr)
        return;
    auto* shown = new QTreeWidgetItem;
    shown->setData(0, Qt::UserRole, QVariant::fromValue(uint(item)));
    shown->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable);
    UpdateItem(shown, item);
    // The new item goes right after its previous sibling. With A, B, C shown, one following C
    // finds C last and gets 3 without a search; one following A gets 0 + 1 = 1; one with no
    // previous sibling gets 0. Checking the last child first keeps appending cheap when many
    // entries are added in order.
    const TreeItem before = tree.PrevSibling(item);
    int at = 0;
    if (before != kNoItem) {
        QTreeWidgetItem* beforeShown = ItemOf(before);
        const int count = parentShown->childCount();
        at = count > 0 && parentShown->child(count - 1) == beforeShown
                 ? count
                 : parentShown->indexOfChild(beforeShown) + 1;
    }
    parentShown->insertChild(at, shown);
    shown_[item] = shown;
    // The model may have marked the parent open while it had no children, so its state is applied
    // again once a child is in.
    if (tree.Expanded(parent) && parent != kNoItem)
        parentShown->setExpanded(true);
}

// Deleting a QTreeWidgetItem deletes its children too, so the handles of the whole subtree must
// leave the map or they would lead to dead items. The items themselves stay; deleting them is the
// caller's part, and must come afterwards because the handles are read from them.
void CTreeCtrlX::ForgetSubtree(QTreeWidgetItem* shown)
{
    for (int i = 0; i < shown->childCount(); ++i)
        ForgetSubtree(shown->child(i));
    shown_.erase(HandleOf(shown));
}

void CTreeCtrlX::ItemDeleting(TreeItem item)
{
    MirrorGuard guard(mirroring_);
    QTreeWidgetItem* shown = ItemOf(item);
    if (shown == nullptr)
        return;
    ForgetSubtree(shown);
    // The subtree is already out of the map, so one failed lookup shows that the edited entry was
    // in it, at whatever depth.
    if (editing_ != kNoItem && ItemOf(editing_) == nullptr)
        editing_ = kNoItem;
    delete shown;
    // Qt may make a neighbour current when the current item goes. The model's selection is put
    // back, or none if its entry is no longer shown.
    ShowModelSelection();
}

void CTreeCtrlX::AllDeleted()
{
    MirrorGuard guard(mirroring_);
    editing_ = kNoItem;
    // The map is emptied before the items die, so no lookup made during clear() can return one.
    shown_.clear();
    clear();
    ShowNoneCurrent();
}

void CTreeCtrlX::ShowNoneCurrent()
{
    // An explicit empty current item keeps Qt from making the first entry current when the tree gets the
    // focus: only the user or the model selects.
    MirrorGuard guard(mirroring_);
    setCurrentItem(nullptr);
}

void CTreeCtrlX::ItemChanged(TreeItem item)
{
    MirrorGuard guard(mirroring_);
    if (QTreeWidgetItem* shown = ItemOf(item))
        UpdateItem(shown, item);
}

void CTreeCtrlX::UpdateItem(QTreeWidgetItem* shown, TreeItem item)
{
    const CommandTree& tree = editor_.Tree();
    shown->setText(0, ui::ToQString(tree.Text(item)));
    const Colour colour = tree.ItemColor(item);
    // Removing the role, rather than setting some colour, lets the palette's text colour show
    // again.
    if (colour == kNoColour)
        shown->setData(0, Qt::ForegroundRole, QVariant());
    else
        shown->setForeground(0, ColourOf(colour));
    // Starts from the control's font each time, so italic or bold from an earlier state does not
    // linger. The entry's own font counts only when GetItemFont returns true.
    QFont font = this->font();
    ItemFont own;
    font.setItalic(tree.GetItemFont(item, &own) && own.italic);
    font.setBold(tree.IsItemBold(item));
    shown->setFont(0, font);
}

void CTreeCtrlX::SelectionChanged(TreeItem)
{
    MirrorGuard guard(mirroring_);
    ShowModelSelection();
}

// Callers must hold a MirrorGuard. Without one, moving the current item would pass through the
// gate and come back as a user's choice.
void CTreeCtrlX::ShowModelSelection()
{
    QTreeWidgetItem* shown = ItemOf(editor_.Tree().Selected());
    if (shown == nullptr) {
        // Current item and selection are separate states in Qt, so both are emptied.
        setCurrentItem(nullptr);
        clearSelection();
        return;
    }
    setCurrentItem(shown);
    scrollToItem(shown);
}

void CTreeCtrlX::ExpansionChanged(TreeItem item, bool expanded)
{
    MirrorGuard guard(mirroring_);
    if (QTreeWidgetItem* shown = ItemOf(item))
        shown->setExpanded(expanded);
}

void CTreeCtrlX::VisibilityChanged(bool visible)
{
    // Only a change is applied: a control that no window holds yet must not open as a window of its own.
    if (visible == modelVisible_)
        return;
    modelVisible_ = visible;
    setVisible(visible);
}

// ---- The user's actions -----------------------------------------------------------------------------

void CTreeCtrlX::OnCurrentItemChanged(QTreeWidgetItem* current)
{
    if (mirroring_ > 0)
        return;
    const TreeItem item = HandleOf(current);
    // Losing the current item does not clear the model's selection, and an entry the model already
    // has selected is not reported again.
    if (item == kNoItem || item == editor_.Tree().Selected())
        return;
    {
        MirrorGuard guard(mirroring_);
        editor_.Tree().SelectItem(item);
    }
    // Runs with the guard released and the selection already in the model.
    editor_.OnTreeSelChanged();
}

bool CTreeCtrlX::AllowSelection(const QModelIndex& index)
{
    if (mirroring_ > 0 || !index.isValid())
        return true;
    const TreeItem item = HandleOf(itemFromIndex(index));
    // The editor is asked last, so it hears only of a real move made by the user.
    return item == kNoItem || item == editor_.Tree().Selected() || editor_.OnTreeSelChanging(item);
}

// Follows the steps of a click: ask, store in the model, report. The guard keeps
// OnCurrentItemChanged silent if storing moves the control's current item, so the change is
// reported once.
void CTreeCtrlX::SelectAsUser(TreeItem item)
{
    if (!editor_.OnTreeSelChanging(item))
        return;
    {
        MirrorGuard guard(mirroring_);
        editor_.Tree().SelectItem(item);
    }
    editor_.OnTreeSelChanged();
}

void CTreeCtrlX::OnExpansion(QTreeWidgetItem* shown, bool expanded)
{
    const TreeItem item = HandleOf(shown);
    if (mirroring_ > 0) {
        // Qt opens the parents of an entry it scrolls to; the model must know them open too.
        if (editor_.Tree().Expanded(item) != expanded)
            editor_.Tree().Expand(item, expanded);
        return;
    }
    // Qt has already opened or closed the entry when its signal arrives, so a refusal has to be
    // undone. For a refused opening, setExpanded(false) emits a signal of its own; under this
    // guard it takes the branch above, finds the model closed as well and changes nothing.
    MirrorGuard guard(mirroring_);
    if (!editor_.OnTreeItemExpanding(item)) {
        shown->setExpanded(!expanded);
        return;
    }
    editor_.Tree().Expand(item, expanded);
}

void CTreeCtrlX::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Never the dialog's default button.
        if (!sequences_.Sequencing())
            editor_.TokensToControlChars(true);
        // Accepted during a sequence too, so a key without effect does not travel on to the parent
        // window.
        event->accept();
        return;
    case Qt::Key_Escape:
        // The terminal must not close on Escape.
        event->accept();
        return;
    default:
        QTreeWidget::keyPressEvent(event);
    }
}

void CTreeCtrlX::mousePressEvent(QMouseEvent* event)
{
    const bool leftOrRight = event->button() == Qt::LeftButton || event->button() == Qt::RightButton;
    // A click now could move the selection while a sequence is running, so it is swallowed.
    if (leftOrRight && sequences_.SequenceTimerRunning()) {
        event->accept();
        return;
    }
    if (event->button() == Qt::RightButton) {
        event->accept();
        OpenContextMenu(event->position().toPoint(), event->globalPosition().toPoint());
        return;
    }
    // Comes before Qt handles the press, so the model still has the old selection here.
    if (event->button() == Qt::LeftButton)
        editor_.OnTreeClick();
    QTreeWidget::mousePressEvent(event);
}

void CTreeCtrlX::mouseDoubleClickEvent(QMouseEvent* event)
{
    // A second right click opens no second menu; the right button belongs to the menu alone.
    if (sequences_.SequenceTimerRunning() || event->button() != Qt::LeftButton) {
        event->accept();
        return;
    }
    // True means the editor used the double click; Qt's own handling, which would open or close a
    // parent entry, is then skipped.
    if (editor_.OnTreeDblClick()) {
        event->accept();
        return;
    }
    QTreeWidget::mouseDoubleClickEvent(event);
}

void CTreeCtrlX::contextMenuEvent(QContextMenuEvent* event)
{
    event->accept();
    // A right click was served when it was pressed; the menu key takes the entry under the pointer.
    if (event->reason() != QContextMenuEvent::Keyboard)
        return;
    const QPoint global = QCursor::pos();
    OpenContextMenu(viewport()->mapFromGlobal(global), global);
}

// Tells a hit on the text from one on the empty rest of the row. With the row starting at 40, a
// text 50 wide and a margin of 3, the width is 56: x from 40 to 95 hits, 96 misses.
bool CTreeCtrlX::OnLabel(QTreeWidgetItem* shown, const QPoint& viewportPos) const
{
    const QRect row = visualItemRect(shown);
    const int margin = style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1;
    const int width = QFontMetrics(shown->font(0)).horizontalAdvance(shown->text(0)) + 2 * margin;
    return viewportPos.x() >= row.left() && viewportPos.x() < row.left() + width;
}

void CTreeCtrlX::OpenContextMenu(const QPoint& viewportPos, const QPoint& globalPos)
{
    // The menu key gets here without passing mousePressEvent, so the timer is checked again.
    if (sequences_.SequenceTimerRunning())
        return;
    QTreeWidgetItem* shown = itemAt(viewportPos);
    if (shown == nullptr)
        return;
    const TreeItem item = HandleOf(shown);
    editor_.SetContextItem(item);
    // A click beside the text opens the menu for that entry without selecting it. The menu also
    // opens when the editor refuses the selection.
    if (OnLabel(shown, viewportPos) && item != editor_.Tree().Selected())
        SelectAsUser(item);

    QMenu menu(this);
    menu.setSeparatorsCollapsible(false);
    FillMenu(menu, editor_.BuildTreeMenu(item));
    // exec runs its own event loop and the tree may change meanwhile, so only the chosen command
    // number is used afterwards.
    QAction* chosen = menu.exec(globalPos);
    if (chosen == nullptr || !chosen->data().isValid())
        return;
    OnCommand(chosen->data().toInt());
}

void CTreeCtrlX::FillMenu(QMenu& menu, const std::vector<TreeMenuEntry>& entries)
{
    for (const TreeMenuEntry& entry : entries) {
        switch (entry.kind) {
        case TreeMenuEntry::Kind::Separator:
            menu.addSeparator();
            break;
        case TreeMenuEntry::Kind::Submenu: {
            QMenu* sub = menu.addMenu(ui::ToQString(entry.label));
            sub->setSeparatorsCollapsible(false);
            sub->menuAction()->setEnabled(entry.enabled);
            FillMenu(*sub, entry.submenu);
            break;
        }
        case TreeMenuEntry::Kind::Command: {
            QAction* action = menu.addAction(ui::ToQString(entry.label));
            // OpenContextMenu reads the command back from this data.
            action->setData(entry.command);
            action->setEnabled(entry.enabled);
            // A check mark needs a checkable action, so this comes before setChecked. The one
            // named command is checkable even while unchecked.
            action->setCheckable(entry.checked || entry.command == tree_ids::ID_TREE_CHECK_WOK_RUN_SEQ);
            action->setChecked(entry.checked);
            break;
        }
        }
    }
}

void CTreeCtrlX::OnCommand(int command)
{
    switch (command) {
    case tree_ids::ID_TREE_FIND:
        // Opens nothing itself: the request goes through ui::Post and comes back here as
        // ID_OPEN_FIND_DIALOG.
        ui::Post(this, [this] { OnCommand(tree_ids::ID_OPEN_FIND_DIALOG); });
        return;
    case tree_ids::ID_OPEN_FIND_DIALOG:
        OpenFindDialog();
        return;
    case tree_ids::ID_EDIT_LABEL:
        EditSelectedLabel();
        return;
    default:
        editor_.OnTreeCommand(command);
    }
}

// ---- Label editing ----------------------------------------------------------------------------------

void CTreeCtrlX::EditSelectedLabel()
{
    // Edits the model's selected entry, which is not the one the menu was opened on if the click
    // fell beside the text or the selection was refused.
    QTreeWidgetItem* shown = ItemOf(editor_.Tree().Selected());
    if (shown == nullptr)
        return;
    scrollToItem(shown);
    editItem(shown, 0);
}

void CTreeCtrlX::CommitLabel(TreeItem item, const std::string& text)
{
    editor_.OnTreeEndLabelEdit(item, text);
    // A refused text leaves the label as the model holds it.
    ItemChanged(item);
}

void CTreeCtrlX::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint)
{
    // Both fields are copied and reset before the base class and the editor are called, so
    // whatever those calls start finds a clean state.
    const TreeItem item = editing_;
    const bool cancelled = !labelCommitted_;
    editing_ = kNoItem;
    labelCommitted_ = false;
    QTreeWidget::closeEditor(editor, hint);
    // Only a cancelled edit is reported here, with no text; a committed one went through
    // CommitLabel, and a deleted entry has no handle left to report.
    if (cancelled && item != kNoItem)
        editor_.OnTreeEndLabelEdit(item, std::nullopt);
}

// ---- Find -------------------------------------------------------------------------------------------

void CTreeCtrlX::OpenFindDialog()
{
    // One dialog at a time. The pointer is null again once a closed dialog has deleted itself, so
    // the next request makes a new one.
    if (findDialog_ != nullptr)
        return;
    findDialog_ = new CFindDialog(this, [this](const CFindDialog::Request& request) {
        (void)editor_.FindItem(request.text, request.matchCase, request.wholeWord, request.down);
    });
    findDialog_->show();
}

} // namespace pemro
