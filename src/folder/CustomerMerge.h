#pragma once

// The customer file saved by someone else (another copy of the program, on this computer or on
// another one sharing the folder) since this copy read or wrote it, read again as a plan: what
// changed there, what this copy applies again, and the questions to ask where both changed the
// same customer. Whoever holds the list tells the user, sets the answers and carries it out.

#include "folder/CustomerChanges.h"
#include "folder/RowValues.h"

#include "store/SafeSave.h"
#include "store/TvdqBinaryStreamFormat.h"
#include "store/TvdqMemTable.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace folder {

enum class MergeAnswer { Mine, Theirs, Both };

// A customer changed both here and in the file.
struct MergeQuestion {
    enum class Kind {
        // Mine keeps this copy's customer, under its number when nobody took it; Theirs leaves it
        // deleted.
        ChangedHereDeletedThere,
        // The row under the number is not the one this copy read. Mine deletes it all the same;
        // Theirs keeps it.
        DeletedHereChangedThere,
        // The row under the number is not the one this copy read: the same customer changed there
        // too, or another customer who got the number. Mine writes the fields changed here on
        // it; Theirs leaves it as it is; Both leaves it and adds this copy's customer with a new
        // number.
        ChangedBoth,
    };
    Kind kind;
    QString text;
    // The answers offered with their captions, in the order Mine, Theirs, Both.
    std::vector<std::pair<MergeAnswer, QString>> choices;
    // The answer that loses no customer, offered first.
    MergeAnswer preferred;
    // What was answered: `preferred` until someone answers.
    MergeAnswer answer;
};

class CustomerMerge {
public:
    enum class Found {
        Rows,         // the file as it is now, to merge with
        Gone,         // no file: this copy's list is written again whole
        Unreadable,   // kept aside before this copy's list is written
    };

    // Reads the customer file at `path` again and plans the merge of `changes`, this copy's
    // changes to `mine` since it read or wrote the file. `wasUnreadable`: this copy could not
    // read the file either, and has nothing to tell when it is gone.
    static CustomerMerge plan(const QString& path, store::TvdqBinaryStreamFormat& format,
                              const store::TvdqMemTable& mine, const CustomerChanges& changes, bool wasUnreadable);

    Found found() const { return found_; }
    // The version of the file read.
    const store::FileIdentity& identity() const { return identity_; }

    // What changed in the file, customers as "n. 12 ROSSI MARIO".
    const QStringList& added() const { return added_; }
    const QStringList& changed() const { return changed_; }
    const QStringList& deleted() const { return deleted_; }
    // This copy's new customers whose numbers were taken in the file: "ROSSI ha ora il n. 5 (era 4)".
    const QStringList& renumbered() const { return renumbered_; }
    // What the user is told before the questions; empty when there is nothing to tell.
    const QString& told() const { return told_; }

    std::vector<MergeQuestion>& questions() { return questions_; }
    const std::vector<MergeQuestion>& questions() const { return questions_; }

    // Carries out the plan with the answers given: `mine` then holds the file's rows, then this
    // copy's changes applied on them (seen by the table's observers as changes), and its cursor
    // the customer it stood on. Returns where each row of `mine` went (-1: gone). Only for Rows.
    std::vector<int> apply(store::TvdqMemTable& mine, store::TvdqBinaryStreamFormat& format);

private:
    // One step of the plan; `question` < 0 when it is taken whatever is answered, otherwise only
    // on the answer `when` to that question.
    struct Condition {
        int question = -1;
        MergeAnswer when = MergeAnswer::Mine;
    };
    struct Edit {
        int theirRow;
        RowValues values;
        std::vector<std::string> fields;
        Condition condition;
    };
    struct Delete {
        int theirRow;
        Condition condition;
    };
    struct Append {
        RowValues values;
        bool isNew;    // a customer added here: numbered after every number in the file
        int mineRow;   // -1 when no row of `mine` ends there
        Condition condition;
    };

    bool holds(const Condition& c) const;
    // The number a customer appended to the file gets.
    std::optional<std::int32_t> numberFor(std::optional<std::int32_t> id, bool isNew);

    Found found_ = Found::Rows;
    store::FileIdentity identity_;
    QString path_;
    QStringList added_, changed_, deleted_, renumbered_;
    QString told_;
    std::vector<MergeQuestion> questions_;

    std::unique_ptr<store::TvdqMemTable> theirs_;
    std::vector<int> theirRowOfMine_;   // by row of `mine`: its row in the file, -1 when none
    int currentRow_ = -1;               // `mine`'s current row
    std::vector<Edit> edits_;
    std::vector<Delete> deletes_;
    std::vector<Append> appends_;
    std::int32_t highest_ = 0;          // the highest number in use
    std::unordered_map<std::int32_t, bool> taken_;
};

} // namespace folder
