/*
 * Finds the name of a result code in a fixed table, falling back to the code's own digits so that
 * a message is never left with an empty name.
 */
#include "result_codes.h"

#include "printer_control.h"

#include <QHash>

QString resultCodeName(int32_t code)
{
    // Built once, at the first call, which C++ guards against several threads arriving together,
    // and only read afterwards. Order does not matter in a hash.
    static const QHash<int32_t, QString> names = {
        {OPOS_SUCCESS, QStringLiteral("SUCCESS")},
        {OPOS_E_CLOSED, QStringLiteral("E_CLOSED")},
        {OPOS_E_CLAIMED, QStringLiteral("E_CLAIMED")},
        {OPOS_E_NOTCLAIMED, QStringLiteral("E_NOTCLAIMED")},
        {OPOS_E_NOSERVICE, QStringLiteral("E_NOSERVICE")},
        {OPOS_E_DISABLED, QStringLiteral("E_DISABLED")},
        {OPOS_E_ILLEGAL, QStringLiteral("E_ILLEGAL")},
        {OPOS_E_NOHARDWARE, QStringLiteral("E_NOHARDWARE")},
        {OPOS_E_OFFLINE, QStringLiteral("E_OFFLINE")},
        {OPOS_E_NOEXIST, QStringLiteral("E_NOEXIST")},
        {OPOS_E_EXISTS, QStringLiteral("E_EXISTS")},
        {OPOS_E_FAILURE, QStringLiteral("E_FAILURE")},
        {OPOS_E_TIMEOUT, QStringLiteral("E_TIMEOUT")},
        {OPOS_E_BUSY, QStringLiteral("E_BUSY")},
        {OPOS_E_EXTENDED, QStringLiteral("E_EXTENDED")},
    };
    return names.value(code, QString::number(code));
}
