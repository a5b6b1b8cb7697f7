#pragma once

#include <QPointer>

#include <filesystem>
#include <optional>
#include <string>

#include "pemro/commandtree/commandfiles.h"

class QWidget;

namespace pemro {

inline constexpr const char* kSelectFileTitle = "Select file";
inline constexpr const char* kSelectFolderTitle = "Select folder containing Custom files";

// The command tree's boxes and file dialogs, owned by the terminal window. Without a screen the boxes take
// their default answer and the file dialogs choose nothing; tests answer both through ui's box handler.
class QtTreeDialogs final : public ITreeDialogs {
public:
    explicit QtTreeDialogs(QWidget* owner) : owner_(owner) {}

    bool Box(const std::string& caption, const std::string& text, BoxKind kind) override;
    void FileError(const std::filesystem::path& path, int error) override;
    std::optional<std::filesystem::path> ChooseFile(const std::filesystem::path& startFolder) override;
    std::optional<std::filesystem::path> ChooseFolder() override;

private:
    QPointer<QWidget> owner_;
};

} // namespace pemro
