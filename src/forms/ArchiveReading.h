#pragma once

// Reading the archive's files whole, for the start-up check and a rebuild of the register, off the
// window's thread: a progress window counts the files while the window keeps painting.

#include "archive/Archive.h"

#include <QString>

#include <functional>

class QWidget;

// Runs the reading on a worker thread (on this one when there are only a few files, or no thread
// to spare) while an application-modal progress window, shown once the reading has lasted
// `showAfterMs`, counts the files; "Annulla" stops it when `cancellable`. Returns when the
// reading has ended; what the reading threw is thrown here.
archive::ReadFiles readingInBackground(QWidget* parent, const QString& label, bool cancellable, int showAfterMs = 300);

// Tests: told on the thread that reads, before the reading starts.
std::function<void()>& readingStartsHook();
