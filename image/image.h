// The image library: one picture as a device-independent bitmap with a
// palette, BMP and GIF codecs of our own, JPEG through libjpeg and PNG
// through libpng.
#pragma once

#include "image/bmp.h"
#include "image/cimage.h"
#include "image/dib.h"
#include "image/gif.h"
#include "image/impl.h"
#include "image/jpeg.h"
#include "image/png.h"
#include "platform/gdi.h"
#include "platform/message.h"
#include "platform/windef.h"
