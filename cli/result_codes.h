#pragma once

#include <QString>

#include <cstdint>

// "E_TIMEOUT" for 112 and so on; the number itself for a code without a name.
QString resultCodeName(int32_t code);
