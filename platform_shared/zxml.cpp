/*
 * Parses XML into a pugixml tree, serves typed reads from it through opaque node handles, and
 * prints escaped elements to a stream. Loading passes from the stream buffer to the parser, then
 * to a check for a single root and a pass that joins split text; a document is handed out when all
 * of these succeed. The typed readers share find_text for the lookup and differ in how they
 * convert the string it yields. Since the joining pass leaves at most one piece of character data
 * directly inside an element, zxml_text can return a pointer into the tree without allocating.
 */
#include "zxml.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include <pugixml.hpp>

#include "hal_sockaddr.h"

// Node handles and texts point into the memory of this tree, so it must outlive them and must not
// be modified once it has been handed out.
struct zxml_document {
    pugi::xml_document tree;
};

namespace {

// Least free room wanted before a read. It also sets the growth: the capacity goes from 0 to 4096,
// then 12288, then 28672.
constexpr size_t stream_chunk_size = 4096;

// Fragment mode keeps character data outside the root element visible so that
// it can be refused; a lone white-space text is kept so that "<a> </a>" reads
// back as the blank it holds, while indentation between elements is dropped.
constexpr unsigned parse_options = pugi::parse_default | pugi::parse_ws_pcdata_single | pugi::parse_fragment;

// A handle is the bare pugixml node pointer. A null handle turns into pugixml's empty node, on
// which lookups give empty results.
pugi::xml_node to_pugi(zxml_node node)
{
    return pugi::xml_node(reinterpret_cast<pugi::xml_node_struct*>(node));
}

// The empty node that a failed pugixml lookup returns becomes a null handle here, which is how
// "not found" reaches the callers.
zxml_node from_pugi(pugi::xml_node node)
{
    return reinterpret_cast<zxml_node>(node.internal_object());
}

bool is_character_data(pugi::xml_node node)
{
    return node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata;
}

bool is_blank(const char* text)
{
    // The cast matters for bytes above 127: isspace is undefined for negative values other than
    // EOF.
    while (*text != '\0' && isspace(static_cast<unsigned char>(*text))) {
        ++text;
    }
    return *text == '\0';
}

// Needs errno cleared before the read. An errno of 0, or one that maps to success, becomes
// HAL_ERROR_SYSTEM, so a failed read cannot be reported as success.
hal_error stream_error(void)
{
    const hal_error error = errno != 0 ? hal_error_from_system_error(errno) : HAL_ERROR_SYSTEM;
    return error != HAL_ERROR_SUCCESS ? error : HAL_ERROR_SYSTEM;
}

// Reads the stream to its end into a malloc'ed buffer.
hal_error read_whole_stream(FILE* stream, char** out_data, size_t* out_length)
{
    hal_error result = HAL_ERROR_SUCCESS;
    char* data = nullptr;
    size_t capacity = 0;
    size_t length = 0;
    for (;;) {
        if (capacity - length < stream_chunk_size) {
            // Keeps capacity * 2 + stream_chunk_size from wrapping around size_t, which would give
            // a buffer smaller than the data already read.
            if (capacity > SIZE_MAX / 2 - stream_chunk_size) {
                result = HAL_ERROR_NOMEMORY;
                break;
            }
            const size_t larger = capacity * 2 + stream_chunk_size;
            // The result goes into its own variable because realloc leaves the old block allocated
            // when it fails; data still points to it and is freed below.
            char* grown = static_cast<char*>(realloc(data, larger));
            if (grown == nullptr) {
                result = HAL_ERROR_NOMEMORY;
                break;
            }
            data = grown;
            capacity = larger;
        }
        // A successful call need not reset errno, so an old value could otherwise be taken for the
        // cause of this read's failure.
        errno = 0;
        const size_t got = fread(data + length, 1, capacity - length, stream);
        length += got;
        // A short read does not end the loop, only a read of nothing does; ferror then tells a
        // failure from the end of the stream.
        if (got == 0) {
            if (ferror(stream)) {
                result = stream_error();
            }
            break;
        }
    }
    // On success the caller owns the buffer, which is not terminated and is allocated even for an
    // empty stream; on failure the outputs stay as they were.
    if (result == HAL_ERROR_SUCCESS) {
        *out_data = data;
        *out_length = length;
    } else {
        free(data);
    }
    return result;
}

// A well-formed document has one root element and no character data beside it.
bool has_single_root(const pugi::xml_document& tree)
{
    // Looks at top-level nodes only. A CDATA section there counts as stray even when blank, while
    // blank text is let through, for example the newline after the root's end tag.
    size_t elements = 0;
    bool stray_text = false;
    for (pugi::xml_node node : tree.children()) {
        if (node.type() == pugi::node_element) {
            ++elements;
        } else if (node.type() == pugi::node_cdata || (node.type() == pugi::node_pcdata && !is_blank(node.value()))) {
            stray_text = true;
        }
    }
    return elements == 1 && !stray_text;
}

// Text split by a comment or a CDATA section is joined into the first piece, so
// that an element's text is one string owned by the document.
hal_error join_element_text(pugi::xml_node element)
{
    // The first pass counts pieces and bytes, the second copies them in document order, and then
    // the first piece takes the whole string and the others are removed. For "ab<![CDATA[c]]>d"
    // that is 3 pieces and 4 bytes, joined to "abcd". Child elements between the pieces stay in
    // place.
    pugi::xml_node first;
    size_t pieces = 0;
    size_t total = 0;
    for (pugi::xml_node child : element.children()) {
        if (is_character_data(child)) {
            if (pieces++ == 0) {
                first = child;
            }
            total += strlen(child.value());
        }
    }
    // With no piece or a single one the text is already one string, so the usual element costs no
    // allocation.
    if (pieces < 2) {
        return HAL_ERROR_SUCCESS;
    }
    char* joined = static_cast<char*>(malloc(total + 1));
    if (joined == nullptr) {
        return HAL_ERROR_NOMEMORY;
    }
    size_t used = 0;
    for (pugi::xml_node child : element.children()) {
        if (is_character_data(child)) {
            const size_t length = strlen(child.value());
            memcpy(joined + used, child.value(), length);
            used += length;
        }
    }
    joined[used] = '\0';
    hal_error result = HAL_ERROR_SUCCESS;
    // set_value stores a copy, so the buffer can be freed right after. The later pieces are
    // removed only once this has succeeded.
    if (!first.set_value(joined, used)) {
        result = HAL_ERROR_NOMEMORY;
    }
    free(joined);
    for (pugi::xml_node child = first.next_sibling(); result == HAL_ERROR_SUCCESS && child;) {
        // Fetched before the removal, because a removed node can no longer lead to its sibling.
        const pugi::xml_node next = child.next_sibling();
        if (is_character_data(child)) {
            element.remove_child(child);
        }
        child = next;
    }
    return result;
}

// Walks the tree without recursion: a damaged file may nest very deeply.
pugi::xml_node next_in_document_order(pugi::xml_node node, pugi::xml_node top)
{
    // Goes down first, then sideways, then up to the nearest ancestor that has a next sibling.
    // Reaching top ends the walk with an empty node, so it never leaves the subtree of top.
    if (node.first_child()) {
        return node.first_child();
    }
    while (node && node != top) {
        if (node.next_sibling()) {
            return node.next_sibling();
        }
        node = node.parent();
    }
    return pugi::xml_node();
}

hal_error join_all_text(pugi::xml_document& tree)
{
    hal_error result = HAL_ERROR_SUCCESS;
    // Joining removes only children of the current node, and the step to the next node is taken
    // afterwards, so the walk never stands on a removed node.
    for (pugi::xml_node node = tree.first_child(); node && result == HAL_ERROR_SUCCESS;
         node = next_in_document_order(node, tree)) {
        if (node.type() == pugi::node_element) {
            result = join_element_text(node);
        }
    }
    return result;
}

hal_error parse_into(zxml_document* document, const char* text, size_t length)
{
    // load_buffer parses a copy, so the caller may free text afterwards. The encoding is detected
    // from the data itself.
    const pugi::xml_parse_result parsed = document->tree.load_buffer(text, length, parse_options, pugi::encoding_auto);
    hal_error result = HAL_ERROR_SUCCESS;
    // Lack of memory is kept apart from malformed input. Fragment mode accepts a text without any
    // element, so an empty text passes the parser and is refused by has_single_root.
    if (parsed.status == pugi::status_out_of_memory) {
        result = HAL_ERROR_NOMEMORY;
    } else if (parsed.status != pugi::status_ok || !has_single_root(document->tree)) {
        result = HAL_ERROR_INVALIDDATA;
    } else {
        result = join_all_text(document->tree);
    }
    return result;
}

// Tells three failures apart: a null node, a missing child, and an element without text. The
// callers pass the address of a local, so their own output is untouched when this fails.
hal_error find_text(zxml_node node, const char* child, const char** out_text)
{
    if (node == nullptr) {
        return HAL_ERROR_INVALIDPARAMETER;
    }
    pugi::xml_node element = to_pugi(node);
    if (child != nullptr) {
        element = element.child(child);
    }
    hal_error result = HAL_ERROR_SUCCESS;
    if (!element) {
        result = HAL_ERROR_NOTFOUND;
    } else if ((*out_text = zxml_text(from_pugi(element))) == nullptr) {
        result = HAL_ERROR_NODATA;
    }
    return result;
}

// Model files keep numbers of the whole unsigned 32-bit range; a '-' would make
// strtoul wrap around to a huge value, so signs and overflow are checked here.
hal_error parse_decimal(const char* text, uint32_t maximum, uint32_t* out_value)
{
    // With a maximum of 255, " 12ab" gives 12, while "300" runs through 3 and 30 and is refused at
    // 300. A lone "-" has no digits and gives 0, but "-0" is refused because a digit follows the
    // sign.
    const char* p = text;
    while (isspace(static_cast<unsigned char>(*p))) {
        ++p;
    }
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    bool digits = false;
    bool overflow = false;
    uint64_t value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        digits = true;
        value = value * 10 + static_cast<uint64_t>(*p - '0');
        // Stopping at once also protects the 64-bit value: before each multiplication it is at
        // most maximum, so ten times it plus 9 always fits.
        if (value > maximum) {
            overflow = true;
            break;
        }
    }
    if (digits && (negative || overflow)) {
        return HAL_ERROR_INVALIDDATA;
    }
    *out_value = static_cast<uint32_t>(value);
    return HAL_ERROR_SUCCESS;
}

hal_error read_number(zxml_node node, const char* child, uint32_t maximum, uint32_t* out_value)
{
    const char* text = nullptr;
    hal_error result = find_text(node, child, &text);
    if (result == HAL_ERROR_SUCCESS) {
        result = parse_decimal(text, maximum, out_value);
    }
    return result;
}

// Null means the character is written as it is. The terminator gives null too, so the caller has
// to test for it separately.
const char* entity_for(char character)
{
    switch (character) {
    case '&':
        return "&amp;";
    case '<':
        return "&lt;";
    case '>':
        return "&gt;";
    case '"':
        return "&quot;";
    case '\'':
        return "&apos;";
    case '\r':
        return "&#13;";
    default:
        return nullptr;
    }
}

// Adds up output lengths with a lasting error: once total is negative it stays -1 whatever
// follows. A sum beyond INT_MAX is held at INT_MAX instead of overflowing into a negative value
// that would look like a failure.
int add_written(int total, int written)
{
    if (total < 0 || written < 0) {
        return -1;
    }
    return written > INT_MAX - total ? INT_MAX : total + written;
}

}  // namespace

hal_error zxml_document_new_from_text(const char* text, size_t length, zxml_document** out_document)
{
    // A null text is accepted with length 0; it is then parsed as an empty text, which has no root
    // element and gives HAL_ERROR_INVALIDDATA.
    if ((text == nullptr && length > 0) || out_document == nullptr) {
        return HAL_ERROR_INVALIDPARAMETER;
    }
    zxml_document* document = new (std::nothrow) zxml_document;
    if (document == nullptr) {
        return HAL_ERROR_NOMEMORY;
    }
    const hal_error result = parse_into(document, text != nullptr ? text : "", length);
    if (result == HAL_ERROR_SUCCESS) {
        *out_document = document;
    } else {
        delete document;
    }
    return result;
}

hal_error zxml_document_new_from_stream(FILE* stream, zxml_document** out_document)
{
    if (stream == nullptr || out_document == nullptr) {
        return HAL_ERROR_INVALIDPARAMETER;
    }
    char* data = nullptr;
    size_t length = 0;
    // A failed read has already released its buffer, so data is freed only on the success path,
    // whether or not the parsing works.
    hal_error result = read_whole_stream(stream, &data, &length);
    if (result == HAL_ERROR_SUCCESS) {
        result = zxml_document_new_from_text(data, length, out_document);
        free(data);
    }
    return result;
}

void zxml_document_delete(zxml_document* document)
{
    delete document;
}

zxml_node zxml_document_root(const zxml_document* document)
{
    // Loading has ensured that there is exactly one top-level element, so the first one found is
    // the root.
    return document != nullptr ? from_pugi(document->tree.document_element()) : nullptr;
}

zxml_node zxml_child(zxml_node node, const char* name)
{
    if (node == nullptr || name == nullptr) {
        return nullptr;
    }
    return from_pugi(to_pugi(node).child(name));
}

zxml_node zxml_next(zxml_node node)
{
    if (node == nullptr) {
        return nullptr;
    }
    const pugi::xml_node element = to_pugi(node);
    // Searching by the element's own name skips siblings named otherwise: in <p/><q/><p/> the
    // first p leads straight to the second.
    return from_pugi(element.next_sibling(element.name()));
}

const char* zxml_name(zxml_node node)
{
    return node != nullptr ? to_pugi(node).name() : nullptr;
}

const char* zxml_text(zxml_node node)
{
    if (node == nullptr) {
        return nullptr;
    }
    // Starts with the answer for an element without content. A child element changes it to null,
    // but the loop goes on because text may still follow: <a><b/>x</a> gives "x".
    const char* text = "";
    for (pugi::xml_node child : to_pugi(node).children()) {
        if (is_character_data(child)) {
            text = child.value();
            break;
        }
        if (child.type() == pugi::node_element) {
            text = nullptr;
        }
    }
    return text;
}

hal_error zxml_read_bool(zxml_node node, const char* child, bool* out)
{
    const char* text = nullptr;
    const hal_error result = find_text(node, child, &text);
    // The comparison is exact, so "TRUE" or " true" reads as false and still counts as a
    // successful read.
    if (result == HAL_ERROR_SUCCESS && out != nullptr) {
        *out = strcmp(text, "true") == 0;
    }
    return result;
}

hal_error zxml_read_uint8(zxml_node node, const char* child, uint8_t* out)
{
    uint32_t value = 0;
    // The limit passed here makes the narrowing cast below lossless: 256 is refused rather than
    // stored as 0.
    const hal_error result = read_number(node, child, UINT8_MAX, &value);
    if (result == HAL_ERROR_SUCCESS && out != nullptr) {
        *out = static_cast<uint8_t>(value);
    }
    return result;
}

hal_error zxml_read_uint16(zxml_node node, const char* child, uint16_t* out)
{
    uint32_t value = 0;
    const hal_error result = read_number(node, child, UINT16_MAX, &value);
    if (result == HAL_ERROR_SUCCESS && out != nullptr) {
        *out = static_cast<uint16_t>(value);
    }
    return result;
}

hal_error zxml_read_uint32(zxml_node node, const char* child, uint32_t* out)
{
    uint32_t value = 0;
    const hal_error result = read_number(node, child, UINT32_MAX, &value);
    if (result == HAL_ERROR_SUCCESS && out != nullptr) {
        *out = value;
    }
    return result;
}

hal_error zxml_read_string(zxml_node node, const char* child, const char** out)
{
    const char* text = nullptr;
    const hal_error result = find_text(node, child, &text);
    if (result == HAL_ERROR_SUCCESS && out != nullptr) {
        *out = text;
    }
    return result;
}

hal_error zxml_read_ipv4_address(zxml_node node, const char* child, uint32_t* out_netorder)
{
    const char* text = nullptr;
    hal_error result = find_text(node, child, &text);
    uint32_t address = 0;
    // Whatever error hal_inet_aton gives is reported as an invalid parameter. It fills a local, so
    // the caller's value survives a failed conversion.
    if (result == HAL_ERROR_SUCCESS && hal_inet_aton(text, &address) != HAL_ERROR_SUCCESS) {
        result = HAL_ERROR_INVALIDPARAMETER;
    }
    if (result == HAL_ERROR_SUCCESS && out_netorder != nullptr) {
        *out_netorder = address;
    }
    return result;
}

int zxml_write_escaped(FILE* stream, const char* text)
{
    if (stream == nullptr) {
        return -1;
    }
    int total = 0;
    const char* run = text != nullptr ? text : "";
    // Unescaped characters are collected into runs and written in one call. For "a<b" the output
    // is "a", "&lt;" and "b", and the result is 1 + 4 + 1 = 6. The terminator is handled inside
    // the body so that the last run is still written; the loop condition ends the loop after a
    // failed write.
    for (const char* p = run; total >= 0; ++p) {
        const char* entity = entity_for(*p);
        if (*p != '\0' && entity == nullptr) {
            continue;
        }
        const size_t run_length = static_cast<size_t>(p - run);
        if (run_length > 0) {
            const bool complete = fwrite(run, 1, run_length, stream) == run_length;
            total = add_written(total, complete ? static_cast<int>(run_length > INT_MAX ? INT_MAX : run_length) : -1);
        }
        if (*p == '\0') {
            break;
        }
        total = add_written(total, fputs(entity, stream) >= 0 ? static_cast<int>(strlen(entity)) : -1);
        run = p + 1;
    }
    return total;
}

int zxml_write_string(FILE* stream, unsigned indent, const char* tag, const char* text)
{
    if (stream == nullptr || tag == nullptr) {
        return -1;
    }
    // The "*" width is an int, and a negative one would mean left alignment, so large values are
    // capped. Padding the empty string to this width produces the blanks.
    const int width = indent > INT_MAX ? INT_MAX : static_cast<int>(indent);
    int total = fprintf(stream, "%*s<%s>", width, "", tag);
    total = add_written(total, zxml_write_escaped(stream, text));
    // The closing tag is left out once an earlier write has failed. The tag itself is printed
    // without escaping, so it must already be a valid element name.
    if (total >= 0) {
        total = add_written(total, fprintf(stream, "</%s>\n", tag));
    }
    return total;
}

int zxml_write_ipv4_address(FILE* stream, unsigned indent, const char* tag, uint32_t address_netorder)
{
    if (stream == nullptr || tag == nullptr) {
        return -1;
    }
    const uint32_t host = ntohl(address_netorder);
    const int width = indent > INT_MAX ? INT_MAX : static_cast<int>(indent);
    return fprintf(stream, "%*s<%s>%u.%u.%u.%u</%s>\n", width, "", tag, (host >> 24) & 0xFF, (host >> 16) & 0xFF,
                   (host >> 8) & 0xFF, host & 0xFF, tag);
}
