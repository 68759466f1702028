// The System Statistics window: the gathering sequence, its idle state afterwards, the refusal to close
// while it gathers, the column sizing and printing into a PDF file.
#include "ScriptedPrompts.h"
#include "StatisticsTestSupport.h"

#include "capture/context/News4_API.h"
#include "ui/printing/Printers.h"
#include "ui/tools/frmStatistics.h"

#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

using namespace orvana;
using namespace orvana::test;

namespace {

class StatisticsWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const QString name = uniqueName(QStringLiteral("Window"));
        DatabaseServer server;
        qint16 status = -1;
        ASSERT_TRUE(server.CreateDatabase(20, newsDataLocation(), QStringLiteral("sqlite"), name,
                                          QStringLiteral("Station News"), true, status));
        context.NewsDB = std::make_shared<NewsDatabase>();
        ASSERT_EQ(context.NewsDB->OpenDatabase(newsDataLocation(), QStringLiteral("sqlite"), name, 16),
                  NewsDatabase::ndbOK);
        ASSERT_TRUE(context.NewsDB->CompleteOpen());
        window = frmStatistics::Display(context, nullptr);
        ASSERT_TRUE(window);
    }
    void TearDown() override
    {
        printing::setPrinterFactory(nullptr);
        delete frmStatistics::Instance();
    }

    QStringList items() const
    {
        QStringList out;
        for (int i = 0; i < window->lvwItems->topLevelItemCount(); ++i)
            out << window->lvwItems->topLevelItem(i)->text(0);
        return out;
    }
    int twips(int pixels) const { return int(std::lround(pixels * 1440.0 / window->logicalDpiX())); }

    News4Context context;
    frmStatistics* window = nullptr;
};

// A prompt service that, while the question box is open, tries to close the window.
class ClosingPrompts : public test::ScriptedPrompts
{
public:
    QWidget* target = nullptr;
    bool stayedOpen = false;
    int messageBox(const QString& prompt, int style, const QString& title) override
    {
        if (target && prompt.startsWith(QStringLiteral("Do you want"))) {
            target->close();
            stayedOpen = target->isVisible();
        }
        return ScriptedPrompts::messageBox(prompt, style, title);
    }
};

} // namespace

TEST_F(StatisticsWindow, GathersIntoTheListAndComesBackToIdle)
{
    EXPECT_EQ(window->windowTitle(), QStringLiteral("System Statistics"));
    EXPECT_EQ(window->cmdGather->text(), QStringLiteral("Gather Statistics"));
    EXPECT_FALSE(window->cmdPrint->isEnabled());
    EXPECT_EQ(window->lvwItems->headerItem()->text(0), QStringLiteral("Item"));
    EXPECT_EQ(window->lvwItems->headerItem()->text(1), QStringLiteral("Statistic"));
    EXPECT_NEAR(twips(window->lvwItems->columnWidth(0)), 2000, 15);
    EXPECT_NEAR(twips(window->lvwItems->columnWidth(1)), 7060, 15);
    const int fullHeight = window->lvwItems->height();

    test::prompts().answer(vbNo);
    window->cmdGather->click();
    ASSERT_EQ(test::prompts().shown.size(), 1);
    EXPECT_EQ(test::prompts().shown[0].prompt, QStringLiteral("Do you want to include Cartaro statistics?"));
    EXPECT_EQ(test::prompts().shown[0].style, vbYesNo | vbQuestion);

    const QStringList rows = items();
    ASSERT_GE(rows.size(), 8);
    EXPECT_EQ(rows.first(), QStringLiteral("General Information :"));
    EXPECT_TRUE(window->lvwItems->topLevelItem(0)->font(0).bold());
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Orvana News Capture \\(v\\d+\\.\\d+\\.\\d+\\)$"))
                    .match(window->lvwItems->topLevelItem(1)->text(1))
                    .hasMatch())
        << window->lvwItems->topLevelItem(1)->text(1).toStdString();
    EXPECT_TRUE(rows.contains(QStringLiteral("No Directory Open")));
    // Answering No ends the list after the News Database section.
    EXPECT_EQ(rows.last(), QStringLiteral("Total Number Bulletins"));
    EXPECT_FALSE(rows.contains(QStringLiteral("Cartaro:")));

    // Idle again: Refresh, strip hidden, timer off, the list over the strip, the normal pointer.
    EXPECT_EQ(window->cmdGather->text(), QStringLiteral("Refresh"));
    EXPECT_TRUE(window->cmdGather->isEnabled());
    EXPECT_FALSE(window->picActivity->isVisible());
    EXPECT_FALSE(window->tmrActivity->isActive());
    EXPECT_EQ(window->lvwItems->height(), fullHeight);
    EXPECT_EQ(test::prompts().mousePointer(), vbDefault);
    EXPECT_TRUE(test::prompts().pointerHistory.contains(vbHourglass));

    // The longest "Item" text sizes the first column; the second takes the rest less 320 twips.
    QString longest;
    for (const QString& row : rows)
        if (row.size() > longest.size())
            longest = row;
    EXPECT_EQ(window->lblAutoSize->text(), longest);
    EXPECT_NEAR(twips(window->lvwItems->columnWidth(0)), twips(window->lblAutoSize->width()) + 255, 15);
    EXPECT_NEAR(twips(window->lvwItems->columnWidth(0) + window->lvwItems->columnWidth(1)),
                twips(window->lvwItems->width()) - 320, 15);

    // A second gathering starts from an empty list; Yes adds the cart store.
    CartStore store;
    QString reason;
    ASSERT_TRUE(store.Open(QStringLiteral("sqlite"), homeFolder() + QStringLiteral("/Cartaro"), reason));
    context.PlaySysAudio = std::shared_ptr<CartStore>(&store, [](CartStore*) {});
    test::prompts().answer(vbYes);
    window->cmdGather_Click();
    const QStringList again = items();
    EXPECT_EQ(again.count(QStringLiteral("General Information :")), 1);
    EXPECT_EQ(again.last(), QStringLiteral("Total"));
    EXPECT_TRUE(again.contains(QStringLiteral("Cartaro:")));
    context.PlaySysAudio.reset();
}

TEST_F(StatisticsWindow, ClosingIsRefusedWhileGathering)
{
    ClosingPrompts closing;
    closing.target = window;
    closing.answer(vbNo);
    setPromptService(&closing);
    window->cmdGather_Click();
    setPromptService(&test::prompts());
    EXPECT_TRUE(closing.stayedOpen);
    EXPECT_TRUE(window->isVisible());
    // Idle, it closes.
    window->close();
    EXPECT_FALSE(window->isVisible());
}

TEST_F(StatisticsWindow, AFailingStatementIsReportedAndTheWindowComesBackToIdle)
{
    ASSERT_TRUE(context.NewsDB->Connection_get()->exec(QStringLiteral("DROP TABLE \"Bulletins\"")).ok());
    test::prompts().answer(vbNo);
    window->cmdGather_Click();
    ASSERT_EQ(test::prompts().shown.size(), 2);
    EXPECT_TRUE(test::prompts().shown[1].prompt.startsWith(
        QStringLiteral("There was a problem while gathering the System Statistics")));
    EXPECT_TRUE(window->cmdGather->isEnabled());
    EXPECT_FALSE(window->picActivity->isVisible());
    EXPECT_EQ(items().last(), QStringLiteral("Total Number Bulletins"));
}

TEST_F(StatisticsWindow, ShowingAgainBringsTheSameWindowWithItsRows)
{
    test::prompts().answer(vbNo);
    window->cmdGather_Click();
    const int rows = window->lvwItems->topLevelItemCount();
    EXPECT_EQ(frmStatistics::Display(context, nullptr), window);
    EXPECT_EQ(window->lvwItems->topLevelItemCount(), rows);

    // Closed, a later choice opens a fresh window.
    QPointer<frmStatistics> old(window);
    window->close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return old.isNull(); }, 5000));
    window = frmStatistics::Display(context, nullptr);
    EXPECT_EQ(window->lvwItems->topLevelItemCount(), 0);
    EXPECT_EQ(window->cmdGather->text(), QStringLiteral("Gather Statistics"));
}

TEST_F(StatisticsWindow, PrintsTheListAndSaysWhere)
{
    const QString pdf = homeFolder() + QStringLiteral("/statistics.pdf");
    printing::setPrinterFactory([pdf] {
        auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
        printer->setOutputFormat(QPrinter::PdfFormat);
        printer->setOutputFileName(pdf);
        return printer;
    });
    EXPECT_FALSE(window->cmdPrint->isEnabled()); // not before a gathering
    test::prompts().answer(vbNo);
    window->cmdGather_Click();
    ASSERT_TRUE(window->cmdPrint->isEnabled());
    window->cmdPrint->click();
    ASSERT_EQ(test::prompts().shown.size(), 2);
    EXPECT_EQ(test::prompts().shown[1].prompt, QStringLiteral("Your Statistics have been printed on ") + pdf);
    EXPECT_EQ(test::prompts().shown[1].style, vbInformation);

    QProcess text;
    text.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    ASSERT_TRUE(text.waitForFinished(30000));
    const QStringList lines = QString::fromUtf8(text.readAllStandardOutput()).split(QLatin1Char('\n'));
    ASSERT_GE(lines.size(), 4);
    EXPECT_EQ(lines[0].trimmed(), QStringLiteral("System Statistics"));
    EXPECT_EQ(lines[1].simplified(), QStringLiteral("Item Statistic"));
    // Texts wider than their printed column are cut to it.
    EXPECT_TRUE(lines[2].simplified().startsWith(QStringLiteral("General Inform"))) << lines[2].toStdString();
    EXPECT_TRUE(lines[3].simplified().startsWith(QStringLiteral("Software Orvana News Capture (v")));

    // Without a printer the button is still offered after a gathering; the run fails and says so with
    // the printer's reason.
    printing::setPrinterFactory([] { return std::unique_ptr<QPrinter>(); });
    test::prompts().answer(vbNo);
    window->cmdGather_Click();
    test::prompts().shown.removeLast();
    EXPECT_TRUE(window->cmdPrint->isEnabled());
    window->cmdPrint->click();
    ASSERT_EQ(test::prompts().shown.size(), 3);
    EXPECT_EQ(test::prompts().shown[2].prompt,
              QStringLiteral("There was a problem printing your Statistics on No printer is installed"));
}
