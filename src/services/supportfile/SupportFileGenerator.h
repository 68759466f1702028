#pragma once

#include "services/supportfile/SupportContactDetails.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>
#include <memory>

class QTemporaryDir;

namespace orvana {

// What the support-file generator tells its owner while it works. Every event is raised synchronously
// from inside the call that causes it (CreateSupportFile, UploadSupportFile, SaveSupportFile).
class SupportFileGeneratorEvents
{
public:
    virtual ~SupportFileGeneratorEvents() = default;
    virtual void CreateStarted() = 0;
    // `percent` 0 to 100; setting `cancel` stops the build.
    virtual void CreateProgress(float percent, bool& cancel) = 0;
    virtual void CreateFinished(const QString& text) = 0;
    virtual void CreateFailed(qint32 code, const QString& text) = 0;
    virtual void SendStarted() = 0;
    // `percent` 0 to 100; setting `cancel` stops the upload.
    virtual void SendProgress(float percent, bool& cancel) = 0;
    virtual void SendSucceeded() = 0;
    virtual void SendFailed(qint32 code, const QString& text) = 0;
    // Asked before a large package is sent (code kLargeFileCode); setting `cancel` gives the upload up.
    virtual void ConfirmLargeFile(qint32 code, bool& cancel) = 0;
    virtual void SaveSucceeded(const QString& path) = 0;
    virtual void SaveFailed(const QString& path, const QString& description) = 0;
};

// The support-file generator as its owner drives it: the package's identity, the registry keys and
// files to pack, building, delivery and the end of a run.
class ISupportFileGenerator
{
public:
    // Results of CreateSupportFile.
    enum CreateResult : qint32 {
        crBuilt = 0,
        crDetailsMissing = 1, // the sender's name or e-mail address is missing
        crStopped = 2,        // a progress event answered cancel
        crWriteFailed = 3,    // the package could not be written
    };
    // Results of UploadSupportFile.
    enum UploadResult : qint32 {
        urUploaded = 0,
        urNoConnection = 1,   // the upload address could not be reached
        urGivenUp = 5,        // stopped, or a large package that the user chose not to send
        urNoTarget = 6,       // no upload address is configured, or it is not an https address
        urTransferFailed = 7, // the transfer or the service failed (reported through SendFailed)
        urNoPackage = 8,      // there is no built package to send (reported through SendFailed)
        urInvalidEmail = 9,   // the sender's e-mail address is not valid
        urBlocked = 13,       // the service refuses the sender's e-mail address
    };
    // The code ConfirmLargeFile carries for a package larger than the large-file limit.
    static constexpr qint32 kLargeFileCode = static_cast<qint32>(0x80040001u);
    // The root key values AddRegistryKey takes.
    static constexpr qint32 kHKeyCurrentUser = static_cast<qint32>(0x80000001u);
    static constexpr qint32 kHKeyLocalMachine = static_cast<qint32>(0x80000002u);

    virtual ~ISupportFileGenerator() = default;

    virtual void Events_set(SupportFileGeneratorEvents* events) = 0;
    virtual void LineBreak_let(const QString& text) = 0;
    virtual void ProductIdentifier_let(const QString& text) = 0;
    virtual void ClearFiles() = 0;
    virtual void ClearRegistryKeys() = 0;
    virtual void SupportID_let(const QString& text) = 0;
    virtual void Title_let(const QString& text) = 0;
    virtual void Reason_let(const QString& text) = 0;
    // Packs the key with its values and every key below it.
    virtual void AddRegistryKey(qint32 root, const QString& key) = 0;
    // Packs the file; called once per file.
    virtual void AddFile(QString& path) = 0;
    // Builds the package (see CreateResult). The flag is accepted as callers pass it (True).
    virtual qint32 CreateSupportFile(bool flag) = 0;
    virtual SupportContactDetails& ContactDetails() = 0;
    // The built package; handed back unchanged to UploadSupportFile.
    virtual QString PackageFile_get() const = 0;
    // Sends the package to the support upload service (see UploadResult). `databaseTitle` is accepted as
    // callers pass it (empty).
    virtual qint32 UploadSupportFile(const QString& packageFile, QString& databaseTitle) = 0;
    // Asks where to save the package and saves it there; the outcome comes through SaveSucceeded or
    // SaveFailed, nothing when the user chose no place.
    virtual void SaveSupportFile() = 0;
    // Ends the run: the built package and the generator's temporary files are removed.
    virtual void Finish() = 0;
};

// The generator: packs a ZIP archive (libarchive) holding a description of the package, the registry
// keys exported as text and the files, and uploads it with an HTTPS POST (libcurl, certificates
// checked) to the address of the registry value kUploadAddressValue, or saves it where the user chooses.
//
// No known secret leaves the station in a package: registry values that are stored protected or whose
// names speak of a password are left out of the export, such keys in INI files are emptied, and nothing
// of the configuration folder (the registry hives, the installation's key file) is packed.
class SupportFileGenerator : public ISupportFileGenerator
{
public:
    // HKEY_LOCAL_MACHINE key and values of the generator's settings.
    static constexpr const char* kSettingsKey = "SOFTWARE\\Corvane\\Support";
    static constexpr const char* kUploadAddressValue = "UploadAddress"; // https://... ; none: no upload
    // Packages larger than this ask ConfirmLargeFile before they are sent.
    static constexpr qint64 kDefaultLargeFileBytes = 20LL * 1024 * 1024;

    SupportFileGenerator();
    ~SupportFileGenerator() override;

    void Events_set(SupportFileGeneratorEvents* events) override { events_ = events; }
    void LineBreak_let(const QString& text) override { lineBreak_ = text; }
    void ProductIdentifier_let(const QString& text) override { product_ = text; }
    void ClearFiles() override { files_.clear(); }
    void ClearRegistryKeys() override { keys_.clear(); }
    void SupportID_let(const QString& text) override { supportId_ = text; }
    void Title_let(const QString& text) override { title_ = text; }
    void Reason_let(const QString& text) override { reason_ = text; }
    void AddRegistryKey(qint32 root, const QString& key) override;
    void AddFile(QString& path) override;
    qint32 CreateSupportFile(bool flag) override;
    SupportContactDetails& ContactDetails() override { return *details_; }
    QString PackageFile_get() const override { return package_; }
    qint32 UploadSupportFile(const QString& packageFile, QString& databaseTitle) override;
    void SaveSupportFile() override;
    void Finish() override;

    // Where SaveSupportFile saves: the chooser gets a suggested path and returns the chosen one, empty
    // when the user chose none. Without a chooser the suggested path is taken.
    using SaveLocationChooser = std::function<QString(const QString& suggestedPath)>;
    static void setSaveLocationChooser(SaveLocationChooser chooser);

    // The files and keys handed over so far (for the owner's log and for tests).
    QStringList Files_get() const { return files_; }
    qint64 LargeFileBytes = kDefaultLargeFileBytes;

private:
    struct RegistryKey
    {
        qint32 root = 0;
        QString key;
    };
    bool cancelledCreate(float percent);
    void removePackage();

    SupportFileGeneratorEvents* events_ = nullptr;
    std::unique_ptr<SupportContactDetails> details_;
    QString lineBreak_ = QStringLiteral("\r\n");
    QString product_;
    QString supportId_;
    QString title_;
    QString reason_;
    QStringList files_;
    QList<RegistryKey> keys_;
    std::unique_ptr<QTemporaryDir> work_;
    QString package_;
};

} // namespace orvana
