// JPEG files, through libjpeg.
#pragma once

#include "image/impl.h"

class CImageJpeg : public CImageFile {
public:
    using CImageFile::CImageFile;
    ~CImageJpeg() override = default;

    // Decodes the file into an 8-bit picture with a palette: colour files are
    // reduced to at most 128 colours (two passes, Floyd-Steinberg), grey files
    // keep their levels under a 256-step grey ramp. The top row of the file
    // lands in the last row in memory. 1 on success, 0 otherwise; a file cut
    // short inside its image data still loads (libjpeg fills the rest).
    // With fullColor set, colour files come in whole instead: 24 bits a
    // pixel (blue, green, red), no palette; grey, CMYK and two-component
    // files are read as without it.
    BOOL Read(const CString& fileName) override;

    // Encodes the picture as a colour JPEG at `quality` with baseline tables.
    // Takes 8-bit pictures with a palette and 24-bit pictures without one;
    // anything else is refused with 0. The file is written beside its target
    // and renamed into place only when complete, so a failed write leaves an
    // existing file as it was and no partial file behind.
    BOOL Write(const CString& fileName) override;

    int quality = 30;
    // Chosen by the caller before Read: the dialog's cover keeps the
    // 128-colour picture, the poster window asks for every colour.
    bool fullColor = false;
    // Chosen by the caller before Read: the size of the box the picture will
    // be drawn into, in device pixels (0, 0: the whole picture). libjpeg then
    // decodes at the smallest of its scales M/8 (M = 1..8) at which the
    // picture, fitted into the box with its proportions kept, loses none of
    // its pixels there; colours are reduced afterwards as without it. A
    // 2000 x 3000 poster for a 214 x 274 frame is decoded at 1/8, most of
    // its inverse transforms skipped. Never enlarges.
    int scaleToWidth = 0;
    int scaleToHeight = 0;
    // After a read: the file's own size, which a scaled read's rounding may
    // not keep in proportion; 0 before.
    int sourceWidth = 0;
    int sourceHeight = 0;
};
