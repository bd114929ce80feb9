#include "image/png.h"

BOOL CImagePng::Read(const CString& name) {
    TakeName(name);
    return 0;
}

BOOL CImagePng::Write(const CString& name) {
    TakeName(name);
    return 0;
}
