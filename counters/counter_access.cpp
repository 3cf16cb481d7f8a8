/*
 * Reads or resets one counter with a single DirectIO call and hands its result code back
 * unchanged.
 */
#include "counter_catalogue.h"
#include "printer_control.h"

int32_t ReadCounter(PrinterControl &printer, int32_t code, QString &buffer)
{
    return printer.DirectIO(DIO_READ_COUNTER, code, buffer);
}

int32_t ResetCounter(PrinterControl &printer, int32_t code, QString &buffer)
{
    return printer.DirectIO(DIO_RESET_COUNTER, code, buffer);
}
