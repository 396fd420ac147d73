/*
 * Builds and runs the modal dialog that turns a choice of all pages, the current page or a typed
 * list into 1-based page numbers. The widgets live on the stack dialog of choosePages, and the
 * handler of the OK button fills the result while exec() runs. A list that does not parse keeps
 * the dialog open with the reason shown, so only a valid choice gets out. ListOnMnemonic is an
 * event filter that makes the list's shortcut lead straight into its text field.
 */
#include "preview/PageChoiceDialog.h"

#include "preview/SigningDialog.h"
#include "ui/Text.h"

#include "report/PageRanges.h"

#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace preview {

using namespace report;

namespace {

// Alt+P chooses the page list and puts the keyboard in it, so that what is typed next is the list.
class ListOnMnemonic : public QObject {
public:
    // The choice owns the filter, which is why choosePages can create it with new and keep no
    // pointer to it.
    ListOnMnemonic(QRadioButton* choice, QLineEdit* list) : QObject(choice), choice_(choice), list_(list)
    {
        choice->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* object, QEvent* event) override
    {
        // The mnemonic's own handling would put the focus on the choice and click it later.
        if (object == choice_ && event->type() == QEvent::Shortcut) {
            choice_->setChecked(true);
            list_->setFocus(Qt::ShortcutFocusReason);
            list_->selectAll();
            // True ends the event here; otherwise the radio button would still handle the shortcut
            // and take the focus back from the field.
            return true;
        }
        return false;
    }

private:
    QRadioButton* choice_;
    QLineEdit* list_;
};

} // namespace

std::optional<std::vector<int>> choosePages(QWidget* parent, int pageCount, int currentPage, const QString& title,
                                            const QString& okText, const QString& listName, bool* sign,
                                            bool currentFirst)
{
    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("PdfPages"));
    dialog.setWindowTitle(title);
    auto* layout = new QVBoxLayout(&dialog);
    auto* group = new QGroupBox(QStringLiteral("Pagine"), &dialog);
    auto* grid = new QGridLayout(group);
    auto* all = new QRadioButton(QStringLiteral("&Tutte le pagine (%1)").arg(pageCount), group);
    all->setObjectName(QStringLiteral("PdfAllPages"));
    auto* current = new QRadioButton(QStringLiteral("Pagina &corrente (%1)").arg(currentPage + 1), group);
    current->setObjectName(QStringLiteral("PdfCurrentPage"));
    auto* list = new QRadioButton(QStringLiteral("&Pagine:"), group);
    list->setObjectName(QStringLiteral("PdfPageList"));
    auto* listText = new QLineEdit(group);
    listText->setObjectName(QStringLiteral("PdfPageListText"));
    listText->setAccessibleName(listName);
    listText->setPlaceholderText(QStringLiteral("per esempio 1,3,5-12"));
    listText->setMinimumWidth(200);
    (currentFirst ? current : all)->setChecked(true);
    grid->addWidget(all, 0, 0, 1, 2);
    grid->addWidget(current, 1, 0, 1, 2);
    grid->addWidget(list, 2, 0);
    grid->addWidget(listText, 2, 1);
    layout->addWidget(group);
    QCheckBox* signBox = nullptr;
    if (sign) {
        signBox = new QCheckBox(issueSigningText(), &dialog);
        signBox->setObjectName(QStringLiteral("IssueSign"));
        signBox->setToolTip(issueSigningTip());
        signBox->setChecked(*sign);
        layout->addWidget(signBox);
    }
    auto* problem = new QLabel(&dialog);
    problem->setObjectName(QStringLiteral("PdfPagesError"));
    problem->setWordWrap(true);
    problem->setStyleSheet(QStringLiteral("color: #b00020"));
    problem->hide();
    layout->addWidget(problem);
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    box->button(QDialogButtonBox::Ok)->setText(okText);
    box->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Annulla"));
    layout->addWidget(box);
    // Typing in the field picks the list by itself, so a typed list is not ignored because another
    // choice was still marked. textEdited reports the user's edits only, not setText().
    QObject::connect(listText, &QLineEdit::textEdited, list, [list] { list->setChecked(true); });
    new ListOnMnemonic(list, listText);

    std::vector<int> chosen;
    QObject::connect(box, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    // Capturing by reference works because the handler runs only inside exec() below, while these
    // locals exist.
    QObject::connect(box, &QDialogButtonBox::accepted, &dialog, [&] {
        chosen.clear();
        if (current->isChecked()) {
            chosen.push_back(currentPage + 1);
        } else if (list->isChecked()) {
            // On a parse error the handler returns without accept(): the dialog stays open, the
            // text is kept for correction and the focus goes back to it.
            const PageSelection selection = parsePageRanges(listText->text(), pageCount);
            if (!selection.ok()) {
                problem->setText(selection.error);
                problem->show();
                listText->setFocus();
                return;
            }
            chosen = selection.pages;
        } else {
            for (int p = 1; p <= pageCount; ++p)
                chosen.push_back(p);
        }
        dialog.accept();
    });
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    // Written only after OK, so a cancelled dialog leaves the caller's value as it was.
    if (signBox)
        *sign = signBox->isChecked();
    return chosen;
}

} // namespace preview
