#pragma once

// The support file dialog on a station made for the test (a playout profile with its SQLite cart store,
// the directory, a News Database file) and a recording support-file generator.
#include "ScriptedPrompts.h"
#include "TestEnvironment.h"

#include "base/core/Folders.h"
#include "base/graphics/GraphicsRenderServices.h"
#include "capture/context/News4_API.h"
#include "newsdbtest/WaitedCarts.h"
#include "services/directory/DirectoryService.h"
#include "services/newsdb/CartStore.h"
#include "services/newsdb/DatabaseServer.h"
#include "services/newsdb/NewsDatabase.h"
#include "services/playout/PlayoutProfile.h"
#include "services/supportfile/SupportFileGenerator.h"
#include "ui/tools/frmSupportFile.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>

#include <ostream>

// Texts and lists of texts in failure messages.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace supportdialogtest {

template <typename T> T next(std::deque<T>& script, T fallback)
{
    if (script.empty())
        return fallback;
    T value = script.front();
    script.pop_front();
    return value;
}

// Personal details whose dialog answers from a script (declined when the script is empty).
class ScriptedDetails : public orvana::SupportContactDetails
{
public:
    bool ShowDialog(bool modal, qint32 backColour) override
    {
        shown.push_back({modal, backColour});
        if (onShow)
            onShow();
        return next(answers, false);
    }
    std::deque<bool> answers;
    std::vector<std::pair<bool, qint32>> shown;
    std::function<void()> onShow;
};

// Records every call the dialog makes, in order; results come from scripts. AddFile also notes
// whether the file existed when it was handed over.
class RecordingGenerator : public orvana::ISupportFileGenerator
{
public:
    void Events_set(orvana::SupportFileGeneratorEvents* e) override { events = e; }
    void LineBreak_let(const QString& text) override { calls << "LineBreak=" + text; }
    void ProductIdentifier_let(const QString& text) override { calls << "ProductIdentifier=" + text; }
    void ClearFiles() override { calls << "ClearFiles"; }
    void ClearRegistryKeys() override { calls << "ClearRegistryKeys"; }
    void SupportID_let(const QString& text) override { calls << "SupportID=" + text; }
    void Title_let(const QString& text) override { calls << "Title=" + text; }
    void Reason_let(const QString& text) override { calls << "Reason=" + text; }
    void AddRegistryKey(qint32 root, const QString& key) override
    {
        calls << QStringLiteral("AddRegistryKey %1 %2").arg(quint32(root), 0, 16).arg(key);
    }
    void AddFile(QString& path) override
    {
        calls << "AddFile " + path;
        if (!QFileInfo(path).isFile())
            missingFiles << path;
    }
    qint32 CreateSupportFile(bool flag) override
    {
        calls << QStringLiteral("CreateSupportFile %1").arg(flag);
        if (duringCreate)
            duringCreate();
        return next(createResults, 0);
    }
    orvana::SupportContactDetails& ContactDetails() override { return details; }
    QString PackageFile_get() const override
    {
        ++packageReads;
        return QStringLiteral("/package/%1.zip").arg(packageReads);
    }
    qint32 UploadSupportFile(const QString& packageFile, QString& databaseTitle) override
    {
        calls << "UploadSupportFile " + packageFile + " [" + databaseTitle + "]";
        if (duringUpload)
            duringUpload();
        return next(uploadResults, 0);
    }
    void SaveSupportFile() override { calls << "SaveSupportFile"; }
    void Finish() override { calls << "Finish"; }

    // The calls from the first AddRegistryKey to the last AddFile.
    QStringList contents() const
    {
        QStringList out;
        for (const QString& c : calls)
            if (c.startsWith(QLatin1String("AddRegistryKey")) || c.startsWith(QLatin1String("AddFile")))
                out << c;
        return out;
    }
    // The calls after the contents.
    QStringList delivery() const
    {
        QStringList out;
        bool after = false;
        for (const QString& c : calls) {
            if (c.startsWith(QLatin1String("CreateSupportFile")))
                after = true;
            if (after || c == QLatin1String("Finish"))
                out << c;
        }
        return out;
    }

    orvana::SupportFileGeneratorEvents* events = nullptr;
    QStringList calls;
    QStringList missingFiles;
    std::deque<qint32> createResults;
    std::deque<qint32> uploadResults;
    std::function<void()> duringCreate;
    std::function<void()> duringUpload;
    mutable int packageReads = 0;
    ScriptedDetails details;
};

// A station: profile "Demo" with its cart store, the directory and the News Database "News" (a file),
// and the dialog on it with a recording generator.
class SupportDialogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        profile = std::make_shared<orvana::PlayoutProfile>();
        ASSERT_TRUE(profile->LoadProfile(QStringLiteral("Demo"), 0xFFFF, true, true));
        ctx.ProfileName = QStringLiteral("Demo");
        ctx.PlaySysGeneral = profile;
        ctx.PlaySysAudio = profile->CartStore_get();
        // The profile's store is opened by its owner; its answer comes through the event loop.
        ASSERT_TRUE(QTest::qWaitFor([&] { return ctx.PlaySysAudio->IsOpen(); }, 10000));
        ctx.CVDirectory = std::make_shared<orvana::DirectoryService>();
        ASSERT_EQ(ctx.CVDirectory->Open(true), 0);
        openDatabase(QStringLiteral("sqlite"));
    }

    void openDatabase(const QString& setting)
    {
        const QString location = profile->Location_get(orvana::PlayoutProfile::kNewsDataLocation);
        QDir().mkpath(location);
        orvana::DatabaseServer server;
        qint16 status = -1;
        server.CreateDatabase(20, location, setting, databaseName, QStringLiteral("Test News"), true, status);
        ASSERT_TRUE(status == orvana::DatabaseServer::csCreated || status == orvana::DatabaseServer::csExists)
            << server.LastError().toStdString();
        ctx.NewsDB = std::make_shared<orvana::NewsDatabase>();
        ASSERT_EQ(orvana::test::openDatabase(*ctx.NewsDB, location, setting, databaseName),
                  orvana::NewsDatabase::ndbOK);
    }

    // The dialog as the main window shows it, with the recording generator.
    frmSupportFile& open()
    {
        auto fake = std::make_unique<RecordingGenerator>();
        gen = fake.get();
        form = std::make_unique<frmSupportFile>(ctx, renderer, nullptr, std::move(fake));
        form->show();
        return *form;
    }

    // A cart of the store.
    void saveCart(const QString& number, const QString& title, float length)
    {
        auto cart = orvana::Cart::create();
        cart->Title_let(title);
        cart->Length_let(length);
        ASSERT_TRUE(orvana::test::saveCart(*ctx.PlaySysAudio, number, cart));
    }

    // Makes the inputs pass the checks: a reason and a support ID.
    // Makes the file and waits for the run's end (a News Database file is copied on a thread of its own
    // meanwhile, this thread's events going on).
    static void makeFile(frmSupportFile& f)
    {
        f.cmdMakeFile_Click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !f.bMakingFile; }, 60000));
    }

    void fillIn(const QString& supportId = QStringLiteral("0042"))
    {
        form->txtReason->setPlainText(QStringLiteral("Stories stop after midnight"));
        form->txtSupportID->setText(supportId);
    }

    int boxes() const { return int(orvana::test::prompts().shown.size()); }
    QString box(int i) const { return orvana::test::prompts().shown.at(i).prompt; }

    QString databaseName = QStringLiteral("News");
    std::shared_ptr<orvana::PlayoutProfile> profile;
    std::shared_ptr<orvana::GraphicsRenderer> renderer = std::make_shared<orvana::GraphicsRenderer>();
    News4Context ctx;
    std::unique_ptr<frmSupportFile> form;
    RecordingGenerator* gen = nullptr;
};

} // namespace supportdialogtest
