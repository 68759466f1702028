#include "base/common/DebugLog.h"

#include "ScriptedPrompts.h"
#include "TestEnvironment.h"
#include "base/core/GeneralServices.h"
#include "base/core/RegistryServices.h"
#include "base/core/RegistryStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace orvana;
using namespace cvGeneral;

namespace {

GeneralServices& gs()
{
    return GeneralServices::instance();
}

QStringList logLines()
{
    QString text = QString::fromUtf8(test::readFile(CurrentLogFile()));
    QStringList lines = text.split("\r\n");
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// The part of a line after the time, hundredths and (at level 10) memory figures.
QString body(const QString& line)
{
    static const QRegularExpression head(R"(^\d\d:\d\d:\d\d\.\d\d(?: [ \d]{10} [ \d]{10})?)");
    const auto m = head.match(line);
    return m.hasMatch() ? line.mid(m.capturedLength()) : QStringLiteral("<bad>") + line;
}

} // namespace

TEST(DebugLog, LevelDecidesWhatIsWrittenAndIndentationMoves)
{
    test::FakeClock clock;
    setClock(&clock);
    gs().DebugLevel_let(0);
    WriteDebugLog("Start nothing", 5, cvIndent);
    EXPECT_FALSE(QFile::exists(CurrentLogFile()));
    EXPECT_EQ(CurrentLogIndentLevel(), 0);

    gs().DebugLevel_let(5);
    WriteDebugLog("Start GetTempFile", 5, cvIndent);
    WriteDebugLog("detail", 10, cvIndent); // above the level: not written, indentation unchanged
    WriteDebugLog("any level", -1, cvNone);
    WriteDebugLog("Finish GetTempFile", 5, cvOutdent);
    WriteDebugLog("Finish again", 5, cvOutdent); // never below 0
    WriteDebugLog("Start a", 5, cvIndent);
    WriteDebugLog("reset", 5, cvResetIndent);
    const QStringList lines = logLines();
    ASSERT_EQ(lines.size(), 6);
    EXPECT_EQ(lines[0], "18:26:11.00 Start GetTempFile");
    EXPECT_EQ(body(lines[1]), "     any level");
    EXPECT_EQ(body(lines[2]), " Finish GetTempFile");
    EXPECT_EQ(body(lines[3]), " Finish again");
    EXPECT_EQ(body(lines[5]), " reset");
    EXPECT_TRUE(
        CurrentLogFile().endsWith("/data/DebugFiles/" + gs().Application_get().EXEName + ".20261213.log"));
    // Only its owner may read the log, whatever the umask.
    EXPECT_EQ(QFile::permissions(CurrentLogFile()) &
                  (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther),
              QFile::Permissions());
}

TEST(DebugLog, MemoryFiguresOnlyFromLevelTenAndHundredthsWritten)
{
    test::FakeClock clock(QDateTime(QDate(2026, 12, 13), QTime(9, 5, 7, 74)));
    setClock(&clock);
    gs().DebugLevel_let(-1);
    WriteDebugLog("all", 99);
    gs().DebugLevel_let(10);
    WriteDebugLog("detail", 10);
    const QStringList lines = logLines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], "09:05:07.07 all");
    EXPECT_TRUE(
        QRegularExpression(R"(^09:05:07\.07 [ \d]{9}\d [ \d]{9}\d detail$)").match(lines[1]).hasMatch())
        << qPrintable(lines[1]);
}

TEST(DebugLog, FolderFromRegistryGetsItsSeparatorAndDayChangesFile)
{
    const QString folder = test::homeFolder() + "/logs";
    RegistryServices::instance().WriteRegistryString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Corvane", "DebugPath",
                                                     folder);
    test::FakeClock clock(QDateTime(QDate(2026, 12, 13), QTime(23, 59, 59)));
    setClock(&clock);
    gs().DebugLevel_let(5);
    WriteDebugLog("Start before midnight", 5, cvIndent);
    EXPECT_EQ(gs().DebugPath_get(), folder + "/");
    clock.advance(2000);
    WriteDebugLog("after midnight");
    EXPECT_TRUE(QFile::exists(folder + "/" + gs().Application_get().EXEName + ".20261213.log"));
    const QStringList lines = logLines();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(body(lines[0]), "     after midnight"); // indentation carries on into the new day
}

// The day's file stays open between lines; a file removed or moved away (a log rotation), or a folder
// removed, is noticed at the next check (within a second of the log's clock) and the lines go on in a
// new file at the name, private as the first.
TEST(DebugLog, TheFileStaysOpenAndIsOpenedAgainWhenRemovedOrMoved)
{
    test::FakeClock clock;
    setClock(&clock);
    gs().DebugLevel_let(5);
    const auto held = [] {
        const QString file = QFileInfo(CurrentLogFile()).canonicalFilePath();
        const QDir fds(QStringLiteral("/proc/self/fd"));
        for (const QString& fd : fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
            if (QFile::symLinkTarget(fds.filePath(fd)) == file)
                return true;
        }
        return false;
    };
    const auto bodies = [](const QString& file) {
        QStringList out;
        for (const QString& line : QString::fromUtf8(test::readFile(file)).split("\r\n", Qt::SkipEmptyParts))
            out << body(line).trimmed();
        return out;
    };
    WriteDebugLog("one");
    EXPECT_TRUE(held());
    const QString moved = CurrentLogFile() + ".1";
    ASSERT_TRUE(QFile::rename(CurrentLogFile(), moved));
    clock.advance(1000);
    WriteDebugLog("two");
    EXPECT_EQ(bodies(moved), QStringList{"one"});
    EXPECT_EQ(bodies(CurrentLogFile()), QStringList{"two"});

    ASSERT_TRUE(QFile::remove(CurrentLogFile()));
    clock.advance(1000);
    WriteDebugLog("three");
    EXPECT_EQ(bodies(CurrentLogFile()), QStringList{"three"});

    ASSERT_TRUE(QDir(QFileInfo(CurrentLogFile()).absolutePath()).removeRecursively());
    clock.advance(1000);
    WriteDebugLog("four");
    EXPECT_EQ(bodies(CurrentLogFile()), QStringList{"four"});
    EXPECT_TRUE(held());
    EXPECT_EQ(QFile::permissions(CurrentLogFile()) &
                  (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther),
              QFile::Permissions());
    EXPECT_TRUE(test::prompts().shown.isEmpty());
}

TEST(DebugLog, FolderThatCannotBeCreatedShowsOneBox)
{
    const QString blocker = test::writeFile("blocker", "a file where the folder should be");
    gs().DebugPath_let(blocker + "/sub/");
    gs().DebugLevel_let(5);
    WriteDebugLog("one");
    WriteDebugLog("two");
    ASSERT_EQ(test::prompts().shown.size(), 1);
    EXPECT_EQ(test::prompts().shown[0].prompt,
              "The Debug Files folder could not be created in '" + blocker + "/sub/'!");
}

TEST(DebugLog, DebugLevelFromCommandLineOrRegistry)
{
    const struct
    {
        const char* commandLine;
        qint32 registry;
        qint32 level;
    } cases[] = {
        {"/debug=max /SILENT", 0, 10},
        {"/DEBUG", 0, 10},
        {"/DEBUG=OFF", 7, 0},
        {"/DEBUG=NORMAL", 0, 5},
        {"/DEBUG=medium", 0, 5},
        {"/DEBUG=NONE", 7, 0},
        {"/DEBUG=odd", 0, 10},
        {"X/DEBUG=OFF", 7, 10},
        {"/SILENT", 7, 7},
        {"", 0, 0},
    };
    for (const auto& c : cases) {
        gs().DebugLevel_let(0);
        RegistryServices::instance().WriteRegistryLong(HKEY_LOCAL_MACHINE, "SOFTWARE\\Corvane", "DebugMode",
                                                       c.registry);
        InitialiseDebugMode(c.commandLine);
        EXPECT_EQ(gs().DebugLevel_get(), c.level) << c.commandLine;
    }
    gs().DebugLevel_let(5); // a level set earlier stays
    InitialiseDebugMode("/DEBUG=MAX");
    EXPECT_EQ(gs().DebugLevel_get(), 5);
}

TEST(DebugLog, ThreeProcessesAppendingKeepEveryLineWhole)
{
    const QString exe = QStringLiteral(ORVANA_BUILD_DIR "/tests/base/common/log_writer");
    const int count = 400;
    QList<QProcess*> procs;
    for (const char* tag : {"alpha", "bravo", "charlie"}) {
        auto* p = new QProcess;
        p->start(exe, {tag, QString::number(count)});
        procs.append(p);
    }
    for (QProcess* p : procs) {
        ASSERT_TRUE(p->waitForFinished(60000));
        EXPECT_EQ(p->exitCode(), 0);
        delete p;
    }
    const QDir dir(test::homeFolder() + "/data/DebugFiles");
    const QStringList files = dir.entryList({"SharedLog.*.log"});
    ASSERT_EQ(files.size(), 1);
    const QStringList lines =
        QString::fromUtf8(test::readFile(dir.filePath(files[0]))).split("\r\n", Qt::SkipEmptyParts);
    EXPECT_EQ(lines.size(), 3 * count);
    const QRegularExpression whole(R"(^\d\d:\d\d:\d\d\.\d\d (alpha|bravo|charlie) \d+ x{200}$)");
    for (const QString& line : lines)
        ASSERT_TRUE(whole.match(line).hasMatch()) << qPrintable(line);
}

TEST(DebugLog, ADamagedRegistryFileIsNamedInTheLogAtStart)
{
    const QString hive = RegistryStore::hiveFile(HKEY_LOCAL_MACHINE);
    test::writeFile(QDir(test::homeFolder()).relativeFilePath(hive), "{ \"keys\": { broken");
    InitialiseDebugMode(QStringLiteral("/DEBUG"));
    const QStringList lines = logLines();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(
        lines[0].contains(QStringLiteral("The registry file '") + hive + QStringLiteral("' cannot be read")));
    EXPECT_TRUE(lines[0].contains(QStringLiteral("nothing is written to it until it is mended")));
}

// A line that comes again and again in a row is written ten times; one line then says how many more
// times it came, when another line comes, or in its place once the run has gone on for a minute.
TEST(DebugLog, ALineRepeatedInARowIsCounted)
{
    test::FakeClock clock;
    setClock(&clock);
    gs().DebugLevel_let(10);
    WriteDebugLog("Start", 5, cvIndent);
    for (int i = 0; i < 25; ++i)
        WriteDebugLog("Received 512 characters", 10);
    WriteDebugLog("Finish", 5, cvOutdent);
    for (int i = 0; i < 12; ++i) {
        WriteDebugLog("Waiting", 10);
        clock.advance(10000);
    }
    QStringList bodies;
    for (const QString& line : logLines())
        bodies << body(line);
    QStringList expected{QStringLiteral(" Start")};
    for (int i = 0; i < 10; ++i)
        expected << QStringLiteral("     Received 512 characters");
    expected << QStringLiteral("     The line above was repeated 15 more times") << QStringLiteral(" Finish");
    for (int i = 0; i < 10; ++i)
        expected << QStringLiteral(" Waiting");
    EXPECT_EQ(bodies, expected);
    clock.advance(60000);
    WriteDebugLog("Waiting", 10); // the run has gone on past a minute
    EXPECT_EQ(body(logLines().last()), QStringLiteral(" The line above was repeated 3 more times"));
}

// A day's file stops at its limit with one line that says so; the next day starts a new file.
TEST(DebugLog, ADaysFileEndsAtItsLimitWithANote)
{
    test::FakeClock clock;
    setClock(&clock);
    gs().DebugLevel_let(5);
    const QString file = CurrentLogFile();
    QDir().mkpath(QFileInfo(file).absolutePath());
    const qint64 start = kDebugLogDayLimitBytes - 6000;
    {
        // Nearly full already (a sparse file: no disk space taken).
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(start));
    }
    for (int i = 0; i < 200; ++i)
        WriteDebugLog(QStringLiteral("Line %1 of a flood").arg(i));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_LE(f.size(), kDebugLogDayLimitBytes);
    ASSERT_TRUE(f.seek(start));
    const QStringList lines = QString::fromUtf8(f.readAll()).split("\r\n", Qt::SkipEmptyParts);
    ASSERT_GE(lines.size(), 2);
    EXPECT_EQ(body(lines.first()), " Line 0 of a flood");
    EXPECT_EQ(body(lines.last()),
              " The log of this day has reached its limit of 256 MB: nothing more is written to it today");
    EXPECT_EQ(lines.filter("reached its limit").size(), 1);
    clock.advance(24 * 3600 * 1000LL);
    WriteDebugLog("The next day");
    EXPECT_EQ(logLines().size(), 1);
}

// Text from outside cannot forge a line, hide what a line says or command the terminal that shows the
// log: every control, C1 control, separator and bidirectional mark is written as an escape, and
// nothing else changes (an escape in the text itself is not escaped again).
TEST(DebugLog, ControlAndBidirectionalCharactersAreWrittenAsEscapes)
{
    test::FakeClock clock;
    setClock(&clock);
    gs().DebugLevel_let(5);
    const struct
    {
        QString text;
        QString written;
    } cases[] = {
        {QStringLiteral("plain text, \\x41 and \\n as typed"),
         QStringLiteral("plain text, \\x41 and \\n as typed")},
        {QStringLiteral("a\r\n18:26:11.00 Filed forged"), QStringLiteral("a\\r\\n18:26:11.00 Filed forged")},
        {QStringLiteral("tab\there, NUL") + QChar(0) + QStringLiteral(" ESC\x1b[31m red, DEL\x7f"),
         QStringLiteral("tab\\there, NUL\\x00 ESC\\x1b[31m red, DEL\\x7f")},
        {QStringLiteral("C1 ") + QChar(0x85) + QChar(0x9b) + QStringLiteral("2J"),
         QStringLiteral("C1 \\x85\\x9b2J")},
        {QStringLiteral("evil") + QChar(0x202E) + QStringLiteral("txt.exe ") + QChar(0x2066) + QChar(0x200F) +
             QChar(0x061C) + QChar(0x2028) + QChar(0x2029),
         QStringLiteral("evil\\u202etxt.exe \\u2066\\u200f\\u061c\\u2028\\u2029")},
        {QStringLiteral("Zürich, Ελλάδα, עברית, 日本"), QStringLiteral("Zürich, Ελλάδα, עברית, 日本")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LogSafeText(c.text), c.written);
        WriteDebugLog(c.text);
    }
    QStringList bodies;
    for (const QString& line : logLines())
        bodies << body(line);
    ASSERT_EQ(bodies.size(), std::size(cases));
    for (qsizetype i = 0; i < bodies.size(); ++i)
        EXPECT_EQ(bodies.at(i), QLatin1Char(' ') + cases[i].written);
    // What the file holds: no control byte but the CR LF that ends each line.
    QByteArray bytes = test::readFile(CurrentLogFile());
    bytes.replace("\r\n", "");
    for (const char c : bytes)
        EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7f) << int(c);
}

// One huge text (an item's 8 MB title) makes a line of at most the line limit, whatever it holds: the
// written part is the text's beginning, never cut inside an escape or a character, and a note says how
// many characters are left out; the lines around it are whole.
TEST(DebugLog, ALongTextEndsItsLineAtTheLimitWithANote)
{
    test::FakeClock clock;
    setClock(&clock);
    gs().DebugLevel_let(5);
    constexpr qsizetype kHuge = 8 * 1024 * 1024;
    // The line around the text: the time (11), one indentation (4), a blank, and CR LF.
    constexpr qsizetype kRoom = kDebugLogLineLimitBytes - 11 - 4 - 1 - 2;
    const struct
    {
        const char* what;
        QString text;
        bool cut;
    } cases[] = {
        {"plain", QString(kHuge, QLatin1Char('a')), true},
        {"escapes", QString(kHuge, QChar(0x202E)), true},
        {"three bytes a character", QString(kHuge, QChar(0x65E5)), true},
        {"surrogate pairs", QStringLiteral("\U0001F600").repeated(kHuge / 2), true},
        {"as long as fits", QString(kRoom, QLatin1Char('b')), false},
        {"one character more", QString(kRoom + 1, QLatin1Char('b')), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(CurrentLogFile());
        ResetDebugLogState();
        WriteDebugLog(QStringLiteral("before"), 5, cvIndent);
        WriteDebugLog(c.text);
        WriteDebugLog(QStringLiteral("after"), 5, cvOutdent);
        const QByteArray bytes = test::readFile(CurrentLogFile());
        const QList<QByteArray> lines = bytes.split('\n');
        ASSERT_EQ(lines.size(), 4); // three lines, and nothing after the last one's end
        EXPECT_EQ(body(QString::fromUtf8(lines[0])), QStringLiteral(" before\r"));
        EXPECT_EQ(body(QString::fromUtf8(lines[2])), QStringLiteral(" after\r"));
        EXPECT_LE(lines[1].size() + 1, kDebugLogLineLimitBytes);
        const QString line = QString::fromUtf8(lines[1]);
        EXPECT_EQ(line.toUtf8(), lines[1]) << "a character cut in two";
        static const QRegularExpression note(
            QStringLiteral(" \\[(\\d+) more characters of this line are not written\\]\r$"));
        const QRegularExpressionMatch match = note.match(line);
        ASSERT_EQ(match.hasMatch(), c.cut) << line.right(80).toStdString();
        const qsizetype shown = c.text.size() - (c.cut ? match.captured(1).toLongLong() : 0);
        EXPECT_GT(shown, kRoom / 8);
        EXPECT_EQ(body(line), QStringLiteral("     ") + LogSafeText(c.text.left(shown)) +
                                  (c.cut ? match.captured(0) : QStringLiteral("\r")));
    }
}
