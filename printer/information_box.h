#pragma once

#include <QString>

// A modal message box with an information icon and one OK button: show()
// returns once the user has closed it. The window supplies the real one;
// tests record what would have been shown.
class InformationBox
{
public:
    virtual ~InformationBox() = default;
    virtual void show(const QString &title, const QString &text) = 0;
};
