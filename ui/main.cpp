#include "close_on_signal.h"
#include "main_window.h"
#include "message_information_box.h"
#include "pos_printer.h"
#include "virtual_printer_receipt.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QGuiApplication::setDesktopFileName(QStringLiteral("odomira"));
    // A virtual printer named with receipts= draws its receipts here too.
    installReceiptPictureWriter(makeReceiptPictureWriter);

    PosPrinter printer;
    MessageInformationBox box;
    // "Close" has already given the printer back; the program just stops.
    Form2 window(printer, box, [] { QCoreApplication::exit(0); });
    CloseOnSignal closeOnSignal(window);
    window.show();
    return application.exec();
}
