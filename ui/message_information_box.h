#pragma once

#include "information_box.h"

// The real box: a modal QMessageBox with the information icon and one OK
// button, over whichever window is active (none while the program starts).
class MessageInformationBox : public InformationBox
{
public:
    void show(const QString &title, const QString &text) override;
};
