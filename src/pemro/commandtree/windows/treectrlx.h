#pragma once

#include <QPointer>
#include <QTreeWidget>

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "pemro/commandtree/commandtree.h"
#include "pemro/commandtree/treeeditor.h"
#include "pemro/commandtree/windows/finddialog.h"

class QMenu;

namespace pemro {

class SelectionGate;

inline constexpr int kCommandTreeControlId = 1092;

// The command tree on the screen. It shows what the editor's CommandTree holds and hands every click,
// key, menu choice and label edit to the editor; it decides nothing itself.
class CTreeCtrlX final : public QTreeWidget, public ITreeObserver {
    Q_OBJECT
public:
    CTreeCtrlX(CommandTreeEditor& editor, ISequenceControl& sequences, QWidget* parent = nullptr);
    ~CTreeCtrlX() override;

    CommandTreeEditor& Editor() { return editor_; }

    // The Qt item that shows a tree entry, and the way back; null / kNoItem when there is none.
    [[nodiscard]] QTreeWidgetItem* ItemOf(TreeItem item) const;
    [[nodiscard]] TreeItem HandleOf(const QTreeWidgetItem* item) const;

    // Runs a command of the tree menu (also those posted to the tree by scripts).
    void OnCommand(int command);
    // Starts the in-place label edit of the selected entry.
    void EditSelectedLabel();
    // Opens the find dialog unless one is open.
    void OpenFindDialog();
    [[nodiscard]] CFindDialog* FindDialog() const { return findDialog_; }

    // ITreeObserver
    void ItemInserted(TreeItem item) override;
    void ItemDeleting(TreeItem item) override;
    void AllDeleted() override;
    void ItemChanged(TreeItem item) override;
    void SelectionChanged(TreeItem item) override;
    void ExpansionChanged(TreeItem item, bool expanded) override;
    void VisibilityChanged(bool visible) override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;

private:
    friend class LabelDelegate;
    friend class SelectionGate;

    void UpdateItem(QTreeWidgetItem* shown, TreeItem item);
    void ForgetSubtree(QTreeWidgetItem* shown);
    void ShowModelSelection();
    void ShowNoneCurrent();
    [[nodiscard]] bool Mirroring() const { return mirroring_ > 0; }
    void OnCurrentItemChanged(QTreeWidgetItem* current);
    // Asked before Qt moves the selection to the entry at index.
    [[nodiscard]] bool AllowSelection(const QModelIndex& index);
    void OnExpansion(QTreeWidgetItem* shown, bool expanded);
    // A selection the user asked for: the editor may refuse it.
    void SelectAsUser(TreeItem item);
    void OpenContextMenu(const QPoint& viewportPos, const QPoint& globalPos);
    void FillMenu(QMenu& menu, const std::vector<TreeMenuEntry>& entries);
    void CommitLabel(TreeItem item, const std::string& text);
    [[nodiscard]] bool OnLabel(QTreeWidgetItem* shown, const QPoint& viewportPos) const;

    CommandTreeEditor& editor_;
    ISequenceControl& sequences_;
    std::unordered_map<TreeItem, QTreeWidgetItem*> shown_;
    // Set while the control copies the model, so its own signals are not taken for the user's actions.
    int mirroring_ = 0;
    bool modelVisible_ = true;
    TreeItem editing_ = kNoItem;
    bool labelCommitted_ = false;
    QPointer<CFindDialog> findDialog_;
    SelectionGate* gate_ = nullptr;
};

} // namespace pemro
