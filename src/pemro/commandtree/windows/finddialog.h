/*
 * Declares a find dialog that reports what the user asked for through a callback and leaves the
 * search to its opener. The accessors hand out child widgets the dialog owns, so those pointers
 * are good only while it lives.
 */
#pragma once

#include <QDialog>

#include <functional>
#include <string>

class QCheckBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace pemro {

// The tree's modeless find dialog: find only, no replace. It forgets itself when closed.
class CFindDialog final : public QDialog {
    Q_OBJECT
public:
    // The defaults match the dialog as it opens: both boxes clear, direction down.
    struct Request {
        std::string text; // CP1252
        bool matchCase = false;
        bool wholeWord = false;
        bool down = true;
    };
    using FindNext = std::function<void(const Request&)>;

    // The owner becomes the Qt parent and deletes a dialog still open.
    CFindDialog(QWidget* owner, FindNext findNext);

    QLineEdit* FindBox() const { return findBox_; }
    QCheckBox* MatchCaseBox() const { return matchCase_; }
    QCheckBox* WholeWordBox() const { return wholeWord_; }
    QRadioButton* UpButton() const { return up_; }
    QRadioButton* DownButton() const { return down_; }
    QPushButton* FindNextButton() const { return findNextButton_; }
    QPushButton* CancelButton() const { return cancel_; }

private:
    void OnFindNext();

    FindNext findNext_;
    QLineEdit* findBox_;
    QCheckBox* matchCase_;
    QCheckBox* wholeWord_;
    QRadioButton* up_;
    QRadioButton* down_;
    QPushButton* findNextButton_;
    QPushButton* cancel_;
};

} // namespace pemro
