// A custom command file as anyone may have edited it: loading it and saving it must lose no root and no
// item, and what is saved must read back to the same tree and save to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "pemro/commandtree/commandfiles.h"
#include "pemro/commandtree/treeeditor.h"
#include "scratch.h"
#include "support/treehost.h"

namespace {

using fuzzsupport::Check;

// Every entry in tree order with its depth and the flags the writer writes.
std::string Shown(const pemro::CommandTree& tree)
{
    std::string out;
    for (pemro::TreeItem item = tree.FirstRoot(); item != pemro::kNoItem; item = tree.NextInOrder(item)) {
        const pemro::TreeItemRecord* record = tree.Record(item);
        Check(record != nullptr);
        out += tree.Parent(item) == pemro::kNoItem ? "R" : "I";
        out += record->bold ? "b" : "-";
        out += record->italic ? "i" : "-";
        out += record->disabled ? "d" : "-";
        out += record->comment ? "c" : "-";
        out += tree.Text(item);
        out += '\n';
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // File 0 alone: the others hidden, no base file.
    testsupport::FakeTreeEditorHost host;
    host.hidden = {false, true, true};
    testsupport::FakeSequenceControl sequences;
    const std::filesystem::path file = host.DataFolder() / pemro::kCustomFileNames[0];
    std::filesystem::create_directories(host.DataFolder());
    Check(pemro::WriteFileAtomically(file, fuzzsupport::Text(data, size)) == 0);

    pemro::CommandTreeEditor editor(host, sequences);
    Check(editor.Rebuild());
    const std::string first = Shown(editor.Tree());
    const auto tail = editor.Roots().tail[0];
    const std::string saved = editor.WriteCustomFile(0, false);
    // A file the tree cannot show as it is (a NUL byte, a text that looks like a pending mark) is never
    // saved, so there is nothing to compare.
    if (!editor.Roots().readWhole[0])
        return 0;

    Check(pemro::WriteFileAtomically(file, saved) == 0);
    Check(editor.Rebuild());
    Check(editor.Roots().readWhole[0]);
    Check(Shown(editor.Tree()) == first);
    Check(editor.Roots().tail[0] == tail);
    Check(editor.WriteCustomFile(0, false) == saved);
    return 0;
}
