/*
 * CartStore is the calling thread's face of a cart store whose database work runs on a
 * DatabaseOwner thread. Each call packs its statement into a job, handed through ask with a
 * default answer, that runs on the owner's session with the shared CartShelf; replies come back
 * through post. Open starts the owner, installs CartWork::open as its opener and a state observer,
 * and hands an opening job that checks the store and loads its settings. Work asked for before
 * then can wait in WhenOpen. An opening counter ties each answer to its open, so answers arriving
 * after a Close or a new Open are dropped. The synchronous forms wait for their asynchronous twins
 * in a nested event loop.
 */
#include "services/newsdb/CartStore.h"

#include "base/common/DebugLog.h"
#include "base/core/Clock.h"
#include "base/core/FileModes.h"
#include "base/core/SystemInformation.h"
#include "services/newsdb/CartShelf.h"

#include <QDir>
#include <QEventLoop>
#include <QUuid>

#include <optional>

using cvGeneral::WriteDebugLog;
using namespace orvana::newsdb;

namespace orvana {

namespace {

// A fresh random UUID, upper-case without braces, becomes a saved cart's reference. It is made on
// the calling thread so the reply can give the cart the same text the row got.
QString newReference()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

// Waits in a nested event loop for the answer `ask` hands to its reply (the synchronous forms). Every call
// is answered (its job runs, or is told it cannot), never inside the call.
template <class R> R waitFor(const std::function<void(std::function<void(R)>)>& ask)
{
    // An empty optional marks that no answer has arrived yet, so a default-constructed R is never
    // mistaken for an answer.
    auto got = std::make_shared<std::optional<R>>();
    QEventLoop loop;
    ask([got, &loop](R result) {
        *got = std::move(result);
        loop.quit();
    });
    // The check comes before each exec: an answer that is already set skips the loop, and a return
    // of exec without an answer waits again.
    while (!*got)
        loop.exec();
    return std::move(**got);
}

} // namespace

CartStore::CartStore(QObject* parent) : QObject(parent)
{
    // The settings kept here are read again now and then, so that a change made at another station applies.
    settingsTimer_.setInterval(kSettingsKeepMs);
    // Reads are repeated every kSettingsKeepMs while the store is open. Anything thrown by the
    // refresh is swallowed so it never leaves the timer's slot.
    connect(&settingsTimer_, &QTimer::timeout, this, [this] {
        try {
            // With this object as context and no reply, the refresh only replaces settings_ when
            // the read passes for the current opening.
            RefreshSettings(this, {});
        } catch (...) {
        }
    });
}

CartStore::~CartStore()
{
    // The owners' threads hand their replies to this object: they end first.
    endOwner(true);
    owner_.endAll();
}

void CartStore::post(std::function<void()> reply)
{
    newsdb::postReply(this, std::move(reply), QStringLiteral("the cart store"));
}

void CartStore::hand(DatabaseOwner::JobPtr job)
{
    // A job the owner refuses, or any job handed while no owner runs, gets its failed reply
    // instead, so its caller is still answered. A job without failed is dropped.
    if (owner_ && owner_->submit(job))
        return;
    if (job && job->failed)
        if (DatabaseOwner::Reply reply = job->failed(QStringLiteral("the cart store is not open")))
            post(std::move(reply));
}

void CartStore::endOwner(bool wait)
{
    // The calling thread's own connection goes first, then the owner is let go. wait is false from
    // Close and true from the destructor.
    ownConnection_.reset();
    owner_.letGo(wait);
}

// ---- opening ----

void CartStore::Open(const QString& connectionSetting, const QString& location, QObject* context,
                     Answer<bool, QString> done, const QString& databaseName)
{
    // Close bumps the opening counter, so every answer still pending for an earlier open is
    // dropped.
    Close();
    location_ = location;
    QPointer<QObject> watched(context);
    const bool watch = context != nullptr;
    // done is only called while the context, when one was given, still exists; a null context
    // always gets its answer.
    const Answer<bool, QString> finish = [watched, watch, done](bool ok, const QString& reason) {
        if ((!watch || watched) && done)
            done(ok, reason);
    };
    // Refusals are posted rather than called here, so done is never answered inside Open itself.
    const auto refuse = [this, finish](const QString& reason) {
        post([finish, reason] { finish(false, reason); });
    };
    const ConnectionSetting setting = ConnectionSetting::parse(connectionSetting);
    if (!setting.isValid())
        return refuse(setting.error);
    // The folder is made before the connection is tried; an empty location is refused at once.
    if (location.isEmpty() || !filemodes::makeSharedFolder(location))
        return refuse(QStringLiteral("The cart store folder cannot be made: ") + location);
    if (!SqlConnection::isValidIdentifier(databaseName))
        return refuse(QStringLiteral("Not a valid cart store name: ") + databaseName);

    ConnectionRecipe recipe;
    recipe.engine = setting.engine;
    recipe.setting = setting;
    // Only the server database name is lower-cased, while the SQLite file and the shelf keep the
    // name as given. For example, "Carts" opens database carts on PostgreSQL and file Carts.sqlite
    // on SQLite.
    recipe.database = databaseName.toLower();
    if (setting.engine == SqlEngine::SQLite)
        recipe.sqliteFile = QDir(location).filePath(databaseName + QStringLiteral(".sqlite"));
    auto shelf = std::make_shared<CartShelf>();
    shelf->location = location;
    shelf->computer = SystemInformation::instance().ComputerName_get();
    shelf->setting = setting;
    shelf->databaseName = databaseName;
    // shelf_ is kept for handOpen, which copies it into the opening job; the shelf's contents are
    // used by owner jobs from here on.
    shelf_ = shelf;
    recipe_ = recipe;
    state_ = State::Opening;
    // reachable_ starts true, so the first report that the database cannot be reached emits
    // ReachableChanged(false).
    reachable_ = true;
    // Each Open gets a new number. The observer and the opening's answer compare it with opening_
    // and drop themselves when they differ.
    const quint64 opening = ++opening_;

    QPointer<CartStore> self(this);
    owner_.start(std::make_unique<DatabaseOwner>(
        recipe,
        [self](std::function<void()> reply) {
            // Called on the owner's thread; this object outlives every owner (see the destructor).
            if (self)
                self->post(std::move(reply));
        },
        QStringLiteral("cart store")));
    // The owner opens its session through CartWork::open with this open's shelf, so the store is
    // made first when needed.
    owner_->setOpener([shelf](const ConnectionRecipe& made, QString& reason) {
        return CartWork::open(*shelf, made, reason);
    });
    // The observer is called on the owner's thread. It only posts; reachable_ and state_ are read
    // and changed after the post, on this object's thread.
    owner_->setStateObserver([self, opening](bool connected, const QString& reason) {
        if (!self)
            return;
        self->post([self, opening, connected, reason] {
            if (!self || self->opening_ != opening)
                return;
            // ReachableChanged is emitted only when the state flips, not on every report.
            if (self->reachable_ != connected) {
                self->reachable_ = connected;
                emit self->ReachableChanged(connected, reason);
            }
            // A store whose database could not be reached at its open is opened once it can be.
            if (connected && self->state_ == State::Opening)
                self->handOpen(opening, {});
        });
    });
    // The first try answers done, false included. Tries started later by a reconnect pass no done,
    // so they only emit Opened; done is thus answered once.
    handOpen(opening, finish);
}

void CartStore::handOpen(quint64 opening, Answer<bool, QString> done)
{
    // Carries the owner-side outcome across to this thread by value.
    struct Checked
    {
        bool ok = false;
        QString reason;
        QHash<QString, QString> settings;
    };
    QPointer<CartStore> self(this);
    auto job = std::make_shared<DatabaseOwner::Job>();
    job->what = QStringLiteral("the opening of the cart store");
    const std::shared_ptr<CartShelf> shelf = shelf_;
    const auto answer = [self, opening, done](const Checked& checked) {
        if (!self || self->opening_ != opening)
            return;
        if (!checked.ok) {
            WriteDebugLog(QStringLiteral("The cart store is not open: ") + checked.reason,
                          cvGeneral::dbmNormal);
            if (done)
                done(false, checked.reason);
            return;
        }
        // A reconnect can start a second try while the first is pending; only the first success
        // opens the store.
        if (self->state_ == State::Open)
            return; // opened by a try before
        self->state_ = State::Open;
        self->takeSettings(checked.settings);
        self->settingsTimer_.start();
        if (done)
            done(true, QString());
        emit self->Opened();
        // whenOpen_ is emptied before the waiting work runs. Work that calls WhenOpen again is
        // then posted, since the store is open, instead of being appended to the list being
        // walked.
        const auto waiting = std::exchange(self->whenOpen_, {});
        // Work given with a context that has since gone is skipped; work given without one always
        // runs.
        for (const Waiting& each : waiting)
            if (!each.watch || each.context)
                each.work();
    };
    // Runs on the owner's thread with its session. The settings and reason are filled there and
    // copied into the reply.
    job->work = [shelf, answer](SqlConnection& connection) {
        Checked checked;
        checked.ok = CartWork::check(connection, *shelf, checked.settings, checked.reason);
        DatabaseOwner::Done outcome;
        outcome.reply = [answer, checked] { answer(checked); };
        return outcome;
    };
    job->failed = [answer](const QString& reason) -> DatabaseOwner::Reply {
        return [answer, reason] {
            Checked checked;
            // An empty reason is replaced, so the log line and done always get a text.
            checked.reason = reason.isEmpty() ? QStringLiteral("the cart store cannot be reached") : reason;
            answer(checked);
        };
    };
    hand(std::move(job));
}

void CartStore::Close()
{
    ++opening_; // answers of the open before are dropped
    endOwner(false);
    state_ = State::Closed;
    // A closed store reports itself reachable, so a later Open starts from the same state as the
    // first.
    reachable_ = true;
    recipe_ = ConnectionRecipe();
    shelf_.reset();
    settings_.clear();
    settingsTimer_.stop();
}

void CartStore::WhenOpen(QObject* context, std::function<void()> work)
{
    if (!work)
        return;
    // Before the store is open, work waits in whenOpen_ until the opening's answer runs it. Once
    // open, it is posted so it never runs inside this call.
    if (!IsOpen()) {
        whenOpen_.append({QPointer<QObject>(context), context != nullptr, std::move(work)});
        return;
    }
    QPointer<QObject> watched(context);
    const bool watch = context != nullptr;
    post([watched, watch, work = std::move(work)] {
        if (!watch || watched)
            work();
    });
}

QString CartStore::CartFileName(qint32 number, const QString& storedName) const
{
    // Needs no database: the name comes from the location, the number and the stored name the
    // caller gives.
    return CartShelf::audioFileName(location_, number, storedName);
}

// ---- settings ----

void CartStore::takeSettings(const QHash<QString, QString>& settings)
{
    settings_ = settings;
}

QString CartStore::GetSetting(const QString& name, const QString& defaultValue) const
{
    // While the store is not open, every setting reads as its default.
    if (!IsOpen())
        return defaultValue;
    const auto found = settings_.constFind(name);
    return found != settings_.cend() ? *found : defaultValue;
}

std::shared_ptr<CartStoreInfo> CartStore::Info_get() const
{
    if (!IsOpen())
        return nullptr;
    auto info = std::make_shared<CartStoreInfo>();
    // Missing settings read as their defaults: highest 99999, post-processing allowed (1),
    // recordings not post-processed (0).
    info->highest_ = GetSetting(QLatin1String(kHighestCartNumber), QStringLiteral("99999")).trimmed();
    info->postProcessAllowed_ =
        GetSetting(QLatin1String(kPostProcessAllowed), QStringLiteral("1")).toInt() != 0;
    info->postProcessRecordings_ =
        GetSetting(QLatin1String(kPostProcessRecordings), QStringLiteral("0")).toInt() != 0;
    return info;
}

qint32 CartStore::HighestCartNumber() const
{
    // A setting that is not a number gives 0 through toInt. Then no number passes isCartNumber,
    // since 1 <= n <= 0 cannot hold.
    return GetSetting(QLatin1String(kHighestCartNumber), QStringLiteral("99999")).trimmed().toInt();
}

bool CartStore::IsCartNumber(qint32 number, qint32 highest)
{
    return CartShelf::isCartNumber(number, highest);
}

qint32 CartStore::cartNumber(const QString& text) const
{
    return CartShelf::cartNumber(text, HighestCartNumber());
}

bool CartStore::IsValidCartNumber(const QString& text, bool& valid) const
{
    // valid is false while the store is not open, whatever the text.
    valid = IsOpen() && cartNumber(text) > 0;
    return valid;
}

void CartStore::SetSetting(const QString& name, const QString& value, QObject* context, Answer<bool> reply)
{
    // The local copy changes at once, so GetSetting sees the value before the write is answered.
    if (IsOpen())
        settings_.insert(name, value);
    ask<bool>(
        QStringLiteral("a setting of the cart store"),
        [name, value](SqlConnection& connection, CartShelf& shelf) {
            return CartWork::writeSetting(connection, shelf, name, value);
        },
        false, context, std::move(reply));
}

void CartStore::RefreshSettings(QObject* context, Answer<bool> reply)
{
    struct Read
    {
        bool ok = false;
        QHash<QString, QString> settings;
    };
    QPointer<CartStore> self(this);
    // The opening is noted now, so settings read for an earlier open are not taken after a reopen.
    const quint64 opening = opening_;
    ask<Read>(
        QStringLiteral("the settings of the cart store"),
        [](SqlConnection& connection, CartShelf& shelf) {
            Read read;
            read.settings = CartWork::readSettings(connection, shelf, read.ok);
            return read;
        },
        Read(), context,
        [self, opening, reply = std::move(reply)](const Read& read) {
            // Only a read that passed, for the same store still open, replaces settings_; the
            // reply gets ok in every case.
            if (self && read.ok && self->opening_ == opening && self->IsOpen())
                self->takeSettings(read.settings);
            if (reply)
                reply(read.ok);
        });
}

// ---- calls answered by the owner ----

void CartStore::GetCart(const QString& number, QObject* context, Answer<CartPtr> reply)
{
    ask<CartPtr>(
        QStringLiteral("a cart"),
        [number](SqlConnection& connection, CartShelf& shelf) -> CartPtr {
            // Text that is not a valid cart number up to the shelf's highest gives null without a
            // query.
            const qint32 n = shelf.cartNumber(number);
            return n > 0 ? CartWork::readCart(connection, n) : nullptr;
        },
        nullptr, context, std::move(reply));
}

void CartStore::CartByReference(const QString& reference, QObject* context, Answer<CartPtr> reply)
{
    ask<CartPtr>(
        QStringLiteral("a cart by its reference"),
        [reference](SqlConnection& connection, CartShelf&) {
            return CartWork::cartByReference(connection, reference);
        },
        nullptr, context, std::move(reply));
}

void CartStore::GetCartFileName(const QString& number, QObject* context, Answer<QString> reply)
{
    ask<QString>(
        QStringLiteral("a cart's audio file"),
        [number](SqlConnection& connection, CartShelf& shelf) {
            return CartWork::cartFileName(connection, shelf, shelf.cartNumber(number));
        },
        QString(), context, std::move(reply));
}

void CartStore::FindEmptyCart(const QString& from, const QString& to, QObject* context, Answer<QString> reply)
{
    ask<QString>(
        QStringLiteral("an empty cart"),
        [from, to](SqlConnection& connection, CartShelf& shelf) {
            // Both bounds are parsed on the owner with the shelf's highest number; text that does
            // not parse gives 0.
            return CartWork::findEmpty(connection, shelf.cartNumber(from), shelf.cartNumber(to));
        },
        QString(), context, std::move(reply));
}

void CartStore::DeleteCart(const QString& number, qint32 mode, QObject* context, Answer<bool> reply)
{
    ask<bool>(
        QStringLiteral("the deletion of a cart"),
        [number, mode](SqlConnection& connection, CartShelf& shelf) {
            return CartWork::deleteCart(connection, shelf, shelf.cartNumber(number), mode);
        },
        false, context, std::move(reply));
}

void CartStore::SaveCart(const QString& number, const CartPtr& cart, QObject* context, Answer<bool> reply)
{
    // A null cart is answered false, posted so the reply never runs inside this call.
    if (!cart) {
        post([reply = std::move(reply)] {
            if (reply)
                reply(false);
        });
        return;
    }
    // The record as the cart holds it now.
    const Cart values = *cart;
    // The reference and time are fixed here, on the calling thread, so the reply can give the cart
    // the reference its row was saved with.
    const QString reference = newReference();
    const QDateTime now = orvana::clock().now();
    ask<qint32>(
        QStringLiteral("the saving of a cart"),
        [number, values, reference, now](SqlConnection& connection, CartShelf& shelf) {
            const qint32 n = shelf.cartNumber(number);
            // The owner answers the saved number: 0 when the text is not a cart number or the save
            // failed.
            return n > 0 && CartWork::saveCart(connection, shelf, n, values, reference, now) ? n : 0;
        },
        0, context,
        [cart, reference, reply = std::move(reply)](qint32 saved) {
            // Only a save that passed rewrites the cart's number as QString::number of the stored
            // number and sets its reference. A number the store read as 7 becomes "7".
            if (saved > 0) {
                cart->Number_let(QString::number(saved));
                cart->reference_ = reference;
            }
            if (reply)
                reply(saved > 0);
        });
}

void CartStore::UpdateCart(const QString& number, const CartPtr& cart, QObject* context, Answer<bool> reply)
{
    // Values are copied here so the owner never reads the caller's cart. A null cart is carried as
    // given = false and answers false.
    const QString title = cart ? cart->Title_get() : QString();
    const qint16 kind = cart ? cart->Kind_get() : 0;
    const qint16 category = cart ? cart->Category_get() : 0;
    const bool given = cart != nullptr;
    const QDateTime now = orvana::clock().now();
    ask<bool>(
        QStringLiteral("the change of a cart"),
        [number, title, kind, category, given, now](SqlConnection& connection, CartShelf& shelf) {
            return given && CartWork::updateCart(connection, shelf, shelf.cartNumber(number), title, kind,
                                                 category, now);
        },
        false, context, std::move(reply));
}

void CartStore::SetLength(const QString& number, float seconds, QObject* context, Answer<bool> reply)
{
    const QDateTime now = orvana::clock().now();
    ask<bool>(
        QStringLiteral("a cart's length"),
        [number, seconds, now](SqlConnection& connection, CartShelf& shelf) {
            return CartWork::setLength(connection, shelf, shelf.cartNumber(number), seconds, now);
        },
        false, context, std::move(reply));
}

void CartStore::ImportAudioFile(const QString& number, const QString& path, QObject* context,
                                Answer<bool> reply)
{
    const QDateTime now = orvana::clock().now();
    ask<bool>(
        QStringLiteral("the import of an audio file"),
        [number, path, now](SqlConnection& connection, CartShelf& shelf) {
            // Only success is passed on; the cart that importAudio returns is dropped.
            return CartWork::importAudio(connection, shelf, shelf.cartNumber(number), path, nullptr, now) !=
                   nullptr;
        },
        false, context, std::move(reply));
}

void CartStore::ImportCapturedAudio(const QString& number, const QString& path, const CapturedAudio& what,
                                    QObject* context, Answer<CartPtr> reply)
{
    const QDateTime now = orvana::clock().now();
    ask<CartPtr>(
        QStringLiteral("the import of captured audio"),
        [number, path, what, now](SqlConnection& connection, CartShelf& shelf) {
            return CartWork::importAudio(connection, shelf, shelf.cartNumber(number), path, &what, now);
        },
        nullptr, context, std::move(reply));
}

void CartStore::CapturedCart(const QString& captureKey, qint32 first, qint32 last, QObject* context,
                             Answer<CapturedCartFound> reply)
{
    // failed, with number kLookupFailed, is ask's default answer. It differs from the default
    // CapturedCartFound that an empty key or an empty range gets.
    CapturedCartFound failed;
    failed.number = kLookupFailed;
    if (captureKey.isEmpty() || last < first) {
        // Nothing to look up: no cart holds it, whatever the store.
        post([reply = std::move(reply)] {
            if (reply)
                reply(CapturedCartFound());
        });
        return;
    }
    ask<CapturedCartFound>(
        QStringLiteral("the cart of a captured original"),
        [captureKey, first, last](SqlConnection& connection, CartShelf& shelf) {
            return CartWork::capturedCart(connection, shelf, captureKey, first, last);
        },
        failed, context, std::move(reply));
}

void CartStore::WrittenAfter(qint32 number, qint32 other, QObject* context, Answer<bool> reply)
{
    ask<bool>(
        QStringLiteral("the order of two carts"),
        [number, other](SqlConnection& connection, CartShelf&) {
            return CartWork::writtenAfter(connection, number, other);
        },
        false, context, std::move(reply));
}

void CartStore::ListCarts(qint32 first, qint32 last, qint32 limit, QObject* context,
                          Answer<QList<CartPtr>> reply)
{
    ask<QList<CartPtr>>(
        QStringLiteral("a list of carts"),
        [first, last, limit](SqlConnection& connection, CartShelf&) {
            bool ok = false;
            // ok is dropped here, so a list that failed and an empty list both arrive as an empty
            // list.
            return CartWork::listCarts(connection, first, last, limit, ok);
        },
        QList<CartPtr>(), context, std::move(reply));
}

void CartStore::ListIfChanged(const QString& knownStamp, qint32 limit, QObject* context,
                              Answer<Listing> reply)
{
    ask<Listing>(
        QStringLiteral("the carts for a browser"),
        [knownStamp, limit](SqlConnection& connection, CartShelf& shelf) {
            Listing listing;
            // The stamp is read before the list. An equal, non-empty stamp returns only the stamp,
            // with the carts and listed left at their defaults.
            listing.stamp = CartWork::changeStamp(connection, shelf);
            if (!listing.stamp.isEmpty() && listing.stamp == knownStamp)
                return listing;
            bool ok = false;
            // Lists every number from 1 up to the largest qint32, at most limit carts.
            listing.carts = CartWork::listCarts(connection, 1, 0x7FFFFFFF, limit, ok);
            listing.listed = true;
            if (!ok)
                listing.stamp.clear(); // listed again at the next look
            return listing;
        },
        Listing(), context, std::move(reply));
}

void CartStore::FirstCart(qint32 first, qint32 last, CartMatch matches, QObject* context,
                          Answer<CartPtr> reply)
{
    ask<CartPtr>(
        QStringLiteral("a cart by its name"),
        [first, last, matches = std::move(matches)](SqlConnection& connection, CartShelf&) {
            return CartWork::firstCart(connection, first, last, matches);
        },
        nullptr, context, std::move(reply));
}

void CartStore::ChangeStamp(QObject* context, Answer<QString> reply)
{
    ask<QString>(
        QStringLiteral("the change stamp of the carts"),
        [](SqlConnection& connection, CartShelf& shelf) { return CartWork::changeStamp(connection, shelf); },
        QString(), context, std::move(reply));
}

void CartStore::FirstCartNumber(QObject* context, Answer<QString> reply)
{
    ask<QString>(
        QStringLiteral("the first cart"),
        [](SqlConnection& connection, CartShelf&) {
            return CartWork::numberOf(connection, QStringLiteral("SELECT MIN(\"Number\") FROM \"Carts\""),
                                      {});
        },
        QString(), context, std::move(reply));
}

void CartStore::LastCartNumber(QObject* context, Answer<QString> reply)
{
    ask<QString>(
        QStringLiteral("the last cart"),
        [](SqlConnection& connection, CartShelf&) {
            return CartWork::numberOf(connection, QStringLiteral("SELECT MAX(\"Number\") FROM \"Carts\""),
                                      {});
        },
        QString(), context, std::move(reply));
}

void CartStore::NextCartNumber(const QString& number, QObject* context, Answer<QString> reply)
{
    ask<QString>(
        QStringLiteral("the next cart"),
        [number](SqlConnection& connection, CartShelf& shelf) {
            const qint32 n = shelf.cartNumber(number);
            // Text that is not a cart number answers empty without a query; otherwise the query
            // asks for the smallest stored number above n.
            return n > 0 ? CartWork::numberOf(
                               connection,
                               QStringLiteral("SELECT MIN(\"Number\") FROM \"Carts\" WHERE \"Number\" > ?"),
                               {n})
                         : QString();
        },
        QString(), context, std::move(reply));
}

void CartStore::ExportCartToFile(const QString& number, const QString& destination, QObject* context,
                                 Answer<bool, QString> reply)
{
    using Exported = std::pair<bool, QString>;
    ask<Exported>(
        QStringLiteral("the export of a cart"),
        [number, destination](SqlConnection& connection, CartShelf& shelf) {
            QString error;
            const qint32 n = shelf.cartNumber(number);
            if (n <= 0) {
                // A number that does not parse fails with the same message that is given as the
                // default answer.
                error = QStringLiteral("Cart ") + number.trimmed() + QStringLiteral(" could not be read");
                return Exported{false, error};
            }
            const bool ok = CartWork::exportCart(connection, shelf, n, destination, error);
            return Exported{ok, error};
        },
        Exported{false, QStringLiteral("Cart ") + number.trimmed() + QStringLiteral(" could not be read")},
        context,
        [reply = std::move(reply)](const Exported& exported) {
            if (reply)
                reply(exported.first, exported.second);
        });
}

void CartStore::CartsInRange(qint32 first, qint32 last, QObject* context,
                             Answer<bool, QList<RangeCart>> reply)
{
    using Read = std::pair<bool, QList<RangeCart>>;
    ask<Read>(
        QStringLiteral("a read of a range of carts"),
        [first, last](SqlConnection& connection, CartShelf&) {
            Read read;
            read.first = CartWork::cartsInRange(connection, first, last, read.second);
            return read;
        },
        Read(), context,
        [reply = std::move(reply)](const Read& read) {
            if (reply)
                reply(read.first, read.second);
        });
}

void CartStore::DeleteCarts(const QList<qint32>& numbers, qint32 mode, QObject* context,
                            Answer<QList<qint32>> reply)
{
    ask<QList<qint32>>(
        QStringLiteral("the deletion of carts"),
        [numbers, mode](SqlConnection& connection, CartShelf& shelf) {
            // The answer holds the numbers that deleteCarts reports; the default is an empty list.
            return CartWork::deleteCarts(connection, shelf, numbers, mode);
        },
        QList<qint32>(), context, std::move(reply));
}

void CartStore::MeasureRecording(const QString& reference, QObject* context, Answer<qint32> reply)
{
    const QDateTime now = orvana::clock().now();
    ask<qint32>(
        QStringLiteral("the post-processing of a recording"),
        [reference, now](SqlConnection& connection, CartShelf& shelf) {
            // measureAgain answers 0, -1 or -2; -1 is also the default.
            return CartWork::measureAgain(connection, shelf, reference, now);
        },
        -1, context, std::move(reply));
}

void CartStore::WhenDone(QObject* context, std::function<void()> reply)
{
    ask<bool>(
        QStringLiteral("a look whether the work before is done"),
        [](SqlConnection&, CartShelf&) { return true; }, false, context,
        [reply = std::move(reply)](bool) {
            if (reply)
                reply();
        });
}

// ---- synchronous forms ----

bool CartStore::Open(const QString& connectionSetting, const QString& location, QString& reason,
                     const QString& databaseName)
{
    using Opened = std::pair<bool, QString>;
    // A null context means the answer is always delivered, so the loop always ends.
    const Opened opened = waitFor<Opened>([&](Answer<Opened> answer) {
        Open(
            connectionSetting, location, nullptr,
            [answer](bool ok, const QString& why) {
                answer({ok, why});
            },
            databaseName);
    });
    reason = opened.second;
    return opened.first;
}

SqlConnection* CartStore::Connection_get()
{
    if (!IsOpen())
        return nullptr;
    // Opens, on the calling thread, a connection of its own from the recipe, and keeps it until
    // endOwner. A failed open is logged and tried again at the next call.
    if (!ownConnection_) {
        QString reason;
        ownConnection_ = recipe_.open(reason);
        if (!ownConnection_)
            WriteDebugLog(QStringLiteral("A connection to the cart store could not be opened: ") + reason,
                          cvGeneral::dbmNormal);
    }
    return ownConnection_.get();
}

bool CartStore::SetSetting(const QString& name, const QString& value)
{
    // A closed store answers false without a round trip to the owner.
    if (!IsOpen())
        return false;
    return waitFor<bool>([&](Answer<bool> answer) { SetSetting(name, value, nullptr, answer); });
}

CartPtr CartStore::GetCart(const QString& number, qint32, bool& found, CartPtr& cart)
{
    // The mode argument is not used; found is true whenever a cart came back.
    cart = waitFor<CartPtr>([&](Answer<CartPtr> answer) { GetCart(number, nullptr, answer); });
    found = cart != nullptr;
    return cart;
}

CartPtr CartStore::GetCart(const QString& number, qint32 mode)
{
    bool found = false;
    CartPtr cart;
    return GetCart(number, mode, found, cart);
}

bool CartStore::FindEmptyCart(const QString& from, const QString& to, QString& result)
{
    result = waitFor<QString>([&](Answer<QString> answer) { FindEmptyCart(from, to, nullptr, answer); });
    // An empty answer, for none free or for a failure, returns false.
    return !result.isEmpty();
}

bool CartStore::DeleteCart(const QString& number, qint32 mode, bool& ok)
{
    ok = waitFor<bool>([&](Answer<bool> answer) { DeleteCart(number, mode, nullptr, answer); });
    return ok;
}

bool CartStore::CartsInRange(qint32 first, qint32 last, QList<RangeCart>& carts)
{
    using Read = std::pair<bool, QList<RangeCart>>;
    Read read = waitFor<Read>([&](Answer<Read> answer) {
        CartsInRange(first, last, nullptr, [answer](bool ok, const QList<RangeCart>& found) {
            answer({ok, found});
        });
    });
    carts = std::move(read.second);
    return read.first;
}

QList<qint32> CartStore::DeleteCarts(const QList<qint32>& numbers, qint32 mode)
{
    return waitFor<QList<qint32>>(
        [&](Answer<QList<qint32>> answer) { DeleteCarts(numbers, mode, nullptr, answer); });
}

bool CartStore::SaveCart(const QString& number, CartPtr& cart, qint32, qint32, qint32, bool&, qint32& result)
{
    // result is -1 unless the save passed, then 0. The reply renumbers the very cart object passed
    // by reference.
    result = -1;
    const bool saved = waitFor<bool>([&](Answer<bool> answer) { SaveCart(number, cart, nullptr, answer); });
    if (saved)
        result = 0;
    return saved;
}

bool CartStore::UpdateCart(const QString& number, CartPtr& cart, bool, qint32, qint32& result)
{
    // As in SaveCart: -1 unless the change passed; the extra arguments are not used.
    result = -1;
    const bool updated =
        waitFor<bool>([&](Answer<bool> answer) { UpdateCart(number, cart, nullptr, answer); });
    if (updated)
        result = 0;
    return updated;
}

bool CartStore::ImportAudioFile(qintptr, const QString& number, const QString& path, qint32, bool,
                                bool* cancelled, qint32, bool, bool*)
{
    // *cancelled is always false here: this form offers no way to cancel.
    if (cancelled)
        *cancelled = false;
    return waitFor<bool>([&](Answer<bool> answer) { ImportAudioFile(number, path, nullptr, answer); });
}

CartPtr CartStore::ImportCapturedAudio(const QString& number, const QString& path, const CapturedAudio& what)
{
    return waitFor<CartPtr>(
        [&](Answer<CartPtr> answer) { ImportCapturedAudio(number, path, what, nullptr, answer); });
}

qint32 CartStore::CapturedCart(const QString& captureKey, qint32 first, qint32 last, qint64* captureSize,
                               bool* audioPresent)
{
    const CapturedCartFound found = waitFor<CapturedCartFound>(
        [&](Answer<CapturedCartFound> answer) { CapturedCart(captureKey, first, last, nullptr, answer); });
    // captureSize and audioPresent are copied from whatever answer arrived, the kLookupFailed
    // default included.
    if (captureSize)
        *captureSize = found.captureSize;
    if (audioPresent)
        *audioPresent = found.audioPresent;
    return found.number;
}

bool CartStore::WrittenAfter(qint32 number, qint32 other)
{
    return waitFor<bool>([&](Answer<bool> answer) { WrittenAfter(number, other, nullptr, answer); });
}

QString CartStore::GetCartFileName(const QString& number, qint32)
{
    return waitFor<QString>([&](Answer<QString> answer) { GetCartFileName(number, nullptr, answer); });
}

QList<CartPtr> CartStore::ListCarts(qint32 first, qint32 last, qint32 limit)
{
    return waitFor<QList<CartPtr>>(
        [&](Answer<QList<CartPtr>> answer) { ListCarts(first, last, limit, nullptr, answer); });
}

CartPtr CartStore::FirstCart(qint32 first, qint32 last, CartMatch matches)
{
    return waitFor<CartPtr>(
        [&](Answer<CartPtr> answer) { FirstCart(first, last, matches, nullptr, answer); });
}

QString CartStore::ChangeStamp()
{
    return waitFor<QString>([&](Answer<QString> answer) { ChangeStamp(nullptr, answer); });
}

QString CartStore::FirstCartNumber(qint32)
{
    return waitFor<QString>([&](Answer<QString> answer) { FirstCartNumber(nullptr, answer); });
}

QString CartStore::LastCartNumber(qint32)
{
    return waitFor<QString>([&](Answer<QString> answer) { LastCartNumber(nullptr, answer); });
}

QString CartStore::NextCartNumber(const QString& number)
{
    return waitFor<QString>([&](Answer<QString> answer) { NextCartNumber(number, nullptr, answer); });
}

bool CartStore::ExportCartToFile(qintptr, const QString& number, const QString& destination, QObject*, qint32,
                                 QString& errorText, bool, bool)
{
    using Exported = std::pair<bool, QString>;
    const Exported exported = waitFor<Exported>([&](Answer<Exported> answer) {
        ExportCartToFile(number, destination, nullptr, [answer](bool ok, const QString& error) {
            answer({ok, error});
        });
    });
    // errorText is empty on success, even when the owner gave a text.
    errorText = exported.first ? QString() : exported.second;
    return exported.first;
}

CartPtr CartStore::cartByReference(const QString& reference)
{
    return waitFor<CartPtr>([&](Answer<CartPtr> answer) { CartByReference(reference, nullptr, answer); });
}

bool CartStore::setLength(const QString& number, float seconds)
{
    return waitFor<bool>([&](Answer<bool> answer) { SetLength(number, seconds, nullptr, answer); });
}

// ---- post-processing ----

void RecordingPostProcessor::Process(const QString& cartReference, QObject* context,
                                     std::function<void(qint32 result)> done)
{
    // Without a store, done gets -1 at once, inside this call.
    if (!store_) {
        if (done)
            done(-1);
        return;
    }
    // The store answers with measureAgain's 0, -1 or -2.
    store_->MeasureRecording(cartReference, context, std::move(done));
}

} // namespace orvana
