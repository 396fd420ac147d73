#include "ui/TextBox.h"

#include "ui/Text.h"

#include <QLineEdit>
#include <QToolTip>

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
        i += n - 1;
    }
    return QStringLiteral("Carattere non ammesso, non si può memorizzare: %1").arg(shown);
}

TextBoxValidator::TextBoxValidator(QLineEdit* box, bool upperCase)
    : QValidator(box), box_(box), upperCase_(upperCase)
{
    connect(box, &QLineEdit::textEdited, this, [this](const QString& text) {
        // The note stays for the text that the refusal left, and goes with the next change.
        if (keptAfterRefusal_ && text == *keptAfterRefusal_)
            return;
        keptAfterRefusal_.reset();
        box_->setToolTip(QString());
    });
}

QValidator::State TextBoxValidator::validate(QString& input, int& pos) const
{
    if (upperCase_)
        input = input.toUpper();   // may give capitals the files lack (µ): filtered below
    QString refused;
    const QString kept = storableText(input, &refused);
    if (kept != input) {
        pos = int(storableText(input.left(pos)).size());
        input = kept;
    }
    if (!refused.isEmpty()) {
        keptAfterRefusal_ = input;
        showNote(refused);
    }
    return Acceptable;
}

void TextBoxValidator::showNote(const QString& refused) const
{
    const QString note = refusedNote(refused);
    box_->setToolTip(note);
    if (box_->isVisible())
        QToolTip::showText(box_->mapToGlobal(QPoint(0, box_->height())), note, box_);
}

void guardTextBox(QLineEdit* box, bool upperCase)
{
    if (auto* old = qobject_cast<const TextBoxValidator*>(box->validator())) {
        box->setValidator(nullptr);
        delete old;
    }
    box->setValidator(new TextBoxValidator(box, upperCase));
}
