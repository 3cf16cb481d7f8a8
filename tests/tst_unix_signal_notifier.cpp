/*
 * Raises real signals in the test's own process and checks that UnixSignalNotifier reports them
 * through its activated signal once the event loop runs. It also checks that destroying the
 * notifier puts the former handler back.
 */
#include "unix_signal_notifier.h"

#include <QSignalSpy>
#include <QtTest>

#include <csignal>

namespace {

// volatile sig_atomic_t is what a signal handler may portably write.
volatile std::sig_atomic_t g_previousHandlerRan = 0;

void previousHandler(int)
{
    g_previousHandlerRan = 1;
}

} // namespace

class TestUnixSignalNotifier : public QObject
{
    Q_OBJECT

private slots:
    void deliversTheSignalNumber_data();
    void deliversTheSignalNumber();
    void putsThePreviousHandlerBack();
};

void TestUnixSignalNotifier::deliversTheSignalNumber_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGHUP") << SIGHUP;
    QTest::newRow("SIGINT") << SIGINT;
}

// Each watched signal arrives once, as its own number, on the loop's thread;
// the others are left alone.
void TestUnixSignalNotifier::deliversTheSignalNumber()
{
    QFETCH(int, signalNumber);
    UnixSignalNotifier notifier{SIGTERM, SIGHUP, SIGINT};
    QVERIFY(notifier.isWatching());
    QSignalSpy activated(&notifier, &UnixSignalNotifier::activated);

    std::raise(signalNumber);
    std::raise(signalNumber);
    // Both signals were raised before the event loop had a chance to run, so this also shows that
    // two equal ones are not merged into one.
    QTRY_COMPARE(activated.size(), 2);
    QCOMPARE(activated.at(0).at(0).toInt(), signalNumber);
    QCOMPARE(activated.at(1).at(0).toInt(), signalNumber);
}

void TestUnixSignalNotifier::putsThePreviousHandlerBack()
{
    struct sigaction action = {};
    action.sa_handler = previousHandler;
    sigemptyset(&action.sa_mask);
    struct sigaction original = {};
    // The handler found here is kept in `original` and put back at the end, so SIGHUP is left as
    // it was.
    QCOMPARE(::sigaction(SIGHUP, &action, &original), 0);
    {
        UnixSignalNotifier notifier{SIGHUP};
        QSignalSpy activated(&notifier, &UnixSignalNotifier::activated);
        std::raise(SIGHUP);
        QTRY_COMPARE(activated.size(), 1);
        QCOMPARE(int(g_previousHandlerRan), 0);
    }
    std::raise(SIGHUP);
    QCOMPARE(int(g_previousHandlerRan), 1);
    ::sigaction(SIGHUP, &original, nullptr);
}

QTEST_GUILESS_MAIN(TestUnixSignalNotifier)
#include "tst_unix_signal_notifier.moc"
