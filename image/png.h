// PNG files, through libpng.
#pragma once

#include "image/impl.h"

class CImagePng : public CImageFile {
public:
    using CImageFile::CImageFile;
    ~CImagePng() override = default;
    BOOL Read(const CString& fileName) override;
    BOOL Write(const CString& fileName) override;
};
