// HTTP for the plug-in: one libcurl easy handle kept from call to call, so
// that the next film reuses the connection and its TLS session (a failed
// transfer drops it), with the limits a desktop user can live with (10 s to connect, 15 s without a byte,
// 60 s a request, 3 redirects, never to plain http:// off this machine),
// TLS always verified, one retry after a 429
// or a 5xx, answers capped in size, the progress bar moved by the bytes
// received and the user's cancel honoured from libcurl's progress callback.
#pragma once

#include "app/plugin/talvore_plugin.h"

#include <curl/curl.h>

#include <cstddef>
#include <memory>
#include <string>

namespace tmdb {

// The limits, in milliseconds. The tests shorten them through the
// environment variable TALVORE_TMDB_TEST_LIMITS ("connect,stall,total,
// retrywait,searchwindow", each in ms); a value there can only lower a limit.
struct FetchLimits {
    long connectMs = 10000;
    long stallMs = 15000;
    long totalMs = 60000;
    long retryWaitMs = 10000;  // the longest Retry-After honoured
    // At most kSearchesPerWindow searches reach TMDb in any window of this
    // length, whatever asks (search.cpp).
    long searchWindowMs = 1000;
};
FetchLimits LimitsFromEnvironment();

// https:// anywhere, or http:// to this machine only (a local server): the
// key never travels in clear over a network. The scheme and the host are
// libcurl's parse of the URL, never a prefix of its text: "this machine" is
// a literal address of 127.0.0.0/8, [::1] or the name localhost.
bool IsAcceptableBase(const std::string& url);

// The host part of a URL, for messages ("" when it has none).
std::string HostOf(const std::string& url);
// The host and port of a URL as a file-name part ("api.themoviedb.org",
// "127.0.0.1_8080"), for cache entries that belong to one server.
std::string ServerKeyOf(const std::string& url);

// `value` percent-encoded by libcurl for a query.
std::string QueryEscaped(const std::string& value);

enum class FetchStatus {
    kOk,         // 2xx, body complete
    kHttpError,  // another HTTP status, after the retry when one was due
    kTooBig,     // the answer passed the size cap
    kCancelled,  // the user asked to stop
    kTimeout,    // a limit ran out; `seconds` says which
    kFailed,     // no HTTP answer: DNS, TLS, connection, redirects…
};

// What stood in the way of an answer, in the plug-in's own terms: libcurl's
// codes are read once, where the transfer ends, and nowhere else.
enum class FetchFailure {
    kNone,
    kHostNotFound,   // the server's name does not resolve
    kProxyNotFound,  // nor the proxy's
    kRefused,        // nobody listens on the port
    kUnreachable,    // no network, or none that leads to the server
    kNoConnection,   // another failure to connect
    kCertificate,    // the server's certificate is not one to trust for its name
    kSecureChannel,  // another TLS failure
    kRedirects,
    kInterrupted,    // the connection broke before the answer was whole
    kTimeout,
    kTooBig,
    kCancelled,
    kOther,
};

struct FetchResult {
    FetchStatus status = FetchStatus::kFailed;
    FetchFailure failure = FetchFailure::kOther;
    long httpStatus = 0;
    CURLcode code = CURLE_OK;
    std::string body;
    std::string reason;  // libcurl's own words for a failure
    long seconds = 0;    // for kTimeout: the limit that ran out
    long retryAfterMs = 0;  // what the server asked to wait, 0 when it did not say
    std::string refusedRedirect;  // kFailed: the host a redirect named and that was not followed
};

// What proves the user to the API. Either goes only to the server the first
// request of a Get names (scheme, host and port), never to one a redirect
// names: the key is added to each request's query there, the token sent
// in its header.
struct Credentials {
    std::string apiKey;
    std::string bearer;
};

// A failed transfer in one French sentence that names `host`, then libcurl's
// own words, when they tell more, after ". Détails : ".
std::string FailureText(const FetchResult& fetched, const std::string& host);

// One call's use of the kept handle: taken when the call starts, given back
// when it ends unless a transfer failed (a broken connection or a cancelled
// one is not worth keeping).
class CHttpSession {
public:
    // `caFile` non-empty: the CA bundle to trust instead of the system's.
    CHttpSession(const FetchLimits& limits, TalvoreProgress* progress, std::string caFile = std::string());
    ~CHttpSession();
    CHttpSession(const CHttpSession&) = delete;
    CHttpSession& operator=(const CHttpSession&) = delete;

    bool Ready() const { return m_handle != nullptr; }

    // GET `url`, following redirects as curlurl::IsAcceptableRedirect
    // allows, with `credentials` for `url`'s server. The bar moves from
    // `from` to `to` as the body arrives.
    FetchResult Get(const std::string& url, const Credentials& credentials, std::size_t maxBytes, int from, int to);

    // Polls the host's cancel request.
    bool Cancelled() const;
    // Moves the bar forward (never back).
    void SetProgress(int position);

private:
    struct Transfer;
    FetchResult GetOnce(const std::string& url, const Credentials& credentials, std::size_t maxBytes, int from, int to);
    // One request, no redirect followed.
    FetchResult Request(const std::string& url, const std::string& bearer, std::size_t maxBytes, int from, int to);
    // Sleeps `ms` in short steps; false when the user cancelled meanwhile.
    bool Wait(long ms) const;
    static int OnProgress(void* transfer, curl_off_t dlTotal, curl_off_t dlNow, curl_off_t, curl_off_t);
    static std::size_t OnData(char* data, std::size_t size, std::size_t count, void* transfer);

    struct HandleDeleter {
        void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
    };
    std::unique_ptr<CURL, HandleDeleter> m_handle;
    bool m_failed = false;
    FetchLimits m_limits;
    std::string m_caFile;
    TalvoreProgress* m_progress;
    int m_position = 0;
};

}  // namespace tmdb
