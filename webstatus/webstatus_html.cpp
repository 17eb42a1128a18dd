/*
 * Builds the markup of the pages as strings. HtmlEscape does the escaping; the other functions
 * insert their arguments raw, so outside text must be escaped before it is passed in. The table
 * writers depend on call order: a header opens the table, rows or items follow, and
 * WriteTableFooter closes it. ReplaceItems fills finished pieces into a template.
 */
#include "webstatus_html.h"

#include <cstddef>

namespace webstatus {

namespace {

struct MenuEntry {
    const char* target;
    const char* label;
    const char* icon;
    // Compared with the page's menu index and independent of the position in kMenu: "System
    // Statistics" stands seventh but is active on 1. Entries can be reordered without changing the
    // highlighting.
    int active_on;
};

constexpr int kNeverActive = -1;

constexpr MenuEntry kMenu[] = {
    {"systemconfiguration.html", "System Configuration", "systemconfiguration", 0},
    {"ruviredundancy.html", "RUVI Redundancy", "ruviredundancy", 6},
    {"ptpclock.html", "PTP Clock", "ptpclock", 2},
    {"dhcp.html", "DHCP", "dhcp", 3},
    {"igmp.html", "IGMP", "igmp", 4},
    {"dns.html", "DNS", "dns", 5},
    {"systemstatistics.html", "System Statistics", "systemstatistics", 1},
    {"diagnostics.html", "Tools", "diagnostics", 7},
    // The logout entry runs the page's script instead of following a link.
    {"#\" onclick=\"logout();return false;", "Logout", "logout", kNeverActive},
};

}  // namespace

// Each input character is handled once, so the '&' of an inserted entity is not escaped again:
// "<&" becomes "&lt;&amp;". Both quote characters are covered, so the result also fits inside a
// quoted attribute.
std::string HtmlEscape(std::string_view text)
{
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&':
            escaped += "&amp;";
            break;
        case '<':
            escaped += "&lt;";
            break;
        case '>':
            escaped += "&gt;";
            break;
        case '"':
            escaped += "&quot;";
            break;
        case '\'':
            escaped += "&#39;";
            break;
        default:
            escaped += c;
            break;
        }
    }
    return escaped;
}

void WriteDataHeader(std::string* page, std::string_view title)
{
    page->append("<h1>").append(title).append("</h1>\n<table class=\"LayoutTable\">\n  <tbody>\n");
}

void WriteTableHeader(std::string* page, std::string_view title, std::string_view header_row)
{
    page->append("<h1>").append(title).append("</h1>\n<table class=\"DataTable\">\n  <thead>\n");
    page->append(header_row);
}

void WriteTableFooter(std::string* page)
{
    page->append("  </tbody>\n</table>\n");
}

void PrintItem(std::string* page, std::string_view label, const std::string* value)
{
    page->append("    <tr>\n      <td class=\"Item\">").append(label).append(" :</td>\n      <td>");
    page->append(value != nullptr ? std::string_view(*value) : std::string_view("???"));
    page->append("</td>\n    </tr>\n");
}

void PrintItem(std::string* page, std::string_view label, std::string_view value)
{
    // The copy gives the other overload a string to point to; passing its address selects that
    // overload instead of calling this one again.
    const std::string text(value);
    PrintItem(page, label, &text);
}

void NewDataTable(std::string* page, std::string_view title, std::string_view header_row)
{
    WriteTableFooter(page);
    WriteTableHeader(page, title, header_row);
}

void WriteDataRow(std::string* page, int number, std::span<const std::string> cells)
{
    // Odd numbers get the normal style and even ones the alternate, so the rows alternate if
    // callers count up by one.
    page->append(number % 2 == 1 ? "<tr class=\"NormalRow\"><td>" : "<tr class=\"AlternateRow\"><td>");
    page->append(std::to_string(number));
    for (const std::string& cell : cells) {
        page->append("</td><td>").append(cell);
    }
    page->append("</td></tr>\n");
}

std::string PrintTime(std::string_view a, std::string_view b, std::string_view c, std::string_view d)
{
    std::string time(a);
    time.append(" ").append(b).append(" ").append(c).append(" ").append(d);
    return time;
}

std::string FooterLine(std::string_view system_date)
{
    std::string footer("<div class=\"Footer\">This information is generated at: ");
    footer.append(system_date).append("</div>");
    return footer;
}

std::string BuildMenu(int active_menu_index)
{
    std::string menu;
    for (const MenuEntry& entry : kMenu) {
        menu.append("<div class=\"");
        menu.append(entry.active_on == active_menu_index ? "MenuItem MenuItemActive" : "MenuItem");
        // The target must go in unescaped: the quote in the logout entry closes href and lets its
        // onclick attribute follow.
        menu.append("\">\n   <a href=\"").append(entry.target);
        menu.append("\"><img class=\"MenuItemIcon\" src=\"images/").append(entry.icon);
        menu.append("_icon.png\" />").append(entry.label).append("</a>\n</div>\n");
    }
    return menu;
}

std::string ReplaceItems(std::string_view text, std::span<const TemplateItem> items)
{
    std::string result;
    result.reserve(text.size());
    size_t index = 0;
    while (index < text.size()) {
        const TemplateItem* found = nullptr;
        for (const TemplateItem& item : items) {
            // The first matching item wins, so a placeholder that begins with another must come
            // before it: with "$A" listed ahead of "$AB", the text "$AB" yields the value of "$A"
            // and then "B". Empty placeholders are skipped because they would match without moving
            // index, and the loop would never end.
            if (!item.placeholder.empty() && text.substr(index, item.placeholder.size()) == item.placeholder) {
                found = &item;
                break;
            }
        }
        if (found != nullptr) {
            result.append(found->value);
            index += found->placeholder.size();
        } else {
            result += text[index];
            ++index;
        }
    }
    return result;
}

std::string ResponseHeader(int code)
{
    std::string header("Status: ");
    header.append(std::to_string(code));
    header.append("\r\nContent-type: text/html\r\nPragma: no-store, no-cache\r\nCache-Control: no-cache\r\n\r\n");
    return header;
}

}  // namespace webstatus
