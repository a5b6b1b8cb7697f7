#pragma once

// The terminal window as the command tree panel reaches it: its settings, values and the calls the tree
// makes back, recorded.

#include <string>
#include <vector>

#include "pemro/connection/settings.h"
#include "pemro/terminal/windows/treepanel.h"

class QWidget;

namespace testsupport {

class FakeTreePanelHost final : public pemro::ITreePanelHost {
public:
    QWidget* Window() override { return window; }
    pemro::SettingsRecord& Settings() override { return settings; }
    bool Connected() override { return connected; }
    bool CustomOnly() const override { return customOnly; }
    void SetCommandEditText(const std::string& text) override { commandEdit = text; }
    void PostSendExecute(const std::string& text) override { posted.push_back(text); }
    void SendSequenceItem(const std::string& text, pemro::SendOrigin origin) override
    {
        sequenceItems.push_back(text);
        sequenceItemOrigins.push_back(origin);
    }
    void SequenceStopped() override { ++sequenceStops; }
    bool WokSequencing() const override { return wok; }
    void SetWokSequencing(bool on) override { wok = on; }

    QWidget* window = nullptr;
    pemro::SettingsRecord settings;
    bool connected = true;
    bool customOnly = true; // most cases need no base file
    bool wok = false;
    std::string commandEdit;
    std::vector<std::string> posted;
    std::vector<std::string> sequenceItems;
    std::vector<pemro::SendOrigin> sequenceItemOrigins;
    int sequenceStops = 0;
};

} // namespace testsupport
