#pragma once

#include <optional>

#include "pemro/commandtree/commandtree.h"

// Shared by the tree menu and the editing commands, so the menu offers a move exactly where the command
// can carry it out.
namespace pemro {

// Where a move puts its mark: an item's text, or a root slot's text. The writer swaps the marked line with
// the one after it, so a mark is only ever placed where that successor exists.
struct MoveMark {
    TreeItem item = kNoItem; // an item's text
    int file = -1;           // else this root slot's text
    int slot = -1;
};

[[nodiscard]] std::optional<MoveMark> MoveDownMark(const CommandTree& tree, const RootTable& roots,
                                                   TreeItem clicked);
[[nodiscard]] std::optional<MoveMark> MoveUpMark(const CommandTree& tree, const RootTable& roots,
                                                 TreeItem clicked);

// A line of a custom file under a root (record: base clear, leaf set).
[[nodiscard]] bool IsCustomItem(const TreeItemRecord* record);
// A root of a custom file (record: base clear, leaf clear).
[[nodiscard]] bool IsCustomRoot(const TreeItemRecord* record);

} // namespace pemro
