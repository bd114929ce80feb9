#include "image/jpeg.h"

BOOL CImageJpeg::Read(const CString& name) {
    TakeName(name);
    return 0;
}

BOOL CImageJpeg::Write(const CString& name) {
    TakeName(name);
    return 0;
}
