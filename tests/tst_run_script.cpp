// scripts/run.sh on machines with and without a display, in a copy of the
// scripts folder whose install and build steps are stand-ins that leave a
// mark: the script must stop before it installs, builds or writes a device
// file whenever the window's platform has no display, and go on otherwise.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

constexpr int kScriptMs = 30000;

bool writeExecutable(const QString &path, const QByteArray &text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size() &&
           file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

} // namespace

class TestRunScript : public QObject
{
    Q_OBJECT

private slots:
    void stopsWithoutADisplay_data();
    void stopsWithoutADisplay();
};

void TestRunScript::stopsWithoutADisplay_data()
{
    QTest::addColumn<QStringList>("environment"); // on top of a display-less one
    QTest::addColumn<QString>("stopsWith");       // empty: it goes on

    QTest::newRow("no platform, no display")
        << QStringList{} << "there is no display here (DISPLAY and WAYLAND_DISPLAY are unset)";
    QTest::newRow("xcb without a display")
        << QStringList{"QT_QPA_PLATFORM=xcb"}
        << "QT_QPA_PLATFORM is xcb, but there is no display for it here";
    QTest::newRow("xcb with options, without a display")
        << QStringList{"QT_QPA_PLATFORM=xcb:nograb"} << "QT_QPA_PLATFORM is xcb:nograb";
    QTest::newRow("xcb with only a Wayland display")
        << QStringList{"QT_QPA_PLATFORM=xcb", "WAYLAND_DISPLAY=wayland-0"}
        << "QT_QPA_PLATFORM is xcb";
    QTest::newRow("wayland then xcb, neither there")
        << QStringList{"QT_QPA_PLATFORM=wayland;xcb"} << "QT_QPA_PLATFORM is wayland;xcb";

    QTest::newRow("no platform, an X display") << QStringList{"DISPLAY=:99"} << "";
    QTest::newRow("no platform, a Wayland display")
        << QStringList{"WAYLAND_DISPLAY=wayland-0"} << "";
    QTest::newRow("xcb with an X display")
        << QStringList{"QT_QPA_PLATFORM=xcb", "DISPLAY=:99"} << "";
    QTest::newRow("wayland then xcb, X there")
        << QStringList{"QT_QPA_PLATFORM=wayland;xcb", "DISPLAY=:99"} << "";
    QTest::newRow("offscreen needs none") << QStringList{"QT_QPA_PLATFORM=offscreen"} << "";
}

void TestRunScript::stopsWithoutADisplay()
{
    QFETCH(QStringList, environment);
    QFETCH(QString, stopsWith);

    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkpath("scripts"));
    const QString run = dir.filePath("scripts/run.sh");
    QVERIFY(QFile::copy(QStringLiteral(ODOMIRA_SOURCE_DIR "/scripts/run.sh"), run));
    const QString wentOn = dir.filePath("went-on");
    // The stand-in install step marks that the script got past its check,
    // and stops it there.
    const QByteArray standIn = "#!/bin/sh\ntouch '" + wentOn.toUtf8() + "'\nexit 3\n";
    QVERIFY(writeExecutable(dir.filePath("scripts/install-deps.sh"), standIn));
    QVERIFY(writeExecutable(dir.filePath("scripts/build.sh"), standIn));

    const QString devices = dir.filePath("config/odomira/devices.ini");
    QProcessEnvironment env;
    env.insert("PATH", qEnvironmentVariable("PATH"));
    env.insert("HOME", dir.filePath("home"));
    env.insert("ODOMIRA_DEVICES", devices);
    env.insert("XDG_DATA_HOME", dir.filePath("data"));
    for (const QString &setting : environment)
        env.insert(setting.section(u'=', 0, 0), setting.section(u'=', 1));
    QProcess script;
    script.setProcessEnvironment(env);
    script.start("bash", {run});
    QVERIFY(script.waitForFinished(kScriptMs));
    const QString errors = QString::fromUtf8(script.readAllStandardError());

    if (stopsWith.isEmpty()) {
        QCOMPARE(script.exitCode(), 3);
        QVERIFY2(QFile::exists(wentOn), qPrintable(errors));
        return;
    }
    QCOMPARE(script.exitCode(), 1);
    QVERIFY2(errors.contains(stopsWith), qPrintable(errors));
    QVERIFY2(errors.contains("xvfb-run scripts/run.sh"), qPrintable(errors));
    QVERIFY(!QFile::exists(wentOn));
    QVERIFY(!QFile::exists(devices));
    QVERIFY(!QFile::exists(dir.filePath("data")));
}

QTEST_GUILESS_MAIN(TestRunScript)
#include "tst_run_script.moc"
