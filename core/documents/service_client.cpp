#include "core/documents/service_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>

#include "core/text/text.h"

namespace tavolin {
namespace {

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
    return ascii_iequals(text.substr(0, prefix.size()), prefix);
}

bool all_digits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// 127.x.x.x written as four decimal numbers of 0-255, the only form taken for loopback (curl
// would also read "127.1" or "0x7f.1", which are refused here rather than guessed at).
bool is_loopback_ipv4(std::string_view host) {
    int octets = 0;
    std::size_t start = 0;
    while (true) {
        std::size_t dot = host.find('.', start);
        std::string_view octet = host.substr(start, dot == std::string_view::npos ? dot : dot - start);
        if (!all_digits(octet) || octet.size() > 3 || std::stoi(std::string(octet)) > 255) {
            return false;
        }
        if (octets == 0 && octet != "127") return false;
        ++octets;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return octets == 4;
}

bool is_loopback_host(std::string_view host) {
    if (host == "[::1]") return true;
    if (ascii_iequals(host, "localhost")) return true;
    return is_loopback_ipv4(host);
}

bool is_host_character(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_';
}

// A host name or IPv4 address, or an IPv6 address in brackets.
bool is_well_formed_host(std::string_view host) {
    if (host.empty()) return false;
    if (host.front() == '[') {
        if (host.size() < 3 || host.back() != ']') return false;
        for (char c : host.substr(1, host.size() - 2)) {
            if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return false;
        }
        return true;
    }
    for (char c : host) {
        if (!is_host_character(c)) return false;
    }
    return true;
}

bool is_well_formed_port(std::string_view port) {
    return all_digits(port) && port.size() <= 5 && std::stoi(std::string(port)) >= 1 &&
           std::stoi(std::string(port)) <= 65535;
}

// No blanks, control characters, query or fragment: the base is a plain prefix for paths.
bool is_plain_path(std::string_view path) {
    for (char c : path) {
        auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7f || c == '?' || c == '#' || c == '\\') return false;
    }
    return true;
}

struct CurlHandleFree {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct CurlListFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct CurlMultiFree {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct CurlMimeFree {
    void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};

void init_curl_once() {
    static const CURLcode result = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (result != CURLE_OK) throw ServiceError(curl_easy_strerror(result));
}

std::size_t append_body(char* data, std::size_t size, std::size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

void check(CURLcode code) {
    if (code != CURLE_OK) throw ServiceError(curl_easy_strerror(code));
}

// Curl's texts name hosts and addresses, not headers; this keeps it so whatever curl says.
std::string without_header_values(std::string text, const ServiceRequest& request) {
    for (const auto& [name, value] : request.headers) {
        if (value.empty()) continue;
        for (std::size_t at = text.find(value); at != std::string::npos; at = text.find(value, at)) {
            text.replace(at, value.size(), "***");
            at += 3;
        }
    }
    return text;
}

curl_mime* build_mime(CURL* handle, const std::vector<ServicePart>& parts) {
    std::unique_ptr<curl_mime, CurlMimeFree> mime(curl_mime_init(handle));
    if (!mime) throw ServiceError("out of memory");
    for (const ServicePart& part : parts) {
        curl_mimepart* field = curl_mime_addpart(mime.get());
        if (field == nullptr) throw ServiceError("out of memory");
        check(curl_mime_name(field, part.name.c_str()));
        check(curl_mime_data(field, part.content.data(), part.content.size()));
        if (part.filename) {
            check(curl_mime_filename(field, part.filename->c_str()));
            if (!part.content_type.empty()) check(curl_mime_type(field, part.content_type.c_str()));
        }
    }
    return mime.release();
}

// Runs the transfer of `curl` while watching the answer: once the connection is made, a
// silence of `silence` (no byte of status line, headers or body) ends it as timed out.
CURLcode perform_watching_silence(CURL* curl, std::chrono::milliseconds silence,
                                  char* error_buffer) {
    using std::chrono::steady_clock;
    std::unique_ptr<CURLM, CurlMultiFree> multi(curl_multi_init());
    if (!multi) throw ServiceError("could not start an HTTP client");
    bool connected = false;
    check(curl_easy_setopt(
        curl, CURLOPT_PREREQFUNCTION, +[](void* flag, char*, char*, int, int) {
            *static_cast<bool*>(flag) = true;
            return CURL_PREREQFUNC_OK;
        }));
    check(curl_easy_setopt(curl, CURLOPT_PREREQDATA, &connected));
    if (curl_multi_add_handle(multi.get(), curl) != CURLM_OK) {
        throw ServiceError("could not start an HTTP client");
    }
    struct Detach {
        CURLM* multi;
        CURL* curl;
        ~Detach() { curl_multi_remove_handle(multi, curl); }
    } detach{multi.get(), curl};

    curl_off_t heard = -1;
    steady_clock::time_point last_heard;
    for (int running = 1;;) {
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
            throw ServiceError("HTTP client failure");
        }
        if (running == 0) break;
        int wait_ms = 1000;
        if (connected) {
            curl_off_t body = 0;
            long header = 0;
            curl_easy_getinfo(curl, CURLINFO_SIZE_DOWNLOAD_T, &body);
            curl_easy_getinfo(curl, CURLINFO_HEADER_SIZE, &header);
            const auto now = steady_clock::now();
            if (body + header != heard) {
                heard = body + header;
                last_heard = now;
            }
            const auto quiet =
                std::chrono::duration_cast<std::chrono::milliseconds>(now - last_heard);
            if (quiet >= silence) {
                std::snprintf(error_buffer, CURL_ERROR_SIZE,
                              "Operation timed out: no answer for %lld milliseconds",
                              static_cast<long long>(quiet.count()));
                return CURLE_OPERATION_TIMEDOUT;
            }
            wait_ms = static_cast<int>(std::min<long long>(wait_ms, (silence - quiet).count()));
        }
        if (curl_multi_poll(multi.get(), nullptr, 0, wait_ms, nullptr) != CURLM_OK) {
            throw ServiceError("HTTP client failure");
        }
    }
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
        if (message->msg == CURLMSG_DONE) return message->data.result;
    }
    return CURLE_OK;
}

}  // namespace

std::optional<std::string> service_address(std::string_view base, std::string_view path,
                                           BaseRule rule) {
    bool https = starts_with_nocase(base, "https://");
    bool http = !https && starts_with_nocase(base, "http://");
    if (!https && !http) return std::nullopt;
    std::string_view rest = base.substr(https ? 8 : 7);
    std::size_t authority_end = rest.find('/');
    std::string_view authority = rest.substr(0, authority_end);
    std::string_view base_path =
        authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);
    // No user part: "http://127.0.0.1@elsewhere" must not pass as loopback.
    if (authority.find('@') != std::string_view::npos) return std::nullopt;

    std::string_view host = authority;
    std::size_t port_colon = authority.rfind(':');
    std::size_t bracket_end = authority.rfind(']');
    if (port_colon != std::string_view::npos &&
        (bracket_end == std::string_view::npos || port_colon > bracket_end)) {
        if (!is_well_formed_port(authority.substr(port_colon + 1))) return std::nullopt;
        host = authority.substr(0, port_colon);
    }
    if (!is_well_formed_host(host) || !is_plain_path(base_path)) return std::nullopt;
    if (http && rule == BaseRule::HttpsOrLoopback && !is_loopback_host(host)) return std::nullopt;

    std::string address(base);
    address.append(path);
    return address;
}

ServiceReply send_service_request(const ServiceRequest& request) {
    init_curl_once();
    std::unique_ptr<CURL, CurlHandleFree> handle(curl_easy_init());
    if (!handle) throw ServiceError("could not start an HTTP client");
    CURL* curl = handle.get();

    char error_buffer[CURL_ERROR_SIZE] = {};
    ServiceReply reply;
    std::unique_ptr<curl_slist, CurlListFree> headers;
    std::unique_ptr<curl_mime, CurlMimeFree> mime;

    auto add_header = [&](const std::string& line) {
        curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
        if (grown == nullptr) throw ServiceError("out of memory");
        (void)headers.release();
        headers.reset(grown);
    };
    for (const auto& [name, value] : request.headers) add_header(name + ": " + value);
    // Bodies are sent at once, never after a wait for "100 Continue".
    add_header("Expect:");

    check(curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer));
    check(curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L));
    check(curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str()));
    check(curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https"));
    check(curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https"));
    check(curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L));
    check(curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L));
    check(curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L));
    check(curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                           static_cast<long>(request.connect_timeout.count())));
    check(curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_timeout.count())));
    check(curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get()));
    check(curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append_body));
    check(curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body));

    if (!request.parts.empty()) {
        mime.reset(build_mime(curl, request.parts));
        check(curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime.get()));
    } else if (request.method == "POST" || !request.body.empty()) {
        check(curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data()));
        check(curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                               static_cast<curl_off_t>(request.body.size())));
    }
    if (request.method == "GET" && request.parts.empty() && request.body.empty()) {
        check(curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L));
    } else if (request.method != "POST") {
        check(curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str()));
    }

    const CURLcode result =
        request.silence_timeout
            ? perform_watching_silence(curl, *request.silence_timeout, error_buffer)
            : curl_easy_perform(curl);
    if (result != CURLE_OK) {
        std::string text = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(result);
        throw ServiceError(without_header_values(std::move(text), request));
    }
    check(curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status));
    return reply;
}

}  // namespace tavolin
