#include "pemro/script/interpreter.h"

// Tree and command-file commands. The editor stops a running sequence or loop before it rebuilds the
// tree, so a command of this group that is itself an item of the sequence ends it rather than leaving it
// to step on through items that are gone.
namespace pemro::script {
namespace {

// The argument's place: the keyword's length plus one blank.
constexpr std::size_t kChangeFileSkip = 18;     // "VH##CHANGE_FILE_n "
constexpr std::size_t kChangeAllFilesSkip = 21; // "VH##CHANGE_ALL_FILES "
constexpr std::size_t kHiddenTreeSkip = 25;     // "VH##CHANGE_Fn_HIDDENTREE ", "VH##SILENT_CHANGE_FILE_0 "

} // namespace

void ScriptInterpreter::TreeFileCommand(Section section, SendRun&)
{
    using S = Section;
    // Written with or without double quotes, a path names the same file.
    const auto path = [this](std::size_t skip) { return StripQuotes(ArgumentAfter(skip)); };
    // A NUL would cut the path short on its way to the system, naming some other file: nothing is replaced.
    const bool takesPath =
        section != S::RefreshTree && section != S::RefreshHideTree && section != S::SilentRollbackFile0;
    if (takesPath && command_.find('\0') != std::string::npos)
        return;
    switch (section) {
    case S::RefreshTree:
        (void)tree_.RefreshTree();
        break;
    case S::RefreshHideTree:
        (void)tree_.RefreshHideTree();
        break;
    case S::ChangeFile0:
        tree_.VhChangeFile(0, path(kChangeFileSkip), false);
        break;
    case S::ChangeFile1:
        tree_.VhChangeFile(1, path(kChangeFileSkip), false);
        break;
    case S::ChangeFile2:
        tree_.VhChangeFile(2, path(kChangeFileSkip), false);
        break;
    case S::ChangeAllFiles:
        tree_.VhChangeAllFiles(path(kChangeAllFilesSkip), false);
        break;
    case S::ChangeF0HiddenTree:
        tree_.VhChangeFile(0, path(kHiddenTreeSkip), true);
        break;
    case S::ChangeF1HiddenTree:
        tree_.VhChangeFile(1, path(kHiddenTreeSkip), true);
        break;
    case S::ChangeF2HiddenTree:
        tree_.VhChangeFile(2, path(kHiddenTreeSkip), true);
        break;
    case S::SilentChangeFile0:
        tree_.SilentChangeFile0(path(kHiddenTreeSkip), true);
        break;
    case S::SilentRollbackFile0:
        tree_.SilentRollbackFile0();
        break;
    default:
        break;
    }
}

} // namespace pemro::script
