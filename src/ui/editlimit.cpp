#include "ui/editlimit.h"

#include <QLineEdit>
#include <QString>

#include <algorithm>

namespace ui {

namespace {

constexpr const char* kLimitProperty = "typingLimit";

int Limit(const QLineEdit& edit)
{
    return edit.property(kLimitProperty).toInt();
}

// The edit's maximum length follows its text down to the limit, so what it holds over the limit can only
// shrink.
void FollowText(QLineEdit& edit)
{
    edit.setMaxLength(std::max(Limit(edit), static_cast<int>(edit.text().size())));
}

} // namespace

void SetTypingLimit(QLineEdit& edit, int limit)
{
    edit.setProperty(kLimitProperty, limit);
    FollowText(edit);
    QObject::connect(&edit, &QLineEdit::textChanged, &edit, [&edit] { FollowText(edit); });
}

void SetTextBeyondTypingLimit(QLineEdit& edit, const QString& text)
{
    edit.setMaxLength(std::max(Limit(edit), static_cast<int>(text.size())));
    edit.setText(text);
}

} // namespace ui
