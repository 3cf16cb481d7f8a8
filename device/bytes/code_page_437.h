#pragma once

// Code page 437, the printer's power-on code page: the service encodes print
// text with it. (The virtual printer reads it, and its other code pages,
// through ICU: printer_code_tables.h.)

#include <QByteArray>
#include <QStringView>

#include <cstdint>

// Unicode text in code page 437; '?' (3F) for what the code page lacks,
// control characters included. A character outside the BMP gives one '?'.
QByteArray toCodePage437(QStringView text);
