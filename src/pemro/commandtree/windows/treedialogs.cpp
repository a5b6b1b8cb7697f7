/*
 * Puts the command tree's questions, notices and path choices on the screen with Qt. Boxes go
 * through ui::MessageBox with the owner widget as parent, and the user's answer comes back as a
 * bool. Both file choosers only set up a QFileDialog and leave running it and reading the result
 * to one shared helper, so a path comes back only after OK with a selection.
 */
#include "pemro/commandtree/windows/treedialogs.h"

#include <QApplication>
#include <QFileDialog>

#include "ui/messagebox.h"
#include "ui/text.h"

namespace pemro {

namespace {

std::string ApplicationName()
{
    return ui::FromQString(QApplication::applicationName());
}

ui::Icon IconOf(BoxKind kind)
{
    switch (kind) {
    case BoxKind::Warning:
        return ui::Icon::Warning;
    case BoxKind::Error:
        return ui::Icon::Critical;
    case BoxKind::Information:
        return ui::Icon::Information;
    case BoxKind::Question:
        return ui::Icon::Question;
    case BoxKind::Plain:
        break;
    }
    return ui::Icon::None;
}

// Cancel, an empty selection and an empty first name all end as nullopt, so the callers have one
// case to handle. Of several selected names the first is used.
std::optional<std::filesystem::path> RunFileDialog(QFileDialog& dialog, const char* title,
                                                   const std::string& text)
{
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    // Without a screen nobody can pick: nothing is chosen.
    if (ui::ExecModal(dialog, title, text, ui::IDCANCEL) != ui::IDOK)
        return std::nullopt;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty() || chosen.front().isEmpty())
        return std::nullopt;
    return std::filesystem::path(chosen.front().toStdString());
}

} // namespace

// Only a question can return false, namely when the answer is not Yes; the boxes with a single OK
// button return true however they are closed.
bool QtTreeDialogs::Box(const std::string& caption, const std::string& text, BoxKind kind)
{
    const std::string shownCaption = caption.empty() ? ApplicationName() : caption;
    if (kind == BoxKind::Question) {
        return ui::MessageBox(shownCaption, text, ui::Icon::Question, ui::Buttons::YesNo, ui::IDYES,
                              owner_) == ui::IDYES;
    }
    ui::MessageBox(shownCaption, text, IconOf(kind), ui::Buttons::Ok, ui::IDOK, owner_);
    return true;
}

void QtTreeDialogs::FileError(const std::filesystem::path& path, int error)
{
    ui::MessageBox(ApplicationName(), FileErrorText(path, error), ui::Icon::Warning, ui::Buttons::Ok,
                   ui::IDOK, owner_);
}

std::optional<std::filesystem::path> QtTreeDialogs::ChooseFile(const std::filesystem::path& startFolder)
{
    QFileDialog dialog(owner_, QString::fromLatin1(kSelectFileTitle),
                       QString::fromStdString(startFolder.string()));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    // "*.*" means every file, also one without a point in its name.
    dialog.setNameFilter(QStringLiteral("*.* (*)"));
    // Hides the bracketed part of the filter: the user sees "*.*" while "*" does the matching.
    dialog.setOption(QFileDialog::HideNameFilterDetails);
    // Qt adds this to a typed name that has no suffix.
    dialog.setDefaultSuffix(QStringLiteral("txt"));
    return RunFileDialog(dialog, kSelectFileTitle, startFolder.string());
}

std::optional<std::filesystem::path> QtTreeDialogs::ChooseFolder()
{
    QFileDialog dialog(owner_, QString::fromLatin1(kSelectFolderTitle));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    return RunFileDialog(dialog, kSelectFolderTitle, "");
}

} // namespace pemro
