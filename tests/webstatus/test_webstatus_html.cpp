/*
 * Pins the exact markup of the building blocks that the status pages share: the menu, the table
 * fragments, the response header and the replacement of placeholders in templates. The functions
 * under test are called directly with fixed values, so no program, file or clock is involved. Some
 * return their text and others append it to a page passed by pointer, which is why the tests clear
 * or collect that page between calls. Whole strings are compared, so even a changed blank in the
 * markup fails.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "webstatus_html.h"

namespace {

using webstatus::TemplateItem;

// The complete menu for index 0. The first entry differs from the others only by the added
// MenuItemActive class; the last one, Logout, calls a script function instead of opening a page.
const char kMenuWithSystemConfigurationActive[] =
    "<div class=\"MenuItem MenuItemActive\">\n"
    "   <a href=\"systemconfiguration.html\"><img class=\"MenuItemIcon\" src=\"images/systemconfiguration_icon.png\" />"
    "System Configuration</a>\n</div>\n"
    "<div class=\"MenuItem\">\n"
    "   <a href=\"ruviredundancy.html\"><img class=\"MenuItemIcon\" src=\"images/ruviredundancy_icon.png\" />"
    "RUVI Redundancy</a>\n</div>\n"
    "<div class=\"MenuItem\">\n"
    "   <a href=\"ptpclock.html\"><img class=\"MenuItemIcon\" src=\"images/ptpclock_icon.png\" />PTP Clock</a>\n</div>\n"
    "<div class=\"MenuItem\">\n"
    "   <a href=\"dhcp.html\"><img class=\"MenuItemIcon\" src=\"images/dhcp_icon.png\" />DHCP</a>\n</div>\n"
    "<div class=\"MenuItem\">\n"
    "   <a href=\"igmp.html\"><img class=\"MenuItemIcon\" src=\"images/igmp_icon.png\" />IGMP</a>\n</div>\n"
    "<div class=\"MenuItem\">\n"
    "   <a href=\"dns.html\"><img class=\"MenuItemIcon\" src=\"images/dns_icon.png\" />DNS</a>\n</div>\n"
    "<div class=\"MenuItem\">\n"
    "   <a href=\"systemstatistics.html\"><img class=\"MenuItemIcon\" src=\"images/systemstatistics_icon.png\" />"
    "System Statistics</a>\n</div>\n"
    "<div class=\"MenuItem\">\n"
    "   <a href=\"diagnostics.html\"><img class=\"MenuItemIcon\" src=\"images/diagnostics_icon.png\" />Tools</a>\n"
    "</div>\n"
    "<div class=\"MenuItem\">\n"
    "   <a href=\"#\" onclick=\"logout();return false;\"><img class=\"MenuItemIcon\" src=\"images/logout_icon.png\" />"
    "Logout</a>\n</div>\n";

TEST(WebstatusMenu, IsNineEntriesInFixedOrderWithTheCurrentPageActive)
{
    EXPECT_EQ(webstatus::BuildMenu(0), kMenuWithSystemConfigurationActive);
}

// Which menu entry (by position in the menu) is active for each menu index.
TEST(WebstatusMenu, MarksTheEntryOfTheMenuIndexAndNoneForNotFound)
{
    // Index and position differ for two entries: 6 marks RUVI Redundancy, the second in the menu,
    // and 1 marks System Statistics, the seventh. Logout has no index in this table, as it is no
    // page.
    const std::pair<int, const char*> cases[] = {
        {0, "systemconfiguration.html"}, {6, "ruviredundancy.html"}, {2, "ptpclock.html"},
        {3, "dhcp.html"},                {4, "igmp.html"},           {5, "dns.html"},
        {1, "systemstatistics.html"},    {7, "diagnostics.html"},
    };
    for (const auto& [index, target] : cases) {
        const std::string menu = webstatus::BuildMenu(index);
        // Joins the class to the link that follows it, so the search succeeds only when the right
        // entry is marked and not just some entry.
        const std::string active = std::string("<div class=\"MenuItem MenuItemActive\">\n   <a href=\"") + target + "\"";
        EXPECT_NE(menu.find(active), std::string::npos) << index;
        // First and last occurrence are the same place only if there is one. Without the check
        // above this would also pass for a menu with no active entry, where both searches return
        // npos.
        EXPECT_EQ(menu.find("MenuItemActive"), menu.rfind("MenuItemActive")) << "only one active entry: " << index;
    }
    EXPECT_EQ(webstatus::BuildMenu(webstatus::kNoActiveMenuEntry).find("MenuItemActive"), std::string::npos);
}

TEST(WebstatusFragments, HaveTheirFixedMarkup)
{
    // The fragments are appended to this string, so it is cleared before each call to compare one
    // fragment at a time.
    std::string page;
    webstatus::WriteDataHeader(&page, "Basic Configuration");
    EXPECT_EQ(page, "<h1>Basic Configuration</h1>\n<table class=\"LayoutTable\">\n  <tbody>\n");

    page.clear();
    webstatus::PrintItem(&page, "Hostname", "tamor-a");
    EXPECT_EQ(page, "    <tr>\n      <td class=\"Item\">Hostname :</td>\n      <td>tamor-a</td>\n    </tr>\n");

    page.clear();
    webstatus::PrintItem(&page, "Neighbor", nullptr);
    // A null value is shown as three question marks. The backslashes keep the last two and the "<"
    // after them from forming a trigraph, which older C++ standards read as "{".
    EXPECT_EQ(page, "    <tr>\n      <td class=\"Item\">Neighbor :</td>\n      <td>?\?\?</td>\n    </tr>\n");

    page.clear();
    webstatus::WriteTableFooter(&page);
    EXPECT_EQ(page, "  </tbody>\n</table>\n");

    page.clear();
    // Ends the table that is open before it starts the next, so it must follow a started table.
    // The caller's header text has to close the thead and open the tbody itself, as the markup
    // written before it ends with an open thead.
    webstatus::NewDataTable(&page, "DNS Domains", "<tr><th>x</th></tr></thead><tbody>\n");
    EXPECT_EQ(page, "  </tbody>\n</table>\n<h1>DNS Domains</h1>\n<table class=\"DataTable\">\n  <thead>\n"
                    "<tr><th>x</th></tr></thead><tbody>\n");

    EXPECT_EQ(webstatus::PrintTime("Sun", "Dec", "14", "12:00:00"), "Sun Dec 14 12:00:00");
    EXPECT_EQ(webstatus::FooterLine("Sun Dec 14 15:14:00 UTC 2025"),
              "<div class=\"Footer\">This information is generated at: Sun Dec 14 15:14:00 UTC 2025</div>");
}

TEST(WebstatusFragments, DataRowsAreNumberedFromOneAndAlternate)
{
    std::string page;
    const std::vector<std::string> first = {"192.168.10.5"};
    const std::vector<std::string> second = {"a", "b"};
    const std::vector<std::string> none;
    // The row class follows the number passed in: odd rows are normal and even ones alternate. The
    // three rows collect in one page, and the last shows that a row without cells still has its
    // number.
    webstatus::WriteDataRow(&page, 1, first);
    webstatus::WriteDataRow(&page, 2, second);
    webstatus::WriteDataRow(&page, 3, none);
    EXPECT_EQ(page,
              "<tr class=\"NormalRow\"><td>1</td><td>192.168.10.5</td></tr>\n"
              "<tr class=\"AlternateRow\"><td>2</td><td>a</td><td>b</td></tr>\n"
              "<tr class=\"NormalRow\"><td>3</td></tr>\n");
}

TEST(WebstatusResponseHeaders, CarryTheCodeAndNoCaching)
{
    // The code appears only in the Status line; an error page carries the same type and caching
    // lines as a good one. The empty line at the end closes the header, so the page can be written
    // directly after it.
    EXPECT_EQ(webstatus::ResponseHeader(200),
              "Status: 200\r\nContent-type: text/html\r\nPragma: no-store, no-cache\r\nCache-Control: no-cache\r\n\r\n");
    EXPECT_EQ(webstatus::ResponseHeader(404),
              "Status: 404\r\nContent-type: text/html\r\nPragma: no-store, no-cache\r\nCache-Control: no-cache\r\n\r\n");
}

// One template and its replacements; each item pairs a placeholder, percent signs included, with
// the text to put in its place.
struct ReplaceCase {
    const char* name;
    const char* text;
    std::vector<TemplateItem> items;
    const char* expected;
};

TEST(WebstatusTemplatePlaceholders, AreReplacedEverywhereInOnePass)
{
    // The cases whose values hold placeholders tell one pass from repeated replacing. With "%A%
    // %B%", where %A% gives "%B%" and %B% gives "help", one pass yields "%B% help", while
    // replacing item after item would yield "help help". The mirrored case rules out the opposite
    // order of items in the same way.
    const ReplaceCase cases[] = {
        {"every occurrence", "%A%-%A%", {{"%A%", "x"}}, "x-x"},
        {"several placeholders", "<%A%|%B%>", {{"%A%", "1"}, {"%B%", "2"}}, "<1|2>"},
        {"unknown placeholder stays", "%C% %A%", {{"%A%", "1"}}, "%C% 1"},
        {"lone percent stays", "100% %A", {{"%A%", "1"}}, "100% %A"},
        // Inserted text is never searched again, whatever it holds.
        {"value holding its own placeholder", "%A%", {{"%A%", "[%A%]"}}, "[%A%]"},
        {"value holding a later placeholder", "%A% %B%", {{"%A%", "%B%"}, {"%B%", "help"}}, "%B% help"},
        {"value holding an earlier placeholder", "%A% %B%", {{"%A%", "a"}, {"%B%", "%A%"}}, "a %A%"},
        {"empty value", "x%A%y", {{"%A%", ""}}, "xy"},
        {"no placeholders", "plain", {}, "plain"},
    };
    for (const ReplaceCase& c : cases) {
        EXPECT_EQ(webstatus::ReplaceItems(c.text, c.items), c.expected) << c.name;
    }
}

}  // namespace
