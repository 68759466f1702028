#pragma once

#include "services/newsdb/BackgroundWork.h"
#include "services/newsdb/Cart.h"
#include "services/newsdb/SqlConnection.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <memory>

namespace orvana {

// What the cart store tells about itself.
class CartStoreInfo
{
public:
    // The highest number a cart may have, as text.
    QString HighestCartNumber_get() const { return highest_; }
    bool PostProcessAllowed_get() const { return postProcessAllowed_; }
    bool PostProcessRecordings_get() const { return postProcessRecordings_; }

private:
    friend class CartStore;
    QString highest_;
    bool postProcessAllowed_ = true;
    bool postProcessRecordings_ = false;
};

// The store of numbered audio carts: a "Carts" table (an SQLite file "Cartaro.sqlite" in the store's
// folder, or a database on the PostgreSQL server of the connection setting) and the folder itself,
// which holds one audio file per cart, named by the cart's number.
//
// Cart numbers pass as decimal text: digits only, 1 to the highest cart number. Every member may be
// called on a store that is not open; it then fails softly.
class CartStore
{
public:
    // Deletion modes: erase a cart so that its number can be used again (refused for a protected cart,
    // one whose length is negative), or drop a placeholder or an empty recording (only a cart whose
    // length is 0).
    enum DeleteMode : qint32 { cdmReuse = -32767, cdmPlaceholder = -32768 };

    // Named settings of the store (its "Settings" table) and their defaults.
    static constexpr const char* kHighestCartNumber = "HighestCartNumber";         // "99999"
    static constexpr const char* kPostProcessAllowed = "PostProcessAllowed";       // "1"
    static constexpr const char* kPostProcessRecordings = "PostProcessRecordings"; // "0"

    CartStore();
    ~CartStore();
    CartStore(const CartStore&) = delete;
    CartStore& operator=(const CartStore&) = delete;

    // Opens the store of the connection setting in its folder (made when missing), creating the store
    // when it does not exist yet. `databaseName` names the store's database on a server.
    bool Open(const QString& connectionSetting, const QString& location, QString& reason,
              const QString& databaseName = QStringLiteral("Cartaro"));
    void Close();
    bool IsOpen() const;
    newsdb::SqlConnection* Connection_get() const;

    // The store's folder. A new folder takes effect at the next Open.
    QString Location_get() const { return location_; }
    void Location_let(const QString& folder) { location_ = folder; }
    // The folders of the cart audio files joined by "|" (this store has one).
    QString LocationList_get() const { return location_; }
    QString FileLocations_get() const { return location_; }
    // The audio file of a cart whose row names `storedName` (empty: none) in the store's folder.
    QString CartFileName(qint32 number, const QString& storedName) const
    {
        return audioFileName(number, storedName);
    }
    // Where a worker opens a connection of its own to the store; not valid while closed.
    const newsdb::ConnectionRecipe& ConnectionRecipe_get() const { return recipe_; }
    bool SingleFolder_get() const { return true; }
    // Bit 15 (kLocationBrowsable): the folder is a local folder that may be chosen by browsing.
    static constexpr qint32 kLocationBrowsable = 0x8000;
    qint32 LocationFlags_get() const { return kLocationBrowsable; }

    bool SetSetting(const QString& name, const QString& value);
    QString GetSetting(const QString& name, const QString& defaultValue) const;
    std::shared_ptr<CartStoreInfo> Info_get() const;

    // The cart, or null when there is none. `mode` is accepted as callers pass it (3) and not used.
    CartPtr GetCart(const QString& number, qint32 mode, bool& found, CartPtr& cart);
    CartPtr GetCart(const QString& number, qint32 mode = 3);
    // The first number from `from` to `to` without a cart, as text; "" (and False) when there is none.
    bool FindEmptyCart(const QString& from, const QString& to, QString& result);
    // Deletes the cart and its audio file as the mode allows (see DeleteMode); ok True when deleted.
    bool DeleteCart(const QString& number, qint32 mode, bool& ok);

    // The highest number a cart may have: the store's setting, 99999 when unset or not open. Work that
    // walks many numbers reads it once and judges them with IsCartNumber.
    qint32 HighestCartNumber() const;
    // True when `number` is a cart number of a store whose highest number is `highest` (1 to `highest`,
    // at most nine digits).
    static bool IsCartNumber(qint32 number, qint32 highest);
    // What a walk over a range of numbers reads of each cart.
    struct RangeCart
    {
        qint32 number = 0;
        QString title;
        float length = 0.0f;
    };
    // The carts numbered `first` to `last`, in number order, read in one statement. False (and none)
    // when the store is not open or cannot be read.
    bool CartsInRange(qint32 first, qint32 last, QList<RangeCart>& carts);
    // Deletes the carts of `numbers` that the mode allows (see DeleteMode), judged by what each holds
    // when it is deleted, with their audio files: one statement for up to 500 numbers (one more for each
    // 500 after). The numbers are taken as they are: callers pass those of carts a walk read (see
    // CartsInRange and IsCartNumber). The numbers of the carts deleted, in number order; none when the
    // store is not open, and those deleted before a statement that failed.
    QList<qint32> DeleteCarts(const QList<qint32>& numbers, qint32 mode);
    // Stores the cart object's information under the number as a new record (the cart gets a new
    // Reference); the audio file is not touched. The options are accepted as callers pass them.
    // `result` is 0 on success.
    bool SaveCart(const QString& number, CartPtr& cart, qint32 option1, qint32 option2, qint32 option3,
                  bool& flag, qint32& result);
    // Stores a changed title, kind and category of an existing cart. `result` is 0 on success.
    bool UpdateCart(const QString& number, CartPtr& cart, bool reserved, qint32 mode, qint32& result);
    // Copies the audio file into the store as the cart's audio (making the cart when missing) and sets
    // the cart's length from the file (FFmpeg probe). False, with the cart unchanged, when the file is
    // not readable audio or cannot be copied. The further arguments are accepted as callers pass them.
    bool ImportAudioFile(qintptr ownerWindow, const QString& number, const QString& path, qint32 option1 = 80,
                         bool option2 = true, bool* cancelled = nullptr, qint32 option3 = 0,
                         bool option4 = true, bool* option5 = nullptr);
    // What an import of captured audio stores with the cart, in the one commit that makes the file's
    // audio the cart's: its title, kind and category, and what it was made from (the processed-item key
    // of the original and the size it was taken with), so that a capture stopped right after the commit
    // finds its cart again by that key (CapturedCart) instead of filling a second one.
    struct CapturedAudio
    {
        QString title;
        qint16 kind = 0;
        qint16 category = 0;
        QString captureKey; // "" for none
        qint64 captureSize = -1;
        // The cart is filled again with what it held (its audio file was lost): it keeps its time of
        // writing, so that it does not count as written after the carts filled since (WrittenAfter).
        bool refill = false;
    };
    // ImportAudioFile with `what` stored in the same commit. False, with the cart unchanged, as there.
    // The new audio file never replaces the one the cart holds (it takes another name): a failed import
    // leaves the cart as it was and removes the new file. A commit whose outcome is not known (the
    // connection went while COMMIT was under way: the server may have committed) also gives False, but
    // the new audio file is kept, noted on disk before it was written: the next key lookup
    // (CapturedCart), or the next opening of the store after a stop, settles it, and the cart on record
    // keeps it as its audio, or, when no cart names it, it is removed then.
    bool ImportCapturedAudio(const QString& number, const QString& path, const CapturedAudio& what);
    // What CapturedCart gives when it cannot tell whether a cart holds the key (the store is not open,
    // or its query failed): never to be read as "no cart".
    static constexpr qint32 kLookupFailed = -1;
    // The number of the cart from `first` to `last` whose audio was captured under `captureKey`, with the
    // size it was taken with in `captureSize` and whether the cart's audio file is there and not empty
    // in `audioPresent` (when given); 0 when no cart of them holds it (a cart filled again since holds
    // what filled it last) or the key is empty; kLookupFailed when that cannot be told. Settles first
    // the files of imports whose commit had no known outcome (see ImportCapturedAudio).
    qint32 CapturedCart(const QString& captureKey, qint32 first, qint32 last, qint64* captureSize = nullptr,
                        bool* audioPresent = nullptr);
    // True when cart `number` was last written after cart `other`, or `other` holds no cart.
    bool WrittenAfter(qint32 number, qint32 other);
    // The path of the cart's audio file (the file need not exist yet); "" for an invalid number.
    QString GetCartFileName(const QString& number, qint32 flag = -1) const;

    // The carts numbered `first` to `last`, in number order; at most `limit` of them (0: all). Empty when
    // the store is not open or cannot be read.
    QList<CartPtr> ListCarts(qint32 first = 1, qint32 last = 0x7FFFFFFF, qint32 limit = 0);
    // The first cart numbered `first` to `last`, in number order, whose title and third text line
    // `matches` accepts; null when none does or the store cannot be read. Only the matching cart is read
    // whole.
    CartPtr FirstCart(qint32 first, qint32 last,
                      const std::function<bool(const QString& title, const QString& line3)>& matches);
    // A text that stays the same while the store's carts do: it changes with every cart saved, changed
    // or deleted, through this store or any other connection (by the carts' count, their numbers and
    // their latest modification time). "" when the store is not open or cannot be read, which callers
    // take as a change.
    QString ChangeStamp();

    // The lowest and highest number that holds a cart, as text; "" when the store is empty.
    QString FirstCartNumber(qint32 reserved = 0);
    QString LastCartNumber(qint32 reserved = 0);
    // The next number above `number` that holds a cart; "" after the last.
    QString NextCartNumber(const QString& number);
    bool IsValidCartNumber(const QString& text, bool& valid) const;

    // Writes the cart's transport file: a ZIP archive (stored, not compressed) holding "cart.ini" with
    // the cart's information and the cart's audio file. False with `errorText` on failure.
    bool ExportCartToFile(qintptr ownerWindow, const QString& number, const QString& destination,
                          QObject* progress, qint32 reserved, QString& errorText, bool reserved2,
                          bool reserved3);

    // The number as the store keeps it (no blanks, no leading zeros), or 0 when it is not a valid cart
    // number.
    qint32 cartNumber(const QString& text) const;
    // The cart whose record carries the reference; null when none.
    CartPtr cartByReference(const QString& reference);
    // Writes a measured length into a cart's record.
    bool setLength(const QString& number, float seconds);

private:
    bool importAudio(qint32 number, const QString& path, const CapturedAudio* what);
    // Settles the audio files kept after commits whose outcome was not known: a file its cart names is
    // that cart's audio (and the file it replaced goes); a file its cart does not name is removed (the
    // files of the store are named by their cart's number, so no other cart names it). A file whose cart
    // cannot be read now waits for the next call.
    void settleUnknownCommits();
    // The files of unsettled_ are noted on disk too, in a file of this computer in the store's folder,
    // so that a stop before the next lookup leaves none behind: written whenever they change (false
    // when it could not be), read when the store opens.
    QString unsettledRecord() const;
    // The temporary files of this computer's writes beside them, named before they are made: the one
    // an import writes `audioFile` into (".<audio file>.unsettled-<computer>"), and the record's own.
    QString temporaryAudioFile(const QString& audioFile) const;
    QString temporaryRecord() const;
    bool writeUnsettled();
    void readUnsettled();
    CartPtr readCart(qint32 number);
    // Removes the audio file of a cart just deleted; a file that stays is logged.
    static void removeDeletedAudio(const QString& file);
    static CartPtr cartFromRow(const newsdb::SqlResult& row);
    QString audioFileName(qint32 number, const QString& stored) const;

    std::unique_ptr<newsdb::SqlConnection> connection_;
    QString location_;
    newsdb::ConnectionRecipe recipe_;
    quint64 writes_ = 0; // the carts written through this store
    // The audio files of imports not yet settled (written, and their commit under way or of unknown
    // outcome), by their path: the cart they were imported for, and the path of the file they were to
    // replace ("" when none).
    struct UnsettledFile
    {
        qint32 number = 0;
        QString replaced;
    };
    QHash<QString, UnsettledFile> unsettled_;
};

// Post-processing of a finished recording: the cart's length is measured again from its audio file.
class RecordingPostProcessor
{
public:
    explicit RecordingPostProcessor(CartStore* store) : store_(store) {}
    // `result` 0 when the cart was processed, -1 for an unknown reference, -2 when its audio cannot be
    // read. The text and flag arguments are accepted as callers pass them.
    bool Process(const QString& cartReference, QString& text, bool& flag, qint32& result);

private:
    CartStore* store_;
};

} // namespace orvana
