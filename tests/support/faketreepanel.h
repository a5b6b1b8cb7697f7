#pragma once

// A command tree panel for tests of the terminal window: an empty tree control, the calls the terminal makes
// recorded in order, and a sequence timer the test switches on and off. It keeps the terminal's side of
// the contract, so a test can call back into the terminal as the tree does.

#include <QFont>
#include <QTreeWidget>

#include <memory>
#include <string>
#include <vector>

#include "pemro/terminal/windows/treepanel.h"

namespace testsupport {

class FakeTreePanel final : public pemro::ITreePanel {
public:
    explicit FakeTreePanel(pemro::ITreePanelHost& host) : host(host), widget(new QTreeWidget) {}

    // A factory that makes one panel and tells the test where it is.
    static pemro::TreePanelFactory Factory(FakeTreePanel** made)
    {
        return [made](pemro::ITreePanelHost& host) {
            auto panel = std::make_unique<FakeTreePanel>(host);
            *made = panel.get();
            return panel;
        };
    }

    // The terminal places the control and so owns it.
    QWidget* Widget() override { return widget; }
    void LoadCommandFiles() override { calls.push_back("LoadCommandFiles"); }
    void Rebuild() override { calls.push_back("Rebuild"); }
    void SetTreeFont(const QFont& font) override
    {
        treeFont = font;
        calls.push_back("SetTreeFont");
    }
    bool SequenceTimerRunning() const override { return timerRunning; }
    void OnAddNewCommand(const std::string& commandText) override
    {
        calls.push_back("AddNew " + commandText);
    }
    void OnDeleteItem() override { calls.push_back("Delete"); }
    void OnCustomOnlyChanged() override
    {
        calls.push_back(std::string("CustomOnlyChanged ") + (host.CustomOnly() ? "1" : "0"));
    }
    void StopLoop() override
    {
        calls.push_back("StopLoop");
        timerRunning = false;
    }

    pemro::ITreePanelHost& host;
    QTreeWidget* widget;
    bool timerRunning = false;
    QFont treeFont;
    std::vector<std::string> calls;
};

} // namespace testsupport
