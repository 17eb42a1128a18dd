// One FastCGI request: choosing the page by its document URI, building it and
// writing the response.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "webstatus_response.h"
#include "webstatus_settings.h"

namespace webstatus {

// The FastCGI parameters the application reads; a missing one is nullopt.
struct WebStatusRequest {
    std::optional<std::string> document_uri;
    std::optional<std::string> query_string;
    std::optional<std::string> http_host;
};

enum class PageKind {
    kSystemConfiguration,
    kStatistics,
    kPtpClock,
    kDhcp,
    kIgmp,
    kDns,
    kRedundancy,
    kDiagnostics,
    kDiagnosticsCommand,
    kSystemTime,
    kConfigurationDownload,
    kNotFound,
};

struct PageDescription {
    PageKind kind;
    int menu_index;         // template pages only
    const char* caption;    // template pages only
    const char* icon;       // template pages only
    const char* help_file;  // under the resources directory; null: none
};

// The first entry of the page table whose test matches the URI.
PageDescription SelectPage(std::string_view document_uri);

void HandleRequest(const WebStatusSettings& settings, const WebStatusRequest& request, IResponseWriter* response);

}  // namespace webstatus
