#pragma once
// The scrolling of the notices page: a text three client heights tall, moved in units of 5
// pixels. Each request gives a step that keeps the position in 0..maximum.

#include <algorithm>

enum EScrollRequest : int {
    SCROLL_LINE_UP = 0,
    SCROLL_LINE_DOWN = 1,
    SCROLL_PAGE_UP = 2,
    SCROLL_PAGE_DOWN = 3,
    SCROLL_THUMB_TRACK = 5,
    SCROLL_TOP = 6,
    SCROLL_BOTTOM = 7,
};

class CNoticesScroll {
public:
    static constexpr int kUnit = 5; // pixels per scroll unit

    // The page's client height; the text is three times as tall.
    void SetClientHeight(int height) {
        m_nPage = m_nMax = std::max(0, (3 * height - height) / kUnit);
        m_nPos = 0;
    }
    // The step a request makes (already clamped), and the position after it. thumb: the new
    // position of a thumb-track request.
    int Scroll(int request, int thumb = 0) {
        int step = 0;
        switch (request) {
        case SCROLL_LINE_UP:
            step = -1;
            break;
        case SCROLL_LINE_DOWN:
            step = 1;
            break;
        case SCROLL_PAGE_UP:
            step = -std::max(m_nPage, 1);
            break;
        case SCROLL_PAGE_DOWN:
            step = std::max(m_nPage, 1);
            break;
        case SCROLL_THUMB_TRACK:
            step = thumb - m_nPos;
            break;
        case SCROLL_TOP:
            step = -m_nPos;
            break;
        case SCROLL_BOTTOM:
            step = m_nMax - m_nPos;
            break;
        default:
            break;
        }
        step = std::clamp(m_nPos + step, 0, m_nMax) - m_nPos;
        m_nPos += step;
        return step;
    }
    // A wheel turn: line up for a positive turn, line down for a negative one.
    int Wheel(int delta) { return delta > 0 ? Scroll(SCROLL_LINE_UP) : delta < 0 ? Scroll(SCROLL_LINE_DOWN) : 0; }
    int Position() const { return m_nPos; }
    int Maximum() const { return m_nMax; }
    int PageSize() const { return m_nPage; }

private:
    int m_nPage = 0;
    int m_nMax = 0;
    int m_nPos = 0;
};
