// Qt's plainest window, the size of Odomira's: the yardstick for its start-up
// time and memory.

#include <QApplication>
#include <QWidget>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Empty window"));
    window.resize(441, 296);
    window.show();
    return application.exec();
}
