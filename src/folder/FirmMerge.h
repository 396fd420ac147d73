#pragma once

// The firm's file saved by someone else since this copy read it, read again: the same data as
// this copy's (nothing to save), or a question whether this copy's replace the file's.

#include "store/SafeSave.h"
#include "store/TvdqBinaryStreamFormat.h"
#include "store/TvdqMemTable.h"

#include <QString>

#include <memory>

namespace folder {

class FirmMerge {
public:
    enum class Found {
        Gone,         // no file: this copy's data are written
        Unreadable,   // kept aside before this copy's data are written
        Same,         // the file holds what this copy would write
        Other,        // ask: this copy's data, or the file's
    };

    static FirmMerge plan(const QString& path, store::TvdqBinaryStreamFormat& format, const store::TvdqMemTable& mine);

    Found found() const { return found_; }
    const store::FileIdentity& identity() const { return identity_; }
    // For Unreadable, what the user is told; for Other, the question ("Salva i miei" or "Tieni il file").
    const QString& text() const { return text_; }

    // "Tieni il file": `mine` takes the file's data.
    void keepTheirs(store::TvdqMemTable& mine, store::TvdqBinaryStreamFormat& format);

private:
    Found found_ = Found::Gone;
    store::FileIdentity identity_;
    QString path_;
    QString text_;
    std::unique_ptr<store::TvdqMemTable> theirs_;
};

} // namespace folder
