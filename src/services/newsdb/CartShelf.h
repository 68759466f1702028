#pragma once

#include "services/newsdb/BackgroundWork.h"
#include "services/newsdb/Cart.h"
#include "services/newsdb/CartStore.h"
#include "services/newsdb/SqlConnection.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

#include <memory>
#include <vector>

// What the cart store's owner keeps beside its session, and the statements of the store's calls. Used only
// on the owner's thread (the store hands it over before the owner begins and never touches it again).
namespace orvana {

struct CartShelf
{
    QString location;       // the store's folder
    QString computer;       // this computer's name, as the unsettled record is named
    qint32 highest = 99999; // the highest cart number, as the settings were last read
    quint64 writes = 0;     // the carts written through this store
    // The audio files of imports not yet settled (written, and their commit under way or of unknown
    // outcome), by their path: the cart they were imported for, and the path of the file they were to
    // replace ("" when none).
    struct UnsettledFile
    {
        qint32 number = 0;
        QString replaced;
    };
    QHash<QString, UnsettledFile> unsettled;
    // For the store's making: the server's setting and the store's name on it.
    newsdb::ConnectionSetting setting;
    QString databaseName;
    bool made = false; // the store was made (or found made) by this owner

    // True when `number` is a cart number up to `highest` (and of at most nine digits).
    static bool isCartNumber(qint32 number, qint32 highest)
    {
        return number >= 1 && number <= 999999999 && number <= highest;
    }
    // The number as the store keeps it, or 0 when it is not a valid cart number up to `highest`.
    static qint32 cartNumber(const QString& text, qint32 highest);
    qint32 cartNumber(const QString& text) const { return cartNumber(text, highest); }
    // The audio file of a cart whose row names `stored` (empty: none) in `location`.
    static QString audioFileName(const QString& location, qint32 number, const QString& stored);
    QString audioFileName(qint32 number, const QString& stored) const
    {
        return audioFileName(location, number, stored);
    }
};

// The statements of the cart store's calls, each run on the owner's session with its shelf. Every one fails
// softly (null, False, an empty text) and logs what the database said.
class CartWork
{
public:
    // Opens the store's session, making the store first when this owner has not made or found it yet:
    // on SQLite the file (and its tables), on a server the database (and its tables), one station after
    // another under the making's lock. Null with the reason when it cannot be had now.
    static std::unique_ptr<newsdb::SqlConnection>
    open(CartShelf& shelf, const newsdb::ConnectionRecipe& recipe, QString& reason);
    // The open's own work: the store's check (an older store is brought up to date), its settings, and
    // the audio files of imports that a stop or a lost reply left unsettled. False with the reason.
    static bool check(newsdb::SqlConnection& connection, CartShelf& shelf, QHash<QString, QString>& settings,
                      QString& reason);
    // Every named setting; `ok` False when they could not be read. Notes the highest cart number.
    static QHash<QString, QString> readSettings(newsdb::SqlConnection& connection, CartShelf& shelf,
                                                bool& ok);
    static bool writeSetting(newsdb::SqlConnection& connection, CartShelf& shelf, const QString& name,
                             const QString& value);

    static CartPtr readCart(newsdb::SqlConnection& connection, qint32 number);
    static CartPtr cartByReference(newsdb::SqlConnection& connection, const QString& reference);
    // The stored name of the cart's audio file as its row gives it; `ok` False when it could not be read.
    static QString storedAudioFile(newsdb::SqlConnection& connection, qint32 number, bool& ok);
    static QString cartFileName(newsdb::SqlConnection& connection, const CartShelf& shelf, qint32 number);
    static QString findEmpty(newsdb::SqlConnection& connection, qint32 first, qint32 last);
    static bool deleteCart(newsdb::SqlConnection& connection, CartShelf& shelf, qint32 number, qint32 mode);
    // SaveCart: the record's values as they were taken when it was handed over; `reference` is the new
    // record's.
    static bool saveCart(newsdb::SqlConnection& connection, CartShelf& shelf, qint32 number, const Cart& cart,
                         const QString& reference, const QDateTime& now);
    static bool updateCart(newsdb::SqlConnection& connection, CartShelf& shelf, qint32 number,
                           const QString& title, qint16 kind, qint16 category, const QDateTime& now);
    static bool setLength(newsdb::SqlConnection& connection, CartShelf& shelf, qint32 number, float seconds,
                          const QDateTime& now);
    // The import of `path` into cart `number` (see CartStore::ImportCapturedAudio); `what` null for a
    // plain import. The cart as stored, or null.
    static CartPtr importAudio(newsdb::SqlConnection& connection, CartShelf& shelf, qint32 number,
                               const QString& path, const CartStore::CapturedAudio* what,
                               const QDateTime& now);
    static CartStore::CapturedCartFound capturedCart(newsdb::SqlConnection& connection, CartShelf& shelf,
                                                     const QString& captureKey, qint32 first, qint32 last);
    static bool writtenAfter(newsdb::SqlConnection& connection, qint32 number, qint32 other);
    static QList<CartPtr> listCarts(newsdb::SqlConnection& connection, qint32 first, qint32 last,
                                    qint32 limit, bool& ok);
    static CartPtr firstCart(newsdb::SqlConnection& connection, qint32 first, qint32 last,
                             const CartStore::CartMatch& matches);
    static QString changeStamp(newsdb::SqlConnection& connection, const CartShelf& shelf);
    static QString numberOf(newsdb::SqlConnection& connection, const QString& sql,
                            const QVariantList& values);
    static bool exportCart(newsdb::SqlConnection& connection, const CartShelf& shelf, qint32 number,
                           const QString& destination, QString& errorText);
    // The carts numbered `first` to `last` in number order; False when they could not be read.
    static bool cartsInRange(newsdb::SqlConnection& connection, qint32 first, qint32 last,
                             QList<CartStore::RangeCart>& carts);
    // The carts of `numbers` that `mode` allows, deleted with their audio files (see CartStore::DeleteCarts).
    static QList<qint32> deleteCarts(newsdb::SqlConnection& connection, CartShelf& shelf,
                                     const QList<qint32>& numbers, qint32 mode);
    // RecordingPostProcessor's work: 0, -1 (an unknown reference, or the length could not be written) or -2
    // (the audio cannot be read).
    static qint32 measureAgain(newsdb::SqlConnection& connection, CartShelf& shelf, const QString& reference,
                               const QDateTime& now);

private:
    static CartPtr cartFromRow(const newsdb::SqlResult& row);
    // The cart of the one row that `condition` (a fixed text with one "?", bound to `value`) selects; null
    // when none does or it cannot be read.
    static CartPtr cartWhere(newsdb::SqlConnection& connection, const QString& condition,
                             const QVariant& value);
    // Settles the audio files kept after commits whose outcome was not known: a file its cart names is
    // that cart's audio (and the file it replaced goes); a file its cart does not name is removed (the
    // files of the store are named by their cart's number, so no other cart names it). A file whose cart
    // cannot be read now waits for the next call.
    static void settleUnknownCommits(newsdb::SqlConnection& connection, CartShelf& shelf);
    // The files of `unsettled` are noted on disk too, in a file of this computer in the store's folder, so
    // that a stop before the next lookup leaves none behind: written whenever they change (False when it
    // could not be), read when the store opens.
    static QString unsettledRecord(const CartShelf& shelf);
    // The temporary files of this computer's writes beside them, named before they are made: the one an
    // import writes `audioFile` into (".<audio file>.unsettled-<computer>"), and the record's own.
    static QString temporaryAudioFile(const CartShelf& shelf, const QString& audioFile);
    static QString temporaryRecord(const CartShelf& shelf);
    static bool writeUnsettled(CartShelf& shelf);
    static void readUnsettled(CartShelf& shelf);
    // Removes the audio files of the carts a delete took away.
    static void removeAudioFiles(const CartShelf& shelf, const QStringList& files);
};

} // namespace orvana
