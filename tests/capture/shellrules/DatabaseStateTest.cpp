// What the main window says of its News Database, and which of its commands can act, without the window.
#include "capture/shellrules/DatabaseState.h"

#include <gtest/gtest.h>

using namespace News4Rules;

TEST(DatabaseState, EachStateSaysWhatIsTheMatterWhyAndWhatToDo)
{
    DatabaseState state;
    state.setNotOpen(
        QStringLiteral("The News Database 'OrvanaNews4' cannot be opened: Not a News Database."));
    DatabaseStateText text = state.describe();
    EXPECT_EQ(text.kind, DatabaseStateKind::NotOpen);
    EXPECT_EQ(text.heading, QStringLiteral("No News Database is open"));
    EXPECT_EQ(text.reason,
              QStringLiteral("The News Database 'OrvanaNews4' cannot be opened: Not a News Database."));
    EXPECT_TRUE(
        text.whatToDo.startsWith(QStringLiteral("Open or create a News Database with File > Change News "
                                                "Database.")));
    EXPECT_TRUE(text.whatToDo.contains(QStringLiteral("Settings > Orvana File Locations")));
    EXPECT_EQ(
        text.status,
        QStringLiteral("No News Database is open - open or create one with File > Change News Database"));
    EXPECT_FALSE(text.canCancel);

    // Source windows loaded: they are held, and the status line says so as their lights do.
    state.setSourcesLoaded(true);
    text = state.describe();
    EXPECT_EQ(text.status,
              QStringLiteral("No News Database is open - the sources are held until one is opened "
                             "(File > Change News Database)"));
    EXPECT_TRUE(text.status.startsWith(DatabaseState::kSourcesHeld));
    EXPECT_TRUE(text.whatToDo.startsWith(QStringLiteral("Nothing is filed until a News Database is open.")));

    state.setUnreachable(QStringLiteral("the server 127.0.0.1:5432 does not answer"));
    text = state.describe();
    EXPECT_EQ(text.heading, QStringLiteral("The News Database cannot be reached"));
    EXPECT_EQ(text.reason, QStringLiteral("the server 127.0.0.1:5432 does not answer"));
    EXPECT_EQ(text.status,
              QStringLiteral("The News Database cannot be reached - it is tried again every 5 seconds"));
    EXPECT_TRUE(text.whatToDo.startsWith(QStringLiteral("It is tried again every 5 seconds")));
    EXPECT_TRUE(text.whatToDo.contains(QStringLiteral("(News Database connection)")));

    // The server answers but the database did not open for a reason that may clear: said so, not as an
    // unreachable server.
    state.setRetrying(QStringLiteral("The News Database 'Morning' could not be opened: The News Database "
                                     "could not be brought up to date"));
    text = state.describe();
    EXPECT_EQ(text.kind, DatabaseStateKind::Unreachable);
    EXPECT_EQ(text.heading, QStringLiteral("The News Database could not be opened yet"));
    EXPECT_TRUE(text.reason.startsWith(QStringLiteral("The News Database 'Morning' could not be opened: ")));
    EXPECT_EQ(
        text.status,
        QStringLiteral("The News Database could not be opened yet - it is tried again every 5 seconds"));
    EXPECT_TRUE(text.whatToDo.startsWith(QStringLiteral("It is tried again every 5 seconds")));
    state.setUnreachable(QStringLiteral("the server 127.0.0.1:5432 cannot be reached"));
    EXPECT_EQ(state.describe().heading, QStringLiteral("The News Database cannot be reached"));

    state.setConnecting(QStringLiteral("OrvanaNews4"), QStringLiteral("postgresql://news@db1:5432/"));
    text = state.describe();
    EXPECT_EQ(text.heading, QStringLiteral("Connecting to the News Database 'OrvanaNews4'..."));
    EXPECT_EQ(text.reason, QStringLiteral("On postgresql://news@db1:5432/"));
    EXPECT_EQ(text.status, text.heading);
    EXPECT_TRUE(text.canCancel);

    state.setOpen(QStringLiteral("Orvana v4 News Database"));
    text = state.describe();
    EXPECT_TRUE(state.open());
    EXPECT_EQ(state.title(), QStringLiteral("Orvana v4 News Database"));
    EXPECT_TRUE(text.heading.isEmpty());
    EXPECT_TRUE(text.status.isEmpty());
}

TEST(DatabaseState, CommandsActOnlyWhereTheyCan)
{
    using K = DatabaseStateKind;
    const struct
    {
        K database;
        qint16 sources;
        bool loaded;
        bool removeOffered;
        bool add, remove, housekeeping, statistics;
    } cases[] = {
        {K::Open, 1, true, true, true, true, true, true},
        {K::Open, 9, true, true, true, true, true, true},
        {K::Open, 10, true, true, false, true, true, true}, // ten sources: no more
        {K::Open, 1, true, false, true, false, true, true}, // removing left one: as loading gave it
        {K::NotOpen, 1, false, false, false, false, false, false},
        {K::NotOpen, 3, true, true, false, false, false, false},       // held after a change of database
        {K::Unreachable, 3, true, true, true, true, false, false},     // they wait for the server
        {K::Unreachable, 3, false, false, false, false, false, false}, // waited for at start-up
        {K::Connecting, 3, true, true, false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << int(c.database) << " sources " << c.sources << " loaded " << c.loaded);
        const ShellMenuState m = shellMenuState(c.database, c.sources, c.loaded, c.removeOffered);
        EXPECT_EQ(m.addSource, c.add);
        EXPECT_EQ(m.removeSource, c.remove);
        EXPECT_EQ(m.housekeeping, c.housekeeping);
        EXPECT_EQ(m.statistics, c.statistics);
    }
}
