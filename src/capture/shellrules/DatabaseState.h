#pragma once

#include <QString>
#include <QtGlobal>

// What the capture program's main window says about its News Database, without the window: whether one
// is open, and when none is, why and what to do. The window shows the description where the sources
// would be and on its status bar, and switches its menus by the rules below.
namespace News4Rules {

enum class DatabaseStateKind {
    Open,        // a News Database is open and answers
    NotOpen,     // none is open (none found, none chosen, or the one found could not be opened)
    Unreachable, // its server cannot be reached, or it could not be opened for a reason that may clear:
                 // it is tried again every 5 seconds
    Connecting,  // an opening is under way and may be cancelled
};

// The words of one state. Every text is whole: the window wraps it, never cuts it.
struct DatabaseStateText
{
    DatabaseStateKind kind = DatabaseStateKind::Open;
    QString heading;  // what is the matter, e.g. "No News Database is open"
    QString reason;   // why, as the opening found it; may be empty
    QString whatToDo; // what the person can do about it
    QString status;   // the status bar's line
    bool canCancel = false;
};

class DatabaseState
{
public:
    // The heading of a station without a News Database, and the start of its status line and of the
    // lights of held sources.
    static const QString kNotOpen;
    static const QString kSourcesHeld;
    static const QString kUnreachable;
    static const QString kNotOpenedYet;

    // A News Database is open; `title` is its title.
    void setOpen(const QString& title);
    // None is open; `reason` is why (from the opening), empty while another is being chosen.
    void setNotOpen(const QString& reason);
    // The open News Database, or the one an opening waits for, cannot be reached; `reason` is why.
    void setUnreachable(const QString& reason);
    // The server answers, but the News Database an opening waits for could not be opened for a reason
    // that may clear (a lock, its housekeeping); `reason` is the whole sentence of why. It is tried again.
    void setRetrying(const QString& reason);
    // An opening of `name` (empty: the one to be chosen) on `where` (the server or folder) is under way.
    void setConnecting(const QString& name, const QString& where);
    // Whether source windows are loaded: their polling is then held while no News Database is open.
    void setSourcesLoaded(bool loaded) { sourcesLoaded_ = loaded; }

    DatabaseStateKind kind() const { return kind_; }
    bool open() const { return kind_ == DatabaseStateKind::Open; }
    QString title() const { return title_; }
    DatabaseStateText describe() const;

private:
    DatabaseStateKind kind_ = DatabaseStateKind::NotOpen;
    QString title_;
    QString reason_;
    QString connectingTo_;
    QString where_;
    bool retrying_ = false;
    bool sourcesLoaded_ = false;
};

// Which of the main window's commands can act.
struct ShellMenuState
{
    bool addSource = false;
    bool removeSource = false;
    bool housekeeping = false;
    bool statistics = false;
};
// `removeSourceOffered` is what loading and showing the sources gave "Remove Source" (more than one
// source, or the sources shown). Adding and removing sources need an open News Database (or source
// windows loaded on one whose server is away: they wait for it); a source is added only below 10.
// Housekeeping and the statistics need an open News Database that answers.
ShellMenuState shellMenuState(DatabaseStateKind database, qint16 numberSources, bool sourcesLoaded,
                              bool removeSourceOffered);

} // namespace News4Rules
