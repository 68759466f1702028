#include "TestEnvironment.h"

#include "ScriptedPrompts.h"
#include "base/common/DebugLog.h"
#include "base/core/GeneralServices.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <memory>

namespace orvana::test {
namespace {
std::unique_ptr<QTemporaryDir> g_home;
std::unique_ptr<ScriptedPrompts> g_prompts;
} // namespace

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

} // namespace orvana::test
