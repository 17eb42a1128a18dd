/*
 * Drives whole requests through HandleRequest and compares the complete answer, headers included,
 * with the expected text. Each test builds its own FixtureTree, changes the templates, scripts or
 * programs in it, and then calls Request, so the changes have to come before the call. Page
 * selection is tested on its own with a parameter table. The download tests also set an
 * environment variable, which their fixture class removes again.
 */
#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "webstatus_expected_html.h"
#include "webstatus_request.h"
#include "webstatus_response.h"
#include "webstatus_test_support.h"

namespace {

using webstatus::HandleRequest;
using webstatus::PageKind;
using webstatus::StringResponseWriter;
using webstatus::WebStatusRequest;
using webstatus_test::FixtureTree;
using webstatus_test::Item;
using webstatus_test::kTableEnd;
using webstatus_test::LayoutHeader;
using webstatus_test::ReadFile;
using webstatus_test::WriteFile;
using webstatus_test::WriteScript;

// Answers are compared byte for byte, so the order of the headers counts. The empty line at the
// end separates them from the body.
const char kHtml200[] =
    "Status: 200\r\nContent-type: text/html\r\nPragma: no-store, no-cache\r\nCache-Control: no-cache\r\n\r\n";
const char kHtml404[] =
    "Status: 404\r\nContent-type: text/html\r\nPragma: no-store, no-cache\r\nCache-Control: no-cache\r\n\r\n";
// The date is fixed text, so the expected answers hold only while the footer's time comes from the
// fixture and not from the real clock.
const char kFooter[] = "<div class=\"Footer\">This information is generated at: Sun Dec 14 15:14:00 UTC 2025</div>";

// Runs one request against the tree and returns headers and body as one string. An argument left
// at nullopt stays unset in the request, which is not the same as empty: an unset URI gets the raw
// template, while an empty one selects the not found page.
std::string Request(FixtureTree& tree, std::optional<std::string> uri, std::optional<std::string> query = std::nullopt,
                    std::optional<std::string> host = std::nullopt)
{
    WebStatusRequest request;
    request.document_uri = std::move(uri);
    request.query_string = std::move(query);
    request.http_host = std::move(host);
    StringResponseWriter response;
    HandleRequest(tree.settings(), request, &response);
    return response.text();
}

// A menu_index of -1 means that the index is not checked, as for the answers that are sent without
// a menu.
struct SelectCase {
    const char* uri;
    PageKind kind;
    int menu_index;
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// SelectCase. Without it a failure would print the raw bytes of the struct.
void PrintTo(const SelectCase& c, std::ostream* os) { *os << c.uri; }

class WebstatusPageSelection : public testing::TestWithParam<SelectCase> {};

// The order of the comparisons decides when several names occur in one URI: "/index/dns.html" is
// the configuration page because "index" is tried before "dns.html".
TEST_P(WebstatusPageSelection, FirstMatchingSubstringWins)
{
    const SelectCase& c = GetParam();
    const webstatus::PageDescription page = webstatus::SelectPage(c.uri);
    EXPECT_EQ(page.kind, c.kind);
    if (c.menu_index >= 0) {
        EXPECT_EQ(page.menu_index, c.menu_index);
    }
}

// Matching is case-sensitive and ignores text around the name, so "/dhcp.htmlx" still selects
// DHCP. Index 8 lies one past the last menu entry, 7, so the not found page marks no entry as
// current. The cases are named by number because a URI holds characters such as "/" and "." that
// are not allowed in a test name.
INSTANTIATE_TEST_SUITE_P(
    Cases, WebstatusPageSelection,
    testing::Values(SelectCase{"/", PageKind::kSystemConfiguration, 0},
                    SelectCase{"x", PageKind::kSystemConfiguration, 0},
                    SelectCase{"/index.html", PageKind::kSystemConfiguration, 0},
                    SelectCase{"/systemconfiguration.html", PageKind::kSystemConfiguration, 0},
                    SelectCase{"/index/dns.html", PageKind::kSystemConfiguration, 0},
                    SelectCase{"/systemstatistics.html", PageKind::kStatistics, 1},
                    SelectCase{"/systemstatistics.html/dns.html", PageKind::kStatistics, 1},
                    SelectCase{"/ptpclock.html", PageKind::kPtpClock, 2},
                    SelectCase{"/dhcp.html", PageKind::kDhcp, 3},
                    SelectCase{"/dhcp.htmlx", PageKind::kDhcp, 3},
                    SelectCase{"/igmp.html", PageKind::kIgmp, 4},
                    SelectCase{"/dns.html", PageKind::kDns, 5},
                    SelectCase{"/x/dns.html.old", PageKind::kDns, 5},
                    SelectCase{"/ruviredundancy.html", PageKind::kRedundancy, 6},
                    SelectCase{"/diagnostics.html", PageKind::kDiagnostics, 7},
                    SelectCase{"/diagcmd", PageKind::kDiagnosticsCommand, -1},
                    SelectCase{"/systemtime.txt", PageKind::kSystemTime, -1},
                    SelectCase{"/getinfo", PageKind::kConfigurationDownload, -1},
                    SelectCase{"/nothing", PageKind::kNotFound, 8},
                    SelectCase{"", PageKind::kNotFound, 8},
                    SelectCase{"/DNS.HTML", PageKind::kNotFound, 8}),
    [](const testing::TestParamInfo<SelectCase>& info) { return "case" + std::to_string(info.index); });

// A template that shows every placeholder but the menu, in a fixed order.
const char kPlainTemplate[] =
    "[%DATA_CAPTION%|%DATA_ICON%|%APPLICATION_VERSION%|%ADDITIONAL_SCRIPTS%|%HELP_CONTENT%|%DATA_CONTENT%]";

TEST(WebstatusTemplatePages, FillEveryPlaceholderWithThePagesParts)
{
    FixtureTree tree;
    WriteFile(tree.settings().resources_dir + "/template.html", kPlainTemplate);
    // The IGMP script prints three values, and each becomes one item in this order.
    const std::string igmp_content = LayoutHeader("IGMP Configuration") + Item("DaemonState", "RUNNING") +
                                     Item("IGMP Version", "3") + Item("Repetition rate", "125") + kTableEnd;
    // Nothing stands between the two bars after the version, because this page adds no script of
    // its own.
    EXPECT_EQ(Request(tree, "/igmp.html"),
              std::string(kHtml200) + "[IGMP|igmp|4.30.3788||" +
                  "<p>State of the IGMP querier, its protocol version and how often it queries.</p>\n|" +
                  igmp_content + kFooter + "]");
}

TEST(WebstatusTemplatePages, DiagnosticsPageIsTheStaticPageWithItsScriptAndNoFooter)
{
    FixtureTree tree;
    WriteFile(tree.settings().resources_dir + "/template.html", kPlainTemplate);
    // The file's text, with its final newline, becomes the content as it is; no table or footer is
    // put around it.
    WriteFile(tree.settings().resources_dir + "/diagnostics.html", "<form id=\"DiagForm\"></form>\n");
    EXPECT_EQ(Request(tree, "/diagnostics.html"),
              std::string(kHtml200) + "[Tools|diagnostics|4.30.3788|<script src=\"js/diagnostics.js\"></script>|" +
                  "<p>Ping a device, trace the route to it, or look into the DNS-SD records of this domain.</p>\n|" +
                  "<form id=\"DiagForm\"></form>\n]");
}

TEST(WebstatusTemplatePages, UnknownPageIsNotFoundWithBlankContentAndHelp)
{
    FixtureTree tree;
    WriteFile(tree.settings().resources_dir + "/template.html", kPlainTemplate);
    // Help and content are one blank each, not empty, and the content is still followed by the
    // footer. The icon is the one of the diagnostics page.
    EXPECT_EQ(Request(tree, "/nothing"),
              std::string(kHtml404) + "[Page not found!|diagnostics|4.30.3788|| | " + kFooter + "]");
}

TEST(WebstatusTemplatePages, MissingHelpOrDiagnosticsFileLeavesItsPartEmpty)
{
    FixtureTree tree;
    WriteFile(tree.settings().resources_dir + "/template.html", kPlainTemplate);
    // Both files are removed together, so one answer shows that neither loss stops the page: the
    // status stays 200 and the script tag is still there.
    unlink((tree.settings().resources_dir + "/diagnostics.html").c_str());
    unlink((tree.settings().resources_dir + "/diagnosticshelp.html").c_str());
    EXPECT_EQ(Request(tree, "/diagnostics.html"),
              std::string(kHtml200) + "[Tools|diagnostics|4.30.3788|<script src=\"js/diagnostics.js\"></script>||]");
}

TEST(WebstatusTemplatePages, TheCurrentPagesMenuEntryIsActive)
{
    FixtureTree tree;
    WriteFile(tree.settings().resources_dir + "/template.html", "%MENU_CONTENT%");
    // The root URI and "/index.html" both have to mark the configuration entry, whose link has a
    // different name.
    const std::pair<const char*, const char*> cases[] = {
        {"/", "systemconfiguration.html"},       {"/index.html", "systemconfiguration.html"},
        {"/systemstatistics.html", "systemstatistics.html"}, {"/ptpclock.html", "ptpclock.html"},
        {"/dhcp.html", "dhcp.html"},             {"/igmp.html", "igmp.html"},
        {"/dns.html", "dns.html"},               {"/ruviredundancy.html", "ruviredundancy.html"},
        {"/diagnostics.html", "diagnostics.html"},
    };
    for (const auto& [uri, target] : cases) {
        const std::string page = Request(tree, uri);
        // The active class and the link are searched as one piece of text, so a different entry
        // being marked does not satisfy the check.
        const std::string active = std::string("<div class=\"MenuItem MenuItemActive\">\n   <a href=\"") + target;
        EXPECT_NE(page.find(active), std::string::npos) << uri;
    }
    // The not found page has no menu entry of its own, so the active class must not appear at all.
    EXPECT_EQ(Request(tree, "/nothing").find("MenuItemActive"), std::string::npos);
}

TEST(WebstatusTemplatePages, ScriptOutputHoldingAPlaceholderIsNotExpanded)
{
    FixtureTree tree;
    // The content comes before the help, so a filler that searched its own output again would
    // replace the "%HELP_CONTENT%" printed by the script with "HELP".
    WriteFile(tree.settings().resources_dir + "/template.html", "%DATA_CONTENT%%HELP_CONTENT%");
    WriteFile(tree.settings().resources_dir + "/igmphelp.html", "HELP");
    // The script's three words are placeholder names. They have to arrive in the page as plain
    // values, which requires that inserted text is not scanned again.
    WriteScript(tree.Script("get-igmp-config.sh"), "%HELP_CONTENT% %ADDITIONAL_SCRIPTS% %DATA_CONTENT%\n");
    EXPECT_EQ(Request(tree, "/igmp.html"),
              std::string(kHtml200) + LayoutHeader("IGMP Configuration") + Item("DaemonState", "%HELP_CONTENT%") +
                  Item("IGMP Version", "%ADDITIONAL_SCRIPTS%") + Item("Repetition rate", "%DATA_CONTENT%") +
                  kTableEnd + kFooter + "HELP");
}

TEST(WebstatusTemplatePages, WithoutDocumentUriTheTemplateIsSentUnchanged)
{
    FixtureTree tree;
    WriteFile(tree.settings().resources_dir + "/template.html", "<p>%DATA_CONTENT%</p>");
    // No page can be selected without a URI, so the placeholder stays in the text, yet the status
    // is still 200.
    EXPECT_EQ(Request(tree, std::nullopt), std::string(kHtml200) + "<p>%DATA_CONTENT%</p>");
}

TEST(WebstatusTemplatePages, WithoutTemplateTheAnswerIsEmpty)
{
    FixtureTree tree;
    unlink((tree.settings().resources_dir + "/template.html").c_str());
    // The template decides whether anything is sent: without it even the headers are left out, for
    // known and unknown pages alike.
    for (const char* uri : {"/", "/dns.html", "/nothing", "/diagnostics.html"}) {
        EXPECT_EQ(Request(tree, uri), "") << uri;
    }
    EXPECT_EQ(Request(tree, std::nullopt), "");
}

TEST(WebstatusTemplatePages, EveryPageOfTheFixtureTemplateIsComplete)
{
    FixtureTree tree;
    for (const char* uri : {"/", "/systemstatistics.html", "/ptpclock.html", "/dhcp.html", "/igmp.html", "/dns.html",
                            "/ruviredundancy.html", "/diagnostics.html", "/nothing"}) {
        const std::string page = Request(tree, uri);
        // "</html>" and its newline are 8 characters, so this holds when the page ends exactly
        // there, with nothing after it.
        EXPECT_EQ(page.rfind("</html>\n"), page.size() - 8) << uri;
        EXPECT_EQ(page.find("%DATA_"), std::string::npos) << uri;
        EXPECT_EQ(page.find("%MENU_CONTENT%"), std::string::npos) << uri;
        // Markup in the values shown must not reach the page as tags. The next check looks for a
        // script tag without attributes, so the diagnostics page's own tag, which has a src, does
        // not trip it.
        EXPECT_EQ(page.find("<img src=x"), std::string::npos) << uri;
        EXPECT_EQ(page.find("<script>"), std::string::npos) << uri;
    }
}

const char kPlain200[] =
    "Status: 200\r\nContent-type: text/plain\r\nPragma: no-store, no-cache\r\nCache-Control: no-cache\r\n\r\n";

TEST(WebstatusTextRequests, SystemTimeIsTheFormattedDateOrUnknown)
{
    FixtureTree tree;
    // The time is sent as plain text and must not depend on the template, so the template is
    // removed first.
    unlink((tree.settings().resources_dir + "/template.html").c_str());
    EXPECT_EQ(Request(tree, "/systemtime.txt"), std::string(kPlain200) + "Sun 14 Dec, 2025 15:14 UTC");
    // The mode makes the file executable, so this step tests a program that runs and fails. The
    // later unlink tests one that cannot be started. Both have to give "unknown".
    WriteFile(tree.settings().date_program, "#!/bin/sh\nexit 1\n", 0755);
    EXPECT_EQ(Request(tree, "/systemtime.txt"), std::string(kPlain200) + "unknown");
    unlink(tree.settings().date_program.c_str());
    EXPECT_EQ(Request(tree, "/systemtime.txt"), std::string(kPlain200) + "unknown");
}

TEST(WebstatusTextRequests, DiagnosticsCommandSendsNoTemplateAfterItsAnswer)
{
    FixtureTree tree;
    // This answer has no Status line, unlike the pages. Without a host the command prints nothing,
    // which leaves an empty pre element before the footer.
    EXPECT_EQ(Request(tree, "/diagcmd", "cmd=Ping"),
              "Content-type: text/plain\r\nPragma: no-store, no-cache\r\nCache-Control: no-cache\r\n\r\n<pre></pre>" +
                  std::string(kFooter));
    // A request with no query string at all gets the same answer as an incomplete one.
    EXPECT_EQ(Request(tree, "/diagcmd", std::nullopt),
              "Content-type: text/plain\r\nPragma: no-store, no-cache\r\nCache-Control: no-cache\r\n\r\n<pre></pre>" +
                  std::string(kFooter));
}

// Gives each download test its own tree and points the download directory into it. The tree is a
// member, so it exists before SetUp runs and lasts until after TearDown.
class WebstatusConfigurationDownload : public testing::Test {
protected:
    // setenv copies the value, so the temporary path may go away after the call.
    void SetUp() override { setenv("TAMOR_DOWNLOAD_DIR", (tree_.dir() / "downloads").c_str(), 1); }
    // The environment belongs to the whole process, so the variable is removed lest later tests
    // see this tree's path.
    void TearDown() override { unsetenv("TAMOR_DOWNLOAD_DIR"); }
    std::string InfoFile() const { return tree_.dir() / "downloads/ruvi.info"; }
    FixtureTree tree_;
};

TEST_F(WebstatusConfigurationDownload, ValidHostRunsTheCopyScriptAndRedirects)
{
    // The host is put into the address as received: a port and the brackets of an IPv6 address are
    // kept.
    const std::pair<const char*, const char*> cases[] = {
        {"192.168.10.2", "http://192.168.10.2/downloads/ruvi.info"},
        {"tamor-a:8080", "http://tamor-a:8080/downloads/ruvi.info"},
        {"[fd00:10::2]:80", "http://[fd00:10::2]:80/downloads/ruvi.info"},
    };
    for (const auto& [host, location] : cases) {
        // Removes the file left by the previous host, so that finding it below proves this request
        // ran the script.
        unlink(InfoFile().c_str());
        EXPECT_EQ(Request(tree_, "/getinfo", std::nullopt, std::string(host)),
                  std::string("Status: 307\r\nContent-type: text/html\r\nPragma: no-store, no-cache\r\n"
                              "Cache-Control: no-cache\r\nLocation: ") +
                      location + "\r\n\r\n")
            << host;
        EXPECT_NE(ReadFile(InfoFile()).find("zone file, forward"), std::string::npos) << host;
    }
}

TEST_F(WebstatusConfigurationDownload, InvalidOrMissingHostGetsAnEmptyAnswerAndRunsNothing)
{
    // An unset host and an empty one are separate cases, and both are refused. The others carry
    // line breaks, a path, a user part or an unclosed bracket.
    const std::optional<std::string> hosts[] = {
        std::nullopt, std::string(""), std::string("a\r\nSet-Cookie: x=y"), std::string("evil.example/x"),
        std::string("user@host"), std::string("host\n"), std::string("[fd00::2"),
    };
    for (const std::optional<std::string>& host : hosts) {
        EXPECT_EQ(Request(tree_, "/getinfo", std::nullopt, host), "") << host.value_or("(none)");
        // access returns 0 when the file exists, so any other result shows that the copy script
        // has not written it.
        EXPECT_NE(access(InfoFile().c_str(), F_OK), 0) << host.value_or("(none)");
    }
}

}  // namespace
