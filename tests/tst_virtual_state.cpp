/*
 * Checks how hosts and simulators share the state file of a virtual printer: who holds it, what a
 * claim refuses, how a failed save is reported and where a relative path leads. A VirtualDevice
 * writes a devices file into its own temporary folder, and printers opened from that same file
 * compete for one state file. Simulators run as separate processes on the same path. A printer is
 * opened, claimed and enabled in that order before its counters are used; the checks then look at
 * result codes, error texts and what is left on disk.
 */
#include "pos_printer.h"
#include "printer_sim_process.h"
#include "virtual_printer.h"
#include "virtual_printer_state.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <optional>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kEsc = QStringLiteral("\x1b");
// Goes into the devices file as the device's own time-out, far below the 5000 ms that the tests
// pass to Claim.
constexpr int kTimeoutMs = 300;

// A file that cannot be opened reads as empty, so a comparison with known text fails for a missing
// file too.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// An existing file is emptied first, and a short write counts as a failure.
bool writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A folder with a device file whose Printer1 is the virtual printer on `state`.
class VirtualDevice
{
public:
    // The default is a bare file name, so the state file lies beside the devices file, where
    // path("counters.ini") finds it.
    explicit VirtualDevice(const QString &state = QStringLiteral("counters.ini"))
    {
        m_devices = writeDevicesFile(m_dir.path(), QStringLiteral("devices.ini"),
                                     QStringLiteral("virtual:?state=") + state, kTimeoutMs);
    }
    QString devices() const { return m_devices; }
    QString path(const QString &name) const { return m_dir.filePath(name); }

private:
    // Removes the folder when the object goes. The tests declare the device before their printers,
    // so the printers are destroyed first, while their files still exist.
    QTemporaryDir m_dir;
    QString m_devices;
};

// Stops at the first step that fails and gives no code for it. Tests that expect a certain refusal
// make the calls themselves.
bool start(PosPrinter &printer, int32_t claimTimeout = 5000)
{
    return printer.Open(QStringLiteral("printer1")) == OPOS_SUCCESS &&
           printer.Claim(claimTimeout) == OPOS_SUCCESS &&
           printer.SetDeviceEnabled(true) == OPOS_SUCCESS;
}

int32_t readCounter(PosPrinter &printer, int32_t code, QString &text)
{
    return printer.DirectIO(DIO_READ_COUNTER, code, text);
}

// The text that DirectIO hands back is dropped; only the result code counts here.
int32_t resetCounter(PosPrinter &printer, int32_t code)
{
    QString text;
    return printer.DirectIO(DIO_RESET_COUNTER, code, text);
}

// Runs a program as `user` (no supplementary groups), for a state file that
// several users share.
QStringList asUser(const char *user)
{
    // The entry lies in storage that the C library reuses, so its ids are copied into the strings
    // at once. An unknown user gives an empty list, which the caller takes as a reason to skip.
    const struct passwd *entry = ::getpwnam(user);
    if (!entry)
        return {};
    // setpriv wants to be told what to do with the groups when the group id changes. The closing
    // "--" ends its own options, so that the simulator's "--state" is not taken for one of them.
    return {QStringLiteral("setpriv"), QStringLiteral("--reuid=%1").arg(entry->pw_uid),
            QStringLiteral("--regid=%1").arg(entry->pw_gid), QStringLiteral("--clear-groups"),
            QStringLiteral("--")};
}

} // namespace

class TestVirtualState : public QObject
{
    Q_OBJECT

private slots:
    void oneHostAtATime();
    void printerSimHoldsItsStateFile();
    void lockOfAnotherUsersProgram_data();
    void lockOfAnotherUsersProgram();
    void claimRefusesWhatIsNoStateFile_data();
    void claimRefusesWhatIsNoStateFile();
    void unsavedChangeIsAFailure_data();
    void unsavedChangeIsAFailure();
    void relativeStateBesideTheDeviceFile();
};

void TestVirtualState::oneHostAtATime()
{
    VirtualDevice device;
    PosPrinter first(device.devices());
    PosPrinter second(device.devices());
    QVERIFY(start(first));
    QString text;
    QCOMPARE(readCounter(first, 41, text), OPOS_SUCCESS);
    // The counter must start above zero, or the "0" read at the end would prove nothing about the
    // reset.
    QVERIFY(text != u"0");
    QCOMPARE(resetCounter(first, 41), OPOS_SUCCESS);

    QCOMPARE(second.Open(QStringLiteral("printer1")), OPOS_SUCCESS);
    QCOMPARE(second.Claim(5000), OPOS_E_TIMEOUT); // within the device's own time-out
    // Both printers live in this process, so the holder named in the error is the test itself.
    QVERIFY2(second.errorText().contains(QString::number(QCoreApplication::applicationPid())),
             qPrintable(second.errorText()));
    QVERIFY(second.errorText().contains(device.path("counters.ini")));

    // Releasing the device frees the state file, and the waiting printer can claim it without the
    // first one being closed.
    QCOMPARE(first.Release(), OPOS_SUCCESS);
    QCOMPARE(second.Claim(5000), OPOS_SUCCESS);
    QCOMPARE(second.SetDeviceEnabled(true), OPOS_SUCCESS);
    QCOMPARE(readCounter(second, 41, text), OPOS_SUCCESS);
    QCOMPARE(text, QStringLiteral("0")); // the first one's reset
    // The roles are now swapped: the former holder is refused in its turn.
    QCOMPARE(first.Claim(100), OPOS_E_TIMEOUT);
}

void TestVirtualState::printerSimHoldsItsStateFile()
{
    VirtualDevice device;
    const QString state = device.path("counters.ini");
    {
        // The inner block ends this simulator before the killed one starts on the same file.
        PrinterSimProcess sim({"--state", state});
        QVERIFY(sim.isListening());
        PosPrinter window(device.devices());
        QCOMPARE(window.Open(QStringLiteral("printer1")), OPOS_SUCCESS);
        QCOMPARE(window.Claim(5000), OPOS_E_TIMEOUT);
        QVERIFY2(window.errorText().contains(QString::number(sim.processId())),
                 qPrintable(window.errorText()));

        // A second simulator on the same file does not start at all.
        PrinterSimProcess other({"--state", state});
        QVERIFY(!other.isListening());
        QCOMPARE(other.stop(), 1);
        // Exit code 1 also stands for a failed listen, so the holder's process id in the message
        // shows that the state file was the reason.
        QVERIFY2(other.errors().contains(QString::number(sim.processId())),
                 qPrintable(other.errors()));
        QCOMPARE(sim.stop(), 0);
    }
    // A killed simulator's lock is taken over.
    PrinterSimProcess killed({"--state", state});
    QVERIFY(killed.isListening());
    // SIGKILL cannot be caught, so the simulator gets no chance to clean up and its lock is left
    // behind.
    QCOMPARE(::kill(pid_t(killed.processId()), SIGKILL), 0);
    QCOMPARE(killed.stop(), -1);
    PosPrinter window(device.devices());
    QVERIFY(start(window));
}

void TestVirtualState::lockOfAnotherUsersProgram_data()
{
    QTest::addColumn<bool>("holderRuns");
    QTest::addColumn<bool>("sticky"); // a shared folder like /tmp: only owners remove files
    // Texts that must all appear in the error; "%1" stands for the path of the state file.
    QTest::addColumn<QStringList>("told");

    QTest::newRow("holder runs") << true << true << QStringList{"is in use by", "of user nobody"};
    QTest::newRow("holder died, its lock not ours to remove")
        << false << true
        << QStringList{"of user nobody", "which has ended", "remove %1.lock (as nobody or root)"};
    // Here the folder's permissions would let the second user delete the lock, yet the same advice
    // is expected and the simulator must still not start.
    QTest::newRow("holder died, folder open to all")
        << false << false
        << QStringList{"of user nobody", "which has ended", "remove %1.lock (as nobody or root)"};
}

// A state file in a folder that several users share: one user's printer-sim
// holds it, or held it and was killed; another user's printer-sim starts on
// it. It is told who holds it (user and process) and, for a holder that is
// gone, which file to remove, at once and not after a wait.
void TestVirtualState::lockOfAnotherUsersProgram()
{
    QFETCH(bool, holderRuns);
    QFETCH(bool, sticky);
    QFETCH(QStringList, told);
    // Only root may switch to other user ids, so an ordinary test run skips this.
    if (::geteuid() != 0)
        QSKIP("runs programs as other users: needs root");
    const QStringList asNobody = asUser("nobody");
    const QStringList asDaemon = asUser("daemon");
    if (asNobody.isEmpty() || asDaemon.isEmpty() ||
        QStandardPaths::findExecutable("setpriv").isEmpty())
        QSKIP("needs the users nobody and daemon and setpriv");

    QTemporaryDir dir;
    // QTemporaryDir makes a folder for its owner alone. The other users need at least the right to
    // pass through it to reach the shared folder.
    QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner |
                                                  QFile::ExeOwner | QFile::ReadOther |
                                                  QFile::ExeOther));
    const QString shared = dir.filePath("shared");
    QVERIFY(QDir().mkdir(shared));
    // Set by chmod() because the mode given at creation is cut by the umask and Qt's permission
    // flags have no sticky bit, the leading 1 in 01777.
    QVERIFY(::chmod(QFile::encodeName(shared).constData(), sticky ? 01777 : 0777) == 0);
    const QString state = shared + QStringLiteral("/counters.ini");

    PrinterSimProcess holder({"--state", state}, asNobody);
    QVERIFY2(holder.isListening(), qPrintable(holder.errors()));
    // Taken while the holder runs, since it is still needed after the kill.
    const QString holderPid = QString::number(holder.processId());
    if (!holderRuns) {
        QCOMPARE(::kill(pid_t(holder.processId()), SIGKILL), 0);
        QCOMPARE(holder.stop(), -1);
    }

    // A second ordinary user rather than root, whom the folder's permissions would not hold back.
    PrinterSimProcess other({"--state", state}, asDaemon);
    QVERIFY(!other.isListening());
    QCOMPARE(other.stop(), 1);
    const QString errors = other.errors();
    QVERIFY2(errors.contains(QStringLiteral("process ") + holderPid), qPrintable(errors));
    // Only texts with a marker go through arg(), which warns when there is none to replace. For a
    // state file /x/counters.ini the last text becomes "remove /x/counters.ini.lock (as nobody or
    // root)".
    for (const QString &text : told)
        QVERIFY2(errors.contains(text.contains(u"%1") ? text.arg(state) : text),
                 qPrintable(errors));
}

void TestVirtualState::claimRefusesWhatIsNoStateFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("someone's notes") << "notes"
                                     << "is not a state file";
    QTest::newRow("symbolic link to someone's notes") << "symlink"
                                                      << "symbolic link";
    QTest::newRow("folder") << "folder"
                            << "is a folder";
}

void TestVirtualState::claimRefusesWhatIsNoStateFile()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    VirtualDevice device;
    const QString state = device.path("counters.ini");
    const QString notes = device.path("notes.txt");
    const QByteArray text = "Printer 3: head replaced in May.\n";
    QVERIFY(writeAll(notes, text));
    // The notes take the state file's own name here; for the other kinds they stay in notes.txt.
    if (kind == u"notes")
        QVERIFY(QFile::rename(notes, state));
    if (kind == u"symlink")
        QVERIFY(QFile::link(notes, state));
    if (kind == u"folder")
        QVERIFY(QDir(device.path({})).mkdir("counters.ini"));
    // The file that a careless write would damage: the state path itself for plain notes, the
    // link's target for a symbolic link.
    const QString watched = kind == u"notes" ? state : notes;

    PosPrinter printer(device.devices());
    // Opening succeeds whatever lies at the path; the refusal comes with the claim.
    QCOMPARE(printer.Open(QStringLiteral("printer1")), OPOS_SUCCESS);
    QCOMPARE(printer.Claim(5000), OPOS_E_NOHARDWARE);
    QVERIFY2(printer.errorText().contains(reason), qPrintable(printer.errorText()));
    QVERIFY(printer.errorText().contains(state));
    // Closed before the files are compared, so that a write on closing would show as well.
    QCOMPARE(printer.Close(), OPOS_SUCCESS);
    QCOMPARE(readAll(watched), text);
    // The path must also keep its kind: a link replaced by a regular file would leave the notes
    // intact and still be wrong.
    QCOMPARE(QFileInfo(state).isSymLink(), kind == u"symlink");
    QCOMPARE(QFileInfo(state).isDir(), kind == u"folder");
}

void TestVirtualState::unsavedChangeIsAFailure_data()
{
    QTest::addColumn<QString>("call");
    QTest::newRow("reset") << "reset";
    QTest::newRow("print with a cut") << "print";
}

void TestVirtualState::unsavedChangeIsAFailure()
{
    // The state file's place is taken by a folder while the window holds it.
    QFETCH(QString, call);
    VirtualDevice device;
    const QString state = device.path("counters.ini");
    PosPrinter printer(device.devices());
    QVERIFY(start(printer));
    // Makes sure that the file exists, as the removal on the next line fails otherwise.
    QVERIFY(printer.virtualPrinter()->saveState());
    QVERIFY(QFile::remove(state));
    // A folder in the file's place makes saving fail even for root, which withdrawn write
    // permission would not.
    QVERIFY(QDir(device.path({})).mkdir("counters.ini"));

    const int32_t result = call == u"reset"
                               ? resetCounter(printer, 41)
                               : printer.PrintNormal(PTR_S_RECEIPT, kEsc + QStringLiteral("|fP"));
    QCOMPARE(result, OPOS_E_FAILURE);
    QVERIFY2(printer.errorText().contains(state), qPrintable(printer.errorText()));
    QVERIFY(QFileInfo(state).isDir());

    // The link stays up, and what the printer owed for the failed call is
    // never taken for the next answer.
    QString text;
    // Two different counters are read in turn and compared with the printer's own values. A
    // leftover reply from the failed call would shift the answers and show up here.
    QCOMPARE(readCounter(printer, 50, text), OPOS_SUCCESS);
    QCOMPARE(text, QString::number(*printer.virtualPrinter()->counter(50)));
    QCOMPARE(readCounter(printer, 20, text), OPOS_SUCCESS);
    QCOMPARE(text, QString::number(*printer.virtualPrinter()->counter(20)));
}

void TestVirtualState::relativeStateBesideTheDeviceFile()
{
    VirtualDevice device(QStringLiteral("state/counters.ini"));
    QTemporaryDir elsewhere;
    const QString started = QDir::currentPath();
    // A path resolved against the current folder would now end up in this empty one, which the
    // last check would notice.
    QVERIFY(QDir::setCurrent(elsewhere.path()));
    {
        // The printer is destroyed at the end of this block, before its state file is read back.
        PosPrinter printer(device.devices());
        QVERIFY(start(printer));
        QCOMPARE(resetCounter(printer, 41), OPOS_SUCCESS);
    }
    // The current folder belongs to the whole process, and the temporary one is about to be
    // removed.
    QVERIFY(QDir::setCurrent(started));
    QString error;
    const auto saved =
        decodeVirtualPrinterState(readAll(device.path("state/counters.ini")), &error);
    QVERIFY2(saved, qPrintable(error));
    QCOMPARE(saved->counters.value(41), 0u);
    QVERIFY(QDir(elsewhere.path()).isEmpty());
}

QTEST_GUILESS_MAIN(TestVirtualState)
#include "tst_virtual_state.moc"
