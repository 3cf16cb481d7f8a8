#pragma once

// The virtual printer's counters as the text of its state file, kept apart from
// the file itself so that reading and writing can be checked byte for byte.
// One `key=value` per line: `counter.N` for an event counter, `operating_ms.N`
// for an hours counter (kept in milliseconds so that part hours survive a
// restart); `maker`, `model`, `firmware` and `serial` for what the printer
// answers to 1D 49 n (empty: an item this model lacks). Lines starting with ';' or '#' and blank
// lines are ignored.

#include <QByteArray>
#include <QByteArrayView>
#include <QLockFile>
#include <QMap>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

struct VirtualPrinterState
{
    QMap<int32_t, uint32_t> counters;  // event counters by code
    QMap<int32_t, qint64> operatingMs; // hours counters by code, in milliseconds
    // Identity items by key (maker, model, firmware, serial), as the file says.
    QMap<QByteArray, QByteArray> identity;

    bool operator==(const VirtualPrinterState &) const = default;
};

QByteArray encodeVirtualPrinterState(const VirtualPrinterState &state);
// nullopt and *error set when a line is not a known key with a valid number.
std::optional<VirtualPrinterState> decodeVirtualPrinterState(QByteArrayView text, QString *error);

// Why `path` cannot name a state file (empty, or a NUL or other control
// character that would cut or bend the name); empty when it can.
QString stateFilePathProblem(const QString &path);

// The state file on disk, held by one program at a time like a device: a lock
// file beside it (`FILE.lock`, taken over when its holder has died) keeps a
// second program from loading counters that the first will overwrite. A dead
// holder's lock that cannot be taken over (another user's, in a shared folder
// with the sticky bit) fails the claim at once, naming the file to remove. Only a
// state file is ever replaced: a symbolic link, a folder or a file that is not
// a state file is left as it is and refused. Saving writes a temporary file
// beside it (sibling_temporary_file.h) and renames it over FILE, so a kill
// leaves either the old or the new counters; leftovers of killed saves, and
// nothing else, are removed at the next save.
class VirtualPrinterStateFile
{
public:
    enum class Claim {
        Taken,  // the lock is ours; the counters are loaded
        Busy,   // another program held it for the whole wait
        Failed, // the file or its folder cannot be used; errorString() says why
    };

    explicit VirtualPrinterStateFile(QString path);
    ~VirtualPrinterStateFile();
    VirtualPrinterStateFile(const VirtualPrinterStateFile &) = delete;
    VirtualPrinterStateFile &operator=(const VirtualPrinterStateFile &) = delete;

    QString path() const { return m_path; }
    bool isClaimed() const { return m_lock && m_lock->isLocked(); }

    // Waits up to timeoutMs for another holder to let go, then reads the file:
    // *state is nullopt when there is no file yet (a new printer).
    Claim claim(int timeoutMs, std::optional<VirtualPrinterState> *state);
    // Only while claimed; false and errorString() when the file was not replaced.
    bool save(const VirtualPrinterState &state);
    void release();

    QString errorString() const { return m_error; }

private:
    Claim fail(const QString &why);
    QString problemWithExisting() const;
    bool lockWithin(int timeoutMs);
    std::optional<VirtualPrinterState> read(bool *failed);
    void removeLeftoverSaves() const;

    QString m_path; // absolute
    std::unique_ptr<QLockFile> m_lock;
    QString m_error;
};
