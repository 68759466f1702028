#pragma once

#include <QDate>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>
#include <memory>

class QTemporaryDir;
struct News4Context;

namespace orvana {

class ISupportFileGenerator;

// What the person at the station chose to send with a support package.
struct SupportPackageChoices
{
    bool LogFiles = true;
    QDate StartDate;
    QDate EndDate;
    bool Cartaro = true;
    bool SendDirectory = false;
    bool SendDatabase = false;
    bool SendCart = false;
    QStringList CartEntries; // "<number as typed>-<title>"
};

// Hands a support package's contents to the generator in the order support reads them: the maker's
// registry key, the play logs, the playout INI file, the host's extra files, the profile's and the cart
// store's configuration files, the directory (a copy of its database file when it has one, and its data
// files), a copy of a News Database file, and the transport files of the chosen carts.
//
// Copies and transport files are made in a private folder of this run (mode 0700 below the user's
// temporary folder), never beside the originals; CleanUp (or the destructor) removes the folder whole.
// The copy of the News Database is a consistent copy with its stored secrets emptied; a News Database
// on a server is never copied.
class SupportPackageContents
{
public:
    explicit SupportPackageContents(News4Context& context);
    ~SupportPackageContents();
    SupportPackageContents(const SupportPackageContents&) = delete;
    SupportPackageContents& operator=(const SupportPackageContents&) = delete;

    // Adds the contents. A copy that fails is reported to the user and left out. False when a cart's
    // transport file could not be written (reported too): the package must then not be built.
    bool AddContents(ISupportFileGenerator& generator, const SupportPackageChoices& choices);
    // Removes the private folder with every copy and transport file of this run; errors are ignored.
    void CleanUp();
    // The private folder of this run; empty before a copy was needed or after CleanUp.
    QString Folder() const;

    // Asked while a copy runs on a worker (the window's events go on meanwhile): False stops it, and the
    // copy is left out. None: the copy runs to its end.
    std::function<bool()> KeepGoing;

    // The name a News Database copy gets in the private folder: the database name with everything but
    // letters, digits, "-" and "_" replaced, so that no name can reach outside the folder.
    static QString DatabaseCopyName(const QString& databaseName);

private:
    // The private folder, made on first use; empty when it cannot be made.
    QString folder();

    News4Context& ctx_;
    std::unique_ptr<QTemporaryDir> folder_;
};

} // namespace orvana
