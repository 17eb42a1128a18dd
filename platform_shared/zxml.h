// XML documents for the model files: parsing into a read-only element tree,
// element readers, and writers of escaped text and addresses.
//
// A document is opaque; a zxml_node is a handle to one of its elements and is
// valid, like every text read from the document, until the document is deleted.
//
// Element text is all the character data directly inside the element (text and
// CDATA sections joined, entities resolved). An element with no content at all
// (<a/>, <a></a>) has the empty text; an element that holds only child elements
// has no text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "hal_error.h"

struct zxml_document;
struct zxml_node_s;
typedef zxml_node_s* zxml_node;

// Parses a whole stream from its current position. 3 for NULL arguments;
// 4 INVALIDDATA when the text is not an XML document with exactly one root
// element and nothing but white space outside it; 6 NOMEMORY; a read error of
// the stream as its hal_error. *out_document is set only on success.
hal_error zxml_document_new_from_stream(FILE* stream, zxml_document** out_document);
// The same for length bytes of text (which need not be terminated).
hal_error zxml_document_new_from_text(const char* text, size_t length, zxml_document** out_document);
void zxml_document_delete(zxml_document* document);

// The root element; NULL for a NULL document.
zxml_node zxml_document_root(const zxml_document* document);
// The first child element of node named name, else NULL.
zxml_node zxml_child(zxml_node node, const char* name);
// The next sibling element with the same name as node, else NULL.
zxml_node zxml_next(zxml_node node);
// The element's name; NULL for a NULL node.
const char* zxml_name(zxml_node node);
// The element's text; NULL when it has none (see above) or for a NULL node.
const char* zxml_text(zxml_node node);

// The readers read the element child of node, or node itself when child is NULL.
// All of them: 3 for a NULL node, 11 NOTFOUND when the child does not exist,
// 36 NODATA when the element has no text. out may be NULL to test only; it is
// written only on success.

// "true" gives true, any other text false.
hal_error zxml_read_bool(zxml_node node, const char* child, bool* out);
// The leading decimal number of the text: white space and a '+' may come
// first, reading stops at the first character that is not a digit, and a text
// without digits reads 0. A '-' followed by digits, or a value above the type's
// range, gives 4 INVALIDDATA.
hal_error zxml_read_uint8(zxml_node node, const char* child, uint8_t* out);
hal_error zxml_read_uint16(zxml_node node, const char* child, uint16_t* out);
hal_error zxml_read_uint32(zxml_node node, const char* child, uint32_t* out);
// The element's text itself, owned by the document.
hal_error zxml_read_string(zxml_node node, const char* child, const char** out);
// A dotted-quad address, stored in network byte order; 3 when the text is not one.
hal_error zxml_read_ipv4_address(zxml_node node, const char* child, uint32_t* out_netorder);

// Writes text with & < > " ' as their predefined entities, and carriage
// returns as a character reference so that line-end handling of readers keeps
// them. Returns the bytes written, or a negative value when the stream failed.
int zxml_write_escaped(FILE* stream, const char* text);
// indent blanks, then "<tag>", the escaped text, "</tag>" and a newline.
// Returns the bytes written, or a negative value on failure.
int zxml_write_string(FILE* stream, unsigned indent, const char* tag, const char* text);
// indent blanks, then "<tag>a.b.c.d</tag>" and a newline. Returns the print
// result: the bytes written, or a negative value on failure.
int zxml_write_ipv4_address(FILE* stream, unsigned indent, const char* tag, uint32_t address_netorder);
