/*
 * Matches trimmed text against a fixed list of words, ignoring case, so " Yes " gives true and
 * "OFF" gives false.
 */
#include "parse_boolean.h"

#include <array>

namespace {

struct Spelling
{
    const char16_t *text;
    bool value;
};

constexpr std::array<Spelling, 8> kSpellings = {{
    {u"true", true},
    {u"yes", true},
    {u"on", true},
    {u"1", true},
    {u"false", false},
    {u"no", false},
    {u"off", false},
    {u"0", false},
}};

} // namespace

std::optional<bool> parseBoolean(QStringView text)
{
    const QStringView word = text.trimmed();
    for (const Spelling &spelling : kSpellings) {
        if (word.compare(QStringView(spelling.text), Qt::CaseInsensitive) == 0)
            return spelling.value;
    }
    // Empty or unlisted text, such as "2", gives no value rather than false.
    return std::nullopt;
}
