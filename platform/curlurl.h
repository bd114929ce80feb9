// What the program's two downloaders (the TMDb plug-in and talvore-index)
// share about addresses and limits. Header-only: each of them links libcurl
// itself, and the platform library does not.
#pragma once

#include <curl/curl.h>

#include <arpa/inet.h>

#include <cctype>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

namespace curlurl {

// libcurl's global start, once per process, before the first handle.
inline void InitializeCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// One part of a URL as libcurl parses it ("" when absent or unparsable).
inline std::string UrlPart(const std::string& text, CURLUPart part) {
    std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::string();
    char* value = nullptr;
    if (curl_url_get(url.get(), part, &value, 0) != CURLUE_OK || !value) return std::string();
    std::string result(value);
    curl_free(value);
    return result;
}

inline std::string Lowered(std::string text) {
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// A literal loopback address or the name localhost, never a name that only
// starts like one ("127.0.0.1.example.org").
inline bool IsLoopbackHost(const std::string& host) {
    if (Lowered(host) == "localhost" || host == "[::1]") return true;
    in_addr address{};
    return inet_pton(AF_INET, host.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127;
}

// Loopback never goes through a proxy: one from the environment would see
// what is sent in clear to a plain-http local server.
inline constexpr const char* kNoProxy = "localhost,127.0.0.0/8,::1";

// https:// anywhere, or http:// to this machine only (a local server).
inline bool IsHttpsOrLocal(const std::string& url) {
    const std::string scheme = Lowered(UrlPart(url, CURLUPART_SCHEME));
    const std::string host = UrlPart(url, CURLUPART_HOST);
    if (host.empty()) return false;
    if (scheme == "https") return true;
    return scheme == "http" && IsLoopbackHost(host);
}

// An HTTP status that sends the client elsewhere (with a Location).
inline bool IsRedirectStatus(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Whether a redirect from `from` to `to` may be followed: https:// from
// anywhere, plain http:// only from this machine to this machine. A server
// on the network could otherwise be read, or a local one turned into a
// relay to the network, over plain http.
inline bool IsAcceptableRedirect(const std::string& from, const std::string& to) {
    if (!IsHttpsOrLocal(to)) return false;
    if (Lowered(UrlPart(to, CURLUPART_SCHEME)) == "https") return true;
    return Lowered(UrlPart(from, CURLUPART_SCHEME)) == "http" && IsLoopbackHost(UrlPart(from, CURLUPART_HOST));
}

// The address a redirect answer names, as libcurl resolves it against the
// request's; empty when it names none.
inline std::string RedirectTarget(CURL* easy) {
    char* url = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &url) != CURLE_OK || !url) return std::string();
    return url;
}

// Scheme, host and port: what a key is given to, and only that.
inline std::string OriginOf(const std::string& url) {
    std::string port = UrlPart(url, CURLUPART_PORT);
    const std::string scheme = Lowered(UrlPart(url, CURLUPART_SCHEME));
    if (port.empty()) port = scheme == "https" ? "443" : "80";
    return scheme + "://" + Lowered(UrlPart(url, CURLUPART_HOST)) + ":" + port;
}

// `url` with "name=value" added to its query, the value percent-encoded.
inline std::string WithQueryParameter(const std::string& url, const std::string& name, const std::string& value) {
    std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
    const std::string parameter = name + "=" + value;
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK ||
        curl_url_set(parsed.get(), CURLUPART_QUERY, parameter.c_str(), CURLU_APPENDQUERY | CURLU_URLENCODE) != CURLUE_OK)
        return url;
    char* text = nullptr;
    if (curl_url_get(parsed.get(), CURLUPART_URL, &text, 0) != CURLUE_OK || !text) return url;
    std::string result(text);
    curl_free(text);
    return result;
}

// The next number of a comma-separated list at `cursor` (which moves past
// it), when it is lower than `current`: test limits can only shorten.
inline long LowerOnly(const char*& cursor, long current) {
    char* end = nullptr;
    const long value = std::strtol(cursor, &end, 10);
    if (end != cursor && value > 0 && value < current) current = value;
    cursor = *end == ',' ? end + 1 : end;
    return current;
}

}  // namespace curlurl
