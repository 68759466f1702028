#include "TestEnvironment.h"

#include "ScriptedPrompts.h"
#include "base/common/DebugLog.h"
#include "base/core/GeneralServices.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <filesystem>
#include <memory>
#include <system_error>

namespace orvana::test {
namespace {
std::unique_ptr<QTemporaryDir> g_home;
std::unique_ptr<ScriptedPrompts> g_prompts;
QString g_runFolder; // made by this process; empty in a child program

constexpr char kRunFolderVariable[] = "ORVANA_TEST_RUN_FOLDER";

// Gives the owner write and search rights on every folder below `root`, so that a test that took them
// away does not keep its files from being removed.
void makeRemovable(const std::filesystem::path& root)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ec);
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code entryError;
        if (it->is_directory(entryError) && !it->is_symlink(entryError))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, entryError);
    }
}
} // namespace

void beginRun()
{
    if (qEnvironmentVariableIsSet(kRunFolderVariable))
        return; // a child program: its folders belong to the parent's run
    QTemporaryDir run(QDir::tempPath() + QStringLiteral("/orvana-test-run-XXXXXX"));
    if (!run.isValid())
        return;
    run.setAutoRemove(false);
    g_runFolder = run.path();
    // Others may pass through (not list): the servers of the tests drop their rights and reach their
    // own folders below this one.
    QFile::setPermissions(g_runFolder, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                           QFileDevice::ExeOwner | QFileDevice::ExeGroup |
                                           QFileDevice::ExeOther);
    qputenv("TMPDIR", QFile::encodeName(g_runFolder));
    qputenv(kRunFolderVariable, QFile::encodeName(g_runFolder));
}

void endRun()
{
    g_home.reset();
    if (g_runFolder.isEmpty())
        return;
    const std::filesystem::path root(QFile::encodeName(g_runFolder).toStdString());
    makeRemovable(root);
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    g_runFolder.clear();
}

ScriptedPrompts& prompts()
{
    return *g_prompts;
}

QString homeFolder()
{
    return g_home ? g_home->path() : QString();
}

void resetEnvironment()
{
    g_home = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/orvana-test-XXXXXX"));
    qputenv("ORVANA_HOME", QFile::encodeName(g_home->path()));
    g_prompts = std::make_unique<ScriptedPrompts>();
    setPromptService(g_prompts.get());
    setClock(nullptr);
    GeneralServices& gs = GeneralServices::instance();
    gs.DebugLevel_let(0);
    gs.DebugPath_let(QString());
    gs.CommandLine_let(QString());
    cvGeneral::ResetDebugLogState();
}

QString writeFile(const QString& relativePath, const QByteArray& bytes)
{
    const QString path = homeFolder() + QLatin1Char('/') + relativePath;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(bytes);
    return path;
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QStringList filesHolding(const QString& folder, const QByteArray& text, const QStringList& except)
{
    QStringList found;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (!except.contains(path) && readFile(path).contains(text))
            found << path;
    }
    return found;
}

} // namespace orvana::test
