#pragma once

#include <QString>

// A table file that could not be read holds data that exist nowhere else. Before a save would
// replace it, it is renamed beside itself as <name>-unreadable-<time>.dat and the user is told
// where; when the rename fails, this throws and the save does not happen.
// `what` names the file for the user ("customer file"), `content` what is saved ("customer list").
void keepUnreadableFileAside(const QString& path, const QString& what, const QString& content);
