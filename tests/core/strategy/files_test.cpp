/*
 * Tests the strategy file layer: writing documents to disk, loading them back from paths or
 * built-in "r::" resources, converting between UTF-8 and Windows-1252, naming export files,
 * checking imported text and versions, and naming copies. The written form is Windows-1252 when
 * every character fits, otherwise UTF-8 with a byte-order mark. Each fixture test gets a fresh
 * temporary folder. Tests write through WriteStrategyFile, then read the raw bytes back, so both
 * the on-disk form and the decoded text are checked. The dialog folder test relies on the path
 * that SetStrategyFilePath stores and StrategyFilePath returns.
 */
#include "core/strategy/files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "core/strategy/catalogue.h"
#include "core/strategy/document.h"
#include "core/strategy/encoding.h"
#include "support/temp_dir.h"

namespace tarvolen::core::strategy {
namespace {
namespace fs = std::filesystem;

class StrategyFiles : public ::testing::Test {
  protected:
    // Reads the file unchanged in binary mode, so the encoding, byte-order mark and CR LF line
    // ends can be asserted exactly.
    std::string bytesOf(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    void writeBytes(const fs::path& p, std::string_view bytes) {
        std::ofstream out(p, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    test::TempDir temp_{"tarvolen-strategy-files"};
    // Declared after temp_ so that the folder exists before its path is copied; members initialise
    // in declaration order.
    const fs::path dir_ = temp_.path();
};

TEST_F(StrategyFiles, Windows1252RoundTrip) {
    const std::string doc =
        SetAttrValue(StrategyTemplate(), "Stake 5\xE2\x82\xAC \xC3\xA9t\xC3\xA9", "description", 0);
    const fs::path file = dir_ / "euro.xml";
    // Blanks are added on both sides to show that writing trims them; the blanks are not written
    // to the file.
    WriteStrategyFile(file, "  " + doc + "  ");
    const std::string bytes = bytesOf(file);
    EXPECT_NE(bytes.find("Stake 5\x80 \xE9t\xE9"), std::string::npos) << "written as Windows-1252";
    // The file starts directly with the element, so the leading blanks were removed.
    EXPECT_TRUE(bytes.starts_with("<strategy \t"));
    EXPECT_TRUE(bytes.ends_with("</strategy>\r\n\r\n\r\n\r\n\r\n"))
        << "the template's own line ends, then CR LF";
    // Loading decodes back to UTF-8, and the result is the trimmed text plus the single CR LF that
    // writing appended.
    const std::string back = LoadTextSource(file.string());
    EXPECT_EQ(GetStrategyAttr(back, "description", 0), "Stake 5\xE2\x82\xAC \xC3\xA9t\xC3\xA9");
    EXPECT_EQ(back, std::string(TrimBlanks(doc)) + "\r\n");
}

TEST_F(StrategyFiles, CharactersBeyondTheCodePageAreKept) {
    const std::string doc =
        SetAttrValue(StrategyTemplate(), "\xE2\x86\x92 \xF0\x9F\x90\x8E", "description", 0);
    const fs::path file = dir_ / "arrow.xml";
    WriteStrategyFile(file, doc);
    // A character the code page lacks makes the whole file UTF-8, marked by the UTF-8 byte-order
    // mark, and loading still returns the same text.
    EXPECT_TRUE(bytesOf(file).starts_with("\xEF\xBB\xBF"));
    EXPECT_EQ(GetStrategyAttr(LoadTextSource(file.string()), "description", 0),
              "\xE2\x86\x92 \xF0\x9F\x90\x8E");
}

TEST_F(StrategyFiles, EncodingTables) {
    // Every byte value 0 to 255 must survive a trip to UTF-8 and back. This includes bytes with no
    // Windows-1252 character, so loading and resaving a file never alters a byte.
    for (int b = 0; b < 256; ++b) {
        const std::string one(1, static_cast<char>(b));
        const auto back = Utf8ToCp1252(Cp1252ToUtf8(one));
        ASSERT_TRUE(back) << b;
        EXPECT_EQ(*back, one) << b;
    }
    EXPECT_EQ(Cp1252ToUtf8("\x80\x93\x9F"), "\xE2\x82\xAC\xE2\x80\x9C\xC5\xB8");
    // Utf8ToCp1252 gives no value both for a character outside the code page and for a truncated
    // UTF-8 sequence.
    EXPECT_FALSE(Utf8ToCp1252("\xE2\x86\x92"));
    EXPECT_FALSE(Utf8ToCp1252("\xC3"));
    // A leading byte-order mark is dropped and the remaining UTF-8 is returned unchanged.
    EXPECT_EQ(DecodeStrategyFile("\xEF\xBB\xBF\xE2\x82\xAC"), "\xE2\x82\xAC");
}

TEST_F(StrategyFiles, LoadTextSource) {
    // The "r::" prefix is matched case-sensitively. An unknown resource name, like every failing
    // path below, gives an empty string rather than an error.
    EXPECT_EQ(LoadTextSource("r::STRATNEW"), StrategyTemplate());
    EXPECT_EQ(LoadTextSource("r::NOSUCH"), "");
    EXPECT_EQ(LoadTextSource("R::STRATNEW"), "");
    const std::string xsd = LoadTextSource("r::XSD");
    // The built-in schema must declare guiversion as a required attribute and must not name the
    // groupnm or order_type attributes.
    EXPECT_NE(xsd.find("targetNamespace=\"urn:tarvolen\""), std::string::npos);
    EXPECT_NE(xsd.find("name=\"guiversion\" type=\"xs:string\" use=\"required\""), std::string::npos);
    EXPECT_EQ(xsd.find("\"groupnm\""), std::string::npos);
    EXPECT_EQ(xsd.find("\"order_type\""), std::string::npos);
    EXPECT_EQ(LoadTextSource((dir_ / "missing.xml").string()), "");
    EXPECT_EQ(LoadTextSource(dir_.string()), "");
    EXPECT_EQ(LoadTextSource(""), "");
    writeBytes(dir_ / "empty.xml", "");
    EXPECT_EQ(LoadTextSource((dir_ / "empty.xml").string()), "");
    // A file starting with a byte-order mark is read as UTF-8, not as Windows-1252.
    writeBytes(dir_ / "bom.xml", "\xEF\xBB\xBF<strategy name=\"\xE2\x82\xAC\">");
    EXPECT_EQ(GetStrategyAttr(LoadTextSource((dir_ / "bom.xml").string()), "name", 0), "\xE2\x82\xAC");
}

TEST_F(StrategyFiles, ExportNames) {
    struct Case {
        const char* name;
        const char* file;
    } cases[] = {{"A/B: test", "A-B- test.xml"},
                 {"a\\b*c?d\"e<f>g|h", "a-b-c-d-e-f-g-h.xml"},
                 {"..", "...xml"},
                 {"tab\there", "tab-here.xml"},
                 {"Scalper \xE2\x82\xAC", "Scalper \xE2\x82\xAC.xml"}};
    // Each path-reserved character and the tab become '-', ".xml" is appended, and UTF-8 letters
    // are kept. For example, "A/B: test" becomes "A-B- test.xml".
    for (const auto& c : cases) EXPECT_EQ(ExportFileName(c.name), c.file) << c.name;
    // The extension test ignores case, so ".XML" is kept. A bare ".xml" counts as a name and still
    // gets the suffix, and "a.xmlx" is not treated as ending in ".xml".
    EXPECT_EQ(WithXmlExtension("/x/mystrat"), fs::path("/x/mystrat.xml"));
    EXPECT_EQ(WithXmlExtension("/x/mystrat.XML"), fs::path("/x/mystrat.XML"));
    EXPECT_EQ(WithXmlExtension(".xml"), fs::path(".xml.xml"));
    EXPECT_EQ(WithXmlExtension("a.xmlx"), fs::path("a.xmlx.xml"));
}

TEST_F(StrategyFiles, WriteReplacesWholeAndReportsFailure) {
    const fs::path file = dir_ / "s.xml";
    WriteStrategyFile(file, "<strategy name=\"long text here\">");
    WriteStrategyFile(file, "<strategy name=\"x\">");
    // The second, shorter write replaces the file whole, leaving no tail of the longer first text;
    // one CR LF is appended.
    EXPECT_EQ(bytesOf(file), "<strategy name=\"x\">\r\n");
    // Only the target file remains in the folder, so writing leaves no side files behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
    // A missing parent folder is reported as std::runtime_error; folders are not created.
    EXPECT_THROW(WriteStrategyFile(dir_ / "no" / "such" / "dir.xml", "x"), std::runtime_error);
}

TEST_F(StrategyFiles, ImportChecksAndVersions) {
    struct Case {
        const char* text;
        ImportCheck check;
    } cases[] = {
        {"", ImportCheck::Empty},
        {"hello", ImportCheck::NotAStrategy},
        {"<strategy name=\"a\">", ImportCheck::Incompatible},
        {"<strategy guiversion=\"2.9\">", ImportCheck::Incompatible},
        {"<strategy guiversion=\"abc\">", ImportCheck::Incompatible},
        {"<strategy guiversion=\"3.0\">", ImportCheck::Accepted},
        {"<strategy guiversion=\"3.5\">", ImportCheck::Accepted},
        {"<strategy guiversion=\"10.0\">", ImportCheck::Accepted},
    };
    // Empty text, text without a strategy element, and a missing, lower or non-numeric guiversion
    // are each told apart. Versions from 3.0 upward are accepted, and "10.0" passes because the
    // parts are compared as numbers.
    for (const auto& c : cases) EXPECT_EQ(CheckImportText(c.text), c.check) << c.text;
    EXPECT_EQ(ImportCheckMessage(ImportCheck::NotAStrategy), "This file does not contain a strategy.");
    EXPECT_EQ(ImportCheckMessage(ImportCheck::Incompatible),
              "The strategy in the file is not compatible with the current version of the program.");
    // Versions compare part by part as numbers: 10 > 9, leading and trailing zeros make no
    // difference, and an empty version sorts below "0.0".
    EXPECT_GT(CompareVersions("3.10", "3.9"), 0);
    EXPECT_EQ(CompareVersions("03.0", "3.00"), 0);
    EXPECT_LT(CompareVersions("", "0.0"), 0);
    EXPECT_EQ(CheckImportText(StrategyTemplate()), ImportCheck::Accepted);
}

TEST_F(StrategyFiles, DialogStartPath) {
    const fs::path home = dir_ / "home";
    // The chosen folder is stored between calls and returned by StrategyFilePath; delivered
    // strategies sit in a subfolder of it.
    SetStrategyFilePath(StrategiesFolder(home));
    EXPECT_EQ(StrategyFilePath(), home / "strategies");
    EXPECT_EQ(DeliveredStrategiesFolder(home), home / "strategies" / "Tarvolen Strategies");
}

}  // namespace
}  // namespace tarvolen::core::strategy

namespace tarvolen::core::strategy {
namespace {

TEST(StrategyCopies, CopyNames) {
    std::set<std::string> taken;
    const auto isTaken = [&](const std::string& n) { return taken.contains(n); };
    EXPECT_EQ(CopyName("Scalper", isTaken), "Scalper copy");
    taken = {"Scalper copy"};
    // The first suffix is " copy". After that, numbering starts at 2 and rises until isTaken
    // reports a free name. In the case below, with copy, copy(2) and copy(3) taken, the result is
    // copy(4).
    EXPECT_EQ(CopyName("Scalper", isTaken), "Scalper copy(2)");
    taken = {"Scalper copy", "Scalper copy(2)", "Scalper copy(3)"};
    EXPECT_EQ(CopyName("Scalper", isTaken), "Scalper copy(4)");
    EXPECT_EQ(CopyName("O'Brien", isTaken), "O'Brien copy");
    // When every candidate name is taken, CopyName gives up with an empty result instead of
    // looping forever.
    EXPECT_FALSE(CopyName("x", [](const std::string&) { return true; }));
}

}  // namespace
}  // namespace tarvolen::core::strategy
