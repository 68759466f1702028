#pragma once

#include <QDate>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <atomic>
#include <functional>
#include <memory>

class QObject;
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
// temporary folder), never beside the originals; CleanUp (or the destructor) removes the folder whole
// (once a copy still being made on its thread has let go of it).
// The copy of the News Database is a consistent copy with its stored secrets emptied, made on a thread of
// its own (see startDetached) while the program goes on; a News Database on a server is never copied.
class SupportPackageContents
{
public:
    explicit SupportPackageContents(News4Context& context);
    ~SupportPackageContents();
    SupportPackageContents(const SupportPackageContents&) = delete;
    SupportPackageContents& operator=(const SupportPackageContents&) = delete;

    // Adds the contents, then runs `done` with whether the package may be built: False when a cart's
    // transport file could not be written (reported to the user): the package must then not be built. A
    // copy that fails is reported to the user and left out. `done` runs before this returns when nothing
    // is copied on a thread of its own and no cart is chosen; else later, on this thread, once the copy is
    // made and the cart store has answered for every cart (not at all once this object is gone).
    // `generator` must stay until then.
    void AddContents(ISupportFileGenerator& generator, const SupportPackageChoices& choices,
                     std::function<void(bool)> done);
    // A person stopped the run: a copy being made is told to end, and the contents go on at once without
    // it (on a later turn of the event loop, not inside this call), even when it was made meanwhile.
    void Stop();
    // Removes the private folder with every copy and transport file of this run; errors are ignored.
    void CleanUp();
    // The private folder of this run; empty before a copy was needed or after CleanUp.
    QString Folder() const;

    // The name a News Database copy gets in the private folder: the database name with everything but
    // letters, digits, "-" and "_" replaced, so that no name can reach outside the folder.
    static QString DatabaseCopyName(const QString& databaseName);

private:
    // The private folder, made on first use; empty when it cannot be made.
    QString folder();
    // The transport files of the chosen carts, the last of the contents, written by the cart store one
    // after the other; `done` gets False once one could not be written (the rest are not asked for).
    void addCarts(ISupportFileGenerator& generator, const SupportPackageChoices& choices,
                  std::function<void(bool)> done);
    // The transport file of entries[next], then those after it.
    void addCart(ISupportFileGenerator& generator, const QStringList& entries, qsizetype next,
                 std::function<void(bool)> done);

    News4Context& ctx_;
    std::shared_ptr<QTemporaryDir> folder_;
    // The copy of the News Database being made: what tells it to end, and what follows it (empty once
    // it has followed).
    std::shared_ptr<std::atomic<bool>> copyStop_;
    std::function<void(bool copied, bool stopped)> afterCopy_;
    // The context of the answers of this run: they are dropped once this object is gone.
    std::unique_ptr<QObject> answers_;
};

} // namespace orvana
