#pragma once

#include <string>
#include <vector>

#include "pemro/connection/links.h"

namespace testsupport {

// Message boxes of the module link, recorded in order instead of shown.
class RecordingNotice final : public pemro::INotice {
public:
    struct Box {
        std::string text;
        pemro::NoticeIcon icon;
        bool operator==(const Box&) const = default;
    };
    std::vector<Box> boxes;

    void Show(const std::string& text, pemro::NoticeIcon icon) override { boxes.push_back({text, icon}); }
};

} // namespace testsupport
