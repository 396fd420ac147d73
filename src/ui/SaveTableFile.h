#pragma once

#include "folder/TableFile.h"

#include "store/SafeSave.h"

#include <QString>

#include <functional>

namespace store {
class Error;
class TvdqMemTable;
class TvdqBinaryStreamFormat;
} // namespace store

namespace ui {

// Which of the program's tables is saved, for the words of what the user is told.
enum class ProgramTable { Clienti, Titolare, Dichiarazioni };

using TableFileState = folder::TableFileState;

// Why a save of this file failed, as the user reads it on a line of its own: which file was not
// saved and, when the system said, why ("spazio esaurito sul disco", "cartella di sola lettura").
// `replaced`: the new file was put in place before the failure (its folder could not be synced).
QString saveFailureLine(const QString& path, ProgramTable which, int code, bool replaced = false);

// Saves a table over its file (path as the program names it), replacing only the version of the
// file in `state.identity` and recording the version it writes there.
//
// First the lock this process took on the file's folder is confirmed (archive::confirmFolderLock):
// when another copy holds the folder now, this throws store::Error and writes nothing.
//
// When the file is another version (someone else saved it), throws store::FileChangedError and
// writes nothing. A save that fails otherwise throws an error whose message is the store's
// message as the error box shows it, then saveFailureLine() on a line of its own.
//
// Before the first save of a day, the file as it was is kept in Backup/ beside it; a backup that
// fails never stops the save and is told once per file.
//
// When the file could not be read (`unreadable`), it holds data that exist nowhere else: its
// content is first kept beside it as <name>-unreadable-<time>.dat without being taken from its own
// name (a hard link, or a copy), then the file is replaced as by every save, and the user is told
// both names once the save is done; `unreadable` is cleared then. At every moment the old content
// is at its name, or both the kept copy and the new file exist. When the content cannot be kept,
// this throws and nothing is saved. The old file then stays as it was.
void saveTableFile(store::TvdqMemTable& table, const QString& path, store::TvdqBinaryStreamFormat& format,
                   TableFileState& state, ProgramTable which);

// The error box's text for a table file that a load could not read whole: the store's message as
// it is, then on a line of its own which file, what the load recovered (`rowsRead` rows), that the
// data shown may be incomplete, and that the file is not written over. A file with bytes after
// its rows is told as damaged, with the number of bytes the program could not read.
QString unreadableFileMessage(const store::Error& error, const QString& path, ProgramTable which, int rowsRead);

} // namespace ui
