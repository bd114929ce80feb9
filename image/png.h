// PNG files, through libpng.
//
// Read keeps palette and grey pictures at their depth (1, 2, 4 or 8 bits,
// packed as in the file), makes colour files 24 bits, cuts 16-bit samples to
// 8 and lays transparent pixels on the background (31, 127, 255): the bitmap
// never holds alpha. Grey files of 16 bits or with alpha become 8-bit grey.
// Every picture of 8 bits or fewer gets a palette: the file's own, or a grey
// ramp of as many steps as the depth has values.
//
// Write gives a non-interlaced file of the picture's depth (24 bits: 8-bit
// RGB) and colour type (the alpha bit dropped: the bitmap has no alpha), with
// the picture's palette for palette pictures. Pictures of 16 or 32 bits have
// no PNG form and give 0. The file appears only once it is complete.
#pragma once

#include "image/impl.h"

class CImagePng : public CImageFile {
public:
    using CImageFile::CImageFile;
    ~CImagePng() override = default;
    BOOL Read(const CString& fileName) override;
    BOOL Write(const CString& fileName) override;
};
