/*
 * Reads the printers of a device file into a sorted list and finds one in it by name. listDevices
 * settles on the path, checks that the file can be used, and only then reads one entry per INI
 * group. A check that fails sets the list's error and returns before any entry is added, so
 * callers should look at error first. findDevice searches a list that has already been read.
 */
#include "device_list.h"

#include "device_config.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <algorithm>

namespace {

QStringView withoutLeadingZeros(QStringView digits)
{
    // A run of zeros becomes empty, so zero has fewer digits than any other number.
    while (!digits.isEmpty() && digits.front() == u'0')
        digits = digits.sliced(1);
    return digits;
}

// Runs of digits compare by their number, so "Printer2" comes before
// "Printer10" whatever the locale (QCollator's numeric mode needs ICU).
bool naturalLess(const QString &a, const QString &b)
{
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a.at(i).isDigit() && b.at(j).isDigit()) {
            const qsizetype startA = i, startB = j;
            while (i < a.size() && a.at(i).isDigit())
                ++i;
            while (j < b.size() && b.at(j).isDigit())
                ++j;
            const QStringView numberA =
                withoutLeadingZeros(QStringView(a).sliced(startA, i - startA));
            const QStringView numberB =
                withoutLeadingZeros(QStringView(b).sliced(startB, j - startB));
            // With leading zeros gone, more digits mean a larger number: 2 comes before 10 because
            // 1 < 2. Nothing is converted, so long runs cannot overflow.
            if (numberA.size() != numberB.size())
                return numberA.size() < numberB.size();
            if (const int c = numberA.compare(numberB); c != 0)
                return c < 0;
            // Equal numbers, such as 007 and 7, leave both indexes past their runs.
            continue;
        }
        const int c = QString::compare(a.at(i), b.at(j), Qt::CaseInsensitive);
        if (c != 0)
            return c < 0;
        ++i;
        ++j;
    }
    // The name with less left comes first. Names that compare equal give false both ways, as the
    // sort requires.
    return a.size() - i < b.size() - j;
}

} // namespace

DeviceList listDevices(const QString &devicesFile)
{
    DeviceList list;
    list.file = devicesFile.isEmpty() ? locateDevicesFile() : devicesFile;
    if (list.file.isEmpty()) {
        list.error = QStringLiteral("no device file: set ODOMIRA_DEVICES or write "
                                    "~/.config/odomira/devices.ini");
        return list;
    }
    const QFileInfo info(list.file);
    QFile probe(list.file);
    if (!info.exists()) {
        list.error = QStringLiteral("device file %1 does not exist").arg(list.file);
        return list;
    }
    if (!info.isFile() || !probe.open(QIODevice::ReadOnly)) {
        list.error = QStringLiteral("device file %1 cannot be read").arg(list.file);
        return list;
    }
    // What makes every Open fail makes the list fail: no printer may go
    // missing from it without a word.
    if (const QString problem = devicesFileProblem(list.file); !problem.isEmpty()) {
        list.error = QStringLiteral("device file %1").arg(problem);
        return list;
    }
    QSettings settings(list.file, QSettings::IniFormat);
    if (settings.status() != QSettings::NoError) {
        list.error = QStringLiteral("device file %1 is not an INI file").arg(list.file);
        return list;
    }
    for (const QString &group : settings.childGroups()) {
        const QVariant link = settings.value(group + QStringLiteral("/link"));
        // QSettings splits an unquoted value at its commas.
        const QString text = link.metaType().id() == QMetaType::QStringList
                                 ? link.toStringList().join(QLatin1Char(','))
                                 : link.toString();
        // A group without a link stays in the list with an empty text.
        list.entries.append({group, text.trimmed()});
    }
    std::stable_sort(
        list.entries.begin(), list.entries.end(),
        [](const DeviceEntry &a, const DeviceEntry &b) { return naturalLess(a.name, b.name); });
    return list;
}

// Ignores case and returns the first match, or null. The pointer leads into list.entries, so the
// list must outlive it unchanged.
const DeviceEntry *findDevice(const DeviceList &list, const QString &name)
{
    for (const DeviceEntry &entry : list.entries) {
        if (entry.name.compare(name, Qt::CaseInsensitive) == 0)
            return &entry;
    }
    return nullptr;
}
