// printer-sim: the virtual printer on a TCP port, for the demo, integration
// tests and benchmarks. One line "listening on ADDRESS:PORT" on stdout once it
// listens, then each finished receipt as text (and, with --receipts, as a
// picture in that folder).

#include "printer_sim_server.h"
#include "unix_signal_notifier.h"
#include "virtual_printer.h"
#include "virtual_printer_receipt.h"
#include "virtual_printer_state.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

namespace {

constexpr int kBadUsage = 2;
// The same code as for an unusable state file; only the message on stderr tells the two apart.
// Usage errors have a code of their own.
constexpr int kCannotListen = 1;
constexpr int kCannotUseState = 1;

// Flushed at once because stdout is fully buffered when it is a pipe, and a program waiting for
// the "listening on" line would not see it in time.
void writeOut(FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

int usageError(const QString &message)
{
    writeOut(stderr, QStringLiteral("printer-sim: %1\nTry 'printer-sim --help'.\n").arg(message));
    return kBadUsage;
}

struct Options
{
    QHostAddress address;
    quint16 port = 0;
    VirtualPrinterConfig printer;
};

// Accepts 0 to 65535 in plain digits. toUInt() alone would also take "+80" or " 80", which the
// digit check refuses. 70000 parses as a number but is refused by the range check; cut to 16 bits
// it would become 4464.
std::optional<quint16> parsePort(const QString &text)
{
    bool ok = false;
    const uint port = text.toUInt(&ok, 10);
    const bool digitsOnly = !text.isEmpty() && std::all_of(text.begin(), text.end(),
                                                           [](QChar c) { return c.isDigit(); });
    if (!ok || !digitsOnly || port > 65535)
        return std::nullopt;
    return quint16(port);
}

// The printer options go through the same checks as a virtual: device link.
std::optional<VirtualPrinterConfig> printerConfig(const QCommandLineParser &parser, QString *error)
{
    QUrlQuery query;
    // QUrlQuery takes values in encoded form, so "A&B" goes in as "A%26B". Unencoded, a percent
    // sign in a name could be read as the start of an escape.
    const auto add = [&query](const QString &key, const QString &value) {
        query.addQueryItem(key, QString::fromLatin1(QUrl::toPercentEncoding(value)));
    };
    // Pairs of option name and query key; they differ only where the option has a hyphen and the
    // key an underscore.
    const std::pair<const char *, const char *> valued[] = {
        {"fault", "fault"},  {"late-ms", "late_ms"},   {"idle-close", "idle_close"},
        {"baud", "baud"},    {"counters", "counters"}, {"receipts", "receipts"},
        {"maker", "maker"},  {"model", "model"},       {"firmware", "firmware"},
        {"serial", "serial"}};
    for (const auto &[option, key] : valued) {
        // Options that were not given stay out of the query, which leaves their defaults in force.
        // An empty value is still passed on, so --serial "" means no serial number rather than the
        // default one.
        if (parser.isSet(option))
            add(key, parser.value(option));
    }
    if (parser.isSet("no-cutter"))
        add("cutter", "false");
    if (parser.isSet("no-seed"))
        add("seed", "false");
    auto config = VirtualPrinterConfig::fromQuery(query, error);
    // The state file is set directly and not through the query, so its path is checked here. Doing
    // it after fromQuery() keeps it from being lost with the new configuration.
    if (config && parser.isSet("state")) {
        config->stateFile = parser.value("state");
        if (const QString problem = stateFilePathProblem(config->stateFile); !problem.isEmpty()) {
            *error = QStringLiteral("--state: %1").arg(problem);
            return std::nullopt;
        }
    }
    return config;
}

std::optional<Options> parseOptions(QCommandLineParser &parser, const QStringList &arguments,
                                    QString *error)
{
    parser.setApplicationDescription(
        "Serves a virtual receipt printer on a TCP port, one host at a time.\n"
        "Prints \"listening on ADDRESS:PORT\" once it listens, then each finished receipt.");
    parser.addHelpOption();
    parser.addOptions({
        {"port", "TCP port to listen on; 0 picks a free one.", "N"},
        {"bind", "Address to listen on (default 127.0.0.1).", "ADDR", "127.0.0.1"},
        {"fault", "Fault to model: " + virtualFaultNames().join(", ") + ".", "NAME"},
        {"late-ms", "Delay of a late reply in milliseconds (default 3000).", "MS"},
        {"idle-close",
         "Close a host connection that has sent nothing for this long (up to 3 decimals); "
         "0 (default) never.",
         "SECONDS"},
        {"baud", "Pace bytes both ways at this baud rate (10 bits a byte); 0 for no pacing.", "B"},
        {"counters", "Resettable counters this model has, e.g. 20,21,41 (default: all nine).",
         "LIST"},
        {"no-cutter", "The printer has no cutter: cut commands only feed."},
        {"state", "Keep the counters in this file between runs.", "FILE"},
        {"no-seed", "A new printer starts with all counters at zero."},
        {"receipts", "Also write each finished receipt as a PNG picture into this folder.", "DIR"},
        {"maker", "Maker name the printer gives (1D 49 42); \"\" for none (default Odomira).",
         "TEXT"},
        {"model", "Model name (1D 49 43); \"\" for none (default Virtual Printer).", "TEXT"},
        {"firmware", "Firmware version (1D 49 41); \"\" for none (default 1.0).", "TEXT"},
        {"serial",
         "Serial number (1D 49 44); \"\" for none, as on models without one "
         "(default VP0000001).",
         "TEXT"},
    });
    // parse() only reports errors, whereas process() would print its own message and exit. This
    // way a bad option ends in usageError() like the other mistakes.
    if (!parser.parse(arguments)) {
        *error = parser.errorText();
        return std::nullopt;
    }
    // parse() does not act on --help itself. showHelp() ends the process, and it comes before the
    // check for --port so that --help works alone.
    if (parser.isSet("help"))
        parser.showHelp(0);
    if (!parser.positionalArguments().isEmpty()) {
        *error =
            QStringLiteral("unexpected argument \"%1\"").arg(parser.positionalArguments().first());
        return std::nullopt;
    }

    Options options;
    if (!parser.isSet("port")) {
        *error = QStringLiteral("--port is required (0 picks a free port)");
        return std::nullopt;
    }
    const auto port = parsePort(parser.value("port"));
    if (!port) {
        *error = QStringLiteral("--port must be a number from 0 to 65535, not \"%1\"")
                     .arg(parser.value("port"));
        return std::nullopt;
    }
    options.port = *port;
    // Takes literal addresses only; no name is looked up, so "localhost" is refused.
    if (!options.address.setAddress(parser.value("bind"))) {
        *error = QStringLiteral("--bind must be an IP address such as 127.0.0.1, not \"%1\"")
                     .arg(parser.value("bind"));
        return std::nullopt;
    }
    auto config = printerConfig(parser, error);
    if (!config)
        return std::nullopt;
    // The one step that changes the disk comes last, so a command line refused earlier leaves no
    // folder behind. A folder that already exists counts as success.
    if (!config->receiptsFolder.isEmpty() && !QDir().mkpath(config->receiptsFolder)) {
        *error = QStringLiteral("--receipts: the folder \"%1\" cannot be created")
                     .arg(config->receiptsFolder);
        return std::nullopt;
    }
    options.printer = *config;
    return options;
}

QString hostAndPort(const QHostAddress &address, quint16 port)
{
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
                             ? QStringLiteral("[%1]").arg(address.toString())
                             : address.toString();
    return QStringLiteral("%1:%2").arg(host).arg(port);
}

// Members are destroyed from last to first, so the application is gone before its runtime folder
// is removed. Keep them in this order.
struct Application
{
    std::unique_ptr<QTemporaryDir> runtimeDir; // outlives the application
    std::unique_ptr<QCoreApplication> app;
};

// Pictures need a GUI application to draw text; it runs on the offscreen
// platform, so no display is needed. Without them the start stays light.
Application makeApplication(int &argc, char *argv[])
{
    Application application;
    // The arguments are searched by hand because the kind of application and its platform must be
    // settled before it is constructed, while the parser runs only afterwards.
    for (int i = 1; i < argc; ++i) {
        // Both spellings count, "--receipts DIR" and "--receipts=DIR"; 11 is the length of
        // "--receipts=" with its equals sign.
        if (std::strcmp(argv[i], "--receipts") == 0 ||
            std::strncmp(argv[i], "--receipts=", 11) == 0) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
            // A service has no session: a private folder of its own, rather
            // than Qt's warning and a shared default in /tmp.
            if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
                application.runtimeDir = std::make_unique<QTemporaryDir>(
                    QDir::tempPath() + QStringLiteral("/printer-sim-runtime-XXXXXX"));
                // If the folder could not be made, the variable stays unset and Qt falls back on
                // its own choice.
                if (application.runtimeDir->isValid())
                    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(application.runtimeDir->path()));
            }
            // Qt keeps the reference to argc, which is why this function takes it by reference:
            // main's own variable outlives the application.
            application.app = std::make_unique<QGuiApplication>(argc, argv);
            return application;
        }
    }
    application.app = std::make_unique<QCoreApplication>(argc, argv);
    return application;
}

} // namespace

// The state file is claimed before the port is opened, so no host can connect to a printer whose
// counters another program holds. Each step that fails ends the run with a message on stderr and a
// non-zero code.
int main(int argc, char *argv[])
{
    const Application application = makeApplication(argc, argv);
    QCoreApplication &app = *application.app;
    installReceiptPictureWriter(makeReceiptPictureWriter);
    QCoreApplication::setApplicationName("printer-sim");

    QCommandLineParser parser;
    QString error;
    const auto options = parseOptions(parser, app.arguments(), &error);
    if (!options)
        return usageError(error);

    PrinterSimServer server(options->printer,
                            [](const QString &receipt) { writeOut(stdout, receipt); });
    // Held for the whole run, so that no window on the same file overwrites it.
    if (!server.claimState(&error)) {
        writeOut(stderr, QStringLiteral("printer-sim: %1\n").arg(error));
        return kCannotUseState;
    }
    if (!server.listen(options->address, options->port, &error)) {
        writeOut(stderr, QStringLiteral("printer-sim: cannot listen on %1: %2\n")
                             .arg(hostAndPort(options->address, options->port), error));
        return kCannotListen;
    }
    // SIGTERM and SIGINT end the event loop, so that the counters are saved on
    // the way out like on any other exit.
    UnixSignalNotifier terminationSignals{SIGTERM, SIGINT};
    QObject::connect(&terminationSignals, &UnixSignalNotifier::activated, &app,
                     &QCoreApplication::quit);
    // Not fatal: the simulator goes on, but either signal then ends it without the final save
    // below.
    if (!terminationSignals.isWatching())
        writeOut(stderr,
                 QStringLiteral(
                     "printer-sim: cannot catch SIGTERM/SIGINT; counters are saved at each cut\n"));
    // Gives the port the server really has, which differs from the option when that was 0. Being
    // printed after the claim and the listen, the line also tells a waiting program that hosts can
    // connect.
    writeOut(stdout,
             QStringLiteral("listening on %1\n").arg(hostAndPort(options->address, server.port())));

    const int code = app.exec();
    // Prints what the host had already sent, ends an open receipt and saves the counters. It must
    // be called here, as the server's destructor does none of this.
    server.finish();
    // Read after finish(), so that a failure of the last save is reported too.
    if (!server.stateError().isEmpty())
        writeOut(stderr, QStringLiteral("printer-sim: %1\n").arg(server.stateError()));
    return code;
}
