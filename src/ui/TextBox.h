#pragma once

// What a single-line box lets in. The table files hold Windows-1252 text on one line, so a box
// holds nothing else: what it shows is what is stored. A pasted line break (CR, LF or CR LF) or
// tab becomes one space; a character with no Windows-1252 byte is refused as it is typed or
// pasted, and a short note in Italian says which.

#include <QString>
#include <QValidator>

#include <optional>

class QLineEdit;

// `text` with line breaks and tabs turned to spaces and characters the files cannot hold left
// out; those go to `refused` when given.
QString storableText(const QString& text, QString* refused = nullptr);

// The note shown for refused characters.
QString refusedNote(const QString& refused);

class TextBoxValidator : public QValidator {
    Q_OBJECT
public:
    // With `upperCase`, typed letters are turned to capitals too.
    explicit TextBoxValidator(QLineEdit* box, bool upperCase = false);

    State validate(QString& input, int& pos) const override;

private:
    void showNote(const QString& refused) const;

    QLineEdit* box_;
    bool upperCase_;
    mutable std::optional<QString> keptAfterRefusal_;
};

// Puts the validator on `box`; the box's last note stays as its tooltip until the next change
// that refuses nothing.
void guardTextBox(QLineEdit* box, bool upperCase = false);
