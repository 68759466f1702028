/*
 * Turns the News Database state held by DatabaseState into the words the main window shows, and
 * decides which main-window commands can act. Each set method overwrites the kind and the fields
 * that kind needs. describe() then reads back only the fields of the current kind, plus
 * sourcesLoaded_, so a field left from an earlier state is never shown. shellMenuState is a free
 * function of the kind, the source count and two flags, and needs no DatabaseState object.
 */
#include "capture/shellrules/DatabaseState.h"

namespace News4Rules {

// Public headings, which also serve as the first words of the status lines, so that a heading and
// its status line begin alike.
const QString DatabaseState::kNotOpen = QStringLiteral("No News Database is open");
const QString DatabaseState::kSourcesHeld = QStringLiteral("No News Database is open - the sources are held");
const QString DatabaseState::kUnreachable = QStringLiteral("The News Database cannot be reached");
const QString DatabaseState::kNotOpenedYet = QStringLiteral("The News Database could not be opened yet");

namespace {

// Menu paths named in the what-to-do texts, kept in one place so that every text names them the
// same way.
const QString kChangeDatabase = QStringLiteral("File > Change News Database");
const QString kFileLocations = QStringLiteral("Settings > Orvana File Locations");

} // namespace

void DatabaseState::setOpen(const QString& title)
{
    kind_ = DatabaseStateKind::Open;
    title_ = title;
    reason_.clear();
}

void DatabaseState::setNotOpen(const QString& reason)
{
    kind_ = DatabaseStateKind::NotOpen;
    title_.clear();
    reason_ = reason;
}

void DatabaseState::setUnreachable(const QString& reason)
{
    kind_ = DatabaseStateKind::Unreachable;
    reason_ = reason;
    // retrying_ chooses between the two Unreachable descriptions; setUnreachable and setRetrying
    // differ only in this flag.
    retrying_ = false;
}

void DatabaseState::setRetrying(const QString& reason)
{
    kind_ = DatabaseStateKind::Unreachable;
    reason_ = reason;
    retrying_ = true;
}

void DatabaseState::setConnecting(const QString& name, const QString& where)
{
    kind_ = DatabaseStateKind::Connecting;
    connectingTo_ = name;
    where_ = where;
    reason_.clear();
}

DatabaseStateText DatabaseState::describe() const
{
    DatabaseStateText text;
    text.kind = kind_;
    switch (kind_) {
    case DatabaseStateKind::Open:
        break;
    case DatabaseStateKind::NotOpen:
        text.heading = kNotOpen;
        text.reason = reason_;
        text.whatToDo = QStringLiteral("Open or create a News Database with ") + kChangeDatabase +
                        QStringLiteral(". Where the News Databases are kept (the News data folder, or the "
                                       "database server of the News Database connection) is set in ") +
                        kFileLocations + QLatin1Char('.');
        // With sources loaded, the advice starts with a warning that nothing is filed meanwhile,
        // and the status line says the sources are held, e.g. "No News Database is open - the
        // sources are held until one is opened (File > Change News Database)".
        if (sourcesLoaded_)
            text.whatToDo =
                QStringLiteral("Nothing is filed until a News Database is open. ") + text.whatToDo;
        text.status =
            sourcesLoaded_
                ? kSourcesHeld + QStringLiteral(" until one is opened (") + kChangeDatabase + QLatin1Char(')')
                : kNotOpen + QStringLiteral(" - open or create one with ") + kChangeDatabase;
        break;
    case DatabaseStateKind::Unreachable:
        // The retrying case shares the Unreachable kind but gets its own heading and advice; the
        // break inside it keeps the unreachable texts below from overwriting them.
        if (retrying_) {
            text.heading = kNotOpenedYet;
            text.reason = reason_;
            text.whatToDo =
                QStringLiteral(
                    "It is tried again every 5 seconds; stories wait meanwhile. Another station or "
                    "an administrator may hold it while it is brought up to date. Another News "
                    "Database can be opened with ") +
                kChangeDatabase + QLatin1Char('.');
            text.status = kNotOpenedYet + QStringLiteral(" - it is tried again every 5 seconds");
            break;
        }
        text.heading = kUnreachable;
        text.reason = reason_;
        text.whatToDo =
            QStringLiteral("It is tried again every 5 seconds; stories wait meanwhile. Check that "
                           "the database server named in ") +
            kFileLocations +
            QStringLiteral(" (News Database connection) is running, or open another News Database with ") +
            kChangeDatabase + QLatin1Char('.');
        text.status = kUnreachable + QStringLiteral(" - it is tried again every 5 seconds");
        break;
    case DatabaseStateKind::Connecting:
        // Example: name "Main" on where "srv1" gives the heading "Connecting to the News Database
        // 'Main'..." and the reason "On srv1"; an empty name drops the quoted part, and an empty
        // where leaves the reason empty.
        text.heading =
            QStringLiteral("Connecting to the News Database") +
            (connectingTo_.isEmpty() ? QString() : QStringLiteral(" '") + connectingTo_ + QLatin1Char('\'')) +
            QStringLiteral("...");
        text.reason = where_.isEmpty() ? QString() : QStringLiteral("On ") + where_;
        text.whatToDo =
            QStringLiteral("Cancel stops the connecting; another News Database can then be opened "
                           "with ") +
            kChangeDatabase + QLatin1Char('.');
        text.status = text.heading;
        // Connecting is the only state that offers cancelling; every other case keeps the default
        // false.
        text.canCancel = true;
        break;
    }
    return text;
}

ShellMenuState shellMenuState(DatabaseStateKind database, qint16 numberSources, bool sourcesLoaded,
                              bool removeSourceOffered)
{
    ShellMenuState state;
    // Sources added or removed while the server of an open News Database is away wait for it with the
    // others; with no News Database open (or one still being opened) a new source could not load.
    const bool sourcesCanLoad =
        database == DatabaseStateKind::Open || (database == DatabaseStateKind::Unreachable && sourcesLoaded);
    state.addSource = sourcesCanLoad && numberSources < 10;
    state.removeSource = sourcesCanLoad && removeSourceOffered;
    state.housekeeping = database == DatabaseStateKind::Open;
    state.statistics = database == DatabaseStateKind::Open;
    return state;
}

} // namespace News4Rules
