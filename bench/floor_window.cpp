// The yardstick for Odomira's start-up time and memory: a window with the
// same ten controls, captions, fonts and places, the same menu bar and colour,
// and no printer service. What Odomira takes beyond it is the printer's
// share: the service's libraries, the device file, the start-up's calls and
// the printer thread, plus the narrowing of captions to fit a stand-in face.

#include "counter_catalogue.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QPushButton>

namespace {

struct Control
{
    enum Kind { Button, Label, List, Box } kind;
    const char *caption;
    QRect place; // in pixels, as Odomira's twips come out
};

const Control kControls[] = {
    {Control::Button, "Veiw Counter Data", {152, 232, 137, 41}},
    {Control::Button, "Close", {8, 176, 137, 41}},
    {Control::Button, "Reset Counter", {296, 232, 137, 41}},
    {Control::Label, "Resetable Values", {16, 24, 105, 25}},
    {Control::List, nullptr, {184, 24, 209, 21}},
    {Control::Box, nullptr, {184, 64, 209, 33}},
    {Control::Label, "Non Resetable Values", {16, 120, 153, 25}},
    {Control::List, nullptr, {184, 120, 209, 21}},
    {Control::Box, nullptr, {184, 160, 209, 33}},
    {Control::Button, "Print Counter Data", {8, 232, 137, 41}},
};

QWidget *make(const Control &control, QWidget *client)
{
    const QFont captionFont(QStringLiteral("ITC Officina Sans Book"), 12, QFont::Bold);
    QWidget *widget = nullptr;
    switch (control.kind) {
    case Control::Button:
        widget = new QPushButton(QString::fromLatin1(control.caption), client);
        widget->setFont(captionFont);
        break;
    case Control::Label:
        widget = new QLabel(QString::fromLatin1(control.caption), client);
        widget->setFont(captionFont);
        break;
    case Control::List: {
        auto *list = new QComboBox(client);
        list->setEditable(true);
        for (const CounterInfo &info : CounterCatalogue)
            list->addItem(info.listLabel);
        list->setEditText(QStringLiteral("Please select counter from list"));
        widget = list;
        break;
    }
    case Control::Box:
        widget = new QLineEdit(client);
        widget->setFont(QFont(QStringLiteral("MS Sans Serif"), 18, QFont::Bold));
        break;
    }
    widget->setGeometry(control.place);
    return widget;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Floor window"));
    auto *client = new QWidget(&window);
    QPalette palette = client->palette();
    palette.setColor(QPalette::Window, QColor(192, 255, 192));
    client->setPalette(palette);
    client->setAutoFillBackground(true);
    window.setCentralWidget(client);
    for (const Control &control : kControls)
        make(control, client);
    window.menuBar()->addAction(QStringLiteral("&Help"));
    window.resize(441, 296 + window.menuBar()->sizeHint().height());
    window.show();
    return application.exec();
}
