/*
 * Lets the tree editor run without windows, a module or a timer. A test fills in the public fields
 * as answers and state, drives the editor, then reads what was recorded in the same objects. The
 * host hands out its own dialogs object and keeps its files in a temporary folder, while the
 * sequence control is a separate object that records calls without acting on them.
 */
#pragma once

// Stand-ins for what the command tree's editor needs around it: boxes and dialogs that record what was
// shown and answer from a script, the terminal and main window's values, and a sequence control that
// records the menu's starts and stops. One data folder per fixture, under a temporary folder.

#include <array>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "pemro/commandtree/commandfiles.h"
#include "pemro/commandtree/treeeditor.h"
#include "support/tempdir.h"

namespace testsupport {

// Compares field by field, so a test can match a whole box, kind included, against an expected
// one.
struct ShownBox {
    std::string caption;
    std::string text;
    pemro::BoxKind kind = pemro::BoxKind::Plain;
    bool operator==(const ShownBox&) const = default;
};

class FakeTreeDialogs final : public pemro::ITreeDialogs {
public:
    bool Box(const std::string& caption, const std::string& text, pemro::BoxKind kind) override
    {
        boxes.push_back({caption, text, kind});
        // Boxes that ask nothing return true and leave the answers alone. With answers holding a
        // single true, a first question gets true, a plain box after it returns true as well, and
        // a second question gets false.
        if (kind != pemro::BoxKind::Question)
            return true;
        if (answers.empty())
            return false;
        const bool yes = answers.front();
        answers.pop_front();
        return yes;
    }
    void FileError(const std::filesystem::path& path, int error) override
    {
        fileErrors.push_back(pemro::FileErrorText(path, error));
    }
    std::optional<std::filesystem::path> ChooseFile(const std::filesystem::path& startFolder) override
    {
        fileDialogFolders.push_back(startFolder);
        // The same choice is returned on every call, and no file until a test sets one.
        return chosenFile;
    }
    std::optional<std::filesystem::path> ChooseFolder() override { return chosenFolder; }

    std::vector<ShownBox> boxes;
    std::vector<std::string> fileErrors;
    std::vector<std::filesystem::path> fileDialogFolders;
    std::deque<bool> answers; // for questions, in order; none left answers No
    std::optional<std::filesystem::path> chosenFile;
    std::optional<std::filesystem::path> chosenFolder;
};

class FakeTreeEditorHost final : public pemro::ITreeEditorHost {
public:
    // dataFolder is already set when the body runs, since members are initialized first.
    FakeTreeEditorHost() { std::filesystem::create_directories(dataFolder); }

    pemro::ITreeDialogs& Dialogs() override { return dialogs; }
    std::filesystem::path DataFolder() const override { return dataFolder; }
    // at() throws for an index outside 0 to 2; -1 turns into a huge unsigned value and throws too.
    bool FileHidden(int file) const override { return hidden.at(static_cast<std::size_t>(file)); }
    void SetFileHidden(int file, bool on) override { hidden.at(static_cast<std::size_t>(file)) = on; }
    bool CustomOnly() const override { return customOnly; }
    bool Connected() const override { return connected; }
    void SetCommandEditText(const std::string& text) override { commandEdit = text; }
    // Kept in a list for the test; nothing is executed.
    void PostSendExecute(const std::string& text) override { posted.push_back(text); }
    bool WokSequencing() const override { return wok; }
    void SetWokSequencing(bool on) override { wok = on; }

    // Whole-file helpers in the data folder.
    std::filesystem::path File(const std::string& name) const { return dataFolder / name; }
    std::string Read(const std::string& name) const { return ReadFile(File(name)); }
    void Write(const std::string& name, const std::string& bytes) const { WriteFile(File(name), bytes); }

    // Declared before dataFolder, whose initializer reads its path; destroying it removes the data
    // folder as well.
    TempDir root{"tree"};
    std::filesystem::path dataFolder = root.path() / "Vorel" / "RUVO" / "DATA";
    FakeTreeDialogs dialogs;
    std::array<bool, 3> hidden{};
    bool customOnly = true; // most cases need no base file
    bool connected = true;
    bool wok = false;
    std::string commandEdit;
    std::vector<std::string> posted;
};

class FakeSequenceControl final : public pemro::ISequenceControl {
public:
    bool SequenceTimerRunning() const override { return timer; }
    bool Sequencing() const override { return sequencing; }
    bool Looping() const override { return looping; }
    void StartSequence(int rootCount, bool fromIndex, int startIndex, pemro::SendOrigin origin) override
    {
        // Two roots started from index 5 are recorded as "StartSequence 2 1 5", the 1 standing for
        // fromIndex.
        calls.push_back("StartSequence " + std::to_string(rootCount) + " " + (fromIndex ? "1" : "0") + " " +
                        std::to_string(startIndex));
        // Kept apart from the text: the third origin belongs to the third StartSequence entry, not
        // to the third call overall.
        origins.push_back(origin);
    }
    void StartLooping(int rootCount) override
    {
        calls.push_back("StartLooping " + std::to_string(rootCount));
    }
    void StopSequencing() override { calls.push_back("StopSequencing"); }
    void StopLooping() override { calls.push_back("StopLooping"); }

    // Starting or stopping leaves these flags as they are, so a test that needs a running sequence
    // sets them itself.
    bool timer = false;
    bool sequencing = false;
    bool looping = false;
    std::vector<std::string> calls;
    std::vector<pemro::SendOrigin> origins; // of the starts
};

} // namespace testsupport
