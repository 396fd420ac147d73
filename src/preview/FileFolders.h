#pragma once

// Where the file dialogs start: the folder a file of that kind was saved to or opened from last,
// kept between runs, else the user's documents folder; never the folder the program was started
// from.

#include <QString>

namespace preview {

enum class FileFolder { Pdf, PreparedReport };

QString startingFolder(FileFolder kind);
// Remembers the folder of `path` (a file chosen in a dialog) for the next dialog of that kind.
void rememberFolder(FileFolder kind, const QString& path);

} // namespace preview
