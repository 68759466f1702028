#pragma once

#include "services/newsdb/BackgroundWork.h"
#include "services/newsdb/Cart.h"
#include "services/newsdb/DatabaseOwner.h"
#include "services/newsdb/SqlConnection.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QtGlobal>

#include <functional>
#include <memory>
#include <vector>

namespace orvana {

struct CartShelf;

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
// The store's session belongs to one thread, its owner (newsdb::DatabaseOwner): it alone makes the store
// when it is missing, opens, uses, reopens and closes the session. Every call below that needs the store
// hands a job to it and returns at once; its answer comes on this object's thread, in the order the calls
// were made, through the `reply` given, after the call returned (never inside it). A reply whose `context`
// is gone by then is dropped; a null context keeps no watch. The import of a file into a cart (its probe,
// its copy and its commit) is the owner's work too.
//
// Cart numbers pass as decimal text: digits only, 1 to the highest cart number. Every member may be
// called on a store that is not open; it then fails softly (its reply tells the failure).
class CartStore : public QObject
{
    Q_OBJECT

public:
    // Deletion modes: erase a cart so that its number can be used again (refused for a protected cart,
    // one whose length is negative), or drop a placeholder or an empty recording (only a cart whose
    // length is 0).
    enum DeleteMode : qint32 { cdmReuse = -32767, cdmPlaceholder = -32768 };

    // Named settings of the store (its "Settings" table) and their defaults.
    static constexpr const char* kHighestCartNumber = "HighestCartNumber";         // "99999"
    static constexpr const char* kPostProcessAllowed = "PostProcessAllowed";       // "1"
    static constexpr const char* kPostProcessRecordings = "PostProcessRecordings"; // "0"
    // The named settings are read at the open and again this often (a change made at another station
    // applies within it); a setting written through this store takes effect at once.
    static constexpr int kSettingsKeepMs = 60000;

    explicit CartStore(QObject* parent = nullptr);
    ~CartStore() override;
    CartStore(const CartStore&) = delete;
    CartStore& operator=(const CartStore&) = delete;

    template <class... A> using Answer = std::function<void(A...)>;

    // ---- Opening and the owner ----
    // Opens the store of the connection setting in its folder (made when missing), making the store when
    // it does not exist yet, and closing the store open before. `databaseName` names the store's database
    // on a server. `done` (may be empty) gets whether it opened and, when not, why. A setting, folder or
    // name that cannot serve is answered at once (as a reply); a store whose database cannot be reached now
    // (its server away) answers False with the reason, and its owner tries again every few seconds: the
    // store is open (Opened) once it can be reached, without a further call.
    void Open(const QString& connectionSetting, const QString& location, QObject* context,
              Answer<bool, QString> done, const QString& databaseName = QStringLiteral("Cartaro"));
    void Close();
    // True once an open succeeded, until the store is closed.
    bool IsOpen() const { return state_ == State::Open; }
    // True from an open until it succeeded (the store's database could not be reached yet, or its
    // answer has not come).
    bool IsOpening() const { return state_ == State::Opening; }
    // False while the open store's session is lost (its server went, the file's share went); the owner
    // reopens it by itself (ReachableChanged tells both).
    bool Reachable_get() const { return reachable_; }
    // Runs `work` on this thread once the store is open: at the next turn of the event loop when it is
    // open now, else when an open completes. Dropped when `context` (when given) goes first.
    void WhenOpen(QObject* context, std::function<void()> work);
    // The owner of the store's session; null while none runs.
    newsdb::DatabaseOwner* Owner_get() const { return owner_.get(); }

    // The store's folder. A new folder takes effect at the next Open.
    QString Location_get() const { return location_; }
    void Location_let(const QString& folder) { location_ = folder; }
    // The folders of the cart audio files joined by "|" (this store has one).
    QString LocationList_get() const { return location_; }
    QString FileLocations_get() const { return location_; }
    // The audio file of a cart whose row names `storedName` (empty: none) in the store's folder.
    QString CartFileName(qint32 number, const QString& storedName) const;
    // Where a worker opens a connection of its own to the store; not valid while closed.
    const newsdb::ConnectionRecipe& ConnectionRecipe_get() const { return recipe_; }
    bool SingleFolder_get() const { return true; }
    // Bit 15 (kLocationBrowsable): the folder is a local folder that may be chosen by browsing.
    static constexpr qint32 kLocationBrowsable = 0x8000;
    qint32 LocationFlags_get() const { return kLocationBrowsable; }

    // ---- Named settings ----
    // As the store's last read of its settings (at the open, then every kSettingsKeepMs) gave them, with
    // what was written through this store since: no call asks the server.
    QString GetSetting(const QString& name, const QString& defaultValue) const;
    std::shared_ptr<CartStoreInfo> Info_get() const;
    // The highest number a cart may have: the store's setting, 99999 when unset or not open.
    qint32 HighestCartNumber() const;
    // Writes a setting with one statement that inserts or replaces (stations writing the same setting at
    // the same moment never collide, and the last write wins); it takes effect here at once. `reply` (may
    // be empty) gets whether it was written.
    void SetSetting(const QString& name, const QString& value, QObject* context, Answer<bool> reply);
    // Reads the settings again (as every kSettingsKeepMs); `reply` (may be empty) gets whether it did.
    void RefreshSettings(QObject* context, Answer<bool> reply);
    // The number as the store keeps it (no blanks, no leading zeros), or 0 when it is not a valid cart
    // number (by the settings as read).
    qint32 cartNumber(const QString& text) const;
    bool IsValidCartNumber(const QString& text, bool& valid) const;

    // ---- Calls answered by the owner ----
    // The cart, or null when there is none or it could not be read.
    void GetCart(const QString& number, QObject* context, Answer<CartPtr> reply);
    // The cart whose record carries the reference; null when none.
    void CartByReference(const QString& reference, QObject* context, Answer<CartPtr> reply);
    // The path of the cart's audio file (the file need not exist yet); "" for an invalid number or a
    // store that cannot be read.
    void GetCartFileName(const QString& number, QObject* context, Answer<QString> reply);
    // The first number from `from` to `to` without a cart, as text; "" when there is none.
    void FindEmptyCart(const QString& from, const QString& to, QObject* context, Answer<QString> reply);
    // Deletes the cart and its audio file as the mode allows (see DeleteMode); True when deleted.
    void DeleteCart(const QString& number, qint32 mode, QObject* context, Answer<bool> reply);
    // Stores the cart object's information under the number as a new record (the cart gets a new
    // Reference, set on `cart` before the reply); the audio file is not touched: the record keeps naming
    // the file its cart held, or the file of the cart's default name when that exists.
    void SaveCart(const QString& number, const CartPtr& cart, QObject* context, Answer<bool> reply);
    // Stores a changed title, kind and category of an existing cart.
    void UpdateCart(const QString& number, const CartPtr& cart, QObject* context, Answer<bool> reply);
    // Writes a measured length into a cart's record.
    void SetLength(const QString& number, float seconds, QObject* context, Answer<bool> reply);
    // Copies the audio file into the store as the cart's audio (making the cart when missing) and sets
    // the cart's length from the file (FFmpeg probe). False, with the cart unchanged, when the file is
    // not readable audio or cannot be copied. Read, probed and copied on the owner's thread.
    void ImportAudioFile(const QString& number, const QString& path, QObject* context, Answer<bool> reply);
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
    // ImportAudioFile with `what` stored in the same commit; the reply gets the cart as stored (null when
    // it was not). The new audio file never replaces the one the cart holds (it takes another name): a
    // failed import leaves the cart as it was and removes the new file. A commit whose outcome is not
    // known (the connection went while COMMIT was under way: the server may have committed) also fails,
    // but the new audio file is kept, noted on disk before it was written: the next key lookup
    // (CapturedCart), or the next opening of the store after a stop, settles it, and the cart on record
    // keeps it as its audio, or, when no cart names it, it is removed then.
    void ImportCapturedAudio(const QString& number, const QString& path, const CapturedAudio& what,
                             QObject* context, Answer<CartPtr> reply);
    // What CapturedCart gives when it cannot tell whether a cart holds the key (the store is not open,
    // or its query failed): never to be read as "no cart".
    static constexpr qint32 kLookupFailed = -1;
    struct CapturedCartFound
    {
        qint32 number = 0;       // 0: none; kLookupFailed: it cannot be told
        qint64 captureSize = -1; // the size the original was taken with
        bool audioPresent = false;
    };
    // The cart from `first` to `last` whose audio was captured under `captureKey`, with the size it was
    // taken with and whether the cart's audio file is there and not empty; number 0 when no cart of them
    // holds it (a cart filled again since holds what filled it last) or the key is empty; kLookupFailed
    // when that cannot be told. Settles first the files of imports whose commit had no known outcome (see
    // ImportCapturedAudio).
    void CapturedCart(const QString& captureKey, qint32 first, qint32 last, QObject* context,
                      Answer<CapturedCartFound> reply);
    // True when cart `number` was last written after cart `other`, or `other` holds no cart.
    void WrittenAfter(qint32 number, qint32 other, QObject* context, Answer<bool> reply);
    // The carts numbered `first` to `last`, in number order; at most `limit` of them (0: all). Empty when
    // the store is not open or cannot be read.
    void ListCarts(qint32 first, qint32 last, qint32 limit, QObject* context, Answer<QList<CartPtr>> reply);
    // The store's change stamp (see ChangeStamp) and, when it is not `knownStamp` (or that is ""), its
    // first `limit` carts in number order, read in the same job: a browser lists the store only when it
    // changed.
    struct Listing
    {
        QString stamp;       // "" when the store cannot be read
        bool listed = false; // the carts were read (the stamp differs from the known one)
        QList<CartPtr> carts;
    };
    void ListIfChanged(const QString& knownStamp, qint32 limit, QObject* context, Answer<Listing> reply);
    // The first cart numbered `first` to `last`, in number order, whose title and third text line
    // `matches` accepts; null when none does or the store cannot be read. Only the matching cart is read
    // whole. `matches` runs on the owner's thread: it may use only the copies it holds.
    using CartMatch = std::function<bool(const QString& title, const QString& line3)>;
    void FirstCart(qint32 first, qint32 last, CartMatch matches, QObject* context, Answer<CartPtr> reply);
    // A text that stays the same while the store's carts do: it changes with every cart saved, changed
    // or deleted, through this store or any other connection (by the carts' count, their numbers and
    // their latest modification time). "" when the store is not open or cannot be read, which callers
    // take as a change.
    void ChangeStamp(QObject* context, Answer<QString> reply);
    // The lowest and highest number that holds a cart, and the next number above `number` that holds
    // one, as text; "" when there is none.
    void FirstCartNumber(QObject* context, Answer<QString> reply);
    void LastCartNumber(QObject* context, Answer<QString> reply);
    void NextCartNumber(const QString& number, QObject* context, Answer<QString> reply);
    // Writes the cart's transport file: a ZIP archive (stored, not compressed) holding "cart.ini" with
    // the cart's information and the cart's audio file. `reply` gets whether it was written, and why not.
    void ExportCartToFile(const QString& number, const QString& destination, QObject* context,
                          Answer<bool, QString> reply);

    // ---- Work on a range of carts, each one statement whatever the range's size ----
    // True when `number` is a cart number of a store whose highest number is `highest` (1 to `highest`,
    // at most nine digits). Work that walks many numbers reads HighestCartNumber once and judges them by it.
    static bool IsCartNumber(qint32 number, qint32 highest);
    // What a walk over a range of numbers reads of each cart.
    struct RangeCart
    {
        qint32 number = 0;
        QString title;
        float length = 0.0f;
    };
    // The carts numbered `first` to `last`, in number order, read in one statement. `reply` gets False
    // (and none) when the store is not open or cannot be read.
    void CartsInRange(qint32 first, qint32 last, QObject* context, Answer<bool, QList<RangeCart>> reply);
    // Deletes the carts of `numbers` that the mode allows (see DeleteMode), judged by what each holds
    // when it is deleted, with their audio files: one statement for up to 500 numbers (one more for each
    // 500 after). The numbers are taken as they are: callers pass those of carts a walk read (see
    // CartsInRange and IsCartNumber). `reply` (may be empty) gets the numbers of the carts deleted, in
    // number order; none when the store is not open, and those deleted before a statement that failed.
    void DeleteCarts(const QList<qint32>& numbers, qint32 mode, QObject* context,
                     Answer<QList<qint32>> reply);

    // RecordingPostProcessor's work: measures the length of the recording's cart (found by its reference)
    // again from its audio file; the reply gets 0, -1 (an unknown reference, or the length could not be
    // written) or -2 (the audio cannot be read).
    void MeasureRecording(const QString& reference, QObject* context, Answer<qint32> reply);

    // Work of the program's own on the store's session: `work` runs on the owner's thread (it may only use
    // the connection and its own copies), and `reply` gets what it returns, or `whenNot` when it could not
    // run (no store open, none reachable now, the store closed first).
    template <class R>
    void Ask(const QString& what, std::function<R(newsdb::SqlConnection&)> work, R whenNot, QObject* context,
             Answer<R> reply)
    {
        ask<R>(
            what,
            [work = std::move(work)](newsdb::SqlConnection& connection, CartShelf&) {
                return work(connection);
            },
            std::move(whenNot), context, std::move(reply));
    }
    // Answers once everything handed before it has been done.
    void WhenDone(QObject* context, std::function<void()> reply);

signals:
    // The store opened (also once a store whose database could not be reached at its open is reached).
    void Opened();
    // The open store's session was lost (False, with the reason) or is back (True).
    void ReachableChanged(bool reachable, const QString& reason);

private:
    enum class State { Closed, Opening, Open };
    // Hands a job to the owner; while none runs, it is told at once (as a reply) that it cannot run.
    void hand(newsdb::DatabaseOwner::JobPtr job);
    template <class R>
    void ask(const QString& what, std::function<R(newsdb::SqlConnection&, CartShelf&)> work, R whenNot,
             QObject* context, Answer<R> reply);
    // Hands a reply to this thread.
    void post(std::function<void()> reply);
    // Hands the open's own job (the store's check and upgrade, its settings, the unsettled imports).
    void handOpen(quint64 opening, Answer<bool, QString> done);
    void takeSettings(const QHash<QString, QString>& settings);
    void endOwner(bool wait);

    State state_ = State::Closed;
    bool reachable_ = true;
    quint64 opening_ = 0; // counts the opens: an answer of an open that was closed since is dropped
    QString location_;
    newsdb::ConnectionRecipe recipe_;
    std::shared_ptr<CartShelf> shelf_; // the owner's: touched only on its thread once it runs
    QHash<QString, QString> settings_;
    QTimer settingsTimer_;
    struct Waiting
    {
        QPointer<QObject> context;
        bool watch = false;
        std::function<void()> work;
    };
    QList<Waiting> whenOpen_; // see WhenOpen
    newsdb::OwnerSlot owner_;
};

template <class R>
void CartStore::ask(const QString& what, std::function<R(newsdb::SqlConnection&, CartShelf&)> work, R whenNot,
                    QObject* context, Answer<R> reply)
{
    std::shared_ptr<CartShelf> shelf = shelf_;
    hand(newsdb::answeredJob<R>(
        what,
        [work = std::move(work), shelf](newsdb::SqlConnection& connection) {
            return work(connection, *shelf);
        },
        std::move(whenNot), context, std::move(reply)));
}

// Post-processing of a finished recording: the cart's length is measured again from its audio file.
class RecordingPostProcessor
{
public:
    explicit RecordingPostProcessor(CartStore* store) : store_(store) {}
    // `done` gets 0 when the cart was processed, -1 for an unknown reference, -2 when its audio cannot be
    // read (or the length cannot be written). The probe runs on the store's owner.
    void Process(const QString& cartReference, QObject* context, std::function<void(qint32 result)> done);

private:
    CartStore* store_;
};

} // namespace orvana
