#include "wire_links.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>

#include <mutex>

namespace {

using CreateWireLink = PrinterLink *(*)(const LinkAddress *);

// Where the module is: installed, beside the program's libraries; in the
// build tree, where it was built, but only for a program run from there.
QStringList modulePaths()
{
    const QString programDir = QCoreApplication::applicationDirPath();
    QStringList paths{QDir(programDir).filePath(QStringLiteral(ODOMIRA_WIRE_LINKS_INSTALLED))};
    const QString buildDir = QStringLiteral(ODOMIRA_BUILD_DIR);
    if (QFileInfo(programDir)
            .canonicalFilePath()
            .startsWith(QFileInfo(buildDir).canonicalFilePath() + QLatin1Char('/')))
        paths << QStringLiteral(ODOMIRA_WIRE_LINKS_BUILT);
    return paths;
}

struct Module
{
    CreateWireLink create = nullptr;
    QString error;
};

const Module &module()
{
    static Module loaded;
    static std::once_flag once;
    std::call_once(once, [] {
        QStringList errors;
        for (const QString &path : modulePaths()) {
            QLibrary library(path);
            if (!library.load()) {
                errors << library.errorString();
                continue;
            }
            loaded.create =
                reinterpret_cast<CreateWireLink>(library.resolve("odomiraCreateWireLink"));
            if (loaded.create)
                return; // stays loaded for the program's life
            errors << library.errorString();
            library.unload();
        }
        loaded.error = errors.join(QStringLiteral("; "));
    });
    return loaded;
}

// Stands in for a link whose module could not be loaded: every open says why.
class UnavailableLink : public PrinterLink
{
public:
    explicit UnavailableLink(const QString &why)
    {
        setErrorString(QStringLiteral("socket and serial links cannot be loaded: %1").arg(why));
    }
    LinkStatus open(QDeadlineTimer) override { return LinkStatus::Failed; }
    void close() override {}
    bool isOpen() const override { return false; }
    LinkStatus write(QByteArrayView, QDeadlineTimer) override { return LinkStatus::Failed; }
    LinkStatus read(QByteArray &, qsizetype, qsizetype, QDeadlineTimer) override
    {
        return LinkStatus::Failed;
    }
    bool reopenDiscardsLateBytes() const override { return true; }
};

} // namespace

std::unique_ptr<PrinterLink> createWireLink(const LinkAddress &address)
{
    const Module &loaded = module();
    if (!loaded.create)
        return std::make_unique<UnavailableLink>(loaded.error);
    return std::unique_ptr<PrinterLink>(loaded.create(&address));
}
