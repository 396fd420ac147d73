#pragma once

// Owns the four windows and creates them in their order on the folders chosen at start-up.
// main() and the GUI tests build the program through this class.
//
// First it takes the lock on the data folder, which it holds until it ends. When another running
// copy holds it, the user chooses between opening this copy read-only and quitting; after
// "quit" no window is created and started() is false.

#include "forms/Folders.h"
#include "forms/Forms.h"

#include "store/FolderLock.h"

#include <QString>
#include <QWidget>

#include <memory>
#include <vector>

class Program {
public:
    explicit Program(const Folders& folders);
    // Everything in one program directory (Folders::in): tests and benchmarks.
    explicit Program(const QString& programDir) : Program(Folders::in(programDir)) {}
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // False when the user chose to quit rather than open a second copy read-only.
    bool started() const { return forms_.ListaClienti != nullptr; }
    const store::FolderLock& lock() const { return lock_; }

    Forms& forms() { return forms_; }
    const Folders& folders() const { return folders_; }

    // Shows the main window (the message loop is the caller's).
    void show();

private:
    // Takes ownership of a window; windows are destroyed in the reverse order of creation.
    template <class W>
    W* own(W* window)
    {
        windows_.emplace_back(window);
        return window;
    }

    // Asks whether to open read-only while the holder of the lock runs; true to open.
    bool openReadOnly() const;

    Folders folders_;
    // Declared before the windows: held until every window is gone.
    store::FolderLock lock_;
    Forms forms_;
    std::vector<std::unique_ptr<QWidget>> windows_;
};
