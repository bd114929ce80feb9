// GIF files, with our own LZW decoder and encoder.
#pragma once

#include "image/impl.h"

class CImageGif : public CImageFile {
public:
    using CImageFile::CImageFile;
    ~CImageGif() override = default;
    BOOL Read(const CString& fileName) override;
    BOOL Write(const CString& fileName) override;
};
