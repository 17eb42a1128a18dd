/*
 * Answers one request from start to end: the document URI is matched against a table of
 * substrings, and the page kind found there picks the function that writes the answer. Template
 * pages are built completely before their header is written, while the plain text and redirect
 * answers start from fixed headers. The URI only selects a table entry and does not become part of
 * a file path. A request without a URI gets the template text as it was read.
 */
#include "webstatus_request.h"

#include "webstatus_diagnostics.h"
#include "webstatus_file.h"
#include "webstatus_html.h"
#include "webstatus_log.h"
#include "webstatus_pages.h"
#include "webstatus_program.h"
#include "webstatus_query.h"
#include "webstatus_scripts.h"
#include "webstatus_statistics.h"

namespace webstatus {

namespace {

constexpr int kStatusOk = 200;
constexpr int kStatusNotFound = 404;

constexpr const char kTemplateFile[] = "template.html";
constexpr const char kDiagnosticsPageFile[] = "diagnostics.html";
constexpr const char kDiagnosticsScripts[] = "<script src=\"js/diagnostics.js\"></script>";
constexpr const char kDownloadPath[] = "/downloads/ruvi.info";
constexpr const char kPlainTextOkHeader[] =
    "Status: 200\r\nContent-type: text/plain\r\nPragma: no-store, no-cache\r\nCache-Control: no-cache\r\n\r\n";
// Ends inside the Location line, so the caller has to add the target and the blank line that
// closes the header.
constexpr const char kRedirectHeaderStart[] =
    "Status: 307\r\nContent-type: text/html\r\nPragma: no-store, no-cache\r\nCache-Control: no-cache\r\nLocation: ";

// Entries for the kinds that IsTemplatePage excludes leave caption, icon and help file null,
// because FillTemplate is not reached for them.
struct PageRule {
    const char* contains;
    PageDescription page;
};

// Substring tests in this order; the first match wins.
constexpr PageRule kPageRules[] = {
    {"systemconfiguration.html",
     {PageKind::kSystemConfiguration, 0, "System Configuration", "systemconfiguration",
      "systemconfigurationhelp.html"}},
    {"systemstatistics.html",
     {PageKind::kStatistics, 1, "System Statistics", "systemstatistics", "systemstatisticshelp.html"}},
    {"ptpclock.html", {PageKind::kPtpClock, 2, "PTP Clock", "ptpclock", "ptpclockhelp.html"}},
    {"dhcp.html", {PageKind::kDhcp, 3, "DHCP", "dhcp", "dhcphelp.html"}},
    {"igmp.html", {PageKind::kIgmp, 4, "IGMP", "igmp", "igmphelp.html"}},
    {"dns.html", {PageKind::kDns, 5, "DNS", "dns", "dnshelp.html"}},
    {"ruviredundancy.html",
     {PageKind::kRedundancy, 6, "RUVI Redundancy", "ruviredundancy", "ruviredundancyhelp.html"}},
    {"diagnostics.html", {PageKind::kDiagnostics, 7, "Tools", "diagnostics", "diagnosticshelp.html"}},
    {"diagcmd", {PageKind::kDiagnosticsCommand, 0, nullptr, nullptr, nullptr}},
    {"systemtime.txt", {PageKind::kSystemTime, 0, nullptr, nullptr, nullptr}},
    {"getinfo", {PageKind::kConfigurationDownload, 0, nullptr, nullptr, nullptr}},
};

// Relies on the system configuration rule staying first in the table; a rule inserted above it
// would change what "/" and index requests show.
constexpr PageDescription kSystemConfigurationPage = kPageRules[0].page;
constexpr PageDescription kNotFoundPage = {PageKind::kNotFound, kNoActiveMenuEntry, "Page not found!", "diagnostics",
                                           nullptr};

// Lists the exceptions, so a new PageKind counts as a template page until it is added here. It
// then needs its own branch in HandleRequest too, whose last else takes whatever is left for the
// configuration download.
bool IsTemplatePage(PageKind kind)
{
    return kind != PageKind::kDiagnosticsCommand && kind != PageKind::kSystemTime &&
           kind != PageKind::kConfigurationDownload;
}

// system_date arrives already escaped from FillTemplate, and is empty for the diagnostics page,
// which does not use it.
std::string BuildContent(const WebStatusSettings& settings, PageKind kind, std::string_view system_date)
{
    std::string content;
    switch (kind) {
    case PageKind::kSystemConfiguration:
        content = BuildSystemConfigurationContent(settings, system_date);
        break;
    case PageKind::kStatistics:
        content = BuildStatisticsContent(settings);
        break;
    case PageKind::kPtpClock:
        content = BuildPtpClockContent(settings);
        break;
    case PageKind::kDhcp:
        content = BuildDhcpContent(settings);
        break;
    case PageKind::kIgmp:
        content = BuildIgmpContent(settings);
        break;
    case PageKind::kDns:
        content = BuildDnsContent(settings);
        break;
    case PageKind::kRedundancy:
        content = BuildRedundancyContent(settings);
        break;
    case PageKind::kDiagnostics:
        ReadWholeFile(JoinPath(settings.resources_dir, kDiagnosticsPageFile), &content);
        break;
    case PageKind::kNotFound:
        content = " ";
        break;
    // These kinds are answered without the template; they are listed so that the switch names
    // every PageKind.
    case PageKind::kDiagnosticsCommand:
    case PageKind::kSystemTime:
    case PageKind::kConfigurationDownload:
        break;
    }
    return content;
}

std::string FillTemplate(const WebStatusSettings& settings, const PageDescription& page,
                         const std::string& template_text)
{
    // The diagnostics page has no date and no footer, so it is built without running the date
    // program. It is also the one page that gets the additional script.
    const bool diagnostics = page.kind == PageKind::kDiagnostics;
    std::string system_date;
    if (!diagnostics) {
        // GetDate returns the program's text unescaped, and here it goes into HTML. One run serves
        // both the content and the footer, so the two cannot show different times.
        system_date = HtmlEscape(GetDate(settings));
    }
    std::string content = BuildContent(settings, page.kind, system_date);
    if (!diagnostics) {
        content += FooterLine(system_date);
    }
    // The blank remains as the help text of a page without a help file, such as kNotFoundPage.
    std::string help = " ";
    if (page.help_file != nullptr) {
        ReadWholeFile(JoinPath(settings.resources_dir, page.help_file), &help);
    }
    const std::string menu = BuildMenu(page.menu_index);
    const TemplateItem items[] = {
        {"%MENU_CONTENT%", menu},
        {"%DATA_CONTENT%", content},
        {"%APPLICATION_VERSION%", kApplicationVersion},
        {"%DATA_CAPTION%", page.caption},
        {"%DATA_ICON%", page.icon},
        {"%HELP_CONTENT%", help},
        {"%ADDITIONAL_SCRIPTS%", diagnostics ? kDiagnosticsScripts : ""},
    };
    return ReplaceItems(template_text, items);
}

void WriteSystemTime(const WebStatusSettings& settings, IResponseWriter* response)
{
    // The header goes out before the date program runs; if that run fails, the body is the word
    // "unknown".
    response->Write(kPlainTextOkHeader);
    response->Write(HtmlEscape(GetSystemTime(settings)));
}

void WriteConfigurationDownload(const WebStatusSettings& settings, const std::optional<std::string>& http_host,
                                IResponseWriter* response)
{
    // The host becomes part of the Location line, so it has to pass the check first: a line break
    // in it would end the header line early, and a slash would change the target. A missing or
    // refused host is logged and nothing is written to the response.
    if (http_host && IsValidHttpHost(*http_host)) {
        ProgramOptions options;
        options.argv = {settings.copy_config_script, "local"};
        options.time_limit_seconds = settings.script_time_limit_seconds;
        // Returns once the script has ended or was stopped at its limit, so the browser is not
        // redirected while the copy is still running. A failure is logged and the redirect still
        // follows.
        ProgramResult result = RunProgram(options);
        if (!result.SucceededWithZero()) {
            WEBSTATUS_LOG("HandleRequest(): %s failed. result %d, errno %d\r\n", settings.copy_config_script.c_str(),
                          result.wait_status, result.start_error);
        }
        response->Write(kRedirectHeaderStart);
        response->Write("http://" + *http_host + kDownloadPath + "\r\n\r\n");
    } else {
        WEBSTATUS_LOG("HandleRequest(): refusing the configuration download for host %s\r\n",
                      http_host ? LogSafe(*http_host).c_str() : "(none)");
    }
}

void WriteTemplatePage(const WebStatusSettings& settings, const PageDescription& page,
                       const std::string& template_text, IResponseWriter* response)
{
    // Without a template there is nothing to send, so the scripts need not run.
    if (!template_text.empty()) {
        const std::string text = FillTemplate(settings, page, template_text);
        response->Write(ResponseHeader(page.kind == PageKind::kNotFound ? kStatusNotFound : kStatusOk));
        response->Write(text);
    }
}

}  // namespace

PageDescription SelectPage(std::string_view document_uri)
{
    PageDescription page = kNotFoundPage;
    if (document_uri.size() == 1 || document_uri.find("index") != std::string_view::npos) {
        page = kSystemConfigurationPage;
    } else {
        for (const PageRule& rule : kPageRules) {
            if (document_uri.find(rule.contains) != std::string_view::npos) {
                page = rule.page;
                break;
            }
        }
    }
    return page;
}

void HandleRequest(const WebStatusSettings& settings, const WebStatusRequest& request, IResponseWriter* response)
{
    if (response == nullptr) {
        return;
    }
    std::string template_text;
    // Read for every request, though only template pages and requests without a URI use it; when
    // the text is empty, those two write nothing.
    ReadWholeFile(JoinPath(settings.resources_dir, kTemplateFile), &template_text);
    const PageDescription page = request.document_uri ? SelectPage(*request.document_uri) : kNotFoundPage;
    if (!request.document_uri) {
        if (!template_text.empty()) {
            response->Write(ResponseHeader(kStatusOk));
            response->Write(template_text);
        }
    } else if (IsTemplatePage(page.kind)) {
        WriteTemplatePage(settings, page, template_text, response);
    } else if (page.kind == PageKind::kDiagnosticsCommand) {
        // A missing query string and an empty one look the same to the command.
        RunDiagnosticsCommand(settings, request.query_string.value_or(""), response);
    } else if (page.kind == PageKind::kSystemTime) {
        WriteSystemTime(settings, response);
    } else {
        WriteConfigurationDownload(settings, request.http_host, response);
    }
}

}  // namespace webstatus
