/*
 * Pulls an HTTP answer through a libcurl multi handle without a thread of its own: the transfer
 * moves while Start or Read is running Pump. OnData appends what arrives to a pending buffer, and
 * Read copies it out from there. Start has to come first, since it creates the handles; it makes
 * one request per hop, each with a fresh CState, and returns once list bytes wait or the answer
 * has ended. After a failure, Read answers -1.
 */
#include "tools/index/httpsource.h"

#include "platform/curlurl.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

using Clock = std::chrono::steady_clock;

// Beyond this much waiting, libcurl is paused until the reader catches up.
constexpr std::size_t kMaxPending = std::size_t(4) << 20;
// Start compares this with a hop count that begins at 0, so five redirects are followed and the
// sixth fails: six requests at the most.
constexpr int kMaxRedirects = 5;

}  // namespace

CDownloadLimits DownloadLimitsFromEnvironment() {
    CDownloadLimits limits;
    const char* text = std::getenv("TALVORE_INDEX_TEST_LIMITS");
    if (!text) return limits;
    limits.connectMs = curlurl::LowerOnly(text, limits.connectMs);
    limits.stallMs = curlurl::LowerOnly(text, limits.stallMs);
    return limits;
}

bool IsAcceptableDownloadBase(const std::string& url) { return curlurl::IsHttpsOrLocal(url); }

// What one hop needs. The members are destroyed in reverse order, so the easy handle goes before
// the multi handle; it must have been detached by then. libcurl holds pointers to this object and
// to `reason`, so it stays at one address on the heap for the whole transfer.
struct CHttpByteSource::CState {
    struct MultiDeleter {
        void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
    };
    struct EasyDeleter {
        void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
    };
    std::unique_ptr<CURLM, MultiDeleter> multi;
    std::unique_ptr<CURL, EasyDeleter> easy;
    bool attached = false;
    std::vector<char> pending;  // arrived, not yet read
    std::size_t pendingBegin = 0;
    bool paused = false;
    bool done = false;
    CURLcode result = CURLE_OK;
    Clock::time_point lastData;
    char reason[CURL_ERROR_SIZE] = {};

    std::size_t Waiting() const { return pending.size() - pendingBegin; }

    // Called by libcurl from inside curl_multi_perform or curl_easy_pause. Returning the full byte
    // count means the data was taken, even when it is dropped, as for a redirect's body; a smaller
    // count would end the transfer with an error.
    static std::size_t OnData(char* data, std::size_t size, std::size_t count, void* self) {
        auto* state = static_cast<CState*>(self);
        const std::size_t bytes = size * count;
        // A redirect's page is no list.
        long status = 0;
        curl_easy_getinfo(state->easy.get(), CURLINFO_RESPONSE_CODE, &status);
        if (curlurl::IsRedirectStatus(status)) return bytes;
        // The test comes before the append, so the buffer can pass kMaxPending by one block.
        // libcurl keeps a refused block and delivers it again once the transfer is resumed, so
        // nothing is lost.
        if (state->Waiting() >= kMaxPending) {
            state->paused = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        // Space is reclaimed when all of it was read, which spares moving the unread bytes to the
        // front.
        if (state->pendingBegin == state->pending.size()) {
            state->pending.clear();
            state->pendingBegin = 0;
        }
        state->pending.insert(state->pending.end(), data, data + bytes);
        state->lastData = Clock::now();
        return bytes;
    }
};

CHttpByteSource::CHttpByteSource(std::string url, const CDownloadLimits& limits,
                                 const volatile std::sig_atomic_t* stop, std::string caFile)
    : m_url(std::move(url)), m_caFile(std::move(caFile)), m_limits(limits), m_stop(stop), m_state(std::make_unique<CState>()) {}

CHttpByteSource::~CHttpByteSource() { Detach(); }

// Can be called twice: `attached` makes the second call do nothing, as when Start has detached a
// hop and the destructor follows.
void CHttpByteSource::Detach() {
    if (m_state->attached) curl_multi_remove_handle(m_state->multi.get(), m_state->easy.get());
    m_state->attached = false;
}

// libcurl follows no redirect itself: each hop is judged here before any
// connection to it.
CHttpByteSource::Answer CHttpByteSource::Start() {
    std::string current = m_url;
    for (int hop = 0;; ++hop) {
        const Answer answer = StartOne(current);
        long status = 0;
        curl_easy_getinfo(m_state->easy.get(), CURLINFO_RESPONSE_CODE, &status);
        const std::string next = curlurl::RedirectTarget(m_state->easy.get());
        // OnData drops a redirect's body, so Pump runs such an answer to its end and `done` is
        // set. A list with bytes waiting leaves here with the transfer still under way.
        if (answer != Answer::kOk || !m_state->done || !curlurl::IsRedirectStatus(status) || next.empty()) return answer;
        if (hop == kMaxRedirects) return Fail("too many redirects"), Answer::kFailed;
        if (!curlurl::IsAcceptableRedirect(current, next))
            return Fail("the server sends to " + next +
                        ", refused: plain http:// is followed only from this machine to this machine"),
                   Answer::kFailed;
        // The old handles must be apart before the new state replaces them, or the easy handle
        // would be freed while the multi handle still refers to it.
        Detach();
        m_state = std::make_unique<CState>();
        current = next;
    }
}

CHttpByteSource::Answer CHttpByteSource::StartOne(const std::string& url) {
    curlurl::InitializeCurlOnce();
    CState& s = *m_state;
    s.multi.reset(curl_multi_init());
    s.easy.reset(curl_easy_init());
    // The exact words count: SourceFailure and ReadFailure in indexcommand.cpp compare them to
    // tell want of memory from a network failure.
    if (!s.multi || !s.easy) return Fail("out of memory"), Answer::kFailed;
    CURL* easy = s.easy.get();
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_USERAGENT, "talvore-index/1.0");
    // Keeps libcurl from using signals for its timeouts, which would not suit a process where the
    // reader pulls the data on another thread.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_NOPROXY, curlurl::kNoProxy);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    if (!m_caFile.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, m_caFile.c_str());
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, m_limits.connectMs);
    // A status of 400 or more ends the transfer with CURLE_HTTP_RETURNED_ERROR, so an error page
    // is not taken for list data.
    curl_easy_setopt(easy, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 256L * 1024);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &CState::OnData);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &s);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, s.reason);
    if (curl_multi_add_handle(s.multi.get(), easy) != CURLM_OK) return Fail("out of memory"), Answer::kFailed;
    s.attached = true;
    // The stall clock starts with the request, so the wait for the connection and for the first
    // byte counts too.
    s.lastData = Clock::now();

    if (!Pump()) {
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &m_status);
        return m_status == 404 ? Answer::kNotFound : Answer::kFailed;
    }
    curl_off_t length = -1;
    if (curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length > 0)
        m_size = std::uint64_t(length);
    return Answer::kOk;
}

// The transfer's outcome once libcurl says it ended.
bool CHttpByteSource::Finished() {
    CState& s = *m_state;
    s.done = true;
    if (s.result == CURLE_OK) return true;
    curl_easy_getinfo(s.easy.get(), CURLINFO_RESPONSE_CODE, &m_status);
    if (s.result == CURLE_HTTP_RETURNED_ERROR) return Fail("the server answered HTTP " + std::to_string(m_status)), false;
    // Both mean that the connection broke after the answer had begun. libcurl's detailed text is
    // preferred when it left one, the general text for the code otherwise.
    if (s.result == CURLE_PARTIAL_FILE || s.result == CURLE_RECV_ERROR)
        return Fail(std::string("the download was cut short (") + (s.reason[0] ? s.reason : curl_easy_strerror(s.result)) +
                    ")"),
               false;
    return Fail(std::string("download failed: ") + (s.reason[0] ? s.reason : curl_easy_strerror(s.result))), false;
}

// Returns at once while unread bytes wait, so the network is not touched until the reader has
// emptied the buffer. True with nothing waiting means the answer is complete.
bool CHttpByteSource::Pump() {
    CState& s = *m_state;
    while (s.Waiting() == 0 && !s.done) {
        if ((m_stop && *m_stop) || m_aborted) return Fail("interrupted"), false;
        if (s.paused) {
            // Cleared before the call, because curl_easy_pause may run OnData at once and that may
            // pause the transfer again.
            s.paused = false;
            curl_easy_pause(s.easy.get(), CURLPAUSE_CONT);
            continue;
        }
        int running = 0;
        if (curl_multi_perform(s.multi.get(), &running) != CURLM_OK) return Fail("download failed"), false;
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(s.multi.get(), &left))
            if (message->msg == CURLMSG_DONE) {
                s.result = message->data.result;
                if (!Finished()) return false;
            }
        if (s.Waiting() > 0 || s.done) break;
        // libcurl keeps its own connect limit; the stall is ours, measured
        // from the last byte received, so that a slow but moving download
        // goes on as long as it moves.
        const long quiet = long(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - s.lastData).count());
        if (quiet >= m_limits.stallMs)
            return Fail("no data for " + std::to_string((quiet + 500) / 1000) + " s: the server stopped sending"), false;
        // Sleeps 100 ms at the most, so that a stop is noticed soon, and less when the stall limit
        // is nearer: with 60000 ms allowed and 59960 quiet, it waits 40.
        curl_multi_poll(s.multi.get(), nullptr, 0, int(std::min(100L, m_limits.stallMs - quiet)), nullptr);
    }
    return true;
}

// Gives the bytes copied, 0 at the end of the answer and -1 on a failure. It may give fewer than
// `room`: it waits for some data, not for a full block.
long CHttpByteSource::Read(char* into, std::size_t room) {
    if (!error().empty()) return -1;
    if (!Pump()) return -1;
    CState& s = *m_state;
    const std::size_t bytes = std::min(room, s.Waiting());
    if (bytes == 0) return 0;
    std::memcpy(into, s.pending.data() + s.pendingBegin, bytes);
    s.pendingBegin += bytes;
    m_delivered += bytes;
    return long(bytes);
}
