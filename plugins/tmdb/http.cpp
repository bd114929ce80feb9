/*
 * Fetches an address over libcurl within limits of size, time and redirects, and words a failure
 * in French for the user. A CHttpSession takes the kept handle for itself when built and offers it
 * back when destroyed, so that a later session can reuse its connections. Get repeats a refused
 * call once, GetOnce follows the redirects, and Request makes a single transfer, during which
 * libcurl calls OnData and OnProgress. Request sorts the outcome into a FetchResult with
 * FailureOf, and FailureText turns that result into a sentence.
 */
#include "plugins/tmdb/http.h"

#include "platform/curlurl.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace tmdb {

namespace {

constexpr long kDefaultRetryWaitMs = 1000;  // when a 429 or a 5xx names no wait
constexpr int kMaxRedirects = 3;

struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

#ifndef TALVORE_VERSION
#define TALVORE_VERSION "1.0"
#endif
constexpr const char* kUserAgent = "Talvore/" TALVORE_VERSION " (tmdb plug-in)";

using HandlePointer = std::unique_ptr<CURL, void (*)(CURL*)>;

// The handle kept between calls, with its connections and TLS sessions.
struct KeptHandle {
    std::mutex mutex;
    HandlePointer handle{nullptr, curl_easy_cleanup};
};
KeptHandle& Kept() {
    static KeptHandle kept;
    return kept;
}

// `osError` counts only when the connection could not be made. CURLE_WRITE_ERROR falls to kOther
// here; Request changes that to kTooBig when OnData stopped the transfer for its size.
FetchFailure FailureOf(CURLcode code, long osError) {
    switch (code) {
    case CURLE_OK:
        return FetchFailure::kNone;
    case CURLE_COULDNT_RESOLVE_HOST:
        return FetchFailure::kHostNotFound;
    case CURLE_COULDNT_RESOLVE_PROXY:
        return FetchFailure::kProxyNotFound;
    case CURLE_COULDNT_CONNECT:
        if (osError == ECONNREFUSED) return FetchFailure::kRefused;
        if (osError == ENETUNREACH || osError == EHOSTUNREACH || osError == ENETDOWN) return FetchFailure::kUnreachable;
        return FetchFailure::kNoConnection;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
        return FetchFailure::kCertificate;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_USE_SSL_FAILED:
        return FetchFailure::kSecureChannel;
    case CURLE_TOO_MANY_REDIRECTS:
        return FetchFailure::kRedirects;
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
        return FetchFailure::kInterrupted;
    case CURLE_OPERATION_TIMEDOUT:
        return FetchFailure::kTimeout;
    case CURLE_FILESIZE_EXCEEDED:
        return FetchFailure::kTooBig;
    case CURLE_ABORTED_BY_CALLBACK:
        return FetchFailure::kCancelled;
    default:
        return FetchFailure::kOther;
    }
}

}  // namespace

// Outcomes that return at once are complete sentences; those that break get libcurl's own reason
// added as details when there is one.
std::string FailureText(const FetchResult& fetched, const std::string& host) {
    std::string text;
    // Looked at first: GetOnce refuses a redirect after a transfer that went well, so `failure`
    // does not tell of it and the switch would give the general text.
    if (!fetched.refusedRedirect.empty())
        return "Redirection de " + host + " vers " + fetched.refusedRedirect +
               " refusée : hors de cette machine, seule une adresse https:// est suivie";
    switch (fetched.failure) {
    case FetchFailure::kTimeout:
        return "Pas de réponse de " + host + " en " + std::to_string(fetched.seconds) + " s";
    case FetchFailure::kTooBig:
        return "Réponse de " + host + " trop volumineuse";
    case FetchFailure::kRedirects:
        return "Trop de redirections depuis " + host;
    case FetchFailure::kHostNotFound:
        text = "Serveur " + host + " introuvable : vérifiez votre connexion à Internet";
        break;
    case FetchFailure::kProxyNotFound:
        text = "Serveur proxy introuvable : vérifiez le réglage du proxy";
        break;
    case FetchFailure::kRefused:
        text = "Le serveur " + host + " refuse la connexion";
        break;
    case FetchFailure::kUnreachable:
        text = "Pas de connexion au réseau pour joindre " + host;
        break;
    case FetchFailure::kNoConnection:
        text = "Impossible de joindre " + host;
        break;
    case FetchFailure::kCertificate:
        text = "Certificat de " + host + " refusé : la connexion ne serait pas sûre";
        break;
    case FetchFailure::kSecureChannel:
        text = "Connexion sécurisée avec " + host + " impossible";
        break;
    case FetchFailure::kInterrupted:
        text = "Connexion avec " + host + " interrompue";
        break;
    default:
        text = "Échec de la connexion à " + host;
        break;
    }
    return fetched.reason.empty() ? text : text + ". Détails : " + fetched.reason;
}

// Without the variable the defaults of FetchLimits stand. With it, the same text is applied to
// each of the five limits below.
FetchLimits LimitsFromEnvironment() {
    FetchLimits limits;
    const char* text = std::getenv("TALVORE_TMDB_TEST_LIMITS");
    if (!text) return limits;
    limits.connectMs = curlurl::LowerOnly(text, limits.connectMs);
    limits.stallMs = curlurl::LowerOnly(text, limits.stallMs);
    limits.totalMs = curlurl::LowerOnly(text, limits.totalMs);
    limits.retryWaitMs = curlurl::LowerOnly(text, limits.retryWaitMs);
    limits.searchWindowMs = curlurl::LowerOnly(text, limits.searchWindowMs);
    return limits;
}

bool IsAcceptableBase(const std::string& url) { return curlurl::IsHttpsOrLocal(url); }

std::string HostOf(const std::string& url) { return curlurl::UrlPart(url, CURLUPART_HOST); }

// Lower case makes one key of a host however it is typed, and the port keeps two servers on one
// machine apart: localhost with port 8080 gives "localhost_8080". The key goes into cache file
// names, so other characters, a slash or a colon among them, become "_", and its length is
// bounded.
std::string ServerKeyOf(const std::string& url) {
    std::string key = curlurl::Lowered(HostOf(url));
    const std::string port = curlurl::UrlPart(url, CURLUPART_PORT);
    if (!port.empty()) key += "_" + port;
    for (char& c : key)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_') c = '_';
    return key.substr(0, 100);
}

std::string QueryEscaped(const std::string& value) {
    curlurl::InitializeCurlOnce();
    // The text returned belongs to libcurl and must go back through curl_free. A failure gives "",
    // which the key check in GetOnce relies on.
    char* escaped = curl_easy_escape(nullptr, value.data(), int(value.size()));
    if (!escaped) return std::string();
    std::string result(escaped);
    curl_free(escaped);
    return result;
}

// What the two callbacks of one transfer share.
struct CHttpSession::Transfer {
    CHttpSession* session;
    std::string* body;
    std::size_t maxBytes;
    int from, to;
    bool tooBig = false;
};

CHttpSession::CHttpSession(const FetchLimits& limits, TalvoreProgress* progress, std::string caFile)
    : m_limits(limits), m_caFile(std::move(caFile)), m_progress(progress) {
    curlurl::InitializeCurlOnce();
    {
        std::lock_guard<std::mutex> lock(Kept().mutex);
        // The slot is left empty until a session gives a handle back. A session built meanwhile
        // finds null there and makes a handle of its own.
        m_handle.reset(Kept().handle.release());
    }
    if (!m_handle) m_handle.reset(curl_easy_init());
}

CHttpSession::~CHttpSession() {
    // After a failed transfer the handle is not kept, so the next session starts with fresh
    // connections.
    if (!m_handle || m_failed) return;
    // Nothing of this call may stay on the handle but its connections.
    curl_easy_reset(m_handle.get());
    std::lock_guard<std::mutex> lock(Kept().mutex);
    // When two sessions ran side by side, the first to end fills the slot and the other's handle
    // is not kept.
    if (!Kept().handle) Kept().handle.reset(m_handle.release());
}

// Without a progress object or a `cancelled` callback the answer is always no.
bool CHttpSession::Cancelled() const {
    return m_progress && m_progress->cancelled && m_progress->cancelled(m_progress->window) != 0;
}

// The position only moves forward, so a second try or a further redirect, which counts again from
// `from`, does not pull the bar back: after 60, a report of 20 is dropped.
void CHttpSession::SetProgress(int position) {
    position = std::clamp(position, 0, 100);
    if (position <= m_position) return;
    m_position = position;
    if (m_progress && m_progress->setPos) m_progress->setPos(m_progress->window, position);
}

// Sleeps in slices of at most 50 ms, so that a cancel is noticed quickly. Returns false when
// cancelled, also when that happens during the last slice.
bool CHttpSession::Wait(long ms) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
        if (Cancelled()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(ms, 50L)));
    }
    return !Cancelled();
}

int CHttpSession::OnProgress(void* data, curl_off_t dlTotal, curl_off_t dlNow, curl_off_t, curl_off_t) {
    auto* transfer = static_cast<Transfer*>(data);
    // A non-zero return makes libcurl stop with CURLE_ABORTED_BY_CALLBACK, which Request reports
    // as kCancelled. libcurl calls this even while no data arrives, so a stalled transfer can be
    // cancelled too.
    if (transfer->session->Cancelled()) return 1;
    // The total is 0 while the length is unknown; the bar then stays where it is. With `from` 20
    // and `to` 80, half the bytes give 20 + 30 = 50.
    if (dlTotal > 0) {
        const double share = double(std::min(dlNow, dlTotal)) / double(dlTotal);
        transfer->session->SetProgress(transfer->from + int(share * (transfer->to - transfer->from)));
    }
    return 0;
}

std::size_t CHttpSession::OnData(char* data, std::size_t size, std::size_t count, void* userData) {
    auto* transfer = static_cast<Transfer*>(userData);
    const std::size_t bytes = size * count;
    // The body never grows past maxBytes, so the subtraction cannot wrap. The bytes counted are
    // those after gzip is undone, which may be far more than the length the server announced.
    if (bytes > transfer->maxBytes - transfer->body->size()) {
        transfer->tooBig = true;
        // Taking fewer bytes than offered makes libcurl fail with CURLE_WRITE_ERROR; `tooBig`
        // tells Request why.
        return 0;
    }
    transfer->body->append(data, bytes);
    return bytes;
}

FetchResult CHttpSession::Get(const std::string& url, const Credentials& credentials, std::size_t maxBytes, int from,
                              int to) {
    // The time limits hold for each Request, not for the whole call: with two tries of up to four
    // requests each, a Get can take eight times totalMs, plus the wait between the tries.
    FetchResult result = GetOnce(url, credentials, maxBytes, from, to);
    const bool retry = result.status == FetchStatus::kHttpError &&
                       (result.httpStatus == 429 || result.httpStatus >= 500);
    if (!retry) return result;
    const long wait = result.retryAfterMs > 0 ? result.retryAfterMs : kDefaultRetryWaitMs;
    // The server's wait is capped: when it asks for 120 s and retryWaitMs is lower, the second try
    // comes after retryWaitMs.
    if (!Wait(std::min(wait, m_limits.retryWaitMs))) {
        result.status = FetchStatus::kCancelled;
        return result;
    }
    // The second try starts again from `url`, not from where a redirect had led, and its result is
    // final, whatever it is.
    return GetOnce(url, credentials, maxBytes, from, to);
}

// libcurl follows no redirect itself: each hop is judged here before any
// connection to it, and the key goes only where it was meant to.
FetchResult CHttpSession::GetOnce(const std::string& url, const Credentials& credentials, std::size_t maxBytes,
                                  int from, int to) {
    const std::string keyOrigin = curlurl::OriginOf(url);
    std::string current = url;
    for (int hop = 0;; ++hop) {
        // Judged anew at each hop: a redirect to another origin gets neither key nor bearer, and
        // one that comes back to the first origin gets them again.
        const bool ours = curlurl::OriginOf(current) == keyOrigin;
        const std::string address =
            ours && !credentials.apiKey.empty() ? curlurl::WithQueryParameter(current, "api_key", credentials.apiKey) : current;
        FetchResult result = Request(address, ours ? credentials.bearer : std::string(), maxBytes, from, to);
        if (result.status != FetchStatus::kHttpError || !curlurl::IsRedirectStatus(result.httpStatus)) return result;
        // Read from the handle before the next Request resets it. A redirect status without a
        // target is handed back as the HTTP error it is.
        const std::string next = curlurl::RedirectTarget(m_handle.get());
        if (next.empty()) return result;
        result.body.clear();
        // Hops count from 0, so three redirects are followed and a fourth, met at hop 3, fails
        // after four requests. No transfer failed here, so the fields are filled in by hand as
        // FailureText expects them.
        if (hop == kMaxRedirects) {
            result.status = FetchStatus::kFailed;
            result.code = CURLE_TOO_MANY_REDIRECTS;
            result.failure = FetchFailure::kRedirects;
            result.reason.clear();
            return result;
        }
        // A key the server put into the address it names is no more sent on
        // than one of ours.
        const bool carriesKey = !credentials.apiKey.empty() && curlurl::OriginOf(next) != keyOrigin &&
                                next.find(QueryEscaped(credentials.apiKey)) != std::string::npos;
        // The key is searched for in its escaped form, as it would stand in a query. Should the
        // escaping fail, the empty text is found at once and a redirect to another origin is
        // refused.
        if (!curlurl::IsAcceptableRedirect(current, next) || carriesKey) {
            result.status = FetchStatus::kFailed;
            result.code = CURLE_UNSUPPORTED_PROTOCOL;
            result.refusedRedirect = HostOf(next);
            result.reason.clear();
            return result;
        }
        current = next;
    }
}

FetchResult CHttpSession::Request(const std::string& url, const std::string& bearer, std::size_t maxBytes, int from,
                                  int to) {
    FetchResult result;
    if (!m_handle) return result;
    // Asked before any connection, since the progress callback runs only once the transfer has
    // begun.
    if (Cancelled()) {
        result.status = FetchStatus::kCancelled;
        return result;
    }
    CURL* handle = m_handle.get();
    // Clears the options of the previous hop, among them an Authorization header and pointers to
    // locals that are gone. The open connections stay.
    curl_easy_reset(handle);

    curl_slist* list = curl_slist_append(nullptr, "Accept: application/json");
    if (list && !bearer.empty()) {
        const std::string authorization = "Authorization: Bearer " + bearer;
        // A failed append returns null and leaves the old list as it was, so `list` is replaced
        // only on success and is still freed.
        if (curl_slist* longer = curl_slist_append(list, authorization.c_str())) list = longer;
    }
    // libcurl keeps the pointer without copying the list, so it has to outlive curl_easy_perform.
    const std::unique_ptr<curl_slist, ListDeleter> headers(list);
    char reason[CURL_ERROR_SIZE] = {};
    Transfer transfer{this, &result.body, maxBytes, from, to};

    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(handle, CURLOPT_USERAGENT, kUserAgent);
    curl_easy_setopt(handle, CURLOPT_NOPROXY, curlurl::kNoProxy);
    if (!m_caFile.empty()) curl_easy_setopt(handle, CURLOPT_CAINFO, m_caFile.c_str());
    // gzip alone: every server gives it for next to nothing, where brotli at
    // a small server's default level takes it longer than the whole transfer.
    curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "gzip");
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);  // a worker thread: no SIGALRM for DNS timeouts
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, m_limits.connectMs);
    // Together with the next option this is the stall limit: less than a byte a second for that
    // long ends the transfer as a timeout. The option takes whole seconds, so 1500 ms is rounded
    // up to 2; the minimum of 1 is there because 0 would turn the check off.
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, std::max(1L, (m_limits.stallMs + 999) / 1000));
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, m_limits.totalMs);
    // Refuses at the start a body whose announced length is too big; OnData catches those that
    // announce none or unpack to more.
    curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(maxBytes));
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &CHttpSession::OnData);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
    // Progress is off by default, and without this OnProgress would never be called, so a running
    // transfer could not be cancelled.
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &CHttpSession::OnProgress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, reason);

    result.code = curl_easy_perform(handle);
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &result.httpStatus);
    curl_off_t retryAfter = 0;
    // Capped at an hour before the conversion, so that the 3 600 000 ms at most fit even a 32-bit
    // long.
    if (curl_easy_getinfo(handle, CURLINFO_RETRY_AFTER, &retryAfter) == CURLE_OK && retryAfter > 0)
        result.retryAfterMs = long(std::min<curl_off_t>(retryAfter, 3600)) * 1000;
    result.reason = reason[0] ? reason : curl_easy_strerror(result.code);
    // `reason` is a local array, and libcurl must not keep its address on a handle that outlives
    // this call.
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, nullptr);
    long osError = 0;
    curl_easy_getinfo(handle, CURLINFO_OS_ERRNO, &osError);
    result.failure = FailureOf(result.code, osError);

    switch (result.code) {
    case CURLE_OK:
        // An answer such as 404 is still CURLE_OK to libcurl; it becomes kHttpError here and keeps
        // its body for the caller.
        result.status = result.httpStatus >= 200 && result.httpStatus < 300 ? FetchStatus::kOk : FetchStatus::kHttpError;
        result.reason.clear();
        break;
    case CURLE_ABORTED_BY_CALLBACK:
        result.status = FetchStatus::kCancelled;
        break;
    case CURLE_FILESIZE_EXCEEDED:
        result.status = FetchStatus::kTooBig;
        break;
    case CURLE_WRITE_ERROR:
        result.status = transfer.tooBig ? FetchStatus::kTooBig : FetchStatus::kFailed;
        if (transfer.tooBig) result.failure = FetchFailure::kTooBig;
        break;
    case CURLE_OPERATION_TIMEDOUT: {
        result.status = FetchStatus::kTimeout;
        curl_off_t connected = 0, elapsed = 0;
        curl_easy_getinfo(handle, CURLINFO_CONNECT_TIME_T, &connected);
        curl_easy_getinfo(handle, CURLINFO_TOTAL_TIME_T, &elapsed);
        // libcurl has one code for every timeout, so the limit that ran out is worked out from the
        // times. No connection means connectMs. A total within 250 ms of totalMs means totalMs:
        // with 20000, a stop at 19.8 s gives 20050 and counts. Anything else is a stall.
        long limitMs = m_limits.stallMs;
        if (connected == 0)
            limitMs = m_limits.connectMs;
        else if (elapsed / 1000 + 250 >= m_limits.totalMs)
            limitMs = m_limits.totalMs;
        // Rounded to the nearest second for FailureText, but never 0: 1500 ms reads as 2 s and 400
        // ms as 1 s.
        result.seconds = std::max(1L, (limitMs + 500) / 1000);
        break;
    }
    default:
        result.status = FetchStatus::kFailed;
        break;
    }
    // No part of a body is handed on after a failed transfer. One failure marks the whole session,
    // even if a later Get succeeds; an HTTP error does not, as the connection itself worked.
    if (result.status != FetchStatus::kOk && result.status != FetchStatus::kHttpError) {
        result.body.clear();
        m_failed = true;
    }
    return result;
}

}  // namespace tmdb
