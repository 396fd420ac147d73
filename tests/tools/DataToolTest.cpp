/*
 * Exercises the data tool in process: each test writes table files into its own temporary
 * directory, calls the tool's entry point with string streams in place of standard output and
 * error, and compares the exit status and both texts. Most tests start from one two-row customer
 * table, saved through the store library itself. Byte strings written by hand stand in for files
 * that the library is not asked to produce here: an old layout, a wrong signature and non-finite
 * reals.
 */
#include "DataTool.h"

#include "DikelonVersion.h"

#include "store/TableFile.h"
#include "store/TableCoding.h"
#include "store/TvdqBinaryStreamFormat.h"
#include "store/TableSchemas.h"
#include "store/TvdqMemTable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace store;
namespace fs = std::filesystem;

namespace {

struct Outcome {
    int status;
    std::string out, err;
};

// Holds both streams for one call only, so text from one run cannot leak into the next.
Outcome run(std::vector<std::string> args)
{
    std::ostringstream out, err;
    const int status = tools::runDataTool(args, out, err);
    return {status, out.str(), err.str()};
}

class DataTool : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the six X's inside the buffer it is given, hence a writable string
        // rather than a literal. The unique name keeps parallel runs apart.
        std::string tmpl = (fs::temp_directory_path() / "dikelon-data-XXXXXX").string();
        dir = ::mkdtemp(tmpl.data());
    }
    void TearDown() override { fs::remove_all(dir); }

    // Two customers: the first with every kind of value, the second mostly null.
    std::string customers()
    {
        TvdqMemTable t("TabellaClienti", clientiFields());
        t.append();
        // Stored texts are single-byte: 0xE8 is è and 0x80 the euro sign in Windows-1252, so the
        // tests expect C3 A8 and E2 82 AC in the output. The quotes and the comma exercise csv
        // quoting.
        t.fieldByName("Denominazione").setAsString("Caff\xE8 \x80 \"Sole\", s.r.l.");
        // 0x81 has no character in Windows-1252; the tests expect it as U+0081, the bytes C2 81,
        // rather than as a question mark. The line break exercises both json escaping and csv
        // quoting.
        t.fieldByName("Indirizzo").setAsString("Via\nRoma\x81");
        t.fieldByName("Id").setAsInteger(-7);
        // An empty text is a value, distinct from a field never set: dump prints "" against null,
        // csv prints "" against nothing between the commas.
        t.fieldByName("Telefono").setAsString("");
        // Half a day past midnight, so csv prints 2003-03-15 12:00:00. The second row's whole
        // number prints as the date alone.
        t.fieldByName("Data").setAsDateTime(37695.5);
        t.post();
        t.append();
        t.fieldByName("Id").setAsInteger(70000);
        t.fieldByName("Data").setAsDateTime(37695.0);
        t.post();
        TvdqBinaryStreamFormat f;
        const fs::path p = dir / "Clienti.dat";
        t.SaveToFileViaFormat(p, f);
        return p.string();
    }

    fs::path dir;
};

} // namespace

TEST_F(DataTool, DumpIsJsonInFieldOrderWithTextsAsUtf8)
{
    const Outcome r = run({"dump", customers()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(r.out.rfind("{\"layout\": 251, \"fields\": [{\"name\": \"Denominazione\", \"type\": \"String\", \"size\": 96}, ", 0), 0u);
    EXPECT_NE(r.out.find("{\"name\": \"Data\", \"type\": \"DateTime\", \"size\": 0}"), std::string::npos);
    // The searched text runs to the closing brackets, so an extra row or trailing output would
    // fail. A whole DateTime keeps its decimal, 37695.0, while Integer values print without one.
    EXPECT_NE(r.out.find("\"rows\": [\n"
                         "  {\"status\": 0, \"values\": [\"Caff\xC3\xA8 \xE2\x82\xAC \\\"Sole\\\", s.r.l.\", "
                         "\"Via\\u000aRoma\xC2\x81\", null, -7, \"\", null, null, null, null, null, null, null, 37695.5, null]},\n"
                         "  {\"status\": 0, \"values\": [null, null, null, 70000, null, null, null, null, null, null, null, "
                         "null, 37695.0, null]}\n]}\n"),
              std::string::npos)
        << r.out;
}

TEST_F(DataTool, CsvQuotesWhatNeedsItAndWritesIsoDates)
{
    const Outcome r = run({"csv", customers()});
    ASSERT_EQ(r.status, 0) << r.err;
    // Rows end in CR LF, but the line feed inside the quoted address stays a bare LF. The last
    // comma of each row precedes the null Loco.
    EXPECT_EQ(r.out,
              "Denominazione,Indirizzo,Comune,Id,Telefono,Tenuta,Uso,Opera,ComuneOpera,ViaOpera,CivicoOpera,"
              "ProvinciaOpera,Data,Loco\r\n"
              "\"Caff\xC3\xA8 \xE2\x82\xAC \"\"Sole\"\", s.r.l.\",\"Via\nRoma\xC2\x81\",,-7,\"\",,,,,,,,2003-03-15 12:00:00,\r\n"
              ",,,70000,,,,,,,,,2003-03-15,\r\n");
}

TEST_F(DataTool, ResaveWritesTheSameTableInTheCurrentLayout)
{
    const std::string in = customers();
    const std::string out = (dir / "copia.dat").string();
    const Outcome r = run({"resave", in, out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");
    auto bytes = [](const std::string& p) {
        std::ifstream f(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    };
    // The input was saved in the current layout already, so loading and saving it again must give
    // identical bytes.
    EXPECT_EQ(bytes(out), bytes(in));

    // A file of the oldest layout comes out in the current one.
    std::ofstream(dir / "old.dat", std::ios::binary)
        << std::string("TPF0\x01\x06\x01N\x06\x07Integer\x02\x00\x06\x01N\x06\x00\x02\x0A\x08\x08\x00\x01\x02\x05\x00", 33);
    // The old file's bytes include NULs, so its string is built with an explicit length of 33;
    // without it the text would end at the first NUL. The target still holds the copy made above,
    // so this run also has to replace an existing file.
    ASSERT_EQ(run({"resave", (dir / "old.dat").string(), out}).status, 0);
    EXPECT_EQ(run({"dump", out}).out, "{\"layout\": 251, \"fields\": [{\"name\": \"N\", \"type\": \"Integer\", \"size\": 0}], "
                                      "\"rows\": [\n  {\"status\": 0, \"values\": [5]}\n]}\n");
}

TEST_F(DataTool, FailuresAndUsage)
{
    const std::string good = customers();
    // Differs from the TPF0 signature in its last character only, and is refused as a format error
    // rather than a read error.
    std::ofstream(dir / "bad.dat", std::ios::binary) << "TPF1";
    {   // cut inside the rows: the load fails, so nothing is printed
        std::ifstream in(good, std::ios::binary);
        std::string b(std::istreambuf_iterator<char>(in), {});
        std::ofstream(dir / "cut.dat", std::ios::binary) << b.substr(0, b.size() - 5);
    }
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;   // empty: the usage text
    };
    const std::string missing = (dir / "missing.dat").string();
    // Status 1 means the command was understood but failed; status 2 means the arguments were
    // wrong: no command, no file, an unknown command, or resave without a target. The resave
    // failure loads a good table and stops at a directory that does not exist.
    const std::vector<Case> cases = {
        {{"dump", missing}, 1, "Cannot open file " + missing + "\n"},
        {{"csv", (dir / "bad.dat").string()}, 1, "Invalid stream format\n"},
        {{"dump", (dir / "cut.dat").string()}, 1, "Stream read error\n"},
        {{"resave", good, (dir / "no" / "x.dat").string()}, 1, "Cannot create file " + (dir / "no" / "x.dat").string() + "\n"},
        {{}, 2, ""},
        {{"dump"}, 2, ""},
        {{"print", good}, 2, ""},
        {{"resave", good}, 2, ""},
    };
    for (const Case& c : cases) {
        const Outcome r = run(c.args);
        EXPECT_EQ(r.status, c.status) << testing::PrintToString(c.args);
        EXPECT_EQ(r.out, "") << testing::PrintToString(c.args);
        if (c.err.empty())
            EXPECT_EQ(r.err.rfind("usage: dikelon-data", 0), 0u) << r.err;
        else
            EXPECT_EQ(r.err, c.err);
    }

    // Asked for, the version and the usage go to standard output, with success.
    const Outcome version = run({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "dikelon-data " DIKELON_VERSION "\n");
    const Outcome help = run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: dikelon-data", 0), 0u) << help.out;
    EXPECT_EQ(version.err + help.err, "");
}

// Non-finite reals: csv prints nan, inf and -inf; dump gives them as strings, apart from null.
TEST_F(DataTool, NonFiniteValuesApartFromNull)
{
    // Encodes the value as a ten-byte extended real behind its two-byte prefix, giving 12 bytes.
    auto real = [](double v) {
        std::uint8_t x[10];
        store::format::encodeExtended(x, v);
        return std::string("\x08\x05", 2) + std::string(reinterpret_cast<const char*>(x), 10);
    };
    // One length byte follows the tag, so this suits texts of up to 255 bytes: "F" becomes 06 01
    // 46.
    auto text = [](const std::string& s) { return std::string(1, '\x06') + char(s.size()) + s; };
    auto def = [&](const std::string& name, const std::string& type) {
        return text(name) + text(type) + std::string("\x02\x00", 2) + text(name) + text("") + "\x02\x0A\x08\x08" +
               text("Data") + text("");
    };
    // The explicit length keeps the trailing NUL, which a plain literal would lose.
    const std::string row = std::string("\x01\x02\x00", 3);
    // NULs are streamed as single characters because a literal stops at its first one. In the
    // second row, 0x09 takes the place of a real and reads back as null.
    std::ofstream(dir / "odd.dat", std::ios::binary)
        << "TPF0\x03\xFB" << '\0' << '\x01' << def("F", "Float") << def("D", "DateTime") << '\0' << "\x01" << '\0'
        << '\x01' << row << real(NAN) << real(INFINITY) << '\0' << row << real(-INFINITY) << '\x09' << '\0' << row
        << real(1.5) << real(-NAN) << '\0' << '\0';
    const std::string file = (dir / "odd.dat").string();

    const Outcome c = run({"csv", file});
    ASSERT_EQ(c.status, 0) << c.err;
    // Null leaves the place after the comma empty, so it stays apart from nan. The negative NaN in
    // the last row prints without its sign.
    EXPECT_EQ(c.out, "F,D\r\nnan,inf\r\n-inf,\r\n1.5,nan\r\n");
    const Outcome d = run({"dump", file});
    ASSERT_EQ(d.status, 0) << d.err;
    // JSON has no number for NaN or infinity, hence the quotes; 1.5 below stays a bare number.
    EXPECT_NE(d.out.find("[\"nan\", \"inf\"]}"), std::string::npos) << d.out;
    EXPECT_NE(d.out.find("[\"-inf\", null]}"), std::string::npos) << d.out;
    EXPECT_NE(d.out.find("[1.5, \"nan\"]}"), std::string::npos) << d.out;
}

// Output that cannot be written is a failure, not a success with a part of the text.
TEST_F(DataTool, FailedOutputIsReported)
{
    const std::string file = customers();
    for (const char* command : {"dump", "csv"}) {
        std::ostringstream out, err;
        // With badbit set beforehand every insertion fails, as on a full disk, so the tool must
        // look at the stream's state to notice.
        out.setstate(std::ios::badbit);
        EXPECT_EQ(tools::runDataTool({command, file}, out, err), 1) << command;
        EXPECT_EQ(err.str(), "Stream write error\n") << command;
    }
}
