#pragma once

#include "services/newsdb/SqlConnection.h"
#include "services/newsdb/SqlFailure.h"

#include <QString>
#include <QVariantList>

#include <functional>
#include <vector>

// Captured stories are filed by the News Database's owner (DatabaseOwner): a source hands over a whole
// story with what its commit must hold (its key, its history entry, its event line) and goes on; the owner
// files the stories in the order they came, from every source, several to a commit when several wait, and
// hands each story's own outcome back. What follows a story (deleting its original, moving a journal's mark,
// showing it) is the caller's, once the outcome says Filed: until then the original stays where it came
// from, so that a kill at any step files each story once (the key in the story's commit tells at the next
// try that it was filed, see FilingOutcome::OnRecord).
//
// On SQLite a batch is one transaction and one sync; each story has a savepoint of its own, so that a
// story the database refuses is taken out and the others are filed. On PostgreSQL a batch is one pipeline
// of statements (a power of two of stories each) and one commit: one round trip; a batch the database
// refuses is filed again story by story in a transaction with a savepoint per story.
namespace orvana::newsdb {

// A captured story as it goes to be filed: its rows, taken whole from the story when it was handed over.
struct CapturedFiling
{
    qint32 sourceReference = 0;
    QString captureKey; // "" notes no key: such a story cannot be known as filed before
    qint64 captureSize = -1;
    QVariantList storyValues; // the story's columns, its corruption reason and the time of the save
    struct Cart
    {
        QString number;
        QString title;
        qint32 kind = 0;
    };
    std::vector<Cart> carts;
    bool withEntries = false;
    QVariantList historyValues; // code, time, login, text (the story's number is added)
    QVariantList eventValues;   // time, computer, user, text
};

enum class FilingOutcome {
    Filed,    // stored, in a commit that the database confirmed
    OnRecord, // not stored now: a story of its key was stored before (a try whose reply was lost, a kill)
    Refused,  // the database refused it by its own statement: nothing of it is stored
    NotFiled, // not stored for a reason that passes (a lock, a busy or lost server, a stop): it waits
};

struct FilingResult
{
    FilingOutcome outcome = FilingOutcome::NotFiled;
    qint32 storyNumber = 0; // Filed and OnRecord: the story's number
    SqlFault fault = SqlFault::None;
    QString error; // the database's words for a story not filed
    bool historyWritten = false;
    bool eventWritten = false;

    // A story left waiting: `fault` says why (none given counts as one that passes), `error` in the
    // database's words.
    static FilingResult notFiled(SqlFault fault, const QString& error);
};

// The steps of a batch, for a look from outside (a test that stops the program at each).
enum class FilingStep {
    Taken,     // the batch was taken from the queue
    Written,   // its rows are written, not yet committed (on PostgreSQL: on their way, in the statement that
               // commits them)
    Committed, // its commit was confirmed; the outcomes are not handed back yet
};

// Files `filings` on `connection` as one batch (see FilingQueue): one outcome per filing, in order.
// `written` is called once the rows are written and before the commit.
std::vector<FilingResult> fileCapturedBatch(SqlConnection& connection,
                                            const std::vector<const CapturedFiling*>& filings,
                                            const std::function<void()>& written = {});

} // namespace orvana::newsdb
