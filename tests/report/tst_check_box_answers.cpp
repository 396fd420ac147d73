// The check-box answers, name by name, from the customer row and the firm row.

#include "report/CheckBoxAnswers.h"
#include "store/TableSchemas.h"
#include "store/TvdqMemTable.h"

#include <QTest>

#include <map>
#include <stdexcept>

using report::RowReader;

namespace {

// A row held in a map; reading a field that a name does not need is a fault, so the reader
// counts every read.
struct FakeRow {
    // Keyed by field name. A field left out of either map still reads as something: an empty text
    // here, 0 in integers.
    std::map<std::string, std::string> texts;
    std::map<std::string, std::int32_t> integers;
    // Mutable because reader() is const, yet the functions it returns add to this list. Reads pile
    // up across calls until a test clears them.
    mutable QStringList reads;

    // The two functions, text first and integer second, hold a pointer to this row, so the row
    // must outlive the reader and must not be moved while the reader is in use.
    RowReader reader() const
    {
        return {[this](std::string_view f) {
                    reads << QString::fromLatin1(f.data(), f.size());
                    auto it = texts.find(std::string(f));
                    // find() and not [], because the map is const here and a missing name must not
                    // add an entry.
                    return it == texts.end() ? std::string() : it->second;
                },
                [this](std::string_view f) {
                    reads << QString::fromLatin1(f.data(), f.size());
                    auto it = integers.find(std::string(f));
                    // A missing integer reads as 0, which is the first choice of a group and not
                    // "no choice"; that one is -1.
                    return it == integers.end() ? 0 : it->second;
                }};
    }
};

// Stands in the expected column for "value left invalid". answers() then checks validity and does
// not compare this text with an answer.
const QString unanswered = QStringLiteral("<unanswered>");

} // namespace

class TestCheckBoxAnswers : public QObject {
    Q_OBJECT
private slots:
    void answers_data();
    void answers();
    void readsOnlyTheFieldItNeeds();
    void readsTheCurrentRowsOfTheTables();
};

// Each row gives a box name, the customer's two integers and two texts, the firm's two texts and
// the expected answer. Several rows fill in the field that the name must not look at, so that a
// mix-up of two fields gives a wrong answer.
void TestCheckBoxAnswers::answers_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("uso");
    QTest::addColumn<int>("opera");
    QTest::addColumn<QString>("tenuta");
    QTest::addColumn<QString>("comuneOpera");
    QTest::addColumn<QString>("numeroRegistro");
    QTest::addColumn<QString>("numeroAlbo");
    QTest::addColumn<QString>("expected");

    // A blank is one space and not an empty string: it is a real answer, which differs from
    // leaving the name unanswered.
    const QString x = QStringLiteral("x"), blank = QStringLiteral(" ");
    auto row = [](const char* tag, const char* name, int uso, int opera, const char* tenuta, const char* comune,
                  const char* registro, const char* albo, const QString& expected) {
        QTest::newRow(tag) << QString::fromUtf8(name) << uso << opera << QString::fromUtf8(tenuta)
                           << QString::fromUtf8(comune) << QString::fromUtf8(registro) << QString::fromUtf8(albo)
                           << expected;
    };

    // Building use: the box of the chosen index is marked, the others blank.
    row("CbUso1 use 0", "CbUso1", 0, 0, "", "", "", "", x);
    row("CbUso1 use 1", "CbUso1", 1, 0, "", "", "", "", blank);
    // The digit in the name is one more than the stored value: use 1 marks CbUso2.
    row("CbUso2 use 1", "CbUso2", 1, 0, "", "", "", "", x);
    row("CbUso3 use 2", "CbUso3", 2, 0, "", "", "", "", x);
    row("CbUso4 use 3", "CbUso4", 3, 0, "", "", "", "", x);
    row("CbUso4 use 2", "CbUso4", 2, 0, "", "", "", "", blank);
    row("CbUso1 no choice", "CbUso1", -1, 0, "", "", "", "", blank);
    // Any other six-character name beginning "CbUso" is a blank, whatever the use.
    row("CbUso0", "CbUso0", 0, 0, "", "", "", "", blank);
    // By the digit rule use 4 would mark box 5, but the marked boxes end at 4, so the answer is a
    // blank.
    row("CbUso5 use 4", "CbUso5", 4, 0, "", "", "", "", blank);
    row("CbUsoA", "CbUsoA", 0, 0, "", "", "", "", blank);
    // Near misses stay unanswered.
    row("CbUso alone", "CbUso", 0, 0, "", "", "", "", unanswered);
    row("CbUso1 longer", "CbUso12", 0, 0, "", "", "", "", unanswered);
    row("cbuso1 small", "cbuso1", 0, 0, "", "", "", "", unanswered);
    row("CBUSO1 capitals", "CBUSO1", 0, 0, "", "", "", "", unanswered);
    // Seven characters, as with CbUso12: the whole length counts and nothing is trimmed.
    row("CbUso1 trailing blank", "CbUso1 ", 0, 0, "", "", "", "", unanswered);
    row("empty name", "", 0, 0, "", "", "", "", unanswered);
    // Shorter than the prefix itself, so a look at a fixed position in the name must be preceded
    // by a length check.
    row("one character", "C", 0, 0, "", "", "", "", unanswered);

    // Kind of work.
    row("CbOpera1 work 0", "CbOpera1", 0, 0, "", "", "", "", x);
    row("CbOpera2 work 1", "CbOpera2", 0, 1, "", "", "", "", x);
    row("CbOpera3 work 2", "CbOpera3", 0, 2, "", "", "", "", x);
    row("CbOpera4 work 3", "CbOpera4", 0, 3, "", "", "", "", x);
    row("CbOpera5 work 4", "CbOpera5", 0, 4, "", "", "", "", x);
    row("CbOpera5 work 3", "CbOpera5", 0, 3, "", "", "", "", blank);
    // The same limit for the kinds of work: 5 would fit box 6 by its digit, but the last box that
    // can be marked is 5.
    row("CbOpera6 work 5", "CbOpera6", 0, 5, "", "", "", "", blank);
    row("CbOpera0", "CbOpera0", 0, 0, "", "", "", "", blank);
    row("CbOpera alone", "CbOpera", 0, 0, "", "", "", "", unanswered);
    row("CbOpera1 capitals", "CBOPERA1", 0, 0, "", "", "", "", unanswered);

    // The statements: the "Effettuata" names are always blank, the "Effettuato" names marked or unanswered.
    row("Effettuata tenuta with text", "CbEffettuataTenuta", 0, 0, "UNI 7129", "Roma", "", "", blank);
    row("Effettuata opera with text", "CbEffettuataOpera", 0, 0, "UNI 7129", "Roma", "", "", blank);
    row("Effettuato tenuta with text", "CbEffettuatoTenuta", 0, 0, "UNI 7129", "", "", "", x);
    // The town is filled and Tenuta is not, so this name must depend on Tenuta alone. Without the
    // text it stays unanswered, where the register names below give a blank.
    row("Effettuato tenuta empty", "CbEffettuatoTenuta", 0, 0, "", "Roma", "", "", unanswered);
    row("Effettuato opere with town", "CbEffettuatoOpere", 0, 0, "", "Roma", "", "", x);
    row("Effettuato opere no town", "CbEffettuatoOpere", 0, 0, "UNI 7129", "", "", "", unanswered);
    // The name that is answered ends in the plural "Opere", although its "Effettuata" counterpart
    // ends in "Opera".
    row("Effettuato opera wrong name", "CbEffettuatoOpera", 0, 0, "UNI", "Roma", "", "", unanswered);

    // The firm's register entries.
    row("registro with number", "CbIscrittaRegistro", 0, 0, "", "", "RE-1", "", x);
    row("registro empty", "CbIscrittaRegistro", 0, 0, "", "", "", "AL-2", blank);
    row("albo with number", "CbIscrittaAlbo", 0, 0, "", "", "", "AL-2", x);
    row("albo empty", "CbIscrittaAlbo", 0, 0, "", "", "RE-1", "", blank);

    // Everything else is left to the engine.
    row("a field name", "Denominazione", 0, 0, "", "", "", "", unanswered);
    row("a built-in", "Page", 0, 0, "", "", "", "", unanswered);
}

void TestCheckBoxAnswers::answers()
{
    QFETCH(QString, name);
    QFETCH(int, uso);
    QFETCH(int, opera);
    QFETCH(QString, tenuta);
    QFETCH(QString, comuneOpera);
    QFETCH(QString, numeroRegistro);
    QFETCH(QString, numeroAlbo);
    QFETCH(QString, expected);

    FakeRow customer;
    customer.integers = {{"Uso", uso}, {"Opera", opera}};
    customer.texts = {{"Tenuta", tenuta.toStdString()}, {"ComuneOpera", comuneOpera.toStdString()}};
    FakeRow firm;
    firm.texts = {{"NumeroRegistro", numeroRegistro.toStdString()}, {"NumeroAlbo", numeroAlbo.toStdString()}};

    // Starts invalid, and a name that is not answered must leave it so.
    QVariant value;
    report::answerCheckBox(name, customer.reader(), firm.reader(), value);
    if (expected == unanswered) {
        QVERIFY2(!value.isValid(), qPrintable(value.toString()));
    } else {
        QVERIFY(value.isValid());
        // Checked before the text, because toString() would also convert other types and so hide a
        // wrong one.
        QCOMPARE(value.typeId(), QMetaType::QString);
        QCOMPARE(value.toString(), expected);
    }
}

void TestCheckBoxAnswers::readsOnlyTheFieldItNeeds()
{
    FakeRow customer, firm;
    QVariant value;
    // Both lists are joined, so a read from either row fails the comparison.
    report::answerCheckBox(QStringLiteral("Denominazione"), customer.reader(), firm.reader(), value);
    QCOMPARE(customer.reads + firm.reads, QStringList());

    report::answerCheckBox(QStringLiteral("CbUso3"), customer.reader(), firm.reader(), value);
    QCOMPARE(customer.reads, QStringList{QStringLiteral("Uso")});
    QCOMPARE(firm.reads, QStringList());

    // Drops the "Uso" read of the call before. The firm's list is still empty, as was just
    // checked.
    customer.reads.clear();
    report::answerCheckBox(QStringLiteral("CbIscrittaAlbo"), customer.reader(), firm.reader(), value);
    QCOMPARE(customer.reads, QStringList());
    QCOMPARE(firm.reads, QStringList{QStringLiteral("NumeroAlbo")});
}

void TestCheckBoxAnswers::readsTheCurrentRowsOfTheTables()
{
    store::TvdqMemTable clienti("TabellaClienti", store::clientiFields());
    store::TvdqMemTable impresa("TabellaImpresa", store::impresaFields());
    // Two customers in this order: use 2 marks CbUso3 on the first row, use 0 marks CbUso1 on the
    // second.
    for (int uso : {2, 0}) {
        clienti.append();
        clienti.fieldByName("Uso").setAsInteger(uso);
        clienti.post();
    }
    // Both readers are made once, before the cursor moves. The answers below change with the
    // cursor, so a reader must look up the current row at each call and not keep the row it was
    // made on.
    const RowReader customer = report::currentRowOf(clienti);
    const RowReader firm = report::currentRowOf(impresa);
    auto ask = [&](const char* name) {
        QVariant v;
        report::answerCheckBox(QString::fromLatin1(name), customer, firm, v);
        // An unanswered name would come back as an empty string, which equals neither "x" nor the
        // one-space blank.
        return v.toString();
    };

    clienti.first();
    QCOMPARE(ask("CbUso3"), QStringLiteral("x"));
    clienti.next();
    QCOMPARE(ask("CbUso3"), QStringLiteral(" "));
    QCOMPARE(ask("CbUso1"), QStringLiteral("x"));
    // Records count from 0, so 1 is the second row, where next() left the cursor.
    QCOMPARE(clienti.recNo(), 1);   // answering moves nothing

    // A firm table with no row answers blank for both registers.
    QCOMPARE(ask("CbIscrittaRegistro"), QStringLiteral(" "));
    QCOMPARE(ask("CbIscrittaAlbo"), QStringLiteral(" "));
    // The posted row becomes the current one, so the reader made while the table was empty now
    // finds RE-1. NumeroAlbo was not set and still gives a blank.
    impresa.append();
    impresa.fieldByName("NumeroRegistro").setAsString("RE-1");
    impresa.post();
    QCOMPARE(ask("CbIscrittaRegistro"), QStringLiteral("x"));
    QCOMPARE(ask("CbIscrittaAlbo"), QStringLiteral(" "));
}

QTEST_GUILESS_MAIN(TestCheckBoxAnswers)
#include "tst_check_box_answers.moc"
