// A list downloaded over HTTP(S) with libcurl and handed to the line reader
// as it arrives: nothing of it is kept on disk, and in memory only what
// arrived since the reader last asked. TLS is always verified.
#pragma once

#include "tools/index/bytesource.h"

#include <csignal>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// How long a download may wait, in milliseconds: to connect, and for the
// next byte once connected. The tests shorten them with the environment
// variable TALVORE_INDEX_TEST_LIMITS="connect,stall" (each in ms; a value
// there can only lower a limit).
struct CDownloadLimits {
    long connectMs = 20000;
    long stallMs = 60000;
};
CDownloadLimits DownloadLimitsFromEnvironment();

// https:// anywhere, http:// to this machine only (a local mirror or a
// test server): a list fetched in clear over a network could be changed on
// its way.
bool IsAcceptableDownloadBase(const std::string& url);

class CHttpByteSource final : public CByteSource {
public:
    // `stop`, when set, ends the download at the next check (a signal).
    // `caFile` non-empty: the CA bundle to trust instead of the system's.
    CHttpByteSource(std::string url, const CDownloadLimits& limits, const volatile std::sig_atomic_t* stop,
                    std::string caFile = std::string());
    ~CHttpByteSource() override;
    CHttpByteSource(const CHttpByteSource&) = delete;
    CHttpByteSource& operator=(const CHttpByteSource&) = delete;

    enum class Answer { kOk, kNotFound, kFailed };
    // Sends the request and waits for the first bytes of the answer (or its
    // end), after the redirects curlurl::IsAcceptableRedirect allows.
    // kNotFound for a 404, kFailed with error() set for anything else that
    // is not a success.
    Answer Start();

    long Read(char* into, std::size_t room) override;
    // The length the server announced, 0 when it gave none.
    std::uint64_t size() const override { return m_size; }
    const std::string& url() const { return m_url; }
    // The HTTP status of the answer once it failed, 0 when none came.
    long status() const { return m_status; }

private:
    struct CState;
    Answer StartOne(const std::string& url);
    void Detach();
    // Runs the transfer until bytes wait or it ends; false on a failure.
    bool Pump();
    bool Finished();

    std::string m_url;
    std::string m_caFile;
    CDownloadLimits m_limits;
    const volatile std::sig_atomic_t* m_stop;
    std::unique_ptr<CState> m_state;
    std::uint64_t m_size = 0;
    long m_status = 0;
};
