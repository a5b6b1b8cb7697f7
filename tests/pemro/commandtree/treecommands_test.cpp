/*
 * Drives a command tree editor against a fake host and a fake sequence control and checks what
 * comes out: menu entries, dialog boxes, tree contents, the command edit and the text of the
 * custom files. The fixture writes three small custom files and a base file with bare line feeds;
 * a test loads them, sets flags on the fakes, picks a selection and a context item, and sends a
 * command. Saved files have CRLF line ends, so a file that still equals its LF fixture was not
 * written. Tables of cases run in loops over the same fakes and tree, so state carries over from
 * case to case unless the loop resets it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "pemro/commandtree/treeeditor.h"
#include "support/treehost.h"

namespace pemro {
namespace {

using namespace tree_ids;
using testsupport::ShownBox;

using Lines = std::vector<std::string>;
using namespace std::string_literals;

// Puts `end` after every line, the last one included, and nothing between the parts: {{"A", "B"},
// {"C"}} with "\n" gives "A\nB\nC\n".
std::string Join(std::initializer_list<Lines> parts, const std::string& end)
{
    std::string out;
    for (const Lines& lines : parts)
        for (const std::string& line : lines)
            out += line + end;
    return out;
}
// What the writer writes.
std::string Crlf(std::initializer_list<Lines> parts)
{
    return Join(parts, "\r\n");
}
// The fixtures are LF-only, which the reader accepts and the writer never writes: a file still in this form
// was not rewritten.
std::string Lf(std::initializer_list<Lines> parts)
{
    return Join(parts, "\n");
}

// In a custom file a root stands at the start of its line, and an item follows a tab and a
// semicolon. Tags such as <b> or <d> precede the text and are not part of it, so the line
// "\t;<b>AT" is looked up in the tree as "AT".
const Lines kAlpha = {"<B>Alpha", "\t;<b>AT", "\t;<b>AT+CGMM", "\t;<b>AT+CGMR"};
const Lines kBeta = {"Beta", "\t;ATI"};
// A root without items cannot be sequenced, and it ends the run of roots that can be started
// together. Standing behind Alpha and Beta, it caps a start from Alpha at two roots.
const Lines kGamma = {"Gamma"};
// A multi-row block comes first: the command and its four field lines, the last of them without a
// value. A disabled item and a comment follow, which a conversion of the block has to leave in
// place.
const Lines kDelta = {"Delta",         "\t;VH##WAIT_4_OK", "\t;ATCommand:\"AT\"", "\t;Timeout:5s",
                      "\t;OnOK:\"X\"", "\t;OnTimeout:",    "\t;<d>AT+DIS",        "\t;<i>#note"};
const Lines kOne = {"<B>One", "\t;<b>AT+ONE"};
const Lines kTwo = {"Two", "\t;AT+TWO"};
const Lines kThree = {"Three"};
const Lines kSolo = {"<B>Solo", "\t;AT+SOLO"};

// These are joined from the constants above during static initialisation, which runs in order of
// definition within a source file, so they must stay below them.
const std::string kFile0 = Lf({kAlpha, kBeta, kGamma, kDelta});
const std::string kFile1 = Lf({kOne, kTwo, kThree});
const std::string kFile2 = Lf({kSolo});
// AT+CGMM stands here as well as under Alpha. With both kinds of file loaded, Find returns the
// custom one, because the custom roots come before the base entries in the tree.
const std::string kBase = Lf({{"<B>Modem", ";AT+CGMM", ";;AT+CGSN", "Network", ";AT+COPS?"}});

class TreeCommands : public ::testing::Test {
protected:
    // Each test gets a new fixture object and so starts with these four files. The label syntax
    // test also calls this by hand to put the files back between cases; it touches neither the
    // tree nor the flags of the host, so the tree has to be refreshed afterwards.
    void SetUp() override
    {
        host.Write(kCustomFileNames[0], kFile0);
        host.Write(kCustomFileNames[1], kFile1);
        host.Write(kCustomFileNames[2], kFile2);
        host.Write(kBaseFileName, kBase);
    }

    // ASSERT_TRUE leaves only this function, not the test that called it: a failed load is
    // recorded, and the test goes on with whatever the tree holds.
    void Load() { ASSERT_TRUE(editor.LoadCommandFiles(false)); }

    CommandTree& Tree() { return editor.Tree(); }

    // The n-th entry (in tree order) with this text.
    TreeItem Find(const std::string& text, int n = 0)
    {
        // The decrement runs only when the text matches, so n counts matches and not entries. With
        // n = 1 the first match compares 1 with 0 and lowers n to 0, and the second match is
        // returned.
        for (TreeItem item = Tree().FirstRoot(); item != kNoItem; item = Tree().NextInOrder(item))
            if (Tree().Text(item) == text && n-- == 0)
                return item;
        ADD_FAILURE() << "no entry " << text;
        return kNoItem;
    }

    // Records no failure when the text is missing, unlike Find, so this is the one to use where
    // absence is a valid outcome.
    bool Has(const std::string& text)
    {
        for (TreeItem item = Tree().FirstRoot(); item != kNoItem; item = Tree().NextInOrder(item))
            if (Tree().Text(item) == text)
                return true;
        return false;
    }

    std::string File(int n) { return host.Read(kCustomFileNames.at(static_cast<std::size_t>(n))); }

    std::vector<std::string> Texts(TreeItem parent)
    {
        std::vector<std::string> texts;
        for (const TreeItem item : Tree().Children(parent))
            texts.push_back(Tree().Text(item));
        return texts;
    }

    // Right-click on `clicked`, with `selected` the selection afterwards.
    std::vector<TreeMenuEntry> Menu(TreeItem clicked, TreeItem selected)
    {
        // Selection and context item are set apart because a right-click can leave them on
        // different entries, for instance on a disabled item, which refuses the selection. The
        // context item stays set afterwards, so a test may go on with OnTreeCommand directly.
        Tree().SelectItem(selected);
        editor.SetContextItem(clicked);
        return editor.BuildTreeMenu(clicked);
    }

    // Puts the selection and the context item on the same entry. A disabled entry would not take
    // the selection, so the tests that act on one set the two separately.
    void Click(TreeItem item, int command)
    {
        Tree().SelectItem(item);
        editor.SetContextItem(item);
        editor.OnTreeCommand(command);
    }

    // The editor is built from the two fakes, so they have to be declared above it: members are
    // constructed in this order and destroyed in reverse. Tests change flags on the fakes later
    // on, and the editor acts on the new values.
    testsupport::FakeTreeEditorHost host;
    testsupport::FakeSequenceControl sequences;
    CommandTreeEditor editor{host, sequences};
};

// Searches depth first, so an id inside a submenu, such as 32840, is found without naming the
// submenu. The pointer leads into `menu` and must not outlive it: when the menu is a temporary,
// the result can be used only within the same expression.
const TreeMenuEntry* FindEntry(const std::vector<TreeMenuEntry>& menu, int command)
{
    for (const TreeMenuEntry& entry : menu) {
        if (entry.kind == TreeMenuEntry::Kind::Command && entry.command == command)
            return &entry;
        if (const TreeMenuEntry* inner = FindEntry(entry.submenu, command))
            return inner;
    }
    return nullptr;
}

// An id that is not in the menu is recorded as a failure, but the test goes on: the caller gets an
// empty entry to read instead of a null pointer. That entry is static because a reference to it
// leaves the function.
const TreeMenuEntry& Entry(const std::vector<TreeMenuEntry>& menu, int command)
{
    const TreeMenuEntry* entry = FindEntry(menu, command);
    EXPECT_NE(entry, nullptr) << command;
    static const TreeMenuEntry kMissing;
    return entry == nullptr ? kMissing : *entry;
}

// Submenu titles are reached by their position in the menu, not by a command id. at() throws when
// the menu is shorter than expected, where plain indexing would read past its end.
const TreeMenuEntry& SubmenuAt(const std::vector<TreeMenuEntry>& menu, std::size_t position)
{
    EXPECT_EQ(menu.at(position).kind, TreeMenuEntry::Kind::Submenu);
    return menu.at(position);
}

// The enabled commands (submenu titles as -12 and -16, by their positions).
std::set<int> Enabled(const std::vector<TreeMenuEntry>& menu)
{
    // The title at index 12 goes in as -12, which cannot collide with the positive command ids.
    // Index 0 has no negative form, so this works only while no submenu stands first in the menu.
    std::set<int> enabled;
    for (std::size_t i = 0; i < menu.size(); ++i) {
        const TreeMenuEntry& entry = menu[i];
        if (entry.kind == TreeMenuEntry::Kind::Submenu) {
            if (entry.enabled)
                enabled.insert(-static_cast<int>(i));
            // Inner entries are collected whether or not their title is enabled, so one left
            // enabled under a disabled title shows up as a difference from the expected set.
            for (const TreeMenuEntry& inner : entry.submenu)
                if (inner.enabled)
                    enabled.insert(inner.command);
        } else if (entry.kind == TreeMenuEntry::Kind::Command && entry.enabled) {
            enabled.insert(entry.command);
        }
    }
    return enabled;
}

// Expected to be enabled in each state checked below, also while a sequence or a loop runs. The
// case tables therefore list only what comes on top of these.
const std::set<int> kAlways = {32857, 32879, 32880, 32881, 32921};

// The set is taken by value, so kAlways itself stays unchanged and calls can be nested.
std::set<int> With(std::set<int> set, std::initializer_list<int> more)
{
    set.insert(more);
    return set;
}

TEST_F(TreeCommands, MenuLayoutAndLabelsForACustomRoot)
{
    Load();
    const TreeItem one = Find("One");
    const auto menu = Menu(one, one);
    // This has to be fatal: the loop below uses menu positions as indexes into the 42 expected
    // values, and a longer menu would read past their end.
    ASSERT_EQ(menu.size(), 42u);
    // 0 stands for a separator, -1 for a submenu and any other number for the command id at that
    // position. Counted from 0, the two submenus land at 12 and 16, the positions that SubmenuAt
    // and Enabled work with.
    const std::vector<int> commands = {
        32817, 32818, 0,  32828, 32827, 0,     32816, 0, 0,     32917, 0,     32795, -1,    32796,
        0,     32813, -1, 32814, 0,     0,     32849, 0, 32822, 32823, 0,     0,     32857, 0,
        0,     32872, 0,  0,     32819, 32820, 32821, 0, 32879, 32880, 32881, 0,     32921, 0};
    for (std::size_t i = 0; i < menu.size(); ++i) {
        SCOPED_TRACE(i);
        if (commands[i] == 0)
            EXPECT_EQ(menu[i].kind, TreeMenuEntry::Kind::Separator);
        else if (commands[i] == -1)
            EXPECT_EQ(menu[i].kind, TreeMenuEntry::Kind::Submenu);
        else
            EXPECT_EQ(menu[i].command, commands[i]);
    }
    // These labels are the key to the bare ids in the other menu tests: 32817 and 32818 enable and
    // disable, 32828 and 32827 move up and down, 32849 deletes an item and 32822 a root.
    EXPECT_EQ(Entry(menu, 32817).label, "enable \"One\"");
    EXPECT_EQ(Entry(menu, 32818).label, "disable \"One\"");
    EXPECT_EQ(Entry(menu, 32828).label, "move root up");
    EXPECT_EQ(Entry(menu, 32827).label, "move root down");
    EXPECT_EQ(Entry(menu, 32816).label, "edit root label \"One\"");
    EXPECT_EQ(Entry(menu, 32917).label, "check to sequence via ##WOK");
    EXPECT_EQ(Entry(menu, 32795).label, "start sequencing \"One\"");
    EXPECT_EQ(SubmenuAt(menu, 12).label, "start sequencing n items");
    // The ids in this submenu rise with the number of items: 32840 is "2 items", so 32842 is "4
    // items".
    EXPECT_EQ(Entry(menu, 32842).label, "4 items");
    EXPECT_EQ(Entry(menu, 32813).label, "loop on sequence \"One\"");
    EXPECT_EQ(SubmenuAt(menu, 16).label, "loop on n items");
    EXPECT_EQ(Entry(menu, 32849).label, "delete item");
    EXPECT_EQ(Entry(menu, 32822).label, "delete root \"One\"");
    EXPECT_EQ(Entry(menu, 32823).label, "add root item");
    EXPECT_EQ(Entry(menu, 32872).label, "single-row <-> multi-row");
    EXPECT_EQ(Entry(menu, 32819).label, "hide file \"Custom 0\"");
    EXPECT_EQ(Entry(menu, 32881).label, "change file \"Custom 2\"");
    EXPECT_EQ(Entry(menu, 32921).label, "change all Custom files");
    // The next root holds items, the one after it none: only "2 items" can start.
    EXPECT_EQ(Enabled(menu), With(kAlways, {32818, 32827, 32816, 32917, 32795, -12, 32840, 32822, 32823,
                                            32819, 32820, 32821}));
}

TEST_F(TreeCommands, MenuLabelsForItemsAndBaseEntries)
{
    host.customOnly = false;
    Load();
    const TreeItem item = Find("AT+CGMM");
    auto menu = Menu(item, item);
    // A label names the entry where the command applies to that kind of entry and stays general
    // where it does not. An item is named in the move, edit and delete labels, while sequencing
    // and root deletion, which need a root, keep their general wording.
    EXPECT_EQ(Entry(menu, 32828).label, "move up\"AT+CGMM\"");
    EXPECT_EQ(Entry(menu, 32827).label, "move down\"AT+CGMM\"");
    EXPECT_EQ(Entry(menu, 32816).label, "edit label \"AT+CGMM\"");
    EXPECT_EQ(Entry(menu, 32795).label, "start sequencing");
    EXPECT_EQ(Entry(menu, 32813).label, "loop on sequence");
    EXPECT_EQ(Entry(menu, 32849).label, "delete item \"AT+CGMM\"");
    EXPECT_EQ(Entry(menu, 32822).label, "delete root item");

    const TreeItem modem = Find("Modem");
    menu = Menu(modem, modem);
    EXPECT_EQ(Entry(menu, 32816).label, "edit root label");
    EXPECT_EQ(Entry(menu, 32795).label, "start sequencing");
    EXPECT_EQ(Entry(menu, 32822).label, "delete root item");
    const TreeItem level2 = Find("AT+COPS?");
    // An entry below the top level of the base file can be started, so its start label carries the
    // name, but it cannot be edited, so the edit label does not.
    menu = Menu(level2, level2);
    EXPECT_EQ(Entry(menu, 32816).label, "edit label");
    EXPECT_EQ(Entry(menu, 32795).label, "start sequencing \"AT+COPS?\"");
}

// `clicked` becomes the context item and `selected` the selection. `enabled` is the complete
// expected set, so an entry that is enabled without being listed fails the case too.
struct MenuCase {
    std::string name;
    std::string clicked;
    std::string selected;
    bool looping = false;
    bool sequencing = false;
    std::set<int> enabled;
};

TEST_F(TreeCommands, MenuEnablingFollowsTheEntryTheSelectionAndTheState)
{
    host.customOnly = false;
    Load();
    // When nothing runs, the three hide commands join the ones that stay enabled. They drop out
    // while sequencing or looping, which is why the last cases build on kAlways directly.
    const auto idle = [](std::initializer_list<int> more) {
        return With(With(kAlways, {32819, 32820, 32821}), more);
    };
    // Move up is missing for the first entry of its root or file and move down for the last; a
    // field line such as Timeout: has neither. Alpha gets the submenu title (-12) and "2 items"
    // (32840) because Beta has items, but not 32841, because Gamma, the third root, has none.
    const std::vector<MenuCase> cases = {
        {"first item of a root", "AT", "AT", false, false, idle({32818, 32827, 32816, 32849})},
        {"last item of a root", "AT+CGMR", "AT+CGMR", false, false, idle({32818, 32828, 32816, 32849})},
        {"only item of a root", "ATI", "ATI", false, false, idle({32818, 32816, 32849})},
        {"field line", "Timeout:5s", "Timeout:5s", false, false, idle({32818, 32816, 32849})},
        // OnOK: is not among the labels that pin a line.
        {"OnOK line", "OnOK:\"X\"", "OnOK:\"X\"", false, false, idle({32818, 32828, 32827, 32816, 32849})},
        {"multi-row command", "VH##WAIT_4_OK", "VH##WAIT_4_OK", false, false,
         idle({32818, 32827, 32816, 32849, 32872})},
        {"disabled item clicked, its root selected", "AT+DIS", "Delta", false, false,
         idle({32817, 32828, 32827, 32849})},
        {"root without items", "Gamma", "Gamma", false, false,
         idle({32818, 32828, 32827, 32816, 32822, 32823})},
        {"first root of a file", "Alpha", "Alpha", false, false,
         idle({32818, 32827, 32816, 32917, 32795, -12, 32840, 32822, 32823})},
        {"last root of a file", "Three", "Three", false, false, idle({32818, 32828, 32816, 32822, 32823})},
        // The base roots after it are no following roots.
        {"only root of a file", "Solo", "Solo", false, false,
         idle({32818, 32816, 32917, 32795, 32822, 32823})},
        {"base top-level entry", "Modem", "Modem", false, false, idle({})},
        {"other base entry", "AT+COPS?", "Network", false, false, idle({32917, 32795})},
        {"looping", "Alpha", "Alpha", true, true, With(kAlways, {32814})},
        {"sequencing", "Alpha", "Alpha", false, true, With(kAlways, {32796})},
        {"sequencing, an item", "AT", "AT", false, true, With(kAlways, {32796})},
    };
    for (const MenuCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Both flags are set for each case, false included, since the fake is shared and a running
        // state would otherwise leak into the next case.
        sequences.looping = c.looping;
        sequences.sequencing = c.sequencing;
        EXPECT_EQ(Enabled(Menu(Find(c.clicked), Find(c.selected))), c.enabled);
    }
}

TEST_F(TreeCommands, SequencingEntriesFollowTheSelectionAndLabelsTheClickedRoot)
{
    Load();
    // A right-click beside the label of Beta leaves One selected.
    const auto menu = Menu(Find("Beta"), Find("One"));
    EXPECT_EQ(Entry(menu, 32816).label, "edit root label \"Beta\"");
    EXPECT_EQ(Entry(menu, 32822).label, "delete root \"Beta\"");
    EXPECT_TRUE(Entry(menu, 32795).enabled);
    // Counted from the clicked Beta, the next root would be Gamma, which has no items, and this
    // entry would be disabled. That it is enabled shows that the count starts at the selected
    // root.
    EXPECT_TRUE(Entry(menu, 32840).enabled);  // Two follows One
    EXPECT_FALSE(Entry(menu, 32841).enabled); // Three has no items
}

TEST_F(TreeCommands, MenuOptionsHideFlagsAndTheRunningTimer)
{
    host.hidden[2] = true;
    host.wok = true;
    Load();
    const TreeItem item = Find("AT");
    auto menu = Menu(item, item);
    EXPECT_EQ(Entry(menu, 32821).label, "unhide file \"Custom 2\"");
    EXPECT_EQ(Entry(menu, 32820).label, "hide file \"Custom 1\"");
    EXPECT_TRUE(Entry(menu, 32917).checked);
    sequences.looping = true;
    // A menu is a snapshot of the flags, so it is built again after the change. The check mark
    // shows the option itself and not whether it can be changed: while looping, the entry stays
    // checked but is disabled.
    menu = Menu(item, item);
    EXPECT_TRUE(Entry(menu, 32917).checked);
    EXPECT_FALSE(Entry(menu, 32917).enabled);
    // No menu opens while the sequence timer runs.
    sequences.timer = true;
    EXPECT_TRUE(Menu(item, item).empty());
}

// ---- Editing commands ----

struct MoveCase {
    std::string clicked;
    int command;
    std::string file0;
    std::string expanded; // the root that shows the moved item, if any
};

TEST_F(TreeCommands, MovesSwapLinesInTheFile)
{
    // A root moves with all its items, so moving Beta up exchanges the whole of kAlpha and kBeta.
    // An item only trades places with its neighbour under the same root: AT+CGMM moved down gives
    // AT, AT+CGMR, AT+CGMM.
    const std::vector<MoveCase> cases = {
        {"AT+CGMM", ID_TREE_MOVE_DOWN,
         Crlf({{"<B>Alpha", "\t;<b>AT", "\t;<b>AT+CGMR", "\t;<b>AT+CGMM"}, kBeta, kGamma, kDelta}), "Alpha"},
        {"AT+CGMM", ID_TREE_MOVE_UP,
         Crlf({{"<B>Alpha", "\t;<b>AT+CGMM", "\t;<b>AT", "\t;<b>AT+CGMR"}, kBeta, kGamma, kDelta}), "Alpha"},
        {"Beta", ID_TREE_MOVE_UP, Crlf({kBeta, kAlpha, kGamma, kDelta}), ""},
        {"Gamma", ID_TREE_MOVE_DOWN, Crlf({kAlpha, kBeta, kDelta, kGamma}), ""},
    };
    for (const MoveCase& c : cases) {
        SCOPED_TRACE(c.clicked + " " + std::to_string(c.command));
        // Each expected file is worked out from the original order, so file 0 and the tree are set
        // back before each case. Records are looked up by item, so they are freed while the items
        // are still there.
        host.Write(kCustomFileNames[0], kFile0);
        Tree().FreeTreeItemRecords();
        Tree().DeleteAllItems();
        Load();
        Click(Find(c.clicked), c.command);
        EXPECT_EQ(File(0), c.file0);
        // File 1 still has its LF form, so a move saves only the file that holds the moved entry.
        EXPECT_EQ(File(1), kFile1);
        if (!c.expanded.empty()) {
            EXPECT_TRUE(Tree().Expanded(Find(c.expanded)));
        }
        // Alpha keeps three items whichever entry was moved, so the swap neither loses nor doubles
        // a line in the tree.
        EXPECT_EQ(Texts(Find("Alpha")).size(), 3u);
    }
}

TEST_F(TreeCommands, AMoveWithoutSuccessorIsNeitherOfferedNorDone)
{
    Load();
    // Queues one Yes for the question that the deletion asks. A question without a queued answer
    // counts as No, which other tests here rely on.
    host.dialogs.answers = {true};
    Tree().SelectItem(Find("AT+CGMR"));
    editor.DeleteTreeItem(false);
    const std::string afterDelete = Crlf({{"<B>Alpha", "\t;<b>AT", "\t;<b>AT+CGMM"}, kBeta, kGamma, kDelta});
    ASSERT_EQ(File(0), afterDelete);

    // AT+CGMM was not the last item when the tree was loaded, but it is now.
    const TreeItem cgmm = Find("AT+CGMM");
    EXPECT_FALSE(Entry(Menu(cgmm, cgmm), ID_TREE_MOVE_DOWN).enabled);
    // The Menu call above left AT+CGMM as the context item. Sending the command although its entry
    // is disabled shows that the handler looks for a successor itself and does not lean on the
    // menu.
    editor.OnTreeCommand(ID_TREE_MOVE_DOWN);
    EXPECT_EQ(Tree().Text(cgmm), "AT+CGMM");
    EXPECT_EQ(File(0), afterDelete);

    // Nor up from the first line of a root, nor past the last root of a file.
    Click(Find("AT"), ID_TREE_MOVE_UP);
    Click(Find("Delta"), ID_TREE_MOVE_DOWN);
    EXPECT_EQ(File(0), afterDelete);
}

TEST_F(TreeCommands, EnableAndDisableSaveTheClickedItemsFile)
{
    Load();
    // The selection stays in file 2: a disabled item cannot be selected.
    Tree().SelectItem(Find("AT+SOLO"));
    const TreeItem disabled = Find("AT+DIS");
    editor.SetContextItem(disabled);
    editor.OnTreeCommand(ID_TREE_ENABLE);
    EXPECT_FALSE(Tree().Record(disabled)->disabled);
    // Enabling recolours the item in place with kBaseColour. Only the rebuild below, which reads
    // the saved file again, gives it the colour of file 0.
    EXPECT_EQ(Tree().ItemColor(disabled), kBaseColour);
    EXPECT_EQ(File(0), Crlf({kAlpha,
                             kBeta,
                             kGamma,
                             {"Delta", "\t;VH##WAIT_4_OK", "\t;ATCommand:\"AT\"", "\t;Timeout:5s",
                              "\t;OnOK:\"X\"", "\t;OnTimeout:", "\t;AT+DIS", "\t;<i>#note"}}));
    // The selection is in file 2, which still has its LF form: the save goes by the clicked item
    // and not by the selection.
    EXPECT_EQ(File(2), kFile2);
    ASSERT_TRUE(editor.Rebuild(false));
    EXPECT_EQ(Tree().ItemColor(Find("AT+DIS")), kFile0Colour);

    const TreeItem two = Find("AT+TWO");
    editor.SetContextItem(two);
    editor.OnTreeCommand(ID_TREE_DISABLE);
    EXPECT_TRUE(Tree().Record(two)->disabled);
    EXPECT_EQ(Tree().ItemColor(two), kDisabledColour);
    EXPECT_EQ(File(1), Crlf({kOne, {"Two", "\t;<d>AT+TWO"}, kThree}));
    EXPECT_EQ(File(2), kFile2);
}

TEST_F(TreeCommands, DeleteItemAsksAndRemovesTheLine)
{
    Load();
    // The Delete button works on the selection; No keeps everything.
    Tree().SelectItem(Find("AT+CGMM"));
    editor.DeleteTreeItem(false);
    // No answer was queued, so this question counts as No. The box must still show the text of the
    // entry that would have gone.
    EXPECT_EQ(
        host.dialogs.boxes,
        (std::vector<ShownBox>{{"Delete Item", "Are you sure to delete the selected item?\n\n>>>   AT+CGMM",
                                BoxKind::Question}}));
    EXPECT_TRUE(Has("AT+CGMM"));
    EXPECT_EQ(File(0), kFile0);

    // The menu on a disabled item names the clicked item.
    host.dialogs.boxes.clear();
    host.dialogs.answers = {true};
    // The selection is on Beta while the context item is AT+DIS under Delta. The box has to name
    // AT+DIS, and it says "active item" here where the button's box says "selected item".
    Tree().SelectItem(Find("Beta"));
    editor.SetContextItem(Find("AT+DIS"));
    editor.OnTreeCommand(ID_TREE_DELETE_ITEM);
    EXPECT_EQ(
        host.dialogs.boxes,
        (std::vector<ShownBox>{
            {"Delete Item", "Are you sure to delete the active item?\n\n>>>   AT+DIS", BoxKind::Question}}));
    EXPECT_FALSE(Has("AT+DIS"));
    EXPECT_EQ(File(0), Crlf({kAlpha,
                             kBeta,
                             kGamma,
                             {"Delta", "\t;VH##WAIT_4_OK", "\t;ATCommand:\"AT\"", "\t;Timeout:5s",
                              "\t;OnOK:\"X\"", "\t;OnTimeout:", "\t;<i>#note"}}));
}

TEST_F(TreeCommands, DeleteItemIgnoresRootsAndBaseEntries)
{
    host.customOnly = false;
    // Gives a base root the name of a custom root, so that a check going by the root's name alone
    // would take AT+BASE for an item of custom file 0.
    host.Write(kBaseFileName, Lf({{"<B>Alpha", ";AT+BASE"}}));
    Load();
    // The Yes answers stand ready so that an entry which is not refused beforehand would really be
    // deleted and fail the checks below. Since no box appears, the refusal comes before the
    // question.
    host.dialogs.answers = {true, true, true};
    for (const std::string text : {"Alpha", "Beta"}) {
        Tree().SelectItem(Find(text));
        editor.DeleteTreeItem(false);
    }
    // A base root with the name of a custom root does not make its entries deletable.
    Tree().SelectItem(Find("AT+BASE"));
    editor.DeleteTreeItem(false);
    EXPECT_TRUE(host.dialogs.boxes.empty());
    EXPECT_TRUE(Has("AT+BASE"));
    EXPECT_EQ(File(0), kFile0);
}

TEST_F(TreeCommands, DeleteRootNamesAndRemovesTheClickedRoot)
{
    Load();
    host.dialogs.answers = {true};
    // A right-click beside Beta's label left Alpha selected.
    Tree().SelectItem(Find("Alpha"));
    editor.SetContextItem(Find("Beta"));
    editor.OnTreeCommand(ID_TREE_DELETE_ROOT);
    EXPECT_EQ(host.dialogs.boxes,
              (std::vector<ShownBox>{
                  {"", "Are you sure to delete the selected ROOT item?\n\n>>>   Beta", BoxKind::Question}}));
    // The item line of Beta goes with its root. Left behind, it would hang under Alpha on the next
    // load.
    EXPECT_EQ(File(0), Crlf({kAlpha, kGamma, kDelta}));
    EXPECT_FALSE(Has("Beta"));
    EXPECT_FALSE(Has("ATI"));
    EXPECT_TRUE(Has("Alpha"));
}

TEST_F(TreeCommands, DeleteRootRefusalsAndNo)
{
    Load();
    // Solo is the only root of file 2, and a file has to keep at least one. This is a warning with
    // nothing to answer, so it comes in place of the question and not after it.
    Click(Find("Solo"), ID_TREE_DELETE_ROOT);
    EXPECT_EQ(host.dialogs.boxes,
              (std::vector<ShownBox>{{"",
                                      "It is not possible to delete all the roots in file "
                                      "\"Custom 2\"",
                                      BoxKind::Warning}}));
    EXPECT_EQ(File(2), kFile2);
    host.dialogs.boxes.clear();
    Click(Find("Two"), ID_TREE_DELETE_ROOT); // answered No
    ASSERT_EQ(host.dialogs.boxes.size(), 1u);
    EXPECT_EQ(host.dialogs.boxes[0].text, "Are you sure to delete the selected ROOT item?\n\n>>>   Two");
    EXPECT_TRUE(Has("Two"));
    EXPECT_EQ(File(1), kFile1);
}

TEST_F(TreeCommands, AddRootAppendsANewRootToTheClickedFile)
{
    Load();
    // The clicked entry is an item; it only tells which file gets the new root.
    Click(Find("AT+ONE"), ID_TREE_ADD_ROOT);
    EXPECT_EQ(File(1), Crlf({kOne, kTwo, kThree, {"<B>new item 13"}}));
    const std::vector<TreeItem> roots = Tree().Children(kNoItem);
    const auto added = std::find_if(roots.begin(), roots.end(),
                                    [&](TreeItem root) { return Tree().Text(root) == "new item 13"; });
    ASSERT_NE(added, roots.end());
    // The new root goes right behind Three, the last root of its own file, and not to the end of
    // the tree, where Solo from file 2 stands.
    EXPECT_EQ(Tree().Text(*(added - 1)), "Three");
    // One, Two and Three hold slots 0 to 2, so the new root takes slot 3. The 13 in its text
    // agrees with file 1 and slot 3.
    EXPECT_EQ(Tree().Record(*added)->slot, 3);
    EXPECT_TRUE(host.dialogs.boxes.empty());
}

TEST_F(TreeCommands, AddRootRefusesASixteenthNewRoot)
{
    // R0 to R15 already make 16 roots, so the one refused here would be the seventeenth. The file
    // must keep its LF form, as nothing is stored.
    Lines full;
    for (int i = 0; i < 16; ++i)
        full.push_back("R" + std::to_string(i));
    host.Write(kCustomFileNames[0], Lf({full}));
    Load();
    Click(Find("R3"), ID_TREE_ADD_ROOT);
    EXPECT_EQ(host.dialogs.boxes,
              (std::vector<ShownBox>{{"", "There are already 16 root items in file 0", BoxKind::Plain}}));
    EXPECT_EQ(File(0), Lf({full}));
}

TEST_F(TreeCommands, HideAndUnhideAFile)
{
    Load();
    // The command id decides which file is hidden, not the clicked entry: One belongs to file 1,
    // and file 0 disappears.
    Click(Find("One"), ID_HIDE_FILE_0);
    EXPECT_TRUE(host.hidden[0]);
    EXPECT_FALSE(Has("Alpha"));
    // The command changed the tree, so One is looked up again instead of keeping its old handle.
    // Menu also renews the context item for the command that follows.
    EXPECT_EQ(Entry(Menu(Find("One"), Find("One")), ID_HIDE_FILE_0).label, "unhide file \"Custom 0\"");
    editor.OnTreeCommand(ID_HIDE_FILE_0);
    EXPECT_FALSE(host.hidden[0]);
    EXPECT_TRUE(Has("Alpha"));
    EXPECT_EQ(Entry(Menu(Find("One"), Find("One")), ID_HIDE_FILE_0).label, "hide file \"Custom 0\"");
}

// `found` and `selected` are checked apart because they can disagree: a disabled entry counts as
// found, yet the selection stays where it was.
struct FindCase {
    std::string text;
    bool matchCase;
    bool wholeText;
    bool down;
    std::string from; // the selection before, "" for none
    bool found;
    std::string selected; // afterwards, "" for none
};

TEST_F(TreeCommands, FindWalksFromTheSelectionAndWraps)
{
    Load();
    // The walk starts at the neighbour of the selection. From AT+CGMM, "at+cg" going down reaches
    // AT+CGMR although AT+CGMM contains the text as well, and going up from AT+CGMR it comes back
    // to AT+CGMM. As a whole text "AT+CGM" finds nothing, since it is only the beginning of longer
    // entries.
    const std::vector<FindCase> cases = {
        {"cgmm", false, false, true, "", true, "AT+CGMM"},
        {"cgmm", true, false, true, "", false, ""},
        {"AT+CGMM", false, true, true, "", true, "AT+CGMM"},
        {"AT+CGM", false, true, true, "", false, ""},
        {"at+cg", false, false, true, "AT+CGMM", true, "AT+CGMR"},
        {"at+cg", false, false, false, "AT+CGMR", true, "AT+CGMM"},
        // Past the last entry the walk goes on from the first root, and up past the first from the last.
        {"Alpha", true, true, true, "AT+SOLO", true, "Alpha"},
        {"AT+SOLO", true, true, false, "Alpha", true, "AT+SOLO"},
        // The selected entry itself is never a match.
        {"ATI", true, true, true, "ATI", false, "ATI"},
        // A disabled entry refuses the selection.
        {"AT+DIS", true, true, true, "AT", true, "AT"},
    };
    for (const FindCase& c : cases) {
        SCOPED_TRACE(c.text + " from " + c.from);
        Tree().SelectItem(c.from.empty() ? kNoItem : Find(c.from));
        EXPECT_EQ(editor.FindItem(c.text, c.matchCase, c.wholeText, c.down), c.found);
        EXPECT_EQ(Tree().Selected(), c.selected.empty() ? kNoItem : Find(c.selected));
    }
    // A found command item reaches the command edit as any selection does.
    Tree().SelectItem(kNoItem);
    // Earlier selections may have filled the edit, so it is cleared to make sure that the text
    // comes from this search.
    host.commandEdit.clear();
    EXPECT_TRUE(editor.FindItem("AT+TWO", true, true, true));
    EXPECT_EQ(host.commandEdit, "AT+TWO");
}

struct SequenceCase {
    bool connected;
    bool sequencing;
    bool looping;
    int command;
    std::vector<std::string> calls;
};

TEST_F(TreeCommands, SequenceCommandsFollowConnectionAndFlags)
{
    Load();
    // The first number of a recorded call is the count of roots: ID_SEQUENCE_ROOTS_2 + 3 asks for
    // 2 + 3 = 5, and ID_LOOP_ON_ROOTS_2 + 1 for 3. Starting needs a connection and must not happen
    // twice; stopping needs only the flag of the thing to be stopped, so a running sequence does
    // not make the loop stoppable.
    const std::vector<SequenceCase> cases = {
        {true, false, false, ID_SEQUENCE_ROOTS_1, {"StartSequence 1 0 0"}},
        {true, false, false, ID_SEQUENCE_ROOTS_2 + 3, {"StartSequence 5 0 0"}},
        {false, false, false, ID_SEQUENCE_ROOTS_1, {}},
        {true, true, false, ID_SEQUENCE_ROOTS_2, {}},
        {true, false, false, ID_LOOP_ON_ROOTS_1, {"StartLooping 1"}},
        {true, false, false, ID_LOOP_ON_ROOTS_2 + 1, {"StartLooping 3"}},
        {true, false, true, ID_LOOP_ON_ROOTS_1, {}},
        {false, false, false, ID_LOOP_ON_ROOTS_2, {}},
        {true, true, false, ID_STOP_SEQUENCING, {"StopSequencing"}},
        {true, false, false, ID_STOP_SEQUENCING, {}},
        {true, false, true, ID_STOP_LOOPING, {"StopLooping"}},
        {true, true, false, ID_STOP_LOOPING, {}},
    };
    for (const SequenceCase& c : cases) {
        SCOPED_TRACE(c.command);
        host.connected = c.connected;
        sequences.sequencing = c.sequencing;
        sequences.looping = c.looping;
        sequences.calls.clear();
        Click(Find("Alpha"), c.command);
        EXPECT_EQ(sequences.calls, c.calls);
    }
    // The same id switches the option on and then off again. The sequencing flag of the last case
    // is still set here and does not prevent it.
    Click(Find("Alpha"), ID_TREE_CHECK_WOK_RUN_SEQ);
    EXPECT_TRUE(host.wok);
    editor.OnTreeCommand(ID_TREE_CHECK_WOK_RUN_SEQ);
    EXPECT_FALSE(host.wok);
}

struct PostedCase {
    bool connected;
    bool sequencing;
    int command;
    std::vector<std::string> calls;
};

// What a script posts to the tree: VH##MODULE_NOT_CONNECTED's start is meant for the time without a module.
TEST_F(TreeCommands, APostedSequenceStartRunsWithoutAModule)
{
    Load();
    // Only the start of a sequence does without the connection. It is still refused while another
    // sequence runs, and a posted loop is dropped without a connection, as it is from the menu.
    const std::vector<PostedCase> cases = {
        {false, false, ID_SEQUENCE_ROOTS_1, {"StartSequence 1 0 0"}},
        {true, false, ID_SEQUENCE_ROOTS_1, {"StartSequence 1 0 0"}},
        {false, true, ID_SEQUENCE_ROOTS_1, {}},
        // The other commands are what the menu would do.
        {false, false, ID_LOOP_ON_ROOTS_1, {}},
        {true, false, ID_LOOP_ON_ROOTS_1, {"StartLooping 1"}},
    };
    for (const PostedCase& c : cases) {
        SCOPED_TRACE(c.command);
        host.connected = c.connected;
        sequences.sequencing = c.sequencing;
        sequences.calls.clear();
        // No context item is set in this test: a posted command has only the selection to work
        // from.
        Tree().SelectItem(Find("Alpha"));
        sequences.origins.clear();
        editor.OnPostedTreeCommand(c.command, pemro::SendOrigin::ControlInterface);
        EXPECT_EQ(sequences.calls, c.calls);
        // A sequence the script starts keeps the origin of the run that posted it.
        if (c.command == ID_SEQUENCE_ROOTS_1 && !c.calls.empty()) {
            // The fake records an origin with each start. Losing it on the way would make a start
            // posted by a script look like one by the user.
            EXPECT_EQ(sequences.origins, std::vector<pemro::SendOrigin>{pemro::SendOrigin::ControlInterface});
        }
    }
    editor.OnPostedTreeCommand(ID_TREE_CHECK_WOK_RUN_SEQ, pemro::SendOrigin::User);
    EXPECT_TRUE(host.wok);
}

// ---- Single-row and multi-row ----

TEST_F(TreeCommands, ConvertingABlockRewritesTheFileBothWays)
{
    Load();
    // The selection elsewhere does not decide which file is written.
    Tree().SelectItem(Find("AT+SOLO"));
    editor.SetContextItem(Find("VH##WAIT_4_OK"));
    editor.OnTreeCommand(ID_TREE_SINGLE_MULTI_ROW);
    // Folding strips the labels and joins the four values with "~": "AT", 5s, "X" and an empty
    // OnTimeout give "AT"~5s~"X"~, where the last "~" stands before the empty value. The command
    // changes from WAIT_4 to WAIT_FOR, and the items behind the block stay as they are.
    const Lines folded = {"Delta", "\t;VH##WAIT_FOR_OK \"AT\"~5s~\"X\"~", "\t;<d>AT+DIS", "\t;<i>#note"};
    EXPECT_EQ(File(0), Crlf({kAlpha, kBeta, kGamma, folded}));
    EXPECT_EQ(File(2), kFile2);
    EXPECT_TRUE(Tree().Expanded(Find("Delta")));

    editor.SetContextItem(Find("VH##WAIT_FOR_OK \"AT\"~5s~\"X\"~"));
    editor.OnTreeCommand(ID_TREE_SINGLE_MULTI_ROW);
    // Unfolding restores Delta exactly, with the empty OnTimeout: line, because the trailing "~"
    // kept its place.
    EXPECT_EQ(File(0), Crlf({kAlpha, kBeta, kGamma, kDelta}));
    EXPECT_EQ(Texts(Find("Delta")),
              (std::vector<std::string>{"VH##WAIT_4_OK", "ATCommand:\"AT\"", "Timeout:5s", "OnOK:\"X\"",
                                        "OnTimeout:", "AT+DIS", "#note"}));
}

TEST_F(TreeCommands, AShortSingleRowLineGivesBareLabels)
{
    host.Write(kCustomFileNames[1], Lf({{"Rows", "\t;VH##WAIT_FOR_OK \"AT\"~5s", "\t;AT"}}));
    Load();
    // The line holds two values for four fields. The two that are missing become labels without a
    // value, so the block still gets all its lines.
    Click(Find("VH##WAIT_FOR_OK \"AT\"~5s"), ID_TREE_SINGLE_MULTI_ROW);
    EXPECT_EQ(File(1), Crlf({{"Rows", "\t;VH##WAIT_4_OK", "\t;ATCommand:\"AT\"", "\t;Timeout:5s",
                              "\t;OnOK:", "\t;OnTimeout:", "\t;AT"}}));
}

TEST_F(TreeCommands, ConversionsThatChangeNothing)
{
    // VH##IF stands at the start of its line and is therefore a root whose text merely looks like
    // a command. The blanks at the end of the two other lines are kept on loading, so
    // "VH##WAIT_4_OK " is not the exact command.
    const std::string rows = Lf({{"Rows", "\t;VH##WAIT_FOR_OK ", "\t;VH##WAIT_4_OK ", "VH##IF", "\t;AT",
                                  "\t;AT+GMI", "Next", "\t;AT+NEXT"}});
    host.Write(kCustomFileNames[1], rows);
    host.customOnly = false;
    host.Write(kBaseFileName, Lf({{"Base", ";VH##IIF \"AT\"~1"}}));
    Load();
    // An empty first field; a trailing blank; a root; a base item.
    for (const std::string text : {"VH##WAIT_FOR_OK ", "VH##WAIT_4_OK ", "VH##IF", "VH##IIF \"AT\"~1"}) {
        SCOPED_TRACE(text);
        Click(Find(text), ID_TREE_SINGLE_MULTI_ROW);
        EXPECT_EQ(File(1), rows);
        EXPECT_TRUE(Has("AT+NEXT"));
        EXPECT_TRUE(Has("AT+GMI"));
        EXPECT_TRUE(Has(text));
    }
}

struct FoldFileCase {
    std::string name;
    Lines root;                     // a root of custom file 1 whose first item is the block's command
    std::optional<Lines> rewritten; // the root in the file afterwards; nothing: the file is left alone
};

TEST_F(TreeCommands, FoldingTakesOnlyTheBlocksOwnLines)
{
    // A missing field at the end folds to an empty value: without OnOK and OnTimeout the line ends
    // in 5s~~. Missing Timeout before OnOK, by contrast, leaves the whole file alone. In the
    // comment case #answer ends the block instead of filling OnTimeout, and it gets its <i> tag
    // only because the file is rewritten.
    const std::vector<FoldFileCase> cases = {
        {"optional last line left out",
         {"Rows", "\t;VH##WAIT_4_OK", "\t;ATCommand:\"AT\"", "\t;Timeout:5s", "\t;AT+CSQ", "\t;AT+CGMM",
          "\t;AT+CGMR"},
         Lines{"Rows", "\t;VH##WAIT_FOR_OK \"AT\"~5s~~", "\t;AT+CSQ", "\t;AT+CGMM", "\t;AT+CGMR"}},
        {"block at the end of its root",
         {"Rows", "\t;VH##WAIT_4_OK", "\t;ATCommand:\"AT\"", "\t;Timeout:5s"},
         Lines{"Rows", "\t;VH##WAIT_FOR_OK \"AT\"~5s~~"}},
        {"comment after the block",
         {"Rows", "\t;VH##WAIT_4_URC", "\t;URC:\"RING\"", "\t;Timeout:5s", "\t;OnURC:\"ATA\"", "\t;#answer"},
         Lines{"Rows", "\t;VH##WAIT_FOR_URC \"RING\"~5s~\"ATA\"~", "\t;<i>#answer"}},
        {"no field lines",
         {"Rows", "\t;VH##WAIT_4_OK", "\t;AT+CSQ", "\t;AT+CGMM", "\t;AT+CGMR", "\t;AT+COPS?"},
         std::nullopt},
        {"a field line out of its place",
         {"Rows", "\t;VH##WAIT_4_OK", "\t;ATCommand:\"AT\"", "\t;OnOK:\"X\"", "\t;OnTimeout:", "\t;AT+CSQ"},
         std::nullopt},
    };
    for (const FoldFileCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before = Lf({c.root, kThree});
        host.Write(kCustomFileNames[1], before);
        ASSERT_TRUE(editor.Rebuild(false));
        // The command of the block is the first item under Rows in each case.
        Click(Tree().Children(Find("Rows")).front(), ID_TREE_SINGLE_MULTI_ROW);
        // Where no rewriting is expected, the comparison is with the LF text, so saving the same
        // lines again would fail as well.
        EXPECT_EQ(File(1), c.rewritten ? Crlf({*c.rewritten, kThree}) : before);
        EXPECT_TRUE(Has("Three"));
    }
}

// ---- Add New ----

struct AddNewCase {
    std::string command;
    Lines added; // the new lines of file 1 after One's item
};

TEST_F(TreeCommands, AddNewStoresTheCommandAndItsTemplate)
{
    // Blanks and tabs around the typed text are dropped before it is compared with the known
    // commands. A known command brings its field lines along, with 0 for Timeout and HowManyValues
    // and "" for the other fields.
    const std::vector<AddNewCase> cases = {
        {"  VH##WAIT_4_URC \t",
         {"\t;<b>VH##WAIT_4_URC", "\t;URC:\"\"", "\t;Timeout:0", "\t;OnURC:\"\"", "\t;OnTimeout:\"\""}},
        {"VH##WAIT4OK",
         {"\t;<b>VH##WAIT4OK", "\t;ATCommand:\"\"", "\t;Timeout:0", "\t;OnOK:\"\"", "\t;OnTimeout:\"\""}},
        {"VH##IF",
         {"\t;<b>VH##IF", "\t;ATCommand:\"\"", "\t;Timeout:0", "\t;Prefix:\"\"", "\t;HowManyValues:0",
          "\t;Condition:\"\"", "\t;OnTRUE:\"\"", "\t;OnFALSE:\"\"", "\t;OnERROR:\"\"", "\t;OnTIMEOUT:\"\""}},
        {"VH##WAIT_4_STRING",
         {"\t;<b>VH##WAIT_4_STRING", "\t;ATCommand:\"\"", "\t;Timeout:0", "\t;Prefix:\"\"",
          "\t;HowManyValues:0", "\t;Condition:\"\"", "\t;OnStringFound:\"\"", "\t;OnStringNotFound:\"\"",
          "\t;OnERROR:\"\"", "\t;OnTIMEOUT:\"\""}},
        // Only the exact command takes a template.
        {"VH##IF -H", {"\t;<b>VH##IF -H"}},
        {"VH##WAIT_4_OK", {"\t;<b>VH##WAIT_4_OK"}},
        {"  # remark", {"\t;<i># remark"}},
        // Control characters are stored as tokens, on an item with its own font and no bold tag.
        {"AT+CMGS=1\rabc\x1A", {"\t;AT+CMGS=1<CR>abc<CTRL-Z>"}},
    };
    for (const AddNewCase& c : cases) {
        SCOPED_TRACE(c.command);
        // Each case appends to the root One, so file 1 and the tree are set back first; otherwise
        // the lines of earlier cases would pile up.
        host.Write(kCustomFileNames[1], kFile1);
        Tree().FreeTreeItemRecords();
        Tree().DeleteAllItems();
        Load();
        Tree().SelectItem(Find("One"));
        editor.OnAddNewCommand(c.command);
        Lines one = kOne;
        one.insert(one.end(), c.added.begin(), c.added.end());
        EXPECT_EQ(File(1), Crlf({one, kTwo, kThree}));
        // The 1 is AT+ONE, which the root held before the command and its field lines were added.
        EXPECT_EQ(Tree().Children(Find("One")).size(), 1 + c.added.size());
    }
}

TEST_F(TreeCommands, AddNewColoursAndFonts)
{
    Load();
    const TreeItem one = Find("One");
    Tree().SelectItem(one);
    editor.OnAddNewCommand("VH##WAIT_4_URC");
    // Child 0 is the old AT+ONE, child 1 the new command and child 2 the first field line of its
    // template.
    const TreeItem command = Tree().Children(one).at(1);
    EXPECT_EQ(Tree().ItemColor(command), kFile1Colour);
    EXPECT_TRUE(Tree().IsItemBold(command));
    ItemFont font{true};
    ASSERT_TRUE(Tree().GetItemFont(command, &font));
    EXPECT_FALSE(font.italic);
    const TreeItem field = Tree().Children(one).at(2);
    EXPECT_EQ(Tree().ItemColor(field), kNoColour);
    // Passing nullptr only asks whether the item has a font of its own. A field line has none and
    // no colour either, which sets it apart from the command above it.
    EXPECT_FALSE(Tree().GetItemFont(field, nullptr));
    EXPECT_TRUE(Tree().Record(field)->leaf);
    EXPECT_TRUE(Tree().Record(field)->inFile1);

    Tree().SelectItem(one);
    editor.OnAddNewCommand("#later");
    const TreeItem comment = Tree().LastChild(one);
    EXPECT_EQ(Tree().ItemColor(comment), kCommentColour);
    EXPECT_FALSE(Tree().IsItemBold(comment));
    ASSERT_TRUE(Tree().GetItemFont(comment, &font));
    EXPECT_TRUE(font.italic);
    EXPECT_TRUE(Tree().Record(comment)->comment);

    Tree().SelectItem(one);
    editor.OnAddNewCommand("AT+CMGS=1\rabc\x1A");
    const TreeItem tokens = Tree().LastChild(one);
    // The item is bold in the tree although its line in the file gets no <b> tag. Its own font is
    // what marks the text as holding tokens, which the click below depends on.
    EXPECT_TRUE(Tree().IsItemBold(tokens));
    EXPECT_TRUE(Tree().GetItemFont(tokens, nullptr));
    // A command line, not a root: the menu offers to delete it as an item.
    EXPECT_TRUE(Tree().Record(tokens)->leaf);
    EXPECT_TRUE(Entry(Menu(tokens, tokens), ID_TREE_DELETE_ITEM).enabled);
    // Clicked, the tokens go back to the control characters.
    Tree().SelectItem(tokens);
    editor.OnTreeClick();
    EXPECT_EQ(host.commandEdit, "AT+CMGS=1\rabc\x1A");
}

TEST_F(TreeCommands, AddNewDoesNothingWithoutACustomRoot)
{
    host.customOnly = false;
    Load();
    host.dialogs.answers.clear();
    // All of these are refused without a message, so the empty list of boxes is part of the check,
    // as are the unchanged file and root.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"AT+ONE", "AT+X"},       // a command item
        {"Modem", "AT+X"},        // a base root
        {"One", ""},              // nothing typed
        {"One", " My Commands "}, // the default root name
    };
    for (const auto& [selected, command] : refused) {
        SCOPED_TRACE(selected + "/" + command);
        Tree().SelectItem(Find(selected));
        editor.OnAddNewCommand(command);
        EXPECT_EQ(File(1), kFile1);
        EXPECT_EQ(Texts(Find("One")), (std::vector<std::string>{"AT+ONE"}));
    }
    Tree().SelectItem(kNoItem);
    editor.OnAddNewCommand("AT+X");
    EXPECT_TRUE(host.dialogs.boxes.empty());

    // Even a valid custom root takes nothing while the sequence timer runs.
    sequences.timer = true;
    Tree().SelectItem(Find("One"));
    editor.OnAddNewCommand("AT+X");
    EXPECT_TRUE(host.dialogs.boxes.empty());
    EXPECT_EQ(File(1), kFile1);
}

TEST_F(TreeCommands, AddNewUnderARootNameOfTwoFilesGoesToTheSelectedRootsFile)
{
    host.Write(kCustomFileNames[2], Lf({{"One", "\t;AT+SOLO"}}));
    Load();
    // The second One in tree order belongs to file 2. Looking the root up by its name would reach
    // the One of file 1 first and store the line there.
    const TreeItem second = Find("One", 1);
    Tree().SelectItem(second);
    editor.OnAddNewCommand("AT+NEW");
    EXPECT_EQ(File(2), Crlf({{"One", "\t;AT+SOLO", "\t;<b>AT+NEW"}}));
    EXPECT_EQ(File(1), kFile1);
    EXPECT_EQ(Tree().ItemColor(Tree().LastChild(second)), kFile2Colour);
}

// ---- The terminal's reactions to the tree ----

TEST(ControlTokens, BothWays)
{
    // A token counts when it is written wholly in upper case or wholly in lower case. <Cr> and
    // <Ctrl-Z> mix the two and the last <CR lacks its bracket, so they stay plain text. The way
    // back writes the upper case form.
    EXPECT_EQ(TokensToControlBytes("<CTRL-Z><ESC><CR><LF>|<ctrl-z><esc><cr><lf>|<Cr><Ctrl-Z><CR"),
              "\x1A\x1B\r\n|\x1A\x1B\r\n|<Cr><Ctrl-Z><CR");
    EXPECT_EQ(ControlBytesToTokens("a\r\nb\x1A\x1B"), "a<CR><LF>b<CTRL-Z><ESC>");
    EXPECT_EQ(ControlBytesToTokens("AT+CSQ"), "AT+CSQ");
}

TEST_F(TreeCommands, ClicksPutCommandItemsIntoTheEdit)
{
    Load();
    host.commandEdit = "before";
    for (const std::string text : {"#note", "Alpha", "Gamma"}) {
        Tree().SelectItem(Find(text));
        editor.OnTreeClick();
        EXPECT_EQ(host.commandEdit, "before") << text;
    }
    Tree().SelectItem(Find("AT+CGMM"));
    editor.OnTreeSelChanged();
    EXPECT_EQ(host.commandEdit, "AT+CGMM");
    // Tokens are only read as control characters on an item with its own font.
    const TreeItem plain = Tree().InsertItem("A<CR>B", Find("Beta"));
    EXPECT_EQ(editor.CommandTextOfItem(plain), "A<CR>B");
    Tree().SetItemFont(plain, ItemFont{});
    EXPECT_EQ(editor.CommandTextOfItem(plain), "A\rB");
    EXPECT_FALSE(editor.CommandTextOfItem(Find("Delta")).has_value());
}

TEST_F(TreeCommands, DoubleClicksSendAndSwallow)
{
    Load();
    const TreeItem item = Find("AT+CGMM");
    Tree().SelectItem(item);
    EXPECT_FALSE(editor.OnTreeDblClick());
    EXPECT_EQ(host.posted, (std::vector<std::string>{"AT+CGMM"}));

    // A refused selection swallows the next double click once.
    EXPECT_FALSE(editor.OnTreeSelChanging(Find("AT+DIS")));
    EXPECT_TRUE(editor.OnTreeDblClick());
    EXPECT_EQ(host.posted.size(), 1u);
    EXPECT_FALSE(editor.OnTreeDblClick());
    EXPECT_EQ(host.posted.size(), 2u);
    EXPECT_FALSE(editor.OnTreeItemExpanding(Find("AT+DIS")));
    EXPECT_TRUE(editor.OnTreeItemExpanding(Find("Alpha")));

    // Without a connection the text only goes into the edit and nothing is posted. The comment
    // further down gives neither, even when connected.
    host.connected = false;
    host.posted.clear();
    host.commandEdit.clear();
    Tree().SelectItem(Find("AT+ONE"));
    editor.OnTreeDblClick();
    EXPECT_EQ(host.commandEdit, "AT+ONE");
    EXPECT_TRUE(host.posted.empty());

    host.connected = true;
    host.commandEdit.clear();
    Tree().SelectItem(Find("#note"));
    editor.OnTreeDblClick();
    EXPECT_TRUE(host.commandEdit.empty());
    EXPECT_TRUE(host.posted.empty());
}

TEST_F(TreeCommands, EnterTogglesRootsAndNothingRunsWhileSequencing)
{
    Load();
    const TreeItem alpha = Find("Alpha");
    Tree().SelectItem(alpha);
    const bool before = Tree().Expanded(alpha);
    // With true this acts like the Enter key and toggles a selected root; with false it leaves the
    // root as it is, so the state is compared with the same value twice.
    editor.TokensToControlChars(true);
    EXPECT_EQ(Tree().Expanded(alpha), !before);
    editor.TokensToControlChars(false);
    EXPECT_EQ(Tree().Expanded(alpha), !before);

    sequences.timer = true;
    Tree().SelectItem(Find("AT"));
    editor.TokensToControlChars(true);
    EXPECT_TRUE(host.commandEdit.empty());
    EXPECT_TRUE(host.posted.empty());
}

TEST_F(TreeCommands, AnEmptyOrCancelledLabelStoresAndSavesNothing)
{
    Load();
    const TreeItem alpha = Find("Alpha");
    // No value stands for a cancelled edit and "" for a label that was emptied. Both must return
    // false, so that the control keeps its old text too.
    for (const std::optional<std::string>& label :
         {std::optional<std::string>{}, std::optional<std::string>{""}}) {
        EXPECT_FALSE(editor.OnTreeEndLabelEdit(alpha, label));
        EXPECT_EQ(editor.Roots().Slot(0, 0).currentText, "Alpha");
        EXPECT_EQ(Tree().Text(alpha), "Alpha");
        EXPECT_EQ(File(0), kFile0);
    }
}

TEST_F(TreeCommands, LabelEditsStoreTheTextAndRecolour)
{
    Load();
    // Edited while the selection is in another file: the item's own file is written.
    Tree().SelectItem(Find("AT+SOLO"));
    const TreeItem item = Find("AT+CGMM");
    // The blanks before # do not keep the text from counting as a comment, and they are stored as
    // typed.
    EXPECT_TRUE(editor.OnTreeEndLabelEdit(item, std::string("  #later")));
    EXPECT_TRUE(Tree().Record(item)->comment);
    EXPECT_EQ(Tree().ItemColor(item), kCommentColour);
    ItemFont font;
    ASSERT_TRUE(Tree().GetItemFont(item, &font));
    EXPECT_TRUE(font.italic);
    // The bold flag of the entry survives the change into a comment, so the line carries <i> and
    // <b>. When the text becomes AT+X below, only the <i> goes.
    EXPECT_EQ(File(0),
              Crlf({{"<B>Alpha", "\t;<b>AT", "\t;<i><b>  #later", "\t;<b>AT+CGMR"}, kBeta, kGamma, kDelta}));
    EXPECT_EQ(File(2), kFile2);

    EXPECT_TRUE(editor.OnTreeEndLabelEdit(item, std::string("AT+X")));
    EXPECT_EQ(Tree().ItemColor(item), kFile0Colour);
    ASSERT_TRUE(Tree().GetItemFont(item, &font));
    EXPECT_FALSE(font.italic);
    EXPECT_EQ(File(0),
              Crlf({{"<B>Alpha", "\t;<b>AT", "\t;<b>AT+X", "\t;<b>AT+CGMR"}, kBeta, kGamma, kDelta}));

    const TreeItem two = Find("Two");
    EXPECT_TRUE(editor.OnTreeEndLabelEdit(two, std::string("Deux")));
    EXPECT_EQ(editor.Roots().Slot(1, 1).currentText, "Deux");
    // The name under which the root was loaded follows the new text as well; otherwise it would go
    // on holding "Two" after the file already says "Deux".
    EXPECT_EQ(editor.Roots().Slot(1, 1).loadedName, "Deux");
    EXPECT_EQ(Tree().Text(two), "Deux");
    EXPECT_EQ(Tree().ItemColor(two), kFile1Colour);
    EXPECT_EQ(File(1), Crlf({kOne, {"Deux", "\t;AT+TWO"}, kThree}));
}

struct MarkLabelCase {
    std::string entry; // the root or item whose label is edited
    std::string label;
};

// Typed text is never taken for a pending change: the root and its items stay in the file, in their order.
TEST_F(TreeCommands, ALabelThatBeginsWithAPendingMarkIsRefused)
{
    const std::vector<MarkLabelCase> cases = {
        {"Two", "%&deleted%&Two"},
        {"Two", "%&move_root_down%&Two"},
        {"One", "%&move_root_down%&"},
        {"Two", "%&move_leaf_down%&Two"},
        {"AT+ONE", "%&move_leaf_down%&AT+ONE"},
        {"AT+TWO", "%&deleted%&"},
        // What the file would give back on the next load: leading blanks of a root and tags are not text.
        {"Two", "   %&deleted%&Two"},
        {"Two", "<D>%&move_root_down%&Two"},
        {"AT+ONE", "<i>%&move_leaf_down%&AT+ONE"},
    };
    // One load serves all cases, because each of them is refused and must leave tree and file as
    // they were.
    Load();
    const std::string before = File(1);
    for (const MarkLabelCase& c : cases) {
        SCOPED_TRACE(c.label);
        host.dialogs.boxes.clear();
        const TreeItem item = Find(c.entry);
        EXPECT_FALSE(editor.OnTreeEndLabelEdit(item, c.label));
        EXPECT_EQ(Tree().Text(item), c.entry);
        ASSERT_EQ(host.dialogs.boxes.size(), 1u);
        EXPECT_EQ(host.dialogs.boxes.front().kind, BoxKind::Warning);
        EXPECT_NE(host.dialogs.boxes.front().text.find("cannot begin with \"%&"), std::string::npos);
        EXPECT_EQ(File(1), before);
        EXPECT_TRUE(Has("Three"));
    }
    EXPECT_EQ(editor.Roots().Slot(1, 1).currentText, "Two");

    // A mark further in is text like any other.
    EXPECT_TRUE(editor.OnTreeEndLabelEdit(Find("Two"), std::string("Two %&deleted%&")));
    EXPECT_EQ(File(1), Crlf({kOne, {"Two %&deleted%&", "\t;AT+TWO"}, kThree}));

    // Add New takes typed text too.
    host.dialogs.boxes.clear();
    Tree().SelectItem(Find("One"));
    // The leading blank does not hide the mark: the text is refused with one box, and One keeps
    // its single item.
    editor.OnAddNewCommand(" %&move_leaf_down%&AT+X");
    EXPECT_EQ(host.dialogs.boxes.size(), 1u);
    EXPECT_EQ(Texts(Find("One")), std::vector<std::string>{"AT+ONE"});
}

struct SyntaxLabelCase {
    std::string entry; // the root or item whose label is edited
    std::string label;
    std::string refusal; // the warning's text; empty: taken, and the file gives it back as typed
};

// Typed text never becomes file syntax: a label whose line the loader would read as another entry, with
// other flags or with another text is refused with a warning; a label the file can hold is taken and
// comes back from the file as typed, with the entry's flags and items.
TEST_F(TreeCommands, ALabelTheFileWouldReadOtherwiseIsRefused)
{
    // What is refused depends on the flags the entry already has, because their tags are written
    // before the text. One is bold, so ";x" becomes "<B>;x" and still reads as a root, while Two
    // would put the semicolon at the start of its line. In the table, the s suffix on "AT\0AT"
    // keeps the characters after the NUL.
    const std::string lineFeed = "A command tree text cannot hold a line feed or a NUL character.";
    const std::string space = "A command tree root cannot begin with white space.";
    const std::string semicolon = "A command tree root cannot begin with \";\".";
    // A tag in the text is harmless only behind the entry's own tag. One given "<B>One" is written
    // with its own <B> in front and comes back as typed, whereas Two has no flag and would turn
    // bold. The warning quotes the tag in the case in which it was typed.
    const auto tag = [](const std::string& typed) {
        return "A command tree text cannot begin with \"" + typed + "\".";
    };
    // One and AT+ONE are bold, Two and AT+TWO have no flag, AT+DIS is disabled.
    const std::vector<SyntaxLabelCase> cases = {
        {"Two", ";x", semicolon},
        {"Two", ";", semicolon},
        {"Two", "   ", space},
        {"Two", " Two", space},
        {"Two", "\tTwo", space},
        {"Two", "\r;x", semicolon},
        {"Two", "<D>R", tag("<D>")},
        {"Two", "<b>R", tag("<b>")},
        {"One", "<i>One", tag("<i>")},
        {"One", "<D><B>R", tag("<D>")},
        {"AT+ONE", "<d>AT+X", tag("<d>")},
        {"AT+TWO", "<B>AT", tag("<B>")},
        {"AT+TWO", "<I>#note", tag("<I>")},
        {"AT+DIS", "<b>AT", tag("<b>")},
        {"AT+TWO", "AT\nAT+X", lineFeed},
        {"Two", "A\nB", lineFeed},
        {"AT+TWO", "AT\0AT"s, lineFeed},
        // What the file can hold as typed.
        {"One", ";x", ""},
        {"One", " One", ""},
        {"One", "<B>One", ""},
        {"One", "<b><D>x", ""},
        {"Two", "x<D>", ""},
        {"AT+ONE", "<b>AT", ""},
        {"AT+ONE", " <d>AT", ""},
        {"AT+TWO", ";AT", ""},
        {"AT+TWO", "  AT", ""},
        {"AT+DIS", "<d>AT", ""},
        {"AT+DIS", "<x>AT", ""},
    };
    for (const SyntaxLabelCase& c : cases) {
        SCOPED_TRACE(c.entry + " -> " + c.label);
        // Labels that are accepted change the files, so each case writes the fixtures again and
        // refreshes the tree before taking anything from it.
        SetUp();
        editor.RefreshTree();
        const std::string file0 = File(0);
        const std::string file1 = File(1);
        const TreeItem item = Find(c.entry);
        const TreeItem parent = Tree().Parent(item);
        const std::string parentText = parent == kNoItem ? std::string() : Tree().Text(parent);
        // The record is copied, and the parent is remembered by its text, because the refresh
        // after an accepted label builds the tree anew and the old item and record no longer
        // count.
        const TreeItemRecord before = *Tree().Record(item);
        const std::size_t children = Tree().Children(item).size();
        host.dialogs.boxes.clear();
        if (!c.refusal.empty()) {
            EXPECT_FALSE(editor.OnTreeEndLabelEdit(item, c.label));
            EXPECT_EQ(host.dialogs.boxes, (std::vector<ShownBox>{{"", c.refusal, BoxKind::Warning}}));
            EXPECT_EQ(Tree().Text(item), c.entry);
            EXPECT_EQ(File(0), file0);
            EXPECT_EQ(File(1), file1);
            EXPECT_EQ(editor.Roots().Slot(1, 1).currentText, "Two");
        } else {
            EXPECT_TRUE(editor.OnTreeEndLabelEdit(item, c.label));
            EXPECT_EQ(host.dialogs.boxes, std::vector<ShownBox>{});
            // The rebuilt tree reads it back from the file as typed, in its place and with its flags.
            editor.RefreshTree();
            // Searching for the label exactly as typed is the real check: a tag or blank that the
            // loader had taken for syntax would be gone from the text, and nothing would be found.
            const TreeItem back = Find(c.label);
            ASSERT_NE(back, kNoItem);
            const TreeItem backParent = Tree().Parent(back);
            EXPECT_EQ(backParent == kNoItem ? std::string() : Tree().Text(backParent), parentText);
            EXPECT_EQ(Tree().Children(back).size(), children);
            const TreeItemRecord* record = Tree().Record(back);
            EXPECT_EQ(record->bold, before.bold);
            EXPECT_EQ(record->disabled, before.disabled);
            EXPECT_EQ(record->leaf, before.leaf);
        }
    }

    // Add New takes typed text too: a new item is bold, so a typed "<d>" would disable it.
    SetUp();
    editor.RefreshTree();
    const std::string file1 = File(1);
    // Both begin with a tag of three characters, which substr(0, 3) cuts out for the expected
    // warning.
    for (const std::string typed : {"<d>AT+X", "<I>AT\r"}) {
        host.dialogs.boxes.clear();
        Tree().SelectItem(Find("One"));
        editor.OnAddNewCommand(typed);
        EXPECT_EQ(host.dialogs.boxes,
                  (std::vector<ShownBox>{{"", tag(typed.substr(0, 3)), BoxKind::Warning}}));
    }
    EXPECT_EQ(Texts(Find("One")), std::vector<std::string>{"AT+ONE"});
    EXPECT_EQ(File(1), file1);
    host.dialogs.boxes.clear();
    // One is still selected from the last refused case. A carriage return is allowed in a new item
    // because it is stored as the token <CR>, which the file can hold.
    editor.OnAddNewCommand("#note\r");
    EXPECT_EQ(host.dialogs.boxes, std::vector<ShownBox>{});
    EXPECT_EQ(Texts(Find("One")), (std::vector<std::string>{"AT+ONE", "#note<CR>"}));
}

TEST_F(TreeCommands, CustomOnlySavesAndReloadsWithOrWithoutTheBaseFile)
{
    Load();
    EXPECT_FALSE(Has("Modem"));
    // The selection decides which file is written by the switch: file 1 turns up in CRLF form
    // although nothing in it was edited.
    Tree().SelectItem(Find("AT+TWO"));
    host.customOnly = false;
    editor.OnCustomOnlyChanged();
    EXPECT_TRUE(Has("Modem"));
    EXPECT_EQ(File(1), Crlf({kOne, kTwo, kThree}));
    host.customOnly = true;
    editor.OnCustomOnlyChanged();
    EXPECT_FALSE(Has("Modem"));
}

} // namespace
} // namespace pemro
