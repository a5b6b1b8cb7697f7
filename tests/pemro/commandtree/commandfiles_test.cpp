// The command files: their grammar, the loader that fills the tree and the root table, the writer that
// rewrites one custom file, and what bad files and failing disks do to them.
#include "pemro/commandtree/commandfiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "pemro/commandtree/treeeditor.h"
#include "support/fifo.h"
#include "support/treehost.h"

namespace {

using namespace std::string_literals;
using pemro::BaseLevel;
using pemro::CustomLineKind;
using pemro::kNoItem;
using pemro::TreeItem;
using testsupport::ShownBox;

// ---- Grammar ----

struct CustomCase {
    // Also becomes the gtest parameter name, so it must be unique within the suite and made of
    // letters, digits or underscores.
    const char* name;
    std::string line;
    CustomLineKind kind;
    const char* flags; // any of "bidc": bold, italic, disabled, comment
    std::string text;
};

// The letters come out in the fixed order b, i, d, c, whatever order the tags had in the line. An
// expected string has to be spelled in that order too: "bid" matches, "dbi" would not.
std::string Flags(bool bold, bool italic, bool disabled, bool comment)
{
    return std::string(bold ? "b" : "") + (italic ? "i" : "") + (disabled ? "d" : "") + (comment ? "c" : "");
}

// Failures name the case, not its bytes.
void PrintTo(const CustomCase& c, std::ostream* os)
{
    *os << c.name;
}

// Carries no state of its own; each case is one line in and one parsed line out, with no tree or
// disk involved.
class CustomLineGrammar : public testing::TestWithParam<CustomCase> {};

TEST_P(CustomLineGrammar, Parses)
{
    const pemro::CustomLine line = pemro::ParseCustomLine(GetParam().line);
    EXPECT_EQ(line.kind, GetParam().kind);
    EXPECT_EQ(Flags(line.bold, line.italic, line.disabled, line.comment), GetParam().flags);
    EXPECT_EQ(line.text, GetParam().text);
}

// Leading blanks are skipped, and a semicolon after them makes the line an item. Up to three
// different tags are then read in either case and any order; a repeated tag, an unknown one or a
// blank ends the run and stays as text. So "<I><B><D><B>x" uses up three tags and leaves "<B>x". A
// CR is dropped wherever it stands, which turns "A\rB\r" into "AB". A leading # makes a comment in
// an item only, not in a root, and such an item is italic even without its own tag.
INSTANTIATE_TEST_SUITE_P(
    Lines, CustomLineGrammar,
    testing::Values(
        CustomCase{"BoldRoot", "<B>File 0 Test 0", CustomLineKind::Root, "b", "File 0 Test 0"},
        CustomCase{"PlainRoot", "File 0 Test 0", CustomLineKind::Root, "", "File 0 Test 0"},
        CustomCase{"TagsAnyOrderLower", "<i><D><b>Name", CustomLineKind::Root, "bid", "Name"},
        CustomCase{"TagsWriterOrder", "<B><I><D>Name", CustomLineKind::Root, "bid", "Name"},
        CustomCase{"TagsOtherOrder", "<d><b><i>Name", CustomLineKind::Root, "bid", "Name"},
        CustomCase{"RepeatedTagIsText", "<B><B>Name", CustomLineKind::Root, "b", "<B>Name"},
        CustomCase{"FourthTagIsText", "<I><B><D><B>x", CustomLineKind::Root, "bid", "<B>x"},
        CustomCase{"BlankAfterRunIsText", "<B> Name", CustomLineKind::Root, "b", " Name"},
        CustomCase{"LeadingSpaceBeforeRoot", " \t\v\f<b>X", CustomLineKind::Root, "b", "X"},
        CustomCase{"TrailingSpaceStays", "Root \t", CustomLineKind::Root, "", "Root \t"},
        CustomCase{"HashRootIsNoComment", "#Root", CustomLineKind::Root, "", "#Root"},
        CustomCase{"TagsOnlyRoot", "<B>", CustomLineKind::Root, "b", ""},
        CustomCase{"CutTag", "<b", CustomLineKind::Root, "", "<b"},
        CustomCase{"UnknownTag", "<X>Y", CustomLineKind::Root, "", "<X>Y"},
        CustomCase{"EveryCrRemoved", "<B>A\rB\r", CustomLineKind::Root, "b", "AB"},
        CustomCase{"ByteOrderMarkIsText", "\xEF\xBB\xBF<B>X", CustomLineKind::Root, "", "\xEF\xBB\xBF<B>X"},
        CustomCase{"HighBytesUnchanged", "\xA7\x80\xFF\xE4", CustomLineKind::Root, "", "\xA7\x80\xFF\xE4"},
        CustomCase{"WriterItem", "\t;<b>AT+CGMM", CustomLineKind::Item, "b", "AT+CGMM"},
        CustomCase{"ItemWithoutIndent", ";AT", CustomLineKind::Item, "", "AT"},
        CustomCase{"ItemBlanksIndent", "   ;<i>AT", CustomLineKind::Item, "i", "AT"},
        CustomCase{"BoldComment", "\t;<b>#note", CustomLineKind::Item, "bic", "#note"},
        CustomCase{"DisabledComment", "\t;<d><i><b>#note", CustomLineKind::Item, "bidc", "#note"},
        CustomCase{"ThreeItemTags", "\t;<d><i><b>AT+CGMR", CustomLineKind::Item, "bid", "AT+CGMR"},
        CustomCase{"ItemUnknownTag", ";<x>AT", CustomLineKind::Item, "", "<x>AT"},
        CustomCase{"BlankEndsItemRun", "; <b>AT", CustomLineKind::Item, "", " <b>AT"},
        CustomCase{"RepeatedItemTag", ";<I><i>x", CustomLineKind::Item, "i", "<i>x"},
        CustomCase{"EmptyItem", ";", CustomLineKind::Item, "", ""},
        CustomCase{"TabInsideText", ";A\tT", CustomLineKind::Item, "", "A\tT"},
        CustomCase{"Empty", "", CustomLineKind::Blank, "", ""},
        CustomCase{"BlanksAndTabs", " \t  \t", CustomLineKind::Blank, "", ""},
        CustomCase{"OnlyCr", "\r", CustomLineKind::Blank, "", ""}),
    [](const testing::TestParamInfo<CustomCase>& info) { return std::string(info.param.name); });

// Differs from the custom case in having a level in place of a kind, and no comment flag.
struct BaseCase {
    const char* name;
    std::string line;
    BaseLevel level;
    const char* flags; // "bid"
    std::string text;
};

void PrintTo(const BaseCase& c, std::ostream* os)
{
    *os << c.name;
}

class BaseLineGrammar : public testing::TestWithParam<BaseCase> {};

TEST_P(BaseLineGrammar, Parses)
{
    const pemro::BaseLine line = pemro::ParseBaseLine(GetParam().line);
    EXPECT_EQ(line.level, GetParam().level);
    // The base grammar knows no comments, so the last flag is fixed at false and a "c" can never
    // appear.
    EXPECT_EQ(Flags(line.bold, line.italic, line.disabled, false), GetParam().flags);
    EXPECT_EQ(line.text, GetParam().text);
}

// The semicolons after the indent pick the level: none is Top, one Level2, two Level3. At most a
// disabled tag and one emphasis tag are read, and at the top level italic does not count as
// emphasis. So ";;<D><B><I>x" is disabled and bold with the text "<I>x". An empty or blank line is
// a top-level entry with empty text here, where the custom grammar reports Blank.
INSTANTIATE_TEST_SUITE_P(
    Lines, BaseLineGrammar,
    testing::Values(BaseCase{"TopDisabledBold", "<D><B>Modem", BaseLevel::Top, "bd", "Modem"},
                    BaseCase{"TopLowerCase", "<b><d>Modem", BaseLevel::Top, "bd", "Modem"},
                    BaseCase{"TopItalicIsText", "<I>X", BaseLevel::Top, "", "<I>X"},
                    BaseCase{"Level2DisabledItalic", ";<D><I>AT+CPIN?", BaseLevel::Level2, "id", "AT+CPIN?"},
                    BaseCase{"Level2SecondEmphasisIsText", ";<B><I>X", BaseLevel::Level2, "b", "<I>X"},
                    BaseCase{"Level3", ";;AT+CGSN", BaseLevel::Level3, "", "AT+CGSN"},
                    BaseCase{"Level3ItalicThenBold", ";;<i><b>X", BaseLevel::Level3, "i", "<b>X"},
                    BaseCase{"AtMostTwoTags", ";;<D><B><I>x", BaseLevel::Level3, "bd", "<I>x"},
                    BaseCase{"IndentedLevel2", "\t;x", BaseLevel::Level2, "", "x"},
                    BaseCase{"BlankLineIsTopEntry", " \t ", BaseLevel::Top, "", ""},
                    BaseCase{"EmptyLineIsTopEntry", "", BaseLevel::Top, "", ""}),
    [](const testing::TestParamInfo<BaseCase>& info) { return std::string(info.param.name); });

// A delimiter closes the chunk before it, even an empty one, and nothing is added for an empty
// rest. "a\nb\n\n" therefore gives three chunks, "a", "b" and "", and not four.
TEST(SplitString, EveryDelimiterEndsAChunkAndAnEmptyRestIsNone)
{
    using V = std::vector<std::string>;
    EXPECT_EQ(pemro::SplitString("", '\n'), V{});
    EXPECT_EQ(pemro::SplitString("a", '\n'), V{"a"});
    EXPECT_EQ(pemro::SplitString("a\n", '\n'), V{"a"});
    EXPECT_EQ(pemro::SplitString("\n", '\n'), V{""});
    // The extra parentheses keep the commas inside the braces from being taken as separators of
    // macro arguments.
    EXPECT_EQ(pemro::SplitString("a\n\nb", '\n'), (V{"a", "", "b"}));
    EXPECT_EQ(pemro::SplitString("a\nb\n\n", '\n'), (V{"a", "b", ""}));
}

// Roots get upper-case tags in the order B, I, D; items get lower-case tags in the order d, i, b.
// The reader takes either form, but a saved file only stays byte for byte the same if the writer
// keeps to one order per line kind. Changing it would rewrite lines nobody edited.
TEST(WriterLines, TagsInFixedOrderAndCase)
{
    auto record = [](bool bold, bool italic, bool disabled) {
        pemro::TreeItemRecord r;
        r.bold = bold;
        r.italic = italic;
        r.disabled = disabled;
        return r;
    };
    EXPECT_EQ(pemro::RootLine(record(false, false, false), "Name"), "Name");
    EXPECT_EQ(pemro::RootLine(record(true, false, true), "Name"), "<B><D>Name");
    EXPECT_EQ(pemro::RootLine(record(true, true, true), "Name"), "<B><I><D>Name");
    EXPECT_EQ(pemro::ItemLine(record(false, false, false), "AT"), "\t;AT");
    EXPECT_EQ(pemro::ItemLine(record(true, true, true), "AT"), "\t;<d><i><b>AT");
    EXPECT_EQ(pemro::ItemLine(record(true, false, true), "AT"), "\t;<d><b>AT");
    EXPECT_EQ(pemro::ItemLine(record(true, true, false), "#c"), "\t;<i><b>#c");
    EXPECT_EQ(pemro::ItemLine(record(false, true, true), "#c"), "\t;<d><i>#c");
    // The reader drops CRs as well, so one left in an item text would not survive the next load;
    // the writer removes it before it adds the line end.
    EXPECT_EQ(pemro::ItemLine(record(false, false, false), "A\rT\r"), "\t;AT");
}

TEST(DefaultContent, FiveLinesWithCrLf)
{
    EXPECT_EQ(pemro::DefaultCustomFileContent(1),
              "<B>File 1 Test 0\r\n\t;<b>AT\r\n\t;<b>AT+CGMM\r\n\t;<b>AT+CGMR\r\n\t;<b>AT+COPS?\r\n");
}

// ---- Loader and writer ----

// The writer's failures come from the kernel: a file-size limit makes the write of the temporary fail
// with EFBIG whoever runs the test.
class FileSizeLimit {
public:
    // Lowers the limit for the whole process until the destructor runs, so an object should live
    // just as long as the call under test.
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &old_);
        // The default action of SIGXFSZ ends the process. It has to be ignored before the limit
        // drops, so that an oversized write returns EFBIG instead.
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = old_;
        // Only the soft limit is lowered. An unprivileged process may raise that again up to the
        // hard limit, which the destructor relies on.
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Undone in reverse: the limit goes up before the old signal handler returns, so at no moment
    // is the low limit in force with the default action.
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, previous_);
    }
    // A copy would restore the limit and the handler a second time, at the end of its own scope.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit old_{};
    void (*previous_)(int) = nullptr;
};

// Members are built in the order they are declared and destroyed in reverse. The editor is
// constructed from host and sequences, and tree refers into the editor, so this order must be kept
// when members are added or moved.
class CommandFiles : public testing::Test {
protected:
    testsupport::FakeTreeEditorHost host;
    testsupport::FakeSequenceControl sequences;
    pemro::CommandTreeEditor editor{host, sequences};
    pemro::CommandTree& tree = editor.Tree();

    // There is no range check here; the callers pass the file numbers 0 to 2.
    static std::string Name(int file) { return pemro::kCustomFileNames[static_cast<std::size_t>(file)]; }

    // Lists the direct children only, in tree order. The default kNoItem stands for the top level,
    // where the roots of all shown files follow one another.
    std::vector<std::string> Texts(TreeItem parent = kNoItem) const
    {
        std::vector<std::string> texts;
        for (const TreeItem item : tree.Children(parent))
            texts.push_back(tree.Text(item));
        return texts;
    }

    // Gives kNoItem for a slot that holds no root, so a test that goes on to use the item should
    // know the slot is filled.
    TreeItem Root(int file, int slot) const { return editor.Roots().Slot(file, slot).rootItem; }
    // at() throws when the child is missing, so a tree with too few items fails the test instead
    // of reading past the end.
    TreeItem Child(TreeItem parent, std::size_t index) const { return tree.Children(parent).at(index); }

    // Files 1 and 2 hidden, so that a case shows file 0 alone.
    void LoadFile0(const std::string& bytes)
    {
        // Has to be set before Rebuild, since the load consults these flags to decide which files
        // to create and read.
        host.hidden = {false, true, true};
        host.Write(Name(0), bytes);
        // ASSERT_TRUE needs a function that returns void, and on failure it leaves only this
        // helper; the test that called it goes on.
        ASSERT_TRUE(editor.Rebuild());
    }

    // Every file in the folder, to see that a failure left nothing behind.
    std::vector<std::string> FolderEntries() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(host.dataFolder))
            names.push_back(entry.path().filename().string());
        // directory_iterator promises no order, so the names are sorted before they are compared
        // with a list.
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(CommandFiles, EmptyFolderGetsTheThreeDefaultFilesInTheirColours)
{
    ASSERT_TRUE(editor.LoadCommandFiles(false));
    // The defaults hold the same four items under each root; only the root name carries the file
    // number.
    const std::vector<std::string> items{"AT", "AT+CGMM", "AT+CGMR", "AT+COPS?"};
    EXPECT_EQ(Texts(), (std::vector<std::string>{"File 0 Test 0", "File 1 Test 0", "File 2 Test 0"}));
    for (int n = 0; n < 3; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(host.Read(Name(n)), pemro::DefaultCustomFileContent(n));
        const TreeItem root = Root(n, 0);
        EXPECT_EQ(tree.ItemColor(root), pemro::FileColour(n));
        EXPECT_TRUE(tree.IsItemBold(root));
        EXPECT_EQ(Texts(root), items);
        for (const TreeItem item : tree.Children(root)) {
            EXPECT_EQ(tree.ItemColor(item), pemro::FileColour(n));
            EXPECT_TRUE(tree.IsItemBold(item));
            // Starts out as italic, so the check below can pass only if GetItemFont really writes
            // the field.
            pemro::ItemFont font{true};
            ASSERT_TRUE(tree.GetItemFont(item, &font));
            EXPECT_FALSE(font.italic);
            EXPECT_EQ(editor.FileOfItem(item), n);
        }
        // Saving depends on this flag: in the tests where a file could not be read, it is false
        // and SaveCustomFile refuses to write.
        EXPECT_TRUE(editor.Roots().readWhole[static_cast<std::size_t>(n)]);
    }
    // The loop compares the tree with FileColour itself and would not notice a changed table.
    // These literals pin the actual values.
    EXPECT_EQ(pemro::FileColour(0), 0x800000u);
    EXPECT_EQ(pemro::FileColour(1), 0xC00080u);
    EXPECT_EQ(pemro::FileColour(2), 0xC04000u);
    EXPECT_TRUE(tree.Visible());
    EXPECT_TRUE(host.dialogs.boxes.empty());
}

TEST_F(CommandFiles, MissingDataFolderIsCreated)
{
    std::filesystem::remove_all(host.root.path() / "Vorel");
    ASSERT_TRUE(editor.LoadCommandFiles(false));
    EXPECT_EQ(host.Read(Name(2)), pemro::DefaultCustomFileContent(2));
    EXPECT_EQ(Texts().size(), 3u);
}

TEST_F(CommandFiles, DataFolderThatCannotBeMadeIsAFileError)
{
    std::filesystem::remove_all(host.root.path() / "Vorel");
    // A regular file in the way makes creating the folder fail whoever runs the test. The load
    // stops there, before anything enters the tree.
    testsupport::WriteFile(host.root.path() / "Vorel", "not a folder");
    EXPECT_FALSE(editor.LoadCommandFiles(false));
    ASSERT_EQ(host.dialogs.fileErrors.size(), 1u);
    EXPECT_NE(host.dialogs.fileErrors[0].find(host.dataFolder.string()), std::string::npos);
    EXPECT_EQ(tree.Count(), 0u);
}

TEST_F(CommandFiles, DefaultFileThatCannotBeWrittenEndsTheLoad)
{
    // Starts as true, so that the false checked below has to come from the call.
    bool loaded = true;
    {
        // The content of file 0 starts with "<B>File 0 Test 0", which is already longer than 8
        // bytes, so the very first default file fails. The inner scope lifts the limit again
        // before gtest reports anything.
        const FileSizeLimit limit(8);
        loaded = editor.LoadCommandFiles(false);
    }
    EXPECT_FALSE(loaded);
    ASSERT_EQ(host.dialogs.fileErrors.size(), 1u);
    // The error names the real file and not the temporary one that the write failed on.
    EXPECT_EQ(host.dialogs.fileErrors[0], pemro::FileErrorText(host.File(Name(0)), EFBIG));
    EXPECT_EQ(tree.Count(), 0u);
    // Neither the target nor the half-written temporary may remain, or the next load would find a
    // file there and take it for the user's.
    EXPECT_TRUE(FolderEntries().empty());
}

TEST_F(CommandFiles, OlderFileBecomesFile0AndStays)
{
    host.Write("ATCommands_Custom.txt", "Old\r\n\t;ATI\r\n");
    ASSERT_TRUE(editor.LoadCommandFiles(false));
    EXPECT_EQ(host.Read(Name(0)), "Old\r\n\t;ATI\r\n");
    // The older file is copied and not renamed: afterwards both names hold the same bytes.
    EXPECT_EQ(host.Read("ATCommands_Custom.txt"), "Old\r\n\t;ATI\r\n");
    // Files 1 and 2 never look at the older file.
    EXPECT_EQ(host.Read(Name(1)), pemro::DefaultCustomFileContent(1));
    EXPECT_EQ(Texts(), (std::vector<std::string>{"Old", "File 1 Test 0", "File 2 Test 0"}));
}

TEST_F(CommandFiles, HiddenFileIsNeitherCreatedNorReadNorSaved)
{
    host.hidden[1] = true;
    ASSERT_TRUE(editor.LoadCommandFiles(false));
    EXPECT_FALSE(std::filesystem::exists(host.File(Name(1))));
    EXPECT_EQ(Texts(), (std::vector<std::string>{"File 0 Test 0", "File 2 Test 0"}));
    for (int k = 0; k < pemro::kRootSlotCount; ++k)
        EXPECT_TRUE(editor.Roots().Slot(1, k).currentText.empty());
    // A hidden file was not read, so its slots are empty; writing it from them would replace the
    // user's roots with nothing.
    EXPECT_FALSE(editor.SaveCustomFile(1));
    EXPECT_FALSE(std::filesystem::exists(host.File(Name(1))));
    // The load itself was silent about the hidden file, so the single box belongs to the refused
    // save.
    ASSERT_EQ(host.dialogs.boxes.size(), 1u);
    EXPECT_NE(host.dialogs.boxes[0].text.find("ATCommands_Custom1.txt"), std::string::npos);
    EXPECT_EQ(host.dialogs.boxes[0].kind, pemro::BoxKind::Warning);
}

TEST_F(CommandFiles, RecordsAndSlotsFollowTheFile)
{
    // One root with a single item, one with three and one with none. That covers an only, a first,
    // a middle and a last item, and shows that a root without items is still no leaf.
    host.Write(Name(1), "A\r\n\t;a1\r\nB\r\n\t;b1\r\n\t;b2\r\n\t;b3\r\nC\r\n");
    host.hidden = {true, false, true};
    ASSERT_TRUE(editor.LoadCommandFiles(false));
    const pemro::RootTable& roots = editor.Roots();
    for (int k = 0; k < 3; ++k) {
        const pemro::TreeItemRecord* record = tree.Record(Root(1, k));
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->slotFile, 1);
        EXPECT_EQ(record->slot, k);
        EXPECT_EQ(record->firstRoot, k == 0);
        // Last means the last root present, slot 2 here, not the last slot of the table.
        EXPECT_EQ(record->lastRoot, k == 2);
        EXPECT_FALSE(record->leaf);
        EXPECT_TRUE(record->inFile1 && !record->inFile0 && !record->inFile2);
        // Both texts start out equal after a load. Edits such as a rename or a mark then go into
        // currentText.
        EXPECT_EQ(roots.Slot(1, k).currentText, roots.Slot(1, k).loadedName);
    }
    EXPECT_EQ(roots.Slot(1, 1).currentText, "B");
    for (int k = 3; k < pemro::kRootSlotCount; ++k)
        EXPECT_EQ(roots.Slot(1, k).rootItem, kNoItem);

    const pemro::TreeItemRecord* a1 = tree.Record(Child(Root(1, 0), 0));
    // An only child is first and last at once, so code that moves items must test both flags and
    // not treat them as opposites.
    EXPECT_TRUE(a1->firstItem && a1->lastItem && a1->leaf && a1->inFile1);
    const std::vector<TreeItem> b = tree.Children(Root(1, 1));
    EXPECT_TRUE(tree.Record(b[0])->firstItem && !tree.Record(b[0])->lastItem);
    EXPECT_TRUE(!tree.Record(b[1])->firstItem && !tree.Record(b[1])->lastItem);
    EXPECT_TRUE(!tree.Record(b[2])->firstItem && tree.Record(b[2])->lastItem);
}

TEST_F(CommandFiles, CommentAndDisabledColoursWinInThatOrder)
{
    // The second item is both a comment and disabled, which is the case that shows which colour
    // takes precedence.
    host.Write(Name(2), "<D>Off\r\nR\r\n\t;<b>#note\r\n\t;<d>#off\r\n\t;<i>AT\r\n");
    host.hidden = {true, true, false};
    ASSERT_TRUE(editor.LoadCommandFiles(false));
    EXPECT_EQ(tree.ItemColor(Root(2, 0)), pemro::kDisabledColour);
    const TreeItem root = Root(2, 1);
    struct Expect {
        pemro::Colour colour;
        bool italic;
        bool comment;
    };
    // One row per item. "#note" gets the comment colour, "#off" the disabled grey although it
    // stays a comment in its record, and "AT" the colour of file 2. The italic of the first two
    // comes from the # alone, since neither has an italic tag.
    const std::vector<Expect> expected{
        {0x4A6D00u, true, true}, {0xC0C0C0u, true, true}, {0xC04000u, true, false}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        const TreeItem item = Child(root, i);
        EXPECT_EQ(tree.ItemColor(item), expected[i].colour);
        pemro::ItemFont font;
        ASSERT_TRUE(tree.GetItemFont(item, &font));
        EXPECT_EQ(font.italic, expected[i].italic);
        EXPECT_EQ(tree.Record(item)->comment, expected[i].comment);
        EXPECT_EQ(tree.Record(item)->italic, expected[i].italic);
    }
}

TEST_F(CommandFiles, ItemsAboveTheFirstRootStandOnTheTopLevelOfTheirOwnFile)
{
    host.Write(Name(0), "R0\r\n\t;x\r\n");
    // File 0 has just ended inside R0 when this loose line is read. The loader must forget the
    // last root at the start of each file, or "loose" would land under R0 and later be saved to
    // the wrong file.
    host.Write(Name(1), "\t;loose\r\nR1\r\n\t;y\r\n");
    host.hidden[2] = true;
    ASSERT_TRUE(editor.LoadCommandFiles(false));
    EXPECT_EQ(Texts(), (std::vector<std::string>{"R0", "loose", "R1"}));
    EXPECT_EQ(Texts(Root(0, 0)), std::vector<std::string>{"x"});
    EXPECT_EQ(editor.FileOfItem(tree.Children(kNoItem)[1]), 1);
}

TEST_F(CommandFiles, SixteenRootsAfterABlankLineFillEverySlot)
{
    // The blank line must not use up a slot; if it did, the sixteenth root would no longer fit.
    std::string file = "\r\n";
    for (int k = 0; k < 16; ++k)
        file += "Root" + std::to_string(k) + "\r\n\t;i" + std::to_string(k) + "\r\n";
    LoadFile0(file);
    for (int k = 0; k < 16; ++k)
        EXPECT_EQ(editor.Roots().Slot(0, k).currentText, "Root" + std::to_string(k));
    EXPECT_TRUE(tree.Record(Root(0, 15))->lastRoot);
    // Exactly sixteen roots fill the table with nothing left over. The tail starts only with a
    // seventeenth.
    EXPECT_TRUE(editor.Roots().tail[0].empty());
}

TEST_F(CommandFiles, RootsPastTheSixteenthAreHiddenButKeptForTheWriter)
{
    std::string file;
    for (int k = 0; k < 20; ++k)
        file += "Root" + std::to_string(k) + "\r\n\t;i" + std::to_string(k) + "\r\n";
    LoadFile0(file);
    EXPECT_EQ(Texts().size(), 16u);
    EXPECT_EQ(Texts().back(), "Root15");
    EXPECT_TRUE(tree.Record(Root(0, 15))->lastRoot);
    EXPECT_EQ(editor.Roots().tail[0].front(), "Root16");
    // The tail holds raw lines, not roots: 20 roots less the 16 shown leaves 4, at two lines each,
    // which makes 8.
    EXPECT_EQ(editor.Roots().tail[0].size(), 8u);

    // An edit of a shown root keeps the hidden ones; Add Root finds no free slot.
    tree.Record(Root(0, 0))->disabled = true;
    // The second argument asks for a new root. With all slots taken the save still succeeds and
    // adds none.
    ASSERT_TRUE(editor.SaveCustomFile(0, true));
    // Only the first line changes, from "Root0" to "<D>Root0"; the hidden roots come back
    // unaltered behind the sixteenth.
    EXPECT_EQ(host.Read(Name(0)), "<D>" + file);
}

TEST_F(CommandFiles, BaseFileHasThreeLevelsInBlackAndGrey)
{
    // With customOnly off, the base file is loaded too, after the custom files. That is why the
    // entry of file 2 comes first in the tree and the base entries start at index 1.
    host.customOnly = false;
    host.hidden = {true, true, false};
    host.Write("ATCommands_Base.txt", "<B>Modem\r\n;<b>AT+CGMI\r\n;;AT+CGMM\r\n<D>Old\r\n;;<i>loose");
    ASSERT_TRUE(editor.LoadCommandFiles(false));
    EXPECT_EQ(Texts(), (std::vector<std::string>{"File 2 Test 0", "Modem", "Old", "loose"}));
    const TreeItem modem = tree.Children(kNoItem)[1];
    const TreeItem cgmi = Child(modem, 0);
    const TreeItem cgmm = Child(cgmi, 0);
    const TreeItem old = tree.Children(kNoItem)[2];
    EXPECT_EQ(tree.Text(cgmi), "AT+CGMI");
    EXPECT_EQ(tree.Text(cgmm), "AT+CGMM");
    // A level-3 line with no level-2 line under its top-level entry stands on the top level.
    EXPECT_EQ(Texts(old), std::vector<std::string>{});

    EXPECT_TRUE(tree.IsItemBold(modem) && tree.IsItemBold(cgmi) && !tree.IsItemBold(cgmm));
    // "Old" has no bold tag and is bold all the same, as a top-level entry of the base file; lower
    // levels are bold only when tagged.
    EXPECT_TRUE(tree.IsItemBold(old));
    EXPECT_EQ(tree.ItemColor(modem), 0x000000u);
    EXPECT_EQ(tree.ItemColor(cgmm), 0x000000u);
    EXPECT_EQ(tree.ItemColor(old), 0xC0C0C0u);
    EXPECT_EQ(tree.ItemColor(Root(2, 0)), 0xC04000u);

    const pemro::TreeItemRecord* top = tree.Record(modem);
    // The bold of a base entry lives in the tree's display only, so the record says not bold even
    // for "<B>Modem". File() is -1 because the entry belongs to no custom file.
    EXPECT_TRUE(top->base && top->baseTopLevel && !top->leaf && !top->bold && top->File() == -1);
    EXPECT_FALSE(tree.Record(cgmi)->leaf);
    EXPECT_TRUE(tree.Record(cgmm)->leaf && tree.Record(cgmm)->base);
    EXPECT_EQ(tree.Record(cgmm)->slotFile, -1);
    // With -1 an item of the base file cannot be mistaken for one in a custom file when the number
    // goes on to a save.
    EXPECT_EQ(editor.FileOfItem(cgmm), -1);
}

TEST_F(CommandFiles, BaseFileLastLevel3LineWithoutLineEndStaysUnderItsLevel2)
{
    host.customOnly = false;
    host.hidden = {true, true, true};
    // Each line ends differently: a bare LF, a CR with LF, and a lone CR at the end of the file.
    // The custom grammar would drop that last CR; here it stays in the text.
    host.Write("ATCommands_Base.txt", "Top\n;Two\r\n;;<i>three\r");
    ASSERT_TRUE(editor.LoadCommandFiles(false));
    const TreeItem two = Child(tree.FirstRoot(), 0);
    ASSERT_EQ(Texts(two).size(), 1u);
    // Only a CR before a LF belongs to the line end.
    EXPECT_EQ(Texts(two)[0], "three\r");
    pemro::ItemFont font;
    ASSERT_TRUE(tree.GetItemFont(Child(two, 0), &font));
    EXPECT_TRUE(font.italic);
    // As with bold, the italic of a base line reaches the font but not the record.
    EXPECT_FALSE(tree.Record(Child(two, 0))->italic);
}

TEST_F(CommandFiles, MissingBaseFileIsCreatedWithTheReferenceListAndLoaded)
{
    host.customOnly = false;
    ASSERT_TRUE(editor.LoadCommandFiles(false));
    EXPECT_TRUE(host.dialogs.fileErrors.empty());
    EXPECT_EQ(host.Read("ATCommands_Base.txt"), pemro::DefaultBaseFileContent());
    const std::vector<std::string> roots = Texts();
    // Guards the index below: the three custom roots take positions 0 to 2, so the first base
    // entry is at 3.
    ASSERT_GT(roots.size(), 3u);
    EXPECT_EQ(roots[3], "General");
    const pemro::TreeItemRecord* general = tree.Record(tree.Children(pemro::kNoItem)[3]);
    ASSERT_NE(general, nullptr);
    EXPECT_TRUE(general->base && general->baseTopLevel);

    // Once there, it is the user's: a changed list is read as it stands and never written.
    host.Write("ATCommands_Base.txt", "<B>Mine\r\n");
    ASSERT_TRUE(editor.Rebuild());
    EXPECT_EQ(Texts().back(), "Mine");
    EXPECT_EQ(host.Read("ATCommands_Base.txt"), "<B>Mine\r\n");
}

TEST_F(CommandFiles, UnopenableBaseFileIsReportedAndTheTreeKeepsItsVisibility)
{
    host.customOnly = false;
    // A link to itself: something stands there, so nothing is created over it, and it cannot be opened.
    std::filesystem::create_symlink("ATCommands_Base.txt", host.File("ATCommands_Base.txt"));
    // A successful load shows the tree. Starting from hidden makes it visible, in the check at the
    // end, that a failed load does not get that far.
    tree.SetVisible(false);
    EXPECT_FALSE(editor.LoadCommandFiles(false));
    ASSERT_EQ(host.dialogs.fileErrors.size(), 1u);
    EXPECT_EQ(host.dialogs.fileErrors[0], pemro::FileErrorText(host.File("ATCommands_Base.txt"), ELOOP));
    // The custom files were loaded before the base file failed, so their three roots stay in the
    // tree although the call returns false.
    EXPECT_EQ(Texts().size(), 3u);
    EXPECT_FALSE(tree.Visible());
}

TEST_F(CommandFiles, RefreshHideTreeHidesAndRefreshTreeShows)
{
    ASSERT_TRUE(editor.RefreshHideTree());
    EXPECT_FALSE(tree.Visible());
    EXPECT_EQ(Texts().size(), 3u);
    // The count is still three after a second load, so the tree is emptied before it is filled
    // again.
    ASSERT_TRUE(editor.RefreshTree());
    EXPECT_TRUE(tree.Visible());
    EXPECT_EQ(Texts().size(), 3u);
    // No sequence was running, so neither refresh had anything to stop.
    EXPECT_TRUE(sequences.calls.empty());
}

TEST_F(CommandFiles, RebuildStopsARunningSequenceFirst)
{
    sequences.timer = true;
    ASSERT_TRUE(editor.Rebuild());
    // The order counts as well as the calls: looping ends before the sequence itself does.
    EXPECT_EQ(sequences.calls, (std::vector<std::string>{"StopLooping", "StopSequencing"}));
}

TEST_F(CommandFiles, FileWhoseSizeCannotBeHadIsSkippedAndNeverRewritten)
{
    // A folder under the file's name exists, so no default is written over it, yet it has no
    // content that could be read.
    std::filesystem::create_directories(host.File(Name(1)));
    ASSERT_TRUE(editor.LoadCommandFiles(false));
    // One unreadable custom file costs a warning and not the load: the call returns true and the
    // other two files are in the tree.
    EXPECT_EQ(host.dialogs.boxes,
              (std::vector<ShownBox>{{"", "Function GetFileSize(...) failed", pemro::BoxKind::Warning}}));
    EXPECT_EQ(Texts(), (std::vector<std::string>{"File 0 Test 0", "File 2 Test 0"}));
    EXPECT_EQ(editor.Roots().Slot(1, 0).rootItem, kNoItem);
    // Slots of a skipped file look just like those of an empty one. This flag tells them apart and
    // keeps a save from writing the emptiness back.
    EXPECT_FALSE(editor.Roots().readWhole[1]);
    EXPECT_FALSE(editor.SaveCustomFile(1));
    EXPECT_TRUE(std::filesystem::is_directory(host.File(Name(1))));
}

TEST_F(CommandFiles, FilesThatAreNoRegularFilesAreRefusedWithoutWaiting)
{
    // A FIFO as a custom file: the load neither waits for a writer nor rewrites it.
    host.customOnly = false;
    const testsupport::Fifo fifo(host.File(Name(1)));
    bool loaded = false;
    // Opening a FIFO for reading normally blocks until somebody opens it for writing, so a loader
    // that opened the file without looking at its type would hang here.
    EXPECT_TRUE(fifo.ReturnsWithoutWriter([&] { loaded = editor.LoadCommandFiles(false); }));
    EXPECT_TRUE(loaded);
    EXPECT_EQ(host.dialogs.boxes,
              (std::vector<ShownBox>{{"", "Function GetFileSize(...) failed", pemro::BoxKind::Warning}}));
    EXPECT_FALSE(editor.Roots().readWhole[1]);
    EXPECT_FALSE(editor.SaveCustomFile(1));

    // The base file as a link to an endless device, then as a file past the bound: refused and said why.
    struct BaseCase {
        // Puts the unsuitable file in place; the path must be free when this is called.
        std::function<void(const std::filesystem::path&)> make;
        std::string why;
    };
    const BaseCase cases[] = {
        {[](const std::filesystem::path& path) { std::filesystem::create_symlink("/dev/zero", path); },
         "Not a regular file."},
        {[](const std::filesystem::path& path) {
             testsupport::WriteFile(path, "<B>Big\r\n");
             // One byte more than the bound is the smallest size that must be refused. Growing the
             // file this way avoids writing all those bytes.
             std::filesystem::resize_file(path, pemro::kMaxCommandFileBytes + 1);
         },
         "Larger than " + std::to_string(pemro::kMaxCommandFileBytes) + " bytes."},
    };
    for (const BaseCase& c : cases) {
        SCOPED_TRACE(c.why);
        const std::filesystem::path base = host.File("ATCommands_Base.txt");
        // A base file is already there, from the first load or from the case before, and
        // create_symlink fails on an existing name.
        std::filesystem::remove(base);
        c.make(base);
        host.dialogs.boxes.clear();
        bool rebuilt = true;
        EXPECT_TRUE(fifo.ReturnsWithoutWriter([&] { rebuilt = editor.Rebuild(); }));
        EXPECT_FALSE(rebuilt);
        // The FIFO is still in place as file 1, so each rebuild warns about that first. The box
        // for the base file comes second and is an error, because that failure makes the call
        // return false.
        EXPECT_EQ(host.dialogs.boxes,
                  (std::vector<ShownBox>{{"", "Function GetFileSize(...) failed", pemro::BoxKind::Warning},
                                         {"", base.string() + "\n" + c.why, pemro::BoxKind::Error}}));
        EXPECT_EQ(Texts(), (std::vector<std::string>{"File 0 Test 0", "File 2 Test 0"}));
    }
}

// ---- Writer ----

struct SaveCase {
    const char* name;
    // Loaded with files 1 and 2 hidden, so slot numbers in an edit refer to file 0.
    std::string file; // custom file 0 before
    // What the edit does before the save, on the freshly loaded tree.
    void (*edit)(pemro::CommandTreeEditor&);
    // Handed to SaveCustomFile, where true asks for a new bold root in the first free slot.
    bool addRoot;
    std::string expected;
};

void PrintTo(const SaveCase& c, std::ostream* os)
{
    *os << c.name;
}

// An edit of a root is left pending as a mark in front of its slot text. The next save reads the
// mark, carries out the edit in the lines it writes and takes the mark away again.
void MarkRoot(pemro::CommandTreeEditor& editor, int slot, const char* mark)
{
    auto& text = editor.Roots().Slot(0, slot).currentText;
    text = mark + text;
}

void MarkItem(pemro::CommandTreeEditor& editor, int slot, std::size_t index)
{
    pemro::CommandTree& tree = editor.Tree();
    const TreeItem item = tree.Children(editor.Roots().Slot(0, slot).rootItem).at(index);
    // An item has no slot, so its mark goes into the text in the tree. The only direction marked
    // here is down; moving an item up means marking the one above it.
    tree.SetText(item, pemro::kMarkMoveLeafDown + tree.Text(item));
}

// The roots have one, no, two and one items, so an item that ends up under the wrong root changes
// the result visibly.
const std::string kFourRoots = "R0\r\n\t;a\r\nR1\r\nR2\r\n\t;c1\r\n\t;c2\r\nR3\r\n\t;d\r\n";
const std::string kThreeItems = "<B>R\r\n\t;first\r\n\t;second\r\n\t;third\r\n";

// WithParamInterface adds only the parameter. TestWithParam would bring in testing::Test a second
// time, next to the one from CommandFiles.
class Writer : public CommandFiles, public testing::WithParamInterface<SaveCase> {};

TEST_P(Writer, WritesTheFileAsTheEditLeftIt)
{
    LoadFile0(GetParam().file);
    // A case without an edit leaves this null and tests the save alone.
    if (GetParam().edit != nullptr)
        GetParam().edit(editor);
    ASSERT_TRUE(editor.SaveCustomFile(0, GetParam().addRoot));
    EXPECT_EQ(host.Read(Name(0)), GetParam().expected);
    // The marks are consumed: the table holds none afterwards and no item text carries one.
    for (int k = 0; k < pemro::kRootSlotCount; ++k)
        EXPECT_FALSE(editor.Roots().Slot(0, k).currentText.starts_with("%&")) << k;
    // Walks the whole tree and not just one level, so a mark left on an item below a root is found
    // too.
    for (TreeItem item = tree.FirstRoot(); item != kNoItem; item = tree.NextInOrder(item))
        EXPECT_FALSE(tree.Text(item).starts_with("%&")) << tree.Text(item);
}

// A root moved down is held back together with its items until the next root has been written:
// marking R2 turns R0, R1, R2, R3 into R0, R1, R3, R2, with c1 and c2 still following R2. Items
// move the same way within their root. A deletion leaves out the root and its items. A new root is
// named after its file and slot, so "new item 03" stands for file 0, slot 3.
INSTANTIATE_TEST_SUITE_P(
    Edits, Writer,
    testing::Values(
        SaveCase{"MoveDownThirdOfFourRoots", kFourRoots,
                 [](pemro::CommandTreeEditor& e) { MarkRoot(e, 2, pemro::kMarkMoveRootDown); }, false,
                 "R0\r\n\t;a\r\nR1\r\nR3\r\n\t;d\r\nR2\r\n\t;c1\r\n\t;c2\r\n"},
        // No successor: the held root is still written, last.
        SaveCase{"MoveDownLastRootLosesNothing", kFourRoots,
                 [](pemro::CommandTreeEditor& e) { MarkRoot(e, 3, pemro::kMarkMoveRootDown); }, false,
                 kFourRoots},
        SaveCase{"MoveDownSixteenthRootBeforeTheHiddenOnes",
                 [] {
                     // Seventeen roots put the last one, R16, into the tail. R15 is then the last
                     // root shown.
                     std::string f;
                     for (int k = 0; k < 17; ++k)
                         f += "R" + std::to_string(k) + "\r\n\t;i\r\n";
                     return f;
                 }(),
                 [](pemro::CommandTreeEditor& e) { MarkRoot(e, 15, pemro::kMarkMoveRootDown); }, false,
                 [] {
                     // Same text as the input: R15 has no shown successor to change places with,
                     // and the move does not reach past the tail's first root.
                     std::string f;
                     for (int k = 0; k < 17; ++k)
                         f += "R" + std::to_string(k) + "\r\n\t;i\r\n";
                     return f;
                 }()},
        SaveCase{"MoveUpSecondItem", kThreeItems, [](pemro::CommandTreeEditor& e) { MarkItem(e, 0, 0); },
                 false, "<B>R\r\n\t;second\r\n\t;first\r\n\t;third\r\n"},
        SaveCase{"MoveDownLastItemLosesNothing", kThreeItems,
                 [](pemro::CommandTreeEditor& e) { MarkItem(e, 0, 2); }, false, kThreeItems},
        SaveCase{"DeleteRootDropsItsItems", kFourRoots,
                 [](pemro::CommandTreeEditor& e) {
                     // A deletion has two parts: the mark tells the writer to drop the root, and
                     // the item with its children leaves the tree. The mark has to be set first
                     // here, as it goes in front of the text still in the slot.
                     MarkRoot(e, 2, pemro::kMarkDeleted);
                     e.Tree().DeleteItem(e.Roots().Slot(0, 2).rootItem);
                 },
                 false, "R0\r\n\t;a\r\nR1\r\nR3\r\n\t;d\r\n"},
        SaveCase{"AddRootInFirstFreeSlot", "A\r\nB\r\nC\r\n", nullptr, true,
                 "A\r\nB\r\nC\r\n<B>new item 03\r\n"},
        SaveCase{"AddRootIntoTheSlotADeleteFreed", "A\r\nB\r\nC\r\n",
                 [](pemro::CommandTreeEditor& e) {
                     // Clearing the text and the item frees slot 1, so the new root lands between
                     // A and C. The item for B is still in the tree but is not written: the slots
                     // decide which roots the file gets.
                     e.Roots().Slot(0, 1).currentText.clear();
                     e.Roots().Slot(0, 1).rootItem = kNoItem;
                 },
                 true, "A\r\n<B>new item 01\r\nC\r\n"},
        SaveCase{"ItemTextLosesItsCr", kThreeItems,
                 [](pemro::CommandTreeEditor& e) {
                     // Gives "first" once the CRs are removed, so the saved file equals the
                     // original.
                     e.Tree().SetText(e.Tree().FirstChild(e.Tree().FirstRoot()), "fi\rrst\r");
                 },
                 false, kThreeItems},
        SaveCase{"RootTextComesFromTheSlot", kThreeItems,
                 [](pemro::CommandTreeEditor& e) { e.Roots().Slot(0, 0).currentText = "Renamed"; }, false,
                 "<B>Renamed\r\n\t;first\r\n\t;second\r\n\t;third\r\n"},
        SaveCase{"FlagsFromTheRecords", kThreeItems,
                 [](pemro::CommandTreeEditor& e) {
                     // The tags come from the records, not from the tree's fonts, which this edit
                     // does not touch. The root was already bold from its own tag, hence "<B><D>"
                     // in the result.
                     pemro::CommandTree& t = e.Tree();
                     t.Record(t.FirstRoot())->disabled = true;
                     pemro::TreeItemRecord* item = t.Record(t.FirstChild(t.FirstRoot()));
                     item->disabled = item->italic = item->bold = true;
                 },
                 false, "<B><D>R\r\n\t;<d><i><b>first\r\n\t;second\r\n\t;third\r\n"},
        // A root of tags only has an empty name; its slot is still taken and its items stay.
        SaveCase{"RootWithEmptyNameKeepsItsItems", "<B>\r\n\t;x\r\n", nullptr, true,
                 "<B>\r\n\t;x\r\n<B>new item 01\r\n"}),
    [](const testing::TestParamInfo<SaveCase>& info) { return std::string(info.param.name); });

TEST_F(CommandFiles, AddRootNumbersTheNewRootByFileAndSlot)
{
    for (int n = 0; n < 3; ++n)
        host.Write(Name(n), "A\r\nB\r\nC\r\n");
    ASSERT_TRUE(editor.LoadCommandFiles(false));
    for (int n = 0; n < 3; ++n) {
        ASSERT_TRUE(editor.SaveCustomFile(n, true));
        // The digits are the file and then the slot: three roots fill slots 0 to 2, so file 1 gets
        // "new item 13".
        EXPECT_EQ(host.Read(Name(n)), "A\r\nB\r\nC\r\n<B>new item " + std::to_string(n) + "3\r\n");
    }
}

TEST_F(CommandFiles, SaveWritesTheFileOfTheItemActedOnAndNoOther)
{
    // Equal root names in two files: the name says nothing about the file.
    host.Write(Name(0), "Same\r\n\t;zero\r\n");
    host.Write(Name(1), "Same\r\n\t;one\r\n");
    host.hidden[2] = true;
    ASSERT_TRUE(editor.LoadCommandFiles(false));
    const TreeItem one = Child(Root(1, 0), 0);
    // The selection is put in file 0 while file 1 is saved, to show that the selected item has no
    // say in which file is written.
    tree.SelectItem(Child(Root(0, 0), 0));
    tree.Record(one)->disabled = true;
    // Changed on disk behind the editor's back. Any write to file 0 would replace this text with
    // the loaded roots.
    host.Write(Name(0), "untouched");
    ASSERT_TRUE(editor.SaveCustomFile(editor.FileOfItem(one)));
    EXPECT_EQ(host.Read(Name(1)), "Same\r\n\t;<d>one\r\n");
    EXPECT_EQ(host.Read(Name(0)), "untouched");
    EXPECT_EQ(editor.FileOfItem(Root(1, 0)), 1);
    EXPECT_EQ(editor.FileOfItem(Root(0, 0)), 0);
    // No item gives -1, the same answer as for an item of the base file.
    EXPECT_EQ(editor.FileOfItem(kNoItem), -1);
}

TEST_F(CommandFiles, ItemsAboveTheFirstRootAreWrittenBack)
{
    LoadFile0("\t;loose\r\n\t;<b>two\r\nR\r\n\t;x\r\n");
    // Move Down on the first loose item.
    tree.SetText(tree.FirstRoot(), pemro::kMarkMoveLeafDown + tree.Text(tree.FirstRoot()));
    // Loose items have no root slot, so the writer must take them from the top level of the tree
    // and put them ahead of the first root, applying their marks as it goes.
    ASSERT_TRUE(editor.SaveCustomFile(0));
    EXPECT_EQ(host.Read(Name(0)), "\t;<b>two\r\n\t;loose\r\nR\r\n\t;x\r\n");
}

// ---- Failing writes ----

class FailingSave : public CommandFiles {
protected:
    // Leaves one root edit and one item edit pending, because the two kinds of mark are kept in
    // different places and a failed save must preserve both.
    void SetUp() override
    {
        LoadFile0(kFourRoots);
        MarkRoot(editor, 1, pemro::kMarkMoveRootDown);
        MarkItem(editor, 2, 0);
    }

    // A failed save reports twice, once as a file error with the system's reason and once as a
    // warning box.
    void ExpectNothingChanged(int error)
    {
        EXPECT_EQ(host.Read(Name(0)), kFourRoots);
        EXPECT_EQ(host.dialogs.fileErrors,
                  std::vector<std::string>{pemro::FileErrorText(host.File(Name(0)), error)});
        EXPECT_EQ(host.dialogs.boxes,
                  (std::vector<ShownBox>{{"", "Error opening ATCommands_Custom", pemro::BoxKind::Warning}}));
        // The marks are still pending, as if the save had not been tried.
        EXPECT_EQ(editor.Roots().Slot(0, 1).currentText, std::string(pemro::kMarkMoveRootDown) + "R1");
        EXPECT_EQ(tree.Text(Child(Root(0, 2), 0)), std::string(pemro::kMarkMoveLeafDown) + "c1");
        // The custom file alone: a temporary left behind by the failed write would show up here.
        EXPECT_EQ(FolderEntries(), std::vector<std::string>{Name(0)});
    }
};

TEST_F(FailingSave, FullDiskLeavesTheFileAsItWas)
{
    {
        // Ten bytes are fewer than kFourRoots needs, so the write breaks off partway. The old file
        // survives because the new content goes to a temporary first.
        const FileSizeLimit limit(10);
        EXPECT_FALSE(editor.SaveCustomFile(0));
    }
    ExpectNothingChanged(EFBIG);
}

TEST_F(FailingSave, ReadOnlyFileIsNotReplaced)
{
    // Replacing a file by rename needs write permission on the folder only, so without a check of
    // the file itself its read-only mode would be ignored.
    std::filesystem::permissions(host.File(Name(0)), std::filesystem::perms::owner_read);
    EXPECT_FALSE(editor.SaveCustomFile(0));
    ExpectNothingChanged(EACCES);
}

TEST_F(FailingSave, MissingDataFolderIsNotCreatedBySaving)
{
    std::filesystem::remove_all(host.dataFolder);
    // A load creates a missing data folder, a save does not: it fails with ENOENT.
    EXPECT_FALSE(editor.SaveCustomFile(0));
    EXPECT_FALSE(std::filesystem::exists(host.dataFolder));
    EXPECT_EQ(host.dialogs.fileErrors,
              std::vector<std::string>{pemro::FileErrorText(host.File(Name(0)), ENOENT)});
}

// Files that the tree cannot show as they are: a save would lose what the tree lacks, so it is refused.
TEST_F(CommandFiles, FileNotShownAsItIsIsNeverRewritten)
{
    // The first text needs its s suffix, since a plain literal would end at the zero byte when
    // converted to std::string. The others contain text that looks like a pending mark; the writer
    // would carry it out as an edit, dropping or moving lines the user never touched.
    const std::vector<std::string> files{
        "R\r\n\t;a\0hidden\r\nS\r\n"s,
        "%&deleted%&R\r\n\t;a\r\n",
        "%&move_root_down%&R\r\n",
        "R\r\n\t;%&move_leaf_down%&a\r\n\t;b\r\n",
    };
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        // Cleared for each file, so that the count of one below belongs to this save alone.
        host.dialogs.boxes.clear();
        LoadFile0(file);
        EXPECT_FALSE(editor.SaveCustomFile(0));
        EXPECT_EQ(host.Read(Name(0)), file);
        ASSERT_EQ(host.dialogs.boxes.size(), 1u);
        EXPECT_EQ(host.dialogs.boxes[0].kind, pemro::BoxKind::Warning);
        EXPECT_NE(host.dialogs.boxes[0].text.find("ATCommands_Custom0.txt"), std::string::npos);
    }
}

// ---- Round trip ----

struct RoundTripCase {
    const char* name;
    std::string file;
    std::string saved; // empty: the file itself
};

void PrintTo(const RoundTripCase& c, std::ostream* os)
{
    *os << c.name;
}

// Already in the writer's form, so a round trip must return it unchanged; the numbers reveal a
// lost or swapped item.
std::string ManyItems(int count)
{
    std::string file = "<B>Many\r\n";
    for (int i = 0; i < count; ++i)
        file += "\t;<b>AT+ITEM=" + std::to_string(i) + "\r\n";
    return file;
}

// Takes the parameter through WithParamInterface for the same reason as the writer's fixture.
class RoundTrip : public CommandFiles, public testing::WithParamInterface<RoundTripCase> {};

TEST_P(RoundTrip, LoadThenSaveGivesTheBytesBack)
{
    LoadFile0(GetParam().file);
    ASSERT_TRUE(editor.SaveCustomFile(0));
    const std::string expected = GetParam().saved.empty() ? GetParam().file : GetParam().saved;
    EXPECT_EQ(host.Read(Name(0)), expected);
    // And the saved form is stable.
    ASSERT_TRUE(editor.Rebuild());
    // The second pass starts from the bytes just saved. Were the writer's forms not read back to
    // the same tree, the text would drift a little further with every save.
    EXPECT_EQ(editor.WriteCustomFile(0, false), expected);
}

// Text already in the writer's form has to come back byte for byte. For the root "<B><B>x" the
// first tag is read as bold and the second stays text, so writing the bold tag in front of "<B>x"
// restores the line. Forms that only the reader accepts are normalised: blank lines go, ";AT"
// gains its tab, "<d><b>R" becomes "<B><D>R", and "#c" gets the italic tag that comments imply.
INSTANTIATE_TEST_SUITE_P(
    Files, RoundTrip,
    testing::Values(
        RoundTripCase{"Default0", pemro::DefaultCustomFileContent(0), ""},
        RoundTripCase{"Default1", pemro::DefaultCustomFileContent(1), ""},
        RoundTripCase{"Default2", pemro::DefaultCustomFileContent(2), ""},
        RoundTripCase{"RootTagCombinations",
                      "Plain\r\n<B>b\r\n<I>i\r\n<D>d\r\n<B><I>bi\r\n<B><D>bd\r\n<I><D>id\r\n<B><I><D>bid\r\n",
                      ""},
        RoundTripCase{
            "ItemTagCombinations",
            "R\r\n\t;x\r\n\t;<b>b\r\n\t;<i>i\r\n\t;<d>d\r\n\t;<i><b>ib\r\n\t;<d><b>db\r\n\t;<d><i>di\r\n"
            "\t;<d><i><b>dib\r\n",
            ""},
        RoundTripCase{"Comments", "R\r\n\t;<i>#c\r\n\t;<i><b>#c\r\n\t;<d><i>#c\r\n\t;<d><i><b>#c\r\n", ""},
        RoundTripCase{"TagLikeTexts", "<B><B>x\r\n\t;<b><b>y\r\n\t; <b>z\r\n\t;<x>w\r\n<B><I><D><B>v\r\n",
                      ""},
        RoundTripCase{"TabsAndTrailingBlanks", "R \t\r\n\t;A\tT \r\n", ""},
        RoundTripCase{"DuplicateRoots", "A\r\n\t;1\r\nA\r\n\t;2\r\n", ""},
        RoundTripCase{"LooseItemsFirst", "\t;loose\r\nR\r\n", ""},
        RoundTripCase{"ByteOrderMarkStaysInTheFirstLine", "\xEF\xBB\xBF<B>R\r\n\t;AT\r\n", ""},
        RoundTripCase{"CodePageAndInvalidBytes", "\xA7\xA7 R\x80\x81\r\n\t;<b>\xE4\xF6\xFC\xFF\xC3\r\n", ""},
        RoundTripCase{"MegabyteLine", "R\r\n\t;" + std::string(1 << 20, 'x') + "\r\n", ""},
        RoundTripCase{"TenThousandItems", ManyItems(10000), ""},
        RoundTripCase{"SeventeenRoots",
                      [] {
                          std::string f;
                          for (int k = 0; k < 17; ++k)
                              f += "<B>R" + std::to_string(k) + "\r\n\t;i" + std::to_string(k) + "\r\n";
                          // These lines follow the seventeenth root and so belong to the tail,
                          // which is kept as it stands. That is why the blank line and the item
                          // without a tab survive here, while the same forms among the shown roots
                          // are normalised.
                          return f + "\r\n\t; after a blank line\r\n;odd\r\n";
                      }(),
                      ""},
        // Forms only the reader accepts come back in the writer's forms.
        RoundTripCase{"LfOnlyWithoutLastLineEnd", "<B>R\n\t;<b>AT\n\t;x", "<B>R\r\n\t;<b>AT\r\n\t;x\r\n"},
        RoundTripCase{"ReaderForms", "\r\n  <d><b>R\r\n;AT\r\n   ;<B><I>x\r\n\r\n\t;#c\r\n",
                      "<B><D>R\r\n\t;AT\r\n\t;<i><b>x\r\n\t;<i>#c\r\n"}),
    [](const testing::TestParamInfo<RoundTripCase>& info) { return std::string(info.param.name); });

} // namespace
