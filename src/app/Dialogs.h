// The two kinds of message box, behind one interface the window owns: the real one shows modal
// QMessageBoxes, tests install a recorder so that nothing ever blocks on a box.
#pragma once

#include <string>

class Dialogs {
public:
    virtual ~Dialogs() = default;
    // Texts are Windows-1252. Both return when the user has closed the box.
    virtual void showInformation(const std::string& text) = 0;
    virtual void showError(const std::string& text) = 0;
};

class MessageBoxDialogs : public Dialogs {
public:
    void showInformation(const std::string& text) override;
    void showError(const std::string& text) override;
};

// The error display's text: the message with a "." appended when it is not empty and its last
// byte sorts after '.'.
std::string errorDisplayText(const std::string& message);

// The program file's name without its folder and without everything from its first ".", every
// character after the first in lower case: "Quorix4600Monitor" gives "Quorix4600monitor".
std::string applicationTitleFromPath(const std::string& path);
// The title of the running program, read once from its own file name.
const std::string& applicationTitle();
