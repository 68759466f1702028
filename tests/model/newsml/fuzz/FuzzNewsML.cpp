// Fuzz entry point of the NewsML reader: the input is read once as text and once as a file in a
// package folder beside other documents, so that packages formed by the input reach real files.
// Any item read from outside that folder, or any broken item, aborts the run.
#include "model/newsml/cNewsML.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

namespace {

const char* const kOutsideTitle = "OUTSIDE-SENTINEL";

QByteArray itemDocument(const char* title)
{
    return QByteArray("<newsMessage><itemSet><newsItem standard=\"NewsML-G2\"><itemMeta><title>") + title +
           "</title></itemMeta></newsItem></itemSet></newsMessage>";
}

void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bytes);
}

// A folder "pkg" with two readable items, a package and a link that leads out of it, beside a file
// that must never be read.
struct Sandbox
{
    QTemporaryDir root{QDir::tempPath() + QStringLiteral("/newsml-fuzz-XXXXXX")};
    QString folder = root.path() + QStringLiteral("/pkg");
    QString input = folder + QStringLiteral("/input.xml");

    Sandbox()
    {
        QDir().mkpath(folder + QStringLiteral("/sub"));
        writeBytes(root.path() + QStringLiteral("/outside.xml"), itemDocument(kOutsideTitle));
        writeBytes(folder + QStringLiteral("/one.xml"), itemDocument("one"));
        writeBytes(folder + QStringLiteral("/sub/two.xml"), itemDocument("two"));
        writeBytes(
            folder + QStringLiteral("/package.xml"),
            "<newsMessage><packageItem><itemRef href=\"one.xml\" contenttype=\"application/nitf+xml\"/>"
            "<itemRef href=\"input.xml\" contenttype=\"application/nitf+xml\"/></packageItem></newsMessage>");
        QFile::link(root.path() + QStringLiteral("/outside.xml"), folder + QStringLiteral("/link.xml"));
    }
};

void check(const cNewsML& reader, const QString& folder)
{
    if (reader.NewsItemCount < 0)
        std::abort();
    for (qint32 i = 1; i <= reader.NewsItemCount; ++i) {
        const auto item = reader.newsItem(i);
        if (!item || item->Title == QLatin1String(kOutsideTitle))
            std::abort();
        if (!item->BasePath.isEmpty() && !item->BasePath.startsWith(folder + QLatin1Char('/')))
            std::abort();
        for (qint32 a = 0; a <= item->AudioFileCount + 1; ++a)
            (void)item->AudioFile(a).size();
        for (qint32 m = 0; m <= item->ImageFileCount + 1; ++m)
            (void)item->ImageFile(m).size();
    }
    if (reader.newsItem(reader.NewsItemCount + 1))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Sandbox sandbox;
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    {
        cNewsML reader;
        reader.LoadFromXML(QString::fromUtf8(bytes));
        check(reader, sandbox.folder);
    }
    {
        writeBytes(sandbox.input, bytes);
        cNewsML reader;
        reader.LoadFromFile(sandbox.input);
        check(reader, sandbox.folder);
    }
    return 0;
}
