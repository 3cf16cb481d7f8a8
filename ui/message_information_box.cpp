/*
 * Shows a message and holds the caller in a nested event loop until it closes.
 */
#include "message_information_box.h"

#include <QApplication>
#include <QMessageBox>

void MessageInformationBox::show(const QString &title, const QString &text)
{
    QMessageBox box(QMessageBox::Information, title, text, QMessageBox::Ok,
                    QApplication::activeWindow());
    box.exec();
}
