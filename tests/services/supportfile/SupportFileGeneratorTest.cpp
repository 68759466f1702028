// The support-file generator for real: packages written with libarchive and read back with unzip,
// uploads to an HTTPS server on 127.0.0.1, saving.
#include "UploadServer.h"

#include "TestEnvironment.h"

#include "base/core/Folders.h"
#include "base/core/RegistryServices.h"
#include "base/secrets/Secrets.h"
#include "services/supportfile/SupportFileGenerator.h"
#include "services/supportfile/SupportPackageWriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <functional>

using namespace orvana;
using supportfiletest::run;
using supportfiletest::UploadServer;

namespace {

// Records the generator's events; progress answers come from the given functions.
struct Events : SupportFileGeneratorEvents
{
    QStringList seen; // without the progress events
    QList<float> createPercents;
    QList<float> sendPercents;
    std::function<bool(float)> cancelCreate;
    std::function<bool(float)> cancelSend;
    bool declineLarge = false;
    QList<qint32> largeCodes;

    void CreateStarted() override { seen << "CreateStarted"; }
    void CreateProgress(float percent, bool& cancel) override
    {
        createPercents << percent;
        if (cancelCreate)
            cancel = cancelCreate(percent);
    }
    void CreateFinished(const QString&) override { seen << "CreateFinished"; }
    void CreateFailed(qint32 code, const QString&) override
    {
        seen << QStringLiteral("CreateFailed %1").arg(code);
    }
    void SendStarted() override { seen << "SendStarted"; }
    void SendProgress(float percent, bool& cancel) override
    {
        sendPercents << percent;
        if (cancelSend)
            cancel = cancelSend(percent);
    }
    void SendSucceeded() override { seen << "SendSucceeded"; }
    void SendFailed(qint32 code, const QString&) override
    {
        seen << QStringLiteral("SendFailed %1").arg(code);
    }
    void ConfirmLargeFile(qint32 code, bool& cancel) override
    {
        largeCodes << code;
        cancel = declineLarge;
    }
    void SaveSucceeded(const QString& path) override { seen << "SaveSucceeded " + path; }
    void SaveFailed(const QString& path, const QString&) override { seen << "SaveFailed " + path; }
};

void setDetails(SupportContactDetails& details, const QString& email = QStringLiteral("anna@station.example"))
{
    details.Name = QStringLiteral("Anna Example");
    details.Station = QStringLiteral("Radio Example");
    details.Email = email;
    details.Phone = QStringLiteral("0123");
}

QString file(const QString& relative, const QByteArray& bytes)
{
    return test::writeFile(relative, bytes);
}

void setUploadAddress(const QString& address)
{
    RegistryServices::instance().WriteRegistryString(
        HKEY_LOCAL_MACHINE, QLatin1String(SupportFileGenerator::kSettingsKey),
        QLatin1String(SupportFileGenerator::kUploadAddressValue), address);
}

// A generator with complete details and a small built package.
struct Built
{
    Built()
    {
        gen.Events_set(&events);
        setDetails(gen.ContactDetails());
        gen.ProductIdentifier_let(QStringLiteral("OrvanaNewsV4"));
        gen.SupportID_let(QStringLiteral("[CVN4711]"));
        QString log = file(QStringLiteral("logs/capture.log"), QByteArray(200000, 'x'));
        gen.AddFile(log);
        result = gen.CreateSupportFile(true);
    }
    Events events;
    SupportFileGenerator gen;
    qint32 result = -1;
};

} // namespace

TEST(SupportFileGenerator, PackageHoldsTheChosenFilesAndNoSecret)
{
    // Secrets the station keeps: protected and password-named registry values, passwords in a source's
    // configuration file (clear and protected), the installation's key file and the registry hives.
    auto& reg = RegistryServices::instance();
    const QString key = QStringLiteral("SOFTWARE\\Corvane\\Orvana News v4\\Capture");
    ASSERT_TRUE(reg.WriteRegistryString(HKEY_LOCAL_MACHINE, key, QStringLiteral("StationName"),
                                        QStringLiteral("Radio North")));
    ASSERT_TRUE(reg.WriteRegistryLong(HKEY_LOCAL_MACHINE, key, QStringLiteral("DebugMode"), 10));
    ASSERT_TRUE(reg.WriteRegistryString(HKEY_LOCAL_MACHINE, key, QStringLiteral("DefaultFTPPassword"),
                                        QStringLiteral("FtpClearOne")));
    // A bearer token written in clear by hand, an address holding a login, and other secret-named values.
    const QString twitter = key + QStringLiteral("\\Twitter");
    ASSERT_TRUE(reg.WriteRegistryString(HKEY_LOCAL_MACHINE, twitter, QStringLiteral("BearerToken"),
                                        QStringLiteral("AAAAClearBearerFive")));
    ASSERT_TRUE(
        reg.WriteRegistryString(HKEY_LOCAL_MACHINE, twitter, QStringLiteral("ApiBase"),
                                QStringLiteral("https://feeduser:AddressSecretSix@api.example:8443/2/")));
    ASSERT_TRUE(reg.WriteRegistryString(HKEY_LOCAL_MACHINE, twitter, QStringLiteral("ClientSecret"),
                                        QStringLiteral("ClientSecretSeven")));
    ASSERT_TRUE(reg.WriteRegistryString(HKEY_LOCAL_MACHINE, twitter, QStringLiteral("api_key"),
                                        QStringLiteral("ApiKeyEight")));
    const QString protectedValue = secrets::protect(QStringLiteral("RegSecretTwo"));
    ASSERT_FALSE(protectedValue.isEmpty());
    ASSERT_TRUE(reg.WriteRegistryString(HKEY_LOCAL_MACHINE, key + QStringLiteral("\\Mail"),
                                        QStringLiteral("Login"), protectedValue));
    const QString pop3Stored = secrets::protect(QStringLiteral("Pop3SecretThree"));
    const QString config =
        file(QStringLiteral("Sources/Wire.ini"),
             "[TextData]\r\nFTPUserName=bob\r\nFTPPassword=FtpClearFour\r\nEMailPassword=\"" +
                 pop3Stored.toUtf8() +
                 "\"\r\nOther = kept\r\n; Password=comment stays\r\n"
                 "StoryIndexFilename=http://wire:IniSecretNine@wire.example/index.html\r\n"
                 "AccessToken=IniTokenTen\r\n");
    const QString log = file(QStringLiteral("logs/capture.log"), QByteArray("line one\n").repeated(5000));
    QString keyFile = folders::configFolder() + QStringLiteral("/secret.key");
    QString hive = RegistryStore::hiveFile(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(QFileInfo::exists(keyFile));
    ASSERT_TRUE(QFileInfo::exists(hive));
    QString missing = test::homeFolder() + QStringLiteral("/gone.txt");

    Events events;
    SupportFileGenerator gen;
    gen.Events_set(&events);
    gen.LineBreak_let(QStringLiteral("\r\n"));
    gen.ProductIdentifier_let(QStringLiteral("OrvanaNewsV4"));
    gen.SupportID_let(QStringLiteral("[CVN0042]"));
    gen.Title_let(QStringLiteral("Orvana News Capture v4.0.25 Support File"));
    gen.Reason_let(QStringLiteral("Stories stop\r\nafter midnight"));
    gen.AddRegistryKey(ISupportFileGenerator::kHKeyLocalMachine, QStringLiteral("SOFTWARE\\Corvane"));
    for (QString path : {log, config, keyFile, hive, missing, log})
        gen.AddFile(path);

    // Without the sender's details nothing is built and nothing is raised.
    gen.ContactDetails().Name.clear();
    EXPECT_EQ(gen.CreateSupportFile(true), ISupportFileGenerator::crDetailsMissing);
    EXPECT_TRUE(events.seen.isEmpty());
    EXPECT_TRUE(gen.PackageFile_get().isEmpty());

    setDetails(gen.ContactDetails());
    ASSERT_EQ(gen.CreateSupportFile(true), ISupportFileGenerator::crBuilt);
    EXPECT_EQ(events.seen, QStringList({"CreateStarted", "CreateFinished"}));
    ASSERT_FALSE(events.createPercents.isEmpty());
    EXPECT_EQ(events.createPercents.last(), 100.0f);
    const QString package = gen.PackageFile_get();
    ASSERT_TRUE(QFileInfo(package).isFile());
    EXPECT_TRUE(QFileInfo(package).absolutePath().startsWith(folders::tempFolder()));

    bool ok = false;
    const QString listing =
        QString::fromUtf8(run(QStringLiteral("unzip"), {QStringLiteral("-l"), package}, &ok));
    ASSERT_TRUE(ok) << listing.toStdString();
    EXPECT_TRUE(listing.contains(QStringLiteral("SupportFile.txt")));
    EXPECT_TRUE(listing.contains(QStringLiteral("Registry/HKEY_LOCAL_MACHINE_SOFTWARE_Corvane.txt")));
    EXPECT_TRUE(listing.contains(supportfile::fileEntryName(log)));
    EXPECT_TRUE(listing.contains(supportfile::fileEntryName(config)));
    EXPECT_EQ(listing.count(supportfile::fileEntryName(log)), 1) << "a file handed twice is packed once";
    EXPECT_FALSE(listing.contains(QStringLiteral("secret.key")));
    EXPECT_FALSE(listing.contains(QFileInfo(hive).fileName()));
    EXPECT_FALSE(listing.contains(QStringLiteral("gone.txt")));

    const QByteArray everything = run(QStringLiteral("unzip"), {QStringLiteral("-p"), package}, &ok);
    ASSERT_TRUE(ok);
    for (const QByteArray& secret :
         {QByteArray("FtpClearOne"), QByteArray("RegSecretTwo"), QByteArray("Pop3SecretThree"),
          QByteArray("FtpClearFour"), protectedValue.toUtf8(), pop3Stored.toUtf8(), QByteArray("enc1:"),
          QByteArray("AAAAClearBearerFive"), QByteArray("AddressSecretSix"), QByteArray("feeduser"),
          QByteArray("ClientSecretSeven"), QByteArray("ApiKeyEight"), QByteArray("IniSecretNine"),
          QByteArray("IniTokenTen")})
        EXPECT_FALSE(everything.contains(secret)) << secret.constData();
    EXPECT_TRUE(everything.contains("\"StationName\"=\"Radio North\""));
    EXPECT_TRUE(everything.contains("\"DebugMode\"=dword:0000000a"));
    EXPECT_TRUE(everything.contains("\"DefaultFTPPassword\" left out"));
    EXPECT_TRUE(everything.contains("FTPUserName=bob\r\nFTPPassword=\r\nEMailPassword=\r\nOther = kept\r\n"));
    EXPECT_TRUE(everything.contains("; Password=comment stays"));
    EXPECT_TRUE(everything.contains("\"BearerToken\" left out"));
    EXPECT_TRUE(everything.contains("\"ApiBase\"=\"https://api.example:8443/2/\""));
    EXPECT_TRUE(everything.contains("StoryIndexFilename=http://wire.example/index.html\r\nAccessToken=\r\n"));
    EXPECT_TRUE(everything.contains(QByteArray("line one\n").repeated(5000)));

    const QString description = QString::fromUtf8(
        run(QStringLiteral("unzip"), {QStringLiteral("-p"), package, QStringLiteral("SupportFile.txt")}));
    for (const char* line :
         {"Product: OrvanaNewsV4\r\n", "Support ID: [CVN0042]\r\n", "Sender: Anna Example\r\n",
          "E-mail: anna@station.example\r\n", "Reason:\r\nStories stop\r\nafter midnight\r\n",
          "gone.txt (it could not be read)", "secret.key (it holds secrets of this installation)"})
        EXPECT_TRUE(description.contains(QLatin1String(line))) << line;

    // Finish takes the package away.
    gen.Finish();
    EXPECT_FALSE(QFileInfo::exists(package));
    EXPECT_TRUE(gen.PackageFile_get().isEmpty());
}

TEST(SupportFileGenerator, StopWhileBuildingLeavesNoPackage)
{
    Events events;
    SupportFileGenerator gen;
    gen.Events_set(&events);
    setDetails(gen.ContactDetails());
    QString big = file(QStringLiteral("big.bin"), QByteArray(2 * 1024 * 1024, 'b'));
    gen.AddFile(big);
    events.cancelCreate = [](float percent) { return percent >= 20.0f; };
    EXPECT_EQ(gen.CreateSupportFile(true), ISupportFileGenerator::crStopped);
    EXPECT_EQ(events.seen, QStringList({"CreateStarted", "CreateFailed 2"}));
    EXPECT_TRUE(gen.PackageFile_get().isEmpty());
    EXPECT_TRUE(QDir(folders::tempFolder()).entryList({QStringLiteral("support-*")}, QDir::Dirs).isEmpty());
}

TEST(SupportFileGenerator, UploadArrivesWholeOverTrustedHttps)
{
    UploadServer server(test::homeFolder() + QStringLiteral("/received"));
    ASSERT_TRUE(server.isRunning());
    qputenv("CURL_CA_BUNDLE", server.certificate().toUtf8());
    setUploadAddress(server.url());
    Built b;
    ASSERT_EQ(b.result, ISupportFileGenerator::crBuilt);
    QString title;
    EXPECT_EQ(b.gen.UploadSupportFile(b.gen.PackageFile_get(), title), ISupportFileGenerator::urUploaded);
    EXPECT_EQ(b.events.seen,
              QStringList({"CreateStarted", "CreateFinished", "SendStarted", "SendSucceeded"}));
    EXPECT_FALSE(b.events.sendPercents.isEmpty());
    EXPECT_TRUE(b.events.largeCodes.isEmpty());
    QFile package(b.gen.PackageFile_get());
    ASSERT_TRUE(package.open(QIODevice::ReadOnly));
    EXPECT_EQ(server.count(), 1);
    EXPECT_EQ(server.received(1), package.readAll());
    EXPECT_TRUE(server.headers(1).contains(QStringLiteral("X-Support-ID: [CVN4711]")));
    EXPECT_TRUE(server.headers(1).contains(QStringLiteral("X-Sender-Email: anna@station.example")));
    qunsetenv("CURL_CA_BUNDLE");
}

TEST(SupportFileGenerator, UploadResults)
{
    UploadServer server(test::homeFolder() + QStringLiteral("/received"));
    ASSERT_TRUE(server.isRunning());
    const struct
    {
        const char* name;
        QString address;
        QString email;
        bool trusted;
        std::function<void(Built&)> prepare;
        qint32 result;
        QStringList events; // after CreateStarted, CreateFinished
        int received;
    } cases[] = {
        {"no address configured",
         {},
         "anna@station.example",
         true,
         nullptr,
         ISupportFileGenerator::urNoTarget,
         {},
         0},
        {"plain http address",
         "http://127.0.0.1:1/upload",
         "anna@station.example",
         true,
         nullptr,
         ISupportFileGenerator::urNoTarget,
         {},
         0},
        {"sender's address not valid",
         "",
         "anna at station",
         true,
         nullptr,
         ISupportFileGenerator::urInvalidEmail,
         {},
         0},
        {"untrusted certificate",
         "",
         "anna@station.example",
         false,
         nullptr,
         ISupportFileGenerator::urTransferFailed,
         {"SendStarted", "SendFailed 7"},
         0},
        {"service blocks the sender",
         "",
         "blocked@station.example",
         true,
         nullptr,
         ISupportFileGenerator::urBlocked,
         {"SendStarted"},
         1},
        {"service refuses the address",
         "",
         "refused@station.example",
         true,
         nullptr,
         ISupportFileGenerator::urInvalidEmail,
         {"SendStarted"},
         1},
        {"service fails",
         "",
         "fail@station.example",
         true,
         nullptr,
         ISupportFileGenerator::urTransferFailed,
         {"SendStarted", "SendFailed 7"},
         1},
        {"nobody listens",
         "https://127.0.0.1:1/upload",
         "anna@station.example",
         true,
         nullptr,
         ISupportFileGenerator::urNoConnection,
         {"SendStarted"},
         0},
        {"large package declined",
         "",
         "anna@station.example",
         true,
         [](Built& b) {
             b.gen.LargeFileBytes = 10;
             b.events.declineLarge = true;
         },
         ISupportFileGenerator::urGivenUp,
         {},
         0},
        {"large package confirmed",
         "",
         "anna@station.example",
         true,
         [](Built& b) { b.gen.LargeFileBytes = 10; },
         ISupportFileGenerator::urUploaded,
         {"SendStarted", "SendSucceeded"},
         1},
        {"stopped while sending",
         "",
         "anna@station.example",
         true,
         [](Built& b) { b.events.cancelSend = [](float) { return true; }; },
         ISupportFileGenerator::urGivenUp,
         {"SendStarted"},
         0},
    };
    int before = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setUploadAddress(c.address.isNull() ? QString() : c.address.isEmpty() ? server.url() : c.address);
        if (c.trusted)
            qputenv("CURL_CA_BUNDLE", server.certificate().toUtf8());
        else
            qunsetenv("CURL_CA_BUNDLE");
        Built b;
        ASSERT_EQ(b.result, ISupportFileGenerator::crBuilt);
        b.gen.ContactDetails().Email = c.email;
        if (c.prepare)
            c.prepare(b);
        QString title;
        EXPECT_EQ(b.gen.UploadSupportFile(b.gen.PackageFile_get(), title), c.result);
        EXPECT_EQ(b.events.seen, QStringList({"CreateStarted", "CreateFinished"}) + c.events);
        EXPECT_EQ(server.count() - before, c.received);
        if (c.name == std::string("large package declined") ||
            c.name == std::string("large package confirmed")) {
            EXPECT_EQ(b.events.largeCodes, QList<qint32>{ISupportFileGenerator::kLargeFileCode});
        }
        before = server.count();
    }
    qunsetenv("CURL_CA_BUNDLE");
}

TEST(SupportFileGenerator, SavesWhereTheUserChooses)
{
    QString chosen;
    SupportFileGenerator::setSaveLocationChooser([&chosen](const QString& suggested) {
        EXPECT_TRUE(suggested.endsWith(QStringLiteral(".zip")));
        return chosen;
    });
    Built b;
    ASSERT_EQ(b.result, ISupportFileGenerator::crBuilt);
    QFile package(b.gen.PackageFile_get());
    ASSERT_TRUE(package.open(QIODevice::ReadOnly));
    const QByteArray bytes = package.readAll();

    chosen = QString(); // the user chose no place
    b.gen.SaveSupportFile();
    chosen = test::homeFolder() + QStringLiteral("/no such folder/support.zip");
    b.gen.SaveSupportFile();
    chosen = test::homeFolder() + QStringLiteral("/support.zip");
    b.gen.SaveSupportFile();
    EXPECT_EQ(b.events.seen, QStringList({"CreateStarted", "CreateFinished",
                                          "SaveFailed " + test::homeFolder() + "/no such folder/support.zip",
                                          "SaveSucceeded " + chosen}));
    EXPECT_EQ(test::readFile(chosen), bytes);
    SupportFileGenerator::setSaveLocationChooser(nullptr);
}

TEST(SupportFileGenerator, IniSecretsAreEmptiedAndTheRestKept)
{
    const struct
    {
        QByteArray in;
        QByteArray out;
        bool changed;
    } cases[] = {
        {"Password=abc\n", "Password=\n", true},
        {"  SmtpPassword = abc \r\n", "  SmtpPassword =\r\n", true},
        {"Login=\"enc1:xyz\"\n", "Login=\n", true},
        {"Login=enc1:xyz", "Login=", true},
        {"Password=\n", "Password=\n", false},
        {"; Password=abc\n# Password=abc\n", "; Password=abc\n# Password=abc\n", false},
        {"[Password=abc]\n", "[Password=abc]\n", false},
        {"User=bob\nPath=C:\\enc1:\n", "User=bob\nPath=C:\\enc1:\n", false},
        {"BearerToken=AAAA\r\n", "BearerToken=\r\n", true},
        {"ApiKey=abc\nclient_secret=abc\nCredentials=abc\n", "ApiKey=\nclient_secret=\nCredentials=\n", true},
        {"Keyboard=de\nHotKeyName=F5\n", "Keyboard=de\nHotKeyName=\n", true},
        {"Url=https://u:p@host/x?y=a@b\r\n", "Url=https://host/x?y=a@b\r\n", true},
        {"Feeds=http://a@one/ ftp://b:c@two/\n", "Feeds=http://one/ ftp://two/\n", true},
        {"StoryPath=ftp://wire:p@ss@wire.example/in\n", "StoryPath=ftp://wire.example/in\n", true},
        {"Mail=anna@station.example\nUrl=http://host/~anna@x\n",
         "Mail=anna@station.example\nUrl=http://host/~anna@x\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in.constData());
        bool changed = !c.changed;
        EXPECT_EQ(supportfile::scrubIniText(c.in, changed), c.out);
        EXPECT_EQ(changed, c.changed);
    }
}

TEST(SupportFileGenerator, SecretNamesAndAddressLogins)
{
    const struct
    {
        const char* name;
        bool secret;
    } names[] = {{"BearerToken", true},  {"bearertoken", true},  {"ApiKey", true},    {"APIKey", true},
                 {"api_key", true},      {"PrivateKeys", true},  {"KeyFile", true},   {"ClientSecret", true},
                 {"Credential", true},   {"SmtpPassword", true}, {"Keyboard", false}, {"HotKeyName", true},
                 {"StationName", false}, {"ApiBase", false},     {"", false}};
    for (const auto& n : names)
        EXPECT_EQ(supportfile::namesSecret(QLatin1String(n.name)), n.secret) << n.name;

    bool changed = false;
    EXPECT_EQ(supportfile::withoutAddressUserInfo(QStringLiteral("postgresql://news:pw@db:5432/"), &changed),
              QStringLiteral("postgresql://db:5432/"));
    EXPECT_TRUE(changed);
    EXPECT_EQ(supportfile::withoutAddressUserInfo(QStringLiteral("see https://host/a@b"), &changed),
              QStringLiteral("see https://host/a@b"));
    EXPECT_FALSE(changed);
}
