// A one-line progress bar for a terminal: the share of the compressed input
// read, redrawn in place, cleared at the end. Silent when not enabled, so a
// log or a pipe never fills with it.
#pragma once

#include <cstdio>
#include <string>

class CProgressBar {
public:
    CProgressBar(std::FILE* out, bool enabled) : m_out(out), m_enabled(enabled) {}
    ~CProgressBar() { Clear(); }
    CProgressBar(const CProgressBar&) = delete;
    CProgressBar& operator=(const CProgressBar&) = delete;

    // Shows `label` and `share` (0 to 1); redraws only when the percent changes.
    void Show(const std::string& label, double share);
    void Clear();

private:
    std::FILE* m_out;
    bool m_enabled;
    int m_shown = -1;  // percent on screen, -1 when nothing is
};
