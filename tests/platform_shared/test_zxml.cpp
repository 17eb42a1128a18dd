/*
 * Checks an XML reader and writer through C-style functions: text goes in from memory or a stdio
 * stream, becomes a document whose node handles are walked by element name, and is read out as
 * strings, flags, numbers and addresses. Two small owners release the document and the memory
 * stream even when an ASSERT leaves a test early. Many expectations hang on one sample model, so a
 * change to it reaches the parsing, damage, navigation and reader tests alike. Out variables are
 * preset to known values so that a failed read that writes to them shows. The round trip at the
 * end joins both halves by parsing what the writer produced.
 */
#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zxml.h"

namespace {

// Owns a parsed document for the length of a test.
class Doc {
public:
    // Several tests pass a temporary string that is gone once the constructor returns, so the
    // parsed tree must not point back into text.
    explicit Doc(const std::string& text)
        : result_(zxml_document_new_from_text(text.data(), text.size(), &document_))
    {
    }
    // Runs after a failed parse too, when document_ is still null; the delete function has to
    // accept that, which RefusesNullArguments checks.
    ~Doc() { zxml_document_delete(document_); }
    // A copy would hold the same pointer and delete the document twice.
    Doc(const Doc&) = delete;
    Doc& operator=(const Doc&) = delete;

    hal_error result() const { return result_; }
    // Null after a failed parse, so check result() first. The handle belongs to the document and
    // must not be used once this object is gone.
    zxml_node root() const { return zxml_document_root(document_); }

private:
    // Must stay declared before result_. Members are initialized in declaration order, and the
    // parse that sets result_ also fills this pointer; the other way round, the null initializer
    // would run last and wipe out the parsed document.
    zxml_document* document_ = nullptr;
    hal_error result_;
};

// Collects what a writer puts on a stream.
class MemoryStream {
public:
    // The stream keeps the addresses of data_ and size_ and updates both when it is flushed or
    // closed. They are declared before stream_ so that their initializers have run by the time it
    // opens.
    MemoryStream() : stream_(open_memstream(&data_, &size_)) {}
    ~MemoryStream()
    {
        // Closing comes before the free: fclose may still flush into the buffer and move it, and
        // only afterwards does data_ hold the final address, which the caller of open_memstream
        // has to free.
        if (stream_ != nullptr) {
            fclose(stream_);
        }
        free(data_);
    }
    // The stream writes to the addresses of this object's own members, so a copy would leave it
    // updating the original and both objects closing the same stream.
    MemoryStream(const MemoryStream&) = delete;
    MemoryStream& operator=(const MemoryStream&) = delete;

    FILE* stream() const { return stream_; }
    // Gives all that was written so far, not just what is new since the last call, and the stream
    // can be written to again afterwards.
    std::string text()
    {
        // data_ and size_ are current only after a flush; without it the string could be short or
        // built from a null pointer.
        fflush(stream_);
        return std::string(data_, size_);
    }

private:
    char* data_ = nullptr;
    size_t size_ = 0;
    FILE* stream_;
};

// Details that tests rely on: host_name holds entities and reads as r&d-<one>, dns_domain_name is
// empty but present, <other/> stands between two devices, and exactly one newline follows the
// root's end tag. The damage test counts on that last byte.
const char kModel[] =
    "<ruvi>\n"
    "  <version>1</version>\n"
    "  <limits>\n"
    "    <num_components>8</num_components>\n"
    "    <max_dns_subdomains>16</max_dns_subdomains>\n"
    "  </limits>\n"
    "  <base>\n"
    "    <remote_access_enabled>true</remote_access_enabled>\n"
    "    <host_name>r&amp;d-&lt;one&gt;</host_name>\n"
    "    <ipv4_address>192.168.1.20</ipv4_address>\n"
    "    <dns_domain_name></dns_domain_name>\n"
    "  </base>\n"
    "  <ptp>\n"
    "    <unicast_devices>\n"
    "      <device><address>10.0.0.1</address></device>\n"
    "      <other/>\n"
    "      <device><address>10.0.0.2</address></device>\n"
    "      <device><address>10.0.0.3</address></device>\n"
    "    </unicast_devices>\n"
    "  </ptp>\n"
    "</ruvi>\n";

// ---------------------------------------------------------------- parsing

TEST(ZxmlParse, ReadsAWholeModel)
{
    Doc doc(kModel);
    ASSERT_EQ(doc.result(), HAL_ERROR_SUCCESS);
    ASSERT_NE(doc.root(), nullptr);
    EXPECT_STREQ(zxml_name(doc.root()), "ruvi");
}

TEST(ZxmlParse, AcceptsDeclarationCommentsAndDoctypeAroundTheRoot)
{
    // Starts with the three bytes of the UTF-8 byte order mark. A hex escape runs on over every
    // hex digit that follows, so \xbf ends here just because '<' is not one.
    Doc doc("\xef\xbb\xbf<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE ruvi>\n<!-- saved -->\n"
            "<ruvi><version>1</version></ruvi>\n<!-- end -->\n\n");
    ASSERT_EQ(doc.result(), HAL_ERROR_SUCCESS);
    EXPECT_STREQ(zxml_name(doc.root()), "ruvi");
    EXPECT_STREQ(zxml_text(zxml_child(doc.root(), "version")), "1");
}

// text is a std::string and not a char pointer because some cases contain NUL bytes. name becomes
// part of the test's name, so it must be unique and made of letters, digits and underscores.
struct BadCase {
    const char* name;
    std::string text;
};

// googletest finds this through the argument's namespace, so it must stay beside BadCase. It
// prints the name in place of the raw bytes, some of which are unprintable.
void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class ZxmlParseRefuses : public testing::TestWithParam<BadCase> {};

TEST_P(ZxmlParseRefuses, TextThatIsNotADocument)
{
    // Starts out null, so the last check fails if a refused parse hands out a pointer that nobody
    // would delete.
    zxml_document* document = nullptr;
    const std::string& text = GetParam().text;
    EXPECT_EQ(zxml_document_new_from_text(text.data(), text.size(), &document), HAL_ERROR_INVALIDDATA);
    EXPECT_EQ(document, nullptr);
}

// The cases with NUL bytes give their length, since a string built from a bare literal would stop
// at the first NUL. For nul_inside that is 6 for the start tag, 1 for the NUL and 7 for the end
// tag, 14 in all. An empty text is bad data, whereas a null text pointer is a bad parameter, as
// the next test shows.
INSTANTIATE_TEST_SUITE_P(
    Cases, ZxmlParseRefuses,
    testing::Values(BadCase{"empty", ""}, BadCase{"blank", " \n\t "}, BadCase{"plain_text", "version 1"},
                    BadCase{"unclosed", "<ruvi><version>1</version>"}, BadCase{"mismatched", "<ruvi></base>"},
                    BadCase{"cut_in_tag", "<ruvi><vers"}, BadCase{"end_tag_only", "</ruvi>"},
                    BadCase{"two_roots", "<ruvi/><ruvi/>"}, BadCase{"text_after_root", "<ruvi/>junk"},
                    BadCase{"text_before_root", "junk<ruvi/>"}, BadCase{"cdata_outside_root", "<![CDATA[x]]><ruvi/>"},
                    BadCase{"only_a_comment", "<!-- nothing -->"},
                    BadCase{"binary", std::string("\x00\x01\xff\xfe<\x00", 6)},
                    BadCase{"nul_inside", std::string("<ruvi>\x00</ruvi>", 14)}),
    [](const testing::TestParamInfo<BadCase>& info) { return std::string(info.param.name); });

TEST(ZxmlParse, RefusesNullArguments)
{
    zxml_document* document = nullptr;
    // "<a/>" is a sound document of four bytes, so the missing out pointer is the one reason left
    // to refuse it.
    EXPECT_EQ(zxml_document_new_from_text("<a/>", 4, nullptr), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(zxml_document_new_from_text(nullptr, 4, &document), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(zxml_document_new_from_stream(nullptr, &document), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(document, nullptr);
    EXPECT_EQ(zxml_document_root(nullptr), nullptr);
    zxml_document_delete(nullptr);
}

TEST(ZxmlParse, TextNeedNotBeTerminated)
{
    const std::string text = "<a>12</a><b>";
    zxml_document* document = nullptr;
    // Nine bytes cover just "<a>12</a>": 3 for the start tag, 2 for the text, 4 for the end tag.
    // Reading on to the string's terminator would meet the unclosed <b> and fail.
    ASSERT_EQ(zxml_document_new_from_text(text.data(), 9, &document), HAL_ERROR_SUCCESS);
    EXPECT_STREQ(zxml_text(zxml_document_root(document)), "12");
    zxml_document_delete(document);
}

TEST(ZxmlParseStream, ReadsFromTheCurrentPositionToTheEnd)
{
    const std::string text = std::string("HEADER") + kModel;
    // The stream reads straight from text, which therefore has to outlive it. The cast drops const
    // but nothing is written, as the mode is read only.
    FILE* stream = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
    ASSERT_NE(stream, nullptr);
    // Skips the six bytes of HEADER. A parser that rewound the stream would find text before the
    // root, which is refused.
    ASSERT_EQ(fseek(stream, 6, SEEK_SET), 0);
    zxml_document* document = nullptr;
    ASSERT_EQ(zxml_document_new_from_stream(stream, &document), HAL_ERROR_SUCCESS);
    // The caller still owns the stream after the parse. Closing it before any node is read also
    // shows that the document does not depend on it.
    fclose(stream);
    const char* host_name = nullptr;
    EXPECT_EQ(zxml_read_string(zxml_child(zxml_document_root(document), "base"), "host_name", &host_name),
              HAL_ERROR_SUCCESS);
    // Compared before the document is deleted, as the string is reached through the document and
    // the test does not free it separately.
    EXPECT_STREQ(host_name, "r&d-<one>");
    zxml_document_delete(document);
}

TEST(ZxmlParseStream, ReadsDocumentsLargerThanOneChunk)
{
    FILE* stream = tmpfile();
    ASSERT_NE(stream, nullptr);
    fputs("<ruvi>\n", stream);
    // Each line takes at least 30 bytes, so the file comes to 150,000 bytes or more and cannot fit
    // in a small read buffer.
    const int count = 5000;
    for (int i = 0; i < count; ++i) {
        fprintf(stream, "  <address>10.0.%d.%d</address>\n", i / 256, i % 256);
    }
    fputs("</ruvi>\n", stream);
    // Needed twice over: the parser reads from the current position, which is at the end after
    // writing, and stdio wants a reposition between writing and reading.
    rewind(stream);
    zxml_document* document = nullptr;
    ASSERT_EQ(zxml_document_new_from_stream(stream, &document), HAL_ERROR_SUCCESS);
    fclose(stream);
    int seen = 0;
    uint32_t last = 0;
    for (zxml_node node = zxml_child(zxml_document_root(document), "address"); node != nullptr;
         node = zxml_next(node)) {
        // A null name reads the node itself, here the address element the loop stands on.
        ASSERT_EQ(zxml_read_ipv4_address(node, nullptr, &last), HAL_ERROR_SUCCESS);
        ++seen;
    }
    EXPECT_EQ(seen, count);
    // The last index is 4999, and 4999 = 19 * 256 + 135, which gives 0x13 and 0x87 as the low two
    // bytes. A lost or doubled piece at a buffer border would upset this value or the count.
    EXPECT_EQ(last, htonl(0x0A001387u));  // the 5000th is 10.0.19.135
    zxml_document_delete(document);
}

TEST(ZxmlParseStream, StreamNotOpenForReadingGivesItsSystemError)
{
    // Opened for writing only, so the first read fails with EBADF. That error must come through as
    // itself and not be taken for an empty file, which the next test covers.
    FILE* stream = fopen("/dev/null", "we");
    ASSERT_NE(stream, nullptr);
    zxml_document* document = nullptr;
    EXPECT_EQ(zxml_document_new_from_stream(stream, &document), HAL_ERROR_BADF);
    EXPECT_EQ(document, nullptr);
    fclose(stream);
}

TEST(ZxmlParseStream, EmptyFileIsInvalidData)
{
    // Opened for reading, /dev/null reports end of file at once, so the outcome has to match that
    // of an empty text.
    FILE* stream = fopen("/dev/null", "re");
    ASSERT_NE(stream, nullptr);
    zxml_document* document = nullptr;
    EXPECT_EQ(zxml_document_new_from_stream(stream, &document), HAL_ERROR_INVALIDDATA);
    fclose(stream);
}

// A damaged model file must give an error or a document, never a crash: every
// prefix of a model and every single-byte corruption of it is parsed and read.
TEST(ZxmlParseDamaged, EveryPrefixAndCorruptionIsHandled)
{
    const std::string model = kModel;
    // Bytes that open, close or break markup, with a NUL and a byte that is not valid in UTF-8.
    // Where one equals the byte already there the variant is the unchanged model, so some variants
    // do parse.
    const char replacements[] = {'<', '>', '&', '/', '\0', '"', ']', '\xff'};
    std::vector<std::string> variants;
    for (size_t length = 0; length < model.size(); ++length) {
        variants.push_back(model.substr(0, length));
    }
    for (size_t i = 0; i < model.size(); ++i) {
        for (char replacement : replacements) {
            // A fresh copy for each change keeps every variant one byte away from the model at
            // most.
            std::string damaged = model;
            damaged[i] = replacement;
            variants.push_back(damaged);
        }
    }
    size_t parsed = 0;
    for (const std::string& text : variants) {
        zxml_document* document = nullptr;
        const hal_error result = zxml_document_new_from_text(text.data(), text.size(), &document);
        if (result != HAL_ERROR_SUCCESS) {
            // Damage may be reported in one way only, as invalid data with no document left
            // behind; any other code stops the test.
            ASSERT_EQ(result, HAL_ERROR_INVALIDDATA);
            ASSERT_EQ(document, nullptr);
            continue;
        }
        ++parsed;
        // May be null, since a changed byte can rename the element and still leave a well-formed
        // document. The readers take a null node and report it, so no check is needed here.
        zxml_node base = zxml_child(zxml_document_root(document), "base");
        const char* text_out = nullptr;
        uint32_t address = 0;
        bool flag = false;
        // The results are ignored on purpose: a damaged value may read or fail, and what counts is
        // that reading it returns at all.
        zxml_read_string(base, "host_name", &text_out);
        zxml_read_ipv4_address(base, "ipv4_address", &address);
        zxml_read_bool(base, "remote_access_enabled", &flag);
        zxml_document_delete(document);
    }
    // Cutting only the final newline leaves a sound document.
    EXPECT_GT(parsed, 0u);
    // No prefix that ends inside the root element parses.
    for (size_t length = 1; length + 2 < model.size(); ++length) {
        // The bound stops at size - 3, where the text ends in "</ruv". The prefix of size - 1 ends
        // in the whole "</ruvi>" and does parse, so the loop must not reach it.
        zxml_document* document = nullptr;
        EXPECT_EQ(zxml_document_new_from_text(model.data(), length, &document), HAL_ERROR_INVALIDDATA) << length;
    }
}

TEST(ZxmlParseDamaged, DeepNestingDoesNotExhaustTheStack)
{
    // Deep enough that a parse or a delete calling itself once per level would be likely to run
    // out of stack. The closed text is 200000 * 16 bytes, about 3.2 MB.
    const int depth = 200000;
    std::string text;
    for (int i = 0; i < depth; ++i) {
        // The empty comment splits each level's text in two, so joining the pieces is exercised at
        // every depth as well.
        text += "<a>x<!---->y";
    }
    // Copied before the end tags are added, because the unclosed text is needed for the last
    // check.
    std::string closed = text;
    for (int i = 0; i < depth; ++i) {
        closed += "</a>";
    }
    zxml_document* document = nullptr;
    ASSERT_EQ(zxml_document_new_from_text(closed.data(), closed.size(), &document), HAL_ERROR_SUCCESS);
    // Just the root's own characters count. If the text of nested elements were included, the
    // result would be 200000 times as long.
    EXPECT_STREQ(zxml_text(zxml_document_root(document)), "xy");
    zxml_document_delete(document);
    EXPECT_EQ(zxml_document_new_from_text(text.data(), text.size(), &document), HAL_ERROR_INVALIDDATA);
}

// ------------------------------------------------------------- navigation

TEST(ZxmlNavigate, ChildAndNextWalkSameNamedSiblingsInOrder)
{
    Doc doc(kModel);
    ASSERT_EQ(doc.result(), HAL_ERROR_SUCCESS);
    // The lookups can be chained without checks between them, because a child of a null node is
    // null; the assertion below catches a miss at either step.
    zxml_node list = zxml_child(zxml_child(doc.root(), "ptp"), "unicast_devices");
    ASSERT_NE(list, nullptr);
    std::vector<std::string> addresses;
    // zxml_next moves to the next sibling of the same name, so it steps over <other/> between the
    // first and second device.
    for (zxml_node device = zxml_child(list, "device"); device != nullptr; device = zxml_next(device)) {
        EXPECT_STREQ(zxml_name(device), "device");
        addresses.emplace_back(zxml_text(zxml_child(device, "address")));
    }
    EXPECT_EQ(addresses, (std::vector<std::string>{"10.0.0.1", "10.0.0.2", "10.0.0.3"}));
}

TEST(ZxmlNavigate, MissingNamesAndNullHandlesGiveNull)
{
    Doc doc(kModel);
    ASSERT_EQ(doc.result(), HAL_ERROR_SUCCESS);
    EXPECT_EQ(zxml_child(doc.root(), "stats"), nullptr);
    // Only direct children are found.
    EXPECT_EQ(zxml_child(doc.root(), "host_name"), nullptr);
    EXPECT_EQ(zxml_child(doc.root(), nullptr), nullptr);
    EXPECT_EQ(zxml_child(nullptr, "base"), nullptr);
    // base does have a following sibling, ptp, but none that is also called base, so the walk ends
    // here.
    EXPECT_EQ(zxml_next(zxml_child(doc.root(), "base")), nullptr);
    EXPECT_EQ(zxml_next(nullptr), nullptr);
    EXPECT_EQ(zxml_name(nullptr), nullptr);
    EXPECT_EQ(zxml_text(nullptr), nullptr);
}

struct TextCase {
    const char* name;
    const char* xml;
    // An empty string is a different answer: the element is there and its text is empty.
    const char* text;  // nullptr: the element has no text
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class ZxmlText : public testing::TestWithParam<TextCase> {};

TEST_P(ZxmlText, IsTheCharacterDataOfTheElement)
{
    Doc doc(GetParam().xml);
    ASSERT_EQ(doc.result(), HAL_ERROR_SUCCESS);
    const char* text = zxml_text(doc.root());
    if (GetParam().text == nullptr) {
        EXPECT_EQ(text, nullptr);
    } else {
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text, GetParam().text);
    }
}

// Empty elements give an empty text, while one that holds children and otherwise just blanks gives
// null; blanks in an element without children are kept. A literal CR LF becomes one newline, as
// XML requires, but a CR written as &#13; survives, which is what the writer relies on. Character
// data split by CDATA, a comment or a child comes back as one string.
INSTANTIATE_TEST_SUITE_P(
    Cases, ZxmlText,
    testing::Values(TextCase{"plain", "<a>eth0</a>", "eth0"}, TextCase{"empty_pair", "<a></a>", ""},
                    TextCase{"self_closed", "<a/>", ""}, TextCase{"children_only", "<a>\n  <b>1</b>\n</a>", nullptr},
                    TextCase{"entities", "<a>&amp;&lt;&gt;&quot;&apos;&#65;&#x42;</a>", "&<>\"'AB"},
                    TextCase{"blank_kept", "<a>   </a>", "   "},
                    TextCase{"outer_blanks_kept", "<a>  x y  </a>", "  x y  "},
                    TextCase{"cdata", "<a><![CDATA[<x>&]]></a>", "<x>&"},
                    TextCase{"split_by_cdata", "<a>1<![CDATA[2]]>3</a>", "123"},
                    TextCase{"split_by_comment", "<a>ab<!-- note -->cd</a>", "abcd"},
                    TextCase{"text_beside_child", "<a>5<b/></a>", "5"},
                    TextCase{"crlf_is_newline", "<a>x\r\ny</a>", "x\ny"},
                    TextCase{"cr_reference_kept", "<a>x&#13;y</a>", "x\ry"},
                    TextCase{"utf8", "<a>B\xc3\xbchne</a>", "B\xc3\xbchne"}),
    [](const testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- readers

class ZxmlReaders : public testing::Test {
protected:
    // base_ is looked up in doc_, so doc_ has to be declared, and thus built, first. If the model
    // failed to parse, base_ is null and the reads in the tests report errors.
    ZxmlReaders() : doc_(kModel), base_(zxml_child(doc_.root(), "base")) {}
    Doc doc_;
    zxml_node base_;
};

TEST_F(ZxmlReaders, ReadTheNamedChildOrTheNodeItself)
{
    ASSERT_EQ(doc_.result(), HAL_ERROR_SUCCESS);
    bool flag = false;
    EXPECT_EQ(zxml_read_bool(base_, "remote_access_enabled", &flag), HAL_ERROR_SUCCESS);
    EXPECT_TRUE(flag);
    uint8_t version = 0;
    // With a null name the node passed in is the one read, so a caller that has already looked up
    // an element need not go back to its parent.
    EXPECT_EQ(zxml_read_uint8(zxml_child(doc_.root(), "version"), nullptr, &version), HAL_ERROR_SUCCESS);
    EXPECT_EQ(version, 1);
    const char* name = nullptr;
    EXPECT_EQ(zxml_read_string(base_, "host_name", &name), HAL_ERROR_SUCCESS);
    EXPECT_STREQ(name, "r&d-<one>");
    uint32_t address = 0;
    EXPECT_EQ(zxml_read_ipv4_address(base_, "ipv4_address", &address), HAL_ERROR_SUCCESS);
    EXPECT_EQ(address, htonl(0xC0A80114u));
}

TEST_F(ZxmlReaders, MissingChildIsNotFoundAndLeavesOutAlone)
{
    // The start values here are neither zero nor null, so a reader that cleared its output before
    // failing would be caught. Callers can therefore preset a default and ignore
    // HAL_ERROR_NOTFOUND.
    uint16_t value = 77;
    EXPECT_EQ(zxml_read_uint16(base_, "gateway_port", &value), HAL_ERROR_NOTFOUND);
    EXPECT_EQ(value, 77);
    bool flag = true;
    EXPECT_EQ(zxml_read_bool(base_, "missing", &flag), HAL_ERROR_NOTFOUND);
    EXPECT_TRUE(flag);
    const char* text = "unchanged";
    EXPECT_EQ(zxml_read_string(base_, "missing", &text), HAL_ERROR_NOTFOUND);
    EXPECT_STREQ(text, "unchanged");
    uint32_t address = 5;
    EXPECT_EQ(zxml_read_ipv4_address(base_, "gateway", &address), HAL_ERROR_NOTFOUND);
    EXPECT_EQ(address, 5u);
}

TEST_F(ZxmlReaders, ElementHoldingOnlyChildrenHasNoData)
{
    uint16_t value = 9;
    // limits exists but has no text of its own, which is told apart from a missing element:
    // HAL_ERROR_NODATA and not HAL_ERROR_NOTFOUND.
    EXPECT_EQ(zxml_read_uint16(doc_.root(), "limits", &value), HAL_ERROR_NODATA);
    EXPECT_EQ(value, 9);
    EXPECT_EQ(zxml_read_string(doc_.root(), "base", nullptr), HAL_ERROR_NODATA);
    EXPECT_EQ(zxml_read_bool(doc_.root(), nullptr, nullptr), HAL_ERROR_NODATA);
}

TEST_F(ZxmlReaders, NullNodeIsInvalidParameter)
{
    uint32_t value = 0;
    // A null node is the caller's error and not a missing child, so it gets its own code, whatever
    // the name and out arguments are.
    EXPECT_EQ(zxml_read_uint32(nullptr, "version", &value), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(zxml_read_bool(nullptr, nullptr, nullptr), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(zxml_read_string(nullptr, "x", nullptr), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(zxml_read_ipv4_address(nullptr, "x", nullptr), HAL_ERROR_INVALIDPARAMETER);
}

TEST_F(ZxmlReaders, NullOutOnlyTests)
{
    EXPECT_EQ(zxml_read_uint8(doc_.root(), "version", nullptr), HAL_ERROR_SUCCESS);
    EXPECT_EQ(zxml_read_ipv4_address(base_, "ipv4_address", nullptr), HAL_ERROR_SUCCESS);
    // A null out skips the store but not the check: host_name has text, yet it is no address, so
    // the read still fails.
    EXPECT_EQ(zxml_read_ipv4_address(base_, "host_name", nullptr), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(zxml_read_string(base_, "dns_domain_name", nullptr), HAL_ERROR_SUCCESS);
}

TEST_F(ZxmlReaders, EmptyStringElementReadsEmpty)
{
    const char* text = nullptr;
    EXPECT_EQ(zxml_read_string(base_, "dns_domain_name", &text), HAL_ERROR_SUCCESS);
    EXPECT_STREQ(text, "");
}

struct BoolCase {
    const char* text;
    bool value;
};

// The quotes make the empty text and the leading blank of " true" visible in a failure message.
void PrintTo(const BoolCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class ZxmlReadBool : public testing::TestWithParam<BoolCase> {};

TEST_P(ZxmlReadBool, OnlyTrueIsTrue)
{
    Doc doc(std::string("<f>") + GetParam().text + "</f>");
    ASSERT_EQ(doc.result(), HAL_ERROR_SUCCESS);
    // Starts as the opposite of the expected value, so a reader that reports success without
    // storing anything fails.
    bool value = !GetParam().value;
    EXPECT_EQ(zxml_read_bool(doc.root(), nullptr, &value), HAL_ERROR_SUCCESS);
    EXPECT_EQ(value, GetParam().value);
}

// The match is exact, with no trimming, no case folding and no numbers. Any other text, even an
// empty one, is a successful read of false and not an error.
INSTANTIATE_TEST_SUITE_P(Cases, ZxmlReadBool,
                         testing::Values(BoolCase{"true", true}, BoolCase{"false", false}, BoolCase{"TRUE", false},
                                         BoolCase{" true", false}, BoolCase{"1", false}, BoolCase{"", false},
                                         BoolCase{"truex", false}));

// Selects which of the three number readers a case calls.
enum class Width { U8, U16, U32 };

struct NumberCase {
    const char* name;
    Width width;
    const char* text;
    hal_error result;
    uint32_t value;  // only checked on success
};

void PrintTo(const NumberCase& c, std::ostream* os) { *os << c.name; }

class ZxmlReadNumber : public testing::TestWithParam<NumberCase> {};

// The readers skip leading blanks, accept one sign and stop at the first character that is not a
// digit. With no digits the result is a successful 0, so "abc" and "- 5" both read as 0.
TEST_P(ZxmlReadNumber, ReadsTheLeadingDecimalNumberWithinRange)
{
    const NumberCase& c = GetParam();
    Doc doc(std::string("<n>") + c.text + "</n>");
    ASSERT_EQ(doc.result(), HAL_ERROR_SUCCESS);
    // Each width starts from its own marker so that a failed read shows as untouched.
    uint32_t untouched = 0;
    uint32_t value = 0;
    hal_error result = HAL_ERROR_SUCCESS;
    switch (c.width) {
    case Width::U8: {
        // Each reader needs a variable of exactly its own width. The marker is saved before the
        // call, and no case expects the value 165, so an unwritten variable cannot pass for a
        // result.
        uint8_t v = 0xA5;
        untouched = v;
        result = zxml_read_uint8(doc.root(), nullptr, &v);
        value = v;
        break;
    }
    case Width::U16: {
        uint16_t v = 0xA5A5;
        untouched = v;
        result = zxml_read_uint16(doc.root(), nullptr, &v);
        value = v;
        break;
    }
    case Width::U32:
        // The marker goes straight into value, which already has the width this reader stores.
        value = untouched = 0xA5A5A5A5u;
        result = zxml_read_uint32(doc.root(), nullptr, &value);
        break;
    }
    EXPECT_EQ(result, c.result);
    // A refused number must leave the caller's variable as it was; the value column of such a case
    // is ignored.
    EXPECT_EQ(value, c.result == HAL_ERROR_SUCCESS ? c.value : untouched);
}

// The range is checked on the full number, not after narrowing: 4294967297 is 2^32 + 1 and would
// read as 1 if cut to 8 bits, so it is refused. The size of the value decides and not the count of
// digits, as the 24 digits that make 7 show. A minus sign followed by a digit is refused even for
// "-0", while a minus without a digit after it reads as 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, ZxmlReadNumber,
    testing::Values(NumberCase{"u8_zero", Width::U8, "0", HAL_ERROR_SUCCESS, 0},
                    NumberCase{"u8_max", Width::U8, "255", HAL_ERROR_SUCCESS, 255},
                    NumberCase{"u8_above", Width::U8, "256", HAL_ERROR_INVALIDDATA, 0},
                    NumberCase{"u8_empty_reads_zero", Width::U8, "", HAL_ERROR_SUCCESS, 0},
                    NumberCase{"u8_negative", Width::U8, "-1", HAL_ERROR_INVALIDDATA, 0},
                    NumberCase{"u8_not_a_number", Width::U8, "abc", HAL_ERROR_SUCCESS, 0},
                    NumberCase{"u8_trailing_text", Width::U8, "  42abc", HAL_ERROR_SUCCESS, 42},
                    NumberCase{"u8_plus", Width::U8, "+7", HAL_ERROR_SUCCESS, 7},
                    NumberCase{"u8_leading_zeros", Width::U8, "000000000000000000000007", HAL_ERROR_SUCCESS, 7},
                    NumberCase{"u8_wrapping_value", Width::U8, "4294967297", HAL_ERROR_INVALIDDATA, 0},
                    NumberCase{"u16_max", Width::U16, "65535", HAL_ERROR_SUCCESS, 65535},
                    NumberCase{"u16_above", Width::U16, "65536", HAL_ERROR_INVALIDDATA, 0},
                    NumberCase{"u16_space_before_digits", Width::U16, "\t\n 319", HAL_ERROR_SUCCESS, 319},
                    NumberCase{"u16_sign_alone", Width::U16, "-", HAL_ERROR_SUCCESS, 0},
                    NumberCase{"u16_space_after_sign", Width::U16, "- 5", HAL_ERROR_SUCCESS, 0},
                    NumberCase{"u32_above_int_max", Width::U32, "2147483648", HAL_ERROR_SUCCESS, 2147483648u},
                    NumberCase{"u32_max", Width::U32, "4294967295", HAL_ERROR_SUCCESS, 4294967295u},
                    NumberCase{"u32_above", Width::U32, "4294967296", HAL_ERROR_INVALIDDATA, 0},
                    NumberCase{"u32_far_above", Width::U32, "99999999999999999999999", HAL_ERROR_INVALIDDATA, 0},
                    NumberCase{"u32_negative", Width::U32, "-1", HAL_ERROR_INVALIDDATA, 0},
                    NumberCase{"u32_minus_zero", Width::U32, "-0", HAL_ERROR_INVALIDDATA, 0},
                    NumberCase{"u32_large_negative", Width::U32, "-4294967295", HAL_ERROR_INVALIDDATA, 0},
                    NumberCase{"u32_hex_is_not_read", Width::U32, "0x10", HAL_ERROR_SUCCESS, 0}),
    [](const testing::TestParamInfo<NumberCase>& info) { return std::string(info.param.name); });

// host_order is written so that its hex bytes follow the dotted text, and the test converts it
// with htonl. It is ignored when the case expects an error.
struct AddressCase {
    const char* text;
    hal_error result;
    uint32_t host_order;
};

void PrintTo(const AddressCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class ZxmlReadIpv4Address : public testing::TestWithParam<AddressCase> {};

TEST_P(ZxmlReadIpv4Address, ParsesDottedQuadsIntoNetworkOrder)
{
    Doc doc(std::string("<gateway>") + GetParam().text + "</gateway>");
    ASSERT_EQ(doc.result(), HAL_ERROR_SUCCESS);
    uint32_t address = 0xDEADBEEFu;
    EXPECT_EQ(zxml_read_ipv4_address(doc.root(), nullptr, &address), GetParam().result);
    EXPECT_EQ(address, GetParam().result == HAL_ERROR_SUCCESS ? htonl(GetParam().host_order) : 0xDEADBEEFu);
}

// Addresses are stricter than numbers: an empty text is an error here, while the number readers
// take it as 0. Three parts, a part above 255 and a host name are refused as well.
INSTANTIATE_TEST_SUITE_P(Cases, ZxmlReadIpv4Address,
                         testing::Values(AddressCase{"192.168.1.1", HAL_ERROR_SUCCESS, 0xC0A80101u},
                                         AddressCase{"0.0.0.0", HAL_ERROR_SUCCESS, 0},
                                         AddressCase{"255.255.255.255", HAL_ERROR_SUCCESS, 0xFFFFFFFFu},
                                         AddressCase{"", HAL_ERROR_INVALIDPARAMETER, 0},
                                         AddressCase{"192.168.1", HAL_ERROR_INVALIDPARAMETER, 0},
                                         AddressCase{"256.1.1.1", HAL_ERROR_INVALIDPARAMETER, 0},
                                         AddressCase{"host.local", HAL_ERROR_INVALIDPARAMETER, 0}));

// ---------------------------------------------------------------- writers

TEST(ZxmlWriteIpv4Address, WritesIndentTagAndDottedQuad)
{
    MemoryStream out;
    ASSERT_NE(out.stream(), nullptr);
    // The second argument counts blanks. The result counts every byte written, indent and newline
    // included: 4 + 9 + 11 + 10 + 1 = 35 for this line.
    const int written = zxml_write_ipv4_address(out.stream(), 4, "gateway", htonl(0xC0A80101u));
    const std::string expected = "    <gateway>192.168.1.1</gateway>\n";
    EXPECT_EQ(out.text(), expected);
    EXPECT_EQ(written, static_cast<int>(expected.size()));

    // Goes on after the flush done by text(), so the stream now holds both lines.
    zxml_write_ipv4_address(out.stream(), 0, "address", htonl(0x0A000001u));
    EXPECT_EQ(out.text(), expected + "<address>10.0.0.1</address>\n");
}

TEST(ZxmlWriteEscaped, WritesThePredefinedEntities)
{
    MemoryStream out;
    ASSERT_NE(out.stream(), nullptr);
    // The carriage return is written as &#13; because a parser turns a literal one into a newline.
    // The result counts the escaped output, 37 bytes for 13 characters of input.
    const int written = zxml_write_escaped(out.stream(), "a&b<c>d\"e'f\rg");
    const std::string expected = "a&amp;b&lt;c&gt;d&quot;e&apos;f&#13;g";
    EXPECT_EQ(out.text(), expected);
    EXPECT_EQ(written, static_cast<int>(expected.size()));
    EXPECT_EQ(zxml_write_escaped(out.stream(), ""), 0);
    // A null text writes nothing and counts as success, unlike a null stream, which gives a
    // negative result.
    EXPECT_EQ(zxml_write_escaped(out.stream(), nullptr), 0);
    EXPECT_EQ(out.text(), expected);
}

TEST(ZxmlWriteString, WritesOneIndentedLine)
{
    MemoryStream out;
    ASSERT_NE(out.stream(), nullptr);
    const int written = zxml_write_string(out.stream(), 4, "host_name", "R&D");
    const std::string expected = "    <host_name>R&amp;D</host_name>\n";
    EXPECT_EQ(out.text(), expected);
    EXPECT_EQ(written, static_cast<int>(expected.size()));
}

TEST(ZxmlWriters, FailingStreamGivesANegativeResult)
{
    // The stream is open for reading only, so each write to it fails.
    FILE* stream = fopen("/dev/null", "re");
    ASSERT_NE(stream, nullptr);
    EXPECT_LT(zxml_write_ipv4_address(stream, 2, "gateway", 0), 0);
    EXPECT_LT(zxml_write_string(stream, 2, "host_name", "a&b"), 0);
    EXPECT_LT(zxml_write_escaped(stream, "a&b"), 0);
    fclose(stream);
    EXPECT_LT(zxml_write_ipv4_address(nullptr, 2, "gateway", 0), 0);
    EXPECT_LT(zxml_write_string(nullptr, 2, "x", "y"), 0);
}

class ZxmlRoundTrip : public testing::TestWithParam<const char*> {};

TEST_P(ZxmlRoundTrip, WrittenTextReadsBackUnchanged)
{
    MemoryStream out;
    ASSERT_NE(out.stream(), nullptr);
    fputs("<ruvi>\n", out.stream());
    // Indented like a real model, so the blanks around the element must not get into the value.
    ASSERT_GE(zxml_write_string(out.stream(), 2, "host_name", GetParam()), 0);
    fputs("</ruvi>\n", out.stream());
    // text() flushes first, so the closing tag is in the copy that gets parsed.
    Doc doc(out.text());
    ASSERT_EQ(doc.result(), HAL_ERROR_SUCCESS) << out.text();
    const char* text = nullptr;
    ASSERT_EQ(zxml_read_string(doc.root(), "host_name", &text), HAL_ERROR_SUCCESS);
    EXPECT_STREQ(text, GetParam());
}

// Each text breaks if one side escapes too little or decodes too much. "&amp;" has to go out as
// "&amp;amp;" and "&#65;" must not come back as "A". The carriage returns survive just as
// references, and the blank and empty texts must come back neither trimmed nor reported as missing
// data.
INSTANTIATE_TEST_SUITE_P(Texts, ZxmlRoundTrip,
                         testing::Values("studio", "r&d", "<tag>", "a \"quoted\" 'name'", "&amp;", "]]>", "", " ",
                                         "  padded  ", "tab\there", "two\nlines", "cr\rlf\r\n", "B\xc3\xbchne",
                                         "&#65;"));

}  // namespace
