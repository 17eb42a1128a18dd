// webstatus: the FastCGI responder behind the appliance's web server. It
// serves one request at a time on the listening socket it inherits as
// descriptor 0.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <exception>
#include <fcntl.h>
#include <optional>
#include <string>
#include <unistd.h>

#include <fcgiapp.h>

#include "webstatus_log.h"
#include "webstatus_request.h"
#include "webstatus_settings.h"

namespace {

class FcgiResponseWriter : public webstatus::IResponseWriter {
public:
    explicit FcgiResponseWriter(FCGX_Stream* out) : out_(out) {}
    void Write(std::string_view text) override
    {
        if (!text.empty()) {
            FCGX_PutStr(text.data(), static_cast<int>(text.size()), out_);
        }
    }
    void Flush() override { FCGX_FFlush(out_); }

private:
    FCGX_Stream* out_;
};

std::optional<std::string> Parameter(const FCGX_Request& request, const char* name)
{
    std::optional<std::string> value;
    const char* text = FCGX_GetParam(name, request.envp);
    if (text != nullptr) {
        value = text;
    }
    return value;
}

// Programs are started with descriptors 0 to 2 redirected, which relies on
// none of the process's own pipes landing there; a launcher that closed
// standard output or error would otherwise let a pipe take their place.
void KeepStandardDescriptorsOpen()
{
    for (int fd = STDOUT_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
            int null_fd = open("/dev/null", O_RDWR);
            if (null_fd >= 0 && null_fd != fd) {
                dup2(null_fd, fd);
                close(null_fd);
            }
        }
    }
}

// SIGTERM and SIGINT end the process in order, so that the log's held counts
// are written: between requests at once, from the handler (nothing else uses
// the log then); during a request once it has been answered.
volatile sig_atomic_t g_between_requests = 0;
volatile sig_atomic_t g_stop = 0;

void OnStopSignal(int)
{
    if (g_between_requests != 0) {
        webstatus::WebStatusLogWriteHeld();
        _exit(0);
    }
    g_stop = 1;
}

void HandleStopSignals()
{
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

}  // namespace

int main()
{
    KeepStandardDescriptorsOpen();
    // A browser that goes away mid-answer must not end the process.
    signal(SIGPIPE, SIG_IGN);
    HandleStopSignals();
    printf("Starting RUVI Info Application version %s\r\n", webstatus::kApplicationVersion);
    fflush(stdout);

    webstatus::WebStatusSettings settings;
    if (!webstatus::LoadSettingsFromEnvironment(&settings)) {
        return 1;
    }
    if (FCGX_Init() != 0) {
        WEBSTATUS_LOG("main(): FCGX_Init failed\r\n");
        return 1;
    }
    FCGX_Request request;
    if (FCGX_InitRequest(&request, 0, 0) != 0) {
        WEBSTATUS_LOG("main(): FCGX_InitRequest failed\r\n");
        return 1;
    }
    for (;;) {
        g_between_requests = 1;
        if (g_stop != 0 || FCGX_Accept_r(&request) < 0) {
            break;
        }
        g_between_requests = 0;
        webstatus::WebStatusRequest parameters;
        parameters.document_uri = Parameter(request, "DOCUMENT_URI");
        parameters.query_string = Parameter(request, "QUERY_STRING");
        parameters.http_host = Parameter(request, "HTTP_HOST");
        FcgiResponseWriter writer(request.out);
        // The last line of defence: a request that fails in an unforeseen way
        // loses its answer, never the process.
        try {
            webstatus::HandleRequest(settings, parameters, &writer);
        } catch (const std::exception& error) {
            WEBSTATUS_LOG("main(): request failed: %s\r\n", webstatus::LogSafe(error.what()).c_str());
        }
        FCGX_Finish_r(&request);
    }
    g_between_requests = 0;
    webstatus::WebStatusLogWriteHeld();
    return 0;
}
