/*
 * Draws the bar over itself on one line; m_shown spares needless redraws and tells Clear whether
 * anything needs wiping.
 */
#include "tools/index/progressbar.h"

#include <algorithm>

void CProgressBar::Show(const std::string& label, double share) {
    if (!m_enabled) return;
    const int percent = std::clamp(int(share * 100), 0, 100);
    if (percent == m_shown) return;
    m_shown = percent;
    constexpr int kWidth = 30;
    // Rounds down: 50 percent fills 15 cells, 99 fills 29, and only 100 fills all 30.
    const int filled = percent * kWidth / 100;
    std::fprintf(m_out, "\r%s [%s%s] %3d%%", label.c_str(), std::string(std::size_t(filled), '#').c_str(),
                 std::string(std::size_t(kWidth - filled), '-').c_str(), percent);
    std::fflush(m_out);
}

void CProgressBar::Clear() {
    if (!m_enabled || m_shown < 0) return;
    std::fputs("\r\033[K", m_out);
    std::fflush(m_out);
    m_shown = -1;
}
