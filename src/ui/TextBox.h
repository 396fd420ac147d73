#pragma once

// What a single-line box lets in. The table files hold Windows-1252 text on one line, of at most
// its field's size, so a box holds nothing else: what it shows is what is stored. Text is
// composed first (a letter and a separate accent become one letter); a pasted line break (CR,
// LF or CR LF) or tab becomes one space; a character with no Windows-1252 byte is refused as it
// is typed or pasted, and so is what would go past the field's size; a short note in Italian
// says so.

#include <QLabel>
#include <QPointer>
#include <QString>
#include <QValidator>

#include <optional>
#include <string>
#include <string_view>

class QLineEdit;

namespace store {
class TvdqMemTable;
}

namespace ui {

// `text` with line breaks and tabs turned to spaces and characters the files cannot hold left
// out; those go to `refused` when given.
QString storableText(const QString& text, QString* refused = nullptr);

// The note shown for refused characters.
QString refusedNote(const QString& refused);
// The note shown when a text was cut to a field of `size` characters.
QString cutNote(int size);

class TextBoxValidator : public QValidator {
    Q_OBJECT
public:
    // With `upperCase`, typed letters are turned to capitals too, where the files hold them.
    explicit TextBoxValidator(QLineEdit* box, bool upperCase = false);

    State validate(QString& input, int& pos) const override;

    // At most `size` characters; 0 for no limit.
    void setMaxSize(int size);
    int maxSize() const { return maxSize_; }

    // Shows a field's bytes and remembers them with the text that shows them.
    void showStored(const std::string& bytes);
    // The text now in the box was stored as `bytes`.
    void rememberStored(const std::string& bytes);
    // The remembered bytes while the box shows their text; otherwise the box's text as bytes.
    std::string storedText() const;
    bool changedByUser() const;

    // The note on screen for this box, if any.
    QLabel* note() const { return note_; }

private:
    void showNote(const QString& text) const;

    QLineEdit* box_;
    bool upperCase_;
    int maxSize_ = 0;
    bool quiet_ = false;        // set while the program itself fills the box: no note
    mutable QString last_;      // the text accepted last, to tell what a change inserted
    mutable std::optional<QString> keptAfterRefusal_;
    mutable QPointer<QLabel> note_;
    std::optional<std::string> storedBytes_;
    QString storedShown_;
};

// A note under `anchor` (above it where the window has no room below), in `note` (made when
// missing): it lets clicks through to the control under it and goes away with the next click or
// key.
void showNote(QWidget* anchor, QPointer<QLabel>& note, const QString& text, const QString& objectName);

// Puts the validator on `box`; the box's last note stays as its accessible description until the
// next change that refuses nothing.
void guardTextBox(QLineEdit* box, bool upperCase = false);
TextBoxValidator* textBoxValidator(const QLineEdit* box);

// Limits `box` to the size of `field` of `table`.
void setFieldSize(QLineEdit* box, const store::TvdqMemTable& table, std::string_view field);

// A field of the current row into a guarded box, shown as it will be stored (a tab or a line
// break that another program wrote shows as a space), the field's size taken as the box's limit.
// While the box still shows that text, storedText() gives back the very bytes read.
void showField(QLineEdit* box, store::TvdqMemTable& table, std::string_view field);
// Writes the box into the field of the current row, and remembers it as what the box shows.
void storeField(store::TvdqMemTable& table, std::string_view field, QLineEdit* box);
// The bytes to store for what a box shows.
std::string storedText(const QLineEdit* box);
// True when the user changed the box since it was last filled from a field or stored.
bool changedByUser(const QLineEdit* box);

} // namespace ui
