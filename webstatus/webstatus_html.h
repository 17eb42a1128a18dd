// The HTML pieces every page is built from, the menu, the template
// placeholders and the response headers.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace webstatus {

// Menu index of the not-found page: no menu entry is active.
inline constexpr int kNoActiveMenuEntry = 8;

// Text from scripts and programs is escaped before it enters a page, so that
// names set by other devices on the network cannot become markup.
std::string HtmlEscape(std::string_view text);

// The fragment writers append to `page`. Their arguments are inserted as
// given: callers escape what did not come from this program.
void WriteDataHeader(std::string* page, std::string_view title);
// Opens a data table and writes its header row, which ends in "</thead><tbody>\n".
void WriteTableHeader(std::string* page, std::string_view title, std::string_view header_row);
void WriteTableFooter(std::string* page);
// A null value shows "???".
void PrintItem(std::string* page, std::string_view label, const std::string* value);
void PrintItem(std::string* page, std::string_view label, std::string_view value);
// Closes the current table and opens the next data table.
void NewDataTable(std::string* page, std::string_view title, std::string_view header_row);
// A numbered data row (numbers start at 1) with the given further cells.
void WriteDataRow(std::string* page, int number, std::span<const std::string> cells);
// a + " " + b + " " + c + " " + d
std::string PrintTime(std::string_view a, std::string_view b, std::string_view c, std::string_view d);
std::string FooterLine(std::string_view system_date);

std::string BuildMenu(int active_menu_index);

struct TemplateItem {
    std::string_view placeholder;
    std::string_view value;
};

// Replaces every occurrence of each placeholder in one pass over `text`:
// inserted values are never searched again, so a value that holds a
// placeholder stays as it is.
std::string ReplaceItems(std::string_view text, std::span<const TemplateItem> items);

// "Status: <code>" and the text/html headers, ending in the blank line.
std::string ResponseHeader(int code);

}  // namespace webstatus
