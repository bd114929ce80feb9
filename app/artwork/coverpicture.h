// The cover's picture read for the frame it is drawn into: a 2000 x 3000
// poster chosen among a film's pictures need not be decoded whole to fill a
// frame of a few hundred device pixels.
#pragma once

#include "image/cimage.h"

// Reads `fileName` (temp.jpg) into `picture` for a frame whose inside is
// `frameWidth` x `frameHeight` device pixels: a JPEG at libjpeg's smallest
// scale that still fills that inside (then 128 colours, as always), any
// other picture whole. A size of zero reads whole. 1 on success; on failure
// `picture` is left as it was.
BOOL ReadCoverPicture(const CString& fileName, int frameWidth, int frameHeight, CImage& picture);

// The proportions to draw a picture read so with: the file's own size for a
// JPEG read at a smaller scale (whose rounding may stretch a narrow strip by
// a pixel), else the picture's.
void CoverProportions(CImage& picture, int& width, int& height);
