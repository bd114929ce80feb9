// JPEG files, through libjpeg.
#pragma once

#include "image/impl.h"

class CImageJpeg : public CImageFile {
public:
    using CImageFile::CImageFile;
    ~CImageJpeg() override = default;
    BOOL Read(const CString& fileName) override;
    BOOL Write(const CString& fileName) override;

    int quality = 30;
};
