// A table file saved by someone else (another copy of the program, on this computer or on another
// one sharing the folder) since this copy read or wrote it: the data folder reads it again and
// plans the merge; here the user is told what it found and asked what it asks.

#include "forms/TListaClienti.h"

#include "folder/FirmMerge.h"

#include "ui/ErrorBox.h"

#include "store/SafeSave.h"

namespace {

QMessageBox::StandardButton buttonFor(folder::MergeAnswer answer)
{
    switch (answer) {
    case folder::MergeAnswer::Mine:
        return QMessageBox::Yes;
    case folder::MergeAnswer::Theirs:
        return QMessageBox::No;
    case folder::MergeAnswer::Both:
        return QMessageBox::YesToAll;
    }
    return QMessageBox::No;
}

ui::MessageBoxRequest question(const QString& text)
{
    ui::MessageBoxRequest request;
    request.icon = QMessageBox::Question;
    request.caption = ui::applicationTitle();
    request.text = text;
    request.objectName = QStringLiteral("FileChangedQuestion");
    return request;
}

} // namespace

void TListaClienti::resolveCustomerMerge(folder::CustomerMerge& merge)
{
    if (!merge.told().isEmpty())
        ui::informationBox(merge.told());
    for (folder::MergeQuestion& q : merge.questions()) {
        ui::MessageBoxRequest request = question(q.text);
        request.buttons = {};
        for (const auto& [answer, caption] : q.choices) {
            request.buttons |= buttonFor(answer);
            request.captions.append({buttonFor(answer), caption});
        }
        request.defaultButton = buttonFor(q.preferred);
        const QMessageBox::StandardButton pressed = ui::messageBox(request);
        // A button that is none of these (a box answered otherwise) takes the answer offered first.
        q.answer = q.preferred;
        for (const auto& choice : q.choices)
            if (buttonFor(choice.first) == pressed)
                q.answer = choice.first;
    }
}

bool TListaClienti::mergeImpresaFile()
{
    folder::FirmMerge merge = folder::FirmMerge::plan(impresaPath(), SaveFormat, TabellaImpresa);
    impresaFile_.identity = merge.identity();
    impresaFile_.unreadable = merge.found() == folder::FirmMerge::Found::Unreadable;
    switch (merge.found()) {
    case folder::FirmMerge::Found::Gone:
        return true;
    case folder::FirmMerge::Found::Unreadable:
        ui::informationBox(merge.text());
        return true;
    case folder::FirmMerge::Found::Same:
        return false;   // the file already holds what this copy would write
    case folder::FirmMerge::Found::Other:
        break;
    }
    ui::MessageBoxRequest request = question(merge.text());
    request.buttons = QMessageBox::Yes | QMessageBox::No;
    request.defaultButton = QMessageBox::Yes;
    request.captions = {{QMessageBox::Yes, QStringLiteral("Salva i miei")}, {QMessageBox::No, QStringLiteral("Tieni il file")}};
    if (ui::messageBox(request) == QMessageBox::Yes)
        return true;
    merge.keepTheirs(TabellaImpresa, SaveFormat);
    return false;
}
