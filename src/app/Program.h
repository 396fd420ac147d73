#pragma once

// Owns the four windows and creates them in their order on the folders chosen at start-up.
// main() and the GUI tests build the program through this class.

#include "forms/Folders.h"
#include "forms/Forms.h"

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

    Folders folders_;
    Forms forms_;
    std::vector<std::unique_ptr<QWidget>> windows_;
};
