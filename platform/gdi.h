// Our stand-in for the platform's palette and device-context calls: a logical
// palette of up to 256 entries, and a device context that is a 32-bit RGB
// surface with a selected palette, onto which bottom-up DIBs are blitted.
#pragma once

#include "platform/windef.h"

#include <cstdint>
#include <vector>

// ---------------------------------------------------------------------------
// Logical palettes
// ---------------------------------------------------------------------------

// What a palette handle points at. Made by CreatePalette, destroyed by
// DeleteObject; the stock default palette is never destroyed.
struct PaletteObject {
    std::vector<PALETTEENTRY> entries;  // at most 256
    bool stock = false;
};
using HPALETTE = PaletteObject*;

constexpr int DEFAULT_PALETTE = 15;
constexpr int DEFAULT_PALETTE_SIZE = 20;

// A palette from a version-0x300 description; null for a null description,
// another version, or more than 256 entries.
HPALETTE CreatePalette(const LOGPALETTE* description);
// Destroys a palette made by CreatePalette; the stock palette is left alone.
BOOL DeleteObject(HPALETTE palette);
// GetStockObject(DEFAULT_PALETTE): the platform's 20 static colours.
HPALETTE GetStockObject(int which);
// Copies entries [start, start + count) that exist; returns how many were copied.
UINT GetPaletteEntries(HPALETTE palette, UINT start, UINT count, PALETTEENTRY* entries);
// The entry nearest to the colour by squared RGB distance, the lowest index
// winning ties; 0 for an empty or null palette.
UINT GetNearestPaletteIndex(HPALETTE palette, COLORREF color);
// For a palette: writes the entry count as a WORD into `out` (size >= 2);
// returns the bytes written, 0 on failure.
int GetObjectA(HPALETTE palette, int size, void* out);

// The platform's palette object wrapper: owns at most one handle.
class CPalette {
public:
    CPalette() = default;
    CPalette(const CPalette&) = delete;
    CPalette& operator=(const CPalette&) = delete;
    virtual ~CPalette();

    BOOL CreatePalette(const LOGPALETTE* description);
    BOOL Attach(HPALETTE palette);  // 0 when it already holds one or palette is null
    HPALETTE Detach();
    BOOL DeleteObject();
    HPALETTE GetSafeHandle() const { return m_hObject; }
    operator HPALETTE() const { return m_hObject; }

    int GetEntryCount() const;
    UINT GetPaletteEntries(UINT start, UINT count, PALETTEENTRY* entries) const;
    UINT GetNearestPaletteIndex(COLORREF color) const;

    HPALETTE m_hObject = nullptr;
};

// ---------------------------------------------------------------------------
// Device context
// ---------------------------------------------------------------------------

constexpr UINT DIB_RGB_COLORS = 0;
constexpr UINT DIB_PAL_COLORS = 1;
constexpr DWORD SRCCOPY = 0x00CC0020;
constexpr DWORD SRCAND = 0x008800C6;
constexpr DWORD SRCPAINT = 0x00EE0086;
constexpr int BLACKONWHITE = 1;
constexpr int WHITEONBLACK = 2;
constexpr int COLORONCOLOR = 3;
constexpr int HALFTONE = 4;

// The depths a DIB may have here: 1, 2, 4, 8, 16, 24 and 32 bits.
bool IsSupportedDibDepth(int bitCount);

class CDC;
using HDC = CDC*;

// A drawing surface of width x height pixels, each 0x00RRGGBB (the layout of
// QImage::Format_RGB32), top row first, with a selected palette. A CDC made
// without a size has no device handle: drawing onto it does nothing.
class CDC {
public:
    CDC() = default;
    CDC(int width, int height) { CreateSurface(width, height); }

    // Makes (or remakes) the surface, filled with `fill`. 0 for sizes <= 0 or too large.
    BOOL CreateSurface(int width, int height, std::uint32_t fill = 0);
    HDC GetSafeHdc() { return m_pixels.empty() ? nullptr : this; }

    int Width() const { return m_width; }
    int Height() const { return m_height; }
    std::uint32_t* Bits() { return m_pixels.data(); }
    const std::uint32_t* Bits() const { return m_pixels.data(); }
    std::uint32_t GetPixel(int x, int y) const;  // 0 outside the surface
    void Fill(std::uint32_t color);

    // Selects `palette` (null: the stock default palette) and returns the one
    // it replaces, which is null when the default palette was selected.
    CPalette* SelectPalette(CPalette* palette, BOOL forceBackground);
    UINT RealizePalette();
    HPALETTE GetSelectedPalette() const;
    int SetStretchBltMode(int mode);  // returns the previous mode
    int GetStretchBltMode() const { return m_stretchMode; }

    // One-to-one copy of a rectangle of a bottom-up DIB; (srcX, srcY) is
    // measured from the bottom-left of the DIB; scan lines [startScan,
    // startScan + lines) are those held in `bits`. Returns the lines drawn.
    int SetDIBitsToDevice(int x, int y, int width, int height, int srcX, int srcY,
                          UINT startScan, UINT lines, const void* bits,
                          const BITMAPINFO* info, UINT colorUse);
    // Scaled copy with a raster operation (SRCCOPY, SRCAND, SRCPAINT),
    // dropping or repeating rows and columns. The source rectangle is measured
    // from the bottom-left of the bottom-up DIB. Returns the lines drawn.
    int StretchDIBits(int x, int y, int width, int height, int srcX, int srcY,
                      int srcWidth, int srcHeight, const void* bits,
                      const BITMAPINFO* info, UINT colorUse, DWORD rop);

private:
    int m_width = 0;
    int m_height = 0;
    std::vector<std::uint32_t> m_pixels;
    CPalette* m_selected = nullptr;  // null: the stock default palette
    int m_stretchMode = BLACKONWHITE;
};
