/*
 * Keeps a line edit's text to what a table field can store, and explains refusals in a small note.
 * On each change the validator composes, cleans and cuts the text in place, then shows the note
 * through the free showNote, which hands the label to NoteCloser for hiding. showField and
 * storeField move a field to and from the box, and the validator remembers the field's bytes
 * beside the text that showed them. An untouched box therefore gives those bytes back, and
 * changedByUser compares against the same text.
 */
#include "ui/TextBox.h"

#include "ui/Text.h"

#include "report/Cp1252.h"
#include "store/TvdqMemTable.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QStringList>

#include <algorithm>
#include <vector>

namespace ui {

namespace {

// Capitals where the files hold them: the capital of "µ" is a Greek letter they lack, so "µ"
// stays as it is rather than being refused.
QString upperWherePossible(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        // Half of a pair has no capital by itself; storableText refuses the whole pair later.
        if (c.isSurrogate()) {
            out += c;
            continue;
        }
        const QString upper = QString(c).toUpper();
        // A capital can be longer than its letter: "ß" gives "SS", so all its characters must be
        // storable, and the text may grow before its size is checked.
        const bool fits = std::all_of(upper.cbegin(), upper.cend(), [](QChar u) { return storable(u.unicode()); });
        out += fits ? upper : QString(c);
    }
    return out;
}

// The notes on screen, and what takes them away: the next click or key anywhere, or their
// window hiding. They let every click through to the control under them.
class NoteCloser : public QObject {
public:
    static NoteCloser& instance()
    {
        // Made on first use and owned by the application object.
        static auto* closer = new NoteCloser(qApp);
        return *closer;
    }

    void add(QLabel* note)
    {
        // A label is reused for later notes, so it may be in the list already.
        if (std::find(notes_.begin(), notes_.end(), note) == notes_.end())
            notes_.emplace_back(note);
        // The filter sits on the whole application, so it is installed only while there are notes
        // to close.
        if (!installed_) {
            qApp->installEventFilter(this);
            installed_ = true;
        }
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::NonClientAreaMouseButtonPress:
        case QEvent::KeyPress:
            // The application's filter runs before the box gets the key, so the old note goes
            // first and a new refusal of that same key can show its own.
            closeAll();
            break;
        case QEvent::Hide:
            if (watched->isWidgetType() && static_cast<QWidget*>(watched)->isWindow())
                for (const QPointer<QLabel>& note : notes_)
                    if (note && note->window() == watched)
                        note->hide();
            break;
        default:
            break;
        }
        // Never consumes the event, so the click or key still reaches its target.
        return false;
    }

private:
    using QObject::QObject;

    void closeAll()
    {
        // A pointer is null when its label was deleted along with its window.
        for (const QPointer<QLabel>& note : notes_)
            if (note)
                note->hide();
        notes_.clear();
        qApp->removeEventFilter(this);
        installed_ = false;
    }

    std::vector<QPointer<QLabel>> notes_;
    bool installed_ = false;
};

} // namespace

QString storableText(const QString& text, QString* refused)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == u'\r' || c == u'\n' || c == u'\t') {
            if (c == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n')
                ++i;
            out += u' ';
            continue;
        }
        // A pair is one character above U+FFFF, which Windows-1252 lacks. Both halves go to
        // `refused` together so that the note can show the character whole.
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            if (refused)
                *refused += text.mid(i, 2);
            ++i;
            continue;
        }
        if (!storable(c.unicode())) {
            if (refused)
                *refused += c;
            continue;
        }
        out += c;
    }
    return out;
}

QString refusedNote(const QString& refused)
{
    QString shown;
    for (qsizetype i = 0; i < refused.size(); ++i) {
        const qsizetype n = refused.at(i).isHighSurrogate() && i + 1 < refused.size() ? 2 : 1;
        if (!shown.isEmpty())
            shown += u' ';
        shown += refused.mid(i, n);
        // The loop's own step adds the last one, so a pair advances by two.
        i += n - 1;
    }
    return QStringLiteral("Carattere non ammesso, non si può memorizzare: %1").arg(shown);
}

QString cutNote(int size)
{
    return QStringLiteral("Questo campo contiene al massimo %1 caratteri: il testo in più è stato tolto.").arg(size);
}

// The box is the validator's parent and so owns it.
TextBoxValidator::TextBoxValidator(QLineEdit* box, bool upperCase)
    : QValidator(box), box_(box), upperCase_(upperCase), last_(box->text())
{
    // textEdited comes from the user's edits and not from setText, and validate() has already run
    // by then, so keptAfterRefusal_ is up to date.
    connect(box, &QLineEdit::textEdited, this, [this](const QString& text) {
        // The note stays for the text that the refusal left, and goes with the next change.
        if (keptAfterRefusal_ && text == *keptAfterRefusal_)
            return;
        keptAfterRefusal_.reset();
        box_->setAccessibleDescription(QString());
    });
}

void TextBoxValidator::setMaxSize(int size)
{
    // A negative size becomes 0, which means no limit.
    maxSize_ = std::max(size, 0);
}

QValidator::State TextBoxValidator::validate(QString& input, int& pos) const
{
    // Composing must come first: "e" with a separate accent would lose the accent as unstorable,
    // while the composed "é" has a byte.
    const auto clean = [this](const QString& text, QString* refused) {
        QString composed = text.normalized(QString::NormalizationForm_C);
        if (upperCase_)
            composed = upperWherePossible(composed);
        return storableText(composed, refused);
    };
    QString refused;
    QString text = clean(input, &refused);
    // The cursor moves to the length of the cleaned text before it: after "a\r\n" position 3
    // becomes 2. No `refused` is passed, or characters would be listed twice.
    int cursor = text == input ? pos : int(clean(input.left(pos), nullptr).size());

    bool cut = false;
    if (maxSize_ > 0 && text.size() > maxSize_) {
        // Cut what the change put in, not the end of the text: the part between what it kept of
        // the start and of the end of the text accepted last.
        const qsizetype common = std::min(text.size(), last_.size());
        qsizetype prefix = 0;
        while (prefix < common && text.at(prefix) == last_.at(prefix))
            ++prefix;
        // Bounded by what the prefix left over, so the two never overlap: "aa" grown to "aaa" has
        // prefix 2, suffix 0 and one character inserted.
        qsizetype suffix = 0;
        while (suffix < common - prefix && text.at(text.size() - 1 - suffix) == last_.at(last_.size() - 1 - suffix))
            ++suffix;
        const qsizetype excess = text.size() - maxSize_;
        const qsizetype inserted = text.size() - prefix - suffix;
        // With limit 6, "XY" typed into "abcde" after "ab" gives "abXYcde": prefix 2, suffix 3,
        // excess 1, inserted 2. The "Y" at 3 goes, leaving "abXcde" with the cursor at 3.
        if (inserted >= excess) {
            text.remove(prefix + inserted - excess, excess);
            cursor = int(prefix + inserted - excess);
        } else {
            // Reached when the kept start and end alone exceed the limit, as after a smaller size
            // was set; then the end is cut.
            text.truncate(maxSize_);
            cursor = std::min(cursor, maxSize_);
        }
        cut = true;
    }
    if (text != input) {
        input = text;
        pos = cursor;
    }
    last_ = input;

    if ((!refused.isEmpty() || cut) && !quiet_) {
        QStringList notes;
        if (!refused.isEmpty())
            notes << refusedNote(refused);
        if (cut)
            notes << cutNote(maxSize_);
        keptAfterRefusal_ = input;
        showNote(notes.join(u'\n'));
    }
    // The input has been corrected in place, so there is nothing left to reject.
    return Acceptable;
}

void showNote(QWidget* anchor, QPointer<QLabel>& held, const QString& text, const QString& objectName)
{
    // Not as a tooltip, which is a window of its own that would take the click meant for the
    // control under it.
    QWidget* window = anchor->window();
    if (!anchor->isVisible() || !window)
        return;
    // A label in the window, which lets clicks through.
    if (!held || held->parentWidget() != window) {
        auto* note = new QLabel(window);
        note->setObjectName(objectName);
        note->setAttribute(Qt::WA_TransparentForMouseEvents);
        note->setFocusPolicy(Qt::NoFocus);
        note->setWordWrap(true);
        note->setFrameStyle(QFrame::Box | QFrame::Plain);
        note->setMargin(3);
        note->setAutoFillBackground(true);
        QPalette pal = note->palette();
        pal.setColor(QPalette::Window, pal.color(QPalette::ToolTipBase));
        pal.setColor(QPalette::WindowText, pal.color(QPalette::ToolTipText));
        note->setPalette(pal);
        // The window owns the label; the caller's pointer turns null when the label is deleted.
        held = note;
    }
    QLabel* note = held;
    note->setText(text);
    // At least 260 wide, but inside the window: a 100-wide box in a 200-wide window gets 192.
    const int width = std::min(std::max(anchor->width(), 260), window->width() - 8);
    note->resize(width, note->heightForWidth(width));
    const QPoint anchorTopLeft = anchor->mapTo(window, QPoint(0, 0));
    int y = anchorTopLeft.y() + anchor->height() + 1;
    if (y + note->height() > window->height())
        y = std::max(0, anchorTopLeft.y() - note->height() - 1);
    // Shifted left where it would stick out: a 260-wide note for a box at 700 in an 800-wide
    // window starts at 540.
    const int x = std::clamp(anchorTopLeft.x(), 0, std::max(0, window->width() - width));
    note->move(x, y);
    note->raise();
    note->show();
    NoteCloser::instance().add(note);
}

void TextBoxValidator::showNote(const QString& text) const
{
    // Told to screen readers too.
    box_->setAccessibleDescription(text);
    // Qualified, because the member of the same name hides the free function.
    ui::showNote(box_, note_, text, QStringLiteral("NotaCasella"));
}

void TextBoxValidator::showStored(const std::string& bytes)
{
    // setText runs validate(), which still cleans and cuts but must not show a note for text the
    // user did not type.
    quiet_ = true;
    box_->setText(report::fromCp1252(bytes));
    quiet_ = false;
    rememberStored(bytes);
}

void TextBoxValidator::rememberStored(const std::string& bytes)
{
    storedBytes_ = bytes;
    // Read back from the box, after validation, so that later comparisons are with what it really
    // shows.
    storedShown_ = box_->text();
}

std::string TextBoxValidator::storedText() const
{
    // A field "a\tb" shows as "a b"; while that text stands, the tab is given back rather than the
    // space.
    if (storedBytes_ && box_->text() == storedShown_)
        return *storedBytes_;
    return report::toCp1252(box_->text());
}

bool TextBoxValidator::changedByUser() const
{
    // Text edited and then put back counts as unchanged. With nothing remembered, a box that is
    // not empty counts as changed.
    return storedBytes_ ? box_->text() != storedShown_ : !box_->text().isEmpty();
}

void guardTextBox(QLineEdit* box, bool upperCase)
{
    int size = 0;
    // A box guarded again keeps its size limit, but the remembered bytes go with the old
    // validator.
    if (auto* old = textBoxValidator(box)) {
        size = old->maxSize();
        box->setValidator(nullptr);
        delete old;
    }
    auto* validator = new TextBoxValidator(box, upperCase);
    validator->setMaxSize(size);
    box->setValidator(validator);
}

TextBoxValidator* textBoxValidator(const QLineEdit* box)
{
    // Null when the box has no validator or one of another class; the callers below then fall back
    // to plain text.
    return qobject_cast<TextBoxValidator*>(const_cast<QValidator*>(box->validator()));
}

void setFieldSize(QLineEdit* box, const store::TvdqMemTable& table, std::string_view field)
{
    const int index = table.findField(field);
    // An unknown field gives 0, so no limit.
    if (TextBoxValidator* v = textBoxValidator(box))
        v->setMaxSize(index >= 0 ? table.fieldDef(index).Size : 0);
}

void showField(QLineEdit* box, store::TvdqMemTable& table, std::string_view field)
{
    const std::string bytes = table.fieldByName(field).asString();
    if (TextBoxValidator* v = textBoxValidator(box)) {
        // Before the text goes in, or it would be cut to the size of the field shown earlier.
        setFieldSize(box, table, field);
        v->showStored(bytes);
    } else {
        box->setText(report::fromCp1252(bytes));
    }
}

void storeField(store::TvdqMemTable& table, std::string_view field, QLineEdit* box)
{
    const std::string bytes = storedText(box);
    table.fieldByName(field).setAsString(bytes);
    // From here the box counts as unchanged, and storedText() repeats these bytes.
    if (TextBoxValidator* v = textBoxValidator(box))
        v->rememberStored(bytes);
}

std::string storedText(const QLineEdit* box)
{
    if (const TextBoxValidator* v = textBoxValidator(box))
        return v->storedText();
    return report::toCp1252(box->text());
}

bool changedByUser(const QLineEdit* box)
{
    if (const TextBoxValidator* v = textBoxValidator(box))
        return v->changedByUser();
    // Without the validator there is nothing to compare with, so the box counts as changed.
    return true;
}

} // namespace ui
